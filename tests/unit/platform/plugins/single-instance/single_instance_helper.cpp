// A tiny program with the single-instance plugin, started by the tests as a second copy.
// Usage: single_instance_helper <exit code> [args...]. Handing over ends it with 0 during
// the build; starting as a copy of its own ends it from the setup hook with <exit code>, or,
// with HELPER_STAY set, keeps it running (as a first copy) until it is killed.
#include <cstdlib>

#include "platform/plugins/single_instance.hpp"
#include "support/app.hpp"

int main(int argc, char** argv) {
  using namespace platform;
  if (argc < 2) return 100;
  const int own = std::atoi(argv[1]);
  Builder builder(std::make_unique<headless::HeadlessBackend>());
  builder.plugin(make_single_instance_plugin([](AppHandle&, std::vector<std::string>, std::string) {}));
  const bool stay = std::getenv("HELPER_STAY") != nullptr;
  builder.setup([own, stay](App& app) {
    if (!stay) (void)app.exit(own);
    return Result<void>();
  });
  vessel_test::AppOptions options;
  if (const char* id = std::getenv("HELPER_IDENTIFIER")) options.identifier = id;
  options.windows = {"main"};
  auto outcome = builder.run_returning(vessel_test::make_context(options));
  return outcome ? *outcome : 100;
}

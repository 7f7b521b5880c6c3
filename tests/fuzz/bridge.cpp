// A call from the application's own page: the command key up to the first line end, the
// arguments' JSON text after it. Made through a whole application on the headless backend,
// with the core's areas and a plugin granted. Every call gets exactly one reply; a
// successful reply is JSON text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/plugins/global_shortcut.hpp"
#include "support/app.hpp"

namespace {

platform::Context fuzz_context() {
  platform::Context context = vessel_test::probe_context();
  vessel_test::grant_local(context.permissions,
                           {"plugin:app|identifier", "plugin:app|vessel_version", "plugin:path|resolve",
                            "plugin:path|resolve_directory", "plugin:path|normalize", "plugin:path|dirname",
                            "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
                            "plugin:window|is_visible", "plugin:window|is_maximized",
                            "plugin:global-shortcut|is_registered", "plugin:global-shortcut|unregister",
                            "plugin:global-shortcut|unregister_all"});
  return context;
}

std::unique_ptr<vessel_test::TestApp> start() {
  auto app = std::make_unique<vessel_test::TestApp>(
      [](platform::Builder& b) { b.plugin(platform::make_global_shortcut_plugin()); }, vessel_test::TestApp::Setup{},
      fuzz_context());
  if (!app->started()) std::abort();
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The backend keeps a log of every call and script; a fresh application now and then keeps
  // that log from growing through a whole run.
  static std::unique_ptr<vessel_test::TestApp> app;
  static unsigned calls = 0;
  if (!app || ++calls % 500 == 0) {
    app.reset();
    app = start();
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  const std::string command(input.substr(0, line_end));
  const std::string body(line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1));

  const platform::IpcResponse reply = app->invoke(command, body);
  if (reply.ok && !platform::Json::accept(reply.body)) std::abort();
  if (app->backend().duplicate_replies() != 0) std::abort();
  return 0;
}

// veltar-bench: the shipped shell (same plugins, same setup step) on the benchmark build of
// the web client, which tells the benchmark's loopback server when it has drawn its first
// screen. Everything else is the shipped program.
#include <string>

#include "main/shell.hpp"
#include "platform/builder.hpp"
#include "platform/fatal.hpp"
#include "veltar_bench_assets.hpp"

int main() {
  platform::Builder builder;
  veltar::assemble_builder(builder);
  platform::Context context = veltar::build_context_on_thread(veltar::bench::asset_store());
  platform::Error error = builder.run(std::move(context));
  platform::fatal(std::string(platform::kFrameworkName) + " 启动失败: " + error.message);
}

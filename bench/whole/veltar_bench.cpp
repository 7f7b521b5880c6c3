// veltar-bench: the shipped shell (same plugins, same setup step) on the benchmark build of
// the web client, which tells the benchmark's loopback server when it has drawn its first
// screen. Everything else is the shipped program.
#include <utility>

#include "main/shell.hpp"
#include "platform/builder.hpp"
#include "platform/linux/backend.hpp"
#include "veltar_bench_assets.hpp"

int main() {
  platform::Builder builder(platform::make_linux_backend());
  veltar::assemble_builder(builder);
  veltar::run_shell(std::move(builder), veltar::bench::asset_store());
}

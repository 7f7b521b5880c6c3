/*
 * Builds on the Linux backend, adds the program's plugins and hooks, then runs the shell with the
 * embedded assets.
 */
#include <utility>

#include "main/shell.hpp"
#include "platform/builder.hpp"
#include "platform/linux/backend.hpp"
#include "veltar_web_assets.hpp"

int main() {
  platform::Builder builder(platform::make_linux_backend());
  veltar::assemble_builder(builder);
  veltar::run_shell(std::move(builder), veltar::context::embedded_asset_store());
}

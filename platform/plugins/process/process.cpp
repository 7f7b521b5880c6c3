/*
 * Exposes two commands that end the application: `exit`, with an optional integer code that
 * defaults to 0, and `restart`.
 */
#include "platform/plugins/process.hpp"

namespace platform {
namespace {

// A missing `code` gives 0; a given one is cast to `int`, so `{"code": 3}` asks to exit with 3.
Result<int> exit_code(const ArgReader& args) {
  auto code = args.optional_integer("code");
  if (!code) return code.error();
  return static_cast<int>(code->value_or(0));
}

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  const CommandTable& commands() const override { return table_; }

 private:
  CommandTable table_ = {
      command("exit", exit_code,
              [](Call& call, int& code) -> Result<Json> {
                // If the exit request fails, its error goes back to the page; otherwise the answer
                // is null.
                auto asked = call.app.exit(code);
                if (!asked) return asked.error();
                return Json(nullptr);
              }),
      command("restart", no_args, [](Call& call, NoArgs&) -> Result<Json> { call.app.restart(); }),
  };
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace platform

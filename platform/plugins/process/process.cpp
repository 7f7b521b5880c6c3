#include "platform/plugins/process.hpp"

namespace platform {
namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) override {
    if (request.operation == "exit") {
      int code = 0;
      if (auto c = request.args.find("code"); c != request.args.end() && !c->is_null()) {
        if (!c->is_number_integer()) return Result<Json>(Error("invalid args `code`: expected an integer"));
        code = c->get<int>();
      }
      auto asked = app.exit(code);
      if (!asked) return Result<Json>(asked.error());
      return Result<Json>(Json(nullptr));
    }
    if (request.operation == "restart") app.restart();
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace platform

#include "platform/plugins/clipboard_manager.hpp"

#include "common/page_call.hpp"

namespace platform {
namespace {

using page_call::answer;

class ClipboardManagerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }

  std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) override {
    const std::string& op = request.operation;
    if (op == "write_text") {
      auto text = page_call::string_arg(request.args, "text");
      if (!text) return answer(text.error());
      auto written =
          page_call::on_main<void>(app, [&](Backend& b) { return b.clipboard_write_text(std::move(*text)); });
      if (!written) return answer(written.error());
      return answer(Json(nullptr));
    }
    // The backend only puts text on the clipboard; reading it back is never offered to a page.
    if (op == "read_text" || op == "read_image" || op == "write_html" || op == "write_image" || op == "clear")
      return answer(Error("clipboard operation " + op + " is not available"));
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_clipboard_manager_plugin() { return std::make_unique<ClipboardManagerPlugin>(); }

}  // namespace platform

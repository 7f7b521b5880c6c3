#include "platform/plugins/notification.hpp"

#include <algorithm>
#include <array>

#include "common/page_call.hpp"

namespace platform {
namespace {

using page_call::answer;

Result<Json> send(const AppHandle& app, const Json& notice) {
  auto title = page_call::optional_string(notice, "title");
  if (!title) return title.error();
  auto body = page_call::optional_string(notice, "body");
  if (!body) return body.error();
  auto sent = page_call::on_main<void>(app, [&](Backend& b) {
    return b.notify(title->value_or(std::string()), body->value_or(std::string()));
  });
  if (!sent) return sent.error();
  return Json(nullptr);
}

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }

  std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) override {
    const std::string& op = request.operation;
    const Json& args = request.args;
    // A desktop session shows notices without asking the user first.
    if (op == "is_permission_granted") return answer(Json(true));
    if (op == "request_permission" || op == "permission_state") return answer(Json("granted"));
    if (op == "check_permissions") return answer(Json{{"display", "granted"}});
    if (op == "notify" || op == "show") {
      // {title, body}, or the same inside `options`.
      const Json* options = page_call::member(args, "options");
      return answer(send(app, options && options->is_object() ? *options : args));
    }
    if (op == "batch") {
      const Json* list = page_call::member(args, "notifications");
      if (!list || !list->is_array()) return answer(page_call::invalid("notifications", "a list"));
      for (const Json& notice : *list) {
        auto sent = send(app, notice);
        if (!sent) return answer(sent.error());
      }
      return answer(Json(nullptr));
    }
    // Nothing here keeps notices, channels or actions: lists are empty, changes are no-ops.
    static constexpr std::array<std::string_view, 3> kLists = {"get_active", "get_pending", "list_channels"};
    if (std::find(kLists.begin(), kLists.end(), op) != kLists.end()) return answer(Json::array());
    static constexpr std::array<std::string_view, 6> kNoOps = {"cancel",         "create_channel",        "delete_channel",
                                                               "remove_active", "register_action_types", "register_listener"};
    if (std::find(kNoOps.begin(), kNoOps.end(), op) != kNoOps.end()) return answer(Json(nullptr));
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace platform

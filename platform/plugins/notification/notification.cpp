/*
 * Answers the page's notification commands. `notify` and `show` take one notice, either top-level
 * or inside `options`; `batch` takes a list. All three send their notices through the backend on
 * the main thread, in order. The permission queries, lists and changes return fixed values, and a
 * click handler, when given, is installed at `init`.
 */
#include "platform/plugins/notification.hpp"

#include "common/page_call.hpp"
#include "platform/backend.hpp"

namespace platform {
namespace {

struct Notice {
  std::string title, body;
};

// A missing title or body becomes an empty string; an error from `optional_string` rejects the
// notice.
Result<Notice> notice_of(const ArgReader& notice) {
  auto title = notice.optional_string("title");
  if (!title) return title.error();
  auto body = notice.optional_string("body");
  if (!body) return body.error();
  return Notice{title->value_or(std::string()), body->value_or(std::string())};
}

// {title, body}, or the same inside `options`.
Result<std::vector<Notice>> one_notice(const ArgReader& args) {
  const Json* options = args.member("options");
  // `options` is used only when it is an object. With `{"options": "x", "title": "T"}` the title
  // `T` is read from the top level.
  auto notice = notice_of(options && options->is_object() ? ArgReader(*options) : args);
  if (!notice) return notice.error();
  return std::vector<Notice>{std::move(*notice)};
}

// Each entry is read as its own notice. A bad entry rejects the whole batch before anything is
// sent.
Result<std::vector<Notice>> notice_list(const ArgReader& args) {
  const Json* list = args.member("notifications");
  if (!list || !list->is_array()) return ArgReader::invalid("notifications", "a list");
  std::vector<Notice> out;
  for (const Json& item : *list) {
    auto notice = notice_of(ArgReader(item));
    if (!notice) return notice.error();
    out.push_back(std::move(*notice));
  }
  return out;
}

// Sends on the main thread, in order; the first failure answers.
void send(Call& call, std::vector<Notice>& notices, Reply reply) {
  // The notices are moved into the main-thread task. If the second of three fails, the first was
  // already shown, the third is not sent, and the reply is the second's error.
  reply_on_main(call.app, std::move(reply), [app = call.app, notices = std::move(notices)](Reply r) {
    for (const auto& notice : notices) {
      auto sent = backend_of(app).notify(notice.title, notice.body);
      if (!sent) return r.send(sent.error());
    }
    r.send(Json(nullptr));
  });
}

// Takes no arguments and answers every call with a copy of `value`.
Command constant(std::string name, Json value) {
  return command(std::move(name), no_args, [value](Call&, NoArgs&) -> Result<Json> { return value; });
}

class NotificationPlugin final : public Plugin {
 public:
  // `table_`'s initialiser has already run, so these constants are appended after the commands
  // listed there.
  explicit NotificationPlugin(NoticeClickHandler on_click) : on_click_(std::move(on_click)) {
    // Nothing here keeps notices, channels or actions: lists are empty, changes are no-ops.
    for (const char* list : {"get_active", "get_pending", "list_channels"}) table_.push_back(constant(list, Json::array()));
    for (const char* change : {"cancel", "create_channel", "delete_channel", "remove_active", "register_action_types",
                               "register_listener"})
      table_.push_back(constant(change, Json(nullptr)));
  }
  std::string_view name() const override { return "notification"; }
  const CommandTable& commands() const override { return table_; }

  Result<void> init(AppHandle& app, const Json&) override {
    // With no handler given, no click listener is installed.
    if (on_click_) set_notice_click_listener(app, on_click_);
    return {};
  }

 private:
  NoticeClickHandler on_click_;
  CommandTable table_ = {
      // A desktop session shows notices without asking the user first.
      constant("is_permission_granted", Json(true)),
      constant("request_permission", Json("granted")),
      constant("permission_state", Json("granted")),
      constant("check_permissions", Json{{"display", "granted"}}),
      command("notify", one_notice, send),
      command("show", one_notice, send),
      command("batch", notice_list, send),
  };
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(NoticeClickHandler on_click) {
  return std::make_unique<NotificationPlugin>(std::move(on_click));
}

}  // namespace platform

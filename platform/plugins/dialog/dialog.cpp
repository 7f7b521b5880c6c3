/*
 * Gives the page four dialog commands: "save", "open", "message" and "confirm". Each command first
 * turns the call's arguments into typed options, and any bad field rejects the call before a
 * dialog opens. run_dialog then moves to the main thread, opens the backend dialog and turns the
 * backend's completion into the page's answer. A file chosen in the save dialog joins the fs
 * plugin's run-time scope. "confirm" is "message" with a cancel choice, and both answer with a
 * boolean.
 */
#include "platform/plugins/dialog.hpp"

#include "platform/backend.hpp"
#include "platform/plugins/fs.hpp"

namespace platform {
namespace {

// [{name, extensions: [..]}]
Result<std::vector<FileFilter>> filters_of(const ArgReader& options) {
  // Without a "filters" member the dialog gets no filters. A malformed entry rejects the whole
  // list with one error that names "filters".
  std::vector<FileFilter> filters;
  const Json* list = options.member("filters");
  if (!list) return filters;
  const auto invalid = [] { return ArgReader::invalid("filters", "a list of {name, extensions}"); };
  if (!list->is_array()) return invalid();
  for (const Json& item : *list) {
    const ArgReader entry(item);
    const Json* extensions = entry.member("extensions");
    // A missing "name" is allowed and becomes an empty name, but "extensions" must be a list of
    // strings; that list may be empty.
    auto name = entry.optional_string("name");
    if (!name || !extensions || !extensions->is_array()) return invalid();
    FileFilter filter;
    filter.name = name->value_or(std::string());
    for (const Json& ext : *extensions) {
      if (!ext.is_string()) return invalid();
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// {title, defaultPath, filters}, which the save and open dialogs share.
template <class Options>
Result<Options> read_common(const ArgReader& options) {
  auto title = options.optional_string("title");
  auto default_path = options.optional_string("defaultPath");
  // All three fields are read before any is checked, so errors come out in the order title,
  // defaultPath, filters.
  auto filters = filters_of(options);
  if (!title) return title.error();
  if (!default_path) return default_path.error();
  if (!filters) return filters.error();
  Options o;
  o.title = std::move(*title);
  o.default_path = std::move(*default_path);
  o.filters = std::move(*filters);
  return o;
}

Result<SaveDialogOptions> save_options(const ArgReader& args) {
  // The save dialog takes only the shared fields, from the call's "options" member.
  return read_common<SaveDialogOptions>(args.nested("options"));
}

Result<OpenDialogOptions> open_options(const ArgReader& args) {
  const ArgReader options = args.nested("options");
  auto o = read_common<OpenDialogOptions>(options);
  // An error in the shared fields is returned before "multiple" and "directory" are read; both of
  // those default to false.
  if (!o) return o.error();
  auto multiple = options.boolean("multiple", false);
  auto directory = options.boolean("directory", false);
  if (!multiple) return multiple.error();
  if (!directory) return directory.error();
  o->multiple = *multiple;
  o->directory = *directory;
  return o;
}

Result<MessageDialogOptions> message_options(const ArgReader& args) {
  MessageDialogOptions o;
  // Unlike save and open, the message fields come from the top-level arguments, not from a nested
  // "options".
  auto text = args.optional_string("message");
  auto title = args.optional_string("title");
  auto kind = args.optional_string("kind");
  if (!text) return text.error();
  if (!title) return title.error();
  if (!kind) return kind.error();
  o.message = text->value_or(std::string());
  o.title = std::move(*title);
  // "info" leaves o.kind as constructed, and any value other than the three names, such as
  // "question", is rejected.
  const std::string k = kind->value_or("info");
  if (k == "warning") {
    o.kind = MessageKind::warning;
  } else if (k == "error") {
    o.kind = MessageKind::error;
  } else if (k != "info") {
    return ArgReader::invalid("kind", "\"info\", \"warning\" or \"error\"");
  }
  return o;
}

Result<MessageDialogOptions> confirm_options(const ArgReader& args) {
  auto o = message_options(args);
  // Confirm is a message with a cancel choice; an options error passes through unchanged.
  if (o) o->with_cancel = true;
  return o;
}

// Opens the dialog on the main thread; its response answers the page. The dialog keeps only
// a weak hold on the application, so an open dialog never keeps the core alive.
template <class Options, class Open, class Answer>
void run_dialog(Call& call, const Options& options, Reply reply, Open open, Answer answer) {
  // From here the core is held only weakly, so a dialog left open does not keep it alive, and its
  // response may find the core gone.
  std::weak_ptr<AppCore> weak = call.app.core();
  // The options and both functions are copied into the main-thread task because the call has
  // returned by the time the dialog responds.
  reply_on_main(call.app, std::move(reply), [app = call.app, weak, options, open, answer](Reply r) {
    open(backend_of(app), options, [weak, options, answer, r = share(std::move(r))](auto chosen) {
      // A backend failure answers the page before the core is checked.
      if (!chosen) return r->send(chosen.error());
      auto core = weak.lock();
      if (!core) return r->send(Error("the application has ended"));
      // The answer function gets a handle made from the locked core, so it can use application
      // state such as the file scope.
      r->send(answer(AppHandle(std::move(core)), options, std::move(*chosen)));
    });
  });
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  const CommandTable& commands() const override { return table_; }

 private:
  // The backend's boolean goes to the page unchanged.
  static Result<Json> message_answer(const AppHandle&, const MessageDialogOptions&, bool confirmed) {
    return Json(confirmed);
  }
  static void open_message(Backend& b, const MessageDialogOptions& o, Backend::Completion<bool> done) {
    b.dialog_message(o, std::move(done));
  }

  CommandTable table_ = {
      command("save", save_options,
              [](Call& call, SaveDialogOptions& o, Reply reply) {
                run_dialog(
                    call, o, std::move(reply),
                    [](Backend& b, const SaveDialogOptions& options, Backend::Completion<std::optional<std::string>> done) {
                      b.dialog_save(options, std::move(done));
                    },
                    [](const AppHandle& app, const SaveDialogOptions&, std::optional<std::string> chosen) -> Result<Json> {
                      // A dismissed save dialog answers null, not an error.
                      if (!chosen) return Json(nullptr);
                      // The user named this file: the page may write it wherever it lies.
                      (void)allow_file(app, *chosen);
                      return Json(*chosen);
                    });
              }),
      command("open", open_options,
              [](Call& call, OpenDialogOptions& o, Reply reply) {
                run_dialog(
                    call, o, std::move(reply),
                    [](Backend& b, const OpenDialogOptions& options, Backend::Completion<std::vector<std::string>> done) {
                      b.dialog_open(options, std::move(done));
                    },
                    [](const AppHandle&, const OpenDialogOptions& options, std::vector<std::string> chosen) -> Result<Json> {
                      // No selection gives null. Without "multiple", only the first path is
                      // returned, as a string; with it, the whole list is returned as an array.
                      if (chosen.empty()) return Json(nullptr);
                      if (!options.multiple) return Json(chosen.front());
                      return Json(chosen);
                    });
              }),
      command("message", message_options,
              [](Call& call, MessageDialogOptions& o, Reply reply) {
                run_dialog(call, o, std::move(reply), open_message, message_answer);
              }),
      command("confirm", confirm_options,
              [](Call& call, MessageDialogOptions& o, Reply reply) {
                // Same backend call and answer as "message"; only the with_cancel flag set in
                // confirm_options differs.
                run_dialog(call, o, std::move(reply), open_message, message_answer);
              }),
  };
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace platform

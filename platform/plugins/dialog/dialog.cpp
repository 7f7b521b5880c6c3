#include "platform/plugins/dialog.hpp"

#include "common/page_call.hpp"
#include "platform/plugins/fs.hpp"

namespace platform {
namespace {

using page_call::answer;

const Json& options_of(const Json& args) {
  static const Json none = Json::object();
  const Json* options = page_call::member(args, "options");
  return options && options->is_object() ? *options : none;
}

// [{name, extensions: [..]}]
Result<std::vector<FileFilter>> filters_of(const Json& options) {
  std::vector<FileFilter> filters;
  const Json* list = page_call::member(options, "filters");
  if (!list) return filters;
  const auto invalid = [] { return page_call::invalid("filters", "a list of {name, extensions}"); };
  if (!list->is_array()) return invalid();
  for (const Json& item : *list) {
    const Json* extensions = page_call::member(item, "extensions");
    auto name = page_call::optional_string(item, "name");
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
Result<void> read_common(const Json& options, Options& o) {
  auto title = page_call::optional_string(options, "title");
  auto default_path = page_call::optional_string(options, "defaultPath");
  auto filters = filters_of(options);
  if (!title) return title.error();
  if (!default_path) return default_path.error();
  if (!filters) return filters.error();
  o.title = std::move(*title);
  o.default_path = std::move(*default_path);
  o.filters = std::move(*filters);
  return {};
}

Result<Json> save(const AppHandle& app, const Json& args) {
  SaveDialogOptions o;
  if (auto read = read_common(options_of(args), o); !read) return read.error();
  auto chosen = page_call::on_main<std::optional<std::string>>(app, [&](Backend& b) { return b.dialog_save(o); });
  if (!chosen) return chosen.error();
  if (!*chosen) return Json(nullptr);
  // The user named this file: the page may write it wherever it lies.
  (void)allow_file(app, **chosen);
  return Json(**chosen);
}

Result<Json> open(const AppHandle& app, const Json& args) {
  const Json& options = options_of(args);
  OpenDialogOptions o;
  if (auto read = read_common(options, o); !read) return read.error();
  auto multiple = page_call::bool_arg(options, "multiple", false);
  auto directory = page_call::bool_arg(options, "directory", false);
  if (!multiple) return multiple.error();
  if (!directory) return directory.error();
  o.multiple = *multiple;
  o.directory = *directory;
  auto chosen = page_call::on_main<std::vector<std::string>>(app, [&](Backend& b) { return b.dialog_open(o); });
  if (!chosen) return chosen.error();
  if (chosen->empty()) return Json(nullptr);
  if (!o.multiple) return Json(chosen->front());
  return Json(*chosen);
}

Result<Json> message(const AppHandle& app, const Json& args, bool with_cancel) {
  MessageDialogOptions o;
  auto text = page_call::optional_string(args, "message");
  auto title = page_call::optional_string(args, "title");
  auto kind = page_call::optional_string(args, "kind");
  if (!text) return text.error();
  if (!title) return title.error();
  if (!kind) return kind.error();
  o.message = text->value_or(std::string());
  o.title = std::move(*title);
  o.with_cancel = with_cancel;
  const std::string k = kind->value_or("info");
  if (k == "warning") {
    o.kind = MessageKind::warning;
  } else if (k == "error") {
    o.kind = MessageKind::error;
  } else if (k != "info") {
    return page_call::invalid("kind", "\"info\", \"warning\" or \"error\"");
  }
  auto confirmed = page_call::on_main<bool>(app, [&](Backend& b) { return b.dialog_message(o); });
  if (!confirmed) return confirmed.error();
  return Json(*confirmed);
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) override {
    const std::string& op = request.operation;
    if (op == "save") return answer(save(app, request.args));
    if (op == "open") return answer(open(app, request.args));
    if (op == "message") return answer(message(app, request.args, false));
    if (op == "confirm") return answer(message(app, request.args, true));
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace platform

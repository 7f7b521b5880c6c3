// The argument reader, the reply, the main-thread hand-over and the routing of page commands.
#include "platform/commands.hpp"

#include <algorithm>

#include "platform/backend.hpp"
#include "platform/fatal.hpp"
#include "platform/plugin.hpp"

namespace platform {

// ---- Reply ----

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // Overwriting a reply that is still owed answers it with the dropped error first, so no page
    // call is left unanswered; self-assignment does nothing.
    if (sink_) sink_(Error(std::string(kDropped)));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  // A reply destroyed before it is sent answers the page with the dropped error.
  if (sink_) sink_(Error(std::string(kDropped)));
}

void Reply::send(Result<Json> result) {
  if (!sink_) fatal("a page call was answered twice");
  // The sink is cleared before it runs, so it runs at most once; a second send reaches fatal
  // above.
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(result));
}

// ---- ArgReader ----

Error ArgReader::invalid(std::string_view name, std::string_view expected) {
  return Error("invalid args `" + std::string(name) + "`: expected " + std::string(expected));
}

const Json* ArgReader::member(std::string_view name) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(name);
  // An explicit JSON null counts as absent, so every reader below treats null the same as a
  // missing key, and non-object arguments have no members at all.
  return it == args_.end() || it->is_null() ? nullptr : &*it;
}

const Json& ArgReader::options(std::string_view name) const {
  // Absent or non-object options resolve to one shared empty object, so callers can always look
  // inside the result.
  static const Json none = Json::object();
  const Json* value = member(name);
  return value && value->is_object() ? *value : none;
}

Result<std::string> ArgReader::string(std::string_view name) const {
  const Json* value = member(name);
  if (!value || !value->is_string()) return invalid(name, "a string");
  return value->get<std::string>();
}

Result<std::string> ArgReader::non_empty_string(std::string_view name) const {
  const Json* value = member(name);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
    return invalid(name, "a non-empty string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_string(std::string_view name) const {
  const Json* value = member(name);
  // Absent or null gives an empty optional; only a present value of the wrong type is an error.
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return invalid(name, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> ArgReader::boolean(std::string_view name, bool fallback) const {
  const Json* value = member(name);
  if (!value) return fallback;
  if (!value->is_boolean()) return invalid(name, "a boolean");
  return value->get<bool>();
}

Result<std::vector<std::string>> ArgReader::strings(std::string_view name) const {
  const Json* value = member(name);
  if (!value || !value->is_array()) return invalid(name, "strings");
  std::vector<std::string> out;
  for (const auto& item : *value) {
    // One non-string element rejects the whole array; an empty array gives an empty vector.
    if (!item.is_string()) return invalid(name, "strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::uint64_t> ArgReader::unsigned_number(std::string_view name, std::string_view what) const {
  const Json* value = member(name);
  // Negative numbers, fractions and numbers written as signed integers fail; what names the
  // expected value in the error.
  if (!value || !value->is_number_unsigned()) return invalid(name, what);
  return value->get<std::uint64_t>();
}

Result<std::optional<std::int64_t>> ArgReader::optional_integer(std::string_view name) const {
  const Json* value = member(name);
  if (!value) return std::optional<std::int64_t>();
  // Any integer is accepted, signed or unsigned.
  if (!value->is_number_integer()) return invalid(name, "an integer");
  return std::optional<std::int64_t>(value->get<std::int64_t>());
}

// ---- Main thread ----

void reply_on_main(const AppHandle& app, Reply reply, std::function<void(Reply)> work) {
  // The task owns the reply: a task the loop refuses or drops unrun takes it along, and its
  // destructor answers.
  auto shared = share(std::move(reply));
  const bool posted = app.post_to_main([shared, work = std::move(work)] { work(std::move(*shared)); });
  // The pending check matters because a refused task may already have been destroyed, and its
  // destructor has then answered; sending again would be fatal.
  if (!posted && shared->pending()) shared->send(Error("the event loop is not running"));
}

void require_main_thread(const AppHandle& app, std::string_view what) {
  if (!backend_of(app).is_main_thread()) fatal(std::string(what) + " must run on the main thread");
}

// ---- Routing ----

CommandRouter::CommandRouter(const std::vector<std::unique_ptr<Plugin>>& plugins) {
  // Core tables come first, then the core's unbuilt areas, then plugins; find and owner take the
  // first area of a name, so a plugin named like a core area is never routed.
  for (const auto& [name, table] : core_command_tables()) areas_.push_back({name, Owner::core, &table});
  // Unbuilt areas share one empty static table, so each of their operations is missing while the
  // owner is still core, which serve reports as not implemented.
  static const CommandTable none;
  for (auto area : core_unbuilt_areas()) areas_.push_back({std::string(area), Owner::core, &none});
  for (const auto& plugin : plugins) areas_.push_back({std::string(plugin->name()), Owner::plugin, &plugin->commands()});
}

CommandRouter::Owner CommandRouter::owner(std::string_view area) const {
  for (const auto& a : areas_)
    if (a.name == area) return a.owner;
  return Owner::none;
}

const Command* CommandRouter::find(std::string_view area, std::string_view operation) const {
  // The first area of the name answers, as the first entry of the name in its table.
  auto a = std::find_if(areas_.begin(), areas_.end(), [&](const Area& x) { return x.name == area; });
  if (a == areas_.end()) return nullptr;
  auto c = std::find_if(a->table->begin(), a->table->end(), [&](const Command& x) { return x.name == operation; });
  return c == a->table->end() ? nullptr : &*c;
}

std::vector<std::string> CommandRouter::keys() const {
  std::vector<std::string> out;
  for (const auto& a : areas_)
    for (const auto& c : *a.table) out.push_back("plugin:" + a.name + "|" + c.name);
  return out;
}

const std::vector<std::string_view>& core_unbuilt_areas() {
  // Areas the core names as its own but gives no commands.
  static const std::vector<std::string_view> areas = {"image", "menu", "resources", "tray"};
  return areas;
}

const std::vector<std::string_view>& unbuilt_commands() {
  // The page's menus, tray icons and images belong to the shell here; window and webview
  // geometry and monitors have no use in this program. The two fs entries are the names of
  // path scopes, which some grant files list beside the commands.
  static const std::vector<std::string_view> keys = {
      "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows",
      "plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive",
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
      "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      "plugin:resources|close",
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
      "plugin:tray|set_tooltip", "plugin:tray|set_visible",
      "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position", "plugin:webview|webview_size",
      "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
      "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
      "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
      "plugin:window|is_closable", "plugin:window|is_enabled", "plugin:window|is_maximizable",
      "plugin:window|is_minimizable", "plugin:window|is_resizable", "plugin:window|monitor_from_point",
      "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
      "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|start_dragging",
      "plugin:window|theme",
  };
  return keys;
}

}  // namespace platform

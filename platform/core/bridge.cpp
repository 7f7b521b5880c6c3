// The page's calls: admission, the core's own command areas, and the hand-over to plugins.
#include <unistd.h>

#include <array>
#include <exception>
#include <utility>

#include "app_core.hpp"
#include "path_ops.hpp"
#include "platform/permissions.hpp"
#include "platform/runtime.hpp"

namespace platform {
namespace {

constexpr std::string_view kFrameworkVersion = "1.0.0";
constexpr std::string_view kEmitCommand = "plugin:event|emit";
constexpr std::string_view kEmitToCommand = "plugin:event|emit_to";

// Command areas the core answers itself; every other key belongs to a plugin.
constexpr std::array<std::string_view, 9> kCoreAreas = {"app",  "event",     "image", "menu",  "path",
                                                        "resources", "tray", "webview", "window"};

struct CommandKey {
  std::string_view plugin;
  std::string_view operation;
};

std::optional<CommandKey> split_command(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  command.remove_prefix(prefix.size());
  const auto bar = command.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return std::nullopt;
  return CommandKey{command.substr(0, bar), command.substr(bar + 1)};
}

bool is_core_area(std::string_view area) {
  for (auto core : kCoreAreas) {
    if (core == area) return true;
  }
  return false;
}

Result<Json> parse_args(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  auto args = parse_json(body);
  if (!args) return make_error("invalid arguments: " + args.error().message);
  return args;
}

Result<std::string> string_arg(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) {
    return make_error(std::string("invalid argument `") + name + "`: expected a string");
  }
  return args[name].get<std::string>();
}

Result<std::vector<std::string>> strings_arg(const Json& args, const char* name) {
  const auto invalid = [&] { return make_error(std::string("invalid argument `") + name + "`: expected strings"); };
  if (!args.is_object() || !args.contains(name) || !args[name].is_array()) return invalid();
  std::vector<std::string> out;
  for (const auto& item : args[name]) {
    if (!item.is_string()) return invalid();
    out.push_back(item.get<std::string>());
  }
  return out;
}

Error not_implemented(std::string_view command) {
  return make_error("Command " + std::string(command) + " not implemented");
}

std::string current_directory() {
  std::string buffer(4096, '\0');
  if (!::getcwd(buffer.data(), buffer.size())) return "/";
  buffer.resize(std::char_traits<char>::length(buffer.data()));
  return buffer;
}

}  // namespace

void AppCore::on_ipc(IpcRequest request, std::function<void(IpcResponse)> reply) {
  auto self = shared_from_this();
  if (request.command == kEmitCommand || request.command == kEmitToCommand) {
    // Queued here, on the thread that received the call, so the shell's listeners see a
    // page's events in the order the page sent them; delivered from a worker.
    auto accepted = accept_page_emit(request);
    const bool claimed = accepted && bus_.enqueue(accepted->event, accepted->payload);
    runtime::spawn([self, accepted = std::move(accepted), claimed, reply = std::move(reply)] {
      if (!accepted) {
        reply({false, accepted.error().message});
        return;
      }
      reply({true, "null"});
      if (claimed) self->bus_.drain(AppHandle(self));
      const std::string* target = accepted->target ? &*accepted->target : nullptr;
      (void)self->dispatch_to_pages(target, accepted->event, accepted->payload);
    });
    return;
  }
  runtime::spawn([self, request = std::move(request), reply = std::move(reply)] { reply(self->handle_ipc(request)); });
}

Result<AppCore::PageEmit> AppCore::accept_page_emit(const IpcRequest& request) {
  auto admitted = admit(context_.permissions, request.command, request.window_label, request.webview_label,
                        request.origin);
  if (!admitted) return admitted.error();
  auto args = parse_args(request.body);
  if (!args) return args.error();
  auto event = string_arg(*args, "event");
  if (!event) return event.error();
  if (!is_valid_event_name(*event)) return make_error("invalid event name \"" + *event + "\"");

  PageEmit emit;
  emit.event = std::move(*event);
  // The page sends its JSON.stringify text, which the shell's listeners get unchanged.
  const Json none;
  const Json& payload = args->is_object() && args->contains("payload") ? (*args)["payload"] : none;
  if (payload.is_null()) {
    emit.payload = "null";
  } else if (payload.is_string()) {
    emit.payload = payload.get<std::string>();
    // Listeners and pages parse this text again: it is held to the same limit as any JSON.
    if (!is_json(emit.payload)) return make_error("invalid event payload: not JSON text");
  } else {
    emit.payload = json_text(payload);
  }

  if (request.command == kEmitToCommand) {
    const Json& target = args->contains("target") ? (*args)["target"] : none;
    if (target.is_string()) {
      emit.target = target.get<std::string>();
    } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
      emit.target = target["label"].get<std::string>();
    } else {
      return make_error("invalid argument `target`: expected a label");
    }
  }
  return emit;
}

Plugin* AppCore::plugin_named(std::string_view name) const {
  for (const auto& plugin : parts_.plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

IpcResponse AppCore::handle_ipc(const IpcRequest& request) {
  try {
    auto admitted = admit(context_.permissions, request.command, request.window_label, request.webview_label,
                          request.origin);
    if (!admitted) return {false, admitted.error().message};
    auto key = split_command(request.command);
    if (!key) return {false, "invalid command " + request.command};
    auto args = parse_args(request.body);
    if (!args) return {false, args.error().message};

    std::optional<Result<Json>> result;
    if (is_core_area(key->plugin)) {
      result.emplace(core_command(request, key->plugin, key->operation, *args));
    } else if (Plugin* plugin = plugin_named(key->plugin)) {
      InvokeRequest call;
      call.command = request.command;
      call.plugin = std::string(key->plugin);
      call.operation = std::string(key->operation);
      call.args = std::move(*args);
      call.window_label = request.window_label;
      call.webview_label = request.webview_label;
      call.origin = request.origin;
      call.admission = std::move(*admitted);
      AppHandle app = handle();
      result = plugin->invoke(app, call);
      if (!result) return {false, "Command " + call.operation + " not found"};
    } else {
      return {false, "plugin " + std::string(key->plugin) + " not found"};
    }
    if (!*result) return {false, result->error().message};
    return {true, json_text(result->value())};
  } catch (const std::exception& e) {
    // A plugin reading arguments of the wrong type must not take the worker with it.
    return {false, e.what()};
  }
}

Result<Json> AppCore::core_command(const IpcRequest& request, std::string_view area, std::string_view op,
                                   const Json& args) {
  if (area == "event") return event_command(request, op, args);
  if (area == "window") return window_command(request, op);
  if (area == "path") return path_command(op, args);
  if (area == "app") return app_command(op);
  if (area == "webview" && op == "clear_all_browsing_data") {
    auto cleared = on_main<void>([&] { return backend().webview_clear_browsing_data(request.webview_label); });
    if (!cleared) return cleared.error();
    return Json(nullptr);
  }
  return not_implemented(request.command);
}

Result<Json> AppCore::event_command(const IpcRequest& request, std::string_view op, const Json& args) {
  if (op != "listen" && op != "unlisten") return not_implemented(request.command);
  auto event = string_arg(args, "event");
  if (!event) return event.error();
  // The page's names are input, not an invariant of the shell: refused, never fatal.
  if (!is_valid_event_name(*event)) return make_error("invalid event name \"" + *event + "\"");
  const char* id_key = op == "listen" ? "handler" : "eventId";
  if (!args.contains(id_key) || !args[id_key].is_number_unsigned()) {
    return make_error(std::string("invalid argument `") + id_key + "`: expected a callback id");
  }
  const auto handler = args[id_key].get<std::uint64_t>();
  if (op == "listen") {
    page_listeners_.add(request.window_label, request.webview_label, *event, handler);
    return Json(handler);
  }
  page_listeners_.remove(request.webview_label, *event, handler);
  return Json(nullptr);
}

Result<Json> AppCore::window_command(const IpcRequest& request, std::string_view op) {
  const std::string& label = request.window_label;
  Backend& b = backend();
  const auto flag = [&](Result<bool> (Backend::*query)(std::string_view)) -> Result<Json> {
    auto value = on_main<bool>([&] { return (b.*query)(label); });
    if (!value) return value.error();
    return Json(*value);
  };
  const auto placement = [&](bool WindowPlacement::*field) -> Result<Json> {
    auto value = on_main<WindowPlacement>([&] { return b.window_placement(label); });
    if (!value) return value.error();
    return Json((*value).*field);
  };
  if (op == "title") {
    auto title = on_main<std::string>([&] { return b.window_title(label); });
    if (!title) return title.error();
    return Json(*title);
  }
  if (op == "is_visible") return flag(&Backend::window_is_visible);
  if (op == "is_focused") return flag(&Backend::window_is_focused);
  if (op == "is_minimized") return flag(&Backend::window_is_minimized);
  if (op == "is_maximized") return placement(&WindowPlacement::maximized);
  if (op == "is_fullscreen") return placement(&WindowPlacement::fullscreen);
  if (op == "is_decorated") return placement(&WindowPlacement::decorated);
  return not_implemented(request.command);
}

Result<Json> AppCore::path_command(std::string_view op, const Json& args) {
  if (op == "join" || op == "resolve") {
    auto parts = strings_arg(args, "paths");
    if (!parts) return parts.error();
    return Json(op == "join" ? path_ops::join(*parts) : path_ops::resolve(*parts, current_directory()));
  }
  if (op == "resolve_directory") {
    auto directory = string_arg(args, "directory");
    if (!directory) return directory.error();
    auto base = path_ops::base_directory(paths_, *directory);
    if (!base) return make_error("unknown base directory " + *directory);
    if (args.contains("path") && args["path"].is_string()) {
      return Json(path_ops::join({*base, args["path"].get<std::string>()}));
    }
    return Json(*base);
  }
  auto path = string_arg(args, "path");
  if (!path) return path.error();
  if (op == "normalize") return Json(path_ops::normalize(*path));
  if (op == "dirname") return Json(path_ops::dirname(*path));
  if (op == "extname") return Json(path_ops::extname(*path));
  if (op == "is_absolute") return Json(path_ops::is_absolute(*path));
  if (op == "basename") {
    const std::string ext = args.contains("ext") && args["ext"].is_string() ? args["ext"].get<std::string>() : "";
    return Json(path_ops::basename(*path, ext));
  }
  return not_implemented("plugin:path|" + std::string(op));
}

Result<Json> AppCore::app_command(std::string_view op) {
  const auto& config = context_.configuration;
  if (op == "version") return Json(config.version);
  if (op == "name") return Json(config.product_name.empty() ? context_.package_info.name : config.product_name);
  if (op == "identifier") return Json(config.identifier);
  if (op == "vessel_version") return Json(std::string(kFrameworkVersion));
  return not_implemented("plugin:app|" + std::string(op));
}

}  // namespace platform

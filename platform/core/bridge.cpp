// The page's calls: admission, routing through the command tables, and the core's own areas.
#include <unistd.h>

#include <exception>
#include <utility>

#include "app_core.hpp"
#include "path_ops.hpp"
#include "platform/permissions.hpp"
#include "platform/runtime.hpp"

namespace platform {
namespace {

// Reported to pages by the app area's vessel_version command.
constexpr std::string_view kFrameworkVersion = "1.0.0";

// Both fields are views into the command text, valid only while that text lives.
struct CommandKey {
  std::string_view plugin;
  std::string_view operation;
};

// For example "plugin:fs|read" gives plugin "fs" and operation "read"; "plugin:|read",
// "plugin:fs|" and text without a bar are rejected, and only the first bar splits, so
// "plugin:a|b|c" gives operation "b|c".
std::optional<CommandKey> split_command(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  command.remove_prefix(prefix.size());
  const auto bar = command.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return std::nullopt;
  return CommandKey{command.substr(0, bar), command.substr(bar + 1)};
}

Result<Json> parse_args(std::string_view body) {
  // A body that is empty or only whitespace becomes an empty object, so commands without arguments
  // still read from an object.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  auto args = parse_json(body);
  if (!args) return make_error("invalid arguments: " + args.error().message);
  return args;
}

Error not_implemented(std::string_view command) {
  return make_error("Command " + std::string(command) + " not implemented");
}

std::string current_directory() {
  // On failure, for instance a working directory longer than the buffer, "/" is returned;
  // otherwise the buffer is cut at the terminating null.
  std::string buffer(4096, '\0');
  if (!::getcwd(buffer.data(), buffer.size())) return "/";
  buffer.resize(std::char_traits<char>::length(buffer.data()));
  return buffer;
}

}  // namespace


void AppCore::on_ipc(IpcRequest request, std::function<void(IpcResponse)> reply) {
  // Success goes to the page as JSON text with a true flag, and failure as the error message with
  // a false flag.
  Reply answer([reply = std::move(reply)](Result<Json> result) {
    if (!result) return reply({false, result.error().message});
    reply({true, json_text(result.value())});
  });
  auto key = split_command(request.command);
  // Commands marked on_arrival are served on the receiving thread; every other call, including
  // ones that do not route, is served on a worker, and the worker holds shared_from_this so the
  // core lives until the call is answered.
  auto command = key ? route(key->plugin, key->operation, nullptr) : std::nullopt;
  if (command && command->on_arrival) return serve(request, std::move(answer));
  auto self = shared_from_this();
  runtime::spawn([self, request = std::move(request), answer = share(std::move(answer))] {
    self->serve(request, std::move(*answer));
  });
}

void AppCore::serve(const IpcRequest& request, Reply reply) {
  // Admission comes first, so a refused command is answered with the refusal rather than with an
  // argument or routing error.
  auto admitted = admit(context_.permissions, request.command, request.window_label, request.webview_label,
                        request.origin);
  if (!admitted) return reply.send(admitted.error());
  auto key = split_command(request.command);
  if (!key) return reply.send(make_error("invalid command " + request.command));
  auto args = parse_args(request.body);
  if (!args) return reply.send(args.error());

  CommandRouter::Owner owner = CommandRouter::Owner::none;
  auto command = route(key->plugin, key->operation, &owner);
  if (!command) {
    // The owner picks the message: a core area without the operation, such as "plugin:tray|new"
    // whose area has an empty table, gives "not implemented"; a plugin's area gives "not found";
    // an unknown area names the missing plugin.
    switch (owner) {
      case CommandRouter::Owner::core: return reply.send(not_implemented(request.command));
      case CommandRouter::Owner::plugin:
        return reply.send(make_error("Command " + std::string(key->operation) + " not found"));
      case CommandRouter::Owner::none:
        return reply.send(make_error("plugin " + std::string(key->plugin) + " not found"));
    }
  }
  InvokeRequest invoke;
  invoke.command = request.command;
  invoke.plugin = std::string(key->plugin);
  invoke.operation = std::string(key->operation);
  invoke.args = std::move(*args);
  invoke.window_label = request.window_label;
  invoke.webview_label = request.webview_label;
  invoke.origin = request.origin;
  // The admission result travels with the request, so handlers can see what admission decided.
  invoke.admission = std::move(*admitted);
  Call call{handle(), invoke};
  try {
    command->run(call, std::move(reply));
  } catch (const std::exception& e) {
    // A handler reading arguments of the wrong type must not take the worker with it; its
    // reply, if it still owed one, answered with the dropped error while unwinding.
    (void)e;
  }
}

// The router is read under router_mutex_, and the Command is copied out so the caller can use it
// after the lock is released; owner is filled even when no command matches.
std::optional<Command> AppCore::route(std::string_view area, std::string_view operation,
                                     CommandRouter::Owner* owner) const {
  std::lock_guard lock(router_mutex_);
  if (owner) *owner = router_.owner(area);
  const Command* command = router_.find(area, operation);
  if (!command) return std::nullopt;
  return *command;
}

namespace {

// The core's handlers reach the running core through the call's application.
AppCore& core_of(Call& call) { return *call.app.core(); }

// A question to the backend about the calling window, answered on the main thread.
template <class Query>
Command window_query(std::string name, Query query) {
  // The backend query runs on the main thread through reply_on_main; the handle and the calling
  // window's label are captured by value because the work runs after this handler returns.
  return command(std::move(name), no_args, [query](Call& call, NoArgs&, Reply reply) {
    reply_on_main(call.app, std::move(reply), [app = call.app, label = call.request.window_label, query](Reply r) {
      r.send(query(backend_of(app), label));
    });
  });
}

template <class T>
Result<Json> to_json(Result<T> value) {
  if (!value) return value.error();
  return Json(std::move(*value));
}

// field selects which flag of the placement answers, e.g. &WindowPlacement::maximized makes
// is_maximized return placement.maximized.
Command placement_query(std::string name, bool WindowPlacement::*field) {
  return window_query(std::move(name), [field](Backend& b, const std::string& label) -> Result<Json> {
    auto placement = b.window_placement(label);
    if (!placement) return placement.error();
    return Json((*placement).*field);
  });
}

// The page's names are input, not an invariant of the shell: refused, never fatal.
Result<std::string> event_name(const ArgReader& args) {
  auto event = args.string("event");
  if (!event) return event.error();
  if (!is_valid_event_name(*event)) return make_error("invalid event name \"" + *event + "\"");
  return event;
}

struct ListenArgs {
  std::string event;
  std::uint64_t id = 0;
};

// The same reader serves listen and unlisten, which send the callback id under different keys,
// "handler" and "eventId"; negative or fractional ids are rejected.
Result<ListenArgs> listen_args(const ArgReader& args, std::string_view id_key) {
  auto event = event_name(args);
  if (!event) return event.error();
  auto id = args.unsigned_number(id_key, "a callback id");
  if (!id) return id.error();
  return ListenArgs{std::move(*event), *id};
}

Result<std::vector<std::string>> paths_of(const ArgReader& args) { return args.strings("paths"); }
Result<std::string> path_of(const ArgReader& args) { return args.string("path"); }

struct BasenameArgs {
  std::string path, ext;
};
Result<BasenameArgs> basename_args(const ArgReader& args) {
  auto path = args.string("path");
  if (!path) return path.error();
  const Json* ext = args.member("ext");
  // An absent, null or non-string ext is treated as an empty extension.
  return BasenameArgs{std::move(*path), ext && ext->is_string() ? ext->get<std::string>() : std::string()};
}

struct DirectoryArgs {
  std::string directory;
  std::optional<std::string> path;
};
Result<DirectoryArgs> directory_args(const ArgReader& args) {
  auto directory = args.string("directory");
  if (!directory) return directory.error();
  const Json* path = args.member("path");
  DirectoryArgs out{std::move(*directory), std::nullopt};
  // path is set only when it is a string; other types are ignored instead of refused.
  if (path && path->is_string()) out.path = path->get<std::string>();
  return out;
}

template <class F>
Command path_op(std::string name, F f) {
  return command(std::move(name), path_of, [f](Call&, std::string& path) -> Result<Json> { return Json(f(path)); });
}

}  // namespace

Result<AppCore::PageEmit> AppCore::read_page_emit(const ArgReader& args, bool with_target) {
  auto event = event_name(args);
  if (!event) return event.error();
  PageEmit emit;
  emit.event = std::move(*event);
  // The page sends its JSON.stringify text, which the shell's listeners get unchanged.
  const Json* payload = args.member("payload");
  if (!payload) {
    // An absent or null payload is sent as the JSON text null.
    emit.payload = "null";
  } else if (payload->is_string()) {
    emit.payload = payload->get<std::string>();
    // Listeners and pages parse this text again: it is held to the same limit as any JSON.
    if (!is_json(emit.payload)) return make_error("invalid event payload: not JSON text");
  } else {
    // A payload sent as a JSON value rather than text is serialized here, so listeners always get
    // JSON text.
    emit.payload = json_text(*payload);
  }
  if (with_target) {
    const Json* target = args.member("target");
    // The target may be a bare label string or an object carrying a string "label"; any other form
    // is refused.
    if (target && target->is_string()) {
      emit.target = target->get<std::string>();
    } else if (target && target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
      emit.target = (*target)["label"].get<std::string>();
    } else {
      return ArgReader::invalid("target", "a label");
    }
  }
  return emit;
}

void AppCore::accept_page_emit(PageEmit emit, Reply reply) {
  // Queued here, on the thread that received the call, so the shell's listeners see a page's
  // events in the order the page sent them; delivered from a worker.
  const bool claimed = bus_.enqueue(emit.event, emit.payload);
  runtime::spawn([self = shared_from_this(), emit = std::move(emit), claimed, reply = share(std::move(reply))] {
    // The page is answered before delivery, so it does not wait for the shell's listeners; only a
    // call whose enqueue returned true drains the bus.
    reply->send(Json(nullptr));
    if (claimed) self->bus_.drain(AppHandle(self));
    self->post_to_pages(emit.target ? &*emit.target : nullptr, emit.event, emit.payload);
  });
}

std::vector<std::pair<std::string, CommandTable>> AppCore::core_tables() {
  const auto emit_entry = [](std::string name, bool with_target) {
    Command entry = command(std::move(name), no_args, [with_target](Call& call, NoArgs&, Reply reply) {
      auto emit = read_page_emit(ArgReader(call.request.args), with_target);
      if (!emit) return reply.send(emit.error());
      core_of(call).accept_page_emit(std::move(*emit), std::move(reply));
    });
    // Marked on_arrival so on_ipc serves emits on the receiving thread, where accept_page_emit
    // queues them in arrival order.
    entry.on_arrival = true;
    return entry;
  };
  CommandTable event = {
      emit_entry("emit", false),
      emit_entry("emit_to", true),
      command("listen", +[](const ArgReader& a) { return listen_args(a, "handler"); },
              [](Call& call, ListenArgs& args) -> Result<Json> {
                // The listener is registered under the calling window and webview, and its id is
                // echoed back to the page.
                core_of(call).page_listeners_.add(call.request.window_label, call.request.webview_label, args.event,
                                                  args.id);
                return Json(args.id);
              }),
      command("unlisten", +[](const ArgReader& a) { return listen_args(a, "eventId"); },
              [](Call& call, ListenArgs& args) -> Result<Json> {
                // Removal matches on the calling webview, the event and the id only.
                core_of(call).page_listeners_.remove(call.request.webview_label, args.event, args.id);
                return Json(nullptr);
              }),
  };

  CommandTable window = {
      window_query("title", [](Backend& b, const std::string& l) { return to_json(b.window_title(l)); }),
      window_query("is_visible", [](Backend& b, const std::string& l) { return to_json(b.window_is_visible(l)); }),
      window_query("is_focused", [](Backend& b, const std::string& l) { return to_json(b.window_is_focused(l)); }),
      window_query("is_minimized", [](Backend& b, const std::string& l) { return to_json(b.window_is_minimized(l)); }),
      placement_query("is_maximized", &WindowPlacement::maximized),
      placement_query("is_fullscreen", &WindowPlacement::fullscreen),
      placement_query("is_decorated", &WindowPlacement::decorated),
  };

  CommandTable path = {
      command("join", paths_of, [](Call&, std::vector<std::string>& parts) -> Result<Json> {
        return Json(path_ops::join(parts));
      }),
      command("resolve", paths_of, [](Call&, std::vector<std::string>& parts) -> Result<Json> {
        // Relative parts are resolved against the process's working directory at the time of the
        // call.
        return Json(path_ops::resolve(parts, current_directory()));
      }),
      command("resolve_directory", directory_args, [](Call& call, DirectoryArgs& args) -> Result<Json> {
        // An unknown base directory name gives an error; with a path, the path is joined onto the
        // base.
        auto base = path_ops::base_directory(core_of(call).paths_, args.directory);
        if (!base) return make_error("unknown base directory " + args.directory);
        if (args.path) return Json(path_ops::join({*base, *args.path}));
        return Json(*base);
      }),
      path_op("normalize", [](const std::string& p) { return path_ops::normalize(p); }),
      path_op("dirname", [](const std::string& p) { return path_ops::dirname(p); }),
      path_op("extname", [](const std::string& p) { return path_ops::extname(p); }),
      path_op("is_absolute", [](const std::string& p) { return path_ops::is_absolute(p); }),
      command("basename", basename_args, [](Call&, BasenameArgs& args) -> Result<Json> {
        return Json(path_ops::basename(args.path, args.ext));
      }),
  };

  const auto config_value = [](std::string name, auto read) {
    // read is generic over its return type, so each entry returns whatever field type it reads
    // from the context.
    return command(std::move(name), no_args, [read](Call& call, NoArgs&) -> Result<Json> {
      return Json(read(core_of(call).context_));
    });
  };
  CommandTable app = {
      config_value("version", [](const Context& c) { return c.configuration.version; }),
      config_value("name", [](const Context& c) {
        // Falls back to the package name when no product name is configured.
        return c.configuration.product_name.empty() ? c.package_info.name : c.configuration.product_name;
      }),
      config_value("identifier", [](const Context& c) { return c.configuration.identifier; }),
      config_value("vessel_version", [](const Context&) { return std::string(kFrameworkVersion); }),
  };

  CommandTable webview = {
      command("clear_all_browsing_data", no_args, [](Call& call, NoArgs&, Reply reply) {
        // Browsing data is cleared for the calling webview, on the main thread.
        reply_on_main(call.app, std::move(reply), [app = call.app, label = call.request.webview_label](Reply r) {
          auto cleared = backend_of(app).webview_clear_browsing_data(label);
          if (!cleared) return r.send(cleared.error());
          r.send(Json(nullptr));
        });
      }),
  };

  std::vector<std::pair<std::string, CommandTable>> tables;
  tables.emplace_back("event", std::move(event));
  tables.emplace_back("window", std::move(window));
  tables.emplace_back("path", std::move(path));
  tables.emplace_back("app", std::move(app));
  tables.emplace_back("webview", std::move(webview));
  return tables;
}

const std::vector<std::pair<std::string, CommandTable>>& core_command_tables() {
  // Built once on first use; the router keeps pointers into these tables, which the static
  // lifetime keeps valid.
  static const auto tables = AppCore::core_tables();
  return tables;
}

}  // namespace platform

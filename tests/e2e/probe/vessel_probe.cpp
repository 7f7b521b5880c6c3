// vessel-probe: the Linux backend alone, with one window over a few in-memory pages and a
// host that reports everything the backend hands it. A test drives it from outside.
//
// Output: one JSON object per line on stdout ({"kind": "ipc" | "window" | "page_load" |
// "asset" | "state" | "ready" | "exit", ...}).
// Input: one command per line on stdin:
//   eval <script>      evaluate in the window's webview
//   show | hide | focus | unminimize
//   state              print visibility, focus, minimised, title and placement
//   place <x> <y> <width> <height>
//   clipboard <text> | notify <title>|<body> | open <uri> | clear
//   save <default path> | confirm <message>      (answered with a "dialog" line)
//   hotkey             register Control+Shift+KeyK
//   tray               create a tray "probe-tray" with two items
//   menus              from now on, report each right-click menu ("context_menu" lines: what
//                      the engine offered, what the backend kept, whether it would be shown)
//   quit
// Arguments: --token <text> (the page stores it in local storage), --title <text>,
// --url <address> (the window opens that page instead, its origin the window's own).
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glib_owners.hpp"
#include "platform/backend.hpp"
#include "platform/config.hpp"
#include "platform/json.hpp"
#include "platform/linux/backend.hpp"

namespace {

using platform::Json;

std::mutex out_mutex;

void emit(const Json& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line.dump() << std::endl;
}

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' http: https: ipc: http://ipc.localhost";

const std::map<std::string, std::pair<std::string, std::string>>& pages() {
  // path -> (content type, body)
  static const std::map<std::string, std::pair<std::string, std::string>> files = {
      {"/index.html",
       {"text/html",
        R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe page</title>
<script src="first.js"></script>
<script>window.__inlineRan = true;</script>
<script type="module" src="assets/main.js"></script>
</head>
<body style="margin:0">
<div id="take" style="position:fixed;left:0;top:0;width:50%;height:100%;background:#cfc">takes drops</div>
<div id="pass" style="position:fixed;right:0;top:0;width:50%;height:100%;background:#fcc">leaves drops</div>
<input id="field" value="some words" style="position:fixed;left:20px;top:20px;width:200px">
<a id="link" href="index.html" style="position:fixed;left:20px;top:60px">a link</a>
<p id="words" style="position:fixed;left:20px;top:100px;margin:0">words to select</p>
</body></html>
)"}},
      // A classic script before everything else of the page: does the global object exist yet?
      {"/first.js",
       {"text/javascript",
        R"(window.__probe = { firstSawVessel: typeof window.__VESSEL__ === 'object' && window.__VESSEL__ !== null,
  violations: [] };
document.addEventListener('securitypolicyviolation', (e) => {
  window.__probe.violations.push(e.violatedDirective);
});
)"}},
      {"/assets/dep.js", {"text/javascript", "export const answer = 42;\n"}},
      {"/assets/main.js",
       {"text/javascript",
        R"(import { answer } from './dep.js';
const vessel = window.__VESSEL__;
const token = new URLSearchParams(location.search).get('token');
const stored = localStorage.getItem('probe-token');
if (token) localStorage.setItem('probe-token', token);
const take = document.getElementById('take');
take.addEventListener('dragover', (e) => e.preventDefault());
take.addEventListener('drop', (e) => {
  e.preventDefault();
  const files = Array.from(e.dataTransfer.files);
  Promise.all(files.map((f) => f.text())).then((texts) => vessel.core.invoke('probe|drop', {
    zone: 'take', files: files.map((f) => f.name), types: files.map((f) => f.type), texts, x: e.clientX, y: e.clientY,
  }));
});
document.getElementById('pass').addEventListener('drop', () => {
  vessel.core.invoke('probe|drop', { zone: 'pass' });
});
// Give the engine a moment to report a blocked inline script before telling the shell.
setTimeout(() => {
  vessel.core.invoke('probe|report', {
    moduleAnswer: answer,
    firstSawVessel: window.__probe.firstSawVessel,
    inlineRan: window.__inlineRan === true,
    violations: window.__probe.violations,
    stored,
    href: location.href,
  }).then((reply) => vessel.core.invoke('probe|reply-seen', { reply }),
          (error) => vessel.core.invoke('probe|reply-seen', { error }));
}, 200);
)"}},
  };
  return files;
}

class ProbeHost final : public platform::BackendHost {
 public:
  platform::Backend* backend = nullptr;

  void on_ipc(platform::IpcRequest request, std::function<void(platform::IpcResponse)> reply) override {
    Json body = Json::parse(request.body, nullptr, false);
    emit({{"kind", "ipc"},
          {"command", request.command},
          {"window", request.window_label},
          {"webview", request.webview_label},
          {"origin", request.origin.context == platform::ExecutionContext::local ? "local" : "remote"},
          {"url", request.origin.url},
          {"body", body.is_discarded() ? Json(request.body) : body}});
    // Answer from another thread, as the core does from its workers.
    std::thread([request = std::move(request), reply = std::move(reply)] {
      platform::IpcResponse response;
      if (request.origin.context == platform::ExecutionContext::remote) {
        response.ok = false;
        response.body = "Command " + request.command + " not allowed by ACL";
      } else {
        response.body = Json{{"echo", request.command}}.dump();
      }
      reply(std::move(response));
    }).detach();
  }

  platform::PageResponse on_asset_request(std::string_view uri) override {
    std::string path(uri.substr(0, uri.find_first_of("?#")));
    if (path.empty() || path == "/") path = "/index.html";
    emit({{"kind", "asset"}, {"uri", std::string(uri)}, {"main_thread", backend->is_main_thread()}});
    platform::PageResponse response;
    auto it = pages().find(path);
    if (it == pages().end()) {
      response.status = 404;
      response.content_type = "text/plain";
      std::string text = "asset not found: " + path;
      response.body.assign(text.begin(), text.end());
      return response;
    }
    response.content_type = it->second.first;
    response.body.assign(it->second.second.begin(), it->second.second.end());
    if (response.content_type == "text/html") response.headers.emplace_back("Content-Security-Policy", kPolicy);
    return response;
  }

  void on_window_event(std::string_view label, platform::WindowEvent& event) override {
    static const char* names[] = {"close_requested", "moved", "resized", "focused", "unfocused", "destroyed", "other"};
    emit({{"kind", "window"}, {"label", std::string(label)}, {"event", names[int(event.kind)]}});
    if (event.kind == platform::WindowEventKind::close_requested) {
      // What the shell does: refuse, then hide.
      event.prevent_close();
      (void)backend->window_hide(label);
    }
  }

  void on_page_load(std::string_view label) override {
    emit({{"kind", "page_load"}, {"label", std::string(label)}});
  }
  void on_menu_event(std::string_view tray, std::string_view item) override {
    emit({{"kind", "menu"}, {"tray", std::string(tray)}, {"item", std::string(item)}});
  }
  void on_tray_event(std::string_view tray, const platform::TrayIconEvent& event) override {
    emit({{"kind", "tray"}, {"tray", std::string(tray)}, {"id", event.id},
          {"click", event.kind == platform::TrayIconEvent::Kind::click},
          {"left", event.button == platform::MouseButton::left}});
  }
  void on_hotkey(std::uint64_t id, bool pressed) override {
    emit({{"kind", "hotkey"}, {"id", id}, {"pressed", pressed}});
  }
  void on_notice_clicked() override {
    emit({{"kind", "notice_clicked"}, {"main_thread", backend->is_main_thread()}});
  }
};

// Right-click menus, seen from both ends of the webview's "context-menu" signal: an emission
// hook sees what the engine offered before any handler, a handler connected after the
// backend's runs only when the backend let the menu through, and an idle after the emission
// reads what is left in the menu.
struct MenuWatch {
  std::vector<std::string> offered;
  bool reached = false;
  platform::linux_backend::GObjectPtr<WebKitContextMenu> menu;
};
MenuWatch menu_watch;

Json item_nicks(WebKitContextMenu* menu) {
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  Json nicks = Json::array();
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    GEnumValue* v = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
    nicks.push_back(webkit_context_menu_item_is_separator(item) ? "-" : v ? v->value_nick : "?");
  }
  g_type_class_unref(actions);
  return nicks;
}

gboolean on_menu_emitted(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 2 || menu_watch.menu) return TRUE;
  menu_watch.menu = platform::linux_backend::GObjectPtr<WebKitContextMenu>::ref(
      WEBKIT_CONTEXT_MENU(g_value_get_object(&params[1])));
  menu_watch.offered = item_nicks(menu_watch.menu.get()).get<std::vector<std::string>>();
  menu_watch.reached = false;
  g_idle_add(
      [](gpointer) -> gboolean {
        emit({{"kind", "context_menu"}, {"offered", menu_watch.offered}, {"kept", item_nicks(menu_watch.menu.get())},
              {"shown", menu_watch.reached}});
        menu_watch.menu = {};
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return TRUE;  // keep the hook
}

gboolean on_menu_let_through(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  menu_watch.reached = true;
  return TRUE;  // seen; an open menu would hold the pointer grab for the rest of the test
}

WebKitWebView* find_webview(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it && !found; it = it->next) found = find_webview(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

platform::Result<void> watch_menus() {
  WebKitWebView* webview = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it && !webview; it = it->next) webview = find_webview(GTK_WIDGET(it->data));
  g_list_free(toplevels);
  if (!webview) return platform::make_error("no webview");
  g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0, on_menu_emitted, nullptr,
                             nullptr);
  g_signal_connect(webview, "context-menu", G_CALLBACK(on_menu_let_through), nullptr);
  return {};
}

Json state_of(platform::Backend& backend) {
  Json state{{"kind", "state"}};
  if (auto v = backend.window_is_visible("main")) state["visible"] = *v;
  if (auto v = backend.window_is_focused("main")) state["focused"] = *v;
  if (auto v = backend.window_is_minimized("main")) state["minimized"] = *v;
  if (auto v = backend.window_title("main")) state["title"] = *v;
  if (auto p = backend.window_placement("main"))
    state["placement"] = {{"x", p->x}, {"y", p->y}, {"width", p->width}, {"height", p->height},
                          {"maximized", p->maximized}, {"visible", p->visible}};
  return state;
}

void run_command(platform::Backend& backend, const std::string& line) {
  std::string verb = line.substr(0, line.find(' '));
  std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
  platform::Result<void> result;
  if (verb == "eval")
    result = backend.webview_eval("main", rest);
  else if (verb == "show")
    result = backend.window_show("main");
  else if (verb == "hide")
    result = backend.window_hide("main");
  else if (verb == "focus")
    result = backend.window_focus("main");
  else if (verb == "unminimize")
    result = backend.window_unminimize("main");
  else if (verb == "state")
    return emit(state_of(backend));
  else if (verb == "place") {
    platform::WindowPlacement placement;
    std::istringstream in(rest);
    in >> placement.x >> placement.y >> placement.width >> placement.height;
    placement.has_position = true;
    result = backend.window_apply_placement("main", placement);
  } else if (verb == "clipboard")
    result = backend.clipboard_write_text(rest);
  else if (verb == "notify") {
    auto bar = rest.find('|');
    result = backend.notify(rest.substr(0, bar), bar == std::string::npos ? "" : rest.substr(bar + 1));
  } else if (verb == "open")
    result = backend.open_uri(rest);
  else if (verb == "clear")
    result = backend.webview_clear_browsing_data("main");
  else if (verb == "save") {
    platform::SaveDialogOptions options;
    options.default_path = rest;
    // Answered from the dialog's response; the probe keeps reading commands meanwhile.
    return backend.dialog_save(options, [](platform::Result<std::optional<std::string>> chosen) {
      emit({{"kind", "dialog"}, {"ok", chosen.ok()}, {"path", chosen.ok() && *chosen ? Json(**chosen) : Json(nullptr)}});
    });
  } else if (verb == "confirm") {
    platform::MessageDialogOptions options;
    options.message = rest;
    options.title = "probe question";
    options.with_cancel = true;
    return backend.dialog_message(options, [](platform::Result<bool> answer) {
      emit({{"kind", "dialog"}, {"ok", answer.ok()}, {"answer", answer.ok() && *answer}});
    });
  } else if (verb == "hotkey") {
    platform::Shortcut shortcut;
    shortcut.control = shortcut.shift = true;
    shortcut.code = "KeyK";
    result = backend.hotkey_register(shortcut);
    emit({{"kind", "hotkey_id"}, {"id", shortcut.id()}});
  } else if (verb == "tray") {
    platform::TrayModel model;
    model.id = "probe-tray";
    model.tooltip = "probe";
    model.icon = platform::Image{2, 2, std::vector<std::uint8_t>(16, 0xff)};
    platform::MenuEntryModel show;
    show.handle = 1, show.id = "show", show.text = "Show";
    platform::MenuEntryModel quit;
    quit.handle = 2, quit.id = "quit", quit.text = "Quit";
    model.menu = {show, quit};
    result = backend.tray_create(model);
  } else if (verb == "menus")
    result = watch_menus();
  else if (verb == "quit")
    return backend.quit();
  else
    result = platform::make_error("unknown command " + verb);
  emit({{"kind", "done"}, {"command", verb}, {"ok", result.ok()},
        {"error", result.ok() ? "" : result.error().message}});
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto& backend = *static_cast<platform::Backend*>(data);
  gchar* text = nullptr;
  gsize length = 0;
  GIOStatus status = (condition & G_IO_IN) ? g_io_channel_read_line(channel, &text, &length, nullptr, nullptr)
                                           : G_IO_STATUS_EOF;
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    backend.quit();
    return G_SOURCE_REMOVE;
  }
  std::string line = platform::linux_backend::take_gstring(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) run_command(backend, line);
  return G_SOURCE_CONTINUE;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::string token, title = "vessel probe", url;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--token") token = argv[i + 1];
    if (flag == "--title") title = argv[i + 1];
    if (flag == "--url") url = argv[i + 1];  // a window whose own origin is another's
  }

  platform::Context context;
  context.configuration.product_name = "vessel-probe";
  context.configuration.identifier = "org.vessel.probe";
  context.configuration.content_security_policy = kPolicy;
  context.configuration.global_api = true;
  auto scripts = platform::framework_global_scripts();
  context.global_scripts.assign(scripts.begin(), scripts.end());

  platform::WindowSpec spec;
  spec.label = "main";
  spec.title = title;
  spec.url = !url.empty() ? url : token.empty() ? "index.html" : "index.html?token=" + token;
  spec.width = 1440, spec.height = 900;
  spec.min_width = 1280, spec.min_height = 720;
  spec.drag_drop_enabled = false;
  context.configuration.windows.push_back(spec);

  std::string home = env_or("HOME", "/tmp");
  platform::AppPaths paths;
  paths.home = home;
  paths.app_data = env_or("XDG_DATA_HOME", home + "/.local/share") + "/" + context.configuration.identifier;
  paths.app_config = env_or("XDG_CONFIG_HOME", home + "/.config") + "/" + context.configuration.identifier;

  ProbeHost host;
  auto backend = platform::make_linux_backend();
  host.backend = backend.get();
  if (auto ok = backend->init(host, context, paths); !ok) {
    std::cerr << "init: " << ok.error().message << "\n";
    return 2;
  }
  if (auto ok = backend->create_window(spec); !ok) {
    std::cerr << "create_window: " << ok.error().message << "\n";
    return 2;
  }
  if (auto ok = backend->window_show("main"); !ok) {
    std::cerr << "show: " << ok.error().message << "\n";
    return 2;
  }

  {
    platform::linux_backend::GIOChannelPtr input(g_io_channel_unix_new(0));  // the watch keeps a reference
    g_io_add_watch(input.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, backend.get());
  }
  // A post from another thread must run on the loop.
  std::thread([b = backend.get()] {
    b->post([b] { emit({{"kind", "ready"}, {"main_thread", b->is_main_thread()}}); });
  }).join();

  backend->run();
  emit({{"kind", "exit"}, {"post_after_quit", backend->post([] {})}});
  return 0;
}

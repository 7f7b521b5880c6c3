/*
 * Implements the application core: `run` resolves the app paths, starts the backend, initialises
 * every plugin with its settings, creates the configured windows, runs the setup hook, then blocks
 * in the backend's event loop until `exit` posts a quit, after which it runs the exit hooks.
 * Managed state, the window-label set and the hotkey and notice listeners each sit behind their
 * own mutex, because backend callbacks and handles may reach them from other threads. Work that
 * must touch the backend, such as page events and tray changes, goes through `on_main`, which
 * waits for the main thread, or through `post`, which does not wait. The backend calls the `on_*`
 * methods, and they pass each event on to tray handlers, plugins or listeners.
 */
#include "app_core.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "paths.hpp"
#include "platform/fatal.hpp"
#include "platform/page_server.hpp"

namespace platform {
namespace {

// Splits the NUL-separated command line, so "a\0b\0" gives {"a","b"}: the trailing NUL yields no
// empty last entry, because `start` then equals the size. An empty file gives an empty vector.
std::vector<std::string> read_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

AppCore::AppCore(AppParts parts, Context context)
    : parts_(std::move(parts)), context_(std::move(context)), args_(read_command_line()), main_(*parts_.backend), router_(parts_.plugins) {}

AppCore::~AppCore() = default;

// `ran_.exchange` makes a second call fail without side effects. The order matters: the backend's
// init takes the resolved paths, plugins are initialised before any window exists so they can see
// `on_window_created`, and setup runs last with the windows in place. `backend().run()` returns
// only when the loop ends.
Result<int> AppCore::run(bool end_process) {
  if (ran_.exchange(true)) return make_error("the application has already run");
  paths_ = resolve_app_paths(context_.configuration.identifier);
  if (auto ready = backend().init(*this, context_, paths_); !ready) return ready.error();
  if (auto built = build(); !built) return built.error();

  create_windows();
  if (parts_.setup) {
    App app(shared_from_this());
    if (auto done = parts_.setup(app); !done) fatal("Failed to setup app: " + done.error().message);
  }

  backend().run();

  main_.end();
  cleanup_before_exit();
  // From here on a thread that comes back late (a check still downloading) finds the
  // application gone and stops, instead of reaching plugins that are on their way out.
  ended_.store(true);
  const int code = exit_code_.load();
  if (end_process) {
    // `_exit` skips static destructors and atexit handlers, so buffered stdio would be lost
    // without this flush.
    std::fflush(nullptr);
    ::_exit(code);
  }
  return code;
}

// Each plugin gets its own entry from the configured plugin settings, looked up by its name, or an
// empty Json if it has none. The first failure returns at once, so the plugins after it are never
// initialised.
Result<void> AppCore::build() {
  AppHandle app = handle();
  const auto& settings = context_.configuration.plugins;
  for (auto& plugin : parts_.plugins) {
    auto entry = settings.find(std::string(plugin->name()));
    const Json none;
    if (auto ready = plugin->init(app, entry == settings.end() ? none : entry->second); !ready) return ready.error();
  }
  return {};
}

void AppCore::create_windows() {
  AppHandle app = handle();
  for (const auto& spec : context_.configuration.windows) {
    if (!spec.create) continue;
    // The label is recorded before the plugins see the window, so `has_window` is already true
    // inside `on_window_created`.
    if (auto created = backend().create_window(spec); !created) fatal("Failed to setup app: " + created.error().message);
    {
      std::lock_guard lock(windows_mutex_);
      windows_.insert(spec.label);
    }
    // Hidden until every plugin has seen it: a restored placement must not flash.
    const Window window(shared_from_this(), spec.label);
    for (auto& plugin : parts_.plugins) plugin->on_window_created(app, window);
    if (spec.visible) (void)backend().window_show(spec.label);
  }
}

// The first value stored for a type wins: a duplicate returns false and leaves the stored value in
// place.
bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::unique_lock lock(state_mutex_);
  return state_.emplace(type, std::move(value)).second;
}

// Returns a type-erased pointer, or nullptr when nothing is managed for the type. The caller casts
// it back to the type it asked for.
void* AppCore::state(std::type_index type) const {
  std::shared_lock lock(state_mutex_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second.get();
}

ListenerId AppCore::listen_any(std::string_view event, AppHandle::Listener handler) {
  // A bad name is fatal here, while `emit_to_pages` only returns an error for the same case.
  if (!is_valid_event_name(event)) {
    fatal("invalid event name \"" + std::string(event) +
          "\": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
  }
  return bus_.listen(std::string(event), std::move(handler));
}

void AppCore::unlisten(ListenerId id) { bus_.unlisten(id); }

Result<void> AppCore::emit_to_pages(const std::string* target, std::string_view event, const Json& payload) {
  if (!is_valid_event_name(event)) return make_error("invalid event name \"" + std::string(event) + "\"");
  return dispatch_to_pages(target, std::string(event), json_text(payload));
}

// Listeners are looked up on the calling thread, and the evals run on the main thread while the
// caller waits. The first failure is the one returned, but every remaining page is still tried.
// With no listeners it succeeds without touching the main thread.
Result<void> AppCore::dispatch_to_pages(const std::string* target, const std::string& event,
                                        const std::string& payload_json) {
  auto registrations = page_listeners_.find(event, target);
  if (registrations.empty()) return {};
  return on_main<void>([&]() -> Result<void> {
    Result<void> outcome;
    for (const auto& r : registrations) {
      auto handed = backend().webview_eval(r.webview_label, dispatch_script(event, r.handler, payload_json));
      if (!handed && outcome) outcome = handed;
    }
    return outcome;
  });
}

void AppCore::post_to_pages(const std::string* target, const std::string& event, const std::string& payload_json) {
  auto registrations = page_listeners_.find(event, target);
  if (registrations.empty()) return;
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& r : registrations) scripts.emplace_back(r.webview_label, dispatch_script(event, r.handler, payload_json));
  // The task captures the backend pointer, not `this`, and the scripts are already built, so it
  // needs nothing else from the core.
  Backend* b = parts_.backend.get();
  // A page that is gone by then misses the event, as it would have missed it a moment later.
  (void)b->post([b, scripts = std::move(scripts)]() mutable {
    for (auto& [label, script] : scripts) (void)b->webview_eval(label, std::move(script));
  });
}

bool AppCore::has_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.find(label) != windows_.end();
}

Result<void> AppCore::change_item(std::uint64_t handle, const std::function<void(MenuEntryModel&)>& change) {
  // The change and the backend update run as one step on the main thread, so two changes
  // racing from different threads reach the tray in the order they were made.
  return on_main<void>([&]() -> Result<void> {
    auto models = trays_.change_item(handle, change);
    if (!models) return models.error();
    Result<void> outcome;
    for (const auto& model : *models) {
      auto updated = backend().tray_update(model);
      if (!updated && outcome) outcome = updated;
    }
    return outcome;
  });
}

Result<void> AppCore::change_tray(const std::string& id, const std::function<void(TrayModel&)>& change) {
  return on_main<void>([&]() -> Result<void> {
    auto model = trays_.change_tray(id, change);
    if (!model) return model.error();
    return backend().tray_update(*model);
  });
}

// The spec is filled on the calling thread. Registration and creation run together on the main
// thread, and a failed create removes the registry entry so the registry never holds a tray the
// backend lacks.
Result<TrayIcon> AppCore::build_tray(const TrayIconBuilder& builder) {
  TrayRegistry::TraySpec spec;
  spec.model.id = builder.id();
  spec.model.icon = builder.icon();
  spec.model.tooltip = builder.tooltip();
  spec.model.title = builder.title();
  spec.model.menu_on_left_click = builder.menu_on_left_click();
  if (builder.menu()) spec.menu = builder.menu()->handle();
  spec.handlers = {builder.on_menu_, builder.on_icon_};
  return on_main<TrayIcon>([&]() -> Result<TrayIcon> {
    auto model = trays_.add_tray(std::move(spec));
    if (!model) return model.error();
    if (auto created = backend().tray_create(*model); !created) {
      trays_.remove_tray(builder.id());
      return created.error();
    }
    return TrayIcon(shared_from_this(), builder.id());
  });
}

void AppCore::set_hotkey_listener(std::function<void(std::uint64_t, bool)> listener) {
  std::lock_guard lock(hotkey_mutex_);
  hotkey_listener_ = std::move(listener);
}

void AppCore::set_notice_click_listener(std::function<void(AppHandle&)> listener) {
  std::lock_guard lock(notice_mutex_);
  notice_click_listener_ = std::move(listener);
}

Result<void> AppCore::exit(int code) {
  // The code is stored before the quit is posted, so `run` reads it once the loop has ended.
  // Posting fails only when the loop is not running.
  exit_code_.store(code);
  // Through the loop, so work posted before the request still runs.
  Backend* backend = parts_.backend.get();
  if (!backend->post([backend] { backend->quit(); })) return make_error("the event loop is not running");
  return {};
}

void AppCore::cleanup_before_exit() {
  // The exchange lets this run only once, whether it is reached from `run` or from `restart`. The
  // plugins' exit hooks run before the trays are removed.
  if (cleaned_up_.exchange(true)) return;
  AppHandle app = handle();
  for (auto& plugin : parts_.plugins) plugin->on_exit(app);
  for (const auto& id : trays_.tray_ids()) {
    (void)main_.run([&] { (void)backend().tray_remove(id); });
    trays_.remove_tray(id);
  }
}

void AppCore::restart() {
  cleanup_before_exit();
  // The arguments are copied because `execv` takes non-const `char*`. When the command line came
  // back empty, argv[0] falls back to the executable's path.
  std::vector<std::string> args = args_;
  if (args.empty()) args.emplace_back("/proc/self/exe");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // `execv` returns only on failure, so reaching this line means the restart did not happen.
  fatal(std::string("restart failed: ") + std::strerror(errno));
}

PageResponse AppCore::on_asset_request(std::string_view uri) {
  if (!context_.assets) {
    const std::string_view text = "no asset provider";
    return PageResponse{500, "text/plain", {}, AssetBytes(text.begin(), text.end())};
  }
  // Each response gets fresh nonces together with the configured content security policy.
  return serve_page(*context_.assets, uri, context_.configuration.content_security_policy, random_nonces());
}

void AppCore::on_window_event(std::string_view label, WindowEvent& event) {
  // The label is erased before the listeners run, so a window listener for a destroyed window
  // already sees `has_window` as false.
  if (event.kind == WindowEventKind::destroyed) {
    std::lock_guard lock(windows_mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
  }
  const Window window(shared_from_this(), std::string(label));
  for (const auto& listener : parts_.window_listeners) listener(window, event);
}

// A new page in the webview drops the listeners the previous page registered.
void AppCore::on_page_load(std::string_view webview_label) { page_listeners_.forget(webview_label); }

void AppCore::on_menu_event(std::string_view tray_id, std::string_view item_id) {
  AppHandle app = handle();
  const MenuEvent event{std::string(item_id)};
  // The tray's own menu handler runs first, then every global menu listener.
  if (auto handlers = trays_.handlers(std::string(tray_id)); handlers.on_menu) handlers.on_menu(app, event);
  for (const auto& listener : parts_.menu_listeners) listener(app, event);
}

void AppCore::on_tray_event(std::string_view tray_id, const TrayIconEvent& event) {
  auto handlers = trays_.handlers(std::string(tray_id));
  if (!handlers.on_icon) return;
  TrayIcon tray(shared_from_this(), std::string(tray_id));
  TrayIconEvent copy = event;
  // The event's id is replaced with the tray's id before the handler sees it.
  copy.id = std::string(tray_id);
  handlers.on_icon(tray, copy);
}

void AppCore::on_hotkey(std::uint64_t shortcut_id, bool pressed) {
  std::function<void(std::uint64_t, bool)> listener;
  {
    std::lock_guard lock(hotkey_mutex_);
    // The listener is copied under the lock and called outside it, so a listener that replaces
    // itself does not deadlock.
    listener = hotkey_listener_;
  }
  if (listener) listener(shortcut_id, pressed);
}

void AppCore::on_notice_clicked() {
  std::function<void(AppHandle&)> listener;
  {
    std::lock_guard lock(notice_mutex_);
    // As with hotkeys, the call runs outside the lock.
    listener = notice_click_listener_;
  }
  if (!listener) return;
  AppHandle app = handle();
  listener(app);
}

}  // namespace platform

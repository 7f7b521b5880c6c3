#pragma once
// The running application behind every AppHandle: its build and run sequence, managed state,
// events, windows, tray, the bridge and exit. It is the backend's host.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "event_bus.hpp"
#include "main_thread.hpp"
#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/builder.hpp"
#include "platform/commands.hpp"
#include "platform/plugin.hpp"
#include "tray_registry.hpp"

namespace platform {

// What the builder hands over to the core.
struct AppParts {
  std::unique_ptr<Backend> backend;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<Builder::MenuListener> menu_listeners;
  Builder::SetupHook setup;
  std::vector<Builder::WindowListener> window_listeners;
};

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppParts parts, Context context);
  ~AppCore() override;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Builds and runs on the calling thread, which becomes the main thread. A failed build
  // returns its error; otherwise the process ends with the exit code, or with
  // `end_process` false the code is returned.
  Result<int> run(bool end_process);
  // Once the event loop has ended and the exit hooks have run: weak handles lock no more.
  bool ended() const { return ended_.load(); }

  Backend& backend() { return *parts_.backend; }
  MainThread& main_thread() { return main_; }
  const Context& context() const { return context_; }
  const AppPaths& paths() const { return paths_; }
  const std::vector<std::string>& args() const { return args_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Managed state.
  bool manage(std::type_index type, std::shared_ptr<void> value);
  void* state(std::type_index type) const;

  // Events.
  ListenerId listen_any(std::string_view event, AppHandle::Listener handler);
  void unlisten(ListenerId id);
  // To every webview (no target) or those labelled `target`, through their page listeners.
  Result<void> emit_to_pages(const std::string* target, std::string_view event, const Json& payload);
  Result<void> dispatch_to_pages(const std::string* target, const std::string& event, const std::string& payload_json);

  // Windows.
  bool has_window(std::string_view label) const;
  template <class T>
  Result<T> on_main(const std::function<Result<T>()>& call);

  // Menus and tray.
  TrayRegistry& trays() { return trays_; }
  Result<void> change_item(std::uint64_t handle, const std::function<void(MenuEntryModel&)>& change);
  Result<void> change_tray(const std::string& id, const std::function<void(TrayModel&)>& change);
  Result<TrayIcon> build_tray(const TrayIconBuilder& builder);

  void set_hotkey_listener(std::function<void(std::uint64_t, bool)> listener);
  void set_notice_click_listener(std::function<void(AppHandle&)> listener);

  Result<void> exit(int code);
  void cleanup_before_exit();
  [[noreturn]] void restart();

  // BackendHost.
  void on_ipc(IpcRequest request, std::function<void(IpcResponse)> reply) override;
  PageResponse on_asset_request(std::string_view uri) override;
  void on_window_event(std::string_view label, WindowEvent& event) override;
  void on_page_load(std::string_view webview_label) override;
  void on_menu_event(std::string_view tray_id, std::string_view item_id) override;
  void on_tray_event(std::string_view tray_id, const TrayIconEvent& event) override;
  void on_hotkey(std::uint64_t shortcut_id, bool pressed) override;
  void on_notice_clicked() override;

  // The core's command areas (bridge.cpp), built once for every application.
  static std::vector<std::pair<std::string, CommandTable>> core_tables();

 private:
  Result<void> build();
  void create_windows();

  // The bridge (bridge.cpp): admission, routing, and the call's hand-over to its handler.
  void serve(const IpcRequest& request, Reply reply);
  std::optional<Command> route(std::string_view area, std::string_view operation, CommandRouter::Owner* owner) const;
  // A page's emit, queued for the shell's listeners on the thread that received it.
  struct PageEmit {
    std::string event;
    std::string payload;
    std::optional<std::string> target;
  };
  static Result<PageEmit> read_page_emit(const ArgReader& args, bool with_target);
  void accept_page_emit(PageEmit emit, Reply reply);
  // To the pages' listeners without waiting for the main thread.
  void post_to_pages(const std::string* target, const std::string& event, const std::string& payload_json);

  AppParts parts_;
  Context context_;
  AppPaths paths_;
  std::vector<std::string> args_;
  MainThread main_;
  // Filled while the application is built; a call takes a copy of its entry.
  mutable std::mutex router_mutex_;
  CommandRouter router_;

  mutable std::shared_mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  EventBus bus_;
  PageListeners page_listeners_;
  TrayRegistry trays_;

  mutable std::mutex windows_mutex_;
  std::set<std::string, std::less<>> windows_;

  std::mutex hotkey_mutex_;
  std::function<void(std::uint64_t, bool)> hotkey_listener_;

  std::mutex notice_mutex_;
  std::function<void(AppHandle&)> notice_click_listener_;

  std::atomic<int> exit_code_{0};
  std::atomic<bool> cleaned_up_{false};
  std::atomic<bool> ran_{false};
  std::atomic<bool> ended_{false};
};

template <class T>
Result<T> AppCore::on_main(const std::function<Result<T>()>& call) {
  std::optional<Result<T>> result;
  auto posted = main_.run([&] { result.emplace(call()); });
  if (!posted) return posted.error();
  return std::move(*result);
}

}  // namespace platform

#pragma once
// An in-memory backend for tests: windows, webviews, tray, hot keys, dialogs and the system
// services exist only as state that tests read and drive. It has no logic of its own about
// threads, delivery order or admission: those stay in the core, as with the real backend.
//
// Driving calls (invoke, load_page, click_menu, tray_event, press, release, request_close,
// set_minimized, set_focused, click_notification) reach the host on the loop thread, as the
// real backend does. Called on the loop thread they run inline; from another thread they wait
// until the loop has run them (so the loop must be running, or about to run) and report false
// when the loop ended first. Every accessor may be called from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/backend.hpp"

namespace platform::headless {

struct HeadlessWindow {
  WindowSpec spec;
  std::string title;
  bool visible = false, minimized = false, focused = false;
  WindowPlacement placement;
};

struct Notification {
  std::string title, body;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;

  // ---- Backend ----
  Result<void> init(BackendHost& host, const Context& context, const AppPaths& paths) override;
  void run() override;
  void quit() override;
  bool is_main_thread() const override;
  bool post(std::function<void()> task) override;

  Result<void> create_window(const WindowSpec& spec) override;
  Result<void> window_show(std::string_view label) override;
  Result<void> window_hide(std::string_view label) override;
  Result<void> window_unminimize(std::string_view label) override;
  Result<void> window_minimize(std::string_view label) override;
  Result<void> window_focus(std::string_view label) override;
  Result<bool> window_is_visible(std::string_view label) override;
  Result<bool> window_is_focused(std::string_view label) override;
  Result<bool> window_is_minimized(std::string_view label) override;
  Result<std::string> window_title(std::string_view label) override;
  Result<WindowPlacement> window_placement(std::string_view label) override;
  Result<void> window_apply_placement(std::string_view label, const WindowPlacement& placement) override;
  Result<void> webview_eval(std::string_view label, std::string script) override;
  Result<void> webview_clear_browsing_data(std::string_view label) override;

  Result<void> tray_create(const TrayModel& model) override;
  Result<void> tray_update(const TrayModel& model) override;
  Result<void> tray_remove(std::string_view id) override;
  Result<bool> tray_host_present() override;

  Result<void> hotkey_register(const Shortcut& shortcut) override;
  Result<void> hotkey_unregister(const Shortcut& shortcut) override;

  Result<void> clipboard_write_text(std::string text) override;
  void dialog_save(const SaveDialogOptions& options, Completion<std::optional<std::string>> done) override;
  void dialog_open(const OpenDialogOptions& options, Completion<std::vector<std::string>> done) override;
  void dialog_message(const MessageDialogOptions& options, Completion<bool> done) override;
  Result<void> notify(std::string title, std::string body) override;
  Result<void> open_uri(std::string uri) override;

  // ---- Loop ----
  bool running() const;
  bool quit_requested() const;
  // True once init ran; the host is set from then on.
  bool initialised() const;
  AppPaths paths() const;

  // ---- Waiting: tests wait on these, not on sleeps ----
  // Each returns once its condition holds, or an error after `timeout` that names what it
  // waited for and what the backend saw. The condition is checked again after every change
  // the backend sees (a Backend call, a task the loop ran) and every few milliseconds, so it
  // may also read state outside the backend (files, a test's own counters).
  static constexpr std::chrono::milliseconds kWaitTimeout{10000};
  Result<void> wait_until(std::string_view what, const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = kWaitTimeout);
  // How often the operation was called, as calls() names it: "tray_update" counts every tray,
  // "tray_update main" only that one.
  std::size_t call_count(std::string_view operation) const;
  Result<void> wait_for_calls(std::string_view operation, std::size_t count,
                              std::chrono::milliseconds timeout = kWaitTimeout);
  // Until the loop has no task queued and none running (it may be given more at once).
  Result<void> wait_until_idle(std::chrono::milliseconds timeout = kWaitTimeout);
  // Tasks posted and not yet taken by the loop; until there are at least `count` (while the
  // loop is held, this is how a test knows that its calls are queued behind).
  std::size_t queued_tasks() const;
  Result<void> wait_for_queued_tasks(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout);
  // Until the webview has been given `count` scripts in all.
  Result<void> wait_for_scripts(std::string_view label, std::size_t count,
                                std::chrono::milliseconds timeout = kWaitTimeout);
  // Until the tray has been updated `count` times in all.
  Result<void> wait_for_tray_updates(std::string_view id, std::size_t count,
                                     std::chrono::milliseconds timeout = kWaitTimeout);
  // Until `count` notices have been shown in all.
  Result<void> wait_for_notifications(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout);

  // ---- Failure injection ----
  // Every later call of the named operation (a Backend member name: "window_show",
  // "tray_update", "hotkey_register", "init", ...) fails with `message` until cleared.
  void fail(std::string operation, std::string message = "injected failure");
  void clear_failure(std::string_view operation);
  // Every Backend call in order, as "operation" or "operation <label or id>".
  std::vector<std::string> calls() const;
  // Main-thread operations called from another thread; they fail with an error.
  std::vector<std::string> off_main_calls() const;

  // ---- Windows ----
  std::optional<HeadlessWindow> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;  // in creation order
  // Sends close_requested through the host and closes the window unless a listener
  // prevented it; then sends destroyed. True when the window closed.
  bool request_close(std::string_view label);
  bool set_minimized(std::string_view label, bool minimized);
  // Focuses (unfocusing the one focused before) or unfocuses, sending the window events.
  bool set_focused(std::string_view label, bool focused);

  // ---- Webviews (one per window, with the window's label) ----
  // A bridge call from the page: the origin and labels are what the engine would report.
  // Resolves when the core replies; a call on a finished loop resolves with an error.
  std::future<IpcResponse> invoke(std::string window_label, std::string webview_label, PageOrigin origin,
                                  std::string command, std::string args_json);
  // Replies that came more than once for one call (a fault of the core).
  std::size_t duplicate_replies() const;
  PageResponse request_asset(std::string_view uri);
  // A new document started in the webview.
  bool load_page(std::string_view label);
  std::vector<std::string> evaluated_scripts(std::string_view label) const;
  int cleared_browsing_data() const;

  // ---- Tray ----
  std::optional<TrayModel> tray(std::string_view id) const;  // the last model given
  std::vector<std::string> tray_ids() const;
  std::size_t tray_update_count(std::string_view id) const;
  // A pick in the tray's menu; false for an unknown or disabled item.
  bool click_menu(std::string_view tray_id, std::string_view item_id);
  bool tray_event(std::string_view tray_id, TrayIconEvent event);
  // Whether a tray host shows the trays; there is one until a test says otherwise. Without a
  // tray there is nothing to show, whatever this says.
  void set_tray_host(bool present);

  // ---- Hot keys ----
  // Another program holds the combination: registering it fails.
  void set_taken(const Shortcut& shortcut, bool taken = true);
  bool is_registered(const Shortcut& shortcut) const;
  std::vector<Shortcut> registered_hotkeys() const;
  // False (and the host is not called) when the combination is not registered.
  bool press(const Shortcut& shortcut);
  bool release(const Shortcut& shortcut);

  // ---- Dialogs: scripted answers, taken in order, answer as the dialog opens; with no
  // answer left a dialog fails at once, or, while dialogs are held, stays open until a test
  // answers it (answer_*), like a dialog the user has not closed yet ----
  void push_save_answer(std::optional<std::string> path);
  void push_open_answer(std::vector<std::string> paths);
  void push_message_answer(bool confirmed);
  void hold_dialogs(bool hold = true);
  // Dialogs open now, of every kind.
  std::size_t open_dialog_count() const;
  // Waits until at least `count` dialogs are open; false when `limit` passed first.
  bool wait_for_open_dialogs(std::size_t count, std::chrono::milliseconds limit) const;
  // Answers the oldest open dialog of the kind, on the loop thread (as a click would); false
  // when none of that kind is open or the loop has ended.
  bool answer_save(std::optional<std::string> path);
  bool answer_open(std::vector<std::string> paths);
  bool answer_message(bool confirmed);
  std::vector<SaveDialogOptions> save_dialogs() const;
  std::vector<OpenDialogOptions> open_dialogs() const;
  std::vector<MessageDialogOptions> message_dialogs() const;

  // ---- Notices ----
  // The user clicks the notice shown `index`-th (from 0); false (and the host is not
  // called) when no such notice was shown.
  bool click_notification(std::size_t index);

  // ---- Logs ----
  std::vector<std::string> clipboard() const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened_uris() const;

 private:
  // Runs `f` on the loop thread and waits; false when it could not run.
  bool on_loop(std::function<void()> f);
  // Records the call and answers the injected failure or the off-main refusal, if any.
  std::optional<Error> enter(std::string_view operation, std::string_view subject, bool main_only = true);
  // Caller holds mu_: how often `operation` is in the call log.
  std::size_t count_calls(std::string_view operation) const;
  // Caller holds mu_: wakes the waits.
  void changed() const;
  // The common frame of a window request: log, failure, lookup, all under the lock.
  template <class T, class F>
  Result<T> with_window(std::string_view operation, std::string_view label, F&& f);
  HeadlessWindow* find_window(std::string_view label);
  const HeadlessWindow* find_window(std::string_view label) const;
  BackendHost* host() const;
  void send_window_event(const std::string& label, WindowEventKind kind);
  bool send_hotkey(const Shortcut& shortcut, bool pressed);
  // The common frame of the three dialogs.
  template <class T>
  void open_dialog(std::string_view operation, std::deque<T>& answers, std::deque<Completion<T>>& open,
                   Completion<T> done, std::string_view missing);
  template <class T>
  bool answer_dialog(std::deque<Completion<T>>& open, T answer);

  mutable std::mutex mu_;
  std::condition_variable wake_;
  // Notified (under mu_) whenever the state changes, for the waits.
  mutable std::condition_variable changed_;
  mutable std::uint64_t changes_ = 0;
  bool busy_ = false;  // the loop is running a task
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  bool quit_ = false;
  std::thread::id main_thread_;

  BackendHost* host_ = nullptr;
  AppPaths paths_;

  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<std::string> calls_;
  std::vector<std::string> off_main_;

  std::vector<std::pair<std::string, HeadlessWindow>> windows_;
  std::map<std::string, std::vector<std::string>, std::less<>> scripts_;
  int cleared_ = 0;
  // Shared with calls in flight, which may outlive the backend.
  std::shared_ptr<std::atomic<std::size_t>> reply_duplicates_;

  std::map<std::string, TrayModel, std::less<>> trays_;
  std::vector<std::string> tray_order_;
  std::map<std::string, std::size_t, std::less<>> tray_updates_;
  bool tray_host_ = true;

  std::map<std::uint64_t, Shortcut> hotkeys_;
  std::set<std::uint64_t> taken_;

  std::deque<std::optional<std::string>> save_answers_;
  std::deque<std::vector<std::string>> open_answers_;
  std::deque<bool> message_answers_;
  bool hold_dialogs_ = false;
  std::deque<Completion<std::optional<std::string>>> open_saves_;
  std::deque<Completion<std::vector<std::string>>> open_opens_;
  std::deque<Completion<bool>> open_messages_;
  mutable std::condition_variable dialog_opened_;
  std::vector<SaveDialogOptions> save_dialogs_;
  std::vector<OpenDialogOptions> open_dialogs_;
  std::vector<MessageDialogOptions> message_dialogs_;

  std::vector<std::string> clipboard_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
};

}  // namespace platform::headless

namespace platform {

// For a test's own entry to hand to the Builder; the concrete type, so the test can drive it.
std::unique_ptr<headless::HeadlessBackend> make_headless_backend();

}  // namespace platform

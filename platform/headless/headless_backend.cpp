/*
 * Simulates a window system in memory, with no display, for tests. It holds windows, webview
 * scripts, trays, hot keys, dialogs, clipboard, notices and opened URIs under the mutex mu_, logs
 * each backend call with its subject, and can make a named operation fail. run works through a
 * task queue on its calling thread. Methods such as click_menu or request_close go through
 * on_loop, so host callbacks run on that thread as they would in a real loop. Each state change
 * increments a counter and wakes changed_, which lets wait_until block a test until a condition
 * holds or time runs out.
 */
#include "platform/headless/headless_backend.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <type_traits>

namespace platform::headless {

namespace {

Error no_window(std::string_view label) { return Error("no window labelled " + std::string(label)); }

// Builds log entries such as "window_show main", or just the operation when the subject is empty;
// count_calls depends on this one-space form.
std::string subject_of(std::string_view operation, std::string_view subject) {
  std::string text(operation);
  if (!subject.empty()) {
    text += ' ';
    text += subject;
  }
  return text;
}

// The maximum is applied before the minimum, so when min exceeds max the minimum wins: value 900
// with min 1000 and max 800 becomes 800, then 1000.
double clamp_size(double value, const std::optional<double>& min, const std::optional<double>& max) {
  if (max && value > *max) value = *max;
  if (min && value < *min) value = *min;
  return value;
}

// One bridge call in flight. A reply that never comes because the core dropped its callback
// (or the loop ended first) still resolves the page's future, so a test sees the fault
// instead of hanging.
struct PendingCall {
  std::promise<IpcResponse> promise;
  // Set by whichever comes first, a reply or the destructor, so the promise gets at most one
  // value.
  std::atomic<bool> done{false};
  // Shared with the backend's reply_duplicates_, so duplicate_replies sees the count from every
  // call.
  std::shared_ptr<std::atomic<std::size_t>> duplicates;

  void resolve(IpcResponse response) {
    // exchange returns the previous flag; a second reply is only counted, because setting the
    // promise again would throw.
    if (done.exchange(true)) {
      duplicates->fetch_add(1);
      return;
    }
    promise.set_value(std::move(response));
  }
  ~PendingCall() {
    // Runs when the last owner lets go, which is the posted task or the reply callback the host
    // kept. Without it, a test waiting on the future would block forever.
    if (!done.exchange(true)) promise.set_value(IpcResponse{false, "the call was dropped without a reply"});
  }
};

}  // namespace

// Until init or run records another thread, the constructing thread counts as the main thread.
HeadlessBackend::HeadlessBackend()
    : main_thread_(std::this_thread::get_id()), reply_duplicates_(std::make_shared<std::atomic<std::size_t>>(0)) {}

// Setting quit_ makes later posts fail. Queued tasks are moved out and destroyed when the function
// returns, after the lock has been released, so the promises they own break and waiting callers
// wake.
HeadlessBackend::~HeadlessBackend() {
  std::deque<std::function<void()>> rest;
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    rest.swap(tasks_);
  }
}

// ---- Loop ----

Result<void> HeadlessBackend::init(BackendHost& host, const Context& context, const AppPaths& paths) {
  (void)context;
  std::lock_guard lock(mu_);
  calls_.push_back("init");
  // The call is logged even when it fails; host_ then stays null and initialised() reports false.
  if (auto it = failures_.find(std::string_view("init")); it != failures_.end()) return Error(it->second);
  main_thread_ = std::this_thread::get_id();
  host_ = &host;
  paths_ = paths;
  return {};
}

void HeadlessBackend::run() {
  {
    std::lock_guard lock(mu_);
    main_thread_ = std::this_thread::get_id();
    // If quit came first, running_ stays false and the wait below returns at once.
    running_ = !quit_;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      // quit_ wins over a non-empty queue: tasks still queued never run.
      if (quit_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      // busy_ keeps wait_until_idle from treating an empty queue as idle while a task is still
      // running.
      busy_ = true;
    }
    task();
    task = nullptr;  // what it holds goes before the loop counts as idle
    std::lock_guard lock(mu_);
    busy_ = false;
    changed();
  }
  // Like a real loop that ends, tasks still queued never run; they are destroyed here,
  // outside the lock, so whatever they own (promises) is released.
  std::deque<std::function<void()>> rest;
  // Dialogs still open go with the loop, unanswered: their callers get the dropped answer.
  std::deque<Completion<std::optional<std::string>>> saves;
  std::deque<Completion<std::vector<std::string>>> opens;
  std::deque<Completion<bool>> messages;
  {
    std::lock_guard lock(mu_);
    rest.swap(tasks_);
    saves.swap(open_saves_);
    opens.swap(open_opens_);
    messages.swap(open_messages_);
    running_ = false;
    // Wakes waiters so they can see that the loop has stopped.
    changed();
  }
}

void HeadlessBackend::quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  // Wakes run out of its wait on wake_.
  wake_.notify_all();
  changed();
}

bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(mu_);
  return std::this_thread::get_id() == main_thread_;
}

bool HeadlessBackend::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  // After quit the task is refused and dropped; callers such as invoke and on_loop act on the
  // false return.
  if (quit_) return false;
  tasks_.push_back(std::move(task));
  wake_.notify_one();
  changed();
  return true;
}

bool HeadlessBackend::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool HeadlessBackend::quit_requested() const {
  std::lock_guard lock(mu_);
  return quit_;
}

bool HeadlessBackend::initialised() const {
  std::lock_guard lock(mu_);
  return host_ != nullptr;
}

AppPaths HeadlessBackend::paths() const {
  std::lock_guard lock(mu_);
  return paths_;
}

BackendHost* HeadlessBackend::host() const {
  std::lock_guard lock(mu_);
  return host_;
}

bool HeadlessBackend::on_loop(std::function<void()> f) {
  // On the loop thread the function runs inline; posting and then waiting there would wait on a
  // task that could never run.
  if (is_main_thread()) {
    f();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The promise lives only in the task: a task dropped by an ending loop breaks it.
  if (!post([done = std::move(done), f = std::move(f)] {
        f();
        done->set_value();
      }))
    return false;
  try {
    // Blocks until the task has run. A task dropped unrun by an ending loop or by the destructor
    // breaks the promise, get throws future_error, and the result is false.
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

// ---- Failure injection and the call log ----

void HeadlessBackend::fail(std::string operation, std::string message) {
  std::lock_guard lock(mu_);
  // A second failure for the same operation replaces the first message.
  failures_[std::move(operation)] = std::move(message);
}

void HeadlessBackend::clear_failure(std::string_view operation) {
  std::lock_guard lock(mu_);
  if (auto it = failures_.find(operation); it != failures_.end()) failures_.erase(it);
}

std::vector<std::string> HeadlessBackend::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> HeadlessBackend::off_main_calls() const {
  std::lock_guard lock(mu_);
  return off_main_;
}

// Logs the call before any check, so calls made off the main thread and calls that fail are still
// counted. A thread error takes precedence over an injected failure.
std::optional<Error> HeadlessBackend::enter(std::string_view operation, std::string_view subject, bool main_only) {
  // Caller holds mu_.
  std::string entry = subject_of(operation, subject);
  calls_.push_back(entry);
  changed();  // waiters look once the caller's critical section, and its change, is done
  if (main_only && std::this_thread::get_id() != main_thread_) {
    off_main_.push_back(entry);
    return Error(std::string(operation) + " called off the main thread");
  }
  if (auto it = failures_.find(operation); it != failures_.end()) return Error(it->second);
  return std::nullopt;
}

std::size_t HeadlessBackend::count_calls(std::string_view operation) const {
  // Caller holds mu_.
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& entry) {
    // Matches the bare operation or the operation followed by a space: "tray_update" counts
    // "tray_update" and "tray_update x" but not "tray_updates".
    return entry == operation || (entry.size() > operation.size() && entry.compare(0, operation.size(), operation) == 0 &&
                                  entry[operation.size()] == ' ');
  }));
}

void HeadlessBackend::changed() const {
  // Caller holds mu_.
  ++changes_;
  changed_.notify_all();
}

// ---- Waiting ----

Result<void> HeadlessBackend::wait_until(std::string_view what, const std::function<bool()>& done,
                                         std::chrono::milliseconds timeout) {
  // Also checked this often: the condition may read state that changes outside the backend.
  constexpr std::chrono::milliseconds kRecheck{20};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(mu_);
      // The counter is read before done() runs, so a change that happens after the check still
      // ends the wait below, and no wake-up is lost.
      seen = changes_;
    }
    // done() runs without mu_ held because the conditions take mu_ themselves, for example
    // wait_until_idle's lambda and call_count.
    if (done()) return {};
    std::unique_lock lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      std::string recent;
      // The error lists at most the last 12 logged calls.
      const std::size_t from = calls_.size() > 12 ? calls_.size() - 12 : 0;
      for (std::size_t i = from; i < calls_.size(); ++i) recent += (recent.empty() ? "" : ", ") + calls_[i];
      return Error("waited " + std::to_string(timeout.count()) + " ms for " + std::string(what) +
                   "; the backend's last calls: " + (recent.empty() ? "none" : recent) +
                   (tasks_.empty() ? "" : "; " + std::to_string(tasks_.size()) + " task(s) queued") +
                   (running_ ? "" : "; the loop is not running"));
    }
    // Wakes on a change, after kRecheck, or at the deadline, whichever comes first; the loop then
    // checks again.
    changed_.wait_until(lock, std::min(deadline, now + kRecheck), [&] { return changes_ != seen; });
  }
}

std::size_t HeadlessBackend::call_count(std::string_view operation) const {
  std::lock_guard lock(mu_);
  return count_calls(operation);
}

Result<void> HeadlessBackend::wait_for_calls(std::string_view operation, std::size_t count,
                                             std::chrono::milliseconds timeout) {
  // Counts every matching call logged since the backend was made, not only calls made during the
  // wait.
  return wait_until(std::to_string(count) + " call(s) of " + std::string(operation),
                    [&] { return call_count(operation) >= count; }, timeout);
}

Result<void> HeadlessBackend::wait_until_idle(std::chrono::milliseconds timeout) {
  return wait_until("an idle loop", [&] {
    std::lock_guard lock(mu_);
    // Idle means nothing is queued and no task is running.
    return tasks_.empty() && !busy_;
  }, timeout);
}

std::size_t HeadlessBackend::queued_tasks() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

Result<void> HeadlessBackend::wait_for_queued_tasks(std::size_t count, std::chrono::milliseconds timeout) {
  return wait_until(std::to_string(count) + " queued task(s)", [&] { return queued_tasks() >= count; }, timeout);
}

Result<void> HeadlessBackend::wait_for_scripts(std::string_view label, std::size_t count,
                                               std::chrono::milliseconds timeout) {
  return wait_until(std::to_string(count) + " script(s) in webview " + std::string(label),
                    [&] { return evaluated_scripts(label).size() >= count; }, timeout);
}

Result<void> HeadlessBackend::wait_for_tray_updates(std::string_view id, std::size_t count,
                                                    std::chrono::milliseconds timeout) {
  return wait_until(std::to_string(count) + " update(s) of tray " + std::string(id),
                    [&] { return tray_update_count(id) >= count; }, timeout);
}

Result<void> HeadlessBackend::wait_for_notifications(std::size_t count, std::chrono::milliseconds timeout) {
  return wait_until(std::to_string(count) + " notice(s)", [&] { return notifications().size() >= count; }, timeout);
}

// ---- Windows ----

HeadlessWindow* HeadlessBackend::find_window(std::string_view label) {
  // A linear search over windows kept in creation order.
  for (auto& [name, window] : windows_)
    if (name == label) return &window;
  return nullptr;
}

const HeadlessWindow* HeadlessBackend::find_window(std::string_view label) const {
  for (const auto& [name, window] : windows_)
    if (name == label) return &window;
  return nullptr;
}

Result<void> HeadlessBackend::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mu_);
  if (auto e = enter("create_window", spec.label)) return *e;
  // The duplicate check follows enter, so a rejected create is still logged.
  if (find_window(spec.label)) return Error("a window labelled " + spec.label + " exists already");
  HeadlessWindow window;
  window.spec = spec;
  window.title = spec.title;
  // The size is clamped as a double and then truncated to int.
  window.placement.width = static_cast<int>(clamp_size(spec.width, spec.min_width, spec.max_width));
  window.placement.height = static_cast<int>(clamp_size(spec.height, spec.min_height, spec.max_height));
  // A position is recorded only when both x and y are given.
  window.placement.has_position = spec.x.has_value() && spec.y.has_value();
  if (window.placement.has_position) {
    window.placement.x = static_cast<int>(*spec.x);
    window.placement.y = static_cast<int>(*spec.y);
  }
  window.placement.maximized = spec.maximized;
  window.placement.decorated = spec.decorations;
  window.placement.fullscreen = spec.fullscreen;
  windows_.emplace_back(spec.label, std::move(window));
  // Creates an empty script list for the label.
  scripts_[spec.label];
  return {};
}

template <class T, class F>
Result<T> HeadlessBackend::with_window(std::string_view operation, std::string_view label, F&& f) {
  std::lock_guard lock(mu_);
  if (auto e = enter(operation, label)) return *e;
  auto* w = find_window(label);
  if (!w) return no_window(label);
  // For void results f runs only for its effect; otherwise its value becomes the result.
  if constexpr (std::is_void_v<T>) {
    f(*w);
    return {};
  } else {
    return f(*w);
  }
}

Result<void> HeadlessBackend::window_show(std::string_view label) {
  return with_window<void>("window_show", label, [](HeadlessWindow& w) { w.visible = true; });
}

Result<void> HeadlessBackend::window_hide(std::string_view label) {
  return with_window<void>("window_hide", label, [](HeadlessWindow& w) {
    w.visible = false;
    w.focused = false;
  });
}

Result<void> HeadlessBackend::window_unminimize(std::string_view label) {
  return with_window<void>("window_unminimize", label, [](HeadlessWindow& w) { w.minimized = false; });
}

Result<void> HeadlessBackend::window_minimize(std::string_view label) {
  return with_window<void>("window_minimize", label, [](HeadlessWindow& w) {
    w.minimized = true;
    w.focused = false;
  });
}

Result<void> HeadlessBackend::window_focus(std::string_view label) {
  // Events are collected under the lock and posted after it is released, because post takes mu_
  // itself.
  std::vector<std::pair<std::string, WindowEventKind>> events;
  {
    std::lock_guard lock(mu_);
    if (auto e = enter("window_focus", label)) return *e;
    auto* w = find_window(label);
    if (!w) return no_window(label);
    // Focusing the window that already has focus changes nothing and queues no events.
    if (!w->focused) {
      for (auto& [name, other] : windows_)
        if (other.focused) {
          other.focused = false;
          events.emplace_back(name, WindowEventKind::unfocused);
        }
      w->focused = true;
      events.emplace_back(std::string(label), WindowEventKind::focused);
    }
  }
  // A window system reports focus changes later, from its own event; never from inside
  // the request.
  for (auto& [name, kind] : events)
    post([this, name = std::move(name), kind] { send_window_event(name, kind); });
  return {};
}

Result<bool> HeadlessBackend::window_is_visible(std::string_view label) {
  return with_window<bool>("window_is_visible", label, [](HeadlessWindow& w) { return w.visible; });
}

Result<bool> HeadlessBackend::window_is_focused(std::string_view label) {
  return with_window<bool>("window_is_focused", label, [](HeadlessWindow& w) { return w.focused; });
}

Result<bool> HeadlessBackend::window_is_minimized(std::string_view label) {
  return with_window<bool>("window_is_minimized", label, [](HeadlessWindow& w) { return w.minimized; });
}

Result<std::string> HeadlessBackend::window_title(std::string_view label) {
  return with_window<std::string>("window_title", label, [](HeadlessWindow& w) { return w.title; });
}

Result<WindowPlacement> HeadlessBackend::window_placement(std::string_view label) {
  return with_window<WindowPlacement>("window_placement", label, [](HeadlessWindow& w) {
    WindowPlacement placement = w.placement;
    // Visibility is held apart from the placement and merged in only when read.
    placement.visible = w.visible;
    return placement;
  });
}

Result<void> HeadlessBackend::window_apply_placement(std::string_view label, const WindowPlacement& placement) {
  // The size limits hold as a window manager would hold them; visibility stays with
  // show and hide.
  return with_window<void>("window_apply_placement", label, [&](HeadlessWindow& w) {
    const auto& spec = w.spec;
    w.placement.width = static_cast<int>(clamp_size(placement.width, spec.min_width, spec.max_width));
    w.placement.height = static_cast<int>(clamp_size(placement.height, spec.min_height, spec.max_height));
    // Without a position in the request, the earlier position is kept.
    if (placement.has_position) {
      w.placement.x = placement.x;
      w.placement.y = placement.y;
      w.placement.has_position = true;
    }
    w.placement.maximized = placement.maximized;
    w.placement.decorated = placement.decorated;
    w.placement.fullscreen = placement.fullscreen;
  });
}

void HeadlessBackend::send_window_event(const std::string& label, WindowEventKind kind) {
  // host() takes mu_, so this must be called with mu_ not held.
  BackendHost* h = host();
  if (!h) return;
  WindowEvent event;
  event.kind = kind;
  h->on_window_event(label, event);
}

std::optional<HeadlessWindow> HeadlessBackend::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  if (auto* w = find_window(label)) return *w;
  return std::nullopt;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> labels;
  for (const auto& entry : windows_) labels.push_back(entry.first);
  return labels;
}

bool HeadlessBackend::request_close(std::string_view label) {
  bool closed = false;
  std::string name(label);
  // Capturing by reference is valid because on_loop returns only after the task has run or been
  // dropped.
  bool ran = on_loop([&] {
    BackendHost* h = host();
    if (!h || !window(name)) return;
    WindowEvent event;
    event.kind = WindowEventKind::close_requested;
    h->on_window_event(name, event);
    // The host can veto the close through the event it was given; the window then stays.
    if (event.close_prevented) return;
    {
      std::lock_guard lock(mu_);
      std::erase_if(windows_, [&](const auto& entry) { return entry.first == name; });
    }
    // The window is erased under the lock, but the destroyed event goes to the host after the lock
    // is released. The result is false if the loop ended, the backend has no host, the label is
    // unknown, or the close was prevented.
    closed = true;
    WindowEvent destroyed;
    destroyed.kind = WindowEventKind::destroyed;
    h->on_window_event(name, destroyed);
  });
  return ran && closed;
}

bool HeadlessBackend::set_minimized(std::string_view label, bool minimized) {
  bool found = false;
  std::string name(label);
  bool ran = on_loop([&] {
    std::lock_guard lock(mu_);
    if (auto* w = find_window(name)) {
      w->minimized = minimized;
      // Minimizing also clears focus, but unlike set_focused it sends no window events.
      if (minimized) w->focused = false;
      found = true;
    }
  });
  return ran && found;
}

bool HeadlessBackend::set_focused(std::string_view label, bool focused) {
  bool found = false;
  std::string name(label);
  bool ran = on_loop([&] {
    std::vector<std::pair<std::string, WindowEventKind>> events;
    {
      std::lock_guard lock(mu_);
      auto* w = find_window(name);
      if (!w) return;
      found = true;
      if (focused && !w->focused) {
        for (auto& [other_name, other] : windows_)
          if (other.focused) {
            other.focused = false;
            events.emplace_back(other_name, WindowEventKind::unfocused);
          }
        w->focused = true;
        events.emplace_back(name, WindowEventKind::focused);
      } else if (!focused && w->focused) {
        w->focused = false;
        events.emplace_back(name, WindowEventKind::unfocused);
      }
    }
    // The events are delivered directly because this already runs on the loop, after the lock has
    // been released.
    for (const auto& [event_label, kind] : events) send_window_event(event_label, kind);
  });
  return ran && found;
}

// ---- Webviews ----

Result<void> HeadlessBackend::webview_eval(std::string_view label, std::string script) {
  return with_window<void>("webview_eval", label,
                           [&](HeadlessWindow&) { scripts_[std::string(label)].push_back(std::move(script)); });
}

Result<void> HeadlessBackend::webview_clear_browsing_data(std::string_view label) {
  return with_window<void>("webview_clear_browsing_data", label, [&](HeadlessWindow&) { ++cleared_; });
}

std::future<IpcResponse> HeadlessBackend::invoke(std::string window_label, std::string webview_label,
                                                 PageOrigin origin, std::string command, std::string args_json) {
  // Shared so that the posted task and the host's reply callback both own it; once both are gone
  // unanswered, the destructor resolves the future.
  auto call = std::make_shared<PendingCall>();
  call->duplicates = reply_duplicates_;
  std::future<IpcResponse> answer = call->promise.get_future();
  BackendHost* h = host();
  if (!h) {
    // The future is already resolved when it is returned.
    call->resolve(IpcResponse{false, "the backend is not initialised"});
    return answer;
  }
  IpcRequest request{std::move(window_label), std::move(webview_label), std::move(origin), std::move(command),
                     std::move(args_json)};
  // The engine hands bridge requests to the scheme handler on the main loop.
  bool posted = post([h, call, request = std::move(request)]() mutable {
    h->on_ipc(std::move(request), [call](IpcResponse response) { call->resolve(std::move(response)); });
  });
  // Resolving here sets done first, so the refused task's copy of call adds no second value.
  if (!posted) call->resolve(IpcResponse{false, "the event loop has ended"});
  return answer;
}

std::size_t HeadlessBackend::duplicate_replies() const {
  return reply_duplicates_->load();
}

PageResponse HeadlessBackend::request_asset(std::string_view uri) {
  BackendHost* h = host();
  // Without a host the answer is status 500 with an empty body.
  if (!h) return PageResponse{500, "text/plain", {}, {}};
  return h->on_asset_request(uri);
}

bool HeadlessBackend::load_page(std::string_view label) {
  bool found = false;
  std::string name(label);
  bool ran = on_loop([&] {
    BackendHost* h = host();
    if (!h || !window(name)) return;
    found = true;
    h->on_page_load(name);
  });
  return ran && found;
}

std::vector<std::string> HeadlessBackend::evaluated_scripts(std::string_view label) const {
  std::lock_guard lock(mu_);
  if (auto it = scripts_.find(label); it != scripts_.end()) return it->second;
  return {};
}

int HeadlessBackend::cleared_browsing_data() const {
  std::lock_guard lock(mu_);
  return cleared_;
}

// ---- Tray ----

Result<void> HeadlessBackend::tray_create(const TrayModel& model) {
  std::lock_guard lock(mu_);
  if (auto e = enter("tray_create", model.id)) return *e;
  // Tray ids are unique.
  if (trays_.count(model.id)) return Error("a tray with id " + model.id + " exists already");
  trays_[model.id] = model;
  tray_order_.push_back(model.id);
  // Creating a tray does not count as an update; re-creating a removed tray resets its count to 0.
  tray_updates_[model.id] = 0;
  return {};
}

Result<void> HeadlessBackend::tray_update(const TrayModel& model) {
  std::lock_guard lock(mu_);
  if (auto e = enter("tray_update", model.id)) return *e;
  auto it = trays_.find(model.id);
  if (it == trays_.end()) return Error("no tray with id " + model.id);
  it->second = model;
  ++tray_updates_[model.id];
  return {};
}

Result<void> HeadlessBackend::tray_remove(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto e = enter("tray_remove", id)) return *e;
  auto it = trays_.find(id);
  if (it == trays_.end()) return Error("no tray with id " + std::string(id));
  trays_.erase(it);
  // tray_order_ keeps creation order for tray_ids.
  std::erase(tray_order_, std::string(id));
  return {};
}

Result<bool> HeadlessBackend::tray_host_present() {
  std::lock_guard lock(mu_);
  if (auto e = enter("tray_host_present", "")) return *e;
  // A host counts as present only when its flag is set and at least one tray exists.
  return tray_host_ && !trays_.empty();
}

void HeadlessBackend::set_tray_host(bool present) {
  std::lock_guard lock(mu_);
  tray_host_ = present;
  changed();
}

std::optional<TrayModel> HeadlessBackend::tray(std::string_view id) const {
  std::lock_guard lock(mu_);
  if (auto it = trays_.find(id); it != trays_.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> HeadlessBackend::tray_ids() const {
  std::lock_guard lock(mu_);
  return tray_order_;
}

std::size_t HeadlessBackend::tray_update_count(std::string_view id) const {
  std::lock_guard lock(mu_);
  if (auto it = tray_updates_.find(id); it != tray_updates_.end()) return it->second;
  return 0;
}

bool HeadlessBackend::click_menu(std::string_view tray_id, std::string_view item_id) {
  bool clicked = false;
  std::string tray_name(tray_id), item(item_id);
  bool ran = on_loop([&] {
    BackendHost* h = host();
    if (!h) return;
    {
      std::lock_guard lock(mu_);
      auto it = trays_.find(tray_name);
      if (it == trays_.end()) return;
      const auto& menu = it->second.menu;
      auto entry = std::find_if(menu.begin(), menu.end(), [&](const MenuEntryModel& e) {
        // Separators can never be clicked, even when their id matches.
        return e.id == item && e.kind != MenuEntryModel::Kind::separator;
      });
      // A disabled entry cannot be picked in a real menu either.
      if (entry == menu.end() || !entry->enabled) return;
    }
    clicked = true;
    // The host is called after the lock is released.
    h->on_menu_event(tray_name, item);
  });
  return ran && clicked;
}

bool HeadlessBackend::tray_event(std::string_view tray_id, TrayIconEvent event) {
  bool delivered = false;
  std::string tray_name(tray_id);
  // An event without an id takes the tray's id.
  if (event.id.empty()) event.id = tray_name;
  bool ran = on_loop([&] {
    BackendHost* h = host();
    if (!h || !tray(tray_name)) return;
    delivered = true;
    h->on_tray_event(tray_name, event);
  });
  return ran && delivered;
}

// ---- Hot keys ----

Result<void> HeadlessBackend::hotkey_register(const Shortcut& shortcut) {
  std::lock_guard lock(mu_);
  // Only the shortcut's code is logged as the subject, not its modifiers.
  if (auto e = enter("hotkey_register", shortcut.code)) return *e;
  const auto id = shortcut.id();
  // A taken combination is reported before a duplicate registration is checked.
  if (taken_.count(id)) return Error("the combination is held by another program");
  if (hotkeys_.count(id)) return Error("the combination is registered already");
  hotkeys_[id] = shortcut;
  return {};
}

Result<void> HeadlessBackend::hotkey_unregister(const Shortcut& shortcut) {
  std::lock_guard lock(mu_);
  if (auto e = enter("hotkey_unregister", shortcut.code)) return *e;
  // erase returns how many entries it removed, so 0 means the shortcut was not registered.
  if (!hotkeys_.erase(shortcut.id())) return Error("the combination is not registered");
  return {};
}

void HeadlessBackend::set_taken(const Shortcut& shortcut, bool taken) {
  std::lock_guard lock(mu_);
  if (taken)
    taken_.insert(shortcut.id());
  else
    taken_.erase(shortcut.id());
}

bool HeadlessBackend::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mu_);
  return hotkeys_.count(shortcut.id()) != 0;
}

std::vector<Shortcut> HeadlessBackend::registered_hotkeys() const {
  std::lock_guard lock(mu_);
  std::vector<Shortcut> list;
  for (const auto& entry : hotkeys_) list.push_back(entry.second);
  return list;
}

bool HeadlessBackend::press(const Shortcut& shortcut) { return send_hotkey(shortcut, true); }

bool HeadlessBackend::release(const Shortcut& shortcut) { return send_hotkey(shortcut, false); }

bool HeadlessBackend::send_hotkey(const Shortcut& shortcut, bool pressed) {
  bool delivered = false;
  bool ran = on_loop([&] {
    BackendHost* h = host();
    // Only registered shortcuts reach the host, which receives the id computed from the
    // combination.
    if (!h || !is_registered(shortcut)) return;
    delivered = true;
    h->on_hotkey(shortcut.id(), pressed);
  });
  return ran && delivered;
}

// ---- Dialogs ----

template <class T>
void HeadlessBackend::open_dialog(std::string_view operation, std::deque<T>& answers,
                                  std::deque<Completion<T>>& open, Completion<T> done, std::string_view missing) {
  // The outcome is chosen in a fixed order: an injected failure, then the oldest scripted answer,
  // then holding the dialog open when hold_dialogs is on, and otherwise the "missing" error. A
  // held completion waits for answer_dialog or is dropped when run ends.
  std::optional<Result<T>> now;
  {
    std::lock_guard lock(mu_);
    if (auto e = enter(operation, "")) {
      now.emplace(*e);
    } else if (!answers.empty()) {
      now.emplace(std::move(answers.front()));
      answers.pop_front();
    } else if (hold_dialogs_) {
      open.push_back(std::move(done));
      // Wakes wait_for_open_dialogs, which waits on dialog_opened_ and not on changed_.
      dialog_opened_.notify_all();
      return;
    } else {
      now.emplace(Error(std::string(missing)));
    }
  }
  done(std::move(*now));  // outside the lock: the answer may open the next dialog
}

template <class T>
bool HeadlessBackend::answer_dialog(std::deque<Completion<T>>& open, T answer) {
  bool answered = false;
  // Answers the oldest held dialog of that kind. It runs on the loop, so the completion sees the
  // same thread as the other host callbacks.
  const bool ran = on_loop([&] {
    Completion<T> done;
    {
      std::lock_guard lock(mu_);
      if (open.empty()) return;
      done = std::move(open.front());
      open.pop_front();
    }
    answered = true;
    // Called after the lock is released, because the completion may open another dialog, and that
    // takes mu_.
    done(std::move(answer));
  });
  return ran && answered;
}

void HeadlessBackend::dialog_save(const SaveDialogOptions& options, Completion<std::optional<std::string>> done) {
  {
    std::lock_guard lock(mu_);
    // The options are recorded before the dialog runs, even if it then fails.
    save_dialogs_.push_back(options);
  }
  open_dialog("dialog_save", save_answers_, open_saves_, std::move(done), "no scripted answer for the save dialog");
}

void HeadlessBackend::dialog_open(const OpenDialogOptions& options, Completion<std::vector<std::string>> done) {
  {
    std::lock_guard lock(mu_);
    open_dialogs_.push_back(options);
  }
  open_dialog("dialog_open", open_answers_, open_opens_, std::move(done), "no scripted answer for the open dialog");
}

void HeadlessBackend::dialog_message(const MessageDialogOptions& options, Completion<bool> done) {
  {
    std::lock_guard lock(mu_);
    message_dialogs_.push_back(options);
  }
  open_dialog("dialog_message", message_answers_, open_messages_, std::move(done),
              "no scripted answer for the message dialog");
}

void HeadlessBackend::hold_dialogs(bool hold) {
  std::lock_guard lock(mu_);
  hold_dialogs_ = hold;
}

std::size_t HeadlessBackend::open_dialog_count() const {
  std::lock_guard lock(mu_);
  return open_saves_.size() + open_opens_.size() + open_messages_.size();
}

bool HeadlessBackend::wait_for_open_dialogs(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // Returns false if fewer than count dialogs are open when the limit expires.
  return dialog_opened_.wait_for(lock, limit, [&] {
    return open_saves_.size() + open_opens_.size() + open_messages_.size() >= count;
  });
}

bool HeadlessBackend::answer_save(std::optional<std::string> path) { return answer_dialog(open_saves_, std::move(path)); }
bool HeadlessBackend::answer_open(std::vector<std::string> paths) { return answer_dialog(open_opens_, std::move(paths)); }
bool HeadlessBackend::answer_message(bool confirmed) { return answer_dialog(open_messages_, confirmed); }

// Scripted answers are used in the order they were pushed, one for each later dialog of that kind.
void HeadlessBackend::push_save_answer(std::optional<std::string> path) {
  std::lock_guard lock(mu_);
  save_answers_.push_back(std::move(path));
}

void HeadlessBackend::push_open_answer(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  open_answers_.push_back(std::move(paths));
}

void HeadlessBackend::push_message_answer(bool confirmed) {
  std::lock_guard lock(mu_);
  message_answers_.push_back(confirmed);
}

std::vector<SaveDialogOptions> HeadlessBackend::save_dialogs() const {
  std::lock_guard lock(mu_);
  return save_dialogs_;
}

std::vector<OpenDialogOptions> HeadlessBackend::open_dialogs() const {
  std::lock_guard lock(mu_);
  return open_dialogs_;
}

std::vector<MessageDialogOptions> HeadlessBackend::message_dialogs() const {
  std::lock_guard lock(mu_);
  return message_dialogs_;
}

// ---- System services ----

Result<void> HeadlessBackend::clipboard_write_text(std::string text) {
  std::lock_guard lock(mu_);
  if (auto e = enter("clipboard_write_text", "")) return *e;
  clipboard_.push_back(std::move(text));
  return {};
}

Result<void> HeadlessBackend::notify(std::string title, std::string body) {
  std::lock_guard lock(mu_);
  if (auto e = enter("notify", "")) return *e;
  notifications_.push_back(Notification{std::move(title), std::move(body)});
  return {};
}

bool HeadlessBackend::click_notification(std::size_t index) {
  bool delivered = false;
  bool ran = on_loop([&] {
    BackendHost* h = host();
    // The index is only checked against the recorded notices; the host is not told which notice
    // was clicked.
    if (!h || index >= notifications().size()) return;
    delivered = true;
    h->on_notice_clicked();
  });
  return ran && delivered;
}

Result<void> HeadlessBackend::open_uri(std::string uri) {
  std::lock_guard lock(mu_);
  if (auto e = enter("open_uri", "")) return *e;
  opened_.push_back(std::move(uri));
  return {};
}

std::vector<std::string> HeadlessBackend::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

std::vector<std::string> HeadlessBackend::opened_uris() const {
  std::lock_guard lock(mu_);
  return opened_;
}

}  // namespace platform::headless

namespace platform {

// Returns a new backend that has not been initialised; init must run before host callbacks can be
// delivered.
std::unique_ptr<headless::HeadlessBackend> make_headless_backend() {
  return std::make_unique<headless::HeadlessBackend>();
}

}  // namespace platform

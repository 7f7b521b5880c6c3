#pragma once
// Page events on their way to the shell's listeners, and the page's own listener registry.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace platform {

// The shell's app-wide listeners. Page events reach them one at a time, in the order they
// were queued, through one queue for the whole application: whichever thread finds the queue
// idle drains it, every other one only queues.
class EventBus {
 public:
  ListenerId listen(std::string name, AppHandle::Listener handler);
  void unlisten(ListenerId id);

  // Queues an event. True when the caller has claimed the queue and must call drain().
  [[nodiscard]] bool enqueue(std::string name, std::string payload);
  // Delivers until the queue is empty, then gives the claim up. Each listener gets `app`.
  void drain(const AppHandle& app);

 private:
  struct Listener {
    ListenerId id;
    std::string name;
    AppHandle::Listener handler;
    std::atomic<bool> active{true};
  };
  struct Queued {
    std::string name;
    std::string payload;
  };

  std::vector<std::shared_ptr<Listener>> listeners_of(const std::string& name);

  std::mutex listeners_mutex_;
  std::map<ListenerId, std::shared_ptr<Listener>> listeners_;
  ListenerId next_id_ = 1;

  std::mutex queue_mutex_;
  std::deque<Queued> queue_;
  bool draining_ = false;
};

// Which page handlers each webview has registered, by event name. A webview's registrations
// end when it starts a new document.
class PageListeners {
 public:
  struct Registration {
    std::string webview_label;
    std::uint64_t handler = 0;
  };

  void add(const std::string& window_label, const std::string& webview_label,
           const std::string& event, std::uint64_t handler);
  void remove(const std::string& webview_label, const std::string& event, std::uint64_t handler);
  void forget(std::string_view webview_label);
  // Handlers of `event` in every webview (no target) or in the webviews whose window or
  // webview label is `target`.
  std::vector<Registration> find(const std::string& event, const std::string* target);

 private:
  struct Webview {
    std::string window_label;
    std::map<std::string, std::vector<std::uint64_t>> handlers;  // by event name
  };
  std::mutex mutex_;
  std::map<std::string, Webview, std::less<>> webviews_;  // by webview label
};

// The script that hands one event to one page handler. The payload travels as a JS string
// literal holding its JSON text, so nothing in it is ever evaluated as code.
std::string dispatch_script(std::string_view event, std::uint64_t handler, std::string_view payload_json);

// JSON text of a value; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_text(const Json& value);

}  // namespace platform

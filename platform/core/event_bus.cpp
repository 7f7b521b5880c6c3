/*
 * Checks event names, keeps the shell's listeners with a serial delivery queue, records which page
 * handlers each webview registered, and builds the script text that hands an event to a page.
 * EventBus::enqueue and drain work as a pair: the thread whose enqueue returns true drains until
 * the queue is empty. For each event it takes a fresh snapshot of the matching listeners.
 * PageListeners keeps a map from webview label to per-event handler lists under one mutex, and
 * find filters it by webview or window label.
 */
#include "event_bus.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <utility>

namespace platform {
namespace {

// Decodes one UTF-8 sequence at `i`; nothing for malformed, overlong or surrogate input.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // The caller must keep `i` below text.size(). The lead byte alone fixes the sequence length and
  // the payload bits it contributes.
  const unsigned char lead = byte(i);
  std::size_t length;
  char32_t cp;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text counts as malformed, so nothing past the end is
  // read.
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. For "é" (C3 A9), cp starts as 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, each entry is the least value that needs that many bytes, so C0 80 decoding
  // to 0 is refused as overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += length;
  return cp;
}

// Unicode letters and digits beyond ASCII, classified by the C library's UTF-8 locale
// (a private locale object: the process's own locale stays untouched).
bool is_unicode_alnum(char32_t cp) {
  // Made once on first use and reused by every later call. When the locale cannot be made, every
  // non-ASCII character is refused.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

}  // namespace

// Accepts only names built of ASCII letters, digits, '-', '/', ':', '_' and non-ASCII Unicode
// letters or digits. One bad byte or character rejects the whole name.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    auto cp = next_code_point(name, i);
    if (!cp) return false;
    const char32_t c = *cp;
    if (c < 0x80) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '/' || c == ':' || c == '_';
      if (!ok) return false;
    } else if (!is_unicode_alnum(c)) {
      return false;
    }
  }
  return true;
}

ListenerId EventBus::listen(std::string name, AppHandle::Listener handler) {
  std::lock_guard lock(listeners_mutex_);
  auto listener = std::make_shared<Listener>();
  // Ids start at 1 and grow by one. Because listeners_ is ordered by id, delivery follows
  // registration order.
  listener->id = next_id_++;
  listener->name = std::move(name);
  listener->handler = std::move(handler);
  listeners_.emplace(listener->id, listener);
  return listener->id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  auto it = listeners_.find(id);
  if (it == listeners_.end()) return;
  // A delivery that already took its snapshot skips it from now on.
  it->second->active.store(false);
  listeners_.erase(it);
}

std::vector<std::shared_ptr<EventBus::Listener>> EventBus::listeners_of(const std::string& name) {
  std::lock_guard lock(listeners_mutex_);
  std::vector<std::shared_ptr<Listener>> out;
  for (auto& [id, listener] : listeners_) {
    // Copies the shared pointers so drain can run handlers after the lock is released. A listener
    // unlistened in the meantime stays alive through its copy.
    if (listener->name == name) out.push_back(listener);
  }
  return out;
}

bool EventBus::enqueue(std::string name, std::string payload) {
  std::lock_guard lock(queue_mutex_);
  // The event is queued even while another thread is draining, and that thread reaches it before
  // giving its claim up.
  queue_.push_back({std::move(name), std::move(payload)});
  if (draining_) return false;
  // Only the caller that finds the queue idle claims it, so at most one thread delivers at a time.
  draining_ = true;
  return true;
}

void EventBus::drain(const AppHandle& app) {
  for (;;) {
    Queued next;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) {
        // The claim is dropped under the same lock as the emptiness check, so an enqueue cannot
        // slip in between and be left undelivered.
        draining_ = false;
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Listeners run with no lock held: they may listen, emit or wait for the main thread.
    for (const auto& listener : listeners_of(next.name)) {
      if (!listener->active.load()) continue;
      listener->handler(app, Event{next.name, listener->id, next.payload});
    }
  }
}

void PageListeners::add(const std::string& window_label, const std::string& webview_label,
                        const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  // operator[] creates the webview's entry on first use, and each later add overwrites its window
  // label.
  auto& webview = webviews_[webview_label];
  webview.window_label = window_label;
  auto& handlers = webview.handlers[event];
  // A handler already listed for this event is not added again.
  if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(handler);
}

void PageListeners::remove(const std::string& webview_label, const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto webview = webviews_.find(webview_label);
  if (webview == webviews_.end()) return;
  auto handlers = webview->second.handlers.find(event);
  if (handlers == webview->second.handlers.end()) return;
  std::erase(handlers->second, handler);
  // An event with no handlers left loses its entry, but the webview's entry stays until forget.
  if (handlers->second.empty()) webview->second.handlers.erase(handlers);
}

void PageListeners::forget(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview_label);
  // Through std::less<>, the lookup compares against the string_view directly, without building a
  // string.
  if (it != webviews_.end()) webviews_.erase(it);
}

std::vector<PageListeners::Registration> PageListeners::find(const std::string& event, const std::string* target) {
  std::lock_guard lock(mutex_);
  std::vector<Registration> out;
  for (const auto& [label, webview] : webviews_) {
    // With a target, a webview matches by its own label or by its window's label. A null target
    // matches every webview.
    if (target && *target != label && *target != webview.window_label) continue;
    auto handlers = webview.handlers.find(event);
    if (handlers == webview.handlers.end()) continue;
    for (auto handler : handlers->second) out.push_back({label, handler});
  }
  return out;
}

std::string json_text(const Json& value) {
  // Compact output without ASCII escaping. Invalid UTF-8 becomes U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dispatch_script(std::string_view event, std::uint64_t handler, std::string_view payload_json) {
  // ensure_ascii keeps U+2028/U+2029 and every other non-ASCII character out of the source.
  const auto literal = [](std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  // The guard makes the call do nothing when the page has no such object. Example: event "a",
  // handler 7 and payload {"x":1} give
  // window.__VESSEL__&&window.__VESSEL__.__dispatch("a",7,"{\"x\":1}").
  std::string script = "window.__VESSEL__&&window.__VESSEL__.__dispatch(";
  script += literal(event);
  script += ',';
  script += std::to_string(handler);
  script += ',';
  script += literal(payload_json);
  script += ')';
  return script;
}

}  // namespace platform

/*
 * Builds the tray icon and its menu at setup and keeps them in TrayState, then changes the image,
 * the check marks and the texts as the page reports unread counts, availability and language. Menu
 * clicks show the window, quit, or choose an availability, which is sent to the page and marked at
 * once. Every change of TrayState goes through with_tray_state, which hands the whole change to
 * the main thread and does nothing while no TrayState is managed. The payload readers turn
 * anything that does not parse into 0 or into the fallback language.
 */
#include "tray/tray.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/events.hpp"
#include "shared/payload.hpp"
#include "shared/window.hpp"
#include "platform/json.hpp"
#include "tray/labels.hpp"
#include "tray/unread_icon.hpp"

namespace veltar::tray {
namespace {

// One whole change of the tray as one task on the main thread. Tray and menu operations
// must run there anyway; doing the whole change there means no other change can run in
// between, without a lock that a worker could hold while it waits for the main thread.
template <class Change>
void with_tray_state(const platform::AppHandle& app, Change&& change) {
  // Null until setup_tray has managed TrayState; events that arrive before that are dropped.
  auto* state = app.try_state<TrayState>();
  if (!state) return;
  (void)app.run_on_main([&] { state->change(app, change); });
}

void quit_sequence(const platform::AppHandle& app) {
  if (auto window = app.get_webview_window(events::main_window)) {
    (void)window->eval(std::string(sign_in_cleanup_script));
  }
  // Gives the page time to run the clean-up before the loop ends; nothing else runs meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // When exit accepts the request the loop ends by itself; otherwise the framework's cleanup runs,
  // every output stream is flushed, and _exit ends the process without atexit handlers or static
  // destructors.
  if (app.exit(0)) return;
  app.cleanup_before_exit();
  std::fflush(nullptr);
  ::_exit(0);
}

// The id comes from a menu entry starting with avail-, so for the menu's own items the code is 0,
// 1 or 2.
void choose_availability(const platform::AppHandle& app, std::string_view item_id) {
  const std::int32_t availability = availability_of_item(item_id);
  (void)app.emit_to(events::main_window, events::tray_set_availability, platform::Json(availability));
  // Marked at once, before the page answers with `app:availability`.
  set_availability_marks(app, availability);
}

}  // namespace

// Quotes are not stripped, so a quoted 3 reads as 0 and shows the no-badge image, as does a count
// that overflows.
std::uint64_t unread_count_of(std::string_view payload) {
  return payload::parse_u64(payload::trim(payload)).value_or(0);
}

std::int32_t availability_of(std::string_view payload) {
  return payload::parse_i32(payload::trim(payload)).value_or(0);
}

// Every leading prefix goes, so avail-avail-1 gives 1, while avail-x or a bare avail- gives 0,
// which marks online.
std::int32_t availability_of_item(std::string_view item_id) {
  while (item_id.starts_with(availability_prefix)) item_id.remove_prefix(availability_prefix.size());
  return payload::parse_i32(item_id).value_or(0);
}

std::string_view language_of(std::string_view payload) { return payload::unquote(payload); }

platform::TrayIconBuilder new_tray_builder() { return platform::TrayIconBuilder(std::string(tray_id)); }

// Only online starts checked, matching availability 0, and the texts stay simplified Chinese until
// the page reports its language.
platform::Result<void> setup_tray(platform::App& app) {
  const LabelSet& labels = simplified_chinese_labels;
  auto open = app.new_menu_item(std::string(item::open), std::string(labels.open), true);
  if (!open) return open.error();
  auto online = app.new_check_menu_item(std::string(item::online), std::string(labels.online), true, true);
  if (!online) return online.error();
  auto busy = app.new_check_menu_item(std::string(item::busy), std::string(labels.busy), true, false);
  if (!busy) return busy.error();
  auto offline = app.new_check_menu_item(std::string(item::offline), std::string(labels.offline), true, false);
  if (!offline) return offline.error();
  auto quit = app.new_menu_item(std::string(item::quit), std::string(labels.quit), true);
  if (!quit) return quit.error();
  auto upper_line = app.new_separator();
  if (!upper_line) return upper_line.error();
  auto lower_line = app.new_separator();
  if (!lower_line) return lower_line.error();

  auto menu = app.new_menu({*open, *upper_line, *online, *busy, *offline, *lower_line, *quit});
  if (!menu) return menu.error();

  auto builder = new_tray_builder();
  // The left button shows the window (on_tray_icon_event); only the right one opens the menu.
  builder.menu(*menu)
      .show_menu_on_left_click(false)
      .on_menu_event(on_tray_menu_event)
      .on_tray_icon_event(on_tray_icon_event)
      .icon(unread_icon(0));
  auto icon = builder.build(app);
  if (!icon) return icon.error();

  // TrayState takes the icon and the five items but not the separators or the menu; the three
  // listeners are added only after it exists, so their first event finds it, and their ids are
  // dropped.
  app.manage<TrayState>(std::move(*icon), std::move(*open), std::move(*online), std::move(*busy),
                        std::move(*offline), std::move(*quit));
  (void)listen_unread(app);
  (void)listen_availability(app);
  (void)listen_lang(app);
  return {};
}

void on_tray_menu_event(platform::AppHandle& app, platform::MenuEvent event) {
  const std::string_view id = event.id;
  if (id == item::open) {
    show_main_window(app);
  } else if (id == item::quit) {
    quit_sequence(app);
  } else if (id.starts_with(availability_prefix)) {
    choose_availability(app, id);
  }
}

void on_tray_icon_event(platform::TrayIcon& tray, platform::TrayIconEvent event) {
  const bool left_release = event.kind == platform::TrayIconEvent::Kind::click &&
                            event.button == platform::MouseButton::left && event.state == platform::ButtonState::up;
  // Only the left button's release counts; presses, other buttons and other kinds of tray event
  // are ignored.
  if (!left_release) return;
  if (auto app = tray.app_handle()) show_main_window(*app);
}

platform::ListenerId listen_unread(const platform::AppHandle& app) {
  return app.listen_any(events::app_unread, on_unread_changed);
}

platform::ListenerId listen_availability(const platform::AppHandle& app) {
  return app.listen_any(events::app_availability, on_availability_changed);
}

platform::ListenerId listen_lang(const platform::AppHandle& app) {
  return app.listen_any(events::app_lang, on_lang_changed);
}

// A payload that does not parse shows count 0.
void on_unread_changed(const platform::AppHandle& app, const platform::Event& event) {
  const std::uint64_t count = unread_count_of(event.payload);
  // Decoded under the lock too, so two counts cannot swap images on their way.
  with_tray_state(app, [count](TrayState& tray) { (void)tray.icon.set_icon(unread_icon(count)); });
}

void on_availability_changed(const platform::AppHandle& app, const platform::Event& event) {
  set_availability_marks(app, availability_of(event.payload));
}

// A code outside 0 to 2, such as 5, clears all three marks.
void set_availability_marks(const platform::AppHandle& app, std::int32_t availability) {
  with_tray_state(app, [availability](TrayState& tray) {
    (void)tray.online.set_checked(availability == 0);
    (void)tray.busy.set_checked(availability == 1);
    (void)tray.offline.set_checked(availability == 2);
  });
}

// The code is matched inside the main-thread task, and all five texts are replaced within that one
// task.
void on_lang_changed(const platform::AppHandle& app, const platform::Event& event) {
  const std::string_view code = language_of(event.payload);
  with_tray_state(app, [code](TrayState& tray) {
    const LabelSet& labels = labels_for(code);
    (void)tray.open.set_text(std::string(labels.open));
    (void)tray.online.set_text(std::string(labels.online));
    (void)tray.busy.set_text(std::string(labels.busy));
    (void)tray.offline.set_text(std::string(labels.offline));
    (void)tray.quit.set_text(std::string(labels.quit));
  });
}

}  // namespace veltar::tray

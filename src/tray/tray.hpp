#pragma once
// The tray icon `main-tray`: its seven-entry menu, the shared TrayState every later change
// goes through, the two handlers the tray calls and the page-driven updates.
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/app.hpp"
#include "platform/commands.hpp"
#include "platform/result.hpp"

namespace veltar::tray {

inline constexpr std::string_view tray_id = "main-tray";

// The menu item ids; an availability id ends in its code (0 online, 1 busy, 2 offline).
namespace item {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view online = "avail-0";
inline constexpr std::string_view busy = "avail-1";
inline constexpr std::string_view offline = "avail-2";
inline constexpr std::string_view quit = "quit";
}  // namespace item

inline constexpr std::string_view availability_prefix = "avail-";

// What the quit entry runs in the page before the program ends: the sign-in keys go, the
// service address and the language stay.
inline constexpr std::string_view sign_in_cleanup_script =
    "try{['token','role','user_name','user_id','tenant_name','work_lang'].forEach(k=>localStorage.removeItem(k))}"
    "catch(e){}";

// The tray icon and its five items. Every change of the image, the texts or the check marks
// runs whole as one main-thread task (see with_tray_state in tray.cpp), so changes never
// interleave and no lock is needed; change() checks the thread, fatally.
class TrayState {
 public:
  TrayState(platform::TrayIcon icon, platform::MenuItem open, platform::CheckMenuItem online,
            platform::CheckMenuItem busy, platform::CheckMenuItem offline, platform::MenuItem quit)
      : icon(std::move(icon)),
        open(std::move(open)),
        online(std::move(online)),
        busy(std::move(busy)),
        offline(std::move(offline)),
        quit(std::move(quit)) {}

  // Runs `f(*this)`; only on the main thread, fatal anywhere else.
  template <class F>
  void change(const platform::AppHandle& app, F&& f) {
    platform::require_main_thread(app, "a change of the tray");
    f(*this);
  }

  platform::TrayIcon icon;
  platform::MenuItem open;
  platform::CheckMenuItem online;
  platform::CheckMenuItem busy;
  platform::CheckMenuItem offline;
  platform::MenuItem quit;
};

// A builder with the id `main-tray` and the framework's defaults otherwise.
platform::TrayIconBuilder new_tray_builder();

// The tray part of the setup step: the items, the menu, the tray icon with its handlers and
// the no-badge image, TrayState, and the listeners of `app:unread`, `app:availability` and
// `app:lang`. The first creation that fails ends it with that error.
platform::Result<void> setup_tray(platform::App& app);

// Handlers the tray calls on the main thread.
void on_tray_menu_event(platform::AppHandle& app, platform::MenuEvent event);
void on_tray_icon_event(platform::TrayIcon& tray, platform::TrayIconEvent event);

// App-wide listeners; each gets the application with its event.
platform::ListenerId listen_unread(const platform::AppHandle& app);
platform::ListenerId listen_availability(const platform::AppHandle& app);
platform::ListenerId listen_lang(const platform::AppHandle& app);

// What the listeners call; any thread. Without TrayState they do nothing.
void on_unread_changed(const platform::AppHandle& app, const platform::Event& event);
void on_availability_changed(const platform::AppHandle& app, const platform::Event& event);
void on_lang_changed(const platform::AppHandle& app, const platform::Event& event);
// Checks the one availability entry whose code is `availability`, clears the others.
void set_availability_marks(const platform::AppHandle& app, std::int32_t availability);

// Payload and id readings; whatever does not parse is 0, and the language falls back to
// simplified Chinese (see labels.hpp).
std::uint64_t unread_count_of(std::string_view payload);
std::int32_t availability_of(std::string_view payload);
std::int32_t availability_of_item(std::string_view item_id);  // after every leading "avail-"
std::string_view language_of(std::string_view payload);

}  // namespace veltar::tray

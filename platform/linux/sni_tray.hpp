#pragma once
// The tray icon on Linux: a StatusNotifierItem with a com.canonical.dbusmenu menu, exported on
// the session bus over GDBus. Uses GIO only (no GTK), on the main thread's GLib default context.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/image.hpp"
#include "platform/result.hpp"

namespace platform::linux_backend {

// One entry of the item's IconPixmap property: ARGB32, each pixel's bytes in network order.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// The image at its own size plus box-filtered copies at the sizes panels commonly draw that are
// smaller than it. Nothing for an empty image or one whose pixel buffer does not match its size.
std::vector<IconPixmap> icon_pixmaps(const Image& image);

class SniTray {
 public:
  using MenuListener = std::function<void(std::string_view item_id)>;
  using IconListener = std::function<void(const TrayIconEvent&)>;

  // Fails only when the session bus cannot be reached; without a StatusNotifierWatcher the item
  // waits on the bus and registers when one appears. The menu opens on the right button only:
  // hosts send a left click to Activate (on_icon) whatever the model's menu_on_left_click says.
  static Result<std::unique_ptr<SniTray>> create(const TrayModel& model, MenuListener on_menu,
                                                 IconListener on_icon);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // The whole new state; hosts are told about what changed.
  Result<void> update(const TrayModel& model);

  // The well-known name the item owns, org.kde.StatusNotifierItem-<pid>-<n>.
  const std::string& bus_name() const;

  // Whether the StatusNotifierWatcher has a StatusNotifierHost, that is whether something shows
  // the item: false while there is no watcher; followed through the watcher's host signals,
  // its PropertiesChanged and its name's owner, so it may lag the bus by a message.
  bool host_registered() const;

  struct Impl;

 private:
  explicit SniTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::linux_backend

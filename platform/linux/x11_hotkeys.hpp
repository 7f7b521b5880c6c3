#pragma once
// System-wide hot keys on X11: passive key grabs on the root window of GDK's display.
// Main thread only (the thread that runs GDK's event loop).
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/backend.hpp"
#include "platform/result.hpp"

namespace platform::linux_backend {

class X11Hotkeys {
 public:
  using Listener = std::function<void(std::uint64_t id, bool pressed)>;

  // Null when GDK's default display is not an X11 one (or there is none).
  static std::unique_ptr<X11Hotkeys> create(Listener on_hotkey);
  ~X11Hotkeys();
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // Fails when the code is unknown, the key is not on the keyboard, a modifier has no mask,
  // the combination is registered already, or another client holds it.
  Result<void> register_shortcut(const Shortcut& shortcut);
  Result<void> unregister_shortcut(const Shortcut& shortcut);

  struct Impl;

 private:
  explicit X11Hotkeys(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::linux_backend

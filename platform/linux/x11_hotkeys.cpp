#include "x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <string>
#include <vector>

#include "w3c_keys.hpp"

namespace platform::linux_backend {
namespace {

// Which modifier bits stand for which keys depends on the keymap (Alt is usually Mod1 and
// Super Mod4, NumLock often Mod2, ScrollLock frequently nothing), so they are read from the
// server's modifier map each time a combination is grabbed.
struct ModifierMasks {
  unsigned shift = 0, control = 0, alt = 0, super = 0;
  unsigned caps_lock = 0, num_lock = 0, scroll_lock = 0;
};

ModifierMasks read_modifier_masks(Display* dpy) {
  ModifierMasks m;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return m;
  for (int mod = 0; mod < 8; ++mod) {
    const unsigned bit = 1u << mod;
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode keycode = map->modifiermap[mod * map->max_keypermod + k];
      if (keycode == 0) continue;
      int per_code = 0;
      KeySym* syms = XGetKeyboardMapping(dpy, keycode, 1, &per_code);
      if (!syms) continue;
      for (int i = 0; i < per_code; ++i) {
        switch (syms[i]) {
          case XK_Shift_L: case XK_Shift_R: m.shift |= bit; break;
          case XK_Control_L: case XK_Control_R: m.control |= bit; break;
          case XK_Alt_L: case XK_Alt_R: m.alt |= bit; break;
          case XK_Super_L: case XK_Super_R: m.super |= bit; break;
          case XK_Caps_Lock: m.caps_lock |= bit; break;
          case XK_Num_Lock: m.num_lock |= bit; break;
          case XK_Scroll_Lock: m.scroll_lock |= bit; break;
          default: break;
        }
      }
      XFree(syms);
    }
  }
  XFreeModifiermap(map);
  return m;
}

// Every OR of a subset of the lock masks: a passive grab matches the modifier state exactly,
// so without these variants the combination would stop working while CapsLock or NumLock is on.
std::vector<unsigned> lock_variants(const ModifierMasks& m, unsigned used) {
  std::vector<unsigned> locks;
  for (unsigned mask : {m.caps_lock, m.num_lock, m.scroll_lock}) {
    bool seen = false;
    for (unsigned l : locks) seen = seen || l == mask;
    if (mask != 0 && (mask & used) == 0 && !seen) locks.push_back(mask);
  }
  std::vector<unsigned> variants{0};
  for (unsigned lock : locks) {
    const std::size_t n = variants.size();
    for (std::size_t i = 0; i < n; ++i) variants.push_back(variants[i] | lock);
  }
  return variants;
}

}  // namespace

struct X11Hotkeys::Impl {
  struct Grab {
    std::uint64_t id = 0;
    KeyCode keycode = 0;
    unsigned modifiers = 0;  // the combination's own modifier bits
    unsigned relevant = 0;   // the bits of Shift, Control, Alt and Super when it was grabbed
    std::vector<unsigned> variants;
    bool held = false;
  };

  GdkDisplay* gdk_display = nullptr;
  Display* dpy = nullptr;
  GdkWindow* root = nullptr;
  ::Window root_xid = 0;  // X's, not platform::Window
  bool detectable_repeat = false;
  Listener listener;
  std::vector<Grab> grabs;

  void ungrab(const Grab& g) {
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned v : g.variants) XUngrabKey(dpy, g.keycode, g.modifiers | v, root_xid);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }

  // Without detectable auto-repeat the server sends a release and a press with the same time
  // for each repeat; the release is recognised by the press waiting right behind it.
  bool is_repeat_release(const XKeyEvent& release) {
    if (detectable_repeat || XEventsQueued(dpy, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(dpy, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
  }

  // True when the event belonged to one of the grabs (GDK then drops it).
  bool on_key(const XKeyEvent& ev, bool pressed) {
    for (auto& g : grabs) {
      if (g.keycode != ev.keycode) continue;
      if (pressed) {
        if ((ev.state & g.relevant) != g.modifiers) continue;
        if (g.held) return true;  // auto-repeat: one press per hold
        g.held = true;
      } else {
        // The release is matched by key alone: the modifiers may have been let go first.
        if (!g.held) continue;
        if (is_repeat_release(ev)) return true;
        g.held = false;
      }
      // Copied first: the listener may unregister this combination or destroy us.
      auto notify = listener;
      const std::uint64_t id = g.id;
      notify(id, pressed);
      return true;
    }
    return false;
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<Impl*>(data);
    return self->on_key(ev->xkey, ev->type == KeyPress) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }
};

std::unique_ptr<X11Hotkeys> X11Hotkeys::create(Listener on_hotkey) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->gdk_display = display;
  impl->dpy = gdk_x11_display_get_xdisplay(display);
  impl->root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  impl->root_xid = GDK_WINDOW_XID(impl->root);
  impl->listener = std::move(on_hotkey);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl->dpy, True, &supported);
  impl->detectable_repeat = supported == True;
  gdk_window_add_filter(impl->root, &Impl::filter, impl.get());
  return std::unique_ptr<X11Hotkeys>(new X11Hotkeys(std::move(impl)));
}

X11Hotkeys::X11Hotkeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Hotkeys::~X11Hotkeys() {
  gdk_window_remove_filter(impl_->root, &Impl::filter, impl_.get());
  for (const auto& g : impl_->grabs) impl_->ungrab(g);
}

Result<void> X11Hotkeys::register_shortcut(const Shortcut& shortcut) {
  Impl& d = *impl_;
  const auto keysym = keysym_for_code(shortcut.code);
  if (!keysym) return make_error("unknown key code \"" + shortcut.code + "\"");
  const KeyCode keycode = XKeysymToKeycode(d.dpy, *keysym);
  if (keycode == 0) return make_error("the key \"" + shortcut.code + "\" is not on this keyboard");

  const ModifierMasks masks = read_modifier_masks(d.dpy);
  Impl::Grab grab;
  grab.id = shortcut.id();
  grab.keycode = keycode;
  grab.relevant = masks.shift | masks.control | masks.alt | masks.super;
  const struct {
    bool wanted;
    unsigned mask;
    const char* name;
  } wanted[] = {{shortcut.shift, masks.shift, "Shift"},
                {shortcut.control, masks.control, "Control"},
                {shortcut.alt, masks.alt, "Alt"},
                {shortcut.super, masks.super, "Super"}};
  for (const auto& w : wanted) {
    if (!w.wanted) continue;
    if (w.mask == 0) return make_error(std::string("no modifier bit is mapped to ") + w.name);
    grab.modifiers |= w.mask;
  }
  for (const auto& g : d.grabs) {
    if (g.id == grab.id || (g.keycode == grab.keycode && g.modifiers == grab.modifiers))
      return make_error("the combination is registered already");
  }
  grab.variants = lock_variants(masks, grab.relevant);

  // XGrabKey reports a combination held by another client only as an asynchronous BadAccess,
  // so the grabs are made under an error trap and flushed with a round trip.
  gdk_x11_display_error_trap_push(d.gdk_display);
  for (unsigned v : grab.variants)
    XGrabKey(d.dpy, keycode, grab.modifiers | v, d.root_xid, False, GrabModeAsync, GrabModeAsync);
  XSync(d.dpy, False);
  const int error = gdk_x11_display_error_trap_pop(d.gdk_display);
  if (error != 0) {
    d.ungrab(grab);  // ours only: the other client's grabs stay as they are
    if (error == BadAccess) return make_error("the combination is held by another program");
    return make_error("the key could not be grabbed (X error " + std::to_string(error) + ")");
  }
  d.grabs.push_back(std::move(grab));
  return {};
}

Result<void> X11Hotkeys::unregister_shortcut(const Shortcut& shortcut) {
  Impl& d = *impl_;
  const std::uint64_t id = shortcut.id();
  for (auto it = d.grabs.begin(); it != d.grabs.end(); ++it) {
    if (it->id != id) continue;
    d.ungrab(*it);
    d.grabs.erase(it);
    return {};
  }
  return make_error("the combination is not registered");
}

}  // namespace platform::linux_backend

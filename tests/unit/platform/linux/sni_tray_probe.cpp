// A tray on the session bus for outside clients to drive: prints its bus name, then one line per
// menu pick and icon click. Reads commands from standard input: "update" changes the menu (the
// first text and which check item is on); end of input quits.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "sni_tray.hpp"

using platform::MenuEntryModel;
using platform::TrayModel;

namespace {

TrayModel program_tray(bool updated) {
  using K = MenuEntryModel::Kind;
  auto e = [](K kind, const char* id, const char* text, bool checked = false) {
    MenuEntryModel m;
    m.kind = kind;
    m.id = id;
    m.text = text;
    m.checked = checked;
    return m;
  };
  TrayModel m;
  m.id = "main-tray";
  m.icon = platform::Image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128}};
  m.menu = {e(K::item, "open", updated ? "Show window" : "显示主窗口"), e(K::separator, "", ""),
            e(K::check, "avail-0", "在线", !updated), e(K::check, "avail-1", "忙碌", updated),
            e(K::check, "avail-2", "离线"), e(K::separator, "", ""), e(K::item, "quit", "退出")};
  return m;
}

const char* name(platform::MouseButton b) {
  return b == platform::MouseButton::left ? "left" : b == platform::MouseButton::right ? "right" : "middle";
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto tray = platform::linux_backend::SniTray::create(
      program_tray(false), [](std::string_view id) { std::printf("menu %.*s\n", int(id.size()), id.data()); },
      [](const platform::TrayIconEvent& e) {
        std::printf("icon click %s %s\n", name(e.button), e.state == platform::ButtonState::up ? "up" : "down");
      });
  if (!tray.ok()) {
    std::fprintf(stderr, "%s\n", tray.error().message.c_str());
    return 1;
  }
  // Line buffering makes each printed line reach a pipe reader at once instead of waiting in a
  // full buffer; it is set before the first status line so the "name" line is not held back
  // either.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("name %s\n", tray.value()->bus_name().c_str());

  struct Context {
    GMainLoop* loop;
    platform::linux_backend::SniTray* tray;
  } ctx{loop, tray.value().get()};
  // Descriptor 0 is standard input; the watch below is the only reader of it.
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP is watched as well as G_IO_IN so that closing standard input still wakes the
  // callback. Reading then returns a status other than normal, which quits the loop.
  g_io_add_watch(
      input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        auto* c = static_cast<Context*>(data);
        gchar* line = nullptr;
        if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
          g_main_loop_quit(c->loop);
          return G_SOURCE_REMOVE;
        }
        // Only a line that is exactly "update" followed by a newline counts: a last line without
        // its newline, or one with extra spaces, is ignored. "updated" is printed only when the
        // tray accepted the new model.
        if (std::string(line) == "update\n" && c->tray->update(program_tray(true)).ok()) std::printf("updated\n");
        g_free(line);
        return G_SOURCE_CONTINUE;
      },
      &ctx);
  // Blocks until the input watch quits the loop; the tray's bus traffic and the callbacks run
  // inside this loop.
  g_main_loop_run(loop);
  g_io_channel_unref(input);
  g_main_loop_unref(loop);
  return 0;
}

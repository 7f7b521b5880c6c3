/*
 * Brings `main` forward by asking for show, unminimise and focus in turn, ignoring each result.
 */
#include "shared/window.hpp"

#include "shared/events.hpp"

namespace veltar {

void show_main_window(const platform::AppHandle& app) {
  auto window = app.get_webview_window(events::main_window);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace veltar

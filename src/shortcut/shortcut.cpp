/*
 * Registers the global shortcut that toggles `main`, taking its text from a page payload, the
 * settings store or the built-in default, and registers it again whenever the page sends
 * `app:shortcut`.
 */
#include "shortcut/shortcut.hpp"

#include <utility>

#include "shared/payload.hpp"
#include "shared/settings.hpp"
#include "shared/window.hpp"
#include "platform/fatal.hpp"

namespace veltar {
namespace {

// A text that fails to parse falls back to the default, not to the shortcut held before; a default
// that fails to parse is fatal.
platform::Shortcut choose_shortcut(const std::optional<std::string>& text) {
  if (text) {
    if (auto parsed = platform::parse_accelerator(*text)) return std::move(*parsed);
  }
  auto fallback = platform::parse_accelerator(default_shortcut);
  if (!fallback) platform::fatal("默认快捷键必须合法");
  return std::move(*fallback);
}

}  // namespace

void register_shortcut(const platform::AppHandle& app, std::optional<std::string> text) {
  auto& shortcuts = platform::global_shortcuts(app);
  // Released first: a registration that fails below leaves no shortcut rather than the old one.
  (void)shortcuts.unregister_all();
  if (!text) text = settings::stored_text(app, settings::shortcut);
  (void)shortcuts.register_shortcut(choose_shortcut(text), toggle_main_window);
}

void toggle_main_window(const platform::AppHandle& app, const platform::Shortcut& shortcut,
                        platform::ShortcutState state) {
  (void)shortcut;
  if (state == platform::ShortcutState::released) return;
  auto window = app.get_webview_window("main");
  if (!window) return;
  // A query that fails counts as no, so the window is shown rather than lost.
  const bool visible = window->is_visible().value_or(false);
  // A visible window without focus is brought forward rather than hidden.
  const bool focused = visible && window->is_focused().value_or(false);
  if (visible && focused) {
    (void)window->hide();
    return;
  }
  show_main_window(app);
}

// A payload of an empty string gives nothing, so on_shortcut_changed then falls back to the stored
// `shortcut` setting, and only then to the default.
std::optional<std::string> shortcut_text(std::string_view payload) {
  const auto text = payload::unquote(payload);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

void on_shortcut_changed(const platform::AppHandle& app, const platform::Event& event) {
  register_shortcut(app, shortcut_text(event.payload));
}

}  // namespace veltar

#pragma once
// The webview's right-click menu. The engine offers a browser's menu (Back, Forward, Stop,
// Reload, open or download a link or image, inspect): in a desktop program Reload or Back
// throws away the page's state, and the rest belongs to a browser. Only the editing entries
// stay, where text can be edited or is selected; with nothing left no menu opens.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <span>
#include <vector>

namespace platform::linux_backend {

struct MenuEntry {
  WebKitContextMenuAction action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  bool separator = false;
};

// Cut, copy, paste (also as plain text), delete, select all and the spell checker's entries.
bool is_editing_action(WebKitContextMenuAction action);

// The positions of `entries` that stay, in order: the editing entries when the click was on
// editable or selected content, none otherwise; a separator only between two kept groups.
std::vector<std::size_t> kept_menu_entries(std::span<const MenuEntry> entries, bool editable, bool selection);

void attach_context_menu(WebKitWebView* webview);

}  // namespace platform::linux_backend

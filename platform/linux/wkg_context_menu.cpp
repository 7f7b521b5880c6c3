/*
 * Cuts WebKitGTK's right-click menu down to its editing entries. on_context_menu copies each
 * item's stock action and separator flag into plain MenuEntry values. kept_menu_entries then picks
 * the positions to keep from those values alone, and the handler removes every other item. When
 * nothing remains, the handler returns TRUE and no menu opens.
 */
#include "wkg_context_menu.hpp"

namespace platform::linux_backend {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

std::vector<std::size_t> kept_menu_entries(std::span<const MenuEntry> entries, bool editable, bool selection) {
  std::vector<std::size_t> kept;
  // Neither editable nor selected: the result is empty, so every item is removed.
  if (!editable && !selection) return kept;
  bool separator_due = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& entry = entries[i];
    if (entry.separator) {
      // A separator seen before any kept entry is never due, so the result never starts with one,
      // and a run of separators only sets the flag.
      separator_due = !kept.empty();
      continue;
    }
    if (!is_editing_action(entry.action)) continue;
    if (separator_due) {
      // The separator just before this entry stands for every one since the last kept entry.
      for (std::size_t j = i; j-- > 0;)
        if (entries[j].separator) {
          kept.push_back(j);
          break;
        }
      separator_due = false;
    }
    kept.push_back(i);
  }
  return kept;
}

namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntry> entries;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    items.push_back(item);
    entries.push_back({webkit_context_menu_item_get_stock_action(item), webkit_context_menu_item_is_separator(item) != 0});
  }
  // hit may be null; both flags are then false.
  bool editable = hit && webkit_hit_test_result_context_is_editable(hit);
  bool selection = hit && webkit_hit_test_result_context_is_selection(hit);
  std::vector<std::size_t> kept = kept_menu_entries(entries, editable, selection);
  std::size_t next = 0;
  // kept is ascending, so one cursor follows it alongside i. Positions refer to the list copied
  // before any removal, so removing does not shift them.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (next < kept.size() && kept[next] == i) {
      ++next;
      continue;
    }
    webkit_context_menu_remove(menu, items[i]);
  }
  // TRUE: the signal is handled and the engine shows no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void attach_context_menu(WebKitWebView* webview) {
  g_signal_connect(webview, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace platform::linux_backend

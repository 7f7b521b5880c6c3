#include "wkg_context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::linux_backend {
namespace {

// Menus as the engine builds them, written as stock-action nicks with "-" for a separator;
// the answer is the entries that stay.
std::vector<MenuEntry> menu(std::initializer_list<WebKitContextMenuAction> actions) {
  std::vector<MenuEntry> entries;
  for (WebKitContextMenuAction a : actions) entries.push_back({a, a == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION});
  return entries;
}

std::string names(const std::vector<MenuEntry>& entries, const std::vector<std::size_t>& kept) {
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  std::string out;
  for (std::size_t i : kept) {
    const MenuEntry& e = entries.at(i);
    GEnumValue* v = g_enum_get_value(actions, e.action);
    out += (out.empty() ? "" : " ") + std::string(e.separator ? "-" : v ? v->value_nick : "?");
  }
  g_type_class_unref(actions);
  return out;
}

constexpr auto SEP = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
constexpr auto BACK = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK;
constexpr auto FORWARD = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD;
constexpr auto STOP = WEBKIT_CONTEXT_MENU_ACTION_STOP;
constexpr auto RELOAD = WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
constexpr auto CUT = WEBKIT_CONTEXT_MENU_ACTION_CUT;
constexpr auto COPY = WEBKIT_CONTEXT_MENU_ACTION_COPY;
constexpr auto PASTE = WEBKIT_CONTEXT_MENU_ACTION_PASTE;
constexpr auto PLAIN = WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT;
constexpr auto DELETE = WEBKIT_CONTEXT_MENU_ACTION_DELETE;
constexpr auto ALL = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
constexpr auto INSPECT = WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;

TEST(ContextMenu, KeepsOnlyEditingEntries) {
  struct Case {
    const char* where;
    std::vector<MenuEntry> offered;
    bool editable, selection;
    const char* kept;
  };
  const std::vector<Case> cases = {
      {"the page", menu({BACK, FORWARD, STOP, RELOAD}), false, false, ""},
      {"the page with the inspector on", menu({BACK, FORWARD, STOP, RELOAD, SEP, INSPECT}), false, false, ""},
      {"a link",
       menu({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
             WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}),
       false, false, ""},
      {"an image",
       menu({WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
             WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD}),
       false, false, ""},
      {"a video",
       menu({WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
             WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
             WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK}),
       false, false, ""},
      {"selected text", menu({COPY, SEP, INSPECT}), false, true, "copy"},
      {"selected text in a link", menu({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, SEP, COPY, SEP, BACK, RELOAD}), false,
       true, "copy"},
      {"a text field",
       menu({CUT, COPY, PASTE, PLAIN, DELETE, SEP, ALL, SEP, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
             WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE, SEP, INSPECT}),
       true, false, "cut copy paste paste-as-plain-text delete - select-all"},
      {"a misspelt word",
       menu({WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, SEP,
             WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, SEP, CUT, COPY,
             PASTE, SEP, SEP, ALL}),
       true, false,
       "spelling-guess spelling-guess - ignore-spelling learn-spelling - cut copy paste - select-all"},
      {"a word with no guesses", menu({WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, SEP, PASTE}), true, false,
       "no-guesses-found - paste"},
      {"rich text", menu({CUT, COPY, PASTE, SEP, WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU}), true, false,
       "cut copy paste"},
      {"separators only around dropped entries", menu({SEP, BACK, SEP, PASTE, SEP, RELOAD, SEP}), true, false,
       "paste"},
      // The engine only offers editing where editing can happen; a page the engine thinks
      // otherwise about still gets nothing.
      {"editing entries offered elsewhere", menu({CUT, COPY, PASTE, ALL}), false, false, ""},
      {"an empty menu", {}, true, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names(c.offered, kept_menu_entries(c.offered, c.editable, c.selection)), c.kept) << c.where;
}

TEST(ContextMenu, NoNavigationActionIsAnEditingAction) {
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  std::vector<std::string> editing;
  for (guint i = 0; i < actions->n_values; ++i)
    if (is_editing_action(static_cast<WebKitContextMenuAction>(actions->values[i].value)))
      editing.emplace_back(actions->values[i].value_nick);
  g_type_class_unref(actions);
  EXPECT_EQ(editing, (std::vector<std::string>{"copy", "cut", "paste", "delete", "select-all", "spelling-guess",
                                               "no-guesses-found", "ignore-spelling", "learn-spelling",
                                               "ignore-grammar", "paste-as-plain-text"}));
}

}  // namespace
}  // namespace platform::linux_backend

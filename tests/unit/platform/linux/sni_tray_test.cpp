// The tray as a panel sees it: over a private session bus (run under dbus-run-session), read and
// driven through the StatusNotifierItem and dbusmenu interfaces from a connection of its own.
#include "sni_tray.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>

#include "support/platform/linux/bus.hpp"

namespace {

using platform::Image;
using platform::MenuEntryModel;
using platform::TrayIconEvent;
using platform::TrayModel;
using platform::linux_backend::icon_pixmaps;
using platform::linux_backend::SniTray;
using tray_test::VariantPtr;

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Each entry gets a handle of its own, as the framework's menu items have.
MenuEntryModel entry(MenuEntryModel::Kind kind, std::string id, std::string text, bool checked = false) {
  // A single counter for the whole process, so no two entries ever share a handle, even across
  // separate trays and models.
  static std::uint64_t next_handle = 1;
  MenuEntryModel e;
  e.handle = next_handle++;
  e.kind = kind;
  e.id = std::move(id);
  e.text = std::move(text);
  e.checked = checked;
  return e;
}

// The program's own tray: an item, a separator, three check items, a separator, an item.
TrayModel program_tray() {
  using K = MenuEntryModel::Kind;
  // Built once, so every call returns copies with the same handles. Later tests depend on that to
  // match entries of a changed copy against a fresh program_tray() by handle.
  static const TrayModel model = [] {
    TrayModel m;
    m.id = "main-tray";
    m.menu_on_left_click = false;
    m.menu = {entry(K::item, "open", "显示主窗口"), entry(K::separator, "", ""),
              entry(K::check, "avail-0", "在线", true), entry(K::check, "avail-1", "忙碌"),
              entry(K::check, "avail-2", "离线"), entry(K::separator, "", ""),
              entry(K::item, "quit", "退出")};
    return m;
  }();
  return model;
}

Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Image img{w, h, {}};
  // Appends one four-byte RGBA pixel per iteration, so the buffer ends up exactly w*h*4 bytes
  // long, as icon_pixmaps requires.
  for (std::uint32_t i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), rgba.begin(), rgba.end());
  return img;
}

// The label a host sees for an entry: mnemonic underscores doubled, none for a separator.
std::string menu_label_of(const MenuEntryModel& e) {
  if (e.kind == MenuEntryModel::Kind::separator) return "";
  std::string out;
  // For example "save_as" becomes "save__as"; every other character is copied unchanged.
  for (char c : e.text) out += c == '_' ? std::string("__") : std::string(1, c);
  return out;
}

// One child of the layout root as a host reads it. The defaults stand for a property the reply
// left out: no toggle state (-1) and enabled.
struct MenuRow {
  int id = 0;
  std::string type, label, toggle_type;
  int toggle_state = -1;
  bool enabled = true;
};

class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  }

  // Returns null after recording a failure when creation fails. Otherwise it spins until the tray
  // owns its bus name, so that calls made right after are routed to it.
  std::unique_ptr<SniTray> make(const TrayModel& model) {
    auto r = SniTray::create(
        model, [this](std::string_view id) { picks.emplace_back(id); },
        [this](const TrayIconEvent& e) { icon_events.push_back(e); });
    if (!r.ok()) ADD_FAILURE() << r.error().message;
    if (!r.ok()) return nullptr;
    auto tray = std::move(r).value();
    EXPECT_TRUE(tray_test::spin_until([&] { return client.name_has_owner(tray->bus_name()); }));
    return tray;
  }

  tray_test::Reply menu_call(const SniTray& tray, const char* method, GVariant* args) {
    return client.call(tray.bus_name(), "/MenuBar", kMenu, method, args);
  }

  std::vector<MenuRow> layout(const SniTray& tray, std::uint32_t* revision = nullptr) {
    // Asks for the layout from the root (id 0) at unlimited depth (-1), with an empty property
    // list so that every property comes back.
    auto reply = menu_call(tray, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_TRUE(reply.value) << reply.error;
    if (!reply.value) return {};
    std::uint32_t rev = 0;
    gint32 root_id = -1;
    GVariant *root_props = nullptr, *children = nullptr;
    // The reply is the revision followed by the root node: its id, its properties and its boxed
    // children.
    g_variant_get(reply.value.get(), "(u(i@a{sv}@av))", &rev, &root_id, &root_props, &children);
    VariantPtr hold_props(root_props), hold_children(children);
    EXPECT_EQ(root_id, 0);
    const gchar* display = "";
    g_variant_lookup(root_props, "children-display", "&s", &display);
    // The root must announce its children as a submenu, or a host would not show them as a menu.
    EXPECT_STREQ(display, "submenu");
    if (revision) *revision = rev;
    std::vector<MenuRow> rows;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      VariantPtr boxed(g_variant_get_child_value(children, i));
      VariantPtr node(g_variant_get_variant(boxed.get()));
      MenuRow row;
      GVariant *props = nullptr, *grand = nullptr;
      g_variant_get(node.get(), "(i@a{sv}@av)", &row.id, &props, &grand);
      VariantPtr hold_p(props), hold_g(grand);
      // The menu is flat: a child with children of its own fails the test.
      EXPECT_EQ(g_variant_n_children(grand), 0u);
      const gchar* s = nullptr;
      if (g_variant_lookup(props, "type", "&s", &s)) row.type = s;
      if (g_variant_lookup(props, "label", "&s", &s)) row.label = s;
      if (g_variant_lookup(props, "toggle-type", "&s", &s)) row.toggle_type = s;
      gint32 state = -1;
      if (g_variant_lookup(props, "toggle-state", "i", &state)) row.toggle_state = state;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled;
      rows.push_back(row);
    }
    return rows;
  }

  void click(const SniTray& tray, int id, const char* event = "clicked") {
    // dbusmenu Event takes the item id, the event name, a data variant and a timestamp. The data
    // and timestamp carry nothing here.
    auto r = menu_call(tray, "Event", g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    EXPECT_TRUE(r.value) << r.error;
  }

  // A new tray, its layout as a host read it, and then the change made to its model while both
  // menu signals are watched.
  struct Changed {
    // Null when make failed; callers check it before using the other fields.
    std::unique_ptr<SniTray> tray;
    std::vector<MenuRow> rows_before;
    std::uint32_t revision_before = 0;
    // Starts as program_tray(), so the change edits a copy whose handles match the entries the
    // tray was made from.
    TrayModel model = program_tray();
    // Subscribed after the first layout read and before update, so they catch only what the update
    // sends.
    std::shared_ptr<tray_test::Client::Signals> layouts, properties;
  };
  Changed change_menu(const std::function<void(TrayModel&)>& change) {
    Changed c;
    c.tray = make(program_tray());
    if (!c.tray) return c;
    c.rows_before = layout(*c.tray, &c.revision_before);
    c.layouts = client.subscribe("/MenuBar", kMenu, "LayoutUpdated");
    c.properties = client.subscribe("/MenuBar", kMenu, "ItemsPropertiesUpdated");
    change(c.model);
    EXPECT_TRUE(c.tray->update(c.model).ok());
    return c;
  }

  std::vector<std::string> picks;
  std::vector<TrayIconEvent> icon_events;
  tray_test::Client client;
};

TEST_F(SniTrayTest, RegistersItsOwnWellKnownNameWithTheWatcher) {
  tray_test::Watcher watcher;
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  // Registration is asynchronous; the check below runs only once the watcher has recorded at least
  // one name.
  ASSERT_TRUE(tray_test::spin_until([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{tray->bus_name()});
  // The name is the item prefix, this process id and a number. That lets two trays in one process
  // own distinct names.
  EXPECT_TRUE(std::regex_match(tray->bus_name(),
                               std::regex("org\\.kde\\.StatusNotifierItem-" + std::to_string(getpid()) + "-[0-9]+")));
}

TEST_F(SniTrayTest, WatcherThatAppearsLaterOrRestartsGetsTheItem) {
  // Creation succeeds without a watcher; registration waits until one appears.
  auto tray = make(program_tray());  // no watcher on the bus: still made
  ASSERT_TRUE(tray);
  {
    tray_test::Watcher first;
    ASSERT_TRUE(tray_test::spin_until([&] { return !first.registered().empty(); }));
    EXPECT_EQ(first.registered().front(), tray->bus_name());
  }
  // The first watcher was destroyed at the closing brace. The item must notice it has gone before
  // a new one takes the name.
  tray_test::spin_briefly();  // the item sees the watcher go
  tray_test::Watcher restarted;
  ASSERT_TRUE(tray_test::spin_until([&] { return !restarted.registered().empty(); }));
  EXPECT_EQ(restarted.registered().front(), tray->bus_name());
}

TEST_F(SniTrayTest, RegistrationThatTheWatcherRefusesAtFirstIsTriedAgain) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  // This watcher refuses the first two registrations. The item must keep trying until the third
  // one is accepted.
  tray_test::Watcher watcher(2);
  ASSERT_TRUE(tray_test::spin_until([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.refused(), 2);
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{tray->bus_name()});
}

TEST_F(SniTrayTest, TwoTraysLiveSideBySide) {
  tray_test::Watcher watcher;
  auto a = make(program_tray());
  auto b = make(program_tray());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->bus_name(), b->bus_name());
  // Both items register with the same watcher, each under its own name.
  ASSERT_TRUE(tray_test::spin_until([&] { return watcher.registered().size() == 2; }));
}

TEST_F(SniTrayTest, ItemPropertiesTellHostsToActivateAndWhereTheMenuIs) {
  TrayModel model = program_tray();
  model.tooltip = "3 unread";
  model.title = "Veltar";
  auto tray = make(model);
  ASSERT_TRUE(tray);
  // Reads all properties of the item interface in one call, as a host does when the item first
  // appears.
  auto all = client.call(tray->bus_name(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kItem));
  ASSERT_TRUE(all.value) << all.error;
  GVariant* props = nullptr;
  g_variant_get(all.value.get(), "(@a{sv})", &props);
  VariantPtr hold(props);
  auto text = [&](const char* name) {
    const gchar* s = nullptr;
    return g_variant_lookup(props, name, "&s", &s) ? std::string(s) : std::string("<missing>");
  };
  EXPECT_EQ(text("Id"), "main-tray");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Title"), "Veltar");
  EXPECT_EQ(text("IconName"), "");
  const gchar* menu = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu));
  EXPECT_STREQ(menu, "/MenuBar");
  gboolean is_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(props, "ItemIsMenu", "b", &is_menu));
  // program_tray turns menu_on_left_click off, and the item reports ItemIsMenu false.
  EXPECT_FALSE(is_menu);
  gint32 window = -1;
  ASSERT_TRUE(g_variant_lookup(props, "WindowId", "i", &window));
  EXPECT_EQ(window, 0);
  const gchar *tip_icon = nullptr, *tip_title = nullptr, *tip_body = nullptr;
  GVariant* tip_pixmaps = nullptr;
  // ToolTip is (icon name, pixmaps, title, body). The model's tooltip text is expected in the
  // title.
  ASSERT_TRUE(g_variant_lookup(props, "ToolTip", "(&s@a(iiay)&s&s)", &tip_icon, &tip_pixmaps, &tip_title, &tip_body));
  VariantPtr hold_pixmaps(tip_pixmaps);
  EXPECT_STREQ(tip_title, "3 unread");

  auto version = client.property(tray->bus_name(), "/MenuBar", kMenu, "Version");
  // The dbusmenu protocol version the menu reports; 3 is expected.
  EXPECT_EQ(g_variant_get_uint32(version.get()), 3u);
  auto status = client.property(tray->bus_name(), "/MenuBar", kMenu, "Status");
  EXPECT_STREQ(g_variant_get_string(status.get(), nullptr), "normal");
}

TEST_F(SniTrayTest, IconPixmapIsArgbInNetworkOrder) {
  TrayModel model = program_tray();
  // Red, green / blue, half-transparent white.
  model.icon = Image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128}};
  auto tray = make(model);
  ASSERT_TRUE(tray);
  auto pixmaps = client.property(tray->bus_name(), "/StatusNotifierItem", kItem, "IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);  // nothing to scale down to
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &w, &h, &bytes);
  VariantPtr hold(bytes);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  gsize n = 0;
  // Element size 1 reads the pixel bytes as a flat byte array.
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  // Each RGBA pixel moves its alpha to the front. The last pixel, 255 255 255 128, becomes 128 255
  // 255 255.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n),
            (std::vector<std::uint8_t>{255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 255, 255, 255}));
}

// For each source size, copies are expected at those of 22, 32, 64 and 128 that do not exceed the
// width, plus the source itself once. Heights keep the aspect: 40x20 gives 22x11 and 32x16 before
// 40x20 itself.
TEST_F(SniTrayTest, IconPixmapCarriesScaledCopies) {
  struct Case {
    std::uint32_t w, h;
    std::vector<std::pair<int, int>> sizes;
  };
  const Case cases[] = {
      {64, 64, {{22, 22}, {32, 32}, {64, 64}}},
      {128, 128, {{22, 22}, {32, 32}, {64, 64}, {128, 128}}},
      {40, 20, {{22, 11}, {32, 16}, {40, 20}}},
      {22, 22, {{22, 22}}},
  };
  for (const auto& c : cases) {
    TrayModel model = program_tray();
    model.icon = solid(c.w, c.h, {10, 20, 30, 255});
    auto tray = make(model);
    ASSERT_TRUE(tray);
    auto pixmaps = client.property(tray->bus_name(), "/StatusNotifierItem", kItem, "IconPixmap");
    std::vector<std::pair<int, int>> sizes;
    for (gsize i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
      gint32 w = 0, h = 0;
      GVariant* bytes = nullptr;
      g_variant_get_child(pixmaps.get(), i, "(ii@ay)", &w, &h, &bytes);
      VariantPtr hold(bytes);
      // Every copy must hold exactly four bytes per pixel of its own size.
      EXPECT_EQ(g_variant_get_size(bytes), static_cast<gsize>(w) * h * 4);
      sizes.emplace_back(w, h);
    }
    EXPECT_EQ(sizes, c.sizes) << c.w << "x" << c.h;
  }
}

TEST(IconPixmaps, ScalingKeepsColoursAndDoesNotBleedTransparentPixels) {
  // Left half opaque red, right half fully transparent white: a plain average would tint the
  // boundary column pink; weighting by alpha keeps it red and only lowers its alpha.
  Image img{64, 64, {}};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool left = x < 32;
      img.rgba.insert(img.rgba.end(), {255, std::uint8_t(left ? 0 : 255), std::uint8_t(left ? 0 : 255),
                                       std::uint8_t(left ? 255 : 0)});
    }
  const auto pixmaps = icon_pixmaps(img);
  // The smallest copy comes first, so the 64-pixel source gives a 22-pixel one here.
  ASSERT_EQ(pixmaps.front().width, 22);
  const auto& p = pixmaps.front();
  for (int x = 0; x < 22; ++x) {
    // Row 5 of the 22-pixel copy, four ARGB bytes per pixel, so px[0] is alpha and px[1..3] the
    // colour.
    const std::uint8_t* px = &p.argb[static_cast<std::size_t>(5 * 22 + x) * 4];
    if (px[0] == 0) continue;  // fully transparent: colour does not matter
    EXPECT_EQ(px[1], 255) << "column " << x;
    EXPECT_EQ(px[2], 0) << "column " << x;
    EXPECT_EQ(px[3], 0) << "column " << x;
  }
  // Alpha of column 0 in the first row.
  EXPECT_EQ(p.argb[0], 255);               // left edge opaque
  // Alpha of column 21, the last one in the first row.
  EXPECT_EQ(p.argb[(22 - 1) * 4], 0);      // right edge transparent
  const std::uint8_t boundary = p.argb[11 * 4];  // column 11 covers source 32.0..34.9
  EXPECT_EQ(boundary, 0);
  EXPECT_GT(p.argb[10 * 4], 0);                  // column 10 straddles 29.1..32.0: mostly red
}

TEST(IconPixmaps, ImageWhosePixelsDoNotMatchItsSizeGivesNoPixmap) {
  // 63 bytes for a 4x4 image, one short of 64, gives no pixmaps; so does a 0x0 image.
  EXPECT_TRUE(icon_pixmaps(Image{4, 4, std::vector<std::uint8_t>(4 * 4 * 4 - 1)}).empty());
  EXPECT_TRUE(icon_pixmaps(Image{0, 0, {}}).empty());
}

TEST_F(SniTrayTest, LayoutListsTheEntriesWithSeparatorsAndCheckmarks) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  const auto rows = layout(*tray);
  ASSERT_EQ(rows.size(), 7u);
  struct Want {
    std::string type, label, toggle_type;
    int toggle_state;
  };
  // Plain items have no type and no toggle. Check items report toggle-state 1 when checked and 0
  // otherwise; separators have no label.
  const Want want[] = {{"", "显示主窗口", "", -1}, {"separator", "", "", -1}, {"", "在线", "checkmark", 1},
                       {"", "忙碌", "checkmark", 0},  {"", "离线", "checkmark", 0},   {"separator", "", "", -1},
                       {"", "退出", "", -1}};
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].type, want[i].type);
    EXPECT_EQ(rows[i].label, want[i].label);
    EXPECT_EQ(rows[i].toggle_type, want[i].toggle_type);
    EXPECT_EQ(rows[i].toggle_state, want[i].toggle_state);
    EXPECT_TRUE(rows[i].enabled);
  }
}

TEST_F(SniTrayTest, LabelsKeepLiteralUnderscores) {
  TrayModel model = program_tray();
  model.menu[0].text = "save_as";
  auto tray = make(model);
  ASSERT_TRUE(tray);
  EXPECT_EQ(layout(*tray)[0].label, "save__as");  // '_' alone would mark a mnemonic
}

TEST_F(SniTrayTest, ClickedEventsReachTheMenuHandlerWithTheItemId) {
  TrayModel model = program_tray();
  // Position 4 is the third check item; a click on it must be dropped.
  model.menu[4].enabled = false;  // avail-2
  auto tray = make(model);
  ASSERT_TRUE(tray);
  const auto rows = layout(*tray);
  struct Case {
    int position;
    const char* event;
    std::vector<std::string> picks;
  };
  // Positions index the rows from the first layout read. The last three cases must reach no
  // handler: a separator, the disabled entry, and an event that is not a click.
  const Case cases[] = {
      {0, "clicked", {"open"}},  {3, "clicked", {"avail-1"}}, {6, "clicked", {"quit"}},
      {1, "clicked", {}},        // separator
      {4, "clicked", {}},        // disabled
      {3, "hovered", {}},        // not a click
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    picks.clear();
    click(*tray, rows[c.position].id, c.event);
    EXPECT_EQ(picks, c.picks);
  }
}

TEST_F(SniTrayTest, EventGroupDeliversEachClickAndReportsUnknownIds) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  const auto rows = layout(*tray);
  GVariantBuilder b;
  // Three clicks in one call, with the unknown id 999 in the middle, to show that one bad id does
  // not stop the others.
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&b, "(isvu)", rows[2].id, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&b, "(isvu)", 999, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&b, "(isvu)", rows[6].id, "clicked", g_variant_new_int32(0), 0u);
  auto r = menu_call(*tray, "EventGroup", g_variant_new("(a(isvu))", &b));
  ASSERT_TRUE(r.value) << r.error;
  GVariant* errors = nullptr;
  g_variant_get(r.value.get(), "(@ai)", &errors);
  VariantPtr hold(errors);
  // EventGroup answers with the ids it could not find, here only 999.
  ASSERT_EQ(g_variant_n_children(errors), 1u);
  gint32 bad = 0;
  g_variant_get_child(errors, 0, "i", &bad);
  EXPECT_EQ(bad, 999);
  // Both known ids are delivered, in the order they were sent.
  EXPECT_EQ(picks, (std::vector<std::string>{"avail-0", "quit"}));

  auto unknown = menu_call(*tray, "Event", g_variant_new("(isvu)", 999, "clicked", g_variant_new_int32(0), 0u));
  // The single-id Event call fails outright on an unknown id and delivers nothing.
  EXPECT_FALSE(unknown.value);
  EXPECT_TRUE(picks.size() == 2);
}

// The group calls as another client may send them: the menu's own ids and unknown ones, each
// repeated thousands of times. Each answers as if every id had been named once: duplicates are
// answered once, unknown ids are skipped or reported once, and a repeated click is one pick.
TEST_F(SniTrayTest, GroupCallsAnswerEachIdOnceHoweverOftenItIsNamed) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  // The root id 0, the seven entry ids, and two ids the menu does not have.
  std::vector<gint32> once{0};
  for (const auto& row : layout(*tray)) once.push_back(row.id);
  once.push_back(999);
  once.push_back(-5);
  std::vector<gint32> storm;
  // 2000 copies of that list, 20000 ids in all.
  for (int i = 0; i < 2000; ++i) storm.insert(storm.end(), once.begin(), once.end());

  auto ids = [](const std::vector<gint32>& list) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, list.data(), list.size(), sizeof(gint32));
  };
  auto clicks = [](const std::vector<gint32>& list) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(isvu)"));
    for (gint32 id : list) g_variant_builder_add(&b, "(isvu)", id, "clicked", g_variant_new_int32(0), 0u);
    return g_variant_builder_end(&b);
  };
  struct Case {
    const char* method;
    std::function<GVariant*(const std::vector<gint32>&)> args;
    const char* answer;  // what naming each id once gives, as GVariant text
    std::vector<std::string> picks;
  };
  // GetGroupProperties leaves its answer text unchecked and triggers no picks. AboutToShowGroup
  // answers no updates needed plus the two unknown ids. EventGroup reports the unknown ids and
  // picks each non-separator entry once; the root and separators give no pick.
  const Case cases[] = {
      {"GetGroupProperties", [&](const auto& list) { return g_variant_new("(@ai@as)", ids(list), g_variant_new_strv(nullptr, 0)); },
       nullptr, {}},
      {"AboutToShowGroup", [&](const auto& list) { return g_variant_new("(@ai)", ids(list)); },
       "(@ai [], [999, -5])", {}},
      {"EventGroup", [&](const auto& list) { return g_variant_new("(@a(isvu))", clicks(list)); }, "([999, -5],)",
       {"open", "avail-0", "avail-1", "avail-2", "quit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    picks.clear();
    auto reference = menu_call(*tray, c.method, c.args(once));
    ASSERT_TRUE(reference.value) << reference.error;
    EXPECT_EQ(picks, c.picks);
    if (c.answer) {
      platform::linux_backend::GCharPtr text(g_variant_print(reference.value.get(), TRUE));
      EXPECT_STREQ(text.get(), c.answer);
    }
    picks.clear();
    auto answer = menu_call(*tray, c.method, c.args(storm));
    ASSERT_TRUE(answer.value) << answer.error;
    // The reply to the 20000-id call must equal the reply to the call naming each id once.
    EXPECT_TRUE(g_variant_equal(answer.value.get(), reference.value.get()));
    EXPECT_EQ(picks, c.picks) << "a repeated click counts once";
  }

  // The properties asked for every id: the root and the seven entries, once each.
  auto all = menu_call(*tray, "GetGroupProperties", g_variant_new("(@ai@as)", ids(storm), g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(all.value) << all.error;
  VariantPtr listed(g_variant_get_child_value(all.value.get(), 0));
  std::vector<gint32> answered;
  for (gsize i = 0; i < g_variant_n_children(listed.get()); ++i) {
    gint32 id = -1;
    g_variant_get_child(listed.get(), i, "(i@a{sv})", &id, nullptr);
    answered.push_back(id);
  }
  // The listed ids are the root and the seven entries in their first order; the last two ids of
  // once, 999 and -5, are absent.
  EXPECT_EQ(answered, std::vector<gint32>(once.begin(), once.end() - 2));
}

// ItemsPropertiesUpdated as (item id -> the names of the properties it carries, sorted).
std::map<int, std::vector<std::string>> updated_properties(GVariant* signal) {
  std::map<int, std::vector<std::string>> out;
  GVariant *updated = nullptr, *removed = nullptr;
  // Parses the signal as the updated items with their properties, then the removed property names
  // per item.
  g_variant_get(signal, "(@a(ia{sv})@a(ias))", &updated, &removed);
  VariantPtr hold_updated(updated), hold_removed(removed);
  // None of these changes removes a property, so the second array is expected empty.
  EXPECT_EQ(g_variant_n_children(removed), 0u);
  for (gsize i = 0; i < g_variant_n_children(updated); ++i) {
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(updated, i, "(i@a{sv})", &id, &props);
    VariantPtr hold(props);
    auto& names = out[id];
    for (gsize j = 0; j < g_variant_n_children(props); ++j) {
      const gchar* name = nullptr;
      g_variant_get_child(props, j, "{&sv}", &name, nullptr);
      names.emplace_back(name);
    }
    // Sorted so the map compares equal whatever order the tray sent the names in.
    std::sort(names.begin(), names.end());
  }
  return out;
}

TEST_F(SniTrayTest, PropertyChangesAreSentForTheChangedItemsAloneWithoutANewLayout) {
  struct Case {
    const char* what;
    std::function<void(TrayModel&)> change;
    // Keyed by position in the menu. The test turns positions into ids through the rows read
    // before the change.
    std::map<int, std::vector<std::string>> sent;  // by position
  };
  const Case cases[] = {
      {"a check mark moves",
       [](TrayModel& m) { m.menu[2].checked = false, m.menu[3].checked = true; },
       {{2, {"toggle-state"}}, {3, {"toggle-state"}}}},
      {"a label", [](TrayModel& m) { m.menu[0].text = "Show_window"; }, {{0, {"label"}}}},
      {"an entry is disabled", [](TrayModel& m) { m.menu[6].enabled = false; }, {{6, {"enabled"}}}},
      {"an entry's label and state", [](TrayModel& m) { m.menu[4].text = "Away", m.menu[4].checked = true; },
       {{4, {"label", "toggle-state"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Changed d = change_menu(c.change);
    ASSERT_TRUE(d.tray);
    const auto& [tray, old_rows, before, changed, layouts, properties] = d;
    ASSERT_TRUE(tray_test::spin_until([&] { return !properties->received.empty(); }));
    // Waits long enough for a second ItemsPropertiesUpdated or a LayoutUpdated, either of which
    // would fail the counts below.
    tray_test::spin_briefly();  // time for a stray second signal
    ASSERT_EQ(properties->received.size(), 1u);
    EXPECT_EQ(layouts->received.size(), 0u);
    std::map<int, std::vector<std::string>> want;
    for (const auto& [position, names] : c.sent) want[old_rows[position].id] = names;
    EXPECT_EQ(updated_properties(properties->received.front().get()), want);

    // The same ids and revision, the new state.
    std::uint32_t now = 0;
    const auto rows = layout(*tray, &now);
    // A property-only change keeps the layout revision, so a host that read the old layout still
    // has the right ids.
    EXPECT_EQ(now, before);
    ASSERT_EQ(rows.size(), old_rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].id, old_rows[i].id) << i;
      // menu_label_of doubles underscores, so "Show_window" is expected as "Show__window".
      EXPECT_EQ(rows[i].label, menu_label_of(changed.menu[i])) << i;
      EXPECT_EQ(rows[i].enabled, changed.menu[i].enabled) << i;
      if (changed.menu[i].kind == MenuEntryModel::Kind::check) {
        EXPECT_EQ(rows[i].toggle_state, changed.menu[i].checked ? 1 : 0) << i;
      }
    }
  }
}

TEST_F(SniTrayTest, ACheckMarkChangeSendsTheNewToggleState) {
  const Changed d = change_menu([](TrayModel& m) { m.menu[3].checked = true; });
  ASSERT_TRUE(d.tray);
  const auto& rows = d.rows_before;
  const auto& properties = d.properties;
  ASSERT_TRUE(tray_test::spin_until([&] { return !properties->received.empty(); }));
  GVariant* updated = nullptr;
  // Only the updated array is taken; nullptr skips the removed one.
  g_variant_get(properties->received.front().get(), "(@a(ia{sv})a(ias))", &updated, nullptr);
  VariantPtr hold(updated);
  // Only position 3 changed, so exactly one item is listed.
  ASSERT_EQ(g_variant_n_children(updated), 1u);
  gint32 id = 0, state = -1;
  GVariant* props = nullptr;
  g_variant_get_child(updated, 0, "(i@a{sv})", &id, &props);
  VariantPtr hold_props(props);
  EXPECT_EQ(id, rows[3].id);
  ASSERT_TRUE(g_variant_lookup(props, "toggle-state", "i", &state));
  EXPECT_EQ(state, 1);
}

TEST_F(SniTrayTest, ClicksReachTheHandlerByTheSameIdsAfterAPropertyChange) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  const auto rows = layout(*tray);  // the ids a host got before the change
  TrayModel changed = program_tray();
  changed.menu[2].checked = false;
  changed.menu[4].checked = true;
  changed.menu[6].text = "Quit";
  ASSERT_TRUE(tray->update(changed).ok());
  // Uses ids read before the update. Position 4 is now the checked entry and position 6 has the
  // new label; both must still route to their model ids.
  for (int position : {4, 6, 0}) click(*tray, rows[position].id);
  EXPECT_EQ(picks, (std::vector<std::string>{"avail-2", "quit", "open"}));
  // AboutToShow with an id from before the change must still succeed.
  auto shown = menu_call(*tray, "AboutToShow", g_variant_new("(i)", rows[4].id));
  EXPECT_TRUE(shown.value) << shown.error;
}

// Structural changes: adding, removing or reordering entries, or changing an entry's kind. Each
// must bring a new layout revision and no per-item property signal.
TEST_F(SniTrayTest, AddedRemovedOrMovedEntriesMakeANewLayoutRevision) {
  struct Case {
    const char* what;
    std::function<void(TrayModel&)> change;
  };
  const Case cases[] = {
      {"an entry is added", [](TrayModel& m) { m.menu.insert(m.menu.begin() + 1, entry(MenuEntryModel::Kind::item, "about", "About")); }},
      {"an entry is removed", [](TrayModel& m) { m.menu.erase(m.menu.begin() + 4); }},
      {"two entries swap places", [](TrayModel& m) { std::swap(m.menu[2], m.menu[3]); }},
      {"an item becomes a check item", [](TrayModel& m) { m.menu[0].kind = MenuEntryModel::Kind::check; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Changed d = change_menu(c.change);
    ASSERT_TRUE(d.tray);
    const auto& [tray, old_rows, before, changed, layouts, properties] = d;
    ASSERT_TRUE(tray_test::spin_until([&] { return !layouts->received.empty(); }));
    tray_test::spin_briefly();
    EXPECT_EQ(layouts->received.size(), 1u);
    EXPECT_EQ(properties->received.size(), 0u);
    std::uint32_t announced = 0;
    gint32 parent = -1;
    // LayoutUpdated carries the new revision and the parent whose subtree changed; here that is
    // always the root, 0.
    g_variant_get(layouts->received.front().get(), "(ui)", &announced, &parent);
    EXPECT_GT(announced, before);
    EXPECT_EQ(parent, 0);

    std::uint32_t now = 0;
    const auto rows = layout(*tray, &now);
    // The revision that GetLayout reports must be the one the signal announced.
    EXPECT_EQ(now, announced);
    ASSERT_EQ(rows.size(), changed.menu.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].label, menu_label_of(changed.menu[i])) << i;
      // An entry that stays keeps its id wherever it moves.
      for (std::size_t j = 0; j < old_rows.size(); ++j)
        if (program_tray().menu[j].handle == changed.menu[i].handle) {
          EXPECT_EQ(rows[i].id, old_rows[j].id) << i;
        }
    }
    picks.clear();
    // In every case the last entry is still "quit", so the last row must still deliver that pick.
    click(*tray, rows.back().id);
    EXPECT_EQ(picks, std::vector<std::string>{"quit"});
  }
}

TEST_F(SniTrayTest, UnknownMethodsAndWrongArgumentsGetTheStandardErrors) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  struct Case {
    const char* path;
    const char* interface;
    const char* method;
    GVariant* args;
    const char* error;
  };
  // Unknown methods on either object get UnknownMethod; arguments of the wrong signature get
  // InvalidArgs.
  const Case cases[] = {
      {"/MenuBar", kMenu, "Frobnicate", g_variant_new("(i)", 0), "org.freedesktop.DBus.Error.UnknownMethod"},
      {"/StatusNotifierItem", kItem, "Frobnicate", nullptr, "org.freedesktop.DBus.Error.UnknownMethod"},
      {"/MenuBar", kMenu, "GetLayout", g_variant_new("(s)", "0"), "org.freedesktop.DBus.Error.InvalidArgs"},
      {"/MenuBar", kMenu, "Event", g_variant_new("(is)", 1, "clicked"), "org.freedesktop.DBus.Error.InvalidArgs"},
      {"/StatusNotifierItem", kItem, "Activate", g_variant_new("(s)", "x"), "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = client.call(tray->bus_name(), c.path, c.interface, c.method, c.args);
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error_name, c.error) << r.error;
  }
  // No failed call may reach the menu or icon handler.
  EXPECT_TRUE(picks.empty());
  EXPECT_TRUE(icon_events.empty());
}

TEST_F(SniTrayTest, UpdateSignalsOnlyWhatChanged) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  auto icons = client.subscribe("/StatusNotifierItem", kItem, "NewIcon");
  auto tooltips = client.subscribe("/StatusNotifierItem", kItem, "NewToolTip");
  auto titles = client.subscribe("/StatusNotifierItem", kItem, "NewTitle");
  auto layouts = client.subscribe("/MenuBar", kMenu, "LayoutUpdated");

  TrayModel model = program_tray();
  // A 2x2 icon, smaller than any scaled size, so IconPixmap carries only the one pixmap.
  model.icon = solid(2, 2, {1, 2, 3, 255});
  ASSERT_TRUE(tray->update(model).ok());
  model.tooltip = "hello";
  ASSERT_TRUE(tray->update(model).ok());
  // An identical model must send nothing.
  ASSERT_TRUE(tray->update(model).ok());  // no change at all
  // The result is not asserted: the counts below are what the test checks.
  tray_test::spin_until([&] { return tooltips->received.size() == 1; });
  tray_test::spin_briefly();
  EXPECT_EQ(icons->received.size(), 1u);
  EXPECT_EQ(tooltips->received.size(), 1u);
  EXPECT_EQ(titles->received.size(), 0u);
  // Neither the title nor the menu changed, so neither signal may appear.
  EXPECT_EQ(layouts->received.size(), 0u);

  auto pixmaps = client.property(tray->bus_name(), "/StatusNotifierItem", kItem, "IconPixmap");
  EXPECT_EQ(g_variant_n_children(pixmaps.get()), 1u);
}

TEST_F(SniTrayTest, ActivateIsALeftClickAndSecondaryActivateAMiddleClick) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  auto call = [&](const char* method) {
    auto r = client.call(tray->bus_name(), "/StatusNotifierItem", kItem, method, g_variant_new("(ii)", 10, 20));
    EXPECT_TRUE(r.value) << r.error;
  };
  call("Activate");
  call("SecondaryActivate");
  // ContextMenu reaches neither handler; only Activate and SecondaryActivate give icon events.
  call("ContextMenu");  // the host shows the dbusmenu itself
  ASSERT_EQ(icon_events.size(), 2u);
  using platform::ButtonState;
  using platform::MouseButton;
  EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::click);
  EXPECT_EQ(icon_events[0].button, MouseButton::left);
  EXPECT_EQ(icon_events[0].state, ButtonState::up);
  // The event carries the model's id, "main-tray".
  EXPECT_EQ(icon_events[0].id, "main-tray");
  EXPECT_EQ(icon_events[1].button, MouseButton::middle);
  EXPECT_EQ(icon_events[1].state, ButtonState::up);
  EXPECT_TRUE(picks.empty());
}

TEST_F(SniTrayTest, HandlerMayDestroyTheTray) {
  std::unique_ptr<SniTray> tray;
  auto r = SniTray::create(
      program_tray(), [&](std::string_view id) { picks.emplace_back(id); tray.reset(); }, nullptr);
  ASSERT_TRUE(r.ok());
  tray = std::move(r).value();
  const std::string name = tray->bus_name();
  ASSERT_TRUE(tray_test::spin_until([&] { return client.name_has_owner(name); }));
  auto rows = layout(*tray);
  click(*tray, rows[6].id);
  EXPECT_EQ(picks, std::vector<std::string>{"quit"});
  // The handler did destroy the tray.
  EXPECT_FALSE(tray);
}

TEST_F(SniTrayTest, DestroyedTrayLeavesTheBus) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  const std::string name = tray->bus_name();
  tray.reset();
  // Releasing the name is asynchronous, so the test spins until the bus drops the owner.
  EXPECT_TRUE(tray_test::spin_until([&] { return !client.name_has_owner(name); }));
}

}  // namespace

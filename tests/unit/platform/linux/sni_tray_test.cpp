// The tray as a panel sees it: over a private session bus (run under dbus-run-session), read and
// driven through the StatusNotifierItem and dbusmenu interfaces from a connection of its own.
#include "sni_tray.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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

MenuEntryModel entry(MenuEntryModel::Kind kind, std::string id, std::string text, bool checked = false) {
  MenuEntryModel e;
  e.kind = kind;
  e.id = std::move(id);
  e.text = std::move(text);
  e.checked = checked;
  return e;
}

// The program's own tray: an item, a separator, three check items, a separator, an item.
TrayModel program_tray() {
  using K = MenuEntryModel::Kind;
  TrayModel m;
  m.id = "main-tray";
  m.menu_on_left_click = false;
  m.menu = {entry(K::item, "open", "显示主窗口"), entry(K::separator, "", ""),
            entry(K::check, "avail-0", "在线", true), entry(K::check, "avail-1", "忙碌"),
            entry(K::check, "avail-2", "离线"), entry(K::separator, "", ""),
            entry(K::item, "quit", "退出")};
  return m;
}

Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Image img{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), rgba.begin(), rgba.end());
  return img;
}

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
    auto reply = menu_call(tray, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_TRUE(reply.value) << reply.error;
    if (!reply.value) return {};
    std::uint32_t rev = 0;
    gint32 root_id = -1;
    GVariant *root_props = nullptr, *children = nullptr;
    g_variant_get(reply.value.get(), "(u(i@a{sv}@av))", &rev, &root_id, &root_props, &children);
    VariantPtr hold_props(root_props), hold_children(children);
    EXPECT_EQ(root_id, 0);
    const gchar* display = "";
    g_variant_lookup(root_props, "children-display", "&s", &display);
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
    auto r = menu_call(tray, "Event", g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    EXPECT_TRUE(r.value) << r.error;
  }

  std::vector<std::string> picks;
  std::vector<TrayIconEvent> icon_events;
  tray_test::Client client;
};

TEST_F(SniTrayTest, RegistersItsOwnWellKnownNameWithTheWatcher) {
  tray_test::Watcher watcher;
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray_test::spin_until([&] { return !watcher.registered().empty(); }));
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{tray->bus_name()});
  EXPECT_TRUE(std::regex_match(tray->bus_name(),
                               std::regex("org\\.kde\\.StatusNotifierItem-" + std::to_string(getpid()) + "-[0-9]+")));
}

TEST_F(SniTrayTest, WatcherThatAppearsLaterOrRestartsGetsTheItem) {
  auto tray = make(program_tray());  // no watcher on the bus: still made
  ASSERT_TRUE(tray);
  {
    tray_test::Watcher first;
    ASSERT_TRUE(tray_test::spin_until([&] { return !first.registered().empty(); }));
    EXPECT_EQ(first.registered().front(), tray->bus_name());
  }
  tray_test::spin_briefly();  // the item sees the watcher go
  tray_test::Watcher restarted;
  ASSERT_TRUE(tray_test::spin_until([&] { return !restarted.registered().empty(); }));
  EXPECT_EQ(restarted.registered().front(), tray->bus_name());
}

TEST_F(SniTrayTest, RegistrationThatTheWatcherRefusesAtFirstIsTriedAgain) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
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
  ASSERT_TRUE(tray_test::spin_until([&] { return watcher.registered().size() == 2; }));
}

TEST_F(SniTrayTest, ItemPropertiesTellHostsToActivateAndWhereTheMenuIs) {
  TrayModel model = program_tray();
  model.tooltip = "3 unread";
  model.title = "Veltar";
  auto tray = make(model);
  ASSERT_TRUE(tray);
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
  EXPECT_FALSE(is_menu);
  gint32 window = -1;
  ASSERT_TRUE(g_variant_lookup(props, "WindowId", "i", &window));
  EXPECT_EQ(window, 0);
  const gchar *tip_icon = nullptr, *tip_title = nullptr, *tip_body = nullptr;
  GVariant* tip_pixmaps = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "ToolTip", "(&s@a(iiay)&s&s)", &tip_icon, &tip_pixmaps, &tip_title, &tip_body));
  g_variant_unref(tip_pixmaps);
  EXPECT_STREQ(tip_title, "3 unread");

  auto version = client.property(tray->bus_name(), "/MenuBar", kMenu, "Version");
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
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n),
            (std::vector<std::uint8_t>{255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 255, 255, 255}));
}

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
      EXPECT_EQ(g_variant_get_size(bytes), static_cast<gsize>(w) * h * 4);
      g_variant_unref(bytes);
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
  ASSERT_EQ(pixmaps.front().width, 22);
  const auto& p = pixmaps.front();
  for (int x = 0; x < 22; ++x) {
    const std::uint8_t* px = &p.argb[static_cast<std::size_t>(5 * 22 + x) * 4];
    if (px[0] == 0) continue;  // fully transparent: colour does not matter
    EXPECT_EQ(px[1], 255) << "column " << x;
    EXPECT_EQ(px[2], 0) << "column " << x;
    EXPECT_EQ(px[3], 0) << "column " << x;
  }
  EXPECT_EQ(p.argb[0], 255);               // left edge opaque
  EXPECT_EQ(p.argb[(22 - 1) * 4], 0);      // right edge transparent
  const std::uint8_t boundary = p.argb[11 * 4];  // column 11 covers source 32.0..34.9
  EXPECT_EQ(boundary, 0);
  EXPECT_GT(p.argb[10 * 4], 0);                  // column 10 straddles 29.1..32.0: mostly red
}

TEST(IconPixmaps, ImageWhosePixelsDoNotMatchItsSizeGivesNoPixmap) {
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
  model.menu[4].enabled = false;  // avail-2
  auto tray = make(model);
  ASSERT_TRUE(tray);
  const auto rows = layout(*tray);
  struct Case {
    int position;
    const char* event;
    std::vector<std::string> picks;
  };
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
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&b, "(isvu)", rows[2].id, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&b, "(isvu)", 999, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&b, "(isvu)", rows[6].id, "clicked", g_variant_new_int32(0), 0u);
  auto r = menu_call(*tray, "EventGroup", g_variant_new("(a(isvu))", &b));
  ASSERT_TRUE(r.value) << r.error;
  GVariant* errors = nullptr;
  g_variant_get(r.value.get(), "(@ai)", &errors);
  VariantPtr hold(errors);
  ASSERT_EQ(g_variant_n_children(errors), 1u);
  gint32 bad = 0;
  g_variant_get_child(errors, 0, "i", &bad);
  EXPECT_EQ(bad, 999);
  EXPECT_EQ(picks, (std::vector<std::string>{"avail-0", "quit"}));

  auto unknown = menu_call(*tray, "Event", g_variant_new("(isvu)", 999, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_FALSE(unknown.value);
  EXPECT_TRUE(picks.size() == 2);
}

TEST_F(SniTrayTest, UpdateAnnouncesANewLayoutThatShowsTheChange) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  std::uint32_t before = 0;
  layout(*tray, &before);
  auto layout_updates = client.subscribe("/MenuBar", kMenu, "LayoutUpdated");

  TrayModel changed = program_tray();
  changed.menu[0].text = "Show window";
  changed.menu[2].checked = false;
  changed.menu[3].checked = true;
  ASSERT_TRUE(tray->update(changed).ok());
  ASSERT_TRUE(tray_test::spin_until([&] { return !layout_updates->received.empty(); }));
  std::uint32_t announced = 0;
  gint32 parent = -1;
  g_variant_get(layout_updates->received.front().get(), "(ui)", &announced, &parent);
  EXPECT_GT(announced, before);
  EXPECT_EQ(parent, 0);

  std::uint32_t now = 0;
  const auto rows = layout(*tray, &now);
  EXPECT_EQ(now, announced);
  EXPECT_EQ(rows[0].label, "Show window");
  EXPECT_EQ(rows[2].toggle_state, 0);
  EXPECT_EQ(rows[3].toggle_state, 1);
}

TEST_F(SniTrayTest, UpdateSignalsOnlyWhatChanged) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  auto icons = client.subscribe("/StatusNotifierItem", kItem, "NewIcon");
  auto tooltips = client.subscribe("/StatusNotifierItem", kItem, "NewToolTip");
  auto titles = client.subscribe("/StatusNotifierItem", kItem, "NewTitle");
  auto layouts = client.subscribe("/MenuBar", kMenu, "LayoutUpdated");

  TrayModel model = program_tray();
  model.icon = solid(2, 2, {1, 2, 3, 255});
  ASSERT_TRUE(tray->update(model).ok());
  model.tooltip = "hello";
  ASSERT_TRUE(tray->update(model).ok());
  ASSERT_TRUE(tray->update(model).ok());  // no change at all
  tray_test::spin_until([&] { return tooltips->received.size() == 1; });
  tray_test::spin_briefly();
  EXPECT_EQ(icons->received.size(), 1u);
  EXPECT_EQ(tooltips->received.size(), 1u);
  EXPECT_EQ(titles->received.size(), 0u);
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
  call("ContextMenu");  // the host shows the dbusmenu itself
  ASSERT_EQ(icon_events.size(), 2u);
  using platform::ButtonState;
  using platform::MouseButton;
  EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::click);
  EXPECT_EQ(icon_events[0].button, MouseButton::left);
  EXPECT_EQ(icon_events[0].state, ButtonState::up);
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
  EXPECT_FALSE(tray);
}

TEST_F(SniTrayTest, DestroyedTrayLeavesTheBus) {
  auto tray = make(program_tray());
  ASSERT_TRUE(tray);
  const std::string name = tray->bus_name();
  tray.reset();
  EXPECT_TRUE(tray_test::spin_until([&] { return !client.name_has_owner(name); }));
}

}  // namespace

// Whether something shows the tray item, as the item learns it from the StatusNotifierWatcher
// on a private session bus (run under dbus-run-session): the watcher's name coming and going,
// its host signals, its PropertiesChanged, and a watcher that cannot say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "sni_tray.hpp"
#include "support/platform/linux/bus.hpp"

namespace {

using platform::TrayModel;
using platform::linux_backend::SniTray;
using tray_test::Watcher;
using Announce = Watcher::Announce;

struct Scene {
  std::unique_ptr<SniTray> tray;
  std::optional<Watcher> watcher;
  tray_test::Client client;

  // Until the item has asked the watcher one more question and handled its answer.
  void answered(int before) {
    ASSERT_TRUE(tray_test::spin_until([&] { return watcher->host_questions() > before; }));
    watcher->settle();
  }
  void watcher_comes(Watcher::Hosts hosts) {
    watcher.emplace(0, hosts);
    answered(0);
  }
  void host(bool registered, Announce how) {
    const int before = watcher->host_questions();
    watcher->set_host(registered, how);
    if (how == Announce::host_signal) return answered(before);
    watcher->settle();
  }
  void watcher_goes() {
    watcher.reset();
    // The bus tells the item of an owner change before anything it routes to the item later.
    ASSERT_TRUE(tray_test::spin_until([&] { return !client.name_has_owner("org.kde.StatusNotifierWatcher"); }));
    client.property(tray->bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id");
  }
};

TEST(SniTrayHost, FollowsTheWatcherAndItsHostsAsTheyComeAndGo) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  struct Step {
    const char* what;
    std::function<void(Scene&)> act;
    bool hosted;
  };
  const Step steps[] = {
      {"no watcher", [](Scene&) {}, false},
      {"a watcher without a host", [](Scene& s) { s.watcher_comes({}); }, false},
      {"StatusNotifierHostRegistered", [](Scene& s) { s.host(true, Announce::host_signal); }, true},
      {"StatusNotifierHostUnregistered", [](Scene& s) { s.host(false, Announce::host_signal); }, false},
      {"PropertiesChanged to true", [](Scene& s) { s.host(true, Announce::properties_changed); }, true},
      {"PropertiesChanged to false", [](Scene& s) { s.host(false, Announce::properties_changed); }, false},
      {"a host again", [](Scene& s) { s.host(true, Announce::host_signal); }, true},
      {"the watcher leaves with its host", [](Scene& s) { s.watcher_goes(); }, false},
      {"a watcher that has a host already", [](Scene& s) { s.watcher_comes({.registered = true}); }, true},
      {"it leaves again", [](Scene& s) { s.watcher_goes(); }, false},
      {"a watcher that cannot say", [](Scene& s) { s.watcher_comes({.registered = true, .has_property = false}); },
       false},
      {"and signals a host", [](Scene& s) { s.host(true, Announce::host_signal); }, false},
  };
  Scene scene;
  TrayModel model;
  model.id = "main-tray";
  auto tray = SniTray::create(model, {}, {});
  ASSERT_TRUE(tray.ok()) << tray.error().message;
  scene.tray = std::move(tray).value();
  ASSERT_TRUE(tray_test::spin_until([&] { return scene.client.name_has_owner(scene.tray->bus_name()); }));
  for (const auto& step : steps) {
    step.act(scene);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(scene.tray->host_registered(), step.hosted) << step.what;
  }
}

}  // namespace

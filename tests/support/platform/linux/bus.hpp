#pragma once
// A client side of the session bus for the tray tests: its own connection, calls that keep the
// default main context running (the tray answers there), and a stand-in StatusNotifierWatcher.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "glib_owners.hpp"

namespace tray_test {

using platform::linux_backend::BusNameOwnerId;
using platform::linux_backend::BusObjectId;
using platform::linux_backend::GObjectPtr;
using platform::linux_backend::SignalSubscription;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Runs the default main context until the condition holds or about ten seconds have passed.
bool spin_until(const std::function<bool()>& done);
// Runs the default main context for a short while: lets stray messages arrive.
void spin_briefly();

GObjectPtr<GDBusConnection> open_connection();  // a new private connection to the session bus

struct Reply {
  VariantPtr value;   // null on error
  std::string error;       // the D-Bus error's message
  std::string error_name;  // and its name, e.g. org.freedesktop.DBus.Error.UnknownMethod
};

class Client {
 public:
  Client();
  ~Client();
  GDBusConnection* connection() const { return bus_.get(); }

  Reply call(const std::string& dest, const char* path, const char* interface, const char* method, GVariant* args);
  // The value of one property, through org.freedesktop.DBus.Properties.Get.
  VariantPtr property(const std::string& dest, const char* path, const char* interface, const char* name);
  bool name_has_owner(const std::string& name);

  // Counts the signals of that name sent on that path.
  struct Signals {
    std::vector<VariantPtr> received;
  };
  std::shared_ptr<Signals> subscribe(const char* path, const char* interface, const char* member);

 private:
  GObjectPtr<GDBusConnection> bus_;
  std::vector<SignalSubscription> subscriptions_;
};

// Owns org.kde.StatusNotifierWatcher on a connection of its own and records every
// RegisterStatusNotifierItem. With `refuse_first`, the first that many calls fail with
// UnknownObject, as from a watcher that owns its name before its object is on the bus.
// It answers IsStatusNotifierHostRegistered (unless made without it) from `hosts`.
struct WatcherHosts {
  bool registered = false;
  bool has_property = true;  // false: a watcher that cannot say
};

class Watcher {
 public:
  using Hosts = WatcherHosts;
  explicit Watcher(int refuse_first = 0, Hosts hosts = {});  // returns once the name is owned
  ~Watcher();  // closes the connection: to the item, the watcher has vanished
  const std::vector<std::string>& registered() const { return registered_; }
  int refused() const { return refused_; }

  // A host registers or goes, and the watcher says so as watchers do: with
  // StatusNotifierHostRegistered/Unregistered, or with PropertiesChanged.
  enum class Announce { host_signal, properties_changed };
  void set_host(bool registered, Announce how);
  // How often IsStatusNotifierHostRegistered was asked for.
  int host_questions() const { return host_questions_; }
  // Returns once every registered item has handled what the watcher sent it so far: a call
  // from the watcher's connection reaches an item after everything sent before it.
  void settle();

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation*, gpointer);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GError**, gpointer);
  GObjectPtr<GDBusConnection> bus_;
  BusObjectId object_;
  BusNameOwnerId owner_;
  bool owned_ = false;
  int refuse_first_ = 0, refused_ = 0;
  Hosts hosts_;
  int host_questions_ = 0;
  std::vector<std::string> registered_;
};

}  // namespace tray_test

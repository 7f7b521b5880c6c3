/*
 * Helpers for the tray tests on the session bus. Client and Watcher each open a connection of
 * their own, so they have separate unique names, and every wait spins the default main context, so
 * a tray item answering in this same process keeps running. Client sends calls and reads
 * properties, and it collects signals into shared lists. Watcher owns the watcher's well-known
 * name, records registrations, answers the host property and announces host changes. Its settle()
 * makes one round trip to each registered item, so that what it sent earlier has been handled.
 */
#include "support/platform/linux/bus.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace tray_test {

using platform::linux_backend::GCharPtr;
using platform::linux_backend::GErrorSlot;
using platform::linux_backend::take_gstring;

// Polls the default context without blocking and sleeps 1 ms when nothing was ready. A condition
// that already holds on entry returns true at once; otherwise it returns false once the deadline
// passes.
bool spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// The condition only becomes true with time, so this returns after about 200 ms; the result is not
// used.
void spin_briefly() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  spin_until([&] { return std::chrono::steady_clock::now() > until; });
}

// Resolves the session bus address and opens a new connection rather than the shared one. The
// flags authenticate as a client and register with the bus as a message-bus connection. Each
// failure throws with the GError's message.
GObjectPtr<GDBusConnection> open_connection() {
  GErrorSlot error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) throw std::runtime_error("no session bus: " + error.message());
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) throw std::runtime_error("cannot connect: " + error.message());
  return bus;
}

Client::Client() : bus_(open_connection()) {}

// The subscriptions are removed before the connection is closed.
Client::~Client() {
  subscriptions_.clear();
  g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
}

// Sends the call asynchronously and spins until the callback has run, so the process can answer
// calls on the default context meanwhile. The 5000 ms call timeout is shorter than the ten seconds
// of spin_until, so a silent peer normally ends as an error reply. A failed spin throws instead.
Reply Client::call(const std::string& dest, const char* path, const char* interface, const char* method,
                   GVariant* args) {
  struct State {
    bool done = false;
    Reply reply;
  } state;
  g_dbus_connection_call(
      bus_.get(), dest.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GErrorSlot error;
        s->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        // On error the value stays null; error_name is the remote D-Bus error name that
        // g_dbus_error_get_remote_error gives.
        if (error) {
          s->reply.error = error.message();
          s->reply.error_name = take_gstring(g_dbus_error_get_remote_error(error.get()));
        }
        s->done = true;
      },
      &state);
  if (!spin_until([&] { return state.done; })) throw std::runtime_error("no reply to " + std::string(method));
  return std::move(state.reply);
}

VariantPtr Client::property(const std::string& dest, const char* path, const char* interface, const char* name) {
  // Properties.Get answers with one variant wrapped in a tuple; a call without a value throws with
  // the error text.
  Reply r = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  if (!r.value) throw std::runtime_error("Get " + std::string(name) + ": " + r.error);
  GVariant* inner = nullptr;
  // "(v)" hands out a new reference to the inner variant, which the returned VariantPtr then owns.
  g_variant_get(r.value.get(), "(v)", &inner);
  return VariantPtr(inner);
}

// Asks the bus daemon itself; the answer is a single boolean.
bool Client::name_has_owner(const std::string& name) {
  Reply r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                 g_variant_new("(s)", name.c_str()));
  gboolean has = FALSE;
  g_variant_get(r.value.get(), "(b)", &has);
  return has;
}

// The list is shared between the caller and the callback. The subscription holds its own heap
// shared_ptr, which its destroy notify deletes on unsubscribe, so the caller may drop its copy
// first. A null sender matches any sender.
std::shared_ptr<Client::Signals> Client::subscribe(const char* path, const char* interface, const char* member) {
  auto signals = std::make_shared<Signals>();
  const guint id = g_dbus_connection_signal_subscribe(
      bus_.get(), nullptr, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        (*static_cast<std::shared_ptr<Signals>*>(data))->received.emplace_back(g_variant_ref(params));
      },
      new std::shared_ptr<Signals>(signals), [](gpointer p) { delete static_cast<std::shared_ptr<Signals>*>(p); });
  // Kept until the destructor clears the list, which ends the subscription.
  subscriptions_.emplace_back(bus_.get(), id);
  // The match rule must be in place at the bus before anything is emitted: the bus handles one
  // connection's messages in order, so a reply to a later call means it is.
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
  return signals;
}

namespace {
// Introspection data for the watcher: one method, the host property and two signals. It is parsed
// once, in the first Watcher's constructor.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
}  // namespace

// The interface has one method, so its name is not checked. With refuse_first_ 2, the first and
// second calls fail with UnknownObject and refused_ reaches 2; the third is recorded. Each
// recorded call gets an empty reply.
void Watcher::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<Watcher*>(data);
  if (self->refused_ < self->refuse_first_) {
    ++self->refused_;
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                                  "no object at /StatusNotifierWatcher yet");
    return;
  }
  const gchar* service = nullptr;
  // "&s" borrows the string from params; emplace_back copies it before params is released.
  g_variant_get(params, "(&s)", &service);
  self->registered_.emplace_back(service);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Each question about the host property is counted, even when the watcher is made without it and
// answers UnknownProperty.
GVariant* Watcher::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
  auto* self = static_cast<Watcher*>(data);
  if (std::string_view(name) == kHostProperty) {
    ++self->host_questions_;
    if (self->hosts_.has_property) return g_variant_new_boolean(self->hosts_.registered);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// The node info and vtable are function statics shared by every Watcher, with this as the user
// data. The object is registered before the name is requested, then the constructor spins until
// the name-acquired callback sets owned_; otherwise it throws.
Watcher::Watcher(int refuse_first, Hosts hosts) : bus_(open_connection()), refuse_first_(refuse_first), hosts_(hosts) {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&Watcher::on_method, &Watcher::on_get_property, nullptr, {}};
  object_ = BusObjectId(bus_.get(), g_dbus_connection_register_object(bus_.get(), kWatcherPath, info->interfaces[0],
                                                                      &vtable, this, nullptr, nullptr));
  owner_ = BusNameOwnerId(g_bus_own_name_on_connection(
      bus_.get(), kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->owned_ = true; }, nullptr,
      this, nullptr));
  if (!spin_until([this] { return owned_; })) throw std::runtime_error("the watcher name was not acquired");
}

// Name ownership and the object are dropped before the connection closes.
Watcher::~Watcher() {
  owner_.reset();
  object_.reset();
  g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
}

// hosts_.registered is set before announcing, so a Get that follows the announcement sees the new
// value. A null destination broadcasts. PropertiesChanged carries the one changed property, and
// the null passed for the invalidated list gives an empty list.
void Watcher::set_host(bool registered, Announce how) {
  hosts_.registered = registered;
  GErrorSlot error;
  if (how == Announce::host_signal) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kWatcherPath, kWatcherName,
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, error.out());
  } else {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", kHostProperty, g_variant_new_boolean(registered));
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kWatcherPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", g_variant_new("(sa{sv}as)", kWatcherName, &changed, nullptr),
                                  error.out());
  }
  if (error) throw std::runtime_error("cannot announce the host: " + error.message());
}

// Waits for at least one registration, then makes a Get of Id from the watcher's connection to
// each item in turn. Only the arrival of an answer matters, not what it contains.
void Watcher::settle() {
  if (!spin_until([this] { return !registered_.empty(); })) throw std::runtime_error("no item registered");
  for (const auto& item : registered_) {
    // Shared with the callback, which may come after a wait that gave up.
    auto answered = std::make_shared<bool>(false);
    g_dbus_connection_call(
        bus_.get(), item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The callback takes ownership of the heap shared_ptr and frees it, so the flag stays
          // valid even after settle() has thrown.
          std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
          VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          **flag = true;
        },
        new std::shared_ptr<bool>(answered));
    if (!spin_until([&] { return *answered; })) throw std::runtime_error("the item " + item + " did not answer");
  }
}

}  // namespace tray_test

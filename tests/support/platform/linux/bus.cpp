#include "support/platform/linux/bus.hpp"

#include <chrono>
#include <stdexcept>

namespace tray_test {

bool spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void spin_briefly() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  spin_until([&] { return std::chrono::steady_clock::now() > until; });
}

GDBusConnection* open_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) throw std::runtime_error(std::string("no session bus: ") + error->message);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) throw std::runtime_error(std::string("cannot connect: ") + error->message);
  return bus;
}

Client::Client() : bus_(open_connection()) {}

Client::~Client() {
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

Reply Client::call(const std::string& dest, const char* path, const char* interface, const char* method,
                   GVariant* args) {
  struct State {
    bool done = false;
    Reply reply;
  } state;
  g_dbus_connection_call(
      bus_, dest.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        s->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error) {
          s->reply.error = error->message;
          g_error_free(error);
        }
        s->done = true;
      },
      &state);
  if (!spin_until([&] { return state.done; })) throw std::runtime_error("no reply to " + std::string(method));
  return std::move(state.reply);
}

VariantPtr Client::property(const std::string& dest, const char* path, const char* interface, const char* name) {
  Reply r = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  if (!r.value) throw std::runtime_error("Get " + std::string(name) + ": " + r.error);
  GVariant* inner = nullptr;
  g_variant_get(r.value.get(), "(v)", &inner);
  return VariantPtr(inner);
}

bool Client::name_has_owner(const std::string& name) {
  Reply r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                 g_variant_new("(s)", name.c_str()));
  gboolean has = FALSE;
  g_variant_get(r.value.get(), "(b)", &has);
  return has;
}

std::shared_ptr<Client::Signals> Client::subscribe(const char* path, const char* interface, const char* member) {
  auto signals = std::make_shared<Signals>();
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus_, nullptr, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        (*static_cast<std::shared_ptr<Signals>*>(data))->received.emplace_back(g_variant_ref(params));
      },
      new std::shared_ptr<Signals>(signals), [](gpointer p) { delete static_cast<std::shared_ptr<Signals>*>(p); }));
  // The match rule must be in place at the bus before anything is emitted: the bus handles one
  // connection's messages in order, so a reply to a later call means it is.
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
  return signals;
}

namespace {
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";
}  // namespace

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
  g_variant_get(params, "(&s)", &service);
  self->registered_.emplace_back(service);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

Watcher::Watcher(int refuse_first) : bus_(open_connection()), refuse_first_(refuse_first) {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&Watcher::on_method, nullptr, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
  owner_ = g_bus_own_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->owned_ = true; }, nullptr,
      this, nullptr);
  if (!spin_until([this] { return owned_; })) throw std::runtime_error("the watcher name was not acquired");
}

Watcher::~Watcher() {
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(bus_, object_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

}  // namespace tray_test

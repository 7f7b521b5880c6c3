#include "sni_tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "glib_owners.hpp"
#include "memory_release.hpp"

namespace platform::linux_backend {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

// Panels draw tray icons at about these sizes; they pick the closest pixmap and scale it.
constexpr int kPixmapSizes[] = {22, 32, 64};

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);  // lives for the process
  return info;
}

// --- Pixmaps -----------------------------------------------------------------------------

// Area-weighted average over the source pixels a destination pixel covers, with the colours
// weighted by alpha so transparent pixels do not darken the edges.
IconPixmap box_scaled(const Image& src, int dw, int dh) {
  const int sw = static_cast<int>(src.width), sh = static_cast<int>(src.height);
  IconPixmap out{dw, dh, std::vector<std::uint8_t>(static_cast<std::size_t>(dw) * dh * 4)};
  const double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
  for (int dy = 0; dy < dh; ++dy) {
    const double y0 = dy * fy, y1 = (dy + 1) * fy;
    for (int dx = 0; dx < dw; ++dx) {
      const double x0 = dx * fx, x1 = (dx + 1) * fx;
      double sum_w = 0, sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0;
      for (int sy = static_cast<int>(y0); sy < std::min(sh, static_cast<int>(std::ceil(y1))); ++sy) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        for (int sx = static_cast<int>(x0); sx < std::min(sw, static_cast<int>(std::ceil(x1))); ++sx) {
          const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
          const std::uint8_t* p = &src.rgba[(static_cast<std::size_t>(sy) * sw + sx) * 4];
          const double wa = w * p[3];
          sum_w += w;
          sum_a += wa;
          sum_r += wa * p[0];
          sum_g += wa * p[1];
          sum_b += wa * p[2];
        }
      }
      std::uint8_t* q = &out.argb[(static_cast<std::size_t>(dy) * dw + dx) * 4];
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
      q[0] = sum_w > 0 ? byte(sum_a / sum_w) : 0;
      q[1] = sum_a > 0 ? byte(sum_r / sum_a) : 0;
      q[2] = sum_a > 0 ? byte(sum_g / sum_a) : 0;
      q[3] = sum_a > 0 ? byte(sum_b / sum_a) : 0;
    }
  }
  return out;
}

GVariantPtr pixmaps_variant(const std::vector<IconPixmap>& pixmaps) {
  VariantBuilder b(G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(b.get(), "(ii@ay)", p.width, p.height, bytes);  // sinks the floating array
  }
  return b.end();
}

bool same_pixmaps(const std::vector<IconPixmap>& a, const std::vector<IconPixmap>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const IconPixmap& x, const IconPixmap& y) {
    return x.width == y.width && x.height == y.height && x.argb == y.argb;
  });
}

// --- The item's properties -----------------------------------------------------------------

struct ItemProperties {
  std::string id;
  std::string title;
  std::string tooltip;
  std::vector<IconPixmap> icon;
};

ItemProperties item_properties(const TrayModel& model) {
  return {model.id, model.title.value_or(""), model.tooltip.value_or(""),
          model.icon ? icon_pixmaps(*model.icon) : std::vector<IconPixmap>{}};
}

// Every property of org.kde.StatusNotifierItem, in one place.
GVariantPtr item_property(const ItemProperties& p, std::string_view name) {
  auto value = [](GVariant* v) { return GVariantPtr::sink(v); };
  if (name == "Category") return value(g_variant_new_string("ApplicationStatus"));
  if (name == "Id") return value(g_variant_new_string(p.id.c_str()));
  if (name == "Title") return value(g_variant_new_string(p.title.c_str()));
  if (name == "Status") return value(g_variant_new_string("Active"));
  if (name == "WindowId") return value(g_variant_new_int32(0));
  if (name == "IconPixmap") return pixmaps_variant(p.icon);
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return value(g_variant_new_string(""));
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps_variant({});
  if (name == "ToolTip")
    return value(g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}).get(), p.tooltip.c_str(), ""));
  // Hosts call Activate on a left click only while this is false; with true they would open the
  // menu on either button. So the menu is on the right button only and the model's
  // menu_on_left_click has no say here.
  if (name == "ItemIsMenu") return value(g_variant_new_boolean(FALSE));
  if (name == "Menu") return value(g_variant_new_object_path(kMenuPath));
  return {};
}

GVariantPtr menu_property(std::string_view name) {
  auto value = [](GVariant* v) { return GVariantPtr::sink(v); };
  if (name == "Version") return value(g_variant_new_uint32(3));
  if (name == "TextDirection") return value(g_variant_new_string("ltr"));
  if (name == "Status") return value(g_variant_new_string("normal"));
  if (name == "IconThemePath") return value(g_variant_new_strv(nullptr, 0));
  return {};
}

// --- The menu ------------------------------------------------------------------------------

// Each entry keeps its menu item id for as long as it stays in the menu, so a change of label,
// state or check mark goes to hosts as ItemsPropertiesUpdated for that item alone; only adding,
// removing or reordering entries makes a new layout revision. 0 is the root.
struct MenuItem {
  std::int32_t id = 0;
  MenuEntryModel entry;
};

using PropertyNames = std::vector<std::string>;

bool wanted(const PropertyNames& names, std::string_view name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// dbusmenu labels mark mnemonics with '_'; a literal one is written twice.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

using Properties = std::vector<std::pair<const char*, GVariantPtr>>;

// Every property of a menu entry, in one place.
Properties entry_properties(const MenuEntryModel& e) {
  Properties out;
  auto add = [&](const char* name, GVariant* value) { out.emplace_back(name, GVariantPtr::sink(value)); };
  if (e.kind == MenuEntryModel::Kind::separator) {
    add("type", g_variant_new_string("separator"));
  } else {
    add("label", g_variant_new_string(menu_label(e.text).c_str()));
    add("enabled", g_variant_new_boolean(e.enabled));
    if (e.kind == MenuEntryModel::Kind::check) {
      add("toggle-type", g_variant_new_string("checkmark"));
      add("toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
    }
  }
  add("visible", g_variant_new_boolean(TRUE));
  return out;
}

Properties root_properties() {
  Properties out;
  out.emplace_back("children-display", GVariantPtr::sink(g_variant_new_string("submenu")));
  return out;
}

GVariantPtr property_dict(const Properties& properties, const PropertyNames& names) {
  VariantBuilder b(G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : properties)
    if (wanted(names, name)) g_variant_builder_add(b.get(), "{sv}", name, value.get());
  return b.end();
}

GVariantPtr layout_node(std::int32_t id, const GVariantPtr& properties, const std::vector<GVariantPtr>& children) {
  VariantBuilder kids(G_VARIANT_TYPE("av"));
  for (const auto& child : children) g_variant_builder_add(kids.get(), "v", child.get());
  return GVariantPtr::sink(g_variant_new("(i@a{sv}@av)", id, properties.get(), kids.end().get()));
}

// What changed between two states of one entry, as ItemsPropertiesUpdated carries it.
struct PropertyChange {
  Properties updated;
  std::vector<const char*> removed;
};

PropertyChange property_change(const MenuEntryModel& before, const MenuEntryModel& after) {
  PropertyChange change;
  Properties old_props = entry_properties(before);
  for (auto& [name, value] : entry_properties(after)) {
    auto old = std::find_if(old_props.begin(), old_props.end(), [&](const auto& p) { return !std::strcmp(p.first, name); });
    if (old == old_props.end() || !g_variant_equal(old->second.get(), value.get()))
      change.updated.emplace_back(name, std::move(value));
    if (old != old_props.end()) old_props.erase(old);
  }
  for (const auto& [name, value] : old_props) change.removed.push_back(name);
  return change;
}

PropertyNames string_list(GVariant* strv) {
  PropertyNames out;
  gsize n = 0;
  GFreePtr<const gchar*> names(g_variant_get_strv(strv, &n));  // the strings belong to strv
  for (gsize i = 0; i < n; ++i) out.emplace_back(names.get()[i]);
  return out;
}

// Each value once, where it first came.
void make_distinct(std::vector<std::int32_t>& ids) {
  std::vector<std::int32_t> values(ids);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<bool> kept(values.size());
  std::size_t n = 0;
  for (std::int32_t id : ids) {
    const auto at = static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), id) - values.begin());
    if (!kept[at]) ids[n++] = id;
    kept[at] = true;
  }
  ids.resize(n);
}

std::atomic<unsigned> g_tray_counter{0};

// Every message to the tray is parsed on GDBus's thread before any handler sees it, into a
// block per array element; a large one leaves that memory with the allocator once freed.
// Hosts send a few kilobytes at most.
constexpr gsize kLargeMessage = gsize{1} << 20;

GDBusMessage* note_large_messages(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  GVariant* body = incoming ? g_dbus_message_get_body(message) : nullptr;
  if (body && g_variant_get_size(body) > kLargeMessage) release_freed_memory_soon();
  return message;
}

// A watcher may own its name a moment before its object is on the bus (Debian's
// status-notifier-watcher does), so a registration sent the instant it appears can fail with
// UnknownObject. Such a failure is tried again a few times, 0.1 s doubling up to about 25 s.
constexpr int kRegisterAttempts = 8;
constexpr guint kFirstRetryMs = 100;

}  // namespace

std::vector<IconPixmap> icon_pixmaps(const Image& image) {
  const std::uint64_t w = image.width, h = image.height;
  // Past 4096 px the property would outgrow what the bus carries in one message.
  if (w == 0 || h == 0 || w > 4096 || h > 4096 || image.rgba.size() != w * h * 4) return {};
  std::vector<IconPixmap> out;
  const std::uint64_t longest = std::max(w, h);
  for (int size : kPixmapSizes) {
    if (static_cast<std::uint64_t>(size) >= longest) break;
    auto scaled = [&](std::uint64_t side) {
      return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * size / longest)));
    };
    out.push_back(box_scaled(image, scaled(w), scaled(h)));
  }
  IconPixmap full{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(image.rgba.size())};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    full.argb[i] = image.rgba[i + 3];
    full.argb[i + 1] = image.rgba[i];
    full.argb[i + 2] = image.rgba[i + 1];
    full.argb[i + 3] = image.rgba[i + 2];
  }
  out.push_back(std::move(full));
  return out;
}


struct SniTray::Impl {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancellable;
  std::string bus_name;
  BusObjectId objects[2];
  BusNameOwnerId owner;
  BusNameWatchId watch;
  bool name_owned = false, watcher_present = false;
  SourceId retry;
  int failed_attempts = 0;
  // Whether the watcher has a host, as it last said. Only the answer to the latest question
  // counts: a later signal or the watcher's departure cancels the one in flight.
  bool host_registered = false;
  GObjectPtr<GCancellable> host_question;
  SignalSubscription watcher_signals[3];

  ItemProperties item;
  std::vector<MenuItem> menu;
  // (entry handle, its nth place in the menu) -> menu item id: the same handle may be listed twice.
  std::map<std::pair<std::uint64_t, int>, std::int32_t> menu_ids;
  std::int32_t next_menu_id = 1;
  std::uint32_t revision = 1;
  MenuListener on_menu;
  IconListener on_icon;

  ~Impl() {
    retry.reset();
    if (cancellable) g_cancellable_cancel(cancellable.get());
    outdate_host_question();
    for (auto& subscription : watcher_signals) subscription.reset();
    watch.reset();
    owner.reset();
    for (auto& object : objects) object.reset();
    // A private connection: closing it drops the name at once, so hosts remove the icon.
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  }

  // A D-Bus method: its interface and name, its arguments' signature (checked before the
  // handler runs) and the handler, which answers the call.
  using Handler = void (Impl::*)(GVariant* args, GDBusMethodInvocation* call);
  struct Method {
    const char* interface;
    const char* name;
    const char* args;
    Handler handler;
  };
  static const Method* find_method(std::string_view interface, std::string_view name);
  static std::optional<std::string> table_mismatch();

  void emit(const char* path, const char* interface, const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(bus.get(), nullptr, path, interface, signal, args, nullptr);
  }

  void register_with_watcher() {
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           cancellable.get(), &Impl::on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorSlot error;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (reply) {
      static_cast<Impl*>(data)->failed_attempts = 0;
      return;
    }
    // Cancelled means the tray is gone, and `data` with it.
    if (!error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) static_cast<Impl*>(data)->retry_later();
  }

  void retry_later() {
    if (!watcher_present || retry || failed_attempts >= kRegisterAttempts) return;
    retry = SourceId(g_timeout_add(kFirstRetryMs << failed_attempts++, &Impl::on_retry, this));
  }

  // --- the watcher's hosts ---
  // The watcher says StatusNotifierHostRegistered and (most do) StatusNotifierHostUnregistered,
  // some PropertiesChanged as well; either way IsStatusNotifierHostRegistered is the answer.

  void outdate_host_question() {
    if (host_question) g_cancellable_cancel(host_question.get());
    host_question = {};
  }

  void ask_for_host() {
    outdate_host_question();
    host_question = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, kHostProperty), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, host_question.get(), &Impl::on_host_answer, this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorSlot error;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // Cancelled means a newer question, or no tray any more (and `data` gone with it).
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    Impl& self = *static_cast<Impl*>(data);
    self.host_question = {};
    // A watcher that cannot say has no host we know of.
    GVariantPtr value;
    if (reply) value = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr inner = value ? GVariantPtr::adopt(g_variant_get_variant(value.get())) : GVariantPtr();
    self.host_registered = inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                           g_variant_get_boolean(inner.get());
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                                GVariant* args, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->watcher_present) return;
    if (std::string_view(member) != "PropertiesChanged") return self->ask_for_host();
    const gchar* interface = nullptr;
    GVariant *changed = nullptr, *invalidated = nullptr;
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    g_variant_get(args, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
    auto hold_changed = GVariantPtr::adopt(changed), hold_invalidated = GVariantPtr::adopt(invalidated);
    if (std::string_view(interface) != kWatcherName) return;
    gboolean now = FALSE;
    if (g_variant_lookup(changed, kHostProperty, "b", &now)) {
      self->outdate_host_question();  // its answer would be older than this
      self->host_registered = now;
      return;
    }
    const std::vector<std::string> dropped = string_list(invalidated);
    if (std::find(dropped.begin(), dropped.end(), kHostProperty) != dropped.end()) self->ask_for_host();
  }

  void follow_watcher_signals() {
    const char* members[2] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
    for (int i = 0; i < 2; ++i)
      watcher_signals[i] = SignalSubscription(
          bus.get(), g_dbus_connection_signal_subscribe(bus.get(), kWatcherName, kWatcherName, members[i], kWatcherPath,
                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_watcher_signal,
                                                        this, nullptr));
    watcher_signals[2] = SignalSubscription(
        bus.get(), g_dbus_connection_signal_subscribe(bus.get(), kWatcherName, "org.freedesktop.DBus.Properties",
                                                      "PropertiesChanged", kWatcherPath, kWatcherName,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_watcher_signal, this, nullptr));
  }

  static gboolean on_retry(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->retry.forget();  // this run is its last
    self->register_with_watcher();
    return G_SOURCE_REMOVE;
  }

  // --- the menu's ids ---

  std::vector<MenuItem> with_ids(const std::vector<MenuEntryModel>& entries) {
    std::map<std::pair<std::uint64_t, int>, std::int32_t> kept;
    std::map<std::uint64_t, int> seen;
    std::vector<MenuItem> out;
    for (const auto& e : entries) {
      const std::pair<std::uint64_t, int> key{e.handle, seen[e.handle]++};
      auto it = menu_ids.find(key);
      const std::int32_t id = it != menu_ids.end() ? it->second : next_menu_id++;
      kept.emplace(key, id);
      out.push_back({id, e});
    }
    menu_ids = std::move(kept);  // an entry that left the menu gets a new id if it comes back
    return out;
  }

  const MenuItem* find(std::int32_t id) const {
    auto it = std::find_if(menu.begin(), menu.end(), [id](const MenuItem& m) { return m.id == id; });
    return it != menu.end() ? &*it : nullptr;
  }
  bool known(std::int32_t id) const { return id == 0 || find(id) != nullptr; }

  // Where each id of the menu sits, for the group calls, whose lists may name the same ids
  // any number of times: slot 0 is the root, slot i + 1 is menu[i].
  class Slots {
   public:
    explicit Slots(const std::vector<MenuItem>& menu) {
      by_id_.emplace_back(0, 0);
      for (std::size_t i = 0; i < menu.size(); ++i) by_id_.emplace_back(menu[i].id, i + 1);
      std::sort(by_id_.begin(), by_id_.end());
    }
    std::optional<std::size_t> of(std::int32_t id) const {
      auto it = std::lower_bound(by_id_.begin(), by_id_.end(), std::pair<std::int32_t, std::size_t>(id, 0));
      if (it == by_id_.end() || it->first != id) return std::nullopt;
      return it->second;
    }
    std::size_t size() const { return by_id_.size(); }

   private:
    std::vector<std::pair<std::int32_t, std::size_t>> by_id_;
  };

  // A group call's ids, each once, in the order first named: the menu's own and the others.
  // However long the list, the answer about the menu's ids is no longer than the menu.
  struct GroupIds {
    std::vector<std::int32_t> known, unknown;
  };
  GroupIds group_ids(GVariant* ai) const {
    gsize n = 0;
    const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ai, &n, sizeof(gint32)));
    const Slots slots(menu);
    std::vector<bool> named(slots.size());
    GroupIds out;
    for (gsize i = 0; i < n; ++i) {
      if (auto slot = slots.of(ids[i])) {
        if (!named[*slot]) out.known.push_back(ids[i]);
        named[*slot] = true;
      } else {
        out.unknown.push_back(ids[i]);
      }
    }
    make_distinct(out.unknown);
    return out;
  }
  Properties properties_of(std::int32_t id) const { return id == 0 ? root_properties() : entry_properties(find(id)->entry); }

  GVariantPtr layout(std::int32_t parent, std::int32_t depth, const PropertyNames& names) const {
    if (parent != 0) return layout_node(parent, property_dict(properties_of(parent), names), {});
    std::vector<GVariantPtr> children;
    if (depth != 0)
      for (const auto& m : menu) children.push_back(layout_node(m.id, property_dict(entry_properties(m.entry), names), {}));
    return layout_node(0, property_dict(root_properties(), names), children);
  }

  // The menu item's id when the event is a click on something clickable.
  std::optional<std::string> clicked_item(std::int32_t id, std::string_view event) const {
    const MenuItem* m = find(id);
    if (!m || event != "clicked" || m->entry.kind == MenuEntryModel::Kind::separator || !m->entry.enabled)
      return std::nullopt;
    return m->entry.id;
  }

  // Tells hosts what changed: a new layout when entries came, went or moved, else the changed
  // properties of the items they belong to.
  void announce_menu(const std::vector<MenuItem>& before) {
    const bool same_shape =
        std::equal(before.begin(), before.end(), menu.begin(), menu.end(), [](const MenuItem& a, const MenuItem& b) {
          return a.id == b.id && a.entry.kind == b.entry.kind;
        });
    if (!same_shape) {
      ++revision;
      emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision, 0));
      return;
    }
    VariantBuilder updated(G_VARIANT_TYPE("a(ia{sv})"));
    VariantBuilder removed(G_VARIANT_TYPE("a(ias)"));
    bool any = false;
    for (std::size_t i = 0; i < menu.size(); ++i) {
      PropertyChange change = property_change(before[i].entry, menu[i].entry);
      if (!change.updated.empty())
        g_variant_builder_add(updated.get(), "(i@a{sv})", menu[i].id, property_dict(change.updated, {}).get());
      if (!change.removed.empty()) {
        change.removed.push_back(nullptr);  // ^as reads up to a null
        g_variant_builder_add(removed.get(), "(i^as)", menu[i].id, change.removed.data());
      }
      any = any || !change.updated.empty() || !change.removed.empty();
    }
    GVariantPtr updated_props = updated.end(), removed_props = removed.end();
    if (any)
      emit(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
           g_variant_new("(@a(ia{sv})@a(ias))", updated_props.get(), removed_props.get()));
  }

  // --- listeners ---

  void icon_event(MouseButton button) const {
    TrayIconEvent event;
    event.kind = TrayIconEvent::Kind::click;
    event.button = button;
    event.state = ButtonState::up;
    event.id = item.id;
    auto notify = on_icon;  // a copy: the listener may destroy the tray
    if (notify) notify(event);
  }

  void menu_clicks(const std::vector<std::string>& ids) const {
    auto notify = on_menu;  // a copy: the listener may destroy the tray
    if (notify)
      for (const auto& id : ids) notify(id);
  }

  // --- org.kde.StatusNotifierItem ---
  // SNI has no press, double click or hover: a host reports a finished click only. The context
  // menu comes from the dbusmenu, which the host shows itself; scrolling means nothing.

  void activate(GVariant*, GDBusMethodInvocation* call) {
    g_dbus_method_invocation_return_value(call, nullptr);
    icon_event(MouseButton::left);
  }
  void secondary_activate(GVariant*, GDBusMethodInvocation* call) {
    g_dbus_method_invocation_return_value(call, nullptr);
    icon_event(MouseButton::middle);
  }
  void nothing_to_do(GVariant*, GDBusMethodInvocation* call) { g_dbus_method_invocation_return_value(call, nullptr); }

  // --- com.canonical.dbusmenu ---

  static void invalid(GDBusMethodInvocation* call, const char* message) {
    g_dbus_method_invocation_return_error_literal(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, message);
  }

  void get_layout(GVariant* args, GDBusMethodInvocation* call) {
    gint32 parent = 0, depth = 0;
    g_variant_get_child(args, 0, "i", &parent);
    g_variant_get_child(args, 1, "i", &depth);
    auto names = GVariantPtr::adopt(g_variant_get_child_value(args, 2));
    if (!known(parent)) return invalid(call, "no such menu item");
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth, string_list(names.get())).get()));
  }

  void get_group_properties(GVariant* args, GDBusMethodInvocation* call) {
    auto ids_value = GVariantPtr::adopt(g_variant_get_child_value(args, 0));
    auto names_value = GVariantPtr::adopt(g_variant_get_child_value(args, 1));
    const PropertyNames names = string_list(names_value.get());
    std::vector<std::int32_t> ids = group_ids(ids_value.get()).known;  // unknown ids are left out
    if (g_variant_n_children(ids_value.get()) == 0) {  // no ids: every item
      ids.push_back(0);
      for (const auto& m : menu) ids.push_back(m.id);
    }
    VariantBuilder b(G_VARIANT_TYPE("a(ia{sv})"));
    for (std::int32_t id : ids)
      g_variant_builder_add(b.get(), "(i@a{sv})", id, property_dict(properties_of(id), names).get());
    g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", b.end().get()));
  }

  void get_property(GVariant* args, GDBusMethodInvocation* call) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(args, "(i&s)", &id, &name);
    if (!known(id)) return invalid(call, "no such menu item");
    const Properties props = properties_of(id);
    auto it = std::find_if(props.begin(), props.end(), [&](const auto& p) { return !std::strcmp(p.first, name); });
    if (it == props.end()) return invalid(call, "the menu item has no such property");
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", it->second.get()));
  }

  void event(GVariant* args, GDBusMethodInvocation* call) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get_child(args, 0, "i", &id);
    g_variant_get_child(args, 1, "&s", &name);
    if (!known(id)) return invalid(call, "no such menu item");
    std::vector<std::string> clicked;
    if (auto item_id = clicked_item(id, name)) clicked.push_back(std::move(*item_id));
    g_dbus_method_invocation_return_value(call, nullptr);
    menu_clicks(clicked);  // last: the listener may destroy the tray
  }

  // A click on an item counts once per call, however often the group repeats it: a host
  // sends one event per item it reports.
  void event_group(GVariant* args, GDBusMethodInvocation* call) {
    auto events = GVariantPtr::adopt(g_variant_get_child_value(args, 0));
    const gsize count = g_variant_n_children(events.get());
    const Slots slots(menu);
    std::vector<bool> clicked_slot(slots.size());
    std::vector<std::string> clicked;
    std::vector<std::int32_t> unknown;
    bool any_known = false;
    for (gsize i = 0; i < count; ++i) {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get_child(events.get(), i, "(i&svu)", &id, &name, nullptr, nullptr);
      const auto slot = slots.of(id);
      if (!slot) {
        unknown.push_back(id);
        continue;
      }
      any_known = true;
      if (clicked_slot[*slot]) continue;
      if (auto item_id = clicked_item(id, name)) {
        clicked_slot[*slot] = true;
        clicked.push_back(std::move(*item_id));
      }
    }
    if (count > 0 && !any_known) return invalid(call, "no such menu item");
    make_distinct(unknown);
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, unknown.data(), unknown.size(),
                                                               sizeof(std::int32_t))));
    menu_clicks(clicked);  // last: the listener may destroy the tray
  }

  void about_to_show(GVariant* args, GDBusMethodInvocation* call) {
    gint32 id = 0;
    g_variant_get(args, "(i)", &id);
    if (!known(id)) return invalid(call, "no such menu item");
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));  // the layout is always current
  }

  void about_to_show_group(GVariant* args, GDBusMethodInvocation* call) {
    auto ids = GVariantPtr::adopt(g_variant_get_child_value(args, 0));
    const std::vector<std::int32_t> unknown = group_ids(ids.get()).unknown;
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                            g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, unknown.data(), unknown.size(),
                                                      sizeof(std::int32_t))));
  }

  // --- GDBus entry points ---

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                        GVariant* args, GDBusMethodInvocation* call, gpointer data) {
    const Method* method = find_method(interface, name);
    if (!method)
      return g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                   "no method %s on %s", name, interface);
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE(method->args)))
      return g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "%s takes %s, not %s",
                                                   name, method->args, g_variant_get_type_string(args));
    (static_cast<Impl*>(data)->*method->handler)(args, call);
  }
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                   const gchar* name, GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GVariantPtr value =
        std::string_view(interface) == kMenuInterface ? menu_property(name) : item_property(self->item, name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value.release();  // GDBus takes the (full) reference
  }
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->name_owned = true;
    self->register_with_watcher();
  }
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->name_owned = false; }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = true;
    self->retry.reset();
    self->failed_attempts = 0;
    self->register_with_watcher();  // a new or restarted watcher knows nothing of us
    self->ask_for_host();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = false;
    self->retry.reset();
    self->outdate_host_question();  // its answer would come from the watcher that left
    self->host_registered = false;
  }
};

namespace {

using Method = SniTray::Impl::Method;
using Impl = SniTray::Impl;

const Method kMethods[] = {
    {kItemInterface, "Activate", "(ii)", &Impl::activate},
    {kItemInterface, "SecondaryActivate", "(ii)", &Impl::secondary_activate},
    {kItemInterface, "ContextMenu", "(ii)", &Impl::nothing_to_do},
    {kItemInterface, "Scroll", "(is)", &Impl::nothing_to_do},
    {kMenuInterface, "GetLayout", "(iias)", &Impl::get_layout},
    {kMenuInterface, "GetGroupProperties", "(aias)", &Impl::get_group_properties},
    {kMenuInterface, "GetProperty", "(is)", &Impl::get_property},
    {kMenuInterface, "Event", "(isvu)", &Impl::event},
    {kMenuInterface, "EventGroup", "(a(isvu))", &Impl::event_group},
    {kMenuInterface, "AboutToShow", "(i)", &Impl::about_to_show},
    {kMenuInterface, "AboutToShowGroup", "(ai)", &Impl::about_to_show_group},
};

}  // namespace

const Method* SniTray::Impl::find_method(std::string_view interface, std::string_view name) {
  for (const Method& m : kMethods)
    if (interface == m.interface && name == m.name) return &m;
  return nullptr;
}

// The table and the introspection data describe the same methods with the same arguments, or
// the tray is not exported: a method left out would answer UnknownMethod to every host.
std::optional<std::string> SniTray::Impl::table_mismatch() {
  std::size_t described = 0;
  for (GDBusInterfaceInfo** iface = introspection()->interfaces; *iface; ++iface)
    for (GDBusMethodInfo** m = (*iface)->methods; m && *m; ++m, ++described) {
      std::string args = "(";
      for (GDBusArgInfo** a = (*m)->in_args; a && *a; ++a) args += (*a)->signature;
      args += ")";
      const Method* entry = find_method((*iface)->name, (*m)->name);
      if (!entry) return std::string("no handler for ") + (*iface)->name + "." + (*m)->name;
      if (args != entry->args) return std::string("the handler of ") + (*m)->name + " takes " + entry->args + ", not " + args;
    }
  if (described != std::size(kMethods)) return std::string("the method table lists methods the interfaces do not");
  return std::nullopt;
}

Result<std::unique_ptr<SniTray>> SniTray::create(const TrayModel& model, MenuListener on_menu, IconListener on_icon) {
  if (auto mismatch = Impl::table_mismatch()) return make_error("the tray's D-Bus methods are wired wrong: " + *mismatch);
  auto impl = std::make_unique<Impl>();
  impl->item = item_properties(model);
  impl->menu = impl->with_ids(model.menu);
  impl->on_menu = std::move(on_menu);
  impl->on_icon = std::move(on_icon);
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_tray_counter);

  // Each tray has a connection of its own: the object paths are fixed by the protocol, so two
  // trays could not share one, and closing it is how the item leaves the bus at once.
  GErrorSlot error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (address)
    impl->bus = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
  if (!impl->bus) return make_error("the session bus is not reachable: " + error.message());
  impl->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  g_dbus_connection_add_filter(impl->bus.get(), &note_large_messages, nullptr, nullptr);

  static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get_property, nullptr, {}};
  GDBusNodeInfo* info = introspection();
  const char* paths[2] = {kItemPath, kMenuPath};
  for (int i = 0; i < 2; ++i) {
    const guint id = g_dbus_connection_register_object(impl->bus.get(), paths[i], info->interfaces[i], &vtable,
                                                       impl.get(), nullptr, error.out());
    if (!id) return make_error("cannot export the tray: " + error.message());
    impl->objects[i] = BusObjectId(impl->bus.get(), id);
  }
  impl->owner = BusNameOwnerId(g_bus_own_name_on_connection(impl->bus.get(), impl->bus_name.c_str(),
                                                            G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &Impl::on_name_acquired,
                                                            &Impl::on_name_lost, impl.get(), nullptr));
  impl->follow_watcher_signals();  // before the watch: no signal of a new watcher is missed
  impl->watch = BusNameWatchId(g_bus_watch_name_on_connection(impl->bus.get(), kWatcherName,
                                                              G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::on_watcher_appeared,
                                                              &Impl::on_watcher_vanished, impl.get(), nullptr));
  return std::unique_ptr<SniTray>(new SniTray(std::move(impl)));
}

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SniTray::~SniTray() = default;

const std::string& SniTray::bus_name() const { return impl_->bus_name; }

bool SniTray::host_registered() const { return impl_->host_registered; }

Result<void> SniTray::update(const TrayModel& model) {
  Impl& d = *impl_;
  ItemProperties next = item_properties(model);
  next.id = d.item.id;  // the id names the item for its whole life
  const bool icon_changed = !same_pixmaps(next.icon, d.item.icon);
  const bool title_changed = next.title != d.item.title;
  const bool tooltip_changed = next.tooltip != d.item.tooltip;
  d.item = std::move(next);
  std::vector<MenuItem> before = std::exchange(d.menu, d.with_ids(model.menu));
  if (icon_changed) d.emit(kItemPath, kItemInterface, "NewIcon");
  if (title_changed) d.emit(kItemPath, kItemInterface, "NewTitle");
  if (tooltip_changed) d.emit(kItemPath, kItemInterface, "NewToolTip");
  d.announce_menu(before);
  return {};
}

}  // namespace platform::linux_backend

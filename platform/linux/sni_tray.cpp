#include "sni_tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace platform::linux_backend {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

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

GVariant* pixmaps_variant(const std::vector<IconPixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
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
GVariant* item_property(const ItemProperties& p, std::string_view name) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(p.id.c_str());
  if (name == "Title") return g_variant_new_string(p.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps_variant(p.icon);
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps_variant({});
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), p.tooltip.c_str(), "");
  // Hosts call Activate on a left click only while this is false; with true they would open the
  // menu on either button. So the menu is on the right button only and the model's
  // menu_on_left_click has no say here.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// --- The menu ------------------------------------------------------------------------------

// Menu item ids are positions: 0 is the root, entry i is i + 1. The menu is always replaced
// whole, and every replacement bumps the layout revision, so hosts refetch before clicking.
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

GVariant* entry_properties(const MenuEntryModel& e, const PropertyNames& names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name))
      g_variant_builder_add(&b, "{sv}", name, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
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
  return g_variant_builder_end(&b);
}

GVariant* root_properties(const PropertyNames& names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (wanted(names, "children-display")) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&b);
}

GVariant* layout_node(int id, GVariant* properties, const std::vector<GVariant*>& children) {
  GVariantBuilder kids;
  g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
  for (GVariant* child : children) g_variant_builder_add(&kids, "v", child);
  return g_variant_new("(i@a{sv}@av)", id, properties, g_variant_builder_end(&kids));
}

bool same_entry(const MenuEntryModel& a, const MenuEntryModel& b) {
  return a.kind == b.kind && a.id == b.id && a.text == b.text && a.enabled == b.enabled && a.checked == b.checked;
}

PropertyNames string_list(GVariant* strv) {
  PropertyNames out;
  gsize n = 0;
  const gchar** names = g_variant_get_strv(strv, &n);
  for (gsize i = 0; i < n; ++i) out.emplace_back(names[i]);
  g_free(names);
  return out;
}

std::atomic<unsigned> g_tray_counter{0};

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
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = nullptr;
  std::string bus_name;
  guint object_id[2] = {0, 0};
  guint own_id = 0, watch_id = 0;
  bool name_owned = false, watcher_present = false;
  guint retry_source = 0;
  int failed_attempts = 0;

  ItemProperties item;
  std::vector<MenuEntryModel> menu;
  std::uint32_t revision = 1;
  MenuListener on_menu;
  IconListener on_icon;

  ~Impl() {
    cancel_retry();
    if (cancellable) g_cancellable_cancel(cancellable);
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    for (guint id : object_id)
      if (id) g_dbus_connection_unregister_object(bus, id);
    if (bus) {
      // A private connection: closing it drops the name at once, so hosts remove the icon.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (cancellable) g_object_unref(cancellable);
  }

  void emit(const char* path, const char* interface, const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, args, nullptr);
  }

  void register_with_watcher() {
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                           &Impl::on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
      static_cast<Impl*>(data)->failed_attempts = 0;
      return;
    }
    // Cancelled means the tray is gone, and `data` with it.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (!cancelled) static_cast<Impl*>(data)->retry_later();
  }

  void retry_later() {
    if (!watcher_present || retry_source || failed_attempts >= kRegisterAttempts) return;
    retry_source = g_timeout_add(kFirstRetryMs << failed_attempts++, &Impl::on_retry, this);
  }

  static gboolean on_retry(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->retry_source = 0;
    self->register_with_watcher();
    return G_SOURCE_REMOVE;
  }

  void cancel_retry() {
    if (retry_source) g_source_remove(retry_source);
    retry_source = 0;
  }

  const MenuEntryModel* entry(int id) const {
    return id >= 1 && static_cast<std::size_t>(id) <= menu.size() ? &menu[static_cast<std::size_t>(id - 1)] : nullptr;
  }
  bool known(int id) const { return id == 0 || entry(id) != nullptr; }

  GVariant* layout(int parent, int depth, const PropertyNames& names) const {
    if (parent != 0) return layout_node(parent, entry_properties(*entry(parent), names), {});
    std::vector<GVariant*> children;
    if (depth != 0)
      for (std::size_t i = 0; i < menu.size(); ++i)
        children.push_back(layout_node(static_cast<int>(i + 1), entry_properties(menu[i], names), {}));
    return layout_node(0, root_properties(names), children);
  }

  GVariant* properties_of(int id, const PropertyNames& names) const {
    return id == 0 ? root_properties(names) : entry_properties(*entry(id), names);
  }

  // The menu item's id when the event is a click on something clickable.
  std::optional<std::string> clicked_item(int id, std::string_view event) const {
    const MenuEntryModel* e = entry(id);
    if (!e || event != "clicked" || e->kind == MenuEntryModel::Kind::separator || !e->enabled) return std::nullopt;
    return e->id;
  }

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

  void item_method(const std::string& method, GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // SNI has no press, double click or hover: a host reports a finished click only. The
    // context menu comes from the dbusmenu, which the host shows itself; scrolling means nothing.
    if (method == "Activate") icon_event(MouseButton::left);
    if (method == "SecondaryActivate") icon_event(MouseButton::middle);
  }

  void menu_method(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
    auto invalid = [invocation](const char* message) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, message);
    };
    if (method == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      const PropertyNames wanted_names = string_list(names);
      g_variant_unref(names);
      if (!known(parent)) return invalid("no such menu item");
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth, wanted_names)));
    } else if (method == "GetGroupProperties") {
      GVariant *ids = nullptr, *names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      const PropertyNames wanted_names = string_list(names);
      gsize n = 0;
      const auto* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
      std::vector<int> list(raw, raw + n);
      g_variant_unref(ids);
      g_variant_unref(names);
      if (list.empty())  // no ids: every item
        for (int id = 0; id <= static_cast<int>(menu.size()); ++id) list.push_back(id);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      for (int id : list)
        if (known(id)) g_variant_builder_add(&b, "(i@a{sv})", id, properties_of(id, wanted_names));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (method == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!known(id)) return invalid("no such menu item");
      GVariant* props = properties_of(id, {name});
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
      if (!value) return invalid("the menu item has no such property");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 timestamp = 0;
      g_variant_get(params, "(i&svu)", &id, &event, &data, &timestamp);
      g_variant_unref(data);
      if (!known(id)) return invalid("no such menu item");
      std::vector<std::string> clicked;
      if (auto item_id = clicked_item(id, event)) clicked.push_back(std::move(*item_id));
      g_dbus_method_invocation_return_value(invocation, nullptr);
      menu_clicks(clicked);
    } else if (method == "EventGroup") {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      guint32 timestamp = 0;
      std::vector<std::string> clicked;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::size_t count = 0, failed = 0;
      while (g_variant_iter_loop(it, "(i&svu)", &id, &event, &data, &timestamp)) {
        ++count;
        if (!known(id)) {
          ++failed;
          g_variant_builder_add(&errors, "i", id);
        } else if (auto item_id = clicked_item(id, event)) {
          clicked.push_back(std::move(*item_id));
        }
      }
      g_variant_iter_free(it);
      if (count > 0 && failed == count) {
        g_variant_builder_clear(&errors);
        return invalid("no such menu item");
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      menu_clicks(clicked);
    } else if (method == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(params, "(i)", &id);
      if (!known(id)) return invalid("no such menu item");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));  // the layout is always current
    } else if (method == "AboutToShowGroup") {
      GVariant* ids = nullptr;
      g_variant_get(params, "(@ai)", &ids);
      gsize n = 0;
      const auto* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      for (gsize i = 0; i < n; ++i)
        if (!known(raw[i])) g_variant_builder_add(&errors, "i", raw[i]);
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                      g_variant_builder_end(&errors)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method.c_str());
    }
  }

  static GVariant* menu_property(std::string_view name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // GDBus entry points.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::string_view(interface) == kMenuInterface)
      self->menu_method(method, params, invocation);
    else
      self->item_method(method, invocation);
  }
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                   const gchar* name, GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GVariant* value =
        std::string_view(interface) == kMenuInterface ? menu_property(name) : item_property(self->item, name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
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
    self->cancel_retry();
    self->failed_attempts = 0;
    self->register_with_watcher();  // a new or restarted watcher knows nothing of us
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = false;
    self->cancel_retry();
  }
};

Result<std::unique_ptr<SniTray>> SniTray::create(const TrayModel& model, MenuListener on_menu, IconListener on_icon) {
  auto impl = std::make_unique<Impl>();
  impl->item = item_properties(model);
  impl->menu = model.menu;
  impl->on_menu = std::move(on_menu);
  impl->on_icon = std::move(on_icon);
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_tray_counter);

  // Each tray has a connection of its own: the object paths are fixed by the protocol, so two
  // trays could not share one, and closing it is how the item leaves the bus at once.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    impl->bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!impl->bus) {
    std::string message = std::string("the session bus is not reachable: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return make_error(std::move(message));
  }
  impl->cancellable = g_cancellable_new();

  static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get_property, nullptr, {}};
  GDBusNodeInfo* info = introspection();
  const char* paths[2] = {kItemPath, kMenuPath};
  for (int i = 0; i < 2; ++i) {
    impl->object_id[i] = g_dbus_connection_register_object(impl->bus, paths[i], info->interfaces[i], &vtable,
                                                           impl.get(), nullptr, &error);
    if (!impl->object_id[i]) {
      std::string message = std::string("cannot export the tray: ") + error->message;
      g_clear_error(&error);
      return make_error(std::move(message));
    }
  }
  impl->own_id = g_bus_own_name_on_connection(impl->bus, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                              &Impl::on_name_acquired, &Impl::on_name_lost, impl.get(), nullptr);
  impl->watch_id = g_bus_watch_name_on_connection(impl->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Impl::on_watcher_appeared, &Impl::on_watcher_vanished,
                                                  impl.get(), nullptr);
  return std::unique_ptr<SniTray>(new SniTray(std::move(impl)));
}

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SniTray::~SniTray() = default;

const std::string& SniTray::bus_name() const { return impl_->bus_name; }

Result<void> SniTray::update(const TrayModel& model) {
  Impl& d = *impl_;
  ItemProperties next = item_properties(model);
  next.id = d.item.id;  // the id names the item for its whole life
  const bool icon_changed = !same_pixmaps(next.icon, d.item.icon);
  const bool title_changed = next.title != d.item.title;
  const bool tooltip_changed = next.tooltip != d.item.tooltip;
  const bool menu_changed = !std::equal(model.menu.begin(), model.menu.end(), d.menu.begin(), d.menu.end(), same_entry);
  d.item = std::move(next);
  d.menu = model.menu;
  if (icon_changed) d.emit(kItemPath, kItemInterface, "NewIcon");
  if (title_changed) d.emit(kItemPath, kItemInterface, "NewTitle");
  if (tooltip_changed) d.emit(kItemPath, kItemInterface, "NewToolTip");
  if (menu_changed) {
    ++d.revision;
    d.emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", d.revision, 0));
  }
  return {};
}

}  // namespace platform::linux_backend

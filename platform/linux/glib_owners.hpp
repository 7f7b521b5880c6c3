#pragma once
// Owners for what GLib hands out besides GObjects: memory, variants, errors, byte buffers,
// key files and the numeric ids of sources and bus registrations. Each frees its resource
// exactly once, so an early return cannot leak one.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "gobject_ptr.hpp"

namespace platform::linux_backend {

namespace glib_detail {
struct Free {
  void operator()(void* p) const { g_free(p); }
};
struct StrvFree {
  void operator()(gchar** p) const { g_strfreev(p); }
};
struct BytesUnref {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
struct KeyFileFree {
  void operator()(GKeyFile* p) const { g_key_file_free(p); }
};
struct MainLoopUnref {
  void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
};
struct IOChannelUnref {
  void operator()(GIOChannel* p) const { g_io_channel_unref(p); }
};
struct VariantIterFree {
  void operator()(GVariantIter* p) const { g_variant_iter_free(p); }
};
inline void remove_source(guint id) { g_source_remove(id); }
inline void unregister_object(GDBusConnection* bus, guint id) { g_dbus_connection_unregister_object(bus, id); }
}  // namespace glib_detail

// g_free'd memory: strings (gchar*), and arrays such as g_variant_get_strv's.
template <class T = gchar>
using GFreePtr = std::unique_ptr<T, glib_detail::Free>;
using GCharPtr = GFreePtr<gchar>;
// A NULL-terminated string array freed with g_strfreev.
using GStrvPtr = std::unique_ptr<gchar*, glib_detail::StrvFree>;
using GBytesPtr = std::unique_ptr<GBytes, glib_detail::BytesUnref>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, glib_detail::KeyFileFree>;
using GVariantIterPtr = std::unique_ptr<GVariantIter, glib_detail::VariantIterFree>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, glib_detail::MainLoopUnref>;
using GIOChannelPtr = std::unique_ptr<GIOChannel, glib_detail::IOChannelUnref>;

// The text of a g_free'd string, or "" for none; takes the string over.
inline std::string take_gstring(gchar* s) {
  GCharPtr owned(s);
  return owned ? std::string(owned.get()) : std::string();
}

// An owning, never floating, GVariant reference. Constructors of GLib (g_variant_new_*,
// g_variant_builder_end) return floating references: `sink` takes those. Functions that return
// a full reference (g_variant_get_child_value, g_dbus_connection_call_finish) go to `adopt`.
// Passing get() to a function that sinks its argument is safe: it adds a reference of its own.
class GVariantPtr {
 public:
  GVariantPtr() = default;
  static GVariantPtr sink(GVariant* v) { return GVariantPtr(v ? g_variant_ref_sink(v) : nullptr); }
  static GVariantPtr adopt(GVariant* v) { return GVariantPtr(v); }
  static GVariantPtr ref(GVariant* v) { return GVariantPtr(v ? g_variant_ref(v) : nullptr); }
  GVariantPtr(const GVariantPtr& other) : v_(other.v_ ? g_variant_ref(other.v_) : nullptr) {}
  GVariantPtr(GVariantPtr&& other) noexcept : v_(std::exchange(other.v_, nullptr)) {}
  GVariantPtr& operator=(GVariantPtr other) noexcept {
    std::swap(v_, other.v_);
    return *this;
  }
  ~GVariantPtr() {
    if (v_) g_variant_unref(v_);
  }
  GVariant* get() const { return v_; }
  GVariant* release() { return std::exchange(v_, nullptr); }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  explicit GVariantPtr(GVariant* v) : v_(v) {}
  GVariant* v_ = nullptr;
};

// A GVariantBuilder on the stack: cleared on destruction unless ended.
class VariantBuilder {
 public:
  explicit VariantBuilder(const GVariantType* type) { g_variant_builder_init(&b_, type); }
  ~VariantBuilder() {
    if (!ended_) g_variant_builder_clear(&b_);
  }
  VariantBuilder(const VariantBuilder&) = delete;
  VariantBuilder& operator=(const VariantBuilder&) = delete;
  GVariantBuilder* get() { return &b_; }
  // Adds one value of a definite type; a floating one is sunk into the container.
  void add_value(GVariant* value) { g_variant_builder_add_value(&b_, value); }
  GVariantPtr end() {
    ended_ = true;
    return GVariantPtr::sink(g_variant_builder_end(&b_));
  }

 private:
  GVariantBuilder b_;
  bool ended_ = false;
};

// A GError out-parameter that frees what it catches.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { g_clear_error(&e_); }
  // For a `GError**` parameter; a previous error is dropped first.
  GError** out() {
    g_clear_error(&e_);
    return &e_;
  }
  const GError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string message(const char* otherwise = "unknown error") const { return e_ ? e_->message : otherwise; }
  bool matches(GQuark domain, int code) const { return g_error_matches(e_, domain, code); }

 private:
  GError* e_ = nullptr;
};

// A numeric id GLib hands out and takes back by one call: a source, a bus-name owner or watch.
template <auto Release>
class UniqueId {
 public:
  UniqueId() = default;
  explicit UniqueId(guint id) : id_(id) {}
  UniqueId(UniqueId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  UniqueId& operator=(UniqueId&& other) noexcept {
    if (this != &other) reset(std::exchange(other.id_, 0));
    return *this;
  }
  UniqueId(const UniqueId&) = delete;
  UniqueId& operator=(const UniqueId&) = delete;
  ~UniqueId() { reset(); }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  // For a source that has just run for the last time: GLib removed it already.
  void forget() { id_ = 0; }
  void reset(guint id = 0) {
    if (id_) Release(id_);
    id_ = id;
  }

 private:
  guint id_ = 0;
};

using SourceId = UniqueId<&glib_detail::remove_source>;
using BusNameOwnerId = UniqueId<&g_bus_unown_name>;
using BusNameWatchId = UniqueId<&g_bus_unwatch_name>;

// An id that belongs to one connection: an exported object or a signal subscription. Holds a
// reference to the connection so the id is given back to the one it came from.
template <auto Release>
class ConnectionId {
 public:
  ConnectionId() = default;
  ConnectionId(GDBusConnection* bus, guint id) : bus_(id ? GObjectPtr<GDBusConnection>::ref(bus) : GObjectPtr<GDBusConnection>()), id_(id) {}
  ConnectionId(ConnectionId&& other) noexcept : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  ConnectionId& operator=(ConnectionId&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ConnectionId(const ConnectionId&) = delete;
  ConnectionId& operator=(const ConnectionId&) = delete;
  ~ConnectionId() { reset(); }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_) Release(bus_.get(), id_);
    id_ = 0;
    bus_ = {};
  }

 private:
  GObjectPtr<GDBusConnection> bus_;
  guint id_ = 0;
};

using BusObjectId = ConnectionId<&glib_detail::unregister_object>;
using SignalSubscription = ConnectionId<&g_dbus_connection_signal_unsubscribe>;

}  // namespace platform::linux_backend

// The store plugin: the registry of open stores and the page's operations on them.
#include <cstdint>
#include <filesystem>
#include <map>

#include "platform/fatal.hpp"
#include "platform/plugins/store.hpp"

namespace platform {
namespace {

// One entry per resolved path; the page addresses a store through its resource id, which
// stays the same for every load of that path.
class StoreRegistry {
 public:
  struct Entry {
    std::uint64_t rid = 0;
    std::shared_ptr<Store> store;
  };

  Entry open(const std::string& path, const StoreOptions& options) {
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(path);
    if (it != by_path_.end()) return it->second;
    Entry entry{next_rid_++, Store::open(path, options)};
    by_path_.emplace(path, entry);
    by_rid_.emplace(entry.rid, entry.store);
    return entry;
  }

  std::optional<Entry> find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<Store> by_rid(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = by_rid_.find(rid);
    return it == by_rid_.end() ? nullptr : it->second;
  }

  std::vector<std::shared_ptr<Store>> all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Store>> out;
    for (const auto& [path, entry] : by_path_) out.push_back(entry.store);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> by_path_;
  std::map<std::uint64_t, std::shared_ptr<Store>> by_rid_;
  std::uint64_t next_rid_ = 1;
};

std::string resolve(const AppHandle& app, std::string_view path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(app.paths().app_data) / p;
  return p.lexically_normal().string();
}

// Page paths name a file inside the data folder: a page must not reach the rest of the disk.
Result<std::string> resolve_page_path(const AppHandle& app, const Json& args) {
  auto it = args.find("path");
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return Error("invalid args `path`: expected a non-empty string");
  const std::string& text = it->get_ref<const std::string&>();
  std::filesystem::path p(text);
  if (p.is_absolute()) return Error("store path must be relative to the data folder: " + text);
  for (const auto& part : p)
    if (part == "..") return Error("store path must stay inside the data folder: " + text);
  return resolve(app, text);
}

Result<StoreOptions> page_options(const Json& args) {
  StoreOptions options;
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return options;
  if (!it->is_object()) return Error("invalid args `options`: expected an object");
  const Json& o = *it;
  if (auto a = o.find("autoSave"); a != o.end() && !a->is_null()) {
    if (a->is_boolean()) {
      if (!a->get<bool>()) options.auto_save.reset();
    } else if (a->is_number_unsigned()) {
      options.auto_save = std::chrono::milliseconds(a->get<std::uint64_t>());
    } else {
      return Error("invalid args `options.autoSave`: expected a boolean or a number of milliseconds");
    }
  }
  if (auto d = o.find("defaults"); d != o.end() && !d->is_null()) {
    if (!d->is_object()) return Error("invalid args `options.defaults`: expected an object");
    options.defaults = *d;
  }
  if (auto c = o.find("createNew"); c != o.end() && c->is_boolean()) options.create_new = c->get<bool>();
  return options;
}

Result<std::string> key_arg(const Json& args) {
  auto it = args.find("key");
  if (it == args.end() || !it->is_string()) return Error("invalid args `key`: expected a string");
  return it->get<std::string>();
}

class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }

  Result<void> init(AppHandle& app, const Json&) override {
    app.manage<StoreRegistry>();
    return {};
  }

  std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) override {
    auto* registry = app.try_state<StoreRegistry>();
    if (!registry) return Result<Json>(Error("store plugin not initialised"));
    const std::string& op = request.operation;
    const Json& args = request.args;

    if (op == "load") {
      auto path = resolve_page_path(app, args);
      if (!path) return Result<Json>(path.error());
      auto options = page_options(args);
      if (!options) return Result<Json>(options.error());
      return Result<Json>(Json(registry->open(*path, *options).rid));
    }
    if (op == "get_store") {
      auto path = resolve_page_path(app, args);
      if (!path) return Result<Json>(path.error());
      auto entry = registry->find(*path);
      return Result<Json>(entry ? Json(entry->rid) : Json(nullptr));
    }

    static const char* const kStoreOps[] = {"get",    "set",  "delete", "has",    "keys",  "values",
                                            "entries", "length", "save", "reload", "clear", "reset"};
    bool known = false;
    for (const char* name : kStoreOps) known = known || op == name;
    if (!known) return std::nullopt;

    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_unsigned())
      return Result<Json>(Error("invalid args `rid`: expected a resource id"));
    auto store = registry->by_rid(rid->get<std::uint64_t>());
    if (!store) return Result<Json>(Error("resource id " + rid->dump() + " is invalid"));
    return run(*store, op, args);
  }

  void on_exit(AppHandle& app) override {
    auto* registry = app.try_state<StoreRegistry>();
    if (!registry) return;
    for (const auto& store : registry->all()) (void)store->save();  // failures are dropped at exit
  }

 private:
  static Result<Json> run(Store& store, const std::string& op, const Json& args) {
    if (op == "keys") return Json(store.keys());
    if (op == "values") return Json(store.values());
    if (op == "length") return Json(store.length());
    if (op == "entries") {
      Json out = Json::array();
      for (auto& [key, value] : store.entries()) out.push_back(Json::array({key, std::move(value)}));
      return out;
    }
    if (op == "save" || op == "reload") {
      auto done = op == "save" ? store.save() : store.reload();
      if (!done) return done.error();
      return Json(nullptr);
    }
    if (op == "clear" || op == "reset") {
      op == "clear" ? store.clear() : store.reset();
      return Json(nullptr);
    }

    auto key = key_arg(args);
    if (!key) return key.error();
    if (op == "get") {
      auto value = store.get(*key);
      return Json::array({value ? *value : Json(nullptr), value.has_value()});
    }
    if (op == "set") {
      auto value = args.find("value");
      store.set(*key, value == args.end() ? Json(nullptr) : *value);
      return Json(nullptr);
    }
    if (op == "delete") return Json(store.remove(*key));
    return Json(store.has(*key));  // "has"
  }
};

}  // namespace

Result<std::shared_ptr<Store>> settings_store(const AppHandle& app, std::string_view path) {
  auto* registry = app.try_state<StoreRegistry>();
  if (!registry) fatal("the store plugin is not registered");
  return registry->open(resolve(app, path), StoreOptions{}).store;
}

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace platform

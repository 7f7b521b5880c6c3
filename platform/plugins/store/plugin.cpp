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
  // Each entry pairs a resource id with its store; `by_path_` holds the whole entry and `by_rid_`
  // holds the same store under its id.
  struct Entry {
    std::uint64_t rid = 0;
    std::shared_ptr<Store> store;
  };

  // The path must already be resolved, since it is the map key. A second open of a known path
  // returns the first entry unchanged and ignores the new options. Otherwise the store is opened
  // while the registry lock is held, and it takes the next id.
  Entry open(const std::string& path, const StoreOptions& options) {
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(path);
    if (it != by_path_.end()) return it->second;
    Entry entry{next_rid_++, Store::open(path, options)};
    by_path_.emplace(path, entry);
    by_rid_.emplace(entry.rid, entry.store);
    return entry;
  }

  // Looks up only and never opens, so a path that was never loaded gives nullopt.
  std::optional<Entry> find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return std::nullopt;
    return it->second;
  }

  // Gives nullptr for any id that was never handed out, including 0.
  std::shared_ptr<Store> by_rid(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = by_rid_.find(rid);
    return it == by_rid_.end() ? nullptr : it->second;
  }

  // Copies the shared pointers out so the caller can save each store after the registry lock is
  // released.
  std::vector<std::shared_ptr<Store>> all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Store>> out;
    for (const auto& [path, entry] : by_path_) out.push_back(entry.store);
    return out;
  }

 private:
  // Guards both maps and `next_rid_`; it is mutable so the const lookups can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, Entry> by_path_;
  std::map<std::uint64_t, std::shared_ptr<Store>> by_rid_;
  // Starts at 1, so id 0 never names a store.
  std::uint64_t next_rid_ = 1;
};

// A relative path is joined onto the app data folder and an absolute one is kept. The result is
// normalised, so "a/./b.json" and "a/b.json" reach the same registry key.
std::string resolve(const AppHandle& app, std::string_view path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(app.paths().app_data) / p;
  return p.lexically_normal().string();
}

// Page paths name a file inside the data folder: a page must not reach the rest of the disk.
Result<std::string> page_path(const ArgReader& args) {
  // A missing or empty `path` fails here with the reader's own error.
  auto text = args.non_empty_string("path");
  if (!text) return text.error();
  std::filesystem::path p(*text);
  if (p.is_absolute()) return Error("store path must be relative to the data folder: " + *text);
  // Any ".." component is refused, even one that would stay inside, such as "a/../b.json".
  for (const auto& part : p)
    if (part == "..") return Error("store path must stay inside the data folder: " + *text);
  // Returns the text as given; joining and normalising happen later in `resolve`.
  return text;
}

struct LoadArgs {
  std::string path;
  StoreOptions options;
};

// With no `options` member the default StoreOptions are used; with one, each member that is absent
// or null keeps its default.
Result<LoadArgs> load_args(const ArgReader& args) {
  auto path = page_path(args);
  if (!path) return path.error();
  LoadArgs out{std::move(*path), StoreOptions{}};
  const Json* given = args.member("options");
  if (!given) return out;
  if (!given->is_object()) return ArgReader::invalid("options", "an object");
  const Json& o = *given;
  // `true` keeps the default delay, `false` turns auto-save off, and an unsigned integer such as
  // 250 sets a 250 ms delay. Negative and fractional numbers are rejected.
  if (auto a = o.find("autoSave"); a != o.end() && !a->is_null()) {
    if (a->is_boolean()) {
      // An empty `auto_save` makes Store::changed return before it starts any timer.
      if (!a->get<bool>()) out.options.auto_save.reset();
    } else if (a->is_number_unsigned()) {
      out.options.auto_save = std::chrono::milliseconds(a->get<std::uint64_t>());
    } else {
      return ArgReader::invalid("options.autoSave", "a boolean or a number of milliseconds");
    }
  }
  if (auto d = o.find("defaults"); d != o.end() && !d->is_null()) {
    if (!d->is_object()) return ArgReader::invalid("options.defaults", "an object");
    out.options.defaults = *d;
  }
  // A `createNew` that is not a boolean is ignored instead of rejected, unlike the other options.
  if (auto c = o.find("createNew"); c != o.end() && c->is_boolean()) out.options.create_new = c->get<bool>();
  return out;
}

Result<std::uint64_t> rid_of(const ArgReader& args) { return args.unsigned_number("rid", "a resource id"); }

// Fails when `init` has not run, because the registry is created only there.
Result<StoreRegistry*> registry_of(const AppHandle& app) {
  auto* registry = app.try_state<StoreRegistry>();
  if (!registry) return Error("store plugin not initialised");
  return registry;
}

// An operation on an open store, by resource id; `f(store, args)` answers.
template <class F>
Command on_store(std::string name, F f) {
  // The rid is parsed before the handler runs, so a missing or unknown id fails before `f` sees
  // any argument.
  return command(std::move(name), rid_of, [f](Call& call, std::uint64_t& rid) -> Result<Json> {
    auto registry = registry_of(call.app);
    if (!registry) return registry.error();
    auto store = (*registry)->by_rid(rid);
    if (!store) return Error("resource id " + std::to_string(rid) + " is invalid");
    // `f` gets a reader over the full request args, so it can read members besides `rid`.
    return f(*store, ArgReader(call.request.args));
  });
}

// The same for operations on one key, read once the store is found.
template <class F>
Command on_key(std::string name, F f) {
  // The key is read with `string`, not `non_empty_string`, so an empty key is a valid key.
  return on_store(std::move(name), [f](Store& store, const ArgReader& args) -> Result<Json> {
    auto key = args.string("key");
    if (!key) return key.error();
    return f(store, *key, args);
  });
}

// Turns a success with no value into JSON null and passes any error through.
Result<Json> done(const Result<void>& outcome) {
  if (!outcome) return outcome.error();
  return Json(nullptr);
}

class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
  const CommandTable& commands() const override { return table_; }

  // Creates the registry that `registry_of` and `settings_store` later look up.
  Result<void> init(AppHandle& app, const Json&) override {
    app.manage<StoreRegistry>();
    return {};
  }

  void on_exit(AppHandle& app) override {
    auto* registry = app.try_state<StoreRegistry>();
    if (!registry) return;
    // Saves stores one at a time from the snapshot taken by `all`.
    for (const auto& store : registry->all()) (void)store->save();  // failures are dropped at exit
  }

 private:
  CommandTable table_ = {
      command("load", load_args,
              [](Call& call, LoadArgs& args) -> Result<Json> {
                auto registry = registry_of(call.app);
                if (!registry) return registry.error();
                // Answers only the rid; loading the same path again answers the same rid.
                return Json((*registry)->open(resolve(call.app, args.path), args.options).rid);
              }),
      command("get_store", page_path,
              [](Call& call, std::string& path) -> Result<Json> {
                auto registry = registry_of(call.app);
                if (!registry) return registry.error();
                // Never opens a store: a path that is not loaded yet answers null.
                auto entry = (*registry)->find(resolve(call.app, path));
                return entry ? Json(entry->rid) : Json(nullptr);
              }),
      on_key("get",
             [](Store& store, const std::string& key, const ArgReader&) -> Result<Json> {
               auto value = store.get(key);
               // Answers a pair so that a stored null can be told apart from a missing key: [null,
               // true] versus [null, false].
               return Json::array({value ? *value : Json(nullptr), value.has_value()});
             }),
      on_key("set",
             [](Store& store, const std::string& key, const ArgReader& args) -> Result<Json> {
               const Json* value = args.member("value");
               // A request without `value` stores null under the key.
               store.set(key, value ? *value : Json(nullptr));
               return Json(nullptr);
             }),
      on_key("delete", [](Store& store, const std::string& key, const ArgReader&) -> Result<Json> {
        // Answers false when the key was absent, and then the store is left unchanged.
        return Json(store.remove(key));
      }),
      on_key("has", [](Store& store, const std::string& key, const ArgReader&) -> Result<Json> {
        return Json(store.has(key));
      }),
      on_store("keys", [](Store& store, const ArgReader&) -> Result<Json> { return Json(store.keys()); }),
      on_store("values", [](Store& store, const ArgReader&) -> Result<Json> { return Json(store.values()); }),
      on_store("entries",
               [](Store& store, const ArgReader&) -> Result<Json> {
                 Json out = Json::array();
                 // Each entry becomes a two-element [key, value] array, in the store's key order.
                 for (auto& [key, value] : store.entries()) out.push_back(Json::array({key, std::move(value)}));
                 return out;
               }),
      on_store("length", [](Store& store, const ArgReader&) -> Result<Json> { return Json(store.length()); }),
      on_store("save", [](Store& store, const ArgReader&) { return done(store.save()); }),
      on_store("reload", [](Store& store, const ArgReader&) { return done(store.reload()); }),
      on_store("clear",
               [](Store& store, const ArgReader&) -> Result<Json> {
                 store.clear();
                 return Json(nullptr);
               }),
      on_store("reset",
               [](Store& store, const ArgReader&) -> Result<Json> {
                 store.reset();
                 return Json(nullptr);
               }),
  };
};

}  // namespace

// Skips the `page_path` checks, so absolute paths and ".." are allowed. A path the page already
// loaded yields that same Store, with whatever options it was opened with.
Result<std::shared_ptr<Store>> settings_store(const AppHandle& app, std::string_view path) {
  auto* registry = app.try_state<StoreRegistry>();
  // A missing registry ends the process here instead of returning an error.
  if (!registry) fatal("the store plugin is not registered");
  return registry->open(resolve(app, path), StoreOptions{}).store;
}

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace platform

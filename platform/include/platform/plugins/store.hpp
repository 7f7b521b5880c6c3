#pragma once
// The settings-store plugin: JSON key-value files, one shared object per file for the whole
// process (shell and page see the same table), saved a short while after the last change,
// on request, and when the program exits.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace platform {

namespace runtime {
class Timer;
}
namespace plugin_files {
class WrittenBackFile;
}

struct StoreOptions {
  // Wait after the last change before the store saves itself; nothing: no auto-save.
  std::optional<std::chrono::milliseconds> auto_save = std::chrono::milliseconds(100);
  // What reset() goes back to, and the starting table when the file gives nothing.
  Json defaults = Json::object();
  // Start from the defaults without reading the file.
  bool create_new = false;
};

class Store : public std::enable_shared_from_this<Store> {
 public:
  // Creates the store and loads it; a file that gives no JSON object leaves the table at the
  // defaults and is not touched until the next save, which first moves it aside (see
  // WrittenBackFile). Temporary files that interrupted saves left beside it are removed. Not registered anywhere: open shared
  // stores through settings_store() or the page's load.
  static std::shared_ptr<Store> open(std::string path, StoreOptions options = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }

  // A copy of the member, or nothing when the key is absent. Type checks are the caller's.
  std::optional<Json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  std::size_t length() const;

  // Changes schedule an auto-save: the wait starts over with each change.
  void set(std::string key, Json value);
  bool remove(std::string_view key);
  void clear();
  void reset();

  // Cancels a pending auto-save and writes the whole table at once.
  Result<void> save();
  // Replaces the table with the file's object; an unreadable file is an error, changes
  // nothing in the table, and is moved aside by the next save.
  Result<void> reload();

 private:
  struct Private {};

 public:
  Store(Private, std::string path, StoreOptions options);

 private:
  void changed(std::unique_lock<std::mutex> lock);
  void auto_save(std::uint64_t generation);
  Result<void> write();

  const std::string path_;
  const StoreOptions options_;
  mutable std::mutex mutex_;  // guards table_, generation_, timer_
  Json table_ = Json::object();
  std::uint64_t generation_ = 0;  // bumped by every change and save; a stale timer sees it
  std::shared_ptr<runtime::Timer> timer_;
  std::mutex write_mutex_;  // one write at a time, each with the newest table
  std::unique_ptr<plugin_files::WrittenBackFile> file_;
};

// The store of `path` (relative paths are taken from the application's data folder), created
// and loaded on first use and shared with the page. Fatal when the store plugin is not
// registered.
Result<std::shared_ptr<Store>> settings_store(const AppHandle& app, std::string_view path = "settings.json");

// Registered as "store".
std::unique_ptr<Plugin> make_store_plugin();

}  // namespace platform

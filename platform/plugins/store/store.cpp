#include "platform/plugins/store.hpp"

#include "common/json_file.hpp"
#include "platform/runtime.hpp"

namespace platform {

Store::Store(Private, std::string path, StoreOptions options)
    : path_(std::move(path)), options_(std::move(options)), file_(std::make_unique<plugin_files::WrittenBackFile>(path_)) {
  if (options_.defaults.is_object()) table_ = options_.defaults;
}

Store::~Store() {
  if (timer_) timer_->cancel();
}

std::shared_ptr<Store> Store::open(std::string path, StoreOptions options) {
  auto store = std::make_shared<Store>(Private{}, std::move(path), std::move(options));
  plugin_files::remove_stale_temporaries(store->path_);
  if (!store->options_.create_new) {
    auto file = store->file_->read();
    if (file) store->table_ = std::move(*file);
  }
  return store;
}

std::optional<Json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(key);
  if (it == table_.end()) return std::nullopt;
  return *it;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return table_.contains(key);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto it = table_.begin(); it != table_.end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<Json> Store::values() const {
  std::lock_guard lock(mutex_);
  return {table_.begin(), table_.end()};
}

std::vector<std::pair<std::string, Json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> out;
  for (auto it = table_.begin(); it != table_.end(); ++it) out.emplace_back(it.key(), *it);
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

void Store::set(std::string key, Json value) {
  std::unique_lock lock(mutex_);
  table_[std::move(key)] = std::move(value);
  changed(std::move(lock));
}

bool Store::remove(std::string_view key) {
  std::unique_lock lock(mutex_);
  auto it = table_.find(key);
  if (it == table_.end()) return false;
  table_.erase(it);
  changed(std::move(lock));
  return true;
}

void Store::clear() {
  std::unique_lock lock(mutex_);
  table_ = Json::object();
  changed(std::move(lock));
}

void Store::reset() {
  std::unique_lock lock(mutex_);
  table_ = options_.defaults.is_object() ? options_.defaults : Json::object();
  changed(std::move(lock));
}

// Restarts the auto-save wait. The timer is cancelled and started outside the table lock:
// a timer's task takes that lock, so cancelling under it could wait on itself.
void Store::changed(std::unique_lock<std::mutex> lock) {
  std::uint64_t generation = ++generation_;
  auto old = std::move(timer_);
  lock.unlock();
  if (old) old->cancel();
  if (!options_.auto_save) return;

  std::weak_ptr<Store> weak = weak_from_this();
  auto timer = runtime::spawn_after(*options_.auto_save, [weak, generation] {
    if (auto self = weak.lock()) self->auto_save(generation);
  });
  lock.lock();
  if (generation == generation_) {
    timer_ = std::move(timer);
  } else {
    // A later change or save already took over; this wait would only find itself stale.
    lock.unlock();
    timer->cancel();
  }
}

void Store::auto_save(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    timer_.reset();
  }
  (void)write();  // an auto-save failure is dropped; the next change or the exit retries
}

Result<void> Store::save() {
  std::shared_ptr<runtime::Timer> pending;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    pending = std::move(timer_);
  }
  if (pending) pending->cancel();
  return write();
}

Result<void> Store::write() {
  // The snapshot is taken after the write lock, so the last write always carries the newest
  // table even when an auto-save and an explicit save race.
  std::lock_guard writing(write_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = plugin_files::pretty_json(table_);
  }
  return file_->write(text);
}

Result<void> Store::reload() {
  auto file = file_->read();
  if (!file) return file.error();
  std::lock_guard lock(mutex_);
  table_ = std::move(*file);
  return {};
}

}  // namespace platform

/*
 * Keeps menu items, menus (ordered lists of item handles) and tray icons under one mutex. It
 * builds the TrayModel that a backend receives by copying a tray's stored look and filling in its
 * menu from the current items. Items and menus draw handles from the same counter, which starts at
 * 1, so no item and menu share a handle. A change to an item returns rebuilt models for exactly
 * those trays whose menu lists that item.
 */
#include "tray_registry.hpp"

#include <algorithm>
#include <utility>

namespace platform {

std::uint64_t TrayRegistry::add_item(MenuEntryModel entry) {
  std::lock_guard lock(mutex_);
  // Any handle already in the entry is overwritten.
  entry.handle = next_handle_++;
  items_.emplace(entry.handle, entry);
  return entry.handle;
}

Result<std::uint64_t> TrayRegistry::add_menu(const std::vector<std::uint64_t>& items) {
  std::lock_guard lock(mutex_);
  for (auto handle : items) {
    // Every handle is checked before the counter moves, so a rejected menu uses up no handle.
    if (!items_.contains(handle)) return make_error("unknown menu item");
  }
  const auto handle = next_handle_++;
  menus_.emplace(handle, items);
  return handle;
}

Result<MenuEntryModel> TrayRegistry::item(std::uint64_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(handle);
  if (it == items_.end()) return make_error("unknown menu item");
  return it->second;
}

// Called with mutex_ held by the public methods. No method here removes an item, so at() finds
// every handle that add_menu accepted.
TrayModel TrayRegistry::model_of(const Tray& tray) const {
  TrayModel model = tray.look;
  model.menu.clear();
  if (tray.menu) {
    auto menu = menus_.find(*tray.menu);
    if (menu != menus_.end()) {
      for (auto handle : menu->second) model.menu.push_back(items_.at(handle));
    }
  }
  return model;
}

Result<std::vector<TrayModel>> TrayRegistry::change_item(std::uint64_t handle,
                                                         const std::function<void(MenuEntryModel&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(handle);
  if (it == items_.end()) return make_error("unknown menu item");
  change(it->second);
  std::vector<TrayModel> affected;
  for (const auto& [id, tray] : trays_) {
    if (!tray.menu) continue;
    // at() holds because add_tray only accepts known menus and menus are never removed.
    const auto& entries = menus_.at(*tray.menu);
    if (std::find(entries.begin(), entries.end(), handle) != entries.end()) affected.push_back(model_of(tray));
  }
  return affected;
}

Result<TrayModel> TrayRegistry::add_tray(TraySpec spec) {
  std::lock_guard lock(mutex_);
  // Tray ids are unique.
  if (trays_.contains(spec.model.id)) return make_error("a tray icon with id " + spec.model.id + " exists");
  if (spec.menu && !menus_.contains(*spec.menu)) return make_error("unknown menu");
  Tray tray{std::move(spec.model), spec.menu, std::move(spec.handlers)};
  // The stored look never holds entries; model_of rebuilds them on every read.
  tray.look.menu.clear();
  auto model = model_of(tray);
  trays_.emplace(model.id, std::move(tray));
  return model;
}

void TrayRegistry::remove_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  trays_.erase(id);
}

Result<TrayModel> TrayRegistry::change_tray(const std::string& id, const std::function<void(TrayModel&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return make_error("no tray icon with id " + id);
  change(it->second.look);
  // The id is restored after the change, so a change callback cannot rename the tray under its map
  // key.
  it->second.look.id = id;
  return model_of(it->second);
}

TrayRegistry::Handlers TrayRegistry::handlers(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  // An unknown id gives empty handlers rather than an error.
  return it == trays_.end() ? Handlers{} : it->second.handlers;
}

std::vector<std::string> TrayRegistry::tray_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, tray] : trays_) ids.push_back(id);
  return ids;
}

}  // namespace platform

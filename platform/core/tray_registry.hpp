#pragma once
// The core's copy of every menu item, menu and tray icon. Backends only ever receive whole
// TrayModels built from it.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/result.hpp"

namespace platform {

class TrayRegistry {
 public:
  struct Handlers {
    std::function<void(AppHandle&, MenuEvent)> on_menu;
    std::function<void(TrayIcon&, TrayIconEvent)> on_icon;
  };

  std::uint64_t add_item(MenuEntryModel entry);
  Result<std::uint64_t> add_menu(const std::vector<std::uint64_t>& items);
  Result<MenuEntryModel> item(std::uint64_t handle) const;
  // Applies a change to an item; returns the new models of the trays whose menu shows it.
  Result<std::vector<TrayModel>> change_item(std::uint64_t handle,
                                             const std::function<void(MenuEntryModel&)>& change);

  struct TraySpec {
    TrayModel model;                       // id and look; menu entries are filled in here
    std::optional<std::uint64_t> menu;     // menu handle
    Handlers handlers;
  };
  Result<TrayModel> add_tray(TraySpec spec);
  void remove_tray(const std::string& id);
  Result<TrayModel> change_tray(const std::string& id, const std::function<void(TrayModel&)>& change);
  Handlers handlers(const std::string& id) const;
  std::vector<std::string> tray_ids() const;

 private:
  struct Tray {
    TrayModel look;  // without menu entries
    std::optional<std::uint64_t> menu;
    Handlers handlers;
  };
  TrayModel model_of(const Tray& tray) const;

  mutable std::mutex mutex_;
  std::uint64_t next_handle_ = 1;
  std::map<std::uint64_t, MenuEntryModel> items_;
  std::map<std::uint64_t, std::vector<std::uint64_t>> menus_;
  std::map<std::string, Tray> trays_;
};

}  // namespace platform

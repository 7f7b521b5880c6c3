#pragma once
// The one update that has been downloaded and verified but not yet installed.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/plugins/updater.hpp"

namespace veltar::update {

using UpdatePackage = std::pair<platform::FoundUpdate, std::vector<std::uint8_t>>;

// Managed state. The lock is held only to swap or take the pair, never across I/O.
class PendingUpdate {
 public:
  // Replaces (and frees) an older entry.
  void store(platform::FoundUpdate update, std::vector<std::uint8_t> bytes);
  // Moves the entry out, leaving nothing.
  std::optional<UpdatePackage> take();

 private:
  std::mutex mutex_;
  std::optional<UpdatePackage> entry_;
};

// The listener of `app:restart-update`: installs the pending update, if any. The payload is
// ignored; an install error is dropped and nothing is emitted.
void on_restart_update(const platform::AppHandle& app, const platform::Event& event);

}  // namespace veltar::update

#include "update/pending.hpp"

namespace veltar::update {

void PendingUpdate::store(platform::FoundUpdate update, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  entry_.emplace(std::move(update), std::move(bytes));
}

std::optional<UpdatePackage> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(entry_, std::nullopt);
}

void on_restart_update(const platform::AppHandle& app, const platform::Event& event) {
  (void)event;
  auto* pending = app.try_state<PendingUpdate>();
  if (!pending) return;
  auto entry = pending->take();  // unlocked again before anything is installed
  if (!entry) return;
  auto installed = platform::install(entry->first, std::move(entry->second));
  if (installed) app.restart();
  // An install error is dropped with the entry; the next successful check offers it again.
}

}  // namespace veltar::update

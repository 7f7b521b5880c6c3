#include "main/setup.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/fatal.hpp"
#include "shared/events.hpp"
#include "shortcut/shortcut.hpp"
#include "tray/tray.hpp"
#include "update/pending.hpp"
#include "update/schedule.hpp"

namespace veltar {
namespace {

constexpr std::size_t kUpdateThreadStack = 2 * 1024 * 1024;

struct UpdateThreadStart {
  platform::WeakAppHandle app;
  update::CheckSchedule schedule;
};

void* update_thread_entry(void* raw) {
  auto* owned = static_cast<UpdateThreadStart*>(raw);
  UpdateThreadStart start = std::move(*owned);
  delete owned;
  update::update_loop(std::move(start.app), start.schedule);
}

// Never joined: the program does not wait for it at exit, and it holds the application only
// weakly. pthreads rather than std::thread, whose failure is an exception, and with the stack
// size set, since the process default follows the stack limit (often 8 MiB).
void start_update_thread(const platform::AppHandle& app, const update::CheckSchedule& schedule) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kUpdateThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* handle = new UpdateThreadStart{platform::WeakAppHandle(app), schedule};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, update_thread_entry, handle);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handle;
    platform::fatal(std::string("failed to spawn thread: ") + std::strerror(rc));
  }
}

}  // namespace

platform::Result<void> setup_app(platform::App& app) { return setup_app_with_schedule(app, update::CheckSchedule{}); }

platform::Result<void> setup_app_with_schedule(platform::App& app, const update::CheckSchedule& schedule) {
  // The menu, the tray icon, TrayState and the tray's three listeners; a failure of any
  // creation ends the step before anything below exists.
  if (auto tray = tray::setup_tray(app); !tray) return tray;
  app.manage<update::PendingUpdate>();
  // The listeners get the application with each event; none keeps a handle of its own.
  (void)app.listen_any(events::app_restart_update, update::on_restart_update);
  (void)app.listen_any(events::app_check_update, update::on_check_update);
  start_update_thread(app.handle(), schedule);
  register_shortcut(app.handle(), std::nullopt);
  (void)app.listen_any(events::app_shortcut, on_shortcut_changed);
  return {};
}

}  // namespace veltar

#include "update/check.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime.hpp"
#include "shared/events.hpp"
#include "shared/settings.hpp"
#include "platform/plugins/updater.hpp"
#include "update/pending.hpp"

namespace veltar::update {

platform::Json UpdateReadyPayload::to_json() const {
  // Json objects are name-ordered maps, so the members come out as force, notes, version.
  return platform::Json{{"force", force}, {"notes", notes}, {"version", version}};
}

std::optional<std::string> endpoint_for(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  if (address.empty()) return std::nullopt;
  return std::string(address) + std::string(kEndpointTemplate);
}

bool mandatory(const platform::Json& answer) {
  if (!answer.is_object()) return false;
  auto force = answer.find("force");
  return force != answer.end() && force->is_boolean() && force->get<bool>();
}

platform::Result<void> emit_update_ready(const platform::AppHandle& app, const UpdateReadyPayload& payload) {
  return app.emit_to(events::main_window, events::update_ready, payload.to_json());
}

void emit_update_none(bool force, const platform::AppHandle& app) {
  if (force) (void)app.emit_to(events::main_window, events::update_none, nullptr);
}

namespace {

// What a check needs of the application before it goes to the network: the updater for the
// stored address, or nothing to ask.
std::optional<platform::Updater> prepare(const platform::AppHandle& app) {
  auto address = settings::stored_text(app, settings::server_addr);
  if (!address) return {};
  auto endpoint = endpoint_for(*address);
  if (!endpoint) return {};
  auto url = platform::Url::parse(*endpoint);
  if (!url) return {};

  auto builder = platform::updater_builder(app);
  // The install context: the program's command line, and the framework's clean-up. The
  // action holds the application weakly: the pending update lives in the application's own
  // state.
  builder.args(app.args()).on_before_exit([weak = platform::WeakAppHandle(app)] {
    if (auto alive = weak.lock()) alive->cleanup_before_exit();
  });
  if (!builder.endpoints({std::move(*url)})) return {};
  auto updater = builder.build();
  if (!updater) return {};
  return std::move(*updater);
}

// How a check ended, for every check that joined it.
struct Outcome {
  enum class Kind { nothing_found, silent, ready };
  Kind kind = Kind::silent;
  UpdateReadyPayload payload;  // when ready
};

Outcome run_check(const platform::WeakAppHandle& weak) {
  std::optional<platform::Updater> updater;
  {
    auto app = weak.lock();
    if (!app) return {};
    updater = prepare(*app);
  }
  if (!updater) return {Outcome::Kind::nothing_found, {}};

  auto found = updater->check();
  if (!found || !*found) return {Outcome::Kind::nothing_found, {}};
  platform::FoundUpdate& update = **found;

  // From here on a failure is silent whatever `force` says: an update exists, it just could
  // not be fetched this time.
  if (!weak.lock()) return {};
  auto bytes = updater->download(update);
  if (!bytes) return {};

  Outcome ready{Outcome::Kind::ready, {}};
  ready.payload.force = mandatory(update.raw_json);
  ready.payload.notes = update.notes.value_or("");
  ready.payload.version = update.version;

  auto app = weak.lock();
  if (!app) return {};
  if (auto* pending = app->try_state<PendingUpdate>()) pending->store(std::move(update), std::move(*bytes));
  return ready;
}

// The one check of an application that runs at a time. Checks hold the application only
// weakly, so they share this by pointer: it outlives the application while one still runs.
class Flight {
 public:
  struct Ran {
    Outcome outcome;
    std::size_t detached = 0;  // page checks that joined without waiting; the runner tells them
  };

  // Runs `check` when none runs, else waits for the one that does; either way its outcome.
  Ran run_or_join(const std::function<Outcome()>& check) {
    std::unique_lock lock(mutex_);
    if (current_) {
      auto run = current_;
      ++waiting_;
      ended_.wait(lock, [&] { return run->done; });
      --waiting_;
      return {run->outcome, 0};
    }
    auto run = current_ = std::make_shared<Run>();
    lock.unlock();
    Outcome outcome = check();
    lock.lock();
    run->outcome = outcome;
    run->done = true;
    current_.reset();
    ended_.notify_all();
    return {std::move(outcome), run->detached};
  }

  // A forced check that joins the running one without a thread of its own: false when none runs.
  bool join_detached() {
    std::lock_guard lock(mutex_);
    if (!current_) return false;
    ++current_->detached;
    return true;
  }

  std::size_t joined() {
    std::lock_guard lock(mutex_);
    return current_ ? waiting_ + current_->detached : 0;
  }

 private:
  struct Run {
    bool done = false;
    Outcome outcome;
    std::size_t detached = 0;
  };
  std::mutex mutex_;
  std::condition_variable ended_;
  std::shared_ptr<Run> current_;  // the running check
  std::size_t waiting_ = 0;
};

// Managed state, made by the first check.
struct UpdateChecks {
  std::shared_ptr<Flight> flight = std::make_shared<Flight>();
};

std::shared_ptr<Flight> flight_of(const platform::AppHandle& app) {
  if (!app.try_state<UpdateChecks>()) app.manage<UpdateChecks>();  // a racing first check's is kept
  return app.state<UpdateChecks>().flight;
}

// The page hears of an outcome as if the check had run on its own.
void tell(const platform::WeakAppHandle& weak, bool force, const Outcome& outcome) {
  auto app = weak.lock();
  if (!app) return;
  switch (outcome.kind) {
    case Outcome::Kind::nothing_found:
      emit_update_none(force, *app);
      break;
    case Outcome::Kind::ready:
      (void)emit_update_ready(*app, outcome.payload);
      break;
    case Outcome::Kind::silent:
      break;
  }
}

}  // namespace

void check_update(const platform::WeakAppHandle& weak, bool force) {
  std::shared_ptr<Flight> flight;
  {
    auto app = weak.lock();
    if (!app) return;
    flight = flight_of(*app);
  }
  const auto ran = flight->run_or_join([&weak] { return run_check(weak); });
  tell(weak, force, ran.outcome);
  for (std::size_t i = 0; i < ran.detached; ++i) tell(weak, true, ran.outcome);
}

void check_update_asked(const platform::AppHandle& app) {
  if (flight_of(app)->join_detached()) return;
  // A check can download for minutes; it must not hold a worker that serves the page, nor the
  // application: one still running when the program ends must find it gone.
  platform::runtime::spawn_blocking([weak = platform::WeakAppHandle(app)] { check_update(weak, true); });
}

namespace detail {

std::size_t joined_checks(const platform::AppHandle& app) { return flight_of(app)->joined(); }

}  // namespace detail

}  // namespace veltar::update

#include "update/check.hpp"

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

}  // namespace

void check_update(const platform::WeakAppHandle& weak, bool force) {
  const auto nothing_found = [&] {
    if (auto app = weak.lock()) emit_update_none(force, *app);
  };

  std::optional<platform::Updater> updater;
  {
    auto app = weak.lock();
    if (!app) return;
    updater = prepare(*app);
  }
  if (!updater) return nothing_found();

  auto found = updater->check();
  if (!found || !*found) return nothing_found();
  platform::FoundUpdate& update = **found;

  // From here on a failure is silent whatever `force` says: an update exists, it just could
  // not be fetched this time.
  if (!weak.lock()) return;
  auto bytes = updater->download(update);
  if (!bytes) return;

  UpdateReadyPayload payload;
  payload.force = mandatory(update.raw_json);
  payload.notes = update.notes.value_or("");
  payload.version = update.version;

  auto app = weak.lock();
  if (!app) return;
  if (auto* pending = app->try_state<PendingUpdate>()) pending->store(std::move(update), std::move(*bytes));
  (void)emit_update_ready(*app, payload);
}

}  // namespace veltar::update

#pragma once
// One self-update check: the service address from the settings store, the service's update
// endpoint, the installer's download and signature, the pending update, and the page told.
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace veltar::update {

// Appended to the service address; the updater fills the placeholders.
inline constexpr std::string_view kEndpointTemplate =
    "/api/desktop/latest?platform={{target}}&arch={{arch}}&version={{current_version}}";

// What `update:ready` carries.
struct UpdateReadyPayload {
  bool force = false;
  std::string notes;  // empty when the release has none
  std::string version;

  // Members in name order: force, notes, version.
  platform::Json to_json() const;
};

// `force`: the user asked for this check; only then does finding nothing send `update:none`.
// Every failure ends inside. The application is held only between network steps: when it
// has ended by the time a step is due, the check stops there and sends nothing.
void check_update(const platform::WeakAppHandle& app, bool force);

platform::Result<void> emit_update_ready(const platform::AppHandle& app, const UpdateReadyPayload& payload);
// Sends `update:none` only when `force`; an emit failure is dropped.
void emit_update_none(bool force, const platform::AppHandle& app);

// The endpoint for a stored service address: every trailing "/" removed, then the template.
// Nothing when no address is left.
std::optional<std::string> endpoint_for(std::string_view address);

// The answer's mandatory-update flag: true only for a member `force` that is JSON true.
bool mandatory(const platform::Json& answer);

}  // namespace veltar::update

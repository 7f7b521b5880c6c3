#pragma once
// One self-update check: the service address from the settings store, the service's update
// endpoint, the installer's download and signature, the pending update, and the page told.
#include <cstddef>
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
//
// One check of an application runs at a time, so at most one installer is downloaded at
// once: a check asked for while another runs joins it, waits for its end and takes its
// outcome, which the page hears as if this check had run on its own (`update:ready`, or
// `update:none` when forced and nothing was found).
void check_update(const platform::WeakAppHandle& app, bool force);

// A check the user asked for (force true), without waiting: it joins the running check, or
// else starts one on a thread of its own.
void check_update_asked(const platform::AppHandle& app);

platform::Result<void> emit_update_ready(const platform::AppHandle& app, const UpdateReadyPayload& payload);
// Sends `update:none` only when `force`; an emit failure is dropped.
void emit_update_none(bool force, const platform::AppHandle& app);

// The endpoint for a stored service address: every trailing "/" removed, then the template.
// Nothing when no address is left.
std::optional<std::string> endpoint_for(std::string_view address);

// The answer's mandatory-update flag: true only for a member `force` that is JSON true.
bool mandatory(const platform::Json& answer);

namespace detail {
// How many checks of `app` have joined the running one and wait for its outcome.
std::size_t joined_checks(const platform::AppHandle& app);
}  // namespace detail

}  // namespace veltar::update

#pragma once
#include "platform/app.hpp"
#include "platform/result.hpp"
#include "update/schedule.hpp"

namespace veltar {

// The setup hook: runs once on the main thread after the window `main` exists.
platform::Result<void> setup_app(platform::App& app);
// The same with the update thread's waits given: for test builds only.
platform::Result<void> setup_app_with_schedule(platform::App& app, const update::CheckSchedule& schedule);

}  // namespace veltar

#pragma once
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace veltar {

// The setup hook: runs once on the main thread after the window `main` exists.
platform::Result<void> setup_app(platform::App& app);

}  // namespace veltar

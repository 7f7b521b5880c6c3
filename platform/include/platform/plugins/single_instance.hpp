#pragma once
// The single-instance plugin: one running copy per user session. A second start hands its
// arguments and working directory to the running copy, waits until the running copy's main
// thread has handled them, and ends with exit code 0 before anything else exists.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/plugin.hpp"

namespace platform {

// Called on the main thread of the running copy.
using SecondInstanceHandler = std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;

// Registered as "single-instance"; register it first so that its init runs before any other.
std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler on_second);

}  // namespace platform

#pragma once
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "platform/plugin.hpp"

namespace platform {

// Admits this one file to the fs plugin's run-time scope (a file the user chose in a
// dialog). False when the fs plugin is not registered.
bool allow_file(const AppHandle& app, std::string path);

// Registered as "fs": file operations inside the grant's scope or the run-time scope.
std::unique_ptr<Plugin> make_fs_plugin();

}  // namespace platform

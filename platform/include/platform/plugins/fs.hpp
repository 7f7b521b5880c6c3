#pragma once
// The file-system plugin. Every operation that names a path first passes the path check
// against the grant's scope and the run-time scope (files the user chose in a dialog).
// File contents cross the bridge as Base64 text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/plugin.hpp"

namespace platform {

// Admits this one file, exactly as named (wildcard characters in it are plain characters),
// to the fs plugin's run-time scope. False when the fs plugin is not registered or the path
// is not absolute.
bool allow_file(const AppHandle& app, std::string path);

// Standard Base64 with padding; decoding also takes text without padding and refuses
// anything else.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// Registered as "fs".
std::unique_ptr<Plugin> make_fs_plugin();

}  // namespace platform

#pragma once
// Plugin files on disk: read a JSON object, write the pretty form, replace a file safely.
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform::plugin_files {

// The file's top-level JSON object; anything else (missing, unreadable, not JSON, not an
// object) is an error.
Result<Json> read_json_object(const std::string& path);

// Two-space indented, "key": value, UTF-8 kept as is, "{}" / "[]" for empty containers.
std::string pretty_json(const Json& value);

// Replaces the file's whole content so that a crash or a full disk leaves either the old
// or the new file: write a temporary file in the same folder, flush it to disk, rename it
// over the old one. Missing parent folders are created.
Result<void> replace_file(const std::string& path, std::string_view contents);

}  // namespace platform::plugin_files

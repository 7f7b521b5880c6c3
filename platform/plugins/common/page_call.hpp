#pragma once
// What the framework's plugins share besides the command tables: the base folders of path
// scopes.
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/permissions.hpp"

namespace platform::page_call {

// The base-folder variables of path scopes, from the application's folders.
inline FolderResolver app_folders(const AppHandle& app) {
  const AppPaths& p = app.paths();
  return [p](std::string_view variable) -> std::optional<std::string> {
    if (variable == "$HOME") return p.home;
    if (variable == "$DOWNLOAD") return p.download;
    if (variable == "$DESKTOP") return p.desktop;
    if (variable == "$DOCUMENT") return p.document;
    if (variable == "$TEMP") return p.temp;
    return std::nullopt;
  };
}

// An answer of null for operations that only report success.
inline Result<Json> done(const Result<void>& outcome) {
  if (!outcome) return outcome.error();
  return Json(nullptr);
}

}  // namespace platform::page_call

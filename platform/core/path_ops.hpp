#pragma once
// The page's path module: POSIX path text operations, no file system access.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace platform::path_ops {

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Right to left until an absolute part; relative results are taken from `cwd`.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
// The last component; `ext` is cut off its end unless it is the whole name.
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// A base folder by name: home, download, desktop, document, temp, appData, appConfig, runtime
// (case and "_" ignored); nothing for another name.
std::optional<std::string> base_directory(const AppPaths& paths, std::string_view name);

}  // namespace platform::path_ops

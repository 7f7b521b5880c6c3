#pragma once
// The allow-list of page-to-shell calls and the checks that use it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform {

enum class ExecutionContext { local, remote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::local;
  std::string remote_url_pattern;  // only for remote grants
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_number;
};

// Allow and deny lists; each value is an object with one key (`url` or `path`) holding a
// wildcard pattern.
struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct BridgePermissions {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> plugin_scopes;
  Json catalogue;  // informational only; admission never reads it
};

// Where a call comes from: local when the page is one of the application's own assets.
struct PageOrigin {
  ExecutionContext context = ExecutionContext::local;
  std::string url;
};

// What an admitted call hands its plugin.
struct Admission {
  std::vector<const Scope*> grant_scopes;  // scope of each kept grant that has one
  const Scope* plugin_scope = nullptr;     // the plugin-wide scope of the key, if any
};

// Glob over labels, URLs and paths: "*" matches any run without "/", "**" any run, "?" one
// character; everything else literally.
bool wildcard_match(std::string_view pattern, std::string_view text);

// "Command <key> not allowed by ACL" when no grant admits the call.
Result<Admission> admit(const BridgePermissions& permissions, std::string_view command_key,
                        std::string_view window_label, std::string_view webview_label,
                        const PageOrigin& origin);

// The opener's check: "Not allowed to open url <url>" unless some allow entry matches and no
// deny entry does.
Result<void> check_open_url(const Admission& admission, std::string_view url);

// Replaces a leading base-folder variable ($HOME, $DOWNLOAD, ...) by its folder.
using FolderResolver = std::function<std::optional<std::string>(std::string_view variable)>;

// A path that the file system's check admitted.
struct CheckedPath {
  std::string path;  // resolved: absolute, no ".", ".." or link
  std::string root;  // the folder of the scope entry that admitted it, resolved the same way
  std::string rest;  // the path below `root`: one name or more, for open_beneath()
};

// The file system's check. Resolves the path (".." and symbolic links) before comparing with
// the run-time scope (files chosen in a dialog) and the grant's scopes, or "forbidden path:
// <path>". A path of PATH_MAX bytes or more, or with a name longer than NAME_MAX, is refused
// before anything else; so is a path through a link that the kernel's protected_symlinks rule
// would not follow (a link in a sticky folder that anyone may write to, owned by neither this
// user nor the folder's owner), whatever that setting is here.
Result<CheckedPath> check_fs_path(const Admission& admission, const Scope& runtime_scope,
                                  const FolderResolver& folders, std::string_view path);

}  // namespace platform

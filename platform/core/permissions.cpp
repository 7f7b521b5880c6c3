#include "platform/permissions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/unique_fd.hpp"

namespace platform {

namespace {

constexpr int kMaxSymlinks = 40;  // as the kernel's ELOOP limit

bool is_wildcard(char c) { return c == '*' || c == '?'; }

// ---- Admission ----

std::string_view plugin_key_of(std::string_view command_key) {
  constexpr std::string_view prefix = "plugin:";
  if (!command_key.starts_with(prefix)) return {};
  std::string_view rest = command_key.substr(prefix.size());
  auto bar = rest.find('|');
  return bar == std::string_view::npos ? std::string_view{} : rest.substr(0, bar);
}

bool context_matches(const CommandGrant& grant, const PageOrigin& origin) {
  if (grant.context == ExecutionContext::local) return origin.context == ExecutionContext::local;
  return origin.context == ExecutionContext::remote && wildcard_match(grant.remote_url_pattern, origin.url);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return wildcard_match(p, text); });
}

bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const PageOrigin& origin) {
  return context_matches(grant, origin) &&
         (any_matches(grant.window_patterns, window_label) || any_matches(grant.webview_patterns, webview_label));
}

const std::vector<CommandGrant>* grants_for(const std::map<std::string, std::vector<CommandGrant>>& grants,
                                            std::string_view key) {
  auto it = grants.find(std::string(key));
  return it == grants.end() ? nullptr : &it->second;
}

// ---- Scope entries ----

// The pattern of an entry `{"<key>": "<pattern>"}`; anything else holds none.
const std::string* entry_pattern(const Json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::vector<const Scope*> scopes_of(const Admission& admission) {
  std::vector<const Scope*> scopes;
  for (const Scope* s : admission.grant_scopes)
    if (s) scopes.push_back(s);
  if (admission.plugin_scope) scopes.push_back(admission.plugin_scope);
  return scopes;
}

// ---- Paths ----

// Short enough for the kernel: under PATH_MAX bytes, no name over NAME_MAX, no NUL. Checked
// before anything else, so that a huge path costs one pass over its text.
bool within_limits(std::string_view path) {
  if (path.size() >= PATH_MAX) return false;
  std::size_t name = 0;
  for (char c : path) {
    if (c == '\0') return false;
    name = c == '/' ? 0 : name + 1;
    if (name > NAME_MAX) return false;
  }
  return true;
}

void push_components(std::vector<std::string>& pending, std::string_view path) {
  // `pending` is a stack: the next component to walk is at the back.
  const std::size_t first = pending.size();
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) pending.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
}

// The kernel's protected_symlinks rule: in a sticky folder that anyone may write to, only a
// link owned by the folder's owner or by this user is followed.
bool may_follow(const struct stat& folder, const struct stat& link) {
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == folder.st_uid || link.st_uid == ::geteuid();
}

// The target of the link open as `link` (O_PATH | O_NOFOLLOW): owner and target are read from
// the same link, whatever happens to its name meanwhile.
std::optional<std::string> link_target(int link) {
  std::string target(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
  if (n <= 0 || n >= PATH_MAX) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The absolute path with ".", ".." and every symbolic link resolved, like realpath, except
// that the part from the first missing component on is kept as written (a file about to be
// created resolves). ".." after a link climbs from the link's target, as the kernel does.
// Nothing for a relative path, a path over the limits, a link loop, an unreadable link or a
// link that may_follow() refuses.
//
// Each name is looked up relative to an open descriptor of the folder before it, so the walk
// costs time linear in the path (a lookup of the whole prefix per name would not).
std::optional<std::string> resolve_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || !within_limits(path)) return std::nullopt;
  std::vector<std::string> pending;
  push_components(pending, path);

  UniqueFd folder;                  // the deepest folder of `resolved` that exists, open
  struct stat folder_st {};         // its status
  std::string resolved;             // "" stands for "/"
  std::vector<std::size_t> starts;  // where each component of `resolved` begins, for ".."
  std::size_t present = 0;          // how many components of `resolved` exist (`folder` is the last)
  auto restart_at_slash = [&]() {
    folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    resolved.clear();
    starts.clear();
    present = 0;
    return folder && ::fstat(folder.get(), &folder_st) == 0;
  };
  if (!restart_at_slash()) return std::nullopt;

  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (starts.empty()) continue;  // "/.." is "/"
      if (present == starts.size()) {
        // `folder` was reached through no link, so its ".." is the text's parent.
        UniqueFd up(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up || ::fstat(up.get(), &folder_st) != 0) return std::nullopt;
        folder = std::move(up);
        --present;
      }
      resolved.resize(starts.back());
      starts.pop_back();
      continue;
    }
    if (present == starts.size()) {
      UniqueFd entry(::openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (entry && ::fstat(entry.get(), &st) != 0) return std::nullopt;
      if (entry && S_ISLNK(st.st_mode)) {
        if (++links > kMaxSymlinks || !may_follow(folder_st, st)) return std::nullopt;
        auto target = link_target(entry.get());
        if (!target) return std::nullopt;
        if (target->front() == '/' && !restart_at_slash()) return std::nullopt;
        push_components(pending, *target);
        continue;
      }
      if (entry && S_ISDIR(st.st_mode)) {
        folder = std::move(entry);
        folder_st = st;
        ++present;
      }
      // Missing, or not a folder: it stands for itself, and nothing below it exists.
    }
    starts.push_back(resolved.size());
    resolved += '/';
    resolved += part;
  }
  if (resolved.size() >= PATH_MAX) return std::nullopt;
  return resolved.empty() ? std::string("/") : resolved;
}

// A path pattern with its base-folder variable replaced and its literal folder part resolved
// like the paths it is compared with, so that a $HOME reached through a link still matches.
std::optional<std::string> resolve_pattern(std::string_view pattern, const FolderResolver& folders) {
  std::string expanded;
  if (pattern.starts_with('$')) {
    auto slash = pattern.find('/');
    std::string_view variable = pattern.substr(0, slash);
    auto folder = folders ? folders(variable) : std::nullopt;
    // An unknown or empty folder must not turn "$X/**" into "/**".
    if (!folder || folder->empty() || folder->front() != '/') return std::nullopt;
    expanded = *folder;
    if (slash != std::string_view::npos) expanded += pattern.substr(slash);
  } else {
    expanded = pattern;
  }
  if (expanded.empty() || expanded.front() != '/') return std::nullopt;

  auto first_wild = std::find_if(expanded.begin(), expanded.end(), is_wildcard);
  if (first_wild == expanded.end()) return resolve_path(expanded);
  auto folder_end = expanded.rfind('/', static_cast<std::size_t>(first_wild - expanded.begin()));
  auto folder = resolve_path(expanded.substr(0, folder_end == 0 ? 1 : folder_end));
  if (!folder) return std::nullopt;
  std::string rest = expanded.substr(folder_end);  // starts with "/"
  return *folder == "/" ? rest : *folder + rest;
}

// The folder part of a resolved pattern: what comes before the last "/" ahead of its first
// wildcard ("/a/b/**" and "/a/b/c.txt" both give "/a/b").
std::string root_of(const std::string& pattern) {
  const std::size_t slash = pattern.rfind('/', pattern.find_first_of("*?"));
  return slash == 0 || slash == std::string::npos ? "/" : pattern.substr(0, slash);
}

struct Verdict {
  bool allowed = false, forbidden = false;
  std::string root;  // of the first allow entry that matched
};

Verdict judge_path(const std::vector<const Scope*>& scopes, const FolderResolver& folders,
                   const std::string& resolved) {
  Verdict verdict;
  auto matches = [&](const Json& entry, std::string* root) {
    const std::string* pattern = entry_pattern(entry, "path");
    if (!pattern) return false;
    auto p = resolve_pattern(*pattern, folders);
    if (!p || !wildcard_match(*p, resolved)) return false;
    if (root) *root = root_of(*p);
    return true;
  };
  for (const Scope* scope : scopes) {
    for (const Json& entry : scope->deny) verdict.forbidden = verdict.forbidden || matches(entry, nullptr);
    for (const Json& entry : scope->allow)
      if (!verdict.allowed) verdict.allowed = matches(entry, &verdict.root);
  }
  return verdict;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Rows of "pattern[i..] matches text[j..]" from the end of the pattern backwards; only the
  // next two rows are ever needed ("**" skips two pattern characters).
  const std::size_t n = text.size();
  std::vector<char> next2(n + 1, 0), next1(n + 1, 0), row(n + 1, 0);
  next1[n] = 1;  // the empty pattern matches the empty rest
  for (std::size_t i = pattern.size(); i-- > 0;) {
    const bool double_star = pattern[i] == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*';
    for (std::size_t j = n + 1; j-- > 0;) {
      bool m = false;
      if (double_star) {
        m = next2[j] || (j < n && row[j + 1]);
      } else if (pattern[i] == '*') {
        m = next1[j] || (j < n && text[j] != '/' && row[j + 1]);
      } else if (pattern[i] == '?') {
        m = j < n && next1[j + 1];
      } else {
        m = j < n && text[j] == pattern[i] && next1[j + 1];
      }
      row[j] = m;
    }
    next2.swap(next1);
    next1.swap(row);
  }
  return next1[0];
}

Result<Admission> admit(const BridgePermissions& permissions, std::string_view command_key,
                        std::string_view window_label, std::string_view webview_label, const PageOrigin& origin) {
  const Error refusal("Command " + std::string(command_key) + " not allowed by ACL");

  // A denial needs only its context to match; when it names windows or webviews, it holds
  // for those alone.
  if (const auto* denied = grants_for(permissions.denied, command_key))
    for (const auto& grant : *denied) {
      const bool everywhere = grant.window_patterns.empty() && grant.webview_patterns.empty();
      if (everywhere ? context_matches(grant, origin) : grant_matches(grant, window_label, webview_label, origin))
        return refusal;
    }

  const auto* allowed = grants_for(permissions.allowed, command_key);
  if (!allowed) return refusal;

  Admission admission;
  bool kept = false;
  for (const auto& grant : *allowed) {
    if (!grant_matches(grant, window_label, webview_label, origin)) continue;
    kept = true;
    if (!grant.scope_number) continue;
    auto scope = permissions.command_scopes.find(*grant.scope_number);
    if (scope == permissions.command_scopes.end()) continue;
    if (std::find(admission.grant_scopes.begin(), admission.grant_scopes.end(), &scope->second) ==
        admission.grant_scopes.end())
      admission.grant_scopes.push_back(&scope->second);
  }
  if (!kept) return refusal;

  if (auto key = plugin_key_of(command_key); !key.empty())
    if (auto it = permissions.plugin_scopes.find(std::string(key)); it != permissions.plugin_scopes.end())
      admission.plugin_scope = &it->second;
  return admission;
}

Result<void> check_open_url(const Admission& admission, std::string_view url) {
  bool allowed = false, forbidden = false;
  auto matches = [&](const Json& entry) {
    const std::string* pattern = entry_pattern(entry, "url");
    return pattern && wildcard_match(*pattern, url);
  };
  for (const Scope* scope : scopes_of(admission)) {
    forbidden = forbidden || std::any_of(scope->deny.begin(), scope->deny.end(), matches);
    allowed = allowed || std::any_of(scope->allow.begin(), scope->allow.end(), matches);
  }
  if (!allowed || forbidden) return Error("Not allowed to open url " + std::string(url));
  return {};
}

Result<CheckedPath> check_fs_path(const Admission& admission, const Scope& runtime_scope,
                                  const FolderResolver& folders, std::string_view path) {
  const Error refusal("forbidden path: " + std::string(path));
  auto resolved = resolve_path(path);
  if (!resolved) return refusal;

  Verdict runtime = judge_path({&runtime_scope}, folders, *resolved);
  Verdict granted = judge_path(scopes_of(admission), folders, *resolved);
  if (runtime.forbidden || granted.forbidden) return refusal;
  if (!runtime.allowed && !granted.allowed) return refusal;

  CheckedPath checked;
  checked.root = runtime.allowed ? runtime.root : granted.root;
  // The entry matched the whole path, so its folder is a prefix of it; a path that is that
  // folder itself has nothing below to open.
  const std::size_t below = checked.root == "/" ? 1 : checked.root.size() + 1;
  if (resolved->size() <= below || !resolved->starts_with(checked.root) || (*resolved)[below - 1] != '/')
    return refusal;
  checked.rest = resolved->substr(below);
  checked.path = std::move(*resolved);
  return checked;
}

}  // namespace platform

#include "platform/permissions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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

void push_components(std::vector<std::string>& pending, std::string_view path) {
  // `pending` is a stack: the next component to walk is at the back.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The absolute path with ".", ".." and every symbolic link resolved, like realpath, except
// that the part from the first missing component on is kept as written (a file about to be
// created resolves). ".." after a link climbs from the link's target, as the kernel does.
// Nothing for a relative path, a link loop or an unreadable link.
std::optional<std::string> resolve_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> pending;
  push_components(pending, path);
  std::string resolved;  // "" stands for "/"
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // `resolved` holds no link and no "..", so its parent is the text before its last "/".
      auto slash = resolved.rfind('/');
      resolved.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string candidate = resolved + "/" + part;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++links > kMaxSymlinks) return std::nullopt;
      auto target = read_link(candidate);
      if (!target || target->empty()) return std::nullopt;
      if (target->front() == '/') resolved.clear();
      push_components(pending, *target);
      continue;
    }
    // Existing or not, a component that is no link stands for itself.
    resolved = std::move(candidate);
  }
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

struct Verdict {
  bool allowed = false, forbidden = false;
};

Verdict judge_path(const std::vector<const Scope*>& scopes, const FolderResolver& folders,
                   const std::string& resolved) {
  Verdict verdict;
  auto matches = [&](const Json& entry) {
    const std::string* pattern = entry_pattern(entry, "path");
    if (!pattern) return false;
    auto p = resolve_pattern(*pattern, folders);
    return p && wildcard_match(*p, resolved);
  };
  for (const Scope* scope : scopes) {
    verdict.forbidden = verdict.forbidden || std::any_of(scope->deny.begin(), scope->deny.end(), matches);
    verdict.allowed = verdict.allowed || std::any_of(scope->allow.begin(), scope->allow.end(), matches);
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

Result<std::string> check_fs_path(const Admission& admission, const Scope& runtime_scope,
                                  const FolderResolver& folders, std::string_view path) {
  const Error refusal("forbidden path: " + std::string(path));
  auto resolved = resolve_path(path);
  if (!resolved) return refusal;

  Verdict runtime = judge_path({&runtime_scope}, folders, *resolved);
  Verdict granted = judge_path(scopes_of(admission), folders, *resolved);
  if (runtime.forbidden || granted.forbidden) return refusal;
  if (!runtime.allowed && !granted.allowed) return refusal;
  return *resolved;
}

}  // namespace platform

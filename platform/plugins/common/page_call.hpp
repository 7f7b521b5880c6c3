#pragma once
// Small pieces every page operation needs: reading its arguments, and running a backend
// request on the main thread from the worker that serves the call.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/backend.hpp"
#include "platform/json.hpp"
#include "platform/permissions.hpp"
#include "platform/result.hpp"

namespace platform::page_call {

// The member, or null when it is absent, null, or `args` is no object.
inline const Json* member(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

inline Error invalid(std::string_view name, std::string_view expected) {
  return Error("invalid args `" + std::string(name) + "`: expected " + std::string(expected));
}

inline Result<std::string> string_arg(const Json& args, std::string_view name) {
  const Json* value = member(args, name);
  if (!value || !value->is_string()) return invalid(name, "a string");
  return value->get<std::string>();
}

// An optional string member: nothing when absent or null, an error for another type.
inline Result<std::optional<std::string>> optional_string(const Json& args, std::string_view name) {
  const Json* value = member(args, name);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return invalid(name, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

inline Result<bool> bool_arg(const Json& args, std::string_view name, bool fallback) {
  const Json* value = member(args, name);
  if (!value) return fallback;
  if (!value->is_boolean()) return invalid(name, "a boolean");
  return value->get<bool>();
}

// Runs `f(backend)` on the main thread and hands its result back; an error when the loop is
// gone.
template <class T, class F>
Result<T> on_main(const AppHandle& app, F&& f) {
  std::optional<Result<T>> out;
  auto ran = app.run_on_main([&] { out.emplace(f(backend_of(app))); });
  if (!ran) return ran.error();
  if (!out) return Error("the main thread did not run the request");
  return std::move(*out);
}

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

// A plugin's answer to the bridge.
inline std::optional<Result<Json>> answer(Result<Json> result) { return std::optional<Result<Json>>(std::move(result)); }
inline std::optional<Result<Json>> answer(Error error) { return answer(Result<Json>(std::move(error))); }

}  // namespace platform::page_call

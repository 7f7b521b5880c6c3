#pragma once
// The page server: a pure function from a request of the application's own origin to the
// response, answered from the asset provider with the policy's hashes and nonces added.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/assets.hpp"

namespace platform {

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  AssetBytes body;

  // The value of a header (name compared without case), or null.
  const std::string* header(std::string_view name) const;
};

// What a page writes where a fresh nonce belongs: <script nonce="__VESSEL_NONCE__">, and
// <style nonce="__VESSEL_STYLE_NONCE__">. Each occurrence gets a nonce of its own.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VESSEL_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VESSEL_STYLE_NONCE__";

// Fresh random nonce text for each placeholder.
using NonceSource = std::function<std::string()>;

// `uri` is the request's path with optional query and fragment ("/assets/x.js?v=1"); a whole
// URI of the application's origin ("app://localhost/x.js") is taken as its path. HTML pages
// are served with the configured policy, extended by the provider's hashes and the nonces.
PageResponse serve_page(const AssetProvider& assets, std::string_view uri,
                        const std::optional<std::string>& content_security_policy,
                        const NonceSource& nonces);

// A NonceSource drawing from the system's random generator (16 bytes, base64).
NonceSource random_nonces();

// The content type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

}  // namespace platform

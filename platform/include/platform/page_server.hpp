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
  std::vector<std::uint8_t> body;
};

// Fresh random nonce text for each placeholder.
using NonceSource = std::function<std::string()>;

// `uri` is the request's path with optional query and fragment ("/assets/x.js?v=1").
PageResponse serve_page(const AssetProvider& assets, std::string_view uri,
                        const std::optional<std::string>& content_security_policy,
                        const NonceSource& nonces);

// A NonceSource drawing from the system's random generator.
NonceSource random_nonces();

}  // namespace platform

#pragma once
// What the custom-scheme handlers read from a request URI and its Origin header. Pure text
// work, kept apart from WebKit so it can be tested without a display.
#include <optional>
#include <string>
#include <string_view>

#include "platform/permissions.hpp"

namespace platform::linux_backend {

// The part of an absolute URI after its authority: path, query and fragment ("/" when empty).
// "vessel://localhost/assets/a.js?v=1" -> "/assets/a.js?v=1".
std::string request_target(std::string_view uri);

// The command key of a bridge call: the percent-decoded path of "ipc://localhost/<command>"
// without its leading "/", query and fragment dropped. Nothing when the path is empty or
// holds a malformed escape or a decoded NUL.
std::optional<std::string> ipc_command(std::string_view uri);

// The origin of an address as the engine serialises it: the scheme and host in lower case and
// a port other than the scheme's default, "vessel://localhost" for
// "vessel://localhost/index.html#/login". A blob: address has its inner address's origin.
// Empty for an address without an authority (about:, data:, javascript:), whose document has
// no origin of its own to be trusted with.
std::string uri_origin(std::string_view uri);

// The caller's origin as the engine reported it. Local exactly when it is the application's
// own origin; anything else (another scheme or host, "null", a missing header) is remote.
PageOrigin page_origin(std::optional<std::string_view> origin_header);

}  // namespace platform::linux_backend

#pragma once
// The updater's HTTP client: one GET at a time over libcurl, certificate and host-name checks
// always on.
#include <string>
#include <utility>
#include <vector>

#include "platform/plugins/updater.hpp"
#include "platform/result.hpp"

namespace platform::updater_http {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Schemes a redirect may lead to ("https", or "http,https").
  std::string redirect_protocols = "https";
  UpdaterTimeouts timeouts;
};

struct Response {
  long status = 0;
  std::vector<std::uint8_t> body;  // read to its end, whatever Content-Length says
};

// Fails on a transport error or a body that breaks off; any status is an answer.
Result<Response> get(const Request& request);

// The User-Agent of every request.
inline constexpr const char* kUserAgent = "vessel-updater/1";

}  // namespace platform::updater_http

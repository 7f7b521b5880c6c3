#pragma once
// The updater's HTTP client: one GET at a time over libcurl, certificate and host-name checks
// always on, and a ceiling on every body.
#include <cstdint>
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
  // A body longer than this is refused: at once when the head announces it, else as soon as
  // the bytes received pass it. What was received is freed before get() returns.
  std::uint64_t max_body = kMaxUpdateAnswer;
  // Names the body in the refusal ("the update answer", "the installer").
  std::string what = "the body";
};

struct Response {
  long status = 0;
  // Read to its end. With a Content-Length within the limit the buffer is sized from it once,
  // so the body is held in one allocation of its own size.
  std::vector<std::uint8_t> body;
};

// Fails on a transport error, a body that breaks off or one over the limit; any status is an
// answer.
Result<Response> get(const Request& request);

// The User-Agent of every request.
inline constexpr const char* kUserAgent = "vessel-updater/1";

}  // namespace platform::updater_http

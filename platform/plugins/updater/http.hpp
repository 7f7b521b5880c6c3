#pragma once
// The updater's HTTP client: one GET at a time over libcurl, certificate and host-name checks
// always on, and a ceiling on every body.
#include <chrono>
#include <cstdint>
#include <functional>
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
  // How long the whole exchange may take, from its start to the body's end, for a body of the
  // given size: the announced length, else `max_body`. Past it the request fails.
  std::function<std::chrono::milliseconds(std::uint64_t size)> deadline = [](std::uint64_t) {
    return std::chrono::milliseconds(std::chrono::seconds(60));
  };
};

struct Response {
  long status = 0;
  // Read to its end. With a Content-Length within the limit the buffer is sized from it once,
  // so the body is held in one allocation of its own size.
  std::vector<std::uint8_t> body;
};

// Fails on a transport error, a body that breaks off, one over the limit or past the
// deadline; any status is an answer.
Result<Response> get(const Request& request);

// The User-Agent of every request.
inline constexpr const char* kUserAgent = "vessel-updater/1";

}  // namespace platform::updater_http

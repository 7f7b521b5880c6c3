#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform::updater_http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// Where the body goes, the ceiling it must stay under and the time it must arrive by.
struct Sink {
  CURL* curl = nullptr;
  std::vector<std::uint8_t>* body = nullptr;
  std::uint64_t limit = 0;
  bool sized = false;  // the buffer has been sized for the current response
  bool over = false;
  const Request* request = nullptr;
  Clock::time_point started;
  std::uint64_t deadline_for = 0;  // the size `deadline` was worked out for
  std::chrono::milliseconds deadline{0};
  bool late = false;
};

// Called at least about once a second, data or not, so a trickle meets its deadline too. The
// deadline follows the announced length as soon as the head gives one.
int on_progress(void* out, curl_off_t announced, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(out);
  const std::uint64_t size =
      announced > 0 ? std::min(static_cast<std::uint64_t>(announced), sink->limit) : sink->limit;
  if (size != sink->deadline_for) {
    sink->deadline_for = size;
    sink->deadline = sink->request->deadline(size);
  }
  if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sink->started) < sink->deadline) return 0;
  sink->late = true;
  return 1;  // aborts the transfer
}

// libcurl's own timer, a backstop should the progress calls stop: a little after the deadline,
// since the calls come about once a second.
long backstop_milliseconds(std::chrono::milliseconds deadline) {
  constexpr long kMargin = 5000;
  if (deadline.count() > LONG_MAX - kMargin) return LONG_MAX;
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(deadline.count(), 0)) + kMargin;
}

// A new status line starts a response of its own (after a redirect or a 1xx).
size_t on_header(char* data, size_t size, size_t count, void* out) {
  auto* sink = static_cast<Sink*>(out);
  const std::size_t n = size * count;
  if (n >= 5 && std::string_view(data, 5) == "HTTP/") {
    sink->sized = false;
    std::vector<std::uint8_t>().swap(*sink->body);
  }
  return n;
}

size_t append(char* data, size_t size, size_t count, void* out) {
  auto* sink = static_cast<Sink*>(out);
  auto& body = *sink->body;
  const std::size_t n = size * count;
  if (!sink->sized) {
    sink->sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) announced = -1;
    if (announced > 0 && static_cast<std::uint64_t>(announced) > sink->limit) {
      sink->over = true;
      return 0;
    }
    // One allocation of the announced size: nothing is copied as the body grows.
    if (announced > 0) body.reserve(static_cast<std::size_t>(announced));
  }
  if (n > sink->limit - body.size()) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  if (body.size() + n > body.capacity()) {
    // Without a usable length the buffer grows geometrically, but never past the limit. Past
    // half the limit it goes straight to the limit: copying a nearly full buffer into one of the
    // limit's size would hold up to twice the limit at once.
    std::uint64_t wanted = std::max<std::uint64_t>(body.size() + n, std::uint64_t(body.capacity()) * 2);
    if (wanted > sink->limit / 2) wanted = sink->limit;
    body.reserve(static_cast<std::size_t>(wanted));
  }
  body.insert(body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
  return n;
}

// libcurl reads no CA variables itself (only its command-line tool does); honour the same two
// so a test, or a user behind a private CA, can point the updater at a bundle.
const char* ca_bundle_from_environment() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return nullptr;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Result<Response> get(const Request& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error("the HTTP client could not be created");
  CURL* h = curl.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return Error("out of memory for request headers");
    (void)headers.release();
    headers.reset(grown);
  }

  Response response;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = ca_bundle_from_environment()) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.timeouts.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.timeouts.low_speed_time.count()));
  // Signals would interrupt other threads' sleeps; the threaded resolver needs none.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Sink sink;
  sink.curl = h;
  sink.body = &response.body;
  sink.limit = request.max_body;
  sink.request = &request;
  sink.deadline_for = request.max_body;
  sink.deadline = request.deadline(request.max_body);
  // No announced length gives a later deadline than this one.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, backstop_milliseconds(sink.deadline));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  // libcurl refuses an announced length over this before any of the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  sink.started = Clock::now();
  CURLcode code = curl_easy_perform(h);
  if (sink.over || code == CURLE_FILESIZE_EXCEEDED)
    return Error(request.what + " from " + request.url + " is larger than " + std::to_string(request.max_body) +
                 " bytes");
  const bool late = sink.late || (code == CURLE_OPERATION_TIMEDOUT &&
                                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sink.started) >=
                                      sink.deadline);
  if (late)
    return Error("request to " + request.url + " failed: " + request.what + " did not arrive within " +
                 std::to_string(sink.deadline.count()) + " ms");
  if (code != CURLE_OK)
    return Error(std::string("request to ") + request.url + " failed: " + (*error ? error : curl_easy_strerror(code)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace platform::updater_http

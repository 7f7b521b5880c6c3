#include "wkg_schemes.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <string>

#include "linux_backend.hpp"
#include "scheme_request.hpp"
#include "wkg_file_drop.hpp"

namespace platform::linux_backend {

namespace {

constexpr const char* kIpcScheme = "ipc";

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& headers, GBytesPtr bytes) {
  gsize size = g_bytes_get_size(bytes.get());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- the application's own origin -------------------------------------------------------

struct PageJob {
  BackendHost* host;
  std::shared_ptr<MainLoop> loop;
  // One reference, given back on the main thread and so held raw: an owner would drop it on
  // whichever thread let go of the job last.
  WebKitURISchemeRequest* request;
  std::string target;
};

void run_page_job(gpointer data, gpointer) {
  std::unique_ptr<PageJob> job(static_cast<PageJob*>(data));
  auto response = std::make_shared<PageResponse>(job->host->on_asset_request(job->target));
  WebKitURISchemeRequest* request = job->request;
  // When the loop is gone the process is ending; the request's reference is left behind
  // rather than dropped here, off the main thread.
  job->loop->post([request, response] {
    // The body moves into the response stream: the entry script is a megabyte a load.
    auto* body = new AssetBytes(std::move(response->body));
    GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<AssetBytes*>(p); }, body));
    finish(request, response->status, response->content_type, response->headers, std::move(bytes));
    g_object_unref(request);
  });
}

// Page requests are served off the main thread: an asset decodes on every read, and the
// entry script is a megabyte. The pool lives as long as the process: requests may still be
// running when the backend goes, right before the process ends.
GThreadPool* page_pool() {
  static GThreadPool* pool = g_thread_pool_new(run_page_job, nullptr, 4, FALSE, nullptr);
  return pool;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& backend = *static_cast<LinuxBackend*>(data);
  std::string target = request_target(webkit_uri_scheme_request_get_uri(request));
  if (target.rfind(kDroppedFilePrefix, 0) == 0) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    return serve_dropped_file(request, view ? backend.slot_of(view) : nullptr, target);
  }
  auto* job = new PageJob{&backend.host(), backend.loop(), request, std::move(target)};
  g_object_ref(request);
  g_thread_pool_push(page_pool(), job, nullptr);
}

// ---- the bridge --------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", "*"}};
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                 const std::string& body,
                 std::vector<std::pair<std::string, std::string>> headers = cors_headers()) {
  finish(request, status, content_type, headers, GBytesPtr(g_bytes_new(body.data(), body.size())));
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  // The engine hands the body over as an in-memory stream: reading it here does not block.
  char buffer[16384];
  gssize n;
  while ((n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr)) > 0)
    body.append(buffer, static_cast<std::size_t>(n));
  return body;
}

void answer_preflight(WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
  auto reply_headers = cors_headers();
  reply_headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
  const char* wanted = headers ? soup_message_headers_get_one(headers, "Access-Control-Request-Headers") : nullptr;
  reply_headers.emplace_back("Access-Control-Allow-Headers", wanted ? wanted : "Content-Type");
  reply_headers.emplace_back("Access-Control-Max-Age", "600");
  finish_text(request, 204, "text/plain", "", std::move(reply_headers));
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& backend = *static_cast<LinuxBackend*>(data);
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  std::string method = method_text ? method_text : "GET";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (method == "OPTIONS") return answer_preflight(request, headers);
  if (method != "POST") return finish_text(request, 405, "text/plain", "bridge calls are POST requests");

  // The window comes from the webview that made the request and the origin from the engine's
  // Origin header: page script can forge neither.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string* label = view ? backend.label_of(view) : nullptr;
  if (!label) return finish_text(request, 400, "text/plain", "bridge call from an unknown webview");
  auto command = ipc_command(webkit_uri_scheme_request_get_uri(request));
  if (!command) return finish_text(request, 400, "text/plain", "malformed bridge command");
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;

  IpcRequest call;
  call.window_label = *label;
  call.webview_label = *label;
  call.origin = page_origin(origin ? std::optional<std::string_view>(origin) : std::nullopt);
  call.command = std::move(*command);
  call.body = read_body(request);

  // Held raw for the reason PageJob's is: the reply may come on any thread, and the reference
  // is given back on the main thread only.
  g_object_ref(request);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  backend.host().on_ipc(std::move(call), [request, loop = backend.loop(), answered](IpcResponse reply) {
    if (answered->exchange(true)) return;
    loop->post([request, reply] {
      if (reply.ok)
        finish_text(request, 200, "application/json", reply.body);
      else
        finish_text(request, 400, "text/plain", reply.body);
      g_object_unref(request);
    });
  });
}

}  // namespace

void register_schemes(WebKitWebContext* context, LinuxBackend& backend) {
  std::string app_scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), on_page_request, &backend, nullptr);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc_request, &backend, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page gets a secure context (module scripts, storage, crypto) and its calls
  // to the bridge are not mixed content. CORS-enabled: without it the engine refuses
  // cross-origin fetches to a custom scheme, and every bridge call is one.
  for (const char* scheme : {app_scheme.c_str(), kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace platform::linux_backend

/* bare-webview: the anchor of the whole-program benchmarks. A GTK 3 window of veltar's size
 * with one WebKitGTK 4.1 webview on the engine's defaults, loading one address and nothing
 * else. With --ipc-floor it also answers the custom scheme "ipc" at once, on the main thread,
 * as the cheapest handler of the engine's kind: the floor of a bridge round trip.
 *
 *   bare-webview [--ipc-floor] URL
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void answer_ipc(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body) {
    char buffer[16384];
    while (g_input_stream_read(body, buffer, sizeof buffer, NULL, NULL) > 0) {
    }
    g_object_unref(body);
  }
  static const char reply[] = "\"1.0.3\"";
  const gboolean preflight = method && strcmp(method, "OPTIONS") == 0;
  const gsize size = preflight ? 0 : sizeof reply - 1;
  GInputStream* stream = g_memory_input_stream_new_from_data(reply, (gssize)size, NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_status(response, preflight ? 204 : 200, NULL);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  gboolean ipc_floor = FALSE;
  const char* url = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ipc-floor") == 0)
      ipc_floor = TRUE;
    else
      url = argv[i];
  }
  if (!url) {
    g_printerr("usage: bare-webview [--ipc-floor] URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  if (ipc_floor) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "ipc", answer_ipc, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

#include "wkg_file_drop.hpp"

#include <libsoup/soup.h>

#include <vector>

#include "linux_backend.hpp"
#include "platform/json.hpp"

namespace platform::linux_backend {

namespace {

// Runs in the page: fetch each file (typed by the shell: the engine leaves a blob fetched
// from a custom scheme untyped), then dispatch one `drop` at the element under the
// pointer. WebKit drops a DataTransfer handed to the DragEvent constructor, and refuses files
// in one made by script too, so the event gets a stand-in with the same members the page
// reads.
constexpr const char* kDeliverScript = R"JS((function (entries, x, y) {
  const target = document.elementFromPoint(x, y) || document.body || document.documentElement;
  Promise.all(entries.map((e) => fetch(e.url).then((r) => {
    if (!r.ok) throw new Error(e.name + ': ' + r.status);
    return r.blob();
  }).then((blob) => new File([blob], e.name, { type: e.type })))).then((files) => {
    const items = files.map((f) => ({ kind: 'file', type: f.type, getAsFile: () => f, getAsString() {} }));
    const transfer = {
      files, items, types: ['Files'], dropEffect: 'copy', effectAllowed: 'all',
      getData: () => '', setData() {}, clearData() {}, setDragImage() {},
    };
    const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y };
    const event = typeof DragEvent === 'function' ? new DragEvent('drop', init) : new MouseEvent('drop', init);
    Object.defineProperty(event, 'dataTransfer', { value: transfer });
    target.dispatchEvent(event);
  }, (error) => console.error('dropped files could not be read', error));
}))JS";

// Enough of a file's start for the shared MIME database's magic rules.
constexpr gsize kSniffBytes = 4096;

std::string mime_of(const gchar* content_type) {
  if (!content_type || g_content_type_is_unknown(content_type)) return "";
  std::string result = take_gstring(g_content_type_get_mime_type(content_type));
  return result == "application/octet-stream" ? "" : result;
}

bool offers_uri_list(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next)
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return true;
  return false;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  // A drag that began in this program (a page's own drag and drop) is the engine's.
  if (gtk_drag_get_source_widget(context) || !offers_uri_list(context)) return FALSE;
  slot.drop.pending = context;
  slot.drop.x = x, slot.drop.y = y;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;  // the engine never sees this drop, so it neither navigates nor drops empty
}

}  // namespace

std::string dropped_file_type(const std::string& path) {
  gboolean uncertain = FALSE;
  GCharPtr by_name(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
  std::string mime = uncertain ? "" : mime_of(by_name.get());
  if (!mime.empty()) return mime;

  std::vector<guchar> head(kSniffBytes);
  gsize length = 0;
  auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
  if (auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, nullptr)))
    g_input_stream_read_all(G_INPUT_STREAM(stream.get()), head.data(), head.size(), &length, nullptr, nullptr);
  if (length == 0) return "";
  GCharPtr by_content(g_content_type_guess(path.c_str(), head.data(), length, nullptr));
  return mime_of(by_content.get());
}

namespace {

void deliver(WindowSlot& slot, const std::vector<std::string>& paths, int x, int y) {
  Json entries = Json::array();
  for (const std::string& path : paths) {
    const std::string token = take_gstring(g_uuid_string_random());
    const std::string name = take_gstring(g_filename_display_basename(path.c_str()));  // valid UTF-8 for the page
    slot.drop.files.emplace(token, path);
    entries.push_back({{"url", std::string(kAppOrigin) + std::string(kDroppedFilePrefix) + token},
                       {"name", name},
                       {"type", dropped_file_type(path)}});
  }
  double zoom = webkit_web_view_get_zoom_level(slot.webview);
  if (zoom <= 0) zoom = 1;
  std::string script = std::string(kDeliverScript) + "(" + entries.dump() + ", " + std::to_string(x / zoom) + ", " +
                       std::to_string(y / zoom) + ");";
  webkit_web_view_evaluate_javascript(slot.webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  // The engine asks for the data while the pointer moves; only the answer to our own request
  // after the drop is ours, and the engine must not see it.
  if (context != slot.drop.pending) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  slot.drop.pending = nullptr;

  std::vector<std::string> paths;
  if (GStrvPtr uris{gtk_selection_data_get_uris(selection)}) {
    for (gchar** uri = uris.get(); *uri; ++uri) {
      // Only local files: a dropped link is not something to upload, and opening it in place
      // of the application is what this handler is here to prevent.
      if (GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)})
        if (g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) paths.emplace_back(path.get());
    }
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) deliver(slot, paths, slot.drop.x, slot.drop.y);
}

void finish_status(WebKitURISchemeRequest* request, guint status) {
  auto empty = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new());
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(empty.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void attach_file_drop(WebKitWebView* webview, WindowSlot& slot) {
  g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drag_drop), &slot);
  g_signal_connect(webview, "drag-data-received", G_CALLBACK(on_drag_data_received), &slot);
}

void serve_dropped_file(WebKitURISchemeRequest* request, WindowSlot* slot, std::string_view target) {
  std::string token(target.substr(kDroppedFilePrefix.size()));
  token = token.substr(0, token.find_first_of("?#"));
  if (!slot) return finish_status(request, 404);
  auto it = slot->drop.files.find(token);
  if (it == slot->drop.files.end()) return finish_status(request, 404);

  auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(it->second.c_str()));
  auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, nullptr));
  if (!stream) return finish_status(request, 404);
  gint64 size = -1;
  if (auto info = GObjectPtr<GFileInfo>::adopt(
          g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)))
    size = g_file_info_get_size(info.get());
  std::string mime = dropped_file_type(it->second);
  // The engine reads the stream asynchronously: a large file does not hold up the loop.
  auto response =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              mime.empty() ? "application/octet-stream" : mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace platform::linux_backend

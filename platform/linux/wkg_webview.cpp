// The webview of a window: its web context (profile and schemes), page scripts and policies.
#include <cerrno>
#include <cstring>

#include "egl_devices.hpp"
#include "linux_backend.hpp"
#include "scheme_request.hpp"
#include "wkg_context_menu.hpp"
#include "wkg_file_drop.hpp"
#include "wkg_schemes.hpp"

namespace platform::linux_backend {

namespace {

bool starts_with_file_scheme(const char* uri) { return uri && g_ascii_strncasecmp(uri, "file:", 5) == 0; }

bool is_web_address(const char* uri) {
  return uri && (g_ascii_strncasecmp(uri, "http:", 5) == 0 || g_ascii_strncasecmp(uri, "https:", 6) == 0);
}

bool at_home(const WindowSlot& slot, const char* uri) { return uri && uri_origin(uri) == slot.home_origin; }

// An http or https address the page would open in its own window goes to the system's browser
// the way a link to a new window does: as the page's openUrl, which the allow-list admits or
// refuses for the document that asked.
void hand_to_browser(WindowSlot& slot, const char* uri) {
  if (!slot.backend) return;
  IpcRequest call;
  call.window_label = slot.label;
  call.webview_label = slot.label;
  call.origin = page_origin(slot.document_origin.empty() ? std::nullopt
                                                         : std::optional<std::string_view>(slot.document_origin));
  call.command = "plugin:opener|open_url";
  call.body = Json{{"url", uri}}.dump();
  slot.backend->host().on_ipc(std::move(call), [](IpcResponse) {});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // target=_blank or window.open that no page script took over: the shell opens no
      // windows of its own (the opener's page script hands links to the system browser).
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      // A file dropped on a page that does not cancel the drop makes the engine navigate to
      // it. The shell never loads file: addresses itself, so any such navigation is a drop
      // (or a page's link) and would replace the application. The DOM drop event with the
      // files has reached the page before this point.
      if (starts_with_file_scheme(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Other origins are refused for the main frame only, and the engine does not say here
      // which frame navigates: see on_resource_load_started.
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The main frame never shows a document of another origin, also at the end of a
      // redirect.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          !at_home(slot, webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The main frame leaves for another origin: the load stops before that origin's answer
// arrives, so the app's page stays, and a web address goes to the browser at once, also when
// its server is slow or down. Once per load: its redirect may come before the stop lands.
void refuse_load(WebKitWebView* webview, WindowSlot& slot, WebKitWebResource* load, const char* uri) {
  if (load && slot.refused_load.get() == load) return;
  slot.refused_load = GObjectPtr<WebKitWebResource>::ref(load);  // held: its address stays its own
  webkit_web_view_stop_loading(webview);
  if (is_web_address(uri)) hand_to_browser(slot, uri);
}

// The first moment the engine tells the main frame's navigations apart from a frame's: the
// main frame's own document starts loading.
void on_resource_load_started(WebKitWebView* webview, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (resource != webkit_web_view_get_main_resource(webview)) return;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!at_home(slot, uri)) refuse_load(webview, slot, resource, uri);
}

// A refused load ends as a failure of the main frame; the engine's error page would put the
// refused address in place of the app's page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
  return !at_home(*static_cast<WindowSlot*>(data), failing_uri);
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  // The address is the redirect's target here (at the start it is still the old one).
  if (event == WEBKIT_LOAD_REDIRECTED && !at_home(slot, webkit_web_view_get_uri(webview)))
    refuse_load(webview, slot, webkit_web_view_get_main_resource(webview), webkit_web_view_get_uri(webview));
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(webview);
  slot.document_origin = uri ? uri_origin(uri) : std::string();
  slot.drop.files.clear();  // a new document gets no files of the old one
  if (slot.backend) slot.backend->host().on_page_load(slot.label);
}

void on_web_process_terminated(WebKitWebView* webview, WebKitWebProcessTerminationReason reason, gpointer) {
  // The window turns blank; say why where a developer looks.
  g_printerr("vessel: the web process of %s ended (%s)\n", webkit_web_view_get_uri(webview),
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
}

}  // namespace

void LinuxBackend::setup_web_context(WebKitWebContext* context) {
  register_schemes(context, *this);
}

Result<GObjectPtr<WebKitWebContext>> LinuxBackend::web_context_for(const WindowSpec& spec) {
  if (spec.incognito) {
    auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    setup_web_context(context.get());
    return context;
  }
  if (!persistent_context_) {
    if (paths_.app_data.empty()) return make_error("no application data folder for the webview profile");
    // An explicit, persistent profile under the application's folder: local storage and
    // cookies survive a restart and never mix with another program's.
    std::string base = paths_.app_data + "/webview";
    std::string data = base + "/data", cache = base + "/cache";
    if (g_mkdir_with_parents(data.c_str(), 0700) != 0 || g_mkdir_with_parents(cache.c_str(), 0700) != 0)
      return make_error("cannot create the webview profile folder " + base + ": " + std::strerror(errno));
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    persistent_context_ =
        GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    setup_web_context(persistent_context_.get());
  }
  return persistent_context_;
}

WebKitWebView* LinuxBackend::create_webview(WindowSlot& slot, const WindowSpec& spec) {
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (context_->configuration.global_api) {
    // In every frame, before any script of the page: the page's code may rely on the global
    // object from its first line.
    for (std::string_view script : context_->global_scripts) {
      std::string source(script);
      WebKitUserScript* user_script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content.get(), user_script);
      webkit_user_script_unref(user_script);
    }
  }

  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", slot.context.get(),
                                               "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
  bool devtools = spec.devtools.value_or(false);
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);
  // Where the only rasterizer is software (llvmpipe: a VM or a machine without a GPU), the
  // engine's compositor would run GL on the CPU to draw the same pixels, at about 100 MB of
  // the web process. Without it the page is painted into shared memory directly.
  if (only_software_rendering())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // WebKitGTK binds no zoom keys of its own, so zoom hotkeys stay off without a handler here.

  if (!spec.drag_drop_enabled) attach_file_drop(webview, slot);
  attach_context_menu(webview);
  g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), &slot);
  g_signal_connect(webview, "resource-load-started", G_CALLBACK(on_resource_load_started), &slot);
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), &slot);
  g_signal_connect(webview, "load-failed", G_CALLBACK(on_load_failed), &slot);
  g_signal_connect(webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &slot);
  return webview;
}

Result<void> LinuxBackend::webview_eval(std::string_view label, std::string script) {
  auto slot = require(label);
  if (!slot) return slot.error();
  // Fire and forget: no callback, the result is not wanted.
  webkit_web_view_evaluate_javascript((*slot)->webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Result<void> LinuxBackend::webview_clear_browsing_data(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager((*slot)->context.get());
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace platform::linux_backend

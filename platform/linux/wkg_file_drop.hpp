#pragma once
// Files dropped on a webview from other programs, delivered to the page by the shell.
//
// WebKitGTK gives pages no files on a drop: since the fix for CVE-2025-13947 (WebKit
// 303828@main, in 2.50.x) DataTransfer file access is off on every port but Apple's, so the
// page's drop event arrives with an empty `files`, and where the page does not take the drop
// the engine navigates to the file instead. For such drops the shell takes the drop from the
// engine, reads the file list itself and dispatches the page's `drop` event with the files,
// which the page fetches from the app scheme under one-time names. Drags that start inside
// the webview stay the engine's.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_backend {

struct WindowSlot;

// The path prefix, on the app scheme, of the dropped files of a document.
inline constexpr std::string_view kDroppedFilePrefix = "/.vessel/dropped/";

void attach_file_drop(WebKitWebView* webview, WindowSlot& slot);

// The MIME type a browser gives a file it is handed: from the name, and where the name says
// nothing, from the first bytes of the file; "" when neither tells (a browser's empty type).
std::string dropped_file_type(const std::string& path);

// Answers a request for a dropped file (target under kDroppedFilePrefix) from the webview
// that received the drop; 404 for any other webview or name.
void serve_dropped_file(WebKitURISchemeRequest* request, WindowSlot* slot, std::string_view target);

}  // namespace platform::linux_backend

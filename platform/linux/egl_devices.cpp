/*
 * Decides whether every EGL device the driver enumerates is a software renderer, by checking each
 * device's extension string for the Mesa software token. The probe runs on the first
 * only_software_rendering() call, and a function-local static keeps its answer. A missing
 * extension, entry point or device gives false.
 */
#include "egl_devices.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>
#include <vector>

namespace platform::linux_backend {

namespace {

// Matches whole space-separated tokens, so a name that is only a prefix of a longer token does not
// match; an empty list gives false.
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t end = list.find(' ');
    if (list.substr(0, end) == token) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

bool probe() {
  // Enumeration is a client extension: it needs no display, so nothing is initialised that
  // the engine would then share or have to set up again.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !has_token(client, "EGL_EXT_device_enumeration") || !has_token(client, "EGL_EXT_device_query"))
    return false;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return false;
  std::array<EGLDeviceEXT, 32> devices{};
  EGLint count = 0;
  // At most 32 devices are read; any beyond that are not looked at.
  if (!query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) || count <= 0) return false;
  std::vector<std::string_view> extensions;
  for (EGLint i = 0; i < count; ++i) {
    const char* list = query_string(devices[static_cast<size_t>(i)], EGL_EXTENSIONS);
    extensions.emplace_back(list ? list : "");
  }
  return all_software(extensions);
}

}  // namespace

bool all_software(std::span<const std::string_view> device_extensions) {
  // With no devices the answer is false, not "all software".
  if (device_extensions.empty()) return false;
  for (std::string_view list : device_extensions)
    if (!has_token(list, "EGL_MESA_device_software")) return false;
  return true;
}

bool only_software_rendering() {
  static const bool software = probe();
  return software;
}

}  // namespace platform::linux_backend

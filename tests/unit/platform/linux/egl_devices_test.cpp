#include "egl_devices.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace platform::linux_backend {
namespace {

TEST(EglDevices, SoftwareOnlyWhenEveryDeviceIsASoftwareRasterizer) {
  constexpr std::string_view kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  constexpr std::string_view kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    const char* what;
    std::vector<std::string_view> devices;
    bool software;
  };
  const Case cases[] = {
      {"no devices: nothing known", {}, false},
      {"Mesa's software device alone", {kSoftware}, true},
      {"a GPU beside Mesa's software device", {kGpu, kSoftware}, false},
      {"a GPU alone", {kGpu}, false},
      {"a device that names no extension counts as hardware", {""}, false},
      {"the name must be a whole token", {"EGL_MESA_device_softwareX EGL_X_EGL_MESA_device_software"}, false},
      {"the token last in the list", {"EGL_EXT_device_drm_render_node EGL_MESA_device_software"}, true},
      {"two software devices", {kSoftware, "EGL_MESA_device_software"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(all_software(c.devices), c.software) << c.what;
}

// Mesa lists a device for each GPU with a render node, and its software rasterizer always:
// without a render node under /dev/dri the software device is all there is to draw with.
TEST(EglDevices, TheMachineIsSoftwareOnlyExactlyWhenItHasNoRenderNode) {
  namespace fs = std::filesystem;
  bool render_node = false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) render_node = true;
  EXPECT_EQ(only_software_rendering(), !render_node)
      << (render_node ? "a GPU render node is present, yet EGL lists only software rasterizers"
                      : "no GPU render node here, yet EGL did not list Mesa's software rasterizer alone "
                        "(Mesa's EGL, libegl-mesa0, with device enumeration is needed)");
}

}  // namespace
}  // namespace platform::linux_backend

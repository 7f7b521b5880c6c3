#include "platform/image.hpp"

#include <png.h>

#include <new>
#include <string>

namespace platform {
namespace {

// libpng's simplified API reports failures through the control structure instead of
// longjmp, which keeps it clear of C++ objects.
class PngRead {
 public:
  PngRead() { image_.version = PNG_IMAGE_VERSION; }
  ~PngRead() { png_image_free(&image_); }
  PngRead(const PngRead&) = delete;
  PngRead& operator=(const PngRead&) = delete;
  png_image& operator*() { return image_; }
  png_image* operator->() { return &image_; }
  Error error(const char* what) const {
    return make_error(std::string(what) + ": " + (image_.message[0] ? image_.message : "unknown"));
  }

 private:
  png_image image_{};
};

}  // namespace

Result<Image> image_from_png(std::span<const std::uint8_t> bytes) {
  PngRead png;
  if (bytes.empty()) return make_error("PNG decode: no data");
  if (!png_image_begin_read_from_memory(&*png, bytes.data(), bytes.size())) {
    return png.error("PNG decode");
  }
  png->format = PNG_FORMAT_RGBA;
  // 16-bit samples are sRGB-coded like 8-bit ones, not linear light.
  png->flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

  // libpng fills at most 4 GiB through a 31-bit row stride; refuse more before allocating.
  constexpr std::uint64_t max_stride = 0x7FFFFFFF, max_bytes = 0xFFFFFFFF;
  const std::uint64_t stride = std::uint64_t{png->width} * 4;
  if (stride > max_stride || stride * png->height > max_bytes) {
    return make_error("PNG decode: " + std::to_string(png->width) + "x" +
                      std::to_string(png->height) + " pixels is too large");
  }
  Image image;
  image.width = png->width;
  image.height = png->height;
  try {
    image.rgba.resize(stride * png->height);
  } catch (const std::bad_alloc&) {
    return make_error("PNG decode: out of memory");
  }
  if (!png_image_finish_read(&*png, nullptr, image.rgba.data(), 0, nullptr)) {
    return png.error("PNG decode");
  }
  return image;
}

}  // namespace platform

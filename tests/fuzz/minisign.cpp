// Key and signature as the updater gets them: input is the public-key file, a NUL, the
// signature file, a NUL, then the signed bytes. Both files are checked Base64-wrapped, as
// configured and announced, and the same texts once more taken as the Base64 themselves.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/plugins/updater.hpp"

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string_view take_part(std::string_view& rest) {
  const auto end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view key = take_part(rest);
  const std::string_view signature = take_part(rest);
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());

  auto wrapped = platform::verify_minisign(message, base64(signature), base64(key));
  if (!wrapped && wrapped.error().message.empty()) std::abort();
  auto raw = platform::verify_minisign(message, signature, key);
  if (!raw && raw.error().message.empty()) std::abort();
  return 0;
}

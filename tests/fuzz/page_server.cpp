// Requests to the application's own origin: the request text up to the first line end, the
// configured policy after it (none without a line end). Served from the committed fixture
// site; every answer is whole, an HTML page under a policy has no placeholder left and its
// policy allows each nonce it got.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_server.hpp"

namespace {

class FixtureSite final : public platform::AssetProvider {
 public:
  FixtureSite() {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(FIXTURE_DIST)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files_["/" + fs::relative(entry.path(), FIXTURE_DIST).generic_string()] =
          std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    if (files_.empty()) std::abort();  // the fixture is missing: nothing would be served
  }

  std::optional<platform::AssetBytes> read(std::string_view path) const override {
    if (path.empty() || path.front() != '/') std::abort();  // keys always start at the root
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return platform::AssetBytes(it->second.begin(), it->second.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>& visit) const override {
    for (const auto& [path, bytes] : files_)
      visit(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::vector<platform::PolicyHash> policy_hashes(std::string_view) const override {
    return {{platform::PolicyHashKind::script, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
            {platform::PolicyHashKind::style, "'sha256-xyz='"}};
  }

 private:
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FixtureSite site;
  static const platform::NonceSource nonces = platform::random_nonces();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  const std::string_view uri = input.substr(0, line_end);
  std::optional<std::string> policy;
  if (line_end != std::string_view::npos) policy = std::string(input.substr(line_end + 1));

  const platform::PageResponse r = platform::serve_page(site, uri, policy, nonces);
  if (r.status != 200 && r.status != 500) std::abort();
  if (r.content_type.empty()) std::abort();
  const std::string* csp = r.header("Content-Security-Policy");
  if (r.status != 200 || r.content_type != "text/html" || !policy) return 0;
  const std::string_view body(reinterpret_cast<const char*>(r.body.data()), r.body.size());
  if (body.find(platform::kScriptNoncePlaceholder) != std::string_view::npos) std::abort();
  if (body.find(platform::kStyleNoncePlaceholder) != std::string_view::npos) std::abort();
  if (!csp) std::abort();
  for (std::size_t at = 0; (at = body.find("nonce=\"", at)) != std::string_view::npos;) {
    at += 7;
    const std::string_view nonce = body.substr(at, body.find('"', at) - at);
    if (csp->find("'nonce-" + std::string(nonce) + "'") == std::string::npos) std::abort();
  }
  return 0;
}

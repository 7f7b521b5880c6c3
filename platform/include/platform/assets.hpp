#pragma once
// The framework's asset-provider interface: the application hands one to the framework,
// whose page server answers every request of the page to the application's own origin from it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

enum class PolicyHashKind : std::uint64_t { script = 0, style = 1 };

// A complete CSP hash source such as 'sha256-...=' (quotes included).
struct PolicyHash {
  PolicyHashKind kind;
  std::string_view text;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void prepare() {}
  // The decoded file for a key with its leading "/", or nothing.
  virtual std::optional<std::vector<std::uint8_t>> read(std::string_view path) const = 0;
  // Every entry as (path, compressed bytes), borrowed from static data.
  virtual void iterate(
      const std::function<void(std::string_view path, std::string_view data)>& visit) const = 0;
  // The hashes a page's policy must allow: the script hashes, then the page's own.
  virtual std::vector<PolicyHash> policy_hashes(std::string_view page_path) const = 0;
};

}  // namespace platform

#pragma once
// The framework's asset-provider interface: the application hands one to the framework,
// whose page server answers every request of the page to the application's own origin from it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

enum class PolicyHashKind : std::uint64_t { script = 0, style = 1 };

// A complete CSP hash source such as 'sha256-...=' (quotes included).
struct PolicyHash {
  PolicyHashKind kind;
  std::string_view text;
};

// std::allocator, except that a value-less construct leaves the element uninitialised: a
// buffer sized for a decoder is written whole by it, so zero-filling it first is wasted work.
template <class T>
struct UninitializedAllocator {
  using value_type = T;
  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const UninitializedAllocator&, const UninitializedAllocator&) { return true; }
};

// The bytes of a served file. resize() does not zero what it adds.
using AssetBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void prepare() {}
  // The decoded file for a key with its leading "/", or nothing.
  virtual std::optional<AssetBytes> read(std::string_view path) const = 0;
  // Every entry as (path, compressed bytes), borrowed from static data.
  virtual void iterate(
      const std::function<void(std::string_view path, std::string_view data)>& visit) const = 0;
  // The hashes a page's policy must allow: the script hashes, then the page's own.
  virtual std::vector<PolicyHash> policy_hashes(std::string_view page_path) const = 0;
};

}  // namespace platform

#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Semantic version 2.0.0: major.minor.patch[-pre][+build]; build metadata does not order.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, empty for a release
  std::string build;  // ignored by comparison

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace platform

/*
 * Strict readers for page payloads held as JSON text: trimming Unicode white space, stripping
 * outer quotes, and parsing unsigned or signed decimal integers, where any stray character,
 * misplaced sign or overflow gives nothing.
 */
#include "shared/payload.hpp"

#include <array>
#include <limits>

namespace veltar::payload {
namespace {

// The UTF-8 forms of Unicode's White_Space characters.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// A suffix match cannot split a character: each form starts with a lead byte.
std::size_t leading_space(std::string_view text) {
  // Returns the byte length of the first form that matches, 1 to 3, or 0 when none does.
  for (auto space : kSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (auto space : kSpaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

}  // namespace

// Each pass removes one character, so runs go whole: a no-break space, a space, then 42 and a
// newline becomes 42.
std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

// Three quotes alone become empty; a"b wrapped in quotes keeps its inner quote and gives a"b.
std::string_view strip_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

std::string_view unquote(std::string_view text) { return strip_quotes(trim(text)); }

// Leading zeros are accepted, so 007 is 7; a minus sign fails as a non-digit, and an empty text or
// a lone + gives nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying: with value 1844674407370955161, digit 5 passes and gives the
    // maximum 18446744073709551615, while digit 6 fails because (max - 6) / 10 is
    // 1844674407370955160.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude of the smallest value is one more than that of the largest.
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::int64_t{std::numeric_limits<std::int32_t>::max()};
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so value stays below ten times the limit plus 10 and the int64
    // cannot overflow; -2147483648 passes at limit 2147483648, while an unsigned 2147483648 fails.
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace veltar::payload

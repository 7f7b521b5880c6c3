/*
 * Parses, prints and orders semantic version strings of the form major.minor.patch with an
 * optional "-" pre-release part and "+" build part. parse peels the build part off first, then the
 * pre-release part, then reads exactly three dot-separated numbers from what is left. to_string
 * rebuilds the text from the parsed fields. operator<=> compares the three numbers and then the
 * pre-release identifiers, and leaves the build part out of the ordering.
 */
#include "platform/semver.hpp"

#include <limits>
#include <optional>

namespace platform {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric part: "0" or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Rejects "" and any non-digit; "0" passes but "01" does not.
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that value * 10 + digit still fits. For "18446744073709551616" the
    // last step has value 1844674407370955161 and digit 6, while (max - 6) / 10 is
    // 1844674407370955160, so the parse fails; with digit 5 the bound is 1844674407370955161 and
    // the result is exactly the maximum.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release identifiers
// without leading zeros.
bool valid_identifiers(std::string_view s, bool pre_release) {
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    // With no further dot, npos as the length takes the rest of the string as the last identifier.
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty string, a leading or trailing dot and "a..b".
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    // Applies only to pre-release parts, so a build part such as "001" stays valid.
    if (pre_release && id.size() > 1 && id.front() == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Numeric identifiers carry no leading zeros, so the longer one is the larger; this also
// orders numbers past 64 bits correctly.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // "10" against "9": the sizes are 2 and 1, so "10" is greater. Strings of equal length compare
  // character by character, which matches their numeric order.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  // A release ranks above its own pre-releases.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  std::size_t ia = 0, ib = 0;
  for (;;) {
    auto da = a.find('.', ia), db = b.find('.', ib);
    std::string_view x = a.substr(ia, da == std::string_view::npos ? std::string_view::npos : da - ia);
    std::string_view y = b.substr(ib, db == std::string_view::npos ? std::string_view::npos : db - ib);
    const bool nx = all_digits(x), ny = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (nx && ny)
      c = compare_numeric(x, y);
    else if (nx != ny)
      c = nx ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers rank lower
    else
      c = x.compare(y) <=> 0;  // ASCII order
    if (c != 0) return c;
    const bool ea = da == std::string_view::npos, eb = db == std::string_view::npos;
    // If only a has ended, this evaluates false <=> true, which is less, so "alpha" < "alpha.1".
    if (ea || eb) return eb <=> ea;  // equal so far: more identifiers rank higher
    ia = da + 1;
    ib = db + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  // Every failure path returns this same error, which quotes the whole input.
  const Error invalid("invalid semantic version: " + std::string(text));
  std::string_view rest = text;
  SemVer v;

  // The build part is split off first because it may hold '-': "1.0.0+b-5" gives build "b-5" and
  // no pre-release. The first '-' that remains then starts the pre-release, so "1.0.0-rc-1" gives
  // pre "rc-1".
  auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return invalid;
    rest = rest.substr(0, plus);
  }
  auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return invalid;
    rest = rest.substr(0, dash);
  }

  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid;
    // When i is 2, dot is npos, so the whole remainder is read.
    auto number = parse_number(rest.substr(0, dot));
    if (!number) return invalid;
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string SemVer::to_string() const {
  // Empty parts are left out, so parsing and printing a valid version gives the same text back.
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

// The build part is not compared, so 1.0.0+a and 1.0.0+b are equal.
std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  return compare_pre_release(pre, other.pre);
}

}  // namespace platform

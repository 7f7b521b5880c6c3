#pragma once
// Page payloads reach the shell as JSON text (a string keeps its quotes, a number is its
// digits). The handlers read that text themselves, strictly: anything else counts as absent.
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltar::payload {

// Removes Unicode white space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trim(std::string_view text);

// Removes every double quote at the start and every one at the end; quotes inside stay and
// JSON escapes are not decoded.
std::string_view strip_quotes(std::string_view text);

// trim, then strip_quotes: a JSON string payload as the plain text the page sent.
std::string_view unquote(std::string_view text);

// An optional single "+", then one or more ASCII digits and nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// An optional single "+" or "-", then one or more ASCII digits and nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text);

}  // namespace veltar::payload

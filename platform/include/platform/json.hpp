#pragma once
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace platform {
using Json = nlohmann::json;

// The deepest nesting of arrays and objects taken from outside the process (a page, a file,
// a peer, a server). Writing a value back as text recurses once per level, so nothing read
// under this limit can overflow a thread's stack when it is saved or sent on.
inline constexpr std::size_t kJsonMaxDepth = 512;

// JSON text from outside: its value, or an error when the text is not JSON (invalid UTF-8
// included) or nests deeper than kJsonMaxDepth. Parsing stops at the first level too deep,
// so a hostile text costs no more than its first kJsonMaxDepth levels.
Result<Json> parse_json(std::string_view text);

// Whether parse_json would give a value, without building it.
bool is_json(std::string_view text);

}  // namespace platform

#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace embed_assets {

// The text of every <script> element of an HTML page that has no src attribute, as the
// browser hashes it for the content-security policy (line breaks normalised to LF).
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace embed_assets

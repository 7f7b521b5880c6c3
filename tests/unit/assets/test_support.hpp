#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets.hpp"

namespace assets_test {

std::string read_file(const std::filesystem::path& path);
// Every file under `root` by its store key ("/" + relative path).
std::map<std::string, std::string> files_under(const std::filesystem::path& root);
// 'sha256-<base64>' computed here with libsodium, apart from the generator's own code.
std::string csp_hash(std::string_view bytes);
std::string text(const platform::AssetBytes& bytes);

}  // namespace assets_test

#pragma once
// What the asset and page-server tests compute apart from the code under test.
#include <string>
#include <string_view>

#include "platform/assets.hpp"

namespace vessel_test {

// 'sha256-<base64>' computed here with libsodium, apart from the generator's own code.
std::string csp_hash(std::string_view bytes);
std::string text(const platform::AssetBytes& bytes);

}  // namespace vessel_test

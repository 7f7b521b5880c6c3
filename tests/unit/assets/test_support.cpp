/*
 * File helpers and independent hashes for asset tests: reading a file whole, mapping every regular
 * file under a folder to its store key, CSP hashes through libsodium, and asset bytes as text.
 */
#include "test_support.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>

namespace assets_test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> files_under(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      // generic_string uses forward slashes, so `a/b.txt` under `root` gets the key "/a/b.txt";
      // folders themselves are skipped.
      files["/" + item.path().lexically_relative(root).generic_string()] = read_file(item.path());
    }
  }
  return files;
}

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The encoded length includes the terminating NUL: 32 digest bytes give 44 base64 characters
  // plus one.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string text(const platform::AssetBytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace assets_test

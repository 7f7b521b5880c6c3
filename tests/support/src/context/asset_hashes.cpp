/*
 * Computes CSP-style SHA-256 source hashes with libsodium and turns asset bytes into text, so
 * tests can check generated output against values derived without the generator's own code.
 */
#include "support/src/context/asset_hashes.hpp"

#include <sodium.h>

namespace vessel_test {

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string text(const platform::AssetBytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace vessel_test

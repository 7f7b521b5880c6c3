// minisign signatures. A public-key file is an untrusted comment line and a Base64 line of
// "Ed", the 8-byte key id and the 32-byte Ed25519 key. A signature file is an untrusted
// comment line, a Base64 line of the algorithm ("Ed": the bytes are signed, "ED": their
// BLAKE2b-512 hash is), the key id and the 64-byte signature, then a trusted comment line and
// a Base64 line of the global signature over the signature and the trusted comment's text.
#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/plugins/updater.hpp"

namespace platform {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void sodium_ready() {
  static std::once_flag once;
  // Below 0 only when no randomness source exists, which verification does not need.
  std::call_once(once, [] {
    if (sodium_init() < 0) return;
  });
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, 8> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> read_public_key(std::string_view pubkey_base64) {
  auto file = from_base64(pubkey_base64);
  if (!file) return Error("the public key is not Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    return Error("the public key is not a minisign public-key file");
  auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->substr(0, 2) != "Ed")
    return Error("the public key is not a minisign Ed25519 key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.id.begin());
  std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

bool ed25519_ok(const unsigned char* signature, const unsigned char* message, std::size_t length,
                const PublicKey& key) {
  return crypto_sign_verify_detached(signature, message, length, key.key.data()) == 0;
}

}  // namespace

Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                             std::string_view pubkey_base64) {
  sodium_ready();
  auto key = read_public_key(pubkey_base64);
  if (!key) return key.error();

  auto file = from_base64(signature_base64);
  if (!file) return Error("the signature is not Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return Error("the signature is not a minisign signature file");
  auto sig = from_base64(lines[1]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return Error("the signature line is malformed");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return Error("unsupported signature algorithm " + algorithm);
  if (std::memcmp(key->id.data(), sig->data() + 2, key->id.size()) != 0)
    return Error("the signature was made with another key");
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  bool valid;
  if (algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    valid = ed25519_ok(signature, hash.data(), hash.size(), *key);
  } else {
    valid = ed25519_ok(signature, data.data(), data.size(), *key);
  }
  if (!valid) return Error("the signature does not match the data");

  // The global signature binds the trusted comment to this signature.
  auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return Error("the global signature is malformed");
  std::string_view comment = lines[2].substr(kTrusted.size());
  std::string signed_part(sig->data() + 10, crypto_sign_BYTES);
  signed_part += comment;
  if (!ed25519_ok(reinterpret_cast<const unsigned char*>(global->data()),
                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), *key))
    return Error("the trusted comment's signature does not match");
  return {};
}

}  // namespace platform

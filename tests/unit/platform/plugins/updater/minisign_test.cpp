// Signature checks against signatures and keys made by the real minisign tool.
#include <gtest/gtest.h>

#include "platform/plugins/updater.hpp"
#include "support/src/update/update_app.hpp"

namespace {

using namespace platform;
using namespace update_test;

// Reverses base64() by gathering six bits per character and emitting a byte whenever eight or more
// are pending, stopping at the first '='. For example "QQ==": the first 'Q' (16) leaves 6 bits,
// the second brings 12, one byte 0x41 is taken from the top eight, and the padding ends the loop.
std::string decoded(const std::string& b64) {
  // The tests only take apart what base64() made; decode the same alphabet back.
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    // Bits pushed past the top of the unsigned buffer are lost, which does not matter because each
    // output byte is masked from the low end.
    buffer = (buffer << 6) | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// The signature file with line `index` changed by `change`.
std::string with_line(const std::string& signature_b64, std::size_t index,
                      const std::function<std::string(std::string)>& change) {
  // The file is split on newlines and rebuilt with a newline after every line, so a file that ends
  // in a newline comes back unchanged apart from the edited line.
  std::string file = decoded(signature_b64);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    auto end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  // at() throws std::out_of_range when the file has fewer lines than index.
  lines.at(index) = change(lines.at(index));
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return base64(out);
}

// Flips one bit of a Base64 line's decoded bytes.
std::string flip_byte(const std::string& line, std::size_t at) {
  // Flips the lowest bit of byte at; at() throws if the decoded line is shorter.
  std::string raw = decoded(line);
  raw.at(at) = static_cast<char>(raw.at(at) ^ 1);
  return base64(raw);
}

// The edits address the signature file by line: 0 the untrusted comment, 1 the algorithm bytes and
// signature, 2 the trusted comment, 3 the global signature.
TEST(Minisign, SignaturesOfTheRealTool) {
  const Bytes data = bytes_of("#!/bin/sh\necho installer\n");
  const Bytes other = bytes_of("#!/bin/sh\necho installer!\n");
  const std::string key = trusted_keys().pubkey();
  // The case names label sign's default as the prehashed ED form and sign with true as the legacy
  // Ed form.
  const std::string prehashed = trusted_keys().sign(data);
  const std::string legacy = trusted_keys().sign(data, true, "a trusted comment");

  struct Case {
    const char* what;
    Bytes data;
    std::string signature;
    std::string key;
    bool valid;
  };
  // Each line of the signature file, the data and the key is disturbed in turn; changing the
  // untrusted comment is the only edit that still verifies.
  const std::vector<Case> cases = {
      {"prehashed (ED)", data, prehashed, key, true},
      {"legacy (Ed)", data, legacy, key, true},
      {"empty data", Bytes{}, trusted_keys().sign(Bytes{}), key, true},
      {"other data", other, prehashed, key, false},
      {"legacy, other data", other, legacy, key, false},
      {"made with another key", data, other_keys().sign(data), key, false},
      {"checked with another key", data, prehashed, other_keys().pubkey(), false},
      {"signature byte flipped", data, with_line(prehashed, 1, [](std::string l) { return flip_byte(l, 20); }), key, false},
      {"algorithm switched to Ed", data,
       with_line(prehashed, 1, [](std::string l) { std::string r = decoded(l); r[1] = 'd'; return base64(r); }), key, false},
      {"unknown algorithm", data,
       with_line(prehashed, 1, [](std::string l) { std::string r = decoded(l); r[0] = 'X'; return base64(r); }), key, false},
      {"trusted comment changed", data, with_line(prehashed, 2, [](std::string l) { return l + "x"; }), key, false},
      {"global signature flipped", data, with_line(prehashed, 3, [](std::string l) { return flip_byte(l, 3); }), key, false},
      {"untrusted comment changed", data, with_line(prehashed, 0, [](std::string) { return "untrusted comment: x"; }), key, true},
      {"signature not Base64", data, "!!!", key, false},
      {"signature file cut short", data, base64(decoded(prehashed).substr(0, 60)), key, false},
      {"key not Base64", data, prehashed, "%%%", false},
      {"key line only", data, prehashed, base64(decoded(key).substr(decoded(key).find('\n') + 1)), false},
      {"empty key", data, prehashed, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto verified = verify_minisign(c.data, c.signature, c.key);
    // The error message is printed only when a case fails to verify.
    EXPECT_EQ(verified.ok(), c.valid) << (verified ? "" : verified.error().message);
  }
}

}  // namespace

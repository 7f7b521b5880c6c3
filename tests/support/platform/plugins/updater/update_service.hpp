#pragma once
// What the self-update tests share: the stand-in service over HTTPS (one per test program,
// its CA trusted through CURL_CA_BUNDLE), a minisign key pair made with the real tool, zip
// archives made with Python's zipfile, and the process's memory figures.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "support/files.hpp"

namespace update_test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);

// Runs a program to its end with stdin and stdout on /dev/null; true when it ended with 0.
bool run(const std::vector<std::string>& argv);

// The stand-in service, started on first use and stopped when the program ends.
class Service {
 public:
  static Service& get();
  // A second instance over plain http (installers may come over http: the signature vouches).
  static Service& plain();
  const std::string& url() const { return url_; }  // https://127.0.0.1:PORT (http:// for plain())
  const std::string& ca() const { return ca_; }

  struct Reply {
    long status = 0;
    std::string body;
  };
  // A call to the service (control or public), trusting its CA.
  Reply request(const std::string& method, const std::string& path, const std::string& body = {}) const;
  platform::Json control(const std::string& method, const std::string& path, const platform::Json& body = nullptr) const;

  void reset() const;
  // {"answer": ...} with "{base}" standing for the service's address, {"status": 204}, ...
  void set_release(const platform::Json& release) const;
  // The address the installer is served at.
  std::string put_installer(const std::string& name, const Bytes& bytes) const;
  // Logged requests of a path.
  std::vector<platform::Json> log(const std::string& path) const;
  void fault(const platform::Json& fault) const;

  ~Service();

 private:
  explicit Service(bool http);
  int pid_ = -1;
  int stdin_fd_ = -1;
  std::string url_, ca_;
};

// A minisign key pair made with `minisign -G -W` in a folder of its own.
class Keys {
 public:
  Keys();
  // Base64 of the public-key file, as the updater's settings hold it.
  const std::string& pubkey() const { return pubkey_; }
  // Base64 of the signature file that `minisign -S` writes (prehashed unless `legacy`).
  std::string sign(const Bytes& data, bool legacy = false, const std::string& trusted_comment = {}) const;

 private:
  vessel_test::TempDir dir_;
  std::string pubkey_;
};

// The key pair that the tests' application trusts, and another one.
const Keys& trusted_keys();
const Keys& other_keys();

// The process's resident-set high-water mark (VmHWM), in bytes.
std::uint64_t peak_rss();
// Resets the high-water mark to the present resident size (/proc/self/clear_refs); false when
// the kernel does not allow it.
bool reset_peak_rss();
// The present resident size (VmRSS), in bytes.
std::uint64_t current_rss();

// A zip archive from (name, content) entries in this order, written by Python's zipfile,
// which takes any name, ".." and absolute ones included.
Bytes make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

std::string base64(std::string_view text);

}  // namespace update_test

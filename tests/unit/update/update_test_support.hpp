#pragma once
// What the self-update tests share: the stand-in service over HTTPS (one per test program,
// its CA trusted through CURL_CA_BUNDLE), a minisign key pair made with the real tool, zip
// archives made with Python's zipfile, and an application on the headless backend whose page
// in `main` listens for the update events.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/unique_fd.hpp"
#include "plugin_test_support.hpp"
#include "running_app.hpp"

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
  platform::UniqueFd stdin_;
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
  plugin_test::TempDir dir_;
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

// A running application on the headless backend with the store and updater plugins, version
// `version`, the trusted public key, and the page in `main` listening for `update:ready` and
// `update:none`. Its own XDG folders.
class UpdateApp {
 public:
  using Assemble = std::function<void(platform::Builder&)>;
  explicit UpdateApp(std::string version = "1.0.3", bool manage_pending = true, Assemble more_plugins = {});
  ~UpdateApp();

  platform::AppHandle& app() { return running_->app(); }
  vessel_test::RunningApp& running() { return *running_; }
  // Stores `server_addr` in the shared settings store.
  void set_server_addr(const platform::Json& value);
  void set_server_addr_to_service(const std::string& suffix = "");

  struct Sent {
    std::string name;
    std::string payload;  // the JSON text the page gets
  };
  // Events sent to the page so far, in order.
  std::vector<Sent> sent() const;
  // Waits (up to ten seconds) until at least `count` events were sent.
  std::vector<Sent> wait_for_sent(std::size_t count) const;

 private:
  plugin_test::XdgFolders xdg_;
  std::unique_ptr<vessel_test::RunningApp> running_;
};

// A release answer for the service with the installer `name` signed by `keys`.
platform::Json release_for(const std::string& version, const std::string& name, const Bytes& installer,
                           const Keys& keys = trusted_keys());

}  // namespace update_test

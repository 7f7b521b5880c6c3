#pragma once
// An application on the headless backend whose page in `main` listens for the update events,
// and release answers for the stand-in service.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "support/app.hpp"
#include "support/files.hpp"
#include "support/platform/plugins/updater/update_service.hpp"

namespace update_test {

// A running application on the headless backend with the store and updater plugins, version
// `version`, the trusted public key, and the page in `main` listening for `update:ready` and
// `update:none`. Its own XDG folders.
class UpdateApp {
 public:
  using Assemble = std::function<void(platform::Builder&)>;
  explicit UpdateApp(std::string version = "1.0.3", bool manage_pending = true, Assemble more_plugins = {});
  ~UpdateApp();

  platform::AppHandle& app() { return running_->app(); }
  vessel_test::TestApp& running() { return *running_; }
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
  vessel_test::UserFolders xdg_;
  std::unique_ptr<vessel_test::TestApp> running_;
};

// A release answer for the service with the installer `name` signed by `keys`.
platform::Json release_for(const std::string& version, const std::string& name, const Bytes& installer,
                           const Keys& keys = trusted_keys());

}  // namespace update_test

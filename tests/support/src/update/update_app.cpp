#include "support/src/update/update_app.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/plugins/store.hpp"
#include "platform/plugins/updater.hpp"
#include "update/pending.hpp"

namespace update_test {
namespace {
using platform::Json;
// Every event-dispatch script starts with this text; sent() strips it and the closing parenthesis
// to get at the call's argument list.
constexpr const char* kDispatchPrefix = "window.__VESSEL__&&window.__VESSEL__.__dispatch(";
}  // namespace

// The installer is uploaded before the entry is built, so `url` is the address the service really
// serves it at, and the signature covers exactly those bytes.
Json release_for(const std::string& version, const std::string& name, const Bytes& installer, const Keys& keys) {
  const std::string url = Service::get().put_installer(name, installer);
  Json entry = {{"url", url}, {"signature", keys.sign(installer)}};
  // The single platform entry is keyed by the first platform key for linux/x86_64, so only that
  // target sees this release.
  return {{"version", version}, {"notes", "Fixes"}, {"platforms", {{platform::platform_keys("linux", "x86_64")[0], entry}}}};
}

// ---- UpdateApp ----

UpdateApp::UpdateApp(std::string version, bool manage_pending, Assemble more_plugins) {
  Service::get();  // CURL_CA_BUNDLE before anything asks
  platform::Context context = vessel_test::probe_context();
  context.configuration.version = version;
  context.package_info.name = "probe";
  // The same version string feeds both the configuration and the package info, so it must parse as
  // SemVer: value() is taken without a check.
  context.package_info.version = platform::SemVer::parse(version).value();
  // The public key is the trusted pair's, so releases that release_for signs with its default keys
  // verify against it.
  context.configuration.plugins["updater"] = {
      {"endpoints", {"https://update.invalid/latest?v={{current_version}}"}}, {"pubkey", trusted_keys().pubkey()}};
  running_ = std::make_unique<vessel_test::TestApp>(
      [more_plugins](platform::Builder& builder) {
        builder.plugin(platform::make_store_plugin());
        builder.plugin(platform::make_updater_plugin());
        if (more_plugins) more_plugins(builder);
      },
      [manage_pending](platform::App& app) -> platform::Result<void> {
        // With `manage_pending` false no PendingUpdate is put into managed state, for tests that
        // need it absent.
        if (manage_pending) app.manage<veltar::update::PendingUpdate>();
        return {};
      },
      std::move(context));
  if (!running_->started()) throw std::runtime_error("the test application did not build");
  // Handler ids 1 and 2 keep the two listeners apart; if either listen call fails the constructor
  // throws, so a constructed UpdateApp always has both.
  for (auto [event, handler] : {std::pair{"update:ready", 1}, std::pair{"update:none", 2}}) {
    auto answer = running_->invoke("plugin:event|listen", Json{{"event", event}, {"handler", handler}}.dump());
    if (!answer.ok) throw std::runtime_error("the page could not listen");
  }
}

UpdateApp::~UpdateApp() { running_->stop(); }

void UpdateApp::set_server_addr(const Json& value) {
  auto store = platform::settings_store(app());
  (*store)->set("server_addr", value);
}

void UpdateApp::set_server_addr_to_service(const std::string& suffix) {
  set_server_addr(Service::get().url() + suffix);
}

std::vector<UpdateApp::Sent> UpdateApp::sent() const {
  std::vector<Sent> out;
  const std::string prefix = kDispatchPrefix;
  for (const auto& script : running_->backend().evaluated_scripts("main")) {
    // rfind at position 0 is a starts-with test; other scripts evaluated in `main` are skipped.
    if (script.rfind(prefix, 0) != 0) continue;
    // Wrapping the argument list in brackets makes it a JSON array; element 0 is the event name
    // and element 2 the payload, itself JSON text held as a string.
    Json call = Json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 1) + "]");
    out.push_back({call[0].get<std::string>(), call[2].get<std::string>()});
  }
  return out;
}

std::vector<UpdateApp::Sent> UpdateApp::wait_for_sent(std::size_t count) const {
  // Polls every 20 ms until the deadline; on timeout it returns whatever was sent, so callers must
  // still check the count.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto out = sent();
  while (out.size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = sent();
  }
  return out;
}

}  // namespace update_test

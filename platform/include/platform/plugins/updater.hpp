#pragma once
// The updater plugin: its init reads and checks the configuration's `updater` entry and keeps
// it in the application's state; an `Updater` built from that state asks an endpoint for a
// newer release, downloads and verifies its installer, and installs it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace platform {

class AppHandle;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URL templates with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // Base64 of a minisign public-key file
  bool dangerous_insecure_transport_protocol = false;
  Json raw = Json::object();  // the whole entry, for settings read later (install options)
};

// Waits for the server. A transfer that moves fewer than `low_speed_bytes` bytes a second for
// `low_speed_time` fails, so a stalled server cannot hold the caller for ever. A transfer that
// keeps moving but too slowly to end (a trickle) meets its overall deadline, counted from the
// request's start: `answer` for the update answer; for the installer `installer_floor` plus
// its size at `installer_bytes_per_second`, the size being its announced length, else the
// installer limit, so a large installer on a slow line still finishes.
struct UpdaterTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::seconds low_speed_time{60};
  long low_speed_bytes = 1;
  std::chrono::milliseconds answer{std::chrono::seconds(60)};
  std::chrono::milliseconds installer_floor{std::chrono::seconds(60)};
  std::uint64_t installer_bytes_per_second = 64 * 1024;
};

// The installer's overall deadline when its body is `size` bytes long.
std::chrono::milliseconds installer_deadline(const UpdaterTimeouts& timeouts, std::uint64_t size);

// The update answer's ceiling.
inline constexpr std::uint64_t kMaxUpdateAnswer = 1u << 20;
// The installer's ceiling, a build setting (VELTAR_UPDATE_MAX_INSTALLER, bytes).
std::uint64_t max_installer_setting();

// How much a server may send. A body over its limit is refused as soon as its announced
// length or the bytes received pass it, and what was received is freed at once.
struct UpdaterLimits {
  std::uint64_t answer = kMaxUpdateAnswer;
  std::uint64_t installer = max_installer_setting();
};

// Managed by the plugin's init. Every updater built from it takes its limits and time-outs.
struct UpdaterState {
  UpdaterSettings settings;
  UpdaterLimits limits;
  UpdaterTimeouts timeouts;
};

inline constexpr std::string_view kInsecureEndpointMessage =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The checked settings, or the plain reason they are unreadable (init wraps it).
Result<UpdaterSettings> parse_updater_settings(const Json& settings);

// Registered as "updater".
std::unique_ptr<Plugin> make_updater_plugin();

// ---- URLs ----

// An absolute URL as far as the updater needs one: the scheme (lower case) and, for the network
// schemes, the host. The text is kept as given.
struct Url {
  std::string text;
  std::string scheme;
  std::string host;  // empty for schemes without one ("mailto:")

  static Result<Url> parse(std::string_view text);
};

// ---- Platform names ----

// The names put into {{target}} and {{arch}} and used in the answer's platform keys.
inline constexpr std::string_view kTargetWindows = "windows";
inline constexpr std::string_view kTargetLinux = "linux";
inline constexpr std::string_view kArchX86_64 = "x86_64";
inline constexpr std::string_view kArchAarch64 = "aarch64";
inline constexpr std::string_view kArchI686 = "i686";
inline constexpr std::string_view kArchArmv7 = "armv7";
inline constexpr std::string_view kArchRiscv64 = "riscv64";
// The installer kind a target's releases are packaged as: "nsis" on Windows; on Linux "run",
// a self-contained executable installer (ELF or "#!" script) or a zip holding one.
std::string_view installer_kind(std::string_view target);
// The `platforms` keys looked up for the target, in order: "<target>-<arch>-<kind>", then
// "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch);
// The target and architecture this program was built for.
std::string_view current_target();
std::string_view current_arch();

// ---- Check ----

// The record of a found update. The check fills the first part; the install reads the second.
struct FoundUpdate {
  std::string version;          // the answer's version, parsed and rendered again
  std::string current_version;  // the running program's
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  Json raw_json;  // the whole answer
  std::string download_url;
  std::string signature;  // Base64 of a minisign signature file
  std::string target;

  // Install context.
  UpdaterSettings settings;
  std::vector<std::string> args;      // the running program's command line, its own path first
  std::function<void()> before_exit;  // run just before the installer starts
};

class Updater {
 public:
  // Asks the endpoints in order until one answers: nothing when there is no newer release.
  Result<std::optional<FoundUpdate>> check() const;
  // The installer's bytes, whole, verified against the update's signature with the public key.
  // The bytes verified are the bytes returned: one buffer, sized from the announced length.
  Result<std::vector<std::uint8_t>> download(const FoundUpdate& update) const;

  const std::vector<Url>& endpoints() const { return endpoints_; }
  const std::string& target() const { return target_; }
  const std::string& arch() const { return arch_; }

 private:
  friend class UpdaterBuilder;
  Updater() = default;
  UpdaterSettings settings_;
  SemVer current_version_;
  std::vector<Url> endpoints_;
  std::string target_, arch_;
  std::vector<std::string> args_;
  std::function<void()> before_exit_;
  UpdaterTimeouts timeouts_;
  UpdaterLimits limits_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterSettings settings, SemVer current_version);

  // Replaces the endpoint list. Without the insecure-transport setting every endpoint must be
  // https; otherwise the list is refused and the builder keeps its old one.
  Result<void> endpoints(std::vector<Url> urls);
  UpdaterBuilder& args(std::vector<std::string> args);
  UpdaterBuilder& on_before_exit(std::function<void()> action);
  UpdaterBuilder& timeouts(UpdaterTimeouts timeouts);
  UpdaterBuilder& limits(UpdaterLimits limits);
  // Fails without an endpoint or public key.
  Result<Updater> build() const;

 private:
  UpdaterSettings settings_;
  SemVer current_version_;
  std::vector<Url> endpoints_;
  std::vector<std::string> args_;
  std::function<void()> before_exit_;
  UpdaterTimeouts timeouts_;
  UpdaterLimits limits_;
};

// A builder from the plugin's managed state (settings, limits, time-outs) and the
// application's version, with the configured endpoints. A missing state is a broken invariant: fatal.
UpdaterBuilder updater_builder(const AppHandle& app);

// The endpoint's URL with {{target}}, {{arch}} and {{current_version}} filled in; the version's
// control characters, "+", DEL and non-ASCII bytes are percent-encoded.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// Reads an endpoint's JSON answer (any 2xx but 204) for the target and architecture: the
// update when its version is newer than `current`, nothing when not. An invalid answer, or
// one without an installer for the platform, is an error whatever its version.
Result<std::optional<FoundUpdate>> read_update_answer(std::string_view body, const SemVer& current,
                                                      std::string_view target, std::string_view arch);

// RFC 3339 date-time ("2024-05-01T09:00:00Z", "2024-05-01t09:00:00.5+02:00").
bool is_rfc3339(std::string_view text);

// ---- Signatures ----

// Verifies `data` against a minisign signature with a minisign public key, both given as
// Base64 of their files. Ed25519 over the bytes ("Ed") or over their BLAKE2b-512 hash ("ED");
// the key ids must match and the trusted comment must carry a valid global signature.
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                             std::string_view pubkey_base64);

// ---- Install ----

enum class PackageKind { zip, nsis, msi, elf, script, unknown };
// The package's kind from its first bytes.
PackageKind package_kind(std::span<const std::uint8_t> bytes);

// The installer entry chosen from a zip archive's top-level file names, in archive order:
// Windows takes the first whose extension is exactly "exe" or "msi", Linux the first ending in
// ".run" (lower case). Nothing when there is none.
std::optional<std::size_t> pick_installer_entry(const std::vector<std::string>& names, std::string_view target);

// Quoting of the running program's arguments for the Windows installers.
std::string quote_windows_arg(std::string_view arg);       // command-line rule (executable installer)
std::string quote_msi_property_arg(std::string_view arg);  // installer-property rule (LAUNCHAPPARGS)

// The parameter strings in passive mode. `args` are the running program's arguments without its
// own path; `extra` the configured extra installer arguments.
std::string nsis_parameters(const std::vector<std::string>& args, const std::vector<std::string>& extra);
std::string msi_parameters(std::string_view package_path, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra);
// The program that runs a Windows Installer package: msiexec.exe in System32 of SYSTEMROOT, or
// alone when SYSTEMROOT is not set.
std::string msiexec_program(const std::optional<std::string>& system_root);

// The flags a Linux installer gets before the running program's arguments, the counterparts of
// the executable installer's "/P", "/R", "/UPDATE", "/ARGS".
inline constexpr std::string_view kLinuxInstallerFlags[] = {"--passive", "--restart", "--update", "--args"};
// The Linux installer's argument vector: its path, the flags, then the running program's
// arguments without its own path, each one argument as it is (no quoting).
std::vector<std::string> linux_installer_argv(std::string_view installer, const std::vector<std::string>& args);

// Writes the installer into a fresh private folder under the temporary directory, runs the
// update's before-exit action, starts the installer detached and ends the process with 0,
// whether or not the start succeeded. Returns only with an error found before anything ran:
// an unknown package kind, a package for another platform, a folder or file not written, an
// archive not unpacked, no installer in the archive.
Result<void> install(const FoundUpdate& update, std::vector<std::uint8_t> bytes);

// The part of install() that writes the installer out: its path. `temp_dir` empty: $TMPDIR,
// else /tmp.
Result<std::string> write_installer(std::span<const std::uint8_t> bytes, const std::string& temp_dir = {});

}  // namespace platform

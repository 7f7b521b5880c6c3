// Package kinds and the installers' command lines. These are the same on every platform, so
// the Windows rules are tested here as plain functions.
#include <algorithm>

#include "platform/plugins/updater.hpp"

namespace platform {
namespace {

// Each prefix char is cast to a byte, so chars above 0x7F, negative where char is signed, still
// match. An input shorter than the prefix never matches.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Case-sensitive: "SETUP.EXE" does not end with ".exe".
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Joins with single spaces and adds no quoting, so each part must already be quoted as needed.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace

// The prefixes are tried in order and the first match wins; input shorter than all of them, empty
// input included, is unknown. Any file beginning "MZ" is taken as nsis.
PackageKind package_kind(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  for (auto zip : {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv, "PK00PK\x03\x04"sv})
    if (starts_with(bytes, zip)) return PackageKind::zip;
  if (starts_with(bytes, "MZ")) return PackageKind::nsis;
  if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::msi;
  if (starts_with(bytes, "\x7F" "ELF")) return PackageKind::elf;
  if (starts_with(bytes, "#!")) return PackageKind::script;
  return PackageKind::unknown;
}

// Returns the index of the first wanted name in list order. For Linux, {"docs/", "a/setup.run",
// "setup.run", "b.run"} gives 2.
std::optional<std::size_t> pick_installer_entry(const std::vector<std::string>& names, std::string_view target) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    if (name.empty() || name.find('/') != std::string_view::npos) continue;  // folders and their content
    const bool wanted = target == kTargetWindows ? (ends_with(name, ".exe") || ends_with(name, ".msi"))
                                                 : ends_with(name, ".run");
    if (wanted) return i;
  }
  return std::nullopt;
}

std::string quote_windows_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');  // the run before a quote doubled, plus its escape
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  if (quote) {
    out.append(backslashes * 2, '\\');  // a closing quote must not be escaped by the run before it
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

// Empty becomes four quotes; an argument without space or quote passes unchanged. Otherwise each
// quote becomes four and the value is wrapped in doubled quotes, around only the part after the
// first '=' when it starts with '-': -x=a b gives -x=""a b"", and a b gives ""a b"".
std::string quote_msi_property_arg(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string doubled;
  for (char c : arg) {
    if (c == '"') doubled += "\"\"\"\"";
    else doubled += c;
  }
  auto eq = doubled.find('=');
  if (!doubled.empty() && doubled.front() == '-' && eq != std::string::npos)
    return doubled.substr(0, eq + 1) + "\"\"" + doubled.substr(eq + 1) + "\"\"";
  return "\"\"" + doubled + "\"\"";
}

// Fixed switches first, then each argument quoted, then extra as given: args {"a b"} with extra
// {"/S"} give /P /R /UPDATE /ARGS "a b" /S.
std::string nsis_parameters(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  std::vector<std::string> parts = {"/P", "/R", "/UPDATE", "/ARGS"};
  for (const auto& arg : args) parts.push_back(quote_windows_arg(arg));
  parts.insert(parts.end(), extra.begin(), extra.end());
  return join(parts);
}

std::string msi_parameters(std::string_view package_path, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra) {
  // The path is wrapped in quotes without escaping. Path C:\t\p.msi, args {"a b"} and no extra
  // give /i "C:\t\p.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b""".
  std::vector<std::string> parts = {"/i", "\"" + std::string(package_path) + "\"", "/passive", "/promptrestart"};
  parts.insert(parts.end(), extra.begin(), extra.end());
  parts.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> quoted;
  for (const auto& arg : args) quoted.push_back(quote_msi_property_arg(arg));
  parts.push_back("LAUNCHAPPARGS=\"" + join(quoted) + "\"");
  return join(parts);
}

std::string msiexec_program(const std::optional<std::string>& system_root) {
  if (!system_root) return "msiexec.exe";
  // A root of C:\Windows gives C:\Windows\System32\msiexec.exe; without a root the bare name is
  // returned.
  return *system_root + "\\System32\\msiexec.exe";
}

std::vector<std::string> linux_installer_argv(std::string_view installer, const std::vector<std::string>& args) {
  // Installer path first, then each of kLinuxInstallerFlags, then the caller's args, each its own
  // element, so none needs quoting.
  std::vector<std::string> argv = {std::string(installer)};
  for (auto flag : kLinuxInstallerFlags) argv.emplace_back(flag);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace platform

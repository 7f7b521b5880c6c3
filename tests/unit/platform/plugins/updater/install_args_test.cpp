// The installers' command lines and the package kinds, as plain functions.
#include <gtest/gtest.h>

#include "platform/plugins/updater.hpp"
#include "support/src/update/update_app.hpp"

namespace {

using namespace platform;
using update_test::bytes_of;

TEST(InstallerArguments, WindowsRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-w", "-w"},
      {"a b", "\"a b\""},
      {"", "\"\""},
      {"a/b", "\"a/b\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\dir\\", "C:\\dir\\"},                  // unquoted: trailing backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},      // quoted: the run before the closing quote doubled
      {"say\"hi", "say\\\"hi"},                    // a quote escaped, quoted or not
      {"a\\\"b", "a\\\\\\\"b"},                    // the run before a quote doubled, plus one
      {"x \"y\"", "\"x \\\"y\\\"\""},
      {"back\\slash", "back\\slash"},              // a backslash not before a quote passes
      {"--flag=1", "--flag=1"},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_arg(arg), quoted) << arg;
}

TEST(InstallerArguments, InstallerPropertyRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\"\"\""},
      {"-w", "-w"},
      {"a/b", "a/b"},                               // a slash alone needs no quotes here
      {"a b", "\"\"a b\"\""},
      {"-k=a b", "-k=\"\"a b\"\""},                 // hyphen and equals: only the value quoted
      {"-k=a=b c", "-k=\"\"a=b c\"\""},             // split at the first equals sign
      {"k=a b", "\"\"k=a b\"\""},                   // no hyphen: all of it
      {"-k a", "\"\"-k a\"\""},                     // no equals: all of it
      {"say\"hi", "\"\"say\"\"\"\"hi\"\""},         // a quote becomes four, then the whole is quoted
      {"tab\there", "tab\there"},                   // only a space or a quote counts
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_msi_property_arg(arg), quoted) << arg;
}

TEST(InstallerArguments, ParameterStrings) {
  const std::vector<std::string> args = {"-w", "a b"};
  EXPECT_EQ(nsis_parameters(args, {}), "/P /R /UPDATE /ARGS -w \"a b\"");
  EXPECT_EQ(nsis_parameters({}, {}), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(nsis_parameters({"", "a/b"}, {"/S", "/D=x"}), "/P /R /UPDATE /ARGS \"\" \"a/b\" /S /D=x");

  EXPECT_EQ(msi_parameters("C:\\T\\u.msi", args, {}),
            "/i \"C:\\T\\u.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"-w \"\"a b\"\"\"");
  EXPECT_EQ(msi_parameters("p.msi", {}, {}), "/i \"p.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(msi_parameters("p.msi", {"", "a/b"}, {"X=1"}),
            "/i \"p.msi\" /passive /promptrestart X=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"\"\" a/b\"");

  EXPECT_EQ(msiexec_program(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
}

TEST(InstallerArguments, LinuxInstallerGetsEachArgumentAsItIs) {
  EXPECT_EQ(linux_installer_argv("/tmp/x/installer.run", {"-w", "a b", ""}),
            (std::vector<std::string>{"/tmp/x/installer.run", "--passive", "--restart", "--update", "--args", "-w",
                                      "a b", ""}));
}

TEST(PackageKinds, FromTheFirstBytes) {
  const std::vector<std::pair<std::string, PackageKind>> cases = {
      {std::string("PK\x03\x04rest", 8), PackageKind::zip},
      {std::string("PK\x05\x06", 4), PackageKind::zip},
      {std::string("PK\x07\x08", 4), PackageKind::zip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::zip},
      {std::string("PK00PK\x05\x06", 8), PackageKind::unknown},
      {std::string("PK\x01\x02", 4), PackageKind::unknown},
      {"MZ\x90", PackageKind::nsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1more", PackageKind::msi},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", PackageKind::unknown},  // cut short
      {"\x7F" "ELF\x02", PackageKind::elf},
      {"#!/bin/sh\n", PackageKind::script},
      {"mz", PackageKind::unknown},
      {"# comment", PackageKind::unknown},
      {"", PackageKind::unknown},
      {"P", PackageKind::unknown},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(package_kind(bytes_of(bytes)), kind) << bytes;
}

TEST(PackageKinds, InstallerEntryOfAnArchive) {
  struct Case {
    std::vector<std::string> names;
    std::string target;
    std::optional<std::size_t> picked;
  };
  const std::vector<Case> cases = {
      {{"readme.txt", "setup.exe", "b.msi"}, "windows", 1},
      {{"b.msi", "setup.exe"}, "windows", 0},
      {{"setup.EXE", "setup.Msi"}, "windows", std::nullopt},  // exactly lower case
      {{"dir/setup.exe", "dir/"}, "windows", std::nullopt},   // subfolders are not searched
      {{"setup.exe.txt", "exe"}, "windows", std::nullopt},
      {{"notes", "veltar.run"}, "linux", 1},
      {{"veltar.RUN", "veltar.sh", "setup.exe"}, "linux", std::nullopt},
      {{"", "sub/x.run"}, "linux", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_installer_entry(c.names, c.target), c.picked) << c.names.front();
}

TEST(PlatformNames, KeysAndKinds) {
  EXPECT_EQ(platform_keys("windows", "x86_64"), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys("linux", "x86_64"), (std::vector<std::string>{"linux-x86_64-run", "linux-x86_64"}));
  EXPECT_EQ(current_target(), "linux");
  EXPECT_EQ(current_arch(), "x86_64");
}

}  // namespace

// Writing the installer out, the pending update's install, and a real install that ends the
// program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/plugins/updater.hpp"
#include "update/check.hpp"
#include "update/pending.hpp"
#include "support/src/update/update_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace update_test;
using veltar::update::on_restart_update;
using veltar::update::PendingUpdate;

// A minimal shebang script that exits with 0; several tests use it as a valid installer payload.
const std::string kScript = "#!/bin/sh\nexit 0\n";

// Returns only the permission bits. If stat fails, st stays zeroed and the result is 0.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

std::size_t entries_in(const std::string& dir) {
  // std::filesystem::directory_iterator throws if dir does not exist, so a missing folder fails
  // the test rather than counting 0.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

Bytes file_bytes(const std::string& path) { return bytes_of(vessel_test::read_file(path)); }

TEST(WriteInstaller, PackagesThatAreWrittenOut) {
  struct Case {
    const char* what;
    Bytes package;
    std::string name;  // the installer's file name in its folder
    Bytes content;
  };
  // The host's own /bin/true serves as a real ELF program.
  const Bytes elf = file_bytes("/bin/true");
  // A bare script or ELF is written as installer.run. From a zip, only a .run at the top level
  // counts, so lib/x.run is skipped, and of two such files the first is taken.
  const std::vector<Case> cases = {
      {"a script", bytes_of(kScript), "installer.run", bytes_of(kScript)},
      {"an ELF program", elf, "installer.run", elf},
      {"a zip with the installer after other files",
       make_zip({{"readme.txt", "hello"}, {"lib/", ""}, {"lib/x.run", kScript}, {"veltar.run", kScript}}), "veltar.run",
       bytes_of(kScript)},
      {"the first of two installers", make_zip({{"a.run", kScript}, {"b.run", "#!/bin/sh\nexit 1\n"}}), "a.run",
       bytes_of(kScript)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vessel_test::TempDir temp;
    auto path = write_installer(c.package, temp.path());
    ASSERT_TRUE(path) << path.error().message;
    const fs::path written(*path);
    EXPECT_EQ(written.filename(), c.name);
    // The installer goes into a new folder made inside the given directory, hence the two parent
    // steps.
    EXPECT_EQ(written.parent_path().parent_path(), fs::path(temp.path()));
    EXPECT_EQ(mode_of(written.parent_path()), 0700u);  // a fresh private folder
    EXPECT_EQ(mode_of(*path), 0700u);
    EXPECT_EQ(file_bytes(*path), c.content);
  }
}

TEST(WriteInstaller, ZipIsUnpackedWhole) {
  vessel_test::TempDir temp;
  auto path = write_installer(make_zip({{"veltar.run", kScript}, {"data/lib.so", "bits"}, {"README", "r"}}), temp.path());
  ASSERT_TRUE(path);
  const fs::path folder = fs::path(*path).parent_path();
  EXPECT_EQ(vessel_test::read_file(folder / "data/lib.so"), "bits");
  EXPECT_EQ(vessel_test::read_file(folder / "README"), "r");
  // Files unpacked beside the installer get 0600, while the installer itself gets 0700.
  EXPECT_EQ(mode_of(folder / "README"), 0600u);
}

TEST(WriteInstaller, PackagesThatAreRefused) {
  struct Case {
    const char* what;
    Bytes package;
  };
  // Refused inputs include unknown or empty data, Windows formats, zips with no lower-case
  // top-level .run holding runnable content, entries that climb out with ".." or use absolute
  // paths, and a broken archive.
  const std::vector<Case> cases = {
      {"unknown kind", bytes_of("just text")},
      {"empty", Bytes{}},
      {"a Windows executable", bytes_of("MZ\x90\x00")},
      {"a Windows Installer package", bytes_of("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")},
      {"zip without an installer", make_zip({{"readme.txt", "hello"}})},
      {"zip with upper-case extensions", make_zip({{"setup.EXE", kScript}, {"setup.RUN", kScript}})},
      {"zip with a Windows installer", make_zip({{"setup.exe", "MZ"}})},
      {"zip with the installer in a subfolder", make_zip({{"sub/veltar.run", kScript}})},
      {"zip whose installer is not executable", make_zip({{"veltar.run", "plain text"}})},
      {"zip entry climbing out", make_zip({{"veltar.run", kScript}, {"../escaped.run", kScript}})},
      {"zip entry climbing out of a folder", make_zip({{"a/../../escaped.run", kScript}})},
      {"zip entry with an absolute path", make_zip({{"/tmp/escaped.run", kScript}, {"veltar.run", kScript}})},
      {"broken zip", bytes_of(std::string("PK\x03\x04", 4) + "garbage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vessel_test::TempDir parent;
    // The package is written into a subfolder, so an entry that climbed out would land in parent,
    // where the check below looks for it.
    const std::string temp = parent / "tmp";
    fs::create_directories(temp);
    EXPECT_FALSE(write_installer(c.package, temp));
    // Even a refused package must leave the folder it was given as empty as it found it.
    EXPECT_EQ(entries_in(temp), 0u);  // the folder made for it is gone again
    EXPECT_FALSE(fs::exists(parent / "escaped.run"));
  }
}

// A pending update whose before-exit action must not run unless the installer is started.
struct Probe {
  // The counter sits behind a shared_ptr, so the copy of before_exit stored in FoundUpdate still
  // counts into this probe after found() returns.
  std::shared_ptr<std::atomic<int>> before_exit = std::make_shared<std::atomic<int>>(0);
  FoundUpdate found() const {
    FoundUpdate f;
    f.version = "1.0.4";
    f.before_exit = [count = before_exit] { ++*count; };
    return f;
  }
};

TEST(RestartUpdate, NothingPendingOrNotManaged) {
  for (bool managed : {true, false}) {
    UpdateApp app("1.0.3", managed);
    // With nothing pending, whether the state is managed or not, the event does nothing and sends
    // nothing, whatever its payload.
    for (const char* payload : {"null", "\"now\"", "{\"a\":1}"}) on_restart_update(app.app(), Event{"app:restart-update", 0, payload});
    EXPECT_TRUE(app.sent().empty());
  }
}

TEST(RestartUpdate, InstallFailuresLeaveNothingAndSayNothing) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"unknown kind", bytes_of("not an installer")},
      {"zip without an installer", make_zip({{"notes.txt", "x"}})},
      {"zip with an EXE in capitals", make_zip({{"SETUP.EXE", "MZ"}})},
  };
  for (const auto& [what, package] : cases) {
    SCOPED_TRACE(what);
    UpdateApp app;
    Probe probe;
    app.app().state<PendingUpdate>().store(probe.found(), package);
    on_restart_update(app.app(), Event{"app:restart-update", 0, "null"});
    // A failed install still consumes the pending update.
    EXPECT_FALSE(app.app().state<PendingUpdate>().take());
    // before_exit is never called, because no installer was started.
    EXPECT_EQ(*probe.before_exit, 0);
    on_restart_update(app.app(), Event{"app:restart-update", 0, "null"});  // finds nothing
    EXPECT_TRUE(app.sent().empty());
  }
}

TEST(PendingUpdateState, StoreReplacesTakeEmpties) {
  PendingUpdate pending;
  EXPECT_FALSE(pending.take());
  FoundUpdate a, b;
  a.version = "1.9.0";
  b.version = "2.0.0";
  pending.store(a, bytes_of("one"));
  // A second store replaces the first, so only "2.0.0" and its bytes remain.
  pending.store(b, bytes_of("two"));
  auto taken = pending.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first.version, "2.0.0");
  EXPECT_EQ(taken->second, bytes_of("two"));
  EXPECT_FALSE(pending.take());
}

// The forked child of a death test: a fresh process, so the real install may end it.
class RealInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "threadsafe" style runs the test binary again for the death test's child, so SetUp also
    // runs again in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this again: it must find the parent's folder, not make its own.
    if (const char* dir = std::getenv("UPDATE_TEST_MARKERS")) {
      markers_ = dir;
    } else {
      // Only the parent owns the folder; it passes the folder's path to the child through the
      // environment.
      owned_ = std::make_unique<vessel_test::TempDir>();
      markers_ = owned_->path();
      ::setenv("UPDATE_TEST_MARKERS", markers_.c_str(), 1);
    }
  }
  void TearDown() override {
    // Only the process that set the variable clears it.
    if (owned_) ::unsetenv("UPDATE_TEST_MARKERS");
  }

  // The installer's record: its arguments, and whether the clean-up ran before it started.
  std::string installer_script() const {
    // The script writes marker.tmp and then renames it to marker, so the polling parent never
    // reads a half-written file. It records $* and whether cleanup-ran existed when it started.
    return "#!/bin/sh\n"
           "cd '" + markers_ + "' || exit 1\n"
           "{ echo \"args:$*\"; [ -e cleanup-ran ] && echo cleanup-first; } > marker.tmp\n"
           "mv marker.tmp marker\n";
  }

  std::string wait_for_marker() const {
    // The installer runs after the child has ended, so the parent polls every 20 ms for up to 20 s
    // and returns "" if no marker appears.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!vessel_test::file_exists(markers_ + "/marker") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return vessel_test::file_exists(markers_ + "/marker") ? vessel_test::read_file(markers_ + "/marker") : "";
  }

  std::string markers_;
  std::unique_ptr<vessel_test::TempDir> owned_;
};

// Marks its exit hook's run, which is what the framework's clean-up before exit calls.
class CleanupMarker final : public Plugin {
 public:
  explicit CleanupMarker(std::string path) : path_(std::move(path)) {}
  std::string_view name() const override { return "cleanup-marker"; }
  // Writes "yes" to the path; the install test checks for this file to see whether the clean-up
  // ran.
  void on_exit(AppHandle&) override { vessel_test::write_file(path_, "yes"); }

 private:
  std::string path_;
};

TEST_F(RealInstall, SignedScriptFromTheServiceRunsAndTheProgramEndsWithZero) {
  const std::string script = installer_script();
  const std::string cleanup = markers_ + "/cleanup-ran";
  const auto check_and_restart = [&] {
    ::setenv("TMPDIR", markers_.c_str(), 1);  // the installer's folder goes with the test's
    UpdateApp app("1.0.3", true, [&](platform::Builder& b) { b.plugin(std::make_unique<CleanupMarker>(cleanup)); });
    app.set_server_addr_to_service();
    Service::get().set_release({{"answer", release_for("1.0.4", "real.run", bytes_of(script))}});
    veltar::update::check_update(app.app(), false);
    // Exit codes 3 and 4 tell "no update announced" and "install returned" apart from the expected
    // exit with 0.
    if (app.sent().size() != 1) std::_Exit(3);
    on_restart_update(app.app(), Event{"app:restart-update", 0, "null"});
    std::_Exit(4);  // not reached: the install ends the process
  };
  EXPECT_EXIT(check_and_restart(), ::testing::ExitedWithCode(0), "");
  const std::string marker = wait_for_marker();
  // The installer gets fixed flags, then --args followed by the child's own command line, which in
  // a death test contains --gtest_internal_run_death_test.
  EXPECT_EQ(marker.rfind("args:--passive --restart --update --args ", 0), 0u) << marker;
  EXPECT_NE(marker.find("--gtest_internal_run_death_test"), std::string::npos) << marker;  // the child's own arguments
  // cleanup-first shows that the plugin's exit hook ran before the installer started.
  EXPECT_NE(marker.find("cleanup-first"), std::string::npos) << marker;
}

TEST_F(RealInstall, InstallerThatCannotStartStillEndsTheProgramWithZero) {
  const std::string cleanup = markers_ + "/cleanup-ran";
  const auto install_unstartable = [&] {
    ::setenv("TMPDIR", markers_.c_str(), 1);
    FoundUpdate found;
    found.args = {"/usr/bin/probe", "-w"};
    found.before_exit = [&] { vessel_test::write_file(cleanup, "yes"); };
    (void)install(found, bytes_of("#!/nonexistent/interpreter\n"));
    std::_Exit(4);
  };
  // The process must still end with 0, and its stderr must contain "could not be started".
  EXPECT_EXIT(install_unstartable(), ::testing::ExitedWithCode(0), "could not be started");
  // before_exit ran even though the installer never started.
  EXPECT_TRUE(vessel_test::file_exists(cleanup));
}

}  // namespace

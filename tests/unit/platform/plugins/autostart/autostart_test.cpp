/*
 * Checks the autostart plugin through PluginsApp calls and the desktop entry file in the test's
 * config folder. enable writes the entry, is_enabled reports it, and disable removes it.
 * is_enabled is false when the entry starts another program, and enable then rewrites it.
 * desktop_exec_argument quotes the path so that autostart_entry_program reads the same path back
 * from the entry.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/platform/plugins/plugins_app.hpp"
#include "platform/plugins/autostart.hpp"

namespace {
using namespace vessel_test;
namespace stdfs = std::filesystem;

// The path read from /proc/self/exe, which the written entry must name in Exec.
std::string this_executable() { return stdfs::read_symlink("/proc/self/exe").string(); }

TEST(AutostartTest, EnableWritesTheEntryIsEnabledReadsItDisableRemovesIt) {
  PluginsApp app;
  const std::string entry = app.folders() / "config/autostart/probe.desktop";
  EXPECT_EQ(app.call("plugin:autostart|is_enabled"), "false");

  EXPECT_EQ(app.call("plugin:autostart|enable"), "null");
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Version=1.0\n"
                              "Name=probe\n"
                              "Exec=\"" + this_executable() + "\"\n"
                              "Icon=org.example.probe\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(app.call("plugin:autostart|is_enabled"), "true");
  // Written through a temporary file that the rename consumed.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(app.folders() / "config/autostart"), {}), 1);

  EXPECT_EQ(app.call("plugin:autostart|disable"), "null");
  EXPECT_FALSE(stdfs::exists(entry));
  EXPECT_EQ(app.call("plugin:autostart|is_enabled"), "false");
  EXPECT_EQ(app.call("plugin:autostart|disable"), "null") << "switching off twice is no error";
}

TEST(AutostartTest, AnEntryThatStartsAnotherProgramIsNotThisOnesEntry) {
  PluginsApp app;
  const std::string entry = app.folders() / "config/autostart/probe.desktop";
  // An entry already stands at the same path but names another program, so enable must replace it.
  write_file(entry, platform::autostart_entry("probe", "/opt/elsewhere/probe"));
  EXPECT_EQ(app.call("plugin:autostart|is_enabled"), "false");
  EXPECT_EQ(app.call("plugin:autostart|enable"), "null");
  EXPECT_EQ(app.call("plugin:autostart|is_enabled"), "true");
}

struct ExecCase {
  const char* path;
  const char* exec;  // the Exec value as it stands in the file
};

TEST(AutostartTest, ExecQuotesThePathSoThatReadersGetItBack) {
  // Each path is put in double quotes and a % is doubled. A real tab in the path becomes the two
  // characters \t, the key file's string escape.
  const ExecCase cases[] = {
      {"/usr/bin/probe", R"("/usr/bin/probe")"},
      {"/opt/My Apps/probe", R"("/opt/My Apps/probe")"},
      // Quoting escapes (backslash before " ` $ \) are escaped again as a string value, so
      // each of them stands as two backslashes in the file, and a literal backslash as four.
      {R"(/opt/a"b/probe)", R"("/opt/a\\"b/probe")"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/100%/probe", R"("/opt/100%%/probe")"},
      {"/opt/tab\there", R"("/opt/tab\there")"},
      {"/opt/semi;colon&(x)|<y>*?#~'z'", R"("/opt/semi;colon&(x)|<y>*?#~'z'")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::desktop_exec_argument(c.path), c.exec) << c.path;
    // Round trip: the entry built for each path must give that exact path back.
    EXPECT_EQ(platform::autostart_entry_program(platform::autostart_entry("probe", c.path)), c.path);
  }
}

TEST(AutostartTest, ExecIsReadOnlyFromTheMainGroup) {
  // Exec in a [Desktop Action x] group is ignored, spaces around '=' are allowed, and only the
  // program is returned. A missing Exec or an unclosed quote gives nothing.
  EXPECT_EQ(platform::autostart_entry_program("[Desktop Action x]\nExec=/bin/other\n[Desktop Entry]\nExec = /bin/probe --flag\n"),
            "/bin/probe");
  EXPECT_EQ(platform::autostart_entry_program("[Desktop Entry]\nName=probe\n"), std::nullopt);
  EXPECT_EQ(platform::autostart_entry_program("[Desktop Entry]\nExec=\"/bin/unterminated\n"), std::nullopt);
}

}  // namespace

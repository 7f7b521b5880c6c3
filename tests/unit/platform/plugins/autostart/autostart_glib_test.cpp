// The entry as GLib reads it (the reader of GNOME's and most other sessions' autostart):
// the key file's string escapes, then the "%%" field code, then the shell-style quoting.
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "glib_owners.hpp"
#include "platform/plugins/autostart.hpp"

namespace {

using platform::linux_backend::GCharPtr;
using platform::linux_backend::GErrorSlot;
using platform::linux_backend::GKeyFilePtr;
using platform::linux_backend::GObjectPtr;
using platform::linux_backend::GStrvPtr;
using platform::linux_backend::take_gstring;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// argv[0] of the entry's Exec as GLib's launcher gets it, or a description of the failure.
std::string program_as_glib_reads_it(const std::string& entry) {
  GKeyFilePtr file(g_key_file_new());
  GErrorSlot error;
  if (!g_key_file_load_from_data(file.get(), entry.data(), entry.size(), G_KEY_FILE_NONE, error.out()))
    return "not a key file: " + error.message();
  GCharPtr exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", error.out()));
  if (!exec) return "no Exec: " + error.message();
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(replace_all(exec.get(), "%%", "%").c_str(), &argc, &argv, error.out()))
    return "Exec does not parse: " + error.message();
  GStrvPtr args(argv);
  return argc == 1 ? args.get()[0] : "more than one argument";
}

TEST(AutostartGlibTest, GlibReadsBackTheExecutablePath) {
  for (const char* path : {"/usr/bin/probe", "/opt/My Apps/probe", "/opt/a\"b/probe", "/opt/$HOME/`x`",
                           "/opt/back\\slash", "/opt/100%/probe", "/opt/tab\there", "/opt/new\nline",
                           "/opt/semi;colon&(x)|<y>*?#~'z'", "/opt/caf\xc3\xa9/probe"}) {
    const std::string entry = platform::autostart_entry("probe", path);
    EXPECT_EQ(program_as_glib_reads_it(entry), path) << entry;
  }
}

TEST(AutostartGlibTest, GlibTakesTheEntryAsAnApplication) {
  // GLib drops entries whose program does not exist: take this test's own.
  const std::string self = take_gstring(g_file_read_link("/proc/self/exe", nullptr));
  ASSERT_FALSE(self.empty());
  const std::string entry = platform::autostart_entry("Probe Desk", self, "org.example.probe");
  GKeyFilePtr file(g_key_file_new());
  ASSERT_TRUE(g_key_file_load_from_data(file.get(), entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_keyfile(file.get()));
  ASSERT_TRUE(info);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info.get())), "Probe Desk");
  EXPECT_TRUE(g_desktop_app_info_get_boolean(info.get(), "X-GNOME-Autostart-enabled"));
  GCharPtr icon(g_desktop_app_info_get_string(info.get(), "Icon"));
  EXPECT_STREQ(icon.get(), "org.example.probe");  // the themed icon the program is installed under
}

}  // namespace

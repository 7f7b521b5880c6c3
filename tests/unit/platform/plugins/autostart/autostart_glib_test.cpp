// The entry as GLib reads it (the reader of GNOME's and most other sessions' autostart):
// the key file's string escapes, then the "%%" field code, then the shell-style quoting.
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/plugins/autostart.hpp"

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// argv[0] of the entry's Exec as GLib's launcher gets it, or a description of the failure.
std::string program_as_glib_reads_it(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  std::string out;
  if (!g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error)) {
    out = std::string("not a key file: ") + error->message;
  } else if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error); !exec) {
    out = std::string("no Exec: ") + error->message;
  } else {
    gint argc = 0;
    gchar** argv = nullptr;
    if (g_shell_parse_argv(replace_all(exec, "%%", "%").c_str(), &argc, &argv, &error)) {
      out = argc == 1 ? argv[0] : "more than one argument";
      g_strfreev(argv);
    } else {
      out = std::string("Exec does not parse: ") + error->message;
    }
    g_free(exec);
  }
  if (error) g_error_free(error);
  g_key_file_free(file);
  return out;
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
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  const std::string entry = platform::autostart_entry("Probe Desk", self, "org.example.probe");
  g_free(self);
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
  GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(file);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Probe Desk");
  EXPECT_TRUE(g_desktop_app_info_get_boolean(info, "X-GNOME-Autostart-enabled"));
  gchar* icon = g_desktop_app_info_get_string(info, "Icon");
  EXPECT_STREQ(icon, "org.example.probe");  // the themed icon the program is installed under
  g_free(icon);
  g_object_unref(info);
  g_key_file_free(file);
}

}  // namespace

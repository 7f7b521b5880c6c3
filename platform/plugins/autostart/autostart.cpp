/*
 * Writes, removes and checks a desktop entry in the autostart folder that sits beside the app's
 * configuration folder, so that the running executable starts at login. Each of the three commands
 * gets the entry's path from entry_path through on_entry before it touches the file. enable writes
 * a new entry with replace_file, disable deletes it, and is_enabled reads it back. autostart_entry
 * builds the text by quoting Exec first and escaping values second. autostart_entry_program undoes
 * both steps to recover the program, which is_enabled compares with the target of /proc/self/exe.
 */
#include "platform/plugins/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json_file.hpp"
#include "common/page_call.hpp"

namespace platform {
namespace {
namespace fs = std::filesystem;

// The escapes of a desktop entry's string values; applied after the Exec quoting.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  // A leading blank would be dropped by readers; "\s" keeps it.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// Undoes escape_value. A lone backslash at the very end is kept, and an unknown escape keeps both
// characters: "\s" becomes " ", while "\q" stays "\q".
std::string unescape_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += text[i];
    }
  }
  return out;
}

// Blanks and tabs are stripped at both ends, and a carriage return at the back too, so CRLF lines
// from getline lose their '\r'.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first argument of an Exec command line (string escapes already undone).
std::optional<std::string> first_argument(std::string_view line) {
  std::string expanded;  // "%%" stands for "%"; the other field codes are not part of a path
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Only a doubled percent sign collapses: "a%%b" becomes "a%b", while a lone '%' is copied as
    // it is.
    if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
    expanded += line[i];
  }
  std::string_view rest = trim(expanded);
  if (rest.empty()) return std::nullopt;
  std::string arg;
  // An unquoted argument runs up to the first blank, tab or newline; when there is none, find
  // gives npos and substr takes the rest.
  if (rest.front() != '"') {
    auto end = rest.find_first_of(" \t\n");
    return std::string(rest.substr(0, end));
  }
  for (std::size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '"') return arg;
    // Inside quotes a backslash escapes only ", `, $ and \, the same set desktop_exec_argument
    // escapes. Any other backslash is kept literally.
    if (c == '\\' && i + 1 < rest.size() && std::strchr("\"`$\\", rest[i + 1])) c = rest[++i];
    arg += c;
  }
  return std::nullopt;  // unterminated quote
}

Result<std::string> running_executable() {
  std::string target(256, '\0');
  for (;;) {
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer may be cut short. The buffer doubles (256, 512, ...) until the link fits with room to
    // spare.
    ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) return Error(std::string("cannot tell the running executable: ") + std::strerror(errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<std::string> entry_path(const AppHandle& app) {
  const std::string& name = app.package_info().name;
  // The name becomes a file name: it must not lead out of the autostart folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return Error("the application name \"" + name + "\" cannot name a start-at-login entry");
  // app_config is $XDG_CONFIG_HOME/<identifier>, resolved once by the framework.
  fs::path config_home = fs::path(app.paths().app_config).parent_path();
  // A relative path of one component has an empty parent, which leaves no folder to place the
  // entry beside.
  if (config_home.empty()) return Error("no configuration folder for the start-at-login entry");
  // For example, app_config "/h/.config/id" and name "Tool" give
  // "/h/.config/autostart/Tool.desktop".
  return (config_home / "autostart" / (name + ".desktop")).string();
}

// Each operation works on the entry's file, on the worker that serves the call.
template <class F>
Command on_entry(std::string name, F f) {
  // f is captured by copy. When entry_path fails, its error is returned and f never runs.
  return command(std::move(name), no_args, [f](Call& call, NoArgs&) -> Result<Json> {
    auto path = entry_path(call.app);
    if (!path) return path.error();
    return f(call.app, *path);
  });
}

class AutostartPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "autostart"; }
  const CommandTable& commands() const override { return table_; }

 private:
  CommandTable table_ = {
      on_entry("enable",
               [](const AppHandle& app, const std::string& path) -> Result<Json> {
                 auto exe = running_executable();
                 if (!exe) return exe.error();
                 // replace_file writes a temporary file and renames it over the path, so any old
                 // entry is swapped whole. The config identifier becomes the Icon value.
                 return page_call::done(plugin_files::replace_file(
                     path, autostart_entry(app.package_info().name, *exe, app.config().identifier)));
               }),
      on_entry("disable",
               [](const AppHandle&, const std::string& path) -> Result<Json> {
                 std::error_code ec;
                 fs::remove(path, ec);  // an entry that is not there is off already
                 if (ec) return Error("cannot remove " + path + ": " + ec.message());
                 return Json(nullptr);
               }),
      on_entry("is_enabled",
               [](const AppHandle&, const std::string& path) -> Result<Json> {
                 std::ifstream in(path, std::ios::binary);
                 // A missing or unopenable entry counts as not enabled, not as an error.
                 if (!in) return Json(false);
                 std::ostringstream text;
                 text << in.rdbuf();
                 auto exe = running_executable();
                 if (!exe) return exe.error();
                 // An entry left by a copy installed elsewhere does not start this one.
                 auto program = autostart_entry_program(text.str());
                 return Json(program && *program == *exe);
               }),
  };
};

}  // namespace

// Trace for a$b%c: '$' gets a backslash and '%' is doubled, giving "a\$b%%c" in quotes.
// escape_value then doubles the backslash, so the result is "a\\$b%%c".
std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escape_value(quoted);
}

// Name and Icon get only the string escapes, and the Icon line is left out when icon is empty.
std::string autostart_entry(std::string_view name, std::string_view executable, std::string_view icon) {
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + escape_value(name) + "\n";
  entry += "Exec=" + desktop_exec_argument(executable) + "\n";
  if (!icon.empty()) entry += "Icon=" + escape_value(icon) + "\n";
  entry += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return entry;
}

// Only an Exec key inside the [Desktop Entry] group counts. Comments, other groups and lines
// without '=' are skipped, the first Exec decides, and no Exec gives nullopt.
std::optional<std::string> autostart_entry_program(std::string_view entry) {
  bool in_main_group = false;
  std::istringstream lines{std::string(entry)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos || trim(l.substr(0, eq)) != "Exec") continue;
    // The string escapes are undone before the Exec quoting, the reverse of the order
    // autostart_entry applies them.
    return first_argument(unescape_value(trim(l.substr(eq + 1))));
  }
  return std::nullopt;
}

std::unique_ptr<Plugin> make_autostart_plugin() { return std::make_unique<AutostartPlugin>(); }

}  // namespace platform

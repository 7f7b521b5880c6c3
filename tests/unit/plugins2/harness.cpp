/*
 * Starts the six plugins in an application on the headless backend, running on a thread of its
 * own, with grants shaped like the program's and the user's folders moved into a temporary tree.
 * UserFolders creates that tree, points HOME, TMPDIR and the XDG variables at it, and restores the
 * old values when it is destroyed. PluginsApp builds the application and then blocks until either
 * the setup hook has stored the app handle or the run has come back without one. call drives a
 * bridge call through the backend, and the destructor asks the loop to exit and joins the thread.
 */
#include "harness.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/plugins/autostart.hpp"
#include "platform/plugins/clipboard_manager.hpp"
#include "platform/plugins/dialog.hpp"
#include "platform/plugins/fs.hpp"
#include "platform/plugins/notification.hpp"
#include "platform/plugins/opener.hpp"

namespace plugins2_test {
namespace stdfs = std::filesystem;
using namespace platform;

namespace {

// Scope numbers link a command's grant to its entry in command_scopes; both entries are filled
// below.
constexpr std::uint64_t kOpenUrlScope = 1, kSaveLocationScope = 2;

// The grants of the program's allow-list for these plugins, to the app's pages in main.
BridgePermissions permissions() {
  BridgePermissions p;
  // An empty optional means the grant carries no command scope; fs open, write and write_file
  // share the save-location scope.
  const std::map<std::string, std::optional<std::uint64_t>> commands = {
      {"plugin:autostart|enable", {}},         {"plugin:autostart|disable", {}},
      {"plugin:autostart|is_enabled", {}},     {"plugin:clipboard-manager|write_text", {}},
      {"plugin:dialog|save", {}},              {"plugin:dialog|open", {}},
      {"plugin:dialog|message", {}},           {"plugin:dialog|confirm", {}},
      {"plugin:fs|exists", {}},                {"plugin:fs|mkdir", {}},
      {"plugin:fs|read_dir", {}},              {"plugin:fs|read_file", {}},
      {"plugin:fs|read_text_file", {}},        {"plugin:fs|read_text_file_lines", {}},
      {"plugin:fs|read_text_file_lines_next", {}},
      {"plugin:fs|scope-app-index", {}},       {"plugin:fs|open", kSaveLocationScope},
      {"plugin:fs|write", kSaveLocationScope}, {"plugin:fs|write_file", kSaveLocationScope},
      {"plugin:notification|notify", {}},      {"plugin:notification|is_permission_granted", {}},
      {"plugin:notification|request_permission", {}},
      {"plugin:notification|get_active", {}}, {"plugin:opener|open_url", kOpenUrlScope}};
  // Each command gets exactly one grant, usable only from local pages in the window labelled main.
  for (const auto& [command, scope] : commands) {
    CommandGrant grant;
    grant.context = ExecutionContext::local;
    grant.window_patterns = {"main"};
    grant.scope_number = scope;
    p.allowed[command].push_back(grant);
  }
  p.command_scopes[kOpenUrlScope].allow = {Json{{"url", "http://**"}}, Json{{"url", "https://**"}}};
  for (const char* folder : {"$HOME", "$DOWNLOAD", "$DESKTOP", "$DOCUMENT", "$TEMP"})
    p.command_scopes[kSaveLocationScope].allow.push_back(Json{{"path", std::string(folder) + "/**"}});
  // The fs plugin scope exists but holds no entries, so fs commands without a command scope carry
  // no path limits of their own.
  p.plugin_scopes["fs"] = Scope{};
  return p;
}

Context context() {
  Context c;
  c.configuration.product_name = "probe";
  c.configuration.version = "1.0.0";
  c.configuration.identifier = "org.example.probe";
  c.package_info.name = "probe";
  c.permissions = permissions();
  return c;
}

}  // namespace

UserFolders::UserFolders() {
  std::string pattern = (stdfs::temp_directory_path() / "plugins2-XXXXXX").string();
  // mkdtemp replaces the six X characters in place and fails when no unique folder can be made.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // canonical resolves any symlink in the temporary path, so every path handed out through
  // operator/ is already in resolved form.
  root_ = stdfs::canonical(pattern).string();
  for (const char* dir : {"home/Downloads", "tmp", "config", "data", "run", "outside"})
    stdfs::create_directories(root_ + "/" + dir);
  ::chmod((root_ + "/run").c_str(), 0700);
  const std::map<std::string, std::string> env = {{"HOME", root_ + "/home"},
                                                  {"TMPDIR", root_ + "/tmp"},
                                                  {"XDG_CONFIG_HOME", root_ + "/config"},
                                                  {"XDG_DATA_HOME", root_ + "/data"},
                                                  {"XDG_RUNTIME_DIR", root_ + "/run"}};
  for (const auto& [name, value] : env) {
    const char* old = ::getenv(name.c_str());
    // nullopt records a variable that was unset, so the destructor unsets it instead of setting it
    // to an empty string.
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

UserFolders::~UserFolders() {
  for (const auto& [name, value] : saved_env_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  stdfs::remove_all(root_, ec);
}

PluginsApp::PluginsApp() {
  auto backend = platform::make_headless_backend();
  // The raw pointer is taken before ownership of the backend moves into the builder; call and
  // backend() use it afterwards.
  backend_ = backend.get();
  Builder builder(std::move(backend));
  builder.plugin(make_autostart_plugin())
      .plugin(make_opener_plugin())
      .plugin(make_dialog_plugin())
      .plugin(make_fs_plugin())
      .plugin(make_clipboard_manager_plugin())
      .plugin(make_notification_plugin());
  builder.setup([this](App& app) {
    // The handle is stored before the promise is set, so once the constructor returns the
    // destructor can find it and ask for exit.
    app_.emplace(app.handle());
    ready_.set_value();
    return Result<void>();
  });
  main_ = std::thread([this, builder = std::move(builder)]() mutable {
    auto outcome = builder.run_returning(context());
    // When run_returning comes back without the setup hook having run, the promise is still unset,
    // so it is set here and the waiting constructor does not block forever.
    if (!app_) {
      ready_.set_value();
      throw std::runtime_error("the application was not built: " + (outcome ? "" : outcome.error().message));
    }
  });
  ready_.get_future().wait();
}

PluginsApp::~PluginsApp() {
  // exit asks the loop to end; join then waits until run_returning has come back on the loop's
  // thread.
  if (app_) (void)app_->exit(0);
  main_.join();
}

std::string PluginsApp::call(const std::string& command, const Json& args) {
  PageOrigin local{ExecutionContext::local, "vessel://localhost/index.html"};
  // The window and webview are both labelled main and the page is the app's own. The arguments
  // travel as JSON text, and get() blocks until the answer arrives.
  auto answer = backend_->invoke("main", "main", local, command, args.dump()).get();
  return answer.ok ? answer.body : "error: " + answer.body;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  // Parent folders are made first, so a path under a folder that does not exist yet can still be
  // written.
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace plugins2_test

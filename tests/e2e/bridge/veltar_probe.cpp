// veltar-probe: the shipped shell (same plugins, same setup step, same embedded page) with a
// control channel for end-to-end tests. The shipped program carries no such hook; this is a
// separate executable.
//
// VELTAR_PROBE_CONTROL  path of a Unix socket the probe listens on once the setup step ran.
//                       One command a line, each answered with "ok" or "error <text>":
//                         emit <target> <event> <json>   shell-to-page event
//                         eval <script>                  evaluate in window main
//                         listen <event>                 log one more page-to-shell name
//                         exit <code>                    end the event loop with that code
// VELTAR_PROBE_LOG      every page-to-shell event the probe hears, one JSON object a line:
//                       {"event": name, "payload": the payload text exactly as received}.
// VELTAR_PROBE_UPDATE_SCHEDULE  optional, "<first wait> <interval>" in milliseconds: the update
//                       thread's waits in place of 30 s and 6 h.
// VELTAR_PROBE_ANSWER_DEADLINE  optional, milliseconds: the update answer's overall deadline
//                       in place of 60 s.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "context/asset_tables.hpp"
#include "main/setup.hpp"
#include "main/shell.hpp"
#include "platform/app.hpp"
#include "platform/builder.hpp"
#include "platform/fatal.hpp"
#include "platform/json.hpp"
#include "platform/linux/backend.hpp"
#include "platform/plugins/updater.hpp"
#include "platform/unique_fd.hpp"
#include "veltar_web_assets.hpp"

namespace {

using platform::Json;

// The page-to-shell names of the contract, and the tests' own report channel.
constexpr std::string_view kHeard[] = {
    "app:lang", "app:unread", "app:availability", "app:shortcut", "app:restart-update", "app:check-update",
    "probe:result",
};

class EventLog {
 public:
  explicit EventLog(const char* path) : out_(path, std::ios::app) {
    if (!out_) platform::fatal(std::string("veltar-probe: cannot open the event log ") + path);
  }
  void write(const platform::Event& event) {
    const Json line = {{"event", event.name}, {"payload", event.payload}};
    std::lock_guard lock(mutex_);
    out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out_.flush();  // the test reads the file while the probe runs
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

void listen_to(const platform::AppHandle& app, EventLog& log, std::string_view name) {
  app.listen_any(name, [&log](const platform::Event& event) { log.write(event); });
}

std::string run_command(const platform::AppHandle& app, EventLog& log, const std::string& line) {
  const auto space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "eval") {
    auto window = app.get_webview_window("main");
    if (!window) return "error no window main";
    auto done = window->eval(rest);
    return done ? "ok" : "error " + done.error().message;
  }
  if (verb == "emit") {
    const auto a = rest.find(' ');
    const auto b = a == std::string::npos ? a : rest.find(' ', a + 1);
    if (b == std::string::npos) return "error usage: emit <target> <event> <json>";
    const Json payload = Json::parse(rest.substr(b + 1), nullptr, false);
    if (payload.is_discarded()) return "error payload is not JSON";
    auto sent = app.emit_to(rest.substr(0, a), rest.substr(a + 1, b - a - 1), payload);
    return sent ? "ok" : "error " + sent.error().message;
  }
  if (verb == "listen") {
    if (!platform::is_valid_event_name(rest)) return "error invalid event name";
    listen_to(app, log, rest);
    return "ok";
  }
  if (verb == "exit") {
    auto asked = app.exit(std::atoi(rest.c_str()));
    return asked ? "ok" : "error " + asked.error().message;
  }
  return "error unknown command " + verb;
}

void serve_connection(const platform::AppHandle& app, EventLog& log, platform::UniqueFd connection) {
  const int fd = connection.get();
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const std::string answer = run_command(app, log, line) + "\n";
      if (write(fd, answer.data(), answer.size()) < 0) break;
    }
  }
}

void start_control(const platform::AppHandle& app, EventLog& log, const char* path) {
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (server < 0 || std::strlen(path) >= sizeof address.sun_path) {
    platform::fatal(std::string("veltar-probe: cannot make the control socket ") + path);
  }
  std::strcpy(address.sun_path, path);
  unlink(path);
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 4) != 0) {
    platform::fatal(std::string("veltar-probe: cannot listen on ") + path + ": " + std::strerror(errno));
  }
  // One client at a time; the thread ends with the process.
  std::thread([app, &log, server] {
    for (;;) {
      const int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve_connection(app, log, platform::UniqueFd(client));
    }
  }).detach();
}

// Whole milliseconds from the environment, or nothing when unset; anything else is fatal.
std::vector<std::chrono::milliseconds> milliseconds_from(const char* name, std::size_t count) {
  const char* text = std::getenv(name);
  if (!text) return {};
  std::vector<std::chrono::milliseconds> out;
  std::istringstream in(text);
  long long ms = 0;
  while (in >> ms && ms >= 0) out.emplace_back(ms);
  if (out.size() != count || !in.eof())
    platform::fatal(std::string("veltar-probe: ") + name + " wants " + std::to_string(count) + " numbers of milliseconds");
  return out;
}

}  // namespace

int main() {
  const char* control = std::getenv("VELTAR_PROBE_CONTROL");
  const char* log_path = std::getenv("VELTAR_PROBE_LOG");
  if (!control || !log_path) {
    std::fprintf(stderr, "veltar-probe: set VELTAR_PROBE_CONTROL and VELTAR_PROBE_LOG\n");
    return 2;
  }
  static EventLog log(log_path);

  platform::Builder builder(platform::make_linux_backend());
  veltar::assemble_builder(builder);
  // The shipped setup step first, then the probe's listeners and its channel.
  builder.setup([control](platform::App& app) -> platform::Result<void> {
    // Before the setup step starts the update thread and the listeners, so every check sees them.
    if (auto deadline = milliseconds_from("VELTAR_PROBE_ANSWER_DEADLINE", 1); !deadline.empty())
      app.state<platform::UpdaterState>().timeouts.answer = deadline[0];
    veltar::update::CheckSchedule schedule;
    if (auto waits = milliseconds_from("VELTAR_PROBE_UPDATE_SCHEDULE", 2); !waits.empty())
      schedule = {waits[0], waits[1]};
    auto shipped = veltar::setup_app_with_schedule(app, schedule);
    if (!shipped) return shipped;
    const platform::AppHandle handle = app.handle();
    for (auto name : kHeard) listen_to(handle, log, name);
    start_control(handle, log, control);
    return {};
  });
  veltar::run_shell(std::move(builder), veltar::context::embedded_asset_store());
}

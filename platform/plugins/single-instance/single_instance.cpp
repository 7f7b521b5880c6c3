// Linux form of the single-instance rule: a lock file and a Unix socket, both named from the
// identifier, in $XDG_RUNTIME_DIR (so the rule holds per user session). The lock holder
// listens on the socket; a start that finds the lock taken connects, sends its working
// directory and arguments, and ends once the holder has answered. A holder whose socket
// does not answer is taken as stale, and the new start becomes a full copy.
#include "platform/plugins/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace platform {
namespace {

constexpr char kMagic[4] = {'V', 'S', 'I', '1'};
constexpr std::uint32_t kMaxText = 1u << 20;   // one argument or the working directory
constexpr std::uint32_t kMaxArgs = 1u << 16;
constexpr char kAnswer[2] = {'o', 'k'};

bool send_all(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool recv_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void put_text(std::string& out, const std::string& text) {
  auto size = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += text;
}

// magic, cwd, argument count, arguments; every text length-prefixed (host byte order: both
// ends run on this machine).
std::string encode(const std::string& cwd, const std::vector<std::string>& args) {
  std::string out(kMagic, sizeof kMagic);
  put_text(out, cwd);
  auto count = static_cast<std::uint32_t>(args.size());
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const auto& arg : args) put_text(out, arg);
  return out;
}

bool read_text(int fd, std::string& text) {
  std::uint32_t size = 0;
  if (!recv_all(fd, &size, sizeof size) || size > kMaxText) return false;
  text.resize(size);
  return recv_all(fd, text.data(), size);
}

bool decode(int fd, std::string& cwd, std::vector<std::string>& args) {
  char magic[sizeof kMagic];
  if (!recv_all(fd, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
  if (!read_text(fd, cwd)) return false;
  std::uint32_t count = 0;
  if (!recv_all(fd, &count, sizeof count) || count > kMaxArgs) return false;
  args.resize(count);
  for (auto& arg : args)
    if (!read_text(fd, arg)) return false;
  return true;
}

std::string current_dir() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The running copy's end: a socket and the thread that accepts on it. Shared with the
// thread, which is detached: a hand-over in flight may be waiting for a main thread that has
// already gone, and nothing may wait for it.
struct Listener {
  int fd = -1;
  ino_t inode = 0;
  std::string path;
  std::atomic<bool> stopping{false};

  // Closed only by the last owner, so stop() can never shut down a reused descriptor.
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }

  void stop() {
    if (stopping.exchange(true)) return;
    ::shutdown(fd, SHUT_RDWR);  // wakes the blocked accept
    // Leave the path alone when a newer copy has taken it over.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(path.c_str());
  }
};

void serve(std::shared_ptr<Listener> listener, std::weak_ptr<AppCore> weak_core, SecondInstanceHandler on_second) {
  while (!listener->stopping) {
    int client = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    // A peer that connects and then says nothing must not hold the socket forever.
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string cwd;
    std::vector<std::string> args;
    if (decode(client, cwd, args)) {
      if (auto core = weak_core.lock()) {
        AppHandle app(std::move(core));
        (void)app.run_on_main([&] { on_second(app, std::move(args), std::move(cwd)); });
      }
      // Answered after the handler ran: the second copy's send returns only then.
      (void)send_all(client, kAnswer, sizeof kAnswer);
    }
    ::close(client);
  }
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler on_second) : on_second_(std::move(on_second)) {}
  ~SingleInstancePlugin() override {
    if (listener_) listener_->stop();
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  std::string_view name() const override { return "single-instance"; }

  Result<void> init(AppHandle& app, const Json&) override {
    const std::string& folder = app.paths().runtime;
    std::string base = folder + "/" + app.config().identifier;
    ::mkdir(folder.c_str(), 0700);

    lock_fd_ = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a lock file there is nothing to coordinate with: run as a copy of its own.
    if (lock_fd_ < 0) return {};
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return {};
      hand_over(app, base + ".sock");  // returns only when the holder does not answer
    }
    listen_on(app, base + ".sock");
    return {};
  }

  void on_exit(AppHandle&) override {
    if (listener_) listener_->stop();
  }

 private:
  // Ends the process with 0 once the running copy has taken the message.
  void hand_over(const AppHandle& app, const std::string& path) {
    sockaddr_un addr;
    if (!socket_address(path, addr)) return;
    std::string message = encode(current_dir(), app.args());
    // The holder may have taken the lock a moment ago and not be listening yet.
    for (int attempt = 0; attempt < 10; ++attempt) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        if (send_all(fd, message.data(), message.size())) {
          char answer[sizeof kAnswer];
          (void)recv_all(fd, answer, sizeof answer);  // the answer, or the holder's end
          ::_exit(0);
        }
        ::close(fd);
        return;
      }
      int err = errno;
      ::close(fd);
      if (err != ENOENT && err != ECONNREFUSED) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void listen_on(const AppHandle& app, const std::string& path) {
    sockaddr_un addr;
    if (!socket_address(path, addr)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path.c_str());  // a dead or stale holder's socket
    struct stat st {};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::stat(path.c_str(), &st) != 0) {
      ::close(fd);
      return;
    }
    listener_ = std::make_shared<Listener>();
    listener_->fd = fd;
    listener_->inode = st.st_ino;
    listener_->path = path;
    std::thread(serve, listener_, std::weak_ptr<AppCore>(app.core()), on_second_).detach();
  }

  SecondInstanceHandler on_second_;
  int lock_fd_ = -1;
  std::shared_ptr<Listener> listener_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler on_second) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second));
}

}  // namespace platform

// Linux form of the single-instance rule: a lock file and a Unix socket, both named from the
// identifier, in $XDG_RUNTIME_DIR (so the rule holds per user session). The lock holder
// listens on the socket; a start that finds the lock taken connects, sends its working
// directory and arguments, and ends once the holder has answered.
//
// Both ends keep deadlines. The holder serves every connection at once from one poll loop,
// each with a deadline of its own, so a peer that trickles its message holds up nobody. A
// start whose holder does not answer in time (a hung copy) says so and ends with 1 rather
// than open a second copy. A holder that does not listen at all (its socket is gone) is
// reported and the new start runs as a copy of its own. Something at the lock or socket path
// that we did not make is replaced when it is ours (same owner), and reported otherwise.
#include "platform/plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>
#include <utility>

#include "platform/unique_fd.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kMagic[4] = {'V', 'S', 'I', '1'};
constexpr std::uint32_t kMaxText = 1u << 20;  // one argument or the working directory
constexpr std::uint32_t kMaxArgs = 1u << 16;
constexpr std::size_t kMaxMessage = 4u << 20;  // a command line is at most a few MiB
constexpr char kAnswer[2] = {'o', 'k'};

// A second start gives up after this, from its first connect to the holder's answer.
constexpr milliseconds kHandOverDeadline{5000};
// The holder drops a connection this long after accepting it, answered or not.
constexpr milliseconds kConnectionDeadline{3000};
// A holder that has the lock but no listening socket for this long is taken as not listening.
constexpr milliseconds kListenGrace{500};
constexpr std::size_t kMaxConnections = 32;

void report(const std::string& line) { std::fprintf(stderr, "single-instance: %s\n", line.c_str()); }

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

using Fd = UniqueFd;

void put_u32(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// magic, cwd, argument count, arguments; every text length-prefixed (host byte order: both
// ends run on this machine).
std::string encode(const std::string& cwd, const std::vector<std::string>& args) {
  std::string out(kMagic, sizeof kMagic);
  put_u32(out, static_cast<std::uint32_t>(cwd.size()));
  out += cwd;
  put_u32(out, static_cast<std::uint32_t>(args.size()));
  for (const auto& arg : args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  return out;
}

// Takes the message as it arrives, in pieces of any size.
class MessageReader {
 public:
  enum class State { more, done, bad };

  State feed(const char* data, std::size_t size) {
    if (state_ != State::more) return state_;
    if (size > kMaxMessage - buffer_.size()) return state_ = State::bad;
    buffer_.append(data, size);
    while (state_ == State::more) {
      switch (stage_) {
        case Stage::magic:
          if (!have(sizeof kMagic)) return state_;
          if (std::memcmp(buffer_.data(), kMagic, sizeof kMagic) != 0) return state_ = State::bad;
          at_ += sizeof kMagic;
          stage_ = Stage::text_size;
          break;
        case Stage::text_size:
          if (!have(4)) return state_;
          text_size_ = u32();
          if (text_size_ > kMaxText) return state_ = State::bad;
          stage_ = Stage::text;
          break;
        case Stage::text:
          if (!have(text_size_)) return state_;
          if (!cwd_done_) {
            cwd_.assign(buffer_, at_, text_size_);
            cwd_done_ = true;
            at_ += text_size_;
            stage_ = Stage::count;
          } else {
            args_.emplace_back(buffer_, at_, text_size_);
            at_ += text_size_;
            if (args_.size() == count_) state_ = State::done;
            else stage_ = Stage::text_size;
          }
          break;
        case Stage::count:
          if (!have(4)) return state_;
          count_ = u32();
          if (count_ > kMaxArgs) return state_ = State::bad;
          args_.reserve(count_);
          if (count_ == 0) state_ = State::done;
          else stage_ = Stage::text_size;
          break;
      }
    }
    return state_;
  }

  std::string take_cwd() { return std::move(cwd_); }
  std::vector<std::string> take_args() { return std::move(args_); }

 private:
  enum class Stage { magic, text_size, text, count };
  bool have(std::size_t n) const { return buffer_.size() - at_ >= n; }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    std::memcpy(&value, buffer_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }

  std::string buffer_;
  std::size_t at_ = 0;
  Stage stage_ = Stage::magic;
  State state_ = State::more;
  std::uint32_t text_size_ = 0, count_ = 0;
  bool cwd_done_ = false;
  std::string cwd_;
  std::vector<std::string> args_;
};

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

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a file";
  return "a device";
}

// Clears `path` of something we did not make there: an empty directory is removed, anything
// else moved aside beside it (nothing of the user's is deleted). Only what belongs to us in a
// folder of ours is touched; false, with a line on stderr, when the path stays as it was.
bool clear_foreign(const std::string& folder, const std::string& path, const struct stat& st) {
  struct stat folder_st {};
  if (::lstat(folder.c_str(), &folder_st) != 0 || folder_st.st_uid != ::getuid() || st.st_uid != ::getuid()) {
    report(path + " is " + kind_of(st.st_mode) + " that belongs to another user; left as it is, so this copy cannot" +
           " keep to one running copy");
    return false;
  }
  if (S_ISDIR(st.st_mode) && ::rmdir(path.c_str()) == 0) {
    report("removed the empty directory at " + path);
    return true;
  }
  for (int n = 0; n < 100; ++n) {
    std::string aside = path + ".moved-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      report("moved " + std::string(kind_of(st.st_mode)) + " at " + path + " aside to " + aside);
      return true;
    }
    if (errno == ENOENT) return true;  // someone else cleared it meanwhile
    if (errno != EEXIST) break;
  }
  report("could not clear " + path + ": " + std::strerror(errno));
  return false;
}

// While a copy repairs the lock path, no other copy looks at it: the folder's own flock keeps
// two repairs (and a repair and a fresh lock file) apart.
class FolderGuard {
 public:
  FolderGuard(const std::string& folder, Clock::time_point deadline)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK || Clock::now() >= deadline) {
        fd_.reset();
        break;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  Fd fd_;
};

// Opens the lock file, replacing what stands in its way when it is ours to replace. Empty when
// there is no usable lock file (reported).
Fd open_lock(const std::string& folder, const std::string& path) {
  const auto deadline = Clock::now() + kHandOverDeadline;
  for (int attempt = 0; attempt < 5; ++attempt) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
      (void)::fcntl(fd.get(), F_SETFL, 0);
      return fd;
    }
    const int err = fd ? 0 : errno;
    fd.reset();
    FolderGuard guard(folder, deadline);
    if (!guard) break;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      break;
    }
    if (S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
      // Our own file after all (made meanwhile), yet it did not open: nothing to replace.
      if (err != 0 && err != ENOENT) {
        report("cannot open " + path + ": " + std::strerror(err));
        return {};
      }
      continue;
    }
    if (!clear_foreign(folder, path, st)) return {};
  }
  report("cannot make the lock file " + path);
  return {};
}

// The running copy's end: a socket and the thread that serves it. Shared with the thread,
// which is detached: a hand-over in flight may be waiting for a main thread that has already
// gone, and nothing may wait for it.
struct Listener {
  Fd socket;
  Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  ino_t inode = 0;
  std::string path;
  std::atomic<bool> stopping{false};

  void notify() const {
    std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }

  void stop() {
    if (stopping.exchange(true)) return;
    notify();
    // Leave the path alone when a newer copy has taken it over.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode) ::unlink(path.c_str());
  }
};

struct Connection {
  Fd fd;
  Clock::time_point deadline;
  MessageReader reader;
  std::shared_ptr<std::atomic<bool>> handled;  // set on the main thread once the callback ran
};

// One loop for every peer: reads what each sends as it comes, hands a complete message to the
// main thread without waiting for it, answers once the main thread has run the callback, and
// drops a peer at its deadline whatever state it is in.
void serve(std::shared_ptr<Listener> listener, std::weak_ptr<AppCore> weak_core, SecondInstanceHandler on_second) {
  std::list<Connection> connections;
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  char chunk[16384];
  while (!listener->stopping) {
    fds.clear();
    polled.clear();
    fds.push_back({listener->wake.get(), POLLIN, 0});
    // At the cap, later peers wait in the socket's queue until a place is free.
    const bool accepting = connections.size() < kMaxConnections;
    if (accepting) fds.push_back({listener->socket.get(), POLLIN, 0});
    auto next = Clock::time_point::max();
    for (auto& c : connections) {
      next = std::min(next, c.deadline);
      if (c.handled) continue;  // waiting for the main thread: nothing to read
      fds.push_back({c.fd.get(), POLLIN, 0});
      polled.push_back(&c);
    }
    const int timeout = next == Clock::time_point::max() ? -1 : remaining_ms(next);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (listener->stopping) break;

    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(listener->wake.get(), &count, sizeof count);
    }
    if (accepting && (fds[1].revents & POLLIN)) {
      for (std::size_t n = connections.size(); n < kMaxConnections; ++n) {
        int client = ::accept4(listener->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;
        connections.push_back(Connection{Fd(client), Clock::now() + kConnectionDeadline, {}, nullptr});
      }
    }
    const std::size_t first_peer = accepting ? 2 : 1;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Connection& c = *polled[i];
      const short revents = fds[first_peer + i].revents;
      if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      auto state = n > 0 ? c.reader.feed(chunk, static_cast<std::size_t>(n)) : MessageReader::State::bad;
      if (state == MessageReader::State::more) continue;
      if (state == MessageReader::State::bad) {
        c.deadline = Clock::time_point::min();  // dropped below
        continue;
      }
      auto core = weak_core.lock();
      if (!core) {
        c.deadline = Clock::time_point::min();
        continue;
      }
      c.handled = std::make_shared<std::atomic<bool>>(false);
      std::weak_ptr<Listener> weak_listener = listener;
      // Weak handles only: a task the loop never runs must keep nothing alive.
      bool posted = AppHandle(std::move(core))
                        .post_to_main([weak_core, on_second, args = c.reader.take_args(), cwd = c.reader.take_cwd(),
                                       handled = c.handled, weak_listener]() mutable {
                          if (auto alive_core = weak_core.lock()) {
                            AppHandle app(std::move(alive_core));
                            on_second(app, std::move(args), std::move(cwd));
                          }
                          handled->store(true);
                          if (auto alive = weak_listener.lock()) alive->notify();
                        });
      if (!posted) c.deadline = Clock::time_point::min();
    }

    const auto now = Clock::now();
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->handled && *it->handled) {
        // Answered after the callback ran: the second copy's send returns only then.
        (void)::send(it->fd.get(), kAnswer, sizeof kAnswer, MSG_NOSIGNAL | MSG_DONTWAIT);
        it = connections.erase(it);
      } else if (it->deadline <= now) {
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// What a start does when the lock is taken.
enum class HandOver { became_holder, holder_not_listening };

// The pid the holder wrote into the lock file, as text ("?" when unreadable).
std::string holder_pid(int lock_fd) {
  char text[32] = {};
  ssize_t n = ::pread(lock_fd, text, sizeof text - 1, 0);
  if (n <= 0) return "?";
  std::string pid(text, static_cast<std::size_t>(n));
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() ? "?" : pid;
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler on_second) : on_second_(std::move(on_second)) {}
  ~SingleInstancePlugin() override {
    if (listener_) listener_->stop();
  }

  std::string_view name() const override { return "single-instance"; }

  Result<void> init(AppHandle& app, const Json&) override {
    const std::string& folder = app.paths().runtime;
    const std::string base = folder + "/" + app.config().identifier;
    ::mkdir(folder.c_str(), 0700);

    lock_ = open_lock(folder, base + ".lock");
    // Without a lock file there is nothing to coordinate with (reported): a copy of its own.
    if (!lock_) return {};
    if (!take_lock()) {
      if (errno != EWOULDBLOCK) return {};
      if (hand_over(app, base) == HandOver::holder_not_listening) {
        // Nobody to hand over to; never silently a second copy.
        report("the running copy of " + app.config().identifier + " (pid " + holder_pid(lock_.get()) + ") holds " +
               base + ".lock but does not listen on " + base + ".sock; starting as a copy of its own");
        lock_.reset();
      }
    }
    listen_on(app, folder, base + ".sock");
    return {};
  }

  void on_exit(AppHandle&) override {
    if (listener_) listener_->stop();
  }

 private:
  bool take_lock() {
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Named in the messages of later starts.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock_.get(), 0) == 0) (void)!::pwrite(lock_.get(), pid.data(), pid.size(), 0);
    return true;
  }

  [[noreturn]] static void give_up(const AppHandle& app, const std::string& pid, const std::string& path,
                                   const char* what) {
    report("the running copy of " + app.config().identifier + " (pid " + pid + ") did not answer on " + path +
           " within " + std::to_string(kHandOverDeadline.count() / 1000) + " s (" + what +
           "); ending without a second copy");
    ::_exit(1);
  }

  // Ends the process: with 0 once the running copy has taken the message, with 1 when it does
  // not answer in time. Returns only when this start took the lock meanwhile or the holder has
  // no socket to listen on.
  HandOver hand_over(const AppHandle& app, const std::string& base) {
    const std::string path = base + ".sock";
    sockaddr_un addr;
    if (!socket_address(path, addr)) return HandOver::holder_not_listening;
    const std::string message = encode(current_dir(), app.args());
    const auto start = Clock::now();
    const auto deadline = start + kHandOverDeadline;
    bool listening_seen = true;  // until a connect finds nobody
    Clock::time_point not_listening_since;

    while (Clock::now() < deadline) {
      Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!fd) return HandOver::holder_not_listening;
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        talk(app, fd.get(), message, deadline, path);
        // The holder ended the connection before it had the message: try again.
        std::this_thread::sleep_for(milliseconds(10));
        continue;
      }
      const int err = errno;
      if (err == EAGAIN) {
        // The holder's queue is full: it is not taking connections.
        listening_seen = true;
      } else if (err == ENOENT || err == ECONNREFUSED) {
        // The holder may have taken the lock a moment ago and not listen yet, or be ending.
        if (take_lock()) return HandOver::became_holder;
        if (listening_seen) not_listening_since = Clock::now();
        listening_seen = false;
        if (Clock::now() - not_listening_since >= kListenGrace) return HandOver::holder_not_listening;
      } else {
        return HandOver::holder_not_listening;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    give_up(app, holder_pid(lock_.get()), path, "it takes no connections");
  }

  // Sends the message and waits for the answer, both until the deadline. Returns only when the
  // holder closed the connection before it had the whole message.
  void talk(const AppHandle& app, int fd, const std::string& message, Clock::time_point deadline,
            const std::string& path) {
    std::string pid = holder_pid(lock_.get());
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) pid = std::to_string(peer.pid);

    std::size_t sent = 0;
    while (sent < message.size()) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) == 0) give_up(app, pid, path, "it took no message");
      ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    char answer[sizeof kAnswer];
    std::size_t got = 0;
    while (got < sizeof answer) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) == 0) give_up(app, pid, path, "the message was sent");
      ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;  // the holder's end: it has the message, whatever it did with it
      got += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }

  void listen_on(const AppHandle& app, const std::string& folder, const std::string& path) {
    sockaddr_un addr;
    if (!socket_address(path, addr)) return;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) ::unlink(path.c_str());  // a dead holder's
      else if (!clear_foreign(folder, path, st)) return;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0 ||
        ::lstat(path.c_str(), &st) != 0) {
      report("cannot listen on " + path + ": " + std::strerror(errno) + "; later starts cannot hand over");
      return;
    }
    listener_ = std::make_shared<Listener>();
    listener_->socket = std::move(fd);
    listener_->inode = st.st_ino;
    listener_->path = path;
    if (!listener_->wake) {
      listener_.reset();
      return;
    }
    std::thread(serve, listener_, std::weak_ptr<AppCore>(app.core()), on_second_).detach();
  }

  SecondInstanceHandler on_second_;
  Fd lock_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler on_second) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second));
}

}  // namespace platform

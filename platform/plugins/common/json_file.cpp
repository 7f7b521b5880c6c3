#include "common/json_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/unique_fd.hpp"

namespace platform::plugin_files {
namespace fs = std::filesystem;

namespace {

Error sys_error(std::string what, const std::string& path, int err) {
  return Error(std::move(what) + " " + path + ": " + std::strerror(err));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A link to the settings file stays a link: the new content goes to the regular file it leads
// to. A link to anything else (a device, a FIFO) is never written through.
std::string write_target(const std::string& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec)) && fs::is_regular_file(fs::status(path, ec))) {
    fs::path target = fs::canonical(path, ec);
    if (!ec) return target.string();
  }
  return path;
}


// Each byte that does not start a well-formed UTF-8 sequence (RFC 3629: no overlong forms,
// no surrogates, nothing past U+10FFFF) becomes U+FFFD; nothing when the text is well formed.
std::optional<std::string> with_utf8_repaired(std::string_view text) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto sequence_length = [&](std::size_t i) -> std::size_t {
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return 0;
    }
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
      if ((at(i + k) & 0xC0) != 0x80) return 0;
    return length;
  };

  std::optional<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length(i);
    if (length == 0) {
      if (!out) out.emplace(text.substr(0, i));
      *out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (out) out->append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

constexpr std::string_view kKeptInfix = ".broken-";

// "YYYYMMDDTHHMMSSZ", optionally followed by "-2" ... "-9".
bool is_kept_suffix(std::string_view rest) {
  constexpr std::string_view shape = "dddddddd" "T" "dddddd" "Z";
  if (rest.size() != shape.size() && rest.size() != shape.size() + 2) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = rest[i] >= '0' && rest[i] <= '9';
    if (shape[i] == 'd' ? !digit : rest[i] != shape[i]) return false;
  }
  if (rest.size() == shape.size()) return true;
  return rest[shape.size()] == '-' && rest[shape.size() + 1] >= '2' && rest[shape.size() + 1] <= '9';
}

// Removes all but the newest kKeptAsideCopies kept copies of `path` (the names sort by time).
void prune_kept(const fs::path& path) {
  const std::string prefix = path.filename().string() + std::string(kKeptInfix);
  std::vector<std::string> kept;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && is_kept_suffix(std::string_view(name).substr(prefix.size())))
      kept.push_back(name);
  }
  if (kept.size() <= kKeptAsideCopies) return;
  std::sort(kept.begin(), kept.end(), std::greater<>());
  for (std::size_t i = kKeptAsideCopies; i < kept.size(); ++i) fs::remove(path.parent_path() / kept[i], ec);
}

// Moves whatever is at `path` to a fresh kept name; the new name, or nothing when no file is
// there any more.
Result<std::optional<std::string>> move_aside(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sys_error("cannot look at", path.string(), errno);
  }
  const std::string base = path.string() + std::string(kKeptInfix) + utc_stamp();
  for (int n = 1; n <= 9; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    struct stat taken {};
    if (::lstat(name.c_str(), &taken) == 0) continue;
    if (::rename(path.c_str(), name.c_str()) != 0) return sys_error("cannot move", path.string(), errno);
    prune_kept(path);
    return std::optional<std::string>(name);
  }
  return Error("no free name to keep " + path.string() + " under");
}

bool is_temporary_of(std::string_view name, std::string_view file) {
  // ".<file>." and the six letters or digits that mkostemp() fills in.
  if (name.size() != file.size() + 8 || name[0] != '.' || name.substr(1, file.size()) != file ||
      name[file.size() + 1] != '.')
    return false;
  for (char c : name.substr(file.size() + 2)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The file's bytes, read through one descriptor that cannot block: a FIFO opens without
// waiting for a writer, and what was opened, not the name, must be a regular file of at most
// kMaxReadBackBytes; never more than one byte past that is read. The error is why the file
// gives no data, as the line for a kept file says it.
Result<std::string> read_regular_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return Error("cannot be read");
  if (!S_ISREG(st.st_mode)) return Error("is not a regular file");
  const std::string too_large = "is larger than " + std::to_string(kMaxReadBackBytes >> 20) + " MiB";
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxReadBackBytes) return Error(too_large);

  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (text.size() <= kMaxReadBackBytes) {
    const std::size_t wanted = std::min(sizeof buffer, kMaxReadBackBytes + 1 - text.size());
    const ssize_t n = ::read(fd.get(), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("cannot be read");
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return Error(too_large);  // it grew past the bound while it was read
}

}  // namespace

std::string pretty_json(const Json& value) {
  // Strings set by the shell may carry broken UTF-8; replace those bytes instead of throwing.
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Result<void> replace_file(const std::string& path_text, std::string_view contents) {
  const fs::path path(write_target(path_text));
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error("cannot create folder " + folder.string() + ": " + ec.message());

  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return sys_error("cannot create a temporary file for", path.string(), errno);

  // Keep the old file's permissions; a new file gets the usual 0644.
  struct stat old {};
  mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  int err = 0;
  if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), contents) || ::fsync(fd.get()) != 0) err = errno;
  if (const int closed = fd.close(); closed != 0 && err == 0) err = closed;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return sys_error("cannot write", path.string(), err);
  }
  // The rename itself is durable only once the folder is flushed; failing that is no error.
  if (UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) ::fsync(dir.get());
  return {};
}

void remove_stale_temporaries(const std::string& path_text) {
  const fs::path path(write_target(path_text));
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string file = path.filename().string();
  const std::time_t oldest = std::time(nullptr) - kStaleTemporaryAgeSeconds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path& candidate = entry.path();
    if (!is_temporary_of(candidate.filename().string(), file)) continue;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_mtime > oldest)
      continue;
    ::unlink(candidate.c_str());
  }
}

Result<Json> WrittenBackFile::read() {
  std::lock_guard lock(mutex_);
  keep_.reset();
  auto bytes = read_regular_file(path_);
  if (!bytes) {
    // Only a name with nothing behind it is free to be written over. Anything there that gives
    // no data (no permission, a dangling link, a FIFO, a device, a folder, a huge file) is kept.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) return sys_error("cannot open", path_, errno);
    keep_ = bytes.error().message;
    return Error(path_ + " " + *keep_);
  }
  const std::string& text = *bytes;
  if (text.empty()) return Error(path_ + " is empty");  // nothing there to lose

  auto value = parse_json(text);
  if (!value) {
    // Broken UTF-8 in one string should not cost the other members; the bytes as they were
    // are still kept aside before the first write.
    if (auto repaired = with_utf8_repaired(text)) {
      auto again = parse_json(*repaired);
      if (again && again->is_object()) {
        keep_ = std::string("has invalid UTF-8 (read as U+FFFD)");
        return std::move(*again);
      }
    }
    keep_ = "is " + value.error().message;
    return Error(path_ + " " + *keep_);
  }
  if (!value->is_object()) {
    keep_ = std::string("is not a JSON object");
    return Error(path_ + " does not hold a JSON object");
  }
  return std::move(*value);
}

Result<void> WrittenBackFile::write(std::string_view contents) {
  std::lock_guard lock(mutex_);
  if (keep_) {
    auto kept = move_aside(fs::path(path_));
    if (!kept) {
      if (!told_)
        std::fprintf(stderr, "%s %s and could not be kept aside (%s): it is not written over\n", path_.c_str(),
                     keep_->c_str(), kept.error().message.c_str());
      told_ = true;
      return kept.error();
    }
    if (*kept)
      std::fprintf(stderr, "%s %s: kept as %s before writing it anew\n", path_.c_str(), keep_->c_str(),
                   (*kept)->c_str());
    keep_.reset();
  }
  return replace_file(path_, contents);
}

}  // namespace platform::plugin_files

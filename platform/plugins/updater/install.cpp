// The Linux install: the installer goes into a fresh private folder and is started in a
// session of its own, then the program ends so the installer can replace it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/plugins/updater.hpp"
#include "platform/unique_fd.hpp"

// Declared here for posix_spawn, which is handed this process's environment unchanged.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

// Reads errno when called, so it belongs directly after the call that failed, before anything else
// can set errno.
Error errno_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

// Creates the file (never through an existing name or link) and writes all of it.
Result<void> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  // O_CLOEXEC keeps the descriptor out of any program started later. Because of O_EXCL, writing
  // the same path twice fails the second time, so an archive that names one file twice is refused.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return errno_error("cannot create " + path);
  std::size_t done = 0;
  // write may take fewer bytes than asked; the loop resumes from done and retries a call cut short
  // by a signal (EINTR). A result of 0 counts as a failure so the loop cannot spin.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_error("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  // A failing close is reported as a failed write too, not ignored.
  if (const int err = fd.close(); err != 0) return Error("cannot write " + path + ": " + std::strerror(err));
  return {};
}

// Judges the bytes, not the name: only an ELF file or a script starting with "#!" counts as
// runnable.
bool is_executable_kind(std::span<const std::uint8_t> bytes) {
  auto kind = package_kind(bytes);
  return kind == PackageKind::elf || kind == PackageKind::script;
}

// An entry name that stays inside the folder: relative, no ".." component.
bool stays_inside(std::string_view name) {
  // The empty check also makes name.back() valid for the caller. Splitting on '/' tests each
  // component: "a/../b" is refused at its second one, while "a/b/" yields "a", "b" and a final
  // empty component and passes.
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  // The <= lets the text after the last '/' be checked as well; start passes the size only once
  // that last component is done.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

struct ZipCloser {
  // zip_discard closes without writing anything back, which suits an archive opened read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads the entry to its end in 64 KiB pieces. size, the archive's stated size or 0 when unknown,
// only pre-sizes the buffer, capped at 64 MiB (64u << 20), so a false stated size cannot force a
// huge allocation up front.
Result<std::vector<std::uint8_t>> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return Error(std::string("cannot open an archive entry: ") + zip_strerror(archive));
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(size, 64u << 20)));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
    if (n < 0) return Error(std::string("cannot read an archive entry: ") + zip_file_strerror(file.get()));
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

// Unpacks the whole archive into `folder` and returns the installer's path. An archive with an
// entry that would land outside the folder is refused before anything is written.
Result<std::string> unpack_installer(std::span<const std::uint8_t> bytes, const std::string& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The final 0 leaves the bytes owned by the caller: libzip reads them in place, so bytes must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error("cannot read the archive: " + message);
  }
  // On success the archive owns source and zip_discard frees both; ZIP_CHECKCONS has libzip check
  // the archive's consistency when opening it.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // A failed open leaves the source with the caller, so it is freed here.
    zip_source_free(source);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error("cannot open the archive: " + message);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    // ZIP_FL_ENC_RAW gives the name as stored, without conversion, so stays_inside checks the same
    // bytes later used as the path.
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) return Error(std::string("cannot read the archive: ") + zip_strerror(archive.get()));
    if (!stays_inside(name)) return Error(std::string("the archive's entry leaves its folder: ") + name);
    names.emplace_back(name);
  }

  // An empty string for directories and nested files keeps indexes lined up with names, and
  // pick_installer_entry skips empty names, so its answer indexes names and runnable directly.
  std::vector<std::string> top_level_files(names.size());  // empty where the entry is no top-level file
  std::vector<bool> runnable(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // The / operator only appends because stays_inside refused a leading '/'; an absolute
    // right-hand path would replace folder.
    const fs::path target = fs::path(folder) / name;
    std::error_code ec;
    // Names are never empty here, so back() is valid; a trailing '/' marks a directory entry.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return Error("cannot unpack " + name + ": " + ec.message());
      continue;
    }
    // A file's folder may have no entry of its own, or one that comes later, so parents are made
    // here as well.
    if (target.has_parent_path()) {
      fs::create_directories(target.parent_path(), ec);
      if (ec) return Error("cannot unpack " + name + ": " + ec.message());
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), i, 0, &stat) != 0)
      return Error(std::string("cannot read the archive: ") + zip_strerror(archive.get()));
    // An unknown size passes 0, which only skips the pre-sizing.
    auto data = read_entry(archive.get(), i, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0);
    if (!data) return data.error();
    // Links and modes in the archive are not kept: every entry is a private regular file.
    if (auto written = write_new_file(target.string(), *data, 0600); !written) return written.error();
    // Only top-level files are installer candidates; whether one can run is judged here by
    // content, and in pick_installer_entry by name.
    if (name.find('/') == std::string::npos) {
      top_level_files[i] = name;
      runnable[i] = is_executable_kind(*data);
    }
  }

  // For Linux this is the first top-level name ending in ".run", in archive order.
  auto picked = pick_installer_entry(top_level_files, kTargetLinux);
  if (!picked) return Error("the archive holds no installer");
  // A ".run" name is not enough: its bytes must also be ELF or a script.
  if (!runnable[*picked]) return Error("the archive's installer " + names[*picked] + " is not an executable");
  const std::string path = folder + "/" + names[*picked];
  // Entries were written 0600; only the chosen installer becomes executable, and for its owner
  // alone.
  if (::chmod(path.c_str(), 0700) != 0) return errno_error("cannot make " + path + " executable");
  return path;
}

std::string temp_base(const std::string& temp_dir) {
  // Order: an explicit folder, then a non-empty TMPDIR, then /tmp.
  if (!temp_dir.empty()) return temp_dir;
  if (const char* env = std::getenv("TMPDIR"); env && *env) return env;
  return "/tmp";
}

Result<std::string> write_into(std::span<const std::uint8_t> bytes, const std::string& folder) {
  // The kind comes from the leading bytes; a lone ELF file or script is written as installer.run,
  // executable at once, while a Windows package is refused.
  switch (package_kind(bytes)) {
    case PackageKind::zip:
      return unpack_installer(bytes, folder);
    case PackageKind::elf:
    case PackageKind::script: {
      const std::string path = folder + "/installer.run";
      if (auto written = write_new_file(path, bytes, 0700); !written) return written.error();
      return path;
    }
    case PackageKind::nsis:
    case PackageKind::msi:
      return Error("the package is a Windows installer");
    case PackageKind::unknown:
      break;
  }
  return Error("the package is of no known kind");
}

// Starts the installer in a new session, detached from this process: no inherited descriptors
// but the standard ones (a lock or socket of ours must not outlive us in the installer),
// standard input from /dev/null, no blocked signals.
bool start_detached(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Closes every descriptor numbered 3 or higher in the child, including ones opened without
  // O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Every signal goes back to its default action in the child, so one ignored here is not ignored
  // by the installer; the flags below are what make the mask, the defaults and the new session
  // take effect.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> raw;
  // posix_spawn takes non-const pointers but leaves the strings unchanged; they stay owned by
  // argv, which outlives the call.
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  pid_t pid = 0;
  // raw[0] is used as a path as given: posix_spawn, unlike posix_spawnp, does not search PATH. The
  // pid is not kept, and the child is never waited for.
  const int failed = posix_spawn(&pid, raw[0], &actions, &attr, raw.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number, 0 on success.
  return failed == 0;
}

}  // namespace

Result<std::string> write_installer(std::span<const std::uint8_t> bytes, const std::string& temp_dir) {
  // mkdtemp replaces the six X's in place and creates the folder with mode 0700, so pattern
  // becomes the folder's path.
  std::string pattern = temp_base(temp_dir) + "/vessel-update-XXXXXX";
  if (!::mkdtemp(pattern.data())) return errno_error("cannot create a folder for the installer");
  auto path = write_into(bytes, pattern);
  // On any failure the whole folder goes, with whatever was already unpacked into it; on success
  // it stays for the installer.
  if (!path) {
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
  }
  return path;
}

Result<void> install(const FoundUpdate& update, std::vector<std::uint8_t> bytes) {
  auto installer = write_installer(bytes);
  if (!installer) return installer.error();
  // The package is on disk now, so its buffer is released before the installer starts.
  bytes.clear();
  bytes.shrink_to_fit();

  std::vector<std::string> args;
  // Drops the first element of update.args; the rest follow the installer's path and flags.
  if (update.args.size() > 1) args.assign(update.args.begin() + 1, update.args.end());
  const auto argv = linux_installer_argv(*installer, args);

  if (update.before_exit) update.before_exit();
  // A failed start is only reported on stderr; the program ends either way.
  if (!start_detached(argv)) std::fprintf(stderr, "the installer %s could not be started\n", installer->c_str());
  // _exit skips stdio flushing, destructors and atexit handlers, so buffered output is flushed
  // here first; the exit code is 0 whether or not the installer started.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace platform

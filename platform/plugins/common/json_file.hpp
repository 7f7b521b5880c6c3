#pragma once
// Plugin files on disk: read a JSON object, write the pretty form, replace a file safely,
// and never write over a file that could not be read back.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform::plugin_files {

// Two-space indented, "key": value, UTF-8 kept as is, "{}" / "[]" for empty containers.
std::string pretty_json(const Json& value);

// Replaces the file's whole content so that a crash or a full disk leaves either the old
// or the new file: write a temporary file ".<name>.XXXXXX" in the same folder, flush it to
// disk, rename it over the old one. Missing parent folders are created.
Result<void> replace_file(const std::string& path, std::string_view contents);

// Removes what interrupted replace_file() calls left beside `path`: regular files of ours
// named ".<name>.XXXXXX" and older than kStaleTemporaryAgeSeconds (a save in flight is younger;
// only one copy of the program runs, but a minute costs nothing).
inline constexpr int kStaleTemporaryAgeSeconds = 60;
void remove_stale_temporaries(const std::string& path);

// How many copies of one file that could not be read back are kept beside it.
inline constexpr std::size_t kKeptAsideCopies = 5;

// The largest file read back. These files hold a few short settings or window placements
// (well under 1 KiB) and the bridge bounds no value a page stores, so this bounds memory and
// time, not what a page may keep: a larger file reads as unreadable and is kept aside, never lost.
inline constexpr std::size_t kMaxReadBackBytes = std::size_t{16} << 20;

// A JSON-object file that the program reads once and later writes back whole (the settings
// store, the window placement). When the file exists but would not be written back as it
// is (unreadable, not a regular file, larger than kMaxReadBackBytes, not JSON, nested too
// deep, not an object, or broken UTF-8 inside its strings), the first write moves it aside as
// "<name>.broken-<UTC time>" first, with one line on standard error, so the user's bytes
// survive; the newest kKeptAsideCopies are kept. A link to a regular file is read and written
// through.
class WrittenBackFile {
 public:
  explicit WrittenBackFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The file's object. Broken UTF-8 costs only its own bytes: they read as U+FFFD and the
  // other members load. A missing file is an error; so is one that gives no object, and that
  // one is kept aside before the next write.
  Result<Json> read();

  // Keeps a file that read() could not take as it is aside, then replaces the content.
  // When it cannot be kept aside, nothing is written.
  Result<void> write(std::string_view contents);

 private:
  const std::string path_;
  std::mutex mutex_;                 // guards the two below; one write at a time
  std::optional<std::string> keep_;  // why the file on disk must be kept before a write
  bool told_ = false;                // the line for a failed keep was written
};

}  // namespace platform::plugin_files

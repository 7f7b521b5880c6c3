/*
 * Reads and writes whole files as byte vectors in binary mode, so no newline translation touches
 * PNG or icon data. Failures become std::runtime_error naming the path.
 */
#include "files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace make_icons {

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  // Only a path with a folder part makes folders first; a bare file name is written in the current
  // directory.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace make_icons

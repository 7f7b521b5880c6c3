#pragma once
// Whole files in and out for the icon tools; both throw std::runtime_error naming the path.
#include <filesystem>

#include "png_writer.hpp"

namespace make_icons {

Bytes read_file(const std::filesystem::path& path);
// Makes the folders above the file as needed.
void write_file(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace make_icons

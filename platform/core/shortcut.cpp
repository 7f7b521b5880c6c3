#include "platform/backend.hpp"

namespace platform {

// FNV-1a over the modifier bits and the code: the same combination gets the same id in every
// run and every process.
std::uint64_t Shortcut::id() const {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 0x100000001b3ull;
  };
  mix(static_cast<unsigned char>((alt ? 1 : 0) | (control ? 2 : 0) | (shift ? 4 : 0) | (super ? 8 : 0)));
  for (char c : code) mix(static_cast<unsigned char>(c));
  return h;
}

}  // namespace platform

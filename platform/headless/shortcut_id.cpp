// The id of a combination. The X11 backend defines the same function in its own library;
// only one backend is ever linked. It belongs in the core and can go from here once it is.
#include "platform/backend.hpp"

namespace platform {

std::uint64_t Shortcut::id() const {
  // FNV-1a over the modifier bits and the code: stable across runs and processes.
  std::uint64_t h = 0xcbf29ce484222325ull;
  const unsigned char bits = static_cast<unsigned char>((alt ? 1 : 0) | (control ? 2 : 0) | (shift ? 4 : 0) | (super ? 8 : 0));
  h = (h ^ bits) * 0x100000001b3ull;
  for (unsigned char c : code) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace platform

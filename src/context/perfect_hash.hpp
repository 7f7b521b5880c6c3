#pragma once
// Hash-and-displace (CHD) slot choice shared by the table generator and the lookups: the
// key's SipHash-1-3 picks a displacement pair, the pair moves the key to its own slot.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "context/siphash.hpp"

namespace veltar::context {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct KeyHashes {
  std::uint32_t g;   // picks the displacement pair
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr KeyHashes key_hashes(std::string_view key, std::uint64_t hash_key) {
  const Hash128 h = siphash13_128(key, 0, hash_key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

// The slot of a key under displacement (d1, d2); wraps in 32 bits on purpose.
constexpr std::uint32_t displaced_slot(const KeyHashes& h, std::uint32_t d1, std::uint32_t d2,
                                       std::uint32_t slot_count) {
  return static_cast<std::uint32_t>(d2 + h.f1 * d1 + h.f2) % slot_count;
}

// A read-only map from path to Slot. Slot must have a `path` member (std::string_view).
template <class Slot>
struct PerfectHashTable {
  const Displacement* displacements;
  std::size_t displacement_count;
  const Slot* slots;
  std::size_t slot_count;
  std::uint64_t hash_key;

  // One hash, one slot, one comparison; never allocates.
  const Slot* find(std::string_view key) const {
    if (displacement_count == 0 || slot_count == 0) return nullptr;
    const KeyHashes h = key_hashes(key, hash_key);
    const Displacement& d = displacements[h.g % displacement_count];
    const Slot& slot = slots[displaced_slot(h, d.d1, d.d2, static_cast<std::uint32_t>(slot_count))];
    return slot.path == key ? &slot : nullptr;
  }
};

}  // namespace veltar::context

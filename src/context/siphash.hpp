#pragma once
// SipHash with 128-bit output. The asset tables are generated with it at build time and
// looked up with it at run time, so the generator and the store include this one header.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltar::context {

struct Hash128 {
  std::uint64_t h1;  // first output word (bytes 0..7 of the digest, little-endian)
  std::uint64_t h2;  // second output word (bytes 8..15)
};

namespace detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  constexpr void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

}  // namespace detail

// SipHash-c-d with 128-bit output over the bytes of `data`, keyed with (k0, k1).
template <int C, int D>
constexpr Hash128 siphash128(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  detail::SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
                     k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  auto byte = [&](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(data[i])); };
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.round();
    s.v0 ^= m;
  };
  const std::size_t n = data.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t off = 0; off < whole; off += 8) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= byte(off + i) << (8 * i);
    compress(m);
  }
  std::uint64_t last = std::uint64_t(n & 0xff) << 56;
  for (std::size_t i = whole; i < n; ++i) last |= byte(i) << (8 * (i - whole));
  compress(last);

  s.v2 ^= 0xee;
  for (int i = 0; i < D; ++i) s.round();
  const std::uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int i = 0; i < D; ++i) s.round();
  const std::uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {h1, h2};
}

constexpr Hash128 siphash13_128(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  return siphash128<1, 3>(data, k0, k1);
}

}  // namespace veltar::context

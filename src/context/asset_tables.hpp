#pragma once
// The descriptor of the embedded asset store: twelve words that point at tables generated
// at build time (tools/embed-assets). Everything it points at is static read-only data.
#include <cstddef>
#include <string_view>

#include "context/perfect_hash.hpp"
#include "platform/assets.hpp"

namespace veltar::context {

struct AssetEntry {
  std::string_view path;     // "/" + path relative to the web build, case kept
  std::string_view data;     // one complete brotli stream
  std::size_t decoded_size;  // what the stream decodes to, recorded by the generator
};

// One HTML page and the hashes of its inline scripts.
struct PageHashes {
  std::string_view path;
  const platform::PolicyHash* hashes;
  std::size_t count;
};

struct AssetStoreTables {
  PerfectHashTable<AssetEntry> assets;
  const platform::PolicyHash* script_hashes;  // one per script file; apply to every page
  std::size_t script_hash_count;
  PerfectHashTable<PageHashes> pages;
};

}  // namespace veltar::context

#pragma once
// The web client carried inside the executable: every file one brotli stream, found by a
// perfect hash over its path and decoded again on each read. Immutable, so any number of
// threads may read at once without a lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "context/asset_tables.hpp"
#include "platform/assets.hpp"

namespace veltar::context {

class AssetStore final : public platform::AssetProvider {
 public:
  explicit AssetStore(const AssetStoreTables& tables) : tables_(tables) {}

  void prepare() override {}
  std::optional<platform::AssetBytes> read(std::string_view path) const override;
  void iterate(const std::function<void(std::string_view path, std::string_view data)>& visit)
      const override;
  std::vector<platform::PolicyHash> policy_hashes(std::string_view page_path) const override;

  // The slot that answers `path`, or null; allocates nothing.
  const AssetEntry* find(std::string_view path) const { return tables_.assets.find(path); }
  const AssetStoreTables& tables() const { return tables_; }

 private:
  AssetStoreTables tables_;
};

// Decodes one whole brotli stream that must give exactly `decoded_size` bytes, straight into
// a buffer of that size; nothing when it is not exactly one valid stream of that length.
std::optional<platform::AssetBytes> decode_brotli(std::string_view stream, std::size_t decoded_size);

}  // namespace veltar::context

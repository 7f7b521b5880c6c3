#include "context/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace veltar::context {

std::optional<std::vector<std::uint8_t>> decode_brotli(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // Start at the compressed length and let the buffer grow: the decoded size is not stored.
  std::vector<std::uint8_t> out(stream.size());
  std::size_t available_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not one clean stream.
        if (available_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(std::max<std::size_t>(out.size() * 2, 256));
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is already given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> AssetStore::read(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return decode_brotli(entry->data);
}

void AssetStore::iterate(
    const std::function<void(std::string_view path, std::string_view data)>& visit) const {
  for (std::size_t i = 0; i < tables_.assets.slot_count; ++i) {
    visit(tables_.assets.slots[i].path, tables_.assets.slots[i].data);
  }
}

std::vector<platform::PolicyHash> AssetStore::policy_hashes(std::string_view page_path) const {
  const PageHashes* page = tables_.pages.find(page_path);
  std::vector<platform::PolicyHash> hashes;
  hashes.reserve(tables_.script_hash_count + (page ? page->count : 0));
  hashes.insert(hashes.end(), tables_.script_hashes,
                tables_.script_hashes + tables_.script_hash_count);
  if (page != nullptr) hashes.insert(hashes.end(), page->hashes, page->hashes + page->count);
  return hashes;
}

}  // namespace veltar::context

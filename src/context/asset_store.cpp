#include "context/asset_store.hpp"

#include <brotli/decode.h>

#include <memory>

namespace veltar::context {

std::optional<platform::AssetBytes> decode_brotli(std::string_view stream, std::size_t decoded_size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // One pass into an exact buffer. One spare byte lets a stream that runs longer than
  // recorded show itself as output rather than as a wait for more room.
  platform::AssetBytes out;
  out.resize(decoded_size + 1);
  std::size_t available_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  // Anything but one whole stream, all input used, of the recorded length, is corrupt:
  // truncated (needs more input), too long (needs more output or fills the spare byte),
  // too short, or followed by bytes of something else.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 1) {
    return std::nullopt;
  }
  out.pop_back();
  return out;
}

std::optional<platform::AssetBytes> AssetStore::read(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return decode_brotli(entry->data, entry->decoded_size);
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

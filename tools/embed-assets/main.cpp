// embed-assets: turns a web build folder into the generated tables of the asset store.
//
//   embed-assets --input DIR --output DIR --name NAME --function ns::function
//
// writes NAME.bin (the brotli streams), NAME.S (places the blob with .incbin), NAME.cpp
// (the tables) and NAME.hpp (declares the function that returns the descriptor). The same
// input always gives the same bytes: files are walked in sorted order and the hash keys come
// from a fixed-seed search.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/perfect_hash.hpp"
#include "inline_scripts.hpp"

namespace fs = std::filesystem;
using veltar::context::Displacement;
using veltar::context::KeyHashes;

namespace {

struct Options {
  fs::path input;
  fs::path output;
  std::string name;
  std::string function;
};

struct Asset {
  std::string key;   // "/" + relative path
  std::string bytes;
  std::string stream;
  std::size_t blob_offset = 0;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed-assets: " << message << "\n";
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) fail("missing value for " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--input") o.input = value;
    else if (arg == "--output") o.output = value;
    else if (arg == "--name") o.name = value;
    else if (arg == "--function") o.function = value;
    else fail("unknown option " + std::string(arg));
  }
  if (o.input.empty() || o.output.empty() || o.name.empty() || o.function.empty()) {
    fail("usage: embed-assets --input DIR --output DIR --name NAME --function ns::function");
  }
  return o;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Leaves an unchanged file alone so that an identical web build recompiles nothing.
void write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec) && fs::file_size(path, ec) == content.size() && read_file(path) == content) {
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) fail("cannot write " + path.string());
}

std::vector<Asset> collect(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) fail("input folder " + root.string() + " does not exist");
  std::vector<Asset> assets;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    assets.push_back({"/" + item.path().lexically_relative(root).generic_string(), {}, {}});
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
  for (Asset& a : assets) a.bytes = read_file(root / fs::path(a.key.substr(1)));
  return assets;
}

std::string compress(const std::string& bytes) {
  BrotliEncoderState* enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (enc == nullptr) fail("brotli encoder unavailable");
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_QUALITY, 11);
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_LGWIN, 22);
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_SIZE_HINT, static_cast<std::uint32_t>(bytes.size()));
  // The streaming call (unlike the one-shot one) writes the 22-bit window header even for
  // an empty file.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t available_in = bytes.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t available_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  while (!BrotliEncoderIsFinished(enc)) {
    if (!BrotliEncoderCompressStream(enc, BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                     &available_out, &next_out, nullptr) ||
        available_out == 0) {
      fail("brotli encoding failed");
    }
  }
  BrotliEncoderDestroyInstance(enc);
  out.resize(out.size() - available_out);
  return out;
}

void compress_all(std::vector<Asset>& assets) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < assets.size();) {
      Asset& a = assets[i];
      a.stream = compress(a.bytes);
      std::string check(a.bytes.size(), '\0');
      std::size_t decoded = check.size();
      if (BrotliDecoderDecompress(a.stream.size(), reinterpret_cast<const std::uint8_t*>(a.stream.data()),
                                  &decoded, reinterpret_cast<std::uint8_t*>(check.data())) !=
              BROTLI_DECODER_RESULT_SUCCESS ||
          decoded != a.bytes.size() || check != a.bytes) {
        fail("brotli stream of " + a.key + " does not decode to the file");
      }
    }
  };
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

bool is_html_page(std::string_view key) {
  const std::string upper = ascii_upper(key);
  return ends_with(upper, ".HTML") || ends_with(upper, ".HTM");
}

// A perfect hash table over `keys`: slot_of_key[i] is the slot of keys[i].
struct Chd {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::uint32_t> slot_of_key;
};

constexpr std::size_t kKeysPerPair = 5;

std::optional<Chd> try_chd(const std::vector<std::string>& keys, std::uint64_t hash_key) {
  Chd chd;
  chd.hash_key = hash_key;
  const auto n = static_cast<std::uint32_t>(keys.size());
  if (n == 0) return chd;
  const std::size_t pair_count = (keys.size() + kKeysPerPair - 1) / kKeysPerPair;
  std::vector<KeyHashes> hashes;
  std::vector<std::vector<std::uint32_t>> buckets(pair_count);
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes.push_back(veltar::context::key_hashes(keys[i], hash_key));
    buckets[hashes.back().g % pair_count].push_back(i);
  }
  std::vector<std::size_t> order(pair_count);
  for (std::size_t b = 0; b < pair_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  chd.displacements.assign(pair_count, Displacement{0, 0});
  chd.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::uint64_t> mark(n, 0);
  std::uint64_t attempt = 0;
  std::vector<std::uint32_t> placed;
  for (const std::size_t b : order) {
    if (buckets[b].empty()) continue;
    bool found = false;
    for (std::uint32_t d1 = 0; d1 < n && !found; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !found; ++d2) {
        ++attempt;
        placed.clear();
        bool fits = true;
        for (const std::uint32_t k : buckets[b]) {
          const std::uint32_t s = veltar::context::displaced_slot(hashes[k], d1, d2, n);
          if (taken[s] || mark[s] == attempt) {
            fits = false;
            break;
          }
          mark[s] = attempt;
          placed.push_back(s);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < placed.size(); ++j) {
          taken[placed[j]] = true;
          chd.slot_of_key[buckets[b][j]] = placed[j];
        }
        chd.displacements[b] = {d1, d2};
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  return chd;
}

Chd build_chd(const std::vector<std::string>& keys, std::uint64_t seed) {
  // SplitMix64 from a fixed seed: deterministic, yet the keys look random to the hash.
  std::uint64_t state = seed;
  for (int tries = 0; tries < 10000; ++tries) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    if (auto chd = try_chd(keys, z)) return *chd;
  }
  fail("no perfect hash found");
}

// A C++ string literal holding exactly `s`.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7f && c != '?') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    }
  }
  return out + "\"";
}

std::string sanitized_symbol(std::string_view name) {
  std::string out = "veltar_asset_blob_";
  for (const char c : name) {
    out += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  }
  return out;
}

std::string hex64(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
  return buf;
}

struct Qualified {
  std::string ns;    // empty: global namespace
  std::string name;
};

Qualified split_function(const std::string& function) {
  const std::size_t at = function.rfind("::");
  if (at == std::string::npos) return {"", function};
  return {function.substr(0, at), function.substr(at + 2)};
}

void emit_displacements(std::ostringstream& cpp, const std::string& name, const Chd& chd) {
  if (chd.displacements.empty()) return;
  cpp << "constexpr Displacement " << name << "[] = {";
  for (std::size_t i = 0; i < chd.displacements.size(); ++i) {
    cpp << (i % 6 == 0 ? "\n   " : "") << " {" << chd.displacements[i].d1 << ", "
        << chd.displacements[i].d2 << "},";
  }
  cpp << "\n};\n\n";
}

std::string table(const std::string& displacements, const std::string& slots, const Chd& chd) {
  if (chd.slot_of_key.empty()) return "{nullptr, 0, nullptr, 0, " + hex64(chd.hash_key) + "}";
  return "{" + displacements + ", " + std::to_string(chd.displacements.size()) + ", " + slots + ", " +
         std::to_string(chd.slot_of_key.size()) + ", " + hex64(chd.hash_key) + "}";
}

void emit_hash_list(std::ostringstream& cpp, const std::string& name,
                    const std::vector<std::string>& hashes) {
  cpp << "constexpr PolicyHash " << name << "[] = {\n";
  for (const auto& h : hashes) cpp << "    {PolicyHashKind::script, " << literal(h) << "},\n";
  cpp << "};\n\n";
}

int run(int argc, char** argv) {
  const Options opt = parse_options(argc, argv);
  if (sodium_init() < 0) fail("libsodium unavailable");

  std::vector<Asset> assets = collect(opt.input);
  compress_all(assets);

  std::string blob;
  for (Asset& a : assets) {
    a.blob_offset = blob.size();
    blob += a.stream;
  }

  // One hash per script, in the order of the paths compared in upper case.
  std::vector<const Asset*> scripts;
  for (const Asset& a : assets) {
    if (ends_with(a.key, ".js")) scripts.push_back(&a);
  }
  std::stable_sort(scripts.begin(), scripts.end(), [](const Asset* a, const Asset* b) {
    return ascii_upper(a->key) < ascii_upper(b->key);
  });
  std::vector<std::string> script_hashes;
  for (const Asset* s : scripts) script_hashes.push_back(csp_hash(s->bytes));

  std::vector<const Asset*> pages;
  for (const Asset& a : assets) {
    if (is_html_page(a.key)) pages.push_back(&a);
  }

  std::vector<std::string> asset_keys, page_keys;
  for (const Asset& a : assets) asset_keys.push_back(a.key);
  for (const Asset* p : pages) page_keys.push_back(p->key);
  const Chd asset_chd = build_chd(asset_keys, 0x61737365747321ULL);
  const Chd page_chd = build_chd(page_keys, 0x7061676573ULL);

  const std::string symbol = sanitized_symbol(opt.name);
  const Qualified fn = split_function(opt.function);

  std::ostringstream hpp;
  hpp << "#pragma once\n// Generated by embed-assets; do not edit.\n"
      << "#include \"context/asset_tables.hpp\"\n\n";
  if (!fn.ns.empty()) hpp << "namespace " << fn.ns << " {\n";
  hpp << "::veltar::context::AssetStoreTables " << fn.name << "();\n";
  if (!fn.ns.empty()) hpp << "}  // namespace " << fn.ns << "\n";

  std::ostringstream as;
  as << "/* Generated by embed-assets; do not edit. */\n"
     << "  .section .rodata." << symbol << ",\"a\",@progbits\n"
     << "  .balign 16\n"
     << "  .globl " << symbol << "\n"
     << "  .hidden " << symbol << "\n"
     << "  .type " << symbol << ", @object\n"
     << symbol << ":\n"
     << "  .incbin \"" << opt.name << ".bin\"\n"
     << "  .byte 0\n"  // keeps the symbol non-empty for an empty web build
     << "  .size " << symbol << ", . - " << symbol << "\n"
     << "  .section .note.GNU-stack,\"\",@progbits\n";

  std::ostringstream cpp;
  cpp << "// Generated by embed-assets; do not edit.\n"
      << "#include \"" << opt.name << ".hpp\"\n\n"
      << "extern \"C\" __attribute__((visibility(\"hidden\"))) const char " << symbol << "["
      << blob.size() + 1 << "];\n\n"
      << "namespace {\n\n"
      << "using ::platform::PolicyHash;\nusing ::platform::PolicyHashKind;\n"
      << "using ::veltar::context::AssetEntry;\nusing ::veltar::context::Displacement;\n"
      << "using ::veltar::context::PageHashes;\n"
      << "using sv = ::std::string_view;\n\n";

  emit_displacements(cpp, "asset_displacements", asset_chd);
  if (!assets.empty()) {
    std::vector<const Asset*> by_slot(assets.size());
    for (std::size_t i = 0; i < assets.size(); ++i) by_slot[asset_chd.slot_of_key[i]] = &assets[i];
    cpp << "constexpr AssetEntry asset_slots[] = {\n";
    for (const Asset* a : by_slot) {
      cpp << "    {sv(" << literal(a->key) << ", " << a->key.size() << "), sv(" << symbol << " + "
          << a->blob_offset << ", " << a->stream.size() << "), " << a->bytes.size() << "},\n";
    }
    cpp << "};\n\n";
  }
  if (!script_hashes.empty()) emit_hash_list(cpp, "script_hashes", script_hashes);

  std::vector<std::size_t> page_hash_count(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::vector<std::string> hashes;
    for (const std::string& script : embed_assets::inline_scripts(pages[i]->bytes)) {
      hashes.push_back(csp_hash(script));
    }
    page_hash_count[i] = hashes.size();
    if (!hashes.empty()) emit_hash_list(cpp, "page_hashes_" + std::to_string(i), hashes);
  }
  emit_displacements(cpp, "page_displacements", page_chd);
  if (!pages.empty()) {
    std::vector<std::size_t> by_slot(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) by_slot[page_chd.slot_of_key[i]] = i;
    cpp << "constexpr PageHashes page_slots[] = {\n";
    for (const std::size_t i : by_slot) {
      cpp << "    {sv(" << literal(pages[i]->key) << ", " << pages[i]->key.size() << "), ";
      if (page_hash_count[i] == 0) {
        cpp << "nullptr, 0},\n";
      } else {
        cpp << "page_hashes_" << i << ", " << page_hash_count[i] << "},\n";
      }
    }
    cpp << "};\n\n";
  }

  cpp << "}  // namespace\n\n";
  if (!fn.ns.empty()) cpp << "namespace " << fn.ns << " {\n\n";
  cpp << "::veltar::context::AssetStoreTables " << fn.name << "() {\n"
      << "  return {" << table("asset_displacements", "asset_slots", asset_chd) << ",\n"
      << "          " << (script_hashes.empty() ? "nullptr" : "script_hashes") << ", "
      << script_hashes.size() << ",\n"
      << "          " << table("page_displacements", "page_slots", page_chd) << "};\n"
      << "}\n";
  if (!fn.ns.empty()) cpp << "\n}  // namespace " << fn.ns << "\n";

  std::error_code ec;
  fs::create_directories(opt.output, ec);
  write_if_changed(opt.output / (opt.name + ".bin"), blob);
  write_if_changed(opt.output / (opt.name + ".S"), as.str());
  write_if_changed(opt.output / (opt.name + ".hpp"), hpp.str());
  write_if_changed(opt.output / (opt.name + ".cpp"), cpp.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {  // e.g. the folder changed while it was walked
    fail(e.what());
  }
}

// The asset store over the real web build and over the small fixture build.
#include "context/asset_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/src/context/asset_hashes.hpp"
#include "veltar_fixture_assets.hpp"
#include "veltar_web_assets.hpp"

namespace {

using vessel_test::csp_hash;
using vessel_test::text;
using veltar::context::AssetEntry;
using veltar::context::AssetStore;
using veltar::context::AssetStoreTables;

// Collects every path the store iterates over and sorts them, so they can be compared with the
// sorted keys of a std::map whatever order the store visits its slots in.
std::vector<std::string> keys_of(const AssetStore& store) {
  std::vector<std::string> keys;
  store.iterate([&](std::string_view path, std::string_view) { keys.emplace_back(path); });
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string upper(std::string s) {
  // toupper receives the byte as unsigned char, because passing it a negative char value is
  // undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class RealBuild : public ::testing::Test {
 protected:
  AssetStore store{veltar::context::embedded_asset_store()};
  // Maps each file under WEB_DIST, keyed by a path starting with "/", to its bytes on disk; this
  // is the reference the store must match.
  std::map<std::string, std::string> files = vessel_test::files_under(WEB_DIST);
};

// The check runs both ways: each file on disk reads back byte for byte, and a sorted key list
// equal to the files' keys shows the store holds nothing more.
TEST_F(RealBuild, HoldsEveryFileOfTheBuildAndReadsItBackExactly) {
  ASSERT_TRUE(files.count("/index.html"));
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : files) {
    expected.push_back(key);
    const auto got = store.read(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(text(*got), bytes) << key;
  }
  EXPECT_EQ(keys_of(store), expected);
}

TEST_F(RealBuild, EveryStreamDeclaresA22BitWindow) {
  // The window size sits in the stream's first bits: 1, then 5 (22 - 17) in three bits.
  store.iterate([](std::string_view path, std::string_view data) {
    ASSERT_FALSE(data.empty()) << path;
    // 0x0b is binary 1011: bit 0 is 1 and bits 1 to 3 read 101, which is 5. The mask keeps just
    // those four bits.
    EXPECT_EQ(static_cast<unsigned char>(data[0]) & 0x0f, 0x0b) << path;
  });
}

TEST_F(RealBuild, NearMissesFindNothing) {
  std::vector<std::string> misses = {"", "/", "/assets", "/assets/", "index.html", "/INDEX.HTML",
                                     "/index.html/", "/index.htm", "/./index.html"};
  // Each key yields five near misses: no leading slash, one byte added, last byte dropped, upper
  // case, and a backslash in place of the leading slash.
  for (const auto& [key, bytes] : files) {
    misses.push_back(key.substr(1));           // no leading "/"
    misses.push_back(key + "x");               // one byte longer
    misses.push_back(key.substr(0, key.size() - 1));
    misses.push_back(upper(key));              // case changed
    misses.push_back(std::string(key).replace(0, 1, "\\"));
  }
  for (const std::string& miss : misses) {
    // A variant that happens to be a real file, such as an upper-cased path containing no letters,
    // is skipped.
    if (files.count(miss)) continue;
    // Both find and read are checked, so neither may match on a prefix or ignore case.
    EXPECT_EQ(store.find(miss), nullptr) << miss;
    EXPECT_FALSE(store.read(miss)) << miss;
  }
}

TEST_F(RealBuild, ScriptHashesAreThoseOfTheScriptsAsRead) {
  const AssetStoreTables& t = store.tables();
  std::set<std::string> listed;
  // Each listed hash must be of kind script, 53 characters long and listed only once. Together
  // they must equal the hashes of every .js file as the store decodes it.
  for (std::size_t i = 0; i < t.script_hash_count; ++i) {
    EXPECT_EQ(t.script_hashes[i].kind, platform::PolicyHashKind::script);
    EXPECT_EQ(t.script_hashes[i].text.size(), 53u);
    EXPECT_TRUE(listed.insert(std::string(t.script_hashes[i].text)).second)
        << "listed twice: " << t.script_hashes[i].text;
  }
  std::set<std::string> expected;
  for (const auto& [key, bytes] : files) {
    // The size check keeps compare in range for keys shorter than the ".js" suffix.
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) {
      expected.insert(csp_hash(text(*store.read(key))));
    }
  }
  // Without this, an empty build would pass with two empty sets.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(listed, expected);
}

TEST_F(RealBuild, EveryPageGetsTheScriptHashesAndIndexAddsNone) {
  const AssetStoreTables& t = store.tables();
  const std::vector<platform::PolicyHash> scripts(t.script_hashes, t.script_hashes + t.script_hash_count);
  auto texts = [](const std::vector<platform::PolicyHash>& hashes) {
    std::vector<std::string_view> out;
    for (const auto& h : hashes) out.push_back(h.text);
    return out;
  };
  // The index page has an entry in pages yet adds no hash; an unknown path and the empty path fall
  // back to the build-wide list.
  EXPECT_NE(t.pages.find("/index.html"), nullptr);
  for (const char* page : {"/index.html", "/setup.html", "/no/such/page.html", ""}) {
    EXPECT_EQ(texts(store.policy_hashes(page)), texts(scripts)) << page;
  }
}

TEST_F(RealBuild, SimultaneousReadsGetBuffersOfTheirOwn) {
  std::string largest;
  std::size_t size = 0;
  store.iterate([&](std::string_view path, std::string_view data) {
    if (data.size() > size) size = data.size(), largest = path;
  });
  std::vector<platform::AssetBytes> got(4);
  std::vector<std::thread> threads;
  // Four threads read the same asset at once. Each result must match the file and have its own
  // data pointer, so no read hands out a buffer that another read also received.
  for (auto& g : got) threads.emplace_back([&] { g = store.read(largest).value(); });
  for (auto& t : threads) t.join();
  std::set<const std::uint8_t*> buffers;
  for (const auto& g : got) {
    EXPECT_EQ(text(g), files.at(largest));
    buffers.insert(g.data());
  }
  EXPECT_EQ(buffers.size(), got.size());
}

class Fixture : public ::testing::Test {
 protected:
  AssetStore store{veltar::fixture::asset_store()};
};

TEST_F(Fixture, SlotsFollowTheHashAndDisplaceRule) {
  // Written out apart from the store's lookup: the backend and the generator agree on it.
  const AssetStoreTables t = store.tables();
  for (const auto& [key, bytes] : vessel_test::files_under(FIXTURE_DIST)) {
    // Recomputes the lookup by hand: the 128-bit SipHash-1-3 of the key under the table's hash
    // key. The top 32 bits of h1 pick a displacement pair, and the low 32 bits of h1 and h2 give
    // f1 and f2.
    const auto h = veltar::context::siphash13_128(key, 0, t.assets.hash_key);
    const auto& d = t.assets.displacements[(h.h1 >> 32) % t.assets.displacement_count];
    const std::uint32_t f1 = static_cast<std::uint32_t>(h.h1), f2 = static_cast<std::uint32_t>(h.h2);
    // uint32_t arithmetic wraps modulo 2^32 before the slot count is applied. For example, d1 = 3,
    // d2 = 5, f1 = 10, f2 = 4 and 7 slots give (5 + 30 + 4) % 7 = 4.
    const std::uint32_t slot = (d.d2 + f1 * d.d1 + f2) % static_cast<std::uint32_t>(t.assets.slot_count);
    EXPECT_EQ(t.assets.slots[slot].path, key);
  }
}

TEST_F(Fixture, ScriptHashesAreOrderedByUpperCasePath) {
  const AssetStoreTables t = store.tables();
  const auto files = vessel_test::files_under(FIXTURE_DIST);
  // "_" sorts after the letters once the paths are upper case.
  const std::vector<std::string> order = {"/assets/index-Fx12ab34.js", "/assets/vendor/greet-Zz90ef12.js",
                                          "/assets/_shim-Aa11bb22.js"};
  // Upper-cased, the three paths first differ at the character after "/ASSETS/", where 'I' (0x49)
  // < 'V' (0x56) < '_' (0x5F). In lower case, '_' would sort before 'i' and 'v'.
  ASSERT_EQ(t.script_hash_count, order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(t.script_hashes[i].text, csp_hash(files.at(order[i]))) << order[i];
  }
}

TEST_F(Fixture, APageListsTheHashesOfItsInlineScriptsAsTheBrowserSeesThem) {
  const AssetStoreTables t = store.tables();
  const auto hashes = store.policy_hashes("/help.html");
  // The page's list is the build-wide hashes followed by one hash per inline script in page order,
  // two here.
  ASSERT_EQ(hashes.size(), t.script_hash_count + 2);
  for (std::size_t i = 0; i < t.script_hash_count; ++i) EXPECT_EQ(hashes[i].text, t.script_hashes[i].text);
  // The page has CRLF line breaks; the browser hashes the script text with LF. Scripts with
  // src and scripts inside comments add nothing.
  EXPECT_EQ(hashes[t.script_hash_count].text, csp_hash("\nwindow.help = 1;\n"));
  EXPECT_EQ(hashes[t.script_hash_count + 1].text, csp_hash("window.nonced = true;"));
  // Pages without inline scripts get only the build-wide hashes.
  EXPECT_EQ(store.policy_hashes("/docs/index.html").size(), t.script_hash_count);
  EXPECT_EQ(store.policy_hashes("/index.html").size(), t.script_hash_count);
}

// One slot and one pair (0, 0): every key lands in slot 0, so the entry's bytes decide.
struct OneEntry {
  veltar::context::Displacement pair{0, 0};
  AssetEntry entry;
  // The tables point at this object's pair and entry, and the entry's data is only a view, so all
  // of them must outlive every store built here.
  AssetStore store() const {
    return AssetStore(AssetStoreTables{{&pair, 1, &entry, 1, 7}, nullptr, 0, {nullptr, 0, nullptr, 0, 0}});
  }
};

TEST_F(Fixture, AStreamThatDoesNotDecodeReadsAsNothing) {
  const std::string_view good = store.find("/help.html")->data;
  const std::string with_trailing_bytes = std::string(good) + "junk";
  const struct {
    const char* name;
    std::string_view data;
  } cases[] = {
      {"intact", good},
      {"empty", {}},
      {"cut short", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"bytes after the stream", with_trailing_bytes},
      {"not brotli", "<!doctype html>"},
  };
  // The recorded size stays the real one, so each case differs from the intact one only in its
  // stream bytes.
  const std::size_t size = store.find("/help.html")->decoded_size;
  for (const auto& c : cases) {
    const OneEntry one{{0, 0}, {"/help.html", c.data, size}};
    const auto got = one.store().read("/help.html");
    // Only the intact stream reads; bytes trailing a complete stream fail just as a stream that is
    // cut short does.
    EXPECT_EQ(got.has_value(), std::string_view(c.name) == "intact") << c.name;
  }
}

TEST_F(Fixture, AStreamOfAnotherLengthThanRecordedReadsAsNothing) {
  const AssetEntry& help = *store.find("/help.html");
  // Above 1, so that decoded_size - 1 is a real shorter size and not a repeat of the 0 case.
  ASSERT_GT(help.decoded_size, 1u);
  const std::string expected = vessel_test::files_under(FIXTURE_DIST).at("/help.html");
  EXPECT_EQ(help.decoded_size, expected.size());
  const struct {
    std::size_t recorded;
    bool reads;
  } cases[] = {
      {help.decoded_size, true},
      {help.decoded_size - 1, false},  // the stream runs one byte past the buffer
      {help.decoded_size + 1, false},  // the stream ends one byte short
      {0, false},
      {help.decoded_size * 2, false},
  };
  for (const auto& c : cases) {
    const OneEntry one{{0, 0}, {"/help.html", help.data, c.recorded}};
    const auto got = one.store().read("/help.html");
    // A read succeeds only when the recorded size equals the decoded length exactly.
    ASSERT_EQ(got.has_value(), c.reads) << c.recorded;
    if (got) {
      EXPECT_EQ(text(*got), expected);
    }
  }
}

TEST_F(Fixture, AnEmptyFileReadsAsAnEmptyBuffer) {
  // The 22-bit window header and an empty last block: what the generator writes for one.
  const std::string empty_stream = "\x3b";
  const OneEntry one{{0, 0}, {"/empty.txt", empty_stream, 0}};
  const auto got = one.store().read("/empty.txt");
  // A valid stream with a recorded size of 0 gives a present but empty buffer, not nothing.
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  const OneEntry longer{{0, 0}, {"/empty.txt", empty_stream, 1}};
  // The same stream with a recorded size of 1 fails, because it decodes to no bytes.
  EXPECT_FALSE(longer.store().read("/empty.txt"));
}

TEST(EmptyStore, FindsNothing) {
  // Default tables have null pointers and zero counts; read, policy_hashes and iterate must all
  // come back empty.
  const AssetStore store(AssetStoreTables{});
  EXPECT_FALSE(store.read("/index.html"));
  EXPECT_TRUE(store.policy_hashes("/index.html").empty());
  EXPECT_TRUE(keys_of(store).empty());
}

}  // namespace

/*
 * Checks SemVer parsing and ordering against npm's semver, run under node as an oracle over a
 * shared case file. Tests on strict input, 64-bit limits and huge pre-release numbers then cover
 * ground the oracle cannot judge. run_oracle gives a JSON array of verdicts: "parse" rows with
 * text and validity, other rows with a, b and a cmp of -1, 0 or 1.
 */
#include "platform/semver.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/json.hpp"

using platform::SemVer;

namespace {

// Reduces an ordering to -1, 0 or 1, the form of the oracle's cmp.
int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// The oracle's verdicts on the curated cases, or a failure that says why there are none.
::testing::AssertionResult run_oracle(platform::Json& out) {
  // The node path, script and case file come from macros set when the build is configured; an
  // empty node path fails the test rather than skipping it.
  const std::string node = NODE_EXECUTABLE;
  if (node.empty()) return ::testing::AssertionFailure() << "node was not found when the build was configured";
  ::setenv("NODE_PATH", ORACLE_MODULES, 1);
  // Each part is single-quoted so that spaces in the paths survive the shell. The script and case
  // paths are string literals joined at compile time.
  const std::string command = "'" + node + "' '" ORACLE_SCRIPT "' '" SEMVER_CASES "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return ::testing::AssertionFailure() << "cannot start " << command;
  std::string text;
  char buffer[4096];
  // Reads the pipe to the end, appending each chunk by its actual byte count.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  int status = ::pclose(pipe);
  if (status != 0) return ::testing::AssertionFailure() << command << " failed (status " << status << ")";
  // Parsing without exceptions: text that is not a non-empty JSON array ends in a failure that
  // quotes it.
  out = platform::Json::parse(text, nullptr, false);
  if (!out.is_array() || out.empty()) return ::testing::AssertionFailure() << "unreadable oracle output: " << text;
  return ::testing::AssertionSuccess();
}

TEST(SemVerOracle, ParseAndOrderAgreeWithNpmSemver) {
  platform::Json verdicts;
  ASSERT_TRUE(run_oracle(verdicts));
  std::size_t orders = 0;
  for (const auto& v : verdicts) {
    if (v["kind"] == "parse") {
      const auto text = v["text"].get<std::string>();
      EXPECT_EQ(SemVer::parse(text).ok(), v["valid"].get<bool>()) << text;
      continue;
    }
    const auto a_text = v["a"].get<std::string>(), b_text = v["b"].get<std::string>();
    auto a = SemVer::parse(a_text), b = SemVer::parse(b_text);
    ASSERT_TRUE(a.ok() && b.ok()) << a_text << " / " << b_text;
    const int expected = v["cmp"].get<int>();
    // Each order row is checked both ways round and for equality, so a comparison that is not
    // antisymmetric fails too.
    EXPECT_EQ(sign(*a <=> *b), expected) << a_text << " <=> " << b_text;
    EXPECT_EQ(sign(*b <=> *a), -expected) << b_text << " <=> " << a_text;
    EXPECT_EQ(*a == *b, expected == 0) << a_text << " == " << b_text;
    ++orders;
  }
  // Guards against an oracle that returned only parse rows.
  EXPECT_GT(orders, 20u);
}

// What a strict parser refuses although npm forgives it, and the limits of 64-bit parts.
TEST(SemVerParse, StrictBeyondWhatNpmForgives) {
  // Prefixes, surrounding whitespace, the empty string, a major of 2^64 and a patch far past 64
  // bits are all refused.
  for (const char* text : {"v1.0.4", "V1.0.4", "=1.0.4", " 1.0.4", "1.0.4 ", "1.0.4\n", "", "18446744073709551616.0.0",
                           "1.0.99999999999999999999"})
    EXPECT_FALSE(SemVer::parse(text).ok()) << text;
  // 2^64 - 1, the largest unsigned 64-bit value, is the highest major accepted.
  auto max = SemVer::parse("18446744073709551615.0.0");
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->major, 18446744073709551615ull);
}

TEST(SemVerParse, KeepsItsPartsAndWritesThemBack) {
  auto v = SemVer::parse("1.20.3-rc.1+build.7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.7");
  EXPECT_EQ(v->to_string(), "1.20.3-rc.1+build.7");
  EXPECT_EQ(SemVer::parse("1.0.3")->to_string(), "1.0.3");
  EXPECT_EQ(SemVer::parse("1.0.0+exp-1")->to_string(), "1.0.0+exp-1");
}

// Numeric identifiers past 64 bits still order by value, where npm's JavaScript numbers
// cannot tell them apart.
TEST(SemVerOrder, HugeNumericPreReleaseIdentifiers) {
  // All three exceed 2^64 - 1, and c has 21 digits, so the order must come from comparing the
  // digit strings by value, not from converting them to 64-bit numbers.
  auto a = SemVer::parse("1.0.0-99999999999999999998"), b = SemVer::parse("1.0.0-99999999999999999999");
  auto c = SemVer::parse("1.0.0-100000000000000000000");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_LT(*a, *b);
  EXPECT_LT(*b, *c);
}

}  // namespace

// The endpoint's request address and the reading of its answer.
#include <gtest/gtest.h>

#include "platform/plugins/updater.hpp"

namespace {

using namespace platform;

// Every answer is compared against this running version, so 1.0.4 is newer and 1.0.3 is not.
const SemVer kRunning = SemVer::parse("1.0.3").value();

TEST(EndpointAddress, PlaceholdersFilled) {
  const std::string tmpl = "https://h.example/api/desktop/latest?platform={{target}}&arch={{arch}}&version={{current_version}}";
  EXPECT_EQ(fill_endpoint(tmpl, "linux", "x86_64", "1.0.3"),
            "https://h.example/api/desktop/latest?platform=linux&arch=x86_64&version=1.0.3");
  // The '+' before the build metadata is encoded as %2B, while the pre-release hyphen and dots
  // stay as they are.
  EXPECT_EQ(fill_endpoint(tmpl, "windows", "x86_64", "1.0.3-rc.1+b.7"),
            "https://h.example/api/desktop/latest?platform=windows&arch=x86_64&version=1.0.3-rc.1%2Bb.7");
  // Only the version is encoded: control characters, DEL and non-ASCII bytes.
  EXPECT_EQ(fill_endpoint("{{current_version}}", "", "", std::string("a\x01\x7f\xc3\xa9 %", 7)), "a%01%7F%C3%A9 %");
  // Every occurrence of a placeholder is replaced, and an empty value leaves nothing in its place.
  EXPECT_EQ(fill_endpoint("{{target}}/{{target}}{{arch}}", "linux", "x86_64", ""), "linux/linuxx86_64");
}

TEST(Rfc3339, DateTimes) {
  // Lower-case t and z, a leap second, a fraction and offsets with a colon are accepted;
  // 2024-02-29 is valid because 2024 is a leap year.
  for (const char* good : {"2024-05-01T09:00:00Z", "2024-05-01t09:00:00z", "2024-02-29T23:59:60.123+02:00",
                           "2024-05-01T09:00:00-05:30"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  // Rejected: a date alone, a space for T, 29 February of 2023, month 13, hour 24, no offset, a
  // dot without fraction digits and an offset without a colon.
  for (const char* bad : {"2024-05-01", "2024-05-01 09:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                          "2024-05-01T24:00:00Z", "2024-05-01T09:00:00", "2024-05-01T09:00:00.Z",
                          "2024-05-01T09:00:00+0200", "yesterday"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

// A well-formed installer entry: an absolute https URL and a signature.
const char* const kEntry = R"({"url":"https://h.example/u.run","signature":"c2ln"})";

// E.g. members "version":"1.0.4" and platforms "k":{} give
// {"version":"1.0.4","platforms":{"k":{}}}.
std::string with_platforms(const std::string& members, const std::string& platforms) {
  return "{" + members + R"(,"platforms":{)" + platforms + "}}";
}

TEST(UpdateAnswer, Table) {
  struct Case {
    const char* what;
    std::string body;
    std::string outcome;  // "error", "none", or the found version
  };
  // The test runs as linux x86_64; the generic-key case shows that the plain linux-x86_64 key is
  // accepted too.
  const std::string linux_entry = std::string(R"("linux-x86_64-run":)") + kEntry;
  // Cases to note: a pre-release of the running version counts as older than it, build metadata
  // does not make 1.0.3+b9 newer, and a missing installer for this target is an error even when no
  // update would be offered.
  const std::vector<Case> cases = {
      {"newer", with_platforms(R"("version":"1.0.4")", linux_entry), "1.0.4"},
      {"leading v's", with_platforms(R"("version":"vv1.0.4")", linux_entry), "1.0.4"},
      {"name for version", with_platforms(R"("name":"1.1.0")", linux_entry), "1.1.0"},
      {"both name and version", with_platforms(R"("name":"1.1.0","version":"1.1.0")", linux_entry), "error"},
      {"neither", with_platforms(R"("notes":"x")", linux_entry), "error"},
      {"same version", with_platforms(R"("version":"1.0.3")", linux_entry), "none"},
      {"older", with_platforms(R"("version":"0.9.9")", linux_entry), "none"},
      {"pre-release of the running version", with_platforms(R"("version":"1.0.3-rc1")", linux_entry), "none"},
      {"pre-release of the next", with_platforms(R"("version":"1.0.4-rc1")", linux_entry), "1.0.4-rc1"},
      {"build metadata does not order", with_platforms(R"("version":"1.0.3+b9")", linux_entry), "none"},
      {"no semantic version", with_platforms(R"("version":"1.0")", linux_entry), "error"},
      {"version a number", with_platforms(R"("version":104)", linux_entry), "error"},
      {"generic key", with_platforms(R"("version":"1.0.4")", std::string(R"("linux-x86_64":)") + kEntry), "1.0.4"},
      {"only other platforms",
       with_platforms(R"("version":"1.0.4")", std::string(R"("windows-x86_64-nsis":)") + kEntry + R"(,"windows-x86_64":)" + kEntry),
       "error"},
      {"no installer even when not newer",
       with_platforms(R"("version":"1.0.3")", std::string(R"("darwin-aarch64":)") + kEntry), "error"},
      {"entry without signature", with_platforms(R"("version":"1.0.4")", R"("linux-x86_64-run":{"url":"https://h/u"})"), "error"},
      {"entry url no URL", with_platforms(R"("version":"1.0.4")", R"("linux-x86_64-run":{"url":"h/u","signature":"s"})"), "error"},
      {"broken entry under another key",
       with_platforms(R"("version":"1.0.4")", linux_entry + R"(,"other":{"url":1})"), "error"},
      {"top-level installer", R"({"version":"1.0.4","url":"https://h/u.run","signature":"s"})", "1.0.4"},
      {"top-level without signature", R"({"version":"1.0.4","url":"https://h/u.run"})", "error"},
      {"notes null", with_platforms(R"("version":"1.0.4","notes":null)", linux_entry), "1.0.4"},
      {"notes a number", with_platforms(R"("version":"1.0.4","notes":3)", linux_entry), "error"},
      {"pub_date good", with_platforms(R"("version":"1.0.4","pub_date":"2024-05-01T09:00:00Z")", linux_entry), "1.0.4"},
      {"pub_date null", with_platforms(R"("version":"1.0.4","pub_date":null)", linux_entry), "1.0.4"},
      {"pub_date malformed", with_platforms(R"("version":"1.0.4","pub_date":"May 1st")", linux_entry), "error"},
      {"platforms not an object", R"({"version":"1.0.4","platforms":[]})", "error"},
      {"not an object", R"(["1.0.4"])", "error"},
      {"not JSON", "<html>", "error"},
      {"unknown members ignored", with_platforms(R"("version":"1.0.4","channel":{"x":1},"force":"yes")", linux_entry), "1.0.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_update_answer(c.body, kRunning, "linux", "x86_64");
    // A failed read means error, a read holding nothing means no update, and otherwise the found
    // version with any leading v removed.
    std::string outcome = !read ? "error" : !*read ? "none" : (*read)->version;
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(UpdateAnswer, FoundUpdateCarriesTheAnswer) {
  const std::string body =
      R"({"version":"v2.0.0","notes":"Faster","force":true,"platforms":{"windows-x86_64":{"url":"https://h/w.exe","signature":"w"},)"
      R"("windows-x86_64-nsis":{"url":"https://h/n.exe","signature":"n"}}})";
  // Asked as windows, where both a generic entry and a kind-specific one exist.
  auto read = read_update_answer(body, kRunning, "windows", "x86_64");
  ASSERT_TRUE(read && *read);
  const FoundUpdate& found = **read;
  EXPECT_EQ(found.version, "2.0.0");
  // current_version is the running version as text.
  EXPECT_EQ(found.current_version, "1.0.3");
  EXPECT_EQ(found.notes, "Faster");
  EXPECT_EQ(found.download_url, "https://h/n.exe");  // the kind's own key comes first
  EXPECT_EQ(found.signature, "n");
  // raw_json keeps the whole parsed answer, including the force member that no other field
  // carries.
  EXPECT_EQ(found.raw_json, Json::parse(body));
  EXPECT_EQ(found.target, "windows");
}

}  // namespace

// The generator run as the build runs it: the same folder must give the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;

class Generator : public ::testing::Test {
 protected:
  fs::path scratch = fs::temp_directory_path() / ("embed-assets-test-" + std::to_string(::getpid()));
  void TearDown() override { fs::remove_all(scratch); }

  int run(const fs::path& input, const fs::path& output) {
    const std::string command = std::string("'") + EMBED_ASSETS_TOOL + "' --input '" + input.string() +
                                "' --output '" + output.string() +
                                "' --name veltar_fixture_assets --function veltar::fixture::asset_store"
                                " 2>/dev/null";
    return std::system(command.c_str());
  }
};

TEST_F(Generator, TheSameFolderGivesTheSameBytes) {
  ASSERT_EQ(run(FIXTURE_DIST, scratch / "first"), 0);
  ASSERT_EQ(run(FIXTURE_DIST, scratch / "second"), 0);
  const auto first = vessel_test::files_under(scratch / "first");
  EXPECT_EQ(first.size(), 4u);
  EXPECT_EQ(first, vessel_test::files_under(scratch / "second"));
  // ... and the same as the build's own run, made in another folder at another time.
  EXPECT_EQ(first, vessel_test::files_under(FIXTURE_GENERATED));
}

TEST_F(Generator, AMissingInputFolderFailsTheBuildStep) {
  EXPECT_NE(run(scratch / "no-such-dist", scratch / "out"), 0);
  EXPECT_FALSE(fs::exists(scratch / "out" / "veltar_fixture_assets.cpp"));
}

}  // namespace

#include "wkg_file_drop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// The first bytes of a PNG: signature and the start of its IHDR chunk.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
const std::string kPdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n";

class DroppedFileType : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dropped-type-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(DroppedFileType, TakesTheNameFirstAndTheBytesWhereTheNameSaysNothing) {
  ASSERT_TRUE(fs::exists("/usr/share/mime/mime.cache")) << "the shared MIME database (shared-mime-info) is missing";
  struct Case {
    const char* name;
    const std::string& bytes;
    const char* type;
  };
  const std::string text = "Hello, this is plain text.\nSecond line.\n";
  const std::string binary("\x01\x02\x03\x00\xff\xfe\x00\x10garbage\x00\x7f", 16);
  const std::string none;
  for (const Case& c : std::initializer_list<Case>{
           {"photo.png", kPng, "image/png"},
           {"PHOTO.PNG", kPng, "image/png"},
           {"picture.jpg", kPng, "image/jpeg"},  // a browser goes by the name
           {"report.pdf", kPdf, "application/pdf"},
           {"notes.txt", text, "text/plain"},
           {"小猫 图片.png", kPng, "image/png"},
           {"screenshot", kPng, "image/png"},  // no extension: the bytes tell
           {"notes", text, "text/plain"},
           {"scan", kPdf, "application/pdf"},
           {"blob", binary, ""},
           {"empty", none, ""},
       })
    EXPECT_EQ(dropped_file_type(write(c.name, c.bytes)), c.type) << c.name;
}

TEST_F(DroppedFileType, AFileThatCannotBeReadHasNoType) {
  EXPECT_EQ(dropped_file_type((dir_ / "gone").string()), "");
}

}  // namespace
}  // namespace platform::linux_backend

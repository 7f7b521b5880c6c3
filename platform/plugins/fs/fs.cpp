#include "platform/plugins/fs.hpp"

namespace platform {
namespace {

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace platform

namespace platform {
bool allow_file(const AppHandle&, std::string) { return false; }
}  // namespace platform

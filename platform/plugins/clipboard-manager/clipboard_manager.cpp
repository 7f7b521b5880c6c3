#include "platform/plugins/clipboard_manager.hpp"

namespace platform {
namespace {

class Clipboard_managerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
};

}  // namespace

std::unique_ptr<Plugin> make_clipboard_manager_plugin() { return std::make_unique<Clipboard_managerPlugin>(); }

}  // namespace platform

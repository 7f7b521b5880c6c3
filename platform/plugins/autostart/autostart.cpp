#include "platform/plugins/autostart.hpp"

namespace platform {
namespace {

class AutostartPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "autostart"; }
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin() { return std::make_unique<AutostartPlugin>(); }

}  // namespace platform

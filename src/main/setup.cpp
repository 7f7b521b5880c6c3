#include "main/setup.hpp"

namespace veltar {

platform::Result<void> setup_app(platform::App& app) {
  (void)app;
  return {};
}

}  // namespace veltar

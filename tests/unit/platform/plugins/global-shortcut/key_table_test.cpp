// Every key an accelerator can name has a key on the X11 side.
#include <gtest/gtest.h>

#include "platform/plugins/global_shortcut.hpp"
#include "w3c_keys.hpp"

TEST(KeyTableTest, EveryAcceleratorKeyHasAnXKeysym) {
  auto codes = platform::accelerator_key_codes();
  EXPECT_GT(codes.size(), 100u);
  for (const auto& code : codes) EXPECT_TRUE(platform::linux_backend::keysym_for_code(code).has_value()) << code;
}

// The fs tests once more in a process whose kernel, as far as it can tell, has no openat2:
// every open below a folder then takes the walk name by name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/kernel/without_openat2.hpp"

namespace {

TEST(WithoutOpenat2, TheKernelSaysItHasNone) {
  errno = 0;
  EXPECT_EQ(::syscall(SYS_openat2, AT_FDCWD, "/", nullptr, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!vessel_test::refuse_openat2(ENOSYS)) {
    std::fprintf(stderr, "cannot install the seccomp filter: %s\n", std::strerror(errno));
    return 1;
  }
  return RUN_ALL_TESTS();
}

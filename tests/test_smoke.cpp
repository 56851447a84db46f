#include <fcntl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "test_support.h"

TEST(Smoke, BinaryExists) { EXPECT_TRUE(qtest::fileExists(qtest::binaryPath())); }

namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

// A run whose second pipe cannot be made (the descriptor limit leaves room for the
// first only) is not started, and the descriptors of its first pipe are closed.
TEST(Runner, ARunThatCannotStartLeavesNoDescriptorOpen) {
    std::vector<int> unused;
    for (int fd = 0; unused.size() < 2; ++fd)
        if (!isOpen(fd)) unused.push_back(fd);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlimit roomForOnePipe{static_cast<rlim_t>(unused[1] + 1), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &roomForOnePipe), 0);
    bool started = true;
    try {
        qtest::runQuorvane({}, ".");
    } catch (const std::runtime_error&) {
        started = false;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(started);
    for (int fd : unused) EXPECT_FALSE(isOpen(fd)) << "descriptor " << fd;
}

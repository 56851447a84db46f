// The out-of-memory road of the program's C-style blocks: a block that the system
// cannot give ends the process with exit status 255 and the message of the
// innermost scope, as a failed allocation with new does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "outOfMemory.h"
#include "test_support.h"

namespace {

using ::testing::ExitedWithCode;

// A request that no system can grant: half the address space.
const size_t kImpossible = SIZE_MAX / 2;

void mallocInScope() {
    MemoryContext scope("engine (template T, query Q)", "reading template %s", "T");
    mallocOrOutOfMemory(kImpossible);
}

void callocInScope() {
    MemoryContext scope("engine (template T, query Q)", "reading template %s", "T");
    // count x size overflows: calloc refuses it as memory it cannot give.
    callocOrOutOfMemory(kImpossible, 4);
}

TEST(OutOfMemoryDeathTest, ABlockTheSystemCannotGiveEndsTheRunNamingTheScope) {
    // Under AddressSanitizer an impossible request gives null, as the C library's
    // malloc does, only where its options allow it: the death tests' processes are
    // started anew, with those options.
    const char* previous = getenv("ASAN_OPTIONS");
    const std::string saved = previous ? previous : "";
    qtest::setEnv("ASAN_OPTIONS", saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sanitizer may warn first: the message is what ends standard error.
    const std::string message =
        qtest::literal("engine (template T, query Q): out of memory while reading template T\n") + "$";
    EXPECT_EXIT(mallocInScope(), ExitedWithCode(255), message);
    EXPECT_EXIT(callocInScope(), ExitedWithCode(255), message);
    if (previous)
        qtest::setEnv("ASAN_OPTIONS", saved);
    else
        qtest::unsetEnv("ASAN_OPTIONS");
}

}  // namespace

// Memory that runs out while a line of the error log is being put together: the
// out-of-memory message ends the error log as it ends standard error.
//
// This program replaces operator new with one that finds no memory once a test
// says so, and then behaves as the library's does: it calls the installed
// new-handler, or throws std::bad_alloc where none is installed. The program's
// handler gives its reserve back before it writes, so the request it makes is the
// last to fail: what the handler and the process's exit ask for afterwards is found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "config.h"
#include "outOfMemory.h"
#include "test_support.h"

namespace {

bool memoryRunOut = false;

}  // namespace

void* operator new(std::size_t bytes) {
    for (;;) {
        if (!memoryRunOut)
            if (void* block = std::malloc(bytes ? bytes : 1)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        memoryRunOut = false;
        handler();
    }
}

// The other forms take the same road, so that every block is given by malloc and
// freed by free, whichever form allocated it.
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return operator new(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return operator new(bytes, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using ::testing::ExitedWithCode;

const char* const kFirstLine = "the first line";
// Longer than any text a string keeps without allocating.
const char* const kSecondLine = "a second line, long enough that putting it together takes memory from the heap";
const char* const kMessage = "log writer (template T, query Q): out of memory while writing the error log\n";

// Opens the logs in the working directory, writes one line, then writes a second
// one with no memory left.
void writeASecondLineWithNoMemoryLeft(const std::string& home) {
    installOutOfMemoryHandler();
    qtest::setEnv("VOSKAL_HOME", home);
    config = new Config();
    config->Initialize();
    config->writeErrorLog(kFirstLine);
    MemoryContext scope("log writer (template T, query Q)", "writing the error log");
    memoryRunOut = true;
    config->writeErrorLog(kSecondLine);
}

TEST(OutOfMemoryDeathTest, WhileAnErrorLogLineIsBuiltTheMessageEndsTheLog) {
    qtest::TempDir dir;
    // The dying process is a fork of this one, in the same working directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(writeASecondLineWithNoMemoryLeft(dir.path()), ExitedWithCode(255),
                qtest::literal(kMessage) + "$");
    EXPECT_EQ(qtest::readFile(dir.file("Corvanth_error.log")), std::string(kFirstLine) + "\n" + kMessage);
    EXPECT_EQ(qtest::readFile(dir.file("Corvanth_cpu.log")), "");
}

}  // namespace

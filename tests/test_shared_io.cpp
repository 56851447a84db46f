// The shared line reader, line-end stripping, string formatting and the one-line
// error-log writer that every reader and engine uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config.h"
#include "test_support.h"
#include "util.h"

namespace {

// Every line readLine gives for a file of the given bytes.
std::vector<std::string> readAll(const std::string& bytes) {
    std::string path = "lines.txt";
    qtest::writeFile(path, bytes);
    FILE* f = fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::vector<std::string> lines;
    std::string line = "stale";
    while (readLine(f, line)) lines.push_back(line);
    EXPECT_TRUE(line.empty()) << "end of file leaves an empty line";
    fclose(f);
    return lines;
}

using Lines = std::vector<std::string>;

TEST(ReadLine, WholeLinesWithTheirLineEnds) {
    qtest::TempDir dir;
    const std::string longLine(5000, 'x');  // longer than any fixed buffer a reader used
    const struct {
        std::string bytes;
        Lines expected;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a\n", "b\n"}},
        {"a\nlast", {"a\n", "last"}},                  // no line end at the end of the file
        {"\n\n", {"\n", "\n"}},                        // empty lines are lines, not the end
        {"dos\r\nline\r\n", {"dos\r\n", "line\r\n"}},  // the carriage return is kept
        {longLine + "\nnext\n", {longLine + "\n", "next\n"}},
        {std::string("a\0b\nc", 5), {std::string("a\0b\n", 4), "c"}},  // a NUL byte ends no line
    };
    for (const auto& c : cases) EXPECT_EQ(readAll(c.bytes), c.expected) << c.bytes.size() << " bytes";
}

TEST(StripLineEnd, DropsOnlyTrailingLineEnds) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc\n", "abc"}, {"abc\r\n", "abc"}, {"abc\n\r\n", "abc"}, {"a\rb\nc", "a\rb\nc"},
        {"\r\n", ""},     {"", ""},           {"  x  ", "  x  "},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(stripLineEnd(text), c.out) << '"' << c.in << '"';
        EXPECT_EQ(text, c.out);
    }
}

TEST(FormatString, AnyLength) {
    const std::string word(3000, 'w');
    EXPECT_EQ(formatString("<%s|%d|%.2f>", word.c_str(), -7, 2.5), "<" + word + "|-7|2.50>");
    EXPECT_EQ(formatString("%s", ""), "");
}

// Config::logError writes each message as one line of the error log.
TEST(ConfigLogError, OneLinePerMessage) {
    qtest::TempDir dir;
    qtest::setEnv("VOSKAL_HOME", dir.path());
    Config config;
    config.Initialize();  // opens the logs in the working directory
    const std::string longName(4000, 'n');
    config.logError("seq %s contains %d invalid AAs!\n", "q1", 3);
    config.logError("no line end");
    config.logError("%s: inconsistent\r\n\n", longName.c_str());
    config.logError("inner\nline end kept\n");
    config.closeLogFile();
    config.logError("after close");  // dropped: the log is closed
    EXPECT_EQ(qtest::readFile("Corvanth_error.log"),
              "seq q1 contains 3 invalid AAs!\n"
              "no line end\n" +
                  longName + ": inconsistent\n" +
                  "inner\nline end kept\n");
}

}  // namespace

// The shared line reader, line-end stripping, string formatting and the one-line
// error-log writer that every reader and engine uses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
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

// A directory opens with fopen on Linux and reads as an empty file: the shared
// opener refuses it, and a read from it counts as failed, not as the end.
TEST(InputFile, DirectoryIsNotAReadableFile) {
    qtest::TempDir dir;
    ASSERT_EQ(mkdir("sub", 0755), 0);
    qtest::writeFile("plain.txt", "x\n");

    errno = 0;
    EXPECT_EQ(openInputFile("sub"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(openInputFile("missing.txt"), nullptr);
    EXPECT_EQ(openInputFile(nullptr), nullptr);

    FILE* plain = openInputFile("plain.txt");
    ASSERT_NE(plain, nullptr);
    std::string line;
    EXPECT_TRUE(readLine(plain, line));
    EXPECT_FALSE(readLine(plain, line));
    EXPECT_FALSE(inputReadFailed(plain)) << "the end of a file is not a failure";
    fclose(plain);

    FILE* directory = fopen("sub", "r");
    ASSERT_NE(directory, nullptr);
    EXPECT_FALSE(readLine(directory, line));
    EXPECT_TRUE(inputReadFailed(directory));
    fclose(directory);
}

TEST(FiniteNumbers, OnlyFiniteValuesAreAccepted) {
    const std::string manyNines(10000, '9');
    const struct {
        std::string text;
        bool finiteDouble;
        bool finiteFloat;
        double value;  // when finite as a double
    } cases[] = {
        {"1.5", true, true, 1.5},
        {"-2e3xyz", true, true, -2000},
        {"word", true, true, 0},  // no number reads as 0
        {"", true, true, 0},
        {"1e300", true, false, 1e300},  // fits a double, not a float
        {"3.0e38", true, true, 3.0e38},
        {"1e-60", true, true, 1e-60},  // underflows a float to 0: finite
        {"inf", false, false, 0},
        {"-Infinity", false, false, 0},
        {"nan", false, false, 0},
        {"1e400", false, false, 0},
        {manyNines, false, false, 0},
    };
    for (const auto& c : cases) {
        double d = -1;
        float f = -1;
        EXPECT_EQ(readFiniteReal(c.text.c_str(), &d), c.finiteDouble) << c.text.substr(0, 20);
        EXPECT_EQ(readFiniteFloat(c.text.c_str(), &f), c.finiteFloat) << c.text.substr(0, 20);
        if (c.finiteDouble) {
            EXPECT_EQ(d, c.value) << c.text;
        }
        if (c.finiteFloat) {
            EXPECT_EQ(f, static_cast<float>(c.value)) << c.text;
        }
    }
    char* end = nullptr;
    const char* text = "  12.5e1 rest";
    double d = 0;
    EXPECT_TRUE(readFiniteReal(text, &d, &end));
    EXPECT_STREQ(end, " rest");
}

// A number fits a float when the double it reads as rounds to a finite float
// (to nearest, ties to even). FLT_MAX is (2 - 2^-23) x 2^127; half a unit in its
// last place above it, B = (2 - 2^-24) x 2^127 = 2^128 - 2^103
// = 340282356779733661637539395458142568448, lies halfway to 2^128 and, FLT_MAX
// having an odd significand, the tie goes to infinity. Doubles there are 2^75
// apart, so the double below B is 2^128 - 2^103 - 2^75 = 3.4028235677973362e38.
// B - 1 is no double: it reads as B, and is out of range although strtof, which
// rounds the decimal once, would give FLT_MAX.
TEST(FiniteNumbers, FloatRangeEndsWhereRoundingGivesInfinity) {
    const struct {
        const char* text;
        bool fits;
        float value;  // when it fits
    } cases[] = {
        {"3.4028235e38", true, FLT_MAX},
        {"-3.4028235e38", true, -FLT_MAX},
        {"3.4028234663852886e38", true, FLT_MAX},  // FLT_MAX itself
        {"3.4028235677973362e38", true, FLT_MAX},  // the double below B
        {"340282356779733661637539395458142568448", false, 0},   // B
        {"-340282356779733661637539395458142568448", false, 0},  // -B
        {"340282356779733661637539395458142568447", false, 0},   // B - 1, read as B
        {"3.5e38", false, 0},
        {"1e39", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        float f = 0;
        EXPECT_EQ(readFiniteFloat(c.text, &f), c.fits);
        if (c.fits) {
            EXPECT_EQ(f, c.value);
            EXPECT_EQ(requireFiniteFloat(c.text, "t.psm", 2), c.value);
        } else {
            EXPECT_EXIT(requireFiniteFloat(c.text, "t.psm", 2), ::testing::ExitedWithCode(255),
                        "^t\\.psm:2: number \"" + qtest::literal(c.text) + "\" is not finite\n$");
        }
    }
}

TEST(FiniteNumbers, RequiredNumberNamesFileLineAndWord) {
    const std::string manyNines(10000, '9');
    EXPECT_EXIT(requireFiniteReal(manyNines.c_str(), "table.param", 12), ::testing::ExitedWithCode(255),
                "^table\\.param:12: number \"9999999999999999999999999999999999999999\\.\\.\\.\" is not finite\n$");
    EXPECT_EXIT(requireFiniteFloat(" nan 3", "x.ss2", 0), ::testing::ExitedWithCode(255),
                "^x\\.ss2: number \"nan\" is not finite\n$");
    EXPECT_EXIT(requireFiniteFloat("1e39", "t.fssp", 4), ::testing::ExitedWithCode(255),
                "t\\.fssp:4: number \"1e39\" is not finite");
    EXPECT_EQ(requireFiniteFloat("0.25", "t", 1), 0.25f);
    EXPECT_EQ(requireFiniteReal("-7", "t", 1), -7.0);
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

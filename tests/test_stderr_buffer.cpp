// The program's own standard-error buffer, its "%f" formatter, and what the
// time-limit handler writes out of it.
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fatal.h"
#include "stderrBuffer.h"
#include "test_support.h"
#include "util.h"

namespace {

// ---------------------------------------------------------------- "%f"

std::string viaPrintf(float value) {
    char text[128];
    snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

std::string viaFormatter(float value) {
    char text[kFixedFloatBufferSize];
    const size_t n = formatFixedFloat(value, text);
    EXPECT_EQ(n, strlen(text)) << viaPrintf(value);
    return std::string(text, n);
}

float fromBits(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bitsOf(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

TEST(FixedFloat, EdgeCasesGiveWhatPrintfGives) {
    std::vector<float> values = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1e-7f, -1e-7f, 4.9e-7f, 5e-7f, -5e-7f, 5.1e-7f, 1.5e-6f,
        2.5e-6f, 0.0000005f, 0.0078125f, -0.0078125f, 0.0234375f, 999999.9f, 1e6f, 16777216.0f, 16777217.0f,
        8.9e12f, 8.99e12f, 9e12f, -9e12f, 9.1e12f, 1e13f, 1e20f, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN,
        FLT_TRUE_MIN, -FLT_TRUE_MIN, std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN(), -16.6f, -18.3f, 6.3462f, -3496.435791f};
    // Exact ties of the sixth decimal (odd multiples of 1/128) and the floats on
    // both sides of the halfway points k + 0.5 millionths.
    for (int odd = 1; odd < 4000; odd += 2) {
        values.push_back(odd / 128.0f);
        values.push_back(-odd / 128.0f);
    }
    for (int k = 0; k < 3000; ++k) {
        const float half = static_cast<float>((k + 0.5) * 1e-6);
        for (float v : {half, std::nextafter(half, 0.0f), std::nextafter(half, 1.0f)}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    for (float v : values) EXPECT_EQ(viaFormatter(v), viaPrintf(v)) << "bits " << std::hex << bitsOf(v);
}

TEST(FixedFloat, RandomBitPatternsGiveWhatPrintfGives) {
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<uint32_t> anyBits;
    // Exponents spread over every float, and values of the size contact energies have.
    std::uniform_real_distribution<float> energy(-500.0f, 500.0f);
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        const float v = i % 2 ? fromBits(anyBits(random)) : energy(random);
        const std::string expected = viaPrintf(v), got = viaFormatter(v);
        if (got != expected) {
            ++mismatches;
            ADD_FAILURE() << "value " << expected << " formatted as " << got;
        }
    }
}

// ---------------------------------------------------------------- the buffer

// Sends this process's descriptor 2 to a file while it lives.
class CapturedStandardError {
public:
    CapturedStandardError() : path_(dir_.file("stderr.txt")) {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CapturedStandardError() {
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    std::string text() const { return qtest::readFile(path_); }

private:
    qtest::TempDir dir_;
    std::string path_;
    int saved_;
};

TEST(StderrBuffer, TextWaitsOnlyInsideRegions) {
    CapturedStandardError err;
    StderrBuffer::write("outside\n");
    EXPECT_EQ(err.text(), "outside\n");
    EXPECT_EQ(StderrBuffer::pending(), 0u);
    {
        StderrBuffer::Region region;
        StderrLine().text("ppiscore = ").fixed(-16.6f).text("\n").write();
        {
            StderrBuffer::Region inner;
            StderrBuffer::write("inner\n");
        }
        // Only the outermost region writes out.
        EXPECT_EQ(err.text(), "outside\n");
        EXPECT_EQ(StderrBuffer::pending(), strlen("ppiscore = -16.600000\ninner\n"));
    }
    EXPECT_EQ(StderrBuffer::pending(), 0u);
    EXPECT_EQ(err.text(), "outside\nppiscore = -16.600000\ninner\n");
}

TEST(StderrBuffer, FullBufferIsWrittenBeforeWhatDoesNotFit) {
    CapturedStandardError err;
    const std::string almostFull(StderrBuffer::kCapacity - 1, 'a');
    const std::string tooLong(StderrBuffer::kCapacity + 10, 'c');
    {
        StderrBuffer::Region region;
        StderrBuffer::write(almostFull.data(), almostFull.size());
        EXPECT_EQ(err.text(), "");
        StderrBuffer::write("bb");  // does not fit: the buffer goes out first
        EXPECT_EQ(err.text(), almostFull);
        EXPECT_EQ(StderrBuffer::pending(), 2u);
        StderrBuffer::write(tooLong.data(), tooLong.size());  // larger than the buffer: written directly
        EXPECT_EQ(StderrBuffer::pending(), 0u);
    }
    EXPECT_EQ(err.text(), almostFull + "bb" + tooLong);
}

// A line longer than StderrLine holds is handed over in pieces, in order.
TEST(StderrBuffer, LongLineKeepsItsText) {
    CapturedStandardError err;
    const std::string longText(StderrLine::kCapacity * 2 + 3, 'x');
    {
        StderrBuffer::Region region;
        StderrLine line;
        line.text(longText.c_str());
        for (int i = 0; i < 20; ++i) line.fixed(-FLT_MAX);
        line.text("\n").write();
    }
    std::string expected = longText;
    for (int i = 0; i < 20; ++i) expected += viaPrintf(-FLT_MAX);
    EXPECT_EQ(err.text(), expected + "\n");
}

// Other standard-error text met inside a region keeps its place among the
// buffered lines: the tool kit's warnings go through the buffer, the fatal
// helpers write it out before their message.
TEST(StderrBuffer, WarningsAndFatalMessagesKeepTheirPlace) {
    {
        CapturedStandardError err;
        {
            StderrBuffer::Region region;
            StderrBuffer::write("line 1\n");
            ToolKit::allege(false, "Please input 3D-1D scores first!\n");
            StderrBuffer::write("line 2\n");
        }
        EXPECT_EQ(err.text(), "line 1\nPlease input 3D-1D scores first!\nline 2\n");
    }
    EXPECT_EXIT(
        {
            StderrBuffer::Region region;
            StderrBuffer::write("line 1\n");
            fatalError("out of bound in getPSM!\n");
        },
        ::testing::ExitedWithCode(255), "^line 1\nout of bound in getPSM!\n$");
    EXPECT_EXIT(
        {
            StderrBuffer::Region region;
            StderrBuffer::write("line 1\n");
            fatalInput("f.txt", 3, "bad");
        },
        ::testing::ExitedWithCode(255), "^line 1\nf.txt:3: bad\n$");
}

// ---------------------------------------------------------------- the time-limit handler

extern "C" void writePendingAndExit(int) {
    StderrBuffer::writePendingFromSignalHandler();
    _exit(0);
}

// Runs body in a child process whose descriptor 2 goes to a file and whose alarm
// signal writes out the pending bytes and ends it; returns what it wrote.
std::string runWithAlarmHandler(const std::function<void()>& body) {
    qtest::TempDir dir;
    const std::string path = dir.file("stderr.txt");
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
        signal(SIGALRM, writePendingAndExit);
        body();
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return qtest::readFile(path);
}

// Numbered lines of about a hundred characters, so that the buffer is written
// out often: line() is the current one, next() counts its number up in place.
class NumberedLines {
public:
    const std::string& line() const { return line_; }
    void next() {
        size_t d = kLastDigit;
        while (line_[d] == '9') line_[d--] = '0';
        ++line_[d];
    }

private:
    static constexpr size_t kLastDigit = 13;  // "line 000000000"
    std::string line_ = "line 000000000 posterior and prior energies are -6.842590\t -0.224499 ..................\n";
};

// How many of the numbered lines 0, 1, 2, ... text holds, in order and nothing
// else; -1 when it holds anything else.
int countNumberedLines(const std::string& text) {
    NumberedLines expected;
    int n = 0;
    for (size_t at = 0; at < text.size(); at += expected.line().size(), expected.next(), ++n)
        if (text.compare(at, expected.line().size(), expected.line()) != 0) return -1;
    return n;
}

// An alarm with lines pending: what was written out before and what was pending
// both appear, each once.
TEST(StderrBuffer, AlarmWritesOutPendingLinesOnce) {
    const int lines = static_cast<int>(2.5 * StderrBuffer::kCapacity / NumberedLines().line().size());
    const std::string text = runWithAlarmHandler([lines] {
        StderrBuffer::Region region;
        NumberedLines numbered;
        for (int i = 0; i < lines; ++i, numbered.next()) StderrBuffer::write(numbered.line().c_str());
        raise(SIGALRM);
    });
    EXPECT_EQ(countNumberedLines(text), lines);
}

// The alarm strikes wherever the writer is, also while the buffer is being
// written out: the output is always the numbered lines from 0 on, each complete
// and once.
TEST(StderrBuffer, AlarmAtAnyMomentNeitherLosesNorDoublesLines) {
    for (int trial = 0; trial < 40; ++trial) {
        const std::string text = runWithAlarmHandler([trial] {
            StderrBuffer::Region region;
            NumberedLines numbered;
            // Armed once the writer runs at full speed; it strikes a few to some
            // hundred buffer fills later.
            for (int i = 0; i < 2000; ++i, numbered.next())
                StderrBuffer::write(numbered.line().data(), numbered.line().size());
            itimerval timer{};
            timer.it_value.tv_usec = 100 + 50 * trial;
            setitimer(ITIMER_REAL, &timer, nullptr);
            for (;; numbered.next()) StderrBuffer::write(numbered.line().data(), numbered.line().size());
        });
        const int n = countNumberedLines(text);
        ASSERT_GE(n, 0) << "trial " << trial << ": output is not the numbered lines in order ("
                        << text.size() << " bytes)";
    }
}

}  // namespace

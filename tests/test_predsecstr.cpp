// Predicted secondary structure: PHD and PSIPRED readers, the loop finder, output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "config.h"
#include "config_fixture.h"
#include "predSecStr.h"
#include "seq.h"
#include "test_support.h"

namespace {

const int H = PredSecStr::HELIX, E = PredSecStr::STRAND, C = PredSecStr::COIL;

class PredictionTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = qtest::configuredConfig(dir.path()).release();
        config->LoopFinder = true;
        query.reset(new SEQUENCE("q"));
        query->config = config;
    }
    void TearDown() override {
        query.reset();
        config->closeLogFile();
        delete config;
    }

    // A prediction for a query of the given length.
    std::unique_ptr<PredSecStr> predictionFor(int length) {
        query->length = length;
        return std::unique_ptr<PredSecStr>(new PredSecStr(query.get()));
    }
    std::string stem(const std::string& name) { return dir.path() + "/" + name; }
    void copyFixture(const std::string& from, const std::string& to) {
        qtest::writeFile(dir.file(to), qtest::readFile(qtest::dataPath("queries/" + from)));
    }
    std::string ssLog() { return qtest::readFile(dir.file("SS_err.log")); }

    qtest::TempDir dir;
    Config* config = nullptr;
    std::unique_ptr<SEQUENCE> query;
};

TEST_F(PredictionTest, PHDBlocksRowsAndColumns) {
    // Block 0: prH i%10, prE 9-i%10, prL 5 with a blank at 7, Rel 8 with a blank at
    // 20 and 9 at 30 (a Rel row before the first AA row is ignored); block 1 holds
    // five columns. A one-row-short PSIPRED file beside it is never consulted.
    copyFixture("phd65.ss", "p.ss");
    qtest::writeFile(dir.file("p.ss2"), "# PSIPRED\n   1 A C 0.1 0.1 0.8\n");
    auto p = predictionFor(65);
    ASSERT_TRUE(p->getSecStr(stem("p").c_str()));

    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(p->predSSProb[i][H], i % 10) << i;
        EXPECT_EQ(p->predSSProb[i][E], 9 - i % 10) << i;
        EXPECT_EQ(p->predSSProb[i][C], i == 7 ? 0 : 5) << i;
        EXPECT_EQ(p->predSSReliability[i], i == 20 ? 0 : i == 30 ? 9 : 8) << i;
        EXPECT_EQ(p->predSS[i], i == 5 ? 'H' : i == 59 ? 'L' : '.') << i;
    }
    const float helix[] = {1, 2, 3, 4, 5}, coil[] = {0, 8, 0, 7, 6}, rel[] = {9, 0, 9, 0, 9};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(p->predSSProb[60 + k][H], helix[k]) << k;
        EXPECT_EQ(p->predSSProb[60 + k][E], 0) << k;
        EXPECT_EQ(p->predSSProb[60 + k][C], coil[k]) << k;
        EXPECT_EQ(p->predSSReliability[60 + k], rel[k]) << k;
        EXPECT_EQ(p->predSS[60 + k], "LL.EE"[k]) << k;
    }
    EXPECT_EQ(ssLog(), "\n****** " + stem("p") + " is PHD format file ******\n");
}

TEST_F(PredictionTest, PHDWritesOnlyQueryPositions) {
    copyFixture("phd65.ss", "p.ss");
    for (int length : {62, 65, 70}) {
        SCOPED_TRACE(length);
        auto p = predictionFor(length);
        ASSERT_TRUE(p->getSecStrFromPHD(stem("p").c_str()));
        for (int i = 60; i < 70; ++i) {
            float expected = i < length && i < 65 ? static_cast<float>(i - 59) : 0;
            EXPECT_EQ(p->predSSProb[i][H], expected) << i;
        }
        EXPECT_EQ(p->predSS[length], '\0');
    }
}

TEST_F(PredictionTest, PHDLayoutWithWideHeading) {
    // The "prH sec |" layout puts the data four columns further right.
    qtest::writeFile(dir.file("w.ss"),
                     "         prH sec |\n"
                     "         AA  |    MKVA\n"
                     "         prH-|    1234\n"
                     " subset: SUB |    HHE.\n");
    auto p = predictionFor(4);
    ASSERT_TRUE(p->getSecStrFromPHD(stem("w").c_str()));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p->predSSProb[i][H], i + 1);
    EXPECT_EQ(std::string(p->predSS, 4), "HHE.");
}

TEST_F(PredictionTest, PHDFileMissingOrNotPHD) {
    auto p = predictionFor(4);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p->getSecStrFromPHD(nullptr));
    EXPECT_FALSE(p->getSecStrFromPHD(""));
    EXPECT_FALSE(p->getSecStrFromPHD(stem("none").c_str()));
    qtest::writeFile(dir.file("text.ss"), "         AA  |MKVA|\n         prH-|9999|\n");
    EXPECT_FALSE(p->getSecStrFromPHD(stem("text").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING:the secondary structure prediction file is null!\n"
              "WARNING:the secondary structure prediction file is null!\n"
              "can not open secondary structure prediction file " + stem("none") + ".ss for read\n");
}

TEST_F(PredictionTest, PSIPREDRows) {
    // A ".ss" file that is not in PHD layout falls back to the PSIPRED file; comment
    // and blank lines do not count, a line of two values is logged and skipped.
    qtest::writeFile(dir.file("s.ss"), "this is not a PHD file\n");
    copyFixture("psipred.ss2", "s.ss2");
    auto p = predictionFor(4);
    ASSERT_TRUE(p->getSecStr(stem("s").c_str()));

    const struct {
        float helix, strand, coil, rel;
        char letter;
    } rows[] = {
        {0, 0.01f, 9.99f, 9.99f, 'C'},
        {8, 1, 1, 8, 'H'},
        {1.5f, 8, 0.5f, 8, 'E'},
        {0.3f, 0.2f, 9.5f, 9.5f, 'C'},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(p->predSSProb[i][H], rows[i].helix) << i;
        EXPECT_FLOAT_EQ(p->predSSProb[i][E], rows[i].strand) << i;
        EXPECT_FLOAT_EQ(p->predSSProb[i][C], rows[i].coil) << i;
        EXPECT_FLOAT_EQ(p->predSSReliability[i], rows[i].rel) << i;
        EXPECT_EQ(p->predSS[i], rows[i].letter) << i;
    }
    EXPECT_EQ(ssLog(), "maybe err in this line:5 G\n,sscanf return 2");
}

TEST_F(PredictionTest, PSIPREDRejected) {
    const std::string valid = "# PSIPRED VFORMAT\n   1 M C 0.5 0.3 0.2\n   2 K C 0.5 0.3 0.2\n";
    const struct {
        const char* what;
        const char* file;  // null: no file
        std::string content;
        int length;
        std::string log;
    } cases[] = {
        {"one row short", "r.ss2", valid, 3, "q:inconsistent predicted secondary structure file\n"},
        {"one row too many", "r.ss2", valid, 1, "q:inconsistent predicted secondary structure file\n"},
        {"no PSIPRED header", "r.ss2", "#PSIPRED\n" + valid.substr(valid.find('\n') + 1), 2, ""},
        {"header not on the first line", "r.ss2", "\n" + valid, 2, ""},
        {"missing file", nullptr, "", 2,
         "the secondary structure prediction file " + dir.path() + "/r.ss2  not found!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove("r.ss2");
        remove("SS_err.log");
        if (c.file) qtest::writeFile(dir.file(c.file), c.content);
        auto p = predictionFor(c.length);
        EXPECT_FALSE(p->getSecStrFromPSIPRED(stem("r").c_str()));
        p.reset();
        EXPECT_EQ(ssLog(), c.log);
    }
    auto p = predictionFor(2);
    EXPECT_FALSE(p->getSecStrFromPSIPRED(nullptr));
}

// A probability that is not finite, or not once scaled by 10, ends the run naming
// the file and the line (comment and blank lines count as lines).
TEST_F(PredictionTest, PSIPREDNonFiniteValuesAreFatal) {
    struct Case {
        std::string row;
        const char* message;  // after "<file>:3: "
    } cases[] = {
        {"1 M C 0.5 nan 0.2", "number \"nan\" is not finite"},
        {"1 M C 1e39 0.3 0.2", "number \"1e39\" is not finite"},
        {"1 M C 0.5 0.3 " + std::string(10000, '9'),
         "number \"9999999999999999999999999999999999999999...\" is not finite"},
        {"1 M C 0.5 1e38 0.2", "number \"1e38\" is not finite once scaled by 10"},
        // Read as a double it is 2^128 - 2^103, which rounds to an infinite float.
        {"1 M C 0.5 340282356779733661637539395458142568447 0.2",
         "number \"340282356779733661637539395458142568447\" is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        qtest::writeFile(dir.file("p.ss2"), "# PSIPRED HFORMAT\n\n  " + c.row + "\n");
        auto p = predictionFor(1);
        EXPECT_EXIT(p->getSecStrFromPSIPRED(stem("p").c_str()), testing::ExitedWithCode(255),
                    "^" + dir.path() + "/p\\.ss2:3: " + c.message + "\n$");
    }
}

TEST_F(PredictionTest, LoopFinderAtMinimumLength) {
    // Loops where coil beats both other states and the reliability is 9 or more.
    auto fill = [](PredSecStr& p) {
        auto set = [&](int i, float h, float e, float c, float r) {
            p.predSSProb[i][H] = h;
            p.predSSProb[i][E] = e;
            p.predSSProb[i][C] = c;
            p.predSSReliability[i] = r;
        };
        set(10, 0.3f, 0.2f, 9.5f, 9.5f);  // loop
        set(20, 5, 0, 5, 9);               // coil ties helix: no loop
        set(25, 0, 5, 5, 9);               // coil ties strand: no loop
        set(30, 0, 1, 9, 8.99f);           // reliability below 9: no loop
        set(40, 0, 1, 9, 9);               // reliability exactly 9: loop
        set(98, 1, 0, 9, 10);              // loop
        p.loopFlag[50] = 1;                // a stale flag is cleared
    };
    config->debug_level = 3;
    for (int length : {99, 100}) {
        SCOPED_TRACE(length);
        remove("SS_err.log");
        auto p = predictionFor(length);
        fill(*p);
        int found = p->FindLoop();
        int flagged = 0;
        for (int i = 0; i < 1200; ++i) flagged += p->loopFlag[i];
        if (length == 99) {
            EXPECT_EQ(found, 0);
            EXPECT_EQ(flagged, 1);  // flags left as they were
            p.reset();
            EXPECT_EQ(ssLog(), "");
        } else {
            EXPECT_EQ(found, 3);
            EXPECT_EQ(flagged, 3);
            EXPECT_EQ(p->loopFlag[10] + p->loopFlag[40] + p->loopFlag[98], 3);
            p.reset();
            EXPECT_EQ(ssLog(), "totally 3 loop positions found!\n10 40 98 \n");
        }
    }
    config->LoopFinder = false;
    auto off = predictionFor(100);
    fill(*off);
    EXPECT_EQ(off->FindLoop(), 0);
}

TEST_F(PredictionTest, NullQueryAndUnopenableLog) {
    EXPECT_EXIT(PredSecStr(nullptr), ::testing::ExitedWithCode(255),
                "^fatal error: can not instantiate one PredSecStr object!\n$");

    ASSERT_EQ(mkdir("SS_err.log", 0755), 0);
    copyFixture("psipred.ss2", "s.ss2");
    testing::internal::CaptureStderr();
    auto p = predictionFor(4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can not open SS_err.log for write!\n");
    EXPECT_EQ(p->ssLog, nullptr);
    EXPECT_TRUE(p->getSecStrFromPSIPRED(stem("s").c_str()));
    config->debug_level = 3;
    query->length = 100;  // rows 1 and 4 of the file are loops; their list has no log to go to
    EXPECT_EQ(p->FindLoop(), 2);
}

TEST_F(PredictionTest, OutputInBlocksOf25) {
    auto p = predictionFor(27);
    for (int i = 0; i < 27; ++i) {
        p->predSS[i] = 'H';
        p->predSSProb[i][H] = 7.5f;  // rounds to 8
        p->predSSProb[i][E] = 1.4f;
        p->predSSProb[i][C] = 1.1f;
        p->predSSReliability[i] = 6;
    }
    testing::internal::CaptureStdout();
    p->output();
    std::string out = testing::internal::GetCapturedStdout();
    auto lines = qtest::splitLines(out);
    auto repeat = [](const std::string& cell, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += cell;
        return s;
    };
    const std::vector<std::string> expected = {
        "", repeat("  6", 25), repeat("  H", 25), repeat("  8", 25), repeat("  1", 25), repeat("  1", 25),
        "", repeat("  6", 2),  repeat("  H", 2),  repeat("  8", 2),  repeat("  1", 2),  repeat("  1", 2),
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace

// Query reading: seq files, PSP profiles, the prediction hook, getPSP and expend.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "config_fixture.h"
#include "predSecStr.h"
#include "psp.h"
#include "seq.h"
#include "template.h"
#include "test_support.h"

namespace {

using Row = std::array<short, 21>;

Row oneHot(int code) {
    Row r{};
    r[code] = 100;
    return r;
}

Row rowOf(SEQUENCE& q, int i) {
    Row r{};
    for (int k = 0; k < 21; ++k) r[k] = q.getPSP(i)[k];
    return r;
}

// One PSI-BLAST matrix row with 20 (or fewer) percentages.
std::string pspRow(int position, char letter, const std::vector<int>& percent) {
    std::string line = "  " + std::to_string(position) + " " + letter + " ";
    for (int k = 0; k < 20; ++k) line += " -1";
    line += "  ";
    for (int p : percent) line += " " + std::to_string(p);
    if (percent.size() == 20) line += "  0.41  0.07";
    return line + "\n";
}

// Percentages of 100 in one column: easy to tell from a one-hot row.
std::vector<int> peak(int column) {
    std::vector<int> p(20, 0);
    p[column] = 100;
    return p;
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `release` hands the Config to a raw pointer, which TearDown closes and deletes. The
        // search paths end in a slash so each reader can append the query name and extension
        // directly.
        config = qtest::configuredConfig(dir.path()).release();
        config->SeqPath = dir.path() + "/";
        config->PSPPath = dir.path() + "/";
        config->SSPath = dir.path() + "/";
        // With UsePSP on, a q.psp beside q.seq is read. Without one, every getPSP row stays
        // one-hot at the residue's own code.
        config->UsePSP = true;
        config->LoopFinder = false;
    }
    void TearDown() override {
        config->closeLogFile();
        delete config;
    }

    // The config must be attached before getContent, which reads the sequence, profile and
    // prediction in one call. getContent ends the process on fatal input, so the fatal cases call
    // load inside EXPECT_EXIT.
    std::unique_ptr<SEQUENCE> load(const std::string& name) {
        std::unique_ptr<SEQUENCE> q(new SEQUENCE(name.c_str()));
        q->config = config;
        q->getContent();
        return q;
    }

    // Error-log lines after the configuration-search warning.
    std::vector<std::string> errorLog() {
        // `rfind(prefix, 0) != 0` is a prefix test. It drops the configuration-search warning
        // lines so the tests compare only the messages about the query.
        std::vector<std::string> out;
        for (const std::string& l : qtest::splitLines(qtest::readFile(dir.file("Corvanth_error.log"))))
            if (l.rfind("WARNING:configuration file", 0) != 0) out.push_back(l);
        return out;
    }

    qtest::TempDir dir;
    Config* config = nullptr;
};

// The expected codes follow the order ARNDCQEGHILKMFPSTWYV: A is 0, D 3, C 4, W 17, V 19. X, B and
// Z all read as code 20 and are the 3 letters counted invalid.
TEST_F(QueryTest, FastaHeaderRemarksCaseAndInvalidLetters) {
    qtest::writeFile(dir.file("fasta.seq"), qtest::readFile(qtest::dataPath("queries/fasta.seq")));
    // The progress messages go to stderr. The expected text must sit at offset 0, so nothing may
    // be printed before the seq path.
    testing::internal::CaptureStderr();
    auto q = load("fasta");
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_STREQ(q->letters, "MKVACDEXWBZ");
    ASSERT_EQ(q->length, 11);
    const int codes[] = {12, 11, 19, 0, 4, 3, 6, 20, 17, 20, 20};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(q->residueCodes[i], codes[i]) << i;
        EXPECT_EQ(rowOf(*q, i), oneHot(codes[i])) << i;  // no PSP file: one-hot
    }
    EXPECT_STREQ(q->name, "fasta");
    EXPECT_EQ(q->prediction, nullptr);

    const std::string seqPath = dir.path() + "/fasta.seq";
    EXPECT_EQ(err.find("Reading sequence content\n" + seqPath + "\nAfter reading sequence content\n"), 0u)
        << err;
    EXPECT_EQ(errorLog(), (std::vector<std::string>{
                              "seq fasta contains 3 invalid AAs!",
                              "failed to load secondary structure prediction from " + dir.path() + "/fasta.*",
                          }));
    // With no fasta.psp, the profile reader only logs the missing file. That is why every row
    // checked above is one-hot.
    EXPECT_EQ(qtest::readFile("PSP_error.log"), "can not open PSP file " + dir.path() + "/fasta.psp\n");
}

TEST_F(QueryTest, LongLinesAreReadWhole) {
    // A FASTA header far longer than any line buffer stays a header, and a long
    // sequence line is read in full.
    std::string header = ">" + std::string(3000, 'A') + "\n";
    // The sequence spans two lines that are joined and upper-cased: 1100 G plus WW gives length
    // 1102, with no letter lost at a buffer boundary.
    qtest::writeFile(dir.file("long.seq"), header + std::string(1100, 'g') + "\n" + "ww\n");
    auto q = load("long");
    ASSERT_EQ(q->length, 1102);
    EXPECT_EQ(std::string(q->letters), std::string(1100, 'G') + "WW");
    // No letter is invalid here, so the missing prediction is the only query message left.
    EXPECT_TRUE(errorLog().size() == 1u) << "only the missing prediction is reported";
}

TEST_F(QueryTest, EmptySeqFileGivesEmptyQuery) {
    // An empty seq file is not fatal: the query has length 0 and only the missing prediction is
    // logged.
    qtest::writeFile(dir.file("empty.seq"), "");
    auto q = load("empty");
    EXPECT_EQ(q->length, 0);
    EXPECT_STREQ(q->letters, "");
    EXPECT_EQ(errorLog(), (std::vector<std::string>{"failed to load secondary structure prediction from " +
                                                     dir.path() + "/empty.*"}));
}

TEST_F(QueryTest, SizeLimit) {
    // 1199 residues load. Two lines of 600 join to 1200, which the message reports as beyond the
    // maximum 1200, so the length must stay below 1200.
    qtest::writeFile(dir.file("max.seq"), std::string(1199, 'A') + "\n");
    EXPECT_EQ(load("max")->length, 1199);

    qtest::writeFile(dir.file("over.seq"), std::string(600, 'A') + "\n" + std::string(600, 'C') + "\n");
    EXPECT_EXIT(load("over"), ::testing::ExitedWithCode(255),
                "^Reading sequence content\n.*\nAfter reading sequence content\n"
                "fatal error: \\(over\\) seq size \\(1200\\) is beyond the maximum 1200\n$");
    // EXPECT_EXIT runs the load in a child process. The log line the child wrote is still in the
    // file when the parent reads it.
    EXPECT_EQ(errorLog().back(), "fatal error: (over) seq size (1200) is beyond the maximum 1200");
}

TEST_F(QueryTest, FatalConditions) {
    EXPECT_EXIT(load("missing"), ::testing::ExitedWithCode(255), "cannot open seq file .*/missing.seq for read!");
    EXPECT_EQ(errorLog().back(), "cannot open seq file " + dir.path() + "/missing.seq for read!");

    // A null name exits at construction, before any config is attached.
    EXPECT_EXIT(SEQUENCE(nullptr), ::testing::ExitedWithCode(255), "^sequence name is null!$");

    qtest::writeFile(dir.file("three.seq"), "ACD\n");
    auto q = load("three");
    // Position 2 is D, code 3, so its one-hot row has 100 in column 3.
    EXPECT_EQ(q->getPSP(2)[3], 100);
    // Valid positions are 0 to length - 1. Both 3 and -1 end the process with the query name in
    // the message.
    EXPECT_EXIT(q->getPSP(3), ::testing::ExitedWithCode(255), "^out of Bound in three getPSP \\(\\) !\n$");
    EXPECT_EXIT(q->getPSP(-1), ::testing::ExitedWithCode(255), "^out of Bound in three getPSP \\(\\) !\n$");
}

TEST_F(QueryTest, PSPFileWithTitleHeadingAndStatistics) {
    // Rows: position 1 sums to 96 (kept as read), position 2 to 95 (one-hot at its
    // own letter C, column 20 of the X position kept), position 3 to 0 (one-hot at
    // its letter y, not at the query's W); the row after "Standard" is not read.
    qtest::writeFile(dir.file("tiny.seq"), qtest::readFile(qtest::dataPath("queries/tiny.seq")));
    qtest::writeFile(dir.file("tiny.psp"), qtest::readFile(qtest::dataPath("queries/tiny.psp")));
    auto q = load("tiny");
    ASSERT_EQ(q->length, 3);

    // Only the cells named here are nonzero. In row 0, for instance, columns 1 to 14 and 16 to 20
    // stay 0.
    Row r0{};
    r0[0] = 60;
    r0[15] = 36;
    Row r1{};
    r1[4] = 100;
    r1[20] = 100;
    EXPECT_EQ(rowOf(*q, 0), r0);
    EXPECT_EQ(rowOf(*q, 1), r1);
    EXPECT_EQ(rowOf(*q, 2), oneHot(18));
    // An empty log shows this file was accepted despite its title, heading and statistics lines.
    EXPECT_EQ(qtest::readFile("PSP_error.log"), "");
}

TEST_F(QueryTest, PSPFileUsedOrRejected) {
    const std::string path = dir.path() + "/q.psp";
    const std::string inconsistent = ":inconsistent lastSeqNum(%d) and seqLen(3)!,maybe meet error in reading "
                                     "PSP file,this PSP file is not used!\n";
    auto rejected = [&](int rows) {
        std::string text = path + inconsistent;
        // This fills in the row figure. For example, rejected(2) gives "...lastSeqNum(2) and
        // seqLen(3)!...".
        text.replace(text.find("%d"), 2, std::to_string(rows));
        return text;
    };
    auto tooLarge = [&](int position) {
        return "in PSP file " + path + " meet one seqNum (" + std::to_string(position) +
               ") greater than the told seq length (3)\n";
    };
    // The peaks sit in columns 5, 6 and 7. The query ACD alone gives one-hot rows at 0, 4 and 3,
    // so the two outcomes cannot be mistaken for each other.
    const std::string r1 = pspRow(1, 'A', peak(5)), r2 = pspRow(2, 'C', peak(6)), r3 = pspRow(3, 'D', peak(7));
    struct Case {
        const char* what;
        std::string file;
        bool used;
        std::string log;
    };
    // The figure in the rejection line is 2 when row 3 is unusable and 4 when row 2 repeats, so it
    // counts accepted rows. A too-large position met before the end stops the count at 1, while
    // one met after all rows only adds a log line.
    const Case cases[] = {
        {"all rows, out of order", r3 + r1 + r2, true, ""},
        {"one row short", r1 + r2, false, rejected(2)},
        {"row numbered length + 1 after the rows", r1 + r2 + r3 + pspRow(4, 'A', peak(9)), true, tooLarge(4)},
        {"row numbered past the length early", r1 + pspRow(9, 'A', peak(9)) + r2 + r3, false,
         tooLarge(9) + rejected(1)},
        {"repeated row counts twice", r1 + r2 + r2 + r3, false, rejected(4)},
        {"position 0 is skipped", pspRow(0, 'A', peak(9)) + r1 + r2 + r3, true, ""},
        {"row with 19 percentages is not counted", r1 + r2 + pspRow(3, 'D', std::vector<int>(19, 5)), false,
         rejected(2)},
        {"row of only its position", r1 + r2 + "3\n", false, rejected(2)},
        {"commas separate words", r1 + r2 + "3,D,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,"
                                              "0,0,0,0,0,0,0,100,0,0,0,0,0,0,0,0,0,0,0,0\n",
         true, ""},
    };
    qtest::writeFile(dir.file("q.seq"), "ACD\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::writeFile(path, c.file);
        // The log is removed before each case so each comparison sees only that case's messages.
        remove("PSP_error.log");
        auto q = load("q");
        // A used profile replaces all three rows; a rejected one leaves every row one-hot at the
        // query's own letters.
        if (c.used) {
            EXPECT_EQ(rowOf(*q, 0), oneHot(5));
            EXPECT_EQ(rowOf(*q, 1), oneHot(6));
            EXPECT_EQ(rowOf(*q, 2), oneHot(7));
        } else {
            EXPECT_EQ(rowOf(*q, 0), oneHot(0));
            EXPECT_EQ(rowOf(*q, 1), oneHot(4));
            EXPECT_EQ(rowOf(*q, 2), oneHot(3));
        }
        EXPECT_EQ(qtest::readFile("PSP_error.log"), c.log);
    }
}

TEST_F(QueryTest, PSPSwitchedOffOrLogUnavailable) {
    qtest::writeFile(dir.file("q.seq"), "AC\n");
    qtest::writeFile(dir.file("q.psp"), pspRow(1, 'A', peak(5)) + pspRow(2, 'C', peak(6)));

    // With UsePSP off, the profile file is ignored and PSP_error.log is not even created.
    config->UsePSP = false;
    auto off = load("q");
    EXPECT_EQ(rowOf(*off, 0), oneHot(0));
    EXPECT_FALSE(qtest::fileExists("PSP_error.log"));

    // A directory in the log's place: the profile is read without a log.
    config->UsePSP = true;
    // A directory named PSP_error.log makes the log impossible to open. The loader reports this on
    // stderr and still reads the profile.
    ASSERT_EQ(mkdir("PSP_error.log", 0755), 0);
    testing::internal::CaptureStderr();
    auto on = load("q");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can not open or create PSP_error.log \n"), std::string::npos) << err;
    EXPECT_EQ(rowOf(*on, 0), oneHot(5));
    EXPECT_EQ(rowOf(*on, 1), oneHot(6));
}

TEST(PSPInfoTest, UntoldLengthBecomesRowsRead) {
    qtest::TempDir dir;
    qtest::writeFile("x.psp", pspRow(2, 'A', peak(1)) + pspRow(1, 'A', peak(2)));
    // The table is sized MAX_ROWS * 21, and the row for position p is stored at index p - 1.
    std::vector<short> table(PSPInfo::MAX_ROWS * 21, 0);
    PSPInfo reader(nullptr);
    // A length of -1 means untold. After loading it holds the number of rows read, 2 here, even
    // though the rows come in reverse order.
    int length = -1;
    EXPECT_TRUE(reader.Load("x.psp", table.data(), &length));
    EXPECT_EQ(length, 2);
    // Position 1 peaks in column 2, so table[0 * 21 + 2] is 100. Position 2 peaks in column 1, so
    // table[1 * 21 + 1] is 100.
    EXPECT_EQ(table[0 * 21 + 2], 100);
    EXPECT_EQ(table[1 * 21 + 1], 100);
}

// Percentages far beyond any real profile: their sum stays defined (it used to
// overflow), so a row of huge negative percentages is made one-hot at its letter.
TEST(PSPInfoTest, HugePercentagesKeepTheSumDefined) {
    qtest::TempDir dir;
    auto row = [](int position, const char* percent) {
        std::string line = "  " + std::to_string(position) + " R ";
        for (int k = 0; k < 20; ++k) line += " -1";
        for (int k = 0; k < 20; ++k) line += std::string(" ") + percent;
        return line + "\n";
    };
    qtest::writeFile("x.psp", row(1, "99999999999999999999") + row(2, "-99999999999999999999"));
    // Every cell starts at 7, so any cell the loader leaves untouched is visible afterwards.
    std::vector<short> table(2 * 21, 7);
    PSPInfo reader(nullptr);
    int length = 2;
    EXPECT_TRUE(reader.Load("x.psp", table.data(), &length));
    // Row 2's negative percentages give a one-hot row at R, code 1.
    for (int k = 0; k < 20; ++k) EXPECT_EQ(table[1 * 21 + k], k == 1 ? 100 : 0) << k;
    EXPECT_EQ(table[1 * 21 + 20], 7);  // column 20 is left as it was
}

TEST(TrimTest, SkipsLeadingWhiteSpace) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {" \t\r\nabc \n", "abc \n"}, {"x", "x"}, {"", nullptr}, {" \t\n\r", nullptr}, {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // trim returns a pointer into the same text past its leading white space and keeps
        // trailing white space. It returns null for null, empty or all-white-space input.
        const char* got = trim(c.text);
        if (!c.expected)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.expected);
    }
    char text[] = "  word";
    // `text + 2` checks that the result points into the caller's buffer rather than into a copy.
    EXPECT_EQ(trim(text), text + 2);
}

TEST(ExpendTest, ExpansionCounts) {
    // Template of 50 residues (reach 65) with cores (5,10) (20,30) (40,45) (47,49).
    std::unique_ptr<TEMPLATE> t(new TEMPLATE("tmpl"));
    t->templateSize = 50;
    t->coreSize = 4;
    const short cores[4][2] = {{5, 10}, {20, 30}, {40, 45}, {47, 49}};
    for (int k = 0; k < 4; ++k) {
        t->cores[k].head = cores[k][0];
        t->cores[k].tail = cores[k][1];
    }
    const struct {
        int length, left, right;
    } cases[] = {
        {65, 0, 0},  // long enough: no expansion
        {60, 1, 2},  // core 0 reaches 65 - 60; core 2 head + 14 is below 60
        {40, 2, 3},  // core 1 tail reaches 25; core 1 head + 14 is below 40
        {10, 3, 3},  // no core qualifies: both capped at 3
    };
    // The query is built without getContent: expend reads only its length and writes the two
    // expansion fields.
    SEQUENCE q("q");
    for (const auto& c : cases) {
        q.length = c.length;
        // Both fields are reset to 7 before each case, so each expectation shows a value written
        // by that call.
        q.leftExpansion = q.rightExpansion = 7;
        q.expend(t.get());
        EXPECT_EQ(q.leftExpansion, c.left) << c.length;
        EXPECT_EQ(q.rightExpansion, c.right) << c.length;
    }

    testing::internal::CaptureStderr();
    // For null input, expend prints a message without a line end and returns. leftExpansion keeps
    // the 3 left by the last case.
    q.expend(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "input to sequence expend is null!");
    EXPECT_EQ(q.leftExpansion, 3);
}

// Every example query loads with its profile and its prediction; the figures of
// examples/expected.tsv (residues, profile rows, one-hot rows, loop positions)
// are the cross-check.
TEST(ExampleQueries, LoadWithProfileAndPrediction) {
    // The TempDir gives the logs checked at the end a fresh working directory.
    qtest::TempDir dir;
    std::unique_ptr<Config> config =
        qtest::configuredConfig(qtest::examplePath(""), qtest::examplePath("VOSKAL.conf"));
    ASSERT_TRUE(config->UsePSP && config->LoopFinder);

    struct Expected {
        std::string name;
        int residues, profileRows, oneHotRows, loops;
    };
    std::vector<Expected> expected;
    for (const std::string& line : qtest::splitLines(qtest::readFile(qtest::examplePath("expected.tsv")))) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        size_t start = 0, tab;
        // Fields are split on every tab, empty ones included. The text after the last tab is
        // pushed below, so a 20-field line yields exactly 20 entries.
        while ((tab = line.find('\t', start)) != std::string::npos) {
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        f.push_back(line.substr(start));
        ASSERT_EQ(f.size(), 20u) << line;
        expected.push_back({f[1], std::stoi(f[2]), std::stoi(f[17]), std::stoi(f[18]), std::stoi(f[19])});
    }
    ASSERT_EQ(expected.size(), 4u);

    const std::string phdPath = qtest::examplePath("ss_phd/");
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        config->SSPath = qtest::examplePath("queries/");
        std::unique_ptr<SEQUENCE> q(new SEQUENCE(e.name.c_str()));
        q->config = config.get();
        q->getContent();
        ASSERT_EQ(q->length, e.residues);
        // Profile rows differ from the one-hot row of their own residue.
        int profileRows = 0;
        // A row counts as a profile row when it differs from the one-hot row of its own residue
        // code.
        for (int i = 0; i < q->length; ++i) profileRows += rowOf(*q, i) != oneHot(q->residueCodes[i]);
        EXPECT_EQ(profileRows, e.profileRows);
        // A profile row can equal its own one-hot row, so the expected one-hot count is only a
        // lower bound on the rows left over.
        EXPECT_LE(e.oneHotRows, q->length - profileRows);
        ASSERT_NE(q->prediction, nullptr);
        int loops = 0;
        for (int i = 0; i < q->length; ++i) loops += q->prediction->loopFlag[i];
        EXPECT_EQ(loops, e.loops);

        // The PHD file of the same query carries the same probabilities as digits.
        config->SSPath = phdPath;
        std::unique_ptr<SEQUENCE> phd(new SEQUENCE(e.name.c_str()));
        phd->config = config.get();
        phd->getContent();
        ASSERT_NE(phd->prediction, nullptr);
        for (int i = 0; i < q->length; ++i)
            for (int k = 0; k < 3; ++k) {
                // PHD stores each probability as a single digit. The PSIPRED value is capped at 9
                // and may differ from the PHD value by up to 1.
                float fromPsipred = std::min(9.0f, q->prediction->predSSProb[i][k]);
                EXPECT_NEAR(phd->prediction->predSSProb[i][k], fromPsipred, 1.0f) << i << " " << k;
            }
    }
    // No profile was rejected.
    EXPECT_EQ(qtest::readFile("PSP_error.log"), "");
    // The prediction reader notes in SS_err.log that it read a PHD format file.
    EXPECT_NE(qtest::readFile("SS_err.log").find(" is PHD format file "), std::string::npos);
    // Any line at all in Corvanth_error.log fails the test.
    for (const std::string& line : qtest::splitLines(qtest::readFile("Corvanth_error.log")))
        ADD_FAILURE() << "error log: " << line;
    config->closeLogFile();
}

}  // namespace

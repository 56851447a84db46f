#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alignment.h"
#include "config.h"
#include "config_fixture.h"
#include "param.h"
#include "sarf2.h"
#include "seq.h"
#include "template.h"
#include "test_support.h"

using qtest::dataPath;
using qtest::readFile;

namespace {

// Template tmpl.pdb chain A: 30 residues, position p has identifier p + 1, except
// position 29, "12345". Query qury.pdb chain B: 30 residues, position p has p + 101.
// The alignment maps template positions 10..14 to query positions 20, 25, -1, 18, 30,
// position 0 to 0 and positions 16..29 to themselves.
std::vector<int> fixtureAlignment() {
    std::vector<int> a(30, -1);
    a[0] = 0;
    a[10] = 20, a[11] = 25, a[12] = -1, a[13] = 18, a[14] = 30;
    for (int t = 16; t < 30; ++t) a[t] = t;
    return a;
}

class SarfTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = qtest::configuredConfig(dir.path());
        config->PDBPath = dataPath("structure/pdb");
        fresh();
    }

    void fresh() {
        sarf.reset(new SARFResult());
        sarf->config = config.get();
    }

    std::string sarfLog() { return readFile(dir.file("SARF_error.log")); }

    // Parses the file, then counts against the fixture alignment; the standard
    // output of the count goes to out.
    int check(const std::string& path, const char* templateName, int* refLen,
              std::string* out = nullptr, int tempLen = 30, int seqLen = 30) {
        sarf->ParseResult(path);
        std::vector<int> alignment = fixtureAlignment();
        testing::internal::CaptureStdout();
        int count = sarf->CalcAlignAccuracy(refLen, alignment.data(), templateName, tempLen, seqLen);
        std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        sarf.reset();  // closes the SARF log
        return count;
    }

    qtest::TempDir dir;
    std::unique_ptr<Config> config;
    std::unique_ptr<SARFResult> sarf;
};

// Template positions 10..14 pair with query positions 20..24; the alignment puts
// them at 20 (off 0), 25 (off 4), none, 18 (off 5) and 30 (off 6): count 2, length 5.
// Warning lines (before the header and before the third line) are not counted, and
// the reading ends with the stated SARF, before the lines that follow it.
TEST_F(SarfTest, WorkedExampleWithWarningLines) {
    int refLen = 0;
    std::string out;
    EXPECT_EQ(check(dataPath("structure/sarf/tmplA-quryB.sarf"), "tmplA", &refLen, &out), 2);
    EXPECT_EQ(refLen, 5);
    EXPECT_EQ(out, "begin to calcAlignAccuracy!,sarf_num=1, total_seg_num=1\n"
                   "prepare to compare alignment accuracy!\n"
                   "accuracy for SARF 0 is 2\n");
    EXPECT_EQ(sarfLog(), "");
}

TEST_F(SarfTest, ParsedFields) {
    ASSERT_EQ(sarf->ParseResult(dataPath("structure/sarf/tmplA-quryB.sarf")), 1);
    EXPECT_EQ(sarf->protein1, "tmpl.pdb");
    EXPECT_EQ(sarf->chain1, 'A');
    EXPECT_EQ(sarf->len1, 30);
    EXPECT_EQ(sarf->protein2, "qury.pdb");  // "B30": chain and length in one word
    EXPECT_EQ(sarf->chain2, 'B');
    EXPECT_EQ(sarf->len2, 30);
    EXPECT_EQ(sarf->sarfNum, 1);
    EXPECT_EQ(sarf->segNum, 1);
    EXPECT_STREQ(sarf->seg1[0][0], "11");
    EXPECT_STREQ(sarf->seg1[0][1], "15");
    EXPECT_STREQ(sarf->seg2[0][0], "121");
    EXPECT_STREQ(sarf->seg2[0][1], "125");

    // A length without chain letter, and a lower-case chain.
    qtest::writeFile("forms.sarf",
                     "first protein x.pdb 42\nSECOND PROTEIN y.pdb b 7\n"
                     "Number of different common SARFs: 1\nSequence alignment\n");
    ASSERT_EQ(sarf->ParseResult("forms.sarf"), 1);
    EXPECT_EQ(sarf->chain1, 0);
    EXPECT_EQ(sarf->len1, 42);
    EXPECT_EQ(sarf->chain2, 'b');
    EXPECT_EQ(sarf->len2, 7);
    EXPECT_EQ(sarf->sarfNum, 1);  // a SARF that no "-----" line opened
    EXPECT_EQ(sarf->sarfSegNum[0], 0);
}

// The first protein is the query here, so the roles swap; the separators stand
// against the identifiers and are blanked by column. Template positions 10..14
// pair with query positions 15..19: only position 13 (at 18) counts.
TEST_F(SarfTest, SecondProteinAsTemplate) {
    int refLen = 0;
    EXPECT_EQ(check(dataPath("structure/sarf/quryB-tmplA.sarf"), "TMPLA", &refLen), 1);
    EXPECT_EQ(refLen, 5);
}

// Eleven SARFs: 0 scores 2 of 5; 1 scores 1 of 8 (two segments); 2 has an
// identifier absent from its chain (0, -1); 3..9 score 0 of 1; 10 would score 14
// of 14 but is not among the first ten. Best count and best length are taken apart.
TEST_F(SarfTest, OnlyTenSarfsScoredAndMaximaTakenApart) {
    int refLen = 0;
    std::string out;
    EXPECT_EQ(check(dataPath("structure/sarf/eleven.sarf"), "tmplA", &refLen, &out), 2);
    EXPECT_EQ(refLen, 8);
    std::string expected = "begin to calcAlignAccuracy!,sarf_num=11, total_seg_num=13\n"
                           "prepare to compare alignment accuracy!\n"
                           "accuracy for SARF 0 is 2\n"
                           "accuracy for SARF 1 is 1\n";
    for (int s = 2; s < 10; ++s) expected += "accuracy for SARF " + std::to_string(s) + " is 0\n";
    EXPECT_EQ(out, expected);
}

// Identifier matching: "12345" is the last template residue; "123456" must not match
// it; a stated length of 12 restricts the search to the first 12 identifiers.
TEST_F(SarfTest, IdentifierSearch) {
    struct {
        const char* first;
        const char* segment;
        int count, refLen;
    } cases[] = {
        {"tmpl.pdb A 30", "|    17 -  12345 |    117 -    130 |", 14, 14},
        {"tmpl.pdb A 30", "|    17 - 123456 |    117 -    130 |", 0, -1},
        {"tmpl.pdb a 30", "|    11 -     15 |    121 -    125 |", 2, 5},
        {"tmpl.pdb A 12", "|    11 -     15 |    121 -    125 |", 0, -1},
        {"tmpl.pdb A 12", "|    11 -     12 |    121 -    122 |", 2, 2},
    };
    for (const auto& c : cases) {
        fresh();
        qtest::writeFile("case.sarf", std::string("FIRST PROTEIN ") + c.first +
                                          "\nSECOND PROTEIN qury.pdb B 30\n"
                                          "Number of different common SARFs: 1\n-----\n" +
                                          c.segment + "\nSequence alignment\n");
        int refLen = 77;
        EXPECT_EQ(check("case.sarf", "tmplA", &refLen), c.count) << c.first << " " << c.segment;
        EXPECT_EQ(refLen, c.refLen) << c.first << " " << c.segment;
    }
}

// Each failure returns -1, leaves the reference length alone and logs its line.
TEST_F(SarfTest, Failures) {
    const std::string pdbDir = dataPath("structure/pdb");
    const std::string header2 = "SECOND PROTEIN qury.pdb B 30\n";
    const std::string body = "Number of different common SARFs: 1\n-----\n"
                             "|    11 -     15 |    121 -    125 |\nSequence alignment\n";
    struct {
        const char* what;
        std::string content;   // empty: the file does not exist; "/": a directory in its
                               // place; "mem": a file whose reading fails
        const char* templateName;
        std::string log;
    } cases[] = {
        {"no file", "", "tmplA",
         "WARNING: not found sarf result file case.sarf!\nsarf_num or total_seg_num<=0"},
        {"a directory", "/", "tmplA",
         "WARNING: not found sarf result file case.sarf!\nsarf_num or total_seg_num<=0"},
        {"a failed read", "mem", "tmplA",
         "WARNING: not found sarf result file case.sarf!\nsarf_num or total_seg_num<=0"},
        {"third line without the count",
         "FIRST PROTEIN tmpl.pdb A 30\n" + header2 + "Common SARFs: 1\n-----\n"
         "|    11 -     15 |    121 -    125 |\nSequence alignment\n",
         "tmplA", "sarf_num or total_seg_num<=0"},
        {"no segment",
         "FIRST PROTEIN tmpl.pdb A 30\n" + header2 + "Number of different common SARFs: 1\n"
         "Sequence alignment\n",
         "tmplA", "sarf_num or total_seg_num<=0"},
        {"no coordinate file", "FIRST PROTEIN none.pdb A 30\n" + header2 + body, "tmplA",
         "parse file " + pdbDir + "/none.pdb error!\n"},
        {"no such chain", "FIRST PROTEIN tmpl.pdb Z 30\n" + header2 + body, "tmplA",
         "failed to get tmpl.pdbZ or qury.pdbB!\n"},
        {"template is neither protein", "FIRST PROTEIN tmpl.pdb A 30\n" + header2 + body, "tmplB",
         "WARNING:no sarf result found for template tmplA? and sequence quryB? !\n"},
    };
    for (const auto& c : cases) {
        fresh();
        if (c.content == "/") {
            ASSERT_EQ(mkdir("case.sarf", 0755), 0);
        } else if (c.content == "mem") {
            ASSERT_EQ(symlink("/proc/self/mem", "case.sarf"), 0);
        } else if (!c.content.empty()) {
            qtest::writeFile("case.sarf", c.content);
        }
        int refLen = 77;
        testing::internal::CaptureStderr();
        EXPECT_EQ(check("case.sarf", c.templateName, &refLen), -1) << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(refLen, 77) << c.what;
        EXPECT_EQ(sarfLog(), c.log) << c.what;
        remove("case.sarf");
        remove("SARF_error.log");
    }
}

// Inconsistencies that are logged while the check goes on.
TEST_F(SarfTest, LoggedInconsistencies) {
    qtest::writeFile("case.sarf", "FIRST PROTEIN tmpl.pdb A 31\nSECOND PROTEIN qury.pdb B 30\n"
                                  "Number of different common SARFs: 2\n-----\n"
                                  "|    11 -     15 |    121 -    125 |\nSequence alignment\n");
    int refLen = 0;
    EXPECT_EQ(check("case.sarf", "tmplA", &refLen, nullptr, 30, 29), 2);
    EXPECT_EQ(refLen, 5);
    EXPECT_EQ(sarfLog(),
              "WARNING: please check sarf result file case.sarf, inconsistent common SARF number!\n"
              "WARNING:inconsistent chain lengths:(tmpl.pdbA=31,qury.pdbB=30,chain1=30,chain2=30)!\n"
              "WARNING:inconsistent length:temp=tmplA,p1=tmplA,p2=quryB,p1len=31,p2len=30,"
              "tempLen=30,seqLen=29\n");
}

// Beyond the capacities the rest of the file is not read, with one warning line.
TEST_F(SarfTest, Capacities) {
    const std::string header = "FIRST PROTEIN tmpl.pdb A 30\nSECOND PROTEIN qury.pdb B 30\n";
    const std::string segment = "|    11 -     15 |    121 -    125 |\n";
    std::string manySegments = header + "Number of different common SARFs: 1\n-----\n";
    for (int i = 0; i < 5001; ++i) manySegments += segment;
    manySegments += "Sequence alignment\n";
    qtest::writeFile("segments.sarf", manySegments);
    std::string manySarfs = header + "Number of different common SARFs: 501\n";
    for (int i = 0; i < 501; ++i) manySarfs += "-----\n" + segment + "Sequence alignment\n";
    qtest::writeFile("sarfs.sarf", manySarfs);
    // The phrase without "SARFs:" states no SARF.
    qtest::writeFile("nocount.sarf", header + "Number of different common SARFs\n-----\n" + segment +
                                         "Sequence alignment\n");

    EXPECT_EQ(sarf->ParseResult("segments.sarf"), 1);
    EXPECT_EQ(sarf->segNum, 5000);
    EXPECT_EQ(sarf->sarfNum, 0);
    EXPECT_EQ(sarf->ParseResult("sarfs.sarf"), 1);
    EXPECT_EQ(sarf->sarfNum, 500);
    EXPECT_EQ(sarf->segNum, 500);
    EXPECT_EQ(sarf->ParseResult("nocount.sarf"), 1);
    EXPECT_EQ(sarf->sarfNum, 1);
    sarf.reset();

    std::vector<std::string> log = qtest::splitLines(sarfLog());
    ASSERT_EQ(log.size(), 5u);
    EXPECT_NE(log[0].find("segments.sarf holds more than 5000 segments"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("segments.sarf, inconsistent common SARF number"), std::string::npos);
    EXPECT_NE(log[2].find("sarfs.sarf holds more than 500 SARFs"), std::string::npos) << log[2];
    EXPECT_NE(log[3].find("sarfs.sarf, inconsistent common SARF number"), std::string::npos);
    EXPECT_NE(log[4].find("nocount.sarf, inconsistent common SARF number"), std::string::npos);
}

TEST(SarfHelpers, TextTests) {
    EXPECT_TRUE(SARFResult::IsEmpty(nullptr));
    EXPECT_TRUE(SARFResult::IsEmpty(" \t\r\n"));
    EXPECT_FALSE(SARFResult::IsEmpty("  x"));
    EXPECT_TRUE(SARFResult::IsWarning("a warning here"));
    EXPECT_TRUE(SARFResult::IsWarning("WARNING:"));
    EXPECT_FALSE(SARFResult::IsWarning("Warning"));
    const char* names[] = {"alpha", "Beta", "beta"};
    EXPECT_EQ(SARFResult::MAP(const_cast<char**>(names), "BETA", 3), 1);
    EXPECT_EQ(SARFResult::MAP(const_cast<char**>(names), "gamma", 3), -1);
}

// The analyses and printers over the eleven-SARF file (SARF 0: 11-15 on 121-125).
TEST_F(SarfTest, AnalysesAndPrinters) {
    ASSERT_EQ(sarf->ParseResult(dataPath("structure/sarf/eleven.sarf")), 1);
    const int domains[] = {1, 12, 14, 40};  // covers 11, 12, 14, 15 of 11..15
    EXPECT_FLOAT_EQ(sarf->JoinDomain(domains, 2), 4.0f / 5.0f);
    testing::internal::CaptureStdout();
    sarf->OutFirstAlignment();
    sarf->SortOut();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tmplA quryB 11 15\nquryB tmplA 30 30 \n");
}

// Real data: the native alignment of 1vfbB onto itself scores every residue.
TEST_F(SarfTest, RealExample) {
    config->PDBPath = qtest::examplePath("pdb");
    ASSERT_EQ(sarf->ParseResult(qtest::examplePath("sarf/1vfbB-1vfbB.sarf")), 1);
    std::vector<int> native(116);
    for (int i = 0; i < 116; ++i) native[i] = i;
    int refLen = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sarf->CalcAlignAccuracy(&refLen, native.data(), "1vfbB", 116, 116), 116);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refLen, 116);
    sarf.reset();
    EXPECT_EQ(sarfLog(), "");
}

// An engine that only carries the alignment the accuracy check reads.
class FixedAlignment : public ALIGNMENT {
public:
    FixedAlignment(TEMPLATE* t, SEQUENCE* q, CParam* p) : ALIGNMENT(t, q, p) {}
    bool Initialize() override { return true; }
    bool Thread() override { return true; }
    bool PostThread(bool, const char*) override { return true; }
    void GetMethod(char* buffer) override { buffer[0] = '\0'; }
};

class EngineAccuracyTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = qtest::configuredConfig(dir.path());
        config->PDBPath = dataPath("structure/pdb");
        config->SarfPath = dataPath("structure/sarf/");
        templ.reset(new TEMPLATE("tmplA"));
        templ->templateSize = 30;
        query.reset(new SEQUENCE("quryB"));
        query->length = 30;
        engine.reset(new FixedAlignment(templ.get(), query.get(), &tables));
        engine->setConfig(config.get());
        std::vector<int> alignment = fixtureAlignment();
        std::copy(alignment.begin(), alignment.end(), engine->temp2seq);
    }

    // Runs the check into the engine's own fields; returns what it printed.
    std::string run() {
        testing::internal::CaptureStdout();
        engine->CalcAlignAccuracy(&engine->alignAccuracy, &engine->refLen);
        return testing::internal::GetCapturedStdout();
    }

    qtest::TempDir dir;
    std::unique_ptr<Config> config;
    std::unique_ptr<TEMPLATE> templ;
    std::unique_ptr<SEQUENCE> query;
    CParam tables;
    std::unique_ptr<FixedAlignment> engine;
};

// Both tmplA-quryB.sarf (count 2 of 5) and quryB-tmplA.sarf (count 1 of 5) exist:
// the template-first one is read.
TEST_F(EngineAccuracyTest, TemplateFirstFileTakesPrecedence) {
    const std::string sarfDir = config->SarfPath;
    std::string out = run();
    EXPECT_EQ(engine->alignAccuracy, 2);
    EXPECT_EQ(engine->refLen, 5);
    EXPECT_EQ(out.rfind("config->SarfPath=" + sarfDir + "\nsarfFile1=" + sarfDir +
                            "tmplA-quryB.sarf, sarfFile2=" + sarfDir + "quryB-tmplA.sarf\n"
                            "begin to calcAlignAccuracy!",
                        0),
              0u)
        << out;
}

// The query-first file is read when the template-first one is missing, or is a
// directory or a named pipe (neither counts as readable; the pipe, which no one
// writes, is not opened, which would wait for ever).
TEST_F(EngineAccuracyTest, QueryFirstFileWhenAlone) {
    qtest::writeFile(dir.file("quryB-tmplA.sarf"),
                     readFile(dataPath("structure/sarf/quryB-tmplA.sarf")));
    config->SarfPath = dir.path() + "/";
    const std::string first = dir.file("tmplA-quryB.sarf");
    const struct {
        const char* what;
        std::function<int()> make;
    } cases[] = {
        {"missing", [] { return 0; }},
        {"directory", [&] { return mkdir(first.c_str(), 0755); }},
        {"named pipe", [&] { return rmdir(first.c_str()) == 0 ? mkfifo(first.c_str(), 0644) : -1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(), 0);
        engine->alignAccuracy = 9;
        run();
        EXPECT_EQ(engine->alignAccuracy, 1);
        EXPECT_EQ(engine->refLen, 5);
    }
}

// Neither file: accuracy 0 and reference length -1, and one error-log message.
TEST_F(EngineAccuracyTest, NoSarfFile) {
    config->SarfPath = dir.path() + "/none/";
    engine->alignAccuracy = 9;
    engine->refLen = 9;
    run();
    EXPECT_EQ(engine->alignAccuracy, 0);
    EXPECT_EQ(engine->refLen, -1);
    config->closeLogFile();
    const std::string line = "can not  access sarf file " + dir.path() + "/none/tmplA-quryB.sarf or " +
                             dir.path() + "/none/quryB-tmplA.sarf!\n";
    EXPECT_NE(readFile(dir.file("Corvanth_error.log")).find(line), std::string::npos);
}

// A check that fails after the file was read gives -1 with the reference length -1.
TEST_F(EngineAccuracyTest, FailedCheck) {
    config->PDBPath = dir.path();
    testing::internal::CaptureStderr();
    run();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tmpl.pdb for read!"), std::string::npos);
    EXPECT_EQ(engine->alignAccuracy, -1);
    EXPECT_EQ(engine->refLen, -1);
}

}  // namespace

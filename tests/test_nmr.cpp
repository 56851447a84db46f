// Restraint queries (the restraint file and the pair lookup) and the residue-level
// restraint engine: the restraint energy of two positions and of an alignment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "NMRNoCoreAlignment.h"
#include "NMRseq.h"
#include "config.h"
#include "config_fixture.h"
#include "engine_fixture.h"
#include "nmr_fixture.h"
#include "seq.h"
#include "template.h"
#include "test_support.h"

namespace {

// ------------------------------------------------------------- restraint file

class RestraintFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = qtest::configuredConfig(dir.path()).release();
        config->debug_level = 0;
    }
    void TearDown() override {
        config->closeLogFile();
        delete config;
    }
    // A restraint query of the given length, without reading any query file.
    NMRSEQUENCE* query(int length) {
        NMRSEQUENCE* q = new NMRSEQUENCE("query");
        q->config = config;
        q->length = length;
        return q;
    }
    qtest::TempDir dir;
    Config* config = nullptr;
};

struct Expected {
    int kind, first, second;
    char firstLetter, secondLetter;
    float lower, upper;
};

void expectRestraint(const RESTRAINT& r, const Expected& e) {
    EXPECT_EQ(r.kind, e.kind);
    EXPECT_EQ(r.firstResidue, e.first);
    EXPECT_EQ(r.secondResidue, e.second);
    EXPECT_EQ(r.firstLetter, e.firstLetter);
    EXPECT_EQ(r.secondLetter, e.secondLetter);
    EXPECT_FLOAT_EQ(r.lowerBound, e.lower);
    EXPECT_FLOAT_EQ(r.upperBound, e.upper);
}

// The fixture holds every kind of line: a comment, pairs in both orders, atom words
// in mixed case, a blank and a white-space line, atoms other than CA and CB, equal
// positions, positions outside a query of 20 residues and a short line.
TEST_F(RestraintFileTest, ReadsEveryKindOfLine) {
    std::unique_ptr<NMRSEQUENCE> q(query(20));
    ASSERT_TRUE(q->LoadNMRInfo(qtest::dataPath("nmr/query.bond").c_str()));

    const std::vector<Expected> expected = {
        {4, 5, 12, 'G', 'A', 3.0f, 6.5f},    // "12 ALA CA 5 GLY CB": reordered, kind 4
        {1, 3, 9, 'T', 'L', 2.5f, 5.0f},     // "cb"/"Cb": any case
        {2, 1, 2, 'M', 'L', 3.8f, 3.9f},     // "CA"/"ca"
        {4, 7, 7, 'P', 'H', 1.5f, 2.5f},     // equal numbers: the second comes first
        {2, 3, 20, 'G', 'A', 4.0f, 8.0f},    // 20 is one past the query
        {2, -1, 3, 'A', 'G', 4.0f, 8.0f},    // below the query
        {2, 5, 12, 'G', 'A', 4.0f, 7.0f},    // a second restraint on (5, 12)
    };
    ASSERT_EQ(q->restraintList.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        expectRestraint(q->restraintList[i], expected[i]);
    }

    // Both restraints of (5, 12), in file order, whichever way the pair is asked.
    for (auto ab : {std::make_pair(5, 12), std::make_pair(12, 5)}) {
        const std::vector<RESTRAINT>& r = q->GetRestraints(ab.first, ab.second);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].kind, 4);
        EXPECT_EQ(r[1].kind, 2);
    }
    EXPECT_EQ(q->GetRestraints(9, 3).size(), 1u);
    EXPECT_EQ(q->GetRestraints(2, 1).size(), 1u);

    // In the list only: equal positions and positions outside the query; skipped
    // lines nowhere.
    const std::vector<std::pair<int, int>> none = {{7, 7}, {3, 20}, {20, 3}, {-1, 3}, {3, -1},
                                                   {4, 10}, {6, 11}, {0, 19}};
    for (auto ab : none) EXPECT_TRUE(q->GetRestraints(ab.first, ab.second).empty()) << ab.first << "," << ab.second;

    const std::vector<std::pair<int, int>> pairs = {{1, 2}, {3, 9}, {5, 12}};
    EXPECT_EQ(q->RestrainedPairs(), pairs);
}

TEST_F(RestraintFileTest, ShorterQueryKeepsFewerPairs) {
    // With 10 residues (5, 12) lies outside the query as well.
    std::unique_ptr<NMRSEQUENCE> q(query(10));
    ASSERT_TRUE(q->LoadNMRInfo(qtest::dataPath("nmr/query.bond").c_str()));
    EXPECT_EQ(q->restraintList.size(), 7u);
    EXPECT_TRUE(q->GetRestraints(5, 12).empty());
    const std::vector<std::pair<int, int>> pairs = {{1, 2}, {3, 9}};
    EXPECT_EQ(q->RestrainedPairs(), pairs);
}

TEST_F(RestraintFileTest, LongWordsAndLinesAreReadWhole) {
    std::string line = "2 " + std::string(40, 'W') + " CA 8 " + std::string(5000, 'Y') + " CB 1.5 4.25\n";
    qtest::writeFile(dir.file("long.bond"), line);
    std::unique_ptr<NMRSEQUENCE> q(query(20));
    ASSERT_TRUE(q->LoadNMRInfo(dir.file("long.bond").c_str()));
    ASSERT_EQ(q->restraintList.size(), 1u);
    expectRestraint(q->restraintList[0], {4, 2, 8, 'W', 'Y', 1.5f, 4.25f});
}

TEST_F(RestraintFileTest, MissingFileOrNullPath) {
    std::unique_ptr<NMRSEQUENCE> q(query(20));
    EXPECT_FALSE(q->LoadNMRInfo(nullptr));
    const std::string path = dir.file("absent.bond");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(q->LoadNMRInfo(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot open " + path + " for read\n");
    EXPECT_TRUE(q->restraintList.empty());
    EXPECT_TRUE(q->GetRestraints(5, 12).empty());
}

// A bound that is not finite in single precision ends the run naming the file and
// the line.
TEST_F(RestraintFileTest, NonFiniteBoundIsFatal) {
    std::unique_ptr<NMRSEQUENCE> q(query(20));
    const std::pair<const char*, const char*> lines[] = {
        {"1 ALA CA 5 GLY CB nan 6.5\n", "nan"},
        {"1 ALA CA 5 GLY CB 3.0 1e39\n", "1e39"},
        {"1 ALA CA 5 GLY CB 3.0 -Infinity\n", "-Infinity"},
    };
    for (const auto& [line, word] : lines) {
        SCOPED_TRACE(line);
        const std::string path = dir.file("bad.bond");
        qtest::writeFile(path, std::string("# restraints\n") + line);
        EXPECT_EXIT(q->LoadNMRInfo(path.c_str()), ::testing::ExitedWithCode(255),
                    "^" + path + ":2: number \"" + word + "\" is not finite\n$");
    }
}

TEST_F(RestraintFileTest, ProgressLinesFollowTheDebugLevel) {
    const std::string path = qtest::dataPath("nmr/query.bond");
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        config->debug_level = level;
        std::unique_ptr<NMRSEQUENCE> q(query(20));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        q->LoadNMRInfo(path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, level > 0 ? "loading restraints from file " + path + "...\n" : "");
        EXPECT_EQ(out, level > 1 ? "In total, read 7 restraints from " + path + "\n" : "");
    }
}

// getContent reads the query and then "<SeqBondPath>/<name>.bond".
TEST_F(RestraintFileTest, GetContentReadsTheQueryThenItsRestraints) {
    config->SeqPath = dir.path() + "/";
    config->SSPath = dir.path() + "/";
    config->SeqBondPath = dir.path() + "/bonds";
    config->UsePSP = false;
    config->LoopFinder = false;
    qtest::writeFile(dir.file("q1.seq"), ">q1\nMKTAYIAKQRQISFVKSHFS\n");
    qtest::writeFile(dir.file("q2.seq"), ">q2\nMKTAYIAKQRQISFVKSHFS\n");
    ASSERT_EQ(system(("mkdir -p '" + dir.path() + "/bonds'").c_str()), 0);
    qtest::writeFile(dir.file("bonds/q1.bond"), "3 TRP CB 9 LEU CB 2.5 5.0\n");

    NMRSEQUENCE q1("q1");
    q1.config = config;
    testing::internal::CaptureStderr();
    q1.getContent();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(q1.length, 20);
    EXPECT_STREQ(q1.letters, "MKTAYIAKQRQISFVKSHFS");
    ASSERT_EQ(q1.restraintList.size(), 1u);
    EXPECT_EQ(q1.GetRestraints(9, 3).size(), 1u);

    // No restraint file: a message, no restraints, the query otherwise complete.
    NMRSEQUENCE q2("q2");
    q2.config = config;
    testing::internal::CaptureStderr();
    q2.getContent();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot open " + dir.path() + "/bonds/q2.bond for read\n"), std::string::npos) << err;
    EXPECT_EQ(q2.length, 20);
    EXPECT_TRUE(q2.restraintList.empty());
    EXPECT_TRUE(q2.RestrainedPairs().empty());
}

// ------------------------------------------------------ residue-level engine

// A template of 30 residues and a restraint query of 30 residues read from the
// given restraint text.
struct NMRWorld : nmrtest::NMRWorld {
    using nmrtest::NMRWorld::NMRWorld;
    // Places the C-alpha atoms of residues u and v at distance d.
    void setDistance(int u, int v, float d) {
        for (int c = 0; c < 3; ++c) temp->residues[u].CA[c] = temp->residues[v].CA[c] = 0;
        temp->residues[v].CA[0] = d;
    }
};

TEST(RestraintEnergy, OfTwoPositions) {
    NMRWorld w("0 ALA CA 10 ALA CA 3.0 8.0\n");
    NMRNoCoreALIGNMENT engine(w.temp, w.nmr, w.param);
    engine.setConfig(w.config);

    struct Case {
        int a, b, u, v;
        float distance;
        float expected;
    };
    const std::vector<Case> cases = {
        {0, 10, 3, 8, 7.0f, -1.0f},     // 5 apart, at 7.0
        {0, 10, 3, 8, 7.25f, -0.5f},    // 5 apart, half way to 7.5
        {0, 10, 3, 8, 7.5f, 0.0f},      // 5 apart, at 7.5
        {0, 10, 3, 8, 12.0f, 0.0f},     // beyond 7.5
        {0, 10, 3, 8, 3.8f, -1.0f},     // well inside
        {0, 10, 3, 7, 3.8f, 0.0f},      // 4 apart: never scores
        {10, 0, 8, 3, 7.0f, -1.0f},     // either order of both pairs
        {0, 11, 3, 8, 7.0f, 0.0f},      // no restraint on (0, 11)
        {0, 10, 3, 8, 999.0f, 0.0f},    // missing atom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b << " on " << c.u << "," << c.v << " at " << c.distance);
        w.setDistance(c.u, c.v, c.distance);
        EXPECT_FLOAT_EQ(engine.NMRScoreOf2Pos(c.a, c.b, c.u, c.v), c.expected);
    }
}

// Restraints on query pairs, the pairs' template residues and their distances:
//   (2, 9)   -> 2, 9    7.25  -0.5
//   (3, 20)  -> 3, 20   5.0   -1   (restrained twice: counts once)
//   (4, 6)   -> 4, 6    5.0    0   (2 apart in the template)
//   (10, 15) -> 10, -   5.0    0   (15 unaligned)
//   (11, 25) -> 22, 12  5.0    0   (the template residue of 25 lies before that of 11)
//   (12, 18) -> 13, 19  9.0    0
//   (0, 27)  -> 0, 27   7.0   -1
// Reported restraint energy: -2.5; the total energy does not change.
TEST(RestraintEnergy, ResidueLevelEngineReportsItOnly) {
    NMRWorld w(
        "2 ALA CA 9 ALA CA 1 2\n"
        "3 ALA CA 20 ALA CB 1 2\n"
        "20 ALA CB 3 ALA CB 1 2\n"
        "4 ALA CA 6 ALA CA 1 2\n"
        "10 ALA CA 15 ALA CA 1 2\n"
        "11 ALA CA 25 ALA CA 1 2\n"
        "12 ALA CA 18 ALA CA 1 2\n"
        "0 ALA CA 27 ALA CA 1 2\n");
    w.config->weightNMR = 3;
    // Template residues of each query position; every template residue appears once.
    std::vector<int> s2t(30), t2s(30, -1);
    for (int q = 0; q < 30; ++q) s2t[q] = q;
    s2t[15] = -1;
    s2t[11] = 22, s2t[22] = 11;
    s2t[25] = 12, s2t[12] = 13, s2t[13] = 25;
    s2t[18] = 19, s2t[19] = 18;
    for (int q = 0; q < 30; ++q)
        if (s2t[q] >= 0) t2s[s2t[q]] = q;
    // Far apart by default; then the distances of the table.
    for (int t = 0; t < 30; ++t) w.temp->residues[t].CA[0] = 100.0f * t;
    w.setDistance(2, 9, 7.25f);
    w.setDistance(3, 20, 5.0f);
    w.setDistance(4, 6, 5.0f);
    w.setDistance(12, 22, 5.0f);
    w.setDistance(13, 19, 9.0f);
    w.setDistance(0, 27, 7.0f);

    NMRNoCoreALIGNMENT engine(w.temp, w.nmr, w.param);
    engine.setConfig(w.config);
    engine.SetTemp2SeqMapping(t2s.data(), 30);
    engine.SetSeq2TempMapping(s2t.data(), 30);
    engine.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(engine.alignRes.restraintEnergy, -2.5f);

    // The same alignment without restraints: the same total energy.
    NoCoreALIGNMENT plain(w.temp, w.seq, w.param);
    plain.setConfig(w.config);
    plain.SetTemp2SeqMapping(t2s.data(), 30);
    plain.SetSeq2TempMapping(s2t.data(), 30);
    plain.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(engine.alignRes.totalEnergy, plain.alignRes.totalEnergy);
    EXPECT_FLOAT_EQ(plain.alignRes.restraintEnergy, 0.0f);
}

TEST(RestraintEnergy, ResidueLevelEngineWritesItInTheResultRecord) {
    NMRWorld w("0 ALA CA 27 ALA CA 1 2\n");
    std::vector<int> map(30);
    for (int q = 0; q < 30; ++q) map[q] = q;
    w.setDistance(0, 27, 7.25f);
    NMRNoCoreALIGNMENT engine(w.temp, w.nmr, w.param);
    engine.setConfig(w.config);
    engine.SetTemp2SeqMapping(map.data(), 30);
    engine.SetSeq2TempMapping(map.data(), 30);
    ASSERT_TRUE(engine.PostThread(false, nullptr));
    const std::vector<std::string> lines = qtest::splitLines(qtest::readFile(w.dir.file("Corvanth_result.dat")));
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> columns;
    Tokenize(lines[0], columns, "\t");
    ASSERT_EQ(columns.size(), 29u) << lines[0];
    EXPECT_EQ(columns[2].substr(0, 11), "NoCoreAlign");
    EXPECT_EQ(columns[2].substr(columns[2].size() - 9), "+NMRextra");
    EXPECT_EQ(columns[28], "-0.50");
}

TEST(RestraintEngines, ResidueLevelDescriptorAndName) {
    NMRWorld w("");
    w.config->UsePSP = w.config->UsePSM = w.config->UseSS = true;
    w.config->UseEndGap = true;
    w.config->UseContactCapacity = false;
    w.config->UseVolume = true;  // the residue-level descriptor carries no volume flag
    w.config->weightNMR = 1.5f;
    NMRNoCoreALIGNMENT engine(w.temp, w.nmr, w.param);
    engine.setConfig(w.config);
    char buffer[ALIGNMENT::METHOD_BUFFER_SIZE] = "old text";
    engine.GetMethod(buffer);
    EXPECT_STREQ(buffer,
                 "NoCoreAlign+PSP+PSM+SS+Gap+EndGap+wMutate=0.000+wSingle=0.000+wLoopGap=0.000+wSS=0.000"
                 "+NMRextra");
    ALIGNMENT* base = &engine;
    EXPECT_STREQ(base->GetClassName(), "NMRNoCoreALIGNMENT");
}

}  // namespace

// Scoring tables: lookups, the table-file readers and loading the example tables.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "param.h"
#include "test_support.h"
#include "util.h"

using ::testing::ExitedWithCode;
using qtest::literal;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

std::string fixture(const std::string& name) { return qtest::dataPath("params/" + name); }


class ParamTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtest::setEnv("VOSKAL_HOME", "/nonexistent-quorvane-home");
        config.reset(new Config());
        param.reset(new CParam());
        param->config = config.get();
    }
    std::unique_ptr<Config> config;
    std::unique_ptr<CParam> param;
};

// Residue codes by letter, for readable indices.
int aa(char letter) { return residueCode(letter); }

}  // namespace

// ------------------------------------------------------------------ lookups

TEST_F(ParamTest, LookupsOutsideTheirTablesGiveZero) {
    param->mutationLoaded = param->pairLoaded = param->singletonLoaded = true;
    param->contactCapacityLoaded = param->solventLoaded = true;
    for (int a = 0; a < 20; ++a) {
        param->mutation[a][a] = 7;
        param->pairInteraction[a][a] = 7;
        param->ppiPairInteraction[a][a] = 7;
        param->volumeSolvent[a] = 7;
        param->volumeContact[a][a] = 7;
    }
    CaptureStderr();
    EXPECT_EQ(param->getMutation(5, 5), 7);
    EXPECT_EQ(param->getMutation(5, 20), 0);
    EXPECT_EQ(param->getMutation(-1, 3), 0);
    EXPECT_EQ(param->getPairInteraction(20, 20, 4.0f), 0);
    EXPECT_EQ(param->getPPIPairInteraction(3, 3, -1.0f), 7);
    EXPECT_EQ(param->getPPIPairInteraction(20, 3, -1.0f), 0);
    EXPECT_EQ(param->getSingleton(0, 0, 100, 0), 0);  // residue without accessibility
    EXPECT_EQ(param->getSingleton(20, 0, 0, 0), 0);
    EXPECT_EQ(param->getSingleton(0, 3, 0, 0), 0);
    EXPECT_EQ(param->getSolvent(0, 0, 0, 10), 0.0f);  // no partition read
    EXPECT_EQ(param->getContactCapacity(0, 0, 0, 0), 0.0f);  // no rows read
    EXPECT_EQ(param->getContactCapacity(-1, 0, 0, 0), 0.0f);
    EXPECT_EQ(param->getVolumeSolvent(19), 7.0f);
    EXPECT_EQ(param->getVolumeSolvent(20), 0.0f);
    EXPECT_EQ(param->getVolumeContact(19, 19), 7.0f);
    EXPECT_EQ(param->getVolumeContact(19, -1), 0.0f);
    EXPECT_EQ(param->getMutationAver(20), 0);
    EXPECT_EQ(param->getPairInteractionAver(-1), 0);
    EXPECT_EQ(param->getSingletonAver(20), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(ParamTest, LookupsOfTablesNotLoadedWarnOnEveryCall) {
    struct Case {
        std::function<void()> call;
        const char* warning;
    };
    CParam& p = *param;
    const Case cases[] = {
        {[&] { EXPECT_EQ(p.getSingleton(0, 0, 0, 0), 0); }, "please input singleton param first!"},
        {[&] { EXPECT_EQ(p.getSolvent(0, 0, 0, 0), 0.0f); }, "please input solvent param first!"},
        {[&] { EXPECT_EQ(p.getMutation(0, 0), 0); }, "please input mutation param first!"},
        {[&] { EXPECT_EQ(p.getPairInteraction(0, 0, 1.0f), 0); },
         "please input interaction param first!"},
        {[&] { EXPECT_EQ(p.getContactCapacity(0, 0, 0, 0), 0.0f); },
         "please input contact capacity param first!"},
        {[&] { EXPECT_EQ(p.get3D1Dscore('A', 0.5f, 0, 0, 'A'), 0.0f); },
         "Please input 3D-1D scores first!\n"},
        {[&] { EXPECT_EQ(p.get3D1Dscore('X', 0.5f, 0, 0, 'A'), 38.0f); },
         "Please input 3D-1D scores first!\n"},
        {[&] { p.getPPIPairInteraction(0, 0, 0); p.getVolumeContact(0, 0); p.getVolumeSolvent(0); },
         ""},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        c.call();
        c.call();
        EXPECT_EQ(GetCapturedStderr(), std::string(c.warning) + c.warning);
    }
}

TEST_F(ParamTest, PairInteractionByDistanceClass) {
    param->pairLoaded = true;
    int a = aa('L'), b = aa('K');
    param->pairInteraction[a][b] = -3;
    for (int d = 0; d < 5; ++d) param->distPairInteraction[d][a][b] = 10 + d;

    config->UseDistanceDependentContact = false;
    for (float distance : {0.0f, 5.0f, 13.5f, 100.0f})
        EXPECT_EQ(param->getPairInteraction(a, b, distance), -3) << distance;

    config->UseDistanceDependentContact = true;
    struct Case {
        float distance;
        int expected;
    };
    const Case cases[] = {{0.0f, 10},  {5.0f, 10},  {5.01f, 11}, {7.0f, 11}, {8.5f, 12},
                          {11.0f, 13}, {12.0f, 14}, {13.0f, 14}, {13.01f, 0}, {13.5f, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(param->getPairInteraction(a, b, c.distance), c.expected) << c.distance;
}

TEST_F(ParamTest, SolventPartitionOfRelativeAccessibility) {
    param->solventLoaded = true;
    param->partitionCount = 3;
    param->partition[0] = 0.1f;
    param->partition[1] = 0.3f;
    param->partition[2] = 1.0f;
    for (int p = 0; p < 3; ++p) {
        param->solvent[aa('A')][p][1] = 10.0f * (p + 1);
        param->solvent[aa('Q')][p][1] = 100.0f * (p + 1);
    }
    struct Case {
        char residue;
        int accessibility;
        float expected;
    };
    const Case cases[] = {
        {'A', 0, 10},  {'A', 10, 10},   // 10/101 below 0.1
        {'A', 11, 20},                  // 11/101 above 0.1
        {'A', 150, 30},                 // beyond every bound: the last partition
        {'Q', 57, 200},                 // 57/190 is exactly 0.3: bounds are inclusive
        {'Q', 58, 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(param->getSolvent(aa(c.residue), 1, 0, c.accessibility), c.expected)
            << c.residue << " " << c.accessibility;
    EXPECT_EQ(param->getSolvent(aa('A'), 1, 3, 10), 0.0f);  // class tested only
}

TEST_F(ParamTest, ContactCapacityRowsAndRangeClasses) {
    param->contactCapacityLoaded = true;
    int r = aa('F');
    for (int row = 0; row < 8; ++row) {
        param->contactCapacity[CParam::GENERAL][row][r][2] = 1.0f + row;
        param->contactCapacity[CParam::SHORT][row][r][2] = 100.0f + row;
        param->contactCapacity[CParam::LONG][row][r][2] = 200.0f + row;
    }
    param->contactCapacityRows[CParam::GENERAL][2] = 8;
    param->contactCapacityRows[CParam::SHORT][2] = 8;
    param->contactCapacityRows[CParam::LONG][2] = 8;
    EXPECT_EQ(param->getContactCapacity(0, r, 2, 0), 1.0f);
    EXPECT_EQ(param->getContactCapacity(7, r, 2, 0), 8.0f);
    EXPECT_EQ(param->getContactCapacity(50, r, 2, 0), 8.0f);  // last row stands for more
    EXPECT_EQ(param->getContactCapacity(3, r, 2, 7), 4.0f);   // other ranges: GENERAL
    EXPECT_EQ(param->getContactCapacity(3, r, 2, -1), 4.0f);
    EXPECT_EQ(param->getContactCapacity(3, r, 2, 1), 103.0f);
    EXPECT_EQ(param->getContactCapacity(50, r, 2, 2), 207.0f);
    EXPECT_EQ(param->getContactCapacity(3, r, 3, 1), 0.0f);
    EXPECT_EQ(param->getContactCapacity(3, r, 1, 1), 0.0f);  // no rows for strands
}

TEST(ThreeDOneDClasses, ResidueSSAndBuriedClasses) {
    const char* const byClass[] = {"C", "W", "KR", "FY", "ILMV", "AGPST", "DEHNQ"};
    for (int cls = 0; cls < 7; ++cls)
        for (const char* p = byClass[cls]; *p; ++p) EXPECT_EQ(getResidueClass(*p), cls) << *p;
    for (char other : {'w', 'a', 'X', 'B', '-'}) EXPECT_EQ(getResidueClass(other), 0) << other;

    EXPECT_EQ(getSSClass(0), 1);
    EXPECT_EQ(getSSClass(1), 2);
    EXPECT_EQ(getSSClass(2), 0);
    EXPECT_EQ(getSSClass(3), 2);
    EXPECT_EQ(getSSClass(-1), 2);

    // Single-precision fractions against double thresholds: 0.84f and 0.95f lie below
    // theirs, 0.74f, 0.67f, 0.98f and 0.99f reach theirs.
    struct Case {
        char letter;
        float buried;
        int expected;
    };
    const Case cases[] = {
        {'A', 0.84f, 0}, {'T', 0.85f, 1}, {'D', 0.74f, 1}, {'Q', 0.73f, 0}, {'W', 0.95f, 0},
        {'W', 0.96f, 1}, {'Y', 0.95f, 0}, {'I', 0.98f, 1}, {'V', 0.97f, 0}, {'K', 0.67f, 1},
        {'R', 0.66f, 0}, {'C', 0.99f, 1}, {'C', 0.98f, 0}, {'x', 0.99f, 1}, {'x', 0.98f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getBuriedClass(c.letter, c.buried), c.expected) << c.letter << " " << c.buried;
}

TEST_F(ParamTest, ThreeDOneDScoreRowsAndColumns) {
    param->scores3D1DLoaded = true;
    param->scores3D1D[8][5] = 1.5f;
    param->scores3D1D[9][5] = -0.25f;
    param->scores3D1D[41][20] = 2.0f;
    param->scores3D1D[0][0] = 3.0f;
    param->scores3D1D[17][8] = 0.1f;
    param->scores3D1D[8][4] = 0.5f;
    // W (class 1) in a helix (1), buried class 0 or 1: row 8 or 9; query W strand: column 5.
    EXPECT_EQ(param->get3D1Dscore('W', 0.95f, 0, 1, 'W'), -15.0f);
    EXPECT_EQ(param->get3D1Dscore('W', 0.96f, 0, 1, 'W'), 2.5f);
    // An SS value outside 0..2 counts as the helix class.
    EXPECT_EQ(param->get3D1Dscore('W', 0.95f, 5, -1, 'W'), -5.0f);  // row 8, column 4
    EXPECT_EQ(param->get3D1Dscore('W', 0.95f, 5, 1, 'W'), -15.0f);
    // Last row and column: D (6) strand buried; query Q (6) strand.
    EXPECT_EQ(param->get3D1Dscore('D', 1.0f, 1, 1, 'Q'), -20.0f);
    // C (class 0), coil, exposed; query lower case counts as class 0, coil.
    EXPECT_EQ(param->get3D1Dscore('C', 0.0f, 2, 2, 'l'), -30.0f);
    // K (2) in a strand (2), buried (0.9 reaches 0.67): row 17; query R strand: column 8.
    EXPECT_EQ(param->get3D1Dscore('K', 0.9f, 1, 1, 'R'), -10.0f * 0.1f);
    EXPECT_EQ(param->get3D1Dscore('X', 0.9f, 1, 1, 'R'), 38.0f);
}

TEST_F(ParamTest, AveragesTruncateTowardZero) {
    int a = aa('E');
    for (int b = 0; b < 20; ++b) {
        param->mutation[a][b] = b < 19 ? -2 : -1;  // sum -37: average -1
        param->pairInteraction[a][b] = 3;          // sum 60: average 3
    }
    param->singleton[a][0][0] = 17;  // sum 17: average 1
    param->singleton[aa('K')][2][2] = -17;
    config->debug_level = 3;
    CaptureStdout();
    param->CalcAver();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(param->getMutationAver(a), -1);
    EXPECT_EQ(param->getPairInteractionAver(a), 3);
    EXPECT_EQ(param->getSingletonAver(a), 1);
    EXPECT_EQ(param->getSingletonAver(aa('K')), -1);
    std::string expected;
    for (int r = 0; r < 20; ++r) expected += "mutationAver[" + std::to_string(r) + "]=" +
                                             std::to_string(r == a ? -1 : 0) + "\n";
    for (int r = 0; r < 20; ++r)
        expected += "singletonAver[" + std::to_string(r) + "]=" +
                    std::to_string(r == a ? 1 : r == aa('K') ? -1 : 0) + "\n";
    EXPECT_EQ(out, expected);
}

// Values at the int limit (where a scaled table value saturates): the rows are
// summed without overflowing, and each average is the exact quotient truncated.
TEST_F(ParamTest, AveragesOfRowsAtTheIntLimit) {
    const int a = aa('A'), w = aa('W');
    for (int b = 0; b < 20; ++b) {
        param->pairInteraction[a][b] = INT_MAX;  // 20 x INT_MAX / 20
        param->mutation[a][b] = INT_MIN;         // 20 x INT_MIN / 20
        param->mutation[w][b] = b < 10 ? INT_MAX : INT_MIN;  // sum -10: average 0
    }
    // The row "A 30000000 30000000 0 0 0 0 0 0 0", scaled by 100: two values that
    // saturate, 4294967294 / 9 = 477218588 remainder 2.
    param->singleton[a][0][0] = param->singleton[a][0][1] = INT_MAX;
    param->singleton[w][1][0] = param->singleton[w][2][2] = INT_MIN;  // -4294967296 / 9
    param->CalcAver();
    EXPECT_EQ(param->getPairInteractionAver(a), INT_MAX);
    EXPECT_EQ(param->getMutationAver(a), INT_MIN);
    EXPECT_EQ(param->getMutationAver(w), 0);
    EXPECT_EQ(param->getSingletonAver(a), 477218588);
    EXPECT_EQ(param->getSingletonAver(w), -477218588);
}

TEST_F(ParamTest, PrintShowsLowerTrianglesAndSingletons) {
    param->pairLoaded = param->mutationLoaded = true;
    param->pairInteraction[1][0] = 7;
    param->mutation[19][19] = -4;
    param->singleton[0][0][2] = 5;
    param->singleton[0][2][0] = 6;
    CaptureStdout();
    CaptureStderr();
    param->print();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "please input singleton param first!");
    std::vector<std::string> lines = qtest::splitLines(out);
    ASSERT_EQ(lines.size(), 3u * 22 + 1);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "pair interaction:");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], " 0");
    EXPECT_EQ(lines[4], " 7 0");
    EXPECT_EQ(lines[23], "mutation:");
    EXPECT_EQ(lines[24], "");
    EXPECT_EQ(lines[44], " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -4");
    EXPECT_EQ(lines[45], "singleton:");
    EXPECT_EQ(lines[46], "");
    EXPECT_EQ(lines[47], " 0 0 5 0 0 0 6 0 0");
    EXPECT_EQ(lines[66], " 0 0 0 0 0 0 0 0 0");
    EXPECT_NE(out.back(), '\n');
}

// ------------------------------------------------------------------ pair table files

TEST_F(ParamTest, PairTableFileIsReadMirroredAndScaled) {
    const std::string file = fixture("pair.param");
    int table[20][20] = {};
    CaptureStderr();
    EXPECT_TRUE(param->InputPairTable(file.c_str(), table));
    EXPECT_EQ(GetCapturedStderr(), "InputPairTable: " + file + "\n");
    // Comments (REM in any case), blank lines; row i holds columns 0..i.
    EXPECT_EQ(table[0][0], 5);
    EXPECT_EQ(table[1][0], 1);
    EXPECT_EQ(table[0][1], 1);
    EXPECT_EQ(table[1][1], 2);
    EXPECT_EQ(table[2][2], 15);
    EXPECT_EQ(table[3][1], 25);
    EXPECT_EQ(table[1][3], 25);
    EXPECT_EQ(table[3][3], -5);
    EXPECT_EQ(table[4][4], 50);
    EXPECT_EQ(table[4][5], 0);  // numbers beyond column i are ignored
    EXPECT_EQ(table[5][0], 50);
    EXPECT_EQ(table[5][1], 0);  // short row
    EXPECT_EQ(table[19][1], 191);
    EXPECT_EQ(table[1][19], 191);

    CaptureStderr();
    param->InputPairInteraction(file.c_str(), CParam::PAIR_GENERAL);
    GetCapturedStderr();
    EXPECT_TRUE(param->pairLoaded);
    struct Case {
        char a, b;
        int raw, scaled;
    };
    const Case cases[] = {
        {'A', 'A', 5, 1},   {'R', 'A', 1, 0},  {'A', 'R', 1, 0},  {'R', 'R', 2, 0},
        {'N', 'N', 15, 2},  {'D', 'A', -15, -1}, {'D', 'R', 25, 3}, {'D', 'N', 4, 0},
        {'D', 'D', -5, 0},  {'C', 'A', 10, 1},  {'C', 'C', 50, 5},  {'V', 'R', 191, 19},
        {'A', 'V', 190, 19},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(param->getPairInteraction(aa(c.a), aa(c.b), 3.0f), c.scaled) << c.a << c.b;
        EXPECT_EQ(param->getPairInteraction(aa(c.b), aa(c.a), 3.0f), c.scaled) << c.b << c.a;
    }

    // The mutation table is the same format, unscaled.
    CaptureStderr();
    param->InputMutation(file.c_str());
    GetCapturedStderr();
    EXPECT_TRUE(param->mutationLoaded);
    for (const Case& c : cases) EXPECT_EQ(param->getMutation(aa(c.a), aa(c.b)), c.raw);
}

TEST_F(ParamTest, PairTableCodesChooseTheirTable) {
    const std::string file = fixture("pair.param");
    struct Case {
        int code;
        int (*table)(CParam&);
    };
    const Case cases[] = {
        {2, [](CParam& p) { return p.pairInteraction[2][2]; }},
        {5, [](CParam& p) { return p.distPairInteraction[0][2][2]; }},
        {7, [](CParam& p) { return p.distPairInteraction[1][2][2]; }},
        {9, [](CParam& p) { return p.distPairInteraction[2][2][2]; }},
        {11, [](CParam& p) { return p.distPairInteraction[3][2][2]; }},
        {13, [](CParam& p) { return p.distPairInteraction[4][2][2]; }},
        {100, [](CParam& p) { return p.ppiPairInteraction[2][2]; }},
    };
    for (const Case& loaded : cases) {
        CParam p;
        p.config = config.get();
        CaptureStderr();
        p.InputPairInteraction(file.c_str(), loaded.code);
        GetCapturedStderr();
        EXPECT_TRUE(p.pairLoaded);
        for (const Case& c : cases)
            EXPECT_EQ(c.table(p), c.code == loaded.code ? 2 : 0)
                << "loaded " << loaded.code << ", looked at " << c.code;
    }
    // Any other code reads nothing but still counts as loaded.
    CaptureStderr();
    param->InputPairInteraction(file.c_str(), 3);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(param->pairLoaded);
    EXPECT_EQ(param->pairInteraction[2][2], 0);
}

// ------------------------------------------------------------------ singleton file

TEST_F(ParamTest, SingletonFileScalesByHundredWithHalvesUp) {
    CaptureStderr();
    param->InputSingleton(fixture("singleton.param").c_str());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(param->singletonLoaded);
    // "rem 1 2" is a data row here: only "REM" in upper case starts a comment.
    EXPECT_EQ(param->getSingleton(0, 0, 0, 0), 100);
    EXPECT_EQ(param->getSingleton(0, 0, 1, 0), 200);
    EXPECT_EQ(param->getSingleton(0, 0, 2, 0), 0);
    // R: helix c0..c2, strand c0..c2, coil c0..c2; a tenth value is ignored.
    const int r[9] = {29, -28, 1, 0, 150, 0, 0, 0, -123};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(param->getSingleton(1, k / 3, k % 3, 50), r[k]) << k;
    for (int code = 2; code < 20; ++code) {
        EXPECT_EQ(param->getSingleton(code, 0, 0, 0), code * 100);
        EXPECT_EQ(param->getSingleton(code, 0, 1, 0), 0);
    }
}

// ------------------------------------------------------------------ contact capacity

TEST_F(ParamTest, ContactCapacityKeywordsChooseTheTable) {
    config->debug_level = 2;
    param->contactCapacityRows[CParam::LONG][1] = 5;  // cleared when the file opens
    CaptureStdout();
    CaptureStderr();
    param->InputContactCapacity(fixture("contact.param").c_str());
    std::string out = GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(param->contactCapacityLoaded);

    const int rows[3][3] = {{2, 0, 1},   // GENERAL: helix, sheet, loop
                            {2, 0, 0},   // SHORT
                            {0, 1, 1}};  // LONG
    for (int range = 0; range < 3; ++range)
        for (int ss = 0; ss < 3; ++ss)
            EXPECT_EQ(param->contactCapacityRows[range][ss], rows[range][ss]) << range << ss;

    // A row before any keyword: GENERAL loop.
    EXPECT_EQ(param->getContactCapacity(0, 0, 2, 0), 1.0f);
    EXPECT_EQ(param->getContactCapacity(9, 19, 2, 0), 20.0f);
    // SHORT then HELIX.
    EXPECT_EQ(param->getContactCapacity(0, 0, 0, CParam::SHORT), 101.0f);
    EXPECT_EQ(param->getContactCapacity(1, 19, 0, CParam::SHORT), 140.0f);
    EXPECT_EQ(param->getContactCapacity(50, 19, 0, CParam::SHORT), 140.0f);
    // sheet then Long (keywords in any case, in either order).
    EXPECT_EQ(param->getContactCapacity(0, 5, 1, CParam::LONG), 206.0f);
    EXPECT_EQ(param->getContactCapacity(0, 5, 2, CParam::LONG), 306.0f);
    // general + "helixes": GENERAL helix, reals as read.
    EXPECT_EQ(param->getContactCapacity(0, 0, 0, CParam::GENERAL), 0.25f);
    EXPECT_EQ(param->getContactCapacity(1, 0, 0, CParam::GENERAL), 100.0f);
    EXPECT_EQ(param->getContactCapacity(1, 1, 0, CParam::GENERAL), 502.0f);

    std::string expected = "\ncontactCapacity:\n";
    auto row = [](float first, int base) {
        char buf[32];
        std::string line;
        snprintf(buf, sizeof buf, " %.1f", first);
        line += buf;
        for (int i = 1; i < 20; ++i) {
            snprintf(buf, sizeof buf, " %.1f", static_cast<float>(base + i));
            line += buf;
        }
        return line + "\n";
    };
    expected += row(0.25f, 401) + row(100.0f, 501) + "\n";  // helix
    expected += "\n";                                      // sheet: no GENERAL rows
    expected += row(1.0f, 1) + "\n";                       // loop
    EXPECT_EQ(out, expected);
}

TEST_F(ParamTest, ContactCapacityShortRowIsFatal) {
    const std::string file = fixture("contact_short.param");
    const std::string line = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n";
    EXPECT_EXIT(param->InputContactCapacity(file.c_str()), ExitedWithCode(255),
                "^" + literal("fatal error, not enough data in one line in reading file " + file +
                              "\n" + line) + "$");
    // A keyword after white space is a data row, and too short.
    const std::string indented = fixture("contact_indented.param");
    EXPECT_EXIT(param->InputContactCapacity(indented.c_str()), ExitedWithCode(255),
                "^" + literal("fatal error, not enough data in one line in reading file " +
                              indented + "\n HELIX\n") + "$");
}

// ------------------------------------------------------------------ solvent

TEST_F(ParamTest, SolventFilePartitionsAndSections) {
    param->solvent[1][1][0] = 99.0f;  // a short row stores 0 in its missing cells
    CaptureStderr();
    param->InputSolvent(fixture("solvent.param").c_str());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(param->solventLoaded);
    // The second PARTITION line replaces the first; counting stops at "x".
    ASSERT_EQ(param->partitionCount, 3);
    EXPECT_EQ(param->partition[0], 0.1f);
    EXPECT_EQ(param->partition[1], 0.3f);
    EXPECT_EQ(param->partition[2], 1.0f);

    struct Case {
        int residue, partition, ss;
        float expected;
    };
    const Case cases[] = {
        // 0.3 x 100 in single precision is one float step above 30 (see below).
        {0, 0, 0, 10},    {0, 1, 0, 20},   {0, 2, 0, 0x1.e00002p+4f},   {0, 3, 0, 0},  // 4th value ignored
        {1, 0, 0, 50},    {1, 1, 0, 0},    {1, 2, 0, 0},                   // short row
        {0, 0, 1, 100},   {0, 1, 1, 200},  {0, 2, 1, 300},                 // sheet
        {0, 0, 2, -100},  {0, 1, 2, -200}, {0, 2, 2, -300},                // Loop
        {1, 0, 2, 25},    {1, 1, 2, 0},    {1, 2, 2, 700},                 // abc reads 0
        {2, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(param->solvent[c.residue][c.partition][c.ss], c.expected)
            << c.residue << " " << c.partition << " " << c.ss;
    // Lookup through the partitions: A (maxAcc 101) in the sheet section.
    EXPECT_EQ(param->getSolvent(0, 1, 0, 10), 100.0f);
    EXPECT_EQ(param->getSolvent(0, 1, 0, 11), 200.0f);
    EXPECT_EQ(param->getSolvent(0, 1, 0, 150), 300.0f);
}

// Solvent values are multiplied by 100 in single precision: the value is rounded to
// a float first, and the float product is rounded again. Worked by hand:
// - 0.3 = 1.2 x 2^-2 rounds to the float 0x1.333334p-2 = 0.300000011920928955078125;
//   x 100 = 30.0000011920928955078125, and floats in [16, 32) lie 2^-19 apart
//   (1.9073e-6): 1.192e-6 above 30 is past the half step, so 30 + 2^-19.
// - 0.075 = 1.2 x 2^-4 has the same digits, 0.07500000298023223876953125; x 100 =
//   7.500000298..., steps of 2^-21 (4.768e-7) in [4, 8): 2.98e-7 is past the half
//   step, so -0.075 gives -(7.5 + 2^-21).
// - 0.15 = 1.2 x 2^-3: 15.00000059604644775390625, steps of 2^-20 (9.537e-7) in
//   [8, 16): past the half step, so 15 + 2^-20.
// - 0.1 rounds to 0.100000001490116119384765625; x 100 is 1.49e-7 above 10, below
//   the half step of 4.77e-7: exactly 10.
// A double product rounded once would give 30, -7.5, 15 and 10.
TEST_F(ParamTest, SolventValuesAreScaledInSinglePrecision) {
    param->InputSolvent(fixture("solvent_float_product.param").c_str());
    ASSERT_EQ(param->partitionCount, 1);
    EXPECT_EQ(param->solvent[0][0][0], 0x1.e00002p+4f);
    EXPECT_EQ(param->solvent[1][0][0], -0x1.e00002p+2f);
    EXPECT_EQ(param->solvent[2][0][0], 0x1.e00002p+3f);
    EXPECT_EQ(param->solvent[3][0][0], 10.0f);
}

// ------------------------------------------------------------------ numbers that are not finite

// A real of a scoring-table file that is not finite in single precision (or whose
// scaled value is not) ends the run, naming the file and the line.
TEST_F(ParamTest, NonFiniteTableValuesAreFatal) {
    qtest::TempDir dir;
    const std::string twenty = "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 ";
    std::string volumeRow = "A 1";
    for (int k = 0; k < 20; ++k) volumeRow += k == 7 ? " -inf" : " 2";
    using Reader = void (CParam::*)(const char*);
    struct Case {
        const char* what;
        Reader read;
        std::string content;
        std::string message;  // after "<file>:"
    } cases[] = {
        {"singleton", &CParam::InputSingleton, "REM x\nA 0.1 nan\n", "2: number \"nan\" is not finite"},
        {"singleton x 100", &CParam::InputSingleton, "A 1e37\n",
         "1: number \"1e37\" times 100 is not finite in single precision"},
        {"contact capacity", &CParam::InputContactCapacity, "HELIX\n" + twenty + "1e39\n",
         "2: number \"1e39\" is not finite"},
        {"solvent partition", &CParam::InputSolvent, "# c\nPARTITION 0.5 NaN 1\n", "2: number \"NaN\" is not finite"},
        {"solvent value", &CParam::InputSolvent, "PARTITION 1\n" + std::string(400, '9') + "\n",
         "2: number \"9999999999999999999999999999999999999999...\" is not finite"},
        {"solvent x 100", &CParam::InputSolvent, "PARTITION 1\n1e37\n",
         "2: number \"1e37\" times 100 is not finite in single precision"},
        {"volume contact", &CParam::InputVolumeContact, "head\nhead\n" + volumeRow + "\n",
         "3: number \"-inf\" is not finite"},
        {"3D-1D matrix", &CParam::Input3D1DScores, "1 2\n3 inf 4\n", "2: number \"inf\" is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("table.param");
        qtest::writeFile(path, c.content);
        EXPECT_EXIT((param.get()->*c.read)(path.c_str()), ExitedWithCode(255),
                    "^" + literal(path + ":" + c.message) + "\n$");
    }
}

// 3.4028235e38 lies above FLT_MAX (3.40282347e38) but below the least magnitude
// that rounds to an infinite float (2^128 - 2^103 = 3.40282357e38): it is FLT_MAX.
// The same holds for the singleton value 3.4028235e36 times 100 (the double
// product 3.4028235e38); rounded to an int it saturates.
TEST_F(ParamTest, ValuesRoundingToFloatMaxAreAccepted) {
    qtest::TempDir dir;
    qtest::writeFile(dir.file("h3p2.mtx"), "3.4028235e38 -3.4028235e38 1\n");
    param->Input3D1DScores(dir.file("h3p2.mtx").c_str());
    EXPECT_EQ(param->scores3D1D[0][0], FLT_MAX);
    EXPECT_EQ(param->scores3D1D[0][1], -FLT_MAX);
    EXPECT_EQ(param->scores3D1D[0][2], 1.0f);
    qtest::writeFile(dir.file("singleton.param"), "A 3.4028235e36 -3.4028235e36 0.5\n");
    param->InputSingleton(dir.file("singleton.param").c_str());
    EXPECT_EQ(param->singleton[0][0][0], INT_MAX);
    EXPECT_EQ(param->singleton[0][0][1], INT_MIN);
    EXPECT_EQ(param->singleton[0][0][2], 50);
}

// ------------------------------------------------------------------ volume contact

TEST_F(ParamTest, VolumeContactTermsFollowAlphabeticalOrder) {
    CaptureStderr();
    param->InputVolumeContact(fixture("volContact.param").c_str());
    EXPECT_EQ(GetCapturedStderr(), "");
    const char* alphabetical = "ACDEFGHIKLMNPQRSTVWY";
    int a = aa('A'), c = aa('C');
    EXPECT_EQ(param->getVolumeSolvent(a), 1.5f);
    EXPECT_EQ(param->getVolumeSolvent(c), 2.5f);
    for (int k = 1; k <= 20; ++k) {
        int column = aa(alphabetical[k - 1]);
        EXPECT_EQ(param->getVolumeContact(a, column), 10.0f * k) << alphabetical[k - 1];
        EXPECT_EQ(param->getVolumeContact(c, column), 10.0f * k) << alphabetical[k - 1];
    }
    EXPECT_EQ(param->volumeContact[a][20], 210.0f);  // term 21: the residue of code 20
    EXPECT_EQ(param->volumeContact[c][20], 0.0f);    // row with 20 terms only
    // Rows labelled c (lower case), B and X have no row in the tables.
    for (int r = 0; r < 20; ++r) {
        if (r == a || r == c) continue;
        EXPECT_EQ(param->getVolumeSolvent(r), 0.0f) << r;
        EXPECT_EQ(param->getVolumeContact(r, a), 0.0f) << r;
    }
}

TEST_F(ParamTest, VolumeContactRowWithoutTwentyOneRealsIsFatal) {
    const std::string file = fixture("volContact_short.param");
    EXPECT_EXIT(param->InputVolumeContact(file.c_str()), ExitedWithCode(255),
                "^" + literal("something is wrong with " + file + "\n") + "$");
}

// ------------------------------------------------------------------ 3D-1D matrix

TEST_F(ParamTest, ThreeDOneDMatrixLinesAndWords) {
    CaptureStderr();
    param->scores3D1D[2][1] = 42.0f;
    param->scores3D1D[1][0] = 43.0f;
    param->Input3D1DScores(fixture("h3p2.mtx").c_str());
    const std::string message = "Error while converting string to double in H3P2 \n";
    // The empty line, "abc" and the line end after a trailing blank.
    EXPECT_EQ(GetCapturedStderr(), message + message + message);
    EXPECT_TRUE(param->scores3D1DLoaded);
    EXPECT_EQ(param->scores3D1D[0][0], 1.0f);
    EXPECT_EQ(param->scores3D1D[0][1], 2.0f);
    EXPECT_EQ(param->scores3D1D[0][2], -3.5f);
    EXPECT_EQ(param->scores3D1D[1][0], 43.0f);  // the empty line is row 1
    EXPECT_EQ(param->scores3D1D[2][0], 4.0f);
    EXPECT_EQ(param->scores3D1D[2][1], 42.0f);  // unchanged
    EXPECT_EQ(param->scores3D1D[2][2], 6.0f);
    EXPECT_EQ(param->scores3D1D[3][0], 7.0f);   // a tab is part of the word "7\t8"
    EXPECT_EQ(param->scores3D1D[3][1], 9.0f);
}

TEST_F(ParamTest, ThreeDOneDMatrixLongLinesAreSplitAndExtraLinesIgnored) {
    qtest::TempDir dir;
    std::string text;
    for (int i = 0; i < 100; ++i) text += "1 ";       // 200 characters: 199, then " \n"
    text += "\n";
    text += "5\n";
    for (int i = 0; i < 99; ++i) text += "2 ";        // exactly 199 characters: one row
    text += "2\n";
    text += "6\n";
    for (int i = 0; i < 45; ++i) text += "8\n";        // rows beyond 42 are ignored
    qtest::writeFile(dir.file("m.mtx"), text);
    CaptureStderr();
    param->Input3D1DScores(dir.file("m.mtx").c_str());
    EXPECT_EQ(GetCapturedStderr(), "Error while converting string to double in H3P2 \n");
    for (int c = 0; c < 21; ++c) EXPECT_EQ(param->scores3D1D[0][c], 1.0f) << c;
    EXPECT_EQ(param->scores3D1D[1][0], 0.0f);
    EXPECT_EQ(param->scores3D1D[2][0], 5.0f);
    for (int c = 0; c < 21; ++c) EXPECT_EQ(param->scores3D1D[3][c], 2.0f) << c;
    EXPECT_EQ(param->scores3D1D[4][0], 6.0f);
    EXPECT_EQ(param->scores3D1D[5][0], 8.0f);
    EXPECT_EQ(param->scores3D1D[41][0], 8.0f);
    EXPECT_EQ(param->scores3D1D[41][1], 0.0f);
}

// ------------------------------------------------------------------ loading every table

TEST_F(ParamTest, MissingFilesAreReportedAndTheRunGoesOn) {
    qtest::TempDir dir;
    config->ParamPath = dir.path() + "/";
    config->UseVolume = true;
    config->UseDistanceDependentContact = true;
    const std::string d = config->ParamPath;
    auto pair = [&](const char* name) {
        return "InputPairTable: " + d + name + "\ncan not open file " + d + name + " ";
    };
    const std::string expected =
        "Error opening file: " + d + "h3p2matrix.mtx\n" + pair("pairwise.param") +
        pair("ppi_pairwise.param") + pair("gonnet.param") + "cannot open file " + d +
        "singleton.param for read" + "can not open " + d + "contact.param for read\n" +
        "can not open " + d + "solvent.param for read\n" + "WARNING: cannot open " + d +
        "volContact.param for read!\n" + pair("pairwise_d5.param") + pair("pairwise_d7.param") +
        pair("pairwise_d9.param") + pair("pairwise_d11.param") + pair("pairwise_d13.param");
    CaptureStderr();
    param->LoadTables();
    EXPECT_EQ(GetCapturedStderr(), expected);
    // Pair and mutation tables count as loaded; the others do not.
    EXPECT_TRUE(param->pairLoaded);
    EXPECT_TRUE(param->mutationLoaded);
    EXPECT_FALSE(param->singletonLoaded);
    EXPECT_FALSE(param->contactCapacityLoaded);
    EXPECT_FALSE(param->solventLoaded);
    EXPECT_FALSE(param->scores3D1DLoaded);
    CaptureStderr();
    EXPECT_EQ(param->getPairInteraction(1, 2, 4.0f), 0);
    EXPECT_EQ(param->getMutation(1, 2), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(ParamTest, OptionalTablesFollowTheirSwitches) {
    qtest::TempDir dir;
    config->ParamPath = dir.path() + "/";
    CaptureStderr();
    param->LoadTables();
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("gonnet.param"), std::string::npos);
    EXPECT_EQ(err.find("volContact.param"), std::string::npos);
    EXPECT_EQ(err.find("pairwise_d"), std::string::npos);
}

TEST_F(ParamTest, ExampleTablesLoadWithoutAWarning) {
    config->ParamPath = qtest::examplePath("params/");
    config->UseVolume = true;
    config->UseDistanceDependentContact = true;
    CaptureStdout();
    CaptureStderr();
    param->LoadTables();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout(), "");
    std::string expected;
    for (const char* name : {"pairwise.param", "ppi_pairwise.param", "gonnet.param",
                             "pairwise_d5.param", "pairwise_d7.param", "pairwise_d9.param",
                             "pairwise_d11.param", "pairwise_d13.param"})
        expected += "InputPairTable: " + config->ParamPath + name + "\n";
    EXPECT_EQ(err, expected);
    for (int i = 0; i < PARAM_TABLE_FILE_COUNT; ++i) {
        if (PARAM_TABLE_FILES[i].loaded) {
            EXPECT_TRUE((*param).*(PARAM_TABLE_FILES[i].loaded)) << PARAM_TABLE_FILES[i].name;
        }
    }

    // Values worked out from the first rows of the files.
    int A = aa('A'), R = aa('R'), C = aa('C');
    EXPECT_EQ(param->pairInteraction[A][A], -118);       // -1181 x 0.1
    EXPECT_EQ(param->pairInteraction[R][A], -79);        // -795 x 0.1 = -79.5, halves up
    EXPECT_EQ(param->pairInteraction[A][R], -79);
    EXPECT_EQ(param->ppiPairInteraction[A][A], 14);      // 143
    EXPECT_EQ(param->distPairInteraction[0][A][A], -11);  // -109
    EXPECT_EQ(param->distPairInteraction[0][R][A], 15);   // 153
    EXPECT_EQ(param->distPairInteraction[4][R][R], -7);   // -69
    EXPECT_EQ(param->mutation[A][A], -24);
    EXPECT_EQ(param->singleton[A][0][0], -13);           // -0.129
    EXPECT_EQ(param->singleton[A][1][2], 31);            // 0.311
    EXPECT_EQ(param->partitionCount, 8);
    EXPECT_EQ(param->partition[0], 0.05f);
    EXPECT_EQ(param->partition[7], 1.0f);
    EXPECT_FLOAT_EQ(param->solvent[A][0][0], -9.5f);     // -0.095
    EXPECT_FLOAT_EQ(param->solvent[R][1][0], 7.7f);      // 0.077
    EXPECT_EQ(param->contactCapacityRows[CParam::GENERAL][0], 16);
    EXPECT_EQ(param->contactCapacityRows[CParam::SHORT][0], 8);
    EXPECT_EQ(param->contactCapacityRows[CParam::LONG][0], 13);
    EXPECT_EQ(param->scores3D1D[0][0], 14.865f);
    EXPECT_EQ(param->scores3D1D[41][0], -5.539f);
    EXPECT_EQ(param->scores3D1D[41][20], 9.841f);
    EXPECT_EQ(param->volumeSolvent[A], -14.0f);
    EXPECT_EQ(param->volumeContact[A][A], -118.1f);
    EXPECT_EQ(param->volumeContact[A][C], -155.0f);
    EXPECT_EQ(param->volumeContact[A][20], 0.0f);
    EXPECT_EQ(param->volumeSolvent[R], 37.1f);
}

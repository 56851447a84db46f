// The integer-programming restraint engine: its restraint score matrix, the scores
// it hands to the solver, its verification and the restraint energy it reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NMRalignment.h"
#include "NMRseq.h"
#include "config.h"
#include "engine_fixture.h"
#include "nmr_fixture.h"
#include "template.h"
#include "test_support.h"

namespace {

// A template of 30 residues with three cores and a query of 30 residues with
// restraints; the placements of the cores are set by hand.
//
//   core 0: residues 2..8   placements -3 (virtual), 0, 3, 10
//   core 1: residues 20..21 placements 6, 12, 14, 30 (virtual)
//   core 2: residues 25..26 placements 18, 22
//   linked: (0, 1) and (0, 2); (1, 2) is not.
//
// C-alpha atoms lie 100 apart along x except: residues 2 (0,0,0), 3 (0,0,50),
// 7 (7,0,0), 8 (7.25,0,50), 12 (0,0,3), 20 (0,7,0), 21 (7,-7.25,0), 26 (7,-7.25,3).
// Residue pairs at least 5 apart that score: (2,7) 7.0 -> -1, (3,8) 7.25 -> -0.5,
// (2,20) 7.0 -> -1, (7,21) 7.25 -> -0.5, (21,26) 3.0 -> -1; every other pair of
// core residues lies beyond 7.5.
const char* const kRestraints =
    "0 ALA CA 5 ALA CA 1 5\n"
    "4 ALA CA 9 ALA CA 1 5\n"
    "3 ALA CB 8 ALA CB 1 5\n"
    "10 ALA CA 16 ALA CA 1 5\n"
    "11 ALA CA 16 ALA CB 1 5\n"
    "0 ALA CA 12 ALA CA 1 5\n"
    "8 ALA CA 15 ALA CA 1 5\n"
    "10 ALA CA 6 ALA CA 1 5\n"
    "13 ALA CA 19 ALA CA 1 5\n"
    "2 ALA CA 20 ALA CA 1 5\n"
    "7 ALA CA 21 ALA CA 1 5\n"
    "21 ALA CA 26 ALA CA 1 5\n"
    "2 ALA CA 12 ALA CA 1 5\n";

struct Placed : nmrtest::NMRWorld {
    NMRALIGNMENT* engine = nullptr;

    Placed() : NMRWorld(kRestraints) {
        for (int t = 0; t < 30; ++t) setCA(t, 100.0f * t, 0, 0);
        setCA(2, 0, 0, 0);
        setCA(3, 0, 0, 50);
        setCA(7, 7, 0, 0);
        setCA(8, 7.25f, 0, 50);
        setCA(12, 0, 0, 3);
        setCA(20, 0, 7, 0);
        setCA(21, 7, -7.25f, 0);
        setCA(26, 7, -7.25f, 3);

        const int heads[3] = {2, 20, 25}, tails[3] = {8, 21, 26};
        temp->coreSize = 3;
        for (int c = 0; c < 3; ++c) {
            CORE& core = temp->cores[c];
            core.head = static_cast<short>(heads[c]);
            core.tail = static_cast<short>(tails[c]);
            core.length = static_cast<short>(tails[c] - heads[c] + 1);
            core.type = 0;
            for (int t = heads[c]; t <= tails[c]; ++t) temp->residues[t].coreIndex = static_cast<short>(c);
        }
        temp->linkGraph[0][1] = temp->linkGraph[1][0] = 1;
        temp->linkGraph[0][2] = temp->linkGraph[2][0] = 2;

        config->weightNMR = 2;
        config->UseEndGap = false;
        config->CalcZScore = false;
        engine = new NMRALIGNMENT(temp, nmr, param);
        engine->setConfig(config);
        const std::vector<std::vector<int>> domains = {{-3, 0, 3, 10}, {6, 12, 14, 30}, {18, 22}};
        for (int c = 0; c < 3; ++c) {
            engine->domain[c] = domains[c];
            engine->domainSize[c] = static_cast<int>(domains[c].size());
            engine->alignScore[c].assign(domains[c].size(), ALIGNSCORE{});
        }
    }
    ~Placed() { delete engine; }

    void setCA(int t, float x, float y, float z) {
        temp->residues[t].CA[0] = x;
        temp->residues[t].CA[1] = y;
        temp->residues[t].CA[2] = z;
    }
};

std::vector<float> entries(const float* scores, size_t n) {
    return scores ? std::vector<float>(scores, scores + n) : std::vector<float>();
}

// Expected entries, weighted by weightNMR 2 (worked out from the table above):
//   core 0 at 0: (0,5) on (2,7) -> -1; at 3: (3,8) on (2,7) -> -1 and (4,9) on
//   (3,8) -> -0.5; at 10: (11,16) on (3,8) -> -0.5.
//   cores 0, 1 at (0, 12): (0,12) on (2,20) -> -1; at (3, 14): (8,15) on (7,21)
//   -> -0.5; at (10, 6): (6,10) on (20,2), the pair named the other way -> -1.
TEST(NMRAlignmentScores, RestraintMatrices) {
    Placed w;
    w.engine->CalcNMRScore();
    const NMRALIGNMENT& e = *w.engine;
    EXPECT_EQ(entries(e.restraintScores(0, 0), 4), (std::vector<float>{0, -2, -3, -1}));
    EXPECT_EQ(entries(e.restraintScores(1, 1), 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(entries(e.restraintScores(2, 2), 2), (std::vector<float>{0, 0}));
    EXPECT_EQ(entries(e.restraintScores(0, 1), 16),
              (std::vector<float>{0, 0, 0, 0, 0, -2, 0, 0, 0, 0, -1, 0, -2, 0, 0, 0}));
    EXPECT_EQ(entries(e.restraintScores(0, 2), 8), (std::vector<float>(8, 0.0f)));
    // Not linked: no entry, although (13,19) on (21,26) would score at (12, 18).
    EXPECT_EQ(e.restraintScores(1, 2), nullptr);
    EXPECT_EQ(e.restraintScores(1, 0), nullptr);

    // weightNMR 0: every entry exists and is 0.
    w.config->weightNMR = 0;
    w.engine->CalcNMRScore();
    EXPECT_EQ(entries(e.restraintScores(0, 0), 4), (std::vector<float>(4, 0.0f)));
    EXPECT_EQ(entries(e.restraintScores(0, 1), 16), (std::vector<float>(16, 0.0f)));
}

TEST(NMRAlignmentScores, PrepareScoreAddsTheRestraintScores) {
    Placed w;
    NMRALIGNMENT& e = *w.engine;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < e.domainSize[c]; ++k) e.alignScore[c][k].weightedScore = 100.0f * c + k;
    e.gapScore[0].assign(16, 0.5f);
    e.gapScore[1].assign(8, 0.25f);
    e.coreInteraction[0][1].resize(16);
    for (int x = 0; x < 16; ++x) e.coreInteraction[0][1][x] = 10.0f + x;
    e.coreInteraction[0][2].resize(8);
    for (int x = 0; x < 8; ++x) e.coreInteraction[0][2][x] = 20.0f + x;
    e.CalcNMRScore();

    float* single[CoreALIGNMENT::MAX_CORES] = {nullptr};
    float* pair[CoreALIGNMENT::MAX_CORES][CoreALIGNMENT::MAX_CORES] = {{nullptr}};
    IPALIGNMENT* base = &e;  // the solver's scores come through the virtual slot
    base->PrepareScore(single, pair);

    EXPECT_EQ(entries(single[0], 4), (std::vector<float>{0, 1 - 2, 2 - 3, 3 - 1}));
    EXPECT_EQ(entries(single[1], 4), (std::vector<float>{100, 101, 102, 103}));
    EXPECT_EQ(entries(single[2], 2), (std::vector<float>{200, 201}));
    const float r01[16] = {0, 0, 0, 0, 0, -2, 0, 0, 0, 0, -1, 0, -2, 0, 0, 0};
    std::vector<float> expected01, expected02;
    for (int x = 0; x < 16; ++x) expected01.push_back(10.0f + x + 0.5f + r01[x]);
    for (int x = 0; x < 8; ++x) expected02.push_back(20.0f + x);
    EXPECT_EQ(entries(pair[0][1], 16), expected01);
    EXPECT_EQ(entries(pair[0][2], 8), expected02);
    // Consecutive but not linked: the gap scores only.
    EXPECT_EQ(entries(pair[1][2], 8), (std::vector<float>(8, 0.25f)));
    EXPECT_EQ(pair[1][0], nullptr);

    for (auto& s : single) delete[] s;
    for (auto& row : pair)
        for (auto& p : row) delete[] p;
}

// Chosen: core 0 at 3 (index 2), core 1 at 14 (index 2), core 2 at 18 (index 0).
// Records of the chosen placements: profile mutation 1, profile singleton 2,
// internal pair 3, SS match 4, contact capacity 5. Weights: mutation 1, singleton 1,
// pair 0.5, secondary structure 2, contact capacity off; end gaps off.
//   mutation 3, singleton 6, secondary structure -24, contact capacity 0,
//   pair 9 x 0.5 + interactions 20 + 24 = 48.5, gap 0.5 + 0.25 = 0.75,
//   restraint total -3 + 0 + 0 + (-1) + 0 = -4; total 30.25.
struct Verified : Placed {
    Verified() {
        NMRALIGNMENT& e = *engine;
        config->weightMutation = 1;
        config->weightSingleton = 1;
        config->weightPair = 0.5f;
        config->weightSStruct = 2;
        config->UseContactCapacity = false;
        const int chosen[3] = {2, 2, 0};
        for (int c = 0; c < 3; ++c) {
            e.coreAlignment[c] = chosen[c];
            ALIGNSCORE& r = e.alignScore[c][chosen[c]];
            r.profileMutation = 1, r.profileSingleton = 2, r.internalPair = 3, r.ssMatch = 4;
            r.contactCapacity = 5;
        }
        e.gapScore[0].assign(16, 0.5f);
        e.gapScore[1].assign(8, 0.25f);
        e.coreInteraction[0][1].assign(16, 0.0f);
        e.coreInteraction[0][1][2 * 4 + 2] = 20;
        e.coreInteraction[0][2].assign(8, 0.0f);
        e.coreInteraction[0][2][2 * 2 + 0] = 24;
        e.CalcNMRScore();
    }
    std::vector<std::string> errorLines() {
        std::vector<std::string> out;
        for (const std::string& l : qtest::splitLines(errorLog()))
            if (l.rfind("WARNING:configuration file", 0) != 0) out.push_back(l);
        return out;
    }
};

TEST(NMRAlignmentVerification, RecomputesTheComponentsWithTheRestraintTotal) {
    Verified w;
    NMRALIGNMENT& e = *w.engine;
    e.finalAlignScore = 30.25f;
    EXPECT_FLOAT_EQ(e.verifyAlignResult(), 30.25f);
    EXPECT_FLOAT_EQ(e.restraintTotal, -4);
    EXPECT_FLOAT_EQ(e.wMutationScore, 3);
    EXPECT_FLOAT_EQ(e.wSingletonScore, 6);
    EXPECT_FLOAT_EQ(e.wSSScore, -24);
    EXPECT_FLOAT_EQ(e.wContactCapacityScore, 0);
    EXPECT_FLOAT_EQ(e.wPairScore, 48.5f);
    EXPECT_FLOAT_EQ(e.wGapScore, 0.75f);
    EXPECT_TRUE(w.errorLines().empty());

    // A difference of exactly 5 passes; beyond it the message is logged.
    e.finalAlignScore = 35.25f;
    e.verifyAlignResult();
    EXPECT_TRUE(w.errorLines().empty());
    e.finalAlignScore = 40.25f;
    EXPECT_FLOAT_EQ(e.verifyAlignResult(), 40.25f);
    EXPECT_EQ(w.errorLines(), (std::vector<std::string>{"inconsistent total score between 1abcA and query, diff=10.0"}));

    // A failed engine: 1e31 and nothing recomputed.
    e.noValidAlignment = true;
    e.restraintTotal = 123;
    EXPECT_EQ(e.verifyAlignResult(), ALIGNMENT::INF);
    EXPECT_EQ(e.restraintTotal, 123);
}

TEST(NMRAlignmentVerificationDeathTest, NoCorePlaced) {
    EXPECT_EXIT(
        {
            Verified w;
            for (int c = 0; c < 3; ++c) w.engine->coreAlignment[c] = -1;
            w.engine->verifyAlignResult();
        },
        ::testing::ExitedWithCode(255), "no valid alignment found for template 1abcA and sequence query");
}

// The identity alignment puts every restrained pair on its own positions; the
// pairs with both residues inside cores and more than 4 apart:
//   (3,8) -0.5, (2,20) -1, (7,21) -0.5, (21,26) -1; (2,12) lies at 3.0 but residue
//   12 is in no core. Restraint energy -3.
TEST(NMRAlignmentScores, ReportedRestraintEnergyIsWeightedIntoTheTotal) {
    Placed w;
    NMRALIGNMENT& e = *w.engine;
    for (int i = 0; i < 30; ++i) e.temp2seq[i] = e.seq2temp[i] = i;
    const int chosen[3] = {1, 1, 0};
    for (int c = 0; c < 3; ++c) e.coreAlignment[c] = chosen[c];

    w.config->weightNMR = 0;
    e.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(e.alignRes.restraintEnergy, -3);
    const float unweighted = e.alignRes.totalEnergy;

    w.config->weightNMR = 2;
    e.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(e.alignRes.restraintEnergy, -3);
    EXPECT_FLOAT_EQ(e.alignRes.totalEnergy, unweighted - 6);
}

TEST(NMRAlignmentScores, DescriptorAndName) {
    Placed w;
    w.config->UsePSP = w.config->UsePSM = w.config->UseSS = true;
    w.config->UseEndGap = true;
    w.config->UseContactCapacity = true;
    w.config->UseVolume = true;
    w.config->weightNMR = 1.5f;
    char buffer[ALIGNMENT::METHOD_BUFFER_SIZE] = "old text";
    ALIGNMENT* base = w.engine;
    base->GetMethod(buffer);
    EXPECT_STREQ(buffer,
                 "PAIRWISE+CoreAlign+PSP+PSM+SS+Gap+EndGap+ContactCapacity+UseVolume"
                 "+wMutate=0.000+wSingle=0.000+wLoopGap=0.000+wPair=0.000+wSS=0.000+wContactCap=0.000"
                 "+NMR+wNMR=1.500");
    EXPECT_STREQ(base->GetClassName(), "NMRALIGNMENT");
}

}  // namespace

namespace {

// The whole engine on the small template: its own placements, the solve and the
// verification. Every weight but weightNMR (2) is 0, so the optimum is the least
// restraint energy of placements that do not overlap, and the verification must
// recompute it.
TEST(NMRAlignmentRun, TheSolveMinimisesTheRestraintEnergy) {
    Placed w;
    w.config->debug_level = 0;
    NMRALIGNMENT& e = *w.engine;
    for (int c = 0; c < 3; ++c) e.domain[c].clear(), e.domainSize[c] = 0, e.alignScore[c].clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(e.Initialize());
    ASSERT_TRUE(e.Thread());
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(e.noValidAlignment);
    ASSERT_NE(e.restraintScores(0, 0), nullptr);
    // The best placements without overlap: core 0 at 0 with core 1 at 12 (-2 inside
    // core 0, -2 between them), or core 0 at 3 with core 1 at 14 (-3 and -1).
    EXPECT_FLOAT_EQ(e.finalAlignScore, -4);
    EXPECT_FLOAT_EQ(e.restraintTotal, -4);
    EXPECT_EQ(w.errorLog().find("inconsistent"), std::string::npos) << w.errorLog();
}

}  // namespace

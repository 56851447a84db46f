// The integer-programming engine: placement scores with interface residues and
// internal links, core interaction matrices, the scores handed to the solver, the
// solve itself (enumeration and the COIN-OR path) on hand-worked templates, the
// verification, failures, and a real example chain threaded onto its own template.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IPalignment.h"
#include "engine_fixture.h"
#include "config_fixture.h"
#include "template.h"

namespace {

using enginetest::World;

constexpr float INF = 1e31f;

// Residue code of a letter, for the scoring tables.
int code(char c) { return residueCode(c); }

// A hand-built threading world: background letters, cores and links set by hand,
// gap and filter settings that keep the placements easy to follow.
struct IPWorld : World {
    IPWorld(const std::string& templateLetters, const std::string& queryLetters)
        : World(templateLetters, queryLetters) {
        config->MaxLoopSize = 3;
        config->weightGapPenalty = 1;
        config->CalcZScore = false;
        config->FitFilter = false;
        config->SSFilter = false;
        config->LoopFinder = false;
    }

    // Cores given by (head, length); residue core indices follow.
    void setCores(const std::vector<std::pair<int, int>>& cores) {
        temp->coreSize = static_cast<int>(cores.size());
        for (size_t k = 0; k < cores.size(); ++k) {
            CORE& c = temp->cores[k];
            c.head = static_cast<short>(cores[k].first);
            c.length = static_cast<short>(cores[k].second);
            c.tail = static_cast<short>(cores[k].first + cores[k].second - 1);
            c.minLoopLen = 0;
            c.type = 0;
            for (int t = c.head; t <= c.tail; ++t) temp->residues[t].coreIndex = static_cast<short>(k);
        }
    }

    // A link between residues r1 < r2: local when both lie in one core, else stored
    // in the right list of the first core and the left list of the second.
    void addLink(int r1, int r2, float value, float vol12 = 0, float vol21 = 0) {
        const int c1 = temp->residues[r1].coreIndex;
        const int c2 = temp->residues[r2].coreIndex;
        ASSERT_GE(c1, 0);
        ASSERT_GE(c2, c1);
        CORE& a = temp->cores[c1];
        CORE& b = temp->cores[c2];
        LINK link{value, vol12, vol21, static_cast<short>(c1), static_cast<short>(r1 - a.head),
                  static_cast<short>(c2), static_cast<short>(r2 - b.head), static_cast<short>(r1),
                  static_cast<short>(r2)};
        if (c1 == c2) {
            a.localLinks[a.localLinkNum++] = link;
        } else {
            a.rightLinks[a.rightLinkNum++] = link;
            b.leftLinks[b.leftLinkNum++] = link;
            temp->linkGraph[c2][c1]++;
        }
        temp->linkGraph[c1][c2]++;
    }

    void interfaceAt(int t) { makeInterface(t, "W", "H", 0); }

    std::unique_ptr<IPALIGNMENT> engine() {
        std::unique_ptr<IPALIGNMENT> e(new IPALIGNMENT(temp, seq, param));
        e->setConfig(config);
        return e;
    }
};

// Query letters: 'G' everywhere except the given (position, letter) entries.
std::string query(int length, const std::vector<std::pair<int, char>>& marks) {
    std::string q(length, 'G');
    for (const auto& m : marks) q[m.first] = m.second;
    return q;
}

// Placement (query position) chosen for each core.
std::vector<int> chosenPositions(IPALIGNMENT& e) {
    std::vector<int> out;
    for (int c = 0; c < e.coreNum(); ++c) out.push_back(e.chosenPosition(c));
    return out;
}

// ---------------------------------------------------------------------------
// Two cores, enumeration. Template of 26 'A' residues with core 0 = 4..7 and
// core 1 = 14..17; interface residues 5 and 15 (both 'W'); one link between
// residue 6 (core 0, offset 2) and residue 14 (core 1, offset 0).
// Tables: mutation[W][W] = -10, mutation[W][F] = -8, pair[C][C] = -6; weights
// mutation 1, pair 1, everything else 0. Query of 30 residues: W at 5 and 17,
// F at 9, C at 10 and 16.
//
// Core 0 at p scores mutation[W][q(p+1)]: p = 4 -> -10, p = 8 -> -8, else 0.
// Core 1 at m scores mutation[W][q(m+1)]: m = 16 -> -10, else 0.
// With MaxLoopSize 3 core 1 follows core 0 at p + 7 .. p + 13, so both p = 4 and
// p = 8 allow m = 16. The link scores pair[q(p+2)][q(m)]: only p = 8, m = 16 hits
// C and C (-6). Totals: (4, 16) = -20, (8, 16) = -8 - 10 - 6 = -24, the optimum;
// a search without the pair term would take (4, 16).
struct TwoCores : IPWorld {
    TwoCores() : IPWorld(std::string(26, 'A'),
                         query(30, {{5, 'W'}, {17, 'W'}, {9, 'F'}, {10, 'C'}, {16, 'C'}})) {
        config->weightMutation = 1;
        config->weightPair = 1;
        param->mutation[code('A')][code('W')] = 0;
        param->mutation[code('W')][code('W')] = -10;
        param->mutation[code('W')][code('F')] = -8;
        param->pairInteraction[code('C')][code('C')] = -6;
        setCores({{4, 4}, {14, 4}});
        temp->residues[5].aa = static_cast<short>(code('W'));
        temp->residues[15].aa = static_cast<short>(code('W'));
        interfaceAt(5);
        interfaceAt(15);
        addLink(6, 14, 5.0f);
    }
};

TEST(IPAlignmentThread, PairTermDecidesTwoCoreOptimumByEnumeration) {
    TwoCores w;
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(e->Thread());
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(e->noValidAlignment);
    EXPECT_EQ(chosenPositions(*e), (std::vector<int>{8, 16}));
    EXPECT_FLOAT_EQ(e->finalAlignScore, -24.0f);
    EXPECT_EQ(e->getBranchNodeNum(), -1);  // two cores: enumerated
    // Verification: mutation -18, pair -6 (the interaction), no gaps.
    EXPECT_FLOAT_EQ(e->wMutationScore, -18.0f);
    EXPECT_FLOAT_EQ(e->wPairScore, -6.0f);
    EXPECT_FLOAT_EQ(e->wGapScore, 0.0f);
    EXPECT_NE(err.find("Gap score = 0.000000\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Failed to Solve the IP"), std::string::npos);
    EXPECT_EQ(w.errorLog().find("inconsistent"), std::string::npos);
    // The verification leaves the template without gap edges.
    EXPECT_FALSE(w.temp->gapEdgeAdded);
    EXPECT_EQ(w.temp->linkGraph[0][1], 1);

    // The residue alignment puts every core residue on its chosen position.
    e->CalcDetailedAlignment();
    for (int t = 4; t <= 7; ++t) EXPECT_EQ(e->temp2seq[t], 8 + t - 4);
    for (int t = 14; t <= 17; ++t) EXPECT_EQ(e->temp2seq[t], 16 + t - 14);

    // Post-threading: the energy of the alignment counts the pair energy with
    // weightPair (total -18 - 6 = -24, column 15 of the result record), and the
    // final-result line carries the solve's score.
    const std::string outFile = w.dir.file("out.txt");
    testing::internal::CaptureStdout();
    e->PostThread(false, outFile.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(e->alignRes.totalEnergy, -24.0f);
    EXPECT_FLOAT_EQ(e->alignRes.pairEnergy, -6.0f);
    std::string line = qtest::readFile(outFile);
    EXPECT_EQ(line.rfind("0 -1 -24.000000 ", 0), 0u) << line;
    EXPECT_NE(line.find(" solved sucessfully\n"), std::string::npos) << line;
    std::vector<std::string> record = qtest::splitLines(qtest::readFile(w.dir.file("Corvanth_result.dat")));
    ASSERT_GE(record.size(), 1u);
    EXPECT_NE(record[0].find("\tPAIRWISE+CoreAlign+"), std::string::npos) << record[0];
    std::vector<std::string> columns;
    size_t start = 0, tab;
    while ((tab = record[0].find('\t', start)) != std::string::npos) {
        columns.push_back(record[0].substr(start, tab - start));
        start = tab + 1;
    }
    columns.push_back(record[0].substr(start));
    ASSERT_EQ(columns.size(), 29u);
    EXPECT_EQ(columns[14], "-24");
}

// ---------------------------------------------------------------------------
// Five cores: the COIN-OR path. Template of 60 'A' residues with cores at 2, 12,
// 22, 32 and 42 (length 4 each), interface residue head + 1 ('W') in every core,
// and one link between the non-neighbours core 2 (residue 24, offset 2) and core
// 4 (residue 42, offset 0). Query of 64 residues: W at 3, 13, 23, 33, 43 (each
// core's native head + 1), F at 26, C at 27 and 42.
//
// Native placements score 5 x -10 = -50. Core 2 at 25 puts its 'W' on F (-8) and
// its link residue on C at 27, with core 4 at 42 on C: pair -6, so -48 - 6 = -54.
// MaxLoopSize 3 lets core 2 move to 25 (core 1 at 12 allows 19 .. 25, and 25
// allows core 3 from 32). No other placement set reaches -54: only W and F score,
// the only C pair is (27, 42), and five W-scoring cores need the native order.
struct FiveCores : IPWorld {
    FiveCores() : IPWorld(std::string(60, 'A'),
                          query(64, {{3, 'W'}, {13, 'W'}, {23, 'W'}, {33, 'W'}, {43, 'W'},
                                     {26, 'F'}, {27, 'C'}, {42, 'C'}})) {
        config->weightMutation = 1;
        config->weightPair = 1;
        param->mutation[code('W')][code('W')] = -10;
        param->mutation[code('W')][code('F')] = -8;
        param->pairInteraction[code('C')][code('C')] = -6;
        setCores({{2, 4}, {12, 4}, {22, 4}, {32, 4}, {42, 4}});
        for (int k = 0; k < 5; ++k) {
            const int t = 2 + 10 * k + 1;
            temp->residues[t].aa = static_cast<short>(code('W'));
            interfaceAt(t);
        }
        addLink(24, 42, 5.0f);
    }
};

TEST(IPAlignmentThread, FiveCoresSolvedThroughTheIntegerProgram) {
    FiveCores w;
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(e->Thread());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(e->noValidAlignment) << err;
    EXPECT_EQ(chosenPositions(*e), (std::vector<int>{2, 12, 25, 32, 42}));
    EXPECT_NEAR(e->finalAlignScore, -54.0f, 1e-3);
    EXPECT_GE(e->getBranchNodeNum(), 0);  // the solver ran
    EXPECT_FLOAT_EQ(e->wPairScore, -6.0f);
    EXPECT_NE(out.find("constructing constraints between x and y..."), std::string::npos);
    EXPECT_NE(err.find("Status of exit of clp : 0\n"), std::string::npos) << err;
    EXPECT_EQ(w.errorLog().find("inconsistent"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Scoring one placement.

TEST(IPAlignmentCoreScore, InterfaceResiduesLinksAndWeights) {
    // Core 0 = 4..7 of a 26-residue template; interface residue 5 only; a local
    // link 4-7 (offsets 0 and 3). Template letters: residue 4 'K', 5 'W', 6 'K', 7 'D'.
    IPWorld w(std::string(26, 'A'), query(30, {{8, 'W'}, {9, 'W'}, {11, 'E'}, {12, 'X'}}));
    w.setCores({{4, 4}});
    for (int t : {4, 6}) w.temp->residues[t].aa = static_cast<short>(code('K'));
    w.temp->residues[5].aa = static_cast<short>(code('W'));
    w.temp->residues[7].aa = static_cast<short>(code('D'));
    w.temp->residues[5].ss = 0;  // helix
    w.interfaceAt(5);
    w.addLink(4, 7, 6.0f);
    // Non-interface residues would score here if they counted.
    w.param->mutation[code('K')][code('G')] = 50;
    w.param->mutation[code('W')][code('W')] = -7;
    w.param->singleton[code('W')][0][0] = -3;  // query W on a helix, class 0
    w.param->singleton[code('G')][2][0] = 40;  // would count for the coil residues
    w.param->pairInteraction[code('G')][code('E')] = 4;  // a decoy: the link reads W, E
    w.config->weightMutation = 2;
    w.config->weightSingleton = 3;
    w.config->weightPair = 0.5f;
    auto e = w.engine();

    // Placement 8: residue 5 on query 9 (W): mutation -7, singleton -3; link on
    // query 8 (W) and 11 (E): pair[W][E] = 0 for now. Weighted 2 x -7 + 3 x -3 = -23.
    ALIGNSCORE r;
    e->alignOneCore(0, 8, &r);
    EXPECT_FLOAT_EQ(r.profileMutation, -7);
    EXPECT_FLOAT_EQ(r.profileSingleton, -3);
    EXPECT_FLOAT_EQ(r.internalPair, 0);
    EXPECT_FLOAT_EQ(r.weightedScore, -23);
    EXPECT_FLOAT_EQ(r.rawMutation, -7);  // raw terms: interface residue only as well

    // Placement 8 again with pair[W][E] = 4: internal pair 4, weighted -23 + 0.5 x 4.
    w.param->pairInteraction[code('W')][code('E')] = 4;
    e->alignOneCore(0, 8, &r);
    EXPECT_FLOAT_EQ(r.internalPair, 4);
    EXPECT_FLOAT_EQ(r.weightedScore, -21);
    EXPECT_DOUBLE_EQ(e->calcInternalInteractionScore(0, 8), 4.0);

    // Placement 9: the link's second residue falls on query 12, an 'X' (code 20)
    // whose profile row claims G: pair[W][G] would count, but a non-standard
    // residue code adds nothing to the internal pair.
    w.param->pairInteraction[code('W')][code('G')] = 9;
    w.setProfile(12, {{'G', 100}});
    e->alignOneCore(0, 9, &r);
    EXPECT_FLOAT_EQ(r.internalPair, 0);

    // Virtual placements keep an all-zero record; a null record is ignored.
    for (int p : {-1, 30, 31}) {
        r.weightedScore = 99;
        e->alignOneCore(0, p, &r);
        EXPECT_FLOAT_EQ(r.weightedScore, 0) << p;
        EXPECT_FLOAT_EQ(r.profileMutation, 0) << p;
    }
    e->alignOneCore(0, 8, nullptr);

    // Secondary structure: with UseSS and a prediction (helix 6, coil 1 everywhere),
    // the helix interface residue matches by 6 - 1 = 5, weighted by -weightSStruct.
    w.config->UseSS = true;
    w.config->weightSStruct = 1.5f;
    w.addPrediction("");
    e->alignOneCore(0, 8, &r);
    EXPECT_FLOAT_EQ(r.ssMatch, 5);
    EXPECT_FLOAT_EQ(r.weightedScore, -21 - 7.5f);
}

// ---------------------------------------------------------------------------
// Interaction matrices and the scores handed to the solver.

TEST(IPAlignmentInteraction, MatrixEntriesFollowLinksRangesAndResidueCodes) {
    TwoCores w;
    w.seq->residueCodes[20] = 20;  // an 'X' under core 1 at m = 20 (offset 0)
    w.seq->letters[20] = 'X';
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());
    auto idx = [&](int c, int pos) {
        for (int k = 0; k < e->domainSize[c]; ++k)
            if (e->domain[c][k] == pos) return k;
        return -1;
    };
    ASSERT_NE(e->interactionMatrix(0, 1), nullptr);
    EXPECT_FLOAT_EQ(e->getInteraction(0, 1, idx(0, 8), idx(1, 16)), -6);
    EXPECT_FLOAT_EQ(e->getInteraction(1, 0, idx(1, 16), idx(0, 8)), -6);  // mirrored
    EXPECT_FLOAT_EQ(e->getInteraction(0, 1, idx(0, 4), idx(1, 16)), 0);   // G and C
    // p = 14 puts the link on C at 16, but core 1 at 16 is out of range (m >= 21).
    ASSERT_GE(idx(0, 14), 0);
    EXPECT_FLOAT_EQ(e->getInteraction(0, 1, idx(0, 14), idx(1, 16)), 0);

    // Query 20 holds code 20 with a one-hot G profile row: pair[C][G] counts at
    // (8, 19) but not at (8, 20), where the link meets the non-standard residue.
    w.param->pairInteraction[code('C')][code('G')] = -100;
    e->calcCoreInteraction();
    EXPECT_FLOAT_EQ(e->getInteraction(0, 1, idx(0, 8), idx(1, 20)), 0);
    EXPECT_FLOAT_EQ(e->getInteraction(0, 1, idx(0, 8), idx(1, 19)), -100);

    // Volume mode passes the link's two volume terms: 2 x 3 + 2 x 4 = 14.
    w.config->UseVolume = true;
    w.param->volumeContact[code('C')][code('C')] = 2;
    w.temp->cores[0].rightLinks[0].vol12 = 3;
    w.temp->cores[0].rightLinks[0].vol21 = 4;
    e->calcCoreInteraction();
    EXPECT_FLOAT_EQ(e->getInteraction(0, 1, idx(0, 8), idx(1, 16)), 14);
}

TEST(IPAlignmentInteraction, OutOfRangeLookupsWarnAndReadNothing) {
    TwoCores w;
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());
    testing::internal::CaptureStderr();
    EXPECT_FLOAT_EQ(e->getInteraction(0, 2, 0, 0), 0);
    EXPECT_FLOAT_EQ(e->getInteraction(0, 1, 0, e->domainSize[1]), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("core out of bound!"), std::string::npos) << err;
    EXPECT_NE(err.find("domain out of bound!"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    e->printCoreInteraction(1, 0);
    std::string warn = testing::internal::GetCapturedStderr();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(warn.find("parameters are incorrect!"), std::string::npos) << warn;
    EXPECT_EQ(printed, "");
}

TEST(IPAlignmentPrepareScore, SingleAndPairScoresWithGapsAndEndGaps) {
    // Three cores; only cores 0 and 2 are linked. Template residues 0..3 before
    // core 0 are interface residues scoring mutation[A][G] = -1 each, so the head
    // gap of a placement p >= 4 is -4 (all four matched) and -p below. Loop gaps
    // with weightLoopGap 1: a query stretch one longer than the 6-residue loop
    // costs 10.8 + 0.6 = 11.4; an equal one costs 0.
    IPWorld w(std::string(36, 'A'), query(40, {}));
    w.setWeights(1, 0, 1);
    w.config->UseEndGap = true;
    w.param->mutation[code('A')][code('G')] = -1;
    w.setCores({{4, 4}, {14, 4}, {24, 4}});
    for (int t = 0; t < 4; ++t) w.interfaceAt(t);
    w.addLink(6, 26, 5.0f);
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());

    float* single[IPALIGNMENT::MAX_CORES] = {nullptr};
    float sentinel = 0;
    float* pair[IPALIGNMENT::MAX_CORES][IPALIGNMENT::MAX_CORES];
    for (auto& row : pair)
        for (auto& p : row) p = &sentinel;  // PrepareScore resets every pointer
    auto idx = [&](int c, int pos) {
        for (int k = 0; k < e->domainSize[c]; ++k)
            if (e->domain[c][k] == pos) return k;
        return -1;
    };
    e->PrepareScore(single, pair);

    // Cores score 0 (no interface residue inside them): single = head gap.
    EXPECT_FLOAT_EQ(single[0][idx(0, 8)], -4);
    EXPECT_FLOAT_EQ(single[0][idx(0, 2)], -2);
    EXPECT_FLOAT_EQ(single[1][idx(1, 14)], 0);
    // Consecutive pairs exist (gap scores), the linked pair (0, 2) too, others not.
    ASSERT_NE(pair[0][1], nullptr);
    ASSERT_NE(pair[1][2], nullptr);
    ASSERT_NE(pair[0][2], nullptr);
    EXPECT_EQ(pair[1][0], nullptr);
    EXPECT_EQ(pair[2][0], nullptr);
    const int d1 = e->domainSize[1];
    EXPECT_FLOAT_EQ(pair[0][1][idx(0, 8) * d1 + idx(1, 18)], 0);      // loop 6 on 6
    EXPECT_NEAR(pair[0][1][idx(0, 8) * d1 + idx(1, 19)], 11.4f, 1e-4);  // loop 6 on 7
    // The link pair carries the interaction only (weightPair 0 here: zeros).
    EXPECT_FLOAT_EQ(pair[0][2][0], 0);
    for (int c = 0; c < 3; ++c) delete[] single[c];
    for (auto& row : pair)
        for (auto& p : row) delete[] p;

    // UseEndGap off: the single scores carry no head gap.
    w.config->UseEndGap = false;
    e->PrepareScore(single, pair);
    EXPECT_FLOAT_EQ(single[0][idx(0, 8)], 0);
    for (int c = 0; c < 3; ++c) delete[] single[c];
    for (auto& row : pair)
        for (auto& p : row) delete[] p;
}

// The whole engine with gaps: the same three-core template without links between
// cores, so only the gap edges join them. Core 1 scores -10 at 18 (W at 19) and
// -12 at 19 (F at 20), but 19 stretches loop 0-1 to 7 query residues and shrinks
// loop 1-2 to 5: two gaps of 11.4 each. The gap-free layout 8, 18, 28 wins with
// -30 for the cores, 0 for the loops, head -4 (residues 0..3 matched to G) and
// tail 0 (residues 28..35 are not interface residues): -34, against
// -32 + 22.8 - 4 = -13.2 for core 1 at 19.
TEST(IPAlignmentThread, GapsAndEndGapsEnterObjectiveAndVerification) {
    IPWorld w(std::string(36, 'A'), query(40, {{9, 'W'}, {19, 'W'}, {20, 'F'}, {29, 'W'}}));
    w.setWeights(1, 0, 1);
    w.config->UseEndGap = true;
    w.param->mutation[code('A')][code('G')] = -1;
    w.param->mutation[code('W')][code('W')] = -10;
    w.param->mutation[code('W')][code('F')] = -12;
    w.setCores({{4, 4}, {14, 4}, {24, 4}});
    for (int t = 0; t < 4; ++t) w.interfaceAt(t);
    for (int t : {5, 15, 25}) {
        w.temp->residues[t].aa = static_cast<short>(code('W'));
        w.interfaceAt(t);
    }
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());
    testing::internal::CaptureStderr();
    e->Thread();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chosenPositions(*e), (std::vector<int>{8, 18, 28}));
    EXPECT_FLOAT_EQ(e->finalAlignScore, -34);
    EXPECT_FLOAT_EQ(e->wGapScore, -4);
    EXPECT_NE(err.find("Gap score = -4.000000\n"), std::string::npos) << err;
    EXPECT_EQ(w.errorLog().find("inconsistent"), std::string::npos);
}

// The verification's consistency line: logged when the recomputed total and the
// final alignment score differ by more than 5, not at 5 itself, in either
// direction. The two-core optimum recomputes to -24 exactly; the cases move the
// final score away from it.
TEST(IPAlignmentVerification, InconsistentTotalOnlyAboveAFiveDifference) {
    struct Case {
        float offset;  // final alignment score - recomputed total
        bool logged;
    } cases[] = {
        {0, false}, {4.5f, false}, {5, false}, {-5, false}, {5.5f, true}, {-5.5f, true}, {40, true},
    };
    const std::string prefix = "inconsistent total score between 1abcA and query!,diff=";
    for (const Case& c : cases) {
        TwoCores w;
        auto e = w.engine();
        ASSERT_TRUE(e->Initialize());
        testing::internal::CaptureStderr();
        e->Thread();
        ASSERT_FLOAT_EQ(e->finalAlignScore, -24.0f);
        e->finalAlignScore = -24.0f + c.offset;
        EXPECT_EQ(e->verifyAlignResult(), -24.0f + c.offset) << c.offset;
        testing::internal::GetCapturedStderr();
        const std::string log = w.errorLog();
        const size_t at = log.find(prefix);
        EXPECT_EQ(at != std::string::npos, c.logged) << c.offset << ": " << log;
        if (at == std::string::npos) continue;
        // One line, the difference with one decimal (its sign is the direction).
        EXPECT_EQ(log.find(prefix, at + 1), std::string::npos) << log;
        const std::string diff = log.substr(at + prefix.size());
        EXPECT_EQ(diff.back(), '\n');
        EXPECT_NEAR(std::fabs(std::stof(diff)), std::fabs(c.offset), 1e-6) << diff;
        EXPECT_EQ(diff.find('.'), diff.size() - 3) << diff;
    }
}

// The placement records and the core interactions are scored in one pass that
// computes each pair term of two query positions once. They must equal what the
// plain terms give, bit for bit, whether the pass caches them (plain pair table)
// or not (volume terms, distance classes: the link decides the value). Links of
// three distance classes join the same query positions; profiles of several codes.
TEST(IPAlignmentPass, PlacementsAndInteractionsEqualThePlainTerms) {
    struct Case {
        const char* name;
        bool volume, byDistance;
    } cases[] = {{"plain pair table", false, false}, {"volume terms", true, false}, {"distance classes", false, true}};
    for (const Case& c : cases) {
        TwoCores w;
        w.config->UseVolume = c.volume;
        w.config->UseDistanceDependentContact = c.byDistance;
        w.config->weightPair = 0.75f;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j) {
                w.param->pairInteraction[i][j] = (i * 7 + j * 3) % 11 - 5;
                for (int d = 0; d < 5; ++d) w.param->distPairInteraction[d][i][j] = (i * 5 + j * 2 + d) % 13 - 6;
                w.param->volumeContact[i][j] = 0.1f * static_cast<float>((i * 3 + j) % 7) - 0.3f;
            }
        for (int q = 0; q < 30; q += 3) w.setProfile(q, {{'C', 37}, {'G', 29}, {'W', 34}});
        for (int q = 1; q < 30; q += 3) w.setProfile(q, {{'A', 61}, {'F', 39}});
        w.addLink(4, 7, 4.0f, 0.5f, 1.5f);
        w.addLink(4, 6, 8.0f, 1.0f, 0.25f);
        w.addLink(5, 15, 12.5f, 2.0f, 0.5f);
        w.addLink(7, 17, 4.5f, 0.75f, 1.0f);
        auto e = w.engine();
        ASSERT_TRUE(e->Initialize());
        EXPECT_FALSE(e->scoringPassOpen());

        std::vector<std::vector<float>> records;
        for (int core = 0; core < 2; ++core) {
            ASSERT_GT(e->domainSize[core], 0);
            for (int k = 0; k < e->domainSize[core]; ++k) {
                const ALIGNSCORE& r = e->alignScore[core][k];
                records.push_back({r.internalPair, r.weightedScore});
            }
        }
        const std::vector<float> inPass = e->coreInteraction[0][1];
        ASSERT_EQ(inPass.size(), static_cast<size_t>(e->domainSize[0]) * e->domainSize[1]);

        // Again without a pass: the plain terms.
        e->calcCoreInteraction();
        for (size_t x = 0; x < inPass.size(); ++x)
            ASSERT_EQ(std::memcmp(&inPass[x], &e->coreInteraction[0][1][x], sizeof(float)), 0) << c.name << " " << x;
        size_t n = 0;
        for (int core = 0; core < 2; ++core)
            for (int k = 0; k < e->domainSize[core]; ++k, ++n) {
                ALIGNSCORE r;
                e->alignOneCore(core, e->domain[core][k], &r);
                ASSERT_EQ(std::memcmp(&records[n][0], &r.internalPair, sizeof(float)), 0) << c.name << " " << n;
                ASSERT_EQ(std::memcmp(&records[n][1], &r.weightedScore, sizeof(float)), 0) << c.name << " " << n;
            }
    }
}

// Every score record opens its own pass: scoring the chosen alignment again after
// a change of the pair table, of the pair weight or of a profile gives the new
// values. The two-core optimum: mutation -18, one link on query positions 10 and
// 16 (C, C), total = -18 + weightPair x pair.
TEST(IPAlignmentPass, RescoreAfterAChangeUsesFreshValues) {
    TwoCores w;
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());
    testing::internal::CaptureStderr();
    e->Thread();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(chosenPositions(*e), (std::vector<int>{8, 16}));
    e->CalcDetailedAlignment();

    struct Step {
        const char* change;
        float pair, total;
    };
    auto rescore = [&](const Step& s) {
        e->CalcDetailedAlignScore();
        EXPECT_FLOAT_EQ(e->alignRes.mutationEnergy, -18) << s.change;
        EXPECT_FLOAT_EQ(e->alignRes.pairEnergy, s.pair) << s.change;
        EXPECT_FLOAT_EQ(e->alignRes.totalEnergy, s.total) << s.change;
    };
    rescore({"none", -6, -24});
    w.param->pairInteraction[code('C')][code('C')] = -4;
    rescore({"pair table", -4, -22});
    w.config->weightPair = 0.5f;
    rescore({"pair weight", -4, -20});
    w.setProfile(10, {{'C', 50}, {'G', 50}});  // 0.5 x -4 + 0.5 x 2
    w.param->pairInteraction[code('G')][code('C')] = 2;
    rescore({"profile", -1, -18.5f});
}

// ---------------------------------------------------------------------------
// Failures.

TEST(IPAlignmentFailure, RefusedInitializeMarksFailedWithoutSolving) {
    struct Case {
        const char* name;
        int templateSize, querySize, cores;
        const char* logged;
    } cases[] = {
        {"small template", 24, 30, 1, "1abcA: template size 24 is too small"},
        {"small query", 26, 24, 1, "query: seq size 24 is too small"},
        {"no core", 26, 30, 0, "1abcA: there is no core in this template"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPWorld w(std::string(c.templateSize, 'A'), query(c.querySize, {}));
        if (c.cores) w.setCores({{4, 4}});
        auto e = w.engine();
        EXPECT_FALSE(e->Initialize());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(e->Thread());
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(e->noValidAlignment);
        EXPECT_EQ(e->finalAlignScore, INF);
        EXPECT_EQ(e->verifyAlignResult(), INF);
        EXPECT_EQ(out + err, "");  // no solve, no "please initialize", no gap line
        EXPECT_NE(w.errorLog().find(c.logged), std::string::npos) << w.errorLog();

        // PostThread writes only the final-result line.
        const std::string outFile = w.dir.file("out.txt");
        e->PostThread(false, outFile.c_str());
        std::string line = qtest::readFile(outFile);
        EXPECT_NE(line.find(" failed to solve\n"), std::string::npos) << line;
        EXPECT_FALSE(qtest::fileExists(w.dir.file("Corvanth_result.dat")));
    }
}

TEST(IPAlignmentFailure, SolveWithoutCompatiblePlacementsFails) {
    TwoCores w;
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());
    // Empty every range of core 0 towards core 1: no placement set exists.
    for (int k = 0; k < e->domainSize[0]; ++k)
        e->coreAlignRanges[0][1][1][k] = e->coreAlignRanges[0][1][0][k];
    for (int c = 0; c < 2; ++c) e->coreAlignment[c] = -7;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(e->Thread());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(e->noValidAlignment);
    EXPECT_NE(err.find("Failed to Solve the IP\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Gap score"), std::string::npos) << err;
    EXPECT_EQ(e->finalAlignScore, INF);  // the untouched starting score of the solve
    EXPECT_EQ(e->coreAlignment[0], -7);  // unchanged
    EXPECT_EQ(e->verifyAlignResult(), INF);
    // A failed engine leaves the gap edges in.
    EXPECT_TRUE(w.temp->gapEdgeAdded);
}

// ---------------------------------------------------------------------------
// Names, descriptor and the energy of a given alignment.

TEST(IPAlignmentNames, ClassNameAndMethodDescriptor) {
    TwoCores w;
    auto e = w.engine();
    EXPECT_STREQ(e->GetClassName(), "IPALIGNMENT");
    w.setWeights(0, 0, 0);
    w.config->UsePSP = w.config->UsePSM = w.config->UseSS = w.config->UseEndGap = true;
    w.config->UseContactCapacity = false;
    w.config->UseVolume = false;
    char buffer[4096];
    e->GetMethod(buffer);
    EXPECT_STREQ(buffer,
                 "PAIRWISE+CoreAlign+PSP+PSM+SS+Gap+EndGap+wMutate=0.000+wSingle=0.000"
                 "+wLoopGap=0.000+wPair=0.000+wSS=0.000");
    w.config->UseSS = false;
    w.config->UseVolume = true;
    w.config->UseContactCapacity = true;
    w.config->weightPair = 0.25f;
    e->GetMethod(buffer);
    EXPECT_STREQ(buffer,
                 "PAIRWISE+CoreAlign+PSP+PSM+Gap+EndGap+ContactCapacity+UseVolume+wMutate=0.000"
                 "+wSingle=0.000+wLoopGap=0.000+wPair=0.250+wContactCap=0.000");
}

TEST(IPAlignmentEnergy, GivenAlignmentAddsWeightedPairEnergy) {
    TwoCores w;
    w.config->weightPair = 0.5f;
    auto e = w.engine();
    ASSERT_TRUE(e->Initialize());
    // Core residues only: 4..7 on 8..11, 14..17 on 16..19. Mutation: residue 5 on
    // 9 (F) -8, residue 15 on 17 (W) -10. Pair: link 6-14 on 10 (C) and 16 (C): -6.
    // Gaps: template residues 0..3, 8..13, 18..25 and query 0..7, 12..15, 20..29
    // unaligned: inner runs are template 8..13 (6) and query 12..15 (4); the end
    // runs are free. Penalty field 10.8 x 2 + 0.6 x 10 = 27.6; weighted by 0
    // (weightLoopGap 0). Total = -18 + 0.5 x -6 = -21.
    int t2s[ALIGNMENT::MAX_TEMP_LEN], s2t[ALIGNMENT::MAX_SEQ_LEN];
    for (int t = 0; t < 26; ++t) t2s[t] = -1;
    for (int q = 0; q < 30; ++q) s2t[q] = -1;
    for (int t = 4; t <= 7; ++t) t2s[t] = 8 + t - 4;
    for (int t = 14; t <= 17; ++t) t2s[t] = 16 + t - 14;
    for (int t = 0; t < 26; ++t)
        if (t2s[t] >= 0) s2t[t2s[t]] = t;
    ALIGNRES rec;
    rec.clear();
    e->CalcGivenAlignScore(&rec, t2s, s2t, nullptr);
    EXPECT_FLOAT_EQ(rec.mutationEnergy, -18);
    EXPECT_FLOAT_EQ(rec.pairEnergy, -6);
    EXPECT_NEAR(rec.gapPenalty, 27.6f, 1e-4);
    EXPECT_FLOAT_EQ(rec.totalEnergy, -21);
}

// ---------------------------------------------------------------------------
// Every real example chain threaded onto its own template finds (essentially) the
// native alignment: each core on the query position of its own head.
TEST(IPAlignmentExample, OwnChainThreadsNatively) {
    qtest::TempDir dir;
    std::unique_ptr<Config> config =
        qtest::configuredConfig(qtest::examplePath(""), qtest::examplePath("VOSKAL.conf"));
    ::config = config.get();
    config->CalcZScore = false;
    config->TemplateType = "fssp";  // as the run driver sets it
    std::unique_ptr<CParam> param = qtest::loadedParam(config.get());

    for (const char* name : {"1vfbA", "1vfbB", "4pouA", "4pouB"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<SEQUENCE> seq(new SEQUENCE(name));
        seq->config = config.get();
        seq->getContent();
        std::unique_ptr<TEMPLATE> temp(new TEMPLATE(name));
        temp->setConfig(config.get());
        temp->getContent();
        ASSERT_GT(temp->getCoreSize(), 4);  // the solver path

        std::unique_ptr<IPALIGNMENT> e(new IPALIGNMENT(temp.get(), seq.get(), param.get()));
        e->setConfig(config.get());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(e->Initialize());
        e->Thread();
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(e->noValidAlignment) << err;
        EXPECT_GE(e->getBranchNodeNum(), 0);

        int native = 0, coreResidues = 0;
        for (int c = 0; c < temp->getCoreSize(); ++c) {
            CORE* core = temp->getCore(c);
            coreResidues += core->length;
            if (e->chosenPosition(c) == core->head) native += core->length;
        }
        EXPECT_GE(native, coreResidues * 9 / 10) << native << " of " << coreResidues;
    }
    EXPECT_EQ(qtest::readFile(dir.file("Corvanth_error.log")).find("inconsistent total"),
              std::string::npos);
    config->closeLogFile();
    ::config = nullptr;
}

}  // namespace

// The core-based engine base: placements, filters and the expansion for short
// queries, the placement windows and core alignment ranges with the pruning, the
// head, loop and tail gap programmes, the residue alignment of chosen placements
// with its energy, the shuffle z-score and the accessors global mode reads.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core_fixture.h"

using coretest::CoreWorld;
using coretest::engineLog;
using enginetest::World;

namespace {

std::vector<int> iota(int from, int to) {  // from .. to - 1
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

std::pair<int, int> left(DPALIGNMENT& e, int t, int i, int s) {
    int lo = -99, hi = -99;
    e.lCoreAlignRanges(t, i, s, &lo, &hi);
    return {lo, hi};
}

std::pair<int, int> right(DPALIGNMENT& e, int s, int i, int t) {
    int lo = -99, hi = -99;
    e.rCoreAlignRanges(s, i, t, &lo, &hi);
    return {lo, hi};
}

using Range = std::pair<int, int>;


}  // namespace

// ===================================================================== expansion

// T = 60, MaxLoopSize 5, S = 32, cores ending at 5, 13, 23, 33, 43: the first core k
// with S >= 64 - tail(k) is core 3 (lExpandedCoreNum 3); the highest core c with
// S >= head(c) + 5 is core 2 (rExpandedCoreNum 2).
TEST(Expansion, VirtualPlacementsAtBothEnds) {
    CoreWorld w(std::string(60, 'A'), std::string(32, 'A'), {{2, 5}, {10, 13}, {20, 23}, {30, 33}, {40, 43}});
    w.config->MaxLoopSize = 5;
    for (int c = 0; c < 5; ++c) w.setDomain(c, {0, 1});
    w.engine->alignScore[0][1].weightedScore = 7;  // a record moves with its placement
    w.engine->ExpandQuerySequence();
    EXPECT_EQ(w.engine->domain[0], (std::vector<int>{-3, -2, -1, 0, 1}));
    EXPECT_EQ(w.engine->domain[1], (std::vector<int>{-2, -1, 0, 1}));
    EXPECT_EQ(w.engine->domain[2], (std::vector<int>{-1, 0, 1}));
    EXPECT_EQ(w.engine->domain[3], (std::vector<int>{0, 1, 32}));
    EXPECT_EQ(w.engine->domain[4], (std::vector<int>{0, 1, 32, 33}));
    const int sizes[] = {5, 4, 3, 3, 4};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(w.engine->domainSize[c], sizes[c]);
        EXPECT_EQ(w.engine->alignScore[c].size(), static_cast<size_t>(sizes[c]));
    }
    EXPECT_EQ(w.engine->alignScore[0][4].weightedScore, 7);
    EXPECT_EQ(w.engine->alignScore[0][0].weightedScore, 0);
}

TEST(Expansion, NothingAddedForLongQueriesOrASingleCore) {
    struct Case {
        int queryLength;
        int cores;
        bool expands;
    } cases[] = {
        {65, 2, false},  // S = T + MaxLoopSize
        {40, 2, true},   // S below T + MaxLoopSize - 1 - tail(0) and below head(1) + MaxLoopSize
        {20, 1, false},  // a single core, whatever S is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queryLength);
        std::vector<std::pair<int, int>> cores = {{10, 14}, {40, 44}};
        cores.resize(c.cores);
        CoreWorld w(std::string(60, 'A'), std::string(c.queryLength, 'A'), cores);
        w.config->MaxLoopSize = 5;
        for (int k = 0; k < c.cores; ++k) w.setDomain(k, {3});
        w.engine->ExpandQuerySequence();
        int total = 0;
        for (int k = 0; k < c.cores; ++k) total += w.engine->domainSize[k];
        EXPECT_EQ(total > c.cores, c.expands);
    }
}

// MaxLoopSize at either end of the int range, on the world above. With 2147483647
// no core k has S >= T + L - 1 - tail(k) and no core c has S >= head(c) + L, so
// lExpandedCoreNum is the last core (4) and rExpandedCoreNum 0: every core but the
// last gets 4 - k placements in front, every core but the first c placements
// behind. With -2147483648, S >= T + L: nothing is added.
TEST(Expansion, LoopSizeAtEitherEndOfTheIntRange) {
    struct Case {
        int loopSize;
        std::vector<std::vector<int>> domains;
    } cases[] = {
        {INT_MAX,
         {{-4, -3, -2, -1, 0, 1}, {-3, -2, -1, 0, 1, 32}, {-2, -1, 0, 1, 32, 33}, {-1, 0, 1, 32, 33, 34},
          {0, 1, 32, 33, 34, 35}}},
        {INT_MIN, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopSize);
        CoreWorld w(std::string(60, 'A'), std::string(32, 'A'), {{2, 5}, {10, 13}, {20, 23}, {30, 33}, {40, 43}});
        w.config->MaxLoopSize = c.loopSize;
        for (int k = 0; k < 5; ++k) w.setDomain(k, {0, 1});
        w.engine->ExpandQuerySequence();
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(w.engine->domain[k], c.domains[k]) << k;
            EXPECT_EQ(w.engine->domainSize[k], static_cast<int>(c.domains[k].size())) << k;
        }
    }
}

// ======================================================================= filters

TEST(Filters, FitnessFilterNeedsSixResiduesAndStrictInequalities) {
    CoreWorld w(std::string(30, 'A'), std::string(30, 'A'), {{0, 5}, {10, 14}});
    w.config->FilterCutoff = -10;
    w.config->FilterMutate = 10;
    w.config->FilterSingleton = 10;
    struct Case {
        int core;
        float native, mutation, singleton;
        bool filtered;
    } cases[] = {
        {0, -11, 11, 11, true},   // six residues, all three beyond their thresholds
        {1, -11, 11, 11, false},  // five residues are never filtered
        {0, -10, 11, 11, false},  // each threshold itself keeps the placement
        {0, -11, 10, 11, false},
        {0, -11, 11, 10, false},
    };
    for (const Case& c : cases) {
        ALIGNSCORE r{};
        r.nativeSingleton = c.native;
        r.rawMutation = c.mutation;
        r.rawSingleton = c.singleton;
        EXPECT_EQ(w.engine->isfilteredByFitness(c.core, &r), c.filtered)
            << c.core << " " << c.native << " " << c.mutation << " " << c.singleton;
    }
}

TEST(Filters, SecondaryStructureAndLoopFilter) {
    // Core 0: five helix residues 0..4; core 1: four residues 10..13; core 2: two.
    CoreWorld w(std::string(30, 'A'), std::string(10, 'A'), {{0, 4}, {10, 13}, {20, 21}});
    PredSecStr* pred = w.addPrediction("");
    w.config->LoopFinder = true;
    auto helix = [&](std::vector<float> values) {
        for (int q = 0; q < 10; ++q) pred->predSSProb[q][0] = q < static_cast<int>(values.size()) ? values[q] : 10;
    };
    auto loops = [&](std::vector<int> at) {
        for (int q = 0; q < 10; ++q) pred->loopFlag[q] = 0;
        for (int q : at) pred->loopFlag[q] = 1;
    };
    struct Case {
        const char* what;
        std::vector<float> helix;
        std::vector<int> loops;
        int core, position;
        bool filtered;
    } cases[] = {
        {"mean exactly 0.6 is kept", {0, 0, 0, 0, 3}, {}, 0, 0, false},
        {"mean below 0.6", {0, 0, 0, 0, 2.9f}, {}, 0, 0, true},
        {"loop flag in the middle", {}, {2}, 0, 0, true},
        {"loop flags on the margins", {}, {0, 1, 3, 4}, 0, 0, false},
        {"four residues never meet the loop filter", {}, {0, 1, 2, 3}, 1, 0, false},
        {"two residues are below the minimum length", {0, 0}, {}, 2, 0, false},
        {"a core that would leave the query", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, 7, false},
        {"position outside the query", {}, {}, 0, 10, false},
        {"core index outside the template", {}, {}, 3, 0, false},
    };
    for (const Case& c : cases) {
        helix(c.helix);
        loops(c.loops);
        EXPECT_EQ(w.engine->isfilteredByPredSecStr(c.core, c.position), c.filtered) << c.what;
    }
    // Without a prediction nothing is filtered.
    helix({0, 0, 0, 0, 0});
    delete w.seq->prediction;
    w.seq->prediction = nullptr;
    EXPECT_FALSE(w.engine->isfilteredByPredSecStr(0, 0));
}

// Placements dropped by the secondary-structure filter are counted and never enter
// the domain; the records kept are those of the positions kept.
TEST(Filters, CalcCoreDomainDropsFilteredPlacements) {
    CoreWorld w(std::string(30, 'A'), std::string(30, 'A'), {{10, 14}});
    PredSecStr* pred = w.addPrediction("");
    for (int q = 0; q < 30; ++q) pred->predSSProb[q][0] = q < 8 ? 0 : 10;
    w.config->SSFilter = true;
    w.config->UseSS = true;
    w.engine->calcCoreDomain();
    // Placements 0..25 of the five helix residues: p = 0..3 see helix 0 only (mean
    // 0); p = 4 already has one position at 10 (mean 2).
    EXPECT_EQ(w.engine->domain[0], iota(4, 26));
    EXPECT_EQ(w.engine->num_filterBySec, 4);
    EXPECT_EQ(w.engine->num_filterByFit, 0);
}

// ========================================================== windows and ranges

// Cores: 0 at 100..109, 1 at 140..149, 2 at 170..174; MaxLoopSize 25; S = 300.
// Minimal spans: (0,1) max(10, 15) = 15, (1,2) max(10, 5) = 10. E(1) = 25, E(2) = 37.
struct RangeWorld : CoreWorld {
    RangeWorld() : CoreWorld(std::string(200, 'A'), std::string(300, 'A'), {{100, 109}, {140, 149}, {170, 174}}) {
        for (int c = 0; c < 3; ++c) setDomain(c, iota(0, 300));  // domain index = position
    }
};

TEST(Ranges, LoopAllowanceAndMinimalSpan) {
    RangeWorld w;
    EXPECT_EQ(w.engine->loopAllowance(1), 25);
    EXPECT_EQ(w.engine->loopAllowance(2), 37);
    EXPECT_EQ(w.engine->loopAllowance(3), 45);
    EXPECT_EQ(w.engine->minimalSpan(0), 15);
    EXPECT_EQ(w.engine->minimalSpan(1), 10);
    w.temp->cores[1].minLoopLen = 8;  // the core must fit with its minimal loop
    EXPECT_EQ(w.engine->minimalSpan(0), 18);
}

// MaxLoopSize at either end of the int range. The allowances and spans leave the
// int range (E(3) = 2147483647 + 1073741823 + 715827882 = 3937053352, or with
// -2147483648, truncating: -2147483648 - 1073741824 - 715827882 = -3937053354; the
// span (0,1) with -2147483648 is 40 + 2147483648 = 2147483688) and are exact.
// Placements: core 0 at -1 and 0..299, core 1 at 0..299 and S = 300, core 2 at
// 0..299.
// - 2147483647 behaves as an unlimited loop size: the spans are the core lengths
//   (10 and 10), the left windows reach down to -1 and the right ones up to S.
// - -2147483648 asks the query to lengthen each loop by at least 2^31 and at the
//   same time to lengthen it by at most -2^31: every window that depends on the
//   loop size, those of -1 and S included, holds no placement.
TEST(Ranges, LoopSizeAtEitherEndOfTheIntRange) {
    struct Case {
        int loopSize;
        long long allowance[3];
        long long span[2];
        Range right01, right02, rightFromMinus1, left10, left20, leftFromS;
    } cases[] = {
        // right 0->1 at 50: 60 .. S (S is a placement of core 1); 0->2 at 50: 70 .. S;
        // 0->1 at -1: 0 .. S; left 1->0 at 100: -1 .. 90; 2->0 at 150: -1 .. 130;
        // 1->0 at S: -1 .. S - 1.
        {INT_MAX, {2147483647LL, 3221225470LL, 3937053352LL}, {10, 10},
         Range(60, 301), Range(70, 300), Range(0, 301), Range(0, 92), Range(0, 132), Range(0, 301)},
        // Every window inverted: its low index lies past its high index.
        {INT_MIN, {-2147483648LL, -3221225472LL, -3937053354LL}, {2147483688LL, 2147483678LL},
         Range(300, 0), Range(300, 0), Range(0, 0), Range(301, 1), Range(301, 1), Range(301, 301)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopSize);
        RangeWorld w;
        w.config->MaxLoopSize = c.loopSize;
        std::vector<int> d0 = iota(-1, 300), d1 = iota(0, 301);
        w.setDomain(0, d0);
        w.setDomain(1, d1);
        DPALIGNMENT& e = *w.engine;
        for (int n = 1; n <= 3; ++n) EXPECT_EQ(e.loopAllowance(n), c.allowance[n - 1]) << n;
        EXPECT_EQ(e.minimalSpan(0), c.span[0]);
        EXPECT_EQ(e.minimalSpan(1), c.span[1]);
        EXPECT_EQ(right(e, 0, w.indexOf(0, 50), 1), c.right01);
        EXPECT_EQ(right(e, 0, w.indexOf(0, 50), 2), c.right02);
        EXPECT_EQ(right(e, 0, w.indexOf(0, -1), 1), c.rightFromMinus1);
        EXPECT_EQ(left(e, 1, w.indexOf(1, 100), 0), c.left10);
        EXPECT_EQ(left(e, 2, 150, 0), c.left20);
        EXPECT_EQ(left(e, 1, w.indexOf(1, 300), 0), c.leftFromS);
    }
}

TEST(Ranges, RealPlacementWindows) {
    RangeWorld w;
    DPALIGNMENT& e = *w.engine;
    // Right: b + 15 .. b + 40 + 25, capped at S.
    EXPECT_EQ(right(e, 0, 50, 1), Range(65, 116));
    EXPECT_EQ(right(e, 0, 250, 1), Range(265, 300));
    EXPECT_EQ(right(e, 0, 290, 1), Range(300, 300));  // low capped at S: empty
    // Two cores apart: b + 25 .. b + 70 + 37.
    EXPECT_EQ(right(e, 0, 50, 2), Range(75, 158));
    // Left: a - 40 - 25 .. a - 15; each end below 0 becomes -1.
    EXPECT_EQ(left(e, 1, 100, 0), Range(35, 86));
    EXPECT_EQ(left(e, 1, 20, 0), Range(0, 6));
    EXPECT_EQ(left(e, 1, 10, 0), Range(0, 0));
    EXPECT_EQ(left(e, 2, 150, 0), Range(43, 126));  // 150 - 70 - 37 .. 150 - 25
}

TEST(Ranges, VirtualPlacementWindows) {
    RangeWorld w;
    const int S = 300;
    std::vector<int> d0 = {-3, -2, -1}, d1 = {-2, -1}, d2 = {-1};
    for (int p = 0; p < S; ++p) d0.push_back(p), d1.push_back(p), d2.push_back(p);
    d1.push_back(S);
    d2.push_back(S);
    d2.push_back(S + 1);
    w.setDomain(0, d0);
    w.setDomain(1, d1);
    w.setDomain(2, d2);
    DPALIGNMENT& e = *w.engine;
    // -3 of core 0 allows only -2 of core 1 (domain index 0).
    EXPECT_EQ(right(e, 0, w.indexOf(0, -3), 1), Range(0, 1));
    // -1 allows positions 0 .. 140 - 100 - 1 + 25 = 64 (indices 2 .. 66).
    EXPECT_EQ(right(e, 0, w.indexOf(0, -1), 1), Range(2, 67));
    // S of core 2 allows core 1 from 300 + 140 - 170 - 25 = 245 up to S - 1.
    EXPECT_EQ(left(e, 2, w.indexOf(2, S), 1), Range(w.indexOf(1, 245), w.indexOf(1, 299) + 1));
    // S + 1 of core 2 allows only S of core 1; S of core 1 allows only S + 1 of core 2.
    EXPECT_EQ(left(e, 2, w.indexOf(2, S + 1), 1), Range(w.indexOf(1, S), w.indexOf(1, S) + 1));
    EXPECT_EQ(right(e, 1, w.indexOf(1, S), 2), Range(w.indexOf(2, S + 1), w.indexOf(2, S + 1) + 1));
    // -2 of core 1 allows only -3 of core 0 to its left.
    EXPECT_EQ(left(e, 1, w.indexOf(1, -2), 0), Range(w.indexOf(0, -3), w.indexOf(0, -3) + 1));
}

TEST(Ranges, WindowWithoutPlacementsIsEmptyAtItsInsertionPoint) {
    RangeWorld w;
    w.setDomain(1, {0, 10, 20, 200});
    int lo = 50, hi = 100;
    w.engine->postProcessCoreAlignRanges(1, &lo, &hi);
    EXPECT_EQ(Range(lo, hi), Range(3, 3));
    w.setDomain(2, {});
    lo = 50, hi = 100;
    w.engine->postProcessCoreAlignRanges(2, &lo, &hi);
    EXPECT_EQ(Range(lo, hi), Range(0, 0));
    // binSearchDomain: first at or above (flag 1), first above (flag 0).
    const int values[] = {-1, 4, 4, 9};
    EXPECT_EQ(CoreALIGNMENT::binSearchDomain(values, 4, 4, 1), 1);
    EXPECT_EQ(CoreALIGNMENT::binSearchDomain(values, 4, 4, 0), 3);
    EXPECT_EQ(CoreALIGNMENT::binSearchDomain(values, 4, 10, 1), 4);
    EXPECT_EQ(CoreALIGNMENT::binSearchDomain(values, 0, 10, 1), 0);
}

// The stored ranges equal the windows of adjacent cores and, for farther pairs, the
// span from the low of the first to the high of the last compatible placement of
// the core in between; calcLeftRightBounds recomputes every one of them.
TEST(Ranges, ComputedRangesLayoutAndComposition) {
    CoreWorld w(std::string(60, 'A'), std::string(40, 'A'), {{5, 9}, {20, 24}, {30, 33}, {45, 49}});
    w.config->MaxLoopSize = 6;
    std::vector<int> domains[4] = {{-1, 0, 2, 3, 7, 12}, {5, 9, 14, 15, 20, 27}, {16, 20, 22, 30}, {25, 31, 35, 40}};
    for (int c = 0; c < 4; ++c) w.setDomain(c, domains[c]);
    w.engine->computeCoreAlignRanges();
    DPALIGNMENT& e = *w.engine;

    size_t total = 0;
    for (int c = 0; c < 4; ++c) total += domains[c].size() * 2 * 3;
    ASSERT_EQ(e.coreAlignRangesMem.size(), total);
    EXPECT_EQ(e.coreAlignRanges[0][1][0], e.coreAlignRangesMem.data());
    EXPECT_EQ(e.coreAlignRanges[0][1][1], e.coreAlignRangesMem.data() + 6);
    EXPECT_EQ(e.coreAlignRanges[0][2][0], e.coreAlignRangesMem.data() + 12);
    EXPECT_EQ(e.coreAlignRanges[1][0][0], e.coreAlignRangesMem.data() + 36);
    EXPECT_EQ(e.exportCoreAlignRanges(1, 0, 1), e.coreAlignRanges[1][0][1]);
    EXPECT_EQ(e.exportCoreAlignRanges(2, 2, 0), nullptr);

    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            if (a == b) continue;
            for (int i = 0; i < e.domainSize[a]; ++i) {
                SCOPED_TRACE(testing::Message() << a << "->" << b << " at " << i);
                if (b == a + 1) {
                    EXPECT_EQ(w.stored(a, b, i), right(e, a, i, b));
                }
                if (b == a - 1) {
                    EXPECT_EQ(w.stored(a, b, i), left(e, a, i, b));
                }
                const Range via = w.stored(a, a < b ? a + 1 : a - 1, i);
                if (b != a + 1 && b != a - 1 && via.first < via.second) {
                    const int c = a < b ? a + 1 : a - 1;
                    EXPECT_EQ(w.stored(a, b, i), Range(w.stored(c, b, via.first).first,
                                                       w.stored(c, b, via.second - 1).second));
                }
            }
        }
    // By hand, with spans (0,1) max(5, 15 - 6) = 9 and (1,2) max(5, 10 - 6) = 5:
    // placement 3 of core 0 allows core 1 from 12 to 3 + 15 + 6 = 24 (14, 15, 20:
    // indices 2..4); core 1 at 14 allows core 2 from 19 to 30 (20, 22, 30: indices
    // 1..3), at 20 from 25 to 36 (30: index 3). Composed: [1, 4), which is also
    // the direct two-core window 3 + 14 .. 3 + 25 + E(2) = 37.
    EXPECT_EQ(w.stored(0, 1, w.indexOf(0, 3)), Range(2, 5));
    EXPECT_EQ(w.stored(1, 2, w.indexOf(1, 14)), Range(1, 4));
    EXPECT_EQ(w.stored(1, 2, w.indexOf(1, 20)), Range(3, 4));
    EXPECT_EQ(w.stored(0, 2, w.indexOf(0, 3)), Range(1, 4));
    EXPECT_EQ(right(e, 0, w.indexOf(0, 3), 2), Range(1, 4));

    // After the pruning every placement has a compatible one in the next core, so the
    // composition to the right never meets an empty range, and the recursion
    // computes the same ranges on demand.
    e.PostProcessCoreDomain();
    for (int c = 0; c < 4; ++c) ASSERT_GT(e.domainSize[c], 1) << c;
    e.computeCoreAlignRanges();
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            for (int i = 0; i < e.domainSize[a]; ++i) {
                int lo = -7, hi = -7;
                e.calcLeftRightBounds(a, b, i, &lo, &hi);
                EXPECT_EQ(w.stored(a, b, i), Range(lo, hi)) << a << "->" << b << " at " << i;
                EXPECT_LT(lo, hi);
            }
}

TEST(Ranges, EmptyIntermediateRangeWarnsAndGivesAnEmptyRange) {
    CoreWorld w(std::string(200, 'A'), std::string(300, 'A'), {{100, 109}, {140, 149}, {170, 174}});
    w.setDomain(0, {0});
    w.setDomain(1, {50});
    w.setDomain(2, {5, 100});  // placement 5 of core 2 has nothing on its left
    testing::internal::CaptureStderr();
    w.engine->computeCoreAlignRanges();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING:!"), std::string::npos);
    EXPECT_EQ(w.stored(2, 0, 0), Range(0, 0));
    EXPECT_EQ(w.stored(2, 1, 1), Range(0, 1));  // 100 allows 50
    EXPECT_EQ(w.stored(2, 0, 1), Range(0, 1));
}

TEST(Ranges, SingleCoreHasNoRangeBlock) {
    CoreWorld w(std::string(30, 'A'), std::string(30, 'A'), {{5, 9}});
    w.setDomain(0, {0, 1, 2});
    w.engine->computeCoreAlignRanges();
    EXPECT_TRUE(w.engine->coreAlignRangesMem.empty());
    EXPECT_EQ(w.engine->exportCoreAlignRanges(0, 0, 0), nullptr);
}

TEST(Ranges, ExportWithABadFlagIsAnAssertion) {
    CoreWorld w(std::string(30, 'A'), std::string(30, 'A'), {{5, 9}, {15, 19}});
    EXPECT_DEATH(w.engine->exportCoreAlignRanges(0, 1, 2), "flag>=0 && flag<=1");
}

// Left pass then right pass; records move with their placements.
TEST(Ranges, PruningRemovesPlacementsWithoutCompatibleNeighbours) {
    RangeWorld w;
    w.setDomain(0, {0, 50, 290});
    w.setDomain(1, {5, 100, 299});
    w.setDomain(2, {120, 125});
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < w.engine->domainSize[c]; ++k)
            w.engine->alignScore[c][k].weightedScore = static_cast<float>(w.engine->domain[c][k]);
    w.engine->PostProcessCoreDomain();
    // Left pass: core 1 at 5 (window ends at -1) and at 299 (window 234..284) go;
    // 100 keeps 50 (window 35..85). Core 2 at 120 and 125 keep 100 (windows
    // 120 - 30 - 25 .. 110 and 125 - 55 .. 115). Right pass: core 1 at 100 keeps
    // 120 (window 110..155); core 0 at 0 (window 15..65) and 290 (window 300..300) go.
    EXPECT_EQ(w.engine->domain[0], std::vector<int>{50});
    EXPECT_EQ(w.engine->domain[1], std::vector<int>{100});
    EXPECT_EQ(w.engine->domain[2], (std::vector<int>{120, 125}));
    EXPECT_EQ(w.engine->domainSize[0], 1);
    EXPECT_EQ(w.engine->alignScore[0][0].weightedScore, 50);
    EXPECT_EQ(w.engine->alignScore[1][0].weightedScore, 100);
}

TEST(Ranges, CoreWithoutPlacementEndsTheRun) {
    CoreWorld w(std::string(40, 'A'), std::string(25, 'A'), {{2, 31}});  // 30 residues, S = 25
    EXPECT_EXIT(w.engine->calcCoreDomain(), ::testing::ExitedWithCode(255),
                "no valid alignment exists between 1abcA and query");
}

// After expansion and pruning every record scores its final placement again, and
// virtual placements carry all-zero records.
TEST(Ranges, RecordsMatchTheFinalDomains) {
    CoreWorld w("ARNDCQEGHILKMFPSTWYVARNDCQEGHILKMFPSTWYV", "WYVARNDCQEGHILKMFPSTWYVARNDC",
                {{3, 8}, {15, 20}, {30, 35}});
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 20; ++b) w.param->mutation[a][b] = (a * 7 + b * 3) % 11 - 5;
    w.setWeights(1, 0, 1);
    w.engine->calcCoreDomain();
    int virtuals = 0;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < w.engine->domainSize[c]; ++k) {
            ALIGNSCORE expect;
            w.engine->alignOneCore(c, w.engine->domain[c][k], &expect);
            EXPECT_EQ(std::memcmp(&expect, &w.engine->alignScore[c][k], sizeof expect), 0) << c << " " << k;
            if (!w.engine->isRealPosition(w.engine->domain[c][k])) {
                ++virtuals;
                EXPECT_EQ(w.engine->alignScore[c][k].weightedScore, 0);
            }
        }
    EXPECT_GT(virtuals, 0);  // S = 28 < T + 25: the expansion added some
}

// ================================================================ gap programmes

// T = S = 30, weightLoopGap 1: open o = 10.8, extension e = 0.6. The fitness matrix
// is set by hand.
struct GapWorld : CoreWorld {
    GapWorld() : CoreWorld(std::string(30, 'A'), std::string(30, 'A'), {{0, 4}, {20, 24}}) {
        setWeights(0, 0, 1);
        engine->fitness.resize(30, 30);
    }
    void fit(int q, int t, float v) { engine->fitness[q][t] = v; }
};

TEST(GapProgrammes, AdjacentCoresAndEmptyQueryStretch) {
    GapWorld w;
    double scores[2] = {-1, -1};
    const int behind[] = {5, 8};
    // No loop residue (b = a - 1): right behind costs 0, three residues between o + 3e.
    EXPECT_NEAR(w.engine->DP_gapScore(10, 9, 5, behind, 2, scores, nullptr, nullptr), 12.6, 1e-5);
    EXPECT_EQ(scores[0], 0);
    EXPECT_NEAR(scores[1], 12.6, 1e-5);
    // Three loop residues and no query residue: o + 3e, without the interface factor.
    w.config->weightInterfaceGap = 0.5f;
    w.makeInterface(11, "X", "H", 0);
    const int same[] = {5};
    EXPECT_NEAR(w.engine->DP_gapScore(10, 12, 5, same, 1, scores, nullptr, nullptr), 12.6, 1e-5);
    EXPECT_NEAR(scores[0], 12.6, 1e-5);
}

// One loop residue (10) against query positions 5, 6, 7 with match scores -20, 0, -21.
// Next core at 6: -20 (matched). At 7: -20 + o + e = -8.6. At 8: o + 2e - 21 = -9
// (leading insertion of 5 and 6, residue on 7), which beats -8.6 + e.
TEST(GapProgrammes, LoopScoresEveryPositionAndTracesTheLast) {
    GapWorld w;
    w.fit(5, 10, -20);
    w.fit(6, 10, 0);
    w.fit(7, 10, -21);
    const int positions[] = {6, 7, 8};
    double scores[3];
    int t2s[1] = {99};
    int s2t[3] = {99, 99, 99};
    const float last = w.engine->DP_gapScore(10, 10, 5, positions, 3, scores, t2s, s2t);
    EXPECT_NEAR(scores[0], -20, 1e-5);
    EXPECT_NEAR(scores[1], -8.6, 1e-5);
    EXPECT_NEAR(scores[2], -9, 1e-5);
    EXPECT_EQ(last, static_cast<float>(scores[2]));
    EXPECT_EQ(t2s[0], 7);
    EXPECT_EQ(std::vector<int>(s2t, s2t + 3), (std::vector<int>{-1, -1, 10}));
}

// Two loop residues 10, 11 against one query position, all matches at 100: the loop
// is deleted and the position inserted. weightInterfaceGap 0.5 halves open and
// extension in every row from the one before the X residue on.
TEST(GapProgrammes, InterfaceGapFactor) {
    struct Case {
        int xResidue;  // -1: none
        const char* letters;
        double expected;
    } cases[] = {
        {-1, "X", 23.4},  // 2(o + e) + e, or o + 2e + (o + e)
        {11, "X", 17.4},  // second residue: rows 1 and 2 halved: (o + e) + 0.5(o + e) + 0.3
        {11, "AB", 23.4}, // an interface residue without X
        {10, "X", 23.4},  // the first residue is never tested
        {12, "X", 17.7},  // the next core's head: row 2 only: o + 2e + 0.5(o + e)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xResidue);
        GapWorld w;
        w.config->weightInterfaceGap = 0.5f;
        for (int q = 0; q < 30; ++q) w.fit(q, 10, 100), w.fit(q, 11, 100);
        if (c.xResidue >= 0) w.makeInterface(c.xResidue, c.letters, "H", 0);
        const int next[] = {6};
        double score;
        EXPECT_NEAR(w.engine->DP_gapScore(10, 11, 5, next, 1, &score, nullptr, nullptr), c.expected, 1e-4);
    }
}

TEST(GapProgrammes, WithoutGapCostTheLoopIsTheBestSumOfMatches) {
    GapWorld w;
    w.setWeights(0, 0, 0);
    const float r10[] = {-1, -5, 0}, r11[] = {0, -1, -7};
    for (int j = 0; j < 3; ++j) w.fit(5 + j, 10, r10[j]), w.fit(5 + j, 11, r11[j]);
    const int next[] = {8};
    double score;
    EXPECT_FLOAT_EQ(w.engine->DP_gapScore(10, 11, 5, next, 1, &score, nullptr, nullptr), -12);
}

// Head: one residue (0) before a core, query positions 0 and 1. Leading gaps are
// free, a gap at the core side is not: matched on 1 scores f(1); matched on 0 with
// position 1 inserted scores f(0) + o + e.
TEST(GapProgrammes, HeadAndTailHandWorked) {
    {
        GapWorld w;
        w.fit(0, 0, -5);
        w.fit(1, 0, 3);
        EXPECT_FLOAT_EQ(w.engine->DP_HeadGapScore(0, 0, 1, nullptr, nullptr), 3);
        w.fit(1, 0, 8);
        int t2s[1] = {99}, s2t[2] = {99, 99};
        EXPECT_NEAR(w.engine->DP_HeadGapScore(0, 0, 1, t2s, s2t), 6.4, 1e-5);
        EXPECT_EQ(t2s[0], 0);
        EXPECT_EQ(std::vector<int>(s2t, s2t + 2), (std::vector<int>{0, -1}));
        // Nothing to align: an empty head, no query prefix, a prefix beyond the query.
        EXPECT_EQ(w.engine->DP_HeadGapScore(0, -1, 5, nullptr, nullptr), 0);
        EXPECT_EQ(w.engine->DP_HeadGapScore(0, 3, -1, nullptr, nullptr), 0);
        EXPECT_EQ(w.engine->DP_HeadGapScore(0, 3, 30, nullptr, nullptr), 0);
    }
    {
        // Tail, the mirror image: residue 29 after a core, query positions 28, 29.
        GapWorld w;
        w.fit(28, 29, 3);
        w.fit(29, 29, -5);
        EXPECT_FLOAT_EQ(w.engine->DP_TailGapScore(29, 29, 28, nullptr, nullptr), 3);
        w.fit(28, 29, 8);
        int t2s[1] = {99}, s2t[2] = {99, 99};
        EXPECT_NEAR(w.engine->DP_TailGapScore(29, 29, 28, t2s, s2t), 6.4, 1e-5);
        EXPECT_EQ(t2s[0], 29);
        EXPECT_EQ(std::vector<int>(s2t, s2t + 2), (std::vector<int>{-1, 29}));
        EXPECT_EQ(w.engine->DP_TailGapScore(30, 31, 5, nullptr, nullptr), 0);
        EXPECT_EQ(w.engine->DP_TailGapScore(25, 29, 30, nullptr, nullptr), 0);
    }
}

TEST(GapProgrammes, RegionsBeyondTheirSequenceEndTheRun) {
    GapWorld w;
    EXPECT_EXIT(w.engine->DP_HeadGapScore(0, 30, 5, nullptr, nullptr), ::testing::ExitedWithCode(255),
                "out of bound in template!");
    EXPECT_EXIT(w.engine->DP_TailGapScore(25, 30, 5, nullptr, nullptr), ::testing::ExitedWithCode(255),
                "out of bound in template!");
    const int beyond[] = {30};
    double score;
    EXPECT_EXIT(w.engine->DP_gapScore(10, 11, 5, beyond, 1, &score, nullptr, nullptr), ::testing::ExitedWithCode(255),
                "out of bound in seq!");
}

// Regions of any length: a head of 1400 template residues against a query of 1150.
TEST(GapProgrammes, LongRegions) {
    CoreWorld w(std::string(1450, 'A'), std::string(1150, 'A'), {{1400, 1404}});
    w.setWeights(0, 0, 1);
    w.engine->fitness.resize(1150, 1450);
    for (int q = 0; q < 1150; ++q)
        for (int t = 0; t < 1450; ++t) w.engine->fitness[q][t] = 5;
    std::vector<float> all;
    w.engine->headGapAllEnds(0, 1399, all);
    ASSERT_EQ(all.size(), 1151u);
    EXPECT_EQ(all[1150], w.engine->DP_HeadGapScore(0, 1399, 1149, nullptr, nullptr));
    // Every match costs 5 and leading gaps are free: the cheapest is the whole
    // query inserted at the core side, o + 1150 e.
    EXPECT_NEAR(all[1150], 10.8 + 0.6 * 1150, 5e-2);
}

// One head and one tail programme per core serve every placement with the very
// values the programme run per placement gives; the loop, special end and tail
// entries equal their per-placement programmes too.
TEST(GapScores, SharedProgrammesEqualPerPlacementComputation) {
    for (bool special : {false, true}) {
        SCOPED_TRACE(special);
        CoreWorld w(std::string(60, 'A'), std::string(50, 'A'), {{5, 9}, {20, 25}, {40, 44}});
        w.config->UseSpecialEndGap = special;
        w.setWeights(0, 0, 1.3f);
        w.config->weightGapPenalty = 0.7f;
        w.config->weightInterfaceGap = 0.25f;
        w.makeInterface(12, "AX", "H", 0);
        ASSERT_TRUE(w.engine->Initialize());
        std::mt19937 random(17);
        std::uniform_real_distribution<float> value(-9, 6);
        for (int q = 0; q < 50; ++q)
            for (int t = 0; t < 60; ++t) w.engine->fitness[q][t] = value(random);
        w.engine->calcGapScore();

        DPALIGNMENT& e = *w.engine;
        const float W = 0.7f;
        // S = 50 < 60 + 25: cores 0 and 1 got placements before the query, core 2 after.
        ASSERT_EQ(e.domain[0][0], -2);
        ASSERT_EQ(e.domain[2].back(), 50);
        for (int k = 0; k < e.domainSize[0]; ++k) {
            const int p = e.domain[0][k];
            const float expect = e.isRealPosition(p) ? W * e.DP_HeadGapScore(0, 4, p - 1, nullptr, nullptr) : 0;
            EXPECT_EQ(e.getHeadGap(k), expect) << k;
        }
        EXPECT_EQ(e.headGap[w.indexOf(0, 0)], 0);  // a core at query position 0
        for (int k = 0; k < e.domainSize[2]; ++k) {
            const int p = e.domain[2][k];
            const float expect = e.isRealPosition(p) ? W * e.DP_TailGapScore(45, 59, p + 5, nullptr, nullptr) : 0;
            EXPECT_EQ(e.getTailGap(k), expect) << k;
        }
        int specials = 0;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < e.domainSize[c]; ++k)
                for (int m = 0; m < e.domainSize[c + 1]; ++m) {
                    const int p = e.domain[c][k], q = e.domain[c + 1][m];
                    const int lo = e.coreAlignRanges[c][c + 1][0][k], hi = e.coreAlignRanges[c][c + 1][1][k];
                    const int a = w.temp->cores[c].tail + 1, b = w.temp->cores[c + 1].head - 1;
                    const int len = w.temp->cores[c].length;
                    float expect = 0;
                    if (m >= lo && m < hi && e.isRealPosition(p) && e.isRealPosition(q)) {
                        double s;
                        expect = static_cast<float>(W * e.DP_gapScore(a, b, p + len, &q, 1, &s, nullptr, nullptr));
                    } else if (special && p == -1 && m >= lo && m < hi && e.isRealPosition(q)) {
                        expect = W * e.DP_HeadGapScore(a, b, q - 1, nullptr, nullptr);
                        ++specials;
                    } else if (special && q == 50 && e.isRealPosition(p)) {
                        const int blo = e.coreAlignRanges[c + 1][c][0][m], bhi = e.coreAlignRanges[c + 1][c][1][m];
                        if (k >= blo && k < bhi) {
                            expect = W * e.DP_TailGapScore(a, b, p + len, nullptr, nullptr);
                            ++specials;
                        }
                    }
                    EXPECT_EQ(e.getGap(c, k, m), expect) << c << " " << k << " " << m;
                }
        EXPECT_EQ(specials > 0, special);
    }
}

TEST(GapScores, EndGapsVanishAtTheTemplateEnds) {
    // First core at residue 0, last core ending at the last residue.
    CoreWorld w(std::string(40, 'A'), std::string(40, 'A'), {{0, 5}, {34, 39}});
    w.setWeights(0, 0, 1);
    ASSERT_TRUE(w.engine->Initialize());
    for (int q = 0; q < 40; ++q)
        for (int t = 0; t < 40; ++t) w.engine->fitness[q][t] = 5;
    w.engine->calcGapScore();
    for (float g : w.engine->headGap) EXPECT_EQ(g, 0);
    for (float g : w.engine->tailGap) EXPECT_EQ(g, 0);
}

// ======================================================== accessors and set-up

TEST(Accessors, OutOfRangeIndicesReportAndReturnZero) {
    CoreWorld w(std::string(40, 'A'), std::string(40, 'A'), {{5, 9}, {20, 24}});
    ASSERT_TRUE(w.engine->Initialize());
    DPALIGNMENT& e = *w.engine;
    EXPECT_EQ(e.GetDomainSize(-1), 0);
    EXPECT_EQ(e.GetDomainSize(2), 0);
    EXPECT_GT(e.GetDomainSize(1), 0);
    struct Probe {
        const char* message;
        std::function<float()> call;
    } probes[] = {
        {"core index 2 out of bound!\n", [&] { return static_cast<float>(e.GetDomain(2, 0) + 1); }},
        {"domain index 9999 out of bound!\n", [&] { return static_cast<float>(e.GetDomain(0, 9999) + 1); }},
        {"coreIndex out of bound!\n", [&] { return e.getAlignScore(-1, 0)->weightedScore; }},
        {"domain out of bound!\n", [&] { return e.getAlignScore(0, e.GetDomainSize(0))->rawMutation; }},
        {"core out of bound!\n", [&] { return e.getGap(1, 0, 0); }},
        {"domain out of bound!\n", [&] { return e.getGap(0, 0, 5000); }},
        {"domain out of bound!\n", [&] { return e.getHeadGap(-1); }},
        {"domain out of bound!\n", [&] { return e.getTailGap(e.GetDomainSize(1)); }},
    };
    for (const Probe& p : probes) {
        testing::internal::CaptureStderr();
        const float v = p.call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), p.message);
        EXPECT_EQ(v, 0) << p.message;
    }
}

TEST(Initialize, RefusesSmallPairsAndTemplatesWithoutCores) {
    struct Case {
        int templateLength, queryLength;
        bool withCore;
        const char* message;  // null: accepted
    } cases[] = {
        {24, 30, true, "1abcA: template size 24 is too small\n"},
        {30, 24, true, "query: seq size 24 is too small\n"},
        {30, 30, false, "1abcA: there is no core in this template\n"},
        {25, 25, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateLength * 100 + c.queryLength);
        std::vector<std::pair<int, int>> cores;
        if (c.withCore) cores.push_back({5, 9});
        CoreWorld w(std::string(c.templateLength, 'A'), std::string(c.queryLength, 'A'), cores);
        EXPECT_EQ(w.engine->Initialize(), c.message == nullptr);
        EXPECT_EQ(w.engine->initRefused, c.message != nullptr);
        EXPECT_EQ(engineLog(w), c.message ? c.message : "");
    }
}

TEST(SetCoreAlignment, IndexOutsideTheDomainMarksTheEngineFailed) {
    CoreWorld w(std::string(40, 'A'), std::string(40, 'A'), {{5, 9}, {20, 24}});
    ASSERT_TRUE(w.engine->Initialize());
    const int good[] = {0, 1};
    w.engine->SetCoreAlignment(good);
    EXPECT_FALSE(w.engine->noValidAlignment);
    EXPECT_EQ(w.engine->coreAlignment[1], 1);
    const int bad[] = {0, w.engine->domainSize[1]};
    testing::internal::CaptureStderr();
    w.engine->SetCoreAlignment(bad);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(w.engine->noValidAlignment);
}

// ============================================================ detailed alignment

// T = S = 30. Template all A except residue 10 (W, an interface residue, the only
// loop residue between core 0 at 5..9 and core 1 at 11..15); query all A except
// position 12 (W). mutation[W][W] = -21, weightMutation 1, weightLoopGap 1.
// Chosen: core 0 at 5, core 1 at 13. Head 0..4 on 0..4 (all matches 0: diagonal),
// loop residue 10 on 12 (o + 2e - 21 = -9), tail 16..29 from 18: 16..27 on 18..29,
// 28 and 29 free at the end.
struct DetailWorld : CoreWorld {
    DetailWorld()
        : CoreWorld("AAAAAAAAAAWAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAWAAAAAAAAAAAAAAAAA", {{5, 9}, {11, 15}}) {
        setWeights(1, 0, 1);
        const int W = residueCode('W');
        param->mutation[W][W] = -21;
        makeInterface(10, "W", "H", 0);
        temp->residues[3].contactNum = 2;
        temp->residues[28].contactNum = 5;  // left unaligned
        // One local link in core 0 and one link from core 0 to core 1.
        param->pairInteraction[0][0] = 3;
        temp->cores[0].localLinks[0] = LINK{5.0f, 0, 0, 0, 0, 0, 2, 5, 7};
        temp->cores[0].localLinkNum = 1;
        temp->cores[0].rightLinks[0] = LINK{6.0f, 0, 0, 0, 1, 1, 1, 6, 12};
        temp->cores[0].rightLinkNum = 1;
    }
    void choose(int p0, int p1) {
        const int indices[] = {indexOf(0, p0), indexOf(1, p1)};
        engine->SetCoreAlignment(indices);
    }
};

TEST(DetailedAlignment, ResidueAlignmentOfChosenPlacements) {
    DetailWorld w;
    ASSERT_TRUE(w.engine->Initialize());
    ASSERT_EQ(w.engine->domain[0][0], -1);  // expanded: domain index != position
    w.choose(5, 13);
    w.engine->CalcDetailedAlignment();
    std::vector<int> expected(30, -1);
    for (int t = 0; t <= 9; ++t) expected[t] = t;
    expected[10] = 12;
    for (int t = 11; t <= 27; ++t) expected[t] = t + 2;
    EXPECT_EQ(std::vector<int>(w.engine->temp2seq, w.engine->temp2seq + 30), expected);
    for (int q = 0; q < 30; ++q) {
        const int t = w.engine->seq2temp[q];
        if (q == 10 || q == 11)
            EXPECT_EQ(t, -1);
        else
            EXPECT_EQ(w.engine->temp2seq[t], q);
    }
    EXPECT_EQ(engineLog(w), "");  // recomputed gap scores agree with the stored ones

    w.engine->CalcDetailedAlignScore();
    const ALIGNRES& r = w.engine->alignRes;
    EXPECT_EQ(r.alignedPairs, 28);
    EXPECT_EQ(r.identities, 28);
    EXPECT_EQ(r.contactNum, 2);
    EXPECT_EQ(r.alignedCoreNum, 2);
    EXPECT_EQ(r.alignedCoreLen, 10);
    EXPECT_EQ(r.linkNum, 2);
    EXPECT_EQ(r.cutLinkNum, 0);
    // Only the interface residue scores: mutation -21. Pair: both links aligned,
    // 3 each. Gaps: one query run of 2 inside (template ends are free).
    EXPECT_FLOAT_EQ(r.mutationEnergy, -21);
    EXPECT_FLOAT_EQ(r.pairEnergy, 6);
    EXPECT_FLOAT_EQ(r.gapPenalty, 12);
    EXPECT_FLOAT_EQ(r.totalEnergy, -21 + 10.8f + 1.2f);
    EXPECT_EQ(r.zscore, 0);  // CalcZScore off
    EXPECT_EQ(r.zscoreMutation, 0);
}

TEST(DetailedAlignment, WithoutEndGapsTheEndsStayUnaligned) {
    DetailWorld w;
    ASSERT_TRUE(w.engine->Initialize());
    w.config->UseEndGap = false;
    w.choose(5, 13);
    w.engine->CalcDetailedAlignment();
    for (int t : {0, 4, 16, 29}) EXPECT_EQ(w.engine->temp2seq[t], -1) << t;
    EXPECT_EQ(w.engine->temp2seq[10], 12);
    // Query 0..4 and 18..29 unaligned at the ends cost nothing; 10, 11 inside do;
    // template 0..4 and 16..29 likewise free.
    w.engine->CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(w.engine->alignRes.gapPenalty, 12);
}

// With special end gaps a loop next to a core left out of the query is aligned as
// a head (core 0 out before the query) or a tail (core 1 out after it), and agrees
// with the gap score stored for that pair of placements.
TEST(DetailedAlignment, SpecialEndGapsAlignTheLoopAsHeadOrTail) {
    struct Case {
        int p0, p1;
        std::vector<int> expected;  // temp2seq of residues 0..15
        float loopScore;
    } cases[] = {
        // Pseudo head: residue 10 on query 12 (-21, leading gaps free); core 0 and
        // its own head stay unaligned.
        {-1, 13, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 12, 13, 14, 15, 16, 17}, -21},
        // Pseudo tail from query 10: 10 and 11 inserted first (o + 2e), then 10 on 12.
        {5, 30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, -1, -1, -1, -1, -1}, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p0);
        DetailWorld w;
        w.config->UseSpecialEndGap = true;
        ASSERT_TRUE(w.engine->Initialize());
        w.choose(c.p0, c.p1);
        EXPECT_NEAR(w.engine->getGap(0, w.engine->coreAlignment[0], w.engine->coreAlignment[1]), c.loopScore, 1e-4);
        w.engine->CalcDetailedAlignment();
        EXPECT_EQ(std::vector<int>(w.engine->temp2seq, w.engine->temp2seq + 16), c.expected);
        EXPECT_EQ(engineLog(w), "");
    }
}

TEST(DetailedAlignment, StoredGapScoreDisagreementIsLogged) {
    DetailWorld w;
    ASSERT_TRUE(w.engine->Initialize());
    w.choose(5, 13);
    w.engine->gapScore[0][static_cast<size_t>(w.engine->coreAlignment[0]) * w.engine->domainSize[1] +
                          w.engine->coreAlignment[1]] += 0.2f;
    w.engine->headGap[w.engine->coreAlignment[0]] = 0.1f;  // 0.1 itself passes
    w.engine->CalcDetailedAlignment();
    EXPECT_EQ(engineLog(w), "inconsistent gap score  between template 1abcA and seq query\n");
}

TEST(DetailedAlignment, NoCorePlacedInsideTheQueryEndsTheRun) {
    DetailWorld w;
    ASSERT_TRUE(w.engine->Initialize());
    w.choose(-1, 30);
    EXPECT_EXIT(w.engine->CalcDetailedAlignment(), ::testing::ExitedWithCode(255),
                "no valid alignment between template 1abcA and seq query");
}

// Standard output of the detailed alignment and its score for the placements
// (5, 13), with the shuffle report printed (debug level 4).
std::string shuffleReport(DetailWorld& w) {
    w.config->debug_level = 4;
    w.choose(5, 13);
    testing::internal::CaptureStdout();
    w.engine->CalcDetailedAlignment();
    w.engine->CalcDetailedAlignScore();
    return testing::internal::GetCapturedStdout();
}

TEST(ZScore, ConstantEnergiesGiveZeroAndConvergeAtTheSecondTest) {
    DetailWorld w;
    w.setWeights(0, 0, 0);
    w.param->mutation[residueCode('W')][residueCode('W')] = 0;
    w.param->pairInteraction[0][0] = 0;
    w.config->CalcZScore = true;
    ASSERT_TRUE(w.engine->Initialize());
    const std::string out = shuffleReport(w);
    EXPECT_NE(out.find("411 shuffles executed"), std::string::npos);
    const ALIGNRES& r = w.engine->alignRes;
    for (float z : {r.zscore, r.zscoreMutation, r.zscoreSingleton, r.zscorePair, r.zscoreSS, r.zscoreContactCapacity})
        EXPECT_EQ(z, 0);
}

// The stored z-score is the one of the test before the converging test; a good
// alignment scores above the mean of its shuffles.
TEST(ZScore, StoresThePreviousTestOnConvergence) {
    DetailWorld w;
    w.config->CalcZScore = true;
    ASSERT_TRUE(w.engine->Initialize());
    const std::string out = shuffleReport(w);
    std::vector<double> z;
    int shuffles = 0;
    for (const std::string& line : qtest::splitLines(out)) {
        const size_t at = line.find("dev_score=");
        if (at != std::string::npos) z.push_back(std::atof(line.c_str() + at + 10));
        if (line.find("shuffles executed") != std::string::npos) shuffles = std::atoi(line.c_str());
    }
    ASSERT_GE(z.size(), 2u);
    if (shuffles) {
        EXPECT_EQ(shuffles, 401 + 10 * static_cast<int>(z.size() - 1));
        EXPECT_NEAR(w.engine->alignRes.zscore, z[z.size() - 2], 1e-5);
    } else {
        EXPECT_EQ(z.size(), 960u);  // tests at 401, 411, ..., 9991
        EXPECT_NEAR(w.engine->alignRes.zscore, z.back(), 1e-5);
    }
    EXPECT_GT(w.engine->alignRes.zscore, 0);
    EXPECT_GT(w.engine->alignRes.zscoreMutation, 0);
}

// Tests of the integer-program front end MIP4: the model's columns and rows, the
// enumeration of small problems, the COIN-OR solve of larger ones, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "CbcModel.hpp"
#include "ClpPresolve.hpp"
#include "ClpSimplex.hpp"
#include "CoinPackedMatrix.hpp"
#include "CompressedGraph.h"
#include "OsiClpSolverInterface.hpp"
#include "calcSegment.h"
#include "config.h"
#include "config_fixture.h"
#include "mip.h"
#include "test_support.h"

namespace {

const int N90 = MIP4::MaxCoreNum;

// One threading problem as a caller holds it: domain sizes, usable bounds, single
// and pair scores, compatible ranges of every ordered pair and the link graph.
struct Problem {
    int n = 0;
    int map[N90] = {};
    int domainSize[N90] = {};
    int domainLU[N90][2] = {};
    std::vector<float> single[N90];
    std::vector<std::vector<float>> pairs;   // [i * n + j] for i < j
    std::vector<std::vector<int>> ranges;    // [(i * n + j) * 2 + 0 or 1]
    int link[N90][N90] = {};
    float* singlePtr[N90] = {};
    float* pairPtr[N90][N90] = {};
    int* rangePtr[N90][N90][2] = {};

    // n cores with the given domain sizes, all usable, every range the whole domain.
    void setCores(const std::vector<int>& sizes) {
        n = static_cast<int>(sizes.size());
        for (int c = 0; c < n; c++) {
            map[c] = c;
            domainSize[c] = sizes[c];
            domainLU[c][0] = 0;
            domainLU[c][1] = sizes[c];
            single[c].assign(sizes[c], 0.0f);
        }
        pairs.assign(static_cast<size_t>(n) * n, {});
        ranges.assign(static_cast<size_t>(n) * n * 2, {});
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                if (i != j) {
                    range(i, j, 0).assign(sizes[i], 0);
                    range(i, j, 1).assign(sizes[i], sizes[j]);
                }
    }
    std::vector<float>& pair(int i, int j) { return pairs[i * n + j]; }
    const std::vector<float>& pair(int i, int j) const { return pairs[i * n + j]; }
    std::vector<int>& range(int i, int j, int h) { return ranges[(i * n + j) * 2 + h]; }
    const std::vector<int>& range(int i, int j, int h) const { return ranges[(i * n + j) * 2 + h]; }
    void linkPair(int i, int j) {
        link[i][j] = link[j][i] = 1;
        int a = std::min(i, j), b = std::max(i, j);
        pair(a, b).assign(static_cast<size_t>(domainSize[a]) * domainSize[b], 0.0f);
    }
    void setRange(int i, int j, int k, int lo, int hi) {
        range(i, j, 0)[k] = lo;
        range(i, j, 1)[k] = hi;
    }
    float& pairAt(int i, int j, int k, int m) { return pair(i, j)[k * domainSize[j] + m]; }

    // A MIP4 given this problem in the callers' order, initialized.
    std::unique_ptr<MIP4> make(Config* config) {
        for (int i = 0; i < n; i++) {
            singlePtr[i] = single[i].data();
            for (int j = 0; j < n; j++) {
                pairPtr[i][j] = pair(i, j).empty() ? nullptr : pair(i, j).data();
                for (int h = 0; h < 2; h++)
                    rangePtr[i][j][h] = range(i, j, h).empty() ? nullptr : range(i, j, h).data();
            }
        }
        std::unique_ptr<MIP4> mip(new MIP4());
        mip->config = config;
        mip->InitializeGraph(map, n);
        mip->MapDomainSize(domainSize);
        mip->MapScore(singlePtr, pairPtr);
        mip->MapCoreAlignRanges(rangePtr);
        mip->MapLinkGraph(link);
        mip->MapCutoff(nullptr);
        mip->MapDomainBoundary(domainLU);
        mip->Initialize();
        return mip;
    }

    bool inRange(int i, int j, int k, int m) const {
        int lo = std::max(range(i, j, 0)[k], domainLU[j][0]);
        int hi = std::min(range(i, j, 1)[k], domainLU[j][1]);
        return lo <= m && m < hi;
    }
    double total(const std::vector<int>& a) const {
        double sum = 0;
        for (int c = 0; c < n; c++) sum += single[c][a[c]];
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                if (link[i][j] > 0) sum += pair(i, j)[a[i] * domainSize[j] + a[j]];
        return sum;
    }
    // Feasible for the model: every linked pair takes compatible placements.
    bool modelFeasible(const std::vector<int>& a) const {
        for (int c = 0; c < n; c++)
            if (a[c] < domainLU[c][0] || a[c] >= domainLU[c][1]) return false;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                if (link[i][j] > 0 && !inRange(i, j, a[i], a[j])) return false;
        return true;
    }
    // Feasible for the enumeration: each core compatible with the previous one only.
    bool chainFeasible(const std::vector<int>& a) const {
        for (int c = 1; c < n; c++)
            if (!inRange(c - 1, c, a[c - 1], a[c])) return false;
        return true;
    }
    // Visits every assignment within the usable bounds in lexicographic order.
    template <typename F>
    void forEachAssignment(F visit) const {
        std::vector<int> a(n);
        for (int c = 0; c < n; c++) {
            if (domainLU[c][0] >= domainLU[c][1]) return;
            a[c] = domainLU[c][0];
        }
        while (true) {
            visit(a);
            int c = n - 1;
            while (c >= 0 && ++a[c] >= domainLU[c][1]) a[c] = domainLU[c][0], c--;
            if (c < 0) return;
        }
    }
};

class MIP4Test : public ::testing::Test {
protected:
    void SetUp() override {
        config = qtest::configuredConfig(dir.path());
        config->debug_level = 0;
        problem.reset(new Problem());
    }
    // Solves with the standard streams captured; returns them.
    void solveQuietly(MIP4& mip, std::string* out = nullptr, std::string* err = nullptr) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        mip.Solve();
        fflush(stdout);
        std::string o = ::testing::internal::GetCapturedStdout();
        std::string e = ::testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
    }

    qtest::TempDir dir;
    std::unique_ptr<Config> config;
    std::unique_ptr<Problem> problem;
};

// Rows of the built model as (column, coefficient) lists, read from its columns.
// Every column must list its rows in ascending order: the column-ordered matrix
// that Clp makes from a row-ordered one has that order, and the solver must see
// the same matrix whichever way the model is handed over.
std::vector<std::vector<std::pair<int, double>>> rowsOf(const MIP4& mip) {
    std::vector<std::vector<std::pair<int, double>>> rows(mip.rowNum);
    EXPECT_EQ(0, mip.startOfEachColumn[0]);
    EXPECT_EQ(mip.coeffNum, mip.startOfEachColumn[mip.colNum]);
    for (int c = 0; c < mip.colNum; c++)
        for (int e = mip.startOfEachColumn[c]; e < mip.startOfEachColumn[c + 1]; e++) {
            const int r = mip.constraintRows[e];
            EXPECT_TRUE(r >= 0 && r < mip.rowNum) << "column " << c << " row " << r;
            if (r < 0 || r >= mip.rowNum) continue;
            if (e > mip.startOfEachColumn[c]) {
                EXPECT_LT(mip.constraintRows[e - 1], r) << "rows of column " << c << " not ascending";
            }
            rows[r].push_back({c, mip.constraintCoeffs[e]});
        }
    return rows;
}

// Three cores: 0-1 and 1-2 linked, 0-2 not; core 2 usable on [1, 3) only.
TEST_F(MIP4Test, ModelOfThreeCores) {
    Problem& p = *problem;
    p.setCores({3, 2, 3});
    p.domainLU[2][0] = 1;
    p.linkPair(0, 1);
    p.linkPair(1, 2);
    p.setRange(0, 1, 0, 0, 1);
    p.setRange(0, 1, 1, 0, 2);
    p.setRange(0, 1, 2, 1, 2);
    p.setRange(1, 2, 0, 0, 2);  // clipped to {1}
    p.setRange(1, 2, 1, 1, 3);
    p.single[0] = {1, 2, 3};
    p.single[1] = {4, 5};
    p.single[2] = {6, 7, 8};
    for (int t = 0; t < 6; t++) p.pair(0, 1)[t] = 10.0f + t;
    for (int t = 0; t < 6; t++) p.pair(1, 2)[t] = 20.0f + t;
    auto mip = p.make(config.get());

    // x columns 0-2, 3-4, 5-6; y of (0,1): 7 | 8 9 | 10; y of (1,2): 11 | 12 13.
    EXPECT_EQ(7, mip->x_variable_num);
    EXPECT_EQ(7, mip->y_variable_num);
    EXPECT_EQ(14, mip->colNum);
    EXPECT_EQ(13, mip->maxRowNum);
    EXPECT_EQ(30, mip->maxConstraintCoeffNum);
    const int colStart[] = {0, 3, 5, 7};
    for (int c = 0; c <= 3; c++) EXPECT_EQ(colStart[c], mip->colStart[c]);
    const int y01[] = {7, 8, 10, 11};
    const int y12[] = {11, 12, 14};
    for (int k = 0; k < 4; k++) EXPECT_EQ(y01[k], mip->YIndex(0, 1, k));
    for (int k = 0; k < 3; k++) EXPECT_EQ(y12[k], mip->YIndex(1, 2, k));
    EXPECT_EQ(-1, mip->YIndex(0, 2, 0));  // unlinked: no y columns

    ::testing::internal::CaptureStdout();
    mip->BuildModel();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("constructing constraints between x and y...\n"
              "begin construct constraints between core 0 and 1...\n"
              "begin construct constraints between core 0 and 1...domainLU[j][0]=0, domainLU[j][1]=2\n"
              "begin add y for i=0 j=1...\n"
              "begin construct constraints between core 1 and 2...\n"
              "begin construct constraints between core 1 and 2...domainLU[j][0]=1, domainLU[j][1]=3\n"
              "begin add y for i=1 j=2...\n"
              "constraints between x and y added\n",
              out);

    using Row = std::vector<std::pair<int, double>>;
    const std::vector<Row> expected = {
        {{0, 1}, {1, 1}, {2, 1}},  // one placement per core
        {{3, 1}, {4, 1}},
        {{5, 1}, {6, 1}},
        {{0, -1}, {7, 1}},  // (0,1): rows of core 0's placements
        {{1, -1}, {8, 1}, {9, 1}},
        {{2, -1}, {10, 1}},
        {{3, -1}, {7, 1}, {8, 1}},  // rows of core 1's placements
        {{4, -1}, {9, 1}, {10, 1}},
        {{3, -1}, {11, 1}},  // (1,2): rows of core 1's placements
        {{4, -1}, {12, 1}, {13, 1}},
        {{5, -1}, {11, 1}, {12, 1}},  // rows of core 2's usable placements 1, 2
        {{6, -1}, {13, 1}},
    };
    ASSERT_EQ(12, mip->rowNum);
    EXPECT_EQ(expected, rowsOf(*mip));
    for (int r = 0; r < 12; r++) {
        double bound = r < 3 ? 1.0 : 0.0;
        EXPECT_EQ(bound, mip->rowLB[r]) << r;
        EXPECT_EQ(bound, mip->rowUB[r]) << r;
    }
    const std::vector<double> objective = {1, 2, 3, 4, 5, 7, 8, 10, 12, 13, 15, 21, 24, 25};
    EXPECT_EQ(objective, mip->objCoeffs);
    for (int c = 0; c < 14; c++) {
        EXPECT_EQ(0.0, mip->colLB[c]);
        EXPECT_EQ(1.0, mip->colUB[c]);
    }
    mip->FreeModel();
}

// Five cores in a chain; core 0 may take only index 1 (single score 7) and core 4
// only index 0 (score 9, while its unusable index 1 would score -100). The pair
// (0,1) at (1,1) costs 3, so core 1 takes 0; cores 2 and 3 take 1: total 14.
void buildForcedChain(Problem& p) {
    p.setCores({2, 2, 2, 2, 2});
    for (int c = 0; c + 1 < 5; c++) p.linkPair(c, c + 1);
    p.domainLU[0][0] = 1;
    p.domainLU[4][1] = 1;
    p.single[0] = {0, 7};
    p.single[1] = {0, -1};
    p.single[2] = {0, -1};
    p.single[3] = {0, -1};
    p.single[4] = {9, -100};
    p.pairAt(0, 1, 1, 1) = 3;
}

TEST_F(MIP4Test, SingleUsablePlacementIsForcedAndPresolveDropsColumns) {
    buildForcedChain(*problem);
    auto mip = problem->make(config.get());

    // The presolve that the solve runs removes the fixed x columns and renumbers
    // the rest, so presolved column c is not original column c.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    mip->BuildModel();
    std::unique_ptr<ClpSimplex> full = mip->LoadSolverModel();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    ClpPresolve presolve;
    ClpSimplex* presolved = presolve.presolvedModel(*full, 1e-6, true, 5, false, false);
    ASSERT_NE(nullptr, presolved);
    EXPECT_LT(presolved->numberColumns(), mip->colNum);
    EXPECT_NE(0, presolve.originalColumns()[0]);
    delete presolved;

    std::string err;
    solveQuietly(*mip, nullptr, &err);
    int out[5] = {-1, -1, -1, -1, -1};
    ASSERT_TRUE(mip->GetAlignment(out)) << err;
    const int expected[5] = {1, 0, 1, 1, 0};
    for (int c = 0; c < 5; c++) EXPECT_EQ(expected[c], out[c]) << c;
    EXPECT_NEAR(14.0, mip->GetScore(), 1e-4);
    EXPECT_GE(mip->GetBranchNodeNum(), 0);
    EXPECT_FALSE(mip->initialized);
}

// At debug level 0 the library prints nothing: only the row-building lines on
// standard output and the load and status lines on standard error.
TEST_F(MIP4Test, SolverIsSilentAtDebugLevelZero) {
    buildForcedChain(*problem);
    auto mip = problem->make(config.get());
    std::string out, err;
    solveQuietly(*mip, &out, &err);
    std::string expectedOut = "constructing constraints between x and y...\n";
    for (int i = 0; i < 4; i++) {
        std::string pair = std::to_string(i) + " and " + std::to_string(i + 1);
        std::string high = i + 1 == 4 ? "1" : "2";  // core 4 is usable on [0, 1)
        expectedOut += "begin construct constraints between core " + pair + "...\n";
        expectedOut += "begin construct constraints between core " + pair + "...domainLU[j][0]=0, domainLU[j][1]=" + high + "\n";
        expectedOut += "begin add y for i=" + std::to_string(i) + " j=" + std::to_string(i + 1) +
                       "...\n";
    }
    expectedOut += "constraints between x and y added\n";
    EXPECT_EQ(expectedOut, out);
    EXPECT_EQ("After getting the sparse matrix\nafter loading problem in ip\n"
              "Status of exit of clp : 0\n",
              err);
}

// Cores 0 and 2 are linked but not neighbours; the range of (0, 2) allows only
// equal indices. Enumeration (3 cores) ignores that range; the model (the same
// cores plus two one-placement cores) obeys it.
TEST_F(MIP4Test, LinkedNonNeighboursRestrictOnlyTheModel) {
    for (int n : {3, 5}) {
        SCOPED_TRACE(n);
        problem.reset(new Problem());
        Problem& p = *problem;
        std::vector<int> sizes = {2, 2, 2};
        if (n == 5) sizes = {2, 2, 2, 1, 1};
        p.setCores(sizes);
        for (int c = 0; c + 1 < n; c++) p.linkPair(c, c + 1);
        p.linkPair(0, 2);
        for (int k = 0; k < 2; k++) p.setRange(0, 2, k, k, k + 1);
        p.single[0] = {0, -1};
        p.single[2] = {-1, 0.5f};
        auto mip = p.make(config.get());
        solveQuietly(*mip);
        int out[5];
        ASSERT_TRUE(mip->GetAlignment(out));
        if (n == 3) {
            // Core 1 ties at 0 and 1: the lexicographically first wins.
            EXPECT_EQ(1, out[0]);
            EXPECT_EQ(0, out[1]);
            EXPECT_EQ(0, out[2]);
            EXPECT_FLOAT_EQ(-2.0f, mip->GetScore());
            EXPECT_EQ(-1, mip->GetBranchNodeNum());
            EXPECT_TRUE(mip->initialized);
        } else {
            EXPECT_EQ(out[0], out[2]);
            EXPECT_EQ(0, out[0]);
            EXPECT_NEAR(-1.0, mip->GetScore(), 1e-4);
        }
    }
}

// A random problem: domains of 1 to maxSize placements, sometimes a narrower usable
// range, consecutive cores mostly linked, other pairs sometimes, random ranges
// (sometimes empty) and integer scores in [lowScore, highScore].
void randomProblem(Problem& p, std::mt19937& rng, int n, int maxSize, int lowScore,
                   int highScore) {
    auto uniform = [&rng](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    std::vector<int> sizes(n);
    for (int c = 0; c < n; c++) sizes[c] = uniform(1, maxSize);
    p.setCores(sizes);
    for (int c = 0; c < n; c++)
        if (sizes[c] > 1 && uniform(0, 3) == 0) {
            p.domainLU[c][0] = uniform(0, sizes[c] - 1);
            p.domainLU[c][1] = uniform(p.domainLU[c][0] + 1, sizes[c]);
        }
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (uniform(0, 9) < (j == i + 1 ? 8 : 3)) p.linkPair(i, j);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            if (i == j) continue;
            for (int k = 0; k < sizes[i]; k++) {
                if (uniform(0, 9) < 7) continue;  // whole domain
                int lo = uniform(0, sizes[j] - 1);
                int hi = uniform(0, 4) == 0 ? lo : uniform(lo + 1, sizes[j]);  // empty or not
                p.setRange(i, j, k, lo, hi);
            }
        }
    for (int c = 0; c < n; c++)
        for (float& s : p.single[c]) s = static_cast<float>(uniform(lowScore, highScore));
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            for (float& s : p.pair(i, j)) s = static_cast<float>(uniform(lowScore, highScore));
}

// Optimum of the linear relaxation of a problem's model (no presolve, no integer
// columns), or NaN when it has none; the solver's messages are captured.
double relaxationOptimum(Problem& p, Config* config) {
    auto mip = p.make(config);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    mip->BuildModel();
    std::unique_ptr<ClpSimplex> model = mip->LoadSolverModel();
    model->dual();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return model->isProvenOptimal() ? model->objectiveValue() : std::nan("");
}

// Five to eight cores: the solver reaches the brute-force optimum of the model
// (linked pairs compatible), or fails when no assignment is feasible. Where the
// relaxation's optimum lies below the integer optimum, the root relaxation is
// fractional and the solve must have gone on into branch and bound (trial 47, of
// 8 cores, the one trial whose root is fractional; Cbc closes it at the root);
// where the root relaxation is integral it takes no branch and bound.
TEST_F(MIP4Test, SolverReachesBruteForceOptimum) {
    std::mt19937 rng(20240508);
    int solved = 0, infeasible = 0, gaps = 0, rootIntegral = 0;
    for (int trial = 0; trial < 80; trial++) {
        problem.reset(new Problem());
        Problem& p = *problem;
        int n = 5 + trial % 4;
        randomProblem(p, rng, n, 3, -4, 4);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(n) + " cores");
        bool any = false;
        double best = 0;
        p.forEachAssignment([&](const std::vector<int>& a) {
            if (!p.modelFeasible(a)) return;
            double t = p.total(a);
            if (!any || t < best) best = t, any = true;
        });
        auto mip = p.make(config.get());
        std::string err;
        solveQuietly(*mip, nullptr, &err);
        int out[8];
        ::testing::internal::CaptureStderr();
        bool ok = mip->GetAlignment(out);
        err += ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(any, ok) << err;
        if (!any) {
            EXPECT_EQ(1e31f, mip->GetScore());
            infeasible++;
            continue;
        }
        std::vector<int> a(out, out + n);
        EXPECT_TRUE(p.modelFeasible(a));
        EXPECT_DOUBLE_EQ(best, p.total(a));
        EXPECT_NEAR(best, mip->GetScore(), 1e-4);
        EXPECT_GE(mip->GetBranchNodeNum(), 0);
        if (!mip->branchAndBoundRun) {
            EXPECT_EQ(0, mip->GetBranchNodeNum());
            rootIntegral++;
        }
        const double relaxation = relaxationOptimum(p, config.get());
        ASSERT_FALSE(std::isnan(relaxation));
        EXPECT_LE(relaxation, best + 1e-6);
        if (relaxation < best - 1e-6) {
            EXPECT_TRUE(mip->branchAndBoundRun) << "fractional root taken without branch and bound";
            gaps++;
        }
        solved++;
    }
    // The generator must exercise every outcome and both roads.
    EXPECT_GT(solved, 0);
    EXPECT_GT(infeasible, 0);
    EXPECT_GT(gaps, 0);
    EXPECT_GT(rootIntegral, 0);
}

// Problems with many equal optima: the solution taken from an integral root
// relaxation is the one that branch and bound returns from the same root, column
// for column, with the same score; a fractional root goes through branch and
// bound on both roads.
TEST_F(MIP4Test, IntegralRootChoosesAsBranchAndBoundDoes) {
    std::mt19937 rng(4711);
    int shortcuts = 0;
    for (int trial = 0; trial < 60; trial++) {
        const int n = 5 + trial % 4;
        Problem p;
        randomProblem(p, rng, n, 4, 0, 1);
        SCOPED_TRACE("trial " + std::to_string(trial));
        auto direct = p.make(config.get());
        solveQuietly(*direct);
        auto branched = p.make(config.get());
        branched->alwaysBranchAndBound = true;
        solveQuietly(*branched);
        // (Without branch and bound only when presolve finds no feasible point.)
        EXPECT_TRUE(branched->branchAndBoundRun || branched->selectedX.empty());
        EXPECT_EQ(branched->selectedX, direct->selectedX);
        EXPECT_EQ(branched->GetScore(), direct->GetScore());
        if (!direct->branchAndBoundRun && !direct->selectedX.empty()) {
            EXPECT_EQ(0, branched->GetBranchNodeNum());
            shortcuts++;
        }
    }
    EXPECT_GT(shortcuts, 0);
}

// A shortcut whose final solve the full model does not accept (here a rounding
// that holds the x columns at 2, outside their range) is undone, and
// the branch and bound decides as for a fractional root: the same columns and score
// as the forced branch and bound, and one status line, that of the solve taken.
TEST_F(MIP4Test, ShortcutNotAcceptedFallsBackToBranchAndBound) {
    std::mt19937 rng(815);
    int fallbacks = 0;
    for (int trial = 0; trial < 30; trial++) {
        const int n = 5 + trial % 4;
        Problem p;
        randomProblem(p, rng, n, 4, 0, 3);
        SCOPED_TRACE("trial " + std::to_string(trial));
        auto direct = p.make(config.get());
        solveQuietly(*direct);
        if (direct->branchAndBoundRun || direct->selectedX.empty()) continue;  // no shortcut to spoil
        auto spoiled = p.make(config.get());
        spoiled->spoilShortcutRounding = true;
        std::string err;
        solveQuietly(*spoiled, nullptr, &err);
        EXPECT_EQ("After getting the sparse matrix\nafter loading problem in ip\nStatus of exit of clp : 0\n", err);
        EXPECT_EQ(direct->selectedX, spoiled->selectedX);
        // (Where presolve leaves no x column, the shortcut holds nothing to spoil.)
        if (!spoiled->branchAndBoundRun) continue;
        auto branched = p.make(config.get());
        branched->alwaysBranchAndBound = true;
        solveQuietly(*branched);
        EXPECT_EQ(branched->selectedX, spoiled->selectedX);
        EXPECT_EQ(branched->GetScore(), spoiled->GetScore());
        EXPECT_EQ(branched->GetBranchNodeNum(), spoiled->GetBranchNodeNum());
        fallbacks++;
    }
    EXPECT_GT(fallbacks, 5);
}

// The library's road as it stands without the system's savings: Cbc built from the
// solver (a working and a reference copy), solutions checked from an all-slack basis,
// postsolve after the branch and bound. Gives the selected x columns and the score;
// returns the node count.
int libraryRoad(MIP4& mip, std::vector<int>* selected, float* score) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    mip.BuildModel();
    std::unique_ptr<ClpSimplex> model = mip.LoadSolverModel();
    ClpPresolve presolve;
    ClpSimplex* presolved = presolve.presolvedModel(*model, 1e-6, true, 5, false, false);
    selected->clear();
    int nodes = 0;
    if (presolved != nullptr) {
        presolved->messageHandler()->setLogLevel(0);
        const int* original = presolve.originalColumns();
        std::vector<std::pair<int, double>> bounds;
        {
            OsiClpSolverInterface solver(presolved, false);
            solver.messageHandler()->setLogLevel(0);
            for (int c = 0; c < presolved->numberColumns(); c++)
                if (original[c] < mip.x_variable_num) solver.setInteger(c);
            solver.setHintParam(OsiDoDualInInitial, true, OsiHintDo);
            solver.initialSolve();
            CbcModel branch(solver);
            branch.setLogLevel(0);
            branch.branchAndBound(0);
            nodes = branch.getNodeCount();
            const ClpSimplex* result = dynamic_cast<OsiClpSolverInterface*>(branch.solver())->getModelPtr();
            presolve.postsolve(true);
            for (int c = 0; c < presolved->numberColumns(); c++)
                if (original[c] < mip.x_variable_num) {
                    EXPECT_EQ(result->columnLower()[c], result->columnUpper()[c]);
                    bounds.push_back({original[c], result->columnLower()[c]});
                }
        }
        delete presolved;
        for (const auto& b : bounds) {
            model->columnLower()[b.first] = b.second;
            model->columnUpper()[b.first] = b.second;
        }
        model->primal(0, 0);
        if (model->problemStatus() == 0) {
            *score = static_cast<float>(model->objectiveValue());
            for (int c = 0; c < mip.x_variable_num; c++)
                if (model->primalColumnSolution()[c] > 0.0001) selected->push_back(c);
        }
    }
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return nodes;
}

// The branch and bound works on the presolved model itself, without a reference
// copy, and accepts the solutions of its relaxations without solving them again: on
// problems whose roots are fractional it chooses the columns that the library's
// plain road chooses, with the same score to the last bit and the same node count.
// The small problems have many equal optima; the larger ones were found, by a search
// over seeds, to take branch-and-bound nodes, and seed 199 to be one whose final
// solve ends a few millionths away when it does not start from the relaxation's
// solution.
TEST_F(MIP4Test, BranchAndBoundChoosesAsTheLibraryRoad) {
    struct Case {
        unsigned seed;
        int cores, maxSize, highScore;
    };
    std::vector<Case> cases;
    for (int t = 0; t < 24; t++) cases.push_back({100u + t, 5 + t % 8, 6 + t % 10, 1 + t % 4});
    for (int seed : {7, 199, 280}) cases.push_back({static_cast<unsigned>(seed), 10 + seed % 4, 20 + seed % 12, 1 + seed % 4});
    int nodes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        std::mt19937 rng(c.seed);
        Problem p;
        randomProblem(p, rng, c.cores, c.maxSize, 0, c.highScore);
        auto mip = p.make(config.get());
        mip->alwaysBranchAndBound = true;
        solveQuietly(*mip);
        auto reference = p.make(config.get());
        std::vector<int> selected;
        float score = 1e31f;
        const int referenceNodes = libraryRoad(*reference, &selected, &score);
        EXPECT_EQ(selected, mip->selectedX);
        EXPECT_EQ(score, mip->GetScore());
        EXPECT_EQ(referenceNodes, mip->GetBranchNodeNum());
        EXPECT_TRUE(mip->branchAndBoundRun || selected.empty());
        nodes += mip->GetBranchNodeNum() > 0;
    }
    // Some of the cases took branch-and-bound nodes (how many depends on Cbc's
    // version).
    EXPECT_GT(nodes, 0);
}

// A caller that does not read the score has the final solve after a branch and
// bound start from the branch and bound's solution: the same placements and node
// count as the caller that reads it, and a score within rounding of its score.
TEST_F(MIP4Test, PlacementsAlikeWithoutTheScore) {
    std::vector<std::pair<unsigned, std::array<int, 3>>> cases;
    for (int t = 0; t < 24; t++) cases.push_back({300u + t, {5 + t % 8, 6 + t % 10, 1 + t % 4}});
    for (int seed : {7, 280}) cases.push_back({static_cast<unsigned>(seed), {10 + seed % 4, 20 + seed % 12, 1 + seed % 4}});
    int nodes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.first));
        std::mt19937 rng(c.first);
        Problem p;
        randomProblem(p, rng, c.second[0], c.second[1], 0, c.second[2]);
        auto read = p.make(config.get());
        read->alwaysBranchAndBound = true;
        solveQuietly(*read);
        auto unread = p.make(config.get());
        unread->alwaysBranchAndBound = true;
        unread->scoreRead = false;
        solveQuietly(*unread);
        EXPECT_EQ(read->selectedX, unread->selectedX);
        EXPECT_EQ(read->GetBranchNodeNum(), unread->GetBranchNodeNum());
        if (!read->selectedX.empty()) {
            EXPECT_NEAR(read->GetScore(), unread->GetScore(), 1e-3);
        }
        nodes += read->GetBranchNodeNum() > 0;
    }
    // Some of the cases took branch-and-bound nodes (how many depends on Cbc's
    // version).
    EXPECT_GT(nodes, 0);
}

// Five cores in a cycle (0-1-2-3-4-0), four placements each: placements 0 and 1 of
// a core are compatible only with placements 2 and 3 of its neighbours and the
// other way round, so that neighbours alternate between the low and the high half,
// which an odd cycle cannot do: no assignment is feasible. The relaxation is
// feasible (every x at 1/4, every compatible y at 1/8), so the solve goes into branch and bound,
// which ends without a solution; Cbc's model is then the presolved model itself.
// A caller that does not read the score has its final solve start from that model
// as the branch and bound left it: the solve fails as it does for the caller that
// reads the score, with the same messages.
TEST_F(MIP4Test, BranchAndBoundWithoutSolutionFailsAlikeWithoutTheScore) {
    Problem& p = *problem;
    p.setCores({4, 4, 4, 4, 4});
    for (int c = 0; c < 5; c++) {
        const int a = c, b = (c + 1) % 5;
        p.linkPair(a, b);
        for (int k = 0; k < 4; k++) {
            p.setRange(a, b, k, k < 2 ? 2 : 0, k < 2 ? 4 : 2);
            p.setRange(b, a, k, k < 2 ? 2 : 0, k < 2 ? 4 : 2);
        }
        for (int k = 0; k < 4; k++) p.single[c][k] = static_cast<float>((c + k) % 3);
    }
    std::string errors[2];
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "score read" : "score not read");
        auto mip = p.make(config.get());
        mip->scoreRead = read;
        std::string err;
        solveQuietly(*mip, nullptr, &err);
        EXPECT_TRUE(mip->branchAndBoundRun);
        int out[5];
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(mip->GetAlignment(out));
        err += ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_search(err, std::regex("Status of exit of clp : [0-9]+\n"
                                                      "fatal error! one node has more than 2 alignments!\n$")))
            << err;
        errors[read ? 0 : 1] = err;
    }
    EXPECT_EQ(errors[0], errors[1]);
}

// The caller may release its score arrays as soon as the model holds them: on
// the solver road the release comes once, after the model is built and before
// the solve, and the solve then gives what it gives with the arrays kept (the
// arrays are spoiled at the release to show that nothing reads them afterwards).
// An enumerated problem reads the arrays while it solves and is never told.
TEST_F(MIP4Test, ScoreArraysReleasedOnceTheModelHoldsThem) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 12; trial++) {
        const int n = 5 + trial % 3;
        Problem p;
        randomProblem(p, rng, n, 4, 0, 3);
        SCOPED_TRACE("trial " + std::to_string(trial));
        auto kept = p.make(config.get());
        solveQuietly(*kept);

        auto released = p.make(config.get());
        int calls = 0;
        released->scoresCopied = [&]() {
            ++calls;
            EXPECT_EQ(released->colNum, kept->colNum) << "the model is built before the release";
            for (int c = 0; c < p.n; c++) std::fill(p.single[c].begin(), p.single[c].end(), 1e30f);
            for (auto& m : p.pairs) std::fill(m.begin(), m.end(), -1e30f);
        };
        solveQuietly(*released);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(released->selectedX, kept->selectedX);
        EXPECT_EQ(released->GetScore(), kept->GetScore());
    }

    Problem small;
    randomProblem(small, rng, 3, 4, 0, 3);
    auto enumerated = small.make(config.get());
    bool told = false;
    enumerated->scoresCopied = [&]() { told = true; };
    enumerated->Solve();
    EXPECT_FALSE(told);
}

// Builds the model and hands it to the solver; the solver must hold exactly what
// it held when the model was handed over row by row (a row-ordered packed matrix,
// transposed by Clp): the same columns, elements in the same order, bounds and
// objective, so that presolve and the simplex take the same road.
void expectSolverHoldsTheRows(MIP4& mip) {
    ::testing::internal::CaptureStdout();
    mip.BuildModel();
    ::testing::internal::GetCapturedStdout();
    std::vector<int> starts = {0}, columns;
    std::vector<double> elements;
    for (const auto& row : rowsOf(mip)) {
        for (const auto& entry : row) {
            columns.push_back(entry.first);
            elements.push_back(entry.second);
        }
        starts.push_back(static_cast<int>(columns.size()));
    }
    ClpSimplex byRows(false);
    byRows.messageHandler()->setLogLevel(0);
    CoinPackedMatrix rowMatrix(false, mip.colNum, mip.rowNum, starts.back(), elements.data(),
                               columns.data(), starts.data(), nullptr);
    byRows.loadProblem(rowMatrix, mip.colLB.data(), mip.colUB.data(), mip.objCoeffs.data(),
                       mip.rowLB.data(), mip.rowUB.data(), nullptr);

    ::testing::internal::CaptureStderr();
    std::unique_ptr<ClpSimplex> loaded = mip.LoadSolverModel();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, mip.constraintCoeffs.get());  // handed over
    EXPECT_TRUE(mip.objCoeffs.empty());               // freed
    const CoinPackedMatrix* a = byRows.matrix();
    const CoinPackedMatrix* b = loaded->matrix();
    ASSERT_TRUE(a->isColOrdered() && b->isColOrdered());
    ASSERT_EQ(a->getNumCols(), b->getNumCols());
    ASSERT_EQ(a->getNumRows(), b->getNumRows());
    ASSERT_EQ(a->getNumElements(), b->getNumElements());
    for (int c = 0; c < a->getNumCols(); c++) {
        ASSERT_EQ(a->getVectorSize(c), b->getVectorSize(c)) << c;
        for (int e = 0; e < a->getVectorSize(c); e++) {
            const CoinBigIndex ea = a->getVectorFirst(c) + e, eb = b->getVectorFirst(c) + e;
            EXPECT_EQ(a->getIndices()[ea], b->getIndices()[eb]) << c;
            EXPECT_EQ(a->getElements()[ea], b->getElements()[eb]) << c;
        }
    }
    for (int c = 0; c < a->getNumCols(); c++) {
        EXPECT_EQ(byRows.columnLower()[c], loaded->columnLower()[c]);
        EXPECT_EQ(byRows.columnUpper()[c], loaded->columnUpper()[c]);
        EXPECT_EQ(byRows.objective()[c], loaded->objective()[c]);
        EXPECT_EQ(c < mip.x_variable_num, loaded->isInteger(c));
    }
    for (int r = 0; r < a->getNumRows(); r++) {
        EXPECT_EQ(byRows.rowLower()[r], loaded->rowLower()[r]);
        EXPECT_EQ(byRows.rowUpper()[r], loaded->rowUpper()[r]);
    }
}

// Five cores of two placements in a cycle (0-1-2-3-4-0) whose linked pairs gain 1
// when they take different placements: an odd cycle cannot disagree on all five
// pairs, so the integer optimum is -4 (one agreeing pair), while the relaxation
// reaches -5 with every x at 1/2. The fractional root goes into branch and bound.
TEST_F(MIP4Test, FractionalRootGoesIntoBranchAndBound) {
    Problem& p = *problem;
    p.setCores({2, 2, 2, 2, 2});
    for (int c = 0; c < 5; c++) {
        const int a = c, b = (c + 1) % 5;
        p.linkPair(a, b);
        p.pairAt(std::min(a, b), std::max(a, b), 0, 1) = -1;
        p.pairAt(std::min(a, b), std::max(a, b), 1, 0) = -1;
    }
    EXPECT_NEAR(-5.0, relaxationOptimum(p, config.get()), 1e-9);
    auto mip = p.make(config.get());
    std::string err;
    solveQuietly(*mip, nullptr, &err);
    EXPECT_TRUE(mip->branchAndBoundRun);
    EXPECT_GE(mip->GetBranchNodeNum(), 0);
    int out[5];
    ASSERT_TRUE(mip->GetAlignment(out)) << err;
    int agreeing = 0;
    for (int c = 0; c < 5; c++) agreeing += out[c] == out[(c + 1) % 5];
    EXPECT_EQ(1, agreeing);
    EXPECT_FLOAT_EQ(-4.0f, mip->GetScore());
    EXPECT_NE(std::string::npos, err.find("Status of exit of clp : 0\n"));
}

// Values the solver cannot take end the run before it sees them, naming the
// problem, the value and its column or row; a value just below the limit is
// solved as any other.
TEST_F(MIP4Test, SolverInputBeyondItsLimitIsFatal) {
    buildForcedChain(*problem);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> MIP4::*array;
        int index;
        double value;
        const char* message;
    };
    const Case cases[] = {
        {&MIP4::objCoeffs, 2, nan, "objective coefficient nan of column 2 is not finite\n"},
        {&MIP4::objCoeffs, 3, inf, "objective coefficient inf of column 3 is not finite\n"},
        {&MIP4::objCoeffs, 7, -1e15, "objective coefficient -1e\\+15 of column 7 exceeds the "
                                     "solver's limit of 1e\\+15 in magnitude\n"},
        {&MIP4::colLB, 0, -inf, "lower bound -inf of column 0 is not finite\n"},
        {&MIP4::colUB, 4, 1e30, "upper bound 1e\\+30 of column 4 exceeds the solver's limit"},
        {&MIP4::rowLB, 1, nan, "lower bound nan of row 1 is not finite\n"},
        {&MIP4::rowUB, 6, -2e20, "upper bound -2e\\+20 of row 6 exceeds the solver's limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto mip = problem->make(config.get());
        mip->SetLabel("IPALIGNMENT", "tmplA", "queryA");
        ::testing::internal::CaptureStdout();
        mip->BuildModel();
        ::testing::internal::GetCapturedStdout();
        ((*mip).*(c.array))[c.index] = c.value;
        EXPECT_EXIT(mip->BuildAndSolveIP(), ::testing::ExitedWithCode(255),
                    std::string("^IPALIGNMENT \\(template tmplA, query queryA\\): ") + c.message);
    }

    // Core 1's placement 0 (column 1) would be its best; at 9.99e14 it is never
    // taken, and the solve chooses core 1's placement 1 instead: 7 - 1 + 3 - 1 - 1 + 9.
    auto mip = problem->make(config.get());
    ::testing::internal::CaptureStdout();
    mip->BuildModel();
    ::testing::internal::GetCapturedStdout();
    mip->objCoeffs[1] = 9.99e14;
    ::testing::internal::CaptureStderr();
    mip->BuildAndSolveIP();
    EXPECT_EQ("After getting the sparse matrix\nafter loading problem in ip\n"
              "Status of exit of clp : 0\n",
              ::testing::internal::GetCapturedStderr());
    int out[5];
    ASSERT_TRUE(mip->GetAlignment(out));
    EXPECT_EQ(1, out[1]);
    EXPECT_NEAR(16.0, mip->GetScore(), 1e-4);
}

// Address ranges of this process marked for huge pages (MADV_HUGEPAGE: "hg" among
// the VmFlags of /proc/self/smaps), ascending; false when the file cannot be read.
bool hugePageAdvisedRanges(std::vector<std::pair<uintptr_t, uintptr_t>>* ranges) {
    ranges->clear();
    std::ifstream smaps("/proc/self/smaps");
    if (!smaps) return false;
    std::string line;
    unsigned long start = 0, end = 0;
    bool any = false;
    while (std::getline(smaps, line)) {
        unsigned long a = 0, b = 0;
        if (sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2) {
            start = a, end = b, any = true;
        } else if (line.compare(0, 8, "VmFlags:") == 0) {
            std::istringstream flags(line.substr(8));
            std::string flag;
            while (flags >> flag)
                if (flag == "hg") ranges->push_back({start, end});
        }
    }
    return any;
}

// A large model solved with the huge-page settings (here from LargeModelColumns
// columns on) chooses what the standard heap chooses, with the same score, and so
// does a second such solve, after the first has given its memory back. While a
// solve is arranged for huge pages no array is mapped (M_MMAP_MAX 0) and the heap
// is never trimmed (M_TRIM_THRESHOLD -1), and where the kernel gives huge pages on
// advice only, a range is advised for them; when the solve ends, however it ends,
// the standard settings are back and no range of the process is left advised.
// The sanitizer builds' allocator ignores mallopt: the test reads the settings
// the code made (MIP4::CurrentHeapSettings) and the kernel's advice (smaps), not
// where the allocator puts the arrays. Nothing inside a solve lets a test throw
// (scoresCopied is called before the heap is arranged), so the exception is thrown
// inside a HeapScope, the guard that BuildAndSolveIP holds for its solve.
TEST_F(MIP4Test, HugePageSolveChoosesAsTheStandardOne) {
    Problem p;
    p.setCores({160, 160, 160, 160, 160});
    std::mt19937 rng(77);
    for (int c = 0; c < 5; c++) {
        if (c + 1 < 5) p.linkPair(c, c + 1);
        for (float& v : p.single[c]) v = static_cast<float>(std::uniform_int_distribution<int>(0, 9)(rng));
    }
    for (int c = 0; c + 1 < 5; c++)
        for (float& v : p.pair(c, c + 1)) v = static_cast<float>(std::uniform_int_distribution<int>(0, 9)(rng));
    auto standard = p.make(config.get());
    ASSERT_GE(standard->colNum, MIP4::LargeModelColumns);
    solveQuietly(*standard);
    ASSERT_FALSE(standard->selectedX.empty());
    // The standard settings, made by the first large solve: arrays of up to 32 MiB
    // stay in the heap.
    const MIP4::HeapSettings standardHeap = MIP4::CurrentHeapSettings();
    EXPECT_EQ(32 << 20, standardHeap.mmapThreshold);
    EXPECT_NE(0, standardHeap.mmapMax);
    EXPECT_NE(-1, standardHeap.trimThreshold);
    EXPECT_EQ(standardHeap.advisedStart, standardHeap.advisedEnd);
    std::vector<std::pair<uintptr_t, uintptr_t>> advisedBefore, advised;
    const bool smapsRead = hugePageAdvisedRanges(&advisedBefore);
    auto expectStandard = [&](const char* when) {
        SCOPED_TRACE(when);
        const MIP4::HeapSettings heap = MIP4::CurrentHeapSettings();
        EXPECT_EQ(standardHeap.mmapThreshold, heap.mmapThreshold);
        EXPECT_EQ(standardHeap.trimThreshold, heap.trimThreshold);
        EXPECT_EQ(standardHeap.mmapMax, heap.mmapMax);
        EXPECT_EQ(heap.advisedStart, heap.advisedEnd);
        if (smapsRead) {
            EXPECT_TRUE(hugePageAdvisedRanges(&advised));
            EXPECT_EQ(advisedBefore, advised);
        }
    };

    auto hugePageMip = [&]() {
        auto mip = p.make(config.get());
        mip->largeModelHeap = MIP4::LargeModelHeap::HugePages;
        mip->hugePageColumns = MIP4::LargeModelColumns;
        return mip;
    };
    for (int run = 0; run < 2; run++) {
        auto huge = hugePageMip();
        solveQuietly(*huge);
        EXPECT_EQ(standard->selectedX, huge->selectedX);
        EXPECT_EQ(standard->GetScore(), huge->GetScore());
        expectStandard("after a solve");
    }

    auto huge = hugePageMip();
    try {
        const MIP4::HeapScope heap(*huge);
        EXPECT_TRUE(heap.hugePages());
        const MIP4::HeapSettings arranged = MIP4::CurrentHeapSettings();
        EXPECT_EQ(0, arranged.mmapMax);
        EXPECT_EQ(-1, arranged.trimThreshold);
        if (MIP4::KernelHugePageMode() == MIP4::HugePageMode::Madvise) {
            ASSERT_LT(arranged.advisedStart, arranged.advisedEnd);
            if (smapsRead) {
                ASSERT_TRUE(hugePageAdvisedRanges(&advised));
                EXPECT_TRUE(std::any_of(advised.begin(), advised.end(), [&](const std::pair<uintptr_t, uintptr_t>& r) {
                    return r.first <= arranged.advisedStart && arranged.advisedEnd <= r.second;
                })) << "the range is not advised";
            }
        } else {
            // Huge pages come without advice (always) or not at all (never).
            EXPECT_EQ(arranged.advisedStart, arranged.advisedEnd);
        }
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    expectStandard("after an exception");

    // A model below hugePageColumns takes the standard road and leaves the settings
    // as they are.
    auto below = p.make(config.get());
    below->largeModelHeap = MIP4::LargeModelHeap::HugePages;
    {
        const MIP4::HeapScope heap(*below);
        EXPECT_FALSE(heap.hugePages());
        expectStandard("below hugePageColumns");
    }
}

// A problem small enough to be enumerated checks the scores it may add up, as the
// solver's input is checked: a score that is not finite ends the run naming the
// problem, the score and its core and placement, even where the enumeration could
// have passed it by (core 0's placement 0 is never its best).
TEST_F(MIP4Test, EnumeratedScoresThatAreNotFiniteAreFatal) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int pairCore;       // -1: core 0's single score at placement 0 is spoiled
        float value;
        const char* message;
    };
    const Case cases[] = {
        {-1, inf, "single score inf of core 0 at placement 0 is not finite\n"},
        {-1, -inf, "single score -inf of core 0 at placement 0 is not finite\n"},
        {1, nan, "pair score nan of cores 0 and 1 at placements 0 and 1 is not finite\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Problem p;
        p.setCores({2, 2, 2, 2});
        for (int k = 0; k + 1 < 4; k++) p.linkPair(k, k + 1);
        p.single[0] = {5, 0};
        if (c.pairCore < 0)
            p.single[0][0] = c.value;
        else
            p.pairAt(0, c.pairCore, 0, 1) = c.value;
        auto mip = p.make(config.get());
        mip->SetLabel("IPALIGNMENT", "tmplA", "queryA");
        EXPECT_EXIT(mip->Solve(), ::testing::ExitedWithCode(255),
                    std::string("^IPALIGNMENT \\(template tmplA, query queryA\\): ") + c.message);
    }
}

// A home folder for a run: every entry of examples/ linked, except the weight
// file, copied with the line of one weight replaced.
void makeHomeWithWeight(const std::string& home, const std::string& weight,
                        const std::string& value) {
    for (const std::string& name : qtest::listDir(qtest::examplePath(""))) {
        if (name == "weights.txt") continue;
        const std::string link = home + "/" + name;
        ASSERT_EQ(0, symlink(qtest::examplePath(name).c_str(), link.c_str())) << name;
    }
    std::string weights;
    bool replaced = false;
    const std::string original = qtest::readFile(qtest::examplePath("weights.txt"));
    for (const std::string& line : qtest::splitLines(original)) {
        const bool match = line.compare(0, weight.size() + 1, weight + " ") == 0;
        weights += match ? weight + " = " + value : line;
        weights += "\n";
        replaced = replaced || match;
    }
    ASSERT_TRUE(replaced) << weight;
    qtest::writeFile(home + "/weights.txt", weights);
}

// A weight of 1e30 makes objective coefficients that the solver would abort on;
// the run ends through the fatal road instead (status 255), naming the engine,
// template, query, value and column, and writes nothing after the message. ip
// fails on chain 0's model, global mode on the joint model.
TEST(MIP4Run, HugeWeightEndsTheRunBeforeTheSolver) {
    struct Case {
        const char* algorithm;
        const char* weight;
        const char* label;
    };
    const Case cases[] = {
        {"ip", "weightPair", "IPALIGNMENT (template 4pouA, query 4pouA): "},
        {"global", "weightPPI", "global mode (template 4pouAB, query 4pouA+4pouB): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        qtest::TempDir home;
        makeHomeWithWeight(home.path(), c.weight, "1e30");
        qtest::TempDir work;
        const qtest::RunResult run = qtest::runQuorvane(
            {"-c", home.file("VOSKAL.conf"), "-a", c.algorithm, "-o", "out.txt", "4pouAB",
             "4pouA+4pouB"},
            work.path(), {"VOSKAL_HOME=" + home.path()});
        EXPECT_EQ(255, run.status) << run.err;
        const size_t at = run.err.find(c.label);
        ASSERT_NE(std::string::npos, at) << run.err;
        const std::string message = run.err.substr(at);
        // The message is the last thing written; standard output ends with the
        // model's row-building lines.
        EXPECT_TRUE(std::regex_match(message.substr(std::string(c.label).size()),
                                     std::regex("objective coefficient -?[0-9.]+e\\+[0-9]+ of column "
                                                "[0-9]+ exceeds the solver's limit of 1e\\+15 in "
                                                "magnitude\n")))
            << message;
        const std::string lastOut = "constraints between x and y added\n";
        const size_t tail = std::min(run.out.size(), lastOut.size());
        EXPECT_EQ(lastOut, run.out.substr(run.out.size() - tail));
        EXPECT_EQ(std::string::npos, run.err.find("Assertion")) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("Status of exit of clp")) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("After getting the sparse matrix")) << run.err;
        EXPECT_EQ(qtest::listDir(work.path()),
                  (std::vector<std::string>{"Corvanth_cpu.log", "Corvanth_error.log",
                                            "PSP_error.log", "SS_err.log", "out.txt"}));
        EXPECT_EQ(message, qtest::readFile(work.file("Corvanth_error.log")));
        EXPECT_EQ(qtest::kPlaceholder, qtest::readFile(work.file("out.txt")));  // the placeholder line only
        EXPECT_EQ("", qtest::readFile(work.file("Corvanth_cpu.log")));
    }
}

// One to four cores: the enumeration returns the lexicographically first
// assignment of least total among those where each core is compatible with the
// previous one; none found is a failed solve.
TEST_F(MIP4Test, EnumerationPicksLexicographicallyFirstOptimum) {
    std::mt19937 rng(77);
    int found = 0, none = 0;
    for (int trial = 0; trial < 300; trial++) {
        problem.reset(new Problem());
        Problem& p = *problem;
        int n = 1 + trial % 4;
        randomProblem(p, rng, n, 4, 0, 2);  // few distinct scores: many ties
        SCOPED_TRACE("trial " + std::to_string(trial));
        bool any = false;
        double best = 0;
        std::vector<int> bestAssignment;
        p.forEachAssignment([&](const std::vector<int>& a) {
            if (!p.chainFeasible(a)) return;
            double t = p.total(a);
            if (!any || t < best) best = t, bestAssignment = a, any = true;
        });
        auto mip = p.make(config.get());
        mip->Solve();
        int out[4];
        ASSERT_EQ(any, mip->GetAlignment(out));
        EXPECT_EQ(-1, mip->GetBranchNodeNum());
        if (!any) {
            EXPECT_EQ(1e31f, mip->GetScore());
            none++;
            continue;
        }
        EXPECT_EQ(bestAssignment, std::vector<int>(out, out + n));
        EXPECT_FLOAT_EQ(static_cast<float>(best), mip->GetScore());
        found++;
    }
    EXPECT_GT(found, 0);
    EXPECT_GT(none, 0);
}

// Presolve proves the model infeasible (core 0's placements have no partner in
// core 1): a failed solve with a defined score.
TEST_F(MIP4Test, InfeasibleModelIsAFailedSolve) {
    Problem& p = *problem;
    p.setCores({2, 2, 2, 2, 2});
    for (int c = 0; c + 1 < 5; c++) p.linkPair(c, c + 1);
    for (int k = 0; k < 2; k++) p.setRange(0, 1, k, 0, 0);
    auto mip = p.make(config.get());
    std::string err;
    solveQuietly(*mip, nullptr, &err);
    EXPECT_NE(std::string::npos, err.find("the solution is primal infeasible!\n"));
    EXPECT_NE(std::string::npos, err.find("Status of exit of clp : 1\n"));
    int out[5];
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(mip->GetAlignment(out));
    EXPECT_EQ("fatal error! one node has more than 2 alignments!\n",
              ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(1e31f, mip->GetScore());
}

// Solve without Initialize (no cores, or a second solve after a solver run) only
// reports; the earlier result stays.
TEST_F(MIP4Test, SolveNeedsInitialize) {
    std::unique_ptr<MIP4> empty(new MIP4());
    empty->config = config.get();
    empty->InitializeGraph(problem->map, 0);
    empty->Initialize();
    EXPECT_FALSE(empty->initialized);
    ::testing::internal::CaptureStderr();
    empty->Solve();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.rfind("please initialize MIP4 first!\n", 0)) << err;
    EXPECT_EQ(-1, empty->GetBranchNodeNum());

    buildForcedChain(*problem);
    auto mip = problem->make(config.get());
    solveQuietly(*mip);
    std::string out;
    solveQuietly(*mip, &out, &err);
    EXPECT_EQ("", out);
    EXPECT_EQ(0u, err.rfind("please initialize MIP4 first!\n", 0)) << err;
    EXPECT_EQ(std::string::npos, err.find("Status of exit"));
    int a[5];
    ASSERT_TRUE(mip->GetAlignment(a));
    EXPECT_EQ(1, a[0]);
    EXPECT_NEAR(14.0, mip->GetScore(), 1e-4);
}

// Inputs that would index past the tables end the run.
TEST_F(MIP4Test, OutOfBoundsInputsAreFatal) {
    Problem& p = *problem;
    p.setCores({2, 2});
    EXPECT_EXIT(
        {
            int map[91] = {};
            MIP4 mip;
            mip.InitializeGraph(map, 91);
        },
        ::testing::ExitedWithCode(255), "91 cores exceed the limit of 90");
    EXPECT_EXIT(
        {
            p.domainLU[1][1] = 3;
            p.make(config.get());
        },
        ::testing::ExitedWithCode(255), "usable bounds \\[0, 3\\) of core 1 lie outside its 2 placements");
}

// ---------------------------------------------------------------------------
// Hyper edges and head blocks.

const float IMPOSSIBLE = 1e31f;

// Hyper edges over a Problem's cores with their scores and head blocks. A head block
// is the one leaf block of a CalcSegment over the problem's tables whose anchors are
// the edge's cores; only its address tables are used.
struct HyperEdges {
    std::vector<std::vector<int>> cores;
    std::vector<std::vector<float>> scores;
    _HypeEdge edges[N90];
    float* scorePtr[N90] = {};
    int sizes[N90] = {};
    COMPUTINGBLOCK* heads[N90] = {};
    std::vector<std::unique_ptr<CalcSegment>> segments;

    // Chains of edge e in odometer order (each core compatible with the previous one,
    // within the usable bounds); their position is their number.
    std::vector<std::vector<int>> chains(const Problem& p, int e) const {
        std::vector<std::vector<int>> all;
        const std::vector<int>& c = cores[e];
        std::vector<int> t(c.size());
        std::function<void(size_t)> visit = [&](size_t k) {
            if (k == c.size()) return all.push_back(t);
            for (t[k] = p.domainLU[c[k]][0]; t[k] < p.domainLU[c[k]][1]; t[k]++)
                if (k == 0 || p.inRange(c[k - 1], c[k], t[k - 1], t[k])) visit(k + 1);
        };
        visit(0);
        return all;
    }
    // Head blocks for every edge (set-up output captured).
    void makeHeads(Problem& p) {
        segments.clear();
        for (size_t e = 0; e < cores.size(); e++) {
            segments.emplace_back(new CalcSegment());
            CalcSegment& s = *segments.back();
            _PTREENODE node = {};
            node.lCore = node.rCore = static_cast<short>(cores[e][0]);
            node.anchorNum = static_cast<short>(cores[e].size());
            for (size_t t = 0; t < cores[e].size(); t++) node.anchors[t] = static_cast<short>(cores[e][t]);
            ::testing::internal::CaptureStdout();
            s.MapDomainSize(p.domainSize);
            s.MapCoreAlignRanges(p.rangePtr);
            s.SetComputingBlocks(&node, 1);
            s.Initialize();
            ::testing::internal::GetCapturedStdout();
            heads[e] = s.ExportHeadBlock();
        }
    }
    void mapInto(MIP4& mip, bool withHeads) {
        for (size_t e = 0; e < cores.size(); e++) {
            edges[e].node_num = static_cast<int>(cores[e].size());
            for (size_t t = 0; t < cores[e].size(); t++) edges[e].edge_nodes[t] = cores[e][t];
            scorePtr[e] = scores[e].data();
            sizes[e] = static_cast<int>(scores[e].size());
        }
        mip.MapHypeGraph(edges, scorePtr, sizes, static_cast<int>(cores.size()));
        if (withHeads) mip.MapHeadBlock(heads, static_cast<int>(cores.size()));
    }
    // Score of an assignment over all edges: 1e31 when a chain is broken or impossible.
    double score(const Problem& p, const std::vector<int>& a) const {
        double sum = 0;
        for (size_t e = 0; e < cores.size(); e++) {
            std::vector<int> t;
            for (int c : cores[e]) t.push_back(a[c]);
            const std::vector<std::vector<int>> all = chains(p, static_cast<int>(e));
            auto it = std::find(all.begin(), all.end(), t);
            if (it == all.end()) return IMPOSSIBLE;
            const float s = scores[e][it - all.begin()];
            if (s >= IMPOSSIBLE) return IMPOSSIBLE;
            sum += s;
        }
        return sum;
    }
};

// A problem given to a MIP4 with hyper edges, initialized.
std::unique_ptr<MIP4> makeWithEdges(Problem& p, HyperEdges& h, Config* config, bool withHeads) {
    for (int i = 0; i < p.n; i++) {
        p.singlePtr[i] = p.single[i].data();
        for (int j = 0; j < p.n; j++) {
            p.pairPtr[i][j] = p.pair(i, j).empty() ? nullptr : p.pair(i, j).data();
            for (int s = 0; s < 2; s++)
                p.rangePtr[i][j][s] = p.range(i, j, s).empty() ? nullptr : p.range(i, j, s).data();
        }
    }
    std::unique_ptr<MIP4> mip(new MIP4());
    mip->config = config;
    mip->InitializeGraph(p.map, p.n);
    mip->MapDomainSize(p.domainSize);
    mip->MapScore(p.singlePtr, p.pairPtr);
    mip->MapCoreAlignRanges(p.rangePtr);
    mip->MapLinkGraph(p.link);
    mip->MapCutoff(nullptr);
    mip->MapDomainBoundary(p.domainLU);
    if (withHeads) h.makeHeads(p);
    h.mapInto(*mip, withHeads);
    mip->Initialize();
    return mip;
}

// Two unlinked cores (2 and 3 placements) and one hyper edge over both; placement 0
// of core 0 admits [0, 2) of core 1, placement 1 admits [1, 3). Chains (0,0), (0,1),
// (1,1), (1,2) are the h columns 5 to 8; chain (1,1) is impossible.
TEST_F(MIP4Test, HyperEdgeColumnsAndRows) {
    Problem& p = *problem;
    p.setCores({2, 3});
    p.setRange(0, 1, 0, 0, 2);
    p.setRange(0, 1, 1, 1, 3);
    p.single[0] = {0, -10};
    HyperEdges h;
    h.cores = {{0, 1}};
    h.scores = {{1, 2, IMPOSSIBLE, 4}};
    auto mip = makeWithEdges(p, h, config.get(), true);
    EXPECT_EQ(5, mip->x_variable_num);
    EXPECT_EQ(0, mip->y_variable_num);
    EXPECT_EQ(4, mip->h_variable_num);
    EXPECT_EQ(9, mip->colNum);
    EXPECT_EQ(5, mip->hStart[0]);
    EXPECT_EQ(2, mip->maxHypeEdgeSize);
    EXPECT_EQ(9, mip->maxRowNum);                // 2 + 3 x 2, plus one
    EXPECT_EQ(19, mip->maxConstraintCoeffNum);   // 5 + (4 + 3) x 2

    ::testing::internal::CaptureStdout();
    mip->BuildModel();
    EXPECT_EQ("constructing constraints between x and y...\nconstraints between x and y added\n",
              ::testing::internal::GetCapturedStdout());
    using Row = std::vector<std::pair<int, double>>;
    const std::vector<Row> expected = {
        {{0, 1}, {1, 1}},
        {{2, 1}, {3, 1}, {4, 1}},
        {{0, -1}, {5, 1}, {6, 1}},  // core 0 at 0: chains (0,0), (0,1)
        {{1, -1}, {7, 1}, {8, 1}},
        {{2, -1}, {5, 1}},  // core 1 at 0, 1, 2
        {{3, -1}, {6, 1}, {7, 1}},
        {{4, -1}, {8, 1}},
    };
    EXPECT_EQ(expected, rowsOf(*mip));
    for (int r = 2; r < 7; r++) EXPECT_EQ(0.0, mip->rowUB[r]);
    EXPECT_EQ((std::vector<double>{0, -10, 0, 0, 0, 1, 2, 0, 4}), mip->objCoeffs);
    EXPECT_EQ(0.0, mip->colUB[7]);  // the impossible chain is never taken
    EXPECT_EQ(1.0, mip->colUB[8]);

    // The model's optimum: core 0 at 1, core 1 at 2: -10 + 4.
    ::testing::internal::CaptureStderr();
    mip->BuildAndSolveIP();
    ::testing::internal::GetCapturedStderr();
    mip->FreeModel();
    int out[2];
    ASSERT_TRUE(mip->GetAlignment(out));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(2, out[1]);
    EXPECT_NEAR(-6.0, mip->GetScore(), 1e-6);

    // The enumeration reaches the same through the head block's addresses.
    mip = makeWithEdges(p, h, config.get(), true);
    mip->Solve();
    ASSERT_TRUE(mip->GetAlignment(out));
    EXPECT_TRUE(mip->enumerated);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(2, out[1]);
    EXPECT_FLOAT_EQ(-6.0f, mip->GetScore());
}

TEST_F(MIP4Test, HyperEdgeScoreCountMustMatchItsChains) {
    Problem& p = *problem;
    p.setCores({2, 3});
    p.setRange(0, 1, 0, 0, 2);
    p.setRange(0, 1, 1, 1, 3);
    HyperEdges h;
    h.cores = {{0, 1}};
    h.scores = {{1, 2, 3, 4, 5}};
    auto mip = makeWithEdges(p, h, config.get(), false);
    EXPECT_EXIT(mip->BuildModel(), ::testing::ExitedWithCode(255), "hIter!=hScore_size\\[i\\]-1\n: ");
    // With a head block the mismatch is found before any model is built.
    EXPECT_EXIT(makeWithEdges(p, h, config.get(), true), ::testing::ExitedWithCode(255),
                "the head block of hyper edge 0 does not address its 2 cores and 5 scores");
    // The enumeration cannot address scores without a head block.
    h.scores = {{1, 2, 3, 4}};
    mip = makeWithEdges(p, h, config.get(), false);
    EXPECT_EXIT(mip->Solve(), ::testing::ExitedWithCode(255),
                "hyper edge 0 has no head block to address its scores");
}

// Random problems of 3 to 7 cores with one or two hyper edges of 2 or 3 cores (some
// chains impossible): the enumeration (at most 4 cores, or 5 with an edge of 3 cores)
// returns the lexicographically first best assignment among those whose consecutive
// cores and edge chains are compatible; the solver reaches the optimum of the model.
TEST_F(MIP4Test, HyperEdgesMatchBruteForce) {
    std::mt19937 rng(9001);
    auto uniform = [&rng](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    int enumerations = 0, solves = 0, infeasible = 0;
    for (int trial = 0; trial < 60; trial++) {
        problem.reset(new Problem());
        Problem& p = *problem;
        const int n = 3 + trial % 5;
        randomProblem(p, rng, n, 3, -4, 4);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(n) + " cores");
        HyperEdges h;
        const int edgeNum = uniform(1, 2);
        for (int e = 0; e < edgeNum; e++) {
            std::vector<int> all(n);
            for (int c = 0; c < n; c++) all[c] = c;
            std::shuffle(all.begin(), all.end(), rng);
            std::vector<int> cores(all.begin(), all.begin() + uniform(2, 3));
            std::sort(cores.begin(), cores.end());
            for (int c : cores) p.domainLU[c][0] = 0, p.domainLU[c][1] = p.domainSize[c];
            // The last placement of each edge core admits the last of the next.
            for (size_t t = 1; t < cores.size(); t++) {
                const int a = cores[t - 1], b = cores[t];
                p.range(a, b, 0)[p.domainSize[a] - 1] = std::min(p.range(a, b, 0)[p.domainSize[a] - 1], p.domainSize[b] - 1);
                p.range(a, b, 1)[p.domainSize[a] - 1] = p.domainSize[b];
            }
            h.cores.push_back(cores);
        }
        for (int e = 0; e < edgeNum; e++) {
            std::vector<float> s(h.chains(p, e).size());
            for (float& v : s) v = uniform(0, 5) == 0 ? IMPOSSIBLE : static_cast<float>(uniform(-4, 4));
            h.scores.push_back(s);
        }
        int largest = 0;
        for (auto& c : h.cores) largest = std::max(largest, static_cast<int>(c.size()));
        const bool enumerate = n <= 4 || (n == 5 && largest > 2);

        bool any = false;
        double best = 0;
        std::vector<int> bestAssignment;
        p.forEachAssignment([&](const std::vector<int>& a) {
            if (!(enumerate ? p.chainFeasible(a) : p.modelFeasible(a))) return;
            const double edges = h.score(p, a);
            if (edges >= IMPOSSIBLE) return;
            const double t = p.total(a) + edges;
            if (!any || t < best) best = t, bestAssignment = a, any = true;
        });

        auto mip = makeWithEdges(p, h, config.get(), true);
        solveQuietly(*mip);
        EXPECT_EQ(enumerate, mip->enumerated);
        int out[8];
        ::testing::internal::CaptureStderr();
        const bool ok = mip->GetAlignment(out);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(any, ok);
        if (!any) {
            infeasible++;
            continue;
        }
        std::vector<int> a(out, out + n);
        if (enumerate) {
            enumerations++;
            EXPECT_EQ(bestAssignment, a);
            EXPECT_FLOAT_EQ(static_cast<float>(best), mip->GetScore());
        } else {
            solves++;
            EXPECT_TRUE(p.modelFeasible(a));
            EXPECT_DOUBLE_EQ(best, p.total(a) + h.score(p, a));
            EXPECT_NEAR(best, mip->GetScore(), 1e-4);
        }
    }
    EXPECT_GT(enumerations, 0);
    EXPECT_GT(solves, 0);
    EXPECT_GT(infeasible, 0);
}

// Random problems, and one with a hyper edge: the solver holds the rows built.
TEST_F(MIP4Test, SolverHoldsTheMatrixOfTheRows) {
    std::mt19937 rng(314);
    for (int trial = 0; trial < 8; trial++) {
        SCOPED_TRACE(trial);
        Problem p;
        randomProblem(p, rng, 5 + trial % 4, 4, -3, 3);
        expectSolverHoldsTheRows(*p.make(config.get()));
    }
    // Hyper-edge columns: three cores, an edge over cores 0 and 2.
    Problem& p = *problem;
    p.setCores({2, 3, 2});
    p.linkPair(0, 1);
    p.linkPair(1, 2);
    p.setRange(0, 2, 0, 0, 1);
    HyperEdges h;
    h.cores = {{0, 2}};
    h.scores = {{1, 2, 3}};
    expectSolverHoldsTheRows(*makeWithEdges(p, h, config.get(), false));
}

}  // namespace

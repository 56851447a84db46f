// Tests of the block-wise alignment over a cut tree: block set-up and anchor
// classification, dense anchor addressing, leaf and inner block alignment,
// extraction of placements, failures, and a comparison with brute force on random
// small trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CompressedGraph.h"
#include "calcSegment.h"
#include "test_support.h"

namespace {

const int N90 = COMPUTINGBLOCK::MaxCores;
const float IMPOSSIBLE = 1e31f;

// The borrowed tables of one threading problem over cores 0..n-1.
struct Tables {
    int n = 0;
    int domainSize[N90] = {};
    std::vector<std::vector<int>> ranges;    // [(x * n + y) * 2 + side]
    std::vector<std::vector<float>> single;  // [core]
    std::vector<std::vector<float>> pairs;   // [a * n + b], a < b; empty = absent
    int* rangePtr[N90][N90][2] = {};
    float* singlePtr[N90] = {};
    float* pairPtr[N90][N90] = {};

    // Cores with the given domain sizes, every range the whole domain, energies 0,
    // no pair tables.
    void setCores(const std::vector<int>& sizes) {
        n = static_cast<int>(sizes.size());
        for (int c = 0; c < n; c++) domainSize[c] = sizes[c];
        ranges.assign(static_cast<size_t>(n) * n * 2, {});
        single.assign(n, {});
        pairs.assign(static_cast<size_t>(n) * n, {});
        for (int c = 0; c < n; c++) single[c].assign(sizes[c], 0.0f);
        for (int x = 0; x < n; x++)
            for (int y = 0; y < n; y++)
                if (x != y) {
                    range(x, y, 0).assign(sizes[x], 0);
                    range(x, y, 1).assign(sizes[x], sizes[y]);
                }
    }
    std::vector<int>& range(int x, int y, int side) { return ranges[(x * n + y) * 2 + side]; }
    void setRange(int x, int y, int p, int lo, int hi) {
        range(x, y, 0)[p] = lo;
        range(x, y, 1)[p] = hi;
    }
    bool admits(int x, int y, int px, int py) const {
        return ranges[(x * n + y) * 2][px] <= py && py < ranges[(x * n + y) * 2 + 1][px];
    }
    std::vector<float>& pair(int a, int b) {
        std::vector<float>& t = pairs[a * n + b];
        if (t.empty()) t.assign(static_cast<size_t>(domainSize[a]) * domainSize[b], 0.0f);
        return t;
    }
    // Pair energy of a at pa and b at pb (either order); 0 without a table.
    float pairEnergy(int a, int pa, int b, int pb) const {
        if (a > b) std::swap(a, b), std::swap(pa, pb);
        const std::vector<float>& t = pairs[a * n + b];
        return t.empty() ? 0.0f : t[pa * domainSize[b] + pb];
    }

    void mapInto(CalcSegment& segment) {
        for (int x = 0; x < n; x++) {
            singlePtr[x] = single[x].data();
            for (int y = 0; y < n; y++) {
                pairPtr[x][y] = pairs[x * n + y].empty() ? nullptr : pairs[x * n + y].data();
                for (int s = 0; s < 2; s++)
                    rangePtr[x][y][s] = x == y ? nullptr : ranges[(x * n + y) * 2 + s].data();
            }
        }
        segment.MapDomainSize(domainSize);
        segment.MapCoreAlignRanges(rangePtr);
        segment.MapSingleScore(singlePtr);
        segment.MapInteractionScore(pairPtr);
    }
};

// Sets node k of a tree; lc/rc are child positions, -1 for a leaf (which then refers
// to itself, as a tree read from a file does).
void setNode(std::vector<_PTREENODE>& nodes, int k, int lCore, int rCore, int depth,
             const std::vector<int>& anchors, int lc = -1, int rc = -1) {
    _PTREENODE& node = nodes[k];
    node.lCore = static_cast<short>(lCore);
    node.rCore = static_cast<short>(rCore);
    node.depth = static_cast<short>(depth);
    node.id = static_cast<unsigned short>(k);
    node.anchorNum = static_cast<short>(anchors.size());
    for (size_t i = 0; i < anchors.size(); i++) node.anchors[i] = static_cast<short>(anchors[i]);
    node.lchild = &nodes[lc < 0 ? k : lc];
    node.rchild = &nodes[rc < 0 ? k : rc];
}

std::string captured(const std::function<void()>& run) {
    ::testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

class CalcSegmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        segment.reset(new CalcSegment());
        tables.reset(new Tables());
        nodes.assign(CalcSegment::MaxBlocks, _PTREENODE());
    }
    // Maps the tables, sets up n blocks and initializes them (output captured).
    std::string prepare(int n) {
        return captured([&] {
            tables->mapInto(*segment);
            segment->SetComputingBlocks(nodes.data(), n);
            segment->Initialize();
        });
    }
    std::vector<float> headScores() {
        const float* s = segment->ExportFinalScoreArray();
        return std::vector<float>(s, s + segment->ExportFinalScoreArraySize());
    }

    std::unique_ptr<CalcSegment> segment;
    std::unique_ptr<Tables> tables;
    std::vector<_PTREENODE> nodes;
};

std::vector<int> row(const int* values, int n) { return std::vector<int>(values, values + n); }

// The block {2, 7} whose children have anchors {2, 5} and {5, 7}: own core 5.
TEST_F(CalcSegmentTest, InnerBlockClassifiesItsCores) {
    setNode(nodes, 0, 2, 7, 1, {2, 7}, 1, 2);
    setNode(nodes, 1, 2, 5, 0, {2, 5});
    setNode(nodes, 2, 5, 7, 0, {5, 7});
    captured([&] { segment->SetComputingBlocks(nodes.data(), 3); });
    COMPUTINGBLOCK& b = segment->blocks[0];
    b.ArrangeAnchors();
    EXPECT_EQ(1, b.ownCoreNum);
    EXPECT_EQ((std::vector<int>{2, 7, 5}), row(b.anchors, 3));
    EXPECT_EQ((std::vector<int>{0, -1, 1}), row(b.lchildIndex, 3));
    EXPECT_EQ((std::vector<int>{-1, 1, 0}), row(b.rchildIndex, 3));
    EXPECT_EQ((std::vector<int>{0, -1, 1}), row(b.lchildSlot, 3));
    EXPECT_EQ((std::vector<int>{-1, 0, 1}), row(b.rchildSlot, 3));
    EXPECT_EQ(0, b.ownCoreNeighbours[0][0]);
    EXPECT_EQ(1, b.ownCoreNeighbours[0][1]);
    EXPECT_EQ(&segment->blocks[1], b.lchild);
    EXPECT_EQ(&segment->blocks[2], b.rchild);
}

TEST_F(CalcSegmentTest, LeafFindsItsCoreAmongItsAnchors) {
    struct Case {
        std::vector<int> anchors;
        int coreIndex, lower, upper;
    } cases[] = {
        {{1, 4, 9}, 1, -1, -1},
        {{1, 9}, -1, 0, 1},
        {{6, 9}, -1, -1, 0},
        {{1, 2}, -1, 1, -1},
        {{}, -1, -1, -1},
    };
    for (const Case& c : cases) {
        setNode(nodes, 0, 4, 4, 0, c.anchors);
        captured([&] { segment->SetComputingBlocks(nodes.data(), 1); });
        COMPUTINGBLOCK& leaf = segment->blocks[0];
        leaf.ArrangeAnchors();
        EXPECT_EQ(c.coreIndex, leaf.coreIndex) << c.anchors.size();
        if (c.coreIndex < 0) {
            EXPECT_EQ(c.lower, leaf.leafNeighbours[0]);
            EXPECT_EQ(c.upper, leaf.leafNeighbours[1]);
        }
    }
}

// Trees whose set-up must end the run, each with the message that says why.
TEST_F(CalcSegmentTest, BadTreesAreFatal) {
    struct Case {
        const char* name;
        std::function<void(std::vector<_PTREENODE>&)> build;
        int n;
        const char* message;
    } cases[] = {
        {"inconsistent anchors",
         [](std::vector<_PTREENODE>& t) {
             setNode(t, 0, 2, 7, 1, {2, 7}, 1, 2);
             setNode(t, 1, 2, 5, 0, {2, 5});
             setNode(t, 2, 5, 7, 0, {7});
         },
         3,
         "inconsistent anchors between parent and its two children!: .*\n"
         "parent:2-7,lchild=2-5,rchild=5-7\n: "},
        {"core listed twice",
         [](std::vector<_PTREENODE>& t) {
             setNode(t, 0, 2, 7, 1, {2, 7, 7}, 1, 2);
             setNode(t, 1, 2, 2, 0, {2, 7});
             setNode(t, 2, 7, 7, 0, {7});
         },
         3, "inconsistent anchors between parent and its two children!"},
        {"inner node without a child",
         [](std::vector<_PTREENODE>& t) {
             setNode(t, 0, 2, 7, 1, {2}, 1, 1);
             setNode(t, 1, 2, 2, 0, {2});
             t[0].rchild = nullptr;
         },
         2, "cut-tree node 0 \\(cores 2-7\\) is an inner node without two children"},
        {"more than 15 anchors",
         [](std::vector<_PTREENODE>& t) {
             std::vector<int> anchors;
             for (int c = 0; c < 16; c++) anchors.push_back(c);
             setNode(t, 0, 20, 20, 0, anchors);
         },
         1, "has 16 anchors; a block may have 0 to 15"},
        {"more than 15 variables",
         [](std::vector<_PTREENODE>& t) {
             std::vector<int> block, left, right;
             for (int c = 0; c < 10; c++) block.push_back(c);
             for (int c = 0; c < 5; c++) left.push_back(c), right.push_back(c + 5);
             for (int c = 10; c < 16; c++) left.push_back(c), right.push_back(c);
             setNode(t, 0, 0, 15, 1, block, 1, 2);
             setNode(t, 1, 0, 0, 0, left);
             setNode(t, 2, 5, 5, 0, right);
         },
         3, "block 0-15 has more than 15 anchors and own cores"},
        {"core outside 0..89",
         [](std::vector<_PTREENODE>& t) { setNode(t, 0, 3, 3, 0, {90}); },
         1, "anchor 90 lies outside cores 0..89"},
        {"child references looping back",
         [](std::vector<_PTREENODE>& t) {
             setNode(t, 0, 2, 3, 2, {2}, 1, 2);
             setNode(t, 1, 2, 3, 1, {2}, 0, 2);
             setNode(t, 2, 3, 3, 0, {2});
         },
         3, "the cut tree loops back to block 2-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nodes.assign(CalcSegment::MaxBlocks, _PTREENODE());
        c.build(nodes);
        tables->setCores(std::vector<int>(20, 2));
        EXPECT_EXIT(
            {
                prepare(c.n);
                captured([&] { segment->Align(); });
            },
            ::testing::ExitedWithCode(255), c.message);
    }
}

TEST_F(CalcSegmentTest, AnchorWithTooManyPlacementsIsFatal) {
    std::vector<int> sizes(6, 2);
    sizes[5] = 602;
    tables->setCores(sizes);
    setNode(nodes, 0, 3, 3, 0, {5});
    EXPECT_EXIT(prepare(1), ::testing::ExitedWithCode(255),
                "anchor 5 has 602 placements; an anchor may have 0 to 601");
}

// One anchor: its placement is its address. Two anchors with placement p of the
// first admitting [p, 4) of the second: nine tuples ranked lexicographically.
TEST_F(CalcSegmentTest, AnchorAddressesAreLexicographicRanks) {
    tables->setCores({2, 5, 3, 4});
    setNode(nodes, 0, 0, 0, 0, {1});
    std::string out = prepare(1);
    COMPUTINGBLOCK& one = segment->blocks[0];
    EXPECT_EQ(5, one.score_array_size);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), row(one.anchorWeight[0], 5));
    EXPECT_EQ("depth=0,lCore=0,rCore=0,anchorNum=1\nanchor=1, domainSize=5\n"
              "score_array_size=5,lastIndex=4\n",
              out);

    for (int p = 0; p < 3; p++) tables->setRange(2, 3, p, p, 4);
    setNode(nodes, 0, 0, 0, 0, {2, 3});
    out = prepare(1);
    COMPUTINGBLOCK& two = segment->blocks[0];
    EXPECT_EQ((std::vector<int>{4, 3, 2}), row(two.tupleCount[0], 3));
    EXPECT_EQ(9, two.score_array_size);
    EXPECT_EQ((std::vector<int>{0, 3, 5}), row(two.anchorWeight[0], 3));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), row(two.anchorWeight[1], 4));
    const int tuple[2] = {1, 2};
    EXPECT_EQ(5, two.Address(tuple));
    EXPECT_NE(std::string::npos, out.find("score_array_size=9,lastIndex=8\n"));

    // The last placement of the first anchor admitting nothing breaks the check.
    for (int lo : {4, 2}) {
        tables->setRange(2, 3, 2, lo, lo);
        EXPECT_EXIT(prepare(1), ::testing::ExitedWithCode(255), "inconsistent anchorIndex!\n");
    }
}

TEST_F(CalcSegmentTest, ExportsBeforeAnyBlockAreEmpty) {
    EXPECT_EQ(0, segment->ExportFinalScoreArraySize());
    EXPECT_EQ(nullptr, segment->ExportHeadBlock());
    captured([&] { segment->SetComputingBlocks(nodes.data(), 0); });
    EXPECT_EQ(0, segment->ExportFinalScoreArraySize());
    EXPECT_EQ(nullptr, segment->ExportFinalScoreArray());
    short positions[N90];
    std::fill(positions, positions + N90, static_cast<short>(-1));
    EXPECT_EQ("", captured([&] {
                  segment->Align();
                  segment->ExtractAlignment(positions);
              }));
}

// Random ranges (non-monotone, sometimes empty, sometimes reaching past the domain,
// placements of a later anchor that no earlier one admits): every feasible tuple's
// address is its lexicographic rank and the size is their number.
TEST_F(CalcSegmentTest, AddressesStayDenseUnderIrregularRanges) {
    std::mt19937 rng(4711);
    auto uniform = [&rng](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    for (int trial = 0; trial < 200; trial++) {
        SCOPED_TRACE(trial);
        const int A = uniform(1, 4);
        std::vector<int> sizes(A + 1);
        for (int& s : sizes) s = uniform(1, 6);
        tables->setCores(sizes);
        for (int k = 0; k + 1 < A; k++)
            for (int p = 0; p < sizes[k]; p++) {
                int D = sizes[k + 1];
                int lo = uniform(-1, D), hi = uniform(lo, D + 1);
                if (p == sizes[k] - 1) lo = std::min(lo, D - 1), hi = D;  // the check's demand
                tables->setRange(k, k + 1, p, lo, hi);
            }
        std::vector<int> anchors;
        for (int k = 0; k < A; k++) anchors.push_back(k);
        setNode(nodes, 0, A, A, 0, anchors);
        prepare(1);
        const COMPUTINGBLOCK& b = segment->blocks[0];
        int rank = 0;
        std::vector<int> t(A, 0);
        std::function<void(int)> visit = [&](int k) {
            if (k == A) {
                EXPECT_EQ(rank, b.Address(t.data()));
                rank++;
                return;
            }
            for (t[k] = 0; t[k] < sizes[k]; t[k]++)
                if (k == 0 || tables->admits(k - 1, k, t[k - 1], t[k])) visit(k + 1);
        };
        visit(0);
        EXPECT_EQ(rank, b.score_array_size);
    }
}

// A leaf with core 3 and anchor 5 (two placements; core 3 has three): per placement of
// 5 the least single + pair energy of 3 and its first best placement.
TEST_F(CalcSegmentTest, LeafChoosesItsCoresBestPlacement) {
    tables->setCores({0, 0, 0, 3, 0, 2});
    tables->single[3] = {4, 1, 1};
    // pair(3, 5) at t x 2 + p: for p = 0 energies 4, 3, 3 (a tie); for p = 1: -1, 1, 2.
    tables->pair(3, 5) = {0, -5, 2, 0, 2, 1};
    setNode(nodes, 0, 3, 3, 0, {5});
    std::string out = prepare(1);
    out += captured([&] { segment->Align(); });
    EXPECT_EQ((std::vector<float>{3, -1}), headScores());
    COMPUTINGBLOCK& leaf = segment->blocks[0];
    EXPECT_EQ(1, leaf.posArray[0]);
    EXPECT_EQ(0, leaf.posArray[1]);
    EXPECT_EQ("depth=0,lCore=3,rCore=3,anchorNum=1\nanchor=5, domainSize=2\n"
              "score_array_size=2,lastIndex=1\nfirstCoreAlign for 3-3\n",
              out);

    short positions[N90];
    std::fill(positions, positions + N90, static_cast<short>(-1));
    positions[5] = 1;
    out = captured([&] { segment->ExtractAlignment(positions); });
    EXPECT_EQ(0, positions[3]);
    EXPECT_EQ("extract alignment:3-3:\nscore_array_size=2 address=1\nposition of 3 is set to 0 \n",
              out);

    // Placement 1 of core 5 admits no placement of 3: impossible, no placement recorded,
    // and extraction through it ends the run as an anchor without placement does.
    tables->setRange(5, 3, 1, 2, 2);
    prepare(1);
    captured([&] { segment->Align(); });
    EXPECT_EQ((std::vector<float>{3, IMPOSSIBLE}), headScores());
    EXPECT_EQ(-1, segment->blocks[0].posArray[1]);
    EXPECT_EXIT(segment->ExtractAlignment(positions), ::testing::ExitedWithCode(255),
                "no valid alignment for core 3 \\(lCore=3,rCore=3\\)\n: ");

    // A term of 1e31 rules its placement out.
    tables->setRange(5, 3, 1, 0, 3);
    tables->single[3][0] = IMPOSSIBLE;
    prepare(1);
    captured([&] { segment->Align(); });
    EXPECT_EQ((std::vector<float>{3, 1}), headScores());
    EXPECT_EQ(1, segment->blocks[0].posArray[1]);
}

// A leaf whose core (4) is its anchor 1 of {1, 4, 9}: per tuple its single energy and
// its pair energies with the other anchors; no placement recorded.
TEST_F(CalcSegmentTest, LeafWhoseCoreIsAnAnchor) {
    tables->setCores(std::vector<int>(10, 2));
    tables->pair(1, 4) = {0, 1, 2, 3};
    tables->pair(4, 9) = {10, 20, 30, 40};
    tables->single[4] = {100, 200};
    setNode(nodes, 0, 4, 4, 0, {1, 4, 9});
    prepare(1);
    std::string out = captured([&] { segment->Align(); });
    EXPECT_EQ("CoreAlign for 4-4\nCoreAlign:after build index_base,coreIndex=1\n", out);
    std::vector<float> expected;
    for (int p1 = 0; p1 < 2; p1++)
        for (int p4 = 0; p4 < 2; p4++)
            for (int p9 = 0; p9 < 2; p9++)
                expected.push_back((p1 * 2 + p4) + 10 * (p4 * 2 + p9 + 1) + 100 * (p4 + 1));
    EXPECT_EQ(expected, headScores());
    EXPECT_EQ(nullptr, segment->blocks[0].posArray);
    short positions[N90] = {};
    EXPECT_EQ("extract alignment:4-4:\n", captured([&] { segment->ExtractAlignment(positions); }));
}

// The tree of the block {2, 7} with own core 5, read from its compressed-graph file.
// Leaves: core 2 with anchors {2, 5} (energy pair(2,5)) and core 7 with anchors {5, 7}
// (energy pair(5,7)). Core 5 may take [1, 2) when core 2 is at 1 and [0, 1) when core
// 7 is at 0. Root tuples (p2, p7) at address 2 p2 + p7:
//   (0,0): p5 = 0: 1 + 0 = 1;  (0,1): p5 = 0: 1 + 4 = 5, p5 = 1: 5 + 1 = 6;
//   (1,0): no placement of 5;  (1,1): p5 = 1: 2 + 1 = 3.
TEST_F(CalcSegmentTest, InnerBlockChoosesItsOwnCore) {
    std::unique_ptr<CompressedGraph> graph(new CompressedGraph());
    captured([&] {
        // The folder as the root: a file name has a limit of its own, the folder's
        // path (wherever the checkout lies) none.
        graph->SetRootDir(qtest::dataPath("segment/").c_str());
        graph->LoadFromFile("block27.compress");
    });
    _PTREE& tree = graph->ptrees[0];
    ASSERT_EQ(3, tree.nodeNum);

    tables->setCores(std::vector<int>(8, 2));
    tables->setRange(2, 5, 1, 1, 2);
    tables->setRange(7, 5, 0, 0, 1);
    tables->pair(2, 5) = {1, 5, 3, 2};
    tables->pair(5, 7) = {0, 4, 1, 1};
    auto run = [&] {
        return captured([&] {
            tables->mapInto(*segment);
            segment->SetComputingBlocks(tree.nodes, tree.nodeNum);
            segment->Initialize();
            segment->Align();
        });
    };
    std::string out = run();
    EXPECT_NE(std::string::npos, out.find("start BlockAlign: lCore=2,rCore=7,depth=1\n"));
    EXPECT_NE(std::string::npos, out.find("end BlockAlign: lCore=2,rCore=7,depth=1\n"));
    EXPECT_EQ((std::vector<float>{1, 5, IMPOSSIBLE, 3}), headScores());
    COMPUTINGBLOCK& root = segment->blocks[0];
    EXPECT_EQ((std::vector<short>{0, 0, -1, 1}),
              std::vector<short>(root.posArray, root.posArray + 4));
    // The children's tables are released once the root has used them.
    EXPECT_EQ(nullptr, segment->blocks[1].scoreArray);
    EXPECT_EQ(nullptr, segment->blocks[2].scoreArray);

    short positions[N90];
    std::fill(positions, positions + N90, static_cast<short>(-1));
    positions[2] = positions[7] = 1;
    out = captured([&] { segment->ExtractAlignment(positions); });
    EXPECT_EQ(1, positions[5]);
    EXPECT_EQ("extract alignment:2-7:\nposition of 5 is set to 1\n"
              "extract alignment:2-2:\nextract alignment:7-7:\n",
              out);

    // Root tuple (1, 0) has no combination: its own core has no placement, and
    // extraction through it ends the run (both children are leaves whose core is
    // one of their anchors: they check nothing).
    positions[2] = 1;
    positions[7] = 0;
    EXPECT_EXIT(segment->ExtractAlignment(positions), ::testing::ExitedWithCode(255),
                "no valid alignment for core 5 \\(lCore=2,rCore=7\\)\n: ");

    // When core 5 at 0 admits core 7 only at 1, the right child's tuple (0, 0) is
    // infeasible: root tuple (0, 0) has no combination left.
    tables->setRange(5, 7, 0, 1, 2);
    run();
    EXPECT_EQ((std::vector<float>{IMPOSSIBLE, 5, IMPOSSIBLE, 3}), headScores());
}

// A root without anchors or own cores over two blocks with one own core each:
// X decides core 1 (leaves: core 0 and core 1, anchors {1}), Y decides core 3.
TEST_F(CalcSegmentTest, BlockWithoutAnchorsOrOwnCoresSumsItsChildren) {
    tables->setCores({2, 2, 2, 2});
    tables->single = {{3, 1}, {0, 2}, {5, 4}, {1, 1}};
    setNode(nodes, 0, 0, 3, 2, {}, 1, 4);
    setNode(nodes, 1, 0, 1, 1, {}, 2, 3);
    setNode(nodes, 2, 0, 0, 0, {1});
    setNode(nodes, 3, 1, 1, 0, {1});
    setNode(nodes, 4, 2, 3, 1, {}, 5, 6);
    setNode(nodes, 5, 2, 2, 0, {3});
    setNode(nodes, 6, 3, 3, 0, {3});
    prepare(7);
    ::testing::internal::CaptureStderr();
    std::string out = captured([&] { segment->Align(); });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("WARNING: no anchors and no child anchors!\n")) << err;
    EXPECT_NE(std::string::npos, out.find("start BlockAlign01: lCore=0,rCore=1,depth=1\n"));
    // X: 1 (core 0 at 1) + 0 (core 1 at 0); Y: 4 (core 2 at 1) + 1 (core 3 at 0, first of a tie).
    EXPECT_EQ((std::vector<float>{6}), headScores());

    short positions[N90];
    std::fill(positions, positions + N90, static_cast<short>(-1));
    out = captured([&] { segment->ExtractAlignment(positions); });
    EXPECT_EQ((std::vector<short>{1, 0, 1, 0}), std::vector<short>(positions, positions + 4));
    EXPECT_NE(std::string::npos, out.find("position of 1 is set to 0\n"));
    EXPECT_NE(std::string::npos, out.find("position of 2 is set to 1 \n"));
}

TEST_F(CalcSegmentTest, ExtractionFailures) {
    tables->setCores({0, 0, 0, 3, 0, 2});
    setNode(nodes, 0, 3, 3, 0, {5});
    prepare(1);
    short positions[N90];
    std::fill(positions, positions + N90, static_cast<short>(-1));
    positions[5] = 0;
    // Before Align there is no table to read.
    EXPECT_EQ("extract alignment:3-3:\nscore_array_size=2 address=0\nnull child pos pointer!\n",
              captured([&] { segment->ExtractAlignment(positions); }));
    EXPECT_EQ(-1, positions[3]);

    captured([&] { segment->Align(); });
    for (short p : {-1, 2}) {
        positions[5] = p;
        EXPECT_EXIT(segment->ExtractAlignment(positions), ::testing::ExitedWithCode(255),
                    "no valid alignment for anchor 5 \\(lCore=3,rCore=3\\)\n: ");
    }
}

// ---------------------------------------------------------------------------
// Random small trees against brute force.

// A random cut tree over the cores of `cores`, with anchors `anchors`, stored in
// pre-order from position `next`.
struct TreeBuilder {
    std::vector<_PTREENODE>& nodes;
    std::mt19937& rng;
    int next = 0;
    int uniform(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

    int build(std::vector<int> cores, std::set<int> anchors) {
        const int k = next++;
        if (cores.size() == 1) {
            setNode(nodes, k, cores[0], cores[0], 0, std::vector<int>(anchors.begin(), anchors.end()));
            return k;
        }
        std::shuffle(cores.begin(), cores.end(), rng);
        const size_t split = uniform(1, static_cast<int>(cores.size()) - 1);
        std::vector<int> left(cores.begin(), cores.begin() + split), right(cores.begin() + split, cores.end());
        std::set<int> own;
        for (int c : cores)
            if (!anchors.count(c) && uniform(0, 2) == 0) own.insert(c);
        const bool leafChild = left.size() == 1 || right.size() == 1;
        if (anchors.empty() && own.empty() && leafChild) own.insert(cores[uniform(0, static_cast<int>(cores.size()) - 1)]);
        std::set<int> la(own), ra(own);
        auto inside = [](const std::vector<int>& v, int c) { return std::find(v.begin(), v.end(), c) != v.end(); };
        for (int a : anchors) {
            const bool l = inside(left, a), r = inside(right, a);
            int where = l ? 0 : r ? 1 : uniform(0, 2);  // 0 left, 1 right, 2 both
            if ((l || r) && uniform(0, 3) == 0) where = 2;
            if (where != 1) la.insert(a);
            if (where != 0) ra.insert(a);
        }
        std::vector<int> pool(anchors.begin(), anchors.end());
        pool.insert(pool.end(), own.begin(), own.end());
        if (left.size() == 1 && la.empty()) la.insert(pool[uniform(0, static_cast<int>(pool.size()) - 1)]);
        if (right.size() == 1 && ra.empty()) ra.insert(pool[uniform(0, static_cast<int>(pool.size()) - 1)]);
        const int lc = build(left, la);
        const int rc = build(right, ra);
        const int lo = *std::min_element(cores.begin(), cores.end());
        const int hi = *std::max_element(cores.begin(), cores.end());
        setNode(nodes, k, lo, hi, 1 + std::max(nodes[lc].depth, nodes[rc].depth),
                std::vector<int>(anchors.begin(), anchors.end()), lc, rc);
        return k;
    }
};

std::vector<int> anchorsOf(const _PTREENODE& node) {
    std::vector<int> a(node.anchors, node.anchors + node.anchorNum);
    std::sort(a.begin(), a.end());
    return a;
}

// Energy of a full assignment as the tree's leaves count it, or 1e31 when the
// assignment breaks a range that some block imposes or meets a term of 1e31.
double treeEnergy(const Tables& t, const std::vector<_PTREENODE>& nodes, int n, const std::vector<int>& p) {
    double energy = 0;
    auto near = [](const std::vector<int>& vars, int c, int* lower, int* upper) {
        *lower = *upper = -1;
        for (int v : vars) {
            if (v < c && (*lower < 0 || v > *lower)) *lower = v;
            if (v > c && (*upper < 0 || v < *upper)) *upper = v;
        }
    };
    for (int k = 0; k < n; k++) {
        const _PTREENODE& node = nodes[k];
        const std::vector<int> anchors = anchorsOf(node);
        for (size_t i = 1; i < anchors.size(); i++)
            if (!t.admits(anchors[i - 1], anchors[i], p[anchors[i - 1]], p[anchors[i]])) return IMPOSSIBLE;
        if (node.depth != 0) {
            // Own cores: anchors of both children that the block does not have.
            std::vector<int> vars = anchors;
            for (int c : anchorsOf(*node.lchild)) {
                const std::vector<int> r = anchorsOf(*node.rchild);
                if (std::count(r.begin(), r.end(), c) && !std::count(anchors.begin(), anchors.end(), c)) {
                    int lower, upper;
                    near(vars, c, &lower, &upper);
                    if (lower >= 0 && !t.admits(lower, c, p[lower], p[c])) return IMPOSSIBLE;
                    if (upper >= 0 && !t.admits(upper, c, p[upper], p[c])) return IMPOSSIBLE;
                    vars.push_back(c);
                }
            }
            continue;
        }
        const int c = node.lCore;
        if (!std::count(anchors.begin(), anchors.end(), c)) {
            int lower, upper;
            near(anchors, c, &lower, &upper);
            if (lower >= 0 && !t.admits(lower, c, p[lower], p[c])) return IMPOSSIBLE;
            if (upper >= 0 && !t.admits(upper, c, p[upper], p[c])) return IMPOSSIBLE;
        }
        for (int a : anchors) {
            if (a == c) continue;
            const float term = t.pairEnergy(a, p[a], c, p[c]);
            if (term >= IMPOSSIBLE) return IMPOSSIBLE;
            energy += term;
        }
        if (t.single[c][p[c]] >= IMPOSSIBLE) return IMPOSSIBLE;
        energy += t.single[c][p[c]];
    }
    return energy;
}

// Trees over 3 to 6 cores with 2 to 5 placements, random ranges and energies (a few
// impossible): the head block's energy per anchor tuple is the least energy of the
// tree over the other cores, and extracting the best tuple yields an assignment of
// that energy.
TEST_F(CalcSegmentTest, HeadBlockMatchesBruteForceOnRandomTrees) {
    std::mt19937 rng(20240611);
    auto uniform = [&rng](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    int finite = 0, impossible = 0, shapes[4] = {};
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int n = uniform(3, 6);
        std::vector<int> sizes(n);
        for (int& s : sizes) s = uniform(2, 5);
        Tables& t = *tables;
        t.setCores(sizes);
        for (int x = 0; x < n; x++)
            for (int y = 0; y < n; y++) {
                if (x == y) continue;
                for (int p = 0; p < sizes[x]; p++) {
                    if (uniform(0, 9) < 5) continue;
                    int lo = uniform(0, sizes[y] - 1);
                    int hi = uniform(0, 6) == 0 ? lo : uniform(lo + 1, sizes[y]);
                    if (x < y && p == sizes[x] - 1) hi = sizes[y];  // last admits last
                    t.setRange(x, y, p, lo, hi);
                }
            }
        auto energy = [&]() { return uniform(0, 40) == 0 ? IMPOSSIBLE : static_cast<float>(uniform(-5, 5)); };
        for (int c = 0; c < n; c++)
            for (float& s : t.single[c]) s = energy();
        for (int a = 0; a < n; a++)
            for (int b = a + 1; b < n; b++)
                if (uniform(0, 4) > 0)
                    for (float& s : t.pair(a, b)) s = energy();

        std::vector<int> all(n);
        for (int c = 0; c < n; c++) all[c] = c;
        std::set<int> headAnchors;
        for (int c : all)
            if (uniform(0, 2) == 0) headAnchors.insert(c);
        nodes.assign(CalcSegment::MaxBlocks, _PTREENODE());
        TreeBuilder builder{nodes, rng};
        builder.build(all, headAnchors);
        const int blocks = builder.next;
        prepare(blocks);
        ::testing::internal::CaptureStderr();
        captured([&] { segment->Align(); });
        ::testing::internal::GetCapturedStderr();
        for (int b = 0; b < blocks; b++) {
            const COMPUTINGBLOCK& block = segment->blocks[b];
            if (block.depth != 0) shapes[(block.anchorNum > 0) * 2 + (block.ownCoreNum > 0)]++;
        }

        // Brute force: per head tuple (ranked lexicographically among the feasible
        // ones), the least energy over all assignments extending it.
        const std::vector<int> head(headAnchors.begin(), headAnchors.end());
        std::map<std::vector<int>, double> best;
        std::vector<int> p(n, 0);
        std::function<void(int)> assign = [&](int c) {
            if (c == n) {
                std::vector<int> key;
                for (int a : head) key.push_back(p[a]);
                double e = treeEnergy(t, nodes, blocks, p);
                auto it = best.find(key);
                if (it == best.end()) best[key] = e;
                else it->second = std::min(it->second, e);
                return;
            }
            for (p[c] = 0; p[c] < sizes[c]; p[c]++) assign(c + 1);
        };
        assign(0);
        std::vector<double> expected;
        std::vector<std::vector<int>> tuples;
        for (const auto& entry : best) {
            bool feasible = true;
            for (size_t i = 1; i < head.size(); i++)
                feasible = feasible && t.admits(head[i - 1], head[i], entry.first[i - 1], entry.first[i]);
            if (!feasible) continue;
            expected.push_back(entry.second);
            tuples.push_back(entry.first);
        }
        ASSERT_EQ(static_cast<int>(expected.size()), segment->ExportFinalScoreArraySize());
        const std::vector<float> scores = headScores();
        for (size_t a = 0; a < expected.size(); a++)
            EXPECT_EQ(static_cast<float>(expected[a]), scores[a]) << "address " << a;

        // Extract from the best head tuple.
        const size_t bestAddress = std::min_element(scores.begin(), scores.end()) - scores.begin();
        if (scores[bestAddress] >= IMPOSSIBLE) {
            impossible++;
            continue;
        }
        finite++;
        short positions[N90];
        std::fill(positions, positions + N90, static_cast<short>(-1));
        for (size_t i = 0; i < head.size(); i++) positions[head[i]] = static_cast<short>(tuples[bestAddress][i]);
        captured([&] { segment->ExtractAlignment(positions); });
        std::vector<int> chosen(positions, positions + n);
        for (int c = 0; c < n; c++) ASSERT_GE(chosen[c], 0) << "core " << c;
        EXPECT_EQ(static_cast<double>(scores[bestAddress]), treeEnergy(t, nodes, blocks, chosen));
    }
    // The generator reaches every inner-block shape and both outcomes.
    for (int s = 0; s < 4; s++) EXPECT_GT(shapes[s], 0) << "shape " << s;
    EXPECT_GT(finite, 0);
    EXPECT_GT(impossible, 0);
}

}  // namespace

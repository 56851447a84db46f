// The running-time polynomial and the cost of cut trees.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CompressedGraph.h"
#include "polytime.h"
#include "tree_fixture.h"

namespace {

struct Poly {
    short c0, d0, c1, d1;
};

CPolyTime make(Poly p) {
    _POLY_TIME r{{p.c0, p.c1}, {p.d0, p.d1}};
    return CPolyTime(r);
}

void expectPoly(CPolyTime& t, Poly p) {
    EXPECT_EQ(t.coeff[0], p.c0);
    EXPECT_EQ(t.degree[0], p.d0);
    EXPECT_EQ(t.coeff[1], p.c1);
    EXPECT_EQ(t.degree[1], p.d1);
}

using treetest::setNode;

// Root over cores 3..5 with a leaf of core 3 anchored at 5 and a leaf of core 5
// anchored at 5: the leaves cost n^2 and n^1, the root adds n^1.
void exampleTree(_PTREE& t) {
    t = {};
    setNode(t, 0, 1, 3, 5, {}, 1, 2);
    setNode(t, 1, 0, 3, 3, {5}, 1, 1);
    setNode(t, 2, 0, 5, 5, {5}, 2, 2);
    t.nodeNum = 3;
}

}  // namespace

TEST(CPolyTime, AddKeepsTheTwoHighestTerms) {
    struct Case {
        Poly start;
        int c, d;
        Poly want;
    } cases[] = {
        {{0, 0, 0, 0}, 3, 2, {3, 2, 0, 0}},
        {{3, 2, 1, 1}, 1, 4, {1, 4, 3, 2}},  // new leading term, old term 1 dropped
        {{1, 4, 3, 2}, 5, 3, {1, 4, 5, 3}},  // between the two terms
        {{1, 4, 5, 3}, 2, 1, {1, 4, 5, 3}},  // below both: dropped
        {{3, 2, 1, 1}, 2, 2, {5, 2, 1, 1}},
        {{5, 2, 1, 1}, 2, 1, {5, 2, 3, 1}},
        {{32767, 1, 0, 0}, 1, 1, {-32768, 1, 0, 0}},  // sums wrap in 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "add " << c.c << "n^" << c.d);
        CPolyTime t = make(c.start);
        t.Add(c.c, c.d);
        expectPoly(t, c.want);
    }
}

TEST(CPolyTime, SumsKeepTheTwoHighestTerms) {
    struct Case {
        Poly a, b, want;
    } cases[] = {
        {{1, 3, 2, 1}, {4, 2, 1, 1}, {1, 3, 4, 2}},
        {{4, 2, 1, 1}, {1, 3, 2, 1}, {1, 3, 4, 2}},
        {{1, 3, 2, 1}, {1, 3, 5, 1}, {2, 3, 7, 1}},
        {{1, 2, 0, 0}, {2, 2, 0, 0}, {3, 2, 0, 0}},
        {{3, 2, 0, 0}, {1, 1, 0, 0}, {3, 2, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.c0 << "n^" << c.a.d0 << " + " << c.b.c0 << "n^" << c.b.d0);
        CPolyTime a = make(c.a), b = make(c.b);
        CPolyTime sum = a + b;
        expectPoly(sum, c.want);
        a += b;
        expectPoly(a, c.want);
    }
    // Only operator+ puts the terms of an out-of-order polynomial back in order.
    CPolyTime bad = make({1, 1, 2, 3}), zero;
    CPolyTime sum = bad + zero;
    expectPoly(sum, {2, 3, 1, 1});
    bad += zero;
    expectPoly(bad, {1, 1, 2, 3});
}

TEST(CPolyTime, Comparisons) {
    struct Case {
        Poly a, b;
        int compare, approx;
        bool different;
    } cases[] = {
        {{2, 3, 1, 1}, {1, 3, 9, 2}, 1, 1, true},
        {{1, 3, 1, 1}, {1, 3, 9, 2}, -1, 0, true},
        {{1, 3, 9, 2}, {1, 3, 1, 1}, 1, 0, true},
        {{2, 3, 1, 1}, {1, 3, 1, 1}, 1, 1, true},
        {{1, 3, 1, 1}, {1, 3, 2, 1}, -1, 0, true},
        {{1, 2, 5, 1}, {1, 3, 0, 0}, -1, -1, true},
        {{2, 3, 1, 1}, {2, 3, 1, 1}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << make(c.a).toString() << " vs " << make(c.b).toString());
        CPolyTime a = make(c.a), b = make(c.b);
        EXPECT_EQ(a.CompareTo(b), c.compare);
        EXPECT_EQ(a.CompareToByApproximation(b), c.approx);
        EXPECT_EQ(a.AbsEqualsTo(b), c.different);
    }
}

TEST(CPolyTime, ConstructionTextMaxTimeAndExport) {
    CPolyTime t;
    expectPoly(t, {0, 0, 0, 0});
    t.Add(3, 2);
    EXPECT_STREQ(t.toString(), "3n^2+0n^0");
    EXPECT_EQ(t.textLen, 9);

    short coeffs[2] = {4, 1}, degrees[2] = {1, 3};
    CPolyTime swapped(coeffs, degrees);
    expectPoly(swapped, {1, 3, 4, 1});
    CPolyTime kept = make({4, 1, 1, 3});  // a record is copied as it stands
    expectPoly(kept, {4, 1, 1, 3});

    CPolyTime m = make({2, 3, 1, 1});
    m.SetMaxTime();
    expectPoly(m, {1, 90, 1, 1});
    EXPECT_EQ(m.Degree(), 90);

    _POLY_TIME r{};
    m.Export(&r);
    EXPECT_EQ(r.coeff[0], 1);
    EXPECT_EQ(r.degree[0], 90);
    EXPECT_EQ(r.coeff[1], 1);
    EXPECT_EQ(r.degree[1], 1);
    m.Zero();
    expectPoly(m, {0, 0, 0, 0});
    EXPECT_EXIT(m.Export(nullptr), testing::ExitedWithCode(255),
                "please specify a non empty polytime pointer!\n: ");
}

TEST(CutTreeTime, CostOfTheExampleTreeAndCheck) {
    auto g = std::make_unique<CompressedGraph>();
    _PTREE& t = g->ptrees[0];
    exampleTree(t);
    CPolyTime leaf1 = g->CalcTime(&t.nodes[1]);
    expectPoly(leaf1, {1, 2, 0, 0});
    CPolyTime leaf2 = g->CalcTime(&t.nodes[2]);
    expectPoly(leaf2, {1, 1, 0, 0});
    CPolyTime root = g->Time(&t);
    expectPoly(root, {1, 2, 2, 1});

    // Without hyper edges the check passes for any left count of 0 or more.
    EXPECT_TRUE(g->Check());
    g->hype_edge_num = 1;
    struct { int left; bool pass; } cases[] = {{1, false}, {2, true}, {3, true}};
    for (auto c : cases) {
        g->left_node_num = c.left;
        EXPECT_EQ(g->Check(), c.pass) << "left_node_num " << c.left;
    }
    // A hyper edge whose tree was never read costs nothing.
    g->hype_edge_num = 2;
    g->left_node_num = 2;
    EXPECT_TRUE(g->Check());
}

TEST(CutTreeTime, TwoLevelTreeAndLeafWithoutAnchors) {
    // root(0..2) -> A(0..1) -> leaves core 0 {1} and core 1 {1,2}; root -> leaf core 2 {2}.
    // Leaves: n^2, n^2 (core 1 is an anchor), n^1. A: 2n^2 + n^2 (anchors {1,2}) = 3n^2.
    // Root: 3n^2 + n^1, plus n^1 (A's anchor {2} and the leaf's {2}) = 3n^2 + 2n^1.
    auto g = std::make_unique<CompressedGraph>();
    _PTREE& t = g->ptrees[0];
    t = {};
    setNode(t, 0, 2, 0, 2, {}, 1, 4);
    setNode(t, 1, 1, 0, 1, {2}, 2, 3);
    setNode(t, 2, 0, 0, 0, {1}, 2, 2);
    setNode(t, 3, 0, 1, 1, {1, 2}, 3, 3);
    setNode(t, 4, 0, 2, 2, {2}, 4, 4);
    t.nodeNum = 5;
    CPolyTime inner = g->CalcTime(&t.nodes[1]);
    expectPoly(inner, {3, 2, 0, 0});
    CPolyTime root = g->Time(&t);
    expectPoly(root, {3, 2, 2, 1});

    setNode(t, 5, 0, 7, 7, {}, 5, 5);
    t.nodes[5].lchild = t.nodes[5].rchild = nullptr;
    CPolyTime bare = g->CalcTime(&t.nodes[5]);
    expectPoly(bare, {1, 1, 0, 0});

    // A node that is its own descendant ends the process instead of recursing forever.
    setNode(t, 6, 1, 0, 1, {}, 7, 7);
    setNode(t, 7, 1, 0, 1, {}, 6, 6);
    EXPECT_EXIT(g->CalcTime(&t.nodes[6]), testing::ExitedWithCode(255), "deeper than 90");
}

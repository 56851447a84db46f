// Template analyses beyond threading: minimal loop lengths, native pair scores, the
// cut table, pruning of the link graph (by single links and by a cut tree read from a
// tree file), the statistics files, the link-graph listing and drawing, and printers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "config_fixture.h"
#include "param.h"
#include "template.h"
#include "test_support.h"

namespace {

// A configured run in a fresh working directory; templates and tree files are read
// from tests/data/analyses unless a test points elsewhere.
struct AnalysisRun : qtest::ConfiguredDir {
    AnalysisRun() {
        config->TemplatePath = qtest::dataPath("analyses") + "/";
        config->TemplateType = "fssp";
        config->PartitionPath = qtest::dataPath("analyses") + "/";
        config->PartitionType = "tree";
        config->UsePSM = false;
        config->UseVolume = false;
    }

    // An empty template named name, configured.
    std::unique_ptr<TEMPLATE> blank(const std::string& name) {
        std::unique_ptr<TEMPLATE> t(new TEMPLATE(name.c_str()));
        t->setConfig(config.get());
        return t;
    }
    std::unique_ptr<TEMPLATE> load(const std::string& name) {
        auto t = blank(name);
        t->Load();
        return t;
    }
};

// Sets a symmetric link-graph entry.
void link(TEMPLATE& t, int a, int b, int value) {
    t.linkGraph[a][b] = value;
    t.linkGraph[b][a] = value;
}

std::string captureStdout(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

std::string rows(const TEMPLATE& t) {
    std::ostringstream s;
    for (int a = 0; a < t.coreSize; ++a) {
        for (int b = 0; b < t.coreSize; ++b) s << t.linkGraph[a][b] << ' ';
        s << '\n';
    }
    return s.str();
}

}  // namespace

// ------------------------------------------------------------------ minimal loop lengths

TEST(MinLoopSize, FromTheGapBetweenConsecutiveCores) {
    // Cores of four residues alternate helix and strand (so neighbours never merge),
    // separated by `between` coil residues; the head of each core lies `distance` from
    // the tail of the previous one along x, or at a given y when `headY` is set.
    struct Gap {
        int between;
        double distance;
        double headY;
        int expected;
    } gaps[] = {
        {0, 20.0, 0, 0},    // cores touch: no residue between
        {2, 7.0, 0, 0},     // 49 is not above s(0)^2 = 57.2
        {3, 13.0, 0, 1},    // s(1) = 13.09
        {3, 14.0, 0, 2},    // s(1) < 14 <= s(2) = 16.05
        {1, 14.0, 0, 1},    // only one residue between
        {5, 100.0, 0, 5},   // never more than the residues between
        {5, 20.0, 999, 0},  // a missing atom (above 998)
        {2, 0.0, 998, 2},   // 998 itself is not missing here: the gap is ~998 long
    };
    AnalysisRun run;
    std::ostringstream text;
    text.precision(10);
    int number = 1;
    double x = 0;
    auto res = [&](char ss, double rx, double ry) {
        text << "RES 5 A " << number++ << ' ' << ss << " 50 " << rx << ' ' << ry << " 0 " << rx << ' ' << ry
             << " 0\n";
    };
    auto core = [&](char ss, double headY) {
        res(ss, x, headY);
        for (int i = 1; i < 4; ++i) res(ss, x += 3.8, 0);
    };
    core('H', 0);
    for (size_t g = 0; g < sizeof gaps / sizeof gaps[0]; ++g) {
        for (int i = 0; i < gaps[g].between; ++i) res('C', 5000 + 10.0 * number, 5000);
        x += gaps[g].distance;
        core(g % 2 == 0 ? 'E' : 'H', gaps[g].headY);
    }
    qtest::writeFile("loops.fssp", text.str());
    run.config->TemplatePath = run.dir.path() + "/";
    auto t = run.load("loops");
    ASSERT_EQ(t->extractCore(), 9);
    for (int k = 0; k < 9; ++k) t->getCore(k)->minLoopLen = 7;  // every length is set
    t->estimateMinLoopSize();
    EXPECT_EQ(t->getCore(0)->minLoopLen, 0);
    for (int k = 1; k < 9; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(t->getCore(k)->minLoopLen, gaps[k - 1].expected);
    }

    // A NaN coordinate (not one a template file gives: the reader takes it as
    // missing) asks for no loop either, instead of every residue between.
    ASSERT_EQ(t->getCore(6)->minLoopLen, 5);
    t->residues[t->getCore(6)->head].CA[1] = NAN;
    t->estimateMinLoopSize();
    EXPECT_EQ(t->getCore(6)->minLoopLen, 0);
}

// ------------------------------------------------------------------ native pair scores

TEST(NativePairScore, SumsRightLinksSymmetricallyAndReportsTheNegativeShare) {
    AnalysisRun run;
    run.config->debug_level = 2;
    std::unique_ptr<CParam> param(new CParam());
    param->config = run.config.get();
    param->pairLoaded = true;
    param->pairInteraction[0][1] = -5;
    param->pairInteraction[0][3] = 7;
    param->pairInteraction[2][3] = 3;

    auto t = run.blank("nat");
    t->templateSize = 4;
    for (int i = 0; i < 4; ++i) t->residues[i].aa = static_cast<short>(i);  // A R N D
    t->coreSize = 3;
    auto addLink = [&](int core, int res1, int res2, int core2) {
        LINK& l = t->cores[core].rightLinks[t->cores[core].rightLinkNum++];
        l.res1 = static_cast<short>(res1);
        l.res2 = static_cast<short>(res2);
        l.core1 = static_cast<short>(core);
        l.core2 = static_cast<short>(core2);
        l.value = 5.0f;
    };
    addLink(0, 0, 1, 1);
    addLink(0, 0, 1, 1);
    addLink(0, 0, 3, 2);
    addLink(1, 2, 3, 2);
    t->scoreGraph[1][1] = 4;  // stale values are cleared
    t->scoreGraph[2][0] = 9;

    std::string out = captureStdout([&] { t->calcNativePairScore(param.get()); });
    const float expected[3][3] = {{0, -10, 7}, {-10, 0, 3}, {7, 3, 0}};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_EQ(t->getScoreGraph(a, b), expected[a][b]) << a << ' ' << b;
    EXPECT_EQ(out,
              "finished computing native pairwise score for template nat\n"
              "\nScoreGraph of nat:\n total=3,neg=1,percent=0.3\n"
              "\n   0  -10    7 \n -10    0    3 \n   7    3    0 ");

    // Out of range: a warning without line end, and 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(t->getScoreGraph(3, 0), 0.0f);
    EXPECT_EQ(t->getScoreGraph(0, -1), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "out of bound in access of linkGraph" "out of bound in access of linkGraph");

    // No non-zero entry: 0 of 0 prints as 0.0.
    for (int k = 0; k < 3; ++k) t->cores[k].rightLinkNum = 0;
    out = captureStdout([&] { t->calcNativePairScore(param.get()); });
    EXPECT_NE(out.find("\n total=0,neg=0,percent=0.0\n"), std::string::npos) << out;
}

// ------------------------------------------------------------------ cut table and pruning

TEST(MinCut, LinksPassingOverACoreAndLeavingARange) {
    AnalysisRun run;
    auto t = run.blank("cut");
    t->coreSize = 5;
    // Distinct powers of two show which links each entry sums.
    link(*t, 0, 1, 64);
    link(*t, 0, 2, 1);
    link(*t, 0, 3, 2);
    link(*t, 0, 4, 16);
    link(*t, 1, 3, 4);
    link(*t, 1, 4, 8);
    link(*t, 2, 3, 128);
    link(*t, 2, 4, 32);
    link(*t, 3, 4, 256);
    // [1][1] = 1+2+16, [2][2] = 2+16+4+8, [3][3] = 16+8+32;
    // [1][3] = G[0][2] + G[2][4] = 1+32; [i][i+1] = 0.
    EXPECT_EQ(captureStdout([&] { t->calcMinCut(); }),
              "\ncut (coreSize=5):\n 19  0  33 \n -  30  0 \n -  -  56 ");

    t->coreSize = 2;
    EXPECT_EQ(captureStdout([&] { t->calcMinCut(); }), "\ncut (coreSize=2):");
    t->coreSize = 0;
    EXPECT_EQ(captureStdout([&] { t->calcMinCut(); }), "");
}

TEST(PruneEdge, RemovesOnlySingleLinksBetweenNonConsecutiveCores) {
    AnalysisRun run;
    auto t = run.blank("prune");
    t->coreSize = 4;
    t->linkGraph[1][1] = 1;
    link(*t, 0, 1, 1);  // consecutive: stays
    link(*t, 0, 2, 1);  // removed
    link(*t, 0, 3, 1);  // removed
    link(*t, 1, 3, 2);  // weight 2: stays
    link(*t, 2, 3, 1);  // consecutive: stays
    t->pruneEdge();
    EXPECT_EQ(rows(*t),
              "0 1 0 0 \n"
              "1 1 0 2 \n"
              "0 0 0 1 \n"
              "0 2 1 0 \n");
}

// ------------------------------------------------------------------ tree file

TEST(TreeFile, ReadsEchoesAndKeepsTheTreeWhenALaterReadFails) {
    AnalysisRun run;
    auto t = run.blank("reader");
    std::string out = captureStdout([&] { t->ReadVandorelTree(); });
    ASSERT_TRUE(t->treeLoaded);
    _PTREE& tree = t->tree;
    ASSERT_EQ(tree.nodeNum, 3);  // REMARKS skipped; lower-case tree and anchor lines ignored
    struct Node {
        int depth, anchorNum, lCore, rCore, left, right;
        std::vector<short> anchors;
    } nodes[] = {
        {1, 2, 0, 3, 1, 2, {3, 1}},  // anchors not sorted
        {0, 0, 0, 1, 1, 1, {}},      // a leaf refers to itself
        {0, 3, 2, 3, 2, 2, {8, 0, 0}},  // too few numbers: the others stay as they were
    };
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const _PTREENODE& n = tree.nodes[k];
        EXPECT_EQ(n.id, k);  // the written ids are ignored
        EXPECT_EQ(n.depth, nodes[k].depth);
        EXPECT_EQ(n.anchorNum, nodes[k].anchorNum);
        EXPECT_EQ(n.lCore, nodes[k].lCore);
        EXPECT_EQ(n.rCore, nodes[k].rCore);
        EXPECT_EQ(n.lchild, &tree.nodes[nodes[k].left]);
        EXPECT_EQ(n.rchild, &tree.nodes[nodes[k].right]);
        EXPECT_EQ(std::vector<short>(n.anchors, n.anchors + n.anchorNum), nodes[k].anchors);
    }
    EXPECT_EQ(out,
              "\nTREE 0 1 2 0 3 1 2\nANCHOR  3  1 "
              "\nTREE 1 0 0 0 1 1 1\nANCHOR "
              "\nTREE 2 0 3 2 3 2 2\nANCHOR  8  0  0 ");

    run.config->PartitionType = "missing";
    out = captureStdout([&] { t->ReadVandorelTree(); });
    EXPECT_EQ(out, "WARNING:can not open " + qtest::dataPath("analyses") + "/reader.missing for read!\n");
    EXPECT_FALSE(t->treeLoaded);
    EXPECT_EQ(t->tree.nodeNum, 3);
}

TEST(TreeFile, MalformedTreesAreFatal) {
    std::string many;
    for (int i = 0; i < 91; ++i) many += "TREE 0 0 0 1 1 0 0\n";
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    } cases[] = {
        {"anchor first", "REMARK x\nANCHOR 3\n", "bad\\.tree:2: ANCHOR line before any TREE line"},
        {"91 nodes", many, "bad\\.tree:91: more than 90 TREE lines"},
        {"cycle", "TREE 0 1 0 0 1 1 1\nTREE 1 1 0 1 1 0 0\n", "node 0 is its own descendant"},
        {"two parents",
         "TREE 0 1 0 0 3 1 2\nTREE 1 1 0 0 1 3 4\nTREE 2 1 0 2 3 3 4\n"
         "TREE 3 0 0 0 0 3 3\nTREE 4 0 0 1 1 4 4\n",
         "bad\\.tree:5: cut tree node 3 is a child more than once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisRun run;
        run.config->PartitionPath = run.dir.path() + "/";
        qtest::writeFile("bad.tree", c.content);
        auto t = run.blank("bad");
        EXPECT_EXIT(t->ReadVandorelTree(), testing::ExitedWithCode(255), c.message);
    }
}

TEST(TreeFile, PruningLeavesOnlyAnchoredEdgesOutOfEachNodeRange) {
    AnalysisRun run;
    auto t = run.blank("prune");
    t->coreSize = 5;
    t->linkGraph[1][1] = 5;
    link(*t, 0, 1, 3);
    link(*t, 0, 2, 1);  // pruned by node 1 (0..1, anchor 1)
    link(*t, 0, 4, 2);  // pruned by node 1
    link(*t, 1, 3, 1);  // kept by node 1's anchor, pruned by node 2 (2..4, no anchors)
    link(*t, 2, 3, 4);
    link(*t, 2, 4, 1);
    link(*t, 3, 4, 2);

    // Without a tree nothing happens.
    std::string before = rows(*t);
    EXPECT_EQ(captureStdout([&] { t->pruneEdgeByVANDOREL(); }), "");
    EXPECT_EQ(rows(*t), before);

    captureStdout([&] { t->ReadVandorelTree(); });
    ASSERT_TRUE(t->treeLoaded);
    EXPECT_EQ(captureStdout([&] { t->pruneEdgeByVANDOREL(); }), "VANDOREL pruned 3 edges for template prune\n");
    EXPECT_EQ(rows(*t),
              "0 3 0 0 0 \n"
              "3 5 0 0 0 \n"
              "0 0 0 4 1 \n"
              "0 0 4 0 2 \n"
              "0 0 1 2 0 \n");
}

// ------------------------------------------------------------------ statistics files

TEST(StatisticsFiles, ContactsLinksAndSolventAreAppended) {
    AnalysisRun run;
    qtest::writeFile("contact.stat", "old\n");
    auto t = run.load("stats");
    t->statLinks();
    // Residue 0 (W, helix) meets residue 9 (C, strand) at 9.0, nine apart (short range),
    // and residue 10 (G, coil, flag 0) at 9.0, ten apart (long range); residue 4 lies 5.0
    // away but only four apart, residue 5 at 9.01.
    std::string contacts = "old\n0\t17\t1\t2\t1\t1\n";
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8}) contacts += std::to_string(i) + "\t0\t0\t0\t0\t0\n";
    contacts += "9\t4\t2\t1\t1\t0\n10\t7\t0\t1\t0\t1\n";
    EXPECT_EQ(qtest::readFile("contact.stat"), contacts);
    EXPECT_EQ(qtest::readFile("links.stat"), "17\t4\t1\t2\t0\t9\t3.000\n17\t7\t1\t0\t0\t10\t3.000\n");

    auto s = run.load("solvent");
    s->statSolvent();
    s->statSolvent();
    // W 259 of 259; A 50 of 101; A 102 above its maximum and X (no maximum) are left out.
    const std::string once = "0\t17\t1.0000\t259\n1\t0\t0.4950\t50\n2\t7\t0.0000\t0\n";
    EXPECT_EQ(qtest::readFile("solvent.stat"), once + once);
}

TEST(StatisticsFiles, NaNCoordinateIsNeverAContact) {
    AnalysisRun run;
    auto t = run.load("stats");
    t->residues[0].CA[2] = NAN;  // residue 0 was the only one with contacts
    t->statLinks();
    std::string contacts;
    for (int i = 0; i <= 10; ++i)
        contacts += std::to_string(i) + "\t" + std::to_string(t->residues[i].aa) + "\t" +
                    (i == 0 ? "1" : i == 9 ? "2" : "0") + "\t0\t0\t0\n";
    EXPECT_EQ(qtest::readFile("contact.stat"), contacts);
    EXPECT_EQ(qtest::readFile("links.stat"), "");
}

TEST(StatisticsFiles, AFileThatCannotBeOpenedStopsTheOperation) {
    struct Case {
        const char* blocked;
        bool links;
        const char* message;
    } cases[] = {
        {"contact.stat", true, "can not open contact.stat for add\n"},
        {"links.stat", true, "can not open links.stat for add\n"},
        {"solvent.stat", false, "can not open solvent.stat for add\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        AnalysisRun run;
        auto t = run.load("stats");
        ASSERT_EQ(mkdir(c.blocked, 0755), 0);
        testing::internal::CaptureStderr();
        if (c.links)
            t->statLinks();
        else
            t->statSolvent();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        const std::string blocked = c.blocked;
        if (blocked == "contact.stat") {
            EXPECT_FALSE(qtest::fileExists("links.stat"));
        }
        if (blocked == "links.stat") {
            EXPECT_EQ(qtest::readFile("contact.stat"), "");  // opened, closed, nothing written
        }
    }
}

// ------------------------------------------------------------------ link graph listing and drawing

TEST(LinkGraph, ThreeCoresListedAndDrawn) {
    AnalysisRun run;
    run.config->PrintPS = true;
    auto t = run.blank("three");
    t->coreSize = 3;
    t->cores[0].type = 0;
    t->cores[1].type = 1;
    t->cores[2].type = 0;
    t->linkGraph[0][0] = 5;
    t->linkGraph[1][1] = 6;
    t->linkGraph[2][2] = 7;
    link(*t, 0, 1, 12);
    link(*t, 1, 2, 3);
    link(*t, 0, 2, 2);
    EXPECT_EQ(captureStdout([&] { t->outputLinkGraph(); }),
              "link graph:\n"
              "\n  5  12   2 \n 12   6   3 \n  2   3   7 \n"
              "(0 1 : 12)\n(1 2 : 3)\n(0 2 : 2)\n");
    // Spacing 590 / 2 = 295; the one link over a core is a half circle centred at 295
    // with radius 295, labelled at 295 + 202.
    EXPECT_EQ(qtest::readFile("three.ps"),
              "%!Postscript\n"
              "0 200 2 0 360 arc\n295 200 2 0 360 arc\n590 200 2 0 360 arc\n"
              "/Hevlvetica findfont 12 scalefont setfont\n"
              "0 192 moveto (0) show\n295 192 moveto (1) show\n590 192 moveto (2) show\n"
              "0 180 moveto (0) show\n295 180 moveto (1) show\n590 180 moveto (0) show\n"
              "stroke\nnewpath\n0 200 moveto\n295 200 lineto\n590 200 lineto\nclosepath stroke\nnewpath\n"
              "295 200 295 0 180 arc\n"
              "closepath stroke\n/Hevlvetica findfont 12 scalefont setfont\n"
              "295 497 moveto (2) show\n"
              "showpage\n");
}

TEST(LinkGraph, OneCoreNoDrawingAndFailures) {
    AnalysisRun run;
    run.config->PrintPS = true;
    auto t = run.blank("one");
    t->coreSize = 1;
    t->cores[0].type = 1;
    t->linkGraph[0][0] = 4;
    EXPECT_EQ(captureStdout([&] { t->outputLinkGraph(); }), "link graph:\n\n  4 \n");
    EXPECT_EQ(qtest::readFile("one.ps"),
              "%!Postscript\n0 200 2 0 360 arc\n/Hevlvetica findfont 12 scalefont setfont\n"
              "0 192 moveto (0) show\n0 180 moveto (1) show\n"
              "stroke\nnewpath\n0 200 moveto\nclosepath stroke\nnewpath\n"
              "closepath stroke\n/Hevlvetica findfont 12 scalefont setfont\nshowpage\n");

    run.config->PrintPS = false;
    auto quiet = run.blank("quiet");
    quiet->coreSize = 1;
    captureStdout([&] { quiet->outputLinkGraph(); });
    EXPECT_FALSE(qtest::fileExists("quiet.ps"));

    run.config->PrintPS = true;
    ASSERT_EQ(mkdir("dir.ps", 0755), 0);
    auto blocked = run.blank("dir");
    blocked->coreSize = 2;
    EXPECT_EXIT(blocked->outputLinkGraph(), testing::ExitedWithCode(255), "cannot open dir\\.ps for write!\n");
    auto longName = run.blank(std::string(253, 'n'));
    longName->coreSize = 2;
    EXPECT_EXIT(longName->outputLinkGraph(), testing::ExitedWithCode(255), "longer than 255 characters");
}

// ------------------------------------------------------------------ printers

TEST(Printers, ResiduesLinksAndCores) {
    AnalysisRun run;
    auto t = run.blank("p");
    t->templateSize = 3;
    struct Res {
        short flag, aa;
        int letter, resNo;
        short ss;
        float x;
    } res[] = {{5, 0, 'A', 10, 0, 1.5f}, {0, 20, 'X', 11, 2, 2.0f}, {-1, 17, 'W', 12, 1, -3.25f}};
    for (int i = 0; i < 3; ++i) {
        RESIDUE& r = t->residues[i];
        r.flag = res[i].flag;
        r.aa = res[i].aa;
        r.letter = res[i].letter;
        r.resNo = res[i].resNo;
        r.ss = res[i].ss;
        r.CA[0] = res[i].x;
        r.CA[1] = 2;
        r.CA[2] = 3;
    }
    t->coreSize = 2;
    t->cores[0].head = 0;
    t->cores[0].tail = 1;
    t->cores[1].head = 2;
    t->cores[1].tail = 2;
    t->cores[1].type = 1;
    t->cores[0].localLinkNum = 1;
    t->cores[0].rightLinkNum = 1;
    t->cores[1].leftLinkNum = 1;
    LINK& l = t->cores[0].rightLinks[0];
    l.res1 = 0;
    l.res2 = 2;
    l.value = 6.5f;
    t->linkGraph[0][0] = 1;
    link(*t, 0, 1, 1);

    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    t->print(file);
    rewind(file);
    std::string printed;
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) printed += static_cast<char>(c);
    fclose(file);
    EXPECT_EQ(printed, "RES 0 ALA 1 10  H\nRES 1 NON 0 11  L\nRES 2 TRP 0 12  E\nPAIR 0 2 6.500000 T\n");

    EXPECT_EQ(captureStdout([&] { t->printCore(); }),
              "\ncores of p (leftSeqPos,rightSeqPos,type):\n[0,1,0] [2,2,1] \ncoreLen=3,coresize=2\n");
    EXPECT_EQ(captureStdout([&] { t->printSeq(); }),
              "\np:A 1.500000 2.000000 3.000000\nX 2.000000 2.000000 3.000000\n"
              "W -3.250000 2.000000 3.000000\n\n");
    EXPECT_EQ(captureStdout([&] { t->printLink(); }),
              "\n links of cores (localLink,leftLink,rightLink)[1,0,1]  [0,1,0]  link graph:\n"
              "\n  1   1 \n  1   0 \n(0 1 : 1)\n");
}

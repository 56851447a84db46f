// Tests of global mode: interface marking and gap closing, interface cores, the
// contact matrices, the joint problem and its solve, the re-scoring and the
// outputs of whole runs (the Quorvane binary with -a global).
//
// Fixture complex tests/data/global (see its README.md): chain templates glbA and
// glbB of 37 residues each (residue number = 30 + residue index), queries gqA and
// gqB of the same residues, and gqS of 20 residues. The contacts of glbAB.dimer,
// by residue index (A, B): (2, 5), (4, 6), (10, 5), (13, 30), (20, 30), (24, 6),
// plus glbA 30 whose partner names no residue, and one contact at 4.5 (dropped).
// Worked by hand:
//   glbA interface: 2 4 | 10 13 | 20 | 24 | 30; gap closing adds 3 (I-I) and 11,
//     12 (I--I); 21-23 stay (I---I). Cores (run + following residue):
//     0 [2,5], 1 [10,14], 2 [20,21], 3 [24,25], 4 [30,31].
//   glbB interface: 5 6 | 30. Cores: 0 [5,7], 1 [30,31].
//   Core contacts (A core, B core): (0,0) twice, (1,0), (1,1), (2,1), (3,0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DPalignment.h"
#include "PPIGlobalAlignment.h"
#include "config.h"
#include "config_fixture.h"
#include "param.h"
#include "seq.h"
#include "template.h"
#include "test_support.h"

namespace {

using qtest::countOf;
using qtest::startsWith;
const std::string kImpossible = "9999999848243207295109594873856.000000";

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return words;
        start = tab + 1;
    }
}

// ---------------------------------------------------------------- gap closing

// Flags written as text: I an interface residue (flag 5), '-' any other (flag 1),
// '4' a residue of flag 4 (not interface).
TEST(GlobalGapClosing, ClosesGapsOfOneOrTwoResiduesInPlace) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"I-I", "III"},
        {"I--I", "IIII"},
        {"I---I", "I---I"},
        {"-I-I-", "-III-"},
        {"I-I--I", "IIIIII"},  // the first closed residue makes the next gap closable
        {"I--", "I--"},        // nothing to the right: the last residue never changes
        {"-I", "-I"},
        {"I4I", "III"},        // flag 4 counts as non-interface
        {"4-I", "4-I"},
        {"", ""},
    };
    for (const Case& c : cases) {
        TEMPLATE t("gaps");
        const std::string before = c.before;
        t.templateSize = static_cast<int>(before.size());
        for (size_t i = 0; i < before.size(); ++i)
            t.residues[i].flag = before[i] == 'I' ? 5 : before[i] == '4' ? 4 : 1;
        PPIGLOBALALIGNMENT::CloseInterfaceGaps(&t);
        std::string after;
        for (size_t i = 0; i < before.size(); ++i) {
            const short f = t.residues[i].flag;
            after += f == 5 ? 'I' : f == 4 ? '4' : '-';
        }
        EXPECT_EQ(after, c.after) << c.before;
    }
}

// ---------------------------------------------------------------- in-process runs

class Global : public ::testing::Test {
protected:
    void SetUp() override {
        qtest::setUpRun(qtest::dataPath("global"), qtest::dataPath("global/global.conf"), conf, param);
    }
    void TearDown() override { ::config = nullptr; }

    // Threader of the fixture with the given contact file, queries read, templates
    // marked and cores extracted, chain engines initialised.
    PPIGLOBALALIGNMENT* initialized(const char* dimer = "glbAB", const char* pairText = "gqA+gqB",
                                    bool expectInitialized = true) {
        templateName = dimer;
        pair = pairText;
        ppi.reset(new PPIGLOBALALIGNMENT(&templateName[0], &pair[0], param.get(), conf.get()));
        EXPECT_EQ(ppi->LoadPPI(qtest::dataPath("global/dimers/" + templateName + ".dimer").c_str()), 1);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ppi->Initialize(), expectInitialized);
        initOut = ::testing::internal::GetCapturedStdout();
        initErr = ::testing::internal::GetCapturedStderr();
        return ppi.get();
    }
    // Thread with both streams captured.
    bool thread() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = ppi->Thread();
        threadOut = ::testing::internal::GetCapturedStdout();
        threadErr = ::testing::internal::GetCapturedStderr();
        return ok;
    }
    std::vector<std::pair<int, int>> cores(int k) {
        std::vector<std::pair<int, int>> out;
        TEMPLATE* t = ppi->MyTemplate(k);
        for (int c = 0; c < t->getCoreSize(); ++c) out.emplace_back(t->getCores()[c].head, t->getCores()[c].tail);
        return out;
    }
    std::set<int> interfaceResidues(int k) {
        std::set<int> out;
        TEMPLATE* t = ppi->MyTemplate(k);
        for (int r = 0; r < t->getTemplateSize(); ++r) {
            EXPECT_TRUE(t->residues[r].flag == 5 || t->residues[r].flag == 1) << r;
            if (t->residues[r].flag == 5) out.insert(r);
        }
        return out;
    }

    qtest::TempDir tmp;
    std::unique_ptr<Config> conf;
    std::unique_ptr<CParam> param;
    std::string templateName, pair;
    std::unique_ptr<PPIGLOBALALIGNMENT> ppi;
    std::string initOut, initErr, threadOut, threadErr;
};

TEST_F(Global, StartsWithNothingSet) {
    templateName = "glbAB";
    pair = "gqA+gqB";
    PPIGLOBALALIGNMENT p(&templateName[0], &pair[0], param.get(), conf.get());
    for (int c = 0; c < PPIGLOBALALIGNMENT::MaxCoreSize; ++c) {
        EXPECT_EQ(p.coreContactRows[c], nullptr);
        EXPECT_EQ(p.jointCoreAlignment[c], -1);
    }
    EXPECT_EQ(p.residueContactRows[0], nullptr);
    EXPECT_EQ(p.residueContactRows[MAX_TEMPLATE_SIZE - 1], nullptr);
    EXPECT_FALSE(p.jointSolveFailed);
    EXPECT_EQ(p.joint, nullptr);
    char method[4096];
    p.GetMethod(method);
    EXPECT_STREQ(method, "global_pairwise");
}

// Interface marking (file flags discarded, one-sided residues marked, dropped
// contacts ignored), gap closing, interface cores, both contact matrices, and no
// links in interface templates.
TEST_F(Global, InitializeMarksInterfacesAndBuildsContactMatrices) {
    PPIGLOBALALIGNMENT* p = initialized();
    EXPECT_EQ(interfaceResidues(0), (std::set<int>{2, 3, 4, 10, 11, 12, 13, 20, 24, 30}));
    EXPECT_EQ(interfaceResidues(1), (std::set<int>{5, 6, 30}));
    EXPECT_EQ(cores(0), (std::vector<std::pair<int, int>>{{2, 5}, {10, 14}, {20, 21}, {24, 25}, {30, 31}}));
    EXPECT_EQ(cores(1), (std::vector<std::pair<int, int>>{{5, 7}, {30, 31}}));

    const std::set<std::pair<int, int>> residuePairs = {{2, 5}, {4, 6}, {10, 5}, {13, 30}, {20, 30}, {24, 6}};
    for (int r0 = 0; r0 < 37; ++r0)
        for (int r1 = 0; r1 < 37; ++r1)
            EXPECT_EQ(p->residueContactRows[r0][r1], residuePairs.count({r0, r1})) << r0 << "," << r1;
    const std::set<std::pair<int, int>> corePairs = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 0}};
    for (int c0 = 0; c0 < 5; ++c0)
        for (int c1 = 0; c1 < 2; ++c1)
            EXPECT_EQ(p->coreContactRows[c0][c1], corePairs.count({c0, c1})) << c0 << "," << c1;

    for (int k = 0; k < 2; ++k)
        for (int a = 0; a < MAX_CORE_NUM; ++a)
            for (int b = 0; b < MAX_CORE_NUM; ++b) ASSERT_EQ(p->MyTemplate(k)->linkGraph[a][b], 0) << k;

    EXPECT_EQ(initErr.find("PPIGlobal initializing.."), 0u) << initErr;
    const size_t t1 = initErr.find("Template 1 loaded \n"), t2 = initErr.find("Template 2 loaded \n");
    EXPECT_LT(t1, t2);
    EXPECT_NE(t2, std::string::npos);
    const std::string last = "After initializing PPIglobal\n";
    EXPECT_EQ(initErr.substr(initErr.size() - last.size()), last);
}

TEST_F(Global, DebugLevelsPrintCoreContactsAndTheJointGraphOnce) {
    conf->debug_level = 3;
    initialized();
    // Every core contact found, repeats included, then the count of distinct ones.
    EXPECT_NE(initOut.find("PPIgraph: 0---0\nPPIgraph: 0---0\nPPIgraph: 1---0\nPPIgraph: 1---1\n"
                           "PPIgraph: 2---1\nPPIgraph: 3---0\ntotal interaction edge number=5\n"),
              std::string::npos)
        << initOut;
    ASSERT_TRUE(thread());
    // Joint cores 0-4 are glbA's, 5-6 glbB's: consecutive cores within a chain and
    // contacting cores across; 4 and 5 do not contact and are not linked.
    const std::string graph =
        "0 1 0 0 0 1 0 \n"
        "1 0 1 0 0 1 1 \n"
        "0 1 0 1 0 0 1 \n"
        "0 0 1 0 1 1 0 \n"
        "0 0 0 1 0 0 0 \n"
        "1 1 0 1 0 0 1 \n"
        "0 1 1 0 0 1 0 \n";
    EXPECT_EQ(countOf(threadOut, graph), 1u) << threadOut;
    EXPECT_LT(threadOut.find(graph), threadOut.find("colNum="));  // printed before the solve
}

// The joint tables: ranges across the chains, single scores with end gaps, gap
// and contact pair scores (checked before the tables are released).
TEST_F(Global, JointProblemTables) {
    PPIGLOBALALIGNMENT* p = initialized();
    conf->weightPPI = 2.0f;
    ASSERT_TRUE(p->CheckJointProblem());
    ::testing::internal::CaptureStderr();
    p->BuildJointProblem();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(p->joint, nullptr);
    const PPIGLOBALALIGNMENT::JointProblem& P = *p->joint;
    DPALIGNMENT* e0 = p->ChainEngine(0);
    DPALIGNMENT* e1 = p->ChainEngine(1);
    const int C0 = 5, N = 7;
    ASSERT_EQ(P.coreNum, N);
    EXPECT_EQ(P.cutoff, 9999.0f);
    for (int j = 0; j < N; ++j) {
        EXPECT_EQ(P.coreIndex[j], j);
        const int D = j < C0 ? e0->GetDomainSize(j) : e1->GetDomainSize(j - C0);
        EXPECT_EQ(P.domainSize[j], D);
        EXPECT_EQ(P.domainLU[j][0], 0);
        EXPECT_EQ(P.domainLU[j][1], D);
    }
    const int D4 = P.domainSize[4], D5 = P.domainSize[5], D6 = P.domainSize[6];

    // Last core of chain 0 and first core of chain 1: the whole domain both ways.
    for (int k = 0; k < D4; ++k) {
        EXPECT_EQ(P.ranges[4][5][0][k], 0);
        EXPECT_EQ(P.ranges[4][5][1][k], D5);
    }
    for (int m = 0; m < D5; ++m) {
        EXPECT_EQ(P.ranges[5][4][0][m], 0);
        EXPECT_EQ(P.ranges[5][4][1][m], D4);
    }
    // Any chain-0 core to chain-1 core 1: its span reachable from chain 1's first
    // core; chain-1 core to chain-0 core 0: the span reachable from chain 0's last.
    const int lowTo6 = e1->exportCoreAlignRanges(0, 1, 0)[0];
    const int highTo6 = e1->exportCoreAlignRanges(0, 1, 1)[D5 - 1];
    const int lowTo0 = e0->exportCoreAlignRanges(4, 0, 0)[0];
    const int highTo0 = e0->exportCoreAlignRanges(4, 0, 1)[D4 - 1];
    for (int k = 0; k < P.domainSize[2]; ++k) {
        EXPECT_EQ(P.ranges[2][6][0][k], lowTo6);
        EXPECT_EQ(P.ranges[2][6][1][k], highTo6);
    }
    for (int m = 0; m < D6; ++m) {
        EXPECT_EQ(P.ranges[6][0][0][m], lowTo0);
        EXPECT_EQ(P.ranges[6][0][1][m], highTo0);
    }
    // Within a chain: the chain engine's own ranges.
    EXPECT_EQ(P.ranges[1][3][0], e0->exportCoreAlignRanges(1, 3, 0));
    EXPECT_EQ(P.ranges[6][5][1], e1->exportCoreAlignRanges(1, 0, 1));

    // Single scores: weighted core score, end gaps on the end cores of each chain.
    ASSERT_TRUE(conf->UseEndGap);
    for (int k = 0; k < P.domainSize[0]; ++k)
        EXPECT_FLOAT_EQ(P.single[0][k], e0->getAlignScore(0, k)->weightedScore + e0->getHeadGap(k));
    for (int k = 0; k < P.domainSize[2]; ++k) EXPECT_EQ(P.single[2][k], e0->getAlignScore(2, k)->weightedScore);
    for (int k = 0; k < D4; ++k)
        EXPECT_FLOAT_EQ(P.single[4][k], e0->getAlignScore(4, k)->weightedScore + e0->getTailGap(k));
    for (int m = 0; m < D5; ++m)
        EXPECT_FLOAT_EQ(P.single[5][m], e1->getAlignScore(0, m)->weightedScore + e1->getHeadGap(m));
    for (int m = 0; m < D6; ++m)
        EXPECT_FLOAT_EQ(P.single[6][m], e1->getAlignScore(1, m)->weightedScore + e1->getTailGap(m));

    // Pair scores: gap matrices of consecutive cores, contact energies of
    // contacting cores, nothing elsewhere (4-5 do not contact).
    for (int k = 0; k < P.domainSize[1]; ++k)
        for (int m = 0; m < P.domainSize[2]; ++m) ASSERT_EQ(P.pair[1][2][k * P.domainSize[2] + m], e0->getGap(1, k, m));
    EXPECT_EQ(P.pair[4][5], nullptr);
    EXPECT_EQ(P.pair[0][6], nullptr);
    EXPECT_EQ(P.pair[0][2], nullptr);
    // Cores 3 [24,25] and 5 [5,7] share the one contact (24, 6): offsets 0 and 1.
    // Each entry is weightPPI times the energy at the two placed positions; a
    // placement outside its query, or whose contact residue would fall past the
    // query's end, scores 0.
    // The build computes them in a contact pass that works out weights and priors
    // once: its entries and its printed lines are those of plain calls, bit for bit
    // and line for line, the lines of this core pair one block in the same order.
    const int S0 = p->MySequence(0)->length, S1 = p->MySequence(1)->length;
    const int D3 = P.domainSize[3];
    int scored = 0;
    ASSERT_FALSE(p->contactPassOpen());
    ::testing::internal::CaptureStderr();
    for (int k = 0; k < D3; ++k)
        for (int m = 0; m < D5; ++m) {
            const int p0 = e0->GetDomain(3, k), p1 = e1->GetDomain(0, m);
            const float entry = P.pair[3][5][k * D5 + m];
            if (p0 < 0 || p0 >= S0 || p1 < 0 || p1 + 1 >= S1) {
                ASSERT_EQ(entry, 0.0f) << k << "," << m;
                continue;
            }
            const float plain = 2.0f * p->PPIOf2Pos(24, 6, p0, p1 + 1);
            ASSERT_EQ(std::memcmp(&entry, &plain, sizeof plain), 0) << k << "," << m;
            ++scored;
        }
    const std::string plainErr = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(scored, 0);
    EXPECT_EQ(static_cast<long>(countOf(err, "posterior and prior energies are ")), p->stats.contactScoreCalls);
    auto energyLines = [](const std::string& text) {
        std::string lines;
        for (const std::string& line : qtest::splitLines(text))
            if (line.rfind("posterior and prior energies are ", 0) == 0) lines += line + "\n";
        return lines;
    };
    EXPECT_NE(energyLines(err).find(energyLines(plainErr)), std::string::npos);
    EXPECT_EQ(countOf(plainErr, "posterior and prior energies are "), static_cast<size_t>(scored));

    p->FreeJointProblem();
    EXPECT_EQ(p->joint, nullptr);
}

// With weightPPI 0 the chains do not interact: each chain's share of the joint
// optimum equals the optimum the chain's own dynamic program finds.
TEST_F(Global, WithoutContactWeightEachChainGetsItsOwnOptimum) {
    PPIGLOBALALIGNMENT* p = initialized();
    conf->weightPPI = 0;
    ASSERT_TRUE(thread());
    ASSERT_TRUE(p->HasJointSolution());
    EXPECT_FALSE(p->jointSolveFailed);
    EXPECT_EQ(p->joint, nullptr);  // released after the solve
    EXPECT_EQ(p->stats.coreNum, 7);
    EXPECT_EQ(p->stats.linkedPairs, 10);
    EXPECT_EQ(p->stats.contactPairs, 5);
    for (int k = 0; k < 2; ++k) {
        const float joint = p->engines[k]->finalAlignScore;
        ::testing::internal::CaptureStderr();
        p->ChainEngine(k)->Thread();
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(p->engines[k]->noValidAlignment);
        EXPECT_NEAR(joint, p->engines[k]->finalAlignScore, 1e-3 * std::fabs(joint) + 1e-3) << k;
    }
}

// One interface core per chain (a problem small enough to be enumerated): each
// core carries both end gaps of its chain, the two contact, and without contact
// weight each chain still gets its own optimum.
TEST_F(Global, SingleCoreChains) {
    PPIGLOBALALIGNMENT* p = initialized("glbOne");
    EXPECT_EQ(cores(0), (std::vector<std::pair<int, int>>{{10, 14}}));
    EXPECT_EQ(cores(1), (std::vector<std::pair<int, int>>{{6, 7}}));
    ASSERT_TRUE(p->CheckJointProblem());
    ::testing::internal::CaptureStderr();
    p->BuildJointProblem();
    ::testing::internal::GetCapturedStderr();
    const PPIGLOBALALIGNMENT::JointProblem& P = *p->joint;
    for (int k = 0; k < 2; ++k) {
        DPALIGNMENT* e = p->ChainEngine(k);
        for (int i = 0; i < P.domainSize[k]; ++i)
            EXPECT_FLOAT_EQ(P.single[k][i], e->getAlignScore(0, i)->weightedScore + e->getHeadGap(i) + e->getTailGap(i));
    }
    EXPECT_EQ(P.linkGraph[0][1], 1);
    EXPECT_NE(P.pair[0][1], nullptr);
    p->FreeJointProblem();

    conf->weightPPI = 0;
    ASSERT_TRUE(thread());
    ASSERT_TRUE(p->HasJointSolution());
    for (int k = 0; k < 2; ++k) {
        const float joint = p->engines[k]->finalAlignScore;
        ::testing::internal::CaptureStderr();
        p->ChainEngine(k)->Thread();
        ::testing::internal::GetCapturedStderr();
        EXPECT_NEAR(joint, p->engines[k]->finalAlignScore, 1e-3 * std::fabs(joint) + 1e-3) << k;
    }
}

TEST_F(Global, JointCoreLimit) {
    PPIGLOBALALIGNMENT* p = initialized();
    TEMPLATE* t0 = p->MyTemplate(0);
    TEMPLATE* t1 = p->MyTemplate(1);
    t0->coreSize = 46;  // counts only: nothing is read before the check
    t1->coreSize = 45;
    EXPECT_FALSE(thread());
    EXPECT_EQ(threadErr, "please increase MaxCoreSize to at least 91\n");
    EXPECT_TRUE(p->jointSolveFailed);
    t0->coreSize = 45;
    EXPECT_TRUE(p->CheckJointProblem());
    t0->coreSize = 5;
    t1->coreSize = 2;
}

// A joint problem without a feasible placement: the solve fails, both chain
// engines are marked failed, and PostThread still writes the failed final-result
// lines, the accuracy line and the dimer result line (energy and z-scores 0).
TEST_F(Global, FailedJointSolveStillWritesTheOutputs) {
    PPIGLOBALALIGNMENT* p = initialized();
    // Empty the span that chain 1's first core allows its second core: every
    // placement of glbB core 1 loses its partners among the contacting glbA cores.
    DPALIGNMENT* e1 = p->ChainEngine(1);
    const int D = e1->GetDomainSize(0);
    e1->exportCoreAlignRanges(0, 1, 1)[D - 1] = e1->exportCoreAlignRanges(0, 1, 0)[0];
    EXPECT_TRUE(thread());  // the solve ran
    EXPECT_TRUE(p->jointSolveFailed);
    EXPECT_FALSE(p->HasJointSolution());

    const std::string out = tmp.file("out.txt");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(p->PostThread(true, const_cast<char*>(out.c_str())));
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("posterior"), std::string::npos);
    EXPECT_TRUE(p->engines[0]->noValidAlignment);
    EXPECT_TRUE(p->engines[1]->noValidAlignment);
    EXPECT_EQ(qtest::readFile(out), "0 -2 0.00 0 solved successfully\n");
    EXPECT_EQ(qtest::readFile(tmp.file("Corvanth_result.dat")),
              "glbAB\tgqA+gqB\tglobal_pairwise\t0.0\t0.0\t0.00\t0.300000\t1.000000\n");
    EXPECT_FALSE(qtest::fileExists(tmp.file("Corvanth_align.dat")));
}

// ---------------------------------------------------------------- whole runs

struct GlobalRunResult {
    qtest::TempDir dir;
    qtest::RunResult result;
    std::vector<std::string> resultLines;

    GlobalRunResult(std::vector<std::string> args, const std::string& home, const std::string& confPath) {
        args.insert(args.begin(), {"-c", confPath, "-a", "global"});
        result = qtest::runQuorvane(args, dir.path(), {"VOSKAL_HOME=" + home});
        if (qtest::fileExists(dir.file("Corvanth_result.dat")))
            resultLines = qtest::splitLines(qtest::readFile(dir.file("Corvanth_result.dat")));
    }
    GlobalRunResult(const std::vector<std::string>& args)
        : GlobalRunResult(args, qtest::dataPath("global"), qtest::dataPath("global/global.conf")) {}
    std::string file(const std::string& name) const { return qtest::readFile(dir.file(name)); }
    std::string cpuLine() const {
        std::vector<std::string> lines = qtest::splitLines(file("Corvanth_cpu.log"));
        return lines.empty() ? std::string() : lines.back();
    }
};

// Result records: two lines each; the first carries the method and the z-score.
void expectRecord(const std::vector<std::string>& lines, size_t at, const std::string& temp,
                  const std::string& query, const std::string& methodStart) {
    ASSERT_GT(lines.size(), at + 1);
    const std::vector<std::string> w = splitTabs(lines[at]);
    ASSERT_GT(w.size(), 13u) << lines[at];
    EXPECT_EQ(w[0], temp);
    EXPECT_EQ(w[1], query);
    EXPECT_TRUE(startsWith(w[2], methodStart)) << w[2];
    EXPECT_TRUE(startsWith(lines[at + 1], temp + "\t" + query + "\t")) << lines[at + 1];
}

TEST(GlobalRun, ThreadsTheFixtureComplex) {
    GlobalRunResult run({"-o", "out.txt", "glbAB", "gqA+gqB"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(qtest::listDir(run.dir.path()),
              (std::vector<std::string>{"Corvanth_align.dat", "Corvanth_cpu.log",
                                        "Corvanth_error.log", "Corvanth_result.dat", "Corvanth_threading.xml",
                                        "PSP_error.log", "SS_err.log", "out.txt"}));

    // Chain engine 0, chain engine 1, re-scoring engine 0, re-scoring engine 1,
    // then the dimer result line.
    const std::vector<std::string>& lines = run.resultLines;
    ASSERT_EQ(lines.size(), 9u) << run.file("Corvanth_result.dat");
    expectRecord(lines, 0, "glbA", "gqA", "NOPAIR+CoreAlign");
    expectRecord(lines, 2, "glbB", "gqB", "NOPAIR+CoreAlign");
    expectRecord(lines, 4, "glbA", "gqA", "NoCoreAlign");
    expectRecord(lines, 6, "glbB", "gqB", "NoCoreAlign");
    const std::vector<std::string> dimer = splitTabs(lines[8]);
    ASSERT_EQ(dimer.size(), 8u) << lines[8];
    EXPECT_EQ(dimer[0] + " " + dimer[1] + " " + dimer[2], "glbAB gqA+gqB global_pairwise");
    EXPECT_EQ(dimer[6] + " " + dimer[7], "0.300000 1.000000");
    // The dimer line's z-scores are the re-scoring engines' (records 3 and 4).
    for (int k = 0; k < 2; ++k) {
        const double rescored = atof(splitTabs(lines[4 + 2 * k])[13].c_str());
        const double chain = atof(splitTabs(lines[2 * k])[13].c_str());
        ASSERT_GT(std::fabs(rescored - chain), 0.2) << "fixture should tell the two apart";
        EXPECT_NEAR(atof(dimer[3 + k].c_str()), rescored, 0.051) << k;
    }
    // The interfacial energy printed on standard output is the dimer line's.
    const size_t at = run.result.out.find("interfacial energy: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(atof(run.result.out.c_str() + at + 20), atof(dimer[5].c_str()), 0.006);
    EXPECT_EQ(countOf(run.result.err, "ppiscore = "), 6u);  // all six contacts aligned

    // The output file ends with chain engine 1's final-result line.
    const std::string out = run.file("out.txt");
    const std::vector<std::string> chain1 = splitTabs(lines[2]);
    EXPECT_TRUE(startsWith(out, "0 -1 ")) << out;
    EXPECT_NE(out.find(" " + chain1[12] + " solved sucessfully\n"), std::string::npos) << out;

    std::vector<std::string> align = qtest::splitLines(run.file("Corvanth_align.dat"));
    ASSERT_EQ(align.size(), 4u);
    const char* alignNames[4] = {"glbA gqA ", "glbB gqB ", "glbA gqA ", "glbB gqB "};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(startsWith(align[i], alignNames[i])) << align[i];

    EXPECT_TRUE(startsWith(run.cpuLine(), "temp=glbA+glbB,tempSize=37+37,coreSize=5+2,seq=gqA+gqB,seqSize=37+37,"
                                          "algorithm=ip,cpu="))
        << run.cpuLine();
    EXPECT_EQ(run.file("Corvanth_error.log"), "");
    const size_t init = run.result.err.find("PPIGlobal initializing..");
    const size_t after = run.result.err.find("After initializing PPIglobal\n");
    const size_t threading = run.result.err.find("Threading ...");
    EXPECT_LT(init, after);
    EXPECT_LT(after, threading);
    EXPECT_NE(threading, std::string::npos);
    EXPECT_LT(threading, run.result.err.find("posterior and prior energies are "));
}

// No contact below the distance limit: no interface residue, no core, both chain
// engines refuse to initialise; the run still completes with the accuracy line and
// a dimer line of zeros.
TEST(GlobalRun, EmptyContactList) {
    GlobalRunResult run({"-r", "-o", "out.txt", "glbNone", "gqA+gqB"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.err.find("coreSize is zero in interaction threading: \n"), std::string::npos);
    EXPECT_EQ(run.result.err.find("posterior"), std::string::npos);
    EXPECT_EQ(run.file("out.txt"), "0 -2 0.00 0 solved successfully\n");
    EXPECT_EQ(run.resultLines,
              (std::vector<std::string>{"glbNone\tgqA+gqB\tglobal_pairwise\t0.0\t0.0\t0.00\t0.300000\t1.000000"}));
    EXPECT_EQ(run.file("Corvanth_error.log"),
              "glbA: there is no core in this template\nglbB: there is no core in this template\n");
    EXPECT_NE(run.result.out.find("\ninterfacial energy: 0\n"), std::string::npos) << run.result.out;
    EXPECT_TRUE(startsWith(run.cpuLine(), "temp=glbA+glbB,tempSize=37+37,coreSize=0+0,")) << run.cpuLine();
    EXPECT_FALSE(qtest::fileExists(run.dir.file("Corvanth_align.dat")));
}

// A chain engine that refuses its query (20 residues): nothing is threaded, both
// chains end " failed to solve", the run completes with status 0.
TEST(GlobalRun, RefusedChainEngineFailsBothChains) {
    GlobalRunResult run({"-o", "out.txt", "glbAB", "gqA+gqS"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.err.find("chain engine 1 was not initialized: no joint threading\n"), std::string::npos);
    EXPECT_EQ(run.result.err.find("posterior"), std::string::npos);
    EXPECT_EQ(run.file("out.txt"), "0 -1 " + kImpossible + " 0 failed to solve\n");
    EXPECT_EQ(run.resultLines,
              (std::vector<std::string>{"glbAB\tgqA+gqS\tglobal_pairwise\t0.0\t0.0\t0.00\t0.300000\t1.000000"}));
    EXPECT_EQ(run.file("Corvanth_error.log"), "failed to load secondary structure prediction from " +
                                                  qtest::dataPath("global/queries/gqS") +
                                                  ".*\ngqS: seq size 20 is too small\n");
}

// One real complex: the interface cores of examples/expected.tsv (3 + 3).
// Both example complexes thread in global mode; the interface-core counts are those
// of examples/expected.tsv.
TEST(GlobalRun, RealComplex) {
    struct Case { const char* dimer; const char* pair; const char* cpuPrefix; };
    const Case cases[] = {
        {"4pouAB", "4pouA+4pouB", "temp=4pouA+4pouB,tempSize=120+120,coreSize=3+3,seq"},
        {"1vfbAB", "1vfbA+1vfbB", "temp=1vfbA+1vfbB,tempSize=107+116,coreSize=5+5,seq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dimer);
        GlobalRunResult run({c.dimer, c.pair}, qtest::examplePath(""), qtest::examplePath("VOSKAL.conf"));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_TRUE(startsWith(run.cpuLine(), c.cpuPrefix)) << run.cpuLine();
        ASSERT_EQ(run.resultLines.size(), 9u);
        EXPECT_TRUE(startsWith(run.resultLines[8], std::string(c.dimer) + "\t" + c.pair + "\tglobal_pairwise\t"));
    }
}

}  // namespace

// The core dynamic-programming engine ("np"): the score of one core placement, the
// dynamic programme over the chain of cores against a brute-force search, its tie
// rules, its failure and refusal paths, the verification and a real example chain
// threaded onto its own template.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "core_fixture.h"
#include "param.h"

using coretest::CoreWorld;
using coretest::engineLog;

namespace {

std::string formatFloat(float v) {
    char text[128];
    snprintf(text, sizeof text, "%f", v);
    return text;
}

// Total of a placement combination, summed in the order of the programme.
float chainTotal(DPALIGNMENT& e, const std::vector<int>& k, bool endGap) {
    const int N = static_cast<int>(k.size());
    float v = e.alignScore[0][k[0]].weightedScore;
    if (endGap) v += e.headGap[k[0]];
    if (endGap && N == 1) v += e.tailGap[k[0]];
    for (int c = 1; c < N; ++c) {
        v = v + e.alignScore[c][k[c]].weightedScore +
            e.gapScore[c - 1][static_cast<size_t>(k[c - 1]) * e.domainSize[c] + k[c]];
        if (c == N - 1 && endGap) v += e.tailGap[k[c]];
    }
    return v;
}

bool compatible(DPALIGNMENT& e, int c, int k, int j) {  // k of core c - 1 with j of core c
    return k >= e.coreAlignRanges[c][c - 1][0][j] && k < e.coreAlignRanges[c][c - 1][1][j];
}

}  // namespace

// Core residues D, E (helix, accessibility class 1) on query A, R with the profile
// one-hot: mutation[D][A] 2 + mutation[E][R] -3 = -1; singleton of A and R in
// (helix, class 1) 4 + 5 = 9; native singleton of D and E -1; SS match
// (helix 6 - coil 1) x 2 = 10. Weighted: 2 x -1 + 0.5 x 9 - 0.3 x 10 = -0.5.
TEST(AlignOneCore, ScoresOnePlacementByHand) {
    CoreWorld w("AAAAADEAAAAAAAAAAAAAAAAAAAAAAA", "ARAAAAAAAAAAAAAAAAAAAAAAAAAAAA", {{5, 6}});
    const int A = 0, R = 1, D = 3, E = 6;
    w.param->mutation[D][A] = 2;
    w.param->mutation[E][R] = -3;
    w.param->singleton[A][0][1] = 4;
    w.param->singleton[R][0][1] = 5;
    w.param->singleton[D][0][1] = 1;
    w.param->singleton[E][0][1] = -2;
    for (int t : {5, 6}) w.temp->residues[t].accClass = 1;
    w.setWeights(2, 0.5f, 0);
    w.config->weightSStruct = 0.3f;
    w.config->UseSS = true;
    w.addPrediction("");

    ALIGNSCORE r;
    w.engine->alignOneCore(0, 0, &r);
    EXPECT_FLOAT_EQ(r.rawMutation, -1);
    EXPECT_FLOAT_EQ(r.profileMutation, -1);
    EXPECT_FLOAT_EQ(r.rawSingleton, 9);
    EXPECT_FLOAT_EQ(r.profileSingleton, 9);
    EXPECT_FLOAT_EQ(r.nativeSingleton, -1);
    EXPECT_FLOAT_EQ(r.ssMatch, 10);
    EXPECT_FLOAT_EQ(r.weightedScore, -0.5f);
    EXPECT_EQ(r.internalPair, 0);
    EXPECT_EQ(r.contactCapacity, 0);

    // Without a prediction there is no SS match and no SS term.
    delete w.seq->prediction;
    w.seq->prediction = nullptr;
    w.engine->alignOneCore(0, 0, &r);
    EXPECT_EQ(r.ssMatch, 0);
    EXPECT_FLOAT_EQ(r.weightedScore, 2.5f);

    // Virtual placements score all zero; a null record is ignored.
    for (int p : {-1, 30}) {
        r.weightedScore = 99;
        w.engine->alignOneCore(0, p, &r);
        const ALIGNSCORE zero{};
        EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0) << p;
    }
    w.engine->alignOneCore(0, 0, nullptr);
}

TEST(DPEngine, NamesAndMethodDescriptor) {
    CoreWorld w(std::string(30, 'A'), std::string(30, 'A'), {{5, 9}});
    w.config->UsePSP = true;
    w.setWeights(1, 2, 0.5f);
    char buffer[ALIGNMENT::METHOD_BUFFER_SIZE];
    w.engine->GetMethod(buffer);
    EXPECT_STREQ(buffer, "NOPAIR+CoreAlign+PSP+Gap+EndGap+wMutate=1.000+wSingle=2.000+wLoopGap=0.500");
    EXPECT_STREQ(w.engine->GetClassName(), "DPALIGNMENT");
    EXPECT_EQ(w.engine->getBranchNodeNum(), -1);
}

// A single core: its one column carries both end gaps; among equal minima the
// lowest domain index wins.
TEST(DPEngine, SingleCoreTakesBothEndGapsAndTheLowestIndexOnTies) {
    {
        CoreWorld w(std::string(40, 'A'), std::string(40, 'A'), {{10, 14}});
        ASSERT_TRUE(w.engine->Initialize());
        ASSERT_TRUE(w.engine->Thread());
        EXPECT_EQ(w.engine->coreAlignment[0], 0);  // every total is 0
        EXPECT_FALSE(w.engine->noValidAlignment);
    }
    {
        // Every non-core residue an interface residue whose every match costs 4.
        CoreWorld w(std::string(40, 'A'), std::string(40, 'A'), {{10, 14}});
        w.setWeights(1, 0, 1);
        w.param->mutation[0][0] = 4;
        for (int t = 0; t < 40; ++t)
            if (t < 10 || t > 14) w.makeInterface(t, "A", "H", 0);
        ASSERT_TRUE(w.engine->Initialize());
        DPALIGNMENT& e = *w.engine;
        float best = 1e31f;
        int bestK = -1;
        for (int k = 0; k < e.domainSize[0]; ++k) {
            const float v = e.alignScore[0][k].weightedScore + e.headGap[k] + e.tailGap[k];
            if (v < best) best = v, bestK = k;
        }
        ASSERT_TRUE(e.Thread());
        EXPECT_EQ(e.coreAlignment[0], bestK);
        EXPECT_FLOAT_EQ(e.finalAlignScore, best);
        EXPECT_GT(e.headGap[bestK] + e.tailGap[bestK], 0);
        EXPECT_EQ(engineLog(w), "");
    }
}

// Of two predecessors with the same total the lower domain index is kept.
TEST(DPEngine, EqualPredecessorsKeepTheLowerIndex) {
    CoreWorld w(std::string(60, 'A'), std::string(60, 'A'), {{5, 9}, {20, 24}});
    ASSERT_TRUE(w.engine->Initialize());
    DPALIGNMENT& e = *w.engine;
    int j = 0;
    while (e.coreAlignRanges[1][0][1][j] - e.coreAlignRanges[1][0][0][j] < 4) ++j;
    const int low = e.coreAlignRanges[1][0][0][j];
    for (float& g : e.gapScore[0]) g = 5;
    e.gapScore[0][static_cast<size_t>(low + 1) * e.domainSize[1] + j] = 1;
    e.gapScore[0][static_cast<size_t>(low + 2) * e.domainSize[1] + j] = 1;
    for (int m = 0; m < e.domainSize[1]; ++m) e.alignScore[1][m].weightedScore = m == j ? 0 : 100;
    ASSERT_TRUE(e.Thread());
    EXPECT_EQ(e.coreAlignment[1], j);
    EXPECT_EQ(e.coreAlignment[0], low + 1);
    EXPECT_FLOAT_EQ(e.finalAlignScore, 1);
}

// Random small templates and queries: the programme's optimum equals a brute-force
// search over every combination of placements of consecutive compatible cores.
TEST(DPEngine, OptimumEqualsBruteForce) {
    std::mt19937 random(2024);
    const char* letters = "ARNDCQEGHILKMFPSTWYV";
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        const int T = pick(35, 55);
        const int S = pick(30, 45);
        const int N = pick(1, 4);
        std::vector<std::pair<int, int>> cores;
        int at = pick(0, 4);
        for (int c = 0; c < N; ++c) {
            const int len = pick(3, 6);
            if (at + len > T - 1) break;
            cores.push_back({at, at + len - 1});
            at += len + pick(0, 6);
        }
        std::string t, q;
        for (int i = 0; i < T; ++i) t += letters[pick(0, 19)];
        for (int i = 0; i < S; ++i) q += letters[pick(0, 19)];
        CoreWorld w(t, q, cores);
        w.config->MaxLoopSize = pick(3, 12);
        w.setWeights(1, 0, pick(0, 1) ? 1.0f : 0.4f);
        w.config->weightGapPenalty = pick(0, 1) ? 1.0f : 0.75f;
        w.config->UseEndGap = pick(0, 1);
        w.config->UseSpecialEndGap = pick(0, 1);
        for (int a = 0; a < 20; ++a)
            for (int b = 0; b < 20; ++b) w.param->mutation[a][b] = pick(-6, 6);
        for (int i = 0; i < T; ++i)
            if (pick(0, 2) == 0) w.makeInterface(i, "A", "H", 0);
        ASSERT_TRUE(w.engine->Initialize());
        DPALIGNMENT& e = *w.engine;
        const int n = e.coreNum();
        ASSERT_TRUE(e.Thread());
        ASSERT_FALSE(e.noValidAlignment);

        float best = 1e31f;
        std::vector<int> k(n);
        std::function<void(int)> search = [&](int c) {
            if (c == n) {
                best = std::min(best, chainTotal(e, k, w.config->UseEndGap));
                return;
            }
            for (k[c] = 0; k[c] < e.domainSize[c]; ++k[c])
                if (c == 0 || compatible(e, c, k[c - 1], k[c])) search(c + 1);
        };
        search(0);
        EXPECT_FLOAT_EQ(e.finalAlignScore, best);
        std::vector<int> chosen(e.coreAlignment, e.coreAlignment + n);
        for (int c = 1; c < n; ++c) EXPECT_TRUE(compatible(e, c, chosen[c - 1], chosen[c]));
        EXPECT_FLOAT_EQ(chainTotal(e, chosen, w.config->UseEndGap), best);
        EXPECT_EQ(engineLog(w), "");  // the verification agrees
    }
}

TEST(DPEngine, NoCompatibleChainFailsWithoutEndingTheRun) {
    CoreWorld w(std::string(40, 'A'), std::string(40, 'A'), {{5, 9}, {20, 24}});
    ASSERT_TRUE(w.engine->Initialize());
    DPALIGNMENT& e = *w.engine;
    for (int j = 0; j < e.domainSize[1]; ++j) e.coreAlignRanges[1][0][1][j] = e.coreAlignRanges[1][0][0][j];
    testing::internal::CaptureStderr();
    EXPECT_TRUE(e.Thread());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error ocurrs in DPalignment()!, no valid alignment found for 1abcA-query\n");
    EXPECT_TRUE(e.noValidAlignment);
    EXPECT_EQ(e.finalAlignScore, 1e31f);
    EXPECT_EQ(e.verifyAlignResult(), 1e31f);
    EXPECT_EQ(engineLog(w), "");

    e.PostThread(false, w.dir.file("out.txt").c_str());
    EXPECT_EQ(qtest::readFile(w.dir.file("out.txt")), "0 -1 " + formatFloat(1e31f) + " 0 failed to solve\n");
    EXPECT_FALSE(qtest::fileExists(w.dir.file("Corvanth_result.dat")));
    EXPECT_FALSE(qtest::fileExists(w.dir.file("Corvanth_align.dat")));
}

// An engine whose Initialize refused the pair searches nothing and writes only
// its " failed to solve" line; it never ends the run.
TEST(DPEngine, RefusedEngineWritesOnlyItsFailedLine) {
    struct Case {
        int templateLength;
        bool withCore;
    } cases[] = {{24, true}, {30, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateLength);
        std::vector<std::pair<int, int>> cores;
        if (c.withCore) cores.push_back({5, 9});
        CoreWorld w(std::string(c.templateLength, 'A'), std::string(30, 'A'), cores);
        EXPECT_FALSE(w.engine->Initialize());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(w.engine->Thread());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(w.engine->noValidAlignment);
        EXPECT_TRUE(w.engine->PostThread(false, w.dir.file("out.txt").c_str()));
        EXPECT_EQ(qtest::readFile(w.dir.file("out.txt")), "0 -1 " + formatFloat(1e31f) + " 0 failed to solve\n");
        EXPECT_FALSE(qtest::fileExists(w.dir.file("Corvanth_result.dat")));
        EXPECT_FALSE(qtest::fileExists(w.dir.file("Corvanth_align.dat")));
    }
}

// The recomputed total may differ from the programme's by 5; beyond that the
// difference (recomputed - programme) is logged.
TEST(DPEngine, VerificationToleratesFiveAndLogsMore) {
    CoreWorld w(std::string(40, 'A'), std::string(40, 'A'), {{5, 9}, {20, 24}});
    ASSERT_TRUE(w.engine->Initialize());
    ASSERT_TRUE(w.engine->Thread());  // every score 0
    EXPECT_FLOAT_EQ(w.engine->finalAlignScore, 0);
    w.engine->finalAlignScore = 5;
    EXPECT_EQ(w.engine->verifyAlignResult(), 5);
    EXPECT_EQ(engineLog(w), "");
    w.engine->finalAlignScore = -5.5f;
    EXPECT_EQ(w.engine->verifyAlignResult(), -5.5f);
    EXPECT_EQ(engineLog(w), "inconsistent total score between 1abcA and query!,diff=5.5\n");
}

// Each weighted component of the solution is the sum over the chosen records,
// weighted; the gap part holds the end gaps only when they count.
TEST(DPEngine, VerificationStoresWeightedComponents) {
    for (bool endGap : {true, false}) {
        SCOPED_TRACE(endGap);
        // S >= T + MaxLoopSize: no virtual placement, both cores are placed.
        CoreWorld w(std::string(50, 'A'), std::string(75, 'A'), {{6, 10}, {22, 27}});
        w.setWeights(2, 3, 1);
        w.config->UseEndGap = endGap;
        w.param->mutation[0][0] = 1;
        w.param->singleton[0][0][0] = -2;
        for (int t = 0; t < 50; ++t)
            if (w.temp->residues[t].coreIndex < 0) w.makeInterface(t, "A", "H", 0);
        ASSERT_TRUE(w.engine->Initialize());
        DPALIGNMENT& e = *w.engine;
        ASSERT_TRUE(e.Thread());
        const int k0 = e.coreAlignment[0], k1 = e.coreAlignment[1];
        // Core 0 has 5 residues at mutation 1, singleton -2; core 1 six.
        EXPECT_FLOAT_EQ(e.wMutationScore, 2 * 11.0f);
        EXPECT_FLOAT_EQ(e.wSingletonScore, 3 * -22.0f);
        float gap = e.gapScore[0][static_cast<size_t>(k0) * e.domainSize[1] + k1];
        if (endGap) gap += e.headGap[k0] + e.tailGap[k1];
        EXPECT_FLOAT_EQ(e.wGapScore, gap);
        EXPECT_FLOAT_EQ(e.wMutationScore + e.wSingletonScore + e.wGapScore, e.finalAlignScore);
        EXPECT_EQ(engineLog(w), "");
    }
}

// A real example chain threaded onto its own template finds its native
// alignment: every core on its own residues.
TEST(DPEngine, ExampleChainOnItsOwnTemplate) {
    qtest::TempDir dir;
    std::unique_ptr<Config> config =
        qtest::configuredConfig(qtest::examplePath(""), qtest::examplePath("VOSKAL.conf"));
    ::config = config.get();
    config->TemplateType = "fssp";
    config->CalcZScore = false;
    std::unique_ptr<CParam> param = qtest::loadedParam(config.get());
    for (const char* name : {"1vfbA", "4pouB"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TEMPLATE> temp(new TEMPLATE(name));
        temp->setConfig(config.get());
        temp->getContent();
        std::unique_ptr<SEQUENCE> seq(new SEQUENCE(name));
        seq->config = config.get();
        seq->getContent();
        ASSERT_GT(temp->getCoreSize(), 2);
        std::unique_ptr<DPALIGNMENT> engine(new DPALIGNMENT(temp.get(), seq.get(), param.get()));
        engine->setConfig(config.get());
        ASSERT_TRUE(engine->Initialize());
        ASSERT_TRUE(engine->Thread());
        ASSERT_FALSE(engine->noValidAlignment);
        int native = 0;
        for (int c = 0; c < temp->getCoreSize(); ++c)
            native += engine->chosenPosition(c) == temp->getCore(c)->head;
        EXPECT_GE(native, temp->getCoreSize() - 1);
        engine->PostThread(false, dir.file("out.txt").c_str());
        const std::string out = qtest::readFile(dir.file("out.txt"));
        EXPECT_NE(out.find(" solved sucessfully\n"), std::string::npos);
        int aligned = 0;
        for (int t = 0; t < temp->getTemplateSize(); ++t) aligned += engine->temp2seq[t] == t;
        EXPECT_GT(aligned, temp->getTemplateSize() * 8 / 10);
        const std::string log = qtest::readFile(dir.file("Corvanth_error.log"));
        EXPECT_EQ(log.find("inconsistent"), std::string::npos) << log;
    }
    config->closeLogFile();
    ::config = nullptr;
}

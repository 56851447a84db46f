// The residue-level engine: size refusal, the three-state dynamic program (global
// and local, tie rules, interface gap factor), the energy of a given alignment,
// the strict z-score and the post-processing outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "NoCoreAlignment.h"
#include "engine_fixture.h"

using enginetest::World;

namespace {

struct Engine {
    NoCoreALIGNMENT* e;
    explicit Engine(World& w) : e(new NoCoreALIGNMENT(w.temp, w.seq, w.param)) { e->setConfig(w.config); }
    ~Engine() { delete e; }
    NoCoreALIGNMENT* operator->() { return e; }
};

// Fitness given row by row ([query position][template residue]).
void setFitness(NoCoreALIGNMENT* e, const std::vector<std::vector<float>>& rows) {
    e->fitness.resize(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (size_t q = 0; q < rows.size(); ++q)
        for (size_t t = 0; t < rows[q].size(); ++t) e->fitness[static_cast<int>(q)][static_cast<int>(t)] = rows[q][t];
}

std::vector<int> head(const int* values, int n) { return std::vector<int>(values, values + n); }

int countLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : qtest::splitLines(text))
        if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- set-up

TEST(NoCoreInitialize, RefusesTwentyFourResidues) {
    const struct {
        int T, S;
        bool accepted;
        const char* log;
    } cases[] = {
        {24, 25, false, "1abcA: template size 24 is too small\n"},
        {25, 24, false, "query: seq size 24 is too small\n"},
        {25, 25, true, ""},
    };
    for (const auto& c : cases) {
        World w(std::string(c.T, 'A'), std::string(c.S, 'A'));
        Engine e(w);
        EXPECT_EQ(e->Initialize(), c.accepted) << c.T << "x" << c.S;
        std::string log = w.errorLog();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        if (c.accepted) {
            EXPECT_EQ(e->fitness.rows(), c.S);
            EXPECT_EQ(e->fitness.cols(), c.T);
            continue;
        }
        // A refused engine stays without alignment and reports only its failure.
        EXPECT_TRUE(e->Thread());
        const std::string out = w.dir.file("out.txt");
        EXPECT_TRUE(e->PostThread(false, out.c_str()));
        EXPECT_EQ(qtest::readFile(out), "0 -1 0.000000 0 failed to solve\n");
        EXPECT_FALSE(qtest::fileExists(w.dir.file("Corvanth_result.dat")));
    }
}

TEST(NoCoreInitialize, MappingSettersCheckTheLength) {
    World w("AAAAA", "AAA");
    Engine e(w);
    int map[5] = {0, 1, 2, -1, -1};
    e->SetTemp2SeqMapping(map, 5);
    EXPECT_EQ(head(e->temp2seq, 5), head(map, 5));
    e->SetSeq2TempMapping(map, 3);
    EXPECT_EQ(head(e->seq2temp, 3), head(map, 3));
    EXPECT_EXIT(e->SetTemp2SeqMapping(map, 4), ::testing::ExitedWithCode(255),
                "fatal erro: inconsistent template length in SetTemp2SeqMapping!");
    EXPECT_EXIT(e->SetSeq2TempMapping(map, 5), ::testing::ExitedWithCode(255),
                "fatal error: inconsistent sequence length in SetSeq2TempMapping!");
}

// ---------------------------------------------------------------- dynamic program

TEST(NoCoreAlign, GlobalAndLocalOnAHandWorkedCase) {
    // Template residues 0, 1 fit query positions 0, 1 (-5 each); open 1.5, extend 0.5.
    World w("AA", "AAA");
    Engine e(w);
    w.config->GapOpen = 1.0f;
    w.config->GapExtend = 0.5f;
    setFitness(e.e, {{-5, 0}, {0, -5}, {0, 0}});
    int t2s[2], s2t[3];

    // Global: the trailing query position is charged one opening.
    w.config->AlignmentType = 1;
    e->noValidAlignment = true;
    EXPECT_FLOAT_EQ(e->NoCoreAlign(e->fitness, t2s, s2t), -8.5f);
    EXPECT_FALSE(e->noValidAlignment);
    EXPECT_EQ(head(t2s, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(head(s2t, 3), (std::vector<int>{0, 1, -1}));

    // Local: the alignment ends at column 2; the rest of the query is free.
    w.config->AlignmentType = 2;
    EXPECT_FLOAT_EQ(e->NoCoreAlign(e->fitness, t2s, s2t), -10.0f);
    EXPECT_EQ(head(t2s, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(head(s2t, 3), (std::vector<int>{0, 1, -1}));

    // Leading template residues are charged in both modes: B(i, 0) = o + i x e.
    World w1("AA", "A");
    Engine e1(w1);
    w1.config->GapOpen = 1.0f;
    w1.config->GapExtend = 0.5f;
    for (int type : {1, 2}) {
        w1.config->AlignmentType = type;
        setFitness(e1.e, {{9, -4}});
        int m[2], n[1];
        // Template residue 0 deleted (1.5), residue 1 on query 0 (-4).
        EXPECT_FLOAT_EQ(e1->NoCoreAlign(e1->fitness, m, n), -2.5f) << type;
        EXPECT_EQ(head(m, 2), (std::vector<int>{-1, 0}));
        EXPECT_EQ(n[0], 1);
    }
}

TEST(NoCoreAlign, TiesAlignFromTheEnd) {
    // All fitness and gap costs 0: every path costs 0 and the tie rules pair the
    // last min(T, S) residues from the end.
    const struct {
        const char* templ;
        const char* query;
        std::vector<int> t2s, s2t;
    } cases[] = {
        {"AA", "AAAA", {2, 3}, {-1, -1, 0, 1}},
        {"AAAA", "AA", {-1, -1, 0, 1}, {2, 3}},
        {"AAA", "AAA", {0, 1, 2}, {0, 1, 2}},
    };
    for (const auto& c : cases)
        for (int type : {1, 2}) {
            World w(c.templ, c.query);
            Engine e(w);
            w.config->AlignmentType = type;
            int T = w.temp->templateSize, S = w.seq->length;
            setFitness(e.e, std::vector<std::vector<float>>(S, std::vector<float>(T, 0.0f)));
            int t2s[4], s2t[4];
            EXPECT_EQ(e->NoCoreAlign(e->fitness, t2s, s2t), 0.0f);
            EXPECT_EQ(head(t2s, T), c.t2s) << c.templ << "/" << c.query << " type " << type;
            EXPECT_EQ(head(s2t, S), c.s2t) << c.templ << "/" << c.query << " type " << type;
        }
}

TEST(NoCoreAlign, InterfaceGapFactor) {
    // Every match costs 5; open 1.5, extend 0.5. Without the factor the best path
    // leaves everything unaligned for 4. An interface residue i whose letters hold
    // X scales the gap costs of rows i, i + 1, ... by 1 - weightInterfaceGap.
    const struct {
        int residue;      // residue carrying the X (-1 none)
        bool interface;   // its interface flag
        float weight;
        float score;
    } cases[] = {
        {-1, false, 1.0f, 4.0f},
        {0, true, 1.0f, 4.0f},   // residue 0 is never tested
        {1, false, 1.0f, 4.0f},  // not an interface residue
        {1, true, 1.0f, 1.5f},
        {1, true, 0.5f, 3.0f},
    };
    for (const auto& c : cases) {
        World w("AA", "AA");
        Engine e(w);
        w.config->GapOpen = 1.0f;
        w.config->GapExtend = 0.5f;
        w.config->weightInterfaceGap = c.weight;
        if (c.residue >= 0) {
            w.makeInterface(c.residue, "GXA", "H", 0);
            w.temp->residues[c.residue].interfaceFlag = c.interface ? 1 : 0;
        }
        setFitness(e.e, {{5, 5}, {5, 5}});
        int t2s[2], s2t[2];
        EXPECT_FLOAT_EQ(e->NoCoreAlign(e->fitness, t2s, s2t), c.score)
            << c.residue << " " << c.interface << " " << c.weight;
    }
}

// ---------------------------------------------------------------- energy

TEST(NoCoreEnergy, GapCountsGlobalAndLocal) {
    // Empty tables: the total is o x openings + e x positions (loop gap weight 1).
    const struct {
        int type;
        std::vector<int> t2s, s2t;
        int openings, positions;
    } cases[] = {
        {1, {-1, 1, 2, -1}, {-1, 1, 2, -1, -1}, 4, 5},
        {2, {-1, 1, 2, -1}, {-1, 1, 2, -1, -1}, 2, 2},     // query ends are free
        {1, {-1, -1, -1, -1}, {-1, -1, -1, -1, -1}, 2, 9},
        {2, {-1, -1, -1, -1}, {-1, -1, -1, -1, -1}, 1, 4},  // one query run, dropped once
        {2, {0, 1, 2, 3}, {0, 1, 2, 3, -1}, 0, 0},
    };
    for (const auto& c : cases) {
        World w("AAAA", "AAAAA");
        Engine e(w);
        w.setWeights(0, 0, 1);
        w.config->AlignmentType = c.type;
        ALIGNRES r{};
        std::vector<int> t2s = c.t2s, s2t = c.s2t;
        e->CalcGivenAlignScore(&r, t2s.data(), s2t.data(), nullptr);
        EXPECT_NEAR(r.gapPenalty, 10.8 * c.openings + 0.6 * c.positions, 1e-4);
        EXPECT_NEAR(r.totalEnergy, 10.8 * c.openings + 0.6 * c.positions, 1e-4);
    }
}

TEST(NoCoreEnergy, TermsOfAGivenAlignmentAndPermutation) {
    // Template A (helix), D (coil), G (strand); query R N C; t0 - q0, t2 - q2.
    World w("ADG", "RNC");
    Engine e(w);
    w.temp->residues[0].ss = 0;
    w.temp->residues[2].ss = 1;
    w.temp->residues[0].contactNum = 2;
    w.temp->residues[1].contactNum = 3;
    w.temp->residues[2].contactNum = 1;
    w.addContact(0, 2, 6.0f);
    w.addContact(0, 1, 5.0f);  // residue 1 is unaligned: skipped
    w.addPrediction("HHH");    // helix 6, strand 3, coil 1 everywhere
    w.param->mutation[0][1] = 3;
    w.param->mutation[7][4] = -1;
    w.param->mutation[0][4] = 10;
    w.param->mutation[7][1] = 20;
    w.param->singleton[1][0][0] = 4;  // R on a helix
    w.param->singleton[4][1][0] = 1;  // C on a strand
    w.param->singleton[4][0][0] = 100;
    w.param->singleton[1][1][0] = 200;
    w.param->pairInteraction[1][4] = 7;
    w.param->pairInteraction[4][1] = 9;
    w.setWeights(1, 2, 0);
    w.config->UseSS = true;
    w.config->weightSStruct = 0.5f;

    int t2s[3] = {0, -1, 2}, s2t[3] = {0, -1, 2};
    ALIGNRES r{};
    r.totalEnergy = 1000;  // the caller clears the record; the total is added to
    e->CalcGivenAlignScore(&r, t2s, s2t, nullptr);
    EXPECT_FLOAT_EQ(r.mutationEnergy, 2);     // 3 - 1
    EXPECT_FLOAT_EQ(r.singletonEnergy, 5);    // 4 + 1
    EXPECT_FLOAT_EQ(r.ssEnergy, -7);          // (1 - 6) + (1 - 3)
    EXPECT_FLOAT_EQ(r.pairEnergy, 7);         // reported, not in the total
    EXPECT_EQ(r.contactNum, 3);               // 2 + 1
    EXPECT_NEAR(r.gapPenalty, 22.8f, 1e-5);   // 2 openings, 2 positions
    EXPECT_FLOAT_EQ(r.totalEnergy, 1000 + 2 + 10 - 3.5f);

    // Permutation: position 0 holds the residue of query position 2 and back.
    int perm[3] = {2, 1, 0};
    ALIGNRES p{};
    e->CalcGivenAlignScore(&p, t2s, s2t, perm);
    EXPECT_FLOAT_EQ(p.mutationEnergy, 30);   // A-C 10, G-R 20
    EXPECT_FLOAT_EQ(p.singletonEnergy, 300); // C on a helix, R on a strand
    EXPECT_FLOAT_EQ(p.pairEnergy, 9);        // pair (C, R)
}

TEST(NoCoreEnergy, ScoreRecordWithoutZScore) {
    World w("ADGA", "ADCA");
    Engine e(w);
    e->finalAlignScore = 3;
    int t2s[4] = {0, 1, 2, -1}, s2t[4] = {0, 1, 2, -1};
    e->SetTemp2SeqMapping(t2s, 4);
    e->SetSeq2TempMapping(s2t, 4);
    e->alignRes.zscore = 5;
    e->CalcDetailedAlignScore();
    EXPECT_EQ(e->alignRes.alignedPairs, 3);
    EXPECT_EQ(e->alignRes.identities, 2);  // A-A, D-D; G-C differs
    EXPECT_EQ(e->alignRes.zscore, 0);
    EXPECT_EQ(e->alignRes.zscoreMutation, 0);
    EXPECT_EQ(e->alignRes.linkNum, 0);
    EXPECT_EQ(e->alignRes.alignedCoreNum, 0);
}

// ---------------------------------------------------------------- strict z-score

namespace {

// Template of 25 identical residues (A, coil); query of 25 different residues,
// mutation[A][i] = i, so every shuffle aligned without gaps has the mutation
// energy 0 + 1 + ... + 19 + 0 + ... + 4 = 200. The engine's own alignment leaves
// template residue 0 and query position 0 unaligned: 200 - 0 + 2 x 10.8 + 2 x 0.6.
struct ConstantWorld : World {
    ConstantWorld() : World(std::string(25, 'A'), "ARNDCQEGHILKMFPSTWYVARNDC") {
        for (int i = 0; i < 20; ++i) param->mutation[0][i] = i;
        setWeights(1, 0, 1);
        config->AlignmentType = 1;
        config->CalcStrictZScore = true;
    }
};

}  // namespace

TEST(StrictZScore, FirstTestAt61AndConvergence) {
    ConstantWorld w;
    Engine e(w);
    ASSERT_TRUE(e->Initialize());
    int t2s[25], s2t[25];
    for (int i = 0; i < 25; ++i) t2s[i] = s2t[i] = i;
    t2s[0] = s2t[0] = -1;
    e->SetTemp2SeqMapping(t2s, 25);
    e->SetSeq2TempMapping(s2t, 25);
    w.config->debug_level = 4;

    testing::internal::CaptureStdout();
    e->PostThread(false, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines = qtest::splitLines(out);

    EXPECT_NEAR(e->alignRes.totalEnergy, 222.8f, 1e-4);
    // Tests after shuffles 61 and 81; the second does not change z: converged.
    EXPECT_EQ(countLines(out, "shuffled score="), 81);
    EXPECT_EQ(countLines(out, "avg_score="), 2);
    ASSERT_GE(lines.size(), 64u);
    EXPECT_EQ(lines[0], "alignment score=0.000000");
    EXPECT_EQ(lines[62].substr(0, 51), "avg_score=200.00,std_score=1.00,dev_score=-22.80000");
    EXPECT_EQ(countLines(out, "81 shuffles executed"), 1);
    // No spread at all: the deviation counts as 1, never a division by zero.
    EXPECT_NEAR(e->alignRes.zscore, 200 - 222.8f, 1e-4);
    EXPECT_EQ(e->alignRes.zscoreMutation, 0);
    EXPECT_EQ(e->alignRes.zscoreSingleton, 0);
    EXPECT_EQ(e->alignRes.zscorePair, 0);
    EXPECT_FALSE(std::isnan(e->alignRes.zscore));
    // Re-scoring writes its lines but no final-result line.
    std::vector<std::string> record = qtest::splitLines(qtest::readFile(w.dir.file("Corvanth_result.dat")));
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[1], "1abcA\tquery\t-22.80\t0.00\t0.00");
}

namespace {

// A threading whose shuffles differ: varied template and mutation table, local.
std::string runVariedThreading(float* zscore) {
    World w("ACDEFGHIKLMNPQRSTVWYACDEFGHIK", "MKVLAAGHTEEWQRSTPLLNDCYIFGAAV");
    for (int t = 0; t < w.temp->templateSize; ++t) {
        w.temp->residues[t].interfaceFlag = t % 3 == 0;
        w.temp->residues[t].ss = static_cast<short>(t % 3);
        if (t + 3 < w.temp->templateSize) w.addContact(t, t + 3, 6.0f);
    }
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 20; ++b) {
            w.param->mutation[a][b] = (a * 7 + b * 13) % 11 - 5;
            w.param->pairInteraction[a][b] = (a + b) % 5 - 2;
        }
    w.setWeights(1, 0, 0.5f);
    w.config->AlignmentType = 2;
    w.config->CalcStrictZScore = true;
    Engine e(w);
    EXPECT_TRUE(e->Initialize());
    e->Thread();
    const std::string out = w.dir.file("out.txt");
    e->PostThread(false, out.c_str());
    *zscore = e->alignRes.zscore;
    return qtest::readFile(w.dir.file("Corvanth_result.dat")) + qtest::readFile(w.dir.file("Corvanth_align.dat")) +
           qtest::readFile(out);
}

}  // namespace

TEST(StrictZScore, ShufflesRepeatFromRunToRun) {
    // Each run of the program starts the unseeded generator afresh.
    float z1 = 0, z2 = 0;
    srandom(1);
    std::string first = runVariedThreading(&z1);
    srandom(1);
    std::string second = runVariedThreading(&z2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(z1, z2);
    EXPECT_FALSE(std::isnan(z1));
    EXPECT_NE(z1, -9999.0f);
    EXPECT_NE(first.find("solved sucessfully"), std::string::npos);
}

// ---------------------------------------------------------------- post-processing

TEST(NoCorePostThread, ThreadedEngineWritesEveryOutput) {
    ConstantWorld w;
    w.config->CalcStrictZScore = false;
    Engine e(w);
    ASSERT_TRUE(e->Initialize());
    e->Thread();
    EXPECT_EQ(e->finalAlignScore, 0);  // zero fitness, no gaps on the diagonal
    const std::string out = w.dir.file("out.txt");
    e->PostThread(false, out.c_str());
    EXPECT_EQ(qtest::readFile(out), "0 -1 0.000000 25 solved sucessfully\n");
    EXPECT_EQ(e->alignRes.accuracy, 0);
    EXPECT_EQ(e->alignRes.refLen, -1);
    EXPECT_FLOAT_EQ(e->alignRes.totalEnergy, 200);
    std::string align = qtest::readFile(w.dir.file("Corvanth_align.dat"));
    std::string numbers = align.substr(align.find("): ") + 3);
    std::string expected;
    for (int t = 0; t < 25; ++t) expected += std::to_string(t) + " ";
    EXPECT_EQ(numbers, expected + "\n");
}

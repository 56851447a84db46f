// The engine base: per-position energy terms on hand-worked cells, the fitness
// matrix, the result record, alignment line, final-result line, method descriptor
// and the XML threading report with its backbone model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NoCoreAlignment.h"
#include "engine_fixture.h"

using enginetest::World;

namespace {

// Residue 0 of the term fixture: D (code 3), strand, accessibility class 2, five
// contacts, an interface residue with letters "A", SS letters "H" and interface
// accessibility 50.5 (buried fraction 1 - 50.5 / 101 = 0.5). Query position 0 has
// the profile A 50, R 30, N 20 and the prediction helix 6, strand 3, coil 1.
struct TermWorld : World {
    NoCoreALIGNMENT* engine;
    TermWorld() : World("DAAAA", "ARNDC") {
        RESIDUE& r = temp->residues[0];
        r.ss = 1;
        r.accClass = 2;
        r.acc = 40;
        r.contactNum = 5;
        makeInterface(0, "A", "H", 50.5f);
        setProfile(0, {{'A', 50}, {'R', 30}, {'N', 20}});
        addPrediction("HHHHH");
        engine = new NoCoreALIGNMENT(temp, seq, param);
        engine->setConfig(config);
    }
    ~TermWorld() { delete engine; }
};

}  // namespace

TEST(EngineBase, NullArgumentEndsTheRun) {
    World w("AAAAA", "AAAAA");
    EXPECT_EXIT(NoCoreALIGNMENT(w.temp, nullptr, w.param), ::testing::ExitedWithCode(255),
                "unable to construct an ALIGNMENT object due to null of one or more parameters!");
}

TEST(EngineBase, ConstructionLeavesWellDefinedState) {
    World w("AAAAA", "AAAAA");
    NoCoreALIGNMENT e(w.temp, w.seq, w.param);
    EXPECT_EQ(e.config, nullptr);
    e.setConfig(w.config);
    e.setConfig(nullptr);  // keeps the earlier configuration
    EXPECT_EQ(e.config, w.config);
    EXPECT_EQ(e.alignAccuracy, 0);
    EXPECT_EQ(e.refLen, -1);
    EXPECT_FALSE(e.noValidAlignment);
    EXPECT_EQ(e.finalAlignScore, 0);
    EXPECT_EQ(e.temp2seq[0], -1);
    EXPECT_EQ(e.temp2seq[ALIGNMENT::MAX_TEMP_LEN - 1], -1);
    EXPECT_EQ(e.seq2temp[ALIGNMENT::MAX_SEQ_LEN - 1], -1);
    EXPECT_EQ(e.alignRes.zscore, 0);
    EXPECT_EQ(e.alignRes.alignedPairs, 0);
    EXPECT_EQ(e.getBranchNodeNum(), -1);
    EXPECT_STREQ(e.GetClassName(), "NoCoreALIGNMENT");
}

// ---------------------------------------------------------------- energy terms

TEST(EnergyTerms, MutationFromTableOrPSM) {
    TermWorld w;
    w.param->mutation[3][0] = 2;
    w.param->mutation[3][1] = -4;
    w.param->mutation[3][2] = 10;
    float* psm = w.temp->psmRows[0];
    psm[0] = 10;
    psm[1] = -2;
    psm[2] = 0;
    // Table: 0.5 x 2 + 0.3 x -4 + 0.2 x 10, although a PSM row is present.
    w.config->UsePSM = false;
    EXPECT_FLOAT_EQ(w.engine->MutationOf2Pos(0, 0), 1.8f);
    // PSM: 0.5 x (10 - 6.4661) + 0.3 x (-2 - 13.0051) + 0.2 x (0 - 11.824).
    w.config->UsePSM = true;
    EXPECT_NEAR(w.engine->MutationOf2Pos(0, 0), -5.09938f, 1e-5);
}

TEST(EnergyTerms, SingletonSolventAndVolume) {
    TermWorld w;
    w.param->singleton[0][1][2] = 7;
    w.param->singleton[1][1][2] = -3;
    w.param->singleton[2][1][2] = 5;
    w.param->partitionCount = 1;
    w.param->partition[0] = 1.0f;
    w.param->solvent[0][0][1] = 1.5f;
    w.param->solvent[1][0][1] = 2;
    w.param->solvent[2][0][1] = -1;
    w.param->volumeSolvent[0] = 2;
    w.param->volumeSolvent[1] = 1;
    w.temp->residues[0].volSolvent1 = 1.5f;

    EXPECT_FLOAT_EQ(w.engine->SingleOf2Pos(0, 0), 3.6f);   // 3.5 - 0.9 + 1.0
    w.config->NoSolventType = true;
    EXPECT_FLOAT_EQ(w.engine->SingleOf2Pos(0, 0), 1.15f);  // 0.75 + 0.6 - 0.2
    w.config->UseVolume = true;                             // takes precedence
    EXPECT_FLOAT_EQ(w.engine->SingleOf2Pos(0, 0), 1.95f);  // 0.5x2x1.5 + 0.3x1x1.5
}

TEST(EnergyTerms, PairPlainAndVolume) {
    TermWorld w;
    w.setProfile(1, {{'A', 50}, {'R', 50}});
    w.setProfile(2, {{'N', 100}});
    w.param->pairInteraction[0][2] = 4;
    w.param->pairInteraction[1][2] = -6;
    EXPECT_FLOAT_EQ(w.engine->PairOf2Pos(1, 2, 6.0f, 0), -1.0f);  // 0.5x4 + 0.5x-6

    w.config->UseVolume = true;
    w.param->volumeContact[0][2] = 1;
    w.param->volumeContact[2][0] = 2;
    w.param->volumeContact[1][2] = 3;
    // (0.5x1x2 + 0.5x2x10) + (0.5x3x2 + 0.5x0x10)
    EXPECT_FLOAT_EQ(w.engine->PairOf2Pos(1, 2, 2.0f, 10.0f), 14.0f);
}

// ---------------------------------------------------------------- scoring passes

namespace {

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Six query positions with profiles of two to four residue codes whose weighted
// sums round differently in single precision, and pair, distance-class and volume
// tables with different values everywhere.
void fillPassWorld(World& w) {
    w.setProfile(0, {{'A', 37}, {'R', 29}, {'N', 34}});
    w.setProfile(1, {{'D', 61}, {'C', 39}});
    w.setProfile(2, {{'Q', 13}, {'E', 17}, {'G', 33}, {'H', 37}});
    w.setProfile(3, {{'A', 50}, {'W', 50}});
    w.setProfile(4, {{'K', 100}});
    w.setProfile(5, {{'R', 7}, {'L', 93}});
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            w.param->pairInteraction[i][j] = (i * 7 + j * 3) % 11 - 5;
            for (int d = 0; d < 5; ++d) w.param->distPairInteraction[d][i][j] = (i * 5 + j * 2 + d * 3) % 13 - 6;
            w.param->volumeContact[i][j] = 0.1f * static_cast<float>((i * 3 + j) % 7) - 0.3f;
        }
}

}  // namespace

// Inside a scoring pass the pair term equals the term computed without one, bit
// for bit, on its first and on later reads. The pass caches it only when it depends
// on the two positions alone: with UseVolume or UseDistanceDependentContact the
// link values passed with the same two positions change it, and a cached value
// would be the wrong one for every later link.
TEST(ScoringPass, PairTermEqualsThePlainTermBitForBit) {
    struct Case {
        const char* name;
        bool volume, byDistance, cached;
    } cases[] = {
        {"plain pair table", false, false, true},
        {"volume terms", true, false, false},
        {"distance classes", false, true, false},
    };
    // Link values: distances in three distance classes, or two volume terms.
    const float links[][2] = {{4.0f, 0.5f}, {8.0f, 1.5f}, {12.5f, 2.0f}};
    for (const Case& c : cases) {
        World w("AAAAAA", "ARNDCQ");
        fillPassWorld(w);
        w.config->UseVolume = c.volume;
        w.config->UseDistanceDependentContact = c.byDistance;
        NoCoreALIGNMENT e(w.temp, w.seq, w.param);
        e.setConfig(w.config);

        std::vector<uint32_t> plain;
        bool linkMatters = false;
        for (int q1 = 0; q1 < 6; ++q1)
            for (int q2 = 0; q2 < 6; ++q2)
                for (const auto& l : links) {
                    plain.push_back(bitsOf(e.PairOf2Pos(q1, q2, l[0], l[1])));
                    linkMatters |= plain.back() != bitsOf(e.PairOf2Pos(q1, q2, links[0][0], links[0][1]));
                }
        EXPECT_EQ(linkMatters, !c.cached) << c.name;
        {
            ALIGNMENT::ScoringPass pass(e, true);
            EXPECT_TRUE(e.scoringPassOpen()) << c.name;
            EXPECT_EQ(e.pairCacheOpen(), c.cached) << c.name;
            for (int round = 0; round < 2; ++round) {
                size_t k = 0;
                for (int q1 = 0; q1 < 6; ++q1)
                    for (int q2 = 0; q2 < 6; ++q2)
                        for (const auto& l : links)
                            ASSERT_EQ(bitsOf(e.PairOf2Pos(q1, q2, l[0], l[1])), plain[k++])
                                << c.name << " round " << round << " q1 " << q1 << " q2 " << q2 << " link " << l[0];
            }
            ALIGNMENT::ScoringPass inner(e, false);  // nested: changes nothing
            EXPECT_EQ(e.pairCacheOpen(), c.cached) << c.name;
        }
        EXPECT_FALSE(e.scoringPassOpen()) << c.name;
        EXPECT_FALSE(e.pairCacheOpen()) << c.name;
    }
}

namespace {

// Reaches the environment term computed from a 3D-1D table, as the passes read it.
struct TermProbe : NoCoreALIGNMENT {
    using NoCoreALIGNMENT::NoCoreALIGNMENT;
    using ALIGNMENT::EnvTable;
    using ALIGNMENT::makeEnvTable;
    float environ(int t, int q, const EnvTable* table) { return calcEnvironFitness(t, q, table); }
};

}  // namespace

// The mutation, singleton, contact-capacity and environment terms inside a pass
// that caches them: bit for bit the plain terms, on first and later reads, under
// the settings that change how they are computed. A contact-capacity value of
// 1000 warns on every lookup, so a pass must not cache the terms then, and the
// warnings stay one per lookup.
TEST(ScoringPass, PerPositionTermsEqualThePlainTermsBitForBit) {
    struct Case {
        const char* name;
        bool psm, volume, solvent, warningValue, cached;
    } cases[] = {
        {"mutation and singleton tables", false, false, false, false, true},
        {"PSM rows and volume singletons", true, true, false, false, true},
        {"solvent table", false, false, true, false, true},
        {"contact-capacity value of 1000", false, false, false, true, false},
    };
    for (const Case& c : cases) {
        World w("DAWKRL", "ARNDCQ");
        fillPassWorld(w);
        w.addPrediction("HEHCEC");
        for (int q = 0; q < 6; ++q) {
            w.seq->prediction->predSSProb[q][0] = static_cast<float>(q % 4);
            w.seq->prediction->predSSProb[q][1] = static_cast<float>(7 - q);
        }
        w.config->UsePSM = c.psm;
        w.config->UseVolume = c.volume;
        w.config->NoSolventType = c.solvent;
        w.param->partitionCount = 2;
        w.param->partition[0] = 0.3f;
        w.param->partition[1] = 1.0f;
        for (int i = 0; i < 20; ++i) {
            w.param->volumeSolvent[i] = 0.1f * static_cast<float>(i % 7) - 0.2f;
            for (int j = 0; j < 20; ++j) w.param->mutation[i][j] = (i * 3 + j * 5) % 17 - 8;
            for (int ss = 0; ss < 3; ++ss) {
                for (int a = 0; a < 3; ++a) w.param->singleton[i][ss][a] = (i + ss * 4 + a * 7) % 9 - 4;
                for (int part = 0; part < 2; ++part) w.param->solvent[i][part][ss] = 0.3f * static_cast<float>((i + part + ss) % 5) - 0.7f;
                for (int n = 0; n < 8; ++n) w.param->contactCapacity[0][n][i][ss] = 0.7f * static_cast<float>((i + n * 3 + ss) % 11) - 3.1f;
            }
        }
        for (int ss = 0; ss < 3; ++ss) w.param->contactCapacityRows[0][ss] = 8;
        for (int i = 0; i < 6 * 21; ++i) w.temp->psm[i] = 0.37f * static_cast<float>(i % 13) - 2.0f;
        for (int r = 0; r < 6; ++r) {
            RESIDUE& res = w.temp->residues[r];
            res.ss = static_cast<short>(r % 3);
            res.accClass = static_cast<short>((r + 1) % 3);
            res.acc = static_cast<short>(20 + 17 * r);
            res.contactNum = static_cast<short>(r + 1);
            res.volSolvent1 = 0.5f + 0.25f * static_cast<float>(r);
        }
        w.makeInterface(1, "AW", "HE", 40.5f);
        w.makeInterface(4, "K", "C", 12.0f);
        for (int row = 0; row < CParam::H3P2_ROWS; ++row)
            for (int col = 0; col < CParam::H3P2_COLUMNS; ++col)
                w.param->scores3D1D[row][col] = 0.01f * static_cast<float>((row * 5 + col * 3) % 23) - 0.1f;
        // Residue 2 (W: code 17) on 3 contacts of coil: the warning value.
        if (c.warningValue) w.param->contactCapacity[0][3][17][2] = 1000;

        TermProbe e(w.temp, w.seq, w.param);
        e.setConfig(w.config);
        std::shared_ptr<TermProbe::EnvTable> table = e.makeEnvTable();
        ASSERT_NE(table, nullptr);
        auto allTerms = [&]() {
            std::vector<uint32_t> out;
            for (int t = 0; t < 6; ++t)
                for (int q = 0; q < 6; ++q) {
                    out.push_back(bitsOf(e.MutationOf2Pos(t, q)));
                    out.push_back(bitsOf(e.SingleOf2Pos(t, q)));
                    out.push_back(bitsOf(e.ContactCapacityOf2Pos(t, q)));
                    out.push_back(bitsOf(e.environ(t, q, table.get())));
                }
            return out;
        };
        ::testing::internal::CaptureStderr();
        const std::vector<uint32_t> plain = allTerms();
        const std::string plainWarnings = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(plainWarnings.empty(), !c.warningValue) << c.name;
        {
            ALIGNMENT::ScoringPass pass(e, false, true);
            EXPECT_EQ(e.termCacheOpen(), c.cached) << c.name;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(allTerms(), plain) << c.name << ", first reads";
            EXPECT_EQ(allTerms(), plain) << c.name << ", later reads";
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), plainWarnings + plainWarnings) << c.name;
        }
        EXPECT_FALSE(e.termCacheOpen()) << c.name;
    }
}

// An unloaded pair table warns on every lookup: a pass must not cache the term
// then, so the warnings stay one per lookup.
TEST(ScoringPass, UnloadedPairTableIsNotCached) {
    World w("AAAAAA", "ARNDCQ");
    w.param->pairLoaded = false;
    NoCoreALIGNMENT e(w.temp, w.seq, w.param);
    e.setConfig(w.config);
    ALIGNMENT::ScoringPass pass(e, true);
    EXPECT_FALSE(e.pairCacheOpen());
    ::testing::internal::CaptureStderr();
    e.PairOf2Pos(1, 2, 6.0f, 0);
    e.PairOf2Pos(1, 2, 6.0f, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "please input interaction param first!please input interaction param first!");
}

// Each score record opens its own pass: scoring the same alignment again after a
// change of the pair table, of a profile or of the weights gives the new values.
// Template AAAAA on query CCCCC residue by residue, one contact (0, 2); weights 0
// except where set, so the total is the environment-free weighted sum.
TEST(ScoringPass, RescoreAfterAChangeUsesFreshValues) {
    World w("AAAAA", "CCCCC");
    w.addContact(0, 2, 6.0f);
    w.param->pairInteraction[residueCode('C')][residueCode('C')] = -6;
    NoCoreALIGNMENT e(w.temp, w.seq, w.param);
    e.setConfig(w.config);
    e.noValidAlignment = false;
    const int identity[5] = {0, 1, 2, 3, 4};
    e.SetTemp2SeqMapping(identity, 5);
    e.SetSeq2TempMapping(identity, 5);

    e.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(e.alignRes.pairEnergy, -6);

    w.param->pairInteraction[residueCode('C')][residueCode('C')] = -4;  // table
    e.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(e.alignRes.pairEnergy, -4);

    w.setProfile(2, {{'C', 50}, {'A', 50}});  // profile: 0.5 x -4 + 0.5 x 2
    w.param->pairInteraction[residueCode('C')][residueCode('A')] = 2;
    e.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(e.alignRes.pairEnergy, -1);

    // Weights: mutation A->C 3 at every residue, A->A 1 at the half of position 2.
    w.param->mutation[residueCode('A')][residueCode('C')] = 3;
    w.param->mutation[residueCode('A')][residueCode('A')] = 1;
    w.config->weightMutation = 1;
    e.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(e.alignRes.mutationEnergy, 14);  // 4 x 3 + (0.5 x 3 + 0.5 x 1)
    EXPECT_FLOAT_EQ(e.alignRes.totalEnergy, 14);
    w.config->weightMutation = 0.5f;
    e.CalcDetailedAlignScore();
    EXPECT_FLOAT_EQ(e.alignRes.totalEnergy, 7);
    EXPECT_FLOAT_EQ(e.alignRes.pairEnergy, -1);
}

TEST(EnergyTerms, ContactCapacityAndItsWarning) {
    struct Case {
        float rValue;
        float expected;
        const char* warning;
    } cases[] = {
        {4, 2.0f, ""},                                           // 1 + 1.2 - 0.2
        {1000, 300.8f, "exception contact score 1000.0 at 5 1 1\n"},
        {-1000, -299.2f, "exception contact score -1000.0 at 5 1 1\n"},
        {999.9f, 300.77f, ""},
    };
    for (const Case& c : cases) {
        TermWorld w;
        w.param->contactCapacityRows[0][1] = 10;
        w.param->contactCapacity[0][5][0][1] = 2;
        w.param->contactCapacity[0][5][1][1] = c.rValue;
        w.param->contactCapacity[0][5][2][1] = -1;
        testing::internal::CaptureStderr();
        float v = w.engine->ContactCapacityOf2Pos(0, 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NEAR(v, c.expected, 1e-3) << c.rValue;
        EXPECT_EQ(err, c.warning) << c.rValue;
    }
}

TEST(EnergyTerms, EnvironmentFitness) {
    // Row 32 (template A, helix, not buried); query letter A reads columns 16, 17,
    // 15 and R reads 7, 8, 6 for helix, strand, coil. Scores are -10 x the matrix.
    struct Case {
        const char* letters;
        const char* ss;
        float forA;
    } cases[] = {
        {"A", "H", -15.0f},     // -10x0.1x6 - 20x0.1x3 - 30x0.1x1
        {"AX", "H", 11.5f},     // (-15 + 38 x 0.1 x 10) / 2
        {"A", "HH", -15.0f},
        {"A", "HHHE", -15.0f},  // only the first three SS letters are read
        {"A", "", 0.0f},        // no letters: no pair, no division by zero
        {"", "H", 0.0f},
    };
    for (const Case& c : cases) {
        TermWorld w;
        w.makeInterface(0, c.letters, c.ss, 50.5f);
        w.param->scores3D1D[32][16] = 1;
        w.param->scores3D1D[32][17] = 2;
        w.param->scores3D1D[32][15] = 3;
        EXPECT_FLOAT_EQ(w.engine->EnvironFitness(0, 0, 'A'), c.forA) << c.letters << "/" << c.ss;
    }

    TermWorld w;
    w.param->scores3D1D[32][16] = 1;
    w.param->scores3D1D[32][17] = 2;
    w.param->scores3D1D[32][15] = 3;
    w.param->scores3D1D[32][7] = 1;
    EXPECT_FLOAT_EQ(w.engine->EnvironFitness(0, 0, 'R'), -6.0f);
    // Profile-weighted: 0.5 x -15 + 0.3 x -6 + 0.2 x 0.
    EXPECT_FLOAT_EQ(w.engine->calcEnvironFitness(0, 0), -9.3f);
    EXPECT_EQ(w.engine->calcEnvironFitness(1, 0), 0.0f);  // not an interface residue
    delete w.seq->prediction;
    w.seq->prediction = nullptr;
    EXPECT_EQ(w.engine->EnvironFitness(0, 0, 'A'), 0.0f);  // no prediction
}

TEST(FitnessMatrix, CombinesTheWeightedTerms) {
    TermWorld w;
    w.param->mutation[3][0] = 2;
    w.param->mutation[3][1] = -4;
    w.param->mutation[3][2] = 10;  // M = 1.8
    w.param->singleton[0][1][2] = 7;
    w.param->singleton[1][1][2] = -3;
    w.param->singleton[2][1][2] = 5;  // S = 3.6
    w.param->scores3D1D[32][16] = 1;
    w.param->scores3D1D[32][17] = 2;
    w.param->scores3D1D[32][15] = 3;
    w.param->scores3D1D[32][7] = 1;  // E = -9.3
    w.param->contactCapacityRows[0][1] = 10;
    w.param->contactCapacity[0][5][0][1] = 2;
    w.param->contactCapacity[0][5][1][1] = 4;
    w.param->contactCapacity[0][5][2][1] = -1;  // CC = 2.0
    // Every template residue gets the same tables; only residue 0 is an interface residue.
    for (int t = 1; t < 5; ++t) {
        w.temp->residues[t] = w.temp->residues[0];
        w.temp->residues[t].interfaceFlag = 0;
    }

    // All weights 0: every fitness value is 0.
    w.config->UseSS = true;
    w.config->UseContactCapacity = true;
    EXPECT_EQ(w.engine->calcFitnessScore(0, 0), 0.0f);

    w.config->weightSingleton = 2;
    w.config->weightMutation = 3;
    w.config->weightStructureInterface = 0.5f;
    w.config->weightSStruct = 1;
    w.config->weightContactCapacity = 0.25f;
    w.config->Use3D1D = false;  // the environment term enters all the same
    // 2x3.6 + 3x1.8 + 0.5x-9.3 - 1x(3 - 1) + 0.25x2
    EXPECT_NEAR(w.engine->calcFitnessScore(0, 0), 6.45f, 1e-5);
    for (int t = 1; t < 5; ++t) EXPECT_EQ(w.engine->calcFitnessScore(t, 0), 0.0f) << t;

    testing::internal::CaptureStderr();
    w.engine->calcFitnessScore();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Calculating fitness score\n");
    ASSERT_EQ(w.engine->fitness.rows(), 5);
    ASSERT_EQ(w.engine->fitness.cols(), 5);
    EXPECT_NEAR(w.engine->fitness[0][0], 6.45f, 1e-5);
    for (int q = 0; q < 5; ++q)
        for (int t = 1; t < 5; ++t) EXPECT_EQ(w.engine->fitness[q][t], 0.0f);

    // The matrix looks the 3D-1D scores up in advance; its values are those of
    // the single-cell computation, bit for bit.
    w.makeInterface(0, "AX", "HE", 50.5f);
    w.makeInterface(2, "R", "EHH", 20.0f);
    w.engine->calcFitnessScore();
    for (int q = 0; q < 5; ++q)
        for (int t = 0; t < 5; ++t) EXPECT_EQ(w.engine->fitness[q][t], w.engine->calcFitnessScore(t, q)) << q << " " << t;
    w.makeInterface(2, "", "", 0);
    w.temp->residues[2].interfaceFlag = 0;
    w.makeInterface(0, "A", "H", 50.5f);

    // Without the switches the SS and contact-capacity parts drop out.
    w.config->UseSS = false;
    w.config->UseContactCapacity = false;
    EXPECT_NEAR(w.engine->calcFitnessScore(0, 0), 7.95f, 1e-5);
}

// ---------------------------------------------------------------- result lines

namespace {

struct ResultWorld : World {
    NoCoreALIGNMENT* engine;
    ResultWorld() : World("ACD", "ACDE") {
        config->ThreadResultFile = "res.dat";
        config->ThreadAlignFile = "aln.dat";
        config->UsePSP = config->UsePSM = config->UseSS = true;
        config->UseGap = config->UseEndGap = true;
        config->UseContactCapacity = false;
        config->weightStructureInterface = 0.5f;
        config->weightPPI = 0.25f;
        engine = new NoCoreALIGNMENT(temp, seq, param);
        engine->setConfig(config);
        int t2s[3] = {0, -1, 2};
        for (int t = 0; t < 3; ++t) engine->temp2seq[t] = t2s[t];
        ALIGNRES& r = engine->alignRes;
        r.contactNum = 7;
        r.identities = 2;
        r.alignedPairs = 2;
        r.zscore = 1.234f;
        r.totalEnergy = 12.6f;
        r.mutationEnergy = -3.4f;
        r.singletonEnergy = 0.4f;
        r.gapPenalty = 22.8f;
        r.ssEnergy = 1;
        r.pairEnergy = -7.7f;
        r.contactCapacityEnergy = 2;
        r.zscoreMutation = 0.5f;
        r.zscoreSingleton = -1.25f;
        r.zscorePair = 2;
        r.zscoreContactCapacity = 3.333f;
        engine->finalAlignScore = 12.5f;
    }
    ~ResultWorld() { delete engine; }
};

const char* kDescriptor =
    "NoCoreAlign+PSP+PSM+SS+Gap+EndGap+wMutate=0.000+wSingle=0.000+wLoopGap=0.000+wSS=0.000";

std::string expectedRecord() {
    return std::string("1abcA\tquery\t") + kDescriptor +
           "\t3\t4\t0"
           "\t0\t0\t7\t0\t0\t2\t2"
           "\t1.23\t13\t-3\t0\t23\t1\t-8\t2"
           "\t0\t-1"
           "\t0.50\t-1.25\t2.00\t0.00\t3.33"
           "\t0.00"
           "\n1abcA\tquery\t1.23\t0.50\t0.25\n";
}

const char* kAlignLine =
    "1abcA query (detailed_alignment for alpha 0.500000, beta 0.250000, igap 0.000000): 0 -1 2 \n";

}  // namespace

TEST(MethodDescriptor, NamesSwitchesAndWeights) {
    ResultWorld w;
    char buffer[ALIGNMENT::METHOD_BUFFER_SIZE] = "old text";
    w.engine->GetMethod(buffer);
    EXPECT_STREQ(buffer, kDescriptor);

    w.config->UseVolume = true;  // no volume flag for this engine
    w.config->UseContactCapacity = true;
    w.config->UsePSM = false;
    w.config->weightContactCapacity = 1.5f;
    w.config->weightMutation = 0.25f;
    w.engine->GetMethod(buffer);
    EXPECT_STREQ(buffer,
                 "NoCoreAlign+PSP+SS+Gap+EndGap+ContactCapacity+wMutate=0.250+wSingle=0.000"
                 "+wLoopGap=0.000+wSS=0.000+wContactCap=1.500");

    // The shared composer as the integer-programming engines use it.
    w.engine->ComposeMethod(buffer, "PAIRWISE+CoreAlign", true, true);
    EXPECT_STREQ(buffer,
                 "PAIRWISE+CoreAlign+PSP+SS+Gap+EndGap+ContactCapacity+UseVolume+wMutate=0.250"
                 "+wSingle=0.000+wLoopGap=0.000+wPair=0.000+wSS=0.000+wContactCap=1.500");

    EXPECT_EXIT(w.engine->GetMethod(nullptr), ::testing::ExitedWithCode(255),
                "fatal error: the caller must allocate memory to method!");
}

TEST(ResultLines, RecordAndAlignmentLine) {
    ResultWorld w;
    w.engine->WriteResults();
    w.engine->WriteResults();  // appended, not replaced
    std::string record = qtest::readFile(w.dir.file("res.dat"));
    EXPECT_EQ(record, expectedRecord() + expectedRecord());
    std::vector<std::string> first = qtest::splitLines(record);
    ASSERT_GE(first.size(), 1u);
    EXPECT_EQ(std::count(first[0].begin(), first[0].end(), '\t'), 28);  // 29 columns
    EXPECT_EQ(qtest::readFile(w.dir.file("aln.dat")), std::string(kAlignLine) + kAlignLine);
    EXPECT_FALSE(qtest::fileExists(w.dir.file("Corvanth_threading.xml")));
}

TEST(ResultLines, ProcessIdSuffixAndDevNull) {
    {
        ResultWorld w;
        w.config->ProcessID = "7";
        w.engine->WriteResults();
        EXPECT_EQ(qtest::readFile(w.dir.file("res.dat.7")), expectedRecord());
        EXPECT_EQ(qtest::readFile(w.dir.file("aln.dat.7")), kAlignLine);
        EXPECT_FALSE(qtest::fileExists(w.dir.file("res.dat")));
    }
    {
        ResultWorld w;
        w.config->ProcessID = "7";
        w.config->ThreadResultFile = "/dev/null";
        w.config->ThreadAlignFile = "/dev/null";
        testing::internal::CaptureStdout();
        w.engine->WriteResults();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(qtest::fileExists("/dev/null.7"));
    }
    {
        // A result file that cannot be opened: the text goes to standard output.
        ResultWorld w;
        w.config->ThreadResultFile = "no-such-dir/res.dat";
        testing::internal::CaptureStdout();
        w.engine->WriteResults();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expectedRecord());
    }
}

TEST(ResultLines, FinalResultLine) {
    ResultWorld w;
    w.engine->outputFinalResult(nullptr);  // writes nothing
    w.config->ProcessID = "7";             // the output path is used as given
    const std::string out = w.dir.file("out.txt");
    qtest::writeFile(out, "placeholder\n");
    w.engine->outputFinalResult(out.c_str());
    EXPECT_EQ(qtest::readFile(out), "0 -1 12.500000 2 solved sucessfully\n");
    w.engine->noValidAlignment = true;
    w.engine->alignAccuracy = 3;
    w.engine->refLen = 9;
    w.engine->outputFinalResult(out.c_str());
    EXPECT_EQ(qtest::readFile(out), "3 9 12.500000 2 failed to solve\n");
    EXPECT_EXIT(w.engine->outputFinalResult("no-such-dir/out.txt"), ::testing::ExitedWithCode(255),
                "can not write to the out file!");
}

// ---------------------------------------------------------------- XML report

namespace {

// A PDB ATOM line in the standard columns.
std::string atom(int serial, const char* name, const char* residue, char chain, int number,
                 double x, double y, double z) {
    char line[128];
    snprintf(line, sizeof line, "ATOM  %5d  %-3s %3s %c%4d    %8.3f%8.3f%8.3f  1.00 20.00",
             serial, name, residue, chain, number, x, y, z);
    return line;
}

// Template 1abcA: A (helix, 10), G (strand, 11), X (coil, 12), L (coil, 13).
// Query MAGKL with predicted letters CHHEC. Alignment: query 1 - A, 2 - X, 4 - L;
// query 0 and 3 and template G unaligned.
struct XmlWorld : World {
    NoCoreALIGNMENT* engine;
    XmlWorld() : World("AGXL", "MAGKL") {
        int ss[4] = {0, 1, 2, 2};
        for (int t = 0; t < 4; ++t) {
            temp->residues[t].ss = static_cast<short>(ss[t]);
            temp->residues[t].resNo = 10 + t;
        }
        addPrediction("CHHEC");
        config->ThreadXMLFile = "thread.xml";
        config->PDBPath = dir.path() + "/";
        config->UseSS = true;
        config->UsePSP = false;
        engine = new NoCoreALIGNMENT(temp, seq, param);
        engine->setConfig(config);
        int t2s[4] = {1, -1, 2, 4};
        for (int t = 0; t < 4; ++t) engine->temp2seq[t] = t2s[t];
        engine->alignRes.identities = 2;
        engine->alignRes.totalEnergy = -12.345f;
        engine->alignRes.zscore = 2.5f;
    }
    ~XmlWorld() { delete engine; }
};

const char* kXmlHead =
    "<threading name=\"query\" source=\"query.seq\" template=\"1abcA\">\n"
    "<seqName>query</seqName>\n"
    "<pdbcode>1abcA</pdbcode>\n"
    "<pdbchain>A</pdbchain>\n"
    "<templateName>1abcA</templateName>\n"
    "<settings>\n"
    "   <pairwise>No</pairwise>\n"
    "   <secondaryStructure>Yes</secondaryStructure>\n"
    "   <useProfile>No</useProfile>\n"
    "   <alignmentType>NoCoreALIGNMENT</alignmentType>\n"
    "</settings>\n"
    "<scoreInfo>\n"
    "   <seqLen>5</seqLen>\n"
    "   <tempLen>4</tempLen>\n"
    "   <rawScore>-12.35</rawScore>\n"
    "   <mutationScore>0.00</mutationScore>\n"
    "   <singletonScore>0.00</singletonScore>\n"
    "   <pairwiseCore>0.00</pairwiseCore>\n"
    "   <pairwiseFull>0.00</pairwiseFull>\n"
    "   <gapPenalty>0.00</gapPenalty>\n"
    "   <ssfit>0.00</ssfit>\n"
    "   <contactScore>0.00</contactScore>\n"
    "   <anchormatch>0.00</anchormatch>\n"
    "   <nanchor>0.0</nanchor>\n"
    "   <nmrBackbone>0.0</nmrBackbone>\n"
    "   <pairConstrn>0.0</pairConstrn>\n"
    "   <npair>0</npair>\n"
    "   <pairViolate>0.0</pairViolate>\n"
    "   <zscore>2.50</zscore>\n"
    "   <radiusOfGyration>0.00</radiusOfGyration>\n"
    "   <svmScore>  </svmScore>\n"
    "</scoreInfo>\n"
    "<targetSeq name=\"query\">\n"
    "<seq>MAGKL</seq>\n"
    "</targetSeq>\n"
    "<templateSeq src=\"1abcA\">\n"
    "<seq>AGXL</seq>\n"
    "</templateSeq>\n";

const char* kXmlAlignment =
    "<alignment size=\"4\">\n"
    "<target_ss>CH HEC</target_ss>\n"
    "<target>MA-GKL</target>\n"
    "<align> |   |</align>\n"
    "<template>-AGX-L</template>\n"
    "<template_ss> HE  L</template_ss>\n"
    "</alignment>\n"
    "<alignmentInfo>\n"
    "   <nident>2</nident>\n"
    "   <nalign>4</nalign>\n"
    "   <nmatched>3</nmatched>\n"
    "   <alignFreq>50.00</alignFreq>\n"
    "   <templateFrom>10</templateFrom>  <templateFromChar> </templateFromChar>\n"
    "   <templateTo>13</templateTo>  <templateToChar> </templateToChar>\n"
    "   <targetFrom>2</targetFrom> <targetFromChar> </targetFromChar>\n"
    "   <targetTo>5</targetTo> <targetToChar> </targetToChar>\n</alignmentInfo>\n";

}  // namespace

TEST(XmlReport, AlignmentRowsAndSummary) {
    XmlWorld w;
    w.engine->WriteXMLOutput();
    EXPECT_EQ(qtest::readFile(w.dir.file("thread.xml")),
              std::string(kXmlHead) + kXmlAlignment + "</threading>\n");
    // Appended per engine; the process id suffixes the name.
    w.config->ProcessID = "3";
    w.engine->WriteXMLOutput();
    EXPECT_TRUE(qtest::fileExists(w.dir.file("thread.xml.3")));
}

TEST(XmlReport, PairwiseOnlyForTheIntegerProgrammingEngine) {
    struct Named : NoCoreALIGNMENT {
        const char* name;
        Named(World& w, const char* n) : NoCoreALIGNMENT(w.temp, w.seq, w.param), name(n) {}
        const char* GetClassName() override { return name; }
    };
    for (const char* name : {"IPALIGNMENT", "ipalignment", "NMRALIGNMENT"}) {
        XmlWorld w;
        Named e(w, name);
        e.setConfig(w.config);
        e.WriteXMLOutput();
        std::string xml = qtest::readFile(w.dir.file("thread.xml"));
        const bool yes = strcmp(name, "NMRALIGNMENT") != 0;
        EXPECT_NE(xml.find(yes ? "<pairwise>Yes</pairwise>" : "<pairwise>No</pairwise>"), std::string::npos)
            << name;
        EXPECT_NE(xml.find(std::string("<alignmentType>") + name + "</alignmentType>"), std::string::npos);
    }
}

TEST(XmlReport, BackboneModelAndGapLists) {
    XmlWorld w;
    w.config->OutputBackbone = true;
    std::vector<std::string> pdb = {
        "HEADER    TEST",
        atom(1, "N", "SER", 'A', 9, 1, 1, 1),                  // before the model: skipped
        atom(2, "N", "ALA", 'A', 10, 1.5, 2, 3),
        atom(3, "CA", "ALA", 'A', 10, 2.5, 2, 3),
        atom(4, "N", "ALA", 'B', 10, 9, 9, 9),                 // other chain
        atom(5, "CB", "ALA", 'A', 10, 3.5, 2, 3),
        atom(6, "N", "GLY", 'A', 11, 4, 5, 6),
        atom(7, "CA", "GLY", 'A', 11, 5, 5, 6),
        atom(8, "N", "MSE", 'A', 12, 7, 8, 9),
        atom(9, "CB", "MSE", 'A', 12, 8, 8, 9),                // query glycine: no CB
        atom(10, "SD", "MSE", 'A', 12, 8, 8, 9),               // not a backbone atom
        atom(11, "N", "LEU", 'A', 13, 10, 11, 12),
        atom(12, "O", "LEU", 'A', 13, 11, 11, 12).substr(0, 54),  // short line
        "TER",
        "ENDMDL",
        atom(13, "N", "LEU", 'A', 13, 99, 99, 99),             // second model: not read
    };
    std::string text;
    for (const std::string& l : pdb) text += l + "\n";
    qtest::writeFile(w.dir.file("1abc.pdb"), text);

    w.engine->WriteXMLOutput();
    const std::string model =
        "<pdbBackbone>\n"
        "ATOM      2  N   ALA     2       1.500   2.000   3.000  1.00 20.00    \n"
        "ATOM      3  CA  ALA     2       2.500   2.000   3.000  1.00 20.00    \n"
        "ATOM      5  CB  ALA     2       3.500   2.000   3.000  1.00 20.00    \n"
        "ATOM      6  N   GLY     3       4.000   5.000   6.000  1.00 20.00    \n"
        "ATOM      7  CA  GLY     3       5.000   5.000   6.000  1.00 20.00    \n"
        "ATOM      8  N   GLY     4       7.000   8.000   9.000  1.00 20.00    \n"
        "ATOM     11  N   LEU     6      10.000  11.000  12.000  1.00 20.00    \n"
        "ATOM     12  O   LEU     6      11.000  11.000  12.000                \n"
        "</pdbBackbone>\n"
        "<queryGaps>3-3 </queryGaps>\n"
        "<templateGaps>2+4+6+</templateGaps>\n";
    EXPECT_EQ(qtest::readFile(w.dir.file("thread.xml")),
              std::string(kXmlHead) + kXmlAlignment + model + "</threading>\n");
}

// The template-gap list when the query ends with positions that have no template
// residue: the last model residue is marked once, whether or not the PDB file goes
// on past it. Template residues 10 and 11 form the model (ALA, GLY in the file).
// Row "start and end": query M, K, L unaligned; A on 10 (model 2), G on 11 (model
// 3): the first model residue and the last are marked, 2+3+. Row "inside and end":
// M on 10 (model 1), A unaligned (model number 2), G on 11 (model 3), K, L
// unaligned: both sides of the inner run, then the last residue again, 1+3+3+.
TEST(XmlReport, TemplateGapsMarkTheLastModelResidueOnce) {
    const struct {
        const char* name;
        int t2s[4];
        const char* model;
        const char* templateGaps;
    } rows[] = {
        {"start and end", {1, 2, -1, -1},
         "ATOM      1  N   ALA     2      10.000   0.000   0.000  1.00 20.00    \n"
         "ATOM      2  CA  ALA     2      10.000   1.000   0.000  1.00 20.00    \n"
         "ATOM      3  N   GLY     3      11.000   0.000   0.000  1.00 20.00    \n"
         "ATOM      4  CA  GLY     3      11.000   1.000   0.000  1.00 20.00    \n",
         "2+3+"},
        {"inside and end", {0, 2, -1, -1},
         "ATOM      1  N   MET     1      10.000   0.000   0.000  1.00 20.00    \n"
         "ATOM      2  CA  MET     1      10.000   1.000   0.000  1.00 20.00    \n"
         "ATOM      3  N   GLY     3      11.000   0.000   0.000  1.00 20.00    \n"
         "ATOM      4  CA  GLY     3      11.000   1.000   0.000  1.00 20.00    \n",
         "1+3+3+"},
    };
    const char* names[4] = {"ALA", "GLY", "MSE", "LEU"};
    for (const auto& row : rows) {
        for (int lastInFile : {11, 13}) {
            SCOPED_TRACE(std::string(row.name) + ", file up to residue " + std::to_string(lastInFile));
            XmlWorld w;
            w.config->OutputBackbone = true;
            for (int t = 0; t < 4; ++t) w.engine->temp2seq[t] = row.t2s[t];
            std::string text;
            int serial = 1;
            for (int r = 10; r <= lastInFile; ++r) {
                text += atom(serial++, "N", names[r - 10], 'A', r, r, 0, 0) + "\n";
                text += atom(serial++, "CA", names[r - 10], 'A', r, r, 1, 0) + "\n";
            }
            qtest::writeFile(w.dir.file("1abc.pdb"), text);
            w.engine->WriteXMLOutput();
            const std::string tail = std::string("<pdbBackbone>\n") + row.model +
                                     "</pdbBackbone>\n<queryGaps></queryGaps>\n<templateGaps>" + row.templateGaps +
                                     "</templateGaps>\n</threading>\n";
            const std::string xml = qtest::readFile(w.dir.file("thread.xml"));
            ASSERT_GE(xml.size(), tail.size());
            EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);
        }
    }
}

// A missing PDB file, a directory in its place, or a file whose reading fails (the
// memory file of /proc): no model, the report goes on.
TEST(XmlReport, MissingPdbFileKeepsTheReport) {
    for (const char* kind : {"missing", "directory", "failed read"}) {
        SCOPED_TRACE(kind);
        XmlWorld w;
        w.config->OutputBackbone = true;
        if (strcmp(kind, "directory") == 0) {
            ASSERT_EQ(mkdir(w.dir.file("1abc.pdb").c_str(), 0755), 0);
        } else if (strcmp(kind, "failed read") == 0) {
            ASSERT_EQ(symlink("/proc/self/mem", w.dir.file("1abc.pdb").c_str()), 0);
        }
        testing::internal::CaptureStderr();
        w.engine->WriteXMLOutput();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "cannot open " + w.dir.path() + "/1abc.pdb for read\n");
        EXPECT_EQ(qtest::readFile(w.dir.file("thread.xml")),
                  std::string(kXmlHead) + kXmlAlignment + "</threading>\n");
    }
}

// The real numbers a model line copies (coordinates, occupancy, temperature
// factor) must be finite: one that is not ends the run, naming the PDB file and
// line. A line the model does not use is not looked at.
TEST(XmlReport, NonFiniteNumberInAModelLineIsFatal) {
    const std::string good = atom(2, "CA", "ALA", 'A', 10, 2.5, 2, 3);
    const struct {
        std::string line;   // second line of the file
        const char* word;   // null: the report completes
    } cases[] = {
        {atom(2, "CA", "ALA", 'A', 10, 2.5, NAN, 3), "nan"},
        {good.substr(0, 60) + "   inf", "inf"},
        {good.substr(0, 30) + " -1e9999" + good.substr(38), "-1e9999"},
        {atom(2, "CA", "ALA", 'B', 10, INFINITY, 2, 3), nullptr},  // other chain
        {atom(2, "SD", "ALA", 'A', 10, INFINITY, 2, 3), nullptr},  // not a backbone atom
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        XmlWorld w;
        w.config->OutputBackbone = true;
        qtest::writeFile(w.dir.file("1abc.pdb"), atom(1, "N", "ALA", 'A', 10, 1, 1, 1) + "\n" + c.line + "\n" +
                                                     atom(3, "N", "GLY", 'A', 11, 1, 1, 1) + "\n");
        if (c.word) {
            EXPECT_EXIT(w.engine->WriteXMLOutput(), ::testing::ExitedWithCode(255),
                        "1abc\\.pdb:2: number \"" + std::string(c.word) + "\" is not finite");
        } else {
            w.engine->WriteXMLOutput();
            EXPECT_NE(qtest::readFile(w.dir.file("thread.xml")).find("<templateGaps>"), std::string::npos);
        }
    }
}

TEST(XmlReport, NoAlignedPair) {
    XmlWorld w;
    w.config->OutputBackbone = true;  // skipped: there is no model to build
    for (int t = 0; t < 4; ++t) w.engine->temp2seq[t] = -1;
    w.engine->alignRes.identities = 0;
    delete w.seq->prediction;
    w.seq->prediction = nullptr;
    testing::internal::CaptureStderr();
    w.engine->WriteXMLOutput();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string xml = qtest::readFile(w.dir.file("thread.xml"));
    EXPECT_NE(xml.find("<alignment size=\"1200\">\n<target_ss>     </target_ss>\n<target>MAGKL</target>\n"
                       "<align>     </align>\n<template>-----</template>\n"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("   <nmatched>0</nmatched>\n   <alignFreq>0.00</alignFreq>\n"
                       "   <templateFrom>0</templateFrom>  <templateFromChar> </templateFromChar>\n"
                       "   <templateTo>0</templateTo>  <templateToChar> </templateToChar>\n"
                       "   <targetFrom>0</targetFrom> <targetFromChar> </targetFromChar>\n"
                       "   <targetTo>0</targetTo> <targetToChar> </targetToChar>\n</alignmentInfo>\n"
                       "</threading>\n"),
              std::string::npos)
        << xml;
}

TEST(XmlReport, DevNullAndUnopenableFile) {
    XmlWorld w;
    w.config->ThreadXMLFile = "/DEV/NULL";
    w.engine->WriteXMLOutput();  // no report and no attempt to open the name
    EXPECT_FALSE(qtest::fileExists(w.dir.file("thread.xml")));
    w.config->ThreadXMLFile = "no-such-dir/thread.xml";
    EXPECT_EXIT(w.engine->WriteXMLOutput(), ::testing::ExitedWithCode(255),
                "Failed to open threading XML output file for write.");
}

TEST(XmlReport, HeaderRecordTest) {
    const struct {
        const char* line;
        bool mandatory;
    } cases[] = {
        {"HEADER    HYDROLASE", true}, {"CRYST1   10.0", true}, {"TER   ", true},
        {"TER", false},                {"ATOM      1  N", false}, {"TITLE     X", true},
        {"SCALE1      1.0", true},     {"REMARK 2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mandatory_line(c.line), c.mandatory) << c.line;
}

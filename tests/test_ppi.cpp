// Unit tests of the dimer threader: query-pair split, dimer contact file, the
// interfacial energy of a given alignment and the dimer run's two output lines.
// The fixture complex (tests/data/dimer, see its README.md) holds two chain
// templates of 37 residues and their two queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PPILocalAlignment.h"
#include "alignment.h"
#include "config.h"
#include "config_fixture.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "template.h"
#include "test_support.h"

namespace {

// A configured run on the fixture complex, in a fresh working directory.
class Dimer : public ::testing::Test {
protected:
    void SetUp() override {
        qtest::setUpRun(qtest::dataPath("dimer"), qtest::dataPath("dimer/dimer.conf"), conf, param);
    }
    void TearDown() override { ::config = nullptr; }

    PPILOCALALIGNMENT* make(const std::string& pairText, const char* algorithm = "nc") {
        pair = pairText;
        ppi.reset(new PPILOCALALIGNMENT(&templateName[0], &pair[0], param.get(), conf.get(), algorithm));
        return ppi.get();
    }
    // Threader with the fixture's contacts, queries, templates and (unthreaded)
    // chain engines: nothing aligned yet.
    PPILOCALALIGNMENT* loaded() {
        make("qA+qB");
        EXPECT_EQ(ppi->LoadPPI(qtest::dataPath("dimer/dimers/dimAB.dimer").c_str()), 1);
        EXPECT_TRUE(ppi->Initialize());
        return ppi.get();
    }
    void alignIdentity(int k) {
        ALIGNMENT* e = ppi->engines[k];
        for (int t = 0; t < e->temp->getTemplateSize(); ++t) e->temp2seq[t] = t;
    }
    std::string log() { return qtest::readFile(tmp.file("Corvanth_error.log")); }

    qtest::TempDir tmp;
    std::unique_ptr<Config> conf;
    std::unique_ptr<CParam> param;
    std::string templateName = "dimAB";
    std::string pair;
    std::unique_ptr<PPILOCALALIGNMENT> ppi;
};

TEST_F(Dimer, QueryPairSplitsAtTheFirstPlus) {
    struct Case {
        const char* pair;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"qA+qB", "qA", "qB"},
        {"qA+", "qA", ""},
        {"a+b+c", "a", "b+c"},
        {"x+", "x", ""},
    };
    for (const Case& c : cases) {
        PPIALIGNMENT* p = make(c.pair);
        EXPECT_STREQ(p->seqName1, c.first) << c.pair;
        EXPECT_STREQ(p->seqName2, c.second) << c.pair;
        EXPECT_STREQ(p->tempName1, "") << c.pair;
        EXPECT_EQ(p->MyTemplate(0), nullptr);
        EXPECT_EQ(p->MySequence(1), nullptr);
        EXPECT_TRUE(p->contacts.empty());
    }
    EXPECT_STREQ(make("a+b", nullptr)->algorithm, "nc");
    EXPECT_STREQ(make("a+b", "Np")->algorithm, "Np");
}

TEST_F(Dimer, MalformedQueryPairsEndTheRun) {
    const std::string name31(31, 'q'), name32(32, 'q');
    EXPECT_EXIT(make("qAqB"), ::testing::ExitedWithCode(255), "^fatal error: incorrect sequence pair format!\n$");
    EXPECT_EXIT(make("+qB"), ::testing::ExitedWithCode(255), "^fatal error: incorrect sequence pair format!\n$");
    EXPECT_EXIT(make(""), ::testing::ExitedWithCode(255), "^fatal error: incorrect sequence pair format!\n$");
    EXPECT_EXIT(make(name32 + "+b"), ::testing::ExitedWithCode(255), "query name q{32} .*longer than 31");
    EXPECT_EXIT(make("a+" + name32), ::testing::ExitedWithCode(255), "query name q{32} .*longer than 31");
    EXPECT_STREQ(make(name31 + "+" + name31)->seqName2, name31.c_str());
}

TEST_F(Dimer, OtherIndicesOfTemplatesAndQueriesGiveNull) {
    PPIALIGNMENT* p = make("a+b");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(p->MyTemplate(2), nullptr);
    EXPECT_EQ(p->MySequence(-1), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "only support 2 templates right now!\nonly support 2 sequences right now!\n");
}

// The contact file rules: comments and blank lines, interaction lines (later ones
// replace earlier names, a missing word keeps the earlier name, "INTERACTION"
// anywhere makes the line one), the distance rule and the skipped lines.
TEST_F(Dimer, ContactFileLines) {
    const std::string long32(32, 'c');
    qtest::writeFile(tmp.file("t.dimer"),
                     "# comment INTERACTION between no and no\n"
                     "   \t\n"
                     "INTERACTION between A1 and B1\n"
                     "INTERACTION between A2\n"
                     "ALA 1 A2 GLY 2 B1 4.49\n"          // kept
                     "ALA 3 A2 GLY 4 B1 4.5\n"           // equal to the limit: dropped
                     "ALA 5 A2 GLY 6 B1\n"               // distance 10: dropped
                     "ALA 7 A2 GLY 8 B1 3.5x extra\n"    // text after the number ignored: kept
                     "ALA 9 A2 GLY 10 B1 near\n"         // not a number: 10, dropped
                     "ALA 11 A2 GLY 12\n"                // five words: skipped, logged
                     "ALA 1234567890 A2 GLY 12 B1 1\n"   // identifier of 10 characters: skipped, logged
                     "ALA 13 " + long32 + " GLY 14 B1 1\n"  // chain name of 32: skipped, logged
                     "ALANINE_10 13 A2 GLY 14 B1 1\n"    // residue name of 10: skipped, logged
                     "ALA 15 A2 GLY 16 MY_INTERACTION_CHAIN 1\n");  // an interaction line
    PPIALIGNMENT* p = make("a+b");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(p->LoadPPI(tmp.file("t.dimer").c_str()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tempName1=A1, tempName2=B1\ntempName1=A2, tempName2=B1\ntempName1=A2, tempName2=16\n");
    EXPECT_STREQ(p->tempName1, "A2");
    EXPECT_STREQ(p->tempName2, "16");
    ASSERT_EQ(p->contacts.size(), 2u);
    const _PPI& c = p->contacts[0];
    EXPECT_STREQ(c.resNameA, "ALA");
    EXPECT_STREQ(c.resIdA, "1");
    EXPECT_STREQ(c.chainA, "A2");
    EXPECT_STREQ(c.resNameB, "GLY");
    EXPECT_STREQ(c.resIdB, "2");
    EXPECT_STREQ(c.chainB, "B1");
    EXPECT_FLOAT_EQ(c.distance, 4.49f);
    EXPECT_STREQ(p->contacts[1].resIdA, "7");
    EXPECT_FLOAT_EQ(p->contacts[1].distance, 3.5f);

    const std::string path = tmp.file("t.dimer");
    EXPECT_EQ(log(), path + ":10: contact line with fewer than six words skipped\n" + path +
                         ":11: contact line skipped: word 2 \"1234567890\" is longer than 9 characters\n" + path +
                         ":12: contact line skipped: word 3 \"" + long32 + "\" is longer than 31 characters\n" +
                         path + ":13: contact line skipped: word 1 \"ALANINE_10\" is longer than 9 characters\n");

    // A limit above 10 keeps the lines without a usable distance.
    conf->PPIMaxContactDist = 10.5f;
    PPIALIGNMENT* q = make("a+b");
    q->LoadPPI(tmp.file("t.dimer").c_str());
    ASSERT_EQ(q->contacts.size(), 5u);
    EXPECT_FLOAT_EQ(q->contacts[2].distance, 10.0f);
    EXPECT_FLOAT_EQ(q->contacts[4].distance, 10.0f);
}

TEST_F(Dimer, ContactFileWithoutInteractionLineOrUnreadable) {
    qtest::writeFile(tmp.file("t.dimer"), "ALA 1 A GLY 2 B 1.0\n");
    PPIALIGNMENT* p = make("a+b");
    EXPECT_EQ(p->LoadPPI(tmp.file("t.dimer").c_str()), 1);
    EXPECT_STREQ(p->tempName1, "");
    EXPECT_STREQ(p->tempName2, "");
    EXPECT_EQ(p->contacts.size(), 1u);

    // A missing file, a directory in its place and a file whose reading fails (the
    // memory file of /proc): nothing read, the names stay empty.
    ASSERT_EQ(mkdir(tmp.file("dir.dimer").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/proc/self/mem", tmp.file("mem.dimer").c_str()), 0);
    for (const std::string path : {"missing.dimer", "dir.dimer", "mem.dimer"}) {
        PPIALIGNMENT* q = make("a+b");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(q->LoadPPI(path.c_str()), 0) << path;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to open " + path + " for read!\n");
        EXPECT_TRUE(q->contacts.empty()) << path;
        EXPECT_STREQ(q->tempName1, "") << path;
    }
}

// A distance that is not finite as a float (inf, nan, an overflow) reads as a
// missing one, 10.0, with one error-log line each; so it is never near with the
// default limit, and -inf no longer passes for the nearest contact.
TEST_F(Dimer, NonFiniteContactDistancesReadAsMissing) {
    const std::string nines(400, '9');  // beyond the double range; the line fits one read
    const std::vector<std::string> words = {"nan", "inf", "-inf", "-1e999", "1e39", nines, "-NaN(1)"};
    std::string text = "INTERACTION between A and B\n";
    for (size_t k = 0; k < words.size(); ++k)
        text += "ALA " + std::to_string(k + 1) + " A GLY 1 B " + words[k] + "\n";
    text += "ALA 99 A GLY 1 B 3.0\n";
    qtest::writeFile(tmp.file("t.dimer"), text);
    const std::string path = tmp.file("t.dimer");

    ::testing::internal::CaptureStderr();
    PPIALIGNMENT* p = make("a+b");
    ASSERT_EQ(p->LoadPPI(path.c_str()), 1);
    ASSERT_EQ(p->contacts.size(), 1u);
    EXPECT_STREQ(p->contacts[0].resIdA, "99");

    conf->PPIMaxContactDist = 10.5f;
    PPIALIGNMENT* q = make("a+b");
    ASSERT_EQ(q->LoadPPI(path.c_str()), 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(q->contacts.size(), words.size() + 1);
    for (size_t k = 0; k < words.size(); ++k) EXPECT_EQ(q->contacts[k].distance, 10.0f) << words[k].substr(0, 8);

    std::string expected;
    for (size_t k = 0; k < words.size(); ++k)
        expected += path + ":" + std::to_string(k + 2) + ": contact distance \"" + words[k].substr(0, 64) +
                    "\" is not finite: read as missing (10.0)\n";
    EXPECT_EQ(log(), expected + expected);
}

TEST_F(Dimer, OverlongChainTemplateNameEndsTheRun) {
    qtest::writeFile(tmp.file("t.dimer"), "# x\nINTERACTION between A and " + std::string(32, 'b') + "\n");
    PPIALIGNMENT* p = make("a+b");
    EXPECT_EXIT(p->LoadPPI(tmp.file("t.dimer").c_str()), ::testing::ExitedWithCode(255),
                "t.dimer:2: chain template name b{32} is longer than 31 characters");
}

// Hand-worked on the fixture (tests/data/dimer/README.md): with both chains aligned
// natively the two counted contacts give -16.6 and -1.7; the other lines of the
// contact file count nothing.
TEST_F(Dimer, InterfacialEnergyOfAGivenAlignment) {
    PPIALIGNMENT* p = loaded();
    ASSERT_EQ(p->contacts.size(), 4u);  // two counted, two unresolved
    EXPECT_FLOAT_EQ(p->CalcInterfacialEnergy(), 0.0f);  // nothing aligned yet

    alignIdentity(0);
    alignIdentity(1);
    ::testing::internal::CaptureStderr();
    const float energy = p->CalcInterfacialEnergy();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NEAR(energy, -18.3f, 1e-4);
    EXPECT_NE(err.find("\t -16.600000\nppiscore = -16.600000\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\t -1.700000\nppiscore = -18.300001\n"), std::string::npos) << err;

    // Orientation: partner A of the second contact is on chain template 1.
    int r0 = -1, r1 = -1;
    p->ResolveContact(p->contacts[1], &r0, &r1);
    EXPECT_EQ(r0, 44 - 30);
    EXPECT_EQ(r1, 45 - 30);
    p->ResolveContact(p->contacts[0], &r0, &r1);  // chain name "DIMA" in another case
    EXPECT_EQ(r0, 38 - 30);
    EXPECT_EQ(r1, 39 - 30);

    // Template residue 44 of chain 0 unaligned: only the first contact counts.
    p->engines[0]->temp2seq[44 - 30] = -1;
    EXPECT_NEAR(p->CalcInterfacialEnergy(), -16.6f, 1e-4);

    // A failed chain engine counts as aligning nothing, whatever its maps hold.
    p->engines[0]->temp2seq[44 - 30] = 44 - 30;
    p->engines[1]->alignRes.zscore = 3.5f;
    p->engines[1]->alignRes.alignedPairs = 37;
    EXPECT_FLOAT_EQ(p->EngineZScore(1), 3.5f);
    p->engines[1]->noValidAlignment = true;
    EXPECT_FLOAT_EQ(p->CalcInterfacialEnergy(), 0.0f);
    EXPECT_FLOAT_EQ(p->EngineZScore(1), 0.0f);
    EXPECT_EQ(p->EngineAlignedPairs(1), 0);
}

// The environment term: 0 without 3D-1D scoring, without a prediction or for an
// interface residue without interface letters; an interface residue's term is a
// mean over its letter pairs.
TEST_F(Dimer, EnvironmentTerm) {
    PPIALIGNMENT* p = loaded();
    const int r = 38 - 30;  // an interface residue of chain template 0 (INT Q 38 E)
    RESIDUE* res = (*p->templates[0])[r];
    ASSERT_EQ(p->templates[0]->GetInterfaceFlag(r), 1);
    const float single = p->EnvironmentFitnessScore(r, 5, 0, 5);
    EXPECT_NE(single, 0.0f);

    snprintf(res->interfaceAA, sizeof res->interfaceAA, "QQQ");
    snprintf(res->interfaceSS, sizeof res->interfaceSS, "EE");
    EXPECT_NEAR(p->EnvironmentFitnessScore(r, 5, 0, 5), single, 1e-5);

    res->interfaceAA[0] = '\0';
    EXPECT_FLOAT_EQ(p->EnvironmentFitnessScore(r, 5, 0, 5), 0.0f);

    EXPECT_NE(p->EnvironmentFitnessScore(0, 5, 0, 5), 0.0f);  // not an interface residue
    conf->Use3D1D = false;
    EXPECT_FLOAT_EQ(p->EnvironmentFitnessScore(0, 5, 0, 5), 0.0f);
    conf->Use3D1D = true;
    delete p->sequences[0]->prediction;
    p->sequences[0]->prediction = nullptr;
    EXPECT_FLOAT_EQ(p->EnvironmentFitnessScore(0, 5, 0, 5), 0.0f);
}

// Contact energies inside a contact pass (which works out the profile weights of
// each residue and query position, and the prior of each pair of positions, once):
// the same prior, bit for bit, and the same printed line as without a pass, on
// first and later calls, with and without the environment term, also for residues
// the pass does not cover (the plain road). A pass opened after a change of the
// inter-chain table, of the environment weight or of a profile uses the new
// values.
TEST_F(Dimer, ContactPassGivesThePlainEnergiesAndLines) {
    PPIALIGNMENT* p = loaded();
    const int T0 = p->templates[0]->getTemplateSize(), T1 = p->templates[1]->getTemplateSize();
    const int S0 = p->sequences[0]->length, S1 = p->sequences[1]->length;
    // The contact residues 8, 14 of chain 0 and 9, 15 of chain 1, and residue 0 of
    // chain 0 (no interface residue) are in the pass; 3 and 2 are not.
    std::vector<char> covered[2] = {std::vector<char>(T0, 0), std::vector<char>(T1, 0)};
    covered[0][8] = covered[0][14] = covered[0][0] = 1;
    covered[1][9] = covered[1][15] = 1;
    const int r0s[] = {8, 14, 0, 3};
    const int r1s[] = {9, 15, 2};
    const int q0s[] = {0, 5, 11, S0 - 1};
    const int q1s[] = {0, 7, S1 - 1};

    struct Energies {
        std::vector<float> priors;
        std::string lines;
    };
    auto energies = [&]() {
        Energies out;
        ::testing::internal::CaptureStderr();
        for (int r0 : r0s)
            for (int r1 : r1s)
                for (int q0 : q0s)
                    for (int q1 : q1s) out.priors.push_back(p->PPIOf2Pos(r0, r1, q0, q1));
        out.lines = ::testing::internal::GetCapturedStderr();
        return out;
    };
    auto expectSame = [](const Energies& a, const Energies& b, const std::string& what) {
        ASSERT_EQ(a.priors.size(), b.priors.size());
        for (size_t k = 0; k < a.priors.size(); ++k)
            EXPECT_EQ(std::memcmp(&a.priors[k], &b.priors[k], sizeof(float)), 0) << what << " " << k;
        EXPECT_EQ(a.lines, b.lines) << what;
    };
    // Plain energies, then the same calls twice inside one pass.
    auto checkPass = [&](const std::string& what) {
        const Energies plain = energies();
        EXPECT_EQ(qtest::splitLines(plain.lines).size(), plain.priors.size()) << what;  // one line a call
        {
            PPIALIGNMENT::ContactPass pass(*p, covered);
            EXPECT_TRUE(p->contactPassOpen());
            expectSame(energies(), plain, what + ", first calls");
            expectSame(energies(), plain, what + ", later calls");
        }
        EXPECT_FALSE(p->contactPassOpen());
        return plain;
    };

    ASSERT_TRUE(conf->Use3D1D);
    const Energies withEnvironment = checkPass("3D-1D on");
    conf->Use3D1D = false;
    const Energies without = checkPass("3D-1D off");
    EXPECT_NE(without.lines, withEnvironment.lines);
    conf->Use3D1D = true;

    const int codeA = p->sequences[0]->residueCodes[5], codeB = p->sequences[1]->residueCodes[7];
    param->ppiPairInteraction[codeA][codeB] += 7;
    param->ppiPairInteraction[codeB][codeA] += 7;
    const Energies table = checkPass("inter-chain table changed");
    EXPECT_NE(table.priors, withEnvironment.priors);

    conf->weightStructureInterface *= 0.5f;
    const Energies weight = checkPass("environment weight changed");
    EXPECT_NE(weight.lines, table.lines);

    short* row = p->sequences[0]->pspRows[5];
    for (int i = 0; i < 21; ++i) row[i] = 0;
    row[0] = 30;
    row[codeA] += 45;
    row[19] += 25;
    const Energies profile = checkPass("profile changed");
    EXPECT_NE(profile.priors, weight.priors);
}

// The dimer result line goes to the result file under the process-id rule, or to
// standard output when that cannot be opened.
TEST_F(Dimer, DimerResultLine) {
    const std::string line = "dimAB\tqA+qB\tlocalPPI\t1.3\t-0.1\t-18.30\t0.300000\t1.000000\n";
    struct Case {
        std::string resultFile;
        std::string processId;
        std::string written;  // file that receives the line; empty: standard output
    };
    const Case cases[] = {
        {"R.dat", "", "R.dat"},
        {"R.dat", "7", "R.dat.7"},
        {"", "7", ""},
    };
    for (const Case& c : cases) {
        PPIALIGNMENT* p = make("qA+qB");
        p->zscore[0] = 1.26f;
        p->zscore[1] = -0.05f;
        p->interfacialEnergy = -18.3f;
        conf->ThreadResultFile = c.resultFile;
        conf->ProcessID = c.processId;
        ::testing::internal::CaptureStdout();
        p->WriteResults();
        p->WriteResults();
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (c.written.empty()) {
            EXPECT_EQ(out, line + line);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(qtest::readFile(tmp.file(c.written)), line + line) << c.written;
        }
    }
}

TEST_F(Dimer, AccuracyLine) {
    PPIALIGNMENT* p = loaded();
    p->interfacialEnergy = -18.3f;
    p->WriteAlignmentAccuracy(nullptr);
    EXPECT_FALSE(qtest::fileExists(tmp.file("out.txt")));
    for (int k = 0; k < 2; ++k) {
        p->engines[k]->alignRes.accuracy = 30 + k;
        p->engines[k]->alignRes.refLen = 35;
        p->engines[k]->alignRes.alignedPairs = 36 + k;
    }
    qtest::writeFile(tmp.file("out.txt"), "0 20 placeholder 20\n");
    p->WriteAlignmentAccuracy(tmp.file("out.txt").c_str());
    EXPECT_EQ(qtest::readFile(tmp.file("out.txt")), "61 70 -18.30 73 solved successfully\n");

    EXPECT_EXIT(p->WriteAlignmentAccuracy("no/such/dir/out.txt"), ::testing::ExitedWithCode(255),
                "^cannot open no/such/dir/out.txt for write!\n$");
}

// A value of the dimer result line or of the accuracy line that is not finite ends
// the run before the file is opened, naming the mode, the template, the query pair
// and the value: no result file is made and the output file keeps its line.
TEST_F(Dimer, DimerLinesWithAValueThatIsNotFiniteEndTheRun) {
    struct Case {
        float energy, z0, z1;
        bool accuracyLine;
        const char* message;
    };
    const Case cases[] = {
        {INFINITY, 1.0f, 1.0f, false, "interfacial energy inf is not finite"},
        {-18.3f, NAN, 1.0f, false, "z-score of chain 0 nan is not finite"},
        {-18.3f, 1.0f, -INFINITY, false, "z-score of chain 1 -inf is not finite"},
        {-INFINITY, 1.0f, 1.0f, true, "interfacial energy -inf is not finite"},
    };
    const std::string placeholder = "0 20 placeholder 20\n";
    const std::string result = tmp.file("Corvanth_result.dat");
    const std::string out = tmp.file("out.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        PPIALIGNMENT* p = loaded();
        p->interfacialEnergy = c.energy;
        p->zscore[0] = c.z0;
        p->zscore[1] = c.z1;
        qtest::writeFile(out, placeholder);
        const std::string message = std::string("local mode \\(template dimAB, query qA\\+qB\\): ") + c.message;
        if (c.accuracyLine)
            EXPECT_EXIT(p->WriteAlignmentAccuracy(out.c_str()), ::testing::ExitedWithCode(255), "^" + message + "\n$");
        else
            EXPECT_EXIT(p->WriteResults(), ::testing::ExitedWithCode(255), "^" + message + "\n$");
        EXPECT_FALSE(qtest::fileExists(result));
        EXPECT_EQ(placeholder, qtest::readFile(out));
        const std::string logged = std::string(c.message) + "\n";
        const std::string text = log();
        EXPECT_TRUE(text.size() >= logged.size() &&
                    text.compare(text.size() - logged.size(), logged.size(), logged) == 0)
            << text;
    }
}

}  // namespace

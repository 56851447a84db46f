// End-to-end runs of the dimer threading: the real binary in a fresh working
// directory on the fixture complex of tests/data/dimer (two chain templates of 37
// residues, see its README.md), in each algorithm, and on the example complexes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qtest::RunResult;

const std::string kPlaceholder = "0 20 9999999848243207295109594873856.000000 20\n";
const std::string kFlags = "+PSP+PSM+SS+Gap+EndGap+ContactCapacity";
const std::string kWeights = "+wMutate=1.000+wSingle=1.000+wLoopGap=10.000";
const std::string kTail = "+wSS=5.000+wContactCap=0.500";

// What each algorithm writes for the fixture complex.
struct Algorithm {
    std::string typed;       // -a value (the CPU line keeps its case)
    std::string method;      // method descriptor of the chain engines
    std::string className;   // alignment type of the XML report
    std::string pairwise;    // "Yes" for the integer-programming engine only
    int coreLength[2];       // aligned core length (all cores placed; 0 without cores)
    int coreCount[2];        // aligned cores
};

const Algorithm kAlgorithms[] = {
    {"NC", "NoCoreAlign" + kFlags + kWeights + kTail, "NoCoreALIGNMENT", "No", {0, 0}, {0, 0}},
    {"Np", "NOPAIR+CoreAlign" + kFlags + kWeights + kTail, "DPALIGNMENT", "No", {16, 13}, {3, 2}},
    {"ip", "PAIRWISE+CoreAlign" + kFlags + kWeights + "+wPair=0.100" + kTail, "IPALIGNMENT", "Yes", {16, 13}, {3, 2}},
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

bool matches(const std::string& text, const std::string& pattern) { return std::regex_match(text, std::regex(pattern)); }

// Native alignment of a 37-residue chain: template residue t on query position t.
std::string nativeAlignmentLine(const std::string& temp, const std::string& query) {
    std::string line = temp + " " + query + " (detailed_alignment for alpha 0.300000, beta 1.000000, igap 0.500000): ";
    for (int t = 0; t < 37; ++t) line += std::to_string(t) + " ";
    return line;
}

// Standard output after the configuration summary (the block between two lines of
// nine stars).
std::string afterSummary(const std::string& out) {
    const std::string stars = "*********\n";
    size_t second = out.find(stars, stars.size());
    return second == std::string::npos ? "<no summary>" : out.substr(second + stars.size());
}

// What a run on the fixture complex prints after the configuration summary.
std::string dimerProgress(const std::string& pair, const std::string& energy) {
    return "threading between dimAB (template) and " + pair + " (sequence)\nsetting config\nsetting config\n"
           "interfacial energy: " + energy + "\n";
}

class DimerRun : public ::testing::Test {
protected:
    // Runs the program on the fixture configuration in the working directory.
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-c", qtest::dataPath("dimer/dimer.conf")});
        return qtest::runQuorvane(args, tmp->path(), {"VOSKAL_HOME=" + qtest::dataPath("dimer")});
    }
    // A new, empty working directory.
    void fresh() {
        tmp.reset();
        tmp.reset(new qtest::TempDir());
    }
    // Threads the query pair onto the fixture complex with the algorithm, into
    // out.txt of a new working directory.
    RunResult runFresh(const Algorithm& a, const std::string& pair) {
        fresh();
        return run({"-a", a.typed, "-o", "out.txt", "dimAB", pair});
    }
    std::string file(const std::string& name) { return qtest::readFile(tmp->file(name)); }
    std::vector<std::string> lines(const std::string& name) { return qtest::splitLines(file(name)); }
    std::vector<std::string> files() { return qtest::listDir(tmp->path()); }

    std::unique_ptr<qtest::TempDir> tmp{new qtest::TempDir()};
};

// The main road in each algorithm. All three align both chains natively, so the
// interfacial energy is the hand-worked -18.3 of the fixture's README.md.
TEST_F(DimerRun, EachAlgorithmThreadsTheFixtureComplex) {
    for (const Algorithm& a : kAlgorithms) {
        SCOPED_TRACE(a.typed);
        RunResult r = runFresh(a, "qA+qB");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(afterSummary(r.out), dimerProgress("qA+qB", "-18.3"));

        // Progress lines of the run, in order; one "ppiscore" line per counted contact.
        size_t at = 0;
        for (const std::string step : {"Template 1 loaded\n", "template 2 loaded\n", "Threading ...",
                                       "Calculating Interfacial Energy\n", "ppiscore = -16.600000\n",
                                       "ppiscore = -18.3", "Calculating Z scores\n"}) {
            size_t found = r.err.find(step, at);
            EXPECT_NE(found, std::string::npos) << step << "\n" << r.err;
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(count(r.err, "ppiscore"), 2u);

        EXPECT_EQ(files(), (std::vector<std::string>{"Corvanth_align.dat", "Corvanth_cpu.log", "Corvanth_error.log",
                                                     "Corvanth_result.dat", "Corvanth_threading.xml", "PSP_error.log",
                                                     "SS_err.log", "out.txt"}));
        EXPECT_TRUE(matches(file("out.txt"), "0 -1 -?[0-9]+\\.[0-9]{6} 37 solved sucessfully\n")) << file("out.txt");

        // Result file: chain 0's record, chain 1's record, the dimer line.
        std::vector<std::string> result = lines("Corvanth_result.dat");
        ASSERT_EQ(result.size(), 5u) << file("Corvanth_result.dat");
        const char* temps[2] = {"dimA", "dimB"};
        const char* queries[2] = {"qA", "qB"};
        const int cores[2] = {3, 2};
        double z[2];
        for (int k = 0; k < 2; ++k) {
            std::vector<std::string> f = splitTabs(result[2 * k]);
            ASSERT_EQ(f.size(), 29u) << result[2 * k];
            EXPECT_EQ(f[0], temps[k]);
            EXPECT_EQ(f[1], queries[k]);
            EXPECT_EQ(f[2], a.method);
            EXPECT_EQ(f[3], "37");
            EXPECT_EQ(f[4], "37");
            EXPECT_EQ(f[5], std::to_string(cores[k]));
            EXPECT_EQ(f[6], std::to_string(a.coreLength[k]));
            EXPECT_EQ(f[7], std::to_string(a.coreCount[k]));
            EXPECT_EQ(f[12], "37");  // aligned pairs
            EXPECT_EQ(f[21], "0");   // no accuracy check
            EXPECT_EQ(f[22], "-1");
            z[k] = atof(f[13].c_str());
            EXPECT_EQ(result[2 * k + 1], std::string(temps[k]) + "\t" + queries[k] + "\t" + f[13] + "\t0.30\t1.00");
        }
        std::vector<std::string> dimer = splitTabs(result[4]);
        ASSERT_EQ(dimer.size(), 8u) << result[4];
        EXPECT_EQ(dimer[0] + dimer[1] + dimer[2], "dimABqA+qBlocalPPI");
        EXPECT_NEAR(atof(dimer[3].c_str()), z[0], 0.051);
        EXPECT_NEAR(atof(dimer[4].c_str()), z[1], 0.051);
        EXPECT_EQ(dimer[5] + " " + dimer[6] + " " + dimer[7], "-18.30 0.300000 1.000000");

        EXPECT_EQ(lines("Corvanth_align.dat"),
                  (std::vector<std::string>{nativeAlignmentLine("dimA", "qA"), nativeAlignmentLine("dimB", "qB")}));

        const std::string xml = file("Corvanth_threading.xml");
        size_t first = xml.find("<threading name=\"qA\" source=\"qA.seq\" template=\"dimA\">");
        size_t second = xml.find("<threading name=\"qB\" source=\"qB.seq\" template=\"dimB\">");
        EXPECT_NE(first, std::string::npos);
        EXPECT_NE(second, std::string::npos);
        EXPECT_LT(first, second);
        EXPECT_EQ(count(xml, "</threading>"), 2u);
        EXPECT_EQ(count(xml, "<alignmentType>" + a.className + "</alignmentType>"), 2u);
        EXPECT_EQ(count(xml, "<pairwise>" + a.pairwise + "</pairwise>"), 2u);

        EXPECT_TRUE(matches(file("Corvanth_cpu.log"),
                            "temp=dimA\\+dimB,tempSize=37\\+37,coreSize=3\\+2,seq=qA\\+qB,seqSize=37\\+37,algorithm=" +
                                a.typed + ",cpu=[0-9]+,branch_node_num=0\n"))
            << file("Corvanth_cpu.log");
        const std::string dimerFile = qtest::dataPath("dimer/dimers/dimAB.dimer");
        EXPECT_EQ(file("Corvanth_error.log"),
                  dimerFile + ":16: contact line with fewer than six words skipped\n" + dimerFile +
                      ":17: contact line skipped: word 3 \"dimA_is_a_name_of_32_characters_\" is longer than 31 "
                      "characters\n");
        EXPECT_EQ(file("PSP_error.log"), "");
        EXPECT_EQ(file("SS_err.log"), "");
    }
}

// With -r the output file ends with the accuracy line. The fixture has no
// reference alignments: each chain counts accuracy 0 and reference length -1.
TEST_F(DimerRun, AccuracyLineReplacesTheFinalResult) {
    RunResult r = run({"-r", "-a", "nc", "-o", "out.txt", "dimAB", "qA+qB"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("out.txt"), "0 -2 -18.30 74 solved successfully\n");
    const std::string sarf = qtest::dataPath("dimer/sarf/");
    const std::string log = file("Corvanth_error.log");
    EXPECT_NE(log.find("can not  access sarf file " + sarf + "dimA-qA.sarf or " + sarf + "qA-dimA.sarf!"),
              std::string::npos) << log;
    EXPECT_EQ(lines("Corvanth_result.dat").size(), 5u);
}

// A chain engine that refuses its pair (a query of 20 residues) aligns nothing:
// no record of its own, z-score 0 and no contacts counted; the run completes.
TEST_F(DimerRun, RefusedChainEngineCompletesTheRun) {
    for (const Algorithm& a : kAlgorithms) {
        SCOPED_TRACE(a.typed);
        RunResult r = runFresh(a, "qA+qS");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(afterSummary(r.out), dimerProgress("qA+qS", "0"));
        EXPECT_EQ(count(r.err, "ppiscore"), 0u);
        EXPECT_TRUE(matches(file("out.txt"), "0 -1 [0-9.-]+ 0 failed to solve\n")) << file("out.txt");
        std::vector<std::string> result = lines("Corvanth_result.dat");
        ASSERT_EQ(result.size(), 3u) << file("Corvanth_result.dat");
        EXPECT_EQ(result[0].substr(0, 6), "dimA\tq");
        std::vector<std::string> dimer = splitTabs(result[2]);
        ASSERT_EQ(dimer.size(), 8u);
        EXPECT_EQ(dimer[0] + dimer[1] + dimer[2], "dimABqA+qSlocalPPI");
        EXPECT_EQ(dimer[4] + " " + dimer[5], "0.0 0.00");
        EXPECT_EQ(lines("Corvanth_align.dat").size(), 1u);
        const std::string log = file("Corvanth_error.log");
        EXPECT_NE(log.find("qS: seq size 20 is too small\n"), std::string::npos) << log;
        EXPECT_NE(log.find("failed to load secondary structure prediction from " + qtest::dataPath("dimer/queries/") +
                           "qS.*\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(file("PSP_error.log").find("can not open PSP file"), std::string::npos);
        EXPECT_TRUE(matches(file("Corvanth_cpu.log"), ".*,seq=qA\\+qS,seqSize=37\\+20,algorithm=" + a.typed +
                                                          ",cpu=[0-9]+,branch_node_num=0\n"));
    }
}

// Without a dimer contact file the chain template names stay empty: the run ends
// at the first template, and the output file keeps its placeholder line.
TEST_F(DimerRun, MissingContactFileEndsTheRunAtTheFirstTemplate) {
    RunResult r = run({"-o", "out.txt", "noAB", "qA+qB"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("failed to open " + qtest::dataPath("dimer/dimers/") + "noAB.dimer for read!\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(file("out.txt"), kPlaceholder);
    EXPECT_EQ(file("Corvanth_error.log"),
              "can't open the file " + qtest::dataPath("dimer/templates/") + "/.fssp for read!\n");
    EXPECT_EQ(file("Corvanth_cpu.log"), "");
    EXPECT_FALSE(qtest::fileExists(tmp->file("Corvanth_result.dat")));
}

// An output file that cannot be created: the placeholder is skipped silently and
// the first chain engine that writes its final result ends the run.
TEST_F(DimerRun, UnwritableOutputFileEndsTheRunAtTheFirstFinalResult) {
    RunResult r = run({"-a", "nc", "-o", "no/such/dir/out.txt", "dimAB", "qA+qB"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("can not write to the out file!\n"), std::string::npos) << r.err;
    EXPECT_EQ(lines("Corvanth_result.dat").size(), 2u);  // chain 0's record only
    EXPECT_EQ(file("Corvanth_cpu.log"), "");
}

// A problem far longer than its one-second limit: two chains of 1500 residues, all
// of them interface residues with three interface letters and three interface SS
// letters, and queries of 1199 residues with a prediction, threaded residue by
// residue (filling each fitness matrix alone takes longer than the limit).
TEST_F(DimerRun, TimeLimitEndsTheRun) {
    const char* letters = "ARNDCQEGHILKMFPSTWYV";
    std::string fssp, query;
    for (int i = 0; i < 1500; ++i) {
        char line[160];
        snprintf(line, sizeof line, "RES 5 %c %d C 50 %.3f 0.000 0.000 %.3f 1.000 0.000\n", letters[i % 20], i + 1,
                 3.8 * i, 3.8 * i);
        fssp += line;
    }
    for (int i = 0; i < 1500; ++i) fssp += "INT ARN " + std::to_string(i + 1) + " HEC 20.0\n";
    std::string ss2 = "# PSIPRED VFORMAT\n\n";
    for (int i = 0; i < 1199; ++i) {
        query += letters[(i * 7) % 20];
        char line[64];
        snprintf(line, sizeof line, "%4d %c C   0.300  0.300  0.400\n", i + 1, query.back());
        ss2 += line;
    }
    const std::string dir = tmp->path() + "/";
    qtest::writeFile(dir + "bigA.fssp", fssp);
    qtest::writeFile(dir + "qBig.seq", ">qBig\n" + query + "\n");
    qtest::writeFile(dir + "qBig.ss2", ss2);
    qtest::writeFile(dir + "bigAB.dimer", "INTERACTION between bigA and bigA\nALA 1 bigA ARG 2 bigA 3.0\n");
    qtest::writeFile(dir + "big.conf", "TemplatePath " + dir + "\nSeqPath " + dir + "\nSSPath " + dir + "\nPPIPath " +
                                           dir + "\nParamPath " + qtest::examplePath("params") +
                                           "\nUsePSP No\nUsePSM No\nMaxThreadTime 1\n");
    RunResult r = qtest::runQuorvane({"-c", "big.conf", "-a", "nc", "-o", "out.txt", "bigAB", "qBig+qBig"},
                                     tmp->path(), {"VOSKAL_HOME=" + tmp->path()});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(file("Corvanth_out_of_time.log"), "threading out of time between bigAB and qBig+qBig, time limit 1 s\n");
    EXPECT_EQ(file("out.txt"), kPlaceholder);
    EXPECT_EQ(file("Corvanth_cpu.log"), "");
    // What was printed before the limit stays, although standard output to a file
    // is fully buffered and the handler ends the process without flushing it.
    EXPECT_EQ(afterSummary(r.out),
              "threading between bigAB (template) and qBig+qBig (sequence)\nsetting config\nsetting config\n");
    EXPECT_NE(r.err.find("Calculating fitness score\n"), std::string::npos) << r.err;
}

// Both example complexes in every algorithm: each run completes, its chain engines'
// recomputed gap scores agree with their search (no "inconsistent" line), and the
// outputs have their shape.
TEST_F(DimerRun, ExampleComplexesInEveryAlgorithm) {
    const std::string examples = qtest::examplePath("");
    for (const char* algorithm : {"ip", "np", "nc"}) {
        for (const std::vector<std::string>& complex :
             {std::vector<std::string>{"1vfbAB", "1vfbA+1vfbB"}, {"4pouAB", "4pouA+4pouB"}}) {
            SCOPED_TRACE(std::string(algorithm) + " " + complex[0]);
            fresh();
            RunResult r = qtest::runQuorvane({"-c", examples + "/VOSKAL.conf", "-a", algorithm, "-o", "out.txt",
                                              complex[0], complex[1]},
                                             tmp->path(), {"VOSKAL_HOME=" + examples});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(file("Corvanth_error.log"), "");
            EXPECT_TRUE(matches(file("out.txt"), "0 -1 -?[0-9]+\\.[0-9]{6} [0-9]+ solved sucessfully\n"));
            std::vector<std::string> result = lines("Corvanth_result.dat");
            ASSERT_EQ(result.size(), 5u);
            EXPECT_TRUE(matches(result[4], complex[0] + "\t" + std::regex_replace(complex[1], std::regex("\\+"), "\\+") +
                                               "\tlocalPPI\t-?[0-9]+\\.[0-9]\t-?[0-9]+\\.[0-9]\t-?[0-9]+\\.[0-9]{2}"
                                               "\t0\\.300000\t1\\.000000"))
                << result[4];
            EXPECT_EQ(lines("Corvanth_align.dat").size(), 2u);
            EXPECT_EQ(count(file("Corvanth_cpu.log"), "\n"), 1u);
        }
    }
}

// With -r on the example complex, each chain engine reads its reference structural
// alignment (examples/sarf, the native self-alignment of every residue) and the PDB
// files, and the -o file ends with the accuracy line. Each chain is its own query,
// so the native alignment is found: every template residue counts, and the sums are
// 107 + 116 residues for the count, the reference length and the aligned pairs. The
// energy is the one printed on standard output, with two decimals.
TEST_F(DimerRun, AccuracyAgainstReferenceAlignmentsOfTheExample) {
    const std::string examples = qtest::examplePath("");
    RunResult r = qtest::runQuorvane({"-c", examples + "/VOSKAL.conf", "-a", "np", "-r", "-o", "out.txt", "1vfbAB",
                                      "1vfbA+1vfbB"},
                                     tmp->path(), {"VOSKAL_HOME=" + examples});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch energy;
    ASSERT_TRUE(std::regex_search(r.out, energy, std::regex("interfacial energy: (-?[0-9.e+-]+)\n")));
    char expected[128];
    snprintf(expected, sizeof expected, "223 223 %.2f 223 solved successfully\n", std::strtod(energy[1].str().c_str(), nullptr));
    EXPECT_EQ(file("out.txt"), expected);
    EXPECT_EQ(file("Corvanth_error.log"), "");
}

}  // namespace

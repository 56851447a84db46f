// End-to-end runs with MaxLoopSize at either end of the int range, in np, ip and
// global mode, on the dimer fixture (tests/data/dimer: chains of 37 residues, with
// three and two cores in local mode and two interface cores each in global mode).
// The values are written as the configuration holds them, and also beyond the int
// range, where the reader saturates them to the nearest end.
//
// A loop size above the length of every template and query is unlimited: the query
// may shorten a loop to nothing but the core before it and lengthen it without
// bound, and every core at either end may be left out of a short query. Any two
// such sizes give the same placements and ranges, so 2147483647 must leave exactly
// what 1000000 leaves: the same exit status, streams and files.
//
// A negative loop size asks the query to lengthen each loop by at least -L and at
// most by L: no two real placements of consecutive cores go together, and with
// -2147483648 the query is never short enough for virtual placements. Every
// placement of a template of two or more cores is pruned, and the first chain
// engine ends the run: "no valid alignment exists between dimA and qA" on standard
// error and in the error log, status 255. A template of one core has no loop to
// constrain: its run is the same as with any other loop size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qtest::endsWith;
using qtest::kPlaceholder;

// Everything a run leaves: status, streams and every file of its working
// directory (the CPU seconds of the CPU log masked).
struct Outputs {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> files;
};

// Runs Quorvane on `home`'s configuration `conf` with its MaxLoopSize line replaced
// by `value`, in a fresh working directory.
Outputs runWithLoopSize(const std::string& home, const std::string& conf, const std::string& value,
                        const std::vector<std::string>& args) {
    qtest::TempDir tmp;
    std::string text = std::regex_replace(qtest::readFile(home + "/" + conf), std::regex("\nMaxLoopSize[^\n]*"), "");
    text += "\nMaxLoopSize " + value + "\n";
    qtest::writeFile(tmp.file("loop.conf"), text);
    const std::string work = tmp.file("run");
    mkdir(work.c_str(), 0755);
    std::vector<std::string> all = {"-c", tmp.file("loop.conf")};
    all.insert(all.end(), args.begin(), args.end());
    qtest::RunResult r = qtest::runQuorvane(all, work, {"VOSKAL_HOME=" + home});
    Outputs o;
    o.status = r.status;
    o.out = r.out;
    o.err = r.err;
    for (const std::string& name : qtest::listDir(work)) {
        std::string content = qtest::readFile(work + "/" + name);
        if (name == "Corvanth_cpu.log") content = std::regex_replace(content, std::regex("cpu=[0-9]+"), "cpu=_");
        o.files[name] = content;
    }
    return o;
}

Outputs runFixture(const std::string& algorithm, const std::string& value) {
    return runWithLoopSize(qtest::dataPath("dimer"), "dimer.conf", value,
                           {"-a", algorithm, "-o", "out.txt", "dimAB", "qA+qB"});
}

// The sanitizer build reports undefined behaviour and memory errors on standard
// error; a sound run reports nothing.
void expectNoSanitizerReport(const std::string& err) {
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

// Standard output after the configuration summary.
std::string afterSummary(const std::string& out) {
    const std::string stars = "*********\n";
    const size_t second = out.find(stars, stars.size());
    return second == std::string::npos ? "<no summary>" : out.substr(second + stars.size());
}

std::string nativeAlignmentLine(const std::string& temp, const std::string& query) {
    std::string line = temp + " " + query + " (detailed_alignment for alpha 0.300000, beta 1.000000, igap 0.500000): ";
    for (int t = 0; t < 37; ++t) line += std::to_string(t) + " ";
    return line + "\n";
}

std::string dimerFileLines() {
    const std::string dimerFile = qtest::dataPath("dimer/dimers/dimAB.dimer");
    return dimerFile + ":16: contact line with fewer than six words skipped\n" + dimerFile +
           ":17: contact line skipped: word 3 \"dimA_is_a_name_of_32_characters_\" is longer than 31 characters\n";
}

const char* const kAlgorithms[] = {"np", "ip", "global"};

// 2147483647, as written and as the reader saturates a larger number, threads as an
// unlimited loop size does. In local mode a loop size of 25 already lets every two
// real placements in template order go together on these 37-residue chains (each
// loop may grow by 25, more than the query leaves), so unlimited adds only ways to
// leave cores out, and both engines still align both chains natively, as they do
// with 25 (interfacial energy -18.3).
TEST(LoopSizeRun, HugeLoopSizeIsUnlimited) {
    for (const char* algorithm : kAlgorithms) {
        const Outputs unlimited = runFixture(algorithm, "1000000");
        ASSERT_EQ(unlimited.status, 0) << algorithm << "\n" << unlimited.err;
        for (const char* value : {"2147483647", "99999999999"}) {
            SCOPED_TRACE(std::string(algorithm) + " " + value);
            const Outputs o = runFixture(algorithm, value);
            expectNoSanitizerReport(o.err);
            ASSERT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(endsWith(o.out, "\ninterfacial energy: -18.3\n")) << o.out;
            EXPECT_EQ(o.files.at("Corvanth_error.log"), dimerFileLines());
            if (std::string(algorithm) != "global") {
                EXPECT_EQ(o.files.at("Corvanth_align.dat"),
                          nativeAlignmentLine("dimA", "qA") + nativeAlignmentLine("dimB", "qB"));
            }
            EXPECT_EQ(o.out, unlimited.out);
            EXPECT_EQ(o.err, unlimited.err);
            EXPECT_EQ(o.files, unlimited.files);
        }
    }
}

// -2147483648, as written and as the reader saturates a smaller number: the first
// chain engine finds no valid placement and ends the run before anything but the
// placeholder line, the logs and the query readers' logs is written.
TEST(LoopSizeRun, MostNegativeLoopSizeLeavesNoValidAlignment) {
    const std::string message = "no valid alignment exists between dimA and qA\n";
    for (const char* algorithm : kAlgorithms) {
        for (const char* value : {"-2147483648", "-99999999999"}) {
            SCOPED_TRACE(std::string(algorithm) + " " + value);
            const Outputs o = runFixture(algorithm, value);
            expectNoSanitizerReport(o.err);
            EXPECT_EQ(o.status, 255) << o.err;
            EXPECT_EQ(afterSummary(o.out),
                      "threading between dimAB (template) and qA+qB (sequence)\nsetting config\nsetting config\n");
            EXPECT_TRUE(endsWith(o.err, "\n" + message)) << o.err;
            EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"Corvanth_cpu.log", ""},
                                                                    {"Corvanth_error.log", dimerFileLines() + message},
                                                                    {"PSP_error.log", ""},
                                                                    {"SS_err.log", ""},
                                                                    {"out.txt", kPlaceholder}}));
        }
    }
}

// Global mode with one interface core per chain (tests/data/global, glbOne.dimer):
// no loop, no expansion, no range, so -2147483648 threads exactly as 25 does.
TEST(LoopSizeRun, SingleCoreChainsDoNotDependOnTheLoopSize) {
    const std::vector<std::string> args = {"-a", "global", "-o", "out.txt", "glbOne", "gqA+gqB"};
    const std::string home = qtest::dataPath("global");
    const Outputs usual = runWithLoopSize(home, "global.conf", "25", args);
    ASSERT_EQ(usual.status, 0) << usual.err;
    const Outputs o = runWithLoopSize(home, "global.conf", "-2147483648", args);
    expectNoSanitizerReport(o.err);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, usual.out);
    EXPECT_EQ(o.err, usual.err);
    EXPECT_EQ(o.files, usual.files);
}

}  // namespace

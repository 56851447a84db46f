// End-to-end tests of the command line and the start-up of a run. Later steps of
// the run print more after the start-up output, so successful start-ups are
// checked as a prefix of standard output; whole runs are in test_run_e2e.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "test_support.h"

namespace {

using qtest::RunResult;
using qtest::configSummary;
using qtest::endsWith;
using qtest::runQuorvane;
using qtest::startsWith;

// Usage text the program prints on every usage error. Tests compare stderr to it exactly, look for
// it as a suffix, or check that it is absent to show no usage error happened, so any change to the
// program's usage message must be copied here.
const std::string kUsage =
    "Quorvane [-a alg] [-o ofile] [-w wfile] [-c cfile] [-r] templateName seqName1+seqName2\n"
    " \t-a alg: IP, np, nc\n"
    " \t\tIP:linear programming\n"
    " \t\tnc: no core alignment\n"
    " \t-o ofile: output file\n"
    " \t-w wfile: weight file\n"
    " \t-r : calculate alignment accuracy, not supported right now\n";

// Each test gets a fresh temporary directory, passed to every run. The run's log files appear
// there, so files() shows what a start-up left behind.
class CliTest : public ::testing::Test {
protected:
    // Tests give the environment explicitly; a test that leaves out the home entry is how
    // HomeVariableIsRequired triggers its error.
    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        return runQuorvane(args, tmp.path(), env);
    }
    // Lets a test prove that a failed start-up created nothing, or only the two log files.
    std::vector<std::string> files() { return qtest::listDir(tmp.path()); }
    // Points the home variable at the empty temporary directory, so no configuration file is found
    // there unless -c names one.
    std::string homeEnv() { return "VOSKAL_HOME=" + tmp.path(); }

    qtest::TempDir tmp;
};

// Every malformed command line ends with status 255, no stdout, stderr ending in the usage text
// and an empty directory. This shows arguments are checked before any log file is opened.
TEST_F(CliTest, UsageErrorsReadNothing) {
    struct UsageCase {
        std::vector<std::string> args;
        // When empty, stderr must be exactly the usage text, with nothing before it.
        std::string getoptMessage;  // what getopt itself reports first, if anything
    };
    // No words, one word, -a without a value, the unknown algorithms dp and ipx, a bad second -a
    // after a valid one, an unknown option and a trailing -o without a value.
    const UsageCase cases[] = {
        {{}, ""},
        {{"only"}, ""},
        {{"-a"}, ""},
        {{"-a", "dp", "T", "a+b"}, ""},
        {{"-a", "ipx", "T", "a+b"}, ""},
        {{"-a", "np", "-a", "x", "T", "a+b"}, ""},
        {{"-x", "T", "a+b"}, "invalid option -- 'x'\n"},
        {{"T", "a+b", "-o"}, "option requires an argument -- 'o'\n"},
    };
    for (const UsageCase& c : cases) {
        // The label names the failing case in each expectation's message.
        std::string label = "args:";
        for (const std::string& a : c.args) label += " " + a;
        RunResult r = run(c.args, {homeEnv()});
        EXPECT_EQ(r.status, 255) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_TRUE(endsWith(r.err, kUsage)) << label << "\n" << r.err;
        // With a getopt message, the usage text must follow that message rather than stand alone,
        // so only its presence is checked.
        if (c.getoptMessage.empty())
            EXPECT_EQ(r.err, kUsage) << label;
        else
            EXPECT_NE(r.err.find(c.getoptMessage), std::string::npos) << label << "\n" << r.err;
        EXPECT_TRUE(files().empty()) << label;
    }
}

// Each value is one character over its limit, and the message before the usage text must quote the
// value and name the largest accepted length.
TEST_F(CliTest, OverlongValuesAreUsageErrors) {
    struct LongCase {
        std::vector<std::string> args;
        std::string value;
        std::string limit;
    };
    // Lengths one above the maxima 127, 31, 255 and 1023. For example, q32 breaks the 31-character
    // limit whether it is the first or the second name of the pair.
    const std::string t128(128, 't'), q32(32, 'q'), w256(256, 'w'), o1024(1024, 'o');
    const LongCase cases[] = {
        {{t128, "a+b"}, t128, "127"},
        {{"T", std::string(128, 'p')}, std::string(128, 'p'), "127"},
        {{"T", q32 + "+b"}, q32, "31"},
        {{"T", "a+" + q32}, q32, "31"},
        {{"-w", w256, "T", "a+b"}, w256, "255"},
        {{"-i", w256, "T", "a+b"}, w256, "255"},
        {{"-f", w256, "T", "a+b"}, w256, "255"},
        {{"-o", o1024, "T", "a+b"}, o1024, "1023"},
        {{"-c", o1024, "T", "a+b"}, o1024, "1023"},
    };
    for (const LongCase& c : cases) {
        RunResult r = run(c.args, {homeEnv()});
        // The second argument is cut to 8 characters so failure output stays readable.
        std::string label = c.args[0] + " " + c.args[1].substr(0, 8) + "...";
        EXPECT_EQ(r.status, 255) << label;
        EXPECT_EQ(r.out, "") << label;
        // An assertion, because the substr below would underflow if stderr were shorter than the
        // usage text.
        ASSERT_TRUE(endsWith(r.err, kUsage)) << label << "\n" << r.err;
        std::string message = r.err.substr(0, r.err.size() - kUsage.size());
        EXPECT_NE(message.find("\"" + c.value + "\""), std::string::npos) << label << "\n" << message;
        EXPECT_NE(message.find(c.limit), std::string::npos) << label << "\n" << message;
        EXPECT_TRUE(files().empty()) << label;
    }
}

// Every value at exactly its limit is accepted: a 127-character template, two 31-character query
// names and 255-character -i and -f values. The start-up summary repeats them unchanged.
TEST_F(CliTest, ValuesAtTheirLimitsAreAccepted) {
    const std::string name(127, 't'), q1(31, 'a'), q2(31, 'b');
    RunResult r = run({"-i", std::string(255, 'i'), "-f", std::string(255, 'f'), name, q1 + "+" + q2}, {homeEnv()});
    // Only the absence of the usage text is checked, because later steps of the run print other
    // errors to stderr.
    EXPECT_EQ(r.err.find(kUsage), std::string::npos) << r.err;
    EXPECT_TRUE(startsWith(r.out, configSummary("", "", "", "") + "threading between " + name + " (template) and " +
                                      q1 + "+" + q2 + " (sequence)\n"))
        << r.out;
}

// A missing home variable and an empty one fail the same way. No file is created, so the home
// check comes before the logs are opened.
TEST_F(CliTest, HomeVariableIsRequired) {
    for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"VOSKAL_HOME="}}) {
        RunResult r = run({"T", "a+b"}, env);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Please specify environmental variable VOSKAL_HOME before running VOSKAL.\n");
        EXPECT_TRUE(files().empty());
    }
}

// Both log files already exist, but the error log stays empty. The logs are opened before the
// configuration file is read, and this failure reaches only stderr.
TEST_F(CliTest, UnreadableConfigurationFileEndsTheRun) {
    RunResult r = run({"-c", "nope.conf", "T", "a+b"}, {homeEnv()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot open configuration file nope.conf for read!\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"Corvanth_cpu.log", "Corvanth_error.log"}));
    EXPECT_EQ(qtest::readFile(tmp.file("Corvanth_error.log")), "");
}

// The weight file is read after the configuration summary, so stdout holds exactly that summary.
// The missing default configuration is only a warning in the error log.
TEST_F(CliTest, UnreadableWeightFileEndsTheRun) {
    RunResult r = run({"-w", "nope.txt", "T", "a+b"}, {homeEnv()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, configSummary("", "", "", ""));
    EXPECT_EQ(r.err, "fatal error:can not open weight file nope.txt for read!\n");
    EXPECT_EQ(qtest::readFile(tmp.file("Corvanth_error.log")),
              "WARNING:configuration file not found in either the curent or VOSKAL's installed directory!\n");
}

// Keys in mixed case, comments, sessions and the home variable in any case.
TEST_F(CliTest, MixedConfigurationFilePrintsItsSummary) {
    // /opt/qhome need not exist: ParamPath and TemplatePath are built from the home variable as
    // text, each ending with a slash.
    RunResult r = run({"-c", qtest::dataPath("config/mixed.conf"), "-f", "stem", "T", "a+b"},
                      {"VOSKAL_HOME=/opt/qhome"});
    const std::string expected =
        "*********\n"
        "ParamPath: /opt/qhome/params/\n"
        "TemplatePath: /opt/qhome/templates/\n"
        "SeqPath: seq2/\n"
        "bThread_program: run thread --fast\n"
        "PartitionPath: parts/\n"
        "TemplateType: pdb\n"
        "debugLevel: 0\n"
        "SSpred_program: /opt/qhome/bin/psipred x\n"
        "PSP_program: psp\n"
        "UsePSP: 0\n"
        "UsePSM: 1\n"
        "InterfaceTrainingPath: \n"
        "InterfaceParameterStudy: 1\n"
        "*********\n"
        "threading between T (template) and a+b (sequence)\n";
    EXPECT_TRUE(startsWith(r.out, expected)) << r.out;
    EXPECT_EQ(r.err.find(kUsage), std::string::npos) << r.err;
    // No warning, because the configuration file named by -c was found.
    std::string log = qtest::readFile(tmp.file("Corvanth_error.log"));
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    // The configured sequence directory was missing and is created.
    std::vector<std::string> names = files();
    EXPECT_NE(std::find(names.begin(), names.end(), "seq2"), names.end());
}

// At debug level 2 the configured and the command-line weight files are both
// summarised, in that order, around the configuration summary, and the options
// are listed. A later -a GLOBAL keeps the algorithm name of -a NP.
TEST_F(CliTest, DebugLevelTwoShowsTheStartUpSteps) {
    // ParamPath p is shown as p/, so a trailing slash is appended. The configured weight file sets
    // wM=1.00 and wPair=0.50.
    qtest::writeFile(tmp.file("run.conf"), "debug_level 2\nParamPath p\nWeightFile w1.txt\n");
    qtest::writeFile(tmp.file("w1.txt"), "weightMutation=1\nweightPair=0.5\n");
    qtest::writeFile(tmp.file("w2.txt"), "WEIGHTPAIR 2\n");
    // w2.txt uses an upper-case key with a space separator. Its line shows wPair=2.00 while wM
    // stays 1.00, so the second file changes only the keys it names. The extra word "ignored"
    // raises no usage error.
    RunResult r = run({"-c", "run.conf", "-a", "NP", "-r", "-a", "GLOBAL", "-w", "w2.txt", "-f", "stem", "T", "a+b",
                       "ignored"},
                      {homeEnv()});
    const std::string expected =
        "set path:p/\n"
        "wM=1.00, wSingle=0.00,wPair=0.50,wLoop=0.00,wGap=0.00,wSS=0.00,wNMR=0.00\n" +
        configSummary("", "p/", "", "", 2) +
        "wM=1.00, wSingle=0.00,wPair=2.00,wLoop=0.00,wGap=0.00,wSS=0.00,wNMR=0.00\n"
        "after get config!\n"
        "options for this threading are:\n"
        "parameterStudy:yes\n"
        "algorithm: NP\n"
        "template type:domain\n"
        "template name:T\n"
        "seq_name1:a+b\n"
        "threading between T (template) and a+b (sequence)\n";
    // A prefix check, because the run goes on printing after start-up.
    EXPECT_TRUE(startsWith(r.out, expected)) << r.out;
    EXPECT_EQ(r.err.find(kUsage), std::string::npos) << r.err;
}

// -r and one word pass the argument count; the query pair stays empty, and the
// dimer threader refuses it once the tables are loaded.
TEST_F(CliTest, TwoWordsPassTheArgumentCount) {
    // "-r T" passes the count, but T becomes the template and the sequence pair stays empty. Hence
    // the two spaces before "(sequence)" and the format error, not the usage text.
    RunResult r = run({"-r", "T"}, {homeEnv()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.find(kUsage), std::string::npos) << r.err;
    EXPECT_TRUE(endsWith(r.err, "fatal error: incorrect sequence pair format!\n")) << r.err;
    EXPECT_EQ(r.out, configSummary("", "", "", "") + "threading between T (template) and  (sequence)\n");
}

// The example configuration loads: its paths use the home variable, its weight
// file is found through it and read (the two interface weights are echoed).
TEST_F(CliTest, ExampleConfigurationLoads) {
    const std::string examples = qtest::sourceDir() + "/examples";
    // The home variable is the examples directory itself, so the three configured paths resolve
    // under it.
    RunResult r = run({"-c", examples + "/VOSKAL.conf", "none", "x+y"}, {"VOSKAL_HOME=" + examples});
    EXPECT_TRUE(startsWith(r.out,
                           configSummary("", examples + "/params/", examples + "/templates/", examples + "/queries/") +
                               "threading between none (template) and x+y (sequence)\n"))
        << r.out;
    // The two interface weights are echoed on stderr as they are read, before anything else there.
    EXPECT_TRUE(startsWith(r.err, "reading the interface weight\nweightStructureInterface =  0.300\n"
                                  "reading interfacegap weight\nweightInterfaceGa  0.500\n"))
        << r.err;
    // The configuration was found through -c, so no warning is logged.
    std::string log = qtest::readFile(tmp.file("Corvanth_error.log"));
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
}

// A complete start-up without any data goes on to the run road: the tables and the
// dimer contact file are missing (messages only), and reading the first query ends
// the run.
TEST_F(CliTest, RunWithoutDataEndsAtTheFirstQuery) {
    // The missing dimer file is only a message on stderr. The first query name "a" from "a+b" gets
    // ".seq" appended, and failing to open it ends the run with status 255.
    RunResult r = run({"T", "a+b"}, {homeEnv()});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out,
              configSummary("", "", "", "") + "threading between T (template) and a+b (sequence)\nsetting config\n");
    EXPECT_NE(r.err.find("failed to open T.dimer for read!\n"), std::string::npos) << r.err;
    EXPECT_TRUE(endsWith(r.err, "cannot open seq file a.seq for read!\n")) << r.err;
    // Only the two logs exist, and the error log holds the warning and the sequence error but not
    // the dimer message.
    EXPECT_EQ(files(), (std::vector<std::string>{"Corvanth_cpu.log", "Corvanth_error.log"}));
    EXPECT_EQ(qtest::readFile(tmp.file("Corvanth_error.log")),
              "WARNING:configuration file not found in either the curent or VOSKAL's installed directory!\n"
              "cannot open seq file a.seq for read!\n");
    EXPECT_EQ(qtest::readFile(tmp.file("Corvanth_cpu.log")), "");
}

}  // namespace

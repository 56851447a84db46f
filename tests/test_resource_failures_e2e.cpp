// End-to-end runs that lose a resource on the way: an output file (or standard
// output) that cannot be written, a file that takes only part of a record, a fatal
// check while the XML report is put together, and memory that runs out. Each ends
// through the fatal road: exit status 255, one message last on standard error (and
// in the error log, unless that is what failed), no CPU line, and every output file
// holds whole records only: those of the engines that finished.
//
// The runs use the dimer fixture (tests/data/dimer: chains dimA and dimB of 37
// residues threaded by queries qA and qB) unless a case says otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qtest::RunResult;
using qtest::countOf;
using qtest::endsWith;
using qtest::kPlaceholder;

const char* const kFinalLine = "-?[0-9]+ -?[0-9]+ -?[0-9]+\\.[0-9]{6} [0-9]+ solved sucessfully\n";

std::string lastLine(const std::string& text) {
    std::vector<std::string> lines = qtest::splitLines(text);
    return lines.empty() ? "" : lines.back();
}

// The content of a regular file; empty for a missing file, or one that a test made
// a link to a device.
std::string fileOrEmpty(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? qtest::readFile(path) : "";
}

// A working directory with a configuration file: the fixture's, with extra lines
// that override its settings.
struct FixtureRun {
    qtest::TempDir dir;
    std::string conf;

    explicit FixtureRun(const std::string& extraLines = "") : conf(dir.file("run.conf")) { configure(extraLines); }
    void configure(const std::string& extraLines) {
        qtest::writeFile(conf, qtest::readFile(qtest::dataPath("dimer/dimer.conf")) + extraLines);
    }
    RunResult run(const std::string& algorithm, const std::vector<std::string>& extraArgs = {},
                  const std::vector<std::string>& env = {}, const qtest::RunOptions& options = {}) {
        std::vector<std::string> args = {"-c", conf, "-a", algorithm};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        args.insert(args.end(), {"dimAB", "qA+qB"});
        std::vector<std::string> all = {"VOSKAL_HOME=" + qtest::dataPath("dimer")};
        all.insert(all.end(), env.begin(), env.end());
        return qtest::runQuorvane(args, dir.path(), all, options);
    }
    std::string file(const std::string& name) const { return fileOrEmpty(dir.file(name)); }
};

// What of a run's output the engines finished: the records of the result file
// (two lines for each chain engine, one for the dimer line), the alignment lines,
// the complete XML reports, and the -o file.
struct Finished {
    int resultLines;
    int alignmentLines;
    int reports;
    bool finalLine;  // -o holds a final-result line (else the placeholder)
};

// Checks the end of a failed run: status, message, logs, and whole records only.
void expectFatalEnd(const FixtureRun& r, const RunResult& result, const std::string& message,
                    bool messageInErrorLog, const Finished& finished) {
    EXPECT_EQ(result.status, 255);
    // The message may follow a progress text on its line ("Threading ...").
    EXPECT_TRUE(endsWith(result.err, message + "\n")) << lastLine(result.err);
    const std::string errorLog = r.file("Corvanth_error.log");
    if (messageInErrorLog) {
        EXPECT_EQ(lastLine(errorLog), message);
    }
    EXPECT_TRUE(errorLog.empty() || errorLog.back() == '\n');
    EXPECT_EQ(r.file("Corvanth_cpu.log"), "");

    const std::string results = r.file("Corvanth_result.dat");
    EXPECT_EQ(qtest::splitLines(results).size(), static_cast<size_t>(finished.resultLines)) << results;
    EXPECT_TRUE(results.empty() || results.back() == '\n');
    const std::string alignments = r.file("Corvanth_align.dat");
    EXPECT_EQ(qtest::splitLines(alignments).size(), static_cast<size_t>(finished.alignmentLines));
    EXPECT_TRUE(alignments.empty() || alignments.back() == '\n');
    const std::string xml = r.file("Corvanth_threading.xml");
    EXPECT_EQ(countOf(xml, "<threading "), static_cast<size_t>(finished.reports));
    EXPECT_EQ(countOf(xml, "</threading>\n"), static_cast<size_t>(finished.reports));
    EXPECT_TRUE(xml.empty() || endsWith(xml, "</threading>\n"));
}

void expectOutputFile(const std::string& content, bool finalLine) {
    if (finalLine) {
        EXPECT_TRUE(std::regex_match(content, std::regex(kFinalLine))) << content;
    } else {
        EXPECT_EQ(content, kPlaceholder);
    }
}

// Every output that cannot be written, /dev/full in its place: the run ends at the
// first write to it, naming it and the system's reason.
TEST(OutputFailures, AFileThatCannotBeWrittenEndsTheRunNamingIt) {
    const std::string full = "No space left on device";
    const struct Case {
        const char* what;
        const char* linked;       // file of the working directory made a link to /dev/full
        bool outputOnDevFull;     // -o /dev/full (else -o out.txt)
        bool stdoutOnDevFull;
        const char* extraConf;
        std::string message;
        bool messageInErrorLog;
        Finished finished;
    } cases[] = {
        // The -o file takes the placeholder line before anything else is written.
        {"output file", nullptr, true, false, "", "cannot write to /dev/full: " + full, true, {0, 0, 0, false}},
        // The first lines of the error log are those of the skipped dimer lines.
        {"error log", "Corvanth_error.log", false, false, "", "cannot write to Corvanth_error.log: " + full, false,
         {0, 0, 0, false}},
        // A query without a prediction file is logged in SS_err.log.
        {"prediction log", "SS_err.log", false, false, "SSPath /nonexistent-prediction-folder\n", "cannot write to SS_err.log: " + full, true,
         {0, 0, 0, false}},
        {"result file", "Corvanth_result.dat", false, false, "", "cannot write to Corvanth_result.dat: " + full, true,
         {0, 0, 0, false}},
        {"alignment file", "Corvanth_align.dat", false, false, "", "cannot write to Corvanth_align.dat: " + full, true,
         {2, 0, 0, false}},
        {"XML report", "Corvanth_threading.xml", false, false, "",
         "cannot write to Corvanth_threading.xml: " + full, true, {2, 1, 0, false}},
        // Standard output fails when the run has written everything but its CPU line.
        {"standard output", nullptr, false, true, "", "cannot write to standard output: " + full, true,
         {5, 2, 2, true}},
        {"CPU log", "Corvanth_cpu.log", false, false, "", "cannot write to Corvanth_cpu.log: " + full, true,
         {5, 2, 2, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRun r(c.extraConf);
        if (c.linked) {
            ASSERT_EQ(symlink("/dev/full", r.dir.file(c.linked).c_str()), 0);
        }
        qtest::RunOptions options;
        if (c.stdoutOnDevFull) options.stdoutPath = "/dev/full";
        RunResult result = r.run("np", {"-o", c.outputOnDevFull ? "/dev/full" : "out.txt"}, {}, options);
        expectFatalEnd(r, result, c.message, c.messageInErrorLog, c.finished);
        if (!c.outputOnDevFull) expectOutputFile(r.file("out.txt"), c.finished.finalLine);
    }
}

// A closed standard output is one that cannot be written; nothing the program
// prints lands in a file that it opens in its place.
TEST(OutputFailures, AClosedStandardOutputEndsTheRun) {
    FixtureRun r;
    qtest::RunOptions options;
    options.closeStandardOutput = true;
    RunResult result = r.run("np", {"-o", "out.txt"}, {}, options);
    expectFatalEnd(r, result, "cannot write to standard output: Bad file descriptor", true, {5, 2, 2, true});
    expectOutputFile(r.file("out.txt"), true);
    EXPECT_EQ(r.file("Corvanth_error.log").find("threading between"), std::string::npos);
}

// The time limit's line goes to standard error when its log cannot be written:
// a device that takes nothing, or a file with room for part of the line only (the
// file-size limit of the run), which keeps none of it. The run waits at its dimer
// contact file, a named pipe that no one writes, until the limit of one second
// ends it.
TEST(OutputFailures, TheOutOfTimeLineGoesToStandardErrorWhenItsLogIsFull) {
    const std::string line = "threading out of time between waitAB and qA+qB, time limit 1 s\n";
    const std::string before = std::string(4089, 't') + "\n";
    const struct Case {
        const char* what;
        bool devFull;         // the log a link to /dev/full, else a file holding `before`
        long long room;       // bytes the line may add to the file before the limit
    } cases[] = {{"device", true, 0}, {"file with room for 6 bytes", false, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRun r;
        r.configure("PPIPath " + r.dir.path() + "\nMaxThreadTime 1\n");
        ASSERT_EQ(mkfifo(r.dir.file("waitAB.dimer").c_str(), 0644), 0);
        const std::string log = r.dir.file("Corvanth_out_of_time.log");
        qtest::RunOptions options;
        if (c.devFull) {
            ASSERT_EQ(symlink("/dev/full", log.c_str()), 0);
        } else {
            qtest::writeFile(log, before);
            options.fileSizeLimit = static_cast<long long>(before.size()) + c.room;
        }
        RunResult result = qtest::runQuorvane({"-c", r.conf, "-o", "out.txt", "waitAB", "qA+qB"}, r.dir.path(),
                                              {"VOSKAL_HOME=" + qtest::dataPath("dimer")}, options);
        EXPECT_EQ(result.status, 255);
        EXPECT_TRUE(endsWith(result.err, "\n" + line)) << result.err;
        if (!c.devFull) {
            EXPECT_EQ(qtest::readFile(log), before);
        }
        EXPECT_EQ(r.file("Corvanth_cpu.log"), "");
        expectOutputFile(r.file("out.txt"), false);
    }
}

// A file that takes only part of a record (here the file-size limit of the run,
// as a file system with a little room left would): the part is taken back out, and
// the file keeps exactly what it held before.
TEST(OutputFailures, ARecordThatDoesNotFitIsTakenBackOut) {
    const struct Case {
        const char* file;
        std::string before;    // what the file holds from earlier runs
        long long room;        // bytes the record may add before the limit
        Finished finished;
    } cases[] = {
        // A result record of chain engine 0 is about 280 bytes.
        {"Corvanth_result.dat", std::string(2000, 'r') + "\n", 100, {-1, 0, 0, false}},
        // Its XML report is about 1900 bytes; its result record and alignment line fit.
        {"Corvanth_threading.xml", "<threading>" + std::string(3000, 'x') + "</threading>\n", 1000,
         {2, 1, -1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FixtureRun r;
        qtest::writeFile(r.dir.file(c.file), c.before);
        qtest::RunOptions options;
        options.fileSizeLimit = static_cast<long long>(c.before.size()) + c.room;
        RunResult result = r.run("np", {"-o", "out.txt"}, {}, options);
        const std::string message = std::string("cannot write to ") + c.file + ": File too large";
        EXPECT_EQ(result.status, 255);
        EXPECT_TRUE(endsWith(result.err, message + "\n")) << lastLine(result.err);
        EXPECT_EQ(lastLine(r.file("Corvanth_error.log")), message);
        EXPECT_EQ(r.file(c.file), c.before);
        EXPECT_EQ(r.file("Corvanth_cpu.log"), "");
        if (c.finished.resultLines >= 0) {
            EXPECT_EQ(qtest::splitLines(r.file("Corvanth_result.dat")).size(),
                      static_cast<size_t>(c.finished.resultLines));
        }
        if (c.finished.reports >= 0) {
            EXPECT_EQ(r.file("Corvanth_threading.xml"), "");
        }
        EXPECT_EQ(qtest::splitLines(r.file("Corvanth_align.dat")).size(),
                  static_cast<size_t>(c.finished.alignmentLines));
        expectOutputFile(r.file("out.txt"), false);
    }
}

// Backbone atoms N, CA, C, O and CB of residues 30-66 (the fixture templates' residue
// numbers), chain blank as the template names carry no chain letter; the CA of
// residue `bad` gets the x coordinate `badX` as written.
std::string pdbFile(int bad, const std::string& badX) {
    std::string out;
    int serial = 1;
    const char* atoms[] = {"N", "CA", "C", "O", "CB"};
    for (int number = 30; number <= 66; ++number)
        for (const char* atom : atoms) {
            char line[128];
            snprintf(line, sizeof line, "ATOM  %5d  %-3s ALA  %4d    %8.3f%8.3f%8.3f  1.00 20.00\n", serial++, atom,
                     number, 1.0, 2.0, 3.0);
            std::string text = line;
            if (number == bad && std::string(atom) == "CA") text.replace(30, 8, std::string(8 - badX.size(), ' ') + badX);
            out += text;
        }
    return out + "END\n";
}

// A coordinate that is not finite in the backbone model of chain 1's report ends
// the run while that report is being put together: nothing of chain engine 1 is
// written, and the report file holds chain engine 0's report, closed.
TEST(OutputFailures, AFatalCheckInTheXmlReportLeavesNoOpenRecord) {
    FixtureRun r;
    const std::string pdb = r.dir.file("pdb");
    ASSERT_EQ(mkdir(pdb.c_str(), 0755), 0);
    r.configure("OutputBackbone Yes\nPDBPath " + pdb + "\n");
    qtest::writeFile(pdb + "/dimA.pdb", pdbFile(0, ""));
    qtest::writeFile(pdb + "/dimB.pdb", pdbFile(40, "nan"));
    for (const char* algorithm : {"np", "nc"}) {
        SCOPED_TRACE(algorithm);
        for (const char* name : {"Corvanth_result.dat", "Corvanth_align.dat", "Corvanth_threading.xml", "out.txt",
                                 "Corvanth_error.log", "Corvanth_cpu.log"})
            unlink(r.dir.file(name).c_str());
        RunResult result = r.run(algorithm, {"-o", "out.txt"});
        // Line 52 of dimB.pdb: residue 40 is the eleventh residue, its CA the second atom.
        const std::string message = pdb + "/dimB.pdb:52: number \"nan\" is not finite";
        expectFatalEnd(r, result, message, false, {2, 1, 1, true});
        expectOutputFile(r.file("out.txt"), true);
        EXPECT_NE(r.file("Corvanth_threading.xml").find("<pdbBackbone>\nATOM"), std::string::npos);
    }
}

// Memory that runs out (made to at a known point by the test hook) ends the run
// naming the mode or engine, the template and the query, what was being done and,
// for the solver, the model's size.
TEST(OutOfMemory, EndsTheRunNamingWhatWasBeingDone) {
    const struct Case {
        const char* algorithm;
        bool example;            // the example complex 4pouAB (solved by the solver library)
        const char* hook;        // where the allocation fails
        std::string message;     // regular expression of the message
        Finished finished;
    } cases[] = {
        {"np", false, "Quorvane: reading the command line", "Quorvane: out of memory while reading the command line",
         {0, 0, 0, false}},
        {"np", false, "local mode (template dimAB, query qA+qB): loading",
         "local mode \\(template dimAB, query qA\\+qB\\): out of memory while loading the scoring tables",
         {0, 0, 0, false}},
        {"np", false, "local mode (template dimAB, query qA+qB): reading template dimB",
         "local mode \\(template dimAB, query qA\\+qB\\): out of memory while reading template dimB",
         {0, 0, 0, false}},
        {"np", false, "DPALIGNMENT (template dimA, query qA): setting up",
         "DPALIGNMENT \\(template dimA, query qA\\): out of memory while setting up the threading", {0, 0, 0, false}},
        {"nc", false, "NoCoreALIGNMENT (template dimB, query qB): scoring",
         "NoCoreALIGNMENT \\(template dimB, query qB\\): out of memory while scoring the alignment and writing its "
         "results",
         {2, 1, 1, true}},
        {"global", false, "NoCoreALIGNMENT (template dimA, query qA): re-scoring",
         "NoCoreALIGNMENT \\(template dimA, query qA\\): out of memory while re-scoring the alignment and writing "
         "its results",
         {4, 2, 2, true}},
        {"ip", true, "IPALIGNMENT (template 4pouB, query 4pouB): solving",
         "IPALIGNMENT \\(template 4pouB, query 4pouB\\): out of memory while solving the integer program "
         "\\([0-9]+ columns, [0-9]+ rows, [0-9]+ coefficients\\)",
         {0, 0, 0, false}},
        {"global", true, "global mode (template 4pouAB, query 4pouA+4pouB): solving",
         "global mode \\(template 4pouAB, query 4pouA\\+4pouB\\): out of memory while solving the integer program "
         "\\([0-9]+ columns, [0-9]+ rows, [0-9]+ coefficients\\)",
         {0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        FixtureRun r;
        const std::string hook = std::string("QUORVANE_TEST_OUT_OF_MEMORY=") + c.hook;
        RunResult result;
        if (c.example) {
            result = qtest::runQuorvane({"-c", qtest::examplePath("VOSKAL.conf"), "-a", c.algorithm, "-o", "out.txt",
                                         "4pouAB", "4pouA+4pouB"},
                                        r.dir.path(), {"VOSKAL_HOME=" + qtest::examplePath(""), hook});
        } else {
            result = r.run(c.algorithm, {"-o", "out.txt"}, {hook});
        }
        // The message is the whole last line of the error log; on standard error it
        // may follow a progress text.
        const std::string errorLog = r.file("Corvanth_error.log");
        const bool beforeConfiguration = std::string(c.hook).rfind("Quorvane:", 0) == 0;
        const std::string message = beforeConfiguration ? lastLine(result.err) : lastLine(errorLog);
        EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
        expectFatalEnd(r, result, message, !beforeConfiguration, c.finished);
        // Before the scoring tables are loaded the -o file is not yet made.
        if (beforeConfiguration || std::string(c.hook).find("loading") != std::string::npos) {
            EXPECT_FALSE(qtest::fileExists(r.dir.file("out.txt")));
        } else {
            expectOutputFile(r.file("out.txt"), c.finished.finalLine);
        }
    }
}

// The message of memory that runs out goes whole to standard error; an error log
// with room for part of it only (the file-size limit of the run, as a file system
// with a little room left would) keeps none of it.
TEST(OutOfMemory, AnErrorLogWithoutRoomForTheMessageKeepsNoneOfIt) {
    FixtureRun r;
    const std::string before = std::string(4089, 'e') + "\n";
    qtest::writeFile(r.dir.file("Corvanth_error.log"), before);
    qtest::RunOptions options;
    options.fileSizeLimit = static_cast<long long>(before.size()) + 6;
    RunResult result =
        r.run("np", {"-o", "out.txt"},
              {"QUORVANE_TEST_OUT_OF_MEMORY=local mode (template dimAB, query qA+qB): loading"}, options);
    expectFatalEnd(r, result,
                   "local mode (template dimAB, query qA+qB): out of memory while loading the scoring tables", false,
                   {0, 0, 0, false});
    EXPECT_EQ(r.file("Corvanth_error.log"), before);
}

}  // namespace

// End-to-end runs of the dimer threading: the real binary in a fresh working
// directory on the fixture complex of tests/data/dimer (two chain templates of 37
// residues, see its README.md), in each algorithm, and on the example complexes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qtest::RunResult;
using qtest::countOf;
using qtest::kPlaceholder;
using qtest::startsWith;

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
        EXPECT_EQ(countOf(r.err, "ppiscore"), 2u);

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
        EXPECT_EQ(countOf(xml, "</threading>"), 2u);
        EXPECT_EQ(countOf(xml, "<alignmentType>" + a.className + "</alignmentType>"), 2u);
        EXPECT_EQ(countOf(xml, "<pairwise>" + a.pairwise + "</pairwise>"), 2u);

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
        EXPECT_EQ(countOf(r.err, "ppiscore"), 0u);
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

// ---------------------------------------------------------------- time limit

// A run of the program started without waiting for it; its standard output goes
// to a file of its working directory, its standard error to another or, with
// errPipe, to a pipe of 64 KiB that only the test reads (readErrToEnd), so that
// the run blocks in its writes once the pipe is full. With limited, it may write
// at most 1 GiB to a file and use at most ten minutes of CPU time (a guard for
// runs that the test stops itself). A stackLimit of 0 or more becomes the run's
// stack limit, the hard limit raised to it where this process may; where it may
// not and the hard limit is lower, the run's limit is the hard limit (the limit a
// run has can be read from /proc/<pid>/limits). Below 0 the run keeps this
// process's stack limit.
class StartedRun {
public:
    StartedRun(const std::vector<std::string>& args, const std::string& workDir, const std::vector<std::string>& env,
               bool limited, bool errPipe = false, long long stackLimit = -1)
        : outPath_(workDir + "/.started_stdout"), errPath_(workDir + "/.started_stderr") {
        qtest::RunCommand command(args, env);
        int pipeEnds[2] = {-1, -1};
        if (errPipe) {
            if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
                ADD_FAILURE() << "cannot create the standard-error pipe";
                return;
            }
            fcntl(pipeEnds[0], F_SETPIPE_SZ, 1 << 16);
        }
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(workDir.c_str()) != 0) _exit(127);
            const int o = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = errPipe ? pipeEnds[1] : open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            dup2(o, 1);
            dup2(e, 2);
            dup2(in, 0);
            if (limited) {
                const rlimit fileSize{1L << 30, 1L << 30}, cpu{600, 600};
                setrlimit(RLIMIT_FSIZE, &fileSize);
                setrlimit(RLIMIT_CPU, &cpu);
            }
            if (stackLimit >= 0) {
                rlimit current{};
                getrlimit(RLIMIT_STACK, &current);
                const rlim_t wanted = static_cast<rlim_t>(stackLimit);
                const rlimit raised{wanted, std::max(current.rlim_max, wanted)};
                const rlimit withinHard{std::min(wanted, current.rlim_max), current.rlim_max};
                if (setrlimit(RLIMIT_STACK, &raised) != 0) setrlimit(RLIMIT_STACK, &withinHard);
            }
            execve(command.argv()[0], command.argv(), command.envp());
            _exit(127);
        }
        if (errPipe) {
            close(pipeEnds[1]);
            errPipe_ = pipeEnds[0];
        }
    }
    ~StartedRun() {
        stop();
        if (errPipe_ >= 0) close(errPipe_);
    }

    pid_t pid() const { return pid_; }
    // True while the process has not ended.
    bool running() {
        if (pid_ <= 0) return false;
        if (!done_ && waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return !done_;
    }
    // Ends the process (SIGKILL) unless it has ended, and waits for it.
    void stop() {
        if (pid_ <= 0 || !running()) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        done_ = true;
    }
    // Waits for the process to end; its exit status (0..255), -1 when it did not exit.
    int wait() {
        if (pid_ > 0 && !done_ && waitpid(pid_, &status_, 0) == pid_) done_ = true;
        return done_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string out() const { return qtest::readFile(outPath_); }
    std::string err() const { return qtest::readFile(errPath_); }
    // With errPipe: reads the pipe until the process has ended and returns it all.
    std::string readErrToEnd() {
        std::string text;
        char buffer[1 << 16];
        while (errPipe_ >= 0) {
            const ssize_t n = read(errPipe_, buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        return text;
    }

private:
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
    int errPipe_ = -1;
};

// The text of /proc/<pid>/status, read at once.
std::string processStatus(pid_t pid) { return qtest::readFile("/proc/" + std::to_string(pid) + "/status"); }

// A field of such a text ("State", "SigBlk", ...): its value, empty when there is
// none.
std::string statusField(const std::string& status, const std::string& field) {
    const std::string text = "\n" + status;
    const size_t at = text.find("\n" + field + ":\t");
    if (at == std::string::npos) return "";
    const size_t from = at + field.size() + 3;
    return text.substr(from, text.find('\n', from) - from);
}

// The soft stack limit of a process in bytes, read from /proc/<pid>/limits: -1 when
// unlimited, 0 when it cannot be read.
long long stackLimit(pid_t pid) {
    const std::string text = qtest::readFile("/proc/" + std::to_string(pid) + "/limits");
    const std::string field = "Max stack size";
    const size_t at = text.find(field);
    if (at == std::string::npos) return 0;
    const char* soft = text.c_str() + at + field.size();
    while (*soft == ' ') ++soft;
    if (strncmp(soft, "unlimited", 9) == 0) return -1;
    return atoll(soft);
}

// True when the process sleeps in a write to its standard error (descriptor 2),
// read from /proc/<pid>/syscall: the number of the system call and its arguments
// while it sleeps in one, "running" while it runs.
bool sleepsWritingStandardError(pid_t pid) {
    const std::string text = qtest::readFile("/proc/" + std::to_string(pid) + "/syscall");
    char* end = nullptr;
    const long number = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || number != SYS_write) return false;
    return strtoul(end, nullptr, 16) == STDERR_FILENO;
}

// Why /proc/<pid>/syscall cannot be read for a child process here; empty when it
// can. Kernels built without it do not provide the file, and hardened kernels and
// some containers refuse it.
std::string syscallFileUnreadable() {
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return std::string("no child process could be started: ") + strerror(errno);
    if (child == 0) {
        pause();
        _exit(0);
    }
    const std::string path = "/proc/" + std::to_string(child) + "/syscall";
    std::string reason;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        reason = path + " cannot be opened: " + strerror(error);
    } else {
        char text[256];
        const ssize_t n = read(fd, text, sizeof text);
        const int error = errno;
        if (n < 0) reason = path + " cannot be read: " + strerror(error);
        if (n == 0) reason = path + " is empty";
        close(fd);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return reason;
}

// Whether the signal mask of a /proc status field (hexadecimal) holds SIGALRM.
bool holdsAlarm(const std::string& mask) {
    return !mask.empty() && ((std::strtoull(mask.c_str(), nullptr, 16) >> (SIGALRM - 1)) & 1) != 0;
}

// A configuration whose template, query, prediction, PSM and dimer-file
// directories are all dir, with the example's scoring tables and no weight file;
// extra lines follow.
std::string directoryConfig(const std::string& dir, const std::string& extra) {
    return "TemplatePath " + dir + "\nSeqPath " + dir + "\nSSPath " + dir + "\nPSMPath " + dir + "\nPPIPath " + dir +
           "\nParamPath " + qtest::examplePath("params") +
           "\nUsePSP No\nUsePSM No\nUseVolume No\nUseDistanceDependentContact No\n" + extra;
}

// What a run of directoryConfig prints on standard error before the time limit is
// armed: the three pair tables as they are read.
std::string tableLoadingLines() {
    const std::string params = qtest::examplePath("params") + "/";
    return "InputPairTable: " + params + "pairwise.param\nInputPairTable: " + params +
           "ppi_pairwise.param\nInputPairTable: " + params + "gonnet.param\n";
}

// The run stops at a known point: its dimer contact file is a named pipe that no
// one writes, so reading it, the first step after the limit is armed, waits until
// the limit ends the run. Everything printed before the limit was armed is there
// exactly once, nothing after; the output file keeps its placeholder line; no CPU
// line is written.
TEST_F(DimerRun, TimeLimitEndsTheRun) {
    const std::string dir = tmp->path();
    ASSERT_EQ(mkfifo(tmp->file("waitAB.dimer").c_str(), 0644), 0);
    qtest::writeFile(tmp->file("run.conf"), directoryConfig(dir, "MaxThreadTime 1\n"));
    RunResult r = qtest::runQuorvane({"-c", "run.conf", "-o", "out.txt", "waitAB", "qA+qB"}, dir,
                                     {"VOSKAL_HOME=" + dir});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(file("Corvanth_out_of_time.log"), "threading out of time between waitAB and qA+qB, time limit 1 s\n");
    EXPECT_TRUE(startsWith(r.out, "*********\n")) << r.out;
    EXPECT_EQ(afterSummary(r.out), "threading between waitAB (template) and qA+qB (sequence)\n");
    EXPECT_EQ(r.err, tableLoadingLines());
    EXPECT_EQ(file("out.txt"), kPlaceholder);
    EXPECT_EQ(file("Corvanth_cpu.log"), "");
    EXPECT_EQ(file("Corvanth_error.log"), "");
}

// The limit strikes while global mode writes its contact-score lines through the
// program's own buffer, at a point the test chooses: the run's standard error is
// a pipe that the test does not read, so the run blocks writing out its buffer
// once the pipe is full, with the alarm signal blocked; the test then sends the
// alarm signal itself (the configured limit, 3600 s, never strikes during the
// test), sees it wait, and reads the pipe. The buffer goes out whole and the
// handler ends the run.
// What the run printed on both streams is exactly the beginning of what the same
// run prints without a limit, and it ends among the contact-score lines.
//
// The complex: two chains of 60 residues whose first 50 contact their partners,
// so that each chain has one interface core of 51 residues (the marked run and
// the residue after it); queries of 80 residues give each core 80 - 51 + 1 = 30
// placements (the filters are off), and the 30 x 30 placement pairs times 50
// residue contacts make 45000 contact energies, one line each (about 2.4 MB),
// far more than the pipe and the buffer (64 KiB each) hold.
TEST_F(DimerRun, TimeLimitDuringTheContactScores) {
    // The test sees the run block by reading /proc/<pid>/syscall.
    const std::string unreadable = syscallFileUnreadable();
    if (!unreadable.empty()) GTEST_SKIP() << "the test cannot see where the run blocks: " << unreadable;
    const char* letters = "ARNDCQEGHILKMFPSTWYV";
    const std::string dir = tmp->path();
    for (const char* chain : {"bigA", "bigB"}) {
        std::string fssp;
        for (int i = 0; i < 60; ++i) {
            char line[160];
            snprintf(line, sizeof line, "RES 5 %c %d C 50 %.3f 0.000 0.000 %.3f 1.000 0.000\n", letters[i % 20],
                     i + 1, 3.8 * i, 3.8 * i);
            fssp += line;
        }
        qtest::writeFile(tmp->file(std::string(chain) + ".fssp"), fssp);
    }
    std::string query, ss2 = "# PSIPRED VFORMAT\n\n";
    for (int i = 0; i < 80; ++i) {
        query += letters[(i * 7) % 20];
        char line[64];
        snprintf(line, sizeof line, "%4d %c C   0.300  0.300  0.400\n", i + 1, query.back());
        ss2 += line;
    }
    qtest::writeFile(tmp->file("qBig.seq"), ">qBig\n" + query + "\n");
    qtest::writeFile(tmp->file("qBig.ss2"), ss2);
    std::string contacts = "INTERACTION between bigA and bigB\n";
    for (int i = 1; i <= 50; ++i)
        contacts += "ALA " + std::to_string(i) + " bigA ALA " + std::to_string(i) + " bigB 3.0\n";
    qtest::writeFile(tmp->file("bigAB.dimer"), contacts);
    const std::string filters = "FitFilter No\nSSFilter No\n";
    qtest::writeFile(tmp->file("limited.conf"), directoryConfig(dir, filters + "MaxThreadTime 3600\n"));
    qtest::writeFile(tmp->file("unlimited.conf"), directoryConfig(dir, filters + "MaxThreadTime 0\n"));
    const std::vector<std::string> env = {"VOSKAL_HOME=" + dir};
    const std::string contactLine = "posterior and prior energies are ";

    // The whole run without a limit. The interfacial energy prints the same kind
    // of line once per aligned contact, each followed by its "ppiscore" line.
    ASSERT_EQ(mkdir(tmp->file("unlimited").c_str(), 0755), 0);
    RunResult full = qtest::runQuorvane(
        {"-c", tmp->file("unlimited.conf"), "-a", "global", "-o", "out.txt", "bigAB", "qBig+qBig"},
        tmp->file("unlimited"), env);
    ASSERT_EQ(full.status, 0) << full.err.substr(0, 2000);
    const size_t phaseStart = full.err.find("Threading ...");
    ASSERT_NE(phaseStart, std::string::npos);
    const size_t phaseEnd = full.err.find("ppiscore = ");
    ASSERT_NE(phaseEnd, std::string::npos);
    EXPECT_EQ(countOf(full.err.substr(phaseStart, phaseEnd - phaseStart), contactLine), 45000u + 1);

    ASSERT_EQ(mkdir(tmp->file("limited").c_str(), 0755), 0);
    StartedRun limited({"-c", tmp->file("limited.conf"), "-a", "global", "-o", "out.txt", "bigAB", "qBig+qBig"},
                       tmp->file("limited"), env, true, true);
    // Wait until the run sleeps writing its standard error: the pipe is full, and
    // the run is writing out the buffer that the contact scores fill (it writes far
    // less before them), with the alarm signal blocked; it stays so until the test
    // reads the pipe. The bound only keeps a broken run from hanging the test.
    bool blocked = false;
    for (int waited = 0; !blocked && limited.running() && waited < 300000; waited += 5) {
        blocked = sleepsWritingStandardError(limited.pid());
        if (!blocked) usleep(5000);
    }
    ASSERT_TRUE(blocked) << "the run did not block writing its standard error";
    EXPECT_TRUE(holdsAlarm(statusField(processStatus(limited.pid()), "SigBlk")))
        << "the alarm signal is not blocked in the write";
    ASSERT_EQ(kill(limited.pid(), SIGALRM), 0);
    EXPECT_TRUE(holdsAlarm(statusField(processStatus(limited.pid()), "ShdPnd"))) << "the alarm waits for the write";
    const std::string err = limited.readErrToEnd();
    const std::string out = limited.out();
    EXPECT_EQ(limited.wait(), 255) << err.substr(0, 2000);

    const std::string limitedDir = tmp->path() + "/limited/";
    EXPECT_EQ(qtest::readFile(limitedDir + "Corvanth_out_of_time.log"),
              "threading out of time between bigAB and qBig+qBig, time limit 3600 s\n");
    EXPECT_EQ(qtest::readFile(limitedDir + "out.txt"), kPlaceholder);
    EXPECT_EQ(qtest::readFile(limitedDir + "Corvanth_cpu.log"), "");
    EXPECT_TRUE(startsWith(err, tableLoadingLines())) << err.substr(0, 2000);
    EXPECT_TRUE(startsWith(full.err, err)) << "standard error differs from the run without a limit";
    EXPECT_TRUE(startsWith(full.out, out)) << out << "\n----\n" << full.out;
    EXPECT_NE(out.find("threading between bigAB (template) and qBig+qBig (sequence)\n"), std::string::npos);
    // The limit struck among the contact scores: after some of their lines, before
    // the last, and between two lines.
    ASSERT_GT(err.size(), phaseStart);
    const size_t written = countOf(err.substr(phaseStart), contactLine);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 45000u);
    EXPECT_EQ(err.find("ppiscore = "), std::string::npos);
    EXPECT_EQ(err.back(), '\n');
}

// MaxThreadTime 0 or below installs no time-limit handler (and arms no alarm);
// above 0 it does. Whether the alarm signal has a handler is read from the
// process status while the run waits at a known point after the limit would have
// been armed: its dimer contact file and its first query file are named pipes,
// and the test opens the first one for writing once the run opens it for reading.
TEST_F(DimerRun, NoTimeLimitAtZeroOrBelow) {
    const std::string dir = tmp->path();
    ASSERT_EQ(mkfifo(tmp->file("waitAB.dimer").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(tmp->file("waitQ.seq").c_str(), 0644), 0);
    for (const char* limit : {"0", "-1", "3600"}) {
        SCOPED_TRACE(std::string("MaxThreadTime ") + limit);
        qtest::writeFile(tmp->file("run.conf"), directoryConfig(dir, std::string("MaxThreadTime ") + limit + "\n"));
        StartedRun run({"-c", "run.conf", "waitAB", "waitQ+waitQ"}, dir, {"VOSKAL_HOME=" + dir}, true);
        // Wait for the run to open the contact file for reading.
        int pipe = -1;
        for (int waited = 0; pipe < 0 && run.running() && waited < 60000; waited += 10) {
            pipe = open(tmp->file("waitAB.dimer").c_str(), O_WRONLY | O_NONBLOCK);
            if (pipe < 0) usleep(10000);
        }
        ASSERT_GE(pipe, 0) << "the run did not reach its dimer contact file\n" << run.err();
        // The run now waits for the pipe's text or at its first query file.
        const std::string caught = statusField(processStatus(run.pid()), "SigCgt");
        ASSERT_FALSE(caught.empty());
        EXPECT_EQ(holdsAlarm(caught), atoi(limit) > 0) << caught;
        run.stop();
        close(pipe);
        EXPECT_FALSE(qtest::fileExists(tmp->file("Corvanth_out_of_time.log")));
    }
}

// The stack is set aside once the configuration is read (1 MiB, at most a quarter
// of the stack's limit), so that it never has to grow later, when the address
// space may be used up: a stack that cannot grow ends the process with a
// segmentation fault, not with the out-of-memory message. The stack's size is read
// from the process status once the run has printed its heading line, which
// follows; the run then waits at its dimer contact file, a named pipe that no one
// opens for writing.
//
// A fresh process's stack is about 132 KiB, so a quarter of a small limit (128 KiB
// under 512 KiB) would be reached without anything set aside. The run is given a
// stack limit of 8 MiB, the usual default, under which 1 MiB is set aside; where
// the hard limit keeps the run's limit below 4 MiB, the size read could not tell,
// and the test is skipped.
TEST_F(DimerRun, TheStackIsSetAsideBeforeTheRunReadsItsInputs) {
    const std::string dir = tmp->path();
    ASSERT_EQ(mkfifo(tmp->file("waitAB.dimer").c_str(), 0644), 0);
    qtest::writeFile(tmp->file("run.conf"), directoryConfig(dir, "MaxThreadTime 0\n"));
    const long long kSetAside = 1 << 20;
    StartedRun run({"-c", "run.conf", "waitAB", "qA+qB"}, dir, {"VOSKAL_HOME=" + dir}, true, false, 8LL << 20);
    const std::string heading = "threading between waitAB (template) and qA+qB (sequence)\n";
    for (int waited = 0; run.running() && run.out().find(heading) == std::string::npos && waited < 60000;
         waited += 10)
        usleep(10000);
    ASSERT_NE(run.out().find(heading), std::string::npos) << run.err();
    ASSERT_TRUE(run.running()) << run.err();
    const std::string size = statusField(processStatus(run.pid()), "VmStk");  // "    1028 kB"
    const long long limit = stackLimit(run.pid());
    run.stop();
    ASSERT_NE(limit, 0) << "the run's stack limit cannot be read";
    if (limit > 0 && limit < 4 * kSetAside)
        GTEST_SKIP() << "the hard stack limit keeps the run's limit at " << limit / 1024
                     << " KiB: a quarter of it need not exceed a fresh process's stack";
    EXPECT_GE(atoll(size.c_str()) * 1024, kSetAside) << size;
}

// ---------------------------------------------------------------- -f and global re-scoring

// -f names a sub-directory of the template directory, where the chain templates
// are read, and, when longer than two characters, renames the result and
// alignment files to "<stem>_result.dat" and "<stem>_align.dat".
TEST_F(DimerRun, ResultStemNamesTemplateDirectoryAndResultFiles) {
    struct StemCase {
        std::string stem, resultFile, alignFile;
    };
    const StemCase cases[] = {
        {"run1", "run1_result.dat", "run1_align.dat"},
        {"ab", "Corvanth_result.dat", "Corvanth_align.dat"},  // two characters: names kept
    };
    for (const StemCase& c : cases) {
        SCOPED_TRACE(c.stem);
        fresh();
        const std::string conf = std::regex_replace(qtest::readFile(qtest::dataPath("dimer/dimer.conf")),
                                                    std::regex("\nTemplatePath[^\n]*"),
                                                    "\nTemplatePath " + tmp->file("templates"));
        const std::string sub = tmp->file("templates/" + c.stem);
        ASSERT_EQ(system(("mkdir -p " + sub).c_str()), 0);
        for (const char* t : {"dimA.fssp", "dimB.fssp"})
            qtest::writeFile(sub + "/" + t, qtest::readFile(qtest::dataPath(std::string("dimer/templates/") + t)));
        qtest::writeFile(tmp->file("stem.conf"), conf);
        RunResult r = qtest::runQuorvane({"-c", "stem.conf", "-a", "np", "-f", c.stem, "dimAB", "qA+qB"}, tmp->path(),
                                         {"VOSKAL_HOME=" + qtest::dataPath("dimer")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(afterSummary(r.out), dimerProgress("qA+qB", "-18.3"));
        std::vector<std::string> result = lines(c.resultFile);
        ASSERT_EQ(result.size(), 5u);
        EXPECT_EQ(result[4].substr(0, 20), "dimAB\tqA+qB\tlocalPPI");
        EXPECT_EQ(lines(c.alignFile).size(), 2u);
        std::vector<std::string> names = files();
        for (const std::string other : {"Corvanth_result.dat", "Corvanth_align.dat"}) {
            if (other != c.resultFile && other != c.alignFile) {
                EXPECT_EQ(std::count(names.begin(), names.end(), other), 0) << other;
            }
        }
    }
}

// Global mode re-scores both chains in steps: re-scoring engine 0 and then 1 are
// created and initialised, given their alignments, then post-processed, 0 before
// 1. At debug level 2 each initialisation prints "computing fitness score..." and
// each post-processing "alignment score=..." on standard output; the chain engines
// print the first line too, earlier. The re-scoring records follow the chain
// engines' records in chain order.
TEST_F(DimerRun, GlobalModeRescoresBothChainsStepByStep) {
    std::string conf = qtest::readFile(qtest::dataPath("global/global.conf"));
    conf = std::regex_replace(conf, std::regex("\ndebug_level[^\n]*"), "\ndebug_level 2");
    qtest::writeFile(tmp->file("debug.conf"), conf);
    RunResult r = qtest::runQuorvane({"-c", "debug.conf", "-a", "global", "glbAB", "gqA+gqB"}, tmp->path(),
                                     {"VOSKAL_HOME=" + qtest::dataPath("global")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> steps;
    for (const std::string& line : qtest::splitLines(r.out))
        if (line == "computing fitness score..." || line.compare(0, 16, "alignment score=") == 0)
            steps.push_back(line.substr(0, 9));
    EXPECT_EQ(steps, (std::vector<std::string>{"computing", "computing", "computing", "computing", "alignment",
                                               "alignment"}));
    EXPECT_EQ(countOf(r.err, "Calculating fitness score\n"), 4u);
    std::vector<std::string> result = lines("Corvanth_result.dat");
    ASSERT_EQ(result.size(), 9u);
    const char* prefixes[] = {"glbA\tgqA\tNOPAIR+", "glbB\tgqB\tNOPAIR+", "glbA\tgqA\tNoCoreAlign",
                              "glbB\tgqB\tNoCoreAlign"};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(result[2 * k].compare(0, strlen(prefixes[k]), prefixes[k]), 0) << result[2 * k];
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
            EXPECT_EQ(countOf(file("Corvanth_cpu.log"), "\n"), 1u);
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

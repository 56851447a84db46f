// Times global mode on a real complex and shows how the joint problem grows with
// the query length: for each case it reports the set-up (queries, interface
// templates, contact matrices, chain engines), the joint model's size (joint
// cores, contacting core pairs, inter-chain contact energies computed, entries of
// the contact score matrices, x and y columns, rows and coefficients of the integer
// program), the time to build the joint tables, the time to solve them, and the
// peak resident memory of the case.
//
// Case 1 threads the complex's own queries. Case r > 1 threads queries made of the
// query sequence repeated r times (cut at 1199 residues; written to a scratch
// folder, without profile or prediction, so they are one-hot queries): the
// templates and their interface cores stay, the placements of every core grow
// with the query, so the contact score matrices and the y columns grow with the
// square of the query length.
//
//   bench_global EXAMPLES_DIR [DIMER QUERY0+QUERY1 [REPEAT ...]]
//   default: 1vfbAB 1vfbA+1vfbB 1 2 4
//   BENCH_GLOBAL_LIMIT=seconds ends a case after that long (default 600)
//
// Each case runs in a child process (so that its peak memory is its own) with
// standard output and standard error sent to /dev/null: the millions of contact
// energy lines cost what they cost in a real run writing to a file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DPalignment.h"
#include "PPIGlobalAlignment.h"
#include "config.h"
#include "mip.h"
#include "param.h"
#include "seq.h"
#include "template.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Peak resident memory of this process so far, in MiB (VmHWM).
double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return atof(line.c_str() + 6) / 1024.0;
    return -1;
}

std::string readSequence(const std::string& path) {
    std::ifstream in(path);
    std::string line, letters;
    while (std::getline(in, line)) {
        if (line.find('>') != std::string::npos) continue;
        for (char c : line)
            if (isalpha(static_cast<unsigned char>(c))) letters += c;
    }
    return letters;
}

// Runs one case in this (child) process and writes its figures to out.
void runCase(const std::string& examples, const std::string& dimer, const std::string& pair, int repeat,
             const std::string& scratch, int out) {
    if (chdir(scratch.c_str()) != 0) _exit(2);
    setenv("VOSKAL_HOME", examples.c_str(), 1);
    Config* conf = new Config((examples + "/VOSKAL.conf").c_str());
    conf->configure();
    const std::string templatePath = conf->TemplatePath;
    conf->setTemplatePath(templatePath.c_str(), "fssp");
    conf->debug_level = 0;
    conf->MaxThreadTime = 0;
    ::config = conf;

    std::string queryPair = pair;
    if (repeat > 1) {
        // Longer one-hot queries in the scratch folder.
        const size_t plus = pair.find('+');
        const std::string names[2] = {pair.substr(0, plus), pair.substr(plus + 1)};
        const std::string dir = scratch + "/";
        queryPair.clear();
        for (int k = 0; k < 2; ++k) {
            const std::string letters = readSequence(examples + "/queries/" + names[k] + ".seq");
            std::string longer;
            for (int r = 0; r < repeat; ++r) longer += letters;
            if (longer.size() > static_cast<size_t>(SEQUENCE::MAX_LENGTH)) longer.resize(SEQUENCE::MAX_LENGTH);
            const std::string name = names[k] + "x" + std::to_string(repeat);
            std::ofstream(dir + name + ".seq") << ">" << name << "\n" << longer << "\n";
            queryPair += (k ? "+" : "") + name;
        }
        conf->SeqPath = dir;
        conf->PSPPath = dir;
        conf->SSPath = dir;
    }

    CParam* param = new CParam();
    param->config = conf;
    param->LoadTables();

    std::vector<char> tname(dimer.begin(), dimer.end()), qpair(queryPair.begin(), queryPair.end());
    tname.push_back('\0');
    qpair.push_back('\0');
    PPIGLOBALALIGNMENT* ppi = new PPIGLOBALALIGNMENT(tname.data(), qpair.data(), param, conf);
    ppi->LoadPPI((conf->PPIPath + dimer + ".dimer").c_str());

    const auto t0 = Clock::now();
    ppi->Initialize();
    const double setup = seconds(t0, Clock::now());
    const double setupPeak = peakMiB();
    if (!ppi->CheckJointProblem()) {
        dprintf(out, "%-6d joint problem not built\n", repeat);
        return;
    }
    ppi->BuildJointProblem();
    const double builtPeak = peakMiB();
    // The integer program's size, counted by a MIP4 over the joint tables before
    // the solve (so that a case whose solve outlasts the limit still reports it).
    {
        PPIGLOBALALIGNMENT::JointProblem& P = *ppi->joint;
        MIP4 mip;
        mip.config = conf;
        mip.InitializeGraph(P.coreIndex, P.coreNum);
        mip.MapDomainSize(P.domainSize);
        mip.MapScore(P.single, P.pair);
        mip.MapCoreAlignRanges(P.ranges);
        mip.MapLinkGraph(P.linkGraph);
        mip.MapDomainBoundary(P.domainLU);
        mip.Initialize();
        int maxDomain = 0;
        for (int j = 0; j < P.coreNum; ++j) maxDomain = std::max(maxDomain, P.domainSize[j]);
        const PPIGLOBALALIGNMENT::JointStats& s = ppi->stats;
        dprintf(out, "%-6d %4d+%-4d %3d %5d %4d %10ld %11ld %8d %10d %10d %11d %8.2f %8.2f %9.1f %9.1f\n", repeat,
                ppi->MySequence(0)->length, ppi->MySequence(1)->length, s.coreNum, maxDomain, s.contactPairs,
                s.contactScoreCalls, s.pairEntries, mip.x_variable_num, mip.y_variable_num, mip.maxRowNum,
                mip.maxConstraintCoeffNum, setup, s.buildSeconds, setupPeak, builtPeak);
    }
    ppi->SolveJointProblem();
    ppi->FreeJointProblem();
    dprintf(out, "       solve %.2f s, %s, peak %.1f MiB\n", ppi->stats.solveSeconds,
            ppi->jointSolveFailed ? "failed" : "solved", peakMiB());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_global EXAMPLES_DIR [DIMER QUERY0+QUERY1 [REPEAT ...]]\n");
        return 2;
    }
    const std::string examples = argv[1];
    const std::string dimer = argc > 2 ? argv[2] : "1vfbAB";
    const std::string pair = argc > 3 ? argv[3] : "1vfbA+1vfbB";
    std::vector<int> repeats;
    for (int i = 4; i < argc; ++i) repeats.push_back(atoi(argv[i]));
    if (repeats.empty()) repeats = {1, 2, 4};

    printf("global mode on %s %s\n", dimer.c_str(), pair.c_str());
    const char* limitText = getenv("BENCH_GLOBAL_LIMIT");
    const unsigned limit = limitText ? static_cast<unsigned>(atoi(limitText)) : 600;
    printf("%-6s %9s %3s %5s %4s %10s %11s %8s %10s %10s %11s %8s %8s %9s %9s\n", "repeat", "queries", "N",
           "maxD", "ctc", "ppiCalls", "pairEntries", "x", "y", "rows", "coeffs", "setup_s", "build_s",
           "setupMiB", "builtMiB");
    fflush(stdout);
    for (int repeat : repeats) {
        char scratch[] = "/tmp/bench_global.XXXXXX";
        if (!mkdtemp(scratch)) return 1;
        const auto start = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            const int out = dup(STDOUT_FILENO);
            const int nul = open("/dev/null", O_WRONLY);
            dup2(nul, STDOUT_FILENO);
            dup2(nul, STDERR_FILENO);
            alarm(limit);  // the default action of the signal ends the case
            runCase(examples, dimer, pair, repeat, scratch, out);
            fflush(stdout);
            fflush(stderr);
            _exit(0);
        }
        int status = 0;
        struct rusage usage;
        wait4(pid, &status, 0, &usage);
        if (WIFSIGNALED(status))
            printf("       case ended by signal %d after %.0f s (limit %u s)\n", WTERMSIG(status),
                   seconds(start, Clock::now()), limit);
        printf("       case wall %.2f s, child max RSS %.1f MiB\n", seconds(start, Clock::now()),
               usage.ru_maxrss / 1024.0);
        fflush(stdout);
        std::string cleanup = std::string("rm -rf ") + scratch;
        if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", scratch);
    }
    return 0;
}

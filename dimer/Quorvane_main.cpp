// Entry point of Quorvane: threads a pair of query sequences onto a two-chain
// template complex. This file holds the command line, the start-up of the run
// configuration, the time-limit handler and the run road that follows start-up.
#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/times.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PPIGlobalAlignment.h"
#include "PPILocalAlignment.h"
#include "config.h"
#include "fatal.h"
#include "outOfMemory.h"
#include "outputFile.h"
#include "param.h"
#include "seq.h"
#include "stderrBuffer.h"
#include "template.h"

// Names of the run, read by the time-limit handler. The command line rejects a
// template name or query pair longer than 127 characters, so they always fit.
char tempName[128];
char seqName[128];

namespace {

const char* const kUsage =
    "Quorvane [-a alg] [-o ofile] [-w wfile] [-c cfile] [-r] templateName seqName1+seqName2\n"
    " \t-a alg: IP, np, nc\n"
    " \t\tIP:linear programming\n"
    " \t\tnc: no core alignment\n"
    " \t-o ofile: output file\n"
    " \t-w wfile: weight file\n"
    " \t-r : calculate alignment accuracy, not supported right now\n";

// Longest accepted values of the command line.
const size_t kMaxPathArgument = 1023;   // -o, -c
const size_t kMaxShortArgument = 255;   // -w, -i, -f
const size_t kMaxTemplateName = 127;
const size_t kMaxQueryPair = 127;
const size_t kMaxQueryName = 31;

// The out-of-time line, formatted before the alarm is armed so that the handler
// only has to write it.
char outOfTimeLine[512];
size_t outOfTimeLength = 0;

// Settings taken from the command line, kept for the whole run.
struct CommandLine {
    std::string algorithm = "ip";
    bool globalMode = false;
    std::string outputFile;
    std::string templateType = "domain";
    std::string templateName;
    std::string queryPair;
    bool parameterStudy = false;
    std::string configFile;
    std::string weightFile;
    std::string processId;
    std::string resultStem;
};

[[noreturn]] void usageError() {
    fputs(kUsage, stderr);
    exitFatal();
}

// A value longer than its limit is refused rather than cut short.
void checkLength(const char* what, const std::string& value, size_t limit) {
    if (value.size() <= limit) return;
    fprintf(stderr, "%s \"%s\" is too long: %zu characters, at most %zu allowed\n", what, value.c_str(),
            value.size(), limit);
    usageError();
}

CommandLine parseCommandLine(int argc, char** argv);

}  // namespace

bool IsValidAlgorithm(const char* text) {
    return text && (strcasecmp(text, "ip") == 0 || strcasecmp(text, "np") == 0 || strcasecmp(text, "nc") == 0);
}

// Ends the run when the time limit expires: the standard-error lines still in the
// program's buffer, then the out-of-time line. Standard output is line-buffered
// and standard error unbuffered, so every complete line printed before is already
// written; a line still being put together is not. Only async-signal-safe calls:
// the line was formatted before the alarm was armed.
extern "C" void alarm_handle(int) {
    StderrBuffer::writePendingFromSignalHandler();
    int fd = open("Corvanth_out_of_time.log", O_WRONLY | O_CREAT | O_APPEND, 0666);
    // A log that takes only part of the line (a full disk) gets none of it.
    const bool logged = fd >= 0 && writeWholeOrNothing(fd, outOfTimeLine, outOfTimeLength);
    if (fd >= 0) close(fd);
    // A log that cannot be opened or written: the line goes to standard error
    // instead.
    if (!logged) writeAllToDescriptor(STDERR_FILENO, outOfTimeLine, outOfTimeLength);
    _exit(255);
}

// Arms the time limit of the run: copies the run's names for the handler, formats
// the out-of-time line, installs the handler and starts the alarm. A limit that is
// not above 0 means no limit.
void armTimeLimit(const std::string& templateName, const std::string& queryPair, int seconds) {
    snprintf(tempName, sizeof tempName, "%s", templateName.c_str());
    snprintf(seqName, sizeof seqName, "%s", queryPair.c_str());
    if (seconds <= 0) return;
    int n = snprintf(outOfTimeLine, sizeof outOfTimeLine,
                     "threading out of time between %s and %s, time limit %d s\n", tempName, seqName, seconds);
    outOfTimeLength = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof outOfTimeLine ? static_cast<size_t>(n)
                                                                                   : sizeof outOfTimeLine - 1);
    signal(SIGALRM, alarm_handle);
    alarm(static_cast<unsigned>(seconds));
}

namespace {

CommandLine parseCommandLine(int argc, char** argv) {
    if (argc < 3) usageError();
    CommandLine cl;
    int c;
    while ((c = getopt(argc, argv, "ra:o:w:i:c:f:")) != -1) {
        switch (c) {
        case 'a':
            if (strcasecmp(optarg, "global") == 0)
                cl.globalMode = true;
            else if (IsValidAlgorithm(optarg))
                cl.algorithm = optarg;
            else
                usageError();
            break;
        case 'o':
            checkLength("output file", optarg, kMaxPathArgument);
            cl.outputFile = optarg;
            break;
        case 'w':
            checkLength("weight file", optarg, kMaxShortArgument);
            cl.weightFile = optarg;
            break;
        case 'i':
            checkLength("process id", optarg, kMaxShortArgument);
            cl.processId = optarg;
            break;
        case 'c':
            checkLength("configuration file", optarg, kMaxPathArgument);
            cl.configFile = optarg;
            break;
        case 'f':
            checkLength("result stem", optarg, kMaxShortArgument);
            cl.resultStem = optarg;
            break;
        case 'r':
            cl.parameterStudy = true;
            break;
        default:  // unknown option or missing argument, already reported by getopt
            usageError();
        }
    }
    if (optind < argc) cl.templateName = argv[optind];
    if (optind + 1 < argc) cl.queryPair = argv[optind + 1];
    checkLength("template name", cl.templateName, kMaxTemplateName);
    checkLength("query pair", cl.queryPair, kMaxQueryPair);
    size_t plus = cl.queryPair.find('+');
    if (plus != std::string::npos) {
        checkLength("first query name", cl.queryPair.substr(0, plus), kMaxQueryName);
        checkLength("second query name", cl.queryPair.substr(plus + 1), kMaxQueryName);
    }
    return cl;
}

// Builds the run configuration: defaults, configuration file, command-line
// settings; prints the configuration summary on the way.
void setUpConfiguration(const CommandLine& cl) {
    config = cl.configFile.empty() ? new Config() : new Config(cl.configFile.c_str());
    config->configure();
    config->SetProcessID(cl.processId.c_str());
    config->printConfig("");
    if (!cl.weightFile.empty()) config->setWeight(cl.weightFile.c_str());
    if (config->debug_level > 0) printf("after get config!\n");

    config->SetThreadResultFile(cl.resultStem.c_str());
    config->SetAlignFile(cl.resultStem.c_str());
    std::string templatePath = config->TemplatePath + cl.resultStem;
    config->setTemplatePath(templatePath.c_str(), "fssp");
}

void printHeading(const CommandLine& cl) {
    if (config->debug_level > 1) {
        printf("options for this threading are:\n");
        printf("parameterStudy:%s\n", cl.parameterStudy ? "yes" : "no");
        printf("algorithm: %s\n", cl.algorithm.c_str());
        printf("template type:%s\n", cl.templateType.c_str());
        printf("template name:%s\n", cl.templateName.c_str());
        printf("seq_name1:%s\n", cl.queryPair.c_str());
    }
    printf("threading between %s (template) and %s (sequence)\n", cl.templateName.c_str(), cl.queryPair.c_str());
}

// Creates the scoring tables and loads every table file of the parameter directory.
CParam* loadScoringTables() {
    CParam* param = new CParam();
    param->config = config;
    param->LoadTables();
    if (config->debug_level > 1) param->print();
    if (config->debug_level > 0) printf("after get param content!\n");
    return param;
}

// The dimer threader of the run's mode. The threader keeps the two texts.
PPIALIGNMENT* createDimerThreader(CommandLine& cl, CParam* param) {
    if (cl.globalMode)
        return new PPIGLOBALALIGNMENT(&cl.templateName[0], &cl.queryPair[0], param, config);
    return new PPILOCALALIGNMENT(&cl.templateName[0], &cl.queryPair[0], param, config, cl.algorithm.c_str());
}

// Empties the output file and writes the placeholder line that stands until the
// first chain engine writes its final result. The value is "impossible" in single
// precision, printed widened to double. A file that cannot be opened is left alone;
// one that cannot be written ends the run.
void writePlaceholder(const std::string& outputFile) {
    const float impossible = 1e31f;
    OutputText line;
    line.printf("0 20 %f 20\n", static_cast<double>(impossible));
    replaceWhole(outputFile, line.text());
}

// User plus system CPU time of the process in whole seconds.
int cpuSeconds() {
    struct tms t;
    times(&t);
    return static_cast<int>((t.tms_utime + t.tms_stime) / sysconf(_SC_CLK_TCK));
}

// The CPU line of the run: chain templates, queries, algorithm and CPU seconds.
void writeCPULine(PPIALIGNMENT* threader, const CommandLine& cl, int cpu) {
    TEMPLATE* t[2] = {threader->MyTemplate(0), threader->MyTemplate(1)};
    SEQUENCE* s[2] = {threader->MySequence(0), threader->MySequence(1)};
    std::string line(64, '\0');
    for (;;) {
        int n = snprintf(&line[0], line.size(),
                         "temp=%s+%s,tempSize=%d+%d,coreSize=%d+%d,seq=%s+%s,seqSize=%d+%d,algorithm=%s,cpu=%d,"
                         "branch_node_num=%d",
                         t[0] ? t[0]->getName() : "", t[1] ? t[1]->getName() : "",
                         t[0] ? t[0]->getTemplateSize() : 0, t[1] ? t[1]->getTemplateSize() : 0,
                         t[0] ? t[0]->getCoreSize() : 0, t[1] ? t[1]->getCoreSize() : 0, s[0] ? s[0]->name : "",
                         s[1] ? s[1]->name : "", s[0] ? s[0]->length : 0, s[1] ? s[1]->length : 0,
                         cl.algorithm.c_str(), cpu, 0);
        if (n < 0) break;
        if (static_cast<size_t>(n) < line.size()) {
            line.resize(static_cast<size_t>(n));
            break;
        }
        line.assign(static_cast<size_t>(n) + 1, '\0');
    }
    config->writeCPUTime(line.c_str());
}

// The run's scoring tables and dimer threader, kept until the process ends.
CParam* scoringTables = nullptr;
PPIALIGNMENT* dimerThreader = nullptr;

// Everything after start-up: tables, dimer threader, placeholder line, time limit,
// dimer contact file, the three phases, the interfacial energy and the CPU line.
void runDimerThreading(CommandLine& cl) {
    PPIALIGNMENT* threader;
    {
        MemoryContext step(nullptr, "loading the scoring tables");
        scoringTables = loadScoringTables();
        dimerThreader = createDimerThreader(cl, scoringTables);
        threader = dimerThreader;
    }
    if (!cl.outputFile.empty()) writePlaceholder(cl.outputFile);

    if (config->debug_level > 0) printf("Max Thread Time is set to %d seconds\n", config->MaxThreadTime);
    armTimeLimit(cl.templateName, cl.queryPair, config->MaxThreadTime);

    {
        MemoryContext step(nullptr, "reading the dimer contact file");
        const std::string dimerFile = config->PPIPath + cl.templateName + ".dimer";
        threader->LoadPPI(dimerFile.c_str());
    }
    {
        MemoryContext step(nullptr, "reading the queries and templates");
        threader->Initialize();
    }
    fputs("Threading ...", stderr);
    {
        MemoryContext step(nullptr, "threading");
        threader->Thread();
    }
    {
        MemoryContext step(nullptr, "writing the results");
        threader->PostThread(cl.parameterStudy, cl.outputFile.empty() ? nullptr : &cl.outputFile[0]);
    }

    const int cpu = cpuSeconds();
    // "%g" is how a stream prints a double by default.
    printf("interfacial energy: %g\n", static_cast<double>(threader->interfacialEnergy));
    // A run whose standard output is lost ends before its CPU line, as a failed run.
    checkStandardOutput();
    writeCPULine(threader, cl, cpu);
}

}  // namespace

int main(int argc, char** argv) {
    installOutOfMemoryHandler();
    // Standard output goes line by line, so that nothing complete waits in the
    // stream when the time limit ends the process (about a hundred lines in a run
    // at debug level 0), through a stream that remembers why a write failed.
    installStandardOutput();
    MemoryContext run("Quorvane", "reading the command line");
    CommandLine cl = parseCommandLine(argc, argv);
    const std::string who =
        subjectLabel(cl.globalMode ? "global mode" : "local mode", cl.templateName.c_str(), cl.queryPair.c_str());
    // Steps without a scope of their own (printing, the -o placeholder, the CPU
    // line) allocate little; they are named by the run as a whole.
    MemoryContext mode(who.c_str(), "running the threading");
    {
        MemoryContext step(nullptr, "reading the configuration");
        setUpConfiguration(cl);
    }
    {
        MemoryContext step(nullptr, "setting aside the stack");
        setAsideStack();
    }
    printHeading(cl);
    runDimerThreading(cl);
    checkStandardOutput();
    config->closeLogFile();
    closeStandardOutput();
    return 0;
}

/*
 * Holds the program's settings and fills them from a configuration file, an optional weight file
 * and named sessions. The constructor requires VOSKAL_HOME and installs defaults. configure then
 * runs Initialize (defaults again, log streams, gap costs), readConfiguration and PostProcess in
 * that order. readConfiguration sorts the file's lines into global lines, which it applies at
 * once, and SESSION_START..SESSION_END blocks, which it only stores. ProcessOneSession later
 * applies a stored block on top of the current values, and WriteSession writes the global lines
 * plus one block to a file. Each line is matched, case-insensitively, against a table of keys
 * whose row gives the member to set and how to convert the value. The weight file is matched
 * against a second, smaller table.
 */
#include "config.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "fatal.h"
#include "outputFile.h"
#include "stringTokenizer.h"
#include "util.h"

// Null until something assigns it. Readers elsewhere check for null before use
// (NMRSEQUENCE::LoadNMRInfo, for instance, falls back to debug level 0).
Config* config = nullptr;
// Name of the environment variable that gives the install directory. With a leading "$" it is also
// the prefix that replaceHome expands.
const char* Config::VOSKAL_HOME_STRING = "VOSKAL_HOME";

namespace {

// Words on a configuration or weight line are separated by spaces, tabs, carriage returns and line
// feeds.
const char* const kLineDelimiters = " \t\r\n";

// ---------------------------------------------------------------------------
// Value conversions shared by the configuration keys and the weight file.

// Leading decimal integer (optional sign); 0 when the text does not begin with one.
// strtol saturates at the long range and the result is clamped to the int range,
// so a value of any size stays defined.
int leadingInt(const char* text) {
    // Examples: "-7x" gives -7, "abc" gives 0, and a number beyond the long range saturates and is
    // then clamped to INT_MAX or INT_MIN.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool equalsIgnoreCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }


// ---------------------------------------------------------------------------
// The configuration keys: one row per key, read by ProcessOneLine.

enum class KeyKind {
    Directory,  // setPath: "/" appended unless present
    Text,       // copied as written
    Bool,       // true only for "Yes" in any case
    Int,        // leading integer
    IntFloor,   // leading integer, a negative number gives 0
    IntReset,   // leading integer, a negative number gives 10
    Float,      // leading number in single precision
    YesWord,    // 1 for "yes" in any case, else 0
    YesFlag,    // 1 for "yes" in any case, else unchanged
    Words,      // one of a list of words (any case), else a fixed value
};

// A recognised word and the value it stores. Each list ends with a row whose word is null.
struct WordValue {
    const char* word;
    int value;
};

// Matching ignores case, so "DUALSIMPLEX" stores 1. A word not listed, such as "barrier", stores
// the row's other value, 3.
const WordValue kLPMethodWords[] = {
    {"primalSimplex", 0}, {"dualSimplex", 1}, {"eitherSimplex", 2}, {"Smart", 4}, {nullptr, 0}};
// Only "global" gives 1. Any other word stores 2, which is also the default set by setDefaults.
const WordValue kAlignmentTypeWords[] = {{"global", 1}, {nullptr, 0}};
// Any word other than these three stores 1, the default rank method.
const WordValue kTempRankWords[] = {{"SVM", 1}, {"ZScore", 2}, {"RawScore", 3}, {nullptr, 0}};

using KeyField = std::variant<std::string Config::*, bool Config::*, int Config::*, float Config::*>;

// The variant's alternative must fit the kind. Directory and Text hold a string member; Bool holds
// a bool member; Float holds a float member; every integer kind and Words hold an int member.
// std::get throws std::bad_variant_access on a mismatch.
struct ConfigKey {
    const char* name;
    KeyKind kind;
    KeyField field;
    const WordValue* words;  // Words only
    int otherValue;          // Words: value of any other word
};

// #f turns the member name into the key's name, so a key in the file is spelled like its member,
// in any case.
#define DIR_KEY(f) {#f, KeyKind::Directory, &Config::f, nullptr, 0}
#define TEXT_KEY(f) {#f, KeyKind::Text, &Config::f, nullptr, 0}
#define BOOL_KEY(f) {#f, KeyKind::Bool, &Config::f, nullptr, 0}
#define NUM_KEY(f, kind) {#f, kind, &Config::f, nullptr, 0}
#define WORDS_KEY(f, words, other) {#f, KeyKind::Words, &Config::f, words, other}

// ProcessOneLine stops at the first row whose name matches, so the order of rows decides between
// any equal names.
const ConfigKey kConfigKeys[] = {
    TEXT_KEY(VOSKALadm),
    DIR_KEY(TemplatePath),
    TEXT_KEY(InterfaceStudyFile),
    TEXT_KEY(TemplateType),
    DIR_KEY(PartitionPath),
    TEXT_KEY(PartitionType),
    DIR_KEY(ParamPath),
    DIR_KEY(PPIPath),
    DIR_KEY(SeqPath),
    DIR_KEY(PSMPath),
    DIR_KEY(PSPPath),
    DIR_KEY(TempBondPath),
    DIR_KEY(SeqBondPath),
    DIR_KEY(TempVolPath),
    DIR_KEY(OutputPath),
    DIR_KEY(PDBPath),
    DIR_KEY(SSPath),
    DIR_KEY(SarfPath),
    DIR_KEY(CompressPath),
    DIR_KEY(CompressPath2),
    BOOL_KEY(LoopFinder),
    BOOL_KEY(UseSS),
    BOOL_KEY(UseContactCapacity),
    BOOL_KEY(UsePSM),
    BOOL_KEY(UsePSP),
    BOOL_KEY(Use3D1D),
    BOOL_KEY(InterfaceParameterStudy),
    BOOL_KEY(UseVolume),
    BOOL_KEY(UseDistanceDependentContact),
    BOOL_KEY(CalcStrictZScore),
    BOOL_KEY(CalcZScore),
    NUM_KEY(MaxLoopSize, KeyKind::Int),
    NUM_KEY(FilterCutoff, KeyKind::Float),
    NUM_KEY(FilterSingleton, KeyKind::Float),
    NUM_KEY(FilterMutate, KeyKind::Float),
    NUM_KEY(ZScoreCutoff, KeyKind::Float),
    NUM_KEY(ZScoreCutoffPlus, KeyKind::Float),
    TEXT_KEY(ThreadResultFile),
    TEXT_KEY(ThreadXMLFile),
    TEXT_KEY(ThreadAlignFile),
    TEXT_KEY(WeightFile),
    BOOL_KEY(FitFilter),
    BOOL_KEY(SSFilter),
    BOOL_KEY(UseEndGap),
    BOOL_KEY(UseSpecialEndGap),
    DIR_KEY(ModelPath),
    BOOL_KEY(PrintPS),
    BOOL_KEY(OutputDetailedResult),
    BOOL_KEY(OutputBackbone),
    NUM_KEY(MaxThreadTime, KeyKind::Int),
    NUM_KEY(ProcessNum, KeyKind::IntReset),
    TEXT_KEY(ComputeType),
    NUM_KEY(MinCoreLen, KeyKind::Int),
    NUM_KEY(MinExLinkNum, KeyKind::Int),
    NUM_KEY(MinPairDist, KeyKind::Float),
    NUM_KEY(MaxContactDist, KeyKind::Float),
    NUM_KEY(PPIMaxContactDist, KeyKind::Float),
    BOOL_KEY(NoSolventType),
    WORDS_KEY(LPMethod, kLPMethodWords, 3),
    WORDS_KEY(AlignmentType, kAlignmentTypeWords, 2),
    NUM_KEY(debug_level, KeyKind::IntFloor),
    TEXT_KEY(PSP_program),
    TEXT_KEY(SSpred_program),
    TEXT_KEY(bThread_program),
    TEXT_KEY(estimate_program),
    TEXT_KEY(blastpgp),
    TEXT_KEY(blastdb),
    DIR_KEY(RequestPath),
    DIR_KEY(FinishedPath),
    WORDS_KEY(TempRankMethod, kTempRankWords, 1),
    NUM_KEY(OutDetailedScoreRank, KeyKind::YesFlag),
    TEXT_KEY(ModellerProgram),
    DIR_KEY(ModellerOutDir),
    NUM_KEY(NumModels, KeyKind::Int),
    NUM_KEY(CallModeller, KeyKind::YesWord),
    BOOL_KEY(SkipPSPGeneration),
    BOOL_KEY(SkipSSGeneration),
    TEXT_KEY(templateList),
    TEXT_KEY(topTemplateList),
    TEXT_KEY(taskList),
    TEXT_KEY(topTaskList),
    NUM_KEY(NumOfTopTemplates, KeyKind::IntFloor),
    NUM_KEY(OutAlignmentModel, KeyKind::Int),
    TEXT_KEY(SVMEstimator),
};

#undef DIR_KEY
#undef TEXT_KEY
#undef BOOL_KEY
#undef NUM_KEY
#undef WORDS_KEY

// ---------------------------------------------------------------------------
// The weight-file names: one row per name, read by setWeight. A row with an echo
// format prints it on standard error with the value when the name is read.

using WeightField = std::variant<float Config::*, std::string Config::*>;

struct WeightKey {
    const char* name;
    WeightField field;
    const char* echo;
};

// The last two rows store the value as text. All the others are parsed as single-precision
// numbers, and an echo format receives that number.
const WeightKey kWeightKeys[] = {
    {"weightMutation", &Config::weightMutation, nullptr},
    {"weightSingleton", &Config::weightSingleton, nullptr},
    {"weightPair", &Config::weightPair, nullptr},
    {"weightLoopGap", &Config::weightLoopGap, nullptr},
    {"weightGapPenalty", &Config::weightGapPenalty, nullptr},
    {"weightSStruct", &Config::weightSStruct, nullptr},
    {"weightContactCapacity", &Config::weightContactCapacity, nullptr},
    {"weightStructureInterface", &Config::weightStructureInterface,
     "reading the interface weight\nweightStructureInterface = %6.3f\n"},
    {"weightInterfaceGap", &Config::weightInterfaceGap,
     "reading interfacegap weight\nweightInterfaceGa %6.3f\n"},
    {"weightNMR", &Config::weightNMR, nullptr},
    {"weightPPI", &Config::weightPPI, nullptr},
    {"SVMParams", &Config::SVMParams, nullptr},
    {"SVMStandardParamFile", &Config::SVMStandardParamFile, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and defaults.

Config::Config() : Config("") {}

// Runs before any file is read. A missing or empty VOSKAL_HOME ends the run. A null file name
// becomes empty, which later makes readConfiguration search the default places.
Config::Config(const char* configurationFile) {
    const char* home = getenv(VOSKAL_HOME_STRING);
    if (!home || !*home)
        fatalError("Please specify environmental variable VOSKAL_HOME before running VOSKAL.\n");
    setDefaults();
    InstallDir = home;
    HomeVariable = std::string("$") + VOSKAL_HOME_STRING;
    ProcessID.clear();
    ConfigFile = configurationFile ? configurationFile : "";
}

Config::~Config() = default;

// Resets every setting and drops the stored sessions and global lines, so a configuration read
// afterwards starts from the same state each time.
void Config::setDefaults() {
    VOSKALadm.clear();
    ProcessNum = 10;
    LPMethod = 3;
    ComputeType = "np";
    ThreadResultFile = "Corvanth_result.dat";
    ThreadAlignFile = "Corvanth_align.dat";
    WeightFile.clear();
    ThreadXMLFile.clear();
    errorLog = nullptr;
    cpuLog = nullptr;
    for (std::string* text : {&TemplatePath, &InterfaceTrainingPath, &InterfaceStudyFile, &TemplateType,
                              &PartitionPath, &PartitionType, &CompressPath, &CompressPath2, &ParamPath,
                              &SeqPath, &PSPPath, &PSMPath, &SSPath, &TempBondPath, &SeqBondPath,
                              &TempVolPath, &OutputPath, &SarfPath, &ModelPath, &PDBPath, &PPIPath,
                              &RequestPath, &FinishedPath, &ModellerProgram, &ModellerOutDir,
                              &SVMEstimator, &SVMParams, &SVMStandardParamFile, &templateList,
                              &topTemplateList, &taskList, &topTaskList, &blastpgp, &blastdb,
                              &SSpred_program, &bThread_program, &PSP_program, &estimate_program})
        text->clear();
    NumModels = 5;
    CallModeller = 0;
    for (float* weight : {&weightPPI, &weightSingleton, &weightPair, &weightLoopGap, &weightGapPenalty,
                          &weightMutation, &weightSStruct, &weightContactCapacity,
                          &weightStructureInterface, &weightInterfaceGap, &weightNMR})
        *weight = 0;
    Use3D1D = false;
    InterfaceParameterStudy = false;
    GapOpen = 0;
    GapExtend = 0;
    FitFilterMinCoreLen = 6;
    MaxLoopSize = 25;
    MaxContactDist = 7.0f;
    PPIMaxContactDist = 4.5f;
    MinPairDist = 4.0f;
    UseGap = true;
    UseEndGap = true;
    UseSpecialEndGap = false;
    NoSolventType = false;
    FixedWindow = 0;
    LoopFinderMinLen = 100;
    LoopFinderMinReliability = 9.0f;
    FixedWindowSize = 10;
    FitFilter = true;
    SSFilter = true;
    FilterCutoff = -10;
    FilterSingleton = 10;
    FilterMutate = 10;
    SSFilterMinCoreLen = 3.0f;
    SSFilterRatio = 0.6f;
    SkipPSPGeneration = false;
    SkipSSGeneration = false;
    LoopFinder = false;
    UsePSP = true;
    UsePSM = true;
    UseSS = true;
    UseContactCapacity = false;
    CalcZScore = true;
    CalcStrictZScore = true;
    UseVolume = false;
    UseDistanceDependentContact = false;
    AlignmentType = 2;
    LoopFilterMargin = 2;
    PrintPS = false;
    ZScoreCutoff = -2;
    ZScoreCutoffPlus = 1;
    MinCoreLen = 4;
    MinExLinkNum = 3;
    debug_level = 0;
    MaxThreadTime = 3600;
    TempRankMethod = 1;
    OutDetailedScoreRank = 0;
    OutputDetailedResult = false;
    OutAlignmentModel = 0;
    OutputBackbone = true;
    NumOfTopTemplates = 0;
    sessions.clear();
    sessionNum = 0;
    globalLines.lines.clear();
}

void Config::configure() {
    Initialize();
    readConfiguration();
    PostProcess();
}

void Config::Initialize() {
    setDefaults();
    // Both logs are opened in append mode. A failure only warns, and writeLog then writes nothing
    // to that log.
    errorLog = openStream("Corvanth_error.log", "ab");
    if (!errorLog) fprintf(stderr, "WARNING:can not open error log file for write!\n");
    cpuLog = openStream("Corvanth_cpu.log", "ab");
    if (!cpuLog) fprintf(stderr, "WARNING:can not open CPU log file for write!\n");
    // Right after setDefaults, weightLoopGap is 0, so both gap costs are 0 until a weight file is
    // read. Example: a weightLoopGap of 2 gives GapOpen 21.6 and GapExtend 1.2.
    GapOpen = 10.8f * weightLoopGap;
    GapExtend = 0.6f * weightLoopGap;
}

// ---------------------------------------------------------------------------
// Configuration file.

void Config::readConfiguration() {
    std::vector<std::string> lines;
    bool found = false;
    // Search order: a named file, which is fatal if unreadable, then VOSKAL.conf in the working
    // directory, then the installed copy. ConfigFile records which one was read.
    if (!ConfigFile.empty()) {
        if (!readAllLines(ConfigFile.c_str(), lines))
            fatalError("cannot open configuration file %s for read!\n", ConfigFile.c_str());
        found = true;
    } else if (readAllLines("VOSKAL.conf", lines)) {
        ConfigFile = "VOSKAL.conf";
        found = true;
    } else {
        std::string installed = InstallDir + "/data/parameters/VOSKAL.conf";
        if (readAllLines(installed.c_str(), lines)) {
            ConfigFile = installed;
            found = true;
        }
    }
    if (!found) {
        // With no file at all, the defaults stand and only the error log notes it.
        writeErrorLog("WARNING:configuration file not found in either the curent or VOSKAL's installed directory!");
        return;
    }

    bool inSession = false;
    SESSION open;  // the session being read, counted only when closed
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        size_t start = 0;
        while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) ++start;
        if (start == line.size()) continue;
        const char* text = line.c_str() + start;
        // Leading blanks are skipped first. Comment lines and lines opening with '[' or '<' are
        // ignored, whether or not a session is open.
        if (*text == '#' || *text == '[' || *text == '<') continue;
        // Matching is a case-insensitive prefix test. A second SESSION_START while a session is
        // open discards the lines gathered so far. A session still open at the end of the file is
        // never stored.
        if (strncasecmp(text, "SESSION_START", 13) == 0) {
            open.lines.clear();
            inSession = true;
        } else if (inSession && strncasecmp(text, "SESSION_END", 11) == 0) {
            sessions.push_back(open);
            sessionNum = static_cast<int>(sessions.size());
            open.lines.clear();
            inSession = false;
        } else if (inSession) {
            // Session lines are stored without their leading blanks and are not applied here.
            // Global lines are stored whole and applied at once.
            open.lines.push_back(text);
        } else {
            globalLines.lines.push_back(line);
            // A value that cannot be stored names this file and line.
            sourceLine = static_cast<int>(index) + 1;
            ProcessOneLine(line.c_str());
            sourceLine = 0;
        }
    }
}

std::string Config::replaceHome(const std::string& word) const {
    // Only a prefix is expanded, case-insensitively. Example: "$VOSKAL_HOME/bin" with InstallDir
    // "/opt/v" becomes "/opt/v/bin", while "x$VOSKAL_HOME" stays as it is.
    if (!HomeVariable.empty() && word.size() >= HomeVariable.size() &&
        strncasecmp(word.c_str(), HomeVariable.c_str(), HomeVariable.size()) == 0)
        return InstallDir + word.substr(HomeVariable.size());
    return word;
}

// Returns 0 for a blank line, 1 for a key alone and 2 for a key with a value. Example: "SeqPath  a
// b" gives key "SeqPath" and value "a b": the value words are joined by single spaces, each one
// expanded by replaceHome.
int Config::parseLine(const char* line, std::string& key, std::string& value) {
    key.clear();
    value.clear();
    StringTokenizer tokens(line ? line : "", kLineDelimiters);
    const char* word = tokens.getNextToken();
    if (!word) return 0;
    key = word;
    int words = 0;
    while ((word = tokens.getNextToken()) != nullptr) {
        if (words++ > 0) value += ' ';
        value += replaceHome(word);
    }
    return words > 0 ? 2 : 1;
}

void Config::ProcessOneLine(const char* line) {
    std::string key, value;
    // A key without a value leaves its member unchanged, and so does a key not found in the table.
    if (parseLine(line, key, value) != 2) return;
    for (const ConfigKey& entry : kConfigKeys) {
        if (!equalsIgnoreCase(key.c_str(), entry.name)) continue;
        const char* v = value.c_str();
        switch (entry.kind) {
        // Directory values go through setPath, which appends "/" to a non-empty value.
        case KeyKind::Directory: setPath(this->*std::get<std::string Config::*>(entry.field), v); break;
        case KeyKind::Text: this->*std::get<std::string Config::*>(entry.field) = value; break;
        case KeyKind::Bool: SetBool(&(this->*std::get<bool Config::*>(entry.field)), v); break;
        case KeyKind::Int: this->*std::get<int Config::*>(entry.field) = leadingInt(v); break;
        case KeyKind::IntFloor: {
            int n = leadingInt(v);
            this->*std::get<int Config::*>(entry.field) = n < 0 ? 0 : n;
            break;
        }
        case KeyKind::IntReset: {
            int n = leadingInt(v);
            this->*std::get<int Config::*>(entry.field) = n < 0 ? 10 : n;
            break;
        }
        case KeyKind::Float:
            // A value that is not finite in single precision is a fault of the file.
            this->*std::get<float Config::*>(entry.field) =
                requireFiniteFloat(v, ConfigFile.empty() ? "configuration" : ConfigFile.c_str(), sourceLine);
            break;
        // YesWord stores 0 for any word other than "yes", such as "no". YesFlag below leaves the
        // member as it was instead.
        case KeyKind::YesWord: this->*std::get<int Config::*>(entry.field) = equalsIgnoreCase(v, "yes") ? 1 : 0; break;
        case KeyKind::YesFlag:
            if (equalsIgnoreCase(v, "yes")) this->*std::get<int Config::*>(entry.field) = 1;
            break;
        // Example: "TempRankMethod zscore" stores 2, while "TempRankMethod svm2" stores the
        // fallback 1.
        case KeyKind::Words: {
            int result = entry.otherValue;
            for (const WordValue* w = entry.words; w && w->word; ++w)
                if (equalsIgnoreCase(v, w->word)) { result = w->value; break; }
            this->*std::get<int Config::*>(entry.field) = result;
            break;
        }
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// Weight file.

void Config::setWeight(const char* fileName) {
    // Unlike PostProcess, which only logs an unreadable weight file, this path ends the run.
    const char* name = fileName ? fileName : "";
    if (!readWeightFile(name)) fatalError("fatal error:can not open weight file %s for read!\n", name);
}

bool Config::readWeightFile(const char* name) {
    std::vector<std::string> lines;
    if (!readAllLines(name, lines)) return false;

    for (size_t index = 0; index < lines.size(); ++index) {
        std::string& line = lines[index];
        // Turning '=' into a blank makes "weightPair = 1.5" and "weightPair=1.5" read alike. Words
        // after the value are ignored.
        for (char& c : line)
            if (c == '=') c = ' ';
        StringTokenizer tokens(line.c_str(), kLineDelimiters);
        const char* word = tokens.getNextToken();
        if (!word) continue;
        std::string key = word;
        word = tokens.getNextToken();
        if (!word) continue;
        // The value is expanded even for numeric weights, where a "$VOSKAL_HOME" prefix then fails
        // the number check.
        std::string value = replaceHome(word);
        for (const WeightKey& entry : kWeightKeys) {
            if (!equalsIgnoreCase(key.c_str(), entry.name)) continue;
            if (std::holds_alternative<std::string Config::*>(entry.field)) {
                this->*std::get<std::string Config::*>(entry.field) = value;
            } else {
                // A weight that is not finite in single precision is a fault of the file.
                float number = requireFiniteFloat(value.c_str(), name, static_cast<int>(index) + 1);
                this->*std::get<float Config::*>(entry.field) = number;
                if (entry.echo) fprintf(stderr, entry.echo, number);
            }
            break;
        }
    }
    if (debug_level > 1)
        printf("wM=%.2f, wSingle=%.2f,wPair=%.2f,wLoop=%.2f,wGap=%.2f,wSS=%.2f,wNMR=%.2f\n", weightMutation,
               weightSingleton, weightPair, weightLoopGap, weightGapPenalty, weightSStruct, weightNMR);
    // The gap costs are derived again from whatever weightLoopGap now holds, including a value
    // kept from before when the file does not set it.
    GapOpen = 10.8f * weightLoopGap;
    GapExtend = 0.6f * weightLoopGap;
    return true;
}

// ---------------------------------------------------------------------------
// Post-processing and sessions.

void Config::PostProcess() {
    // LoopFinder is forced off whenever secondary structure is not used, whatever the file asked
    // for.
    if (!UseSS) LoopFinder = false;

    // A configured weight file that cannot be read (missing, not a regular file, or
    // a failed read) is skipped: nothing on the screen, but a run whose weights all
    // stay 0 leaves a trace in the error log.
    if (!WeightFile.empty() && !readWeightFile(WeightFile.c_str()))
        logError("WARNING:can not open weight file %s for read!", WeightFile.c_str());

    // A directory that is set but not readable is created with mode 0755. Only the last path
    // component is made.
    for (const std::string* dir : {&OutputPath, &FinishedPath, &SeqPath})
        if (!dir->empty() && access(dir->c_str(), R_OK) != 0) mkdir(dir->c_str(), 0755);
}

// Global lines are written as read. The session's lines follow only for an index in [0,
// sessionNum), so any other index writes the global lines alone. A file that cannot be written
// ends the run.
void Config::WriteSession(const char* fileName, int index) {
    const char* name = fileName ? fileName : "";
    OutputText file;
    for (const std::string& line : globalLines.lines) file.append(line).append("\n");
    if (index >= 0 && index < sessionNum)
        for (const std::string& line : sessions[static_cast<size_t>(index)].lines) file.append(line).append("\n");
    if (!replaceWhole(name, file.text())) fatalError("cannot open %s for write!\n", name);
}

void Config::ProcessOneSession(int index) {
    // An index outside the stored sessions is ignored without a message.
    if (index < 0 || index >= sessionNum) return;
    ProcessOneSession(&sessions[static_cast<size_t>(index)]);
}

// The session is applied on top of the current values, with no reset to defaults. Settings from a
// session applied earlier persist unless this one sets them again, and PostProcess then re-reads a
// configured weight file.
void Config::ProcessOneSession(SESSION* session) {
    if (!session) return;
    if (debug_level > 0) printf("processing one single session...\n");
    // Applying a line may not change the session, but copy so the loop never
    // depends on the record staying put.
    std::vector<std::string> lines = session->lines;
    for (const std::string& line : lines) ProcessOneLine(line.c_str());
    PostProcess();
}

// ---------------------------------------------------------------------------
// Setters.

void Config::SetProcessID(const char* id) { ProcessID = id ? id : ""; }

void Config::SetProcessID(int id) { ProcessID = std::to_string(id); }

void Config::SetThreadResultFile(const char* stem) {
    // Stems of two characters or fewer leave the name unchanged. Example: "run1" gives
    // "run1_result.dat".
    if (stem && strlen(stem) > 2) ThreadResultFile = std::string(stem) + "_result.dat";
}

void Config::SetAlignFile(const char* stem) {
    if (stem && strlen(stem) > 2) ThreadAlignFile = std::string(stem) + "_align.dat";
}

void Config::setTemplatePath(const char* path, const char* type) {
    TemplatePath = path ? path : "";
    TemplateType = type ? type : "";
}

void Config::setPartitionPath(const char* path, const char* type) {
    PartitionPath = path ? path : "";
    PartitionType = type ? type : "";
}

void Config::setPath(std::string& field, const char* value) {
    field = value ? value : "";
    // An empty value stays empty: it means "not set", not the root directory.
    if (!field.empty() && field.back() != '/') field += '/';
    if (debug_level > 1) printf("set path:%s\n", field.c_str());
}

void Config::setSeqPath(const char* value) { setPath(SeqPath, value); }

void Config::setPSPPath(const char* value) { setPath(PSPPath, value); }

void Config::SetBool(bool* field, const char* value) {
    // A null value gives false. Only "Yes" in any case gives true, so "y" and "true" both give
    // false.
    if (field) *field = value && equalsIgnoreCase(value, "Yes");
}

void Config::EnablePSM(bool on) { UsePSM = on; }

const char* Config::GetXMLOutputFile() const { return ThreadXMLFile.c_str(); }

std::string Config::OutputFileName(const std::string& name) const {
    // Example: "out.dat" with ProcessID "3" becomes "out.dat.3". An empty ID, an empty name and
    // "/dev/null" come back unchanged.
    if (ProcessID.empty() || name.empty() || name == "/dev/null") return name;
    return name + "." + ProcessID;
}

void Config::printConfig(const char* title) {
    printf("*********%s\n", title ? title : "");
    printf("ParamPath: %s\n", ParamPath.c_str());
    printf("TemplatePath: %s\n", TemplatePath.c_str());
    printf("SeqPath: %s\n", SeqPath.c_str());
    printf("bThread_program: %s\n", bThread_program.c_str());
    printf("PartitionPath: %s\n", PartitionPath.c_str());
    printf("TemplateType: %s\n", TemplateType.c_str());
    printf("debugLevel: %d\n", debug_level);
    printf("SSpred_program: %s\n", SSpred_program.c_str());
    printf("PSP_program: %s\n", PSP_program.c_str());
    printf("UsePSP: %d\n", UsePSP ? 1 : 0);
    printf("UsePSM: %d\n", UsePSM ? 1 : 0);
    printf("InterfaceTrainingPath: %s\n", InterfaceTrainingPath.c_str());
    printf("InterfaceParameterStudy: %d\n", InterfaceParameterStudy ? 1 : 0);
    printf("*********\n");
}

// ---------------------------------------------------------------------------
// Logs.

void Config::writeErrorLog(const char* text) { writeLog(errorLog, "Corvanth_error.log", text); }

// The formatted text goes through stripLineEnd before writeErrorLog adds its own line end.
void Config::logError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatStringV(format, args);
    va_end(args);
    writeErrorLog(stripLineEnd(text).c_str());
}

void Config::writeCPUTime(const char* text) { writeLog(cpuLog, "Corvanth_cpu.log", text); }

// Writes text and a line end whole to a log, nothing when the log is not open.
// The line is put together first, while the log is known: memory that runs out
// there ends the run with its message in the error log too. While the line is
// written the log is forgotten, so that the fatal message of a failed write does
// not try it again (the message of a failed error log reaches standard error only).
void Config::writeLog(FILE*& log, const char* name, const char* text) {
    if (!log) return;
    const std::string line = std::string(text ? text : "") + "\n";
    FILE* kept = log;
    log = nullptr;
    writeWhole(fileno(kept), name, line);
    log = kept;
}

void Config::closeLogFile() {
    // Both members are nulled before either stream is closed, so any writeLog attempted while
    // closing finds no log and writes nothing.
    FILE* logs[2] = {errorLog, cpuLog};
    errorLog = nullptr;
    cpuLog = nullptr;
    closeOutputFile(logs[0], "Corvanth_error.log");
    closeOutputFile(logs[1], "Corvanth_cpu.log");
}

/*
 * Checks Config with gtest: each test builds one or more Config objects in a fresh working
 * directory, calls configure(), and then inspects fields, the two log files written there, and any
 * files or directories created on disk. Field checks are table-driven: a FieldCase pairs an input
 * line with a getter lambda made by FIELD, which turns any field into text through the show
 * overloads, so one table can mix strings, ints, floats and bools. The fixture owns every Config
 * it makes and closes their logs in TearDown. Fatal paths are checked with EXPECT_EXIT for exit
 * code 255 and an exact, anchored stderr message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "config_fixture.h"
#include "test_support.h"

namespace {

using qtest::readFile;
using qtest::writeFile;

// Overload resolution on the field's declared type picks one of these, giving every field a single
// text form, so table expectations can be written as plain strings.
std::string show(const std::string& s) { return s; }
std::string show(bool b) { return b ? "true" : "false"; }
std::string show(int i) { return std::to_string(i); }
// Floats print with %g, so expected strings must use that form: 3.25 gives "3.25" and -35.0 gives
// "-35".
std::string show(float f) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", f);
    return buf;
}

// Builds a capture-free lambda that reads field f from a Config and converts it with show; the
// field name is pasted in as written, so a misspelt name fails to compile rather than at run time.
#define FIELD(f) [](const Config& c) { return show(c.f); }

// One table row: the raw line fed to the parser, how to read back the field that line targets, and
// the text that field must equal afterwards.
struct FieldCase {
    const char* line;
    std::function<std::string(const Config&)> get;
    const char* expected;
};

// Each test runs in a fresh working directory with VOSKAL_HOME set to "<dir>/home"
// (which does not exist unless a test creates it).
class ConfigTest : public ::testing::Test {
protected:
    // The home directory is only named here, not created; tests that need it call mkdir
    // themselves. The variable must be set before any Config is built, because construction alone
    // already checks it (see MissingHomeVariableEndsTheRun).
    void SetUp() override {
        home = tmp.path() + "/home";
        qtest::setEnv("VOSKAL_HOME", home);
    }
    // Closes the logs of every Config this test made so their contents reach disk; a Config whose
    // logs a test already closed gets a second close, which LogsAreAppendedAndClosed shows does
    // nothing more.
    void TearDown() override {
        for (auto& c : made) c->closeLogFile();
    }
    // Uses the default constructor when file is empty and the file-name constructor otherwise,
    // runs configure(), and keeps ownership in made, so the returned raw pointer stays valid until
    // the fixture is destroyed. Inside EXPECT_EXIT only the child process runs this and exits.
    Config* configured(const std::string& file = "") {
        made.emplace_back(file.empty() ? new Config() : new Config(file.c_str()));
        made.back()->configure();
        return made.back().get();
    }
    // configure writes its logs into the working directory, which is tmp, so the error log is read
    // from there.
    std::string errorLog() { return readFile(tmp.file("Corvanth_error.log")); }

    // Working directory for the test; tmp.file(name) gives a path inside it, the same place a bare
    // relative name refers to.
    qtest::TempDir tmp;
    std::string home;
    // Owns every Config created by configured(), in creation order.
    std::vector<std::unique_ptr<Config>> made;
};

// Whole text configure appends to the error log when no configuration file is found anywhere;
// tests compare complete log contents against it.
const char* const kNotFound =
    "WARNING:configuration file not found in either the curent or VOSKAL's installed directory!\n";

// With no file anywhere, configure still creates both logs, leaves ConfigFile empty, sets
// InstallDir to the value of VOSKAL_HOME and keeps built-in defaults; the loops group fields that
// share one default.
TEST_F(ConfigTest, DefaultsWithoutAnyFile) {
    Config* c = configured();
    EXPECT_EQ(errorLog(), kNotFound);
    EXPECT_TRUE(qtest::fileExists(tmp.file("Corvanth_cpu.log")));
    EXPECT_EQ(c->ConfigFile, "");
    EXPECT_EQ(c->InstallDir, home);
    EXPECT_EQ(c->HomeVariable, "$VOSKAL_HOME");
    EXPECT_EQ(c->ThreadResultFile, "Corvanth_result.dat");
    EXPECT_EQ(c->ThreadAlignFile, "Corvanth_align.dat");
    EXPECT_EQ(c->ThreadXMLFile, "");
    EXPECT_EQ(c->ComputeType, "np");
    // Every listed directory field starts empty.
    for (const std::string* dir : {&c->TemplatePath, &c->ParamPath, &c->SeqPath, &c->PPIPath, &c->OutputPath,
                                   &c->FinishedPath, &c->PDBPath, &c->SSPath, &c->PSPPath, &c->PSMPath})
        EXPECT_EQ(*dir, "");
    // Weights and both gap costs stay zero until a weight file is read.
    for (float w : {c->weightPPI, c->weightSingleton, c->weightPair, c->weightLoopGap, c->weightGapPenalty,
                    c->weightMutation, c->weightSStruct, c->weightContactCapacity, c->weightStructureInterface,
                    c->weightInterfaceGap, c->weightNMR, c->GapOpen, c->GapExtend})
        EXPECT_EQ(w, 0.0f);
    for (bool on : {c->UsePSP, c->UsePSM, c->UseSS, c->UseEndGap, c->FitFilter, c->SSFilter, c->CalcZScore,
                    c->CalcStrictZScore, c->OutputBackbone, c->UseGap})
        EXPECT_TRUE(on);
    for (bool off : {c->LoopFinder, c->UseVolume, c->UseDistanceDependentContact, c->UseContactCapacity,
                     c->Use3D1D, c->NoSolventType, c->UseSpecialEndGap, c->PrintPS})
        EXPECT_FALSE(off);
    // Later tests rely on these values: a negative ProcessNum leaves 10, and the
    // EveryKeySetsItsField table picks values that differ from each default.
    EXPECT_EQ(c->ProcessNum, 10);
    EXPECT_EQ(c->LPMethod, 3);
    EXPECT_EQ(c->MaxLoopSize, 25);
    EXPECT_EQ(c->MaxContactDist, 7.0f);
    EXPECT_EQ(c->PPIMaxContactDist, 4.5f);
    EXPECT_EQ(c->MinPairDist, 4.0f);
    EXPECT_EQ(c->FilterCutoff, -10.0f);
    EXPECT_EQ(c->FilterSingleton, 10.0f);
    EXPECT_EQ(c->FilterMutate, 10.0f);
    EXPECT_EQ(c->AlignmentType, 2);
    EXPECT_EQ(c->MinCoreLen, 4);
    EXPECT_EQ(c->MinExLinkNum, 3);
    EXPECT_EQ(c->debug_level, 0);
    EXPECT_EQ(c->MaxThreadTime, 3600);
    EXPECT_EQ(c->TempRankMethod, 1);
    EXPECT_EQ(c->NumModels, 5);
    EXPECT_EQ(c->ZScoreCutoff, -2.0f);
    EXPECT_EQ(c->ZScoreCutoffPlus, 1.0f);
    EXPECT_EQ(c->FitFilterMinCoreLen, 6);
    EXPECT_EQ(c->FixedWindow, 0);
    EXPECT_EQ(c->FixedWindowSize, 10);
    EXPECT_EQ(c->LoopFinderMinLen, 100);
    EXPECT_EQ(c->LoopFinderMinReliability, 9.0f);
    EXPECT_EQ(c->SSFilterMinCoreLen, 3.0f);
    EXPECT_EQ(c->SSFilterRatio, 0.6f);
    EXPECT_EQ(c->LoopFilterMargin, 2);
    // No session or global line has been stored, since no file was read.
    EXPECT_EQ(c->sessionNum, 0);
    EXPECT_EQ(c->globalLines.count(), 0);
}

// Constructing a Config, even without calling configure, ends the process with code 255 and this
// message when VOSKAL_HOME is unset or set to an empty string; both constructors are covered.
TEST_F(ConfigTest, MissingHomeVariableEndsTheRun) {
    // Anchored regex: the message must be all of stderr, with the dot escaped.
    const char* message = "^Please specify environmental variable VOSKAL_HOME before running VOSKAL\\.\n$";
    EXPECT_EXIT(
        {
            qtest::unsetEnv("VOSKAL_HOME");
            Config c;
        },
        ::testing::ExitedWithCode(255), message);
    EXPECT_EXIT(
        {
            qtest::setEnv("VOSKAL_HOME", "");
            Config c("x.conf");
        },
        ::testing::ExitedWithCode(255), message);
}

// Every one of the configuration keys, written in upper case, sets its own field
// with the conversion of its kind.
TEST_F(ConfigTest, EveryKeySetsItsField) {
    // Each value is chosen to differ from its field's default. Path keys gain a trailing slash
    // ("t" becomes "t/"), while "par/" keeps a single one. Yes/no values are tried in several
    // letter cases. Named values map to numbers: dualSimplex to 1, global to 1, RawScore to 3, and
    // yes to 1 for the two int-valued switches.
    const FieldCase cases[] = {
        {"VOSKALadm adm", FIELD(VOSKALadm), "adm"},
        {"TemplatePath t", FIELD(TemplatePath), "t/"},
        {"InterfaceStudyFile isf", FIELD(InterfaceStudyFile), "isf"},
        {"TemplateType tt", FIELD(TemplateType), "tt"},
        {"PartitionPath pp", FIELD(PartitionPath), "pp/"},
        {"PartitionType pt", FIELD(PartitionType), "pt"},
        {"ParamPath par/", FIELD(ParamPath), "par/"},
        {"PPIPath ppi", FIELD(PPIPath), "ppi/"},
        {"SeqPath sq", FIELD(SeqPath), "sq/"},
        {"PSMPath psm", FIELD(PSMPath), "psm/"},
        {"PSPPath psp", FIELD(PSPPath), "psp/"},
        {"TempBondPath tb", FIELD(TempBondPath), "tb/"},
        {"SeqBondPath sb", FIELD(SeqBondPath), "sb/"},
        {"TempVolPath tv", FIELD(TempVolPath), "tv/"},
        {"OutputPath out", FIELD(OutputPath), "out/"},
        {"PDBPath pdb", FIELD(PDBPath), "pdb/"},
        {"SSPath ss", FIELD(SSPath), "ss/"},
        {"SarfPath sarf", FIELD(SarfPath), "sarf/"},
        {"CompressPath c1", FIELD(CompressPath), "c1/"},
        {"CompressPath2 c2", FIELD(CompressPath2), "c2/"},
        {"LoopFinder Yes", FIELD(LoopFinder), "true"},
        {"UseSS no", FIELD(UseSS), "false"},
        {"UseContactCapacity yes", FIELD(UseContactCapacity), "true"},
        {"UsePSM No", FIELD(UsePSM), "false"},
        {"UsePSP nO", FIELD(UsePSP), "false"},
        {"Use3D1D YES", FIELD(Use3D1D), "true"},
        {"InterfaceParameterStudy Yes", FIELD(InterfaceParameterStudy), "true"},
        {"UseVolume Yes", FIELD(UseVolume), "true"},
        {"UseDistanceDependentContact Yes", FIELD(UseDistanceDependentContact), "true"},
        {"CalcStrictZScore no", FIELD(CalcStrictZScore), "false"},
        {"CalcZScore no", FIELD(CalcZScore), "false"},
        {"MaxLoopSize 31", FIELD(MaxLoopSize), "31"},
        {"FilterCutoff -2.5", FIELD(FilterCutoff), "-2.5"},
        {"FilterSingleton 3.25", FIELD(FilterSingleton), "3.25"},
        {"FilterMutate 7.5", FIELD(FilterMutate), "7.5"},
        {"ZScoreCutoff -1.5", FIELD(ZScoreCutoff), "-1.5"},
        {"ZScoreCutoffPlus 2.5", FIELD(ZScoreCutoffPlus), "2.5"},
        {"ThreadResultFile r.dat", FIELD(ThreadResultFile), "r.dat"},
        {"ThreadXMLFile x.xml", FIELD(ThreadXMLFile), "x.xml"},
        {"ThreadAlignFile a.dat", FIELD(ThreadAlignFile), "a.dat"},
        {"WeightFile w.txt", FIELD(WeightFile), "w.txt"},
        {"FitFilter no", FIELD(FitFilter), "false"},
        {"SSFilter no", FIELD(SSFilter), "false"},
        {"UseEndGap no", FIELD(UseEndGap), "false"},
        {"UseSpecialEndGap yes", FIELD(UseSpecialEndGap), "true"},
        {"ModelPath mp", FIELD(ModelPath), "mp/"},
        {"PrintPS yes", FIELD(PrintPS), "true"},
        {"OutputDetailedResult yes", FIELD(OutputDetailedResult), "true"},
        {"OutputBackbone no", FIELD(OutputBackbone), "false"},
        {"MaxThreadTime 60", FIELD(MaxThreadTime), "60"},
        {"ProcessNum 4", FIELD(ProcessNum), "4"},
        {"ComputeType ip", FIELD(ComputeType), "ip"},
        {"MinCoreLen 5", FIELD(MinCoreLen), "5"},
        {"MinExLinkNum 2", FIELD(MinExLinkNum), "2"},
        {"MinPairDist 3.5", FIELD(MinPairDist), "3.5"},
        {"MaxContactDist 8.5", FIELD(MaxContactDist), "8.5"},
        {"PPIMaxContactDist 6.25", FIELD(PPIMaxContactDist), "6.25"},
        {"NoSolventType yes", FIELD(NoSolventType), "true"},
        {"LPMethod dualSimplex", FIELD(LPMethod), "1"},
        {"AlignmentType global", FIELD(AlignmentType), "1"},
        {"debug_level 1", FIELD(debug_level), "1"},
        {"PSP_program psp -x", FIELD(PSP_program), "psp -x"},
        {"SSpred_program sp", FIELD(SSpred_program), "sp"},
        {"bThread_program bt", FIELD(bThread_program), "bt"},
        {"estimate_program est", FIELD(estimate_program), "est"},
        {"blastpgp bp", FIELD(blastpgp), "bp"},
        {"blastdb bd", FIELD(blastdb), "bd"},
        {"RequestPath rq", FIELD(RequestPath), "rq/"},
        {"FinishedPath fin", FIELD(FinishedPath), "fin/"},
        {"TempRankMethod RawScore", FIELD(TempRankMethod), "3"},
        {"OutDetailedScoreRank yes", FIELD(OutDetailedScoreRank), "1"},
        {"ModellerProgram mod", FIELD(ModellerProgram), "mod"},
        {"ModellerOutDir mo", FIELD(ModellerOutDir), "mo/"},
        {"NumModels 7", FIELD(NumModels), "7"},
        {"CallModeller yes", FIELD(CallModeller), "1"},
        {"SkipPSPGeneration yes", FIELD(SkipPSPGeneration), "true"},
        {"SkipSSGeneration yes", FIELD(SkipSSGeneration), "true"},
        {"templateList tl", FIELD(templateList), "tl"},
        {"topTemplateList ttl", FIELD(topTemplateList), "ttl"},
        {"taskList tk", FIELD(taskList), "tk"},
        {"topTaskList ttk", FIELD(topTaskList), "ttk"},
        {"NumOfTopTemplates 9", FIELD(NumOfTopTemplates), "9"},
        {"OutAlignmentModel 2", FIELD(OutAlignmentModel), "2"},
        {"SVMEstimator svm", FIELD(SVMEstimator), "svm"},
    };
    // One Config is reused for all rows, so each row starts from the state the rows before it
    // left.
    Config* c = configured();
    // The captured output is discarded at the end, not checked.
    testing::internal::CaptureStdout();  // debug_level 1 is set on the way
    for (const FieldCase& k : cases) {
        std::string line = k.line;
        // Upper-cases only the key, up to the first space, so the rows show key matching ignores
        // case while values such as "psp -x" keep theirs. The cast through unsigned char keeps
        // toupper's argument in its defined range.
        for (size_t i = 0; i < line.size() && line[i] != ' '; ++i)
            line[i] = static_cast<char>(toupper(static_cast<unsigned char>(line[i])));
        // Guards the table itself: if the default already matched, the check after ProcessOneLine
        // would pass even if the key were ignored.
        EXPECT_NE(k.get(*c), k.expected) << "default already equals the value for: " << k.line;
        c->ProcessOneLine(line.c_str());
        EXPECT_EQ(k.get(*c), k.expected) << line;
    }
    testing::internal::GetCapturedStdout();
}

// Value conversions and line rules, applied in order to one configuration.
TEST_F(ConfigTest, LineRulesAndConversions) {
    // Rows run in order against one Config, so a row that leaves its field alone expects what an
    // earlier row set: the bare "SeqPath" line, the "SeqPath" line with only blanks after it and
    // the unknown key all still see "/data/seq/". Leading and trailing blanks and the CR LF are
    // trimmed, and blank runs inside a value become one space ("my\t  results.dat" gives "my
    // results.dat").
    const FieldCase cases[] = {
        {"  SeqPath \t /data/seq  \r\n", FIELD(SeqPath), "/data/seq/"},
        {"SeqPath", FIELD(SeqPath), "/data/seq/"},  // key without value
        {"SeqPath   \n", FIELD(SeqPath), "/data/seq/"},
        {"ThreadResultFile my\t  results.dat", FIELD(ThreadResultFile), "my results.dat"},
        {"usess no", FIELD(UseSS), "false"},
        {"UseSS YES", FIELD(UseSS), "true"},
        {"UseSS True", FIELD(UseSS), "false"},
        {"UseSS Yes please", FIELD(UseSS), "false"},
        {"debug_level -3", FIELD(debug_level), "0"},
        {"NumOfTopTemplates -1", FIELD(NumOfTopTemplates), "0"},
        {"ProcessNum -1", FIELD(ProcessNum), "10"},
        {"MaxThreadTime abc", FIELD(MaxThreadTime), "0"},
        {"MaxThreadTime 12abc", FIELD(MaxThreadTime), "12"},
        {"MaxThreadTime +7", FIELD(MaxThreadTime), "7"},
        {"MaxThreadTime 99999999999", FIELD(MaxThreadTime), "2147483647"},
        {"MaxLoopSize -99999999999999999999999", FIELD(MaxLoopSize), "-2147483648"},
        {"FilterCutoff -3.5e1xyz", FIELD(FilterCutoff), "-35"},
        {"FilterCutoff none", FIELD(FilterCutoff), "0"},
        {"LPMethod SMART", FIELD(LPMethod), "4"},
        {"LPMethod primalsimplex", FIELD(LPMethod), "0"},
        {"LPMethod EitherSimplex", FIELD(LPMethod), "2"},
        {"LPMethod simplex", FIELD(LPMethod), "3"},
        {"TempRankMethod zscore", FIELD(TempRankMethod), "2"},
        {"TempRankMethod none", FIELD(TempRankMethod), "1"},
        {"AlignmentType Global", FIELD(AlignmentType), "1"},
        {"AlignmentType local", FIELD(AlignmentType), "2"},
        {"OutDetailedScoreRank yes", FIELD(OutDetailedScoreRank), "1"},
        {"OutDetailedScoreRank no", FIELD(OutDetailedScoreRank), "1"},
        {"CallModeller YES", FIELD(CallModeller), "1"},
        {"CallModeller no", FIELD(CallModeller), "0"},
        {"ParamPath $voskal_home/data/params/", FIELD(ParamPath), "HOME/data/params/"},
        {"ThreadAlignFile a $Voskal_Home/b c$VOSKAL_HOME", FIELD(ThreadAlignFile), "a HOME/b c$VOSKAL_HOME"},
        {"PDBPath $VOSKAL_HOME", FIELD(PDBPath), "HOME/"},
        {"NoSuchKey value", FIELD(SeqPath), "/data/seq/"},
    };
    // Integers take their leading digits with an optional sign: "abc" gives 0, "12abc" gives 12,
    // "+7" gives 7, and out-of-range values saturate at the int limits. A negative debug_level or
    // NumOfTopTemplates becomes 0, while "ProcessNum -1" keeps 10. Floats take their leading
    // number, so "-3.5e1xyz" is -35. Booleans are true only for yes in any case, so "True" and
    // "Yes please" read as false. The names simplex, none and local give LPMethod 3,
    // TempRankMethod 1 and AlignmentType 2.
    Config* c = configured();
    for (const FieldCase& k : cases) {
        c->ProcessOneLine(k.line);
        std::string expected = k.expected;
        // Expectations write the home path as HOME, at the start or after one space, and both
        // spots are replaced with the real path. The rows show $VOSKAL_HOME expanded in any letter
        // case, but left literal when glued to a preceding character, as in "c$VOSKAL_HOME".
        if (expected.compare(0, 4, "HOME") == 0) expected = home + expected.substr(4);
        size_t at = expected.find(" HOME");
        if (at != std::string::npos) expected.replace(at + 1, 4, home);
        EXPECT_EQ(k.get(*c), expected) << k.line;
    }
}

// parseLine returns how many parts it found: 0 for a blank line, 1 for a key alone, 2 for key and
// value. It overwrites both outputs even when a part is absent, so stale text is cleared, and it
// collapses inner blank runs in the value to single spaces.
TEST_F(ConfigTest, ParseLineReportsWhatItFound) {
    Config* c = configured();
    std::string key = "stale", value = "stale";
    EXPECT_EQ(c->parseLine(" \t\r\n", key, value), 0);
    EXPECT_EQ(key, "");
    EXPECT_EQ(value, "");
    EXPECT_EQ(c->parseLine("  Key\n", key, value), 1);
    EXPECT_EQ(key, "Key");
    EXPECT_EQ(value, "");
    EXPECT_EQ(c->parseLine("Key  a\tb  c \n", key, value), 2);
    EXPECT_EQ(value, "a b c");
}

// Mixed-case keys, comments, one closed and one open session, later lines
// overriding earlier ones, and the home variable in any case.
TEST_F(ConfigTest, ReadsMixedFileWithSessions) {
    // Lines outside sessions are applied in file order, so the later of two duplicate keys wins
    // (SeqPath "seq" then "seq2"), and the home variable is expanded in any letter case.
    Config* c = configured(qtest::dataPath("config/mixed.conf"));
    EXPECT_EQ(c->ConfigFile, qtest::dataPath("config/mixed.conf"));
    EXPECT_EQ(c->ParamPath, home + "/params/");
    EXPECT_EQ(c->TemplatePath, home + "/templates/");
    EXPECT_EQ(c->SeqPath, "seq2/");
    EXPECT_EQ(c->bThread_program, "run thread --fast");
    EXPECT_EQ(c->SSpred_program, home + "/bin/psipred x");
    EXPECT_EQ(c->debug_level, 0);
    EXPECT_FALSE(c->UsePSP);  // the session's "UsePSP Yes" is stored, not applied
    EXPECT_EQ(c->MaxThreadTime, 99);
    EXPECT_EQ(c->PPIMaxContactDist, 4.5f);  // inside the session left open
    EXPECT_EQ(errorLog(), "");

    // Only the closed session is counted; its lines are kept with their line ends and are not
    // applied during configure.
    ASSERT_EQ(c->sessionNum, 1);
    ASSERT_EQ(c->sessions.size(), 1u);
    EXPECT_EQ(c->sessions[0].lines, (std::vector<std::string>{"SeqPath session_one\n", "UsePSP Yes\n"}));
    // Global lines are stored exactly as read, with original case, spacing and newline, in file
    // order; comment lines and session lines are not among them.
    const std::vector<std::string> globals = {
        "PARAMPATH   $voskal_home/params\n",
        "templatepath\t$VOSKAL_HOME/templates/\n",
        "SeqPath seq\n",
        "   seqpath    seq2   \n",
        "bThread_program  run  thread\t--fast\n",
        "ssPred_Program $Voskal_Home/bin/psipred x\n",
        "psp_program psp\n",
        "PartitionPath parts\n",
        "TemplateType pdb\n",
        "Debug_Level -4\n",
        "UsePSP no\n",
        "usepsm YES\n",
        "InterfaceParameterStudy yes\n",
        "MaxThreadTime 99\n",
    };
    EXPECT_EQ(c->globalLines.lines, globals);

    // A written session holds the global lines, then the session's, each with an
    // empty line after it (the stored line end plus the written one).
    std::string expectedGlobals;
    for (const std::string& line : globals) expectedGlobals += line + "\n";
    c->WriteSession("session.conf", 0);
    EXPECT_EQ(readFile("session.conf"), expectedGlobals + "SeqPath session_one\n\nUsePSP Yes\n\n");
    c->WriteSession("globals.conf", 1);  // no such session: global lines only
    EXPECT_EQ(readFile("globals.conf"), expectedGlobals);

    // An out-of-range session index changes nothing. A valid one replays that session's lines over
    // the current values, so SeqPath and UsePSP take the session's values, and directory creation
    // reruns, making session_one in the working directory.
    c->ProcessOneSession(5);
    EXPECT_EQ(c->SeqPath, "seq2/");
    c->ProcessOneSession(0);
    EXPECT_EQ(c->SeqPath, "session_one/");
    EXPECT_TRUE(c->UsePSP);
    EXPECT_TRUE(qtest::fileExists("session_one"));  // post-processing ran again
}

// WriteSession exits with 255 when its target cannot be opened for writing; here the parent
// directories do not exist.
TEST_F(ConfigTest, WriteSessionFailureEndsTheRun) {
    Config* c = configured();
    EXPECT_EXIT(c->WriteSession("no/such/dir/s.conf", 0), ::testing::ExitedWithCode(255),
                "^cannot open no/such/dir/s\\.conf for write!\n$");
}

// The search order: -c file, ./VOSKAL.conf, $VOSKAL_HOME/data/parameters/VOSKAL.conf.
TEST_F(ConfigTest, ConfigurationFileSearchOrder) {
    // Each case lists which of the three candidate files exist, and each file sets ParamPath to a
    // different value, which shows which one was read.
    struct SearchCase {
        bool named, local, installed;
        const char* used;  // value of ParamPath that names the file read
    };
    const SearchCase cases[] = {
        {true, true, true, "named/"},
        {false, true, true, "local/"},
        {false, false, true, "installed/"},
        {false, false, false, ""},
    };
    // The installed file is created in the cases that want it and unlinked otherwise, so an
    // earlier case's file cannot be read; the home directories themselves persist across cases.
    std::string installed = home + "/data/parameters/VOSKAL.conf";
    for (const SearchCase& s : cases) {
        // Each case's local VOSKAL.conf lives only in that case's directory, so it is absent from
        // the next case; the named file is placed there too.
        qtest::TempDir dir;  // fresh working directory for each case
        std::string named = dir.file("named.conf");
        if (s.named) writeFile(named, "ParamPath named\n");
        if (s.local) writeFile("VOSKAL.conf", "ParamPath local\n");
        if (s.installed) {
            mkdir(home.c_str(), 0755);
            mkdir((home + "/data").c_str(), 0755);
            mkdir((home + "/data/parameters").c_str(), 0755);
            writeFile(installed, "ParamPath installed\n");
        } else {
            unlink(installed.c_str());
        }
        // The first existing candidate in search order is read; the not-found warning appears in
        // the log only when none exists.
        Config* c = configured(s.named ? named : "");
        EXPECT_EQ(c->ParamPath, s.used);
        std::string expectedName = s.named ? named : s.local ? "VOSKAL.conf" : s.installed ? installed : "";
        EXPECT_EQ(c->ConfigFile, expectedName);
        // The logs of this case live in its own directory, not the fixture's, and are closed first
        // so their text is on disk before it is read.
        c->closeLogFile();
        EXPECT_EQ(readFile(dir.file("Corvanth_error.log")), s.used[0] ? "" : kNotFound);
    }
}

// A named file that is missing or is a directory is fatal; configure does not fall back to the
// other candidates.
TEST_F(ConfigTest, UnreadableNamedConfigurationEndsTheRun) {
    mkdir("adir", 0755);
    for (const char* name : {"missing.conf", "adir"}) {
        EXPECT_EXIT(configured(name), ::testing::ExitedWithCode(255),
                    std::string("^cannot open configuration file ") + name + " for read!\n$");
    }
}

// Existing logs are appended to, not truncated: the error log keeps "earlier" ahead of configure's
// not-found warning and the new message, and the CPU log keeps "cpu0".
TEST_F(ConfigTest, LogsAreAppendedAndClosed) {
    writeFile("Corvanth_error.log", "earlier\n");
    writeFile("Corvanth_cpu.log", "cpu0\n");
    Config* c = configured();
    // Each logged message gets a newline appended.
    c->writeErrorLog("first message");
    c->writeCPUTime("temp=a+b");
    c->closeLogFile();
    c->writeErrorLog("after close");  // dropped
    c->closeLogFile();                // closing twice is harmless
    EXPECT_EQ(errorLog(), std::string("earlier\n") + kNotFound + "first message\n");
    EXPECT_EQ(readFile("Corvanth_cpu.log"), "cpu0\ntemp=a+b\n");
}

// Weight lines accept "=", "==", blanks or a tab between name and value, any name case, a trailing
// CR, trailing words and junk after the number; every form must give 0.5.
TEST_F(ConfigTest, WeightLineForms) {
    const char* lines[] = {"weightPair=0.5", "weightPair = 0.5", "weightPair 0.5", "weightpair\t0.5\r",
                           "  WEIGHTPAIR==0.5 extra words", "weightPair 0.5xyz"};
    Config* c = configured();
    for (const char* line : lines) {
        // Reset before each form so a form that sets nothing fails instead of keeping 0.5 from the
        // form before it.
        c->weightPair = 0;
        writeFile("w.txt", std::string(line) + "\n");
        c->setWeight("w.txt");
        EXPECT_EQ(c->weightPair, 0.5f) << line;
    }
}

// Comment lines, a name with no value and unknown names leave weights unchanged. SVMParams gets
// home expansion, while SVMStandardParamFile is stored as written.
TEST_F(ConfigTest, WeightFileSetsOnlyTheNamesItHolds) {
    Config* c = configured();
    writeFile("w1.txt",
              "# comment line: not a weight name\n"
              "weightMutation 1\nweightSingleton 2\nweightPair 3\nweightLoopGap 1\nweightGapPenalty 5\n"
              "weightSStruct 6\nweightContactCapacity 7\nweightNMR 8\nweightPPI 9\n"
              "weightSingleton\n"  // name alone: ignored
              "weightUnknown 4\n"
              "SVMParams $voskal_home/svm.params\nSVMStandardParamFile std.txt\n");
    c->setWeight("w1.txt");
    EXPECT_EQ(c->weightMutation, 1.0f);
    EXPECT_EQ(c->weightSingleton, 2.0f);
    EXPECT_EQ(c->weightPair, 3.0f);
    EXPECT_EQ(c->weightLoopGap, 1.0f);
    EXPECT_EQ(c->weightGapPenalty, 5.0f);
    EXPECT_EQ(c->weightSStruct, 6.0f);
    EXPECT_EQ(c->weightContactCapacity, 7.0f);
    EXPECT_EQ(c->weightNMR, 8.0f);
    EXPECT_EQ(c->weightPPI, 9.0f);
    EXPECT_EQ(c->SVMParams, home + "/svm.params");
    EXPECT_EQ(c->SVMStandardParamFile, "std.txt");
    // With these values the gap costs follow weightLoopGap: 1 gives GapOpen 10.8 and GapExtend
    // 0.6.
    EXPECT_EQ(c->GapOpen, 10.8f);
    EXPECT_EQ(c->GapExtend, 0.6f);

    // A second file sets only the names it holds; the rest keep values from the first file.
    writeFile("w2.txt", "weightPair 0.25\nweightLoopGap 2.5\nweightMutation 1\n");
    c->setWeight("w2.txt");
    EXPECT_EQ(c->weightPair, 0.25f);
    EXPECT_EQ(c->weightSingleton, 2.0f);  // not in the second file
    // weightLoopGap 2.5 gives GapOpen 27 (10.8 × 2.5) and GapExtend 1.5 (0.6 × 2.5), so the gap
    // costs are computed again after each read.
    EXPECT_EQ(c->GapOpen, 27.0f);
    EXPECT_EQ(c->GapExtend, 1.5f);
}

// The two interface weights are echoed on stderr as they are read, with nothing on stdout; the
// exact text, spacing included, is asserted.
TEST_F(ConfigTest, InterfaceWeightsAreEchoed) {
    Config* c = configured();
    writeFile("w.txt", "weightStructureInterface 0.25\nweightInterfaceGap=-1.5\nweightPair 1\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c->setWeight("w.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "reading the interface weight\nweightStructureInterface =  0.250\n"
              "reading interfacegap weight\nweightInterfaceGa -1.500\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(c->weightStructureInterface, 0.25f);
    EXPECT_EQ(c->weightInterfaceGap, -1.5f);
}

// With debug_level 2 from the local file, setWeight prints one summary line with two decimals
// (0.125 prints as 0.12). Capture starts before configure, so the exact match also shows configure
// prints nothing to stdout.
TEST_F(ConfigTest, WeightSummaryAtDebugLevelTwo) {
    writeFile("VOSKAL.conf", "debug_level 2\n");
    testing::internal::CaptureStdout();
    Config* c = configured();
    writeFile("w.txt", "weightMutation 1.5\nweightSingleton 0.125\nweightPair 2\nweightLoopGap 3\n"
                       "weightGapPenalty 4\nweightSStruct 5\nweightNMR 6\n");
    c->setWeight("w.txt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "wM=1.50, wSingle=0.12,wPair=2.00,wLoop=3.00,wGap=4.00,wSS=5.00,wNMR=6.00\n");
}

// A real value that is not finite in single precision ends the run, naming the
// configuration or weight file and the line; a large finite weight is a weight.
TEST_F(ConfigTest, NonFiniteNumbersAreFatal) {
    struct Case {
        const char* file;
        std::string content;
        const char* message;  // after the file name
    } cases[] = {
        {"VOSKAL.conf", "# distances\nMaxContactDist nan\n", ":2: number \"nan\" is not finite"},
        {"VOSKAL.conf", "FilterCutoff -inf\n", ":1: number \"-inf\" is not finite"},
        {"VOSKAL.conf", "SESSION_START\nSESSION_END\nMinPairDist 1e39\n", ":3: number \"1e39\" is not finite"},
        {"w.txt", "weightMutation 1\nweightSStruct=INF\n", ":2: number \"INF\" is not finite"},
        {"w.txt", "weightPair = " + std::string(2000, '9') + "\n",
         ":1: number \"9999999999999999999999999999999999999999...\" is not finite"},
    };
    // Configuration-file cases exit during configure, so the local file is removed afterwards or
    // the next configured() would read it; weight-file cases exit inside setWeight on a Config
    // that configured normally.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        writeFile(c.file, c.content);
        const std::string pattern = std::string("^") + c.file + c.message + "\n$";
        if (std::string(c.file) == "VOSKAL.conf") {
            EXPECT_EXIT(configured(), ::testing::ExitedWithCode(255), pattern);
            remove("VOSKAL.conf");
        } else {
            Config* config = configured();
            EXPECT_EXIT(config->setWeight(c.file), ::testing::ExitedWithCode(255), pattern);
        }
    }
    writeFile("w.txt", "weightPair = 1e30\n");
    Config* config = configured();
    config->setWeight("w.txt");
    EXPECT_EQ(config->weightPair, 1e30f);
}

// A weight file passed directly to setWeight that cannot be opened is fatal, unlike one named by
// WeightFile in the configuration.
TEST_F(ConfigTest, UnreadableWeightFileEndsTheRun) {
    Config* c = configured();
    EXPECT_EXIT(c->setWeight("nope.txt"), ::testing::ExitedWithCode(255),
                "^fatal error:can not open weight file nope\\.txt for read!\n$");
}

// The WeightFile key is acted on during configure, with the home variable expanded; home must
// exist so that home/../w.txt resolves to the file in the working directory.
TEST_F(ConfigTest, ConfiguredWeightFile) {
    mkdir(home.c_str(), 0755);
    writeFile("w.txt", "weightPair 0.75\n");
    writeFile("VOSKAL.conf", "WeightFile $VOSKAL_HOME/../w.txt\n");
    Config* c = configured();
    EXPECT_EQ(c->weightPair, 0.75f);
    EXPECT_EQ(errorLog(), "");
}

// A WeightFile that cannot be opened during configure only adds one line naming the file to the
// error log; nothing reaches stdout or stderr and the weights stay zero.
TEST_F(ConfigTest, MissingConfiguredWeightFileIsLoggedOnly) {
    writeFile("VOSKAL.conf", "WeightFile missing_weights.txt\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Config* c = configured();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(c->weightPair, 0.0f);
    std::vector<std::string> log = qtest::splitLines(errorLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("missing_weights.txt"), std::string::npos) << log[0];
}

// LoopFinder ends up off unless UseSS is also on; each configured() call reads the rewritten local
// file anew.
TEST_F(ConfigTest, LoopFinderNeedsPredictedStructure) {
    writeFile("VOSKAL.conf", "UseSS No\nLoopFinder Yes\n");
    EXPECT_FALSE(configured()->LoopFinder);
    writeFile("VOSKAL.conf", "UseSS Yes\nLoopFinder Yes\n");
    EXPECT_TRUE(configured()->LoopFinder);
}

// Missing OutputPath and FinishedPath directories are created with mode 0755, a trailing slash in
// the value makes no difference, an existing directory keeps its mode, and PDBPath and RequestPath
// are not created.
TEST_F(ConfigTest, CreatesMissingDirectoriesWithMode0755) {
    mode_t previous = umask(0);  // so the mode comes from the program alone
    mkdir("existing", 0700);
    writeFile("VOSKAL.conf",
              "OutputPath out\nFinishedPath done/\nSeqPath existing\n"
              "PDBPath pdb\nRequestPath parent/child\n");
    configured();
    umask(previous);
    for (const char* dir : {"out", "done"}) {
        struct stat st;
        ASSERT_EQ(stat(dir, &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
    struct stat st;
    ASSERT_EQ(stat("existing", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);  // left alone
    // Only the output, finished and seq directories are created.
    EXPECT_EQ(qtest::listDir(tmp.path()),
              (std::vector<std::string>{"Corvanth_cpu.log", "Corvanth_error.log", "VOSKAL.conf", "done", "existing",
                                        "out"}));
}

// SetThreadResultFile and SetAlignFile build "<name>_result.dat" and "<name>_align.dat", but the
// name "ab" leaves the defaults. setPath adds a slash only when one is missing; setTemplatePath
// and setPartitionPath store the path exactly as given.
TEST_F(ConfigTest, Setters) {
    Config* c = configured();
    c->SetThreadResultFile("ab");
    c->SetAlignFile("ab");
    EXPECT_EQ(c->ThreadResultFile, "Corvanth_result.dat");
    EXPECT_EQ(c->ThreadAlignFile, "Corvanth_align.dat");
    c->SetThreadResultFile("run1");
    c->SetAlignFile("run1");
    EXPECT_EQ(c->ThreadResultFile, "run1_result.dat");
    EXPECT_EQ(c->ThreadAlignFile, "run1_align.dat");

    c->setPath(c->PDBPath, "data");
    EXPECT_EQ(c->PDBPath, "data/");
    c->setPath(c->PDBPath, "data/");
    EXPECT_EQ(c->PDBPath, "data/");
    c->setSeqPath("s");
    c->setPSPPath("p/");
    EXPECT_EQ(c->SeqPath, "s/");
    EXPECT_EQ(c->PSPPath, "p/");
    c->setTemplatePath("tmpl/run", "fssp");
    EXPECT_EQ(c->TemplatePath, "tmpl/run");
    EXPECT_EQ(c->TemplateType, "fssp");
    c->setPartitionPath("part", "tree");
    EXPECT_EQ(c->PartitionPath, "part");
    EXPECT_EQ(c->PartitionType, "tree");

    c->EnablePSM(false);
    EXPECT_FALSE(c->UsePSM);
    c->ThreadXMLFile = "report.xml";
    EXPECT_STREQ(c->GetXMLOutputFile(), "report.xml");
    // SetProcessID also takes a number and stores its decimal text.
    c->SetProcessID(42);
    EXPECT_EQ(c->ProcessID, "42");
}

// OutputFileName appends "." and the process id, except when the id or the name is empty or the
// name is exactly "/dev/null"; the comparison is case-sensitive, so "/DEV/NULL" gets the suffix.
TEST_F(ConfigTest, ProcessIdSuffix) {
    struct SuffixCase {
        const char* id;
        const char* name;
        const char* expected;
    };
    const SuffixCase cases[] = {
        {"7", "res.dat", "res.dat.7"},   {"7", "/dev/null", "/dev/null"},  {"7", "", ""},
        {"7", "/DEV/NULL", "/DEV/NULL.7"}, {"", "res.dat", "res.dat"},   {"run-2", "x/a.xml", "x/a.xml.run-2"},
    };
    Config* c = configured();
    for (const SuffixCase& s : cases) {
        c->SetProcessID(s.id);
        EXPECT_EQ(c->OutputFileName(s.name), s.expected) << s.id << " " << s.name;
    }
}

// printConfig output right after a file-less configure must equal qtest::configSummary built with
// the same title and the three empty arguments.
TEST_F(ConfigTest, PrintConfigBeforeAnyFile) {
    Config* c = configured();
    testing::internal::CaptureStdout();
    c->printConfig("title");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), qtest::configSummary("title", "", "", ""));
}

}  // namespace

// Input files that cannot be read, and input numbers that are not finite.
//
// Every reader of the threading inputs takes a path that is not a regular file
// (here a directory) or a file whose reading fails part way (here a link to
// /proc/self/mem, a regular file whose first read fails with an I/O error) down the
// road of a file that cannot be opened: fatal where that is fatal, the reader's own
// message and road where the run goes on. The end-to-end cases run the program on a
// copy of the example data with one file spoiled.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NMRseq.h"
#include "config.h"
#include "config_fixture.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "template.h"
#include "test_support.h"

using ::testing::ExitedWithCode;
using qtest::literal;
using qtest::kPlaceholder;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// The two kinds of unreadable input.
enum class Unreadable { Directory, FailingRead };

const Unreadable kUnreadable[] = {Unreadable::Directory, Unreadable::FailingRead};

const char* describe(Unreadable kind) { return kind == Unreadable::Directory ? "directory" : "failing read"; }

// Puts an unreadable input of the given kind at path.
void makeUnreadable(const std::string& path, Unreadable kind) {
    if (kind == Unreadable::Directory) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        return;
    }
    ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0) << path;
    // The fixture itself: it opens as a regular file and its first read fails.
    FILE* file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    struct stat info;
    ASSERT_EQ(fstat(fileno(file), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(fgetc(file), EOF);
    EXPECT_NE(ferror(file), 0) << "a read of " << path << " should fail";
    fclose(file);
}


}  // namespace

// ------------------------------------------------------------------ configuration

TEST(UnreadableInput, ConfigurationAndWeightFiles) {
    for (Unreadable kind : kUnreadable) {
        SCOPED_TRACE(describe(kind));
        qtest::TempDir dir;
        const std::string home = dir.path() + "/home";
        qtest::setEnv("VOSKAL_HOME", home);

        // -c: fatal.
        makeUnreadable("bad.conf", kind);
        EXPECT_EXIT(Config("bad.conf").configure(), ExitedWithCode(255),
                    "^cannot open configuration file bad\\.conf for read!\n$");

        // The default search takes the next place, and nothing of the unreadable
        // file is applied.
        makeUnreadable("VOSKAL.conf", kind);
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home + "/data").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home + "/data/parameters").c_str(), 0755), 0);
        qtest::writeFile(home + "/data/parameters/VOSKAL.conf", "MaxLoopSize 7\n");
        {
            Config config;
            config.configure();
            EXPECT_EQ(config.ConfigFile, home + "/data/parameters/VOSKAL.conf");
            EXPECT_EQ(config.MaxLoopSize, 7);
            config.closeLogFile();
        }
        EXPECT_EQ(qtest::readFile("Corvanth_error.log"), "");

        // -w: fatal. The configured WeightFile: skipped, with its error-log line.
        makeUnreadable("bad.txt", kind);
        qtest::writeFile(home + "/data/parameters/VOSKAL.conf", "WeightFile bad.txt\n");
        Config config;
        CaptureStdout();
        CaptureStderr();
        config.configure();
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(config.weightPair, 0.0f);
        EXPECT_EQ(qtest::readFile("Corvanth_error.log"), "WARNING:can not open weight file bad.txt for read!\n");
        EXPECT_EXIT(config.setWeight("bad.txt"), ExitedWithCode(255),
                    "^fatal error:can not open weight file bad\\.txt for read!\n$");
        config.closeLogFile();
    }
}

// ------------------------------------------------------------------ scoring tables

TEST(UnreadableInput, ScoringTablesKeepTheirValues) {
    for (Unreadable kind : kUnreadable) {
        SCOPED_TRACE(describe(kind));
        qtest::ConfiguredDir run;
        run.config->ParamPath = run.dir.path() + "/";
        run.config->UseVolume = true;
        run.config->UseDistanceDependentContact = true;
        for (int i = 0; i < PARAM_TABLE_FILE_COUNT; ++i)
            makeUnreadable(run.config->ParamPath + PARAM_TABLE_FILES[i].name, kind);

        CParam param;
        param.config = run.config.get();
        param.pairInteraction[1][2] = 77;  // a table that cannot be read stays as it was
        param.singleton[3][1][2] = 5;
        CaptureStderr();
        param.LoadTables();
        const std::string d = run.config->ParamPath;
        auto pair = [&](const char* name) {
            return "InputPairTable: " + d + name + "\ncan not open file " + d + name + " ";
        };
        EXPECT_EQ(GetCapturedStderr(),
                  "Error opening file: " + d + "h3p2matrix.mtx\n" + pair("pairwise.param") +
                      pair("ppi_pairwise.param") + pair("gonnet.param") + "cannot open file " + d +
                      "singleton.param for read" + "can not open " + d + "contact.param for read\n" +
                      "can not open " + d + "solvent.param for read\n" + "WARNING: cannot open " + d +
                      "volContact.param for read!\n" + pair("pairwise_d5.param") + pair("pairwise_d7.param") +
                      pair("pairwise_d9.param") + pair("pairwise_d11.param") + pair("pairwise_d13.param"));
        EXPECT_EQ(param.pairInteraction[1][2], 77);
        EXPECT_EQ(param.pairInteraction[2][1], 0);
        EXPECT_EQ(param.singleton[3][1][2], 5);
        EXPECT_TRUE(param.pairLoaded);
        EXPECT_TRUE(param.mutationLoaded);
        EXPECT_FALSE(param.singletonLoaded);
        EXPECT_FALSE(param.contactCapacityLoaded);
        EXPECT_FALSE(param.solventLoaded);
        EXPECT_FALSE(param.scores3D1DLoaded);
    }
}

// ------------------------------------------------------------------ template files

TEST(UnreadableInput, TemplatePsmVolumeAndTreeFiles) {
    for (Unreadable kind : kUnreadable) {
        SCOPED_TRACE(describe(kind));
        qtest::ConfiguredDir run;
        Config& config = *run.config;
        const std::string here = run.dir.path() + "/";
        config.TemplateType = "fssp";
        config.UseVolume = false;
        config.UsePSM = false;

        // Template file: fatal.
        config.TemplatePath = here;
        makeUnreadable(here + "bad.fssp", kind);
        EXPECT_EXIT(
            {
                TEMPLATE t("bad");
                t.setConfig(&config);
                t.Load();
            },
            ExitedWithCode(255), literal("can't open the file " + here + "/bad.fssp for read!"));

        // PSM file: PSM switched off, rows zero.
        config.TemplatePath = qtest::dataPath("templates") + "/";
        config.PSMPath = here;
        config.UsePSM = true;
        makeUnreadable(here + "psm3.psm", kind);
        {
            TEMPLATE t("psm3");
            t.setConfig(&config);
            t.Load();
            EXPECT_FALSE(config.UsePSM);
            EXPECT_EQ(t.getPSM(0)[0], 0.0f);
        }
        const std::string log = qtest::readFile("Corvanth_error.log");
        EXPECT_NE(log.find("failed to open file " + here + "psm3.psm for read\n"), std::string::npos) << log;

        // Volume file with UseVolume: fatal.
        config.UseVolume = true;
        config.TempVolPath = here;
        makeUnreadable(here + "psm3.vol", kind);
        EXPECT_EXIT(
            {
                TEMPLATE t("psm3");
                t.setConfig(&config);
                t.Load();
            },
            ExitedWithCode(255), literal("failed to open " + here + "psm3.vol for read\n"));

        // Tree file: the warning, and the tree read before stays as it was.
        TEMPLATE t("reader");
        t.setConfig(&config);
        config.PartitionPath = qtest::dataPath("analyses") + "/";
        config.PartitionType = "tree";
        CaptureStdout();
        t.ReadVandorelTree();
        GetCapturedStdout();
        ASSERT_TRUE(t.treeLoaded);
        ASSERT_EQ(t.tree.nodeNum, 3);
        config.PartitionPath = here;
        makeUnreadable(here + "reader.tree", kind);
        CaptureStdout();
        t.ReadVandorelTree();
        EXPECT_EQ(GetCapturedStdout(), "WARNING:can not open " + here + "reader.tree for read!\n");
        EXPECT_FALSE(t.treeLoaded);
        EXPECT_EQ(t.tree.nodeNum, 3);
        EXPECT_EQ(t.tree.nodes[0].depth, 1);
        EXPECT_EQ(t.tree.nodes[0].lchild, &t.tree.nodes[1]);
    }
}

// ------------------------------------------------------------------ query files

TEST(UnreadableInput, SeqProfilePredictionAndRestraintFiles) {
    for (Unreadable kind : kUnreadable) {
        SCOPED_TRACE(describe(kind));
        qtest::ConfiguredDir run;
        Config& config = *run.config;
        const std::string here = run.dir.path() + "/";
        config.SeqPath = config.PSPPath = config.SSPath = config.SeqBondPath = here;
        config.UsePSP = true;

        // Seq file: fatal.
        makeUnreadable(here + "bad.seq", kind);
        EXPECT_EXIT(
            {
                SEQUENCE q("bad");
                q.config = &config;
                q.getContent();
            },
            ExitedWithCode(255), literal("cannot open seq file " + here + "bad.seq for read!\n"));

        // PSP file: the one-hot table. PHD file: its message, then the PSIPRED file.
        qtest::writeFile(here + "q.seq", "MKV\n");
        makeUnreadable(here + "q.psp", kind);
        makeUnreadable(here + "q.ss", kind);
        qtest::writeFile(here + "q.ss2", "# PSIPRED\n 1 M C 0.5 0.3 0.2\n 2 K H 0.1 0.8 0.1\n 3 V E 0 0 1\n");
        SEQUENCE q("q");
        q.config = &config;
        CaptureStderr();
        q.getContent();
        const std::string err = GetCapturedStderr();
        EXPECT_NE(err.find("can not open secondary structure prediction file " + here + "q.ss for read\n"),
                  std::string::npos)
            << err;
        ASSERT_NE(q.prediction, nullptr);
        EXPECT_EQ(q.prediction->predSSProb[1][PredSecStr::HELIX], 8.0f);
        EXPECT_EQ(qtest::readFile("PSP_error.log"), "can not open PSP file " + here + "q.psp\n");
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 21; ++k) EXPECT_EQ(q.getPSP(i)[k], k == q.residueCodes[i] ? 100 : 0) << i << k;

        // PSIPRED file: its message in the SS log; no prediction.
        makeUnreadable(here + "p.ss2", kind);
        {
            PredSecStr prediction(&q);
            EXPECT_FALSE(prediction.getSecStrFromPSIPRED((here + "p").c_str()));
            EXPECT_EQ(prediction.predSSProb[0][PredSecStr::HELIX], 0.0f);
        }
        const std::string ssLog = qtest::readFile("SS_err.log");
        EXPECT_NE(ssLog.find("the secondary structure prediction file " + here + "p.ss2  not found!\n"),
                  std::string::npos)
            << ssLog;

        // Restraint file: its message; no restraints.
        makeUnreadable(here + "r.bond", kind);
        NMRSEQUENCE restrained("r");
        restrained.config = &config;
        CaptureStderr();
        EXPECT_FALSE(restrained.LoadNMRInfo((here + "r.bond").c_str()));
        EXPECT_EQ(GetCapturedStderr(), "cannot open " + here + "r.bond for read\n");
        EXPECT_TRUE(restrained.restraintList.empty());
    }
}

// ------------------------------------------------------------------ end to end

namespace {

namespace fs = std::filesystem;

// A copy of examples/ (VOSKAL_HOME of the run) and a working directory beside it.
class SpoiledExample : public ::testing::Test {
protected:
    void SetUp() override {
        home = tmp.path() + "/home";
        work = tmp.path() + "/work";
        fs::copy(qtest::examplePath(""), home, fs::copy_options::recursive);
        fs::create_directory(work);
    }
    qtest::RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-c", home + "/VOSKAL.conf"};
        all.insert(all.end(), args.begin(), args.end());
        return qtest::runQuorvane(all, work, {"VOSKAL_HOME=" + home});
    }
    // Replaces the text old, which must occur once on line lineNumber (from 1), by
    // the text new.
    void replaceOnLine(const std::string& relative, int lineNumber, const std::string& old,
                       const std::string& replacement) {
        std::vector<std::string> lines = qtest::splitLines(qtest::readFile(home + "/" + relative));
        ASSERT_GE(static_cast<int>(lines.size()), lineNumber);
        std::string& line = lines[static_cast<size_t>(lineNumber - 1)];
        size_t at = line.find(old);
        ASSERT_NE(at, std::string::npos) << line;
        line.replace(at, old.size(), replacement);
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        qtest::writeFile(home + "/" + relative, text);
    }
    std::string file(const std::string& name) { return qtest::readFile(work + "/" + name); }
    bool exists(const std::string& name) { return qtest::fileExists(work + "/" + name); }

    qtest::TempDir tmp;
    std::string home, work;
};

const std::string kLongNumberWord = "\"9999999999999999999999999999999999999999...\"";

}  // namespace

// A helix probability of 10000 nines read as infinity used to make the fitness
// infinite and abort the process inside the solver.
TEST_F(SpoiledExample, InfinitePredictionValueEndsTheRunNamingFileAndLine) {
    replaceOnLine("queries/4pouA.ss2", 62, "0.117", std::string(10000, '9'));
    qtest::RunResult r = run({"-a", "ip", "-r", "-o", "out.txt", "4pouAB", "4pouA+4pouB"});
    EXPECT_EQ(r.status, 255);
    const std::string message = home + "/queries/4pouA.ss2:62: number " + kLongNumberWord + " is not finite\n";
    ASSERT_GE(r.err.size(), message.size());
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    EXPECT_EQ(file("out.txt"), kPlaceholder);
    for (const char* name : {"Corvanth_result.dat", "Corvanth_align.dat", "Corvanth_threading.xml"})
        EXPECT_FALSE(exists(name)) << name;
}

TEST_F(SpoiledExample, InfiniteWeightEndsTheRunBeforeAnyOutput) {
    replaceOnLine("weights.txt", 7, "0.1", std::string(2000, '9'));
    qtest::RunResult r = run({"-a", "ip", "-o", "out.txt", "4pouAB", "4pouA+4pouB"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, home + "/weights.txt:7: number " + kLongNumberWord + " is not finite\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists("out.txt"));
}

// A directory in place of the seq file or the template file used to read as an
// empty file: the run went on and reported success.
TEST_F(SpoiledExample, DirectoryInPlaceOfSeqOrTemplateFileIsFatal) {
    struct Case {
        const char* file;
        std::string logged;
    } cases[] = {
        {"queries/4pouA.seq", "cannot open seq file " + home + "/queries/4pouA.seq for read!\n"},
        {"templates/4pouA.fssp", "can't open the file " + home + "/templates//4pouA.fssp for read!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = home + "/" + c.file;
        const std::string kept = qtest::readFile(path);
        ASSERT_TRUE(fs::remove(path));
        fs::create_directory(path);
        qtest::RunResult r = run({"-a", "ip", "-o", "out.txt", "4pouAB", "4pouA+4pouB"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out.find("interfacial energy"), std::string::npos) << r.out;
        const std::string log = file("Corvanth_error.log");
        EXPECT_EQ(log.find("is too small"), std::string::npos) << log;
        ASSERT_GE(log.size(), c.logged.size());
        EXPECT_EQ(log.substr(log.size() - c.logged.size()), c.logged);
        EXPECT_EQ(file("out.txt"), kPlaceholder);
        EXPECT_FALSE(exists("Corvanth_result.dat"));
        fs::remove(path);
        qtest::writeFile(path, kept);
        fs::remove_all(work);
        fs::create_directory(work);
    }
}

// A template coordinate "nan" reads as a missing atom: the run gives exactly the
// outputs of the same template with 999 in its place, and logs the line.
TEST(NonFiniteCoordinate, RunMatchesTheMissingAtomRun) {
    qtest::TempDir tmp;
    const std::string data = qtest::dataPath("dimer");
    std::string conf = qtest::readFile(data + "/dimer.conf");
    // Templates from the copy; everything else from the fixture folder.
    const std::string templates = "$VOSKAL_HOME/templates";
    conf.replace(conf.find(templates), templates.size(), tmp.path() + "/templates");
    for (size_t at; (at = conf.find("$VOSKAL_HOME")) != std::string::npos;) conf.replace(at, 12, data);
    qtest::writeFile(tmp.file("run.conf"), conf);
    fs::create_directory(tmp.file("templates"));
    fs::copy(data + "/templates/dimB.fssp", tmp.file("templates/dimB.fssp"));

    // Residue 35 (W, in the first core of dimA), file line 7.
    const std::string original = qtest::readFile(data + "/templates/dimA.fssp");
    const std::string coordinates = "41.554 6.430 -8.161 42.250 7.684 -7.613";
    ASSERT_NE(original.find("RES 5 W 35 E 0 " + coordinates + "\n"), std::string::npos);
    auto withCoordinates = [&](const std::string& replacement) {
        std::string text = original;
        text.replace(text.find(coordinates), coordinates.size(), replacement);
        return text;
    };

    std::vector<std::string> outputs[2];
    std::string logs[2];
    const std::string spoiled[2] = {"999 999 999 999 999 999", "nan nan nan nan nan nan"};
    for (int k = 0; k < 2; ++k) {
        qtest::writeFile(tmp.file("templates/dimA.fssp"), withCoordinates(spoiled[k]));
        const std::string work = tmp.file("work" + std::to_string(k));
        fs::create_directory(work);
        qtest::RunResult r = qtest::runQuorvane({"-c", tmp.file("run.conf"), "-a", "ip", "-o", "out.txt", "dimAB",
                                                 "qA+qB"},
                                                work, {"VOSKAL_HOME=" + data});
        ASSERT_EQ(r.status, 0) << r.err;
        outputs[k] = {r.out, r.err};
        for (const char* name : {"out.txt", "Corvanth_result.dat", "Corvanth_align.dat", "Corvanth_threading.xml"})
            outputs[k].push_back(qtest::readFile(work + "/" + name));
        logs[k] = qtest::readFile(work + "/Corvanth_error.log");
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    const std::string line = tmp.path() + "/templates//dimA.fssp:7: coordinate \"nan\" is not finite; "
                                          "6 coordinate(s) of this RES line read as 999 (missing atom)\n";
    const size_t at = logs[1].find(line);
    ASSERT_NE(at, std::string::npos) << logs[1];
    EXPECT_EQ(logs[1].erase(at, line.size()), logs[0]);
}

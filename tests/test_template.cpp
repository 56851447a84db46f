// Structure templates: the template file (RES and INT lines), PSM and volume files,
// residue identifiers, accessors, cores, links, link graph, gap edges and contacts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PPItemplate.h"
#include "config.h"
#include "config_fixture.h"
#include "template.h"
#include "test_support.h"

using qtest::literal;

namespace {

// A configured run in a fresh working directory: defaults, no PSM, no volume, and
// templates read from tests/data/templates unless a test points elsewhere.
struct TemplateRun : qtest::ConfiguredDir {
    TemplateRun() {
        config->TemplatePath = qtest::dataPath("templates") + "/";
        config->TemplateType = "fssp";
        config->PSMPath = dir.path() + "/";
        config->TempVolPath = qtest::dataPath("templates") + "/";
        config->UsePSM = false;
        config->UseVolume = false;
    }

    std::unique_ptr<TEMPLATE> load(const std::string& name) {
        std::unique_ptr<TEMPLATE> t(new TEMPLATE(name.c_str()));
        t->setConfig(config.get());
        t->Load();
        return t;
    }
    std::unique_ptr<TEMPLATE> content(const std::string& name) {
        std::unique_ptr<TEMPLATE> t(new TEMPLATE(name.c_str()));
        t->setConfig(config.get());
        t->getContent();
        return t;
    }
    // Templates written by a test go into the working directory.
    void useWorkDirForTemplates() { config->TemplatePath = dir.path() + "/"; }
    std::string errorLog() { return qtest::readFile(dir.file("Corvanth_error.log")); }
};

// One RES line; coordinates give CA and CB the same place.
std::string resLine(int flag, char letter, int number, char ss, double x, double y = 0, double z = 0) {
    std::ostringstream s;
    s << "RES " << flag << ' ' << letter << ' ' << number << ' ' << ss << " 50 " << x << ' ' << y << ' ' << z
      << ' ' << x << ' ' << y << ' ' << z << '\n';
    return s.str();
}

// A template of residues 100 apart (no links, no contacts) with the given SS string.
std::string spreadTemplate(const std::string& ss, int flag = 5) {
    std::string text;
    for (size_t i = 0; i < ss.size(); ++i) text += resLine(flag, 'A', static_cast<int>(i) + 1, ss[i], 100.0 * i);
    return text;
}

std::vector<std::pair<int, int>> coreBounds(TEMPLATE& t) {
    std::vector<std::pair<int, int>> bounds;
    for (int k = 0; k < t.getCoreSize(); ++k) bounds.emplace_back(t.getCore(k)->head, t.getCore(k)->tail);
    return bounds;
}

using Bounds = std::vector<std::pair<int, int>>;


}  // namespace

// ------------------------------------------------------------------ template file

TEST(TemplateFile, ResAndIntLineRules) {
    TemplateRun run;
    auto t = run.load("lines");
    ASSERT_EQ(t->getTemplateSize(), 12);  // RESIDUE counts; res, REMARK, blank and comment lines do not

    struct Expect {
        int index;
        int letter;
        int code;
        int number;
        int ss;
        int acc;
        int accClass;
    };
    const Expect rows[] = {
        {0, 'A', 0, 1, 0, 10, 0},      // 9.90 percent
        {1, 'Y', 18, 2, 1, 24, 0},     // 10.21 percent: at most 10.25
        {2, 'F', 13, 3, 2, 22, 1},     // 10.28 percent; lower-case h is coil
        {3, 'W', 17, 4, 2, 111, 1},    // 42.86 percent
        {4, 'Y', 18, 5, 2, 101, 2},    // 42.98 percent: above 42.9
        {5, 'K', 11, 6, 2, 5, 100},    // flag 0
        {6, 'X', 20, 7, 2, 50, 100},   // letter x: code 20, no maxAcc
        {7, 'W', 17, 30, 2, 10, 0},    // lower-case w upper-cased
        {10, 'L', 10, 40, 0, 30, 1},   // RES line with missing coordinates
    };
    for (const Expect& e : rows) {
        SCOPED_TRACE(e.index);
        RESIDUE* r = (*t)[e.index];
        EXPECT_EQ(r->letter, e.letter);
        EXPECT_EQ(r->aa, e.code);
        EXPECT_EQ(r->resNo, e.number);
        EXPECT_EQ(r->ss, e.ss);
        EXPECT_EQ(r->acc, e.acc);
        EXPECT_EQ(r->accClass, e.accClass);
        EXPECT_EQ(r->insertion, '\0');
        EXPECT_EQ(r->reserved, 0);
    }
    EXPECT_EQ(t->GetResidueFlag(5), 0);
    EXPECT_FLOAT_EQ((*t)[0]->CA[1], -2.25f);
    EXPECT_FLOAT_EQ((*t)[0]->CB[2], 6.0f);
    EXPECT_STREQ((*t)[0]->line, "RES 5 A 1 H 10 1.5 -2.25 3 4 5 6\n");
    // Missing coordinates read as a missing atom.
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ((*t)[10]->CA[c], 999.0f);
    // An over-long line is truncated to the record's copy.
    EXPECT_EQ(strlen((*t)[11]->line), 255u);
    EXPECT_EQ(std::string((*t)[11]->line, 28), "RES 5 A 41 C 10 0 0 0 0 0 0 ");

    // INT lines: "Int" is ignored; "INT K 4" marks residue 4; "INT ABCDE 30 HHEEHHE" marks
    // the first residue numbered 30 with letters cut to 3 and SS letters cut to 5.
    EXPECT_EQ(t->GetInterfaceFlag(3), 1);
    EXPECT_FLOAT_EQ((*t)[3]->interfaceAcc, 12.5f);
    EXPECT_STREQ((*t)[3]->interfaceAA, "K");
    EXPECT_EQ(t->GetInterfaceFlag(7), 1);
    EXPECT_EQ(t->GetInterfaceFlag(8), 0);
    EXPECT_STREQ((*t)[7]->interfaceAA, "ABC");
    EXPECT_STREQ((*t)[7]->interfaceSS, "HHEEH");
    EXPECT_FLOAT_EQ((*t)[7]->interfaceAcc, 7.25f);
    EXPECT_EQ(t->GetInterfaceFlag(0), 0);  // residue 1 is named only by the ignored "Int" line
    // Residues passed by an INT scan carry their own accessibility; those after the
    // last named residue carry 0.
    const std::pair<int, float> interfaceAcc[] = {{0, 10}, {1, 24}, {2, 22}, {4, 101}, {5, 5},
                                                  {6, 50}, {8, 0},  {9, 0},  {10, 0}};
    for (auto& [index, value] : interfaceAcc) EXPECT_FLOAT_EQ((*t)[index]->interfaceAcc, value) << index;

    std::string log = run.errorLog();
    EXPECT_NE(log.find("INT line for residue number 50 names no residue"), std::string::npos) << log;
    EXPECT_NE(log.find("lines.fssp:16: RES line has 6 words"), std::string::npos) << log;
    // Residue number 30 twice: the numbers do not ascend.
    EXPECT_NE(log.find("lines.fssp:14: residue numbers do not ascend"), std::string::npos) << log;
}

TEST(TemplateFile, MissingWordsReportedOnStandardError) {
    TemplateRun run;
    testing::internal::CaptureStderr();
    auto t = run.load("lines");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("lines.fsspstrToken is null!"), std::string::npos) << err;
}

TEST(TemplateFile, AscendingNumbersLogNoWarningAndEmptyFileHasNoCores) {
    TemplateRun run;
    run.useWorkDirForTemplates();
    qtest::writeFile(run.dir.file("empty.fssp"), "# nothing\n\nINT A 1 C 2.0\n");
    auto empty = run.load("empty");
    EXPECT_EQ(empty->getTemplateSize(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(empty->extractCore(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "template size is 0!");
    EXPECT_EQ(run.errorLog().find("do not ascend"), std::string::npos);
}

TEST(TemplateFile, SizeLimit) {
    TemplateRun run;
    run.useWorkDirForTemplates();
    std::string text;
    for (int i = 0; i < 1500; ++i) text += resLine(5, 'A', i + 1, 'C', 10.0 * i);
    qtest::writeFile(run.dir.file("full.fssp"), text);
    EXPECT_EQ(run.load("full")->getTemplateSize(), 1500);
    qtest::writeFile(run.dir.file("over.fssp"), text + resLine(5, 'A', 1501, 'C', 0));
    EXPECT_EXIT(run.load("over"), testing::ExitedWithCode(255),
                "fatal error: template size \\(1501\\) is beyond the maximum allowed 1500");
}

// Reading a shorter file into a template that already holds residues leaves no
// record of the longer one behind: every record past the new size reads as zero,
// those written directly as well as those read.
TEST(TemplateFile, ReloadClearsEveryEarlierRecord) {
    TemplateRun run;
    run.useWorkDirForTemplates();
    qtest::writeFile(run.dir.file("grow.fssp"), spreadTemplate("HHHHHHCC"));
    std::unique_ptr<TEMPLATE> t(new TEMPLATE("grow"));
    t->setConfig(run.config.get());
    t->Load();
    ASSERT_EQ(t->getTemplateSize(), 8);
    t->residues[20].resNo = 77;  // written past the size, as a caller may do
    qtest::writeFile(run.dir.file("grow.fssp"), spreadTemplate("EEE"));
    t->Load();
    ASSERT_EQ(t->getTemplateSize(), 3);
    EXPECT_EQ(t->residues[2].resNo, 3);
    EXPECT_EQ(t->residues[2].ss, 1);
    RESIDUE zero;
    memset(static_cast<void*>(&zero), 0, sizeof zero);
    for (int i = 3; i < MAX_TEMPLATE_SIZE; ++i)
        ASSERT_EQ(memcmp(&t->residues[i], &zero, sizeof zero), 0) << "record " << i;
}

TEST(TemplateFile, FatalReadingErrors) {
    TemplateRun run;
    EXPECT_EXIT(run.load("no-such-template"), testing::ExitedWithCode(255),
                "can't open the file .*templates//no-such-template.fssp for read!");
    EXPECT_EXIT(TEMPLATE(nullptr), testing::ExitedWithCode(255), "fatal error: template name is null");
    EXPECT_EXIT(
        {
            TEMPLATE t("lines");
            t.Load();
        },
        testing::ExitedWithCode(255), "template lines has no configuration");
    run.config->UseVolume = true;
    EXPECT_EXIT(run.load("lines"), testing::ExitedWithCode(255), "failed to open .*lines.vol for read");
}

// ------------------------------------------------------------------ PSM file

TEST(PsmFile, ReadScaledAndExtraLinesIgnored) {
    TemplateRun run;
    run.config->UsePSM = true;
    std::string text;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 20; ++c) text += std::to_string(r == 0 && c == 0 ? 25 : r * 100 + c) + " ";
        text += "\n\n";  // blank lines give no row
    }
    text += "null line after the last row is never read\n";
    qtest::writeFile(run.dir.file("psm3.psm"), text);
    auto t = run.load("psm3");
    EXPECT_TRUE(run.config->UsePSM);
    EXPECT_FLOAT_EQ(t->getPSM(0)[0], -2.5f);
    EXPECT_FLOAT_EQ(t->getPSM(0)[19], -1.9f);
    EXPECT_FLOAT_EQ(t->getPSM(2)[7], -20.7f);
    EXPECT_FLOAT_EQ(t->getPSM(2)[20], 0.0f);
    EXPECT_EXIT(t->getPSM(3), testing::ExitedWithCode(255), "out of bound in getPSM!");
}

TEST(PsmFile, FailuresZeroTheRowsAndSwitchPsmOff) {
    struct Case {
        const char* what;
        const char* content;  // null: no file
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"missing file", nullptr, {"failed to open file ", "psm3.psm for read"}},
        {"too few rows", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n"
                         "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n",
         {"psm3.psm: inconsistent between PSM and FSSP"}},
        {"short row", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n1 2 3 19 numbers only 5\n",
         {"error in file ", "psm3.psm:1 2 3 19 numbers only 5", "psm3.psm: inconsistent between PSM and FSSP"}},
        {"null line", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\nnull\n",
         {"psm3.psm: inconsistent between PSM and FSSP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemplateRun run;
        run.config->UsePSM = true;
        if (c.content) qtest::writeFile(run.dir.file("psm3.psm"), c.content);
        auto t = run.load("psm3");
        EXPECT_FALSE(run.config->UsePSM);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 21; ++k) EXPECT_EQ(t->getPSM(r)[k], 0.0f);
        std::string log = run.errorLog();
        for (const std::string& text : c.logged) EXPECT_NE(log.find(text), std::string::npos) << log;
    }
}

TEST(PsmFile, SecondTemplateReadsNoPsmAfterAFailure) {
    TemplateRun run;
    run.config->UsePSM = true;
    auto first = run.load("psm3");  // no PSM file: fails
    EXPECT_FALSE(run.config->UsePSM);
    std::string row = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n";
    qtest::writeFile(run.dir.file("psm3.psm"), row + row + row);
    auto second = run.load("psm3");
    EXPECT_EQ(second->getPSM(0)[0], 0.0f);
    std::string log = run.errorLog();
    EXPECT_EQ(log.find("failed to open"), log.rfind("failed to open")) << "second PSM file was opened";
}

// ------------------------------------------------------------------ volume file

TEST(VolumeFile, EntriesTermsAndVolumeLinks) {
    TemplateRun run;
    run.config->UseVolume = true;
    auto t = run.content("vol");
    // Entries are set one way only.
    EXPECT_FLOAT_EQ(t->VolumeContact(0, 4), 0.01f);
    EXPECT_FLOAT_EQ(t->VolumeContact(4, 0), -0.01f);
    EXPECT_FLOAT_EQ(t->VolumeContact(0, 1), 0.5f);
    EXPECT_FLOAT_EQ(t->VolumeContact(1, 0), 0.0f);
    // Skipped lines: four fields, identifier 3A, residues 99 that the template lacks.
    EXPECT_FLOAT_EQ(t->VolumeContact(2, 3), 0.0f);
    EXPECT_FLOAT_EQ((*t)[2]->volSolvent1, 0.3f);
    EXPECT_FLOAT_EQ((*t)[2]->volSolvent2, -1.25f);
    EXPECT_FLOAT_EQ((*t)[3]->volSolvent1, 0.0f);

    // One helix core [0,5]. Pair (0,4) has entries 0.01 and -0.01: no link. Pair (0,1)
    // is a link although adjacent; pair (1,5) with 0.02 and 0 is a link of value 0.02.
    ASSERT_EQ(t->getCoreSize(), 1);
    CORE* core = t->getCore(0);
    ASSERT_EQ(core->localLinkNum, 2);
    EXPECT_EQ(core->localLinks[0].res1, 0);
    EXPECT_EQ(core->localLinks[0].res2, 1);
    EXPECT_FLOAT_EQ(core->localLinks[0].value, 0.5f);
    EXPECT_EQ(core->localLinks[1].res1, 1);
    EXPECT_EQ(core->localLinks[1].res2, 5);
    EXPECT_FLOAT_EQ(core->localLinks[1].value, 0.02f);
    EXPECT_FLOAT_EQ(core->localLinks[1].vol12, 0.02f);
    EXPECT_FLOAT_EQ(core->localLinks[1].vol21, 0.0f);
    EXPECT_EQ(t->getLinkGraph(0, 0), 2);
    EXPECT_EQ(t->contactNum, 0);  // contacts go by distance only

    EXPECT_EXIT(t->VolumeContact(8, 0), testing::ExitedWithCode(255),
                "ERROR:i =8 out of bound in TEMPLATE::VolumeContact");
    EXPECT_EXIT(t->VolumeContact(0, -1), testing::ExitedWithCode(255),
                "ERROR:j = -1 out of bound in TEMPLATE::VolumeContact");
    run.config->UseVolume = false;
    EXPECT_EQ(t->VolumeContact(0, 1), 0.0f);
}

// ------------------------------------------------------------------ residue identifiers

TEST(ResidueIdentifier, NumbersAndInsertionLetters) {
    TemplateRun run;
    auto t = run.load("cores");  // residue numbers 1..27, index = number - 1
    const std::pair<const char*, int> ids[] = {
        {"1", 0}, {"27", 26}, {"14", 13}, {"+14", 13}, {" 14", 13}, {"14A", -1},
        {"14a", -1}, {"28", -1}, {"0", -1}, {"", -1}, {"A", -1}, {"1234567890A", -1},
    };
    for (auto& [id, index] : ids) EXPECT_EQ(t->ResidueIndexByResID(id), index) << '"' << id << '"';

    // Records with insertion letters (not from a template file): 10, 11, 11A, 11b, 12.
    const std::pair<int, char> records[] = {{10, 0}, {11, 0}, {11, 'A'}, {11, 'b'}, {12, 0}};
    t->templateSize = 5;
    for (int i = 0; i < 5; ++i) {
        t->residues[i].resNo = records[i].first;
        t->residues[i].insertion = records[i].second;
    }
    const std::pair<const char*, int> lettered[] = {
        {"11", 1}, {"11a", 2}, {"11A", 2}, {"11B", 3}, {"11c", -1}, {"12", 4}, {"10A", -1}, {"12 ", 4},
    };
    for (auto& [id, index] : lettered) EXPECT_EQ(t->ResidueIndexByResID(id), index) << '"' << id << '"';
    EXPECT_EQ(t->ResidueIndexByResID(11, ' '), 1);
    EXPECT_EQ(t->ResidueIndexByResID(11, '\0'), 1);
    EXPECT_EQ(t->ResidueIndexByResID(11, 'B'), 3);
}

// ------------------------------------------------------------------ accessors

TEST(TemplateAccessors, NamesFlagsAndOutOfRange) {
    const std::pair<const char*, char> chains[] = {{"1abcA", 'A'}, {"1abc_", '\0'}, {"1abc", '\0'}};
    for (auto& [name, chain] : chains) EXPECT_EQ(TEMPLATE(name).getChainChar(), chain) << name;

    TemplateRun run;
    auto t = run.content("cores");
    EXPECT_STREQ(t->getName(), "cores");
    EXPECT_EQ(t->GetStructTypeChar(1), 'H');
    EXPECT_EQ(t->GetStructTypeChar(5), 'E');
    EXPECT_EQ(t->GetStructTypeChar(0), 'L');
    t->SetResidueFlag(0, -1);
    EXPECT_EQ(t->GetResidueFlag(0), 65535);  // read as unsigned 16-bit
    t->SetResidueFlag(27, 9);                // out of range: nothing
    EXPECT_EQ(t->GetResidueFlag(27), 0);
    t->SetInterfaceFlag(2, 1);
    EXPECT_EQ(t->GetInterfaceFlag(2), 1);
    EXPECT_EQ(t->GetInterfaceFlag(-1), 0);

    // Out-of-range lookups print their message and give zeroes; they read nothing
    // outside the tables.
    struct Lookup {
        std::function<void()> call;
        const char* message;
    };
    const Lookup lookups[] = {
        {[&] { EXPECT_EQ(t->getCore(3)->head, 0); }, "out of range in access core"},
        {[&] { EXPECT_EQ((*t)[27]->resNo, 0); }, "operator [] out of range in TEMPLATE"},
        {[&] { EXPECT_EQ((*t)[-1]->flag, 0); }, "operator [] out of range in TEMPLATE"},
        {[&] { EXPECT_EQ(t->getLinkGraph(0, 3), 0); }, "out of bound in access of linkGraph"},
        {[&] { EXPECT_EQ(t->getEdge(-1, 0), 0); }, "out of bound in getEdge"},
        {[&] { EXPECT_EQ(t->getCutLinkNum(0, 3), 0); }, "out of bound in getCutLinkNum"},
        {[&] { EXPECT_GE(t->DistOf2AAs(0, 27, 1), 999.0f); }, "out of bound in DistOf2AAs"},
    };
    for (const Lookup& l : lookups) {
        testing::internal::CaptureStderr();
        l.call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), l.message);
    }
    EXPECT_EQ(t->GetCoreLen(3), 0);
    EXPECT_EQ(t->GetCoreHeadPosition(3), -1);
    EXPECT_EQ(t->GetCoreLen(2), 4);
    EXPECT_EQ(t->GetCoreHeadPosition(2), 17);
}

// ------------------------------------------------------------------ cores

TEST(Cores, Boundaries) {
    // cores.fssp: 0 coil, 1-4 helix, 5-8 strand, 9 coil, 10-12 helix, 13 coil, 14-15 helix,
    // 16 helix of flag 3, 17-20 helix of flag 4, 21-25 lower-case h, 26 coil.
    const std::pair<int, Bounds> cases[] = {
        {4, {{1, 4}, {5, 8}, {17, 20}}},
        {3, {{1, 4}, {5, 8}, {10, 12}, {17, 20}}},
        {2, {{1, 4}, {5, 8}, {10, 12}, {14, 15}, {17, 20}}},
    };
    for (auto& [minLen, expected] : cases) {
        SCOPED_TRACE(minLen);
        TemplateRun run;
        run.config->MinCoreLen = minLen;
        auto t = run.load("cores");
        EXPECT_EQ(t->extractCore(), static_cast<int>(expected.size()));
        EXPECT_EQ(coreBounds(*t), expected);
    }
    TemplateRun run;
    auto t = run.load("cores");
    t->extractCore();
    EXPECT_EQ(t->getCore(0)->type, 0);
    EXPECT_EQ(t->getCore(1)->type, 1);
    EXPECT_EQ(t->getCore(1)->length, 4);
    EXPECT_EQ(t->getCore(2)->type, 0);
    const std::pair<int, int> coreOf[] = {{0, -1}, {1, 0}, {4, 0}, {5, 1}, {8, 1}, {9, -1}, {16, -1}, {17, 2}, {26, -1}};
    for (auto& [residue, core] : coreOf) {
        EXPECT_EQ((*t)[residue]->coreIndex, core) << residue;
        EXPECT_EQ(t->CoreIndexByResIndex(residue), core) << residue;
        EXPECT_EQ(t->WithinCore(residue), core >= 0) << residue;
    }
}

TEST(Cores, NinetyAllowedNinetyOneFatal) {
    TemplateRun run;
    run.useWorkDirForTemplates();
    auto make = [&](const char* name, int cores) {
        qtest::writeFile(run.dir.file(std::string(name) + ".fssp"), spreadTemplate([&] {
                             std::string ss;
                             for (int k = 0; k < cores; ++k) ss += "HHHHC";
                             return ss;
                         }()));
    };
    make("c90", 90);
    make("c91", 91);
    auto t = run.load("c90");
    EXPECT_EQ(t->extractCore(), 90);
    EXPECT_EQ(t->getCore(89)->head, 445);
    EXPECT_EXIT(run.load("c91")->extractCore(), testing::ExitedWithCode(255),
                "fatal error:coreSize \\(91\\) is beyond the allowed 90");
}

// ------------------------------------------------------------------ links and contacts

// links.fssp (worked by hand): core 0 = residues 0-5 (helix), core 1 = 6-11 (strand).
// Close pairs: 0-3 at 1.0 (3 apart), 0-4 at 7.0, 0-10 at 7.0, 1-8 at 6.5, 2-6 at 5.0,
// 2-13 at 5.0, 5-9 at 3.0 (CA x 997.9, measured), 5-11 and 9-11 (CA x 998, missing),
// 0-12 and 3-12 (residue 12 has flag 0).
TEST(LinksAndContacts, WorkedExample) {
    TemplateRun run;
    auto t = run.content("links");
    ASSERT_EQ(coreBounds(*t), (Bounds{{0, 5}, {6, 11}}));

    CORE* c0 = t->getCore(0);
    CORE* c1 = t->getCore(1);
    ASSERT_EQ(c0->localLinkNum, 1);  // 0-3 is only 3 apart; 0-4 at exactly 7.0 is a link
    EXPECT_EQ(c0->localLinks[0].res1, 0);
    EXPECT_EQ(c0->localLinks[0].res2, 4);
    EXPECT_EQ(c0->localLinks[0].offset2, 4);
    EXPECT_FLOAT_EQ(c0->localLinks[0].value, 7.0f);
    EXPECT_EQ(c1->localLinkNum, 0);

    const int expectedRight[][4] = {{0, 10, 0, 4}, {1, 8, 1, 2}, {2, 6, 2, 0}, {5, 9, 5, 3}};
    const float expectedValue[] = {7.0f, 6.5f, 5.0f, 3.0f};
    ASSERT_EQ(c0->rightLinkNum, 4);
    ASSERT_EQ(c1->leftLinkNum, 4);
    EXPECT_EQ(c0->leftLinkNum, 0);
    EXPECT_EQ(c1->rightLinkNum, 0);
    for (int l = 0; l < 4; ++l) {
        SCOPED_TRACE(l);
        const LINK& link = c0->rightLinks[l];
        EXPECT_EQ(link.res1, expectedRight[l][0]);
        EXPECT_EQ(link.res2, expectedRight[l][1]);
        EXPECT_EQ(link.offset1, expectedRight[l][2]);
        EXPECT_EQ(link.offset2, expectedRight[l][3]);
        EXPECT_EQ(link.core1, 0);
        EXPECT_EQ(link.core2, 1);
        EXPECT_FLOAT_EQ(link.value, expectedValue[l]);
        EXPECT_EQ(0, memcmp(&link, &c1->leftLinks[l], sizeof link));
    }
    EXPECT_EQ(t->getLinkGraph(0, 0), 1);
    EXPECT_EQ(t->getLinkGraph(1, 1), 0);
    EXPECT_EQ(t->getLinkGraph(0, 1), 4);
    EXPECT_EQ(t->getLinkGraph(1, 0), 4);
    EXPECT_EQ(t->linkGraph[0][2], 0);

    const CONTACT expectedContacts[] = {{0, 4, 7.0f}, {0, 10, 7.0f}, {1, 8, 6.5f},
                                        {2, 6, 5.0f}, {2, 13, 5.0f}, {5, 9, 3.0f}};
    ASSERT_EQ(t->contactNum, 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(t->contacts[k].i, expectedContacts[k].i) << k;
        EXPECT_EQ(t->contacts[k].j, expectedContacts[k].j) << k;
        EXPECT_FLOAT_EQ(t->contacts[k].dist, expectedContacts[k].dist) << k;
    }
    // residue: all, short-range (4-9 apart), long-range (10 or more apart)
    const int counts[][4] = {{0, 2, 1, 1}, {1, 1, 1, 0}, {2, 2, 1, 1}, {3, 0, 0, 0}, {4, 1, 1, 0},
                             {7, 0, 0, 0}, {10, 1, 0, 1}, {11, 0, 0, 0}, {12, 0, 0, 0}, {13, 1, 0, 1}};
    for (auto& c : counts) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ((*t)[c[0]]->contactNum, c[1]);
        EXPECT_EQ((*t)[c[0]]->shortContactNum, c[2]);
        EXPECT_EQ((*t)[c[0]]->longContactNum, c[3]);
    }

    EXPECT_FLOAT_EQ(t->DistOf2AAs(5, 11, 1), 999.9f);
    EXPECT_FLOAT_EQ(t->DistOf2AAs(5, 11, 2), 999.0f);
    EXPECT_FLOAT_EQ(t->DistOf2AAs(5, 9, 2), 3.0f);

    // Gap edges: added once, removed once; cut links count edges leaving a core range.
    EXPECT_EQ(t->getCutLinkNum(0, 0), 4);
    EXPECT_EQ(t->getCutLinkNum(0, 1), 0);
    EXPECT_EQ(t->getCutLinkNum(1, 0), 0);
    t->addGapEdge();
    t->addGapEdge();
    EXPECT_EQ(t->getEdge(0, 1), 14);
    EXPECT_EQ(t->getEdge(1, 0), 14);
    EXPECT_EQ(t->getCutLinkNum(1, 1), 14);
    t->deleteGapEdge();
    t->deleteGapEdge();
    EXPECT_EQ(t->getEdge(0, 1), 4);
    // Rebuilding the link graph drops the edges but not the flag; removing them then
    // leaves an entry of 9 or less as it is.
    t->addGapEdge();
    t->calcLinks();
    EXPECT_EQ(t->getEdge(0, 1), 4);
    t->deleteGapEdge();
    EXPECT_EQ(t->getEdge(0, 1), 4);
    t->linkGraph[0][1] = -3;
    EXPECT_EQ(t->getEdge(0, 1), 0);
}

TEST(LinksAndContacts, DistanceKinds) {
    TemplateRun run;
    auto t = run.load("lines");
    // Residue 0: CA (1.5, -2.25, 3), CB (4, 5, 6); residue 1: CA = CB = origin.
    EXPECT_FLOAT_EQ(t->DistOf2AAs(0, 1, 1), static_cast<float>(std::sqrt(16.3125)));
    EXPECT_FLOAT_EQ(t->DistOf2AAs(0, 1, 4), static_cast<float>(std::sqrt(77.0)));
    EXPECT_FLOAT_EQ(t->DistOf2AAs(1, 0, 4), static_cast<float>(std::sqrt(16.3125)));
    EXPECT_FLOAT_EQ(t->DistOf2AAs(0, 1, 2), static_cast<float>(std::sqrt(77.0)));
    EXPECT_FLOAT_EQ(t->DistOf2AAs(0, 1, 3), 999.0f);
    EXPECT_FLOAT_EQ(t->DistOf2AAs(10, 0, 4), 999.9f);  // residue 10 has no coordinates
}

namespace {

// Writes a template of helix cores of the given lengths separated by one coil residue
// (residues 100 apart) and a volume file giving a link of 1.0 to each listed pair.
void writeLinkLimitTemplate(TemplateRun& run, const std::vector<int>& coreLengths,
                            const std::vector<std::pair<int, int>>& pairs) {
    std::string ss;
    for (size_t k = 0; k < coreLengths.size(); ++k) {
        if (k > 0) ss += 'C';
        ss += std::string(static_cast<size_t>(coreLengths[k]), 'H');
    }
    qtest::writeFile(run.dir.file("limit.fssp"), spreadTemplate(ss));
    std::string vol;
    for (auto& [i, j] : pairs) vol += std::to_string(i + 1) + " - " + std::to_string(j + 1) + " - 1.0\n";
    qtest::writeFile(run.dir.file("limit.vol"), vol);
    run.config->TempVolPath = run.dir.path() + "/";
    run.config->UseVolume = true;
    run.useWorkDirForTemplates();
}

// The residue pairs of cores [a0, a1] x [b0, b1] in the order they are examined.
std::vector<std::pair<int, int>> pairsOf(int a0, int a1, int b0, int b1, bool local) {
    std::vector<std::pair<int, int>> pairs;
    for (int i = a0; i <= a1; ++i)
        for (int j = local ? i + 1 : b0; j <= b1; ++j) pairs.emplace_back(i, j);
    return pairs;
}

}  // namespace

namespace {

// Everything links and contacts derive from a template: link lists, link graph,
// contact list and contact counts, as text for a readable comparison.
std::string derived(TEMPLATE& t) {
    std::ostringstream s;
    for (int k = 0; k < t.getCoreSize(); ++k) {
        const CORE* c = t.getCore(k);
        s << "core " << k << " [" << c->head << "," << c->tail << "]\n";
        const struct {
            const char* name;
            int count;
            const LINK* links;
        } lists[] = {{"local", c->localLinkNum, c->localLinks},
                     {"left", c->leftLinkNum, c->leftLinks},
                     {"right", c->rightLinkNum, c->rightLinks}};
        for (const auto& list : lists)
            for (int l = 0; l < list.count; ++l)
                s << list.name << ' ' << list.links[l].res1 << '-' << list.links[l].res2 << ' '
                  << list.links[l].value << '\n';
    }
    for (int a = 0; a < t.getCoreSize(); ++a)
        for (int b = 0; b < t.getCoreSize(); ++b) s << "graph " << a << ' ' << b << ' ' << t.linkGraph[a][b] << '\n';
    for (int k = 0; k < t.contactNum; ++k)
        s << "contact " << t.contacts[k].i << '-' << t.contacts[k].j << ' ' << t.contacts[k].dist << '\n';
    for (int i = 0; i < t.getTemplateSize(); ++i)
        s << "counts " << i << ' ' << t[i]->contactNum << ' ' << t[i]->shortContactNum << ' '
          << t[i]->longContactNum << '\n';
    return s.str();
}

}  // namespace

// A coordinate that is not finite (nan, inf, beyond float range) reads as a missing
// atom, with one error-log line per RES line; and a NaN coordinate that reaches the
// residue records anyway is never near anything.
TEST(LinksAndContacts, NonFiniteCoordinateIsAMissingAtom) {
    TemplateRun run;
    auto missing = run.content("missing_coords");
    EXPECT_EQ(run.errorLog().find("not finite"), std::string::npos);
    auto spoiled = run.content("nan_coords");
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ((*spoiled)[0]->CA[c], 999.0f) << c;
        EXPECT_EQ((*spoiled)[0]->CB[c], 999.0f) << c;
    }
    EXPECT_EQ(derived(*spoiled), derived(*missing));
    const std::string line = qtest::dataPath("templates") +
                             "//nan_coords.fssp:2: coordinate \"nan\" is not finite; 6 coordinate(s) of this RES "
                             "line read as 999 (missing atom)\n";
    const std::string log = run.errorLog();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("not finite"), log.rfind("not finite")) << "one line only";

    // Worked from links.fssp without residue 0: its link 0-4 and its contacts 0-4 and
    // 0-10 are gone.
    ASSERT_EQ(coreBounds(*missing), (Bounds{{0, 5}, {6, 11}}));
    EXPECT_EQ(missing->getCore(0)->localLinkNum, 0);
    EXPECT_EQ(missing->getLinkGraph(0, 1), 3);
    EXPECT_EQ(missing->contactNum, 4);
    EXPECT_EQ((*missing)[0]->contactNum, 0);

    // NaN put into the records after reading: links and contacts as for a missing atom.
    auto inMemory = run.content("links");
    for (int c = 0; c < 3; ++c) inMemory->residues[0].CA[c] = inMemory->residues[0].CB[c] = NAN;
    inMemory->calcLinks();
    inMemory->calcContacts();
    EXPECT_EQ(inMemory->DistOf2AAs(0, 4, 1), 999.9f);
    EXPECT_EQ(inMemory->DistOf2AAs(4, 0, 2), 999.0f);
    EXPECT_EQ(derived(*inMemory), derived(*missing));
}

// Values of the template, PSM and volume files that have no "missing" meaning end
// the run when they are not finite, naming the file and the line.
TEST(TemplateFile, NonFiniteValuesWithoutMissingMeaningAreFatal) {
    const std::string kRoundsToInfinity = "340282356779733661637539395458142568447";
    const std::string row19 = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ";
    struct Case {
        const char* what;
        const char* file;  // written into the working directory
        std::string content;
        bool psm, volume;
        std::string message;  // after "<file>:"
    } cases[] = {
        {"interface accessibility", "t.fssp", "RES 5 A 1 C 50 0 0 0 0 0 0\nINT A 1 H nan\n", false, false,
         "2: number \"nan\" is not finite"},
        {"interface accessibility beyond float", "t.fssp", "RES 5 A 1 C 50 0 0 0 0 0 0\nINT A 1 H 1e39\n", false,
         false, "2: number \"1e39\" is not finite"},
        {"PSM value", "t.psm", "\n" + row19 + "-inf\n", true, false, "2: number \"-inf\" is not finite"},
        // Read as a double it is 2^128 - 2^103, which rounds to an infinite float.
        {"PSM value rounding to infinity", "t.psm", "\n" + row19 + kRoundsToInfinity + "\n", true, false,
         "2: number \"" + kRoundsToInfinity + "\" is not finite"},
        {"volume value rounding to infinity", "t.vol", "1 - 1 - " + kRoundsToInfinity + "\n", false, true,
         "1: number \"" + kRoundsToInfinity + "\" is not finite"},
        {"volume value", "t.vol", "1 - 1 - 0.5\n1 - 1 - " + std::string(400, '9') + "\n", false, true,
         "2: number \"9999999999999999999999999999999999999999...\" is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemplateRun run;
        run.useWorkDirForTemplates();
        run.config->TempVolPath = run.dir.path() + "/";
        run.config->UsePSM = c.psm;
        run.config->UseVolume = c.volume;
        if (std::string(c.file) != "t.fssp") qtest::writeFile(run.dir.file("t.fssp"), resLine(5, 'A', 1, 'C', 0));
        qtest::writeFile(run.dir.file(c.file), c.content);
        std::string path = run.dir.path() + "/" + (std::string(c.file) == "t.fssp" ? "/" : "") + c.file;
        EXPECT_EXIT(run.load("t"), testing::ExitedWithCode(255), literal(path + ":" + c.message) + "\n$");
    }
}

TEST(LinksAndContacts, LinkListLimits) {
    {
        // 21-residue core: 210 pairs. The 200th link comes from the last pair: accepted.
        TemplateRun run;
        auto pairs = pairsOf(0, 20, 0, 20, true);
        std::vector<std::pair<int, int>> chosen(pairs.begin(), pairs.begin() + 199);
        chosen.push_back(pairs.back());
        writeLinkLimitTemplate(run, {21}, chosen);
        auto t = run.content("limit");
        EXPECT_EQ(t->getCore(0)->localLinkNum, 200);
        EXPECT_EQ(t->getCore(0)->localLinks[199].res1, 19);
        EXPECT_EQ(t->getLinkGraph(0, 0), 200);
    }
    struct Case {
        const char* what;
        std::vector<int> cores;
        std::function<std::vector<std::pair<int, int>>()> pairs;
        const char* message;
    };
    const Case cases[] = {
        {"local", {21}, [] {
             auto p = pairsOf(0, 20, 0, 20, true);
             return std::vector<std::pair<int, int>>(p.begin(), p.begin() + 200);
         },
         "fatal error: local link number 200 goes beyond MaxLocalLinkSize \\(200\\)!"},
        // cores [0,14] and [16,30]: 225 pairs, the first 200 are links
        {"right", {15, 15}, [] {
             auto p = pairsOf(0, 14, 16, 30, false);
             return std::vector<std::pair<int, int>>(p.begin(), p.begin() + 200);
         },
         "fatal error: rightLinkNum 200 goes beyond MaxRightLinkSize \\(200\\)!"},
        // cores [0,14], [16,30], [32,46]: 150 links from core 0 and 50 from core 1 to core 2
        {"left", {15, 15, 15}, [] {
             auto a = pairsOf(0, 14, 32, 46, false);
             auto b = pairsOf(16, 30, 32, 46, false);
             std::vector<std::pair<int, int>> p(a.begin(), a.begin() + 150);
             p.insert(p.end(), b.begin(), b.begin() + 50);
             return p;
         },
         "fatal error: leftLinkNum 200 goes beyond MaxLeftLinkSize \\(200\\)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemplateRun run;
        writeLinkLimitTemplate(run, c.cores, c.pairs());
        EXPECT_EXIT(run.content("limit"), testing::ExitedWithCode(255), c.message);
    }
}

TEST(LinksAndContacts, ContactListLimit) {
    // n coil residues in one place: every pair at least 4 apart is a contact,
    // (n - 4)(n - 3)/2 of them: 29890 for 248 residues, 30135 for 249.
    TemplateRun run;
    run.useWorkDirForTemplates();
    std::string text;
    for (int i = 0; i < 248; ++i) text += resLine(5, 'A', i + 1, 'C', 1.0);
    qtest::writeFile(run.dir.file("n248.fssp"), text);
    qtest::writeFile(run.dir.file("n249.fssp"), text + resLine(5, 'A', 249, 'C', 1.0));
    auto t = run.content("n248");
    EXPECT_EQ(t->contactNum, 29890);
    EXPECT_EQ((*t)[0]->contactNum, 244);
    EXPECT_EQ((*t)[0]->longContactNum, 238);
    EXPECT_EXIT(run.content("n249"), testing::ExitedWithCode(255),
                "fatal error: template n249 has more than 30000 contacts");
}

TEST(LinksAndContacts, NoConfigurationIsFatal) {
    TemplateRun run;
    auto t = run.load("links");
    t->extractCore();
    t->config = nullptr;
    EXPECT_EXIT(t->calcLinks(), testing::ExitedWithCode(255), "config is null!");
    EXPECT_EXIT(t->calcContacts(), testing::ExitedWithCode(255), "template links has no configuration");
    EXPECT_EXIT(t->extractCore(), testing::ExitedWithCode(255), "template links has no configuration");
}

// ------------------------------------------------------------------ example templates

namespace {

// The global-mode interface marking: INT residues flag 5, the others 1, gaps of one
// or two residues between marked residues closed.
void markInterface(TEMPLATE& t) {
    int n = t.getTemplateSize();
    for (int i = 0; i < n; ++i) t.SetResidueFlag(i, t.GetInterfaceFlag(i) ? 5 : 1);
    for (int p = 1; p <= n - 2; ++p) {
        auto flag = [&](int i) { return static_cast<short>(t.GetResidueFlag(i)); };
        bool right = flag(p + 1) > 4 || (p + 2 < n && flag(p + 2) > 4);
        if (flag(p) <= 4 && flag(p - 1) > 4 && right) t.SetResidueFlag(p, 5);
    }
}

}  // namespace

TEST(ExampleTemplates, MatchExpectedFigures) {
    std::ifstream table(qtest::examplePath("expected.tsv"));
    ASSERT_TRUE(table.good());
    std::string line;
    int checked = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string dimer, name;
        int residues, flagNot5, cores, helix, strand, local, external, maxLocal, maxRight, maxLeft, contacts,
            intResidues, dimerLines, retained, interfaceCores;
        in >> dimer >> name >> residues >> flagNot5 >> cores >> helix >> strand >> local >> external >>
            maxLocal >> maxRight >> maxLeft >> contacts >> intResidues >> dimerLines >> retained >> interfaceCores;
        SCOPED_TRACE(name);
        TemplateRun run;
        run.config->TemplatePath = qtest::examplePath("templates") + "/";
        run.config->PSMPath = qtest::examplePath("psm") + "/";
        run.config->UsePSM = true;
        auto t = run.content(name);
        EXPECT_TRUE(run.config->UsePSM);  // one PSM row per residue
        EXPECT_EQ(t->getTemplateSize(), residues);
        EXPECT_EQ(t->getCoreSize(), cores);
        int h = 0, e = 0, l = 0, x = 0, ml = 0, mr = 0, mlf = 0, marked = 0, not5 = 0;
        for (int k = 0; k < t->getCoreSize(); ++k) {
            CORE* c = t->getCore(k);
            (c->type == 0 ? h : e)++;
            l += c->localLinkNum;
            x += c->rightLinkNum;
            ml = std::max(ml, c->localLinkNum);
            mr = std::max(mr, c->rightLinkNum);
            mlf = std::max(mlf, c->leftLinkNum);
        }
        for (int i = 0; i < t->getTemplateSize(); ++i) {
            marked += t->GetInterfaceFlag(i);
            not5 += t->GetResidueFlag(i) != 5;
        }
        EXPECT_EQ(not5, flagNot5);
        EXPECT_EQ(h, helix);
        EXPECT_EQ(e, strand);
        EXPECT_EQ(l, local);
        EXPECT_EQ(x, external);
        EXPECT_EQ(ml, maxLocal);
        EXPECT_EQ(mr, maxRight);
        EXPECT_EQ(mlf, maxLeft);
        EXPECT_EQ(t->contactNum, contacts);
        EXPECT_EQ(marked, intResidues);
        bool psmRead = false;
        for (int k = 0; k < 20; ++k) psmRead = psmRead || t->getPSM(0)[k] != 0.0f;
        EXPECT_TRUE(psmRead);
        EXPECT_EQ(run.errorLog().find("do not ascend"), std::string::npos);

        std::unique_ptr<TEMPLATE> ppi(new PPITEMPLATE(name.c_str()));
        ppi->setConfig(run.config.get());
        ppi->Load();
        markInterface(*ppi);
        EXPECT_EQ(ppi->extractCore(), interfaceCores);
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

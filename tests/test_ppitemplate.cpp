// Interface templates: cores from runs of interface residues.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PPItemplate.h"
#include "config.h"
#include "config_fixture.h"
#include "test_support.h"

namespace {

using Bounds = std::vector<std::pair<int, int>>;

// Fixture that points the template reader at the test's own directory, reading fssp files with
// UsePSM off; each instance has its own directory and config.
struct TemplateRun : qtest::ConfiguredDir {
    TemplateRun() {
        config->TemplatePath = dir.path() + "/";
        config->TemplateType = "fssp";
        config->UsePSM = false;
    }

    // An interface template whose residues (100 apart, all helix) carry flag 5 where
    // the pattern has 'I' and 1 elsewhere.
    std::unique_ptr<PPITEMPLATE> make(const std::string& pattern) {
        std::string text;
        for (size_t i = 0; i < pattern.size(); ++i) {
            // The x coordinate grows by 100 per residue, so residues sit far apart; for the
            // pattern "I-" the lines are "RES 5 A 1 H 50 0 0 0 0 0 0" and "RES 1 A 2 H 50 100 0 0
            // 100 0 0".
            int x = 100 * static_cast<int>(i);
            text += "RES " + std::string(pattern[i] == 'I' ? "5" : "1") + " A " + std::to_string(i + 1) + " H 50 " +
                    std::to_string(x) + " 0 0 " + std::to_string(x) + " 0 0\n";
        }
        qtest::writeFile(dir.file("iface.fssp"), text);
        // The name matches the file written just above.
        std::unique_ptr<PPITEMPLATE> t(new PPITEMPLATE("iface"));
        t->setConfig(config.get());
        t->Load();
        return t;
    }
};

// Lists the (head, tail) of each core in index order, so a test can compare every core against one
// expected vector.
Bounds coreBounds(TEMPLATE& t) {
    Bounds bounds;
    for (int k = 0; k < t.getCoreSize(); ++k) bounds.emplace_back(t.getCore(k)->head, t.getCore(k)->tail);
    return bounds;
}

}  // namespace

TEST(InterfaceCores, RunsOfMarkedResidues) {
    // Interior cores end on the first residue after their run; a run reaching the
    // template's end ends on its last residue.
    const std::pair<const char*, Bounds> cases[] = {
        {"--III---II-I", {{2, 5}, {8, 10}, {11, 11}}},
        {"III", {{0, 2}}},
        {"---I--", {{3, 4}}},
        {"-----I", {{5, 5}}},
        {"II-II", {{0, 2}, {3, 4}}},
        {"I-I-", {{0, 1}, {2, 3}}},
        {"------", {}},
    };
    for (auto& [pattern, expected] : cases) {
        SCOPED_TRACE(pattern);
        // A fresh fixture per case gives each pattern its own directory and config, so no file
        // from an earlier case is read.
        TemplateRun run;
        auto t = run.make(pattern);
        EXPECT_EQ(t->extractCore(), static_cast<int>(expected.size()));
        EXPECT_EQ(t->getCoreSize(), static_cast<int>(expected.size()));
        EXPECT_EQ(coreBounds(*t), expected);
        for (int k = 0; k < t->getCoreSize(); ++k) {
            CORE* core = t->getCore(k);
            EXPECT_EQ(core->type, 2);
            EXPECT_EQ(core->minLoopLen, 0);
            EXPECT_EQ(core->length, core->tail - core->head + 1);
            // Every residue inside a core maps back to that core; for "II-II", residue 2 belongs
            // to core 0 only, because the next core starts at 3.
            for (int i = core->head; i <= core->tail; ++i) EXPECT_EQ(t->CoreIndexByResIndex(i), k);
        }
    }
}

TEST(InterfaceCores, NoLinksUntilGapEdges) {
    // Residues in one place: a helix template would have links here; interface cores
    // (type 2) get none.
    TemplateRun run;
    std::string text;
    const std::string pattern = "IIIIII--IIIIII-IIIII";
    // All residues share the coordinates (1,1,1), so every pair is in contact; the pattern gives
    // three cores: 0-6, 8-14 and 15-19.
    for (size_t i = 0; i < pattern.size(); ++i)
        text += "RES " + std::string(pattern[i] == 'I' ? "5" : "1") + " A " + std::to_string(i + 1) +
                " H 50 1 1 1 1 1 1\n";
    qtest::writeFile(run.dir.file("close.fssp"), text);
    PPITEMPLATE t("close");
    t.setConfig(run.config.get());
    t.Load();
    ASSERT_EQ(t.extractCore(), 3);
    t.calcLinks();
    t.calcContacts();
    EXPECT_GT(t.contactNum, 0);
    for (int a = 0; a < 3; ++a) {
        // Contacts exist, yet each core's local, left and right link counts stay zero before
        // addGapEdge.
        EXPECT_EQ(t.getCore(a)->localLinkNum + t.getCore(a)->leftLinkNum + t.getCore(a)->rightLinkNum, 0);
        for (int b = 0; b < 3; ++b) EXPECT_EQ(t.getLinkGraph(a, b), 0);
    }
    // addGapEdge gives only neighbouring cores an edge of 10: 0 with 1 and 2 with 1, but not 0
    // with 2.
    t.addGapEdge();
    EXPECT_EQ(t.getLinkGraph(0, 1), 10);
    EXPECT_EQ(t.getLinkGraph(2, 1), 10);
    EXPECT_EQ(t.getLinkGraph(0, 2), 0);
}

TEST(InterfaceCores, VirtualExtractionFromTemplatePointer) {
    // getContent and a TEMPLATE pointer reach the interface rule; the flags come from
    // the file (--III---II-I, all helix).
    TemplateRun run;
    // The template comes from the test data directory, not from the fixture's temporary one.
    run.config->TemplatePath = qtest::dataPath("templates") + "/";
    // The constructor's stderr is captured to check that it prints exactly one announcement line.
    testing::internal::CaptureStderr();
    std::unique_ptr<TEMPLATE> t(new PPITEMPLATE("ppi"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Initializing PPItemplate object\n");
    t->setConfig(run.config.get());
    // Called through the base pointer, getContent alone leaves the cores in place, before any
    // direct call to extractCore.
    t->getContent();
    EXPECT_EQ(coreBounds(*t), (Bounds{{2, 5}, {8, 10}, {11, 11}}));
    // A later direct call reports the same three cores.
    EXPECT_EQ(t->extractCore(), 3);
}

TEST(InterfaceCores, EmptyTemplateAndCoreLimit) {
    TemplateRun run;
    qtest::writeFile(run.dir.file("empty.fssp"), "# no residues\n");
    PPITEMPLATE empty("empty");
    empty.setConfig(run.config.get());
    empty.Load();
    testing::internal::CaptureStderr();
    // An empty template yields no cores and names itself on stderr.
    EXPECT_EQ(empty.extractCore(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the size of template empty is 0!\n");

    std::string ninety;
    // 90 pairs of "I-" make 180 residues and 90 cores; the last run, at residue 178, ends on
    // residue 179.
    for (int k = 0; k < 90; ++k) ninety += "I-";
    auto t = run.make(ninety);
    EXPECT_EQ(t->extractCore(), 90);
    EXPECT_EQ(t->getCore(89)->head, 178);
    EXPECT_EQ(t->getCore(89)->tail, 179);
    // One more pair makes 91 cores, so extractCore exits with status 255; the parentheses in the
    // message are escaped for the death-test regex.
    auto over = run.make(ninety + "I-");
    EXPECT_EXIT(over->extractCore(), testing::ExitedWithCode(255),
                "fatal error:coreSize \\(91\\) is beyond the allowed 90");
}

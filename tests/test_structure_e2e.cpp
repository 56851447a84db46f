// End-to-end runs on the example data that exercise the backbone model of the XML
// threading report: its template-gap list, and a directory in place of the
// template's PDB file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qtest::RunResult;

// The XML reports of a threading file, one text per "<threading" element.
std::vector<std::string> reports(const std::string& xml) {
    std::vector<std::string> out;
    size_t at = xml.find("<threading ");
    while (at != std::string::npos) {
        size_t next = xml.find("<threading ", at + 1);
        out.push_back(xml.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return out;
}

// The text between <tag> and </tag>; "<none>" when the element is absent.
std::string element(const std::string& text, const std::string& tag) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    size_t a = text.find(open);
    if (a == std::string::npos) return "<none>";
    size_t b = text.find(close, a);
    return b == std::string::npos ? "<none>" : text.substr(a + open.size(), b - a - open.size());
}

// Residue numbers of the model lines (columns 23-26 of each ATOM line).
std::set<int> modelNumbers(const std::string& backbone) {
    std::set<int> numbers;
    for (const std::string& line : qtest::splitLines(backbone))
        if (line.rfind("ATOM", 0) == 0 && line.size() >= 26) numbers.insert(std::stoi(line.substr(22, 4)));
    return numbers;
}

std::set<int> range(int first, int last) {
    std::set<int> out;
    for (int n = first; n <= last; ++n) out.insert(n);
    return out;
}

RunResult runExample(const std::string& conf, const std::string& workDir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", conf};
    all.insert(all.end(), args.begin(), args.end());
    return qtest::runQuorvane(all, workDir, {"VOSKAL_HOME=" + qtest::examplePath("")});
}

}  // namespace

// 1vfbA threaded onto 4pouA (np) aligns query positions 21..82 and 96..102 (by
// model number), with query positions 83..95 and 103..107 unaligned: the model
// holds residues 21-82 and 96-102, and the template-gap list marks the first model
// residue (the query starts unaligned), both sides of the inner run and the last
// model residue once (the query ends unaligned). No mark names a residue outside
// the model, in either report.
TEST(StructureRun, TemplateGapsNameOnlyModelResidues) {
    qtest::TempDir dir;
    RunResult r = runExample(qtest::examplePath("VOSKAL.conf"), dir.path(),
                             {"-a", "np", "-o", "out.txt", "4pouAB", "1vfbA+1vfbB"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("threading between 4pouAB (template) and 1vfbA+1vfbB (sequence)\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\ninterfacial energy: -?[0-9.]+\n$"))) << r.out;
    EXPECT_EQ(r.err.find("cannot open"), std::string::npos) << r.err;

    EXPECT_EQ(qtest::listDir(dir.path()),
              (std::vector<std::string>{"Corvanth_align.dat", "Corvanth_cpu.log", "Corvanth_error.log",
                                        "Corvanth_result.dat", "Corvanth_threading.xml", "PSP_error.log",
                                        "SS_err.log", "out.txt"}));
    for (const char* log : {"Corvanth_error.log", "PSP_error.log", "SS_err.log"})
        EXPECT_EQ(qtest::readFile(dir.file(log)), "") << log;
    EXPECT_TRUE(std::regex_match(qtest::readFile(dir.file("out.txt")),
                                 std::regex("0 -1 -?[0-9]+\\.[0-9]{6} [0-9]+ solved sucessfully\n")));
    EXPECT_EQ(qtest::splitLines(qtest::readFile(dir.file("Corvanth_result.dat"))).size(), 5u);
    EXPECT_EQ(qtest::splitLines(qtest::readFile(dir.file("Corvanth_align.dat"))).size(), 2u);
    EXPECT_EQ(qtest::splitLines(qtest::readFile(dir.file("Corvanth_cpu.log"))).size(), 1u);

    std::vector<std::string> xml = reports(qtest::readFile(dir.file("Corvanth_threading.xml")));
    ASSERT_EQ(xml.size(), 2u);
    std::set<int> expected = range(21, 82);
    for (int n : range(96, 102)) expected.insert(n);
    EXPECT_EQ(modelNumbers(element(xml[0], "pdbBackbone")), expected);
    EXPECT_EQ(element(xml[0], "templateGaps"), "21+82+96+102+");
    for (const std::string& report : xml) {
        const std::set<int> model = modelNumbers(element(report, "pdbBackbone"));
        const std::string gaps = element(report, "templateGaps");
        std::smatch m;
        for (std::string rest = gaps; std::regex_search(rest, m, std::regex("([0-9]+)\\+")); rest = m.suffix())
            EXPECT_EQ(model.count(std::stoi(m[1])), 1u) << gaps;
    }
}

// A directory in place of the template's PDB file is a file that cannot be opened:
// each report goes on without model and gap lists, and the run completes.
TEST(StructureRun, DirectoryInPlaceOfThePdbFile) {
    qtest::TempDir data;
    ASSERT_EQ(mkdir(data.file("pdb").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(data.file("pdb/4pou.pdb").c_str(), 0755), 0);
    const std::string conf = std::regex_replace(qtest::readFile(qtest::examplePath("VOSKAL.conf")),
                                                std::regex("\nPDBPath[^\n]*"), "\nPDBPath " + data.file("pdb/"));
    qtest::writeFile(data.file("dir.conf"), conf);

    qtest::TempDir work;
    RunResult r = runExample(data.file("dir.conf"), work.path(), {"-a", "nc", "4pouAB", "4pouA+4pouB"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string message = "cannot open " + data.file("pdb/") + "4pou.pdb for read\n";
    size_t first = r.err.find(message);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(message, first + 1), std::string::npos) << r.err;

    std::vector<std::string> xml = reports(qtest::readFile(work.file("Corvanth_threading.xml")));
    ASSERT_EQ(xml.size(), 2u);
    for (const std::string& report : xml) {
        EXPECT_EQ(report.find("<pdbBackbone>"), std::string::npos);
        EXPECT_EQ(report.find("<templateGaps>"), std::string::npos);
        EXPECT_TRUE(std::regex_search(report, std::regex("</alignmentInfo>\n</threading>\n$")));
    }
    EXPECT_EQ(qtest::readFile(work.file("Corvanth_error.log")), "");
}

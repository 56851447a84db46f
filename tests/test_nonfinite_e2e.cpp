// End-to-end runs whose inputs hold a number near the single-precision limit (a
// weight, a PSM, contact-capacity, solvent or volume value): every value such a run
// writes is finite, or the run ends through the fatal road (status 255) with one
// message naming the engine (or mode), the template, the query, the term that is not
// finite and, where a weight scales it, the weight. Nothing is half-written: an
// engine's record, alignment line, XML report and final-result line are written
// whole or not at all, and the -o file holds the placeholder line or the line of the
// last engine that finished.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qtest::countOf;
using qtest::kPlaceholder;

// The two complexes: the dimer fixture (tests/data/dimer: chains of 37 residues with
// three and two cores, so that ip and global mode enumerate instead of calling the
// solver) and the example complex 4pouAB (solved by the solver library).
enum Complex { FIXTURE, EXAMPLE };

struct ComplexFiles {
    std::string source;       // folder whose entries make the home folder
    std::string conf;         // configuration file name in it
    std::string templateName;
    std::string pair;
    std::string chain[2];     // chain templates (and queries of the same name for 4pou)
    std::string query[2];
};

ComplexFiles filesOf(Complex c) {
    if (c == FIXTURE)
        return {qtest::dataPath("dimer"), "dimer.conf", "dimAB", "qA+qB", {"dimA", "dimB"}, {"qA", "qB"}};
    return {qtest::examplePath(""), "VOSKAL.conf", "4pouAB", "4pouA+4pouB", {"4pouA", "4pouB"}, {"4pouA", "4pouB"}};
}

// Where an entry of the home folder comes from: the fixture takes its scoring tables
// and weight file from examples/.
std::string sourceOf(Complex c, const std::string& name) {
    if (c == FIXTURE && (name == "params" || name == "weights.txt")) return qtest::examplePath(name);
    return filesOf(c).source + "/" + name;
}

void link(const std::string& target, const std::string& path) {
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
}

// Makes the home folder: every entry of the complex's folder linked, except the
// files of `written` (path relative to the home, at most one folder deep), which are
// written with their content; a folder holding such a file is made and its other
// entries linked.
void makeHome(Complex c, const std::string& home, const std::map<std::string, std::string>& written) {
    std::vector<std::string> names = qtest::listDir(filesOf(c).source);
    if (c == FIXTURE) names.insert(names.end(), {"params", "weights.txt"});
    std::map<std::string, std::map<std::string, std::string>> folders;  // folder -> file -> content
    for (const auto& file : written) {
        const size_t slash = file.first.find('/');
        if (slash != std::string::npos)
            folders[file.first.substr(0, slash)][file.first.substr(slash + 1)] = file.second;
    }
    for (const std::string& name : names) {
        const std::string path = home + "/" + name;
        if (written.count(name)) continue;
        auto folder = folders.find(name);
        if (folder == folders.end()) {
            link(sourceOf(c, name), path);
            continue;
        }
        ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        for (const std::string& entry : qtest::listDir(sourceOf(c, name)))
            if (!folder->second.count(entry)) link(sourceOf(c, name) + "/" + entry, path + "/" + entry);
    }
    for (const auto& file : written) qtest::writeFile(home + "/" + file.first, file.second);
}

// The text with the line of `weight` set to `value` (appended when it has none).
std::string withWeight(const std::string& text, const std::string& weight, const std::string& value) {
    std::string out;
    bool replaced = false;
    for (const std::string& line : qtest::splitLines(text)) {
        const bool match = line.compare(0, weight.size() + 1, weight + " ") == 0;
        out += (match ? weight + " = " + value : line) + "\n";
        replaced = replaced || match;
    }
    return replaced ? out : out + weight + " = " + value + "\n";
}

// The text with every word of lines first..last (counted from 1) that begin with a
// number replaced by `value`; other lines (headers, comments) are kept.
std::string numbersReplaced(const std::string& text, const std::string& value, int first = 1,
                            int last = 1 << 30) {
    std::string out;
    int n = 0;
    for (const std::string& line : qtest::splitLines(text)) {
        ++n;
        const bool numeric = !line.empty() && std::string("-+.0123456789").find(line[0]) != std::string::npos;
        if (n < first || n > last || !numeric) {
            out += line + "\n";
            continue;
        }
        std::string replaced;
        size_t at = 0;
        while (at < line.size()) {
            const size_t word = line.find_first_not_of(" \t", at);
            if (word == std::string::npos) break;
            const size_t end = std::min(line.find_first_of(" \t", word), line.size());
            replaced += (replaced.empty() ? "" : " ") + value;
            at = end;
        }
        out += replaced + "\n";
    }
    return out;
}

// A volume file giving residues first..last the first volume-solvent term `value`.
std::string volumeFile(int first, int last, const std::string& value) {
    std::string out;
    for (int r = first; r <= last; ++r) out += std::to_string(r) + " - -1 - " + value + "\n";
    return out;
}

// A file of the complex's home folder, by its path relative to the home.
std::string readFrom(Complex c, const std::string& path) {
    const size_t slash = path.find('/');
    const std::string file =
        slash == std::string::npos ? sourceOf(c, path) : sourceOf(c, path.substr(0, slash)) + path.substr(slash);
    EXPECT_TRUE(qtest::fileExists(file)) << file;
    return qtest::readFile(file);
}

// What of the run's output the engines finished before the run ended: nothing, the
// outputs of chain engine 0, or those of both chain engines (global mode's
// re-scoring failing after them).
enum Finished { NONE, CHAIN0, BOTH };

struct Case {
    const char* name;
    Complex complex;
    const char* algorithm;
    std::map<std::string, std::string> home;   // files of the home written by the test
    std::string label;                         // engine or mode, template and query
    std::string message;                       // regular expression after "<label>: "
    Finished finished;
};

// A word "inf" or "nan", with any sign or case, that is not part of a longer word.
bool holdsNonFinite(const std::string& text) {
    static const std::regex word("(^|[^A-Za-z])[-+]?(inf|nan)([^A-Za-z]|$)", std::regex::icase);
    return std::regex_search(text, word);
}

// Home files of a case: the configuration (with extra lines), the weight file (with
// one weight set) and any other file.
std::map<std::string, std::string> homeFiles(Complex c, const std::string& weight, const std::string& value,
                                             const std::string& confLines = "",
                                             std::map<std::string, std::string> others = {}) {
    std::string conf = readFrom(c, filesOf(c).conf);
    // The fixture's configuration reaches examples/ from tests/data/dimer; here the
    // tables and the weight file are entries of the home.
    const std::string up = "$VOSKAL_HOME/../../../examples/";
    for (size_t at = conf.find(up); at != std::string::npos; at = conf.find(up))
        conf.replace(at, up.size(), "$VOSKAL_HOME/");
    others[filesOf(c).conf] = conf + confLines;
    std::string weights = readFrom(c, "weights.txt");
    others["weights.txt"] = weight.empty() ? weights : withWeight(weights, weight, value);
    return others;
}

TEST(NonFiniteResults, EndTheRunNamingTheTermAndLeaveNoPartialOutput) {
    const std::string inf = "-?inf";
    const std::string nan = "-?nan";
    const std::string shuffles = "[0-9]+ shuffles";
    const std::vector<Case> cases = {
        // A weight near the limit: the term it scales overflows, and the weight is named.
        {"np, weightMutation", FIXTURE, "np", homeFiles(FIXTURE, "weightMutation", "3e38"),
         "DPALIGNMENT (template dimA, query qA)",
         "mutation energy of the placed cores " + inf + " is not finite \\(weightMutation = 3e\\+38\\)", NONE},
        {"nc, weightSStruct", FIXTURE, "nc", homeFiles(FIXTURE, "weightSStruct", "3e38"),
         "NoCoreALIGNMENT (template dimA, query qA)",
         "secondary-structure energy " + inf + " is not finite \\(weightSStruct = 3e\\+38\\)", NONE},
        // Problems small enough to be enumerated check their scores as the solver's
        // input is checked: a score that is not finite ends the run before the
        // enumeration could pass it by.
        {"ip enumerated, weightPair", FIXTURE, "ip", homeFiles(FIXTURE, "weightPair", "3e38"),
         "IPALIGNMENT (template dimA, query qA)",
         "pair score " + inf + " of cores [0-9]+ and [0-9]+ at placements [0-9]+ and [0-9]+ is not finite", NONE},
        {"ip enumerated, weightStructureInterface", FIXTURE, "ip",
         homeFiles(FIXTURE, "weightStructureInterface", "3e38"), "IPALIGNMENT (template dimA, query qA)",
         "single score " + inf + " of core [0-9]+ at placement [0-9]+ is not finite", NONE},
        {"global enumerated, weightGapPenalty", FIXTURE, "global", homeFiles(FIXTURE, "weightGapPenalty", "3e38"),
         "global mode (template dimAB, query qA+qB)",
         "single score " + inf + " of core [0-9]+ at placement [0-9]+ is not finite", NONE},
        // The joint problem holds the contact scores of weightPPI: one that overflows
        // would otherwise only be passed by.
        {"global enumerated, weightPPI", FIXTURE, "global", homeFiles(FIXTURE, "weightPPI", "3e38"),
         "global mode (template dimAB, query qA+qB)",
         "pair score " + inf + " of cores [0-9]+ and [0-9]+ at placements [0-9]+ and [0-9]+ is not finite", NONE},
        // 10.8 x 3e38 is above the single-precision limit: the gap open penalty itself.
        {"nc, weightLoopGap", FIXTURE, "nc", homeFiles(FIXTURE, "weightLoopGap", "3e38"),
         "NoCoreALIGNMENT (template dimA, query qA)",
         "gap open penalty inf is not finite \\(weightLoopGap = 3e\\+38\\)", NONE},
        // A table or file value near the limit: the sum of the term overflows.
        {"nc, PSM of chain 1", FIXTURE, "nc",
         homeFiles(FIXTURE, "", "", "",
                   {{"psm/dimB.psm", numbersReplaced(readFrom(FIXTURE, "psm/dimB.psm"), "3e38")}}),
         "NoCoreALIGNMENT (template dimB, query qB)", "mutation energy " + inf + " is not finite", CHAIN0},
        // Every real placement scores infinite, so that no core would be placed.
        {"np, contact-capacity table", FIXTURE, "np",
         homeFiles(FIXTURE, "", "", "",
                   {{"params/contact.param", numbersReplaced(readFrom(FIXTURE, "params/contact.param"), "3e38")}}),
         "DPALIGNMENT (template dimA, query qA)",
         "contact-capacity energy of core [0-9]+ at query position [0-9]+ inf is not finite", NONE},
        // Singleton values of 3e38 (3e36 x 100): the joint problem's single scores
        // overflow.
        {"global enumerated, solvent table", FIXTURE, "global",
         homeFiles(FIXTURE, "", "", "NoSolventType Yes\n",
                   {{"params/solvent.param", numbersReplaced(readFrom(FIXTURE, "params/solvent.param"), "3e36")}}),
         "global mode (template dimAB, query qA+qB)",
         "single score " + inf + " of core [0-9]+ at placement [0-9]+ is not finite", NONE},
        {"np, volume file", FIXTURE, "np",
         homeFiles(FIXTURE, "", "", "UseVolume Yes\nTempVolPath $VOSKAL_HOME/templates\n",
                   {{"templates/dimA.vol", volumeFile(30, 66, "3e38")}, {"templates/dimB.vol", ""}}),
         "DPALIGNMENT (template dimA, query qA)",
         "singleton energy of core [0-9]+ at query position [0-9]+ " + nan + " is not finite", NONE},
        // PSM rows of residues outside global mode's interface cores: only the
        // re-scoring of chain 0, after both chain engines, sees them.
        {"global re-scoring, PSM rows outside the cores", FIXTURE, "global",
         homeFiles(FIXTURE, "", "", "",
                   {{"psm/dimA.psm", numbersReplaced(readFrom(FIXTURE, "psm/dimA.psm"), "3e38", 31, 37)}}),
         "NoCoreALIGNMENT (template dimA, query qA)",
         "sum of " + shuffles + " of the total energy " + inf + " is not finite \\(total energy = -?[0-9.]+e\\+3[78]\\)",
         BOTH},
        // The example complex 4pouAB (queries 4pouA and 4pouB) with weightMutation
        // 3e38 in its weight file, in each algorithm: np and nc end at the mutation
        // energy that the weight makes overflow...
        {"np, weightMutation, 4pou", EXAMPLE, "np", homeFiles(EXAMPLE, "weightMutation", "3e38"),
         "DPALIGNMENT (template 4pouA, query 4pouA)",
         "mutation energy " + inf + " is not finite \\(weightMutation = 3e\\+38\\)", NONE},
        {"nc, weightMutation, 4pou", EXAMPLE, "nc", homeFiles(EXAMPLE, "weightMutation", "3e38"),
         "NoCoreALIGNMENT (template 4pouA, query 4pouA)",
         "mutation energy " + inf + " is not finite \\(weightMutation = 3e\\+38\\)", NONE},
        // ...ip and global keep their message at the solver's input...
        {"ip solver, weightMutation, 4pou", EXAMPLE, "ip", homeFiles(EXAMPLE, "weightMutation", "3e38"),
         "IPALIGNMENT (template 4pouA, query 4pouA)",
         "objective coefficient " + inf + " of column [0-9]+ is not finite", NONE},
        {"global solver, weightMutation, 4pou", EXAMPLE, "global", homeFiles(EXAMPLE, "weightMutation", "3e38"),
         "global mode (template 4pouAB, query 4pouA+4pouB)",
         "objective coefficient " + inf + " of column [0-9]+ is not finite", NONE},
        // ...and what passes the solver's input check is checked after the solve: the
        // joint problem holds no environment term, and a mutation energy of 1e19
        // scaled by 1e-6 keeps every coefficient below the solver's limit while its
        // square overflows.
        {"global solver, weightStructureInterface, 4pou", EXAMPLE, "global",
         homeFiles(EXAMPLE, "weightStructureInterface", "3e38"), "DPALIGNMENT (template 4pouA, query 4pouA)",
         "environment energy " + inf + " is not finite \\(weightStructureInterface = 3e\\+38\\)", NONE},
        {"ip solver, PSM 1e19, 4pou", EXAMPLE, "ip",
         homeFiles(EXAMPLE, "weightMutation", "1e-6", "",
                   {{"psm/4pouA.psm", numbersReplaced(readFrom(EXAMPLE, "psm/4pouA.psm"), "1e19")}}),
         "IPALIGNMENT (template 4pouA, query 4pouA)",
         "sum of squares of " + shuffles + " of the mutation energy inf is not finite \\(mutation energy = "
         "-?[0-9.]+e\\+19\\)",
         NONE},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComplexFiles files = filesOf(c.complex);
        qtest::TempDir home;
        makeHome(c.complex, home.path(), c.home);
        qtest::TempDir work;
        const qtest::RunResult run =
            qtest::runQuorvane({"-c", home.file(files.conf), "-a", c.algorithm, "-o", "out.txt", files.templateName,
                                files.pair},
                               work.path(), {"VOSKAL_HOME=" + home.path()});
        EXPECT_EQ(255, run.status) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);

        // One message, last on standard error and in the error log.
        const size_t at = run.err.rfind(c.label + ": ");
        EXPECT_NE(std::string::npos, at) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
        const std::string message = at == std::string::npos ? "<no message>" : run.err.substr(at);
        EXPECT_TRUE(std::regex_match(message, std::regex(qtest::literal(c.label) + ": " + c.message + "\n")))
            << message;
        const std::string log = qtest::readFile(work.file("Corvanth_error.log"));
        EXPECT_TRUE(log.size() >= message.size() && log.compare(log.size() - message.size(), message.size(),
                                                                message) == 0)
            << log;
        EXPECT_EQ("", qtest::readFile(work.file("Corvanth_cpu.log")));
        EXPECT_EQ(std::string::npos, run.out.find("interfacial energy:"));

        // Whole outputs of the engines that finished, nothing of the others.
        const size_t engines = c.finished == NONE ? 0 : c.finished == CHAIN0 ? 1 : 2;
        const std::string results[] = {"Corvanth_result.dat", "Corvanth_align.dat", "Corvanth_threading.xml"};
        if (engines == 0) {
            for (const std::string& name : results) EXPECT_FALSE(qtest::fileExists(work.file(name))) << name;
            EXPECT_EQ(kPlaceholder, qtest::readFile(work.file("out.txt")));
        } else {
            const std::vector<std::string> records = qtest::splitLines(qtest::readFile(work.file(results[0])));
            EXPECT_EQ(2 * engines, records.size());
            for (size_t k = 0; k < engines && 2 * k + 1 < records.size(); ++k) {
                const std::string head = files.chain[k] + "\t" + files.query[k] + "\t";
                EXPECT_EQ(head, records[2 * k].substr(0, head.size()));
                EXPECT_EQ(head, records[2 * k + 1].substr(0, head.size()));
            }
            EXPECT_EQ(engines, qtest::splitLines(qtest::readFile(work.file(results[1]))).size());
            const std::string xml = qtest::readFile(work.file(results[2]));
            EXPECT_EQ(engines, countOf(xml, "<threading "));
            EXPECT_EQ(engines, countOf(xml, "</threading>\n"));
            // The final-result line of the last chain engine that finished; every
            // engine aligns its 37 residues natively.
            const std::string out = qtest::readFile(work.file("out.txt"));
            EXPECT_TRUE(std::regex_match(out, std::regex("0 -1 -?[0-9]+\\.[0-9]{6} 37 solved sucessfully\n"))) << out;
        }
        for (const char* name : {"out.txt", "Corvanth_result.dat", "Corvanth_align.dat", "Corvanth_threading.xml"}) {
            if (qtest::fileExists(work.file(name))) {
                EXPECT_FALSE(holdsNonFinite(qtest::readFile(work.file(name)))) << name;
            }
        }
        EXPECT_FALSE(holdsNonFinite(run.out));
    }
}

}  // namespace

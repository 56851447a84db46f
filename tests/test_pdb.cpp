#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "pdb.h"
#include "test_support.h"

using qtest::dataPath;
using qtest::readFile;

namespace {

std::vector<std::string> chainIds(PDBFile& pdb, char chain) {
    int length = -1;
    char** ids = pdb.getChain(chain, &length);
    std::vector<std::string> out;
    if (!ids) return out;
    for (int i = 0; i < length; ++i) out.push_back(ids[i]);
    return out;
}

std::vector<float> coords(const float* table, int index) {
    return {table[3 * index], table[3 * index + 1], table[3 * index + 2]};
}

// One CA atom record with the chain letter and residue number given.
std::string caLine(char chain, int number) {
    char line[128];
    snprintf(line, sizeof line, "ATOM  %5d  CA  ALA %c%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
             number % 100000, chain, number, 1.0, 2.0, 3.0);
    return line;
}

}  // namespace

// models.pdb: model 1 holds chain A (1, 2 glycine, 3 with CB first, 27, 27A/27a,
// 28 MSE, then HETATM), chain B (5, 6), a second run of chain A (99, ignored),
// B again (7), a lower-case chain c of one residue; model 2 follows.
TEST(PDBFile, ReadsFirstModelChainsAndResidues) {
    qtest::TempDir dir;
    PDBFile pdb;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pdb.ParseFile(dataPath("structure/models.pdb").c_str()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "WARNING: multiple model, NMR data!\n");
    EXPECT_EQ(readFile(dir.file("PDB_error.log")), "1abc maybe is NMR data!\n");

    EXPECT_STREQ(pdb.name, "1abc");
    ASSERT_EQ(pdb.chainNum, 3);
    EXPECT_EQ(pdb.chainName[0], 'A');
    EXPECT_EQ(pdb.chainName[1], 'B');
    EXPECT_EQ(pdb.chainName[2], 'C');
    EXPECT_EQ(pdb.resNum, 11);

    EXPECT_EQ(chainIds(pdb, 'a'), (std::vector<std::string>{"1", "2", "3", "27", "27A", "28"}));
    EXPECT_EQ(chainIds(pdb, 'B'), (std::vector<std::string>{"5", "6", "7"}));
    int length = 0;
    ASSERT_NE(pdb.getChain('c', &length), nullptr);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(pdb.ChainStartPos('A'), 1);
    EXPECT_EQ(pdb.ChainStartPos('b'), 7);
    EXPECT_EQ(pdb.ChainStartPos('C'), 10);
    EXPECT_EQ(std::string(pdb.code + 1, 10), "AGSKExVWYH");

    // Index: CA, CB.
    struct { int index; std::vector<float> ca, cb; } expected[] = {
        {1, {1, 2, 3}, {4, 5, 6}},            // the alternate CA after it is ignored
        {2, {7, 8, 9}, {7, 8, 9}},            // glycine: CB = CA
        {3, {10, 11, 12}, {10, 11, 12}},      // CB before CA: the CB gives both
        {5, {16, 17, 18}, {19, 20, 21}},      // 27a is residue 27A
        {9, {37, 38, 39}, {37, 38, 39}},      // chain B resumed after the second run of A
        {10, {40, 41, 42}, {40, 41, 42}},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(coords(pdb.CA, e.index), e.ca) << "residue index " << e.index;
        EXPECT_EQ(coords(pdb.CB, e.index), e.cb) << "residue index " << e.index;
    }

    // Chains the file does not hold (chain D is in model 2 only).
    testing::internal::CaptureStderr();
    EXPECT_EQ(pdb.getChain('D', &length), nullptr);
    EXPECT_EQ(pdb.IndexOfChain('d'), -1);
    EXPECT_EQ(pdb.ChainStartPos('D'), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("unmatched chain name D in getChain of PDB 1abc!\n", 0), 0u) << err;
    EXPECT_NE(err.find("incorrect chain name!\n"), std::string::npos) << err;
}

// blank.pdb: no HEADER, a blank chain column, and a second atom line cut short
// before its coordinates. Read into an object that held models.pdb before.
TEST(PDBFile, BlankChainShortLineAndFreshStart) {
    qtest::TempDir dir;
    PDBFile pdb;
    testing::internal::CaptureStderr();
    ASSERT_EQ(pdb.ParseFile(dataPath("structure/models.pdb").c_str()), 1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(pdb.ParseFile(dataPath("structure/blank.pdb").c_str()), 1);

    EXPECT_STREQ(pdb.name, "");
    ASSERT_EQ(pdb.chainNum, 1);
    EXPECT_EQ(pdb.chainName[0], ' ');
    EXPECT_EQ(chainIds(pdb, '\0'), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(chainIds(pdb, ' '), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(coords(pdb.CA, 1), (std::vector<float>{1.5f, -2.25f, 3.125f}));
    EXPECT_EQ(coords(pdb.CA, 2), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(pdb.code[2], 'P');

    testing::internal::CaptureStdout();
    pdb.Out();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "this pdb has 1 chains\n\n : 1---2\n 1  2 ");
}

// A missing file, a directory in its place and a file whose reading fails (the
// memory file of /proc, which fails at its first read) all count as files that
// cannot be opened and return 0. A file that does not open leaves the object as it
// was; one whose reading failed leaves it empty, never half read.
TEST(PDBFile, MissingDirectoryOrUnreadableFile) {
    qtest::TempDir dir;
    ASSERT_EQ(mkdir("dir.pdb", 0755), 0);
    ASSERT_EQ(symlink("/proc/self/mem", "mem.pdb"), 0);
    const struct {
        const char* path;
        int chains;
    } cases[] = {{"no-such.pdb", 1}, {"dir.pdb", 1}, {"mem.pdb", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PDBFile pdb;
        ASSERT_EQ(pdb.ParseFile(dataPath("structure/blank.pdb").c_str()), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pdb.ParseFile(c.path), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("can not open ") + c.path + " for read!\n");
        EXPECT_EQ(pdb.chainNum, c.chains);
    }
}

// A coordinate that is not finite as a float ends the run, naming file and line;
// a field without a number still reads as 0.
TEST(PDBFile, NonFiniteCoordinatesAreFatal) {
    qtest::TempDir dir;
    struct {
        int field;          // 0 x, 1 y, 2 z
        const char* text;   // eight columns
        const char* word;
    } cases[] = {
        {0, "     nan", "nan"}, {1, "    -inf", "-inf"}, {2, "  1.0e39", "1.0e39"}, {1, "  1e9999", "1e9999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string fields[3] = {"   1.000", "   2.000", "   3.000"};
        fields[c.field] = c.text;
        qtest::writeFile("bad.pdb", "HEADER" + std::string(56, ' ') + "1BAD\n" + caLine('A', 1) +
                                        "ATOM      2  CA  GLY A   2    " + fields[0] + fields[1] + fields[2] +
                                        "  1.00  0.00\n");
        PDBFile pdb;
        EXPECT_EXIT(pdb.ParseFile("bad.pdb"), testing::ExitedWithCode(255),
                    std::string("^bad\\.pdb:3: number \"") + c.word + "\" is not finite\n");
    }
    qtest::writeFile("words.pdb", "ATOM      1  CA  GLY A   1         abc   2.000     x.5\n");
    PDBFile pdb;
    ASSERT_EQ(pdb.ParseFile("words.pdb"), 1);
    EXPECT_EQ(coords(pdb.CA, 1), (std::vector<float>{0, 2, 0}));
}

TEST(PDBFile, HeaderNameIsBounded) {
    qtest::TempDir dir;
    std::string header = "HEADER" + std::string(56, ' ') + std::string(300, 'Q') + " X\n";
    qtest::writeFile("long.pdb", header + caLine('A', 1));
    PDBFile pdb;
    ASSERT_EQ(pdb.ParseFile("long.pdb"), 1);
    EXPECT_EQ(std::string(pdb.name), std::string(255, 'q'));
    EXPECT_EQ(pdb.chainNum, 1);
}

// Past the capacities the reading stops, one line goes to the log and the result is 0.
TEST(PDBFile, CapacitiesStopTheReading) {
    qtest::TempDir dir;
    std::string residues;
    for (int i = 1; i <= 20000; ++i) residues += caLine('A', i);
    qtest::writeFile("residues.pdb", residues);
    std::string chains;
    for (int i = 0; i < 101; ++i) chains += caLine(static_cast<char>(128 + i), 1);
    qtest::writeFile("chains.pdb", chains);

    PDBFile pdb;
    EXPECT_EQ(pdb.ParseFile("residues.pdb"), 0);
    EXPECT_EQ(pdb.resNum, 20000);  // 19999 residues kept
    int length = 0;
    ASSERT_NE(pdb.getChain('A', &length), nullptr);
    EXPECT_EQ(length, 19999);
    EXPECT_EQ(pdb.ParseFile("chains.pdb"), 0);
    EXPECT_EQ(pdb.chainNum, 100);
    EXPECT_EQ(pdb.resNum, 101);

    std::vector<std::string> log = qtest::splitLines(readFile(dir.file("PDB_error.log")));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("residues.pdb"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("19999"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("chains.pdb"), std::string::npos) << log[1];
    EXPECT_NE(log[1].find("100 chains"), std::string::npos) << log[1];
}

TEST(PDBFile, ResidueNameCodes) {
    struct { const char* name; char code; } cases[] = {
        {"GLY", 'G'}, {"trp", 'W'}, {"Cys", 'C'}, {"HISX", 'H'}, {"MSE", 'x'},
        {"GL", 'x'}, {"", 'x'}, {nullptr, 'x'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDBFile::AAName2Code(c.name), c.code) << (c.name ? c.name : "(null)");
}

TEST(PDBFile, StructAndSeqWriters) {
    qtest::TempDir dir;
    PDBFile pdb;
    testing::internal::CaptureStderr();
    ASSERT_EQ(pdb.ParseFile(dataPath("structure/models.pdb").c_str()), 1);
    testing::internal::GetCapturedStderr();
    pdb.ExtractStruct();
    pdb.ExtractSeq();

    EXPECT_EQ(readFile("1abca.struct"),
              "#num res_num AA x-Cb y-Cb z-Cb x-Ca y-Ca z-Ca\n"
              "    1   1  A    4.000    5.000    6.000    1.000    2.000    3.000\n"
              "    2   2  G    7.000    8.000    9.000    7.000    8.000    9.000\n"
              "    3   3  S   10.000   11.000   12.000   10.000   11.000   12.000\n"
              "    4  27  K   22.000   23.000   24.000   22.000   23.000   24.000\n"
              "    5  27A E   19.000   20.000   21.000   16.000   17.000   18.000\n"
              "    6  28  x   25.000   26.000   27.000   25.000   26.000   27.000\n");
    EXPECT_EQ(readFile("1abcc.struct"),
              "#num res_num AA x-Cb y-Cb z-Cb x-Ca y-Ca z-Ca\n"
              "    1   1  H   40.000   41.000   42.000   40.000   41.000   42.000\n");
    EXPECT_EQ(readFile("1abca.seq"), ">1abca(len=6)\nAGSKEx");
    EXPECT_EQ(readFile("1abcb.seq"), ">1abcb(len=3)\nVWY");
    EXPECT_EQ(readFile("1abcc.seq"), ">1abcc(len=1)\nH");

    // No name and a blank chain: ".seq" and ".struct".
    ASSERT_EQ(pdb.ParseFile(dataPath("structure/blank.pdb").c_str()), 1);
    pdb.ExtractSeq();
    pdb.ExtractStruct();
    EXPECT_EQ(readFile(".seq"), "> (len=2)\nAP");
    EXPECT_EQ(qtest::splitLines(readFile(".struct")).size(), 3u);
}

// The writers name their files after the HEADER identifier: an identifier holding
// '/' or starting with '.' would name a file elsewhere, so nothing is written.
TEST(PDBFile, WritersRefuseIdentifiersThatAreNotPlainFileNames) {
    qtest::TempDir dir;
    ASSERT_EQ(mkdir("work", 0755), 0);
    ASSERT_EQ(mkdir("work/sub", 0755), 0);
    ASSERT_EQ(chdir("work"), 0);
    for (const char* identifier : {"../ESCAPED", ".hidden", "sub/x"}) {
        SCOPED_TRACE(identifier);
        std::string lower = identifier;
        for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        qtest::writeFile("in.pdb", "HEADER" + std::string(56, ' ') + identifier + "\n" + caLine('A', 1));
        PDBFile pdb;
        ASSERT_EQ(pdb.ParseFile("in.pdb"), 1);
        testing::internal::CaptureStderr();
        pdb.ExtractStruct();
        pdb.ExtractSeq();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "PDB identifier \"" + lower + "\" is not a plain file name: no .struct files written\n"
                  "PDB identifier \"" + lower + "\" is not a plain file name: no .seq files written\n");
        remove("in.pdb");
    }
    EXPECT_EQ(qtest::listDir("."), (std::vector<std::string>{"PDB_error.log", "sub"}));
    EXPECT_EQ(qtest::listDir("sub"), std::vector<std::string>{});
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(qtest::listDir("."), std::vector<std::string>{"work"});
}

// Real data: 1vfb.pdb holds chains A (107 residues) and B (116), renumbered 1..N.
// The sequence of chain A is the one its sarf file shows; it wraps after 60 codes.
TEST(PDBFile, RealExampleFile) {
    qtest::TempDir dir;
    PDBFile pdb;
    ASSERT_EQ(pdb.ParseFile(qtest::examplePath("pdb/1vfb.pdb").c_str()), 1);
    EXPECT_STREQ(pdb.name, "1vfb");
    ASSERT_EQ(pdb.chainNum, 2);
    std::vector<std::string> a = chainIds(pdb, 'A');
    ASSERT_EQ(a.size(), 107u);
    EXPECT_EQ(a.front(), "1");
    EXPECT_EQ(a.back(), "107");
    EXPECT_EQ(chainIds(pdb, 'B').size(), 116u);

    std::string sequence;
    for (const std::string& line : qtest::splitLines(readFile(qtest::examplePath("sarf/1vfbA-1vfbA.sarf"))))
        if (line.rfind("1vfbA  ", 0) == 0) sequence = line.substr(7);
    ASSERT_EQ(sequence.size(), 107u);
    pdb.ExtractSeq();
    EXPECT_EQ(readFile("1vfba.seq"),
              ">1vfba(len=107)\n" + sequence.substr(0, 60) + "\n" + sequence.substr(60));
}

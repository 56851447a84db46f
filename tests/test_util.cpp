// Residue codes, the constant residue tables, ToolKit and the free helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "util.h"

using ::testing::ExitedWithCode;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The integer pow must not take over unqualified calls of the floating-point pow.
static_assert(std::is_same<decltype(pow(2, 3)), double>::value,
              "the integer pow hides the floating-point pow");
// Both assertions are checked at compile time: the integer power is reached only through intmath
// and yields int. The wrapping results tested further down depend on that int type.
static_assert(std::is_same<decltype(intmath::pow(2, 3)), int>::value, "integer pow");

// Each letter, in either case, maps to a code from 0 to 19 in the order A R N D C Q E G H I L K M
// F P S T W Y V. AA2Name and maxAcc are indexed by that code, and AA3Coding by the letter's offset
// from 'A'.
TEST(ResidueCodes, LettersCodesAndNames) {
    struct Case {
        char letter;
        int code;
        const char* name;  // three-letter name, from both name tables
        int maxAcc;
    };
    const Case cases[] = {
        {'A', 0, "ALA", 101},  {'a', 0, "ALA", 101},  {'R', 1, "ARG", 242},
        {'N', 2, "ASN", 171},  {'D', 3, "ASP", 161},  {'C', 4, "CYS", 127},
        {'Q', 5, "GLN", 190},  {'E', 6, "GLU", 195},  {'G', 7, "GLY", 73},
        {'H', 8, "HIS", 193},  {'I', 9, "ILE", 174},  {'L', 10, "LEU", 182},
        {'K', 11, "LYS", 200}, {'M', 12, "MET", 192}, {'F', 13, "PHE", 214},
        {'P', 14, "PRO", 127}, {'S', 15, "SER", 122}, {'T', 16, "THR", 144},
        {'W', 17, "TRP", 259}, {'w', 17, "TRP", 259}, {'Y', 18, "TYR", 235},
        {'V', 19, "VAL", 148},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter));
        EXPECT_EQ(residueCode(c.letter), c.code);
        EXPECT_TRUE(ToolKit::isAA(c.letter));
        EXPECT_EQ(ToolKit::convertToChar(c.code), toupper(c.letter));
        EXPECT_STREQ(AA2Name[c.code], c.name);
        EXPECT_STREQ(AA3Coding[toupper(c.letter) - 'A'], c.name);
        EXPECT_EQ(maxAcc[c.code], c.maxAcc);
    }
    // Letters outside the twenty, in either case, share the catch-all code 20, and the
    // letter-indexed name table gives them XXX.
    for (char other : {'B', 'J', 'O', 'U', 'X', 'Z', 'x', 'z'}) {
        SCOPED_TRACE(std::string(1, other));
        EXPECT_EQ(residueCode(other), 20);
        EXPECT_FALSE(ToolKit::isAA(other));
        EXPECT_STREQ(AA3Coding[toupper(other) - 'A'], "XXX");
    }
    // Digits, punctuation, space, NUL and a byte above 127 map to the catch-all code 20 as well.
    for (char outside : {'1', '-', ' ', '@', '[', '\0', '\xC3'}) {
        EXPECT_EQ(residueCode(outside), 20);
        EXPECT_FALSE(ToolKit::isAA(outside));
    }
    // Code 20 has its own entries: the name NON, -1 in place of a maximum accessibility, and a
    // zero average.
    EXPECT_STREQ(AA2Name[20], "NON");
    EXPECT_EQ(maxAcc[20], -1);
    EXPECT_FLOAT_EQ(PSM_aver[0], 6.4661f);
    EXPECT_FLOAT_EQ(PSM_aver[17], 27.4168f);
    EXPECT_EQ(PSM_aver[20], 0.0f);
}

// Codes 20, -1 and 99 all give a space and write the same warning text, while a code inside the
// range writes nothing.
TEST(ResidueCodes, ConvertToCharOutsideTheTwentyWarns) {
    for (int code : {20, -1, 99}) {
        CaptureStderr();
        EXPECT_EQ(ToolKit::convertToChar(code), ' ');
        EXPECT_EQ(GetCapturedStderr(),
                  "Residue Index greater than 20 while converting to single AA code\n");
    }
    CaptureStderr();
    EXPECT_EQ(ToolKit::convertToChar(19), 'V');
    EXPECT_EQ(GetCapturedStderr(), "");
}

// Only upper-case H and E are recognised; any other character, lower case included, becomes the
// coil code 2. Codes outside 0 to 2 turn back into a space.
TEST(ResidueCodes, SecondaryStructureCodes) {
    EXPECT_EQ(ToolKit::convertSStoInt('H'), 0);
    EXPECT_EQ(ToolKit::convertSStoInt('E'), 1);
    EXPECT_EQ(ToolKit::convertSStoInt('C'), 2);
    EXPECT_EQ(ToolKit::convertSStoInt('h'), 2);
    EXPECT_EQ(ToolKit::convertSStoInt('e'), 2);
    EXPECT_EQ(ToolKit::convertSStoChar(0), 'H');
    EXPECT_EQ(ToolKit::convertSStoChar(1), 'E');
    EXPECT_EQ(ToolKit::convertSStoChar(2), 'C');
    EXPECT_EQ(ToolKit::convertSStoChar(3), ' ');
    EXPECT_EQ(ToolKit::convertSStoChar(-1), ' ');
}

// Identical residues give '|', the pairs listed with ':' a closer match than those with '.', and
// any other pair a space. Most pairs are checked in both orders, since the symbol is expected to
// be the same either way.
TEST(ToolKitTest, AlignSymbol) {
    struct Case {
        char a, b, symbol;
    };
    const Case cases[] = {
        {'G', 'G', '|'}, {'L', 'I', ':'}, {'I', 'L', ':'}, {'D', 'E', ':'}, {'E', 'D', ':'},
        {'R', 'K', ':'}, {'K', 'R', ':'}, {'M', 'V', ':'}, {'W', 'Y', ':'}, {'L', 'M', '.'},
        {'I', 'V', '.'}, {'R', 'H', '.'}, {'H', 'K', '.'}, {'F', 'W', '.'}, {'F', 'Y', '.'},
        {'A', 'P', '.'}, {'S', 'T', '.'}, {'Q', 'E', '.'}, {'E', 'Q', '.'}, {'N', 'D', '.'},
        {'D', 'N', '.'}, {'A', 'G', ' '}, {'Q', 'D', ' '}, {'N', 'E', ' '}, {'C', 'S', ' '},
        {'K', 'E', ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.a) + c.b);
        EXPECT_EQ(ToolKit::AlignSymbol(residueCode(c.a), residueCode(c.b)), c.symbol);
    }
    // Two catch-all codes count as identical, while a catch-all or out-of-range code against a
    // different code gives a space.
    EXPECT_EQ(ToolKit::AlignSymbol(20, 20), '|');
    EXPECT_EQ(ToolKit::AlignSymbol(20, 0), ' ');
    EXPECT_EQ(ToolKit::AlignSymbol(-5, 40), ' ');
}

// Halves go toward positive infinity, so 2.5 gives 3 but -2.5 gives -2 and -0.5 gives 0. Values
// beyond the int range clamp to INT_MAX or INT_MIN, and NaN gives 0.
TEST(ToolKitTest, RoundTakesHalvesUpward) {
    struct Case {
        float x;
        int expected;
    };
    const Case cases[] = {
        {0.5f, 1},  {-0.5f, 0},  {2.5f, 3},  {-2.5f, -2}, {2.4f, 2},    {-2.6f, -3},
        {0.0f, 0},  {-0.0f, 0},  {7.0f, 7},  {-7.0f, -7}, {0.49f, 0},   {-0.51f, -1},
        {1e20f, INT_MAX}, {-1e20f, INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ToolKit::round(c.x), c.expected) << c.x;
    EXPECT_EQ(ToolKit::round(NAN), 0);
}

// A null pointer and whitespace-only text both count as empty, and the free function agrees with
// the ToolKit one on every case.
TEST(ToolKitTest, EmptinessOfTexts) {
    for (const char* empty : {static_cast<const char*>(nullptr), "", " ", " \t\r\n\v\f"}) {
        EXPECT_TRUE(isEmpty(empty));
        EXPECT_TRUE(ToolKit::isEmpty(empty));
    }
    for (const char* text : {"a", "  x  ", "\t.\n"}) {
        EXPECT_FALSE(isEmpty(text));
        EXPECT_FALSE(ToolKit::isEmpty(text));
    }
}

// allege writes its message verbatim and adds no line end, so the two failing calls run together
// on one line.
TEST(ToolKitTest, AllegeWritesTheMessageOnlyWhenTheConditionFails) {
    CaptureStderr();
    ToolKit::allege(true, "not shown");
    ToolKit::allege(false, "shown as is");
    ToolKit::allege(false, " twice\n");
    EXPECT_EQ(GetCapturedStderr(), "shown as is twice\n");
}

// The first shuffle of a process draws the first keys of the unseeded C library
// generator: 1804289383, 846930886, 1681692777, 1714636915, 1957747793, 424238335,
// 719885386, 1649760492. Sorted ascending they order the inputs 5 6 1 7 2 3 0 4.
// It runs in a freshly started process so that no earlier draw shifts the keys.
static void shuffleEightAndReport() {
    const int in[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    const int expected[8] = {60, 70, 20, 80, 30, 40, 10, 50};
    int out[8] = {0};
    ToolKit::ShuffleArray(in, out, 8);
    // The result leaves the child process only through stderr and the exit code, which are what
    // EXPECT_EXIT can observe.
    bool same = true;
    for (int i = 0; i < 8; ++i) {
        fprintf(stderr, "%d ", out[i]);
        same = same && out[i] == expected[i];
    }
    fprintf(stderr, same ? "pinned\n" : "differs\n");
    exit(same ? 0 : 1);
}

TEST(ShuffleArrayTest, FirstShuffleOfARunIsPinned) {
    // The threadsafe style starts the test binary again for the death test, so the shuffle runs in
    // a new process whose generator has not yet been drawn from, as the pinned keys need.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shuffleEightAndReport(), ExitedWithCode(0), "60 70 20 80 30 40 10 50 pinned");
}

// Sorting the output back must give the input, so nothing is lost or duplicated; 200 elements
// coming out in their original order is too unlikely to matter. With a count of 0 the output is
// not written at all.
TEST(ShuffleArrayTest, PermutesAndLeavesEmptyInputAlone) {
    std::vector<int> in(200);
    for (int i = 0; i < 200; ++i) in[i] = i * 3;
    std::vector<int> out(200, -1);
    ToolKit::ShuffleArray(in.data(), out.data(), 200);
    std::vector<int> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, in);
    EXPECT_NE(out, in);

    int untouched = 42;
    ToolKit::ShuffleArray(in.data(), &untouched, 0);
    EXPECT_EQ(untouched, 42);
}

// The flag selects ascending (true) or descending order, and duplicates are kept. The GE
// comparators return a negative value when the first is smaller, and the LE ones reverse that
// sign, in the qsort three-way style.
TEST(ToolKitTest, SortsAndThreeWayComparators) {
    int ints[] = {3, -1, 7, 3, 0, -8};
    ToolKit::sort(ints, 6, true);
    EXPECT_EQ(std::vector<int>(ints, ints + 6), (std::vector<int>{-8, -1, 0, 3, 3, 7}));
    ToolKit::sort(ints, 6, false);
    EXPECT_EQ(std::vector<int>(ints, ints + 6), (std::vector<int>{7, 3, 3, 0, -1, -8}));

    double reals[] = {0.5, -2.25, 1e10, 0.5, -1e-3};
    ToolKit::sort(reals, 5, true);
    EXPECT_EQ(std::vector<double>(reals, reals + 5),
              (std::vector<double>{-2.25, -1e-3, 0.5, 0.5, 1e10}));
    ToolKit::sort(reals, 5, false);
    EXPECT_EQ(std::vector<double>(reals, reals + 5),
              (std::vector<double>{1e10, 0.5, 0.5, -1e-3, -2.25}));

    int one = 1, two = 2;
    double small = 0.1, large = 0.2;
    EXPECT_LT(ToolKit::GEint(&one, &two), 0);
    EXPECT_EQ(ToolKit::GEint(&two, &two), 0);
    EXPECT_GT(ToolKit::GEint(&two, &one), 0);
    EXPECT_GT(ToolKit::LEint(&one, &two), 0);
    EXPECT_EQ(ToolKit::LEint(&one, &one), 0);
    EXPECT_LT(ToolKit::LEint(&two, &one), 0);
    EXPECT_LT(ToolKit::GEdouble(&small, &large), 0);
    EXPECT_EQ(ToolKit::GEdouble(&large, &large), 0);
    EXPECT_GT(ToolKit::LEdouble(&small, &large), 0);
}

// The matrix has 2 rows of 3. Column 1 over 2 rows sums to 2 + 5 = 7, and a row count of 0 or -1
// gives 0. Row 1 sums to 4 + 5 + 6 = 15 even with 999 as the second argument, and the whole matrix
// sums to 21.
TEST(ToolKitTest, SumsOverARowMajorMatrix) {
    const float m[] = {1, 2, 3,   // row 0
                       4, 5, 6};  // row 1
    EXPECT_FLOAT_EQ(ToolKit::sumOfColumn(m, 1, 2, 3), 7);
    EXPECT_FLOAT_EQ(ToolKit::sumOfColumn(m, 2, 0, 3), 0);
    EXPECT_FLOAT_EQ(ToolKit::sumOfColumn(m, 2, -1, 3), 0);
    EXPECT_FLOAT_EQ(ToolKit::sumOfRow(m, 1, 999, 3), 15);
    EXPECT_FLOAT_EQ(ToolKit::sumOfMatrix(m, 2, 3), 21);
}

// Results wrap modulo 2^32, so 2^31 becomes INT_MIN and 2^32 becomes 0. pow2 of -1 gives 0 and
// pow3 of a negative exponent gives 1, while large shifts such as pow2(1000) give 0 rather than
// failing.
TEST(IntegerPowers, WrapInThirtyTwoBits) {
    EXPECT_EQ(intmath::pow(2, 10), 1024);
    EXPECT_EQ(intmath::pow(7, 0), 1);
    EXPECT_EQ(intmath::pow(-2, 3), -8);
    EXPECT_EQ(intmath::pow(-3, 4), 81);
    EXPECT_EQ(intmath::pow(2, 31), INT_MIN);
    EXPECT_EQ(intmath::pow(2, 32), 0);
    EXPECT_EQ(intmath::pow(3, 21), 1870418611);  // 3^21 = 10460353203 = 2 x 2^32 + 1870418611

    EXPECT_EQ(pow2(-1), 0);
    EXPECT_EQ(pow2(0), 1);
    EXPECT_EQ(pow2(15), 32768);
    EXPECT_EQ(pow2(16), 65536);
    EXPECT_EQ(pow2(30), 1073741824);
    EXPECT_EQ(pow2(31), INT_MIN);
    EXPECT_EQ(pow2(32), 0);
    EXPECT_EQ(pow2(1000), 0);

    EXPECT_EQ(pow3(-5), 1);
    EXPECT_EQ(pow3(0), 1);
    EXPECT_EQ(pow3(10), 59049);
    EXPECT_EQ(pow3(11), 177147);
    EXPECT_EQ(pow3(20), -808182895);  // 3^20 = 3486784401 wraps past 2^31
}

// A negative exponent ends the process with status 255 after a message at the start of the output.
// pow2 returns 0 for -1 without exiting, so -2 is the case checked here.
TEST(IntegerPowers, NegativeExponentsAreFatal) {
    EXPECT_EXIT(intmath::pow(2, -1), ExitedWithCode(255), "^pow incorrect!: ");
    EXPECT_EXIT(pow2(-2), ExitedWithCode(255), "^pow incorrect!: ");
}

// New tokens are appended after what the vector already holds. Only the given delimiter characters
// split, so a tab stays inside -2\t3 and the trailing newline becomes a token of its own. Runs of
// delimiters yield no empty tokens, and several delimiter characters may be given at once.
TEST(TokenizeTest, AppendsRunsOfNonDelimiters) {
    std::vector<std::string> tokens{"kept"};
    Tokenize("  1.5  -2\t3 \n", tokens, " ");
    EXPECT_EQ(tokens, (std::vector<std::string>{"kept", "1.5", "-2\t3", "\n"}));

    std::vector<std::string> none;
    Tokenize("   ", none, " ");
    Tokenize("", none, " ");
    EXPECT_TRUE(none.empty());

    std::vector<std::string> multi;
    Tokenize("a,b;;c", multi, ",;");
    EXPECT_EQ(multi, (std::vector<std::string>{"a", "b", "c"}));
}

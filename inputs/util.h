// Residue codes, secondary-structure codes, the constant residue tables and the
// small stateless helpers shared by every part of the program.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// Residue code: A R N D C Q E G H I L K M F P S T W Y V are 0..19; 20 is any other.
// Letter coding: AA1Coding[AA2SUB[upper(letter) - 'A']] for letters A..Z.
extern const int AA2SUB[26];
extern const unsigned char AA1Coding[21];
extern const char* const AA3Coding[26];
extern const char* const AA2Name[21];
extern const int maxAcc[21];
extern const float PSM_aver[21];
extern const int POW2[31];
extern const int POW3[11];

// Residue code of a letter in either case; 20 for anything that is not A..Z.
int residueCode(char letter);

class ToolKit {
public:
    static char convertToChar(int code);
    static int convertSStoInt(char letter);
    static char convertSStoChar(int code);
    static char AlignSymbol(int a, int b);
    // Nearest integer, halves toward plus infinity (2.5 -> 3, -2.5 -> -2); values
    // beyond the int range saturate, NaN gives 0.
    static int round(float x);
    static bool isAA(char c);
    static bool isEmpty(const char* text);
    static void allege(bool condition, const char* message);
    // Random permutation of in[0..n) into out (a separate array), keyed by the
    // unseeded random(): every run draws the same sequence.
    static void ShuffleArray(const int* in, int* out, int n);
    static void sort(int* items, int n, bool ascending);
    static void sort(double* items, int n, bool ascending);
    // qsort comparators with a three-way result: GE* order ascending (positive when
    // the first value is greater), LE* descending (positive when it is smaller).
    static int GEint(const void* a, const void* b);
    static int GEdouble(const void* a, const void* b);
    static int LEint(const void* a, const void* b);
    static int LEdouble(const void* a, const void* b);
    static float sumOfColumn(const float* m, int column, int rows, int rowLength);
    static float sumOfRow(const float* m, int row, int rows, int rowLength);
    static float sumOfMatrix(const float* m, int rows, int rowLength);
};

// Comparator of two shuffle records by their random key (ascending).
int rand_node_compare(const void* a, const void* b);

// Integer powers in 32-bit wrapping arithmetic. `pow` lives in its own namespace so
// that it never takes part in overload resolution with the floating-point pow of
// <cmath>; call it as intmath::pow. pow2 and pow3 are also available unqualified.
namespace intmath {
int pow(int base, int exponent);  // exponent < 0 is fatal ("pow incorrect!")
int pow2(int n);                  // 0 for n == -1; n < -1 is fatal
int pow3(int n);                  // 1 for any negative n
}  // namespace intmath
using intmath::pow2;
using intmath::pow3;

// True for a null text or a text of white space only.
bool isEmpty(const char* text);

// Appends to tokens every maximal run of characters of text that are not in
// delimiters; no empty tokens.
void Tokenize(const std::string& text, std::vector<std::string>& tokens,
              const std::string& delimiters);

// ---------------------------------------------------------------- text files and messages

// Opens path for reading when it names a regular file. A directory, a device or
// any other kind of file gives null with errno set (EISDIR for a directory,
// EINVAL otherwise), so that it takes the same road as a file that cannot be
// opened: reading a directory would otherwise look like reading an empty file.
FILE* openInputFile(const char* path);

// fopen, except that a file the C library finds no memory to open ends the run
// through the out-of-memory road, as does every allocation that fails.
FILE* openStream(const char* path, const char* mode);

// True when path names a regular file that this process may read, found out
// without opening it: for a test of presence before the file is read elsewhere
// (so that the file is opened once, and a named pipe never blocks the test).
bool isReadableRegularFile(const char* path);

// Reads the next line of any length into line, every byte as read, with its line
// end ("\n") when the file has one. False at end of file or on a read error, when
// nothing was read (line is then empty); inputReadFailed tells the two apart. A
// line that the C library finds no memory for ends the run through the
// out-of-memory road, never as a false end of file.
bool readLine(FILE* file, std::string& line);

// True when a read from file failed, as opposed to reaching its end. Every reader
// tests it after its last read, so that a failed read is never taken for the end
// of a complete file.
bool inputReadFailed(FILE* file);

// Reads every line of a file (each with its line end, as readLine gives it), so
// that nothing of it is used before the whole file has been read. False, with no
// lines, when the path is not a regular file that can be opened or a read fails:
// both take the road of a file that cannot be read.
bool readAllLines(const char* path, std::vector<std::string>& lines);

// ---------------------------------------------------------------- numbers read from files

// Reads a real number from the start of text as strtod does (a text without a
// number reads as 0; end, when given, is set past what was read). Returns false
// when the value is not finite: "inf", "nan", or a magnitude beyond double.
bool readFiniteReal(const char* text, double* value, char** end = nullptr);

// The float that a double rounds to (to nearest, ties to even). False when that
// float is not finite: value is infinite or NaN, or its magnitude is at or above
// FLT_MAX plus half a unit in its last place (2^128 - 2^103), where rounding goes
// to infinity; *result is then an infinity of value's sign, or NaN. Values between
// FLT_MAX and that bound give FLT_MAX: 3.4028235e38, the usual decimal spelling of
// FLT_MAX, fits, 3.5e38 does not.
bool toFiniteFloat(double value, float* result);

// Reads a real number as readFiniteReal does and rounds it to a float with
// toFiniteFloat; false when that float is not finite.
bool readFiniteFloat(const char* text, float* value, char** end = nullptr);

// Reads a real number that must be finite. A value that is not ends the run as a
// fault of the input file: "<file>:<line>: number \"<word>\" is not finite"
// (line 0 leaves the line number out), exit status 255.
double requireFiniteReal(const char* text, const char* file, int line, char** end = nullptr);
float requireFiniteFloat(const char* text, const char* file, int line, char** end = nullptr);

// The word at the start of text (after leading white space), cut to at most 40
// characters with "..." appended when longer: for messages about a bad number.
std::string quotedWord(const char* text);

// Drops the line end of a line read: every trailing '\n' and '\r'. Returns text.
std::string& stripLineEnd(std::string& text);

// printf into a string of any length.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args);
// printf appended to a string.
void appendFormatV(std::string& out, const char* format, va_list args);


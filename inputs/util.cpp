/*
 * Defines the residue and power tables and implements the stateless helpers declared in util.h:
 * residue-letter and secondary-structure code conversion, alignment symbols from bit-mask residue
 * groups, rounding, shuffling and sorting through qsort, matrix sums, wrapping integer powers,
 * tokenizing, and the text-file and number readers. The file and number readers report a read
 * error, a failed allocation or a number that is not finite instead of passing it on as input. A
 * lack of memory ends the run through outOfMemory, and a bad number ends it through fatalInput. A
 * file that cannot be read gives false or null, with errno set where the code sets it.
 */
#include "util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fatal.h"
#include "outOfMemory.h"
#include "stderrBuffer.h"

// ---------------------------------------------------------------- constant tables

const int AA2SUB[26] = {
    0,  20, 1,  2,  3,  4,  5,  6,  7,  20, 8,  9,  10,  // A..M
    11, 20, 12, 13, 14, 15, 16, 20, 17, 18, 20, 19, 20,  // N..Z
};

const unsigned char AA1Coding[21] = {0,  4,  3,  6,  13, 7,  8,  9,  11, 10, 12,
                                     2,  14, 5,  1,  15, 16, 19, 17, 18, 20};

const char* const AA3Coding[26] = {
    "ALA", "XXX", "CYS", "ASP", "GLU", "PHE", "GLY", "HIS", "ILE", "XXX", "LYS", "LEU", "MET",
    "ASN", "XXX", "PRO", "GLN", "ARG", "SER", "THR", "XXX", "VAL", "TRP", "XXX", "TYR", "XXX",
};

const char* const AA2Name[21] = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU",
                                 "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE",
                                 "PRO", "SER", "THR", "TRP", "TYR", "VAL", "NON"};

const int maxAcc[21] = {101, 242, 171, 161, 127, 190, 195, 73,  193, 174, 182,
                        200, 192, 214, 127, 122, 144, 259, 235, 148, -1};

const float PSM_aver[21] = {6.4661f,  13.0051f, 11.824f,  13.9727f, 25.1246f, 11.04f,
                            11.2611f, 16.757f,  14.2443f, 13.6784f, 14.1105f, 10.9099f,
                            12.1047f, 17.5259f, 19.3949f, 7.7492f,  7.6928f,  27.4168f,
                            15.3683f, 10.9346f, 0.0f};

// POW2[n] is 2^n for n 0..30; pow2 reads entries only up to 15.
const int POW2[31] = {1,       2,       4,        8,        16,       32,        64,
                      128,     256,     512,      1024,     2048,     4096,      8192,
                      16384,   32768,   65536,    131072,   262144,   524288,    1048576,
                      2097152, 4194304, 8388608,  16777216, 33554432, 67108864,  134217728,
                      268435456, 536870912, 1073741824};

// POW3[n] is 3^n for n 0..10.
const int POW3[11] = {1, 3, 9, 27, 81, 243, 729, 2187, 6561, 19683, 59049};

// Residue codes 0..19 in order, so convertToChar(4) gives 'C'.
static const char* const ONE_LETTER = "ARNDCQEGHILKMFPSTWYV";

// Letters of either case go through AA2SUB and then AA1Coding; digits, punctuation and bytes above
// 127 never index the tables and give 20.
int residueCode(char letter) {
    int c = std::toupper(static_cast<unsigned char>(letter));
    if (c < 'A' || c > 'Z') return 20;
    return AA1Coding[AA2SUB[c - 'A']];
}

// ---------------------------------------------------------------- ToolKit

char ToolKit::convertToChar(int code) {
    // Code 20 (any other residue) also takes this path: it prints the message and gives a blank.
    if (code < 0 || code > 19) {
        fputs("Residue Index greater than 20 while converting to single AA code\n", stderr);
        return ' ';
    }
    return ONE_LETTER[code];
}

// Only upper-case 'H' and 'E' are recognized; every other character, lower-case 'h' and 'e'
// included, counts as coil (2).
int ToolKit::convertSStoInt(char letter) {
    if (letter == 'H') return 0;
    if (letter == 'E') return 1;
    return 2;
}

char ToolKit::convertSStoChar(int code) {
    switch (code) {
        case 0: return 'H';
        case 1: return 'E';
        case 2: return 'C';
        default: return ' ';
    }
}

namespace {

// One bit per residue code, built from one-letter codes.
constexpr uint32_t group(const char* letters) {
    // Runs at compile time: each letter found in the code order sets the bit of its code, so
    // group("DE") is (1<<3)|(1<<6) = 72; letters outside the twenty add nothing.
    uint32_t mask = 0;
    for (const char* p = letters; *p; ++p)
        for (int code = 0; code < 20; ++code)
            if ("ARNDCQEGHILKMFPSTWYV"[code] == *p) mask |= 1u << code;
    return mask;
}

// Pairs scored ':' and '.': a pair matches a group when both residues are in it.
// A two-letter group that lists a pair of different residues stands for that pair
// in either order.
constexpr uint32_t STRONG_GROUPS[] = {group("DE"), group("RK"), group("IL"), group("MV"),
                                      group("WY")};
constexpr uint32_t WEAK_GROUPS[] = {group("RHK"), group("FWY"), group("ILMV"), group("APST"),
                                    group("QE"),  group("ND")};

bool bothIn(const uint32_t* groups, size_t count, int a, int b) {
    // Codes outside 0..19, such as 20, match no group.
    if (a < 0 || a > 19 || b < 0 || b > 19) return false;
    // The pair mask has two bits set, or one when a == b; a group matches only when it holds every
    // bit of the mask.
    uint32_t pair = (1u << a) | (1u << b);
    for (size_t i = 0; i < count; ++i)
        if ((groups[i] & pair) == pair) return true;
    return false;
}

}  // namespace

// Identity is tested first, then the strong groups, then the weak: D with E (3, 6) gives ':', N
// with D (2, 3) gives '.', Q with E gives '.', and A with W gives ' '.
char ToolKit::AlignSymbol(int a, int b) {
    if (a == b) return '|';
    if (bothIn(STRONG_GROUPS, sizeof STRONG_GROUPS / sizeof *STRONG_GROUPS, a, b)) return ':';
    if (bothIn(WEAK_GROUPS, sizeof WEAK_GROUPS / sizeof *WEAK_GROUPS, a, b)) return '.';
    return ' ';
}

int ToolKit::round(float x) {
    if (std::isnan(x)) return 0;
    double v = x;
    double c = std::ceil(v);
    double f = std::floor(v);
    // Only a value strictly nearer the floor goes down, so a tie takes the ceiling: for -2.5 both
    // ceil -2 and floor -3 are 0.5 away, giving -2. Working in double keeps large floats exact for
    // the saturation tests.
    double r = (c - v > v - f) ? f : c;
    // Values beyond the int range saturate instead of overflowing the conversion.
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(r);
}

// A letter is a residue letter when its AA2SUB entry is below 20; non-letters never index the
// table.
bool ToolKit::isAA(char c) {
    int u = std::toupper(static_cast<unsigned char>(c));
    return u >= 'A' && u <= 'Z' && AA2SUB[u - 'A'] < 20;
}

bool ToolKit::isEmpty(const char* text) { return ::isEmpty(text); }

void ToolKit::allege(bool condition, const char* message) {
    // Through the program's standard-error buffer: a warning met while global mode
    // buffers its contact-score lines keeps its place among them.
    if (!condition && message) StderrBuffer::write(message);
}

namespace {
struct RandNode {
    long key;
    int value;
};
}  // namespace

int rand_node_compare(const void* a, const void* b) {
    long ka = static_cast<const RandNode*>(a)->key;
    long kb = static_cast<const RandNode*>(b)->key;
    // Comparison results are used instead of ka - kb, which could overflow a long.
    return (ka > kb) - (ka < kb);
}

void ToolKit::ShuffleArray(const int* in, int* out, int n) {
    if (n <= 0) return;
    // Scratch records kept between calls: the z-score loops shuffle thousands of
    // times and must not allocate each time.
    static std::vector<RandNode> records;
    // The buffer only grows, so only a shuffle longer than every earlier one allocates.
    if (records.size() < static_cast<size_t>(n)) records.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        records[i].key = random();
        records[i].value = in[i];
    }
    // Sorting the records by their random keys carries each input value to a random place; records
    // with equal keys may come out in either order.
    qsort(records.data(), static_cast<size_t>(n), sizeof(RandNode), rand_node_compare);
    for (int i = 0; i < n; ++i) out[i] = records[i].value;
}

// Three-way comparators: GE* orders ascending, LE* descending.
int ToolKit::GEint(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}

int ToolKit::GEdouble(const void* a, const void* b) {
    double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return (x > y) - (x < y);
}

int ToolKit::LEint(const void* a, const void* b) { return GEint(b, a); }

int ToolKit::LEdouble(const void* a, const void* b) { return GEdouble(b, a); }

void ToolKit::sort(int* items, int n, bool ascending) {
    if (n <= 1) return;
    qsort(items, static_cast<size_t>(n), sizeof(int), ascending ? GEint : LEint);
}

void ToolKit::sort(double* items, int n, bool ascending) {
    if (n <= 1) return;
    qsort(items, static_cast<size_t>(n), sizeof(double), ascending ? GEdouble : LEdouble);
}

// m is row-major with rowLength entries per row, and the column is summed down the first rows
// rows: column 1 of a 2x3 matrix reads m[1] and m[4].
float ToolKit::sumOfColumn(const float* m, int column, int rows, int rowLength) {
    float sum = 0;
    for (int i = 0; i < rows; ++i) sum += m[column + i * rowLength];
    return sum;
}

// rows is not needed because one row spans rowLength entries from row * rowLength.
float ToolKit::sumOfRow(const float* m, int row, int /*rows*/, int rowLength) {
    float sum = 0;
    for (int i = 0; i < rowLength; ++i) sum += m[row * rowLength + i];
    return sum;
}

float ToolKit::sumOfMatrix(const float* m, int rows, int rowLength) {
    float sum = 0;
    for (int i = 0; i < rows * rowLength; ++i) sum += m[i];
    return sum;
}

// ---------------------------------------------------------------- free functions

namespace intmath {

// Wrapping arithmetic is done on unsigned 32-bit values and converted back.
static uint32_t upow(uint32_t base, unsigned exponent) {
    // Square-and-multiply over the exponent's bits: for 3^5 (binary 101) it multiplies in 3 and 81
    // to give 243. Unsigned products wrap modulo 2^32, where signed overflow would be undefined.
    uint32_t result = 1;
    while (exponent) {
        if (exponent & 1u) result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
}

// Reads the 32 bits back as a two's-complement int32, so a wrapped result can come out negative.
static int toInt(uint32_t v) { return static_cast<int>(static_cast<int32_t>(v)); }

[[noreturn]] static void powIncorrect() {
    perror("pow incorrect!");
    exitFatal();
}

int pow(int base, int exponent) {
    if (exponent < 0) powIncorrect();
    // A negative base becomes its unsigned residue modulo 2^32, and the wrapped product converts
    // back with the right sign: pow(-2, 3) gives -8.
    return toInt(upow(static_cast<uint32_t>(base), static_cast<unsigned>(exponent)));
}

int pow2(int n) {
    if (n == -1) return 0;
    if (n < -1) powIncorrect();
    // Up to 15 the table is used, and from 16 to 31 a shift; 1 << 31 converts back to INT_MIN.
    if (n <= 15) return POW2[n];
    // 2^n for n >= 32 wraps to 0.
    return n >= 32 ? 0 : toInt(uint32_t(1) << n);
}

int pow3(int n) {
    if (n < 0) return 1;
    if (n <= 10) return POW3[n];
    // Beyond the table the result wraps: 3^20 = 3486784401 exceeds INT_MAX and comes out as
    // -808182895.
    return toInt(upow(3u, static_cast<unsigned>(n)));
}

}  // namespace intmath

bool isEmpty(const char* text) {
    if (!text) return true;
    for (const char* p = text; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    return true;
}

void Tokenize(const std::string& text, std::vector<std::string>& tokens,
              const std::string& delimiters) {
    // Leading delimiters are skipped, and each token runs to the next delimiter or to the end
    // (npos as length takes the rest): "a,,b," with "," gives "a" and "b".
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        std::string::size_type end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = text.find_first_not_of(delimiters, end);
    }
}

// ---------------------------------------------------------------- text files and messages

FILE* openStream(const char* path, const char* mode) {
    FILE* file = fopen(path, mode);
    // Only a lack of memory ends the run; any other failure returns null with fopen's errno.
    if (!file && errno == ENOMEM) outOfMemory();
    return file;
}

FILE* openInputFile(const char* path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    FILE* file = openStream(path, "r");
    if (!file) return nullptr;
    struct stat info;
    // The opened stream is tested rather than the path again, so the file checked is the one that
    // will be read.
    if (fstat(fileno(file), &info) != 0) {
        // fclose may change errno, so the fstat error is restored for the caller.
        const int saved = errno;
        fclose(file);
        errno = saved;
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        fclose(file);
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    return file;
}

bool isReadableRegularFile(const char* path) {
    struct stat info;
    // access checks permission with the process's real user and group IDs.
    return path && stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, R_OK) == 0;
}

bool inputReadFailed(FILE* file) { return file && ferror(file) != 0; }

bool readAllLines(const char* path, std::vector<std::string>& lines) {
    lines.clear();
    FILE* file = openInputFile(path);
    if (!file) return false;
    std::string line;
    while (readLine(file, line)) lines.push_back(line);
    const bool failed = inputReadFailed(file);
    fclose(file);
    // Lines read before a failure are dropped, so a caller never sees part of a file.
    if (failed) lines.clear();
    return !failed;
}

bool readFiniteReal(const char* text, double* value, char** end) {
    char* stop = nullptr;
    // A null text reads as an empty one, and so as 0. The value is stored even when it is not
    // finite.
    const double v = strtod(text ? text : "", &stop);
    if (end) *end = stop;
    *value = v;
    return std::isfinite(v);
}

bool toFiniteFloat(double value, float* result) {
    // FLT_MAX plus half a unit in its last place: the least magnitude that rounds
    // to infinity (a tie, and FLT_MAX has an odd significand).
    constexpr double kFloatOverflow = 0x1.ffffffp+127;
    // NaN is handled first because it fails every comparison below and would otherwise reach the
    // conversion.
    if (std::isnan(value)) {
        *result = NAN;
        return false;
    }
    if (std::fabs(value) >= kFloatOverflow) {
        *result = value < 0 ? -INFINITY : INFINITY;
        return false;
    }
    // Between FLT_MAX and the bound the nearest float is FLT_MAX; the conversion
    // itself is defined only within the float range.
    if (std::fabs(value) > static_cast<double>(FLT_MAX))
        *result = value < 0 ? -FLT_MAX : FLT_MAX;
    else
        *result = static_cast<float>(value);
    return true;
}

bool readFiniteFloat(const char* text, float* value, char** end) {
    double v = 0;
    // The result of readFiniteReal is not needed, because toFiniteFloat refuses an infinite or NaN
    // double again.
    readFiniteReal(text, &v, end);
    return toFiniteFloat(v, value);
}

std::string quotedWord(const char* text) {
    if (!text) return std::string();
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t n = 0;
    while (text[n] && !std::isspace(static_cast<unsigned char>(text[n]))) ++n;
    const size_t limit = 40;
    // A 50-character word gives its first 40 characters followed by "...".
    if (n <= limit) return std::string(text, n);
    return std::string(text, limit) + "...";
}

double requireFiniteReal(const char* text, const char* file, int line, char** end) {
    double v = 0;
    if (!readFiniteReal(text, &v, end)) fatalInput(file, line, "number \"%s\" is not finite", quotedWord(text).c_str());
    return v;
}

float requireFiniteFloat(const char* text, const char* file, int line, char** end) {
    float v = 0;
    if (!readFiniteFloat(text, &v, end)) fatalInput(file, line, "number \"%s\" is not finite", quotedWord(text).c_str());
    return v;
}

bool readLine(FILE* file, std::string& line) {
    char* buffer = nullptr;
    size_t capacity = 0;
    // errno is cleared so that ENOMEM can only come from this getline call; a fresh buffer is
    // allocated and freed for each line.
    errno = 0;
    ssize_t n = getline(&buffer, &capacity, file);
    if (n < 0 && errno == ENOMEM && !feof(file)) outOfMemory();
    // The length from getline is used rather than strlen, so NUL bytes inside the line are kept.
    if (n > 0) line.assign(buffer, static_cast<size_t>(n));
    else line.clear();
    free(buffer);
    return n > 0;
}

std::string& stripLineEnd(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void appendFormatV(std::string& out, const char* format, va_list args) {
    // Most texts fit a small buffer on the stack: formatted once, copied once.
    char small[256];
    va_list copy;
    // One vsnprintf consumes args; the copy lets the second call below start again from the first
    // argument.
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A negative count is a formatting error, and zero means there is nothing to append.
    if (n <= 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    // The string was grown by n characters; vsnprintf writes them and its NUL onto the string's
    // own terminator, so n + 1 bytes fit.
    vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, args);
}

std::string formatStringV(const char* format, va_list args) {
    std::string text;
    appendFormatV(text, format, args);
    return text;
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatStringV(format, args);
    va_end(args);
    return text;
}

/*
 * Loads CParam's scoring tables from text files under the configured parameter path and answers
 * lookups into them. LoadTables walks PARAM_TABLE_FILES in order. It skips the volume and distance
 * tables unless the configuration asks for them, and calls each entry's reader. Every reader goes
 * through TableFile, which takes in the whole file before any parsing. The readers with a loaded
 * flag clear it first and set it when they finish; the lookups allege that flag and return 0 for
 * indices outside their table. CalcAver derives per-residue averages from the pair, mutation and
 * singleton tables, so it needs them filled first.
 */
#include "param.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "fatal.h"
#include "util.h"

namespace {

// The line end is among the delimiters because TableFile lines keep their '\n', and it must not
// end up inside the last word.
const char* const WORD_DELIMITERS = " \t\n\r";

// Leading decimal integer of a word (0 when there is none), kept in int range.
int readInt(const std::string& word) {
    // Trailing text is ignored: "12abc" gives 12 and "abc" gives 0. Where long is wider than int,
    // "3000000000" is clamped to INT_MAX instead of wrapping.
    long v = strtol(word.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// True when the word begins with a number.
bool beginsWithNumber(const std::string& word) {
    // Only the end pointer is looked at, and strtod also accepts words such as "inf" or "nan", so
    // those count as numbers while a lone "-" does not.
    const char* start = word.c_str();
    char* end = nullptr;
    strtod(start, &end);
    return end != start;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> tokens;
    Tokenize(line, tokens, WORD_DELIMITERS);
    return tokens;
}

// Only the prefix's length is compared and case is ignored, so "helix" matches "HELIX" and "LOOPS"
// matches "LOOP".
bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// A '#' anywhere in the line drops the whole line, not only the text after it.
bool blankOrComment(const std::string& line) {
    return isEmpty(line.c_str()) || line.find('#') != std::string::npos;
}

// A table file, read whole when it is opened so that a read that fails leaves the
// table as it was, as a file that cannot be opened does. Each line keeps its line
// end; with a piece length, a longer line is handed out in pieces of at most that
// many characters, each taken as a line.
class TableFile {
public:
    // name_ keeps its own copy, so name() stays valid for messages while the table is parsed; a
    // null name is kept as empty text.
    explicit TableFile(const char* name, size_t pieceLength = 0) : name_(name ? name : "") {
        FILE* file = openInputFile(name);
        if (!file) return;
        std::string line;
        int lineNumber = 1;
        // readPiece is used only when a piece length was given; either reader is called until it
        // reports no more input.
        while (pieceLength > 0 ? readPiece(file, line, pieceLength) : ::readLine(file, line)) {
            lines_.push_back(Line{line, lineNumber});
            // The number advances only after a line that ends in '\n', so the pieces of one long
            // line share its number. For example, a 450-character line cut into pieces of 199
            // gives pieces of 199, 199 and 52 characters (plus '\n'), all with the same number.
            if (line.back() == '\n') ++lineNumber;
        }
        // The read error is checked before fclose, while the stream still exists. On failure every
        // line is dropped, so readLine hands out nothing and the caller sees isOpen false.
        open_ = !inputReadFailed(file);
        fclose(file);
        if (!open_) lines_.clear();
    }
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    // False when the file could not be opened or a read failed.
    bool isOpen() const { return open_; }
    const char* name() const { return name_.c_str(); }

    // The next line (or piece); false after the last one.
    bool readLine(std::string& line) {
        // next_ only moves forward: the lines are handed out once, in file order, with no way
        // back.
        if (next_ >= lines_.size()) return false;
        line = lines_[next_].text;
        // lineNumber_ is remembered so that finiteFloat and scaledFloat can name the line of the
        // word being parsed.
        lineNumber_ = lines_[next_].number;
        ++next_;
        return true;
    }
    // Line number in the file of the line last handed out.
    int lineNumber() const { return lineNumber_; }

    // Reads a word as a real that must be finite in single precision, naming this
    // file and the current line when it is not.
    float finiteFloat(const std::string& word) const {
        return requireFiniteFloat(word.c_str(), name(), lineNumber_);
    }
    // The same; end is set past the number (at word when there is none).
    float finiteFloat(const char* word, char** end) const {
        return requireFiniteFloat(word, name(), lineNumber_, end);
    }

    // Reads a word as a real and multiplies it by factor; the product, rounded to
    // the nearest float, must be finite. inSingle: the word is rounded to single
    // precision first and multiplied in single precision, else multiplied in double
    // precision and the product rounded once.
    float scaledFloat(const std::string& word, double factor, bool inSingle) const {
        // For example, "0.1" with factor 100 becomes 0.1f times 100.0f in single precision, but
        // 0.1 × 100 in double and then one rounding otherwise; the two can differ in the last bit.
        float product;
        if (inSingle) {
            product = finiteFloat(word) * static_cast<float>(factor);
            if (std::isfinite(product)) return product;
        } else {
            const double value = requireFiniteReal(word.c_str(), name(), lineNumber_) * factor;
            if (toFiniteFloat(value, &product)) return product;
        }
        // Reached only when the product overflows single precision, e.g. "3e38" times 100.
        fatalInput(name(), lineNumber_, "number \"%s\" times %g is not finite in single precision",
                   quotedWord(word.c_str()).c_str(), factor);
    }

private:
    struct Line {
        std::string text;
        int number;
    };

    // Reads the next line, or its next piece of maxLength characters (at least 1)
    // when the line is longer. A line end right after a full piece belongs to it.
    static bool readPiece(FILE* file, std::string& line, size_t maxLength) {
        // For example, with a piece length of 3 and input "abc\ndef", the first call returns
        // "abc\n". Taking the newline keeps the next call from returning a lone "\n" piece; any
        // other following character is pushed back with ungetc.
        line.clear();
        int c;
        while ((c = fgetc(file)) != EOF) {
            line.push_back(static_cast<char>(c));
            if (c == '\n') return true;
            if (line.size() >= maxLength) {
                int next = fgetc(file);
                if (next == '\n')
                    line.push_back('\n');
                else if (next != EOF)
                    ungetc(next, file);
                return true;
            }
        }
        // A last line without '\n' is still handed out; nothing left means the end.
        return !line.empty();
    }

    std::string name_;
    // Every line or piece in file order, each with its line number in the file.
    std::vector<Line> lines_;
    // Index of the next line readLine hands out.
    size_t next_ = 0;
    int lineNumber_ = 0;
    // Stays false until the whole file was read without error.
    bool open_ = false;
};

// Scaled table value: the double product, rounded to single precision, then to the
// nearest integer with halves upward.
int scaled(double value, double factor) {
    // For example, a file value of 37 with factor 0.1 gives 3.7, then 3.7f, then 4.
    return ToolKit::round(static_cast<float>(value * factor));
}

// SS class as the 3D-1D lookup uses it: a value outside 0..2 counts as class 1.
int ssClass3D1D(int ss) {
    // This maps 1→2, 2→0 and everything else, 0 included, to 1. getSSClass maps 0→1, 1→2, 2→0 and
    // anything else to 2.
    switch (ss) {
        case 1: return 2;
        case 2: return 0;
        default: return 1;
    }
}

bool inRange(int value, int upper) { return value >= 0 && value < upper; }

}  // namespace

// ---------------------------------------------------------------- classes

int getResidueClass(char letter) {
    // Classes run 0..6, and 0 covers every letter not listed here, including 'C' and lowercase
    // letters.
    switch (letter) {
        case 'W': return 1;
        case 'K': case 'R': return 2;
        case 'F': case 'Y': return 3;
        case 'I': case 'L': case 'M': case 'V': return 4;
        case 'A': case 'G': case 'P': case 'S': case 'T': return 5;
        case 'D': case 'E': case 'H': case 'N': case 'Q': return 6;
        default: return 0;
    }
}

int getSSClass(int ss) {
    switch (ss) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 0;
        default: return 2;
    }
}

// Letters not listed, such as 'C', need 0.99. The float is widened before comparing: for 'K', a
// value stored as 0.67f lies slightly above the double 0.67 and counts as buried.
int getBuriedClass(char letter, float buried) {
    double threshold;
    switch (letter) {
        case 'A': case 'G': case 'P': case 'S': case 'T': threshold = 0.84; break;
        case 'D': case 'E': case 'H': case 'N': case 'Q': threshold = 0.74; break;
        case 'F': case 'W': case 'Y': threshold = 0.95; break;
        case 'I': case 'L': case 'M': case 'V': threshold = 0.98; break;
        case 'K': case 'R': threshold = 0.67; break;
        default: threshold = 0.99; break;
    }
    return static_cast<double>(buried) >= threshold ? 1 : 0;
}

// ---------------------------------------------------------------- construction

CParam::CParam() {
    // Every table starts at zero. The lookups without a loaded check (PPI pairs, volumes,
    // averages) therefore give 0 until their file is read. config stays null until the caller sets
    // it.
    config = nullptr;
    memset(pairInteraction, 0, sizeof pairInteraction);
    memset(mutation, 0, sizeof mutation);
    memset(singleton, 0, sizeof singleton);
    memset(distPairInteraction, 0, sizeof distPairInteraction);
    memset(ppiPairInteraction, 0, sizeof ppiPairInteraction);
    memset(solvent, 0, sizeof solvent);
    partitionCount = 0;
    memset(partition, 0, sizeof partition);
    memset(contactCapacity, 0, sizeof contactCapacity);
    memset(contactCapacityRows, 0, sizeof contactCapacityRows);
    memset(volumeContact, 0, sizeof volumeContact);
    memset(volumeSolvent, 0, sizeof volumeSolvent);
    memset(scores3D1D, 0, sizeof scores3D1D);
    memset(pairInteractionAver, 0, sizeof pairInteractionAver);
    memset(mutationAver, 0, sizeof mutationAver);
    memset(singletonAver, 0, sizeof singletonAver);
    singletonLoaded = false;
    mutationLoaded = false;
    pairLoaded = false;
    contactCapacityLoaded = false;
    solventLoaded = false;
    scores3D1DLoaded = false;
}

CParam::~CParam() {
    singletonLoaded = false;
    mutationLoaded = false;
    pairLoaded = false;
    scores3D1DLoaded = false;
}

// ---------------------------------------------------------------- lookups

int CParam::getSingleton(int residue, int ss, int accessibilityClass, int /*accessibility*/) {
    // Indices outside the table give 0 instead of reading past the arrays.
    ToolKit::allege(singletonLoaded, "please input singleton param first!");
    if (!inRange(residue, NUM_AA) || !inRange(ss, NUM_SS) ||
        !inRange(accessibilityClass, NUM_ACC_CLASSES))
        return 0;
    return singleton[residue][ss][accessibilityClass];
}

float CParam::getSolvent(int residue, int ss, int accessibilityClass, int accessibility) {
    ToolKit::allege(solventLoaded, "please input solvent param first!");
    if (!inRange(residue, NUM_AA) || !inRange(ss, NUM_SS) ||
        !inRange(accessibilityClass, NUM_ACC_CLASSES) || partitionCount <= 0)
        return 0;
    // Relative accessibility selects the first partition bound at or above it, else the last. With
    // bounds 0.1 0.3 0.6: 0.05 gives 0, 0.45 gives 2, and 0.9 also gives 2.
    float relative = static_cast<float>(static_cast<double>(accessibility) / maxAcc[residue]);
    int p = partitionCount - 1;
    for (int i = 0; i < partitionCount; ++i) {
        if (partition[i] >= relative) {
            p = i;
            break;
        }
    }
    return solvent[residue][p][ss];
}

int CParam::getMutation(int a, int b) {
    ToolKit::allege(mutationLoaded, "please input mutation param first!");
    if (!inRange(a, NUM_AA) || !inRange(b, NUM_AA)) return 0;
    return mutation[a][b];
}

int CParam::getPairInteraction(int a, int b, float distance) {
    ToolKit::allege(pairLoaded, "please input interaction param first!");
    if (!inRange(a, NUM_AA) || !inRange(b, NUM_AA)) return 0;
    // Without a configuration, or with distance-dependent contact off, the distance is ignored.
    if (!config || !config->UseDistanceDependentContact) return pairInteraction[a][b];
    // The first bound at or above the distance picks the table: 6.2 uses the 7 Å table
    // (pairwise_d7), and anything past 13 scores 0.
    static const float BOUNDS[NUM_DIST_CLASSES] = {5, 7, 9, 11, 13};
    for (int d = 0; d < NUM_DIST_CLASSES; ++d)
        if (distance <= BOUNDS[d]) return distPairInteraction[d][a][b];
    return 0;
}

int CParam::getPPIPairInteraction(int a, int b, float /*distance*/) {
    // The table value is returned whether or not a PPI file was read; until then it is the
    // constructor's zero.
    if (!inRange(a, NUM_AA) || !inRange(b, NUM_AA)) return 0;
    return ppiPairInteraction[a][b];
}

float CParam::getContactCapacity(int contacts, int residue, int ss, int range) {
    ToolKit::allege(contactCapacityLoaded, "please input contact capacity param first!");
    if (!inRange(residue, NUM_AA) || !inRange(ss, NUM_SS) || contacts < 0) return 0;
    // Any range other than SHORT and LONG uses the GENERAL rows.
    int r = (range == SHORT || range == LONG) ? range : GENERAL;
    int rows = contactCapacityRows[r][ss];
    if (rows <= 0) return 0;
    // A count past the last row uses the last row: with 8 rows, 12 contacts read row 7.
    int row = contacts < rows ? contacts : rows - 1;
    return contactCapacity[r][row][residue][ss];
}

float CParam::getVolumeSolvent(int residue) {
    if (!inRange(residue, NUM_AA)) return 0;
    return volumeSolvent[residue];
}

float CParam::getVolumeContact(int a, int b) {
    if (!inRange(a, NUM_AA) || !inRange(b, NUM_AA)) return 0;
    return volumeContact[a][b];
}

float CParam::get3D1Dscore(char templateLetter, float buried, int templateSS, int querySS,
                           char queryLetter) {
    ToolKit::allege(scores3D1DLoaded, "Please input 3D-1D scores first!\n");
    // A template 'X' returns the fixed 38 without consulting the table.
    if (templateLetter == 'X') return 38;
    // For example, template 'L' (class 4) with SS 1 (class 2), buried, gives row 2·(12+2)+1 = 29.
    // Query 'K' (class 2) with SS 2 (class 0) gives column 6. The result is −10 times that cell.
    int row = 2 * (3 * getResidueClass(templateLetter) + ssClass3D1D(templateSS)) +
              getBuriedClass(templateLetter, buried);
    int column = 3 * getResidueClass(queryLetter) + ssClass3D1D(querySS);
    return -10.0f * scores3D1D[row][column];
}

int CParam::getPairInteractionAver(int residue) {
    return inRange(residue, NUM_AA) ? pairInteractionAver[residue] : 0;
}

int CParam::getMutationAver(int residue) {
    return inRange(residue, NUM_AA) ? mutationAver[residue] : 0;
}

int CParam::getSingletonAver(int residue) {
    return inRange(residue, NUM_AA) ? singletonAver[residue] : 0;
}

// ---------------------------------------------------------------- averages and printing

void CParam::CalcAver() {
    for (int a = 0; a < NUM_AA; ++a) {
        // Summed in 64 bits: twenty values at the int limit do not overflow, and
        // each average, within the range of its values, fits an int again.
        long long pairSum = 0, mutationSum = 0, singletonSum = 0;
        for (int b = 0; b < NUM_AA; ++b) {
            pairSum += pairInteraction[a][b];
            mutationSum += mutation[a][b];
        }
        for (int ss = 0; ss < NUM_SS; ++ss)
            for (int c = 0; c < NUM_ACC_CLASSES; ++c) singletonSum += singleton[a][ss][c];
        // The division truncates toward zero, so a pair sum of −39 averages to −1.
        pairInteractionAver[a] = static_cast<int>(pairSum / 20);
        mutationAver[a] = static_cast<int>(mutationSum / 20);
        singletonAver[a] = static_cast<int>(singletonSum / 9);
    }
    if (config && config->debug_level > 2) {
        for (int a = 0; a < NUM_AA; ++a) printf("mutationAver[%d]=%d\n", a, mutationAver[a]);
        for (int a = 0; a < NUM_AA; ++a) printf("singletonAver[%d]=%d\n", a, singletonAver[a]);
    }
}

// Row i prints columns 0..i, the half that InputPairTable reads before mirroring.
static void printLowerTriangle(const int table[20][20]) {
    for (int i = 0; i < 20; ++i) {
        printf("\n");
        for (int j = 0; j <= i; ++j) printf(" %d", table[i][j]);
    }
}

void CParam::printPairInteraction() {
    ToolKit::allege(pairLoaded, "please input interaction param first!");
    printLowerTriangle(pairInteraction);
}

void CParam::printMutation() {
    ToolKit::allege(mutationLoaded, "please input mutation param first!");
    printLowerTriangle(mutation);
}

void CParam::printSingleton() {
    ToolKit::allege(singletonLoaded, "please input singleton param first!");
    for (int a = 0; a < NUM_AA; ++a) {
        printf("\n");
        for (int ss = 0; ss < NUM_SS; ++ss)
            for (int c = 0; c < NUM_ACC_CLASSES; ++c) printf(" %d", singleton[a][ss][c]);
    }
}

void CParam::print() {
    printf("\npair interaction:\n");
    printPairInteraction();
    printf("\nmutation:\n");
    printMutation();
    printf("\nsingleton:\n");
    printSingleton();
}

// ---------------------------------------------------------------- table files

bool CParam::InputPairTable(const char* fileName, int table[20][20]) {
    // Returns true whenever the file opened. Row labels are not checked: the order of the data
    // lines alone decides the rows.
    fprintf(stderr, "InputPairTable: %s\n", fileName);
    TableFile file(fileName);
    if (!file.isOpen()) {
        fprintf(stderr, "can not open file %s ", fileName);
        return false;
    }
    std::string line;
    int row = 0;
    while (row < NUM_AA && file.readLine(line)) {
        std::vector<std::string> w = words(line);
        // Blank lines and lines starting with "REM" in any case are skipped without using up a
        // row.
        if (w.empty() || startsWithNoCase(w[0], "REM")) continue;
        // w[0] is the row label; columns 0..row follow.
        for (int col = 0; col <= row && col + 1 < static_cast<int>(w.size()); ++col)
            table[row][col] = readInt(w[col + 1]);
        ++row;
    }
    // The lower triangle is copied over the upper one. For example, a third data line "X 1 2 3"
    // sets table[2][0..2], and table[0][2] becomes 1.
    for (int i = 0; i < NUM_AA; ++i)
        for (int j = 0; j < i; ++j) table[j][i] = table[i][j];
    return true;
}

void CParam::InputPairInteraction(const char* fileName, int code) {
    // An unknown code leaves table null, so nothing is read. pairLoaded is shared by every pair
    // file, so it tells only that some pair reader has run.
    pairLoaded = false;
    int(*table)[20] = nullptr;
    switch (code) {
        case PAIR_GENERAL: table = pairInteraction; break;
        case PAIR_D5: table = distPairInteraction[0]; break;
        case PAIR_D7: table = distPairInteraction[1]; break;
        case PAIR_D9: table = distPairInteraction[2]; break;
        case PAIR_D11: table = distPairInteraction[3]; break;
        case PAIR_D13: table = distPairInteraction[4]; break;
        case PAIR_PPI: table = ppiPairInteraction; break;
        default: break;
    }
    // The files hold ten times the energy; a file that cannot be read leaves its
    // table as it was.
    if (table && InputPairTable(fileName, table)) {
        // The scaling is applied to the whole 20×20 table, e.g. a stored 37 becomes 4.
        for (int i = 0; i < NUM_AA; ++i)
            for (int j = 0; j < NUM_AA; ++j) table[i][j] = scaled(table[i][j], 0.1);
    }
    pairLoaded = true;
}

void CParam::InputMutation(const char* fileName) {
    mutationLoaded = false;
    // Mutation values are used as in the file, without the tenfold scaling of the pair tables.
    InputPairTable(fileName, mutation);
    mutationLoaded = true;
}

void CParam::InputSingleton(const char* fileName) {
    singletonLoaded = false;
    TableFile file(fileName);
    if (!file.isOpen()) {
        fprintf(stderr, "cannot open file %s for read", fileName);
        return;
    }
    std::string line;
    int residue = 0;
    while (residue < NUM_AA && file.readLine(line)) {
        std::vector<std::string> w = words(line);
        // Here "REM" must be uppercase, unlike in InputPairTable.
        if (w.empty() || w[0].compare(0, 3, "REM") == 0) continue;
        // Label, then helix c0 c1 c2, strand c0 c1 c2, coil c0 c1 c2.
        for (int k = 0; k < NUM_SS * NUM_ACC_CLASSES && k + 1 < static_cast<int>(w.size()); ++k)
            singleton[residue][k / 3][k % 3] = ToolKit::round(file.scaledFloat(w[k + 1], 100.0, false));
        ++residue;
    }
    singletonLoaded = true;
}

void CParam::InputContactCapacity(const char* fileName) {
    contactCapacityLoaded = false;
    TableFile file(fileName);
    if (!file.isOpen()) {
        fprintf(stderr, "can not open %s for read\n", fileName);
        return;
    }
    // Only the row counts are reset; cells that are not rewritten keep old values but lie beyond
    // the counts that lookups use.
    memset(contactCapacityRows, 0, sizeof contactCapacityRows);

    struct Keyword {
        const char* text;
        int* target;
        int value;
    };
    // Data before any keyword line count as LOOP and GENERAL. Keywords are matched against the raw
    // line, so leading whitespace keeps a keyword from being recognised.
    int ss = 2;
    int range = GENERAL;
    const Keyword keywords[] = {
        {"HELIX", &ss, 0},         {"SHEET", &ss, 1},       {"LOOP", &ss, 2},
        {"GENERAL", &range, GENERAL}, {"SHORT", &range, SHORT}, {"LONG", &range, LONG},
    };

    std::string line;
    while (file.readLine(line)) {
        if (blankOrComment(line)) continue;
        const Keyword* keyword = nullptr;
        for (const Keyword& k : keywords)
            if (startsWithNoCase(line, k.text)) {
                keyword = &k;
                break;
            }
        if (keyword) {
            *keyword->target = keyword->value;
            continue;
        }
        std::vector<std::string> w = words(line);
        // A data line needs at least NUM_AA words; words after the first NUM_AA are ignored.
        if (w.size() < static_cast<size_t>(NUM_AA))
            fatalError("fatal error, not enough data in one line in reading file %s\n%s",
                       fileName, line.c_str());
        // Each pairing of range and SS keeps its own row count, filled in file order.
        int& rows = contactCapacityRows[range][ss];
        if (rows >= MAX_CONTACT_ROWS) continue;  // rows beyond the table are skipped
        for (int a = 0; a < NUM_AA; ++a)
            contactCapacity[range][rows][a][ss] = file.finiteFloat(w[a]);
        ++rows;
    }

    if (config && config->debug_level > 1) {
        printf("\ncontactCapacity:\n");
        for (int s = 0; s < NUM_SS; ++s) {
            for (int row = 0; row < contactCapacityRows[GENERAL][s]; ++row) {
                for (int a = 0; a < NUM_AA; ++a)
                    printf(" %.1f", contactCapacity[GENERAL][row][a][s]);
                printf("\n");
            }
            printf("\n");
        }
    }
    contactCapacityLoaded = true;
}

void CParam::InputSolvent(const char* fileName) {
    solventLoaded = false;
    TableFile file(fileName);
    if (!file.isOpen()) {
        fprintf(stderr, "can not open %s for read\n", fileName);
        return;
    }
    // Only the partition count is reset; solvent cells keep earlier values until rewritten.
    partitionCount = 0;

    struct Section {
        const char* text;
        int ss;  // -1: the partition line
    };
    // A section is chosen by the line's prefix. For example, "SHEET" selects SS 1 and resets the
    // row counter.
    const Section sections[] = {{"PARTITION", -1}, {"HELIX", 0}, {"LOOP", 2}, {"SHEET", 1}};

    // Data before any section line go to SS 0.
    int ss = 0;
    int row = 0;
    std::string line;
    while (file.readLine(line)) {
        if (blankOrComment(line)) continue;
        const Section* section = nullptr;
        for (const Section& s : sections)
            if (startsWithNoCase(line, s.text)) {
                section = &s;
                break;
            }
        std::vector<std::string> w = words(line);
        if (section && section->ss < 0) {
            int count = 0;
            // Bounds are the words after the first that begin with a number, up to MAX_PARTITIONS;
            // the first word that does not begin with a number ends the list.
            for (size_t i = 1; i < w.size() && count < MAX_PARTITIONS; ++i) {
                if (!beginsWithNumber(w[i])) break;
                partition[count++] = file.finiteFloat(w[i]);
            }
            partitionCount = count;
        } else if (section) {
            ss = section->ss;
            row = 0;
        } else {
            // partitionCount decides how many columns a data row fills, so data read before the
            // PARTITION line store nothing. Rows past NUM_AA are counted but not stored.
            if (row < NUM_AA) {
                // Each value times 100 in single precision; cells that a short row
                // does not give are 0.
                for (int p = 0; p < partitionCount; ++p)
                    solvent[row][p][ss] =
                        p < static_cast<int>(w.size()) ? file.scaledFloat(w[p], 100.0, true) : 0.0f;
            }
            ++row;
        }
    }
    solventLoaded = true;
}

void CParam::InputVolumeContact(const char* fileName) {
    TableFile file(fileName);
    if (!file.isOpen()) {
        fprintf(stderr, "WARNING: cannot open %s for read!\n", fileName);
        return;
    }
    std::string line;
    // The first two lines are headers, skipped whatever they hold; a file shorter than that leaves
    // the tables untouched.
    for (int header = 0; header < 2; ++header)
        if (!file.readLine(line)) return;

    const int MIN_REALS = 21;  // the solvent term and 20 contact terms
    const int MAX_REALS = 22;
    int rowsRead = 0;
    while (rowsRead < NUM_AA && file.readLine(line)) {
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        ++rowsRead;
        // The label's first letter, case as written, selects the residue.
        char letter = w[0][0];
        // A first letter outside 'A'..'Z', lowercase included, gives 20 and no row, though the
        // line still counts toward the NUM_AA rows read.
        int residue = (letter >= 'A' && letter <= 'Z') ? AA1Coding[AA2SUB[letter - 'A']] : 20;
        if (residue >= NUM_AA) continue;  // not one of the twenty residues: no row
        int reals = static_cast<int>(w.size()) - 1;
        if (reals < MIN_REALS) fatalError("something is wrong with %s\n", fileName);
        // With exactly 21 reals, contact terms 1..20 come from words 2..21; a 22nd real adds term
        // 21, and anything after it is ignored.
        if (reals > MAX_REALS) reals = MAX_REALS;
        volumeSolvent[residue] = file.finiteFloat(w[1]);
        // Contact term k (1..21) belongs to the residue at alphabetical place k - 1.
        for (int k = 1; k < reals; ++k)
            volumeContact[residue][AA1Coding[k - 1]] = file.finiteFloat(w[k + 1]);
    }
}

void CParam::Input3D1DScores(const char* fileName) {
    scores3D1DLoaded = false;
    // Lines longer than 199 characters are cut, and each piece is taken as a row of its own.
    const size_t MAX_LINE = 199;
    TableFile file(fileName, MAX_LINE);
    if (!file.isOpen()) {
        fprintf(stderr, "Error opening file: %s\n", fileName);
        return;
    }
    std::string line;
    std::vector<std::string> tokens;
    for (int row = 0; row < H3P2_ROWS && file.readLine(line); ++row) {
        tokens.clear();
        // Only spaces split words here, unlike words(); leading whitespace left in a word is
        // skipped by the number parser.
        Tokenize(line, tokens, " ");
        for (int column = 0; column < H3P2_COLUMNS && column < static_cast<int>(tokens.size());
             ++column) {
            // A number that is not finite in single precision ("inf", "nan", an
            // overflow) is a fault of the file; a word that is no number at all
            // only gets the conversion message.
            const char* word = tokens[column].c_str();
            char* end = nullptr;
            // A word that holds no number leaves end at word, so the cell keeps its previous
            // value.
            const float value = file.finiteFloat(word, &end);
            if (end != word)
                scores3D1D[row][column] = value;
            else
                fputs("Error while converting string to double in H3P2 \n", stderr);
        }
    }
    scores3D1DLoaded = true;
}

// ---------------------------------------------------------------- loading every table

namespace {
// Adapters that give every reader one signature, so that a table entry can hold a plain function
// pointer. Only readPair uses the code.
void readPair(CParam& p, const char* path, int code) { p.InputPairInteraction(path, code); }
void readMutation(CParam& p, const char* path, int) { p.InputMutation(path); }
void readSingleton(CParam& p, const char* path, int) { p.InputSingleton(path); }
void readContact(CParam& p, const char* path, int) { p.InputContactCapacity(path); }
void readSolvent(CParam& p, const char* path, int) { p.InputSolvent(path); }
void readVolume(CParam& p, const char* path, int) { p.InputVolumeContact(path); }
void read3D1D(CParam& p, const char* path, int) { p.Input3D1DScores(path); }
}  // namespace

// Files load in this order. The last field points to the loaded flag that the entry's reader sets;
// the volume table has none.
const ParamTableFile PARAM_TABLE_FILES[] = {
    // name                 loaded when                   reader         table code
    {"h3p2matrix.mtx",     ParamTableFile::ALWAYS,        read3D1D,      0,
     &CParam::scores3D1DLoaded},
    {"pairwise.param",     ParamTableFile::ALWAYS,        readPair,      CParam::PAIR_GENERAL,
     &CParam::pairLoaded},
    {"ppi_pairwise.param", ParamTableFile::ALWAYS,        readPair,      CParam::PAIR_PPI,
     &CParam::pairLoaded},
    {"gonnet.param",       ParamTableFile::ALWAYS,        readMutation,  0,
     &CParam::mutationLoaded},
    {"singleton.param",    ParamTableFile::ALWAYS,        readSingleton, 0,
     &CParam::singletonLoaded},
    {"contact.param",      ParamTableFile::ALWAYS,        readContact,   0,
     &CParam::contactCapacityLoaded},
    {"solvent.param",      ParamTableFile::ALWAYS,        readSolvent,   0,
     &CParam::solventLoaded},
    {"volContact.param",   ParamTableFile::WITH_VOLUME,   readVolume,    0, nullptr},
    {"pairwise_d5.param",  ParamTableFile::WITH_DISTANCE, readPair,      CParam::PAIR_D5,
     &CParam::pairLoaded},
    {"pairwise_d7.param",  ParamTableFile::WITH_DISTANCE, readPair,      CParam::PAIR_D7,
     &CParam::pairLoaded},
    {"pairwise_d9.param",  ParamTableFile::WITH_DISTANCE, readPair,      CParam::PAIR_D9,
     &CParam::pairLoaded},
    {"pairwise_d11.param", ParamTableFile::WITH_DISTANCE, readPair,      CParam::PAIR_D11,
     &CParam::pairLoaded},
    {"pairwise_d13.param", ParamTableFile::WITH_DISTANCE, readPair,      CParam::PAIR_D13,
     &CParam::pairLoaded},
};
// The count follows the array, so adding an entry needs no other change.
const int PARAM_TABLE_FILE_COUNT = sizeof PARAM_TABLE_FILES / sizeof PARAM_TABLE_FILES[0];

void CParam::LoadTables() {
    if (!config) fatalError("fatal error: the scoring tables need a configuration\n");
    for (const ParamTableFile& t : PARAM_TABLE_FILES) {
        // Volume and distance tables are read only when the configuration uses them.
        if (t.when == ParamTableFile::WITH_VOLUME && !config->UseVolume) continue;
        if (t.when == ParamTableFile::WITH_DISTANCE && !config->UseDistanceDependentContact)
            continue;
        // The name is appended directly, so ParamPath must end with its own separator, e.g.
        // "params/" + "gonnet.param".
        std::string path = config->ParamPath + t.name;
        // A file that cannot be opened is only reported on standard error by its reader, and
        // loading goes on with the next entry.
        t.read(*this, path.c_str(), t.code);
    }
}

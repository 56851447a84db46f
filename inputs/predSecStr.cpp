/*
 * Reads the predicted secondary structure of one query into fixed per-position arrays, trying the
 * PHD file "<stem>.ss" first and the PSIPRED file "<stem>.ss2" only when that fails. The
 * constructor takes the query's configuration, clears every array and opens the SS log for
 * appending. PHD reading takes two passes: one finds the data column from a header row, and after
 * a rewind the second fills values block by block. PSIPRED rows are scaled by 10, and each row's
 * largest scaled probability is its reliability. FindLoop and output read the arrays filled by
 * either reader.
 */
#include "predSecStr.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "fatal.h"
#include "outputFile.h"
#include "seq.h"
#include "util.h"

namespace {

const char* const SS_LOG = "SS_err.log";
const int PHD_BLOCK = 60;     // data columns per PHD block
const int OUTPUT_BLOCK = 25;  // positions per block of output()

// The line up to its first NUL byte, without its line end.
std::string lineContent(const std::string& line) {
    // Building the string from c_str() cuts it at the first embedded NUL, so the bytes after it
    // are never classified.
    std::string text(line.c_str());
    return stripLineEnd(text);
}

// A text shorter than the prefix compares unequal, so it gives false rather than reading past the
// end.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The PHD rows that carry values, by their first 14 characters.
enum class PhdRow { Block, Helix, Strand, Coil, Reliability, Subset, Other };

// Rows matching none of the six prefixes are Other, and the reader skips them.
PhdRow classifyPhdRow(const std::string& text) {
    static const struct {
        const char* prefix;
        PhdRow row;
    } rows[] = {
        {"         AA  |", PhdRow::Block},  {"         prH-|", PhdRow::Helix},
        {"         prE-|", PhdRow::Strand}, {"         prL-|", PhdRow::Coil},
        {"         Rel |", PhdRow::Reliability}, {" subset: SUB |", PhdRow::Subset},
    };
    for (const auto& r : rows)
        if (startsWith(text, r.prefix)) return r.row;
    return PhdRow::Other;
}

}  // namespace

// The null check comes first because the next line dereferences query.
PredSecStr::PredSecStr(SEQUENCE* query) : query(query), ssLog(nullptr), config(nullptr) {
    if (!query) fatalError("fatal error: can not instantiate one PredSecStr object!\n");
    config = query->config;
    clearPrediction();
    // A log that cannot be opened only draws a warning; ssLog stays null and logSS then writes
    // nothing.
    ssLog = openStream(SS_LOG, "a");
    if (!ssLog) fprintf(stderr, "can not open %s for write!\n", SS_LOG);
}

PredSecStr::~PredSecStr() {
    closeOutputFile(ssLog, SS_LOG);
}

void PredSecStr::clearPrediction() {
    memset(predSS, 0, sizeof predSS);
    memset(predSSProb, 0, sizeof predSSProb);
    memset(predSSReliability, 0, sizeof predSSReliability);
    memset(loopFlag, 0, sizeof loopFlag);
}

void PredSecStr::logSS(const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendLogV(ssLog, SS_LOG, format, args);
    va_end(args);
}

bool PredSecStr::getSecStr(const char* stem) {
    // Any false from the PHD reader, including a read failure after it cleared the arrays, falls
    // through to PSIPRED.
    if (getSecStrFromPHD(stem)) return true;
    return getSecStrFromPSIPRED(stem);
}

bool PredSecStr::getSecStrFromPHD(const char* stem) {
    // An empty stem is rejected here, unlike the PSIPRED reader, which accepts it.
    if (!stem || !*stem) {
        fprintf(stderr, "WARNING:the secondary structure prediction file is null!\n");
        return false;
    }
    std::string path = std::string(stem) + ".ss";
    FILE* in = openInputFile(path.c_str());
    if (!in) {
        fprintf(stderr, "can not open secondary structure prediction file %s for read\n", path.c_str());
        return false;
    }

    // Layout: the column where the data begin.
    std::string line;
    // The first pass stops at the first header it meets: "PHD |" puts the data at column 14, "prH
    // sec |" at column 18.
    size_t column = 0;
    while (column == 0 && readLine(in, line)) {
        std::string text = lineContent(line);
        if (startsWith(text, "         PHD |"))
            column = 14;
        else if (startsWith(text, "         prH sec |"))
            column = 18;
    }
    // Without a header nothing has been stored yet, so the arrays keep their earlier values.
    if (column == 0) {
        // A read that fails takes the road of a file that cannot be opened.
        const bool readFailed = inputReadFailed(in);
        fclose(in);
        if (readFailed)
            fprintf(stderr, "can not open secondary structure prediction file %s for read\n", path.c_str());
        return false;
    }

    rewind(in);
    const int length = query->length;
    // block starts at -1, so value rows before the first "AA |" row are ignored.
    int block = -1;
    while (readLine(in, line)) {
        std::string text = lineContent(line);
        PhdRow row = classifyPhdRow(text);
        if (row == PhdRow::Block) {
            // Each "AA |" row opens the next block of 60 columns; position is 60 * block + i, e.g.
            // block 2 and i = 5 give position 125.
            ++block;
            continue;
        }
        if (row == PhdRow::Other || block < 0) continue;
        for (int i = 0; i < PHD_BLOCK; ++i) {
            int position = PHD_BLOCK * block + i;
            // Columns mapping to positions at or beyond the query length are dropped.
            if (position >= length) break;
            size_t at = column + static_cast<size_t>(i);
            if (at >= text.size()) break;  // past the end of the row: values unchanged
            char c = text[at];
            // The subset row stores any character, blanks included, as the state letter.
            if (row == PhdRow::Subset) {
                predSS[position] = c;
                continue;
            }
            // Only digits are stored, as 0..9; any other character leaves that position's value as
            // it was.
            if (c < '0' || c > '9') continue;
            float value = static_cast<float>(c - '0');
            switch (row) {
                case PhdRow::Helix: predSSProb[position][HELIX] = value; break;
                case PhdRow::Strand: predSSProb[position][STRAND] = value; break;
                case PhdRow::Coil: predSSProb[position][COIL] = value; break;
                case PhdRow::Reliability: predSSReliability[position] = value; break;
                default: break;
            }
        }
    }
    // A read that fails takes the road of a file that cannot be opened, and
    // leaves no value of the file behind.
    const bool readFailed = inputReadFailed(in);
    fclose(in);
    if (readFailed) {
        clearPrediction();
        fprintf(stderr, "can not open secondary structure prediction file %s for read\n", path.c_str());
        return false;
    }
    logSS("\n****** %s is PHD format file ******\n", stem);
    return true;
}

bool PredSecStr::getSecStrFromPSIPRED(const char* stem) {
    // Only a null stem is rejected; an empty one still tries the file ".ss2".
    if (!stem) return false;
    std::string path = std::string(stem) + ".ss2";
    FILE* in = openInputFile(path.c_str());
    if (!in) {
        logSS("the secondary structure prediction file %s  not found!\n", path.c_str());
        return false;
    }

    std::string line;
    // The header test runs on the raw first line, so leading blanks make the file unrecognised.
    if (!readLine(in, line) || !startsWith(line, "# PSIPRED")) {
        const bool readFailed = inputReadFailed(in);
        fclose(in);
        if (readFailed) logSS("the secondary structure prediction file %s  not found!\n", path.c_str());
        return false;
    }
    int lineNumber = 1;

    const int length = query->length;
    int rows = 0;
    std::vector<char> rowWord, residueWord, stateWord;
    while (readLine(in, line)) {
        ++lineNumber;
        const char* text = line.c_str();
        while (*text && isspace(static_cast<unsigned char>(*text))) ++text;
        // Blank and '#' lines are skipped and add no row.
        if (!*text || *text == '#') continue;

        // Words are never longer than the line itself.
        residueWord.assign(line.size() + 1, '\0');
        stateWord.assign(line.size() + 1, '\0');
        int number = 0;
        // Coil, helix and strand as read (double precision, then rounded to float).
        double raw[3] = {0, 0, 0};
        // Offsets of the three values in the text, for a message about one of them.
        int at[3] = {0, 0, 0};
        // Each " %n" skips blanks and records where the next number starts; %n stores do not add
        // to the count, so a full row returns 6.
        int read = sscanf(text, "%d %s %s %n%lf %n%lf %n%lf", &number, residueWord.data(), stateWord.data(),
                          &at[0], &raw[0], &at[1], &raw[1], &at[2], &raw[2]);
        // Lines with fewer fields are logged and add no row.
        if (read != 6) {
            logSS("maybe err in this line:%s,sscanf return %d", text, read);
            continue;
        }
        // Probabilities that are not finite as floats, or not once scaled by 10,
        // are a fault of the file.
        float values[3];
        for (int k = 0; k < 3; ++k) {
            const bool finite = toFiniteFloat(raw[k], &values[k]);
            // A value such as 3e38 passes as a float but overflows when multiplied by 10, which
            // selects the "once scaled by 10" wording.
            if (!finite || !std::isfinite(10 * values[k]))
                fatalInput(path.c_str(), lineNumber, "number \"%s\" is not finite%s",
                           quotedWord(text + at[k]).c_str(), finite ? " once scaled by 10" : "");
        }
        // The file's column order is coil, helix, strand.
        const float coil = values[0], helix = values[1], strand = values[2];
        // Rows past the query length are counted but not stored, so the check after the loop still
        // sees the true count.
        if (rows < length) {
            float h = 10 * helix, e = 10 * strand, c = 10 * coil;
            predSSProb[rows][HELIX] = h;
            predSSProb[rows][STRAND] = e;
            predSSProb[rows][COIL] = c;
            // Reliability is the largest scaled probability: helix 0.8, strand 0.1 and coil 0.1
            // give 8, 1, 1 and a reliability of 8.
            float best = h > e ? h : e;
            predSSReliability[rows] = best > c ? best : c;
            predSS[rows] = stateWord[0];
        }
        ++rows;
    }
    // A read that fails takes the road of a file that cannot be opened.
    const bool readFailed = inputReadFailed(in);
    fclose(in);
    if (readFailed) {
        clearPrediction();
        logSS("the secondary structure prediction file %s  not found!\n", path.c_str());
        return false;
    }
    // Any count other than the query length, more rows or fewer, returns false.
    if (rows == length) return true;
    logSS("%s:inconsistent predicted secondary structure file\n", query->name);
    return false;
}

int PredSecStr::FindLoop() {
    const int length = query->length;
    // When the test fails the flags are left untouched and 0 is returned.
    if (!config || !config->LoopFinder || length < config->LoopFinderMinLen) return 0;
    int count = 0;
    for (int i = 0; i < length; ++i) {
        const float* p = predSSProb[i];
        // Coil must beat both other states strictly, so coil 5 with helix 5 is no loop, even at
        // full reliability.
        bool loop = p[COIL] > p[HELIX] && p[COIL] > p[STRAND] &&
                    predSSReliability[i] >= config->LoopFinderMinReliability;
        loopFlag[i] = loop ? 1 : 0;
        if (loop) ++count;
    }
    // The position list is built only when the log is open and the debug level is above 2.
    if (config->debug_level > 2 && ssLog) {
        logSS("totally %d loop positions found!\n", count);
        std::string positions;
        for (int i = 0; i < length; ++i)
            if (loopFlag[i]) positions += std::to_string(i) + " ";
        logSS("%s\n", positions.c_str());
    }
    return count;
}

void PredSecStr::output() {
    const int length = query->length;
    for (int start = 0; start < length; start += OUTPUT_BLOCK) {
        // The last block is shorter: a length of 60 prints positions 0-24, 25-49 and 50-59.
        int stop = start + OUTPUT_BLOCK < length ? start + OUTPUT_BLOCK : length;
        printf("\n");
        for (int i = start; i < stop; ++i) printf("%3d", ToolKit::round(predSSReliability[i]));
        printf("\n");
        // A position with no letter (0) prints as a blank.
        for (int i = start; i < stop; ++i) printf("%3c", predSS[i] ? predSS[i] : ' ');
        printf("\n");
        // Prints the helix, strand and coil rows in that order, since the columns are 0, 1 and 2.
        for (int state = HELIX; state <= COIL; ++state) {
            for (int i = start; i < stop; ++i) printf("%3d", ToolKit::round(predSSProb[i][state]));
            printf("\n");
        }
    }
}

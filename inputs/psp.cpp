#include "psp.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "outputFile.h"
#include "stringTokenizer.h"
#include "util.h"

namespace {

const char* const PSP_LOG = "PSP_error.log";
const int PSP_WIDTH = 21;
const int PERCENT_WORDS = 20;
// A row whose percentages sum to this or less is made one-hot at its own letter.
const long ONE_HOT_SUM_LIMIT = 95;

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One matrix row of the file: position, residue letter and the 20 percentages.
struct MatrixRow {
    long position = 0;
    char letter = '\0';
    long percent[PERCENT_WORDS] = {};
    int percentCount = 0;
};

MatrixRow parseRow(const char* text) {
    MatrixRow row;
    StringTokenizer words(text, " \t\n\r,");
    char* word = words.getNextToken();
    if (!word) return row;
    row.position = strtol(word, nullptr, 10);
    if (!(word = words.getNextToken())) return row;
    row.letter = word[0];
    for (int k = 0; k < PERCENT_WORDS; ++k)  // the 20 scores are not used
        if (!words.getNextToken()) return row;
    while (row.percentCount < PERCENT_WORDS && (word = words.getNextToken())) {
        // Kept in the int range, so that their sum stays defined.
        long value = strtol(word, nullptr, 10);
        row.percent[row.percentCount++] = value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : value);
    }
    return row;
}

}  // namespace

const char* trim(const char* text) {
    if (!text) return nullptr;
    while (*text && isTrimmed(*text)) ++text;
    return *text ? text : nullptr;
}

char* trim(char* text) { return const_cast<char*>(trim(static_cast<const char*>(text))); }

PSPInfo::PSPInfo(Config* config) : config(config) {}

PSPInfo::~PSPInfo() {}

bool PSPInfo::Load(const char* path, short* table, int* length) {
    FILE* log = openStream(PSP_LOG, "a");
    if (!log) fprintf(stderr, "can not open or create %s \n", PSP_LOG);

    FILE* in = openInputFile(path);
    if (!in) {
        appendLogLine(log, PSP_LOG, "can not open PSP file %s\n", path);
        closeOutputFile(log, PSP_LOG);
        return false;
    }

    const int told = *length;
    // Without a told length the table holds MAX_ROWS rows.
    const long limit = told == -1 ? MAX_ROWS : told;
    const int debugLevel = config ? config->debug_level : 0;
    int rowsRead = 0;
    std::string line;
    while (readLine(in, line)) {
        const char* text = trim(line.c_str());
        if (!text) continue;
        if (strstr(text, "position-specific")) continue;  // the matrix title
        if (strstr(text, "Standard")) break;               // statistics after the matrix
        if (!isdigit(static_cast<unsigned char>(text[0]))) {
            if (debugLevel > 3) printf("head[0]=%c\n", text[0]);
            continue;
        }

        MatrixRow row = parseRow(text);
        if (row.position > limit) {
            appendLogLine(log, PSP_LOG, "in PSP file %s meet one seqNum (%ld) greater than the told seq length (%d)\n",
                          path, row.position, told);
            break;
        }
        // A position below 1 has no row in the table; a row without its 20
        // percentages is incomplete. Neither is stored or counted.
        if (row.position < 1 || row.percentCount < PERCENT_WORDS) continue;

        short* target = table + (row.position - 1) * PSP_WIDTH;
        long long sum = 0;  // 20 values of the int range cannot overflow it
        for (int k = 0; k < PERCENT_WORDS; ++k) sum += row.percent[k];
        if (sum > ONE_HOT_SUM_LIMIT) {
            for (int k = 0; k < PERCENT_WORDS; ++k) target[k] = static_cast<short>(row.percent[k]);
        } else {
            for (int k = 0; k < PERCENT_WORDS; ++k) target[k] = 0;
            target[residueCode(row.letter)] = 100;
        }
        ++rowsRead;
    }
    // A read that fails takes the road of a file that cannot be opened: the file
    // is not used (the caller puts the one-hot table back).
    const bool readFailed = inputReadFailed(in);
    fclose(in);
    if (readFailed) {
        appendLogLine(log, PSP_LOG, "can not open PSP file %s\n", path);
        closeOutputFile(log, PSP_LOG);
        return false;
    }

    bool used = true;
    if (told == -1) {
        *length = rowsRead;
    } else if (rowsRead != told) {
        appendLogLine(log, PSP_LOG,
                      "%s:inconsistent lastSeqNum(%d) and seqLen(%d)!,maybe meet error in reading PSP file,"
                      "this PSP file is not used!\n",
                      path, rowsRead, told);
        used = false;
    }
    closeOutputFile(log, PSP_LOG);
    return used;
}

/*
 * Reads a query's residues from "<SeqPath><name>.seq", then its secondary-structure prediction,
 * then builds its PSP table. The table starts one-hot and is replaced by the "<PSPPath><name>.psp"
 * file only when UsePSP is on and the reader accepts that file. config must be set before
 * getContent runs. expend sets the left and right expansion counts from a template's cores.
 */
#include "seq.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "config.h"
#include "fatal.h"
#include "predSecStr.h"
#include "psp.h"
#include "template.h"
#include "util.h"

namespace {

// Lines that carry no residues: blank lines, remarks and FASTA headers.
bool isSkippedLine(const char* text) {
    if (ToolKit::isEmpty(text)) return true;
    // A remark counts only at the line start, in any case, but a '>' anywhere drops the whole
    // line.
    if (strncasecmp(text, "REM", 3) == 0) return true;
    return strchr(text, '>') != nullptr;
}

}  // namespace

SEQUENCE::SEQUENCE(const char* name)
    : length(0), name(nullptr), leftExpansion(0), rightExpansion(0), pspTable(nullptr),
      config(nullptr), prediction(nullptr) {
    // The name is copied, so the caller keeps ownership of its own string.
    if (!name) fatalError("sequence name is null!");
    size_t n = strlen(name);
    this->name = new char[n + 1];
    memcpy(this->name, name, n + 1);
    letters[0] = '\0';
}

SEQUENCE::~SEQUENCE() {
    delete[] name;
    delete[] pspTable;
    delete prediction;
}

void SEQUENCE::getContent() {
    if (!config) fatalError("sequence %s has no configuration\n", name);

    fprintf(stderr, "Reading sequence content\n");
    std::string path = config->SeqPath + name + ".seq";
    fprintf(stderr, "%s\n", path.c_str());

    FILE* in = openInputFile(path.c_str());
    if (!in) fatalErrorLogged(config, "cannot open seq file %s for read!\n", path.c_str());

    int count = 0;    // residue letters in the file, stored or not
    int invalid = 0;  // letters outside the twenty standard residues
    std::string line;
    while (readLine(in, line)) {
        const char* text = line.c_str();
        if (isSkippedLine(text)) continue;
        // Lowercase letters are uppercased, and non-letters such as digits, blanks or '*' are
        // ignored.
        for (const char* p = text; *p; ++p) {
            char c = *p;
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c < 'A' || c > 'Z') continue;
            // Letters outside the twenty standard residues are still stored; they are only counted
            // for the warning.
            if (!ToolKit::isAA(c)) ++invalid;
            // Letters past MAX_LENGTH are counted but not stored, so the overlong message below
            // reports the file's true count.
            if (count < MAX_LENGTH) {
                letters[count] = c;
                residueCodes[count] = residueCode(c);
            }
            ++count;
        }
    }
    // A read that fails takes the road of a file that cannot be opened.
    const bool readFailed = inputReadFailed(in);
    fclose(in);
    if (readFailed) fatalErrorLogged(config, "cannot open seq file %s for read!\n", path.c_str());
    length = count < MAX_LENGTH ? count : MAX_LENGTH;
    letters[length] = '\0';
    fprintf(stderr, "After reading sequence content\n");

    if (count > MAX_LENGTH)
        fatalErrorLogged(config, "fatal error: (%s) seq size (%d) is beyond the maximum %d\n", name, count,
                         CAPACITY);
    if (invalid > 0) config->logError("seq %s contains %d invalid AAs!\n", name, invalid);

    // PredSecStr appends ".ss" or ".ss2" to this stem.
    LoadPredSecStr((config->SSPath + name).c_str());

    delete[] pspTable;
    // The table is rebuilt for the current length, one row of PSP_WIDTH shorts per residue, with
    // pspRows pointing into it.
    pspTable = new short[static_cast<size_t>(length) * PSP_WIDTH];
    for (int i = 0; i < length; ++i) pspRows[i] = pspTable + static_cast<size_t>(i) * PSP_WIDTH;
    setOneHotPSP();

    if (config->UsePSP) {
        if (config->debug_level > 0) printf("reading PSP information for the sequence...\n");
        std::string pspPath = config->PSPPath + name + ".psp";
        PSPInfo* reader = new PSPInfo(config);
        // Passing the length makes Load reject a file whose row count differs from it.
        int told = length;
        // A file that is not used leaves no value behind.
        if (!reader->Load(pspPath.c_str(), pspTable, &told)) setOneHotPSP();
        delete reader;
    }
}

void SEQUENCE::setOneHotPSP() {
    // Each row is zeroed, then the column of its residue code is set to 100; a residue code of 3
    // gives a row with 100 at index 3 and 0 elsewhere.
    for (int i = 0; i < length * PSP_WIDTH; ++i) pspTable[i] = 0;
    for (int i = 0; i < length; ++i) pspRows[i][residueCodes[i]] = 100;
}

short* SEQUENCE::getPSP(int i) {
    if (i < 0 || i >= length) fatalError("out of Bound in %s getPSP () !\n", name);
    return pspRows[i];
}

void SEQUENCE::LoadPredSecStr(const char* stem) {
    // Any earlier prediction is replaced; on failure prediction ends up null and the failure is
    // logged.
    delete prediction;
    prediction = new PredSecStr(this);
    if (prediction->getSecStr(stem)) {
        if (config && config->LoopFinder) prediction->FindLoop();
        return;
    }
    if (config) config->logError("failed to load secondary structure prediction from %s.*\n", stem);
    delete prediction;
    prediction = nullptr;
}

void SEQUENCE::expend(TEMPLATE* templ) {
    if (!templ) {
        ToolKit::allege(false, "input to sequence expend is null!");
        return;
    }
    leftExpansion = 0;
    rightExpansion = 0;
    const int reach = templ->getTemplateSize() + 15;
    const int cores = templ->getCoreSize();
    // Both counts stay 0 unless the query is shorter than the template size plus 15 and the
    // template has cores.
    if (length >= reach || cores <= 0) return;

    int k = 0;
    while (k < cores - 1 && templ->getCore(k)->tail < reach - length) ++k;
    leftExpansion = k + 1 < cores - 1 ? k + 1 : cores - 1;

    int passed = 0;
    k = cores - 1;
    // Right expansion counts cores from the last one backward while head + 14 reaches the length:
    // heads of 120, 90 and 50 pass two cores and give min(3, 3) = 3. With a single core both
    // counts are 0.
    while (passed < cores - 1 && !(templ->getCore(k)->head + 14 < length)) {
        ++passed;
        --k;
    }
    rightExpansion = passed + 1 < cores - 1 ? passed + 1 : cores - 1;
}

#include "NMRseq.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "config.h"
#include "util.h"

namespace {

// Kind of a restraint from its two atom words (any case): 1 CB-CB, 2 CA-CA, 4 one
// of each; 0 for any other pair.
int restraintKind(const std::string& atom1, const std::string& atom2) {
    auto atomCode = [](const std::string& word) {
        if (strcasecmp(word.c_str(), "CA") == 0) return 1;
        if (strcasecmp(word.c_str(), "CB") == 0) return 2;
        return 0;
    };
    const int a = atomCode(atom1), b = atomCode(atom2);
    if (a == 0 || b == 0) return 0;
    if (a == 2 && b == 2) return 1;
    if (a == 1 && b == 1) return 2;
    return 4;
}

// Numbers are read from the start of a word; a word without a number reads as 0.
int wordToInt(const std::string& word) { return static_cast<int>(strtol(word.c_str(), nullptr, 10)); }

const std::vector<RESTRAINT> kNoRestraints;

}  // namespace

NMRSEQUENCE::NMRSEQUENCE(const char* name) : SEQUENCE(name) {}

NMRSEQUENCE::~NMRSEQUENCE() = default;

void NMRSEQUENCE::getContent() {
    SEQUENCE::getContent();
    // A query without restraint file simply has no restraints.
    const std::string path = config->SeqBondPath + "/" + name + ".bond";
    LoadNMRInfo(path.c_str());
}

bool NMRSEQUENCE::LoadNMRInfo(const char* path) {
    if (!path) return false;
    FILE* in = openInputFile(path);
    if (!in) {
        fprintf(stderr, "cannot open %s for read\n", path);
        return false;
    }
    const int debugLevel = config ? config->debug_level : 0;
    if (debugLevel > 0) fprintf(stderr, "loading restraints from file %s...\n", path);

    // Fields of a data line: residue number, residue word, atom word (twice), then
    // the lower and upper bound.
    enum { RES1, NAME1, ATOM1, RES2, NAME2, ATOM2, LOWER, UPPER, FIELDS };
    restraintList.clear();
    std::string line;
    std::vector<std::string> words;
    int lineNumber = 0;
    while (readLine(in, line)) {
        ++lineNumber;
        if (ToolKit::isEmpty(line.c_str()) || line[0] == '#') continue;
        words.clear();
        Tokenize(line, words, " \t\r\n\v\f");
        if (words.size() < FIELDS) continue;
        const int kind = restraintKind(words[ATOM1], words[ATOM2]);
        if (kind == 0) continue;

        RESTRAINT r;
        r.kind = kind;
        const int n1 = wordToInt(words[RES1]), n2 = wordToInt(words[RES2]);
        if (n1 < n2) {
            r.firstResidue = n1;
            r.firstLetter = words[NAME1][0];
            r.secondResidue = n2;
            r.secondLetter = words[NAME2][0];
        } else {
            r.firstResidue = n2;
            r.firstLetter = words[NAME2][0];
            r.secondResidue = n1;
            r.secondLetter = words[NAME1][0];
        }
        // A bound that is not finite in single precision is a fault of the file.
        r.lowerBound = requireFiniteFloat(words[LOWER].c_str(), path, lineNumber);
        r.upperBound = requireFiniteFloat(words[UPPER].c_str(), path, lineNumber);
        restraintList.push_back(r);
    }
    // A read that fails takes the road of a file that cannot be opened: no
    // restraints.
    const bool readFailed = inputReadFailed(in);
    fclose(in);
    if (readFailed) {
        fprintf(stderr, "cannot open %s for read\n", path);
        restraintList.clear();
        buildRestraintMatrix();
        return false;
    }
    if (debugLevel > 1)
        printf("In total, read %d restraints from %s\n", static_cast<int>(restraintList.size()), path);

    buildRestraintMatrix();
    return true;
}

void NMRSEQUENCE::buildRestraintMatrix() {
    restraintMatrix.clear();
    restrainedPairs.clear();
    for (const RESTRAINT& r : restraintList) {
        const int i = r.firstResidue, j = r.secondResidue;
        // Restraints outside the query or on one position stay in the list only.
        if (i < 0 || i >= length || j < 0 || j >= length || i == j) continue;
        std::vector<RESTRAINT>& entry = restraintMatrix[pairKey(i, j)];
        if (entry.empty()) restrainedPairs.emplace_back(i, j);
        entry.push_back(r);
    }
    std::sort(restrainedPairs.begin(), restrainedPairs.end());
}

const std::vector<RESTRAINT>& NMRSEQUENCE::GetRestraints(int a, int b) const {
    if (a < 0 || a >= length || b < 0 || b >= length || a == b) return kNoRestraints;
    const auto found = restraintMatrix.find(pairKey(std::min(a, b), std::max(a, b)));
    return found == restraintMatrix.end() ? kNoRestraints : found->second;
}

bool NMRSEQUENCE::HasRestraint(int a, int b) const { return !GetRestraints(a, b).empty(); }

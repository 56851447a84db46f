/*
 * Reads a sarf result file into shared arrays and scores a threading alignment against it.
 * ParseResult stores every segment's identifiers in seg1/seg2, and each SARF is a run of those
 * arrays given by sarfStart and sarfSegNum. CalcAlignAccuracy, JoinDomain and the printers only
 * read that state, so ParseResult has to run first; after Clear they see zero SARFs.
 * CalcAlignAccuracy also needs config set, because it loads both proteins' PDB files from
 * config->PDBPath and turns segment identifiers into chain positions through PDBFile::getChain.
 */
#include "sarf2.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "config.h"
#include "outOfMemory.h"
#include "outputFile.h"
#include "pdb.h"
#include "util.h"

namespace {

// Opened in append mode by every instance and closed by its destructor, so the messages of
// successive runs accumulate.
const char* const SARF_LOG = "SARF_error.log";

// Columns of a segment line that hold separators (0-based); they are blanked.
const size_t SEPARATOR_COLUMNS[] = {0, 9, 17, 26};

// The first maxWords whitespace-separated words of a text; missing words are empty.
std::vector<std::string> words(const std::string& text, size_t maxWords) {
    // The vector is sized to maxWords so callers can index a fixed word slot without a size check;
    // words("FIRST PROTEIN 1abc A 120", 5) yields the five words, and with only three words
    // present slots 3 and 4 are empty.
    std::vector<std::string> out(maxWords);
    size_t i = 0;
    for (size_t w = 0; w < maxWords; ++w) {
        while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t j = i;
        while (j < text.size() && !isspace(static_cast<unsigned char>(text[j]))) ++j;
        // Once the text is used up, i and j both equal its size and substr returns an empty
        // string.
        out[w] = text.substr(i, j - i);
        i = j;
    }
    return out;
}

void copyId(char* to, const std::string& from) {
    // Keeps at most IdSize - 1 = 6 characters plus the terminator; a 9-character identifier is cut
    // to 6, which is still longer than any 5-character PDB identifier.
    size_t n = std::min(from.size(), static_cast<size_t>(SARFResult::IdSize - 1));
    memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Position of an identifier among the first n identifiers of a chain (any case), -1 when absent.
int positionOf(char** ids, int n, const char* id) {
    // Case-insensitive, and the first match wins when an identifier appears twice.
    for (int k = 0; k < n; ++k)
        if (strcasecmp(ids[k], id) == 0) return k;
    return -1;
}

// Label of a protein: its name cut to four characters, then the chain letter when
// the chain is a letter or a digit.
std::string label(const std::string& protein, char chain) {
    // A name shorter than four characters is kept whole; ("1abc.pdb", 'A') gives "1abcA", and a
    // zero chain, which is not alphanumeric, adds nothing.
    std::string out = protein.substr(0, 4);
    if (isalnum(static_cast<unsigned char>(chain))) out += chain;
    return out;
}

}  // namespace

SARFResult::SARFResult() : config(nullptr), log(nullptr) {
    // Clear runs before the log opens; a log that fails to open is only reported, and construction
    // still completes.
    Clear();
    log = openStream(SARF_LOG, "a");
    if (!log) fprintf(stderr, "can not open sarf error log file for write!\n");
}

SARFResult::~SARFResult() {
    closeOutputFile(log, SARF_LOG);
}

void SARFResult::logf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    appendLogV(log, SARF_LOG, fmt, args);
    va_end(args);
}

// config and log are left alone, so one object can parse several files in turn.
void SARFResult::Clear() {
    protein1.clear();
    protein2.clear();
    chain1 = chain2 = 0;
    len1 = len2 = 0;
    memset(seg1, 0, sizeof(seg1));
    memset(seg2, 0, sizeof(seg2));
    memset(sarfStart, 0, sizeof(sarfStart));
    memset(sarfSegNum, 0, sizeof(sarfSegNum));
    sarfNum = 0;
    segNum = 0;
}

// Blank in the same sense as a PDB line: only blanks, tabs and line ends.
bool SARFResult::IsEmpty(const char* text) { return PDBFile::IsEmpty(text); }

bool SARFResult::IsWarning(const char* text) {
    // Only these two spellings count; "Warning" in mixed case is not matched.
    return text && (strstr(text, "warning") || strstr(text, "WARNING"));
}

// Case-insensitive search over the first count texts; returns the first matching index, or -1.
int SARFResult::MAP(char** texts, const char* key, int count) {
    for (int i = 0; i < count; ++i)
        if (strcasecmp(texts[i], key) == 0) return i;
    return -1;
}

// "FIRST PROTEIN name chain length" or "... name length" or "... name chainLength".
void SARFResult::readProteinLine(const std::string& line, std::string& name, char& chain,
                                 int& length) {
    // Traces: "1abc A 120" gives chain 'A' and length 120; "1abc 120" gives chain 0 and 120; "1abc
    // A120" gives 'A' and 120; with no fourth word, chain 0 and length 0. A single-digit fourth
    // word such as "7" is taken as the chain letter.
    std::vector<std::string> w = words(line, 5);
    name = w[2];
    const std::string& fourth = w[3];
    chain = 0;
    if (fourth.size() == 1) {
        chain = fourth[0];
        length = static_cast<int>(strtol(w[4].c_str(), nullptr, 10));
    } else if (!fourth.empty() && isdigit(static_cast<unsigned char>(fourth[0]))) {
        length = static_cast<int>(strtol(fourth.c_str(), nullptr, 10));
    } else if (!fourth.empty()) {
        chain = fourth[0];
        length = static_cast<int>(strtol(fourth.c_str() + 1, nullptr, 10));
    } else {
        length = 0;
    }
}

void SARFResult::readSegmentLine(const std::string& line, int index) {
    std::string text = line;
    // Dashes and the fixed separator columns become blanks, so the first four words are the start
    // and end on protein 1 followed by the start and end on protein 2.
    std::replace(text.begin(), text.end(), '-', ' ');
    for (size_t column : SEPARATOR_COLUMNS)
        if (column < text.size()) text[column] = ' ';
    std::vector<std::string> w = words(text, 4);
    copyId(seg1[index][0], w[0]);
    copyId(seg1[index][1], w[1]);
    copyId(seg2[index][0], w[2]);
    copyId(seg2[index][1], w[3]);
}

int SARFResult::ParseResult(const std::string& path) {
    FILE* in = openInputFile(path.c_str());
    if (!in) {
        logf("WARNING: not found sarf result file %s!\n", path.c_str());
        return 0;
    }
    Clear();
    // Set from the third counted line; while it stays 0, the stop at sarfNum == expected can never
    // fire.
    int expected = 0;
    bool segmentMode = false;
    int counted = 0;

    std::string line;
    while (readLine(in, line)) {
        stripLineEnd(line);
        const char* text = line.c_str();
        if (IsEmpty(text) || IsWarning(text)) continue;
        // Only non-blank, non-warning lines are counted, so "counted == 3" means the third
        // meaningful line, unless that line is a protein line, which is tested first.
        ++counted;
        if (strncasecmp(text, "FIRST PROTEIN", 13) == 0) {
            readProteinLine(line, protein1, chain1, len1);
        } else if (strncasecmp(text, "SECOND PROTEIN", 14) == 0) {
            readProteinLine(line, protein2, chain2, len2);
        } else if (counted == 3) {
            // Without the count line the file is taken to hold no SARFs; ParseResult still returns
            // 1, and with expected still 0 no mismatch warning follows.
            if (!strstr(text, "Number of different common SARFs")) {
                sarfNum = 0;
                break;
            }
            const char* count = strstr(text, "SARFs:");
            expected = count ? static_cast<int>(strtol(count + 6, nullptr, 10)) : 0;
        } else if (strncmp(text, "-----", 5) == 0) {
            if (sarfNum >= MaxSARFs) {
                logf("WARNING: sarf result file %s holds more than %d SARFs, the rest is not read!\n",
                     path.c_str(), MaxSARFs);
                break;
            }
            sarfStart[sarfNum] = segNum;
            sarfSegNum[sarfNum] = 0;
            segmentMode = true;
        } else if (strncasecmp(text, "Sequence alignment", 18) == 0) {
            if (sarfNum >= MaxSARFs) {
                logf("WARNING: sarf result file %s holds more than %d SARFs, the rest is not read!\n",
                     path.c_str(), MaxSARFs);
                break;
            }
            if (!segmentMode) {  // a SARF that no "-----" line opened has no segments
                sarfStart[sarfNum] = segNum;
                sarfSegNum[sarfNum] = 0;
            }
            ++sarfNum;
            // Reading stops at the stated count, so any text after the last expected SARF is never
            // parsed.
            if (sarfNum == expected) break;
            // Lines between a closed SARF and the next "-----" are then ignored.
            segmentMode = false;
        } else if (segmentMode) {
            if (segNum >= MaxSegments) {
                logf("WARNING: sarf result file %s holds more than %d segments, the rest is not read!\n",
                     path.c_str(), MaxSegments);
                break;
            }
            readSegmentLine(line, segNum);
            ++segNum;
            // Segments are counted against the SARF still open, which sarfNum only includes after
            // its "Sequence alignment" line; segments of a SARF never closed stay stored but
            // uncounted.
            ++sarfSegNum[sarfNum];
        }
    }
    // A failed read is not the end of the file: nothing of it is used, as when the
    // file cannot be opened.
    const bool failed = inputReadFailed(in);
    // The read status is taken before fclose because it must be queried on the open stream.
    fclose(in);
    if (failed) {
        Clear();
        logf("WARNING: not found sarf result file %s!\n", path.c_str());
        return 0;
    }
    // A count mismatch is only logged; the SARFs that were read stay usable and the result is
    // still 1.
    if (sarfNum != expected)
        logf("WARNING: please check sarf result file %s, inconsistent common SARF number!\n",
             path.c_str());
    return 1;
}

int SARFResult::CalcAlignAccuracy(int* refLen, const int* alignment, const char* templateName,
                                  int tempLen, int seqLen) {
    printf("begin to calcAlignAccuracy!,sarf_num=%d, total_seg_num=%d\n", sarfNum, segNum);
    // Needs a parsed file holding at least one SARF with segments.
    if (sarfNum <= 0 || segNum <= 0) {
        logf("sarf_num or total_seg_num<=0");
        return -1;
    }
    if (!config) {
        logf("no configuration given for the sarf check, PDBPath unknown\n");
        return -1;
    }

    // The two proteins' coordinate files, the first protein's first.
    MemoryContext step(nullptr, "checking the alignment accuracy against %s and %s", protein1.c_str(),
                       protein2.c_str());
    PDBFile pdb1, pdb2;
    // The protein name is used unchanged as the file name under PDBPath.
    const std::string path1 = config->PDBPath + "/" + protein1;
    const std::string path2 = config->PDBPath + "/" + protein2;
    if (!pdb1.ParseFile(path1.c_str())) {
        logf("parse file %s error!\n", path1.c_str());
        return -1;
    }
    if (!pdb2.ParseFile(path2.c_str())) {
        logf("parse file %s error!\n", path2.c_str());
        return -1;
    }
    int chainLen1 = 0, chainLen2 = 0;
    char** ids1 = pdb1.getChain(chain1, &chainLen1);
    char** ids2 = pdb2.getChain(chain2, &chainLen2);
    if (!ids1 || !ids2) {
        logf("failed to get %s%c or %s%c!\n", protein1.c_str(), chain1, protein2.c_str(), chain2);
        return -1;
    }
    // Length mismatches only warn; the searches below are bounded by the smaller of the two
    // lengths.
    if (chainLen1 != len1 || chainLen2 != len2)
        logf("WARNING:inconsistent chain lengths:(%s%c=%d,%s%c=%d,chain1=%d,chain2=%d)!\n",
             protein1.c_str(), chain1, len1, protein2.c_str(), chain2, len2, chainLen1, chainLen2);

    // Which protein is the template: the one whose four characters and chain begin
    // the template name.
    std::string p1 = protein1.substr(0, 4);
    // A zero chain adds nothing, leaving just the four characters.
    if (chain1) p1 += chain1;
    std::string p2 = protein2.substr(0, 4);
    if (chain2) p2 += chain2;
    const char* name = templateName ? templateName : "";
    bool firstIsTemplate;
    // A case-insensitive prefix test, tried on protein 1 first: for template "1abcA_x", p1 "1abcA"
    // matches and protein 1 becomes the template side.
    if (strncasecmp(name, p1.c_str(), p1.size()) == 0) {
        firstIsTemplate = true;
    } else if (strncasecmp(name, p2.c_str(), p2.size()) == 0) {
        firstIsTemplate = false;
    } else {
        logf("WARNING:no sarf result found for template %s? and sequence %s? !\n", p1.c_str(),
             p2.c_str());
        return -1;
    }
    int templateSideLen = firstIsTemplate ? len1 : len2;
    int querySideLen = firstIsTemplate ? len2 : len1;
    if (templateSideLen != tempLen || querySideLen != seqLen)
        logf("WARNING:inconsistent length:temp=%s,p1=%s,p2=%s,p1len=%d,p2len=%d,tempLen=%d,seqLen=%d\n",
             name, p1.c_str(), p2.c_str(), len1, len2, tempLen, seqLen);

    printf("prepare to compare alignment accuracy!\n");
    // Identifiers are searched among the first stated-length residues of each chain.
    const int search1 = std::max(0, std::min(len1, chainLen1));
    const int search2 = std::max(0, std::min(len2, chainLen2));
    int bestCount = -1;
    int bestLength = -1;
    // At most ScoredSARFs (10) SARFs are scored, in file order.
    const int scored = std::min(sarfNum, ScoredSARFs);
    for (int s = 0; s < scored; ++s) {
        int count = 0;
        int length = 0;
        for (int k = sarfStart[s]; k < sarfStart[s] + sarfSegNum[s]; ++k) {
            int a = positionOf(ids1, search1, seg1[k][0]);
            int b = positionOf(ids1, search1, seg1[k][1]);
            int c = positionOf(ids2, search2, seg2[k][0]);
            int d = positionOf(ids2, search2, seg2[k][1]);
            // One unfound identifier voids the whole SARF, discarding any residues already counted
            // in it.
            if (a < 0 || b < 0 || c < 0 || d < 0) {
                count = 0;
                length = -1;
                break;
            }
            // Template positions from t0 to t1 against query positions from q0 on.
            int t0 = firstIsTemplate ? a : c;
            int t1 = firstIsTemplate ? b : d;
            int q0 = firstIsTemplate ? c : a;
            // Example with t0 10, t1 12, q0 50: alignment[10] = 52 is off by 2 and counts,
            // alignment[11] = 56 is off by 5 and does not, alignment[12] = -1 does not, so count
            // rises by 1 and length by 3. When t1 < t0 the loop does nothing and length gains a
            // value of 0 or less.
            for (int n = 0; t0 + n <= t1; ++n) {
                int t = t0 + n;
                // A null alignment, or a position at or past tempLen, counts as unaligned.
                int q = t < tempLen && alignment ? alignment[t] : -1;
                if (q >= 0 && std::abs(q - (q0 + n)) <= MaxShift) ++count;
            }
            length += t1 - t0 + 1;
        }
        printf("accuracy for SARF %d is %d\n", s, count);
        // Best count and best length are maximised separately and may come from different SARFs.
        bestCount = std::max(bestCount, count);
        bestLength = std::max(bestLength, length);
    }
    // refLen is written only on this path, never on the early -1 returns.
    if (refLen) *refLen = bestLength;
    return bestCount;
}

float SARFResult::JoinDomain(const int* domains, int n) {
    // Scores only the first SARF's protein-1 segments against n domains, each an inclusive pair
    // domains[2i], domains[2i+1].
    if (sarfNum <= 0 || sarfSegNum[0] <= 0) return 0.0f;
    long overlap = 0;
    long total = 0;
    for (int k = sarfStart[0]; k < sarfStart[0] + sarfSegNum[0]; ++k) {
        // strtol reads only the leading number, so "12A" counts as 12.
        long s = strtol(seg1[k][0], nullptr, 10);
        long e = strtol(seg1[k][1], nullptr, 10);
        for (int i = 0; i < n; ++i) {
            // Segment 10..30 against domain 20..40 gives 30 - 20 + 1 = 11 residues, and 11 of the
            // 21 gives 0.52; overlapping domains count shared residues more than once.
            long piece = std::min<long>(e, domains[2 * i + 1]) - std::max<long>(s, domains[2 * i]) + 1;
            if (piece > 0) overlap += piece;
        }
        total += e - s + 1;
    }
    // Guards the division when the segment spans add up to 0.
    if (total == 0) return 0.0f;
    return static_cast<float>(overlap) / static_cast<float>(total);
}

void SARFResult::OutFirstAlignment() {
    if (sarfNum <= 0) return;
    printf("%s %s", label(protein1, chain1).c_str(), label(protein2, chain2).c_str());
    // Prints the first SARF's protein-1 ranges as numbers, cut at any non-digit suffix as in
    // JoinDomain.
    for (int k = sarfStart[0]; k < sarfStart[0] + sarfSegNum[0]; ++k)
        printf(" %ld %ld", strtol(seg1[k][0], nullptr, 10), strtol(seg1[k][1], nullptr, 10));
    printf("\n");
}

void SARFResult::SortOut() {
    // The shorter protein is printed first; on equal lengths protein 2 comes first.
    if (len1 < len2)
        printf("%.4s%c %.4s%c %d %d \n", protein1.c_str(), chain1, protein2.c_str(), chain2, len1, len2);
    else
        printf("%.4s%c %.4s%c %d %d \n", protein2.c_str(), chain2, protein1.c_str(), chain1, len2, len1);
}

void SARFResult::Out() {
    printf("sarf result for %s %c (%d) and %s %c (%d) , sarf_num=%d \n", protein1.c_str(), chain1,
           len1, protein2.c_str(), chain2, len2, sarfNum);
    // Prints every parsed SARF, not only the scored ones.
    for (int s = 0; s < sarfNum; ++s) {
        printf("common SARF %d :\n", s);
        for (int k = sarfStart[s]; k < sarfStart[s] + sarfSegNum[s]; ++k)
            printf("[%s-%s]----[%s-%s]\n", seg1[k][0], seg1[k][1], seg2[k][0], seg2[k][1]);
    }
    printf("\n");
}

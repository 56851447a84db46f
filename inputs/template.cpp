/*
 * Reads a threading template from its text file into fixed-capacity residue, core and contact
 * tables, then derives the structure that scoring uses from them. getContent sets the order: Load
 * reads RES and INT lines plus the optional PSM and volume files, extractCore finds runs of helix
 * or strand residues, calcLinks fills each core's link lists and the symmetric linkGraph from CA
 * distances or volume terms, and calcContacts counts contacts per residue. The Config pointer must
 * be set before Load, extractCore, calcExternalLinks, calcContacts and ReadVandorelTree, which
 * fail without it. Most accessors check their index and answer a bad one with an alleged failure
 * plus a zero or a zeroed record. The later methods edit linkGraph (gap edges, pruning), score
 * core pairs, or write statistics, printouts and a drawing.
 */
#include "template.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "fatal.h"
#include "outOfMemory.h"
#include "outputFile.h"
#include "param.h"
#include "stringTokenizer.h"
#include "util.h"

namespace {

const int PSM_COLUMNS = 21;
const char* const WORD_DELIMITERS = " \t\n\r";

// The words of a line, split at white space.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t start = i;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Only non-empty runs are kept, so leading, trailing or repeated white space never yields
        // an empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Copies text into a field of the given size, truncated to fit and terminated.
void copyBounded(char* field, size_t size, const char* text) {
    // A zero-size field cannot hold even the terminator, so nothing is written.
    if (size == 0) return;
    size_t n = text ? strlen(text) : 0;
    // At most size-1 characters are kept so the terminator always fits; a field of size 4 given
    // "ALAX" gets "ALA".
    if (n >= size) n = size - 1;
    if (n > 0) memcpy(field, text, n);
    field[n] = '\0';
}

// Written so that NaN counts as missing: a coordinate that is not below the mark
// never takes part in a distance.
bool isMissing(float coordinate) { return !(coordinate < MISSING_ATOM_COORD); }

// The value a coordinate that is not finite is read as: a missing atom.
const float MISSING_COORD_VALUE = 999.0f;

// Accessibility class of a residue (0 buried, 1 intermediate, 2 exposed, 100 unknown).
short accessibilityClass(short flag, short code, short acc) {
    // Code 100 covers a zero flag, a code outside 0..20, and a non-positive maximum; the last also
    // keeps the division below from dividing by zero.
    if (flag == 0 || code < 0 || code > 20 || maxAcc[code] <= 0) return 100;
    // Percent of the residue's largest accessibility: acc 50 with a maximum of 200 gives 25, which
    // lies above 10.25 and at most 42.9, so class 1.
    float relative = static_cast<float>(acc * 100.0 / maxAcc[code]);
    if (relative <= 10.25f) return 0;
    if (relative > 42.9f) return 2;
    return 1;
}

// A zeroed record handed out for an index out of range; zeroed again on every use,
// so a caller that wrote into it cannot leak values into the next lookup.
template <typename T>
T* zeroedRecord() {
    static T record;
    memset(static_cast<void*>(&record), 0, sizeof(T));
    return &record;
}

}  // namespace

// ---------------------------------------------------------------- construction

TEMPLATE::TEMPLATE(const char* templateName)
    : residues(nullptr), cores(nullptr), coreSize(0), linkGraph{}, scoreGraph{}, templateSize(0),
      name(nullptr), config(nullptr), gapEdgeAdded(false), volume(nullptr), volumeRows{},
      psm(nullptr), psmRows{}, contacts(nullptr), contactNum(0), tree{}, treeLoaded(false) {
    // The name is checked first because every message and file name below uses it.
    if (!templateName) fatalError("fatal error: template name is null\n!");
    MemoryContext step(nullptr, "setting up template %s", templateName);
    size_t length = strlen(templateName);
    // The copy is owned and freed with delete[] in the destructor.
    name = new char[length + 1];
    memcpy(name, templateName, length + 1);
    // Zeroed records, as value-initialised ones would be, without touching memory
    // that stays unused.
    residues = static_cast<RESIDUE*>(callocOrOutOfMemory(MAX_TEMPLATE_SIZE, sizeof(RESIDUE)));
    cores = static_cast<CORE*>(callocOrOutOfMemory(MAX_CORE_NUM, sizeof(CORE)));
    contacts = static_cast<CONTACT*>(callocOrOutOfMemory(MAX_CONTACT_NUM, sizeof(CONTACT)));
}

// residues, cores and contacts came from calloc and go back with free; name, psm and volume came
// from new[] and go back with delete[].
TEMPLATE::~TEMPLATE() {
    delete[] name;
    delete[] psm;
    free(residues);
    free(cores);
    delete[] volume;
    free(contacts);
}

void TEMPLATE::setConfig(Config* conf) {
    // A null configuration is only reported here; the methods that need it stop later through
    // requireConfig or their own check.
    if (!conf) fprintf(stderr, "conf is null!\n");
    config = conf;
}

void TEMPLATE::requireConfig(const char* what) {
    if (!config)
        fatalError("fatal error: template %s has no configuration (%s needs setConfig first)\n",
                   name, what);
}

// ---------------------------------------------------------------- reading

void TEMPLATE::Load() {
    requireConfig("Load");
    MemoryContext step(nullptr, "reading template %s", name);
    // The path is <TemplatePath>/<name>.<TemplateType>; path "db", name "1abcA" and type "tpl"
    // give "db/1abcA.tpl".
    std::string fileName = config->TemplatePath + "/" + name + "." + config->TemplateType;
    // The path is echoed to standard error with no line end after it.
    fprintf(stderr, "%s", fileName.c_str());
    FILE* file = openInputFile(fileName.c_str());
    if (!file) fatalErrorLogged(config, "can't open the file %s for read!\n", fileName.c_str());

    // Every record starts afresh, whatever an earlier Load or a caller wrote: a new
    // zeroed block, whose pages cost nothing until they are written.
    RESIDUE* fresh = static_cast<RESIDUE*>(callocOrOutOfMemory(MAX_TEMPLATE_SIZE, sizeof(RESIDUE)));
    free(residues);
    residues = fresh;
    // templateSize grows as RES lines are stored, so an INT line can only find residues read
    // before it.
    templateSize = 0;
    int resLines = 0;
    int lineNumber = 0;
    int notAscendingLine = 0;  // RES line where the residue numbers first fail to ascend
    std::string line;
    while (readLine(file, line)) {
        ++lineNumber;
        if (ToolKit::isEmpty(line.c_str())) continue;
        StringTokenizer words(line.c_str(), WORD_DELIMITERS);
        char* first = words.getNextToken();
        if (!first) continue;
        // Only the first three characters are compared, so any word beginning with RES or INT
        // counts.
        if (strncmp(first, "RES", 3) == 0) {
            // RES lines past capacity are still counted in resLines, so the size check after the
            // loop reports the true number.
            if (resLines < MAX_TEMPLATE_SIZE) {
                int wordCount = static_cast<int>(splitWords(line).size());
                if (wordCount < 12)
                    config->logError("%s:%d: RES line has %d words, 12 expected; missing numbers read as 0 "
                                     "and missing coordinates as 999 (missing atom)",
                                     fileName.c_str(), lineNumber, wordCount);
                addResidueFrom(resLines, &words, line.c_str(), fileName.c_str(), lineNumber);
                // With templateSize kept at one past the last stored residue,
                // addInterfaceResidueFrom searches exactly the residues read so far.
                templateSize = resLines + 1;
                // Only the first line where the numbers stop rising is kept, because
                // ResidueIndexByResID searches by bisection and needs ascending numbers.
                if (resLines > 0 && notAscendingLine == 0 &&
                    residues[resLines].resNo <= residues[resLines - 1].resNo)
                    notAscendingLine = lineNumber;
            }
            ++resLines;
        } else if (strncmp(first, "INT", 3) == 0) {
            addInterfaceResidueFrom(&words, fileName.c_str(), lineNumber);
        }
    }
    // A read that fails takes the road of a file that cannot be opened.
    const bool readFailed = inputReadFailed(file);
    fclose(file);
    if (readFailed) fatalErrorLogged(config, "can't open the file %s for read!\n", fileName.c_str());
    // resLines counts every RES line, so a file one line over MAX_TEMPLATE_SIZE reaches this
    // message instead of being cut silently.
    if (resLines > MAX_TEMPLATE_SIZE)
        fatalErrorLogged(config, "fatal error: template size (%d) is beyond the maximum allowed %d\n",
                         resLines, MAX_TEMPLATE_SIZE);
    // The final size is the count of RES lines; a file with none leaves 0.
    templateSize = resLines;
    if (notAscendingLine > 0)
        config->logError("warning: %s:%d: residue numbers do not ascend; residue identifiers of this "
                         "template may fail to resolve",
                         fileName.c_str(), notAscendingLine);

    delete[] psm;
    // The extra float keeps the allocation non-empty when templateSize is 0, and the () zeroes
    // every entry, so rows of a PSM that is never loaded read as zeros.
    psm = new float[static_cast<size_t>(templateSize) * PSM_COLUMNS + 1]();
    // Rows past templateSize are nulled so no row pointer is left pointing into the table deleted
    // above.
    for (int i = 0; i < MAX_TEMPLATE_SIZE; ++i)
        psmRows[i] = i < templateSize ? psm + static_cast<size_t>(i) * PSM_COLUMNS : nullptr;

    if (config->UsePSM) {
        // PSMPath is joined straight to the name with no '/', unlike TemplatePath above.
        std::string psmFile = config->PSMPath + name + ".psm";
        // On failure LoadPSMInfo has already zeroed the table, and PSM use is switched off for the
        // rest of the run.
        if (LoadPSMInfo(psmFile.c_str(), psm) == 0) config->EnablePSM(false);
    }
    if (config->debug_level > 0) printf("after extract core!\n");

    if (config->UseVolume) {
        delete[] volume;
        // templateSize squared cells, row i holding the terms from residue i to every residue j.
        size_t cells = static_cast<size_t>(templateSize) * static_cast<size_t>(templateSize);
        volume = new float[cells + 1]();
        for (int i = 0; i < MAX_TEMPLATE_SIZE; ++i)
            volumeRows[i] = i < templateSize ? volume + static_cast<size_t>(i) * templateSize : nullptr;
        std::string volFile = config->TempVolPath + name + ".vol";
        fprintf(stderr, "begin loading volume file for template %s\n", name);
        LoadVolContact(volFile.c_str());
        fprintf(stderr, "after loading volume file for template %s\n", name);
    }
}

void TEMPLATE::addOneResidue(int index, StringTokenizer* words, const char* line) {
    addResidueFrom(index, words, line, name, 0);
}

void TEMPLATE::addResidueFrom(int index, StringTokenizer* words, const char* line, const char* file,
                              int lineNumber) {
    // A missing tokenizer or an index outside capacity is reported and the call does nothing else,
    // so the record keeps its old contents.
    if (!words || index < 0 || index >= MAX_TEMPLATE_SIZE) {
        fprintf(stderr, "add one residue err!");
        return;
    }
    RESIDUE& r = residues[index];
    // Zeroing first makes every field that a short line lacks read as 0.
    memset(static_cast<void*>(&r), 0, sizeof r);
    bool missing = false;
    std::string notFinite;  // first coordinate word that is not finite
    int notFiniteCount = 0;
    // next records that the line ran short; each reader then returns its fallback, so a RES line
    // with fewer than 12 words still fills every field.
    auto next = [&]() -> const char* {
        char* token = words->getNextToken();
        if (!token) missing = true;
        return token;
    };
    auto readInt = [&](long fallback) -> long {
        const char* token = next();
        return token ? strtol(token, nullptr, 10) : fallback;
    };
    // A coordinate that is not finite in single precision takes the meaning the
    // template gives large values: a missing atom.
    auto readCoord = [&]() -> float {
        const char* token = next();
        if (!token) return MISSING_COORD_VALUE;
        float value = 0;
        if (readFiniteFloat(token, &value)) return value;
        // Only the first bad word is quoted in the message; the rest are only counted.
        if (notFiniteCount++ == 0) notFinite = quotedWord(token);
        return MISSING_COORD_VALUE;
    };

    // Load has already taken the leading RES word, so the 11 words read here are flag, letter,
    // residue number, secondary structure, accessibility, then three CA and three CB coordinates.
    r.flag = static_cast<short>(readInt(0));
    const char* letterWord = next();
    if (letterWord) {
        // The letter is upper-cased before it is coded, so 'a' and 'A' give the same code.
        r.letter = toupper(static_cast<unsigned char>(letterWord[0]));
        r.aa = static_cast<short>(residueCode(static_cast<char>(r.letter)));
    } else {
        // A line with no letter word reads as residue X with code 20.
        r.letter = 'X';
        r.aa = 20;
    }
    r.resNo = static_cast<int>(readInt(0));
    const char* ssWord = next();
    // With no structure word the class is 2, which GetStructTypeChar shows as L.
    r.ss = static_cast<short>(ssWord ? ToolKit::convertSStoInt(ssWord[0]) : 2);
    r.acc = static_cast<short>(readInt(0));
    for (float& c : r.CA) c = readCoord();
    for (float& c : r.CB) c = readCoord();
    if (missing) fprintf(stderr, "strToken is null!");
    // Without a configuration the bad coordinates are still replaced, just not logged.
    if (notFiniteCount > 0 && config) {
        std::string where = lineNumber > 0 ? formatString("%s:%d", file, lineNumber)
                                           : formatString("template %s", file ? file : name);
        config->logError("%s: coordinate \"%s\" is not finite; %d coordinate(s) of this RES line read as %g "
                         "(missing atom)",
                         where.c_str(), notFinite.c_str(), notFiniteCount,
                         static_cast<double>(MISSING_COORD_VALUE));
    }

    // Fields a RES line does not carry take their defaults: no interface data, no core (-1), and
    // an accessibility class derived from flag, code and acc.
    r.reserved = 0;
    r.insertion = '\0';
    r.interfaceFlag = 0;
    r.coreIndex = -1;
    r.accClass = accessibilityClass(r.flag, r.aa, r.acc);
    // The raw line is kept, cut to the field's size.
    copyBounded(r.line, sizeof r.line, line);
}

void TEMPLATE::addInterfaceResidue(StringTokenizer* words) {
    addInterfaceResidueFrom(words, name, 0);
}

void TEMPLATE::addInterfaceResidueFrom(StringTokenizer* words, const char* file, int lineNumber) {
    if (!words) {
        fprintf(stderr, "Interface residue Error!\n");
        return;
    }
    // letters keeps up to 3 characters and ssLetters up to 5, each with its terminator; longer
    // words are cut.
    char letters[4] = "";
    char ssLetters[6] = "";
    const char* token = words->getNextToken();
    if (token) copyBounded(letters, sizeof letters, token);
    // After the INT word come residue letters, residue number, structure letters and
    // accessibility; a line without a number is dropped.
    token = token ? words->getNextToken() : nullptr;
    if (!token) {
        fprintf(stderr, "strToken is Null!\n");
        return;
    }
    int number = static_cast<int>(strtol(token, nullptr, 10));
    token = words->getNextToken();
    if (token) copyBounded(ssLetters, sizeof ssLetters, token);
    token = token ? words->getNextToken() : nullptr;
    // The interface accessibility has no value that means "missing": one that is
    // not finite is a fault of the file.
    float access = token ? requireFiniteFloat(token, file, lineNumber) : 0.0f;

    // Linear search over the residues read so far; the first one with the number takes the
    // interface data and ends the call.
    for (int i = 0; i < templateSize; ++i) {
        RESIDUE& r = residues[i];
        if (r.resNo == number) {
            r.interfaceFlag = 1;
            memcpy(r.interfaceAA, letters, sizeof letters);
            memcpy(r.interfaceSS, ssLetters, sizeof ssLetters);
            r.interfaceAcc = access;
            return;
        }
        // Residues passed over before the match that are not yet interface residues get
        // interfaceAcc set to their own acc; residues after the match are left alone.
        if (r.interfaceFlag != 1) {
            r.interfaceFlag = 0;
            r.interfaceAcc = r.acc;
        }
    }
    // Reached when no residue read so far has the number, including when the INT line comes before
    // its RES line.
    if (config)
        config->logError("template %s: INT line for residue number %d names no residue read before it; "
                         "line ignored",
                         name, number);
}

// Returns 1 only when exactly templateSize rows of 20 numbers were read, no line contains "null"
// and the read did not fail; every other outcome zeroes the table and returns 0.
int TEMPLATE::LoadPSMInfo(const char* path, float* table) {
    FILE* file = openInputFile(path);
    if (!file) {
        if (config) config->logError("failed to open file %s for read\n", path);
        return 0;
    }
    int rows = 0;
    int lineNumber = 0;
    bool failed = false;
    std::string line;
    // Reading stops once templateSize rows are in, so extra lines are never looked at, and blank
    // lines do not count as rows.
    while (rows < templateSize && readLine(file, line)) {
        ++lineNumber;
        // "null" anywhere in a line, even inside a longer word, fails the whole file.
        if (line.find("null") != std::string::npos) {
            failed = true;
            break;
        }
        if (ToolKit::isEmpty(line.c_str())) continue;
        // Row r starts at r*21; only columns 0..19 are read here, column 20 is never written.
        float* row = table + static_cast<size_t>(rows) * PSM_COLUMNS;
        const char* cursor = line.c_str();
        int read = 0;
        // readFiniteFloat moves end past the number it reads; end left at cursor means no number,
        // which ends the row.
        while (read < 20) {
            char* end = nullptr;
            float value = 0;
            const bool finite = readFiniteFloat(cursor, &value, &end);
            if (end == cursor) break;
            // A PSM value has no meaning for "missing": one that is not finite is a
            // fault of the file.
            if (!finite) fatalInput(path, lineNumber, "number \"%s\" is not finite", quotedWord(cursor).c_str());
            row[read++] = value;
            cursor = end;
        }
        // A row with fewer than 20 numbers fails the file.
        if (read < 20) {
            if (config) config->logError("error in file %s:%s\n", path, stripLineEnd(line).c_str());
            failed = true;
            break;
        }
        ++rows;
    }
    // A read that fails takes the road of a file that cannot be opened.
    const bool readFailed = inputReadFailed(file);
    fclose(file);
    if (readFailed) {
        if (config) config->logError("failed to open file %s for read\n", path);
    } else if (!failed && rows == templateSize) {
        // Each of the 20 values is scaled by -0.1, so 35 becomes -3.5; the scaling happens only
        // after the whole file has been read and checked.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 20; ++c) {
                float& v = table[static_cast<size_t>(r) * PSM_COLUMNS + c];
                v = static_cast<float>(v * -0.1);
            }
        return 1;
    } else if (config) {
        config->logError("%s: inconsistent between PSM and FSSP\n", path);
    }
    // Other readers use the rows whatever UsePSM says: leave no half-read numbers.
    memset(table, 0, sizeof(float) * static_cast<size_t>(templateSize) * PSM_COLUMNS);
    return 0;
}

void TEMPLATE::LoadVolContact(const char* path) {
    FILE* file = openInputFile(path);
    if (!file) fatalError("failed to open %s for read\n", path);
    // When Load did not allocate the table (UseVolume off), it is allocated here so the writes
    // below have a place to go.
    if (!volume) {
        size_t cells = static_cast<size_t>(templateSize) * static_cast<size_t>(templateSize);
        volume = new float[cells + 1]();
        for (int i = 0; i < templateSize; ++i) volumeRows[i] = volume + static_cast<size_t>(i) * templateSize;
    }
    std::string line;
    int lineNumber = 0;
    while (readLine(file, line)) {
        ++lineNumber;
        std::vector<std::string> words = splitWords(line);
        // Word 0 is the first residue ID, word 2 the second ID or a solvent marker, word 4 the
        // value; shorter lines, and lines whose fifth word is no number, are skipped.
        if (words.size() < 5) continue;
        const char* valueText = words[4].c_str();
        char* end = nullptr;
        float value = 0;
        const bool finite = readFiniteFloat(valueText, &value, &end);
        if (end == valueText) continue;
        // A volume term has no meaning for "missing": one that is not finite is a
        // fault of the file.
        if (!finite) fatalInput(path, lineNumber, "number \"%s\" is not finite", quotedWord(valueText).c_str());
        // An ID that does not resolve skips the line without a message.
        int first = ResidueIndexByResID(words[0].c_str());
        if (first < 0) continue;
        // A second ID of "-1" or "-10" stores a solvent term on the residue instead of a matrix
        // cell.
        if (strcasecmp(words[2].c_str(), "-1") == 0) {
            residues[first].volSolvent1 = value;
        } else if (strcasecmp(words[2].c_str(), "-10") == 0) {
            residues[first].volSolvent2 = value;
        } else {
            int second = ResidueIndexByResID(words[2].c_str());
            if (second < 0) continue;
            volumeRows[first][second] = value;
        }
    }
    // A read that fails takes the road of a file that cannot be opened.
    const bool readFailed = inputReadFailed(file);
    fclose(file);
    if (readFailed) fatalError("failed to open %s for read\n", path);
}

int TEMPLATE::ResidueIndexByResID(const char* id) {
    if (!id) return -1;
    size_t length = strlen(id);
    if (length == 0) return -1;
    char last = id[length - 1];
    std::string numberText;
    char letter = ' ';
    // An ID ending in a digit is all number with a blank insertion letter; otherwise the last
    // character is the letter, so "52A" looks up number 52 with letter A.
    if (isdigit(static_cast<unsigned char>(last))) {
        numberText = id;
    } else {
        // Only IDs carrying a letter are limited to 9 characters; longer ones find nothing.
        if (length > 9) return -1;
        letter = last;
        numberText.assign(id, length - 1);
    }
    // errno is cleared so that ERANGE can only come from this strtol; a number outside int range
    // also finds nothing.
    errno = 0;
    long number = strtol(numberText.c_str(), nullptr, 10);
    if (errno == ERANGE || number > INT_MAX || number < INT_MIN) return -1;
    return ResidueIndexByResID(static_cast<int>(number), letter);
}

int TEMPLATE::ResidueIndexByResID(int number, char letter) {
    // A zero or white-space letter means no insertion letter.
    bool wantedBlank = letter == '\0' || isspace(static_cast<unsigned char>(letter));
    int low = 0;
    int high = templateSize - 1;
    // Bisection ordered by resNo and then insertion letter, with blank before any letter and
    // letters compared in lower case; it finds the record only when the residues are in that
    // order.
    while (low <= high) {
        int middle = (low + high) / 2;
        const RESIDUE& r = residues[middle];
        if (r.resNo < number) {
            low = middle + 1;
        } else if (r.resNo > number) {
            high = middle - 1;
        } else {
            bool recordBlank = r.insertion == '\0' || isspace(static_cast<unsigned char>(r.insertion));
            if (recordBlank) {
                if (wantedBlank) return middle;
                low = middle + 1;
            } else if (wantedBlank) {
                high = middle - 1;
            } else {
                int a = tolower(static_cast<unsigned char>(r.insertion));
                int b = tolower(static_cast<unsigned char>(letter));
                if (a == b) return middle;
                if (a < b)
                    low = middle + 1;
                else
                    high = middle - 1;
            }
        }
    }
    return -1;
}

// ---------------------------------------------------------------- accessors

CORE* TEMPLATE::getCore(int k) {
    // A bad index is alleged and then answered with the shared zeroed record instead of a null
    // pointer.
    if (k < 0 || k >= coreSize) {
        ToolKit::allege(false, "out of range in access core");
        return zeroedRecord<CORE>();
    }
    return &cores[k];
}

RESIDUE* TEMPLATE::operator[](int i) {
    if (i < 0 || i >= templateSize) {
        ToolKit::allege(false, "operator [] out of range in TEMPLATE");
        return zeroedRecord<RESIDUE>();
    }
    return &residues[i];
}

int TEMPLATE::getLinkGraph(int a, int b) {
    if (a < 0 || a >= coreSize || b < 0 || b >= coreSize) {
        ToolKit::allege(false, "out of bound in access of linkGraph");
        return 0;
    }
    return linkGraph[a][b];
}

int TEMPLATE::GetStructType(int i) {
    if (i < 0 || i >= templateSize) {
        ToolKit::allege(false, "out of bound in GetStructType");
        return 0;
    }
    return residues[i].ss;
}

char TEMPLATE::GetStructTypeChar(int i) {
    if (i < 0 || i >= templateSize) {
        ToolKit::allege(false, "out of bound in GetStructTypeChar");
        return '\0';
    }
    // Code 0 is helix H, 2 is loop L, and every other value is strand E.
    switch (residues[i].ss) {
        case 0: return 'H';
        case 2: return 'L';
        default: return 'E';
    }
}

int TEMPLATE::GetResidueFlag(int i) {
    if (i < 0 || i >= templateSize) return 0;
    // The cast through unsigned short turns a negative flag into a large positive one: -1 comes
    // back as 65535.
    return static_cast<unsigned short>(residues[i].flag);
}

void TEMPLATE::SetResidueFlag(int i, short flag) {
    if (i >= 0 && i < templateSize) residues[i].flag = flag;
}

int TEMPLATE::GetInterfaceFlag(int i) {
    if (i < 0 || i >= templateSize) return 0;
    return static_cast<unsigned short>(residues[i].interfaceFlag);
}

void TEMPLATE::SetInterfaceFlag(int i, short flag) {
    if (i >= 0 && i < templateSize) residues[i].interfaceFlag = flag;
}

bool TEMPLATE::WithinCore(int i) { return CoreIndexByResIndex(i) >= 0; }

int TEMPLATE::CoreIndexByResIndex(int i) {
    // The first core whose head..tail holds i wins; cores from extractCore are disjoint, so at
    // most one matches.
    for (int k = 0; k < coreSize; ++k)
        if (cores[k].head <= i && i <= cores[k].tail) return k;
    return -1;
}

int TEMPLATE::GetCoreLen(int k) {
    if (k < 0 || k >= coreSize) return 0;
    return cores[k].tail - cores[k].head + 1;
}

int TEMPLATE::GetCoreHeadPosition(int k) {
    if (k < 0 || k >= coreSize) return -1;
    return cores[k].head;
}

char TEMPLATE::getChainChar() {
    // The fifth character of the name is the chain unless it is '_' or the name has at most four
    // characters; "1abcA" gives 'A'.
    if (strlen(name) > 4 && name[4] != '_') return name[4];
    return '\0';
}

float* TEMPLATE::getPSM(int i) {
    // Unlike most accessors, a bad index here is fatal, and so is a call before Load has created
    // the table.
    if (i < 0 || i >= templateSize || !psm) fatalError("out of bound in getPSM!\n");
    return psmRows[i];
}

float TEMPLATE::VolumeContact(int i, int j) {
    // With volume terms off it returns 0 before checking any index.
    if (!config || !config->UseVolume) return 0;
    if (i < 0 || i >= templateSize) fatalError("ERROR:i =%d out of bound in TEMPLATE::VolumeContact\n", i);
    if (j < 0 || j >= templateSize) fatalError("ERROR:j = %d out of bound in TEMPLATE::VolumeContact\n", j);
    if (!volume) return 0;
    return volumeRows[i][j];
}

// ---------------------------------------------------------------- cores

void TEMPLATE::assignCoreIndices() {
    // Every residue is first reset to no core, then each residue inside a core gets that core's
    // index; positions outside the template are skipped.
    for (int i = 0; i < templateSize; ++i) residues[i].coreIndex = -1;
    for (int k = 0; k < coreSize; ++k)
        for (int i = cores[k].head; i <= cores[k].tail && i < templateSize; ++i)
            if (i >= 0) residues[i].coreIndex = static_cast<short>(k);
}

int TEMPLATE::extractCore() {
    if (templateSize <= 0) {
        fprintf(stderr, "template size is 0!");
        coreSize = 0;
        return 0;
    }
    requireConfig("extractCore");
    int found = 0;  // runs kept, counted in full; only the first MAX_CORE_NUM are stored
    int i = 0;
    while (i < templateSize) {
        const RESIDUE& start = residues[i];
        // A core can start only at a helix (0) or strand (1) residue whose flag is at least 4.
        if ((start.ss != 0 && start.ss != 1) || start.flag < 4) {
            ++i;
            continue;
        }
        // The run grows while the structure matches the start and the flag stays at least 4, so a
        // helix followed directly by a strand makes two runs.
        int end = i + 1;
        while (end < templateSize && residues[end].ss == start.ss && residues[end].flag >= 4) ++end;
        int length = end - i;
        // Shorter runs are dropped: with MinCoreLen 3 and structures 0,0,0,0,1,1, all flags 4,
        // only one core 0..3 is kept, since the strand run of 2 is too short.
        if (length >= config->MinCoreLen) {
            if (found < MAX_CORE_NUM) {
                CORE& core = cores[found];
                core.head = static_cast<short>(i);
                core.tail = static_cast<short>(end - 1);
                core.type = start.ss;
                core.length = static_cast<short>(length);
            }
            ++found;
        }
        i = end;
    }
    // Every run was counted first, so the message reports the full number.
    if (found > MAX_CORE_NUM)
        fatalErrorLogged(config, "fatal error:coreSize (%d) is beyond the allowed %d\n", found, MAX_CORE_NUM);
    coreSize = found;
    assignCoreIndices();
    if (coreSize == 0 && config->debug_level > 1) printf("%s is a template without cores!\n", name);
    if (config->debug_level > 2) printf("coreSize of template %s is %d\n", name, coreSize);
    return coreSize;
}

// ---------------------------------------------------------------- links

float TEMPLATE::DistOf2AAs(int i, int j, int kind) {
    if (i < 0 || i >= templateSize || j < 0 || j >= templateSize) {
        // No such residue: the distance of a missing atom, so it is never in contact.
        ToolKit::allege(false, "out of bound in DistOf2AAs");
        return 999.0f;
    }
    const float* a;
    const float* b;
    float missingDistance;
    // kind 1 is CA to CA, 2 is CB to CB, 4 is CB of i to CA of j; any other kind gives 999.
    switch (kind) {
        case 1: a = residues[i].CA; b = residues[j].CA; missingDistance = 999.9f; break;
        case 4: a = residues[i].CB; b = residues[j].CA; missingDistance = 999.9f; break;
        case 2: a = residues[i].CB; b = residues[j].CB; missingDistance = 999.0f; break;
        default: return 999.0f;
    }
    // Any missing coordinate gives the kind's missing distance: 999.9 for the CA kinds, 999.0 for
    // CB to CB.
    for (int c = 0; c < 3; ++c)
        if (isMissing(a[c]) || isMissing(b[c])) return missingDistance;
    // The differences and their squares are taken in double, so large coordinates cannot overflow
    // before the range check below.
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
        double d = static_cast<double>(a[c]) - static_cast<double>(b[c]);
        sum += d * d;
    }
    const double distance = sqrt(sum);
    // Coordinates far apart within float range can be farther apart than a float
    // holds: such a distance is as far as a float goes.
    return distance <= static_cast<double>(FLT_MAX) ? static_cast<float>(distance) : FLT_MAX;
}

namespace {

// Link test of residues i < j shared by local and external links. Fills the value
// and the volume terms of a link found.
bool testLink(TEMPLATE& t, int i, int j, LINK& link) {
    Config* config = t.config;
    // With volume terms on, distance plays no part: a pair links when either directed term exceeds
    // 0.01 in size, and the value is their sum, so 0.5 and -0.2 give 0.3.
    if (config->UseVolume) {
        float v12 = t.volume ? t.volumeRows[i][j] : 0.0f;
        float v21 = t.volume ? t.volumeRows[j][i] : 0.0f;
        if (fabsf(v12) > 0.01f || fabsf(v21) > 0.01f) {
            link.value = v12 + v21;
            link.vol12 = v12;
            link.vol21 = v21;
            return true;
        }
        return false;
    }
    // Written so that NaN never passes: a pair is near only when the tests hold.
    if (!(static_cast<float>(j - i) >= config->MinPairDist)) return false;
    // Otherwise the pair must be at least MinPairDist apart in sequence with a CA distance of at
    // most MaxContactDist, and the distance becomes the link's value.
    float distance = t.DistOf2AAs(i, j, 1);
    if (!(distance <= config->MaxContactDist)) return false;
    link.value = distance;
    link.vol12 = 0;
    link.vol21 = 0;
    return true;
}

}  // namespace

void TEMPLATE::calcInternalLinks() {
    if (coreSize <= 0) return;
    if (!config) fatalError("config is null!\n");
    if (config->debug_level > 1) printf("calculate internal links...\n");
    for (int k = 0; k < coreSize; ++k) {
        CORE& core = cores[k];
        // Cores of type 2 get no local links; extractCore itself only makes types 0 and 1.
        if (core.type == 2) continue;
        for (int i = core.head; i <= core.tail; ++i)
            for (int j = i + 1; j <= core.tail; ++j) {
                // The capacity check comes before each candidate pair is tested, so a full list
                // stops the run even when the remaining pairs would not link.
                if (core.localLinkNum >= MAX_LINK_NUM)
                    fatalErrorLogged(config, "fatal error: local link number %d goes beyond MaxLocalLinkSize (%d)!\n",
                                     core.localLinkNum, MAX_LINK_NUM);
                LINK link{};
                if (!testLink(*this, i, j, link)) continue;
                // Offsets are positions inside the core; res1 and res2 are template residue
                // indices.
                link.core1 = link.core2 = static_cast<short>(k);
                link.offset1 = static_cast<short>(i - core.head);
                link.offset2 = static_cast<short>(j - core.head);
                link.res1 = static_cast<short>(i);
                link.res2 = static_cast<short>(j);
                core.localLinks[core.localLinkNum++] = link;
            }
    }
}

void TEMPLATE::calcExternalLinks() {
    if (coreSize <= 0) return;
    requireConfig("calcExternalLinks");
    // Every core pair a<b is tried with i in a and j in b; with cores in position order from
    // extractCore, i<j holds as testLink expects.
    for (int a = 0; a < coreSize; ++a)
        for (int b = a + 1; b < coreSize; ++b) {
            CORE& left = cores[a];
            CORE& right = cores[b];
            if (right.type == 2) continue;
            for (int i = left.head; i <= left.tail; ++i)
                for (int j = right.head; j <= right.tail; ++j) {
                    if (left.rightLinkNum >= MAX_LINK_NUM)
                        fatalErrorLogged(config, "fatal error: rightLinkNum %d goes beyond MaxRightLinkSize (%d)!\n",
                                         left.rightLinkNum, MAX_LINK_NUM);
                    if (right.leftLinkNum >= MAX_LINK_NUM)
                        fatalErrorLogged(config, "fatal error: leftLinkNum %d goes beyond MaxLeftLinkSize (%d)!\n",
                                         right.leftLinkNum, MAX_LINK_NUM);
                    LINK link{};
                    if (!testLink(*this, i, j, link)) continue;
                    link.core1 = static_cast<short>(a);
                    link.offset1 = static_cast<short>(i - left.head);
                    link.core2 = static_cast<short>(b);
                    link.offset2 = static_cast<short>(j - right.head);
                    link.res1 = static_cast<short>(i);
                    link.res2 = static_cast<short>(j);
                    // Each link is stored twice: in the left core's rightLinks and in the right
                    // core's leftLinks.
                    left.rightLinks[left.rightLinkNum++] = link;
                    right.leftLinks[right.leftLinkNum++] = link;
                }
        }
}

void TEMPLATE::calcLinks() {
    if (coreSize <= 0) return;
    // Counts are reset first, so a second call rebuilds the lists instead of appending to them.
    for (int k = 0; k < coreSize; ++k) cores[k].localLinkNum = cores[k].leftLinkNum = cores[k].rightLinkNum = 0;
    calcInternalLinks();
    calcExternalLinks();
    // Clears the diagonal and the upper triangle of the rows in use; the lower triangle is
    // rewritten from it below.
    for (int c = 0; c < coreSize; ++c)
        for (int d = c; d < MAX_CORE_NUM; ++d) linkGraph[c][d] = 0;
    for (int k = 0; k < coreSize; ++k) {
        linkGraph[k][k] = cores[k].localLinkNum;
        // Entry k,l counts the links from core k to core l, so three links between cores 0 and 2
        // give linkGraph[0][2] = 3; the diagonal holds the local links.
        for (int l = 0; l < cores[k].rightLinkNum; ++l) linkGraph[k][cores[k].rightLinks[l].core2]++;
    }
    // Mirroring makes the graph symmetric.
    for (int k = 1; k < coreSize; ++k)
        for (int l = 0; l < k; ++l) linkGraph[k][l] = linkGraph[l][k];
}

// ---------------------------------------------------------------- contacts

void TEMPLATE::calcContacts() {
    requireConfig("calcContacts");
    contactNum = 0;
    for (int i = 0; i < templateSize; ++i) {
        RESIDUE& r = residues[i];
        if (r.flag == 0) continue;
        int all = 0, shortRange = 0, longRange = 0;
        for (int j = 0; j < templateSize; ++j) {
            int separation = abs(i - j);
            // Residues with flag 0, and pairs fewer than 4 apart in sequence, are skipped.
            if (separation < 4 || residues[j].flag == 0) continue;
            float distance = DistOf2AAs(i, j, 1);
            if (!(distance <= config->MaxContactDist)) continue;  // NaN is never near
            ++all;
            // Separation 4..9 counts as short range, 10 and over as long range.
            if (separation <= 9)
                ++shortRange;
            else
                ++longRange;
            // The counts see each pair from both residues, but each pair is stored only once, with
            // i<j.
            if (i < j) {
                if (contactNum >= MAX_CONTACT_NUM)
                    fatalErrorLogged(config, "fatal error: template %s has more than %d contacts\n", name,
                                     MAX_CONTACT_NUM);
                contacts[contactNum++] = CONTACT{i, j, distance};
            }
        }
        r.contactNum = all;
        r.shortContactNum = shortRange;
        r.longContactNum = longRange;
    }
}

void TEMPLATE::getContent() {
    Load();
    extractCore();
    // Links need cores, while contacts are computed either way.
    if (coreSize > 0) calcLinks();
    calcContacts();
    if (config->debug_level > 1) printf("finish calculating links and contacts!\n");
}

// ---------------------------------------------------------------- gap edges

void TEMPLATE::addGapEdge() {
    // The flag keeps the extra 10 from being added twice; deleteGapEdge takes it off once.
    if (gapEdgeAdded) return;
    for (int c = 0; c + 1 < coreSize; ++c) {
        // Each pair of neighbouring cores gets 10 in both directions.
        linkGraph[c][c + 1] += 10;
        linkGraph[c + 1][c] += 10;
    }
    gapEdgeAdded = true;
}

void TEMPLATE::deleteGapEdge() {
    if (!gapEdgeAdded) return;
    // Only entries still above 9 are lowered, so a neighbour edge zeroed by pruning in between is
    // not driven negative.
    for (int c = 0; c + 1 < coreSize; ++c)
        if (linkGraph[c][c + 1] > 9) {
            linkGraph[c][c + 1] -= 10;
            linkGraph[c + 1][c] -= 10;
        }
    gapEdgeAdded = false;
}

int TEMPLATE::getEdge(int a, int b) {
    // The bounds are MAX_CORE_NUM, not coreSize, and negative entries read as 0.
    if (a < 0 || a >= MAX_CORE_NUM || b < 0 || b >= MAX_CORE_NUM) {
        ToolKit::allege(false, "out of bound in getEdge");
        return 0;
    }
    return linkGraph[a][b] > 0 ? linkGraph[a][b] : 0;
}

int TEMPLATE::getCutLinkNum(int start, int stop) {
    if (stop < start) return 0;
    if (start < 0 || stop >= coreSize) {
        ToolKit::allege(false, "out of bound in getCutLinkNum");
        return 0;
    }
    int sum = 0;
    // Sums the edges from cores start..stop to cores outside that range; for cores 1..2 of 4 that
    // is entries 1,0 1,3 2,0 and 2,3.
    for (int i = start; i <= stop; ++i)
        for (int j = 0; j < coreSize; ++j)
            if (j < start || j > stop) sum += linkGraph[i][j];
    return sum;
}

// ---------------------------------------------------------------- analyses

namespace {

// Longest tree file name and drawing file name accepted.
const size_t MAX_TREE_FILE_NAME = 2047;
const size_t MAX_DRAWING_FILE_NAME = 255;

// A coordinate above this value marks a missing atom for the loop estimate (the
// contact rule counts 998 itself as missing; this one does not).
const float LOOP_MISSING_COORD = 998.0f;

// Span that a loop of the given number of residues can bridge, in coordinate units.
double loopSpan(int length) { return 11.621 * pow(length + 0.25, 0.359) + 0.5; }

// SS class of the statistics files: helix 1, strand 2, anything else 0.
int statSSClass(int ss) {
    if (ss == 0) return 1;
    if (ss == 1) return 2;
    return 0;
}

// Opens a statistics file for appending; on failure says so on standard error.
int openStatFile(const char* fileName) {
    const int fd = openOutputFile(fileName, OutputMode::Append);
    if (fd < 0) fprintf(stderr, "can not open %s for add\n", fileName);
    return fd;
}

}  // namespace

void TEMPLATE::estimateMinLoopSize() {
    if (coreSize <= 0) return;
    cores[0].minLoopLen = 0;
    // Square of the span of a zero-length loop, about 7.56 squared; ends closer than that need no
    // loop residues.
    const double minimalSpan = loopSpan(0) * loopSpan(0);
    for (int k = 1; k < coreSize; ++k) {
        CORE& core = cores[k];
        core.minLoopLen = 0;
        int a = cores[k - 1].tail;
        int b = core.head;
        // Ends outside the template leave the minimum at 0.
        if (a < 0 || a >= templateSize || b < 0 || b >= templateSize) continue;
        const float* ca = residues[a].CA;
        const float* cb = residues[b].CA;
        // A coordinate that is not at most the mark (NaN included) is missing.
        bool missing = false;
        for (int c = 0; c < 3; ++c)
            if (!(ca[c] <= LOOP_MISSING_COORD) || !(cb[c] <= LOOP_MISSING_COORD)) missing = true;
        if (missing) continue;
        double d2 = 0;
        for (int c = 0; c < 3; ++c) {
            double d = static_cast<double>(ca[c]) - static_cast<double>(cb[c]);
            d2 += d * d;
        }
        if (!(d2 > minimalSpan)) continue;  // NaN never asks for a loop
        int between = b - a - 1;
        int length = 0;
        // The loop grows one residue at a time until its span reaches the distance, but never past
        // the residues actually between the cores; ends 10 apart with 3 residues between stop at
        // 1, since loopSpan(1) is about 13.09.
        while (length < between) {
            ++length;
            double span = loopSpan(length);
            if (span * span >= d2) break;
        }
        core.minLoopLen = static_cast<short>(length);
    }
}

void TEMPLATE::calcNativePairScore(CParam* param) {
    if (coreSize <= 0 || !param) return;
    // The whole matrix is cleared, not only the rows in use.
    for (auto& row : scoreGraph)
        for (float& entry : row) entry = 0;
    for (int i = 0; i < coreSize; ++i) {
        const CORE& core = cores[i];
        for (int l = 0; l < core.rightLinkNum && l < MAX_LINK_NUM; ++l) {
            const LINK& link = core.rightLinks[l];
            if (link.core2 < 0 || link.core2 >= MAX_CORE_NUM) continue;
            if (link.res1 < 0 || link.res1 >= templateSize || link.res2 < 0 || link.res2 >= templateSize)
                continue;
            // Each right link adds the pair interaction for its two residue codes at the link's
            // value, which is a distance or a volume sum depending on UseVolume.
            scoreGraph[i][link.core2] +=
                param->getPairInteraction(residues[link.res1].aa, residues[link.res2].aa, link.value);
        }
    }
    int total = 0;
    int negative = 0;
    for (int i = 0; i < coreSize; ++i) {
        // Only the upper triangle was summed; it is mirrored here, the diagonal is set to 0, and
        // non-zero and negative entries are counted once per pair.
        scoreGraph[i][i] = 0;
        for (int j = i + 1; j < coreSize; ++j) {
            scoreGraph[j][i] = scoreGraph[i][j];
            if (scoreGraph[i][j] != 0) ++total;
            if (scoreGraph[i][j] < 0) ++negative;
        }
    }
    int level = config ? config->debug_level : 0;
    if (level > 0) printf("finished computing native pairwise score for template %s\n", name);
    if (level > 1) {
        printf("\nScoreGraph of %s:", name);
        // No non-zero entry: the fraction of negative ones is taken as 0.
        double fraction = total > 0 ? static_cast<double>(negative) / total : 0.0;
        printf("\n total=%d,neg=%d,percent=%.1f\n", total, negative, fraction);
        for (int a = 0; a < coreSize; ++a) {
            printf("\n");
            for (int b = 0; b < coreSize; ++b) printf("%4.0f ", scoreGraph[a][b]);
        }
    }
}

float TEMPLATE::getScoreGraph(int a, int b) {
    if (a < 0 || a >= coreSize || b < 0 || b >= coreSize) {
        ToolKit::allege(false, "out of bound in access of linkGraph");
        return 0;
    }
    return scoreGraph[a][b];
}

void TEMPLATE::calcMinCut() {
    if (coreSize <= 0) return;
    const int n = coreSize;
    // cut[i][j] is filled only for 1 <= i <= j <= n-2; entries left at 0 print as 0.
    int cut[MAX_CORE_NUM][MAX_CORE_NUM] = {};
    // For n = 5, i = 1, j = 3, the single inner core 2 gives linkGraph[0][2] + linkGraph[2][4].
    for (int i = 1; i <= n - 2; ++i) {
        // Links that pass over core i.
        for (int b = 0; b < i; ++b)
            for (int a = i + 1; a < n; ++a) cut[i][i] += linkGraph[b][a];
        // Links between the cores strictly inside i..j and the cores outside it.
        for (int j = i + 1; j <= n - 2; ++j) {
            int sum = 0;
            for (int a = i + 1; a < j; ++a) {
                for (int b = 0; b < i; ++b) sum += linkGraph[b][a];
                for (int m = j + 1; m < n; ++m) sum += linkGraph[a][m];
            }
            cut[i][j] = sum;
        }
    }
    printf("\n%s (coreSize=%d):", name, n);
    // The header is printed even when there are too few cores for a table.
    if (n <= 2) return;
    for (int i = 1; i <= n - 2; ++i) {
        printf("\n");
        for (int j = 1; j <= n - 2; ++j) {
            if (j < i)
                printf(" - ");
            else
                printf(" %d ", cut[i][j]);
        }
    }
}

void TEMPLATE::pruneEdge() {
    // Edges of weight exactly 1 between cores at least two apart are removed in both directions;
    // edges between neighbouring cores are kept.
    for (int c = 0; c <= coreSize - 2; ++c)
        for (int j = c + 2; j < coreSize; ++j)
            if (linkGraph[c][j] == 1) {
                linkGraph[c][j] = 0;
                linkGraph[j][c] = 0;
            }
}

void TEMPLATE::ReadVandorelTree() {
    requireConfig("ReadVandorelTree");
    std::string fileName = config->PartitionPath + name + "." + config->PartitionType;
    // A name longer than MAX_TREE_FILE_NAME is handled like a file that cannot be opened.
    FILE* file = fileName.size() <= MAX_TREE_FILE_NAME ? openInputFile(fileName.c_str()) : nullptr;
    if (!file) {
        printf("WARNING:can not open %s for read!\n", fileName.c_str());
        treeLoaded = false;
        return;
    }
    const char* where = fileName.c_str();
    // Read into a tree of its own, so that a read that fails leaves the template's
    // tree as it was, as a file that cannot be opened does.
    std::unique_ptr<_PTREE> read(new _PTREE());
    memset(static_cast<void*>(read.get()), 0, sizeof(_PTREE));
    char line[1024];  // a longer line is read in pieces, each taken as a line
    int lineNumber = 0;
    bool atLineStart = true;
    _PTREENODE* last = nullptr;
    while (fgets(line, sizeof line, file)) {
        // The line number only advances when the previous piece ended a line, so the pieces of one
        // long line share its number.
        if (atLineStart) ++lineNumber;
        size_t length = strlen(line);
        atLineStart = length > 0 && line[length - 1] == '\n';
        // REMAR lines are skipped, and lines that start with neither TREE nor ANCHOR are ignored.
        if (strncmp(line, "REMAR", 5) == 0) continue;
        if (strncmp(line, "TREE", 4) == 0) {
            // The node read last is remembered so the ANCHOR lines after it attach to that node.
            last = ReadPTreeLine(read.get(), line, where, lineNumber);
        } else if (strncmp(line, "ANCHOR", 6) == 0) {
            if (!last) fatalInput(where, lineNumber, "ANCHOR line before any TREE line");
            ReadPTreeAnchors(last, line);
        }
    }
    const bool readFailed = inputReadFailed(file);
    fclose(file);
    if (readFailed) {
        printf("WARNING:can not open %s for read!\n", fileName.c_str());
        treeLoaded = false;
        return;
    }
    FinishPTree(read.get(), where, lineNumber);
    // The children point into the tree they were read into: move them over.
    memcpy(static_cast<void*>(&tree), read.get(), sizeof tree);
    for (_PTREENODE& node : tree.nodes) {
        // A child pointer's distance from the temporary nodes becomes the same position in the
        // template's nodes; copied as they are, the pointers would point into the tree freed when
        // read goes out of scope.
        if (node.lchild) node.lchild = tree.nodes + (node.lchild - read->nodes);
        if (node.rchild) node.rchild = tree.nodes + (node.rchild - read->nodes);
    }
    treeLoaded = true;

    for (int k = 0; k < tree.nodeNum; ++k) {
        const _PTREENODE& node = tree.nodes[k];
        // An absent child is shown as the node's own position (the leaf convention).
        int left = node.lchild ? static_cast<int>(node.lchild - tree.nodes) : k;
        int right = node.rchild ? static_cast<int>(node.rchild - tree.nodes) : k;
        printf("\nTREE %d %d %d %d %d %d %d", k, node.depth, node.anchorNum, node.lCore, node.rCore, left,
               right);
        printf("\nANCHOR ");
        for (int a = 0; a < node.anchorNum; ++a) printf(" %d ", node.anchors[a]);
    }
}

void TEMPLATE::pruneEdgeByVANDOREL() {
    bool anchor[MAX_CORE_NUM];
    int pruned = 0;
    // For each node, edges from cores in lCore..rCore to cores outside that range are cut, unless
    // either end is one of that node's anchors; anchor marks are cleared for every node.
    for (int k = 0; k < tree.nodeNum && k < PTREE_MAX; ++k) {
        const _PTREENODE& node = tree.nodes[k];
        for (bool& mark : anchor) mark = false;
        for (int a = 0; a < node.anchorNum && a < PTREE_MAX; ++a)
            if (node.anchors[a] >= 0 && node.anchors[a] < MAX_CORE_NUM) anchor[node.anchors[a]] = true;
        int low = node.lCore < 0 ? 0 : node.lCore;
        // The range is clamped to the cores in use, while the outside test below uses the node's
        // own bounds.
        int high = node.rCore < coreSize ? node.rCore : coreSize - 1;
        for (int x = low; x <= high; ++x)
            for (int y = 0; y < coreSize; ++y) {
                if (y >= node.lCore && y <= node.rCore) continue;
                if (linkGraph[x][y] > 0 && !anchor[x] && !anchor[y]) {
                    linkGraph[x][y] = 0;
                    linkGraph[y][x] = 0;
                    ++pruned;
                }
            }
    }
    if (pruned > 0) printf("VANDOREL pruned %d edges for template %s\n", pruned, name);
}

void TEMPLATE::statLinks() {
    // Both files are opened for appending; if the second fails, the first is closed and nothing is
    // written.
    const int contactFile = openStatFile("contact.stat");
    if (contactFile < 0) return;
    const int linkFile = openStatFile("links.stat");
    if (linkFile < 0) {
        closeOutputDescriptor(contactFile, "contact.stat");
        return;
    }
    OutputText contactText, linkText;
    for (int i = 0; i < templateSize; ++i) {
        const RESIDUE& r = residues[i];
        int all = 0, shortRange = 0, longRange = 0;
        for (int j = 0; j < templateSize; ++j) {
            int separation = abs(i - j);
            // This count has its own rule, independent of the configuration: separation at least 5
            // and CA distance at most 9.0001, with residue flags ignored.
            if (separation < 5) continue;
            float distance = DistOf2AAs(i, j, 1);
            if (!(distance <= 9.0001)) continue;  // NaN is never near
            ++all;
            if (separation <= 9)
                ++shortRange;
            else
                ++longRange;
            // Each pair is written once, with codes, structure classes, both indices and the
            // square root of the distance.
            if (j > i)
                linkText.printf("%d\t%d\t%d\t%d\t%d\t%d\t%.3f\n", r.aa, residues[j].aa, statSSClass(r.ss),
                                statSSClass(residues[j].ss), i, j, sqrt(static_cast<double>(distance)));
        }
        contactText.printf("%d\t%d\t%d\t%d\t%d\t%d\n", i, r.aa, statSSClass(r.ss), all, shortRange, longRange);
    }
    // The text is gathered in memory and each file gets it in one write at the end.
    writeWholeAndClose(linkFile, "links.stat", linkText.text());
    writeWholeAndClose(contactFile, "contact.stat", contactText.text());
}

void TEMPLATE::statSolvent() {
    const int file = openStatFile("solvent.stat");
    if (file < 0) return;
    OutputText text;
    for (int i = 0; i < templateSize; ++i) {
        const RESIDUE& r = residues[i];
        if (r.aa < 0 || r.aa > 20) continue;
        int most = maxAcc[r.aa];
        // Residues with no usable maximum, or with acc above it, are left out, so no printed ratio
        // exceeds 1.
        if (most <= 0 || r.acc > most) continue;
        text.printf("%d\t%d\t%.4f\t%d\n", r.ss, r.aa, static_cast<float>(r.acc) / most, r.acc);
    }
    writeWholeAndClose(file, "solvent.stat", text.text());
}

void TEMPLATE::outputLinkGraph() {
    if (coreSize <= 0) return;
    const int n = coreSize;
    printf("link graph:\n");
    for (int a = 0; a < n; ++a) {
        printf("\n");
        for (int b = 0; b < n; ++b) printf("%3d ", linkGraph[a][b]);
    }
    printf("\n");
    // Edges are listed by how far apart their cores are, nearest first.
    for (int d = 1; d < n; ++d)
        for (int j = 0; j + d < n; ++j)
            if (linkGraph[j][j + d] > 0) printf("(%d %d : %d)\n", j, j + d, linkGraph[j][j + d]);

    if (!config || !config->PrintPS) return;
    std::string fileName = std::string(name) + ".ps";
    if (fileName.size() > MAX_DRAWING_FILE_NAME)
        fatalError("drawing file name %s is longer than %zu characters\n", fileName.c_str(),
                   MAX_DRAWING_FILE_NAME);
    OutputText file;

    // One core has no spacing to divide: it is drawn at 0.
    const int spacing = n > 1 ? 590 / (n - 1) : 0;
    // Cores sit on a horizontal line at height 200 spread over 590 units: six cores are 118 apart.
    auto x = [spacing](int k) { return k * spacing; };
    const char* const font = "/Hevlvetica findfont 12 scalefont setfont\n";
    const char* const label = "%d %d moveto (%d) show\n";
    const int line = 200;

    file.append("%!Postscript\n");
    for (int k = 0; k < n; ++k) file.printf("%d %d %d 0 360 arc\n", x(k), line, 2);
    file.append(font);
    for (int k = 0; k < n; ++k) file.printf(label, x(k), 192, k);
    for (int k = 0; k < n; ++k) file.printf(label, x(k), 180, static_cast<int>(cores[k].type));
    file.append("stroke\nnewpath\n");
    file.printf("%d %d moveto\n", x(0), line);
    for (int k = 1; k < n; ++k) file.printf("%d %d lineto\n", x(k), line);
    file.append("closepath stroke\nnewpath\n");
    // Edges between cores that are not neighbours are drawn as half circles above the line,
    // centred between the two cores, then labelled with their weight at the top.
    for (int a = 0; a < n; ++a)
        for (int b = a + 2; b < n; ++b)
            if (linkGraph[a][b] > 0)
                file.printf("%d %d %d 0 180 arc\n", (x(a) + x(b)) / 2, line, (x(b) - x(a)) / 2);
    file.append("closepath stroke\n");
    file.append(font);
    for (int a = 0; a < n; ++a)
        for (int b = a + 2; b < n; ++b)
            if (linkGraph[a][b] > 0)
                file.printf(label, (x(a) + x(b)) / 2, (x(b) - x(a)) / 2 + line + 2, linkGraph[a][b]);
    file.append("showpage\n");
    // The whole file is replaced at once with the assembled text.
    if (!replaceWhole(fileName, file.text())) fatalError("cannot open %s for write!\n", fileName.c_str());
}

void TEMPLATE::printLink() {
    printf("\n links of cores (localLink,leftLink,rightLink)");
    for (int k = 0; k < coreSize; ++k) {
        printf("[%d,%d,%d]", cores[k].localLinkNum, cores[k].leftLinkNum, cores[k].rightLinkNum);
        printf("  ");
    }
    outputLinkGraph();
}

void TEMPLATE::printCore() {
    printf("\ncores of %s (leftSeqPos,rightSeqPos,type):\n", name);
    int totalLength = 0;
    for (int k = 0; k < coreSize; ++k) {
        printf("[%d,%d,%d] ", cores[k].head, cores[k].tail, cores[k].type);
        totalLength += cores[k].tail - cores[k].head + 1;
    }
    printf("\ncoreLen=%d,coresize=%d\n", totalLength, coreSize);
}

void TEMPLATE::printSeq() {
    printf("\n%s:", name);
    for (int i = 0; i < templateSize; ++i) {
        const RESIDUE& r = residues[i];
        printf("%c %f %f %f\n", r.letter, r.CA[0], r.CA[1], r.CA[2]);
    }
    printf("\n");
}

void TEMPLATE::print(FILE* file) {
    if (!file) file = stdout;
    for (int i = 0; i < templateSize; ++i) {
        const RESIDUE& r = residues[i];
        // Codes outside 0..19, including X, print as NON.
        const char* residueName = r.aa >= 0 && r.aa <= 19 ? AA2Name[r.aa] : "NON";
        // The flag prints as 1 when positive and 0 otherwise; the residue number is followed by a
        // blank insertion column.
        fprintf(file, "RES %d %s %d %d%c %c\n", i, residueName, r.flag > 0 ? 1 : 0, r.resNo, ' ',
                GetStructTypeChar(i));
    }
    for (int k = 0; k < coreSize; ++k)
        for (int l = 0; l < cores[k].rightLinkNum && l < MAX_LINK_NUM; ++l) {
            const LINK& link = cores[k].rightLinks[l];
            // Only right links are printed, so each link between cores appears once and local
            // links do not appear.
            fprintf(file, "PAIR %d %d %lf %c\n", link.res1, link.res2, static_cast<double>(link.value), 'T');
        }
}

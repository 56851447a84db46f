/*
 * Reads the C-alpha and C-beta coordinates from the ATOM records of a protein structure file into
 * fixed tables grouped by chain, and writes per-chain structure and sequence files from them.
 * ParseFile fills the tables from index 1 on: each residue takes one slot holding its identifier
 * text in AA, its one-letter code, and its CA and CB coordinates. chainRange records the first and
 * last slot of each chain. clear resets the tables before every parse, while ExtractStruct,
 * ExtractSeq and Out only read them. The two writers name their files from the HEADER identifier.
 */
#include "pdb.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "fatal.h"
#include "outOfMemory.h"
#include "outputFile.h"
#include "util.h"

namespace {

// Every parse appends to this file in the working directory, logging the problems of the file
// read.
const char* const PDB_LOG = "PDB_error.log";

// Residue names and their one-letter codes.
const struct {
    const char* name;
    char code;
} RESIDUE_NAMES[] = {
    {"GLY", 'G'}, {"ALA", 'A'}, {"SER", 'S'}, {"PRO", 'P'}, {"VAL", 'V'},
    {"THR", 'T'}, {"CYS", 'C'}, {"LEU", 'L'}, {"ILE", 'I'}, {"ASN", 'N'},
    {"ASP", 'D'}, {"GLN", 'Q'}, {"LYS", 'K'}, {"GLU", 'E'}, {"MET", 'M'},
    {"HIS", 'H'}, {"PHE", 'F'}, {"ARG", 'R'}, {"TYR", 'Y'}, {"TRP", 'W'},
};

// Columns of the records read (0-based).
const size_t MODEL_SERIAL_COL = 10;
const size_t HEADER_ID_COL = 62;
const size_t ATOM_NAME_COL = 12;
const size_t RES_NAME_COL = 17;
const size_t CHAIN_COL = 21;
const size_t RES_ID_COL = 22;
const size_t X_COL = 30;
// Each coordinate takes 8 columns, with x starting at column 30: x is read from 30..37, y from
// 38..45 and z from 46..53.
const size_t COORD_WIDTH = 8;

// The first word at or after column start, cut to maxLen characters; columns past
// the end of the line count as blank.
std::string firstWord(const std::string& line, size_t start, size_t maxLen) {
    size_t i = start;
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t j = i;
    // The word stops at white space, at maxLen characters or at a NUL; a start past the line end
    // gives an empty word.
    while (j < line.size() && j - i < maxLen && !isspace(static_cast<unsigned char>(line[j]))
           && line[j] != '\0')
        ++j;
    return i < line.size() ? line.substr(i, j - i) : std::string();
}

// A decimal number read from a fixed field on its own; a blank (or absent) field is
// 0. A value that is not finite as a float ends the run, naming file and line.
float fieldNumber(const std::string& line, size_t start, size_t width, const char* path,
                  int lineNo) {
    // A line that ends before the field gives 0 without a message; a field cut short by the line
    // end is read as far as it goes.
    if (start >= line.size()) return 0.0f;
    std::string field = line.substr(start, width);
    // Only the field itself is parsed, so digits of the next field never run into this one.
    return requireFiniteFloat(field.c_str(), path, lineNo);
}

// A file name made from the HEADER identifier must stay in the working directory:
// an identifier holding '/' or starting with '.' is refused.
bool plainFileName(const char* identifier) {
    return identifier[0] != '.' && strchr(identifier, '/') == nullptr;
}

}  // namespace

// AA points each residue slot at its own IdSize-byte piece of AA_array, and CA and CB hold three
// zeroed floats per slot. Slot 0 is never a residue: resNum starts at 1, and slot 0 holds "AAAA".
PDBFile::PDBFile() : chainNum(0), resNum(1) {
    name[0] = '\0';
    AA_array = static_cast<char*>(callocOrOutOfMemory(static_cast<size_t>(MaxResidues) * IdSize, 1));
    AA = static_cast<char**>(mallocOrOutOfMemory(sizeof(char*) * MaxResidues));
    for (int i = 0; i < MaxResidues; ++i) AA[i] = AA_array + IdSize * i;
    CA = new float[MaxResidues * 3]();
    CB = new float[MaxResidues * 3]();
    memset(code, 0, sizeof(code));
    for (int i = 0; i < MaxChains; ++i) {
        chainName[i] = 0;
        chainRange[i][0] = EmptyRangeStart;
        chainRange[i][1] = -1;
    }
    strcpy(AA[0], "AAAA");
}

// Each buffer is released the way it was allocated: free for the calloc and malloc pair, delete[]
// for the coordinate arrays.
PDBFile::~PDBFile() {
    free(AA_array);
    free(AA);
    delete[] CA;
    delete[] CB;
}

char PDBFile::chainLetter(char c) {
    // A NUL chain byte counts as blank and letters compare without case, so 'a' and 'A' are one
    // chain.
    return c == '\0' ? ' ' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

bool PDBFile::ChainNameEqual(char a, char b) { return chainLetter(a) == chainLetter(b); }

int PDBFile::IndexOfChain(char chain) {
    for (int i = 0; i < chainNum; ++i)
        if (ChainNameEqual(static_cast<char>(chainName[i]), chain)) return i;
    return -1;
}

int PDBFile::AddOneChain(char chain) {
    // Gives -1 when the chain table is full; ParseFile tests chainNum beforehand, so it never
    // receives -1 from here.
    if (chainNum >= MaxChains) return -1;
    chainName[chainNum] = chainLetter(chain);
    chainRange[chainNum][0] = EmptyRangeStart;
    chainRange[chainNum][1] = -1;
    return chainNum++;
}

int PDBFile::chainLength(int index) const {
    // An end below the start, as for a chain with no residues (end -1), is clipped to a count of
    // 0.
    int n = chainRange[index][1] - chainRange[index][0] + 1;
    return n > 0 ? n : 0;
}

char** PDBFile::getChain(char chain, int* length) {
    int index = IndexOfChain(chain);
    if (index < 0) {
        fprintf(stderr, "unmatched chain name %c in getChain of PDB %s!\n", chain, name);
        return nullptr;
    }
    int n = chainLength(index);
    // An unknown chain returns null and leaves *length unchanged; a chain with no residues gives
    // length 0 and the start of the table.
    if (length) *length = n;
    return n > 0 ? AA + chainRange[index][0] : AA;
}

int PDBFile::ChainStartPos(char chain) {
    int index = IndexOfChain(chain);
    if (index < 0) {
        perror("incorrect chain name!\n");
        return -1;
    }
    return chainRange[index][0];
}

// Compares the first three characters without case, so "ala" and "ALAX" both give 'A'; unknown
// names and null give 'x'.
char PDBFile::AAName2Code(const char* residueName) {
    if (!residueName) return 'x';
    for (const auto& r : RESIDUE_NAMES)
        if (strncasecmp(residueName, r.name, 3) == 0) return r.code;
    return 'x';
}

// Only space, tab, CR and LF count as blank here, rather than the isspace test used by isEmpty.
bool PDBFile::IsEmpty(const char* text) {
    if (!text) return true;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
    return true;
}

int PDBFile::ParseFile(const char* path) {
    FILE* in = openInputFile(path);
    if (!in) {
        fprintf(stderr, "can not open %s for read!\n", path ? path : "(null)");
        return 0;
    }
    FILE* log = openStream(PDB_LOG, "a");
    // A log that cannot be opened only warns, and reading goes on.
    if (!log) fprintf(stderr, "WARNING:can not open log file!\n");

    clear();
    int result = 1;
    int current = -1;  // chain started last
    int lineNo = 0;
    std::string line;
    while (readLine(in, line)) {
        ++lineNo;
        stripLineEnd(line);
        if (IsEmpty(line.c_str())) continue;
        const char* text = line.c_str();

        if (strncasecmp(text, "MODEL", 5) == 0) {
            long serial = line.size() > MODEL_SERIAL_COL
                              ? strtol(text + MODEL_SERIAL_COL, nullptr, 10) : 0;
            if (serial > 1) {
                fprintf(stderr, "WARNING: multiple model, NMR data!\n");
                appendLogLine(log, PDB_LOG, "%s maybe is NMR data!\n", name);
                break;
            }
            continue;
        }
        if (strncasecmp(text, "HEADER", 6) == 0) {
            // The identifier is lower-cased and cut to NameSize - 1 characters, so the strcpy fits
            // in name.
            std::string id = firstWord(line, HEADER_ID_COL, NameSize - 1);
            for (char& c : id) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            strcpy(name, id.c_str());
            continue;
        }
        // Only records that begin with ATOM are read; HETATM and all other records are skipped.
        if (strncasecmp(text, "ATOM", 4) != 0) continue;

        // An atom record: only C-alpha and C-beta atoms are used.
        std::string atom = firstWord(line, ATOM_NAME_COL, 3);
        // Only the first two letters of the atom name count.
        bool isCB = strncasecmp(atom.c_str(), "CB", 2) == 0;
        if (!isCB && strncasecmp(atom.c_str(), "CA", 2) != 0) continue;
        std::string residueName = firstWord(line, RES_NAME_COL, 3);
        char chain = line.size() > CHAIN_COL ? line[CHAIN_COL] : ' ';
        // The residue identifier keeps the number and the insertion letter together, as in "52A",
        // cut to IdSize - 1 characters.
        std::string id = firstWord(line, RES_ID_COL, IdSize - 1);
        float xyz[3];
        for (int k = 0; k < 3; ++k)
            xyz[k] = fieldNumber(line, X_COL + COORD_WIDTH * k, COORD_WIDTH, path, lineNo);

        bool sameChain = current >= 0 && ChainNameEqual(chain, static_cast<char>(chainName[current]));
        if (sameChain) {
            // Within the current chain, an identifier equal to the last residue's belongs to that
            // residue: a CB overwrites its CB, and any other atom, a repeated CA included, is
            // dropped.
            if (strcasecmp(id.c_str(), AA[resNum - 1]) == 0) {
                // The residue started last: its C-beta, or an atom to ignore.
                if (isCB) memcpy(CB + 3 * (resNum - 1), xyz, sizeof(xyz));
                continue;
            }
        } else {
            // A chain read before is not read again: chains must be contiguous.
            if (IndexOfChain(chain) >= 0) continue;
            if (chainNum >= MaxChains) {
                appendLogLine(log, PDB_LOG, "%s: more than %d chains, reading stopped\n", path, MaxChains);
                result = 0;
                break;
            }
        }
        // Slot 0 is reserved, so at most MaxResidues - 1 residues fit; the residues read so far
        // are kept and 0 is returned.
        if (resNum >= MaxResidues) {
            appendLogLine(log, PDB_LOG, "%s: more than %d residues, reading stopped\n", path, MaxResidues - 1);
            result = 0;
            break;
        }
        if (!sameChain) {
            // A new chain closes the previous one at the last filled slot and opens at this slot.
            if (current >= 0) chainRange[current][1] = resNum - 1;
            current = AddOneChain(chain);
            chainRange[current][0] = resNum;
        }
        strcpy(AA[resNum], id.c_str());
        code[resNum] = AAName2Code(residueName.c_str());
        memcpy(CA + 3 * resNum, xyz, sizeof(xyz));
        // The first CA or CB atom starts a residue and its coordinates fill both CA and CB, so a
        // residue without a C-beta keeps CB equal to CA.
        memcpy(CB + 3 * resNum, xyz, sizeof(xyz));
        // The end is advanced with every residue, so the chain range stays complete even when the
        // loop stops early.
        chainRange[current][1] = resNum;
        ++resNum;
    }
    // A failed read is not the end of the file: the file counts as unreadable and
    // nothing of it is kept.
    const bool failed = inputReadFailed(in);
    fclose(in);
    closeOutputFile(log, PDB_LOG);
    if (failed) {
        clear();
        fprintf(stderr, "can not open %s for read!\n", path);
        return 0;
    }
    return result;
}

void PDBFile::clear() {
    chainNum = 0;
    resNum = 1;
    name[0] = '\0';
    // Only the identifier texts are zeroed; code, CA and CB are not cleared because every slot is
    // fully rewritten when a residue takes it.
    memset(AA_array, 0, static_cast<size_t>(MaxResidues) * IdSize);
    strcpy(AA[0], "AAAA");
    for (int i = 0; i < MaxChains; ++i) {
        chainName[i] = 0;
        chainRange[i][0] = EmptyRangeStart;
        chainRange[i][1] = -1;
    }
}

bool PDBFile::writableName(const char* kind) const {
    if (plainFileName(name)) return true;
    fprintf(stderr, "PDB identifier \"%s\" is not a plain file name: no %s files written\n", name, kind);
    return false;
}

void PDBFile::ExtractStruct() {
    // A refused name writes no file at all.
    if (!writableName(".struct")) return;
    for (int c = 0; c < chainNum; ++c) {
        if (chainLength(c) == 0) continue;
        char letter = static_cast<char>(chainName[c]);
        std::string file = name;
        // The file name is the identifier plus the lower-cased chain letter, which is left out for
        // a blank chain: identifier "xyz1" with chain 'B' gives "xyz1b.struct".
        if (letter != ' ') file += static_cast<char>(tolower(static_cast<unsigned char>(letter)));
        file += ".struct";
        OutputText out;
        out.append("#num res_num AA x-Cb y-Cb z-Cb x-Ca y-Ca z-Ca\n");
        for (int i = chainRange[c][0]; i <= chainRange[c][1]; ++i) {
            // The residue number, and the insertion letter when the identifier ends in one.
            std::string number = AA[i];
            char insertion = ' ';
            // A trailing non-digit is the insertion letter: "52A" prints number 52 with insertion
            // 'A', and "52" prints a blank insertion.
            if (!number.empty() && !isdigit(static_cast<unsigned char>(number.back()))) {
                insertion = number.back();
                number.pop_back();
            }
            const float* b = CB + 3 * i;
            const float* a = CA + 3 * i;
            // The first column numbers residues from 1 within the chain, not by slot.
            out.printf("%5d%4s%1c%2c%9.3f%9.3f%9.3f%9.3f%9.3f%9.3f\n", i - chainRange[c][0] + 1,
                       number.c_str(), insertion, code[i], b[0], b[1], b[2], a[0], a[1], a[2]);
        }
        // A file that cannot be created is passed over.
        replaceWhole(file, out.text());
    }
}

void PDBFile::ExtractSeq() {
    if (!writableName(".seq")) return;
    for (int c = 0; c < chainNum; ++c) {
        int length = chainLength(c);
        if (length == 0) continue;
        char letter = static_cast<char>(tolower(static_cast<unsigned char>(chainName[c])));
        std::string file = name;
        if (letter != ' ') file += letter;
        file += ".seq";
        OutputText out;
        out.printf(">%s%c(len=%d)", name, letter, length);
        std::string letters;
        for (int k = 0; k < length; ++k) {
            // A line break comes before each block of 60 letters, so 130 residues give lines of
            // 60, 60 and 10 after the header.
            if (k % 60 == 0) letters += '\n';
            letters += code[chainRange[c][0] + k];
        }
        out.append(letters);
        // A file that cannot be created is passed over.
        replaceWhole(file, out.text());
    }
}

void PDBFile::Out() {
    printf("this pdb has %d chains\n", chainNum);
    for (int c = 0; c < chainNum; ++c) {
        if (chainLength(c) == 0) continue;
        printf("\n%c: %d---%d\n", chainName[c], chainRange[c][0], chainRange[c][1]);
        for (int i = chainRange[c][0]; i <= chainRange[c][1]; ++i) {
            // Line breaks fall on slot numbers divisible by 10, counted over the whole table
            // rather than within the chain.
            if (i % 10 == 0) printf("\n");
            printf(" %s ", AA[i]);
        }
    }
}

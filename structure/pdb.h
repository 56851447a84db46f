// Reader of protein coordinate files in PDB format. For the first model it keeps
// every residue that has a C-alpha or C-beta atom (identifier text, one-letter
// code, C-alpha and C-beta coordinates), grouped into chains; it also writes
// per-chain structure (".struct") and sequence (".seq") files.
#pragma once

class PDBFile {
public:
    static constexpr int MaxResidues = 20000;  // index 0 is the sentinel, so 19999 fit
    static constexpr int MaxChains = 100;
    static constexpr int IdSize = 6;           // residue identifier: at most 5 characters
    static constexpr int NameSize = 256;
    static constexpr int EmptyRangeStart = 20001;

    PDBFile();
    ~PDBFile();
    PDBFile(const PDBFile&) = delete;
    PDBFile& operator=(const PDBFile&) = delete;

    // Reads the file (its first model); 1 when it was read, 0 when it could not be
    // opened or read (a path that is not a regular file, or a failed read: nothing is
    // kept) or did not fit the capacities (what fitted stays stored). A coordinate
    // that is not finite ends the run, naming file and line.
    int ParseFile(const char* path);

    // Identifier texts of the chain's residues (consecutive entries of AA) and the
    // chain length; null when the file holds no such chain.
    char** getChain(char chain, int* length);
    int ChainStartPos(char chain);
    int IndexOfChain(char chain);
    static bool ChainNameEqual(char a, char b);
    // Appends a chain and returns its index; -1 when MaxChains are held already.
    int AddOneChain(char chain);
    static char AAName2Code(const char* name);
    static bool IsEmpty(const char* text);

    // Writers: one file (or block of output) per chain that holds residues. The file
    // names start with the HEADER identifier; an identifier holding '/' or starting
    // with '.' would name a file outside the working directory, so the writers then
    // write nothing and say so on standard error.
    void ExtractStruct();
    void ExtractSeq();
    void Out();

    // ---- fields ----
    char name[NameSize];               // HEADER identifier, lower-cased; empty without one
    int chainNum;                      // chains read
    int chainName[MaxChains];          // upper-cased chain letter; blank for a zero letter
    int chainRange[MaxChains][2];      // first and last residue index of each chain
    int resNum;                        // next free residue index (starts at 1)
    char* AA_array;                    // MaxResidues identifier texts of IdSize characters
    char** AA;                         // AA[i] = AA_array + IdSize * i
    char code[MaxResidues];            // one-letter code of each residue
    float* CA;                         // x, y, z of each residue's C-alpha
    float* CB;                         // x, y, z of each residue's C-beta

private:
    static char chainLetter(char c);   // upper-cased, blank for zero
    void clear();                      // no name, no chains, no residues
    // True when the name may start a file name; otherwise one line on standard error.
    bool writableName(const char* kind) const;
    int chainLength(int index) const;
};

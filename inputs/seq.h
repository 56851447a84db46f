// A query: the protein sequence to be threaded, read from its seq file, with its
// PSP table (a position-specific profile of 21 percentages per position) and, when
// a prediction file can be read, its predicted secondary structure.
#pragma once

class Config;
class PredSecStr;
class TEMPLATE;

class SEQUENCE {
public:
    // Largest number of residues a query may hold (the letters field keeps one
    // character for the terminating zero).
    static constexpr int MAX_LENGTH = 1199;
    // Capacity of the letters and codes fields, and the size reported by the
    // "seq size is beyond the maximum" message.
    static constexpr int CAPACITY = 1200;
    // Values per PSP row: columns 0..19 in residue-code order, column 20 for
    // residues of code 20.
    static constexpr int PSP_WIDTH = 21;

    // Copies the name; a null name is fatal ("sequence name is null!").
    explicit SEQUENCE(const char* name);
    virtual ~SEQUENCE();
    SEQUENCE(const SEQUENCE&) = delete;
    SEQUENCE& operator=(const SEQUENCE&) = delete;

    // Reads the seq file, loads the prediction, builds the one-hot PSP table and
    // reads the PSP file when UsePSP is on. The Config pointer must be set first.
    // Every failure it does not survive ends the process.
    virtual void getContent();

    // Row i (21 values) of the PSP table; i outside [0, length) is fatal.
    short* getPSP(int i);

    // Creates and loads the prediction from "<stem>.ss" (PHD) or "<stem>.ss2"
    // (PSIPRED); runs the loop finder when LoopFinder is on. On failure the
    // prediction is dropped (null) and the error log says so.
    void LoadPredSecStr(const char* stem);

    // Computes the left and right expansion counts against a template.
    void expend(TEMPLATE* templ);

    // ---- fields, in order ----
    char letters[CAPACITY];        // residue letters, upper case, zero-terminated
    int residueCodes[CAPACITY];    // residue code 0..20 of each letter
    int length;                    // number of residues, 0..1199
    char* name;                    // the query name (owned copy)
    int leftExpansion;             // written only by expend
    int rightExpansion;            // written only by expend
    short* pspTable;               // length x 21 values (owned)
    short* pspRows[CAPACITY];      // pspRows[i] is row i of pspTable, i < length
    Config* config;                // the run's configuration, set by the creator
    PredSecStr* prediction;        // owned; null when no prediction could be read

protected:
    // Fills the PSP table one-hot: 100 in each row's column of its own residue code.
    void setOneHotPSP();
};

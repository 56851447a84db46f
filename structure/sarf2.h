// Reader of sarf result files (reference structural alignments between two
// proteins, as SARFs: sets of paired residue segments) and the accuracy count of a
// threading alignment against them. The engine-side entry of the check,
// ALIGNMENT::CalcAlignAccuracy, lives with the engines and calls this reader.
#pragma once

#include <cstdio>
#include <string>

class Config;

class SARFResult {
public:
    static constexpr int MaxSegments = 5000;
    static constexpr int MaxSARFs = 500;
    static constexpr int ScoredSARFs = 10;     // only the first ten SARFs are scored
    static constexpr int MaxShift = 4;         // query positions a residue may be off by
    // Segment identifiers keep up to 6 characters: an identifier longer than the
    // 5 characters of a PDB residue identifier is kept long enough never to match.
    static constexpr int IdSize = 7;

    SARFResult();
    ~SARFResult();
    SARFResult(const SARFResult&) = delete;
    SARFResult& operator=(const SARFResult&) = delete;

    // Reads a sarf result file; 1 when it could be opened (whatever it holds).
    int ParseResult(const std::string& path);
    // Accuracy count of a template-to-query alignment (one entry per template
    // position, -1 for none) against the parsed SARFs, or -1; the reference
    // length through refLen (left unchanged on -1).
    int CalcAlignAccuracy(int* refLen, const int* alignment, const char* templateName,
                          int tempLen, int seqLen);

    void Clear();
    static bool IsEmpty(const char* text);
    static bool IsWarning(const char* text);
    static int MAP(char** texts, const char* key, int count);

    // Analyses and printers.
    float JoinDomain(const int* domains, int n);
    void OutFirstAlignment();
    void SortOut();
    void Out();

    // ---- fields ----
    Config* config;                        // set by the caller; gives PDBPath
    std::string protein1;                  // first protein: its coordinate file name
    std::string protein2;
    char chain1;                           // chain letters; 0 when the file gives none
    char chain2;
    int len1;                              // residue counts as the file states them
    int len2;
    char seg1[MaxSegments][2][IdSize];     // start and end identifiers on protein 1
    char seg2[MaxSegments][2][IdSize];     // the same on protein 2
    int sarfStart[MaxSARFs];               // first segment of each SARF
    int sarfSegNum[MaxSARFs];              // segments of each SARF
    int sarfNum;
    int segNum;
    FILE* log;                             // "SARF_error.log"; null when not open

private:
    void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void readProteinLine(const std::string& line, std::string& name, char& chain, int& length);
    void readSegmentLine(const std::string& line, int index);
};

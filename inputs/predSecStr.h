// The predicted secondary structure of one query: per position a state letter, the
// helix, strand and coil probabilities (0..10), a reliability (0..10) and a loop
// flag. Read from a PHD prediction file ("<stem>.ss") or, failing that, from a
// PSIPRED prediction file ("<stem>.ss2"). Messages go to the query's "SS_err.log".
#pragma once

#include <cstdio>

class Config;
class SEQUENCE;

class PredSecStr {
public:
    static constexpr int CAPACITY = 1200;
    // Columns of predSSProb.
    static constexpr int HELIX = 0;
    static constexpr int STRAND = 1;
    static constexpr int COIL = 2;

    // A null query is fatal. Opens "SS_err.log" for appending.
    explicit PredSecStr(SEQUENCE* query);
    ~PredSecStr();
    PredSecStr(const PredSecStr&) = delete;
    PredSecStr& operator=(const PredSecStr&) = delete;

    // PHD file first, then the PSIPRED file.
    bool getSecStr(const char* stem);
    bool getSecStrFromPHD(const char* stem);
    bool getSecStrFromPSIPRED(const char* stem);

    // Sets the loop flags and returns the number of loop positions (0 when the
    // loop finder is off or the query is shorter than LoopFinderMinLen).
    int FindLoop();

    // Prints the prediction on standard output in blocks of 25 positions.
    void output();

    // ---- fields, in order ----
    SEQUENCE* query;                    // the query whose prediction this is
    FILE* ssLog;                        // "SS_err.log"; null when it could not be opened
    Config* config;                     // the query's configuration
    char predSS[CAPACITY];              // state letter per position
    float predSSProb[CAPACITY][3];      // helix, strand, coil per position, 0..10
    float predSSReliability[CAPACITY];  // reliability per position, 0..10
    char loopFlag[CAPACITY];            // 1 for a predicted loop, else 0

private:
    // Sets every letter, probability, reliability and loop flag to 0.
    void clearPrediction();
    // Writes one formatted message to the SS log (when open) and flushes it.
    void logSS(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The residue-level threading engine: one three-state affine-gap dynamic program
// over the fitness matrix aligns the whole template to the query, global or local
// in the query. Also the re-scoring engine of global mode, which receives its maps
// from outside. Its score record carries the strict z-score against shuffled
// queries that are re-aligned each time.
#pragma once

#include <cstdint>
#include <vector>

#include "alignment.h"

class NoCoreALIGNMENT : public ALIGNMENT {
public:
    NoCoreALIGNMENT(TEMPLATE* temp, SEQUENCE* seq, CParam* param);
    ~NoCoreALIGNMENT() override;

    // ---- virtual operations, in slot order ----
    // Refuses (false, message in the error log) a template or query of 24 residues
    // or fewer; a refused engine counts as having no valid alignment.
    bool Initialize() override;                                              // 0
    bool Thread() override;                                                  // 1
    bool PostThread(bool computeAccuracy, const char* outputPath) override;  // 2
    const char* GetClassName() override;                                     // 4
    void GetMethod(char* buffer) override;                                   // 5
    virtual void CalcDetailedAlignScore();                                   // 6

    // Energies of a given alignment into record (the caller clears the record
    // first); permutation (query position of the alignment -> query position whose
    // residue stands there) may be null.
    void CalcGivenAlignScore(ALIGNRES* record, int* t2s, int* s2t, int* permutation);

    // The dynamic program over a fitness matrix ([query position][template residue],
    // the engine's own or a shuffled copy); writes template-size entries of t2s and
    // query-length entries of s2t and returns the score.
    float NoCoreAlign(const FitnessMatrix& fit, int* t2s, int* s2t);

    // Maps given from outside (global mode's re-scoring); length must equal the
    // template size, respectively the query length.
    void SetTemp2SeqMapping(const int* map, int length);
    void SetSeq2TempMapping(const int* map, int length);

protected:
    // Scratch of the dynamic program, sized once and reused so that the shuffles of
    // the strict z-score allocate nothing: two columns of each of the three score
    // states, row T of every column, and one byte of packed traceback codes per
    // cell of the (T + 1) x (S + 1) grid.
    struct DPBuffers {
        std::vector<float> columns;            // 6 columns of T + 1 floats
        std::vector<float> lastRow;            // 3 x (S + 1): A, B, C of row T
        std::vector<uint8_t> trace;            // [j * (T + 1) + i]
        std::vector<float> rowOpen, rowExtend; // gap costs of rows 1..T
        void reserve(int T, int S);
    };
    struct ShuffleWork;

    // Fatal when the matrix does not cover query length x template size.
    void checkFitness(const FitnessMatrix& fit);
    // The dynamic program; alignment column j reads the fitness row of query
    // position perm[j] (the identity when perm is null).
    float alignResidues(const FitnessMatrix& fit, const int* perm, int* t2s, int* s2t, DPBuffers& b);
    void givenAlignScore(ALIGNRES* record, const int* t2s, const int* s2t, const int* permutation,
                         const ShuffleWork* work);
    void CalcStrictZScore();
};

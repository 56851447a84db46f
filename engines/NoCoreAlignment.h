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
    // Scratch of the dynamic program, sized once and reused: the fitness in
    // template-major order, two rolling rows of each of the three score states, and
    // one byte of packed traceback codes per cell of the (T + 1) x (S + 1) grid.
    struct DPBuffers {
        std::vector<float> FT;                 // [t * S + q]
        std::vector<float> rows;               // 6 rows of S + 1 floats
        std::vector<uint8_t> trace;            // (T + 1) x (S + 1)
        std::vector<float> rowOpen, rowExtend; // gap costs of rows 1..T
        std::vector<float> permutedRow;        // one fitness row in shuffled order
        void reserve(int T, int S);
    };
    struct TermCache;

    // Fills b.FT from a [query][template] matrix.
    void transposeFitness(const FitnessMatrix& fit, DPBuffers& b);
    // The dynamic program over b.FT; alignment column j reads query row perm[j]
    // (the identity when perm is null).
    float alignResidues(DPBuffers& b, const int* perm, int* t2s, int* s2t);
    void givenAlignScore(ALIGNRES* record, const int* t2s, const int* s2t, const int* permutation,
                         TermCache* cache);
    void CalcStrictZScore();
};

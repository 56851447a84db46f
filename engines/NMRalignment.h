// The integer-programming engine for a query that carries distance restraints: the
// restraint energy of every core placement and of every placement pair of linked
// cores is added to the scores that the integer program minimises, to the
// verification of the solution and to the energy of the final alignment. The
// energy of two restrained query positions is the rule of NMRNoCoreAlignment.h.
#pragma once

#include "IPalignment.h"

class NMRSEQUENCE;

class NMRALIGNMENT : public IPALIGNMENT {
public:
    NMRALIGNMENT(TEMPLATE* temp, NMRSEQUENCE* seq, CParam* param);
    ~NMRALIGNMENT() override;

    // ---- virtual operations ----
    // IPALIGNMENT's set-up, then the restraint score matrix.
    bool Initialize() override;                                           // 0
    const char* GetClassName() override;                                  // 4
    // The IPALIGNMENT descriptor followed by "+NMR" and "+wNMR=%.3f".
    void GetMethod(char* buffer) override;                                // 5
    // Recomputes the weighted components and the restraint total of the chosen
    // placements and checks them against the final alignment score; 1e31 when the
    // engine has failed.
    float verifyAlignResult() override;                                   // 6
    // CoreALIGNMENT's score record, then the restraint energy of the alignment into
    // the record and, weighted by weightNMR, into its total energy.
    void CalcDetailedAlignScore() override;                               // 8
    // IPALIGNMENT's single and pair scores plus the restraint scores.
    void PrepareScore(float** single, float* (*pair)[MAX_CORES]) override;  // 10

    // Fills the restraint score matrix (end of Initialize).
    void CalcNMRScore();
    // Restraint energy of query positions a, b on template residues u, v.
    float NMRScoreOf2Pos(int a, int b, int u, int v);
    // Entry (c, d), c <= d: (c, c) per domain index of c, (c, d) per placement pair
    // (k, m) at k x domainSize(d) + m; null when the pair has none.
    const float* restraintScores(int c, int d) const;

    // The restraint query this engine threads (the base's query pointer).
    NMRSEQUENCE* nmrSeq() const;

    // ---- fields ----
    float restraintTotal;   // weighted restraint energy of the chosen placements
    // Restraint score matrix: (c, c) for each core with placements, (c, d) with
    // c < d for linked cores with placements; every other entry empty. Weighted by
    // weightNMR.
    std::vector<float> restraintScore[MAX_CORES][MAX_CORES];

private:
    // Domain index of each real placement of core c (indexed by query position,
    // -1 where the core has no placement); scratch of CalcNMRScore.
    void realPlacementIndex(int c, std::vector<int>& index);
};

// The core integer-programming engine ("ip", the default): like the core dynamic
// programme it places every core of the template on the query as a whole, but it
// also scores the contacts between linked cores. For every pair of cores joined by
// template links it tabulates the weighted pair energy of every compatible pair of
// placements (the core interaction matrices); because these terms join cores that
// are not neighbours, one placement per core is chosen by the integer program of
// MIP4 instead of a dynamic programme. Within a core only the template's interface
// residues are scored, plus the energy of the core's internal links.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "CoreAlignment.h"

struct LINK;

class IPALIGNMENT : public CoreALIGNMENT {
public:
    IPALIGNMENT(TEMPLATE* temp, SEQUENCE* seq, CParam* param);
    ~IPALIGNMENT() override;

    // ---- virtual operations, in slot order ----
    // CoreALIGNMENT's set-up, then the core interaction matrices.
    bool Initialize() override;                                              // 0
    // The solve through MIP4; always true, a failure sets the no-valid-alignment flag.
    bool Thread() override;                                                  // 1
    int getBranchNodeNum() override;                                         // 3
    const char* GetClassName() override;                                     // 4
    void GetMethod(char* buffer) override;                                   // 5
    float verifyAlignResult() override;                                      // 6
    void alignOneCore(int core, int position, ALIGNSCORE* record) override;  // 7
    // CoreALIGNMENT's energy, then total += weightPair x pair energy.
    void CalcGivenAlignScore(ALIGNRES* record, int* t2s, int* s2t,
                             int* permutation) override;                     // 9
    // Fills single[c] (c < cores) with a new float[domainSize(c)] of single scores
    // and pair[i][j] (i < j) with a new float[domainSize(i) x domainSize(j)] of pair
    // scores for every consecutive or linked pair (null for the others). Every array
    // is allocated with new[]; Thread frees them with FreeScore after the solve.
    virtual void PrepareScore(float** single, float* (*pair)[MAX_CORES]);    // 10
    // The total energy of this engine carries weightPair x pair energy.
    bool pairEnergyInTotal() const override { return true; }

    // ---- core interactions ----
    void calcCoreInteraction();
    void calc2CoreInteraction(LINK* link);
    // Interaction entry (index1 x domainSize(core2) + index2) of two cores; indices
    // out of range warn through ToolKit::allege; 0 for a pair without a matrix.
    float getInteraction(int core1, int core2, int index1, int index2);
    void printCoreInteraction(int core1, int core2);
    // Unweighted sum of the pair terms over the core's local links at a placement.
    double calcInternalInteractionScore(int core, int position);
    // Matrix of cores i < j (domainSize(i) x domainSize(j), entry (k, m) at
    // k x domainSize(j) + m), or null when the pair has none.
    float* interactionMatrix(int i, int j);

    // ---- fields ----
    int branchNodeNum;   // node count of the last MIP4 solve; -1 when it enumerated
    // Core interaction matrices: for linked cores i < j with placements, the weighted
    // pair energy of all links between them for each placement pair; empty otherwise.
    // Read and written as coreInteraction[i][j]; a row of matrices exists only once
    // it is used, so that an engine with a few cores holds a few rows.
    class InteractionTable {
    public:
        using Row = std::array<std::vector<float>, MAX_CORES>;
        Row& operator[](int i);  // makes row i when it is missing; 0 <= i < MAX_CORES
        void clear();            // every matrix empty
    private:
        std::array<std::unique_ptr<Row>, MAX_CORES> rows_;
    };
    InteractionTable coreInteraction;

protected:
    // Frees what PrepareScore allocated (delete[]) and nulls the pointers.
    void FreeScore(float** single, float* (*pair)[MAX_CORES]);
    // Pair term of one link with its residues on query positions q1 and q2: the two
    // volume terms in volume mode, else the link's distance.
    float linkPairTerm(const LINK& link, int q1, int q2);
    // Link graph entry (i, j) read as a count (negative reads 0).
    int linkCount(int i, int j);

    // ---- verification of the chosen placements ----
    // Domain index chosen for core c, or -1 when it has none.
    int chosenIndex(int c) const;
    // Sums over the chosen placements of their own terms, the raw sums times the
    // configuration weights (contact capacity 0 when it is off, secondary structure
    // as the negated match), and the unweighted sum of their weighted scores.
    struct ChosenTerms {
        float mutation, capacity, singleton, pair, ss, weighted;
    };
    ChosenTerms chosenTerms() const;
    // Head, tail and loop gap scores of the chosen placements, summed in that order
    // (each printed when debug > 3); a fatal error when no core has a placement.
    float chosenGapTotal();
};

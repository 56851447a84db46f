// Global mode of the dimer threader: both chains are threaded jointly over their
// interface segments. Each chain template is read as an interface template whose
// cores are the runs of residues that take part in inter-chain contacts (gaps of
// one or two residues between them closed); the contacts are recorded at residue
// level and at core level; one core dynamic-programming engine per chain supplies
// placements, single scores, ranges and gap scores, and one integer program over
// the cores of both chains chooses every placement at once, the inter-chain
// contact energy entering as pair scores between contacting cores of different
// chains. Each chain's final alignment is then re-scored by a residue-level engine,
// whose z-scores go into the dimer result line.
#pragma once

#include <memory>
#include <vector>

#include "PPIalignment.h"
#include "template.h"

class DPALIGNMENT;
class MIP4;

class PPIGLOBALALIGNMENT : public PPIALIGNMENT {
public:
    // Most joint cores (of both chains together) one problem may hold.
    static constexpr int MaxCoreSize = 90;

    PPIGLOBALALIGNMENT(char* templateName, char* queryPair, CParam* param, Config* config);
    ~PPIGLOBALALIGNMENT() override;

    // ---- virtual operations, in slot order ----
    // Reads both queries and both chain templates (as interface templates), marks
    // the interface residues, extracts the interface cores, fills the residue and
    // core contact matrices and initialises the two chain engines; true only when
    // both chain engines initialised.
    bool Initialize() override;                                          // 0
    // Builds and solves the joint integer program; false when a chain template has
    // no core, the joint cores exceed MaxCoreSize or a chain engine refused to
    // initialise (nothing is built then); otherwise true, whether or not the solve
    // gave a placement.
    bool Thread() override;                                              // 1
    // Hands each chain engine its part of the joint solution and post-processes it,
    // computes the interfacial energy, re-scores both alignments with residue-level
    // engines, writes the accuracy line (with -r) and the dimer result line. Without
    // a joint solution both chain engines are marked failed, the energy and the
    // z-scores are 0 and re-scoring is skipped. Always true.
    bool PostThread(bool computeAccuracy, char* outputFile) override;    // 2
    // "global_pairwise".
    void GetMethod(char* buffer) override;                               // 3
    const char* ModeName() override { return "global mode"; }

    // ---- joint set-up steps (Initialize runs them in this order) ----
    // Every residue flag of both chain templates := 1; then each listed contact
    // marks its resolved residues with 5 and its residue pair in the residue
    // contact matrix (made here, T0 x T1, all 0 before).
    void MarkInterfaceResidues();
    // Sets flag 5 on every non-interface residue p (1 <= p <= T - 2, ascending, in
    // place) whose left neighbour is interface and which has an interface residue
    // one or two places to its right: gaps of one or two residues close.
    static void CloseInterfaceGaps(TEMPLATE* temp);
    // Core contact matrix (C0 x C1, made here) from the residue contact matrix and
    // the cores of both chain templates.
    void BuildCoreContactMatrix();

    // ---- the joint problem ----
    // Tables of one joint integer program, by joint core: cores of chain template 0
    // first, then those of chain template 1. Made by BuildJointProblem, handed to
    // MIP4 by pointer and released after the solve.
    struct JointProblem {
        int coreNum;                                   // N = C0 + C1
        int coreIndex[MaxCoreSize];                    // identity map
        int linkGraph[MaxCoreSize][MaxCoreSize];       // joint core graph
        int domainLU[MaxCoreSize][2];                  // [0, D(j))
        int domainSize[MaxCoreSize];                   // D(j)
        int* ranges[MaxCoreSize][MaxCoreSize][2];      // coreAlignRanges, low and high arrays
        float* single[MaxCoreSize];                    // single score by domain index
        float* pair[MaxCoreSize][MaxCoreSize];         // a < b: D(a) x D(b), null for none
        float cutoff;                                  // 9999
        // Owned storage behind the pointers (the gap score matrices within a chain
        // are the chain engines' own and are not copied).
        std::vector<float> singleMem;
        std::vector<int> crossRangeMem;
        std::vector<std::vector<float>> contactScoreMem;
    };

    // Figures of the last joint problem, kept after its tables are released.
    struct JointStats {
        int coreNum;             // joint cores
        int linkedPairs;         // linked joint core pairs (gap and contact pairs)
        int contactPairs;        // contacting core pairs of different chains
        long contactScoreCalls;  // inter-chain contact energies computed
        long pairEntries;        // entries of the inter-chain contact score matrices
        int xColumns;            // integer program: placement columns
        int yColumns;            //   placement-pair columns
        int rows;                //   row capacity
        long coefficients;       //   coefficient capacity
        double buildSeconds;     // wall time of BuildJointProblem
        double solveSeconds;     // wall time of SolveJointProblem
    };

    // Step 1 of Thread: the messages and the checks that decide whether a joint
    // problem can be built; sets jointSolveFailed when it cannot.
    bool CheckJointProblem();
    // Builds the joint problem into joint (steps 2 to 10 of Thread).
    void BuildJointProblem();
    // Solves joint with MIP4 into jointCoreAlignment; sets jointSolveFailed when
    // the solve gives no placement.
    void SolveJointProblem();
    // Releases the joint problem's tables.
    void FreeJointProblem();
    // True when jointCoreAlignment holds a valid placement for every joint core.
    bool HasJointSolution();
    // Chain engine k as the dynamic-programming engine it is (null before Initialize).
    DPALIGNMENT* ChainEngine(int k);

    // ---- fields ----
    unsigned char* coreContactRows[MaxCoreSize];          // row c0 of the core contact matrix
    unsigned char* residueContactRows[MAX_TEMPLATE_SIZE]; // row r0 of the residue contact matrix
    std::vector<unsigned char> coreContact;               // C0 x C1, row by row
    std::vector<unsigned char> residueContact;            // T0 x T1, row by row
    bool jointSolveFailed;
    int jointCoreAlignment[MaxCoreSize];                  // chosen domain index per joint core, -1 unset
    std::unique_ptr<JointProblem> joint;                  // exists from build to free
    JointStats stats;

private:
    // Chain template k, read as an interface template (no cores yet).
    void ReadTemplates();
    // Marks both chain engines as having no valid alignment.
    void MarkChainEnginesFailed();
    // Inter-chain contact scores of the contacting cores c0 (chain 0) and c1
    // (chain 1) into a D(c0) x D(c1) matrix.
    void FillContactScores(int c0, int c1, float* matrix);
};

// Block-wise alignment over one cut tree of a template's cores.
//
// CalcSegment holds one COMPUTINGBLOCK per cut-tree node and borrows the tables of
// one threading problem: the placements per core (domainSize), the compatible
// placement ranges between cores (coreAlignRanges), a single energy per core
// placement and a pair energy per placement pair of two cores. For every feasible
// combination of placements of a block's anchors (an anchor tuple) the block keeps
// the least energy of the cores its subtree decides, addressed densely by the
// tuple's rank in lexicographic order (its anchor address).
//
// Usage: new CalcSegment; MapDomainSize, MapCoreAlignRanges, MapSingleScore,
// MapInteractionScore; SetComputingBlocks; Initialize; Align; the exports (the head
// block's address tables and score array feed MIP4's hyper-edge entry points); then,
// with the head block's anchors placed in a table of placements,
// ExtractAlignment fills in the placements of every other core of the tree.
// Everything the Map operations point to stays the caller's and must outlive the
// use of the CalcSegment. Energies are minimised; 1e31 stands for "impossible".
//
// The object holds 180 blocks inline (their address tables are about 108 KB each):
// create it with new, not on the stack.
#pragma once

#include "CompressedGraph.h"

class CalcSegment;

class COMPUTINGBLOCK {
public:
    static const int MaxAnchors = 15;       // anchors of a block, and block variables
    static const int MaxPlacements = 601;   // placements of an anchor core
    static const int MaxCores = 90;         // core indices lie in 0..89

    COMPUTINGBLOCK();
    ~COMPUTINGBLOCK();
    // A block owns its tables and is not copied.
    COMPUTINGBLOCK(const COMPUTINGBLOCK&) = delete;
    COMPUTINGBLOCK& operator=(const COMPUTINGBLOCK&) = delete;

    // Classifies the block's cores against its children: own cores, child indices and
    // slots, own-core neighbours; for a leaf, coreIndex or leafNeighbours.
    // Inconsistent anchors are fatal.
    void ArrangeAnchors();
    // Fills tupleCount, tuplePrefix and anchorWeight and sets score_array_size.
    void CalcAnchorWeight();

    // The block's energy per anchor address (null before Align, and after its parent
    // has used it).
    float* ExportScoreArray() { return scoreArray; }

    // Creates scoreArray and fills it: BlockAlign for an inner block, CoreAlign for a
    // leaf.
    void Align();
    // Leaf cases: the leaf's core is one of its anchors (CoreAlign) or not
    // (FirstCoreAlign, which also records the best placement per address).
    void CoreAlign();
    void FirstCoreAlign();
    // Inner cases: anchors and own cores (BlockAlign), neither (BlockAlign00), anchors
    // only (BlockAlign10), own cores only (BlockAlign01).
    void BlockAlign();
    void BlockAlign00();
    void BlockAlign10();
    void BlockAlign01();
    // Top-down: from the placements of the block's anchors in positions (indexed by
    // core, negative = not set) sets the placements the block and its subtree decide.
    void ExtractAlignment(short* positions);

    // Address of an anchor tuple (placements per anchor, in anchor order): the sum of
    // the anchor weights. Meaningful only for feasible tuples.
    long Address(const int* placements) const;
    // True once CalcAnchorWeight has filled the address tables.
    bool IsAddressed() const { return addressed; }

    // ---- fields ----
    int depth;                              // 0 for a leaf
    COMPUTINGBLOCK* lchild;                 // children, blocks of the same CalcSegment
    COMPUTINGBLOCK* rchild;
    int lCore, rCore;                       // the node's core range; a leaf stands for lCore
    int anchors[2 * MaxAnchors];            // anchors (ascending), then own cores (ascending)
    int anchorNum;                          // A
    int ownCoreNum;
    int coreIndex;                          // leaf: index in anchors of its core, else -1
    int ownCoreNeighbours[MaxAnchors][2];   // own core j: variables of nearest lower/upper core
    int leafNeighbours[2];                  // leaf: anchor indices nearest below/above lCore
    int lchildIndex[2 * MaxAnchors];        // variable v: index of its core in lchild's anchors
    int rchildIndex[2 * MaxAnchors];
    int lchildSlot[MaxAnchors];             // variable v: rank among variables shared with lchild
    int rchildSlot[MaxAnchors];
    int tupleCount[MaxAnchors][MaxPlacements];
    int tuplePrefix[MaxAnchors][MaxPlacements];
    int anchorWeight[MaxAnchors][MaxPlacements];
    float* scoreArray;                      // score_array_size energies
    int score_array_size;                   // number of feasible anchor tuples
    short* posArray;                        // best placements per address (see Align)
    CalcSegment* owner;                     // whose borrowed tables the block reads

    // How a block enumerates its variables (internal to the alignment).
    struct Plan;

private:
    friend class CalcSegment;

    bool addressed;   // CalcAnchorWeight has run
    bool busy;        // inside Align or ExtractAlignment (catches cycles in the tree)

    int domainOf(int core) const;
    // Range [*lo, *hi) of placements of core `to` admitted by placement p of core
    // `from`, clipped to to's placements.
    void rangeOf(int from, int to, int p, int* lo, int* hi) const;
    const int* rangeTable(int from, int to, int side) const;
    // A plan whose variables are the anchors alone, each ranged by the one before it
    // and addressed by the block's anchor weights.
    void planAnchorChain(Plan& plan) const;
    float pairEnergy(int a, int pa, int b, int pb) const;
    const float* singleTable(int core) const;
    void inconsistentAnchors() const;
    // Extraction through an address that records no placement for `core`: fatal.
    [[noreturn]] void noValidPlacement(int core) const;
    void createScoreArray();
    void createPosArray(long entries);
    void releaseChildren();
    void alignChildren();
    // Enumerates anchor tuples and own-core combinations and keeps the best sum of the
    // children's energies per anchor address.
    void alignInner();
};

class CalcSegment {
public:
    static const int MaxBlocks = 180;

    // Sets nothing up beyond null references and no blocks.
    CalcSegment();
    ~CalcSegment() {}
    CalcSegment(const CalcSegment&) = delete;
    CalcSegment& operator=(const CalcSegment&) = delete;

    void MapDomainSize(int* sizes);
    void MapCoreAlignRanges(int* (*ranges)[COMPUTINGBLOCK::MaxCores][2]);
    void MapSingleScore(float** single);
    void MapInteractionScore(float* (*pair)[COMPUTINGBLOCK::MaxCores]);

    // Builds blocks 0..n-1 from nodes 0..n-1 of one tree; child references must point
    // into nodes.
    void SetComputingBlocks(_PTREENODE* nodes, int n);
    // ArrangeAnchors and CalcAnchorWeight of every block, in block order.
    void Initialize();
    // Aligns the head block (and so the whole tree).
    void Align();
    // From the head block's anchors placed in positions, sets every other core's.
    void ExtractAlignment(short* positions);

    COMPUTINGBLOCK* ExportHeadBlock() { return blockNum > 0 ? &blocks[0] : nullptr; }
    float* ExportFinalScoreArray() { return blockNum > 0 ? blocks[0].scoreArray : nullptr; }
    int ExportFinalScoreArraySize() { return blockNum > 0 ? blocks[0].score_array_size : 0; }

    // ---- fields ----
    COMPUTINGBLOCK blocks[MaxBlocks];       // block k is node k; block 0 is the head block
    int blockNum;
    int* domainSize;                        // caller's placements per core
    int* coreAlignRanges[COMPUTINGBLOCK::MaxCores][COMPUTINGBLOCK::MaxCores][2];
    float* singleScore[COMPUTINGBLOCK::MaxCores];
    float* interactionScore[COMPUTINGBLOCK::MaxCores][COMPUTINGBLOCK::MaxCores];
};

/*
 * Finds, over a cut tree of computing blocks, the lowest-energy placement of each core by dynamic
 * programming. CalcSegment keeps pointers to the core domain sizes, the placement-range tables
 * between cores, and the single and pair energy tables. SetComputingBlocks copies cut-tree nodes
 * into blocks, and then Initialize, Align and ExtractAlignment must run in that order. Each block
 * numbers the feasible placement tuples of its anchors densely and keeps a score per tuple. Leaves
 * score from the energy tables. Inner blocks combine their two children's scores over the
 * placements of their own cores and record the best of these in posArray. Align recurses from the
 * root and frees each child's scores once its parent has used them. ExtractAlignment walks back
 * down, turning anchor placements into addresses and reading out the stored placements.
 */
#include "calcSegment.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "fatal.h"

namespace {

// "Impossible" energy: 1e31 held in single precision.
const float kImpossible = 1e31f;

// perror with a formatted text.
void perrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void perrorf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // The text is cut at 511 characters; perror then adds the description of the current errno.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    perror(text);
}

bool inside(const _PTREENODE* node, const _PTREENODE* nodes, int n) {
    uintptr_t p = reinterpret_cast<uintptr_t>(node);
    uintptr_t first = reinterpret_cast<uintptr_t>(nodes);
    uintptr_t end = reinterpret_cast<uintptr_t>(nodes + n);
    // Compares integer addresses, so a pointer from anywhere is tested without relating unrelated
    // pointers; it must also fall on an element boundary of nodes[0..n).
    return node != nullptr && p >= first && p < end && (p - first) % sizeof(_PTREENODE) == 0;
}

// Marks a block as being visited for the duration of a recursive operation, so that
// a tree whose child references loop back is reported instead of recursing forever.
class VisitGuard {
public:
    // flag is the block's busy member: set while the guarded call runs and cleared when the guard
    // goes out of scope, so reaching a busy block means the child references lead back to it.
    VisitGuard(bool& flag, int lCore, int rCore) : flag_(flag) {
        if (flag_)
            fatalError("the cut tree loops back to block %d-%d through its child references\n",
                       lCore, rCore);
        flag_ = true;
    }
    ~VisitGuard() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

// How one block enumerates its variables (anchors, then own cores): the range sources
// of every variable, the tests that keep each child's anchor tuple feasible, and the
// address-weight rows of the block and of both children.
struct COMPUTINGBLOCK::Plan {
    // Each child adds at most anchorNum - 1 tests of consecutive anchors, and SetComputingBlocks
    // keeps anchorNum within MaxAnchors.
    static const int MaxChecks = 2 * (MaxAnchors - 1);
    // Variables 0..A-1 are the anchors and make up the address; V also counts the own cores that
    // follow them.
    int A = 0;
    int V = 0;
    int D[MaxAnchors] = {};
    // A variable's placements are [0, D) narrowed by the ranges that its sources'
    // placements admit (anchor k: anchor k - 1; own core: its two neighbours).
    int srcNum[MaxAnchors] = {};
    // srcVar names the earlier variable whose placement indexes the matching srcLow and srcHigh
    // rows.
    int srcVar[MaxAnchors][2] = {};
    const int* srcLow[MaxAnchors][2] = {};
    const int* srcHigh[MaxAnchors][2] = {};
    // Range tests between consecutive anchors of a child that the enumeration does not
    // already enforce, attached to the later of the two variables: the placement of
    // variable `to` must lie in [low[p], high[p]) for placement p of variable `from`.
    int checkNum[MaxAnchors] = {};
    int checkFrom[MaxAnchors][MaxChecks] = {};
    int checkTo[MaxAnchors][MaxChecks] = {};
    const int* checkLow[MaxAnchors][MaxChecks] = {};
    const int* checkHigh[MaxAnchors][MaxChecks] = {};
    // Address weights per variable (null where the variable does not enter).
    const int* weight[MaxAnchors] = {};
    const int* lWeight[MaxAnchors] = {};
    const int* rWeight[MaxAnchors] = {};
};

namespace {

// Visits the feasible combinations of a block's variables in lexicographic order, the
// last variable fastest. onTuple(address) is called whenever the last anchor takes a
// placement (once at the start for a block without anchors); onCombo(placements,
// address, left address, right address) for every complete combination. Addresses are
// kept as partial sums, recomputed from the variable that changed on.
template <typename OnTuple, typename OnCombo>
void enumerate(const COMPUTINGBLOCK::Plan& plan, OnTuple onTuple, OnCombo onCombo) {
    const int A = plan.A;
    const int V = plan.V;
    int pos[COMPUTINGBLOCK::MaxAnchors] = {};
    int end[COMPUTINGBLOCK::MaxAnchors] = {};
    long long sum[COMPUTINGBLOCK::MaxAnchors + 1];
    long long lSum[COMPUTINGBLOCK::MaxAnchors + 1];
    long long rSum[COMPUTINGBLOCK::MaxAnchors + 1];
    // sum[v] holds the share of variables 0..v-1, so a change at variable v only needs the sums
    // from v + 1 on to be redone.
    sum[0] = lSum[0] = rSum[0] = 0;
    // Without anchors every combination has address 0, so the single tuple begins before anything
    // is placed.
    if (A == 0) onTuple(0L);
    if (V == 0) {
        onCombo(pos, 0L, 0L, 0L);
        return;
    }
    // Intersects [0, D[v]) with the range each source's current placement allows; an empty
    // intersection sends the loop straight back to v - 1.
    auto open = [&](int v) {
        int lo = 0, hi = plan.D[v];
        for (int s = 0; s < plan.srcNum[v]; s++) {
            int p = pos[plan.srcVar[v][s]];
            lo = std::max(lo, plan.srcLow[v][s][p]);
            hi = std::min(hi, plan.srcHigh[v][s][p]);
        }
        // One below lo, because the loop increments before use.
        pos[v] = lo - 1;
        end[v] = hi;
    };
    open(0);
    int v = 0;
    while (v >= 0) {
        // Exhausted: the previous variable takes its next placement; leaving variable 0 ends the
        // walk.
        if (++pos[v] >= end[v]) {
            v--;
            continue;
        }
        const int p = pos[v];
        bool feasible = true;
        // Tests attached to v name only variables up to v, all of which are placed by now.
        for (int c = 0; c < plan.checkNum[v]; c++) {
            int from = pos[plan.checkFrom[v][c]];
            int to = pos[plan.checkTo[v][c]];
            if (to < plan.checkLow[v][c][from] || to >= plan.checkHigh[v][c][from]) {
                feasible = false;
                break;
            }
        }
        if (!feasible) continue;
        sum[v + 1] = sum[v] + (plan.weight[v] ? plan.weight[v][p] : 0);
        lSum[v + 1] = lSum[v] + (plan.lWeight[v] ? plan.lWeight[v][p] : 0);
        rSum[v + 1] = rSum[v] + (plan.rWeight[v] ? plan.rWeight[v][p] : 0);
        // Anchors precede own cores, so every combination of one anchor tuple follows this call
        // without a break; alignInner restarts its minimum here.
        if (v == A - 1) onTuple(static_cast<long>(sum[A]));
        if (v == V - 1) {
            // sum[A] is fixed once the anchors are placed; own cores add nothing to the block's
            // own address.
            onCombo(pos, static_cast<long>(sum[A]), static_cast<long>(lSum[V]),
                    static_cast<long>(rSum[V]));
            continue;
        }
        open(++v);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// COMPUTINGBLOCK

COMPUTINGBLOCK::COMPUTINGBLOCK()
    : depth(0),
      lchild(nullptr),
      rchild(nullptr),
      lCore(0),
      rCore(0),
      anchorNum(0),
      ownCoreNum(0),
      coreIndex(-1),
      scoreArray(nullptr),
      score_array_size(0),
      posArray(nullptr),
      owner(nullptr),
      addressed(false),
      busy(false) {
    // The address tables are filled by CalcAnchorWeight, row by row as used.
    for (int i = 0; i < 2 * MaxAnchors; i++) {
        anchors[i] = 0;
        // -1 marks a variable that is not an anchor of that child.
        lchildIndex[i] = rchildIndex[i] = -1;
    }
    for (int j = 0; j < MaxAnchors; j++) {
        ownCoreNeighbours[j][0] = ownCoreNeighbours[j][1] = -1;
        lchildSlot[j] = rchildSlot[j] = -1;
    }
    leafNeighbours[0] = leafNeighbours[1] = -1;
}

COMPUTINGBLOCK::~COMPUTINGBLOCK() {
    delete[] scoreArray;
    delete[] posArray;
}

int COMPUTINGBLOCK::domainOf(int core) const { return owner->domainSize[core]; }

const int* COMPUTINGBLOCK::rangeTable(int from, int to, int side) const {
    const int* table = owner->coreAlignRanges[from][to][side];
    if (table == nullptr)
        fatalError("block %d-%d: no placement ranges from core %d to core %d were given\n", lCore,
                   rCore, from, to);
    return table;
}

// Clamped to [0, domainOf(to)); the range can still come out empty, with lo >= hi.
void COMPUTINGBLOCK::rangeOf(int from, int to, int p, int* lo, int* hi) const {
    *lo = std::max(rangeTable(from, to, 0)[p], 0);
    *hi = std::min(rangeTable(from, to, 1)[p], domainOf(to));
}

float COMPUTINGBLOCK::pairEnergy(int a, int pa, int b, int pb) const {
    // Each pair table is kept with the lower core first, entry pa * domainSize(b) + pb; a missing
    // table counts as energy 0.
    if (a > b) {
        std::swap(a, b);
        std::swap(pa, pb);
    }
    const float* table = owner->interactionScore[a][b];
    return table ? table[static_cast<long>(pa) * domainOf(b) + pb] : 0.0f;
}

const float* COMPUTINGBLOCK::singleTable(int core) const {
    const float* table = owner->singleScore[core];
    if (table == nullptr)
        fatalError("block %d-%d: no single energies were given for core %d\n", lCore, rCore, core);
    return table;
}

long COMPUTINGBLOCK::Address(const int* placements) const {
    long address = 0;
    // The same sum enumerate builds; placements are indexed by anchor position, not by core.
    for (int k = 0; k < anchorNum; k++) address += anchorWeight[k][placements[k]];
    return address;
}

void COMPUTINGBLOCK::inconsistentAnchors() const {
    auto lo = [](const COMPUTINGBLOCK* b) { return b ? b->lCore : -1; };
    auto hi = [](const COMPUTINGBLOCK* b) { return b ? b->rCore : -1; };
    perror("inconsistent anchors between parent and its two children!");
    perrorf("parent:%d-%d,lchild=%d-%d,rchild=%d-%d\n", lCore, rCore, lo(lchild), hi(lchild),
            lo(rchild), hi(rchild));
    exitFatal();
}

void COMPUTINGBLOCK::ArrangeAnchors() {
    const int A = anchorNum;
    // Everything is rebuilt from scratch, so the method may run again after the anchors change.
    ownCoreNum = 0;
    coreIndex = -1;
    leafNeighbours[0] = leafNeighbours[1] = -1;
    for (int i = 0; i < 2 * MaxAnchors; i++) lchildIndex[i] = rchildIndex[i] = -1;
    for (int j = 0; j < MaxAnchors; j++) {
        ownCoreNeighbours[j][0] = ownCoreNeighbours[j][1] = -1;
        lchildSlot[j] = rchildSlot[j] = -1;
    }

    if (depth == 0) {
        // A leaf: its core is one of its anchors, or lies between two of them.
        for (int k = 1; k < A; k++)
            if (anchors[k] == anchors[k - 1]) inconsistentAnchors();
        for (int k = 0; k < A; k++)
            if (anchors[k] == lCore) {
                coreIndex = k;
                return;
            }
        int i = 0;
        while (i < A && anchors[i] < lCore) i++;
        if (A > 0) {
            leafNeighbours[0] = i - 1;
            leafNeighbours[1] = i < A ? i : -1;
        }
        return;
    }

    if (lchild == nullptr || rchild == nullptr)
        fatalError("block %d-%d is an inner block without two children\n", lCore, rCore);
    // How often each core is an anchor of the block, of lchild and of rchild.
    unsigned char inBlock[MaxCores] = {}, inLeft[MaxCores] = {}, inRight[MaxCores] = {};
    for (int k = 0; k < A; k++) inBlock[anchors[k]]++;
    for (int k = 0; k < lchild->anchorNum; k++) inLeft[lchild->anchors[k]]++;
    for (int k = 0; k < rchild->anchorNum; k++) inRight[rchild->anchors[k]]++;

    int left = 0, right = 0, k = 0;
    for (int core = 0; core < MaxCores; core++) {
        if (inBlock[core] > 1 || inLeft[core] > 1 || inRight[core] > 1) inconsistentAnchors();
        // 4 if the block has the core, plus 1 for the left child and 2 for the right. Code 3, in
        // both children but not in the block, is an own core that this block chooses. Codes 5 to 7
        // are block anchors passed down. Any other mix, such as a block anchor no child has or a
        // core only one child has, is inconsistent.
        const int code = 4 * inBlock[core] + inLeft[core] + 2 * inRight[core];
        switch (code) {
            case 0:
                break;
            case 3: {
                const int v = A + ownCoreNum;
                if (v >= MaxAnchors)
                    fatalError("block %d-%d has more than %d anchors and own cores\n", lCore,
                               rCore, MaxAnchors);
                // Own cores follow the A anchors in increasing core order and become variables A,
                // A + 1 and so on.
                anchors[v] = core;
                lchildIndex[v] = left++;
                rchildIndex[v] = right++;
                ownCoreNum++;
                break;
            }
            // Cores are visited in increasing order and every anchor list is sorted, so k, left
            // and right are the core's positions in the block's and children's lists.
            case 5: lchildIndex[k++] = left++; break;
            case 6: rchildIndex[k++] = right++; break;
            case 7:
                lchildIndex[k] = left++;
                rchildIndex[k++] = right++;
                break;
            default:
                inconsistentAnchors();
        }
    }

    const int V = A + ownCoreNum;
    int lSlot = 0, rSlot = 0;
    for (int v = 0; v < V; v++) {
        lchildSlot[v] = lchildIndex[v] >= 0 ? lSlot++ : -1;
        rchildSlot[v] = rchildIndex[v] >= 0 ? rSlot++ : -1;
    }
    for (int j = 0; j < ownCoreNum; j++) {
        const int own = anchors[A + j];
        int lower = -1, upper = -1;
        // Only anchors and earlier own cores count, so a neighbour is placed before the own core.
        // With anchors {2, 9} and own cores {4, 6}, core 4 gets 2 and 9, and core 6 gets 4 and 9.
        for (int v = 0; v < A + j; v++) {
            if (anchors[v] < own && (lower < 0 || anchors[v] > anchors[lower])) lower = v;
            if (anchors[v] > own && (upper < 0 || anchors[v] < anchors[upper])) upper = v;
        }
        ownCoreNeighbours[j][0] = lower;
        ownCoreNeighbours[j][1] = upper;
    }
}

// Gives each feasible anchor tuple (each placement within the range its predecessor allows) its
// rank in lexicographic order as an address, computed as a sum of one weight per anchor.
void COMPUTINGBLOCK::CalcAnchorWeight() {
    if (owner == nullptr || owner->domainSize == nullptr)
        fatalError("block %d-%d: the domain sizes of the cores were not given\n", lCore, rCore);
    const int A = anchorNum;
    int D[MaxAnchors] = {};
    for (int k = 0; k < A; k++) {
        D[k] = domainOf(anchors[k]);
        printf("anchor=%d, domainSize=%d\n", anchors[k], D[k]);
        // Each weight and count row holds MaxPlacements entries.
        if (D[k] < 0 || D[k] > MaxPlacements)
            fatalError("block %d-%d: anchor %d has %d placements; an anchor may have 0 to %d\n",
                       lCore, rCore, anchors[k], D[k], MaxPlacements);
    }
    addressed = false;
    // Without anchors there is one empty tuple, at address 0.
    if (A == 0) {
        score_array_size = 1;
        addressed = true;
        return;
    }
    for (int k = 0; k < A; k++) {
        std::fill(tupleCount[k], tupleCount[k] + MaxPlacements, 0);
        std::fill(tuplePrefix[k], tuplePrefix[k] + MaxPlacements, 0);
        std::fill(anchorWeight[k], anchorWeight[k] + MaxPlacements, 0);
    }
    auto tooLarge = [this]() {
        fatalError("block %d-%d: the score array would hold more than %d entries\n", lCore, rCore,
                   INT_MAX);
    };

    // Placements that some feasible prefix reaches. Unreached placements of the
    // anchors before the last get no completions counted: they never occur in a
    // feasible tuple, and leaving them out keeps every count and prefix within the
    // number of feasible tuples. (The last anchor's row counts 1 per placement, so that
    // its prefix is its placement, as its weight is.)
    bool reached[MaxAnchors][MaxPlacements];
    for (int p = 0; p < D[0]; p++) reached[0][p] = true;
    // Difference array: each reached placement of anchor k adds 1 over [lo, hi) of anchor k + 1,
    // and a positive running sum marks q as reached.
    for (int k = 0; k + 1 < A; k++) {
        int diff[MaxPlacements + 1] = {};
        for (int p = 0; p < D[k]; p++) {
            if (!reached[k][p]) continue;
            int lo, hi;
            rangeOf(anchors[k], anchors[k + 1], p, &lo, &hi);
            if (lo < hi) {
                diff[lo]++;
                diff[hi]--;
            }
        }
        int running = 0;
        for (int q = 0; q < D[k + 1]; q++) reached[k + 1][q] = (running += diff[q]) > 0;
    }

    // tupleCount[k][p] is the number of feasible completions from anchor k at placement p.
    for (int p = 0; p < D[A - 1]; p++) tupleCount[A - 1][p] = 1;
    for (int k = A - 2; k >= 0; k--) {
        long long below[MaxPlacements + 1];  // sums of row k + 1 over placements < q
        below[0] = 0;
        // below holds prefix sums of the next row, so counting the range [lo, hi) takes one
        // subtraction.
        for (int q = 0; q < D[k + 1]; q++) below[q + 1] = below[q] + tupleCount[k + 1][q];
        for (int p = 0; p < D[k]; p++) {
            if (!reached[k][p]) continue;
            int lo, hi;
            rangeOf(anchors[k], anchors[k + 1], p, &lo, &hi);
            long long count = lo < hi ? below[hi] - below[lo] : 0;
            if (count > INT_MAX) tooLarge();
            tupleCount[k][p] = static_cast<int>(count);
        }
    }
    for (int k = 0; k < A; k++) {
        long long prefix = 0;
        for (int p = 0; p < D[k]; p++) {
            // tuplePrefix[k][p] counts the completions from anchor k whose placement lies below p.
            tuplePrefix[k][p] = static_cast<int>(prefix);
            prefix += tupleCount[k][p];
            if (prefix > INT_MAX) tooLarge();
        }
    }
    // size is the whole of row 0, the number of feasible tuples.
    const long size =
        D[0] > 0 ? static_cast<long>(tuplePrefix[0][D[0] - 1]) + tupleCount[0][D[0] - 1] : 0;

    // A low bound at or past the end of the next anchor's placements reads as 0.
    for (int k = 0; k + 1 < A; k++)
        for (int p = 0; p < D[k]; p++) {
            int lo, hi;
            rangeOf(anchors[k], anchors[k + 1], p, &lo, &hi);
            const int next = lo < D[k + 1] ? tuplePrefix[k + 1][lo] : 0;
            // The weight takes off the prefix at the next anchor's lowest allowed placement, so
            // the next anchor adds only the tuples it skips within its range. For two anchors of 2
            // and 3 placements, with ranges [0, 2) and [1, 3): size 4, weights {0, 1} and {0, 1,
            // 2}, so (0,0), (0,1), (1,1) and (1,2) get 0 to 3.
            anchorWeight[k][p] = tuplePrefix[k][p] - next;
        }
    for (int p = 0; p < D[A - 1]; p++) anchorWeight[A - 1][p] = p;

    // The tuple of last placements must have the last address.
    long lastIndex = 0;
    for (int k = 0; k < A; k++) {
        if (D[k] == 0) {
            lastIndex = -1;
            break;
        }
        lastIndex += anchorWeight[k][D[k] - 1];
    }
    printf("score_array_size=%ld,lastIndex=%ld\n", size, lastIndex);
    if (lastIndex + 1 != size) {
        perror("inconsistent anchorIndex!\n");
        exitFatal();
    }
    score_array_size = static_cast<int>(size);
    addressed = true;
}

void COMPUTINGBLOCK::createScoreArray() {
    delete[] scoreArray;
    scoreArray = new (std::nothrow) float[std::max(score_array_size, 1)];
    if (scoreArray == nullptr)
        fatalError("out of memory for the score array of block %d-%d (%d entries)\n", lCore, rCore,
                   score_array_size);
    // At least one element is allocated; every entry starts impossible, so a tuple that no
    // combination reaches stays impossible.
    std::fill(scoreArray, scoreArray + score_array_size, kImpossible);
}

void COMPUTINGBLOCK::createPosArray(long entries) {
    delete[] posArray;
    posArray = nullptr;
    // A negative count converts to a huge unsigned value and is fatal here as well.
    if (static_cast<unsigned long>(entries) > SIZE_MAX / sizeof(short))
        fatalError("out of memory for the placement table of block %d-%d (%ld entries)\n", lCore,
                   rCore, entries);
    posArray = new (std::nothrow) short[std::max(entries, 1L)];
    if (posArray == nullptr)
        fatalError("out of memory for the placement table of block %d-%d (%ld entries)\n", lCore,
                   rCore, entries);
    // -1 means no placement; ExtractAlignment treats it as no valid alignment.
    std::fill(posArray, posArray + entries, static_cast<short>(-1));
}

void COMPUTINGBLOCK::releaseChildren() {
    // Only this block's alignInner reads the children's scores; their posArrays stay for the
    // extraction. The comparison keeps one array from being freed twice.
    delete[] lchild->scoreArray;
    lchild->scoreArray = nullptr;
    if (rchild != lchild) {
        delete[] rchild->scoreArray;
        rchild->scoreArray = nullptr;
    }
}

void COMPUTINGBLOCK::alignChildren() {
    lchild->Align();
    rchild->Align();
}

void COMPUTINGBLOCK::Align() {
    VisitGuard guard(busy, lCore, rCore);
    // The addresses index the score array, so Initialize must have run.
    if (!addressed)
        fatalError("block %d-%d has no address tables: initialize the blocks before aligning\n",
                   lCore, rCore);
    createScoreArray();
    if (depth != 0)
        BlockAlign();
    else
        CoreAlign();
}

void COMPUTINGBLOCK::planAnchorChain(Plan& plan) const {
    const int A = anchorNum;
    plan.A = plan.V = A;
    // Each anchor after the first takes its range from the one before, the same feasibility
    // CalcAnchorWeight counted.
    for (int k = 0; k < A; k++) {
        plan.D[k] = domainOf(anchors[k]);
        plan.weight[k] = anchorWeight[k];
        if (k > 0) {
            plan.srcNum[k] = 1;
            plan.srcVar[k][0] = k - 1;
            plan.srcLow[k][0] = rangeTable(anchors[k - 1], anchors[k], 0);
            plan.srcHigh[k][0] = rangeTable(anchors[k - 1], anchors[k], 1);
        }
    }
}

void COMPUTINGBLOCK::CoreAlign() {
    if (anchorNum == 0) {
        perror("core block no anchor!\n");
        exitFatal();
    }
    // The core is not an anchor, so its placement must be chosen, not given.
    if (coreIndex == -1) {
        FirstCoreAlign();
        return;
    }
    printf("CoreAlign for %d-%d\n", lCore, rCore);
    printf("CoreAlign:after build index_base,coreIndex=%d\n", coreIndex);

    const int A = anchorNum;
    const int j = coreIndex;
    const int core = anchors[j];
    Plan plan;
    planAnchorChain(plan);
    const float* single = singleTable(core);
    // Pair tables with the other anchors, in anchor order: entry at
    // p(lower core) x domainSize(higher core) + p(higher core).
    const float* pairTable[MaxAnchors];
    int stride[MaxAnchors];
    for (int m = 0; m < A; m++) {
        if (m == j) continue;
        const int lo = std::min(anchors[m], core), hi = std::max(anchors[m], core);
        pairTable[m] = owner->interactionScore[lo][hi];
        // Pair tables keep the lower core first, so the stride is the domain size of the higher
        // core.
        stride[m] = domainOf(hi);
    }

    enumerate(
        plan, [](long) {},
        [&](const int* pos, long address, long, long) {
            const int pj = pos[j];
            double energy = 0.0;
            for (int m = 0; m < A; m++) {
                if (m == j || pairTable[m] == nullptr) continue;
                const float term = m < j ? pairTable[m][static_cast<long>(pos[m]) * stride[m] + pj]
                                         : pairTable[m][static_cast<long>(pj) * stride[m] + pos[m]];
                // Any impossible term leaves this tuple at kImpossible.
                if (term >= kImpossible) return;
                energy += term;
            }
            if (single[pj] >= kImpossible) return;
            energy += single[pj];
            const float stored = static_cast<float>(energy);
            // A sum that rounds to kImpossible in single precision is also left impossible.
            if (stored < kImpossible) scoreArray[address] = stored;
        });
}

void COMPUTINGBLOCK::FirstCoreAlign() {
    if (anchorNum == 0) {
        perror("core block no anchor!\n");
        exitFatal();
    }
    printf("firstCoreAlign for %d-%d\n", lCore, rCore);
    // One chosen placement per anchor tuple, at the tuple's address.
    createPosArray(score_array_size);

    const int A = anchorNum;
    const int core = lCore;
    const int size = domainOf(core);
    // Placements are stored as short.
    if (size < 0 || size > SHRT_MAX)
        fatalError("block %d-%d: core %d has %d placements; a leaf's core may have 0 to %d\n",
                   lCore, rCore, core, size, SHRT_MAX);
    Plan plan;
    planAnchorChain(plan);
    const float* single = singleTable(core);
    const float* pairTable[MaxAnchors];
    bool anchorBelow[MaxAnchors];
    int stride[MaxAnchors];
    for (int k = 0; k < A; k++) {
        anchorBelow[k] = anchors[k] < core;
        pairTable[k] = anchorBelow[k] ? owner->interactionScore[anchors[k]][core]
                                      : owner->interactionScore[core][anchors[k]];
        stride[k] = anchorBelow[k] ? size : domainOf(anchors[k]);
    }
    // Ranges of the core from its neighbour anchors.
    const int* neighbourLow[2] = {nullptr, nullptr};
    const int* neighbourHigh[2] = {nullptr, nullptr};
    // Candidates must lie in the ranges that both neighbouring anchors allow; a leaf without
    // neighbours tries every placement.
    for (int s = 0; s < 2; s++)
        if (leafNeighbours[s] >= 0) {
            neighbourLow[s] = rangeTable(anchors[leafNeighbours[s]], core, 0);
            neighbourHigh[s] = rangeTable(anchors[leafNeighbours[s]], core, 1);
        }

    enumerate(
        plan, [](long) {},
        [&](const int* pos, long address, long, long) {
            int t0 = 0, t1 = size;
            for (int s = 0; s < 2; s++)
                if (neighbourLow[s] != nullptr) {
                    const int p = pos[leafNeighbours[s]];
                    t0 = std::max(t0, neighbourLow[s][p]);
                    t1 = std::min(t1, neighbourHigh[s][p]);
                }
            double best = kImpossible;
            int bestT = -1;
            // Strict comparison keeps the lowest energy and, on ties, the smaller t.
            for (int t = t0; t < t1; t++) {
                double energy = 0.0;
                bool possible = true;
                for (int k = 0; k < A && possible; k++) {
                    if (pairTable[k] == nullptr) continue;
                    const float term =
                        anchorBelow[k] ? pairTable[k][static_cast<long>(pos[k]) * stride[k] + t]
                                       : pairTable[k][static_cast<long>(t) * stride[k] + pos[k]];
                    if (term >= kImpossible) possible = false;
                    energy += term;
                }
                if (!possible || single[t] >= kImpossible) continue;
                energy += single[t];
                if (energy < best && static_cast<float>(energy) < kImpossible) {
                    best = energy;
                    bestT = t;
                }
            }
            // With no possible placement the entries keep kImpossible and -1.
            if (bestT >= 0) {
                scoreArray[address] = static_cast<float>(best);
                posArray[address] = static_cast<short>(bestT);
            }
        });
}

void COMPUTINGBLOCK::alignInner() {
    const int A = anchorNum;
    const int O = ownCoreNum;
    Plan plan;
    plan.A = A;
    plan.V = A + O;
    // Every combination of anchors and own cores gives an address in each child, and the block
    // keeps, per anchor tuple, the lowest sum of the two child scores together with the own-core
    // placements that reach it.
    for (int v = 0; v < plan.V; v++) {
        plan.D[v] = domainOf(anchors[v]);
        plan.weight[v] = v < A ? anchorWeight[v] : nullptr;
        plan.lWeight[v] = lchildIndex[v] >= 0 ? lchild->anchorWeight[lchildIndex[v]] : nullptr;
        plan.rWeight[v] = rchildIndex[v] >= 0 ? rchild->anchorWeight[rchildIndex[v]] : nullptr;
    }
    auto addSource = [&](int v, int from) {
        int s = plan.srcNum[v]++;
        plan.srcVar[v][s] = from;
        plan.srcLow[v][s] = rangeTable(anchors[from], anchors[v], 0);
        plan.srcHigh[v][s] = rangeTable(anchors[from], anchors[v], 1);
    };
    // Anchors chain as in CalcAnchorWeight; each own core is bounded by both of its neighbours.
    for (int k = 1; k < A; k++) addSource(k, k - 1);
    for (int j = 0; j < O; j++)
        for (int s = 0; s < 2; s++)
            if (ownCoreNeighbours[j][s] >= 0) addSource(A + j, ownCoreNeighbours[j][s]);

    // Each child's anchor tuple must itself be feasible. Consecutive child anchors that
    // are consecutive block anchors, or an own core and its lower neighbour, are
    // already kept in range by the enumeration; every other pair is tested.
    auto addChecks = [&](const COMPUTINGBLOCK* child, const int* childIndex) {
        int varOf[MaxAnchors];
        for (int v = 0; v < plan.V; v++)
            if (childIndex[v] >= 0) varOf[childIndex[v]] = v;
        for (int i = 1; i < child->anchorNum; i++) {
            const int u = varOf[i - 1], w = varOf[i];
            // Consecutive block anchors are already linked as sources, and so is an own core with
            // its lower neighbour.
            if (u < A && w == u + 1) continue;
            if (w >= A && ownCoreNeighbours[w - A][0] == u) continue;
            // Attached to the later variable, the first point at which both placements are known.
            const int at = std::max(u, w);
            const int c = plan.checkNum[at]++;
            plan.checkFrom[at][c] = u;
            plan.checkTo[at][c] = w;
            plan.checkLow[at][c] = rangeTable(anchors[u], anchors[w], 0);
            plan.checkHigh[at][c] = rangeTable(anchors[u], anchors[w], 1);
        }
    };
    addChecks(lchild, lchildIndex);
    addChecks(rchild, rchildIndex);

    const float* left = lchild->scoreArray;
    const float* right = rchild->scoreArray;
    const long leftSize = lchild->score_array_size;
    const long rightSize = rchild->score_array_size;
    double best = kImpossible;
    enumerate(
        plan, [&](long) { best = kImpossible; },
        [&](const int* pos, long address, long l, long r) {
            if (l < 0 || l >= leftSize || r < 0 || r >= rightSize) return;
            const float el = left[l], er = right[r];
            if (el >= kImpossible || er >= kImpossible) return;
            const double energy = static_cast<double>(el) + er;
            if (energy < best && static_cast<float>(energy) < kImpossible) {
                best = energy;
                scoreArray[address] = static_cast<float>(energy);
                // The own-core placements are stored O per address, matching the size
                // createPosArray was given.
                for (int j = 0; j < O; j++)
                    posArray[static_cast<long>(O) * address + j] = static_cast<short>(pos[A + j]);
            }
        });
}

void COMPUTINGBLOCK::BlockAlign() {
    // All four paths align both children, combine, and then free the children's scores; only
    // blocks with own cores need a posArray.
    if (ownCoreNum == 0 && anchorNum == 0) return BlockAlign00();
    if (ownCoreNum == 0) return BlockAlign10();
    if (anchorNum == 0) return BlockAlign01();
    printf("start BlockAlign: lCore=%d,rCore=%d,depth=%d\n", lCore, rCore, depth);
    createPosArray(static_cast<long>(ownCoreNum) * score_array_size);
    alignChildren();
    alignInner();
    releaseChildren();
    printf("end BlockAlign: lCore=%d,rCore=%d,depth=%d\n", lCore, rCore, depth);
}

void COMPUTINGBLOCK::BlockAlign00() {
    perror("WARNING: no anchors and no child anchors!\n");
    alignChildren();
    alignInner();
    releaseChildren();
}

void COMPUTINGBLOCK::BlockAlign10() {
    printf("enter into BlockAlign10: lCore=%d,rCore=%d,depth=%d\n", lCore, rCore, depth);
    alignChildren();
    printf("BlockAlign10: After aligning two children\n");
    alignInner();
    releaseChildren();
    printf("end BlockAlign10: lCore=%d,rCore=%d,depth=%d\n", lCore, rCore, depth);
}

void COMPUTINGBLOCK::BlockAlign01() {
    printf("start BlockAlign01: lCore=%d,rCore=%d,depth=%d\n", lCore, rCore, depth);
    alignChildren();
    // Without anchors the only address is 0, so ownCoreNum entries are enough.
    createPosArray(ownCoreNum);
    alignInner();
    releaseChildren();
    printf("end BlockAlign01: lCore=%d,rCore=%d,depth=%d\n", lCore, rCore, depth);
}

// positions is indexed by core. The root's anchor placements must be set before the call, and each
// block sets the cores it decided before its children read them.
void COMPUTINGBLOCK::ExtractAlignment(short* positions) {
    VisitGuard guard(busy, lCore, rCore);
    printf("extract alignment:%d-%d:\n", lCore, rCore);
    // A leaf whose core is an anchor gets its placement from the parent's tuple.
    if (depth == 0 && coreIndex >= 0) return;
    if (!addressed)
        fatalError("block %d-%d has no address tables: initialize the blocks before extracting\n",
                   lCore, rCore);

    // The anchors' placements must form a feasible tuple, or no address names them.
    long address = 0;
    for (int k = 0; k < anchorNum; k++) {
        const int p = positions[anchors[k]];
        bool valid = p >= 0 && p < domainOf(anchors[k]);
        if (valid && k > 0) {
            int lo, hi;
            // The same range test that defines feasible tuples; no other tuple has an address.
            rangeOf(anchors[k - 1], anchors[k], positions[anchors[k - 1]], &lo, &hi);
            valid = lo <= p && p < hi;
        }
        if (!valid) {
            perrorf("no valid alignment for anchor %d (lCore=%d,rCore=%d)\n", anchors[k], lCore,
                    rCore);
            exitFatal();
        }
        address += anchorWeight[k][p];
    }

    if (depth != 0) {
        if (ownCoreNum > 0) {
            if (posArray == nullptr) {
                printf("null child pos pointer!\n");
                return;
            }
            for (int j = 0; j < ownCoreNum; j++) {
                const int own = anchors[anchorNum + j];
                const short p = posArray[static_cast<long>(ownCoreNum) * address + j];
                if (p < 0) noValidPlacement(own);
                positions[own] = p;
                printf("position of %d is set to %d\n", own, positions[own]);
            }
        }
        // Every anchor of the children is now placed, either as a block anchor or as an own core
        // set just above.
        if (lchild) lchild->ExtractAlignment(positions);
        if (rchild) rchild->ExtractAlignment(positions);
        return;
    }

    printf("score_array_size=%d address=%d\n", score_array_size, static_cast<int>(address));
    if (posArray == nullptr) {
        printf("null child pos pointer!\n");
        return;
    }
    if (posArray[address] < 0) noValidPlacement(lCore);
    positions[lCore] = posArray[address];
    printf("position of %d is set to %d \n", lCore, positions[lCore]);
}

// An address whose energy is impossible records no placement (-1) for the cores the
// block decides: such a core has no valid alignment, and the extraction ends as it
// does for an anchor without a placement.
[[noreturn]] void COMPUTINGBLOCK::noValidPlacement(int core) const {
    perrorf("no valid alignment for core %d (lCore=%d,rCore=%d)\n", core, lCore, rCore);
    exitFatal();
}

// ---------------------------------------------------------------------------
// CalcSegment

CalcSegment::CalcSegment() : blockNum(0), domainSize(nullptr) {
    for (int i = 0; i < COMPUTINGBLOCK::MaxCores; i++) {
        singleScore[i] = nullptr;
        for (int j = 0; j < COMPUTINGBLOCK::MaxCores; j++) {
            coreAlignRanges[i][j][0] = coreAlignRanges[i][j][1] = nullptr;
            interactionScore[i][j] = nullptr;
        }
    }
}

// Only the pointer is kept, as in the other Map methods, so the tables must stay valid while the
// blocks use them.
void CalcSegment::MapDomainSize(int* sizes) { domainSize = sizes; }

void CalcSegment::MapCoreAlignRanges(int* (*ranges)[COMPUTINGBLOCK::MaxCores][2]) {
    for (int i = 0; i < COMPUTINGBLOCK::MaxCores; i++)
        for (int j = 0; j < COMPUTINGBLOCK::MaxCores; j++)
            for (int s = 0; s < 2; s++) coreAlignRanges[i][j][s] = ranges ? ranges[i][j][s] : nullptr;
}

void CalcSegment::MapSingleScore(float** single) {
    for (int i = 0; i < COMPUTINGBLOCK::MaxCores; i++) singleScore[i] = single ? single[i] : nullptr;
}

void CalcSegment::MapInteractionScore(float* (*pair)[COMPUTINGBLOCK::MaxCores]) {
    for (int i = 0; i < COMPUTINGBLOCK::MaxCores; i++)
        for (int j = 0; j < COMPUTINGBLOCK::MaxCores; j++)
            interactionScore[i][j] = pair ? pair[i][j] : nullptr;
}

// Block k mirrors node k, so the root must be nodes[0]; child pointers are translated by position.
void CalcSegment::SetComputingBlocks(_PTREENODE* nodes, int n) {
    if (n < 0 || n > MaxBlocks)
        fatalError("a cut tree of %d nodes does not fit the %d computing blocks\n", n, MaxBlocks);
    if (n > 0 && nodes == nullptr) fatalError("no cut-tree nodes were given\n");
    auto validCore = [](int core) { return core >= 0 && core < COMPUTINGBLOCK::MaxCores; };
    for (int k = 0; k < n; k++) {
        const _PTREENODE& node = nodes[k];
        COMPUTINGBLOCK& block = blocks[k];
        // Arrays left from an earlier tree are freed, because the new tree may need other sizes.
        delete[] block.scoreArray;
        delete[] block.posArray;
        block.scoreArray = nullptr;
        block.posArray = nullptr;
        block.score_array_size = 0;
        block.addressed = false;
        block.busy = false;
        block.ownCoreNum = 0;
        block.coreIndex = -1;
        block.owner = this;
        block.depth = node.depth;
        block.lCore = node.lCore;
        block.rCore = node.rCore;
        if (!validCore(node.lCore) || !validCore(node.rCore))
            fatalError("cut-tree node %d: core range %d-%d lies outside cores 0..%d\n", k,
                       node.lCore, node.rCore, COMPUTINGBLOCK::MaxCores - 1);
        if (node.anchorNum < 0 || node.anchorNum > COMPUTINGBLOCK::MaxAnchors)
            fatalError("cut-tree node %d (cores %d-%d) has %d anchors; a block may have 0 to %d\n",
                       k, node.lCore, node.rCore, node.anchorNum, COMPUTINGBLOCK::MaxAnchors);
        block.anchorNum = node.anchorNum;
        for (int a = 0; a < node.anchorNum; a++) {
            if (!validCore(node.anchors[a]))
                fatalError("cut-tree node %d (cores %d-%d): anchor %d lies outside cores 0..%d\n", k,
                           node.lCore, node.rCore, node.anchors[a], COMPUTINGBLOCK::MaxCores - 1);
            block.anchors[a] = node.anchors[a];
        }
        // ArrangeAnchors matches cores visited in increasing order to anchor positions, so the
        // lists must be sorted.
        std::sort(block.anchors, block.anchors + block.anchorNum);

        const bool leftInside = inside(node.lchild, nodes, n);
        const bool rightInside = inside(node.rchild, nodes, n);
        block.lchild = leftInside ? &blocks[node.lchild - nodes] : nullptr;
        block.rchild = rightInside ? &blocks[node.rchild - nodes] : nullptr;
        if (node.depth != 0) {
            if (!leftInside || !rightInside)
                fatalError("cut-tree node %d (cores %d-%d) is an inner node without two children "
                           "among the tree's nodes\n",
                           k, node.lCore, node.rCore);
            // Longer loops through the child references are caught by VisitGuard during alignment.
            if (block.lchild == block.rchild || block.lchild == &block || block.rchild == &block)
                fatalError("cut-tree node %d (cores %d-%d) needs two children other than itself\n",
                           k, node.lCore, node.rCore);
        }
        printf("depth=%d,lCore=%d,rCore=%d,anchorNum=%d\n", block.depth, block.lCore, block.rCore,
               block.anchorNum);
    }
    blockNum = n;
}

void CalcSegment::Initialize() {
    for (int i = 0; i < blockNum; i++) {
        // A parent reads only the first anchorNum anchors of its children, which a child's
        // ArrangeAnchors never changes, so index order works.
        blocks[i].ArrangeAnchors();
        blocks[i].CalcAnchorWeight();
    }
}

void CalcSegment::Align() {
    // Blocks that the root cannot reach are never aligned.
    if (blockNum > 0) blocks[0].Align();
}

void CalcSegment::ExtractAlignment(short* positions) {
    if (blockNum > 0) blocks[0].ExtractAlignment(positions);
}

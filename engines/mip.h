// The integer-program front end: chooses one placement (domain index) per core
// so that the sum of single scores and of pair scores of linked cores is minimal,
// while every pair of linked cores takes compatible placements.
//
// A problem of n cores (at most 90) is given by pointers to the caller's tables:
// domain sizes, usable domain-index bounds, single and pair scores, compatible
// ranges and the link graph. Problems of at most 4 cores are solved by exhaustive
// enumeration; larger ones become an integer program with one x column in {0, 1}
// per core placement and one y column in [0, 1] per compatible placement pair of
// two linked cores, solved with COIN-OR (Clp, ClpPresolve, OsiClp, Cbc).
//
// Usage: new MIP4; set config; InitializeGraph; the Map operations; Initialize;
// Solve; GetScore / GetBranchNodeNum / GetAlignment; delete. Everything whose
// pointer MIP4 keeps must stay valid until the last Get.
//
// The model is built column by column (each column's rows ascending), which is
// the layout Clp keeps, and handed over without a transposed copy; MIP4 frees
// its own arrays as soon as the solver holds the model. Objective coefficients
// and bounds are checked before the solver sees them: a value that is not
// finite, or too large for the solver, ends the run naming the problem (label).
// When the relaxation of the presolved model is integral, its solution is the
// answer and no branch and bound is run (should the full model not accept it, the
// branch and bound decides after all); otherwise Cbc continues from it.
//
// Hyper edges add joint placements of sets of cores, scored by the block-wise
// alignment over a cut tree (CalcSegment): one h column in [0, 1] per chain of an
// edge, a chain being one placement per core of the edge, in the edge's core order,
// each compatible with the previous core's. Contract of a hyper edge e:
//   - edge_nodes are problem core indices, strictly ascending;
//   - its chains are numbered from 0 by an odometer over the edge's cores (the last
//     core fastest), and hScore_size[e] is their number; chain q scores
//     scores[e][q], and a score of 1e31 or more makes the chain impossible;
//   - the enumeration of small problems addresses the scores through the edge's head
//     block (MapHeadBlock): the sum over t of anchorWeight[t][placement of core t].
//     The head block's anchors are the edge's cores in order, and its address of a
//     chain is the chain's number; the model checks this whenever a head block is
//     given, and a mismatch is fatal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ClpSimplex;
class Config;
class COMPUTINGBLOCK;
struct _HypeEdge;

class MIP4 {
public:
    static const int MaxCoreNum = 90;
    // Largest magnitude of an objective coefficient or bound handed to the solver.
    static constexpr double SolverValueLimit = 1e15;
    // Tolerance within which a column of the relaxation counts as integral (Cbc's
    // default integer tolerance).
    static constexpr double IntegerTolerance = 1e-6;

    MIP4();
    ~MIP4();

    // Problem set-up, in the callers' order; InitializeGraph must come first.
    void InitializeGraph(int* coreIndex, int n);
    void MapDomainSize(int* domainSize);
    void MapScore(float** single, float* (*pair)[MaxCoreNum]);
    void MapCoreAlignRanges(int* (*ranges)[MaxCoreNum][2]);
    void MapLinkGraph(int (*linkGraph)[MaxCoreNum]);
    void MapDomainBoundary(int (*domainLU)[2]);
    void MapCrossOverGraph(int (*crossOverGraph)[MaxCoreNum]);
    void MapCutoff(float* cutoff);
    void MapCoreAlignBits(bool* (*coreAlignBits)[MaxCoreNum]);
    // Hyper edges: keeps the edges and the size array, copies num score-array
    // pointers; num at most 90. Must come before Initialize.
    void MapHypeGraph(_HypeEdge* edges, float** scores, int* sizes, int num);
    // One head block per hyper edge (its anchorWeight rows address the edge's scores).
    void MapHeadBlock(COMPUTINGBLOCK** blocks, int num);

    // Domain lengths (high - low) and their maximum.
    void CalcMaxDomainSize();
    // Lays out the columns, fills the y-index table and counts the capacities.
    // With no cores it does nothing and the object stays uninitialized.
    void Initialize();
    // Enumerates (at most 4 cores) or builds the model and solves it.
    void Solve();
    // Exhaustive search over the placements, used by Solve for small problems.
    void Enumerate();
    // Allocates and fills the model arrays (columns, rows, objective); Solve calls
    // it before BuildAndSolveIP, and tests call it to inspect the model.
    void BuildModel();
    // Ends the run (fatal, naming the label, the value and its column or row) when
    // an objective coefficient or bound of the built model is not finite or not
    // below SolverValueLimit in magnitude.
    void CheckSolverInput() const;
    // The same for the scores an enumeration reads: a single or pair score that is
    // not finite, or a hyper-edge score that is NaN or minus infinity, ends the run.
    void CheckEnumerationInput() const;
    // Hands the built model to COIN-OR and reads the selected x columns back.
    void BuildAndSolveIP();
    // The full linear model, loaded from the built arrays (which it frees), its x
    // columns marked integer; BuildAndSolveIP's first step.
    std::unique_ptr<ClpSimplex> LoadSolverModel();
    // Solves the loaded full model: presolve, the relaxation, then either the
    // integral-root shortcut (when allowed) or Cbc's branch and bound, postsolve and
    // the final solve of the full model with its x columns held. Returns the final
    // solve's status; shortcutTaken tells which road was taken. A shortcut whose
    // final solve fails leaves the x bounds of the model as they were.
    int SolveFullModel(ClpSimplex& model, bool shortcutAllowed, bool* shortcutTaken);
    // An empty solver model with the system's settings (log level, time limit,
    // minimisation).
    std::unique_ptr<ClpSimplex> NewSolverModel() const;
    // A new solver model with the problem of model (matrix, bounds, objective,
    // integer columns) and none of its solution.
    std::unique_ptr<ClpSimplex> FreshCopy(const ClpSimplex& model) const;
    // Frees the model arrays.
    void FreeModel();
    // Names the problem in fatal messages: the engine, the template and the query.
    void SetLabel(const char* engine, const char* templateName, const char* queryName);

    // Chosen domain index of each core into out[0..n-1]; false when the last solve
    // found no assignment or did not select exactly one x column per core.
    bool GetAlignment(int* out);
    float GetScore() const { return score; }
    int GetBranchNodeNum() const { return branchNodeNum; }

    // True when cores i and j are linked (link graph entry above 0).
    bool IsLinked(int i, int j) const;
    // Compatible set R(i, j, k) of core j for placement k of core i, clipped to
    // core j's usable bounds: [*lo, *hi), empty when *lo >= *hi.
    void CompatibleRange(int i, int j, int k, int* lo, int* hi) const;
    // First y column of placement k of core i (low(i) <= k <= high(i)) for the
    // linked pair i < j; -1 for a pair without y columns.
    int YIndex(int i, int j, int k) const;

    // ---- fields ----
    Config* config;                               // set by the caller right after construction
    int coreNum;                                  // n
    int coreIndex[MaxCoreNum];                    // problem core -> caller's core index
    int domainLength[MaxCoreNum];                 // high(c) - low(c)
    int (*domainLU)[2];                           // caller's usable bounds [low, high) per problem core
    int domainSize[MaxCoreNum];                   // full domain size: stride of the pair score matrices
    int* coreAlignRanges[MaxCoreNum][MaxCoreNum][2];  // caller's low/high arrays per ordered pair
    int maxDomainLength;
    float* singleScore[MaxCoreNum];               // caller's single scores by domain index
    float* pairScore[MaxCoreNum][MaxCoreNum];     // i < j: entry (k, m) at k x domainSize(j) + m
    int (*crossOverGraph)[MaxCoreNum];            // kept, never read
    int (*linkGraph)[MaxCoreNum];                 // caller's link graph by problem core
    int colStart[MaxCoreNum + 1];                 // first x column of each core; [n] = x count
    // y-index table: for a linked pair i < j, yIndexOffset[i][j] is the offset in
    // yIndexTable of the pair's high(i) - low(i) + 1 entries (-1 for other pairs);
    // entry k - low(i) is the first y column of placement k of core i, the last
    // entry the first column after the pair.
    int yIndexOffset[MaxCoreNum][MaxCoreNum];
    std::vector<int> yIndexTable;
    int x_variable_num;
    int y_variable_num;
    int h_variable_num;                           // h columns
    int h_edge_num;                               // hyper edges
    int hStart[MaxCoreNum];                       // first h column of each hyper edge
    _HypeEdge* hypeEdges;                         // caller's hyper edges (kept)
    float* hScore[MaxCoreNum];                    // per edge: caller's scores by chain number
    int* hScore_size;                             // caller's number of scores per edge (kept)
    int maxHypeEdgeSize;                          // largest node_num among the hyper edges
    COMPUTINGBLOCK* headBlocks[MaxCoreNum];       // per edge: head block of its cut tree, or null
    bool initialized;

    // The model, column-ordered without gaps: column c holds the coefficients
    // startOfEachColumn[c] .. startOfEachColumn[c + 1] - 1, rows ascending. It
    // exists between BuildModel and FreeModel (or the hand-over to the solver);
    // the matrix arrays are allocated with new[] so that the solver's packed
    // matrix can take them over.
    std::vector<double> rowLB, rowUB;
    std::unique_ptr<int[]> startOfEachColumn;     // colNum + 1 entries
    std::unique_ptr<double[]> constraintCoeffs;   // coeffNum entries
    std::unique_ptr<int[]> constraintRows;        // coeffNum entries
    int rowNum;                                   // rows of the built model
    int maxRowNum;                                // row capacity counted by Initialize
    int coeffNum;                                 // coefficients of the built model
    int maxConstraintCoeffNum;                    // coefficient capacity counted by Initialize
    int colNum;                                   // x + y + h columns
    std::vector<double> objCoeffs, colLB, colUB;

    float score;                                  // objective of the last solve; 1e31 before any
    std::vector<int> selectedX;                   // x columns chosen by the last solver run, ascending
    float* cutoff;                                // kept, never read

    bool enumerated;                              // the last solve was an enumeration
    bool enumerationFound;                        // the enumeration found a feasible assignment
    int enumerationResult[MaxCoreNum];            // best enumerated domain index per core
    int branchNodeNum;                            // nodes of the last branch and bound; -1 before any
    // True when the last solver run went through Cbc's branch and bound, false when
    // the root relaxation was integral (or presolve found the model infeasible).
    bool branchAndBoundRun;
    // True when the caller reads the score (GetScore). When it does not, the final
    // solve after a branch and bound starts from the branch and bound's solution
    // instead of the relaxation's: holding the same x columns, it ends at the same
    // placements, in far fewer iterations, but the score may differ in its last
    // digits.
    bool scoreRead = true;
    // For tests: run the branch and bound even when the root relaxation is integral.
    bool alwaysBranchAndBound;
    // For tests: the shortcut holds its x columns at 2, outside their range, a
    // rounding that the full model does not accept, so that the fallback to the
    // branch and bound is taken.
    bool spoilShortcutRounding = false;
    std::string label;                            // names the problem in fatal messages
    // Called once the solver's model holds every score (after the rows are built,
    // before the solver runs): the caller may release its score arrays then, as
    // nothing reads them afterwards. Not called when the problem is enumerated.
    std::function<void()> scoresCopied;
    // Models of at least this many columns keep the solver's large arrays in the
    // heap (ArrangeHeap).
    static constexpr int LargeModelColumns = 100000;
    // How a large model's solve uses the C library's heap. Standard: arrays of up to
    // 32 MiB stay in the heap, larger ones are mapped afresh each time; the setting
    // stays for the rest of the process. HugePages, for models of at least
    // hugePageColumns columns (smaller ones take the standard road): for the solve,
    // every array stays in the heap and the heap keeps what is freed, and the space
    // the solve is expected to take is set aside at the top of the heap in one piece,
    // where the kernel can back it with 2 MiB pages (see KernelHugePageMode for when
    // it does); afterwards the standard setting is back, the advice is undone and the
    // heap is trimmed. HugePages cuts the time of the largest models (the joint model
    // of both chains of long queries) by about a third; its cost is memory in partly
    // used 2 MiB pages, tens of megabytes, which smaller models (and the chain models
    // of ip) would feel.
    enum class LargeModelHeap { Standard, HugePages };
    LargeModelHeap largeModelHeap = LargeModelHeap::Standard;
    int hugePageColumns = 1000000;  // tests may lower it

    // The kernel's transparent huge page mode, read once from
    // /sys/kernel/mm/transparent_hugepage/enabled. Always: the kernel backs the heap
    // with 2 MiB pages wherever it can without advice, so the set-aside space gets
    // them as it is touched; nothing is advised, as advice would change only how
    // hard the kernel tries (its defrag setting), and MADV_NOHUGEPAGE, the only undo
    // of MADV_HUGEPAGE, would forbid them there afterwards. Madvise: only advised
    // ranges get them, so the set-aside range is marked MADV_HUGEPAGE for the solve
    // and MADV_NOHUGEPAGE after it, which in this mode behaves as never advised.
    // Never (also when the kernel has no transparent huge pages): no space is set
    // aside and nothing is advised; the solve keeps its arrays in the heap all the
    // same, in 4 KiB pages.
    enum class HugePageMode { Always, Madvise, Never };
    static HugePageMode KernelHugePageMode();

    // The heap settings as MIP4 last made them (the C library cannot report its
    // own): the values last passed to mallopt (before MIP4 passes any, the
    // library's defaults, from which its mmap threshold adapts itself), and the
    // range that is marked MADV_HUGEPAGE, empty when none is. The sanitizer builds'
    // allocator ignores mallopt; the record holds what the code set all the same.
    struct HeapSettings {
        int mmapThreshold;
        int trimThreshold;
        int mmapMax;
        uintptr_t advisedStart;
        uintptr_t advisedEnd;
    };
    static HeapSettings CurrentHeapSettings();

    // Sets the heap up for one solve (ArrangeHeap) and puts it back (ReleaseHeap)
    // when it goes out of scope, however the solve ends.
    class HeapScope {
    public:
        explicit HeapScope(const MIP4& mip) : arranged_(mip.ArrangeHeap()) {}
        ~HeapScope() {
            if (arranged_) ReleaseHeap();
        }
        HeapScope(const HeapScope&) = delete;
        HeapScope& operator=(const HeapScope&) = delete;
        // True while the solve runs with the huge-page settings.
        bool hugePages() const { return arranged_; }

    private:
        const bool arranged_;
    };

private:
    // A full-model x column and the bounds it is held at (or was held at).
    struct Held {
        int column;
        double lower, upper;
    };
    MIP4(const MIP4&) = delete;
    MIP4& operator=(const MIP4&) = delete;
    // Large models: sets the C library's heap up for the solve (see largeModelHeap);
    // true when the huge-page settings were made and ReleaseHeap must follow.
    bool ArrangeHeap() const;
    // Ends a solve arranged for huge pages: the standard setting again, the huge-page
    // advice undone, and the heap's free memory given back.
    static void ReleaseHeap();
    // Validates the hyper edges against the problem (Initialize).
    void checkHypeEdges() const;
    // Number of chains of edge e (saturating above the int range).
    long long countChains(int e) const;
    // Builds the h columns of every hyper edge (BuildModel); edgeRowBase[e] is the
    // row of the first usable index of the edge's first core.
    void buildHypeEdgeColumns(const int* edgeRowBase, int* tmpIter);
    // Score of edge e for the current assignment cur (by problem core) in the
    // enumeration: 1e31 when the chain breaks the edge's ranges.
    double enumeratedEdgeScore(int e, const int* cur) const;
    int low(int c) const { return domainLU[c][0]; }
    int high(int c) const { return domainLU[c][1]; }
};

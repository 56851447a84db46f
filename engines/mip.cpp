#include "mip.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "ClpPresolve.hpp"
#include "ClpSimplex.hpp"
#include "CbcModel.hpp"
#include "CoinPackedMatrix.hpp"
#include "CompressedGraph.h"
#include "OsiClpSolverInterface.hpp"
#include "calcSegment.h"
#include "config.h"
#include "fatal.h"
#include "outOfMemory.h"

static_assert(sizeof(CoinBigIndex) == sizeof(int),
              "the row starts of the model are ints; COIN-OR must use int indices");

namespace {

// A hyper-edge score of 1e31 (single precision) or more makes its chain impossible.
const float kImpossible = 1e31f;

// Resizes a model array, reporting instead of throwing when memory runs out.
template <typename T>
bool allocateArray(std::vector<T>& array, int size, T value) {
    try {
        array.assign(static_cast<size_t>(std::max(size, 0)), value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Allocates a matrix array with new[], which the solver's packed matrix frees with
// delete[] once it has taken the array over; false when memory runs out.
template <typename T>
bool allocateMatrixArray(std::unique_ptr<T[]>& array, long size) {
    array.reset(new (std::nothrow) T[static_cast<size_t>(std::max(size, 1L))]);
    return array != nullptr;
}

}  // namespace

MIP4::MIP4()
    : config(nullptr),
      coreNum(0),
      domainLU(nullptr),
      maxDomainLength(0),
      crossOverGraph(nullptr),
      linkGraph(nullptr),
      x_variable_num(0),
      y_variable_num(0),
      h_variable_num(0),
      h_edge_num(0),
      hypeEdges(nullptr),
      hScore_size(nullptr),
      maxHypeEdgeSize(0),
      initialized(false),
      rowNum(0),
      maxRowNum(0),
      coeffNum(0),
      maxConstraintCoeffNum(0),
      colNum(0),
      score(1e31f),
      cutoff(nullptr),
      enumerated(false),
      enumerationFound(false),
      branchNodeNum(-1),
      branchAndBoundRun(false),
      alwaysBranchAndBound(false) {
    for (int i = 0; i < MaxCoreNum; i++) {
        coreIndex[i] = 0;
        domainLength[i] = 0;
        domainSize[i] = 0;
        singleScore[i] = nullptr;
        colStart[i] = 0;
        enumerationResult[i] = 0;
        hStart[i] = 0;
        hScore[i] = nullptr;
        headBlocks[i] = nullptr;
        for (int j = 0; j < MaxCoreNum; j++) {
            coreAlignRanges[i][j][0] = nullptr;
            coreAlignRanges[i][j][1] = nullptr;
            pairScore[i][j] = nullptr;
            yIndexOffset[i][j] = -1;
        }
    }
    colStart[MaxCoreNum] = 0;
}

MIP4::~MIP4() {}

void MIP4::InitializeGraph(int* coreIndexMap, int n) {
    if (n > MaxCoreNum)
        fatalError("MIP4: %d cores exceed the limit of %d cores\n", n, MaxCoreNum);
    coreNum = std::max(n, 0);
    for (int i = 0; i < coreNum; i++) {
        if (coreIndexMap[i] < 0 || coreIndexMap[i] >= MaxCoreNum)
            fatalError("MIP4: core index %d of problem core %d lies outside [0, %d)\n",
                       coreIndexMap[i], i, MaxCoreNum);
        coreIndex[i] = coreIndexMap[i];
    }
}

void MIP4::MapDomainSize(int* sizes) {
    for (int i = 0; i < coreNum; i++) domainSize[i] = sizes[coreIndex[i]];
}

void MIP4::MapScore(float** single, float* (*pair)[MaxCoreNum]) {
    for (int i = 0; i < coreNum; i++) {
        singleScore[i] = single[coreIndex[i]];
        for (int j = i + 1; j < coreNum; j++) pairScore[i][j] = pair[coreIndex[i]][coreIndex[j]];
    }
}

void MIP4::MapCoreAlignRanges(int* (*ranges)[MaxCoreNum][2]) {
    for (int i = 0; i < coreNum; i++)
        for (int j = 0; j < coreNum; j++) {
            if (i == j) continue;
            coreAlignRanges[i][j][0] = ranges[coreIndex[i]][coreIndex[j]][0];
            coreAlignRanges[i][j][1] = ranges[coreIndex[i]][coreIndex[j]][1];
        }
}

void MIP4::MapLinkGraph(int (*graph)[MaxCoreNum]) { linkGraph = graph; }

void MIP4::MapDomainBoundary(int (*bounds)[2]) { domainLU = bounds; }

void MIP4::MapCrossOverGraph(int (*graph)[MaxCoreNum]) { crossOverGraph = graph; }

void MIP4::MapCutoff(float* value) { cutoff = value; }

void MIP4::MapCoreAlignBits(bool* (*)[MaxCoreNum]) {}

void MIP4::MapHypeGraph(_HypeEdge* edges, float** scores, int* sizes, int num) {
    if (num < 0 || num > MaxCoreNum)
        fatalError("MIP4: %d hyper edges; at most %d are allowed\n", num, MaxCoreNum);
    hypeEdges = edges;
    hScore_size = sizes;
    h_edge_num = num;
    maxHypeEdgeSize = 0;
    for (int e = 0; e < num; e++) {
        hScore[e] = scores ? scores[e] : nullptr;
        maxHypeEdgeSize = std::max(maxHypeEdgeSize, edges ? edges[e].node_num : 0);
    }
}

void MIP4::MapHeadBlock(COMPUTINGBLOCK** blocks, int num) {
    if (num < 0 || num > MaxCoreNum)
        fatalError("MIP4: %d head blocks; at most %d are allowed\n", num, MaxCoreNum);
    for (int e = 0; e < num; e++) headBlocks[e] = blocks ? blocks[e] : nullptr;
}

void MIP4::checkHypeEdges() const {
    if (h_edge_num > 0 && (hypeEdges == nullptr || hScore_size == nullptr))
        fatalError("MIP4: hyper edges were given without their edges or score sizes\n");
    for (int e = 0; e < h_edge_num; e++) {
        const _HypeEdge& edge = hypeEdges[e];
        if (edge.node_num < 1 || edge.node_num > coreNum)
            fatalError("MIP4: hyper edge %d has %d cores; it may have 1 to %d\n", e,
                       edge.node_num, coreNum);
        for (int t = 0; t < edge.node_num; t++) {
            const int c = edge.edge_nodes[t];
            if (c < 0 || c >= coreNum || (t > 0 && c <= edge.edge_nodes[t - 1]))
                fatalError("MIP4: the cores of hyper edge %d must be distinct problem cores in "
                           "ascending order (core %d at position %d)\n",
                           e, c, t);
        }
        if (hScore_size[e] < 0)
            fatalError("MIP4: hyper edge %d has %d scores\n", e, hScore_size[e]);
        if (hScore_size[e] > 0 && hScore[e] == nullptr)
            fatalError("MIP4: hyper edge %d has no score array\n", e);
        const COMPUTINGBLOCK* block = headBlocks[e];
        if (block == nullptr) continue;
        if (!block->IsAddressed() || block->anchorNum != edge.node_num ||
            block->score_array_size != hScore_size[e])
            fatalError("MIP4: the head block of hyper edge %d does not address its %d cores and %d "
                       "scores\n",
                       e, edge.node_num, hScore_size[e]);
        for (int t = 0; t < edge.node_num; t++)
            if (high(edge.edge_nodes[t]) > COMPUTINGBLOCK::MaxPlacements)
                fatalError("MIP4: core %d of hyper edge %d has more placements than its head "
                           "block addresses\n",
                           edge.edge_nodes[t], e);
    }
}

long long MIP4::countChains(int e) const {
    const _HypeEdge& edge = hypeEdges[e];
    const int s = edge.node_num;
    // Chain suffixes starting from each usable index, last core first. The sums
    // hold only non-negative terms; a count too large for a double's exact range
    // means more chains than any score array holds.
    std::vector<size_t> offset(s + 1, 0);
    for (int t = 0; t < s; t++) offset[t + 1] = offset[t] + domainLength[edge.edge_nodes[t]];
    std::vector<double> suffix(offset[s], 0.0);
    for (int u = 0; u < domainLength[edge.edge_nodes[s - 1]]; u++) suffix[offset[s - 1] + u] = 1.0;
    for (int t = s - 2; t >= 0; t--) {
        const int a = edge.edge_nodes[t], b = edge.edge_nodes[t + 1];
        for (int u = low(a); u < high(a); u++) {
            int lo, hi;
            CompatibleRange(a, b, u, &lo, &hi);
            double sum = 0.0;
            for (int w = lo; w < hi; w++) sum += suffix[offset[t + 1] + w - low(b)];
            suffix[offset[t] + u - low(a)] = sum;
        }
    }
    double chains = 0.0;
    for (int u = 0; u < domainLength[edge.edge_nodes[0]]; u++) chains += suffix[u];
    return chains > 9e18 ? LLONG_MAX : static_cast<long long>(chains);
}

bool MIP4::IsLinked(int i, int j) const { return linkGraph != nullptr && linkGraph[i][j] > 0; }

void MIP4::CompatibleRange(int i, int j, int k, int* lo, int* hi) const {
    const int* lows = coreAlignRanges[i][j][0];
    const int* highs = coreAlignRanges[i][j][1];
    if (lows == nullptr || highs == nullptr)
        fatalError("MIP4: no compatible ranges were given for cores %d and %d\n", i, j);
    *lo = std::max(lows[k], low(j));
    *hi = std::min(highs[k], high(j));
}

int MIP4::YIndex(int i, int j, int k) const {
    int offset = yIndexOffset[i][j];
    return offset < 0 ? -1 : yIndexTable[offset + k - low(i)];
}

void MIP4::CalcMaxDomainSize() {
    if (domainLU == nullptr) fatalError("MIP4: the usable domain bounds were not given\n");
    maxDomainLength = 0;
    for (int c = 0; c < coreNum; c++) {
        if (low(c) < 0 || high(c) > domainSize[c])
            fatalError("MIP4: usable bounds [%d, %d) of core %d lie outside its %d placements\n",
                       low(c), high(c), c, domainSize[c]);
        domainLength[c] = std::max(high(c) - low(c), 0);
        maxDomainLength = std::max(maxDomainLength, domainLength[c]);
    }
}

void MIP4::Initialize() {
    if (coreNum <= 0) return;
    CalcMaxDomainSize();
    const int level = config ? config->debug_level : 0;

    colStart[0] = 0;
    for (int c = 0; c < coreNum; c++) colStart[c + 1] = colStart[c] + domainLength[c];
    x_variable_num = colStart[coreNum];

    // y columns of the linked pairs i < j; the table holds high(i) - low(i) + 1
    // entries per pair, sized by the actual domains.
    size_t tableSize = 0;
    for (int i = 0; i < coreNum; i++)
        for (int j = i + 1; j < coreNum; j++)
            if (IsLinked(i, j)) tableSize += static_cast<size_t>(domainLength[i]) + 1;
    yIndexTable.assign(tableSize, 0);

    long running = x_variable_num;
    long pairRows = 0;
    int offset = 0;
    for (int i = 0; i < coreNum; i++) {
        for (int j = 0; j < coreNum; j++) yIndexOffset[i][j] = -1;
        for (int j = i + 1; j < coreNum; j++) {
            if (!IsLinked(i, j)) continue;
            yIndexOffset[i][j] = offset;
            int* entry = &yIndexTable[offset];
            entry[0] = static_cast<int>(running);
            for (int k = low(i); k < high(i); k++) {
                int lo, hi;
                CompatibleRange(i, j, k, &lo, &hi);
                running += std::max(hi - lo, 0);
                if (running > 2000000000L)
                    fatalError("MIP4: the integer program has too many columns\n");
                entry[k - low(i) + 1] = static_cast<int>(running);
            }
            offset += domainLength[i] + 1;
            pairRows += domainLength[i] + domainLength[j];
        }
    }
    y_variable_num = static_cast<int>(running) - x_variable_num;

    // h columns, edge by edge.
    checkHypeEdges();
    long hypeRows = 0, hypeCoeffs = 0;
    for (int e = 0; e < h_edge_num; e++) {
        hStart[e] = static_cast<int>(running);
        running += hScore_size[e];
        if (running > 2000000000L) fatalError("MIP4: the integer program has too many columns\n");
        hypeRows += static_cast<long>(maxDomainLength) * hypeEdges[e].node_num;
        hypeCoeffs += (static_cast<long>(hScore_size[e]) + maxDomainLength) * hypeEdges[e].node_num;
    }
    h_variable_num = static_cast<int>(running) - x_variable_num - y_variable_num;
    colNum = static_cast<int>(running);

    long rows = coreNum + pairRows + hypeRows;
    long coeffs = x_variable_num + pairRows + 2L * y_variable_num + hypeCoeffs;
    if (rows + 1 > 2000000000L || coeffs > 2000000000L)
        fatalError("MIP4: the integer program has too many rows or coefficients\n");
    maxRowNum = static_cast<int>(rows) + 1;
    maxConstraintCoeffNum = static_cast<int>(coeffs);

    if (level > 0)
        printf("colNum=%d,y_variable_num=%d,h_variable_num=%d\n", colNum, y_variable_num,
               h_variable_num);

    rowNum = 0;
    enumerated = false;
    initialized = true;
}

void MIP4::Solve() {
    if (!initialized) {
        perror("please initialize MIP4 first!\n");
        return;
    }
    const char* who = label.empty() ? nullptr : label.c_str();
    if (coreNum <= 4 || (coreNum == 5 && maxHypeEdgeSize > 2)) {
        MemoryContext step(who, "enumerating the placements of %d cores", coreNum);
        CheckEnumerationInput();
        Enumerate();
        return;
    }
    // The model's size as Initialize counted it (the row capacity holds one row to
    // spare) names it in the messages.
    MemoryContext step(who, "building the integer program (%d columns, %d rows, %d coefficients)", colNum,
                       maxRowNum - 1, maxConstraintCoeffNum);
    BuildModel();
    if (scoresCopied) {
        // The scores now live in the model's objective: the caller's arrays are
        // released before the solver's own copies are made, which lowers the peak.
        std::fill(singleScore, singleScore + MaxCoreNum, nullptr);
        for (auto& row : pairScore) std::fill(row, row + MaxCoreNum, nullptr);
        scoresCopied();
    }
    MemoryContext solving(who, "solving the integer program (%d columns, %d rows, %d coefficients)", colNum, rowNum,
                          coeffNum);
    BuildAndSolveIP();
    FreeModel();
    initialized = false;
}

double MIP4::enumeratedEdgeScore(int e, const int* cur) const {
    const _HypeEdge& edge = hypeEdges[e];
    const COMPUTINGBLOCK* block = headBlocks[e];
    long long address = 0;
    for (int t = 0; t < edge.node_num; t++) {
        const int c = edge.edge_nodes[t];
        if (t > 0) {
            // A placement tuple outside the edge's chains has no score of its own.
            int lo, hi;
            CompatibleRange(edge.edge_nodes[t - 1], c, cur[edge.edge_nodes[t - 1]], &lo, &hi);
            if (cur[c] < lo || cur[c] >= hi) return kImpossible;
        }
        address += block->anchorWeight[t][cur[c]];
    }
    if (address < 0 || address >= hScore_size[e])
        fatalError("MIP4: hyper edge %d: address %lld lies outside its %d scores\n", e, address,
                   hScore_size[e]);
    const float score = hScore[e][address];
    return score >= kImpossible ? kImpossible : score;
}

void MIP4::Enumerate() {
    enumerated = true;
    enumerationFound = false;
    const int n = coreNum;
    // Hyper edges enter when their last core is assigned.
    std::vector<std::vector<int>> edgesEndingAt(n);
    for (int e = 0; e < h_edge_num; e++) {
        if (headBlocks[e] == nullptr)
            fatalError("MIP4: hyper edge %d has no head block to address its scores\n", e);
        edgesEndingAt[hypeEdges[e].edge_nodes[hypeEdges[e].node_num - 1]].push_back(e);
    }
    int cur[MaxCoreNum];
    int end[MaxCoreNum];
    double partial[MaxCoreNum];
    double best = 0.0;

    // Depth-first in lexicographic order, the last core advancing fastest; only
    // the previous core restricts a core's range.
    int c = 0;
    cur[0] = low(0) - 1;
    end[0] = high(0);
    while (c >= 0) {
        if (++cur[c] >= end[c]) {
            c--;
            continue;
        }
        double sum = (c > 0 ? partial[c - 1] : 0.0);
        if (singleScore[c]) sum += singleScore[c][cur[c]];
        for (int a = 0; a < c; a++)
            if (IsLinked(a, c) && pairScore[a][c])
                sum += pairScore[a][c][cur[a] * domainSize[c] + cur[c]];
        bool possible = true;
        for (int e : edgesEndingAt[c]) {
            const double edgeScore = enumeratedEdgeScore(e, cur);
            if (edgeScore >= kImpossible) {
                possible = false;
                break;
            }
            sum += edgeScore;
        }
        if (!possible) continue;
        partial[c] = sum;
        if (c == n - 1) {
            if (!enumerationFound || sum < best) {
                enumerationFound = true;
                best = sum;
                for (int t = 0; t < n; t++) enumerationResult[t] = cur[t];
            }
            continue;
        }
        int lo, hi;
        CompatibleRange(c, c + 1, cur[c], &lo, &hi);
        c++;
        cur[c] = lo - 1;
        end[c] = hi;
    }
    if (enumerationFound) score = static_cast<float>(best);
}

void MIP4::BuildModel() {
    const int level = config ? config->debug_level : 0;
    if (level > 0)
        printf("colNum=%d,maxRowNum=%d,maxConstraintCoeffNum=%d\n", colNum, maxRowNum,
               maxConstraintCoeffNum);

    // Row layout: the one-placement rows, then per linked pair the rows of core i's
    // placements and those of core j's, then per hyper edge the rows of its cores.
    // rowBases[c] lists, ascending, the row of placement 0 (low(c) subtracted) of
    // every linking row block of core c, so that x(c, k) lies in rows c and
    // base + k of each block.
    std::vector<std::vector<int>> rowBases(static_cast<size_t>(coreNum));
    int rows = coreNum;
    for (int i = 0; i < coreNum; i++)
        for (int j = i + 1; j < coreNum; j++) {
            if (!IsLinked(i, j)) continue;
            rowBases[i].push_back(rows - low(i));
            rows += domainLength[i];
            rowBases[j].push_back(rows - low(j));
            rows += domainLength[j];
        }
    std::vector<int> edgeRowBase(static_cast<size_t>(h_edge_num) + 1, 0);
    long hypeCoeffs = 0;
    for (int e = 0; e < h_edge_num; e++) {
        edgeRowBase[e] = rows;
        const _HypeEdge& edge = hypeEdges[e];
        for (int t = 0; t < edge.node_num; t++) {
            const int c = edge.edge_nodes[t];
            rowBases[c].push_back(rows - low(c));
            rows += domainLength[c];
        }
        hypeCoeffs += static_cast<long>(hScore_size[e]) * edge.node_num;
    }
    long coeffs = 2L * y_variable_num + hypeCoeffs;
    for (int c = 0; c < coreNum; c++)
        coeffs += static_cast<long>(domainLength[c]) * (1 + static_cast<long>(rowBases[c].size()));
    if (rows >= maxRowNum || coeffs > maxConstraintCoeffNum)
        fatalError("MIP4: the model needs %d rows and %ld coefficients, more than the %d and %d "
                   "counted\n",
                   rows, coeffs, maxRowNum - 1, maxConstraintCoeffNum);

    // All eight arrays are allocated, then tested in this order.
    const bool allocated[8] = {
        allocateArray(objCoeffs, colNum, 0.0),
        allocateArray(colLB, colNum, 0.0),
        allocateArray(colUB, colNum, 1.0),
        allocateArray(rowLB, maxRowNum, 0.0),
        allocateArray(rowUB, maxRowNum, 0.0),
        allocateMatrixArray(startOfEachColumn, static_cast<long>(colNum) + 1),
        allocateMatrixArray(constraintCoeffs, coeffs),
        allocateMatrixArray(constraintRows, coeffs),
    };
    static const char* const outOfMemory[8] = {
        "out of memory for objCoeffs!\n",          "out of memory for colLB!\n",
        "out of memory for colUB!\n",              "out of memory for rowLB!\n",
        "out of memory for rowUB!\n",              "out of memory for startOfEachColumn!\n",
        "out of memory for constraintCoeffs!\n",   "out of memory for constraintRows!\n",
    };
    for (int a = 0; a < 8; a++)
        if (!allocated[a]) {
            perror(outOfMemory[a]);
            exitFatal();
        }
    rowNum = rows;
    for (int c = 0; c < coreNum; c++) rowLB[c] = rowUB[c] = 1.0;  // one placement per core

    int* starts = startOfEachColumn.get();
    double* coeff = constraintCoeffs.get();
    int* rowOf = constraintRows.get();
    int tmpIter = 0;
    coeffNum = 0;

    // x columns: their one-placement row (1), then one linking row per block (-1).
    for (int c = 0; c < coreNum; c++) {
        const std::vector<int>& bases = rowBases[c];
        for (int k = low(c); k < high(c); k++) {
            starts[tmpIter] = coeffNum;
            coeff[coeffNum] = 1.0;
            rowOf[coeffNum++] = c;
            for (int base : bases) {
                coeff[coeffNum] = -1.0;
                rowOf[coeffNum++] = base + k;
            }
            objCoeffs[tmpIter++] = singleScore[c] ? singleScore[c][k] : 0.0;
        }
    }

    // y columns of every linked pair i < j, each in the row of x(i, k) and in the
    // row of x(j, m).
    printf("constructing constraints between x and y...\n");
    int pairRow = coreNum;
    for (int i = 0; i < coreNum; i++)
        for (int j = i + 1; j < coreNum; j++) {
            if (!IsLinked(i, j)) continue;
            printf("begin construct constraints between core %d and %d...\n", i, j);
            printf("begin construct constraints between core %d and %d...domainLU[j][0]=%d, "
                   "domainLU[j][1]=%d\n",
                   i, j, low(j), high(j));
            printf("begin add y for i=%d j=%d...\n", i, j);
            const int baseI = pairRow - low(i);
            const int baseJ = pairRow + domainLength[i] - low(j);
            const float* pair = pairScore[i][j];
            for (int k = low(i); k < high(i); k++) {
                int lo, hi;
                CompatibleRange(i, j, k, &lo, &hi);
                for (int m = lo; m < hi; m++) {
                    starts[tmpIter] = coeffNum;
                    coeff[coeffNum] = 1.0;
                    rowOf[coeffNum++] = baseI + k;
                    coeff[coeffNum] = 1.0;
                    rowOf[coeffNum++] = baseJ + m;
                    objCoeffs[tmpIter++] = pair ? pair[k * domainSize[j] + m] : 0.0;
                }
            }
            pairRow += domainLength[i] + domainLength[j];
        }
    printf("constraints between x and y added\n");
    if (level > 0) printf("begin to process hype edge, h_edge_num=%d\n", h_edge_num);
    buildHypeEdgeColumns(edgeRowBase.data(), &tmpIter);

    if (tmpIter != colNum) {
        perror("tmpIter!=colNum\n");
        printf("colNum=%d tmpIter=%d\n", colNum, tmpIter);
        exitFatal();
    }
    starts[colNum] = coeffNum;
    if (coeffNum != coeffs)
        fatalError("MIP4: %d coefficients were built instead of %ld\n", coeffNum, coeffs);
}

void MIP4::buildHypeEdgeColumns(const int* edgeRowBase, int* tmpIter) {
    int* starts = startOfEachColumn.get();
    double* coeff = constraintCoeffs.get();
    int* rowOf = constraintRows.get();
    for (int e = 0; e < h_edge_num; e++) {
        const _HypeEdge& edge = hypeEdges[e];
        const int s = edge.node_num;
        const long long chains = countChains(e);
        if (chains != hScore_size[e]) {
            perror("hIter!=hScore_size[i]-1\n");
            printf("hIter=%lld hScore_size[%d]=%d\n", chains - 1, e, hScore_size[e]);
            exitFatal();
        }
        // Row of placement 0 (low subtracted) of each edge core's rows.
        int base[MaxCoreNum];
        int row = edgeRowBase[e];
        for (int t = 0; t < s; t++) {
            base[t] = row - low(edge.edge_nodes[t]);
            row += domainLength[edge.edge_nodes[t]];
        }

        // The chains, by an odometer over the edge's cores, the last fastest; each
        // chain's h column lies in the row of each of its placements.
        const float* scores = hScore[e];
        const COMPUTINGBLOCK* block = headBlocks[e];
        int cur[MaxCoreNum], end[MaxCoreNum];
        int q = 0;
        int t = 0;
        cur[0] = low(edge.edge_nodes[0]) - 1;
        end[0] = high(edge.edge_nodes[0]);
        while (t >= 0) {
            if (++cur[t] >= end[t]) {
                t--;
                continue;
            }
            if (t + 1 < s) {
                int lo, hi;
                CompatibleRange(edge.edge_nodes[t], edge.edge_nodes[t + 1], cur[t], &lo, &hi);
                t++;
                cur[t] = lo - 1;
                end[t] = hi;
                continue;
            }
            const int column = hStart[e] + q;
            starts[column] = coeffNum;
            long long address = 0;
            for (int k = 0; k < s; k++) {
                coeff[coeffNum] = 1.0;
                rowOf[coeffNum++] = base[k] + cur[k];
                if (block) address += block->anchorWeight[k][cur[k]];
            }
            if (block && address != q)
                fatalError("MIP4: hyper edge %d: chain %d has address %lld in its head block\n", e,
                           q, address);
            if (scores[q] >= kImpossible) {
                colUB[column] = 0.0;  // an impossible chain is never taken
                objCoeffs[(*tmpIter)++] = 0.0;
            } else {
                objCoeffs[(*tmpIter)++] = scores[q];
            }
            q++;
        }
    }
}

void MIP4::FreeModel() {
    std::vector<double>().swap(objCoeffs);
    std::vector<double>().swap(colLB);
    std::vector<double>().swap(colUB);
    std::vector<double>().swap(rowLB);
    std::vector<double>().swap(rowUB);
    startOfEachColumn.reset();
    constraintCoeffs.reset();
    constraintRows.reset();
}

void MIP4::SetLabel(const char* engine, const char* templateName, const char* queryName) {
    label = subjectLabel(engine, templateName, queryName);
}

void MIP4::CheckSolverInput() const {
    // Clp aborts the process (an assertion) on a cost of 1e25 or more, and takes a
    // bound of 1e30 or more for infinity. Presolve and the simplex add the costs of
    // columns together (every coefficient of the model is 1 or -1), so the limit
    // keeps ten orders of magnitude below the assertion: a sum of fewer than 1e10
    // costs, more than the model has columns, stays below it. A NaN fails the
    // comparison and is caught with the infinities.
    struct Array {
        const double* values;
        int count;
        const char* what;
        const char* index;
    };
    const Array arrays[] = {
        {objCoeffs.data(), colNum, "objective coefficient", "column"},
        {colLB.data(), colNum, "lower bound", "column"},
        {colUB.data(), colNum, "upper bound", "column"},
        {rowLB.data(), rowNum, "lower bound", "row"},
        {rowUB.data(), rowNum, "upper bound", "row"},
    };
    const char* name = label.empty() ? "MIP4" : label.c_str();
    for (const Array& array : arrays)
        for (int i = 0; i < array.count; i++) {
            const double value = array.values[i];
            if (std::fabs(value) < SolverValueLimit) continue;
            if (!std::isfinite(value))
                fatalErrorLogged(config, "%s: %s %g of %s %d is not finite\n", name, array.what,
                                 value, array.index, i);
            fatalErrorLogged(config,
                             "%s: %s %g of %s %d exceeds the solver's limit of %g in magnitude\n",
                             name, array.what, value, array.index, i, SolverValueLimit);
        }
}

void MIP4::CheckEnumerationInput() const {
    // The scores the enumeration may add up: every usable placement of a core, every
    // usable pair of placements of two linked cores, every chain of a hyper edge (of
    // which 1e31 or more, infinity included, makes the chain impossible).
    const char* name = label.empty() ? "MIP4" : label.c_str();
    for (int c = 0; c < coreNum; c++)
        for (int k = low(c); singleScore[c] && k < high(c); k++)
            if (!std::isfinite(singleScore[c][k]))
                fatalErrorLogged(config, "%s: single score %g of core %d at placement %d is not finite\n", name,
                                 singleScore[c][k], c, k);
    for (int i = 0; i < coreNum; i++)
        for (int j = i + 1; j < coreNum; j++) {
            if (!IsLinked(i, j) || !pairScore[i][j]) continue;
            for (int k = low(i); k < high(i); k++)
                for (int m = low(j); m < high(j); m++) {
                    const float v = pairScore[i][j][k * domainSize[j] + m];
                    if (!std::isfinite(v))
                        fatalErrorLogged(config,
                                         "%s: pair score %g of cores %d and %d at placements %d and %d is not "
                                         "finite\n",
                                         name, v, i, j, k, m);
                }
        }
    for (int e = 0; e < h_edge_num; e++)
        for (int q = 0; q < hScore_size[e]; q++) {
            const float v = hScore[e][q];
            if (std::isnan(v) || v == -INFINITY)
                fatalErrorLogged(config, "%s: score %g of chain %d of hyper edge %d is not finite\n", name, v, q, e);
        }
}

std::unique_ptr<ClpSimplex> MIP4::LoadSolverModel() {
    const int level = config ? config->debug_level : 0;
    std::unique_ptr<ClpSimplex> model = NewSolverModel();
    if (level > 2)
        printf("maximumIterations=%d maximumSeconds=%f\n", model->maximumIterations(),
               model->maximumSeconds());
    if (level > 1) printf("start to load problem....\n");
    {
        // The packed matrix takes the column arrays over without a copy; Clp keeps
        // one copy of its own, the same column-ordered matrix it would make by
        // transposing the rows.
        CoinPackedMatrix matrix;
        double* elements = constraintCoeffs.release();
        int* indices = constraintRows.release();
        CoinBigIndex* starts = startOfEachColumn.release();
        int* lengths = nullptr;
        matrix.assignMatrix(true, rowNum, colNum, coeffNum, elements, indices, starts, lengths);
        fprintf(stderr, "After getting the sparse matrix\n");
        model->loadProblem(matrix, colLB.data(), colUB.data(), objCoeffs.data(), rowLB.data(),
                           rowUB.data(), nullptr);
    }
    fprintf(stderr, "after loading problem in ip\n");
    FreeModel();
    // The full model knows its integer columns, so that presolve keeps them
    // integer instead of substituting them by continuous y columns.
    for (int c = 0; c < x_variable_num; c++) model->setInteger(c);
    return model;
}

namespace {

// The C library's settings for large solves. Standard: arrays of up to 32 MiB (the
// largest threshold it takes) stay in the heap, and up to 64 MiB of free memory at
// its top is kept for reuse.
const int kStandardMmapThreshold = 32 << 20;
const int kStandardTrimThreshold = 64 << 20;
// The library's own settings: its limit on the number of mapped arrays, and the
// thresholds it starts from (the mmap threshold then adapts itself).
const int kDefaultMmapMax = 65536;
const int kDefaultThreshold = 128 << 10;
// Address space set aside per model column for a solve in huge pages: about what
// the solver's copies of a threading model take at their peak.
const size_t kHugePageBytesPerColumn = 768;
const uintptr_t kHugePage = 2u << 20;

// What MIP4 last set (MIP4::CurrentHeapSettings).
MIP4::HeapSettings heapSettings = {kDefaultThreshold, kDefaultThreshold, kDefaultMmapMax, 0, 0};

void setHeap(int parameter, int value) {
    mallopt(parameter, value);
    switch (parameter) {
        case M_MMAP_THRESHOLD: heapSettings.mmapThreshold = value; break;
        case M_TRIM_THRESHOLD: heapSettings.trimThreshold = value; break;
        case M_MMAP_MAX: heapSettings.mmapMax = value; break;
        default: break;
    }
}

}  // namespace

MIP4::HugePageMode MIP4::KernelHugePageMode() {
    static const HugePageMode mode = [] {
        // The file names every mode and brackets the one in force, e.g.
        // "always [madvise] never"; a kernel without transparent huge pages has none.
        char line[128] = {};
        FILE* file = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (file == nullptr) return HugePageMode::Never;
        const bool read = fgets(line, sizeof line, file) != nullptr;
        fclose(file);
        if (read && strstr(line, "[always]")) return HugePageMode::Always;
        if (read && strstr(line, "[madvise]")) return HugePageMode::Madvise;
        return HugePageMode::Never;
    }();
    return mode;
}

MIP4::HeapSettings MIP4::CurrentHeapSettings() { return heapSettings; }

bool MIP4::ArrangeHeap() const {
    if (colNum < LargeModelColumns) return false;
    // The solver allocates and frees many arrays of the model's size. By default
    // the C library maps each array above its (adaptive) threshold afresh and
    // unmaps it when freed, so that a large model pays for its memory again and
    // again in page faults. From the first large model on, arrays of up to 32 MiB
    // stay in the heap and are reused, for the rest of the process.
    static bool standard = false;
    if (!standard) {
        setHeap(M_MMAP_THRESHOLD, kStandardMmapThreshold);
        setHeap(M_TRIM_THRESHOLD, kStandardTrimThreshold);
        standard = true;
    }
    if (largeModelHeap != LargeModelHeap::HugePages || colNum < hugePageColumns) return false;
    // For this solve every array stays in the heap and nothing is given back, so
    // that freed memory is reused at once.
    setHeap(M_MMAP_MAX, 0);
    setHeap(M_TRIM_THRESHOLD, -1);
    const HugePageMode mode = KernelHugePageMode();
    if (mode == HugePageMode::Never) return true;
    // The address space that the solve is expected to take is set aside at the top
    // of the heap in one piece (allocated and freed at once: the heap keeps it), so
    // that the solve's arrays fall on whole 2 MiB pages: the simplex reaches across
    // arrays of millions of entries, and huge pages save most of the
    // address-translation misses and page faults. Set-aside space that the solve
    // never touches costs no memory. Under madvise, its whole 2 MiB pages are
    // advised for huge pages until ReleaseHeap undoes the advice.
    const size_t bytes = static_cast<size_t>(colNum) * kHugePageBytesPerColumn;
    if (void* block = malloc(bytes)) {
        const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
        if (mode == HugePageMode::Madvise && end > start &&
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0) {
            heapSettings.advisedStart = start;
            heapSettings.advisedEnd = end;
        }
        free(block);
    }
    return true;
}

void MIP4::ReleaseHeap() {
    setHeap(M_MMAP_MAX, kDefaultMmapMax);
    setHeap(M_TRIM_THRESHOLD, kStandardTrimThreshold);
    // The advised range takes no more huge pages (those it holds stay until their
    // memory goes back to the system); under madvise this is the behaviour of a
    // range never advised.
    if (heapSettings.advisedEnd > heapSettings.advisedStart)
        madvise(reinterpret_cast<void*>(heapSettings.advisedStart),
                heapSettings.advisedEnd - heapSettings.advisedStart, MADV_NOHUGEPAGE);
    heapSettings.advisedStart = heapSettings.advisedEnd = 0;
    // The free memory at the top of the heap (the set-aside space the solve left)
    // and the free whole pages within it go back to the system.
    malloc_trim(0);
}

std::unique_ptr<ClpSimplex> MIP4::NewSolverModel() const {
    const int level = config ? config->debug_level : 0;
    std::unique_ptr<ClpSimplex> model(new ClpSimplex(false));
    model->messageHandler()->setLogLevel(level);
    model->setMaximumSeconds(3400.0);
    model->setOptimizationDirection(1.0);
    return model;
}

std::unique_ptr<ClpSimplex> MIP4::FreshCopy(const ClpSimplex& model) const {
    std::unique_ptr<ClpSimplex> fresh = NewSolverModel();
    fresh->loadProblem(*model.matrix(), model.columnLower(), model.columnUpper(), model.objective(),
                       model.rowLower(), model.rowUpper(), nullptr);
    for (int c = 0; c < x_variable_num; c++) fresh->setInteger(c);
    return fresh;
}

int MIP4::SolveFullModel(ClpSimplex& model, bool shortcutAllowed, bool* shortcutTaken) {
    const int level = config ? config->debug_level : 0;
    *shortcutTaken = false;
    branchAndBoundRun = false;
    ClpPresolve presolve;
    ClpSimplex* presolved = presolve.presolvedModel(model, 1e-6, true, 5, false, false);
    if (presolved == nullptr) {
        // Presolve proved the model infeasible: no branch and bound took place.
        branchNodeNum = 0;
        return 1;
    }
    presolved->messageHandler()->setLogLevel(level);
    // Presolve may drop and reorder columns: the integer columns are those whose
    // original column is an x column; xColumns pairs each with its full-model index.
    std::vector<std::pair<int, int>> xColumns;
    {
        const int* original = presolve.originalColumns();
        for (int c = 0; c < presolved->numberColumns(); c++)
            if (original[c] < x_variable_num) xColumns.push_back({c, original[c]});
    }
    // Bounds at which the full model's x columns are held for its final solve.
    std::vector<Held> held;
    held.reserve(xColumns.size());

    std::unique_ptr<OsiClpSolverInterface> solver(new OsiClpSolverInterface(presolved, false));
    solver->messageHandler()->setLogLevel(level);
    for (const auto& x : xColumns) solver->setInteger(x.first);
    // The relaxation is solved with the dual simplex: left to choose, the library
    // starts large threading models with an approximate "idiot" crash and a primal
    // crossover that takes hours from about 12 cores on; the dual simplex reaches
    // the same relaxation optimum in seconds.
    solver->setHintParam(OsiDoDualInInitial, true, OsiHintDo);
    solver->initialSolve();

    // An integral relaxation is the integer optimum, and the one that Cbc would
    // return: its root solve starts from this basis and stops at once with this
    // solution, fixing the x columns at their values. Cbc runs only when some x
    // column is fractional (it may still close the problem at the root, e.g. by
    // strong branching), continuing from the solved relaxation.
    const double* value = solver->getColSolution();
    bool integral = solver->isProvenOptimal() && shortcutAllowed;
    for (size_t i = 0; integral && i < xColumns.size(); i++) {
        const double v = value[xColumns[i].first];
        const double rounded = std::floor(v + 0.5);
        integral = std::fabs(v - rounded) <= IntegerTolerance && rounded >= 0.0 && rounded <= 1.0;
        held.push_back({xColumns[i].second, rounded, rounded});
    }

    // The full model's final solve starts from the relaxation's solution: postsolve
    // hands it back from the presolved model, as the relaxation left it.
    if (integral) {
        *shortcutTaken = true;
        branchNodeNum = 0;
        presolve.postsolve(true);
        if (spoilShortcutRounding)
            for (Held& x : held) x.lower = x.upper = 2.0;
        solver.reset();
    } else {
        held.clear();
        branchAndBoundRun = true;
        if (scoreRead) {
            // Postsolve first, while the presolved model holds the relaxation: the
            // branch and bound then works on that model itself instead of on a copy,
            // which saves a copy of the model. Postsolve marks fixed columns as at
            // their lower bound and resets the objective offset; both are restored,
            // so that the branch and bound starts from the state it would have
            // copied.
            const size_t entries = static_cast<size_t>(presolved->numberColumns() + presolved->numberRows());
            std::vector<unsigned char> status(presolved->statusArray(), presolved->statusArray() + entries);
            double offset = 0.0;
            presolved->getDblParam(ClpObjOffset, offset);
            presolve.postsolve(true);
            std::copy(status.begin(), status.end(), presolved->statusArray());
            presolved->setDblParam(ClpObjOffset, offset);
        }
        {
            // Cbc takes the solver over (not the presolved model, which the solver
            // does not own); no reference copy of the solver is made, as the
            // constructor from a solver would. A solution is taken without the
            // check that solves its relaxation again with every x column fixed
            // (special option 4): with no heuristics, the solutions of this model
            // are those of solved relaxations, whose continuous part is already
            // optimal for their x values, so the check finds the same objective.
            CbcModel branch;
            // The branch and bound tightens column bounds in the model it works on,
            // the presolved model itself; a final solve that starts from the
            // branch and bound's solution postsolves that model, on the bounds that
            // presolve gave it, saved here. Nearly all of them are [0, 1]: only the
            // others are listed, so that the largest models (the joint model of
            // global mode, which does not read the score) pay next to no memory.
            struct Bounds {
                int column;
                double lower, upper;
            };
            std::vector<Bounds> otherBounds;
            if (!scoreRead) {
                const double* lower = presolved->columnLower();
                const double* upper = presolved->columnUpper();
                for (int c = 0; c < presolved->numberColumns(); c++)
                    if (lower[c] != 0.0 || std::signbit(lower[c]) || upper[c] != 1.0)
                        otherBounds.push_back({c, lower[c], upper[c]});
            }
            OsiSolverInterface* handed = solver.release();
            branch.assignSolver(handed, true);
            branch.setSpecialOptions(branch.specialOptions() | 4);
            branch.setLogLevel(level);
            branch.solver()->messageHandler()->setLogLevel(level);
            branch.branchAndBound(0);
            branchNodeNum = branch.getNodeCount();
            // After its end with a solution, Cbc's solver is its continuous copy with
            // the integer columns fixed at the best solution, and solved. Without
            // one (and on a model that presolve emptied) it is still the solver
            // handed over, whose model is the presolved model itself.
            const OsiClpSolverInterface* branchSolver = dynamic_cast<OsiClpSolverInterface*>(branch.solver());
            const ClpSimplex* solved = branchSolver ? branchSolver->getModelPtr() : nullptr;
            if (solved != nullptr)
                for (const auto& x : xColumns)
                    held.push_back({x.second, solved->columnLower()[x.first], solved->columnUpper()[x.first]});
            if (!scoreRead) {
                std::fill_n(presolved->columnLower(), presolved->numberColumns(), 0.0);
                std::fill_n(presolved->columnUpper(), presolved->numberColumns(), 1.0);
                for (const Bounds& b : otherBounds) {
                    presolved->columnLower()[b.column] = b.lower;
                    presolved->columnUpper()[b.column] = b.upper;
                }
                // The final solve may start from the branch and bound's solution
                // instead: it holds the same x columns, so that it ends at the same
                // placements in a few iterations, though its objective may differ in
                // the last digits. (Where Cbc's model is the presolved one, that
                // model already holds what the branch and bound left in it.)
                if (solved != nullptr && solved != presolved && solved->numberColumns() == presolved->numberColumns() &&
                    solved->numberRows() == presolved->numberRows()) {
                    const int columns = presolved->numberColumns(), rows = presolved->numberRows();
                    std::copy_n(solved->primalColumnSolution(), columns, presolved->primalColumnSolution());
                    std::copy_n(solved->dualColumnSolution(), columns, presolved->dualColumnSolution());
                    std::copy_n(solved->primalRowSolution(), rows, presolved->primalRowSolution());
                    std::copy_n(solved->dualRowSolution(), rows, presolved->dualRowSolution());
                    std::copy_n(solved->statusArray(), columns + rows, presolved->statusArray());
                    presolved->setProblemStatus(solved->problemStatus());
                }
                presolve.postsolve(true);
            }
        }
    }
    delete presolved;

    double* fullLower = model.columnLower();
    double* fullUpper = model.columnUpper();
    std::vector<Held> unheld;  // the bounds before the shortcut held them
    if (*shortcutTaken)
        for (const Held& x : held) unheld.push_back({x.column, fullLower[x.column], fullUpper[x.column]});
    for (const Held& x : held) {
        fullLower[x.column] = x.lower;
        fullUpper[x.column] = x.upper;
    }
    model.primal(0, 0);
    const int status = model.problemStatus();
    // A shortcut that the full model does not accept is undone, so that the caller
    // can take the branch-and-bound road instead.
    if (*shortcutTaken && status != 0)
        for (const Held& x : unheld) {
            fullLower[x.column] = x.lower;
            fullUpper[x.column] = x.upper;
        }
    return status;
}

void MIP4::BuildAndSolveIP() {
    const int level = config ? config->debug_level : 0;
    CheckSolverInput();
    if (level > 1) printf("solving the IP threading problem using CLP!\n");
    // The heap settings come back when the solve ends, an exception included.
    const HeapScope heap(*this);
    std::unique_ptr<ClpSimplex> model = LoadSolverModel();

    selectedX.clear();
    bool shortcutTaken = false;
    int status = SolveFullModel(*model, !alwaysBranchAndBound, &shortcutTaken);
    if (shortcutTaken && status != 0) {
        // The rounded relaxation was not accepted by the full model (numerical
        // trouble): the branch and bound decides, exactly as for a fractional
        // root, on a fresh copy of the model (for a moment both copies exist).
        if (level > 1)
            printf("the integral root relaxation is not accepted by the full model (status %d): "
                   "branch and bound\n",
                   status);
        model = FreshCopy(*model);
        status = SolveFullModel(*model, false, &shortcutTaken);
    }

    switch (status) {
        case 0: break;
        case 1: fprintf(stderr, "the solution is primal infeasible!\n"); break;
        case 2: fprintf(stderr, "the solution is dual infeasible!\n"); break;
        case 3: fprintf(stderr, "the problem is stopped on iterations etc!\n"); break;
        default: fprintf(stderr, "the problem is stopped due to errors!\n"); break;
    }
    fprintf(stderr, "Status of exit of clp : %d\n", status);

    if (status == 0 || status == 3) {
        score = static_cast<float>(model->objectiveValue());
        const double* solution = model->primalColumnSolution();
        for (int c = 0; c < x_variable_num; c++)
            if (solution[c] > 0.0001) {
                selectedX.push_back(c);
                if (level > 1) printf(" %d-x is %f \n", c, solution[c]);
            }
    }
    model.reset();
}

bool MIP4::GetAlignment(int* out) {
    if (enumerated) {
        if (!enumerationFound) return false;
        for (int c = 0; c < coreNum; c++) out[c] = enumerationResult[c];
        return true;
    }
    const int n = coreNum;
    // Core of each selected column: the last core whose first column is at or below it.
    int owner[MaxCoreNum];
    bool taken[MaxCoreNum] = {false};
    bool complete = static_cast<int>(selectedX.size()) == n;
    for (int s = 0; complete && s < n; s++) {
        int core = static_cast<int>(std::upper_bound(colStart, colStart + n, selectedX[s]) - colStart) - 1;
        if (core < 0 || taken[core]) complete = false;
        else {
            taken[core] = true;
            owner[s] = core;
        }
    }
    if (!complete) {
        fprintf(stderr, "fatal error! one node has more than 2 alignments!\n");
        return false;
    }
    if (config && config->debug_level > 2) {
        for (int c = 0; c <= n; c++) printf(" %d ", colStart[c]);
        printf("\n");
        for (int s = 0; s < n; s++) printf(" %d ", selectedX[s]);
        printf("\n");
    }
    for (int s = 0; s < n; s++) out[owner[s]] = selectedX[s] - colStart[owner[s]] + low(owner[s]);
    return true;
}

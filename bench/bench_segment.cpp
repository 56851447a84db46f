// Times the block-wise alignment over a cut tree: a random cut tree over a chain of
// cores whose blocks enumerate 2 to 4 variables, with domains of 50 to 600 placements
// and banded placement ranges (each core sits near the proportional position of its
// neighbour), as a template's core chain gives them. Prints, per tree, its shape, the
// time of set-up (Initialize), alignment (Align) and extraction, and the peak memory.
//
//   bench_segment [cores [seeds [minDomain maxDomain [width]]]]
//                                              (default: 16 3 50 600 16)
// width: the band of admitted placements between neighbouring cores; it grows by half
// of it per core of distance.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "CompressedGraph.h"
#include "calcSegment.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

long peakKB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Lcg {
    unsigned long long s;
    explicit Lcg(unsigned long long seed) : s(seed * 2654435761ULL + 1) {}
    unsigned next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(s >> 33);
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<unsigned>(hi - lo + 1)); }
};

// The diagnostics of the alignment go to standard output; the benchmark silences them.
class QuietStdout {
public:
    QuietStdout() {
        fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

// A cut tree over cores [lo, hi] of a chain: an interval splits after core m; the cores
// m and, sometimes, m + 1 link the two halves and become anchors of both (own cores of
// the block unless they are its anchors already); the block's other anchors go to the
// half they lie nearer to.
struct TreeBuilder {
    std::vector<_PTREENODE>& nodes;
    Lcg& rng;
    int next = 0;

    void set(int k, int lo, int hi, int depth, const std::set<int>& anchors, int lc, int rc) {
        _PTREENODE& node = nodes[k];
        node.lCore = static_cast<short>(lo);
        node.rCore = static_cast<short>(hi);
        node.depth = static_cast<short>(depth);
        node.id = static_cast<unsigned short>(k);
        node.anchorNum = static_cast<short>(anchors.size());
        int i = 0;
        for (int a : anchors) node.anchors[i++] = static_cast<short>(a);
        node.lchild = &nodes[lc];
        node.rchild = &nodes[rc];
    }

    // Builds the subtree of [lo, hi] at the next free position; false when no choice
    // of splits keeps every block within 2 to 4 variables. A split is taken only when
    // its leaves fit and its inner children keep at most 3 anchors, so that they can
    // still add an own core.
    bool build(int lo, int hi, const std::set<int>& anchors) {
        const int k = next++;
        if (lo == hi) {
            set(k, lo, hi, 0, anchors, k, k);
            return fits(lo, hi, anchors);
        }
        std::vector<std::pair<int, int>> options;  // (m, own cores)
        for (int m = lo; m < hi; m++)
            for (int o = 1; o <= 2; o++) options.push_back({m, o});
        for (size_t i = options.size(); i > 1; i--) std::swap(options[i - 1], options[rng.range(0, static_cast<int>(i) - 1)]);
        for (const auto& option : options) {
            const int m = option.first;
            std::set<int> own;
            if (!anchors.count(m)) own.insert(m);
            if (option.second == 2 && m + 1 < hi && !anchors.count(m + 1)) own.insert(m + 1);
            const int variables = static_cast<int>(anchors.size() + own.size());
            if (variables < 2 || variables > 4) continue;
            std::set<int> left(own), right(own);
            // The cores at the split link both halves: each half gets them.
            for (int a : anchors) {
                if (a <= m + 1) left.insert(a);
                if (a >= m) right.insert(a);
            }
            if (!fits(lo, m, left) || !fits(m + 1, hi, right)) continue;
            next = k + 1;
            const int lc = next;
            if (!build(lo, m, left)) continue;
            const int rc = next;
            if (!build(m + 1, hi, right)) continue;
            set(k, lo, hi, 1 + std::max(nodes[lc].depth, nodes[rc].depth), anchors, lc, rc);
            return true;
        }
        return false;
    }

    static bool fits(int lo, int hi, const std::set<int>& anchors) {
        if (lo < hi) return !anchors.empty() && anchors.size() <= 3;
        const int variables = static_cast<int>(anchors.size()) + (anchors.count(lo) ? 0 : 1);
        return !anchors.empty() && variables >= 2 && variables <= 4;
    }
};

struct Problem {
    int n = 0;
    int domainSize[COMPUTINGBLOCK::MaxCores] = {};
    std::vector<std::vector<int>> rangeMem;
    std::vector<std::vector<float>> single, pair;
    int* ranges[COMPUTINGBLOCK::MaxCores][COMPUTINGBLOCK::MaxCores][2] = {};
    float* singlePtr[COMPUTINGBLOCK::MaxCores] = {};
    float* pairPtr[COMPUTINGBLOCK::MaxCores][COMPUTINGBLOCK::MaxCores] = {};

    // Banded ranges: placement p of x admits the placements of y within `width` of
    // the proportional position p x D(y) / D(x) (after it when x < y, before it when
    // x > y); the last placement of x always admits the last of y.
    void build(int cores, int minDomain, int maxDomain, int band, Lcg& rng) {
        n = cores;
        for (int c = 0; c < n; c++) domainSize[c] = rng.range(minDomain, maxDomain);
        rangeMem.assign(static_cast<size_t>(n) * n * 2, {});
        for (int x = 0; x < n; x++)
            for (int y = 0; y < n; y++) {
                if (x == y) continue;
                std::vector<int>& low = rangeMem[(x * n + y) * 2];
                std::vector<int>& high = rangeMem[(x * n + y) * 2 + 1];
                low.resize(domainSize[x]);
                high.resize(domainSize[x]);
                const int width = band + band / 2 * std::abs(x - y);
                for (int p = 0; p < domainSize[x]; p++) {
                    const int at = static_cast<int>(static_cast<long>(p) * domainSize[y] / domainSize[x]);
                    if (x < y) {
                        low[p] = at;
                        high[p] = std::min(at + width, domainSize[y]);
                        if (p == domainSize[x] - 1) high[p] = domainSize[y];
                    } else {
                        low[p] = std::max(at - width + 1, 0);
                        high[p] = at + 1;
                    }
                }
                ranges[x][y][0] = low.data();
                ranges[x][y][1] = high.data();
            }
        single.assign(n, {});
        pair.assign(static_cast<size_t>(n) * n, {});
        for (int c = 0; c < n; c++) {
            single[c].resize(domainSize[c]);
            for (float& s : single[c]) s = static_cast<float>(rng.range(-100, 100)) / 10.0f;
            singlePtr[c] = single[c].data();
        }
        // Pair energies between cores up to three apart in the chain.
        for (int a = 0; a < n; a++)
            for (int b = a + 1; b < n && b <= a + 3; b++) {
                std::vector<float>& t = pair[a * n + b];
                t.resize(static_cast<size_t>(domainSize[a]) * domainSize[b]);
                for (float& s : t) s = static_cast<float>(rng.range(-50, 50)) / 10.0f;
                pairPtr[a][b] = t.data();
            }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int cores = argc > 1 ? atoi(argv[1]) : 16;
    const int seeds = argc > 2 ? atoi(argv[2]) : 3;
    const int minDomain = argc > 3 ? atoi(argv[3]) : 50;
    const int maxDomain = argc > 4 ? atoi(argv[4]) : 600;
    const int band = argc > 5 ? atoi(argv[5]) : 16;
    if (cores < 3 || cores > COMPUTINGBLOCK::MaxCores || seeds < 1 || minDomain < 1 ||
        maxDomain < minDomain || maxDomain > COMPUTINGBLOCK::MaxPlacements || band < 1) {
        fprintf(stderr, "usage: bench_segment [cores(3-90) [seeds [minDomain maxDomain(<=601) "
                        "[width]]]]\n");
        return 1;
    }
    printf("cut tree over %d cores, domains of %d to %d placements, band width %d\n", cores,
           minDomain, maxDomain, band);
    printf("%5s %7s %8s %6s %12s %9s %9s %9s %11s %11s %11s\n", "seed", "blocks", "v2/v3/v4",
           "depth", "tuples",
           "init(s)", "align(s)", "extr(s)", "tables(MB)", "input(MB)", "peak+(MB)");
    for (int seed = 1; seed <= seeds; seed++) {
        // Each tree runs in its own process, so that its peak memory is its own.
        fflush(stdout);
        const pid_t child = fork();
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "tree %d failed\n", seed);
                return 1;
            }
            continue;
        }
        Lcg rng(seed);
        std::vector<_PTREENODE> nodes(CalcSegment::MaxBlocks);
        int blocks = 0;
        // Trees whose blocks all hold 2 to 4 variables; the tree spans cores 1..n-2 and
        // its head block is anchored at the chain's two ends.
        TreeBuilder builder{nodes, rng};
        if (!builder.build(1, cores - 2, {0, cores - 1})) {
            fprintf(stderr, "no tree with blocks of 2 to 4 variables found\n");
            _exit(1);
        }
        blocks = builder.next;
        std::unique_ptr<Problem> problem(new Problem());
        problem->build(cores, minDomain, maxDomain, band, rng);
        const long before = peakKB();

        std::unique_ptr<CalcSegment> segment(new CalcSegment());
        Clock::time_point t0, t1, t2, t3;
        long tuples = 0;
        int variables[2 * COMPUTINGBLOCK::MaxAnchors + 1] = {};
        {
            QuietStdout quiet;
            segment->MapDomainSize(problem->domainSize);
            segment->MapCoreAlignRanges(problem->ranges);
            segment->MapSingleScore(problem->singlePtr);
            segment->MapInteractionScore(problem->pairPtr);
            segment->SetComputingBlocks(nodes.data(), blocks);
            t0 = Clock::now();
            segment->Initialize();
            t1 = Clock::now();
            for (int b = 0; b < blocks; b++) {
                const COMPUTINGBLOCK& block = segment->blocks[b];
                tuples += block.score_array_size;
                int v = block.anchorNum + block.ownCoreNum;
                if (block.depth == 0 && block.coreIndex < 0) v++;
                variables[v]++;
            }
            segment->Align();
            t2 = Clock::now();
            // Place the head anchors at the best address and extract the rest.
            const float* scores = segment->ExportFinalScoreArray();
            const int size = segment->ExportFinalScoreArraySize();
            const int best = static_cast<int>(std::min_element(scores, scores + size) - scores);
            short positions[COMPUTINGBLOCK::MaxCores];
            std::fill(positions, positions + COMPUTINGBLOCK::MaxCores, static_cast<short>(-1));
            const COMPUTINGBLOCK* head = segment->ExportHeadBlock();
            // Decode the address: the feasible tuple whose weights sum to it.
            int lo = 0, hi = problem->domainSize[head->anchors[1]];
            for (int p0 = 0; p0 < problem->domainSize[head->anchors[0]] && positions[0] < 0; p0++) {
                lo = problem->ranges[head->anchors[0]][head->anchors[1]][0][p0];
                hi = problem->ranges[head->anchors[0]][head->anchors[1]][1][p0];
                for (int p1 = lo; p1 < hi; p1++)
                    if (head->anchorWeight[0][p0] + head->anchorWeight[1][p1] == best) {
                        positions[head->anchors[0]] = static_cast<short>(p0);
                        positions[head->anchors[1]] = static_cast<short>(p1);
                        break;
                    }
            }
            segment->ExtractAlignment(positions);
            t3 = Clock::now();
        }
        const long after = peakKB();
        const double tablesMB = blocks * 3.0 * sizeof(int) * COMPUTINGBLOCK::MaxAnchors *
                                COMPUTINGBLOCK::MaxPlacements / (1024.0 * 1024.0);
        printf("%5d %7d %3d/%d/%d %6d %12ld %9.3f %9.3f %9.4f %11.1f %11.1f %11.1f\n", seed,
               blocks, variables[2], variables[3], variables[4], nodes[0].depth, tuples, seconds(t0, t1), seconds(t1, t2), seconds(t2, t3), tablesMB,
               before / 1024.0, (after - before) / 1024.0);
        fflush(stdout);
        _exit(0);
    }
    printf("v2/v3/v4: blocks enumerating 2, 3 and 4 cores; tuples: feasible anchor tuples\n"
           "summed over the blocks; tables: the blocks' address tables at full size (touched\n"
           "only in the rows in use); input: peak resident size with the problem's tables\n"
           "built; peak+: its growth during set-up, alignment and extraction.\n");
    return 0;
}

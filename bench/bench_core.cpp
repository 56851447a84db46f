// Times the core dynamic-programming engine ("np"): Initialize (placements and
// ranges, fitness matrix, gap scores) and Thread, for a synthetic template of ten
// cores against queries of 300 and 1000 residues, with the peak memory of each
// run. For comparison it also times the head and tail gap programmes run once per
// placement, the way the one-programme-per-core computation replaces.
//
//   bench_core [queryLength ...]      (default: 300 1000)
//
// Each query length runs in a child process, so that its peak memory (maximum
// resident set size) is its own.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DPalignment.h"
#include "bench_common.h"

namespace {

using namespace bench;

const int CORES = 10;

// A template of T residues with ten cores of 8 to 12 residues spread evenly (one
// residue in three outside the cores an interface residue), and a query of S
// residues with a three-residue profile and a prediction.
void build(int T, int S, Config* config, CParam*& param, TEMPLATE*& temp, SEQUENCE*& seq, Lcg& rng) {
    param = newParam(config);
    fillMutation(param, rng);
    fillSingleton(param, rng);

    temp = new TEMPLATE("benchA");
    temp->setConfig(config);
    temp->templateSize = T;
    for (int i = 0; i < T; ++i) fillResidue(temp, i, false, rng).coreIndex = -1;
    const int stride = T / CORES;
    for (int c = 0; c < CORES; ++c) {
        CORE& k = temp->cores[c];
        const int len = rng.range(8, 12);
        k.head = static_cast<short>(c * stride + stride / 3);
        k.tail = static_cast<short>(k.head + len - 1);
        k.length = static_cast<short>(len);
        k.type = static_cast<short>(c % 2);
        for (int t = k.head; t <= k.tail; ++t) {
            temp->residues[t].coreIndex = static_cast<short>(c);
            temp->residues[t].ss = k.type;
        }
    }
    temp->coreSize = CORES;
    for (int i = 0; i < T; ++i)
        if (temp->residues[i].coreIndex < 0 && i % 3 == 0) {
            RESIDUE& r = temp->residues[i];
            r.interfaceFlag = 1;
            r.interfaceAA[0] = static_cast<char>(r.letter);
            r.interfaceSS[0] = 'L';
        }

    seq = newQuery(config, S);
    for (int i = 0; i < S; ++i) setQueryResidue(seq, i, randomLetter(rng), rng);
    finishQuery(seq);
    for (int i = 0; i < S; ++i) randomPrediction(seq, i, false, rng);
}

void runSize(int T, int S, Config* config) {
    Lcg rng(4242);
    CParam* param;
    TEMPLATE* temp;
    SEQUENCE* seq;
    build(T, S, config, param, temp, seq, rng);

    DPALIGNMENT engine(temp, seq, param);
    engine.setConfig(config);
    auto a = Clock::now();
    if (!engine.Initialize()) {
        fprintf(stderr, "%d x %d refused\n", T, S);
        return;
    }
    auto b = Clock::now();
    engine.Thread();
    auto c = Clock::now();
    const long peak = peakKilobytes();

    // The parts of Initialize, run again on the same engine.
    auto d0 = Clock::now();
    engine.calcFitnessScore();
    auto d1 = Clock::now();
    engine.calcGapScore();
    auto d2 = Clock::now();

    // Head and tail programmes once per placement, as the per-core programme
    // replaces them (values compared to show they agree).
    const float W = config->weightGapPenalty;
    const CORE& first = temp->cores[0];
    const CORE& last = temp->cores[CORES - 1];
    int mismatches = 0;
    auto e0 = Clock::now();
    for (int k = 0; k < engine.domainSize[0]; ++k) {
        const int p = engine.domain[0][k];
        if (!engine.isRealPosition(p)) continue;
        mismatches += W * engine.DP_HeadGapScore(0, first.head - 1, p - 1, nullptr, nullptr) != engine.headGap[k];
    }
    for (int k = 0; k < engine.domainSize[CORES - 1]; ++k) {
        const int p = engine.domain[CORES - 1][k];
        if (!engine.isRealPosition(p)) continue;
        mismatches += W * engine.DP_TailGapScore(last.tail + 1, T - 1, p + last.length, nullptr, nullptr) !=
                      engine.tailGap[k];
    }
    auto e1 = Clock::now();
    std::vector<float> all;
    engine.headGapAllEnds(0, first.head - 1, all);
    engine.tailGapAllStarts(last.tail + 1, T - 1, all);
    auto e2 = Clock::now();

    long placements = 0;
    for (int k = 0; k < CORES; ++k) placements += engine.domainSize[k];
    printf("template %4d x query %4d, %d cores, %5ld placements: Initialize %8.1f ms (fitness %7.1f, gap scores"
           " %7.1f)  Thread %6.2f ms  peak %6.1f MB  | head+tail: per core %6.2f ms, per placement %8.1f ms"
           " (%d mismatches)  %s\n",
           T, S, CORES, placements, seconds(a, b) * 1e3, seconds(d0, d1) * 1e3, seconds(d1, d2) * 1e3,
           seconds(b, c) * 1e3, peak / 1024.0, seconds(e1, e2) * 1e3, seconds(e0, e1) * 1e3, mismatches,
           engine.noValidAlignment ? "FAILED" : "solved");
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/quorvane-bench-core-XXXXXX";
    Config* c = scratchConfig(dir);
    if (!c) return 1;
    c->UseContactCapacity = false;
    c->Use3D1D = false;
    c->FitFilter = false;
    c->SSFilter = false;
    c->weightMutation = 1;
    c->weightSingleton = 1;
    c->weightSStruct = 0.5f;
    c->weightLoopGap = 1;
    c->GapOpen = 10.8f;
    c->GapExtend = 0.6f;
    c->weightGapPenalty = 1;

    const std::vector<int> lengths = numberArgs(argc, argv, {300, 1000});
    for (int S : lengths) {
        if (S < 25 || S > 1199) {
            fprintf(stderr, "query length %d outside 25..1199\n", S);
            continue;
        }
        // Templates of about the query's length; the last run also threads the
        // long query onto the short template.
        std::vector<int> templates = {S};
        if (S == lengths.back() && S > 300) templates.push_back(300);
        for (int T : templates) inChild([&] { runSize(T, S, c); });
    }
    return 0;
}

// Times the residue-level engine: one NoCoreAlign dynamic program and one full
// strict z-score, at 300 x 300 and 1000 x 1000 (template x query), and prints the
// z-score's time per shuffle against one dynamic program.
//
//   bench_nocore [size ...]      (default: 300 1000)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NoCoreAlignment.h"
#include "bench_common.h"

namespace {

using namespace bench;

struct Setup {
    Config* config;
    CParam* param;
    TEMPLATE* temp;
    SEQUENCE* seq;
};

// A template of n residues (one in four an interface residue, contacts to the
// residues 3 and 4 places on) and a query of n residues with a profile of three
// residues per position and a prediction; tables filled with small integers.
Setup build(int n, Config* config, Lcg& rng) {
    Setup s{config, newParam(config), new TEMPLATE("benchA"), nullptr};
    CParam* p = s.param;
    fillMutation(p, rng);
    for (auto& row : p->pairInteraction)
        for (int& v : row) v = rng.range(-5, 5);
    fillSingleton(p, rng);
    fillInterfaceTables(p, rng);

    TEMPLATE* t = s.temp;
    t->setConfig(config);
    t->templateSize = n;
    for (int i = 0; i < n; ++i) {
        RESIDUE& r = fillResidue(t, i, true, rng);
        if (i % 4 == 0) {
            r.interfaceFlag = 1;
            r.interfaceAA[0] = static_cast<char>(r.letter);
            r.interfaceSS[0] = "HEL"[r.ss];
            r.interfaceAcc = static_cast<float>(rng.range(0, 100));
        }
    }
    for (int i = 0; i < n; ++i)
        for (int d = 3; d <= 4; ++d)
            if (i + d < n) t->contacts[t->contactNum++] = CONTACT{i, i + d, 6.0f};
    for (int k = 0; k < t->contactNum; ++k) {
        t->residues[t->contacts[k].i].contactNum++;
        t->residues[t->contacts[k].j].contactNum++;
    }

    SEQUENCE* q = s.seq = newQuery(config, n);
    for (int i = 0; i < n; ++i) setQueryResidue(q, i, randomLetter(rng), rng);
    finishQuery(q);
    for (int i = 0; i < n; ++i) randomPrediction(q, i, true, rng);
    return s;
}

// Reaches the engine's dynamic program on prepared buffers, as the shuffles run it.
struct BenchEngine : NoCoreALIGNMENT {
    using NoCoreALIGNMENT::NoCoreALIGNMENT;
    // Mean time of the bare dynamic program over a shuffled query.
    double bareShuffledDP(int reps) {
        const int T = temp->getTemplateSize(), S = seq->length;
        DPBuffers b;
        std::vector<int> perm(S), shuffled(S), t2s(T), s2t(S);
        for (int q = 0; q < S; ++q) perm[q] = q;
        ToolKit::ShuffleArray(perm.data(), shuffled.data(), S);
        alignResidues(fitness, shuffled.data(), t2s.data(), s2t.data(), b);
        auto a = Clock::now();
        for (int r = 0; r < reps; ++r) alignResidues(fitness, shuffled.data(), t2s.data(), s2t.data(), b);
        return seconds(a, Clock::now()) / reps;
    }
};

// The least of several timings: the machine may be busy with other work.
template <class F>
double leastTime(int reps, F f) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        auto a = Clock::now();
        f();
        double t = seconds(a, Clock::now());
        if (t < best) best = t;
    }
    return best;
}

void runSize(int n, Config* config) {
    Lcg rng(12345);
    Setup s = build(n, config, rng);
    BenchEngine engine(s.temp, s.seq, s.param);
    engine.setConfig(config);
    if (!engine.Initialize()) {
        fprintf(stderr, "size %d refused\n", n);
        return;
    }

    // One NoCoreAlign call (its own scratch set up and freed each time).
    std::vector<int> t2s(n), s2t(n);
    const int reps = n <= 400 ? 40 : 6;
    engine.NoCoreAlign(engine.fitness, t2s.data(), s2t.data());  // warm-up
    const double dp = leastTime(reps, [&] { engine.NoCoreAlign(engine.fitness, t2s.data(), s2t.data()); });
    const double bare = engine.bareShuffledDP(reps);

    // One full strict z-score, repeated from the same generator state. The
    // shuffles are counted from the debug lines, which go to a scratch file.
    engine.finalAlignScore = engine.NoCoreAlign(engine.fitness, engine.temp2seq, engine.seq2temp);
    config->CalcStrictZScore = true;
    config->debug_level = 4;
    fflush(stdout);
    int saved = dup(fileno(stdout));
    if (!freopen("zscore-debug.txt", "w", stdout)) return;
    const double z = leastTime(n <= 400 ? 5 : 2, [&] {
        srandom(1);
        if (ftruncate(fileno(stdout), 0) != 0 || fseek(stdout, 0, SEEK_SET) != 0) return;
        engine.CalcDetailedAlignScore();
        fflush(stdout);
    });
    dup2(saved, fileno(stdout));
    close(saved);
    config->debug_level = 0;

    int shuffles = 0;
    if (FILE* f = fopen("zscore-debug.txt", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "shuffled score=", 15) == 0) ++shuffles;
        fclose(f);
    }
    const double perShuffle = shuffles > 0 ? z / shuffles : 0;
    printf("%4d x %-4d  NoCoreAlign %8.3f ms (bare shuffled DP %8.3f ms)  z-score %9.3f ms / %4d shuffles"
           " = %8.3f ms per shuffle  ratio %.3f (to bare DP %.3f)  zscore %.2f\n",
           n, n, dp * 1e3, bare * 1e3, z * 1e3, shuffles, perShuffle * 1e3, perShuffle / dp,
           perShuffle / bare, engine.alignRes.zscore);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // A scratch working directory for the logs, and the home variable Config needs.
    char dir[] = "/tmp/quorvane-bench-XXXXXX";
    Config* c = scratchConfig(dir);
    if (!c) return 1;
    c->UseContactCapacity = true;
    c->Use3D1D = true;
    c->AlignmentType = 2;
    c->weightMutation = 1;
    c->weightSingleton = 1;
    c->weightSStruct = 0.5f;
    c->weightContactCapacity = 0.5f;
    c->weightStructureInterface = 0.5f;
    c->weightLoopGap = 1;
    c->GapOpen = 10.8f;
    c->GapExtend = 0.6f;
    c->ThreadXMLFile.clear();

    const std::vector<int> sizes = numberArgs(argc, argv, {300, 1000});
    for (int n : sizes) {
        if (n < 25 || n > 1199) {
            fprintf(stderr, "size %d outside 25..1199\n", n);
            continue;
        }
        runSize(n, c);
    }
    c->closeLogFile();
    return 0;
}

// Times the integer-programming engine ("ip") on synthetic templates of about 10
// and about 30 cores against a 300-residue query: the set-up (placements, gap
// scores, interaction matrices), the size of the integer program (columns, rows,
// non-zeros), the solve, the branch-and-bound node count and the peak memory.
// Each case runs in its own child process so that its peak memory is its own.
//
//   bench_ip [cores ...]      (default: 10 30)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IPalignment.h"
#include "bench_common.h"
#include "mip.h"

namespace {

using namespace bench;

constexpr int QUERY_LENGTH = 300;

struct Setup {
    CParam* param;
    TEMPLATE* temp;
    SEQUENCE* seq;
};

void addLink(TEMPLATE* t, int r1, int r2, float value) {
    const int c1 = t->residues[r1].coreIndex;
    const int c2 = t->residues[r2].coreIndex;
    CORE& a = t->cores[c1];
    CORE& b = t->cores[c2];
    LINK link{value, 0, 0, static_cast<short>(c1), static_cast<short>(r1 - a.head),
              static_cast<short>(c2), static_cast<short>(r2 - b.head), static_cast<short>(r1),
              static_cast<short>(r2)};
    if (c1 == c2) {
        if (a.localLinkNum >= MAX_LINK_NUM) return;
        a.localLinks[a.localLinkNum++] = link;
        t->linkGraph[c1][c1]++;
        return;
    }
    if (a.rightLinkNum >= MAX_LINK_NUM || b.leftLinkNum >= MAX_LINK_NUM) return;
    a.rightLinks[a.rightLinkNum++] = link;
    b.leftLinks[b.leftLinkNum++] = link;
    t->linkGraph[c1][c2]++;
    t->linkGraph[c2][c1]++;
}

// A template of `cores` cores spread over about 300 residues (cores of 5 to 12
// residues, loops of 3 to 12), every residue in a core, one in three an interface
// residue; local links every few residues, links between cores up to three apart
// and, with some chance, between farther cores. The query is the template's
// sequence with 30 % substitutions (plus residues to fill 300), with a profile of
// three residues per position and a prediction that mostly follows the template.
Setup build(int cores, Config* config, Lcg& rng) {
    Setup s{newParam(config), new TEMPLATE("benchA"), nullptr};
    CParam* p = s.param;
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 20; ++b) p->mutation[a][b] = a == b ? rng.range(-20, -8) : rng.range(-4, 10);
    for (int a = 0; a < 20; ++a)
        for (int b = a; b < 20; ++b) p->pairInteraction[a][b] = p->pairInteraction[b][a] = rng.range(-30, 30);
    fillSingleton(p, rng);
    fillInterfaceTables(p, rng);

    TEMPLATE* t = s.temp;
    t->setConfig(config);
    const int coreLenLo = cores <= 15 ? 10 : 5, coreLenHi = cores <= 15 ? 14 : 7;
    const int loopLo = cores <= 15 ? 8 : 2, loopHi = cores <= 15 ? 16 : 5;
    int pos = rng.range(3, 8);
    for (int k = 0; k < cores; ++k) {
        CORE& c = t->cores[k];
        c.head = static_cast<short>(pos);
        c.length = static_cast<short>(rng.range(coreLenLo, coreLenHi));
        c.tail = static_cast<short>(pos + c.length - 1);
        c.type = static_cast<short>(rng.range(0, 1));
        pos = c.tail + 1 + rng.range(loopLo, loopHi);
    }
    t->coreSize = cores;
    t->templateSize = pos + rng.range(0, 5);
    for (int i = 0; i < t->templateSize; ++i) {
        RESIDUE& r = fillResidue(t, i, false, rng);
        r.coreIndex = -1;
        r.contactNum = rng.range(0, 12);
        if (rng.chance(33)) {
            r.interfaceFlag = 1;
            r.interfaceAA[0] = static_cast<char>(r.letter);
            r.interfaceSS[0] = 'L';
            r.interfaceAcc = static_cast<float>(rng.range(0, 100));
        }
    }
    for (int k = 0; k < cores; ++k) {
        CORE& c = t->cores[k];
        for (int i = c.head; i <= c.tail; ++i) {
            t->residues[i].coreIndex = static_cast<short>(k);
            t->residues[i].ss = c.type;
            if (t->residues[i].interfaceFlag) t->residues[i].interfaceSS[0] = "HE"[c.type];
        }
        for (int i = c.head; i + 4 <= c.tail; i += 2) addLink(t, i, i + 4, 6.0f);
    }
    for (int a = 0; a < cores; ++a)
        for (int b = a + 1; b < cores; ++b) {
            const bool near = b - a <= 3;
            if (!near && !rng.chance(8)) continue;
            const int links = near ? rng.range(2, 5) : rng.range(1, 3);
            for (int l = 0; l < links; ++l)
                addLink(t, rng.range(t->cores[a].head, t->cores[a].tail),
                        rng.range(t->cores[b].head, t->cores[b].tail), 6.0f);
        }

    SEQUENCE* q = s.seq = newQuery(config, QUERY_LENGTH);
    for (int i = 0; i < QUERY_LENGTH; ++i) {
        char letter = i < t->templateSize && !rng.chance(30) ? static_cast<char>(t->residues[i].letter)
                                                               : randomLetter(rng);
        setQueryResidue(q, i, letter, rng);
    }
    finishQuery(q);
    for (int i = 0; i < QUERY_LENGTH; ++i) {
        const int ss = i < t->templateSize ? t->residues[i].ss : 2;
        float v[3] = {1, 1, 1};
        v[rng.chance(70) ? ss : rng.range(0, 2)] += 7;
        for (int k = 0; k < 3; ++k) q->prediction->predSSProb[i][k] = v[k];
        q->prediction->predSS[i] = "HEC"[ss];
    }
    return s;
}

// Sends standard output and error to /dev/null while f runs (the solver path
// prints its row-building and status lines at every level).
template <class F>
void quietly(F f) {
    fflush(stdout);
    fflush(stderr);
    int out = dup(1), err = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    f();
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    close(null);
}

// The model the engine's Thread hands to the solver, built the same way and
// measured: columns, rows and non-zeros.
void modelSize(IPALIGNMENT& e, int* cols, int* rows, int* nonZeros, int* yCols) {
    const int N = e.coreNum();
    std::vector<float*> single(IPALIGNMENT::MAX_CORES, nullptr);
    static float* pair[IPALIGNMENT::MAX_CORES][IPALIGNMENT::MAX_CORES];
    static int graph[IPALIGNMENT::MAX_CORES][IPALIGNMENT::MAX_CORES];
    static int cross[IPALIGNMENT::MAX_CORES][IPALIGNMENT::MAX_CORES];
    int map[IPALIGNMENT::MAX_CORES], bounds[IPALIGNMENT::MAX_CORES][2];
    e.temp->deleteGapEdge();
    e.PrepareScore(single.data(), pair);
    e.temp->addGapEdge();
    for (int i = 0; i < N; ++i) {
        map[i] = i;
        bounds[i][0] = 0;
        bounds[i][1] = e.domainSize[i];
        for (int j = 0; j < N; ++j) {
            graph[i][j] = e.temp->getEdge(i, j);
            cross[i][j] = i != j;
        }
    }
    float cutoff = 0;
    MIP4 mip;
    mip.config = e.config;
    mip.InitializeGraph(map, N);
    mip.MapDomainSize(e.domainSize);
    mip.MapScore(single.data(), pair);
    mip.MapCoreAlignRanges(e.coreAlignRanges);
    mip.MapLinkGraph(graph);
    mip.MapCrossOverGraph(cross);
    mip.MapCutoff(&cutoff);
    mip.MapDomainBoundary(bounds);
    quietly([&] {
        mip.Initialize();
        mip.BuildModel();
    });
    *cols = mip.colNum;
    *rows = mip.rowNum;
    *nonZeros = mip.coeffNum;
    *yCols = mip.y_variable_num;
    mip.FreeModel();
    for (int i = 0; i < IPALIGNMENT::MAX_CORES; ++i) {
        delete[] single[i];
        for (int j = 0; j < IPALIGNMENT::MAX_CORES; ++j) {
            delete[] pair[i][j];
            pair[i][j] = nullptr;
        }
    }
    e.temp->deleteGapEdge();
}

void runCase(int cores, Config* config) {
    Lcg rng(12345);
    rng.s += static_cast<unsigned long long>(cores);
    Setup s = build(cores, config, rng);
    IPALIGNMENT* e = new IPALIGNMENT(s.temp, s.seq, s.param);
    e->setConfig(config);

    bool ok = false;
    auto a = Clock::now();
    quietly([&] { ok = e->Initialize(); });
    const double init = seconds(a, Clock::now());
    if (!ok) {
        fprintf(stderr, "%d cores: refused\n", cores);
        return;
    }
    long placements = 0, linkedPairs = 0;
    for (int c = 0; c < cores; ++c) placements += e->domainSize[c];
    for (int i = 0; i < cores; ++i)
        for (int j = i + 1; j < cores; ++j) linkedPairs += e->temp->getEdge(i, j) > 0 || j == i + 1;

    int cols = 0, rows = 0, nonZeros = 0, yCols = 0;
    modelSize(*e, &cols, &rows, &nonZeros, &yCols);
    // The model line comes first: a large model can take long to solve.
    printf("%2d cores, template %3d x query %d: placements %6ld, linked pairs %3ld | model %8d columns"
           " (%8d y), %8d rows, %9d non-zeros | Initialize %7.3f s\n",
           cores, s.temp->getTemplateSize(), QUERY_LENGTH, placements, linkedPairs, cols, yCols, rows,
           nonZeros, init);
    fflush(stdout);

    a = Clock::now();
    quietly([&] { e->Thread(); });
    const double solve = seconds(a, Clock::now());

    int native = 0;
    for (int c = 0; c < cores; ++c) native += e->chosenPosition(c) == s.temp->cores[c].head;

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("%2d cores: Thread %8.3f s, nodes %d, %s (score %.1f, %d/%d cores native) | peak RSS %.1f MB\n",
           cores, solve, e->getBranchNodeNum(), e->noValidAlignment ? "FAILED" : "solved",
           e->finalAlignScore, native, cores, usage.ru_maxrss / 1024.0);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // A scratch working directory for the logs, and the home variable Config needs.
    char dir[] = "/tmp/quorvane-bench-ip-XXXXXX";
    Config* c = scratchConfig(dir);
    if (!c) return 1;
    c->UseContactCapacity = true;
    c->Use3D1D = true;
    c->CalcZScore = false;
    c->ThreadXMLFile.clear();
    // The weights of the example weight file.
    c->weightMutation = 1;
    c->weightSingleton = 1;
    c->weightPair = 0.1f;
    c->weightLoopGap = 10;
    c->GapOpen = 10.8f * 10;
    c->GapExtend = 0.6f * 10;
    c->weightGapPenalty = 1;
    c->weightSStruct = 5;
    c->weightContactCapacity = 0.5f;
    c->weightStructureInterface = 0.3f;
    c->weightInterfaceGap = 0.5f;

    const std::vector<int> cases = numberArgs(argc, argv, {10, 30});
    for (int n : cases) {
        if (n < 1 || n > 45) {
            fprintf(stderr, "core count %d outside 1..45\n", n);
            continue;
        }
        inChild([&] { runCase(n, c); });
    }
    c->closeLogFile();
    return 0;
}

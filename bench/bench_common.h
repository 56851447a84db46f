// What the engine timing programs share: the clock, peak memory, a deterministic
// generator for the synthetic data, a scratch configuration, the random table,
// residue and query fills, and running one case in a child process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "template.h"
#include "util.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Peak resident memory of this process so far, in kilobytes.
inline long peakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Deterministic pseudo-random numbers for the synthetic data (not `random`, whose
// sequence belongs to the shuffles).
struct Lcg {
    unsigned long long s;
    explicit Lcg(unsigned long long seed) : s(seed) {}
    unsigned next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(s >> 33);
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<unsigned>(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

const char* const LETTERS = "ARNDCQEGHILKMFPSTWYV";

inline char randomLetter(Lcg& rng) { return LETTERS[rng.range(0, 19)]; }

// A scratch working directory (from a mkdtemp pattern) for the logs, the home
// variable there, and a configuration read from it (no configuration file: every
// default) made the run's configuration; quiet, without PSM, with predictions.
// Null when the directory cannot be made.
inline Config* scratchConfig(char* dirPattern) {
    if (!mkdtemp(dirPattern) || chdir(dirPattern) != 0) return nullptr;
    setenv("VOSKAL_HOME", dirPattern, 1);
    Config* c = new Config();
    c->configure();
    config = c;
    c->debug_level = 0;
    c->UsePSM = false;
    c->UseSS = true;
    return c;
}

// The whole numbers given on the command line, or the defaults when none are.
inline std::vector<int> numberArgs(int argc, char** argv, std::vector<int> defaults) {
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) numbers.push_back(atoi(argv[i]));
    return numbers.empty() ? defaults : numbers;
}

// Runs f in a child process, so that its peak memory is its own, and waits for it.
template <class F>
void inChild(F f) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        f();
        _exit(0);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
}

// Scoring tables marked loaded, so that no engine looks for their files.
inline CParam* newParam(Config* config) {
    CParam* p = new CParam();
    p->config = config;
    p->singletonLoaded = p->mutationLoaded = p->pairLoaded = true;
    p->contactCapacityLoaded = p->solventLoaded = p->scores3D1DLoaded = true;
    return p;
}

inline void fillMutation(CParam* p, Lcg& rng) {
    for (auto& row : p->mutation)
        for (int& v : row) v = rng.range(-10, 10);
}

inline void fillSingleton(CParam* p, Lcg& rng) {
    for (auto& a : p->singleton)
        for (auto& b : a)
            for (int& v : b) v = rng.range(-8, 8);
}

// The 3D-1D scores and the contact-capacity table of the interface terms.
inline void fillInterfaceTables(CParam* p, Lcg& rng) {
    for (auto& row : p->scores3D1D)
        for (float& v : row) v = static_cast<float>(rng.range(-20, 20)) / 10;
    for (int ss = 0; ss < 3; ++ss) p->contactCapacityRows[0][ss] = 15;
    for (auto& rows : p->contactCapacity[0])
        for (auto& residue : rows)
            for (float& v : residue) v = static_cast<float>(rng.range(-30, 30)) / 10;
}

// Template residue i with a random letter, numbered i + 1; its secondary structure
// is coil (2) unless randomSS draws one; random accessibility.
inline RESIDUE& fillResidue(TEMPLATE* t, int i, bool randomSS, Lcg& rng) {
    RESIDUE& r = t->residues[i];
    const char letter = randomLetter(rng);
    r.flag = 4;
    r.letter = letter;
    r.aa = static_cast<short>(residueCode(letter));
    r.resNo = i + 1;
    r.ss = randomSS ? static_cast<short>(rng.range(0, 2)) : 2;
    r.accClass = static_cast<short>(rng.range(0, 2));
    r.acc = static_cast<short>(rng.range(0, 150));
    return r;
}

// A query of `length` residues, profile table allocated and zero.
inline SEQUENCE* newQuery(Config* config, int length) {
    SEQUENCE* q = new SEQUENCE("bench");
    q->config = config;
    q->length = length;
    q->pspTable = new short[static_cast<size_t>(length) * 21]();
    return q;
}

// Query position i: the letter, and a profile of three residues (60 on the letter,
// 25 and 15 on random residues).
inline void setQueryResidue(SEQUENCE* q, int i, char letter, Lcg& rng) {
    q->letters[i] = letter;
    q->residueCodes[i] = residueCode(letter);
    q->pspRows[i] = q->pspTable + static_cast<size_t>(i) * 21;
    q->pspRows[i][q->residueCodes[i]] += 60;
    q->pspRows[i][rng.range(0, 19)] += 25;
    q->pspRows[i][rng.range(0, 19)] += 15;
}

// Ends the query's letters and gives it an empty prediction.
inline void finishQuery(SEQUENCE* q) {
    q->letters[q->length] = '\0';
    q->prediction = new PredSecStr(q);
}

// A random helix/strand/coil prediction of position i summing to 10; the letter
// of the larger of helix and strand when setLetter.
inline void randomPrediction(SEQUENCE* q, int i, bool setLetter, Lcg& rng) {
    const float h = static_cast<float>(rng.range(0, 10));
    const float e = static_cast<float>(rng.range(0, static_cast<int>(10 - h)));
    q->prediction->predSSProb[i][0] = h;
    q->prediction->predSSProb[i][1] = e;
    q->prediction->predSSProb[i][2] = 10 - h - e;
    if (setLetter) q->prediction->predSS[i] = h >= e ? 'H' : 'E';
}

}  // namespace bench

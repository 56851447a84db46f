#include "NoCoreAlignment.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "fatal.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "template.h"
#include "util.h"

namespace {

// Traceback codes: 1 match (A), 2 query insertion (C), 3 template deletion (B).
// One byte per cell holds the code of each state: A in bits 0-1, B in 2-3, C in 4-5.
constexpr int CODE_A = 1;
constexpr int CODE_C = 2;
constexpr int CODE_B = 3;
constexpr int SHIFT_A = 0;
constexpr int SHIFT_B = 2;
constexpr int SHIFT_C = 4;

constexpr int MAX_SHUFFLES = 10000;

// The error log takes one message per line: the message's own line end is dropped.
void logLine(Config* config, char* message) {
    size_t n = strlen(message);
    while (n > 0 && message[n - 1] == '\n') message[--n] = '\0';
    config->writeErrorLog(message);
}

inline float min3(float a, float b, float c) {
    float m = a < b ? a : b;
    return m < c ? m : c;
}

}  // namespace

// Per-position terms of the z-score's shuffles, computed once per (template
// residue, query position) and reused: a shuffled query places the same residues
// on the template again and again. A term is cached only when its lookups cannot
// print a warning, so that every message a lookup would print is still printed.
struct NoCoreALIGNMENT::TermCache {
    int T = 0, S = 0;
    bool termsOn = false;
    bool pairOn = false;
    struct Terms {
        float mutation, contactCapacity, singleton, environ;
    };
    std::vector<uint8_t> haveTerms;  // [t * S + q]
    std::vector<Terms> terms;
    std::vector<uint8_t> havePair;   // [q1 * S + q2]
    std::vector<float> pair;
    std::shared_ptr<EnvTable> envTable;

    void setUp(NoCoreALIGNMENT& e) {
        T = e.temp->getTemplateSize();
        S = e.seq->length;
        CParam* p = e.param;
        Config* c = e.config;
        bool capacityQuiet = p->contactCapacityLoaded;
        for (const auto& rows : p->contactCapacity[CParam::GENERAL])
            for (const auto& residue : rows)
                for (float v : residue)
                    if (v >= 1000 || v <= -1000) capacityQuiet = false;
        bool singletonQuiet = c->UseVolume || (c->NoSolventType ? p->solventLoaded : p->singletonLoaded);
        termsOn = (c->UsePSM || p->mutationLoaded) && singletonQuiet && capacityQuiet &&
                  (!c->Use3D1D || p->scores3D1DLoaded);
        pairOn = p->pairLoaded && !c->UseVolume && !c->UseDistanceDependentContact;
        if (c->Use3D1D) envTable = e.makeEnvTable();
        if (termsOn) {
            haveTerms.assign(static_cast<size_t>(T) * S, 0);
            terms.resize(static_cast<size_t>(T) * S);
        }
        if (pairOn) {
            havePair.assign(static_cast<size_t>(S) * S, 0);
            pair.resize(static_cast<size_t>(S) * S);
        }
    }
};

NoCoreALIGNMENT::NoCoreALIGNMENT(TEMPLATE* templ, SEQUENCE* query, CParam* tables)
    : ALIGNMENT(templ, query, tables) {}

NoCoreALIGNMENT::~NoCoreALIGNMENT() {
    if (config && config->debug_level > 2) printf("a NoCoreALIGNMENT object is destructed!\n");
}

const char* NoCoreALIGNMENT::GetClassName() { return "NoCoreALIGNMENT"; }

void NoCoreALIGNMENT::GetMethod(char* buffer) {
    if (!buffer) fatalError("fatal error: the caller must allocate memory to method!\n");
    ComposeMethod(buffer, "NoCoreAlign", false, false);
}

// ---------------------------------------------------------------- set-up

bool NoCoreALIGNMENT::Initialize() {
    char message[1024];
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    if (T <= 24) {
        snprintf(message, sizeof message, "%s: template size %d is too small\n", temp->getName(), T);
        logLine(config, message);
        noValidAlignment = true;
        return false;
    }
    if (S <= 24) {
        snprintf(message, sizeof message, "%s: seq size %d is too small\n", seq->name, S);
        logLine(config, message);
        noValidAlignment = true;
        return false;
    }
    if (config->debug_level > 1) printf("computing fitness score...\n");
    calcFitnessScore();
    return true;
}

bool NoCoreALIGNMENT::Thread() {
    // A refused engine has no fitness matrix and stays without alignment.
    if (noValidAlignment) return true;
    finalAlignScore = NoCoreAlign(fitness, temp2seq, seq2temp);
    return true;
}

void NoCoreALIGNMENT::SetTemp2SeqMapping(const int* map, int length) {
    if (length != temp->getTemplateSize() || length > MAX_TEMP_LEN || (length > 0 && !map))
        fatalError("fatal erro: inconsistent template length in SetTemp2SeqMapping!\n");
    for (int t = 0; t < length; ++t) temp2seq[t] = map[t];
}

void NoCoreALIGNMENT::SetSeq2TempMapping(const int* map, int length) {
    if (length != seq->length || length > MAX_SEQ_LEN || (length > 0 && !map))
        fatalError("fatal error: inconsistent sequence length in SetSeq2TempMapping!\n");
    for (int q = 0; q < length; ++q) seq2temp[q] = map[q];
}

// ---------------------------------------------------------------- dynamic program

void NoCoreALIGNMENT::DPBuffers::reserve(int T, int S) {
    const size_t W = static_cast<size_t>(S) + 1;
    FT.resize(static_cast<size_t>(T) * S);
    rows.resize(6 * W);
    trace.resize((static_cast<size_t>(T) + 1) * W);
    rowOpen.resize(static_cast<size_t>(T) + 1);
    rowExtend.resize(static_cast<size_t>(T) + 1);
    permutedRow.resize(static_cast<size_t>(S));
}

void NoCoreALIGNMENT::transposeFitness(const FitnessMatrix& fit, DPBuffers& b) {
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    if (fit.rows() < S || fit.cols() < T)
        fatalError("fatal error: fitness matrix of %d x %d does not cover query %s (%d) and template %s (%d)\n",
                   fit.rows(), fit.cols(), seq->name, S, temp->getName(), T);
    b.reserve(T, S);
    for (int q = 0; q < S; ++q) {
        const float* row = fit[q];
        for (int t = 0; t < T; ++t) b.FT[static_cast<size_t>(t) * S + q] = row[t];
    }
}

float NoCoreALIGNMENT::NoCoreAlign(const FitnessMatrix& fit, int* t2s, int* s2t) {
    DPBuffers b;
    transposeFitness(fit, b);
    return alignResidues(b, nullptr, t2s, s2t);
}

float NoCoreALIGNMENT::alignResidues(DPBuffers& b, const int* perm, int* t2s, int* s2t) {
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    const size_t W = static_cast<size_t>(S) + 1;
    const float o = config->GapOpen;
    const float e = config->GapExtend;
    const bool global = config->AlignmentType == 1;

    // Gap costs per row: from the first template residue (after residue 0) whose
    // interface letters contain X on, the costs drop by the interface gap weight.
    float x = 0;
    for (int i = 1; i <= T; ++i) {
        if (i < T && temp->GetInterfaceFlag(i)) {
            const char* letters = temp->residues[i].interfaceAA;
            for (int k = 0; k < 3 && letters[k]; ++k)
                if (letters[k] == 'X') x = config->weightInterfaceGap;
        }
        b.rowOpen[i] = (1 - x) * (o + e);
        b.rowExtend[i] = (1 - x) * e;
    }

    float* Ap = b.rows.data();
    float* Bp = Ap + W;
    float* Cp = Bp + W;
    float* Ac = Cp + W;
    float* Bc = Ac + W;
    float* Cc = Bc + W;
    uint8_t* trace = b.trace.data();

    Ap[0] = Bp[0] = Cp[0] = 0;
    for (int j = 1; j <= S; ++j) {
        Ap[j] = Bp[j] = INF;
        Cp[j] = global ? o + j * e : 0;
    }
    const float* FT = b.FT.data();
    for (int i = 1; i <= T; ++i) {
        const float open = b.rowOpen[i];
        const float extend = b.rowExtend[i];
        const float* fitRow = FT + static_cast<size_t>(i - 1) * S;
        if (perm) {
            // The shuffled query's fitness row, gathered once per row.
            float* row = b.permutedRow.data();
            for (int j = 0; j < S; ++j) row[j] = fitRow[perm[j]];
            fitRow = row;
        }
        uint8_t* traceRow = trace + static_cast<size_t>(i) * W;
        Ac[0] = INF;
        Cc[0] = INF;
        Bc[0] = o + i * e;
        for (int j = 1; j <= S; ++j) {
            // B: template residue i - 1 unaligned.
            float bv = Ap[j] + open;
            int bc = CODE_A;
            float alt = Cp[j] + open;
            if (alt < bv) {
                bv = alt;
                bc = CODE_C;
            }
            alt = Bp[j] + extend;
            if (alt < bv) {
                bv = alt;
                bc = CODE_B;
            }
            // C: query position j - 1 unaligned.
            float cv = Ac[j - 1] + open;
            int cc = CODE_A;
            alt = Bc[j - 1] + open;
            if (alt < cv) {
                cv = alt;
                cc = CODE_B;
            }
            alt = Cc[j - 1] + extend;
            if (alt < cv) {
                cv = alt;
                cc = CODE_C;
            }
            // A: template residue i - 1 on query position j - 1.
            const float pa = Ap[j - 1], pb = Bp[j - 1], pc = Cp[j - 1];
            float m;
            int ac;
            if (pa <= pb && pa <= pc) {
                m = pa;
                ac = CODE_A;
            } else if (pb <= pc) {
                m = pb;
                ac = CODE_B;
            } else {
                m = pc;
                ac = CODE_C;
            }
            Ac[j] = fitRow[j - 1] + m;
            Bc[j] = bv;
            Cc[j] = cv;
            traceRow[j] = static_cast<uint8_t>(ac << SHIFT_A | bc << SHIFT_B | cc << SHIFT_C);
        }
        std::swap(Ap, Ac);
        std::swap(Bp, Bc);
        std::swap(Cp, Cc);
    }
    // Ap, Bp, Cp now hold row T.

    int k = S;
    if (!global) {
        float best = INF;
        for (int j = S; j >= 1; --j) {
            float v = min3(Ap[j], Bp[j], Cp[j]);
            if (v < best) {
                best = v;
                k = j;
            }
        }
    }
    const float score = min3(Ap[k], Bp[k], Cp[k]);
    int state;
    if (Ap[k] <= Bp[k] && Ap[k] <= Cp[k])
        state = CODE_A;
    else if (Bp[k] <= Cp[k])
        state = CODE_B;
    else
        state = CODE_C;

    for (int j = k; j < S; ++j) s2t[j] = -1;
    int i = T, j = k;
    while (i > 0 && j > 0) {
        const uint8_t cell = trace[static_cast<size_t>(i) * W + j];
        if (state == CODE_A) {
            state = (cell >> SHIFT_A) & 3;
            t2s[i - 1] = j - 1;
            s2t[j - 1] = i - 1;
            --i;
            --j;
        } else if (state == CODE_B) {
            state = (cell >> SHIFT_B) & 3;
            t2s[i - 1] = -1;
            --i;
        } else {
            state = (cell >> SHIFT_C) & 3;
            s2t[j - 1] = -1;
            --j;
        }
    }
    for (int r = 0; r < i; ++r) t2s[r] = -1;
    for (int c = 0; c < j; ++c) s2t[c] = -1;
    noValidAlignment = false;
    return score;
}

// ---------------------------------------------------------------- energy

void NoCoreALIGNMENT::CalcGivenAlignScore(ALIGNRES* record, int* t2s, int* s2t, int* permutation) {
    givenAlignScore(record, t2s, s2t, permutation, nullptr);
}

void NoCoreALIGNMENT::givenAlignScore(ALIGNRES* R, const int* t2s, const int* s2t, const int* P,
                                      TermCache* cache) {
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    const PredSecStr* pred = seq->prediction;
    const bool use3D1D = config->Use3D1D;
    const double wInterface = config->weightStructureInterface;

    R->mutationEnergy = 0;
    R->singletonEnergy = 0;
    R->ssEnergy = 0;
    R->contactCapacityEnergy = 0;
    R->gapPenalty = 0;
    R->contactNum = 0;

    const bool termsCached = cache && cache->termsOn;
    const EnvTable* envTable = cache ? cache->envTable.get() : nullptr;
    for (int t = 0; t < T; ++t) {
        const int q = t2s[t];
        if (q < 0) continue;
        const int qq = P ? P[q] : q;
        float mutation, capacity, single, environ = 0;
        if (termsCached) {
            const size_t cell = static_cast<size_t>(t) * S + qq;
            TermCache::Terms& c = cache->terms[cell];
            if (!cache->haveTerms[cell]) {
                c.mutation = MutationOf2Pos(t, qq);
                c.contactCapacity = ContactCapacityOf2Pos(t, qq);
                c.singleton = SingleOf2Pos(t, qq);
                c.environ = use3D1D ? calcEnvironFitness(t, qq, envTable) : 0;
                cache->haveTerms[cell] = 1;
            }
            mutation = c.mutation;
            capacity = c.contactCapacity;
            single = c.singleton;
            environ = c.environ;
        } else {
            mutation = MutationOf2Pos(t, qq);
            capacity = ContactCapacityOf2Pos(t, qq);
            single = SingleOf2Pos(t, qq);
            if (use3D1D) environ = calcEnvironFitness(t, qq, envTable);
        }
        R->mutationEnergy += mutation;
        R->contactCapacityEnergy += capacity;
        R->singletonEnergy += single;
        if (use3D1D) R->totalEnergy = static_cast<float>(R->totalEnergy + environ * wInterface);
        const int s = temp->residues[t].ss;
        if (pred && s >= 0 && s <= 2)
            R->ssEnergy += pred->predSSProb[qq][PredSecStr::COIL] - pred->predSSProb[qq][s];
        R->contactNum += temp->residues[t].contactNum;
    }

    float pair = 0;
    const bool pairCached = cache && cache->pairOn;
    for (int c = 0; c < temp->contactNum; ++c) {
        const CONTACT& ct = temp->contacts[c];
        const int qa = t2s[ct.i], qb = t2s[ct.j];
        if (qa < 0 || qb < 0) continue;
        const int q1 = P ? P[qa] : qa;
        const int q2 = P ? P[qb] : qb;
        if (pairCached) {
            const size_t cell = static_cast<size_t>(q1) * S + q2;
            if (!cache->havePair[cell]) {
                cache->pair[cell] = PairOf2Pos(q1, q2, ct.dist, 0);
                cache->havePair[cell] = 1;
            }
            pair += cache->pair[cell];
        } else {
            pair += PairOf2Pos(q1, q2, ct.dist, 0);
        }
    }
    R->pairEnergy = pair;

    // Gaps: every negative entry of both maps is a gap position, every maximal run
    // of them an opening.
    int positions = 0, openings = 0;
    for (int t = 0; t < T; ++t)
        if (t2s[t] < 0) {
            ++positions;
            if (t == 0 || t2s[t - 1] >= 0) ++openings;
        }
    for (int q = 0; q < S; ++q)
        if (s2t[q] < 0) {
            ++positions;
            if (q == 0 || s2t[q - 1] >= 0) ++openings;
        }
    if (config->AlignmentType == 2 && S > 0) {
        // Local alignment: the query's leading and trailing unaligned runs are free.
        int lead = 0;
        while (lead < S && s2t[lead] < 0) ++lead;
        if (lead > 0) {
            --openings;
            positions -= lead;
        }
        if (lead < S && s2t[S - 1] < 0) {
            int trail = 0;
            while (trail < S && s2t[S - 1 - trail] < 0) ++trail;
            --openings;
            positions -= trail;
        }
    }
    float gap = static_cast<float>(10.8 * openings);
    gap = static_cast<float>(gap + 0.6 * positions);
    R->gapPenalty = gap;

    float sum = static_cast<float>(static_cast<double>(config->weightMutation) * R->mutationEnergy +
                                   static_cast<double>(config->weightSingleton) * R->singletonEnergy);
    if (config->UseContactCapacity)
        sum = static_cast<float>(sum + static_cast<double>(config->weightContactCapacity) *
                                           R->contactCapacityEnergy);
    if (config->UseSS)
        sum = static_cast<float>(sum + static_cast<double>(config->weightSStruct) * R->ssEnergy);
    sum = static_cast<float>(sum + static_cast<double>(config->GapOpen) * openings);
    sum = static_cast<float>(sum + static_cast<double>(config->GapExtend) * positions);
    R->totalEnergy = static_cast<float>(R->totalEnergy + sum);
}

// ---------------------------------------------------------------- score record

void NoCoreALIGNMENT::CalcDetailedAlignScore() {
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    int aligned = 0, identities = 0;
    for (int t = 0; t < T; ++t) {
        const int q = temp2seq[t];
        if (q < 0) continue;
        ++aligned;
        const bool inside = q < S;
        ToolKit::allege(inside, "operator[] out of range in SEQUENCES");
        if (inside && temp->residues[t].aa == seq->residueCodes[q]) ++identities;
    }
    alignRes.clear();
    alignRes.identities = identities;
    alignRes.alignedPairs = aligned;
    if (config->debug_level > 1) printf("alignment score=%f\n", finalAlignScore);
    CalcGivenAlignScore(&alignRes, temp2seq, seq2temp, nullptr);
    if (config->CalcStrictZScore) CalcStrictZScore();
}

void NoCoreALIGNMENT::CalcStrictZScore() {
    const int T = temp->getTemplateSize();
    const int S = seq->length;

    // Everything the shuffles need is allocated here, once.
    DPBuffers b;
    transposeFitness(fitness, b);
    TermCache cache;
    cache.setUp(*this);
    std::vector<int> perm(S), shuffled(S);
    for (int q = 0; q < S; ++q) perm[q] = q;
    std::vector<int> t2s(T), s2t(S);

    // Sums and sums of squares of: total, singleton, mutation, secondary
    // structure, contact capacity, pair.
    enum { TOTAL, SINGLETON, MUTATION, SS, CAPACITY, PAIR, QUANTITIES };
    float sum[QUANTITIES] = {}, squares[QUANTITIES] = {};
    float previousZ = -9999;
    const float total = alignRes.totalEnergy;
    const int debug = config->debug_level;

    int executed = 0;
    for (int k = 1; k <= MAX_SHUFFLES; ++k) {
        ToolKit::ShuffleArray(perm.data(), shuffled.data(), S);
        ALIGNRES R{};
        float score = alignResidues(b, shuffled.data(), t2s.data(), s2t.data());
        if (debug > 3) printf("shuffled score=%f\n", score);
        givenAlignScore(&R, t2s.data(), s2t.data(), shuffled.data(), &cache);
        const float values[QUANTITIES] = {R.totalEnergy, R.singletonEnergy, R.mutationEnergy,
                                          R.ssEnergy, R.contactCapacityEnergy, R.pairEnergy};
        for (int v = 0; v < QUANTITIES; ++v) {
            sum[v] += values[v];
            squares[v] += values[v] * values[v];
        }
        executed = k;
        if (k - 1 >= 50 && (k - 1) % 20 == 0) {
            const float mean = sum[TOTAL] / k;
            const float variance = squares[TOTAL] / k - mean * mean;
            // Rounding can leave the variance at or slightly below 0: no spread.
            const float deviation = variance > 0 ? std::sqrt(variance) : 1.0f;
            const float z = (mean - total) / deviation;
            if (debug > 3) printf("avg_score=%.2f,std_score=%.2f,dev_score=%f\n", mean, deviation, z);
            const float change = std::fabs(z - previousZ);
            const bool converged =
                std::fabs(z) < 0.01f ? change < 0.01f : change / std::fabs(z) < 0.01f;
            if (converged) {
                if (debug > 3) printf("%d shuffles executed\n", k);
                break;
            }
            previousZ = z;
        }
    }
    alignRes.zscore = previousZ;

    auto component = [&](int v, float value) {
        const float mean = sum[v] / executed;
        const float variance = squares[v] / executed - mean * mean;
        return variance > 0 ? (mean - value) / std::sqrt(variance) : 0.0f;
    };
    alignRes.zscoreSS = component(SS, alignRes.ssEnergy);
    alignRes.zscoreMutation = component(MUTATION, alignRes.mutationEnergy);
    alignRes.zscoreSingleton = component(SINGLETON, alignRes.singletonEnergy);
    alignRes.zscoreContactCapacity = component(CAPACITY, alignRes.contactCapacityEnergy);
    alignRes.zscorePair = component(PAIR, alignRes.pairEnergy);
}

// ---------------------------------------------------------------- post-processing

bool NoCoreALIGNMENT::PostThread(bool computeAccuracy, const char* outputPath) {
    if (!noValidAlignment) CalcDetailedAlignScore();
    alignAccuracy = 0;
    refLen = -1;
    if (computeAccuracy && !noValidAlignment) CalcAlignAccuracy(&alignAccuracy, &refLen);
    alignRes.accuracy = alignAccuracy;
    alignRes.refLen = refLen;
    if (!noValidAlignment) WriteResults();
    outputFinalResult(outputPath);
    return true;
}

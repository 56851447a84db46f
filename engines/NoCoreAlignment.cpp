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

inline float min3(float a, float b, float c) {
    float m = a < b ? a : b;
    return m < c ? m : c;
}

// A gap state of one cell: opened from A (`fromA`, which wins a tie) or from the other
// gap state (`fromOther`, code otherCode), or extended (`extended`, code ownCode) only
// when strictly below the opening. Returns its value and sets *code. (Selects are
// arithmetic on the comparisons so that the caller's loop has no branches.)
inline float gapState(float fromA, float fromOther, float extended, int otherCode, int ownCode, int* code) {
    const int fromOtherWins = fromOther < fromA;
    const float opened = fromOther < fromA ? fromOther : fromA;
    const int extends = extended < opened;
    int c = CODE_A + fromOtherWins * (otherCode - CODE_A);
    c += extends * (ownCode - c);
    *code = c;
    return extended < opened ? extended : opened;
}

}  // namespace

// What the z-score's shuffles read again and again, prepared once per z-score:
// the 3D-1D scores of the template's interface residues. (The compact profiles and
// the pair terms come from the scoring pass that the score record opens.)
struct NoCoreALIGNMENT::ShuffleWork {
    std::shared_ptr<EnvTable> envTable;

    void setUp(NoCoreALIGNMENT& e) {
        if (e.config->Use3D1D) envTable = e.makeEnvTable();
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
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    if (T <= 24) {
        config->logError("%s: template size %d is too small\n", temp->getName(), T);
        noValidAlignment = true;
        return false;
    }
    if (S <= 24) {
        config->logError("%s: seq size %d is too small\n", seq->name, S);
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
    const size_t H = static_cast<size_t>(T) + 1;
    columns.resize(6 * H);
    lastRow.resize(3 * (static_cast<size_t>(S) + 1));
    trace.resize(H * (static_cast<size_t>(S) + 1));
    rowOpen.resize(H);
    rowExtend.resize(H);
}

void NoCoreALIGNMENT::checkFitness(const FitnessMatrix& fit) {
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    if (fit.rows() < S || fit.cols() < T)
        fatalError("fatal error: fitness matrix of %d x %d does not cover query %s (%d) and template %s (%d)\n",
                   fit.rows(), fit.cols(), seq->name, S, temp->getName(), T);
}

float NoCoreALIGNMENT::NoCoreAlign(const FitnessMatrix& fit, int* t2s, int* s2t) {
    checkFitness(fit);
    DPBuffers b;
    return alignResidues(fit, nullptr, t2s, s2t, b);
}

// The grid is filled column by column (query position j outer, template residue i
// inner): every cell depends only on its left, upper and upper-left neighbours, so
// the values, and with them the tie rules, are those of any order that respects
// them. Column j reads one row of the fitness matrix, the query row perm[j - 1]
// for a shuffled query, so a shuffle costs no copy of the matrix.
float NoCoreALIGNMENT::alignResidues(const FitnessMatrix& fit, const int* perm, int* t2s, int* s2t,
                                     DPBuffers& b) {
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    const size_t H = static_cast<size_t>(T) + 1;
    const float o = config->GapOpen;
    const float e = config->GapExtend;
    const bool global = config->AlignmentType == 1;
    b.reserve(T, S);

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
    const float* rowOpen = b.rowOpen.data();
    const float* rowExtend = b.rowExtend.data();

    float* Ap = b.columns.data();  // column j - 1
    float* Bp = Ap + H;
    float* Cp = Bp + H;
    float* Ac = Cp + H;            // column j
    float* Bc = Ac + H;
    float* Cc = Bc + H;
    float* lastA = b.lastRow.data();  // row T of every column
    float* lastB = lastA + S + 1;
    float* lastC = lastB + S + 1;
    uint8_t* trace = b.trace.data();

    // Column 0: leading template residues without partner are always charged.
    Ap[0] = Bp[0] = Cp[0] = 0;
    for (int i = 1; i <= T; ++i) {
        Ap[i] = Cp[i] = INF;
        Bp[i] = o + i * e;
    }
    lastA[0] = Ap[T];
    lastB[0] = Bp[T];
    lastC[0] = Cp[T];

    for (int j = 1; j <= S; ++j) {
        const float* f = fit[perm ? perm[j - 1] : j - 1];  // F(j - 1, i - 1) = f[i - 1]
        if (perm && j < S) {
            // A shuffled query visits the rows out of order: fetch the next one early.
            const char* next = reinterpret_cast<const char*>(fit[perm[j]]);
            for (int line = 0; line < 8; ++line) __builtin_prefetch(next + 64 * line);
        }
        uint8_t* traceColumn = trace + static_cast<size_t>(j) * H;
        Ac[0] = Bc[0] = INF;
        Cc[0] = global ? o + j * e : 0;  // leading query positions: free in local alignment
        for (int i = 1; i <= T; ++i) {
            const float open = rowOpen[i];
            const float extend = rowExtend[i];
            // B: template residue i - 1 unaligned. Openings: A wins a tie; the
            // extension only when strictly below both. (Selects are written as
            // arithmetic on the comparisons so that the loop has no branches.)
            int bc, cc;
            const float bv = gapState(Ac[i - 1] + open, Cc[i - 1] + open, Bc[i - 1] + extend, CODE_C, CODE_B, &bc);
            // C: query position j - 1 unaligned, by the same rules.
            const float cv = gapState(Ap[i] + open, Bp[i] + open, Cp[i] + extend, CODE_B, CODE_C, &cc);
            // A: template residue i - 1 on query position j - 1; A wins ties, then B.
            const float pa = Ap[i - 1], pb = Bp[i - 1], pc = Cp[i - 1];
            const int fromA = (pa <= pb) & (pa <= pc);
            const int bNotAboveC = pb <= pc;
            const float mBC = pc < pb ? pc : pb;
            const float m = mBC < pa ? mBC : pa;
            const int ac = fromA * CODE_A + (1 - fromA) * (CODE_C + bNotAboveC * (CODE_B - CODE_C));
            Ac[i] = f[i - 1] + m;
            Bc[i] = bv;
            Cc[i] = cv;
            traceColumn[i] = static_cast<uint8_t>(ac << SHIFT_A | bc << SHIFT_B | cc << SHIFT_C);
        }
        lastA[j] = Ac[T];
        lastB[j] = Bc[T];
        lastC[j] = Cc[T];
        std::swap(Ap, Ac);
        std::swap(Bp, Bc);
        std::swap(Cp, Cc);
    }

    // End column: S in global alignment; in local alignment the column of the least
    // value in row T, the largest such column among equal values.
    int k = S;
    if (!global) {
        float best = INF;
        for (int j = S; j >= 1; --j) {
            const float v = min3(lastA[j], lastB[j], lastC[j]);
            if (v < best) {
                best = v;
                k = j;
            }
        }
    }
    const float score = min3(lastA[k], lastB[k], lastC[k]);
    int state;
    if (lastA[k] <= lastB[k] && lastA[k] <= lastC[k])
        state = CODE_A;
    else if (lastB[k] <= lastC[k])
        state = CODE_B;
    else
        state = CODE_C;

    for (int j = k; j < S; ++j) s2t[j] = -1;
    int i = T, j = k;
    while (i > 0 && j > 0) {
        const uint8_t cell = trace[static_cast<size_t>(j) * H + i];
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
                                      const ShuffleWork* work) {
    const int T = temp->getTemplateSize();
    const int S = seq->length;
    const PredSecStr* pred = seq->prediction;
    const bool use3D1D = config->Use3D1D;
    const double wInterface = config->weightStructureInterface;
    const EnvTable* envTable = work ? work->envTable.get() : nullptr;

    R->mutationEnergy = 0;
    R->singletonEnergy = 0;
    R->ssEnergy = 0;
    R->contactCapacityEnergy = 0;
    R->gapPenalty = 0;
    R->contactNum = 0;

    for (int t = 0; t < T; ++t) {
        const int q = t2s[t];
        if (q < 0) continue;
        const int qq = P ? P[q] : q;
        const float mutation = MutationOf2Pos(t, qq);
        const float capacity = ContactCapacityOf2Pos(t, qq);
        const float single = SingleOf2Pos(t, qq);
        R->mutationEnergy += mutation;
        R->contactCapacityEnergy += capacity;
        R->singletonEnergy += single;
        if (use3D1D)
            R->totalEnergy =
                static_cast<float>(R->totalEnergy + calcEnvironFitness(t, qq, envTable) * wInterface);
        const int s = temp->residues[t].ss;
        if (pred && s >= 0 && s <= 2)
            R->ssEnergy += pred->predSSProb[qq][PredSecStr::COIL] - pred->predSSProb[qq][s];
        R->contactNum += temp->residues[t].contactNum;
    }

    float pair = 0;
    for (int c = 0; c < temp->contactNum; ++c) {
        const CONTACT& ct = temp->contacts[c];
        const int qa = t2s[ct.i], qb = t2s[ct.j];
        if (qa < 0 || qb < 0) continue;
        const int q1 = P ? P[qa] : qa;
        const int q2 = P ? P[qb] : qb;
        pair += PairOf2Pos(q1, q2, ct.dist, 0);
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
    // The alignment and the shuffles of the strict z-score score the same pairs of
    // query positions, and the same (template residue, query position) cells, again
    // and again: each pair term and each per-position term is computed once here.
    ScoringPass pass(*this, true, true);
    alignRes.clear();
    alignRes.identities = identities;
    alignRes.alignedPairs = aligned;
    if (config->debug_level > 1) printf("alignment score=%f\n", finalAlignScore);
    CalcGivenAlignScore(&alignRes, temp2seq, seq2temp, nullptr);
    requireFiniteEnergies();
    if (config->CalcStrictZScore) CalcStrictZScore();
}

void NoCoreALIGNMENT::CalcStrictZScore() {
    const int T = temp->getTemplateSize();
    const int S = seq->length;

    // Everything the shuffles need is allocated here, once.
    checkFitness(fitness);
    DPBuffers b;
    b.reserve(T, S);
    ShuffleWork work;
    work.setUp(*this);
    std::vector<int> perm(S), shuffled(S);
    for (int q = 0; q < S; ++q) perm[q] = q;
    std::vector<int> t2s(T), s2t(S);

    // Sums and sums of squares of the shuffled energies, by EnergyTerm kind.
    float sum[EnergyTerm::Shuffled] = {}, squares[EnergyTerm::Shuffled] = {};
    float previousZ = -9999;
    const float total = alignRes.totalEnergy;
    const int debug = config->debug_level;

    int executed = 0;
    for (int k = 1; k <= MAX_SHUFFLES; ++k) {
        ToolKit::ShuffleArray(perm.data(), shuffled.data(), S);
        ALIGNRES R{};
        float score = alignResidues(fitness, shuffled.data(), t2s.data(), s2t.data(), b);
        if (debug > 3) printf("shuffled score=%f\n", score);
        givenAlignScore(&R, t2s.data(), s2t.data(), shuffled.data(), &work);
        for (int e = 0; e < EnergyTerm::Shuffled; ++e) {
            const float value = R.*energyTerms[e].energy;
            sum[e] += value;
            squares[e] += value * value;
        }
        executed = k;
        if (k - 1 >= 50 && (k - 1) % 20 == 0 &&
            shuffleZConverged(sum[EnergyTerm::Total], squares[EnergyTerm::Total], k, total, previousZ, debug))
            break;
    }
    storeShuffleZScores(sum, squares, executed, previousZ);
}

// ---------------------------------------------------------------- post-processing

bool NoCoreALIGNMENT::PostThread(bool computeAccuracy, const char* outputPath) {
    if (!noValidAlignment) CalcDetailedAlignScore();
    recordAccuracy(computeAccuracy);
    requireFiniteResults();
    if (!noValidAlignment) WriteResults();
    outputFinalResult(outputPath);
    return true;
}

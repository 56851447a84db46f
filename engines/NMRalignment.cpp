/*
 * Builds a matrix of weighted restraint energies for the integer-programming engine, once, at the
 * end of Initialize. It holds one entry per core placement and one per placement pair of linked
 * cores. PrepareScore adds these entries to the scores that the integer program minimises.
 * verifyAlignResult sums the entries of the chosen placements into restraintTotal, so both rely on
 * CalcNMRScore having run. CalcDetailedAlignScore instead recomputes the restraint energy residue
 * by residue from the final mapping.
 */
#include "NMRalignment.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "NMRNoCoreAlignment.h"
#include "NMRseq.h"
#include "config.h"
#include "fatal.h"
#include "template.h"
#include "util.h"

NMRALIGNMENT::NMRALIGNMENT(TEMPLATE* templ, NMRSEQUENCE* query, CParam* tables)
    : IPALIGNMENT(templ, query, tables), restraintTotal(0) {}

NMRALIGNMENT::~NMRALIGNMENT() = default;

const char* NMRALIGNMENT::GetClassName() { return "NMRALIGNMENT"; }

void NMRALIGNMENT::GetMethod(char* buffer) {
    IPALIGNMENT::GetMethod(buffer);
    AppendMethod(buffer, "+NMR");
    char scratch[2048];
    // weightNMR is printed with three decimals, so 0.5 appends "+wNMR=0.500".
    snprintf(scratch, sizeof scratch, "+wNMR=%.3f", config->weightNMR);
    AppendMethod(buffer, scratch);
}

NMRSEQUENCE* NMRALIGNMENT::nmrSeq() const { return static_cast<NMRSEQUENCE*>(seq); }

float NMRALIGNMENT::NMRScoreOf2Pos(int a, int b, int u, int v) {
    return restraintPairEnergy(temp, nmrSeq(), a, b, u, v);
}

const float* NMRALIGNMENT::restraintScores(int c, int d) const {
    // Only the upper triangle c <= d is stored; requests that are out of range, below the diagonal
    // or for an empty entry give null.
    if (c < 0 || d < 0 || c >= MAX_CORES || d >= MAX_CORES || c > d) return nullptr;
    return restraintScore[c][d].empty() ? nullptr : restraintScore[c][d].data();
}

bool NMRALIGNMENT::Initialize() {
    if (!IPALIGNMENT::Initialize()) return false;
    if (config->debug_level > 0) printf("computing NMR constraint score...\n");
    // CalcNMRScore reads domain and domainSize, so it runs only once IPALIGNMENT::Initialize has
    // succeeded.
    CalcNMRScore();
    if (config->debug_level > 0) printf("finish computing NMR constraint score\n");
    return true;
}

void NMRALIGNMENT::realPlacementIndex(int c, std::vector<int>& index) {
    const int S = seqLen();
    // Positions where core c has no real placement stay -1, so they fail the k >= 0 tests of the
    // callers.
    index.assign(S, -1);
    for (int k = 0; k < domainSize[c]; ++k) {
        const int p = domain[c][k];
        if (isRealPosition(p)) index[p] = k;
    }
}

// The energy of a placement (pair) sums the restraint energy over its residue
// pairs. Only restrained query pairs score, so instead of testing every residue
// pair of every placement, each template residue pair with a non-zero energy is
// matched against the restrained query pairs, which name the placements directly.
// The residue pairs are visited in the order of the plain double loop, so every
// entry sums the same terms in the same order.
void NMRALIGNMENT::CalcNMRScore() {
    const int N = coreNum();
    const float W = config->weightNMR;
    const auto& pairs = nmrSeq()->RestrainedPairs();
    CORE* cores = temp->getCores();

    // Cleared first, so cores without placements and unlinked pairs keep empty entries, which
    // PrepareScore skips and verifyAlignResult reads as 0.
    for (int c = 0; c < MAX_CORES; ++c)
        for (int d = 0; d < MAX_CORES; ++d) restraintScore[c][d].clear();

    std::vector<int> indexC, indexD;
    for (int c = 0; c < N; ++c) {
        if (domainSize[c] <= 0) continue;
        const int headC = cores[c].head, lenC = cores[c].length;
        realPlacementIndex(c, indexC);

        // Inside the core: residue pairs i < j of one placement p.
        std::vector<float>& own = restraintScore[c][c];
        own.assign(domainSize[c], 0.0f);
        for (int i = 0; i < lenC; ++i)
            for (int j = i + 1; j < lenC; ++j) {
                const float s = restraintTemplateEnergy(temp, headC + i, headC + j);
                // s is 0 for residues 4 or fewer apart and for distances from 7.5 on, so those
                // residue pairs never reach the pair scan.
                if (s == 0) continue;
                for (const auto& ab : pairs) {
                    // p + i = a and p + j = b
                    if (ab.second - ab.first != j - i || ab.first < i) continue;
                    const int k = indexC[ab.first - i];
                    if (k >= 0) own[k] += s;
                }
            }
        // Weighting after all sums makes each stored value weightNMR times its summed energy.
        for (float& e : own) e *= W;

        // Linked later cores: residue i of c at p, residue j of d at p'.
        for (int d = c + 1; d < N; ++d) {
            // Only linked cores get a pair entry, the same pairs that PrepareScore and
            // verifyAlignResult read.
            if (domainSize[d] <= 0 || temp->getLinkGraph(c, d) <= 0) continue;
            const int headD = cores[d].head, lenD = cores[d].length;
            const int width = domainSize[d];
            realPlacementIndex(d, indexD);
            std::vector<float>& both = restraintScore[c][d];
            both.assign(static_cast<size_t>(domainSize[c]) * width, 0.0f);
            const int S = seqLen();
            // Adds s to placement pair (p, q) only when both lie inside the query and are real
            // placements of c and d respectively.
            auto add = [&](int p, int q, float s) {
                if (p < 0 || p >= S || q < 0 || q >= S) return;
                const int k = indexC[p], m = indexD[q];
                if (k >= 0 && m >= 0) both[static_cast<size_t>(k) * width + m] += s;
            };
            for (int i = 0; i < lenC; ++i)
                for (int j = 0; j < lenD; ++j) {
                    const float s = restraintTemplateEnergy(temp, headC + i, headD + j);
                    if (s == 0) continue;
                    for (const auto& ab : pairs) {
                        // Both orientations are tried. With i = 2, j = 3 and pair (30, 50), the
                        // first gives p = 28, p' = 47 and the second gives p = 48, p' = 27.
                        add(ab.first - i, ab.second - j, s);   // p + i = a, p' + j = b
                        add(ab.second - i, ab.first - j, s);   // p + i = b, p' + j = a
                    }
                }
            for (float& e : both) e *= W;
            if (config->debug_level > 3)
                for (int k = 0; k < domainSize[c]; ++k) {
                    if (!isRealPosition(domain[c][k])) continue;
                    for (int m = 0; m < width; ++m)
                        if (isRealPosition(domain[d][m]))
                            printf("NMR score=%f\n", both[static_cast<size_t>(k) * width + m]);
                }
        }
    }
}

void NMRALIGNMENT::PrepareScore(float** single, float* (*pair)[MAX_CORES]) {
    IPALIGNMENT::PrepareScore(single, pair);
    const int N = coreNum();
    for (int c = 0; c < N; ++c) {
        const std::vector<float>& own = restraintScore[c][c];
        // Skipped when the core has no placements, no score row, or a restraint row of another
        // length.
        if (domainSize[c] <= 0 || !single[c] || static_cast<int>(own.size()) != domainSize[c]) continue;
        for (int k = 0; k < domainSize[c]; ++k) single[c][k] += own[k];
    }
    for (int c = 0; c < N; ++c)
        for (int d = c + 1; d < N; ++d) {
            if (temp->getLinkGraph(c, d) <= 0 || domainSize[c] <= 0 || domainSize[d] <= 0) continue;
            const std::vector<float>& both = restraintScore[c][d];
            const size_t n = static_cast<size_t>(domainSize[c]) * domainSize[d];
            if (!pair[c][d] || both.size() != n) continue;
            // The entries are already weighted, so they are added as stored.
            for (size_t x = 0; x < n; ++x) pair[c][d][x] += both[x];
        }
}

float NMRALIGNMENT::verifyAlignResult() {
    if (noValidAlignment) return INF;
    temp->deleteGapEdge();

    const int N = coreNum();
    // Positions past the end of an entry, including every position of an empty entry, count 0.
    auto entry = [](const std::vector<float>& scores, size_t at) {
        return at < scores.size() ? scores[at] : 0.0f;
    };

    const ChosenTerms terms = chosenTerms();
    const float mutation = terms.mutation, capacity = terms.capacity, singleton = terms.singleton, ss = terms.ss;
    float pairScore = terms.pair;
    restraintTotal = 0;
    for (int c = 0; c < N; ++c) {
        const int k = chosenIndex(c);
        if (k >= 0) restraintTotal += entry(restraintScore[c][c], k);
    }

    for (int c = 0; c < N; ++c) {
        const int k = chosenIndex(c);
        if (k < 0) continue;
        for (int d = c + 1; d < N; ++d) {
            const int m = chosenIndex(d);
            if (m < 0 || temp->getLinkGraph(c, d) <= 0) continue;
            // Pair entries are row-major: placement k of c with placement m of d sits at k x
            // domainSize[d] + m.
            const size_t at = static_cast<size_t>(k) * domainSize[d] + m;
            pairScore += entry(coreInteraction[c][d], at);
            restraintTotal += entry(restraintScore[c][d], at);
        }
    }

    const float gap = chosenGapTotal();

    wMutationScore = mutation;
    wContactCapacityScore = capacity;
    wPairScore = pairScore;
    wSingletonScore = singleton;
    wGapScore = gap;
    wSSScore = ss;

    const float total = mutation + capacity + singleton + pairScore + gap + ss + restraintTotal;
    const float diff = finalAlignScore - total;
    // A mismatch over 5 is only logged. For example, a final score of -120.0 against a recomputed
    // -114.0 reports diff = -6.0 and still returns -120.0.
    if (std::fabs(diff) > 5) {
        config->logError("inconsistent total score between %s and %s, diff=%.1f", temp->getName(), seq->name,
                         diff);
    }
    return finalAlignScore;
}

void NMRALIGNMENT::CalcDetailedAlignScore() {
    CoreALIGNMENT::CalcDetailedAlignScore();
    // Only restrained pairs can score; they are visited in ascending (a, b) order,
    // the order of a scan over all pairs a < b.
    double sum = 0;
    for (const auto& ab : nmrSeq()->RestrainedPairs()) {
        const int a = ab.first, b = ab.second;
        const int u = seq2temp[a], v = seq2temp[b];
        // Sums only aligned pairs with both residues inside template cores and v more than 4 past
        // u, in double precision.
        if (u < 0 || v < 0 || !temp->WithinCore(u) || !temp->WithinCore(v) || v - u <= 4) continue;
        sum += NMRScoreOf2Pos(a, b, u, v);
    }
    alignRes.restraintEnergy = static_cast<float>(sum);
    // The total gains the restraint energy times weightNMR, while restraintEnergy itself stays
    // unweighted.
    alignRes.totalEnergy += alignRes.restraintEnergy * config->weightNMR;
}

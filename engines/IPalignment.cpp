/*
 * Places every template core on the query while also scoring pair energy between linked cores, and
 * chooses one placement per core with the MIP4 integer program. Initialize runs the shared set-up
 * and calcCoreInteraction inside one ScoringPass, filling coreInteraction with weighted pair
 * energies for every compatible pair of placements. Thread builds single and pair score arrays
 * through PrepareScore and hands them to MIP4 with the link graph and ranges. It then writes the
 * chosen indices through SetCoreAlignment and frees the arrays. verifyAlignResult re-sums the
 * chosen records, interactions and gaps into the w* fields and compares the total with the
 * solver's score.
 */
#include "IPalignment.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "fatal.h"
#include "mip.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "template.h"
#include "util.h"

namespace {

const char* const kSeqRangeMessage = "operator[] out of range in SEQUENCES";

// Query positions of the two ends of a core link with the core at `position`; false,
// after a range warning for each end outside the query, when either end lies outside.
bool linkPositions(const LINK& link, int position, int S, int* q1, int* q2) {
    *q1 = position + link.offset1;
    *q2 = position + link.offset2;
    // Link offsets are relative to the core's placement: position 40 with offsets 2 and 7 gives q1
    // = 42 and q2 = 47. With a 45-residue query the second end is outside, so it is warned about
    // and the link is skipped.
    const bool in1 = *q1 >= 0 && *q1 < S;
    const bool in2 = *q2 >= 0 && *q2 < S;
    ToolKit::allege(in1, kSeqRangeMessage);
    ToolKit::allege(in2, kSeqRangeMessage);
    return in1 && in2;
}

}  // namespace

IPALIGNMENT::IPALIGNMENT(TEMPLATE* t, SEQUENCE* s, CParam* p)
    : CoreALIGNMENT(t, s, p), branchNodeNum(-1) {}

// The interaction matrices are vectors and free themselves.
IPALIGNMENT::~IPALIGNMENT() = default;

// ---------------------------------------------------------------- small helpers

int IPALIGNMENT::linkCount(int i, int j) {
    int v = temp->getEdge(i, j);
    return v > 0 ? v : 0;
}

float IPALIGNMENT::linkPairTerm(const LINK& link, int q1, int q2) {
    // Volume mode passes vol12 and vol21; otherwise the link's value goes in with 0 as the second
    // term.
    if (config->UseVolume) return PairOf2Pos(q1, q2, link.vol12, link.vol21);
    return PairOf2Pos(q1, q2, link.value, 0);
}

float* IPALIGNMENT::interactionMatrix(int i, int j) {
    // Out-of-range indices and an empty matrix both give null, which callers read as no
    // interaction; an in-range lookup creates its row through the table's operator[].
    if (i < 0 || j < 0 || i >= MAX_CORES || j >= MAX_CORES) return nullptr;
    std::vector<float>& m = coreInteraction[i][j];
    return m.empty() ? nullptr : m.data();
}

// ---------------------------------------------------------------- set-up

bool IPALIGNMENT::Initialize() {
    // The placement scores and the core interactions read the pair term of the same
    // pairs of query positions, and the terms of the same cells, many times: each
    // is computed once in this pass.
    {
        // The pass spans both the base set-up and the interaction matrices, so both use its
        // computed terms. A failed base set-up leaves through the same scope and skips the
        // matrices and the release.
        ScoringPass pass(*this, true, true);
        if (!CoreALIGNMENT::Initialize()) return false;
        if (config->debug_level > 0) printf("computing core interaction...\n");
        calcCoreInteraction();
    }
    // The solves that follow are the peak of the run's memory: the scoring tables
    // are given back and made again by the next pass.
    releaseScoringPassTables();
    return true;
}

// Unlike the dynamic-programme engine, only interface residues are scored, and Use3D1D adds
// weightStructureInterface times the environment fitness straight into weightedScore. The core's
// local links add weightPair times their pair energy. weightedScore is built with += from the
// value clear() leaves.
void IPALIGNMENT::alignOneCore(int core, int position, ALIGNSCORE* record) {
    if (!record) return;
    record->clear();
    const int S = seqLen();
    // An out-of-range position, or a core for which getCore returns null, leaves the record
    // cleared.
    if (position < 0 || position >= S) return;
    CORE* c = temp->getCore(core);
    if (!c) return;

    const bool ssTerm = config->UseSS && seq->prediction != nullptr;
    for (int j = c->head; j <= c->tail; j++) {
        const int p = position + (j - c->head);
        const bool inside = p >= 0 && p < S;
        ToolKit::allege(inside, kSeqRangeMessage);
        // A residue past the query end cannot be scored; the warning is all it gets.
        if (!inside) continue;
        // A residue with interface flag 0 adds nothing, not even to the raw and native sums.
        if (temp->GetInterfaceFlag(j) == 0) continue;
        RESIDUE* r = temp->residues + j;
        const int queryCode = seq->residueCodes[p];
        record->profileMutation += MutationOf2Pos(j, p);
        record->profileSingleton += SingleOf2Pos(j, p);
        if (config->Use3D1D)
            record->weightedScore += config->weightStructureInterface * calcEnvironFitness(j, p);
        record->contactCapacity += ContactCapacityOf2Pos(j, p);
        if (ssTerm && r->ss <= 2) {
            const float* prob = seq->prediction->predSSProb[p];
            record->ssMatch += prob[r->ss] - prob[PredSecStr::COIL];
        }
        record->rawMutation += static_cast<float>(param->getMutation(r->aa, queryCode));
        record->rawSingleton +=
            static_cast<float>(param->getSingleton(queryCode, r->ss, r->accClass, r->acc));
        record->nativeSingleton +=
            static_cast<float>(param->getSingleton(r->aa, r->ss, r->accClass, r->acc));
    }

    // Every local link counts, whatever the interface flags.
    for (int l = 0; l < c->localLinkNum; l++) {
        const LINK& link = c->localLinks[l];
        int q1, q2;
        if (!linkPositions(link, position, S, &q1, &q2)) continue;
        // Only pairs whose two query residue codes are both below 20 are scored.
        if (seq->residueCodes[q1] < 20 && seq->residueCodes[q2] < 20)
            record->internalPair += linkPairTerm(link, q1, q2);
    }

    record->weightedScore += config->weightMutation * record->profileMutation +
                             config->weightSingleton * record->profileSingleton;
    if (config->UseContactCapacity)
        record->weightedScore += config->weightContactCapacity * record->contactCapacity;
    if (ssTerm) record->weightedScore -= config->weightSStruct * record->ssMatch;
    // internalPair stays raw in the record; chosenTerms weights it by weightPair again when
    // reporting.
    record->weightedScore += config->weightPair * record->internalPair;
}

// Walks the same links as alignOneCore but without the residue-code filter, and sums the terms in
// double, unweighted.
double IPALIGNMENT::calcInternalInteractionScore(int core, int position) {
    CORE* c = temp->getCore(core);
    if (!c) return 0.0;
    const int S = seqLen();
    double sum = 0.0;
    for (int l = 0; l < c->localLinkNum; l++) {
        const LINK& link = c->localLinks[l];
        int q1, q2;
        if (!linkPositions(link, position, S, &q1, &q2)) continue;
        sum += linkPairTerm(link, q1, q2);
    }
    return sum;
}

// ---------------------------------------------------------------- core interactions

IPALIGNMENT::InteractionTable::Row& IPALIGNMENT::InteractionTable::operator[](int i) {
    // A missing row is made on first access, even on a read.
    std::unique_ptr<Row>& row = rows_[static_cast<size_t>(i)];
    if (!row) row.reset(new Row());
    return *row;
}

void IPALIGNMENT::InteractionTable::clear() {
    for (std::unique_ptr<Row>& row : rows_) row.reset();
}

void IPALIGNMENT::calcCoreInteraction() {
    const int N = coreNum();
    // Pairs are linked by their template links alone, not by the gap edges.
    const bool gapEdges = temp->gapEdgeAdded;
    temp->deleteGapEdge();
    // Clearing first keeps a rerun from adding links onto old sums.
    coreInteraction.clear();
    for (int i = 0; i < N; i++)
        for (int j = i + 1; j < N; j++)
            if (linkCount(i, j) > 0 && domainSize[i] > 0 && domainSize[j] > 0)
                coreInteraction[i][j].assign(
                    static_cast<size_t>(domainSize[i]) * static_cast<size_t>(domainSize[j]), 0.0f);
    for (int c = 0; c < N; c++) {
        CORE* core = temp->getCore(c);
        // Each core's right links are added in turn; several links between one pair accumulate in
        // the same matrix entries.
        for (int l = 0; l < core->rightLinkNum; l++) calc2CoreInteraction(&core->rightLinks[l]);
    }
    if (gapEdges) temp->addGapEdge();
}

void IPALIGNMENT::calc2CoreInteraction(LINK* link) {
    if (!link) return;
    const int c1 = link->core1;
    const int c2 = link->core2;
    // Only links from a lower to a higher in-range core are used, matching storage under the lower
    // core.
    if (c1 < 0 || c2 <= c1 || c2 >= coreNum()) return;
    float* matrix = interactionMatrix(c1, c2);
    const int* lowArr = coreAlignRanges[c1][c2][0];
    const int* highArr = coreAlignRanges[c1][c2][1];
    if (!matrix || !lowArr || !highArr) return;
    const int S = seqLen();
    const int size2 = domainSize[c2];
    for (int k = 0; k < domainSize[c1]; k++) {
        const int pos1 = domain[c1][k];
        // The allowed range is clipped to [0, size2), and entries outside it keep the 0 from
        // allocation: low -1 and high 12 with size2 10 give m = 0 to 9.
        const int lo = lowArr[k] > 0 ? lowArr[k] : 0;
        const int hi = highArr[k] < size2 ? highArr[k] : size2;
        float* row = matrix + static_cast<size_t>(k) * size2;
        for (int m = lo; m < hi; m++) {
            const int pos2 = domain[c2][m];
            // Placements that isRealPosition rejects are held at 0 for every link.
            if (!isRealPosition(pos1) || !isRealPosition(pos2)) {
                row[m] = 0.0f;
                continue;
            }
            const int q1 = pos1 + link->offset1;
            const int q2 = pos2 + link->offset2;
            const bool in1 = q1 >= 0 && q1 < S;
            const bool in2 = q2 >= 0 && q2 < S;
            ToolKit::allege(in1, kSeqRangeMessage);
            ToolKit::allege(in2, kSeqRangeMessage);
            if (!in1 || !in2) continue;
            if (seq->residueCodes[q1] < 20 && seq->residueCodes[q2] < 20)
                row[m] += config->weightPair * linkPairTerm(*link, q1, q2);
        }
    }
}

float IPALIGNMENT::getInteraction(int core1, int core2, int index1, int index2) {
    const int N = coreNum();
    const bool core1Ok = core1 >= 0 && core1 < N;
    const bool core2Ok = core2 >= 0 && core2 < N;
    ToolKit::allege(core1Ok, "core out of bound!\n");
    ToolKit::allege(core2Ok, "core out of bound!\n");
    if (!core1Ok || !core2Ok) return 0.0f;
    const bool index1Ok = index1 >= 0 && index1 < domainSize[core1];
    const bool index2Ok = index2 >= 0 && index2 < domainSize[core2];
    ToolKit::allege(index1Ok, "domain out of bound!\n");
    ToolKit::allege(index2Ok, "domain out of bound!\n");
    if (!index1Ok || !index2Ok || core1 == core2) return 0.0f;
    // The matrix of a pair is kept once, under its lower core.
    if (core1 > core2) {
        const float* m = interactionMatrix(core2, core1);
        // Reversed arguments read the lower core's matrix transposed: core1 3, core2 1, index1 4
        // and index2 2 read entry 2 x domainSize[3] + 4 of matrix (1, 3).
        return m ? m[static_cast<size_t>(index2) * domainSize[core1] + index1] : 0.0f;
    }
    const float* m = interactionMatrix(core1, core2);
    return m ? m[static_cast<size_t>(index1) * domainSize[core2] + index2] : 0.0f;
}

void IPALIGNMENT::printCoreInteraction(int core1, int core2) {
    const bool ok = core1 >= 0 && core1 < core2 && core2 < coreNum();
    ToolKit::allege(ok, "parameters are incorrect!");
    if (!ok) return;
    const float* m = interactionMatrix(core1, core2);
    for (int k = 0; k < domainSize[core1]; k++) {
        printf("\n");
        for (int j = 0; j < domainSize[core2]; j++)
            printf("%.1f ", m ? m[static_cast<size_t>(k) * domainSize[core2] + j] : 0.0);
    }
}

// ---------------------------------------------------------------- scores for the solver

void IPALIGNMENT::PrepareScore(float** single, float* (*pair)[MAX_CORES]) {
    const int N = coreNum();
    for (int i = 0; i < MAX_CORES; i++)
        for (int j = 0; j < MAX_CORES; j++) pair[i][j] = nullptr;

    for (int c = 0; c < N; c++) {
        // Holds at least one element, so the array exists even for an empty domain.
        single[c] = new float[domainSize[c] > 0 ? domainSize[c] : 1];
        for (int k = 0; k < domainSize[c]; k++) single[c][k] = alignScore[c][k].weightedScore;
    }
    if (config->UseEndGap && N > 0) {
        // End gaps are folded into the first and last single arrays; with one core both land in
        // single[0].
        for (int k = 0; k < domainSize[0]; k++) single[0][k] += getHeadGap(k);
        for (int k = 0; k < domainSize[N - 1]; k++) single[N - 1][k] += getTailGap(k);
    }
    for (int i = 0; i < N; i++)
        for (int j = i + 1; j < N; j++) {
            // Consecutive pairs always get an array to carry the loop gap, and other pairs only
            // when linked; the rest stay null.
            if (j != i + 1 && linkCount(i, j) <= 0) continue;
            const size_t size = static_cast<size_t>(domainSize[i]) * domainSize[j];
            float* a = new float[size > 0 ? size : 1];
            const float* inter = linkCount(i, j) > 0 ? interactionMatrix(i, j) : nullptr;
            // The interaction is copied because FreeScore delete[]s this array, while
            // coreInteraction keeps its own vectors.
            for (size_t e = 0; e < size; e++) a[e] = inter ? inter[e] : 0.0f;
            pair[i][j] = a;
        }
    for (int i = 0; i + 1 < N; i++) {
        const float* gap = getGapMatrix(i);
        if (!gap || !pair[i][i + 1]) continue;
        const size_t size = static_cast<size_t>(domainSize[i]) * domainSize[i + 1];
        for (size_t e = 0; e < size; e++) pair[i][i + 1][e] += gap[e];
    }
}

// Nulling each pointer makes a repeated call harmless, since delete[] of a null pointer does
// nothing.
void IPALIGNMENT::FreeScore(float** single, float* (*pair)[MAX_CORES]) {
    for (int i = 0; i < MAX_CORES; i++) {
        delete[] single[i];
        single[i] = nullptr;
        for (int j = 0; j < MAX_CORES; j++) {
            delete[] pair[i][j];
            pair[i][j] = nullptr;
        }
    }
}

// ---------------------------------------------------------------- the solve

bool IPALIGNMENT::Thread() {
    const int N = coreNum();
    // A refused pair has no placements to choose from: the engine is marked failed
    // without a solve, and its score is the "impossible" value a failed solve keeps.
    if (initRefused || N <= 0) {
        noValidAlignment = true;
        finalAlignScore = INF;
        return true;
    }

    float* single[MAX_CORES] = {nullptr};
    float* pair[MAX_CORES][MAX_CORES] = {{nullptr}};

    // Gap edges are off while the pair arrays are chosen from template links alone. They are back
    // on before linkCount fills the MIP4 link graph below.
    temp->deleteGapEdge();
    PrepareScore(single, pair);
    temp->addGapEdge();

    int graph[MAX_CORES][MAX_CORES] = {{0}};
    int cross[MAX_CORES][MAX_CORES] = {{0}};
    int map[MAX_CORES];
    int bounds[MAX_CORES][2];
    // Every core maps to itself, each bound spans the whole domain, and the crossover graph marks
    // every distinct pair with 1; the cutoff passed is 0.
    for (int i = 0; i < N; i++) {
        map[i] = i;
        bounds[i][0] = 0;
        bounds[i][1] = domainSize[i];
        for (int j = 0; j < N; j++) {
            graph[i][j] = linkCount(i, j);
            cross[i][j] = i == j ? 0 : 1;
        }
    }
    float cutoff = 0.0f;

    MIP4* mip = new MIP4();
    mip->config = config;
    mip->SetLabel(GetClassName(), temp->getName(), seq->name);
    mip->InitializeGraph(map, N);
    mip->MapDomainSize(domainSize);
    mip->MapScore(single, pair);
    mip->MapCoreAlignRanges(coreAlignRanges);
    mip->MapLinkGraph(graph);
    mip->MapCrossOverGraph(cross);
    mip->MapCutoff(&cutoff);
    mip->MapDomainBoundary(bounds);
    mip->Initialize();
    // MIP4 may call this to free the arrays during the solve; the pointers are then nulled, so the
    // FreeScore after the solve frees nothing twice. The lambda captures locals by reference, and
    // mip is deleted before they go out of scope.
    mip->scoresCopied = [&]() { FreeScore(single, pair); };
    mip->Solve();

    finalAlignScore = mip->GetScore();
    branchNodeNum = mip->GetBranchNodeNum();
    if (config->debug_level > 0) printf("final alignment score: %f\n", finalAlignScore);

    int chosen[MAX_CORES];
    // On failure chosen is never read, and coreAlignment keeps its earlier values.
    if (mip->GetAlignment(chosen)) {
        noValidAlignment = false;
    } else {
        noValidAlignment = true;
        fprintf(stderr, "Failed to Solve the IP\n");
    }
    delete mip;

    if (!noValidAlignment) {
        if (config->debug_level > 1) {
            for (int c = 0; c < N; c++) printf(" %d (%d)  ", GetDomain(c, chosen[c]), chosen[c]);
            printf("\n");
        }
        // Marks the engine failed should an index lie outside its core's domain.
        SetCoreAlignment(chosen);
    }

    FreeScore(single, pair);
    verifyAlignResult();
    return true;
}

// ---------------------------------------------------------------- verification

int IPALIGNMENT::chosenIndex(int c) const {
    const int k = coreAlignment[c];
    return (k >= 0 && k < domainSize[c]) ? k : -1;
}

IPALIGNMENT::ChosenTerms IPALIGNMENT::chosenTerms() const {
    // weighted sums the records' weightedScore, which already holds the environment fitness and
    // the weighted internal pairs but no gaps.
    ChosenTerms t{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const int N = coreNum();
    for (int c = 0; c < N; c++) {
        const int k = chosenIndex(c);
        if (k < 0) continue;
        const ALIGNSCORE& r = alignScore[c][k];
        t.mutation += r.profileMutation;
        t.capacity += r.contactCapacity;
        t.singleton += r.profileSingleton;
        t.ss -= r.ssMatch;
        t.pair += r.internalPair;
        t.weighted += r.weightedScore;
    }
    t.mutation *= config->weightMutation;
    t.singleton *= config->weightSingleton;
    t.ss *= config->weightSStruct;
    t.capacity = config->UseContactCapacity ? t.capacity * config->weightContactCapacity : 0.0f;
    t.pair *= config->weightPair;
    return t;
}

float IPALIGNMENT::chosenGapTotal() {
    const int N = coreNum();
    int first = -1, last = -1;
    for (int c = 0; c < N; c++)
        if (chosenIndex(c) >= 0) {
            if (first < 0) first = c;
            last = c;
        }
    if (first < 0)
        fatalErrorLogged(config, "no valid alignment found for template %s and sequence %s\n",
                         temp->getName(), seq->name);

    const bool verbose = config->debug_level > 3;
    float gap = 0.0f;
    if (first == 0 && config->UseEndGap) {
        const float v = getHeadGap(chosenIndex(0));
        if (verbose) printf("headGap = %f\n", v);
        gap += v;
    }
    if (last == N - 1 && config->UseEndGap) {
        const float v = getTailGap(chosenIndex(N - 1));
        if (verbose) printf("tailGap = %f\n", v);
        gap += v;
    }
    for (int c = first + 1; c <= last; c++) {
        const int k = chosenIndex(c - 1);
        const int m = chosenIndex(c);
        // A core without a placement drops the loop gap on both sides of it.
        if (k < 0 || m < 0) continue;
        const float v = getGap(c - 1, k, m);
        if (verbose) printf("Gap between %d and %d is %f\n", c - 1, c, v);
        gap += v;
    }
    return gap;
}

float IPALIGNMENT::verifyAlignResult() {
    if (noValidAlignment) return INF;
    temp->deleteGapEdge();

    const int N = coreNum();
    const ChosenTerms terms = chosenTerms();
    const float mutation = terms.mutation, capacity = terms.capacity, singleton = terms.singleton, ss = terms.ss;
    float pairSum = terms.pair;
    const float coreTotal = terms.weighted;
    // Interaction entries are already weighted, so they go into pairSum and the total as they are.
    float interactions = 0.0f;
    for (int i = 0; i < N; i++) {
        const int ki = chosenIndex(i);
        if (ki < 0) continue;
        for (int j = i + 1; j < N; j++) {
            const int kj = chosenIndex(j);
            if (kj < 0 || linkCount(i, j) <= 0) continue;
            interactions += getInteraction(i, j, ki, kj);
        }
    }
    pairSum += interactions;

    const float gap = chosenGapTotal();
    fprintf(stderr, "Gap score = %f\n", gap);

    wMutationScore = mutation;
    wContactCapacityScore = capacity;
    wPairScore = pairSum;
    wSingletonScore = singleton;
    wGapScore = gap;
    wSSScore = ss;

    // This mirrors the objective PrepareScore gives MIP4: single scores with end gaps, plus the
    // interaction and loop gap entries of the chosen pairs. A difference above 5 is logged, not
    // corrected, and finalAlignScore is returned unchanged.
    const float total = coreTotal + interactions + gap;
    const float diff = total - finalAlignScore;
    if (std::fabs(diff) > 5.0f) {
        config->logError("inconsistent total score between %s and %s!,diff=%.1f\n", temp->getName(), seq->name,
                         diff);
    }
    return finalAlignScore;
}

// ---------------------------------------------------------------- energies and names

void IPALIGNMENT::CalcGivenAlignScore(ALIGNRES* record, int* t2s, int* s2t, int* permutation) {
    CoreALIGNMENT::CalcGivenAlignScore(record, t2s, s2t, permutation);
    // The base energy is kept and the pair energy is added on top, weighted by weightPair.
    record->totalEnergy += config->weightPair * record->pairEnergy;
}

int IPALIGNMENT::getBranchNodeNum() { return branchNodeNum; }

const char* IPALIGNMENT::GetClassName() { return "IPALIGNMENT"; }

void IPALIGNMENT::GetMethod(char* buffer) {
    if (!buffer) return;
    ComposeMethod(buffer, "PAIRWISE+CoreAlign", true, true);
}

/*
 * Picks one query placement per template core by a minimising dynamic programme along the chain of
 * cores, with no pair terms between cores. alignOneCore scores one core at one position into an
 * ALIGNSCORE record. Thread combines those records from alignScore with head, tail and loop gap
 * scores one column at a time, then backtracks into coreAlignment. It ends by calling
 * verifyAlignResult, which re-sums the chosen terms into the w* fields.
 */
#include "DPalignment.h"

#include <cmath>
#include <cstdio>

#include "config.h"
#include "fatal.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "template.h"
#include "util.h"

const char* DPALIGNMENT::GetClassName() { return "DPALIGNMENT"; }

void DPALIGNMENT::GetMethod(char* buffer) {
    if (!buffer) return;
    ComposeMethod(buffer, "NOPAIR+CoreAlign", false, false);
}

// Core residue j lands on query position position + (j - head): a core with head 10 and tail 14
// placed at 30 covers positions 30 to 34. Only the profile terms, contact capacity and secondary
// structure enter weightedScore; the raw and native sums are only recorded.
void DPALIGNMENT::alignOneCore(int core, int position, ALIGNSCORE* record) {
    if (!record) return;
    record->clear();
    const int S = seqLen();
    if (position < 0 || position >= S || core < 0 || core >= coreNum()) return;

    const CORE& k = temp->getCores()[core];
    PredSecStr* pred = seq->prediction;
    const bool useSS = config->UseSS && pred;
    for (int j = k.head; j <= k.tail; ++j) {
        const int p = position + (j - k.head);
        const bool inQuery = p >= 0 && p < S;
        ToolKit::allege(inQuery, "operator[] out of range in SEQUENCES");
        if (!inQuery) continue;  // never produced by the placements; nothing is read outside
        record->profileMutation += MutationOf2Pos(j, p);
        record->profileSingleton += SingleOf2Pos(j, p);
        record->contactCapacity += ContactCapacityOf2Pos(j, p);
        const RESIDUE* r = (*temp)[j];
        const int ss = r->ss;
        // The match is the predicted probability of the template residue's state minus the coil
        // probability, so 0.7 against 0.2 adds 0.5, which is later subtracted from the score as a
        // bonus.
        if (useSS && ss >= 0 && ss <= 2)
            record->ssMatch += pred->predSSProb[p][ss] - pred->predSSProb[p][PredSecStr::COIL];
        const int code = seq->residueCodes[p];
        record->rawMutation += param->getMutation(r->aa, code);
        record->rawSingleton += param->getSingleton(code, ss, r->accClass, r->acc);
        record->nativeSingleton += param->getSingleton(r->aa, ss, r->accClass, r->acc);
    }
    float score = config->weightMutation * record->profileMutation +
                  config->weightSingleton * record->profileSingleton;
    if (config->UseContactCapacity) score += config->weightContactCapacity * record->contactCapacity;
    if (useSS) score -= config->weightSStruct * record->ssMatch;
    record->weightedScore = score;
}

// table[c][j] = min over allowed k of table[c-1][k] + own score of j + loop gap (k, j). Failure is
// reported through noValidAlignment, never through the return value.
bool DPALIGNMENT::Thread() {
    if (initRefused) {  // the pair was refused: nothing to search
        noValidAlignment = true;
        finalAlignScore = INF;
        return true;
    }
    const int N = coreNum();
    const bool endGap = config->UseEndGap;
    // Cells start impossible, so a placement that no predecessor range reaches stays at INF.
    for (int c = 0; c < N; ++c) table[c].assign(domainSize[c], Cell{INF, -1});

    if (N > 0) {
        for (int j = 0; j < domainSize[0]; ++j) {
            float v = alignScore[0][j].weightedScore;
            if (endGap) v += headGap[j];
            // A single core's column is also the last column, so it takes both end gaps.
            if (endGap && N == 1) v += tailGap[j];
            table[0][j] = Cell{v, -1};
        }
    }
    for (int c = 1; c < N; ++c) {
        if (config->debug_level > 2) printf("fill in the column for core %d!\n", c);
        const int D = domainSize[c];
        // [low[j], high[j]) is the half-open range of core c - 1 placements that placement j may
        // follow: low 2 and high 5 admit k = 2, 3 and 4.
        const int* low = coreAlignRanges[c][c - 1][0];
        const int* high = coreAlignRanges[c][c - 1][1];
        const float* gap = gapScore[c - 1].empty() ? nullptr : gapScore[c - 1].data();
        const Cell* prev = table[c - 1].data();
        const bool addTail = c == N - 1 && endGap;
        for (int j = 0; j < D; ++j) {
            Cell best{INF, -1};
            const float own = alignScore[c][j].weightedScore;
            const float tail = addTail ? tailGap[j] : 0.0f;
            for (int k = low[j]; k < high[j]; ++k) {
                if (prev[k].score >= INF) continue;  // an impossible chain is never extended
                // Gap entries are row-major by the previous core's index, at k * D + j.
                float v = prev[k].score + own + (gap ? gap[static_cast<size_t>(k) * D + j] : 0.0f);
                if (addTail) v += tail;
                if (v < best.score) best = Cell{v, k};
            }
            table[c][j] = best;
        }
    }

    float best = INF;
    int chosen = -1;
    if (N > 0)
        for (int j = 0; j < domainSize[N - 1]; ++j)
            if (table[N - 1][j].score < best) {
                best = table[N - 1][j].score;
                chosen = j;
            }

    int j = chosen;
    int c = N - 1;
    // Follows back links from the last core; a complete chain ends at core 0, whose back is -1,
    // which leaves c at -1.
    for (; c >= 0 && j >= 0; --c) {
        coreAlignment[c] = j;
        j = table[c][j].back;
    }
    // The chain is broken when no last cell was finite or the walk stopped before core 0; with no
    // cores nothing is flagged and the score stays INF.
    if (N > 0 && (chosen < 0 || c >= 0)) {
        fprintf(stderr, "error ocurrs in DPalignment()!, no valid alignment found for %s-%s\n", temp->getName(),
                seq->name);
        noValidAlignment = true;
    } else {
        noValidAlignment = false;
    }
    finalAlignScore = best;
    verifyAlignResult();
    return true;
}

float DPALIGNMENT::verifyAlignResult() {
    if (noValidAlignment) return INF;
    temp->deleteGapEdge();
    const int N = coreNum();
    const int debug = config->debug_level;

    float mutation = 0, contactCapacity = 0, singleton = 0, ss = 0, gap = 0;
    int first = -1, last = -1;
    for (int c = 0; c < N; ++c) {
        const int k = coreAlignment[c];
        // first and last bound the cores with an in-domain placement; gaps outside that span are
        // not added.
        if (k < 0 || k >= domainSize[c]) continue;
        const ALIGNSCORE& r = alignScore[c][k];
        mutation += r.profileMutation;
        contactCapacity += r.contactCapacity;
        singleton += r.profileSingleton;
        ss -= r.ssMatch;
        if (first < 0) first = c;
        last = c;
    }
    mutation *= config->weightMutation;
    singleton *= config->weightSingleton;
    ss *= config->weightSStruct;
    contactCapacity = config->UseContactCapacity ? contactCapacity * config->weightContactCapacity : 0.0f;

    if (first < 0)
        fatalErrorLogged(config, "no valid alignment found for template %s and sequence %s\n", temp->getName(),
                         seq->name);

    // End gaps count only when the end core itself is placed, as in Thread.
    if (first == 0 && config->UseEndGap) {
        const float h = headGap[coreAlignment[0]];
        if (debug > 2) printf("headGap = %f\n", h);
        gap += h;
    }
    if (last == N - 1 && config->UseEndGap) {
        const float t = tailGap[coreAlignment[last]];
        if (debug > 2) printf("tailGap = %f\n", t);
        gap += t;
    }
    for (int c = first + 1; c <= last; ++c) {
        const int k = coreAlignment[c - 1], m = coreAlignment[c];
        float g = 0;
        if (k >= 0 && m >= 0 && !gapScore[c - 1].empty())
            g = gapScore[c - 1][static_cast<size_t>(k) * domainSize[c] + m];
        if (debug > 2) printf("Gap between %d and %d is %f\n", c - 1, c, g);
        gap += g;
    }

    wMutationScore = mutation;
    wContactCapacityScore = contactCapacity;
    wPairScore = 0;
    wSingletonScore = singleton;
    wGapScore = gap;
    wSSScore = ss;

    const float total = mutation + contactCapacity + singleton + gap + ss;
    const float diff = total - finalAlignScore;
    // A difference above 5 is logged, not corrected: 120.3 against 118.0 differs by 2.3 and
    // passes.
    if (std::fabs(diff) > 5) {
        config->logError("inconsistent total score between %s and %s!,diff=%.1f", temp->getName(), seq->name,
                         diff);
    }
    return finalAlignScore;
}

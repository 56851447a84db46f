/*
 * Threads a query sequence onto the cores of a template: every core gets a list of allowed query
 * start positions (placements), each with a score, and everything a search over one placement per
 * core needs is built ahead of time. Initialize builds those lists, the compatibility ranges
 * between every pair of cores, and head, loop and tail gap scores from three-state dynamic
 * programmes. After SetCoreAlignment fixes one placement index per core, PostThread reruns the
 * programmes with traceback to fill the residue maps, then scores the alignment and a shuffle
 * z-score. Ranges are indices into the final domains, so changing a domain requires rebuilding
 * them.
 */
#include "CoreAlignment.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config.h"
#include "fatal.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "template.h"
#include "util.h"

namespace {

// Cost of an unreachable state: the programmes start their B and C borders at it, so no path can
// begin in a gap state.
constexpr float INF = ALIGNMENT::INF;

// Traceback codes of the residue-level programmes.
constexpr int16_t MATCH = 1;      // A
constexpr int16_t INSERTION = 2;  // C: query residue unaligned
constexpr int16_t DELETION = 3;   // B: template residue unaligned

inline float min2(float a, float b) { return a < b ? a : b; }
inline float min3(float a, float b, float c) { return min2(min2(a, b), c); }

// End state of a programme: A unless min(C, B) is strictly below A; then B when
// B <= C, else C.
inline int16_t endState(float a, float b, float c) {
    // A tie keeps MATCH unless a gap state is strictly lower: A 5, B 3, C 3 gives DELETION, while
    // A 3, B 3, C 4 stays MATCH. gapStates uses the same rule for its diagonal code, so the start
    // state of a traceback and its steps agree.
    if (min2(c, b) < a) return b <= c ? DELETION : INSERTION;
    return MATCH;
}

}  // namespace

// ====================================================================== object

CoreALIGNMENT::CoreALIGNMENT(TEMPLATE* temp, SEQUENCE* seq, CParam* param)
    : ALIGNMENT(temp, seq, param), num_filterByFit(0), num_filterBySec(0), initRefused(false) {
    // All MAX_CORES slots are reset, not only the template's cores, so every range pointer is null
    // and every chosen index is -1 until the set-up fills them.
    for (int c = 0; c < MAX_CORES; ++c) {
        domainSize[c] = 0;
        coreAlignment[c] = -1;
        for (int b = 0; b < MAX_CORES; ++b) coreAlignRanges[c][b][0] = coreAlignRanges[c][b][1] = nullptr;
    }
    // A failed engine still reports how many template residues it aligned: none.
    std::fill(temp2seq, temp2seq + MAX_TEMP_LEN, -1);
    // Both maps read as empty until CalcDetailedAlignment fills them.
    std::fill(seq2temp, seq2temp + MAX_SEQ_LEN, -1);
}

CoreALIGNMENT::~CoreALIGNMENT() {
    if (config && config->debug_level > 2) printf("begin destruction of a Corealignment object!\n");
}

// The counts are read from the template and the sequence on each call, not cached.
int CoreALIGNMENT::coreNum() const { return temp->getCoreSize(); }
int CoreALIGNMENT::seqLen() const { return seq->length; }
int CoreALIGNMENT::tempLen() const { return temp->getTemplateSize(); }

const char* CoreALIGNMENT::GetClassName() { return "CoreALIGNMENT"; }

// MaxLoopSize may be any int, so the loop arithmetic runs in 64 bits: the sums of
// up to 89 loops of about 2^31 stay far inside that range, and every result is the
// exact one. Each quotient L / i (i >= 1) fits an int on its own; only the sums
// need the wider type, so the divisions stay 32-bit ones. Adjacent cores (n = 1),
// by far the most frequent case, need no division at all.
std::int64_t CoreALIGNMENT::loopAllowance(int n) const {
    // A core distance below 1 allows no extra loop length.
    if (n < 1) return 0;
    const int L = config->MaxLoopSize;
    std::int64_t sum = L;
    // Each further core of distance adds a smaller integer share: MaxLoopSize 10 and n = 3 give 10
    // + 5 + 3 = 18.
    for (int i = 2; i <= n; ++i) sum += L / i;
    return sum;
}

// Smallest query distance between the starts of core k and core k + 1. It is the larger of two
// values: core k's length plus the minimal loop stored with core k + 1, or the template distance
// between their heads shortened by MaxLoopSize. Example: length 8, minLoopLen 2, head distance 30
// and MaxLoopSize 10 give max(10, 20) = 20. k + 1 must be a valid core index.
std::int64_t CoreALIGNMENT::minimalSpan(int k) {
    CORE* cores = temp->getCores();
    const std::int64_t L = config->MaxLoopSize;
    return std::max<std::int64_t>(cores[k].length + cores[k + 1].minLoopLen,
                                  cores[k + 1].head - cores[k].head - L);
}

// A window bound of the loop arithmetic as an int for the conversion into domain
// indices. Placements are ints, so clamping to the int range keeps every placement
// on the same side of the bound: the window holds the same placements.
static int windowBound(std::int64_t v) {
    if (v < INT_MIN) return INT_MIN;
    if (v > INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

// Query start of the placement chosen for core c, or -1 when the core or its chosen index is out
// of range; virtual placements come back as their negative or beyond-the-query positions.
int CoreALIGNMENT::chosenPosition(int c) {
    if (c < 0 || c >= coreNum()) return -1;
    const int k = coreAlignment[c];
    if (k < 0 || k >= domainSize[c]) return -1;
    return domain[c][k];
}

// ================================================================== accessors

int CoreALIGNMENT::GetDomainSize(int core) {
    // An out-of-range core reads as having no placements instead of failing.
    if (core < 0 || core >= coreNum()) return 0;
    return domainSize[core];
}

// Bad indices are reported on stderr and give -1.
int CoreALIGNMENT::GetDomain(int core, int index) {
    if (core < 0 || core >= coreNum()) {
        fprintf(stderr, "core index %d out of bound!\n", core);
        return -1;
    }
    if (index < 0 || index >= domainSize[core]) {
        fprintf(stderr, "domain index %d out of bound!\n", index);
        return -1;
    }
    return domain[core][index];
}

// On a bad index the allege reports it and a pointer to one function-local static record is
// returned. That record is shared by every object and cleared before each such return, so callers
// must not keep or fill it.
ALIGNSCORE* CoreALIGNMENT::getAlignScore(int core, int index) {
    static ALIGNSCORE zero;
    const bool coreOk = core >= 0 && core < coreNum();
    ToolKit::allege(coreOk, "coreIndex out of bound!\n");
    if (coreOk) {
        const bool indexOk = index >= 0 && index < domainSize[core];
        ToolKit::allege(indexOk, "domain out of bound!\n");
        if (indexOk) return &alignScore[core][index];
    }
    zero.clear();
    return &zero;
}

// A linear scan. With flag set it returns the first index whose value is at least value, otherwise
// the first whose value exceeds it, and count when none does. Example: values {2, 5, 5, 9} and
// value 5 give 1 with flag 1 and 3 with flag 0; an empty list gives 0.
int CoreALIGNMENT::binSearchDomain(const int* values, int count, int value, int flag) {
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i)
        if (flag ? values[i] >= value : values[i] > value) return i;
    return count;
}

// Gap score between placement k of core and placement m of core + 1, read from a row-major matrix
// of domainSize[core] rows by domainSize[core + 1] columns; core may be at most coreNum() - 2. A
// matrix left empty because a domain was empty reads as 0.
float CoreALIGNMENT::getGap(int core, int k, int m) {
    const bool coreOk = core >= 0 && core <= coreNum() - 2;
    ToolKit::allege(coreOk, "core out of bound!\n");
    if (!coreOk) return 0;
    const bool kOk = k >= 0 && k < domainSize[core];
    ToolKit::allege(kOk, "domain out of bound!\n");
    const bool mOk = m >= 0 && m < domainSize[core + 1];
    ToolKit::allege(mOk, "domain out of bound!\n");
    if (!kOk || !mOk || gapScore[core].empty()) return 0;
    return gapScore[core][static_cast<size_t>(k) * domainSize[core + 1] + m];
}

// The index is also checked against headGap's size, which can differ from the domain size until
// calcGapScore has run.
float CoreALIGNMENT::getHeadGap(int index) {
    const bool ok = coreNum() > 0 && index >= 0 && index < domainSize[0] &&
                    index < static_cast<int>(headGap.size());
    ToolKit::allege(ok, "domain out of bound!\n");
    return ok ? headGap[index] : 0;
}

// The same size check as for the head applies to tailGap.
float CoreALIGNMENT::getTailGap(int index) {
    const int last = coreNum() - 1;
    const bool ok = last >= 0 && index >= 0 && index < domainSize[last] &&
                    index < static_cast<int>(tailGap.size());
    ToolKit::allege(ok, "domain out of bound!\n");
    return ok ? tailGap[index] : 0;
}

// Pointer to the matrix getGap reads, or null when the pair has none; reassigning gapScore[core]
// in calcGapScore can invalidate it.
float* CoreALIGNMENT::getGapMatrix(int core) {
    if (core < 0 || core > coreNum() - 2 || gapScore[core].empty()) return nullptr;
    return gapScore[core].data();
}

// Gap score matrix entry for internal reads: 0 where there is none.
static float gapEntry(const std::vector<float>& matrix, int k, int m, int rowLength) {
    if (matrix.empty() || k < 0 || m < 0 || m >= rowLength) return 0;
    const size_t at = static_cast<size_t>(k) * rowLength + m;
    return at < matrix.size() ? matrix[at] : 0;
}

// ==================================================================== filters

bool CoreALIGNMENT::isfilteredByFitness(int core, ALIGNSCORE* record) {
    // A placement is dropped only when the core is at least FitFilterMinCoreLen long and all three
    // score tests hold together; a null record or a bad core never filters.
    if (!record || core < 0 || core >= coreNum()) return false;
    return temp->getCores()[core].length >= config->FitFilterMinCoreLen &&
           record->nativeSingleton < config->FilterCutoff &&
           record->rawMutation > config->FilterMutate &&
           record->rawSingleton > config->FilterSingleton;
}

// Rejects a placement whose predicted secondary structure fits the core's template structure
// poorly, or, with LoopFinder on, whose interior lies on a predicted loop.
bool CoreALIGNMENT::isfilteredByPredSecStr(int core, int position) {
    const int S = seqLen();
    if (core < 0 || core >= coreNum() || position < 0 || position >= S) return false;
    PredSecStr* pred = seq->prediction;
    if (!pred) return false;
    const CORE& k = temp->getCores()[core];
    const int len = k.length;
    if (len < config->SSFilterMinCoreLen) return false;
    if (position + len > S) return false;  // the core would leave the query

    float sum = 0;
    for (int i = 0; i < len; ++i) {
        const int ss = temp->GetStructType(k.head + i);
        // Residues whose structure type lies outside 0..2 add nothing but still count in the
        // divisor. Example: four residues with probabilities 0.9, 0.8, 0.7 and one such residue
        // give a mean of 2.4 / 4 = 0.6.
        if (ss >= 0 && ss <= 2) sum += pred->predSSProb[position + i][ss];
    }
    const float mean = sum / len;
    if (mean < config->SSFilterRatio) return true;

    // The margin trims both ends of the core: len 10 and margin 3 check only core residues 3..6,
    // and no loop test runs when twice the margin reaches len.
    const int margin = config->LoopFilterMargin;
    if (config->LoopFinder && margin < len - margin)
        for (int i = margin; i < len - margin; ++i)
            if (pred->loopFlag[position + i]) return true;
    return false;
}

// ================================================================== expansion

void CoreALIGNMENT::ExpandQuerySequence() {
    // Adds virtual placements so that cores can be left out of a query too short to hold them all.
    // Negative positions put a core before the query, positions from S up put it after. Nothing is
    // added when S is at least T + MaxLoopSize.
    const int N = coreNum();
    const int S = seqLen();
    const int T = tempLen();
    const std::int64_t L = config->MaxLoopSize;  // T + L and head + L need 64 bits
    if (N <= 0 || S >= T + L) return;
    CORE* cores = temp->getCores();
    const int last = N - 1;

    // lExpandedCoreNum is the first core k below the last with S >= T + MaxLoopSize - 1 - tail of
    // k; every earlier core gets virtual placements before the query. The default, the last core,
    // gives them to all cores but the last.
    int lExpandedCoreNum = last;
    for (int k = 0; k < last; ++k)
        if (S >= T + L - 1 - cores[k].tail) {
            lExpandedCoreNum = k;
            break;
        }
    // rExpandedCoreNum is found the same way from the back, testing each core's head; every later
    // core gets virtual placements after the query.
    int rExpandedCoreNum = 0;
    for (int c = last; c >= 1; --c)
        if (S >= cores[c].head + L) {
            rExpandedCoreNum = c;
            break;
        }
    if (config->debug_level > 1)
        printf("lExpandedCoreNum=%d, rExpandedCoreNum=%d\n", lExpandedCoreNum, rExpandedCoreNum);

    // Core k gets the positions k - lExpandedCoreNum .. -1. With lExpandedCoreNum 3, cores 0, 1
    // and 2 get {-3, -2, -1}, {-2, -1} and {-1}, so cores left out keep their order on distinct
    // positions. Inserting at the front keeps each domain strictly ascending, which the range
    // searches rely on.
    for (int k = 0; k < lExpandedCoreNum; ++k) {
        const int add = lExpandedCoreNum - k;
        std::vector<int> front;
        for (int p = k - lExpandedCoreNum; p <= -1; ++p) front.push_back(p);
        domain[k].insert(domain[k].begin(), front.begin(), front.end());
        // Virtual placements start with empty score records; calcCoreDomain rescores every
        // placement after pruning.
        alignScore[k].insert(alignScore[k].begin(), static_cast<size_t>(add), ALIGNSCORE{});
        domainSize[k] += add;
    }
    // Core c gets c - rExpandedCoreNum positions S, S + 1, and so on: with rExpandedCoreNum 2 and
    // last core 4, core 3 gets {S} and core 4 gets {S, S + 1}. Appending keeps the order because
    // real placements end at S - length.
    for (int c = rExpandedCoreNum + 1; c <= last; ++c) {
        const int add = c - rExpandedCoreNum;
        for (int i = 0; i < add; ++i) domain[c].push_back(S + i);
        alignScore[c].resize(alignScore[c].size() + static_cast<size_t>(add), ALIGNSCORE{});
        domainSize[c] += add;
    }
}

// ============================================================ placement set-up

void CoreALIGNMENT::calcCoreDomain() {
    const int N = coreNum();
    const int S = seqLen();
    const int debug = config->debug_level;
    CORE* cores = temp->getCores();

    // Domains start empty so a second call does not append to the first; the two filter counters
    // are not reset and keep counting.
    for (int c = 0; c < N; ++c) {
        domainSize[c] = 0;
        domain[c].clear();
        alignScore[c].clear();
    }
    for (int c = 0; c < N; ++c) {
        const int len = cores[c].length;
        // Every start that keeps the whole core inside the query is scored. The fitness filter is
        // tried first, so a placement both filters would reject counts only as filtered by
        // fitness.
        for (int p = 0; p <= S - len; ++p) {
            ALIGNSCORE record;
            record.clear();
            alignOneCore(c, p, &record);
            if (config->FitFilter && isfilteredByFitness(c, &record)) {
                ++num_filterByFit;
            } else if (config->SSFilter && config->UseSS && isfilteredByPredSecStr(c, p)) {
                ++num_filterBySec;
            } else {
                domain[c].push_back(p);
                alignScore[c].push_back(record);
                ++domainSize[c];
            }
        }
    }

    if (debug > 0) printf("\nnum_filterByFit=%d,num_filterBySec=%d\n", num_filterByFit, num_filterBySec);
    if (debug > 1)
        for (int c = 0; c < N; ++c) printf("\n(domain size of core %d is %d) ", c, domainSize[c]);
    if (debug > 0) printf("expand the target sequence...\n");

    // Expansion precedes pruning because the windows reach the virtual placements, so real
    // placements near the query ends can find a partner there.
    ExpandQuerySequence();

    if (debug > 1)
        for (int c = 0; c < N; ++c)
            printf("\n(after extend sequence, domain size of core %d is %d) ", c, domainSize[c]);
    if (debug > 0) printf("postprocessing core domain....!\n");

    // Pruning must come before the ranges, which are stored as indices into the final domains.
    PostProcessCoreDomain();
    if (debug > 0) printf("postprocessing core domain finished!\n");

    // Every core must keep at least one placement; an empty domain is reported through
    // fatalErrorLogged.
    for (int c = 0; c < N; ++c)
        if (domainSize[c] <= 0)
            fatalErrorLogged(config, "no valid alignment exists between %s and %s\n", temp->getName(),
                             seq->name);

    if (debug > 1)
        for (int c = 0; c < N; ++c) {
            printf("\n(%d,domainSize=%d,loopSize=%d,len=%d)\n", c, domainSize[c], cores[c].minLoopLen,
                   cores[c].length);
            if (debug > 3)
                for (int k = 0; k < domainSize[c]; ++k) {
                    if (k % 10 == 0) printf("\n");
                    printf(" %d ", domain[c][k]);
                }
        }
    if (debug > 0) printf("begin to recalculate some data such as core align ranges and core align scores!\n");

    computeCoreAlignRanges();
    if (debug > 1) printf("finished computing core domain and core align ranges!\n");

    // The expansion and the pruning moved placements: pair every record with its
    // final placement again (virtual placements score all zero).
    for (int c = 0; c < N; ++c)
        for (int k = 0; k < domainSize[c]; ++k) alignOneCore(c, domain[c][k], &alignScore[c][k]);
}

// Removes placements that cannot be combined with any placement of a neighbouring core. The
// forward pass checks each core against the already pruned core before it, and the backward pass
// against the already pruned core after it. A core whose neighbour has no placements loses all of
// its own.
void CoreALIGNMENT::PostProcessCoreDomain() {
    const int N = coreNum();
    int removed = 0;
    std::vector<char> drop;

    // compact keeps the surviving placements and their score records in their old order, so each
    // domain stays strictly ascending; removed collects the total for the debug report.
    auto compact = [&](int c) {
        int w = 0;
        for (int i = 0; i < domainSize[c]; ++i) {
            if (drop[i]) continue;
            domain[c][w] = domain[c][i];
            alignScore[c][w] = alignScore[c][i];
            ++w;
        }
        removed += domainSize[c] - w;
        domainSize[c] = w;
        domain[c].resize(w);
        alignScore[c].resize(w);
    };

    for (int c = 1; c < N; ++c) {
        if (domainSize[c] <= 0) continue;
        // drop is resized to the current domain before each core because compact reads it by
        // index.
        drop.assign(domainSize[c], 0);
        for (int i = 0; i < domainSize[c]; ++i) {
            int low = 0, high = 0;
            if (domainSize[c - 1] > 0) lCoreAlignRanges(c, i, c - 1, &low, &high);
            drop[i] = domainSize[c - 1] <= 0 || low >= high;
        }
        compact(c);
    }
    for (int c = N - 2; c >= 0; --c) {
        if (domainSize[c] <= 0) continue;
        drop.assign(domainSize[c], 0);
        for (int i = 0; i < domainSize[c]; ++i) {
            int low = 0, high = 0;
            if (domainSize[c + 1] > 0) rCoreAlignRanges(c, i, c + 1, &low, &high);
            drop[i] = domainSize[c + 1] <= 0 || low >= high;
        }
        compact(c);
    }
    if (config->debug_level > 1)
        printf("total %d alignment positions are invalidated by postprocessing core domains\n", removed);
}

// ================================================================ range windows

void CoreALIGNMENT::postProcessCoreAlignRanges(int core, int* low, int* high) {
    // Turns a window of query positions, both ends inclusive, into a half-open index range of
    // domain[core]. Example: domain {-1, 3, 7, 12} with low 2 and high 7 gives [1, 3), the
    // placements 3 and 7; low above high gives an empty range. A bad or empty core gives [0, 0).
    if (core < 0 || core >= coreNum() || domainSize[core] <= 0) {
        *low = *high = 0;
        return;
    }
    // The domain is strictly ascending: binary searches give what binSearchDomain's
    // scan from the front gives, in logarithmic time.
    const int* values = domain[core].data();
    const int count = domainSize[core];
    const int lowIndex = static_cast<int>(std::lower_bound(values, values + count, *low) - values);
    const int highIndex = static_cast<int>(std::upper_bound(values, values + count, *high) - values);
    *low = lowIndex;
    *high = highIndex;
}

// Range of placements of the earlier core s that are compatible with placement index of core t (s
// < t), as indices into domain[s].
void CoreALIGNMENT::lCoreAlignRanges(int t, int index, int s, int* low, int* high) {
    const int S = seqLen();
    CORE* cores = temp->getCores();
    const int a = domain[t][index];
    const int d = t - s;
    // shift is where core s would start if every loop between the two cores kept its template
    // length.
    const int shift = a + cores[s].head - cores[t].head;
    int lo, hi;
    // A virtual placement of t fixes s to a - 1: t at -1 needs s at -2, and t at S + 1 needs s at
    // S, matching the ladders ExpandQuerySequence builds.
    if (a < 0 || a > S) {
        lo = hi = a - 1;
    } else if (config->FixedWindow) {
        // The window spans d times FixedWindowSize around shift, and s must end before t starts. A
        // negative bound becomes -1, which admits only the virtual placement just before the
        // query. With t at S, s may lie anywhere up to S - 1.
        const int W = config->FixedWindowSize;
        if (a == S) {
            hi = S - 1;
            lo = shift - d * W;
            if (lo < 0) lo = -1;
        } else {
            hi = std::min(shift + d * W, a - cores[s].length);
            lo = shift - d * W;
            if (hi < 0) hi = -1;
            if (lo < 0) lo = -1;
        }
    } else if (a == S) {
        // With t left out after the query, s may start anywhere from shift minus the loop
        // allowance up to S - 1.
        hi = S - 1;
        const std::int64_t low = shift - loopAllowance(d);
        lo = low < 0 ? -1 : windowBound(low);
    } else {
        // With a real a, s must end at least the summed minimal spans before a and may start no
        // earlier than shift minus the loop allowance. Example: a 50, head distance 30, d 1 and
        // MaxLoopSize 10 give a low of 10; a minimal span of 20 gives a high of 30.
        std::int64_t span = 0;
        for (int k = s; k < t; ++k) span += minimalSpan(k);
        const std::int64_t high = a - span;
        const std::int64_t low = shift - loopAllowance(d);
        hi = high < 0 ? -1 : windowBound(high);
        lo = low < 0 ? -1 : windowBound(low);
    }
    postProcessCoreAlignRanges(s, &lo, &hi);
    *low = lo;
    *high = hi;
}

// Mirror of lCoreAlignRanges: placements of the later core t that are compatible with placement
// index of the earlier core s, as indices into domain[t].
void CoreALIGNMENT::rCoreAlignRanges(int s, int index, int t, int* low, int* high) {
    const int S = seqLen();
    CORE* cores = temp->getCores();
    const int b = domain[s][index];
    const int d = t - s;
    const int dist = cores[t].head - cores[s].head;
    int lo, hi;
    // A virtual placement fixes t to b + 1: s at -2 needs t at -1, and s at S needs t at S + 1.
    if (b < -1 || b >= S) {
        lo = hi = b + 1;
    } else if (config->FixedWindow) {
        const int W = config->FixedWindowSize;
        // With s left out before the query, t may start from 0 up to the template distance less
        // one plus the widening. The cap is S, so t's virtual placement at S stays reachable.
        if (b == -1) {
            lo = 0;
            hi = std::min(dist - 1 + d * W, S);
        } else {
            lo = std::min(std::max(b + cores[s].length, b + dist - d * W), S);
            hi = std::min(b + dist + d * W, S);
        }
    } else if (b == -1) {
        // Without a fixed window the widening is the loop allowance for the core distance.
        lo = 0;
        hi = windowBound(std::min<std::int64_t>(dist - 1 + loopAllowance(d), S));
    } else {
        // With a real b, t starts at least the summed minimal spans after b and no later than the
        // template distance plus the loop allowance; both bounds are capped at S.
        std::int64_t span = 0;
        for (int k = s; k < t; ++k) span += minimalSpan(k);
        lo = windowBound(std::min<std::int64_t>(b + span, S));
        hi = windowBound(std::min<std::int64_t>(b + dist + loopAllowance(d), S));
    }
    postProcessCoreAlignRanges(t, &lo, &hi);
    *low = lo;
    *high = hi;
}

// Dispatches by direction. On bad indices or equal cores it only warns and leaves *low and *high
// unwritten, so callers must set them beforehand.
void CoreALIGNMENT::calcCoreAlignRanges(int a, int index, int b, int* low, int* high) {
    const int N = coreNum();
    if (a < 0 || a >= N || b < 0 || b >= N || index < 0 || index >= domainSize[a]) {
        fprintf(stderr, "WARNING:in coreAlignRanges: core offset incorrect!\n");
        return;
    }
    if (a == b) {
        fprintf(stderr, "WARNING:in coreAlignRanges: two core index are same!\n");
        return;
    }
    if (a < b)
        rCoreAlignRanges(a, index, b, low, high);
    else
        lCoreAlignRanges(a, index, b, low, high);
}

// For farther cores it first takes a's range in the neighbour c towards b. b's low end then comes
// from c's first compatible placement and its high end from c's last. An empty neighbour range is
// returned unchanged.
void CoreALIGNMENT::calcLeftRightBounds(int a, int b, int index, int* low, int* high) {
    if (a - b == 1 || b - a == 1) {
        calcCoreAlignRanges(a, index, b, low, high);
        return;
    }
    if (a == b) {
        perror("WARNING:core==otherCore= in calcLeftRightBounds!\n");
        return;
    }
    const int N = coreNum();
    if (a < 0 || a >= N || b < 0 || b >= N || index < 0 || index >= domainSize[a]) {
        fprintf(stderr, "WARNING:in coreAlignRanges: core offset incorrect!\n");
        return;
    }
    // Using only the two ends of c's range relies on ranges never moving backwards as a placement
    // moves forwards.
    const int c = a < b ? a + 1 : a - 1;
    int l1 = 0, h1 = 0;
    if (a < b)
        rCoreAlignRanges(a, index, c, &l1, &h1);
    else
        lCoreAlignRanges(a, index, c, &l1, &h1);
    if (l1 >= h1) {
        *low = l1;
        *high = h1;
        return;
    }
    int lowOut = 0, highOut = 0, unused = 0;
    // h1 - 1 is the last compatible index of c because the ranges are half-open.
    calcLeftRightBounds(c, b, h1 - 1, &unused, &highOut);
    calcLeftRightBounds(c, b, l1, &lowOut, &unused);
    *low = lowOut;
    *high = highOut;
}

// Fills the full table: for every ordered pair of different cores and every placement of the first
// core, a half-open index range into the second core's domain.
void CoreALIGNMENT::computeCoreAlignRanges() {
    const int N = coreNum();
    for (int a = 0; a < MAX_CORES; ++a)
        for (int b = 0; b < MAX_CORES; ++b) coreAlignRanges[a][b][0] = coreAlignRanges[a][b][1] = nullptr;
    // The old pointers point into this buffer, so they are nulled before it is cleared and
    // refilled.
    coreAlignRangesMem.clear();
    if (N <= 1) return;  // a single core has no partner: no ranges at all

    // One flat buffer holds, for each ordered pair (a, b), a run of domainSize[a] low ends
    // followed by a run of high ends. Example: three cores with 4, 5 and 6 placements need (4 + 5
    // + 6) × 2 × 2 = 60 ints.
    size_t total = 0;
    for (int a = 0; a < N; ++a) total += static_cast<size_t>(domainSize[a]) * 2 * (N - 1);
    try {
        coreAlignRangesMem.assign(total, 0);
    } catch (const std::bad_alloc&) {
        perror("allocate memory to coreAlignRangesMem error!\n");
        exitFatal();
    }
    int* next = coreAlignRangesMem.data();
    for (int a = 0; a < N; ++a)
        for (int b = 0; b < N; ++b) {
            if (b == a) continue;
            coreAlignRanges[a][b][0] = next;
            next += domainSize[a];
            coreAlignRanges[a][b][1] = next;
            next += domainSize[a];
        }

    // Adjacent pairs are computed directly, in both directions.
    for (int t = 1; t < N; ++t)
        for (int i = 0; i < domainSize[t]; ++i)
            lCoreAlignRanges(t, i, t - 1, &coreAlignRanges[t][t - 1][0][i], &coreAlignRanges[t][t - 1][1][i]);
    for (int s = 0; s + 1 < N; ++s)
        for (int i = 0; i < domainSize[s]; ++i)
            rCoreAlignRanges(s, i, s + 1, &coreAlignRanges[s][s + 1][0][i], &coreAlignRanges[s][s + 1][1][i]);

    // Farther pairs by composition through the neighbour towards b: the ranges never
    // move backwards as the placement moves forwards, so the first and the last
    // compatible placement of the neighbour bound the range.
    auto compose = [&](int a, int via, int b) {
        int* low = coreAlignRanges[a][b][0];
        int* high = coreAlignRanges[a][b][1];
        const int* l1s = coreAlignRanges[a][via][0];
        const int* h1s = coreAlignRanges[a][via][1];
        for (int i = 0; i < domainSize[a]; ++i) {
            const int l1 = l1s[i], h1 = h1s[i];
            // An empty range into the neighbour makes the farther range empty too.
            if (l1 >= h1) {
                perror("WARNING:!");
                low[i] = high[i] = 0;
                continue;
            }
            low[i] = coreAlignRanges[via][b][0][l1];
            high[i] = coreAlignRanges[via][b][1][h1 - 1];
        }
    };
    // Distances grow from 2, so each via-to-b range, one core shorter, is filled before it is
    // read.
    for (int d = 2; d < N; ++d)
        for (int a = 0; a + d < N; ++a) compose(a, a + 1, a + d);
    for (int d = 2; d < N; ++d)
        for (int a = d; a < N; ++a) compose(a, a - 1, a - d);
}

// Flag 0 returns the low ends and flag 1 the high ends, each an array of domainSize[a] indices
// into domain[b]; any other flag aborts. The result is null for equal or bad cores, and stays null
// until computeCoreAlignRanges has filled the table.
int* CoreALIGNMENT::exportCoreAlignRanges(int a, int b, int flag) {
    if (flag < 0 || flag > 1) {
        fprintf(stderr, "CoreAlignment: Assertion `flag>=0 && flag<=1' failed.\n");
        abort();
    }
    if (a == b || a < 0 || b < 0 || a >= coreNum() || b >= coreNum()) return nullptr;
    return coreAlignRanges[a][b][flag];
}

// Prints, for each core distance d, the mean width of the forward ranges from a to a + d over all
// their placements; tables not yet filled are skipped.
void CoreALIGNMENT::coreAlignRangeStatistic() {
    const int N = coreNum();
    for (int d = 1; d < N; ++d) {
        long sum = 0;
        long count = 0;
        for (int a = 0; a + d < N; ++a) {
            const int* low = coreAlignRanges[a][a + d][0];
            const int* high = coreAlignRanges[a][a + d][1];
            if (!low || !high) continue;
            for (int i = 0; i < domainSize[a]; ++i) {
                sum += high[i] - low[i];
                ++count;
            }
        }
        printf("diff=%d,average ranges=%.1f\n", d, count > 0 ? static_cast<double>(sum) / count : 0.0);
    }
}

// ================================================================= gap programmes

// True when template residue r is an interface residue whose interface letters
// contain an X.
static bool interfaceGapResidue(TEMPLATE* temp, int r) {
    // strnlen limits the search to the first four interface letters.
    if (!temp->GetInterfaceFlag(r)) return false;
    const char* letters = (*temp)[r]->interfaceAA;
    return memchr(letters, 'X', strnlen(letters, 4)) != nullptr;
}

namespace {

// Clears the maps of a gap programme over m template residues and n query positions
// (t2s and s2t may be null) and, when either map is asked for, sizes the traceback
// arrays to (m + 1) x (n + 1) cells. True when a traceback is wanted.
bool prepareTraceback(int m, int n, int* t2s, int* s2t, std::vector<int16_t>& tA, std::vector<int16_t>& tB,
                      std::vector<int16_t>& tC) {
    if (t2s)
        for (int i = 0; i < m; ++i) t2s[i] = -1;
    if (s2t)
        for (int j = 0; j < n; ++j) s2t[j] = -1;
    const bool traceback = t2s || s2t;
    if (traceback) {
        const size_t cells = static_cast<size_t>(m + 1) * (n + 1);
        tA.assign(cells, MATCH), tB.assign(cells, DELETION), tC.assign(cells, INSERTION);
    }
    return traceback;
}

// The six rolled rows of a three-state programme (previous row p, current row c) and
// the steps the forward and the backward programme share.
struct RolledRows {
    // The members are references to the owner's row vectors, so roll swaps those vectors
    // themselves. After a run, the owner's prevA, prevB and prevC hold the last computed row, and
    // callers read their results there.
    std::vector<float>& pA;
    std::vector<float>& pB;
    std::vector<float>& pC;
    std::vector<float>& cA;
    std::vector<float>& cB;
    std::vector<float>& cC;

    // The rows only grow, judged by pA alone, because all six are always resized together.
    void reserve(size_t width) {
        if (pA.size() < width) {
            pA.resize(width), pB.resize(width), pC.resize(width);
            cA.resize(width), cB.resize(width), cC.resize(width);
        }
    }

    void roll() {
        std::swap(pA, cA);
        std::swap(pB, cB);
        std::swap(pC, cC);
    }

    // The gap states of cell j: B (template residue unaligned) from column j of the
    // previous row, C (query position unaligned) from the neighbour column jn of the
    // current row (j - 1 forward, j + 1 backward). An opening from A or the other gap
    // state costs `open` and wins a tie against the extension, which costs `extend`.
    // With traceback arrays the codes of all three states of the cell go to `cell`,
    // the openings of B and C compared with `openTb` added.
    void gapStates(int j, int jn, float open, float extend, float openTb, int16_t* tA, int16_t* tB, int16_t* tC,
                   size_t cell, float* bOut, float* cOut) const {
        float b = pB[j] + extend;
        const float open1 = min2(pC[j], pA[j]) + open;
        if (open1 < b) b = open1;

        float c = cC[jn] + extend;
        const float open2 = min2(cB[jn], cA[jn]) + open;
        if (open2 < c) c = open2;

        if (tA) {
            // openTb is open minus extend, so each test makes the score's choice with the extend
            // cost removed from both sides, and a tie records the opening. The diagonal code comes
            // from column jn of the previous row and follows endState's tie rule.
            tB[cell] = (min2(pC[j], pA[j]) + openTb <= pB[j]) ? (pC[j] < pA[j] ? INSERTION : MATCH) : DELETION;
            tC[cell] = (min2(cB[jn], cA[jn]) + openTb <= cC[jn]) ? (cB[jn] < cA[jn] ? DELETION : MATCH) : INSERTION;
            tA[cell] = (min2(pC[jn], pB[jn]) < pA[jn]) ? (pB[jn] <= pC[jn] ? DELETION : INSERTION) : MATCH;
        }
        *bOut = b;
        *cOut = c;
    }
};

// The forward three-state programme shared by the loop and head programmes: rows
// i = 1..m over template residues a + i - 1, columns j = 0..n over query positions
// qBase + j - 1. The rows are rolled; on return prevA/B/C hold row m. With
// traceback arrays ((m + 1) x (n + 1) each) the codes of every cell are kept.
struct ForwardProgramme : RolledRows {
    const FitnessMatrix& fit;
    TEMPLATE* temp;
    // o and e are the gap opening and extension costs.
    float o, e;
    bool loopBorders;      // loop: A(i,0) = o + i e, A(0,j) = o + j e; head: 0
    float interfaceGap;    // weightInterfaceGap for the loop programme, else unused
    bool interfaceFactor;  // loop programme only

    void run(int a, int m, int qBase, int n, int16_t* tA, int16_t* tB, int16_t* tC) {
        const size_t width = static_cast<size_t>(n) + 1;
        reserve(width);
        // Row 0 is the empty template prefix. In the loop programme A(0, j) charges one gap of j
        // query residues; in the head programme leading query residues cost nothing.
        pA[0] = 0;
        pB[0] = pC[0] = INF;
        for (int j = 1; j <= n; ++j) {
            pA[j] = loopBorders ? o + j * e : 0;
            pB[j] = pC[j] = INF;
        }
        // Once a template residue with an X among its interface letters is met, every later row's
        // costs are scaled by 1 - weightInterfaceGap, and the factor never switches off. Example:
        // weight 0.4, o 10 and e 1 give open 6.6 and extend 0.6.
        float G = 1;
        bool factorOn = false;
        for (int i = 1; i <= m; ++i) {
            if (interfaceFactor && !factorOn && interfaceGapResidue(temp, a + i)) {
                factorOn = true;
                G = 1 - interfaceGap;
            }
            const float open = (o + e) * G;
            const float extend = e * G;
            // In the head programme G stays 1, so the unscaled o still equals open - extend, as in
            // the loop programme.
            const float openTb = loopBorders ? o * G : o;
            const int t = a + i - 1;
            // Column 0: in the loop programme the template residues so far form one gap; in the
            // head programme they cost nothing.
            cA[0] = loopBorders ? o + i * e : 0;
            cB[0] = cC[0] = INF;
            const size_t row = static_cast<size_t>(i) * width;
            for (int j = 1; j <= n; ++j) {
                float b, c;
                gapStates(j, j - 1, open, extend, openTb, tA, tB, tC, row + j, &b, &c);

                // The match state enters from the best of the three diagonal states and adds the
                // fitness of query position qBase + j - 1 against template residue t.
                float am = pA[j - 1];
                const float other = min2(pC[j - 1], pB[j - 1]);
                if (other < am) am = other;
                am += fit[qBase + j - 1][t];

                cA[j] = am;
                cB[j] = b;
                cC[j] = c;
            }
            roll();
        }
    }
};

// Walks a forward traceback back from (m, n) in state `state`.
void walkForward(int a, int m, int qBase, int n, int16_t state, const int16_t* tA, const int16_t* tB,
                 const int16_t* tC, int* t2s, int* s2t) {
    // The walk stops as soon as either index reaches 0, and residues it never reaches keep the -1
    // the caller wrote. MATCH steps set both maps; each gap step clears one side.
    const size_t width = static_cast<size_t>(n) + 1;
    int i = m, j = n;
    while (i > 0 && j > 0) {
        const size_t cell = static_cast<size_t>(i) * width + j;
        if (state == MATCH) {
            if (t2s) t2s[i - 1] = qBase + j - 1;
            if (s2t) s2t[j - 1] = a + i - 1;
            state = tA[cell];
            --i;
            --j;
        } else if (state == DELETION) {
            if (t2s) t2s[i - 1] = -1;
            state = tB[cell];
            --i;
        } else {
            if (s2t) s2t[j - 1] = -1;
            state = tC[cell];
            --j;
        }
    }
}

}  // namespace

// A final cell scores the best of its three states; the state, when asked for, is where the
// traceback starts.
float CoreALIGNMENT::finishCell(float a, float b, float c, int* state) const {
    if (state) *state = endState(a, b, c);
    return min3(a, b, c);
}

// Scores the loop of template residues a..b with the query stretch from c and the next core at
// each ascending candidate position. One forward programme reaches column positions[k] - c for
// every k, so scores[k] is the loop cost when the next core starts at positions[k]. The return
// value and the traceback belong to the last candidate.
float CoreALIGNMENT::DP_gapScore(int a, int b, int c, const int* positions, int count, double* scores,
                                 int* t2s, int* s2t) {
    if (count <= 0 || !positions) return 0;
    if (scores)
        for (int k = 0; k < count; ++k) scores[k] = 0;
    const int T = tempLen();
    const int S = seqLen();
    if (a < 0 || a >= T || b < 0 || b >= T || c < 0 || c >= S) return 0;

    const float o = config->GapOpen;
    const float e = config->GapExtend;
    const int m = b - a + 1;
    const int last = positions[count - 1];
    const int n = last - c;
    if (t2s)
        for (int i = 0; i < m; ++i) t2s[i] = -1;
    if (s2t)
        for (int j = 0; j < n; ++j) s2t[j] = -1;

    // With both stretches empty there is nothing to pay.
    if (m <= 0 && n <= 0) return 0;
    if (m <= 0) {  // adjacent cores: only query residues between them
        if (scores)
            for (int k = 0; k < count; ++k) {
                const int q = positions[k];
                // Example: GapOpen 10, GapExtend 1 and q = c + 3 give 13; a candidate at c or
                // outside the query scores 0.
                scores[k] = (q > c && q < S) ? o + (q - c) * e : 0;
            }
        return o + n * e;
    }
    if (n <= 0) {  // no query residue between the cores
        const float v = o + m * e;
        // Only scores[0] is set here; the rest keep the 0 written above.
        if (scores) scores[0] = v;
        return v;
    }
    // Candidates at S or beyond end with a fatal error before any cell reads the fitness matrix.
    if (last >= S) fatalError("out of bound in seq!\n");

    std::vector<int16_t> tA, tB, tC;
    const bool traceback = t2s || s2t;
    if (traceback) {
        const size_t cells = static_cast<size_t>(m + 1) * (n + 1);
        tA.assign(cells, MATCH), tB.assign(cells, DELETION), tC.assign(cells, INSERTION);
    }
    ForwardProgramme dp{{prevA, prevB, prevC, rowA, rowB, rowC}, fitness, temp, o, e, true, config->weightInterfaceGap,
                        true};
    // tB and tC are written only when the tA pointer is non-null, so their empty vectors are never
    // touched without traceback.
    dp.run(a, m, c, n, traceback ? tA.data() : nullptr, tB.data(), tC.data());

    if (scores)
        for (int k = 0; k < count; ++k) {
            const int j = positions[k] - c;
            // After the rolls prevA/B/C hold the last template row, and each candidate's column
            // gives the best of its three states.
            if (j >= 0 && j <= n) scores[k] = min3(prevA[j], prevB[j], prevC[j]);
        }
    int state;
    const float result = finishCell(prevA[n], prevB[n], prevC[n], &state);
    if (traceback)
        walkForward(a, m, c, n, static_cast<int16_t>(state), tA.data(), tB.data(), tC.data(), t2s, s2t);
    return result;
}

// Head programme: template residues a..b against query positions 0..qe. The zero borders let
// leading residues on both sides go free, so the alignment may start anywhere but must end at the
// last template residue and query position qe.
float CoreALIGNMENT::DP_HeadGapScore(int a, int b, int qe, int* t2s, int* s2t) {
    const int T = tempLen();
    const int S = seqLen();
    const int m = b - a + 1;
    // A query end outside the query or an empty template stretch gives 0. A b beyond the template
    // is fatal, and a negative a returns 0 only after that check.
    if (b < 0 || qe < 0 || qe >= S || m <= 0) return 0;
    if (b >= T) fatalError("out of bound in template!\n");
    if (a < 0) return 0;

    const int n = qe + 1;
    std::vector<int16_t> tA, tB, tC;
    const bool traceback = prepareTraceback(m, n, t2s, s2t, tA, tB, tC);
    ForwardProgramme dp{{prevA, prevB, prevC, rowA, rowB, rowC}, fitness, temp, config->GapOpen, config->GapExtend,
                        false, 0, false};
    dp.run(a, m, 0, n, traceback ? tA.data() : nullptr, tB.data(), tC.data());
    int state;
    const float result = finishCell(prevA[n], prevB[n], prevC[n], &state);
    if (traceback) {
        if (config->debug_level > 2) printf("finalScore=%f\n", result);
        walkForward(a, m, 0, n, static_cast<int16_t>(state), tA.data(), tB.data(), tC.data(), t2s, s2t);
    }
    return result;
}

// calcGapScore reads out[p] for a core starting at p, the score for query end p - 1. out[0], a
// core at the very start of the query, stays 0.
void CoreALIGNMENT::headGapAllEnds(int a, int b, std::vector<float>& out) {
    const int T = tempLen();
    const int S = seqLen();
    out.assign(static_cast<size_t>(S) + 1, 0.0f);
    const int m = b - a + 1;
    if (b < 0 || m <= 0 || S <= 0) return;
    if (b >= T) fatalError("out of bound in template!\n");
    if (a < 0) return;
    // The cells of the head programme do not depend on the query end, so one
    // programme over the whole query serves every end: entry qe + 1 of the last
    // row is the score for query end qe.
    ForwardProgramme dp{{prevA, prevB, prevC, rowA, rowB, rowC}, fitness, temp, config->GapOpen, config->GapExtend,
                        false, 0, false};
    dp.run(a, m, 0, S, nullptr, nullptr, nullptr);
    for (int j = 1; j <= S; ++j) out[j] = finishCell(prevA[j], prevB[j], prevC[j], nullptr);
}

namespace {

// The backward three-state programme of the tail: rows i = m-1..0 over template
// residues a + i, columns j = n-1..0 over query positions qs + j; A = 0 and B, C
// infinite on the last row and the last column. On return pA/B/C hold row 0.
void runBackward(const FitnessMatrix& fit, float o, float e, int a, int m, int qs, int n, std::vector<float>& pA,
                 std::vector<float>& pB, std::vector<float>& pC, std::vector<float>& cA, std::vector<float>& cB,
                 std::vector<float>& cC, int16_t* tA, int16_t* tB, int16_t* tC) {
    const size_t width = static_cast<size_t>(n) + 1;
    RolledRows rows{pA, pB, pC, cA, cB, cC};
    rows.reserve(width);
    for (int j = 0; j <= n; ++j) {
        pA[j] = 0;
        pB[j] = pC[j] = INF;
    }
    // The opening cost sums o and e while o alone is passed for the traceback tests, as in the
    // forward programme; no interface factor applies here.
    const float open = o + e;
    for (int i = m - 1; i >= 0; --i) {
        cA[n] = 0;
        cB[n] = cC[n] = INF;
        const int t = a + i;
        const size_t row = static_cast<size_t>(i) * width;
        for (int j = n - 1; j >= 0; --j) {
            float b, c;
            rows.gapStates(j, j + 1, open, e, o, tA, tB, tC, row + j, &b, &c);

            // The match state enters from the best state of the diagonal cell (i + 1, j + 1) and
            // adds the fitness of query position qs + j against template residue t.
            const float am = min3(pA[j + 1], pB[j + 1], pC[j + 1]) + fit[qs + j][t];

            cA[j] = am;
            cB[j] = b;
            cC[j] = c;
        }
        rows.roll();
    }
}

}  // namespace

// Tail programme: template residues a..b against the query from qs to its end, with trailing
// residues on both sides free. The score is read at cell (0, 0), and the traceback walks forwards
// from there.
float CoreALIGNMENT::DP_TailGapScore(int a, int b, int qs, int* t2s, int* s2t) {
    const int T = tempLen();
    const int S = seqLen();
    if (a >= T || qs < 0 || qs >= S) return 0;
    if (b >= T) fatalError("out of bound in template!\n");
    const int m = b - a + 1;
    if (m <= 0 || a < 0) return 0;
    const int n = S - qs;

    std::vector<int16_t> tA, tB, tC;
    const bool traceback = prepareTraceback(m, n, t2s, s2t, tA, tB, tC);
    const float o = config->GapOpen;
    runBackward(fitness, o, config->GapExtend, a, m, qs, n, prevA, prevB, prevC, rowA, rowB, rowC,
                traceback ? tA.data() : nullptr, tB.data(), tC.data());
    int state;
    const float result = finishCell(prevA[0], prevB[0], prevC[0], &state);
    if (traceback) {
        // The walk mirrors walkForward in the other direction: it stops when either side runs out,
        // leaving the rest at -1.
        const size_t width = static_cast<size_t>(n) + 1;
        int i = 0, j = 0;
        int16_t s = static_cast<int16_t>(state);
        while (i < m && j < n) {
            const size_t cell = static_cast<size_t>(i) * width + j;
            if (s == MATCH) {
                if (t2s) t2s[i] = qs + j;
                if (s2t) s2t[j] = a + i;
                s = tA[cell];
                ++i;
                ++j;
            } else if (s == DELETION) {
                if (t2s) t2s[i] = -1;
                s = tB[cell];
                ++i;
            } else {
                if (s2t) s2t[j] = -1;
                s = tC[cell];
                ++j;
            }
        }
    }
    return result;
}

// out[j] is the tail score for a query stretch that starts at j, for every j below S; out[S], a
// core ending at the query's end, stays 0.
void CoreALIGNMENT::tailGapAllStarts(int a, int b, std::vector<float>& out) {
    const int T = tempLen();
    const int S = seqLen();
    out.assign(static_cast<size_t>(S) + 1, 0.0f);
    if (a >= T || S <= 0) return;
    if (b >= T) fatalError("out of bound in template!\n");
    const int m = b - a + 1;
    if (m <= 0 || a < 0) return;
    // The cells of the tail programme do not depend on where the query stretch
    // starts: one programme from the query end serves every start.
    runBackward(fitness, config->GapOpen, config->GapExtend, a, m, 0, S, prevA, prevB, prevC, rowA, rowB, rowC,
                nullptr, nullptr, nullptr);
    for (int j = 0; j < S; ++j) out[j] = finishCell(prevA[j], prevB[j], prevC[j], nullptr);
}

// Fills headGap, tailGap and each adjacent pair's gapScore matrix, all scaled by weightGapPenalty.
// Virtual placements and incompatible pairs keep 0, except where UseSpecialEndGap scores a
// left-out core's loop as a head or a tail.
void CoreALIGNMENT::calcGapScore() {
    const int N = coreNum();
    if (N <= 0) return;
    const int S = seqLen();
    const int T = tempLen();
    const float W = config->weightGapPenalty;
    const int debug = config->debug_level;
    CORE* cores = temp->getCores();
    std::vector<float> all;

    if (debug > 1) printf("computing the head gap....!\n");
    headGap.assign(domainSize[0], 0.0f);
    // No head exists when the first core starts the template, and every placement then has head
    // gap 0.
    if (cores[0].head != 0) {
        headGapAllEnds(0, cores[0].head - 1, all);
        for (int k = 0; k < domainSize[0]; ++k) {
            const int p = domain[0][k];
            if (isRealPosition(p)) headGap[k] = W * all[p];
        }
    }
    if (debug > 0) printf("the head gap calculation finished!\ncomputing gap between two adjacent cores...\n");

    for (int c = 0; c + 1 < N; ++c) {
        gapScore[c].clear();
        if (domainSize[c] <= 0 || domainSize[c + 1] <= 0) continue;
        const int Dn = domainSize[c + 1];
        gapScore[c].assign(static_cast<size_t>(domainSize[c]) * Dn, 0.0f);
        if (scratchScores.size() < static_cast<size_t>(Dn)) scratchScores.resize(Dn);
        const int* low = coreAlignRanges[c][c + 1][0];
        const int* high = coreAlignRanges[c][c + 1][1];
        const std::vector<int>& next = domain[c + 1];
        for (int k = 0; k < domainSize[c]; ++k) {
            const int p = domain[c][k];
            // Virtual placements of core c get no loop score in this pass.
            if (!isRealPosition(p)) continue;
            // The compatible range of core c + 1 is trimmed of its virtual placements, which sit
            // at its two ends because the domain is ascending.
            int l = low[k], h = high[k];
            while (l < h && next[l] < 0) ++l;
            while (h > l && next[h - 1] >= S) --h;
            if (l >= h) continue;
            // The query stretch starts right after core c's placement. Example: p 10 and length 8
            // give 18, and a next placement at 25 leaves 7 query residues for the loop.
            DP_gapScore(cores[c].tail + 1, cores[c + 1].head - 1, p + cores[c].length, &next[l], h - l,
                        scratchScores.data(), nullptr, nullptr);
            float* row = &gapScore[c][static_cast<size_t>(k) * Dn];
            // Entries outside [l, h) stay 0: those placements are incompatible or virtual.
            for (int i = l; i < h; ++i) row[i] = static_cast<float>(W * scratchScores[i - l]);
        }

        if (config->UseSpecialEndGap) {
            const int a = cores[c].tail + 1;
            const int b = cores[c + 1].head - 1;
            // Core c left out before the query: the loop is scored as a head.
            bool headDone = false;
            for (int k = 0; k < domainSize[c]; ++k) {
                // Only the virtual placement -1, just before the query, takes a head-style score;
                // the head programme runs once per pair, on first need.
                if (domain[c][k] != -1) continue;
                int l = low[k], h = high[k];
                while (l < h && next[l] < 0) ++l;
                while (h > l && next[h - 1] >= S) --h;
                if (l >= h) continue;
                if (!headDone) headGapAllEnds(a, b, all), headDone = true;
                // next[i] is a real start of core c + 1, so all[next[i]] is the head score for the
                // query residues before it.
                for (int i = l; i < h; ++i) gapScore[c][static_cast<size_t>(k) * Dn + i] = W * all[next[i]];
            }
            // Core c + 1 left out after the query: the loop is scored as a tail.
            const int* backLow = coreAlignRanges[c + 1][c][0];
            const int* backHigh = coreAlignRanges[c + 1][c][1];
            bool tailDone = false;
            for (int m = 0; m < Dn; ++m) {
                // Only the virtual placement S of core c + 1 takes a tail-style score, read for
                // the query stretch after each compatible real placement of core c.
                if (next[m] != S) continue;
                int l = backLow[m], h = backHigh[m];
                while (l < h && domain[c][l] < 0) ++l;
                while (h > l && domain[c][h - 1] >= S) --h;
                if (l >= h) continue;
                if (!tailDone) tailGapAllStarts(a, b, all), tailDone = true;
                for (int i = l; i < h; ++i) {
                    const int qs = domain[c][i] + cores[c].length;
                    // A core c that ends exactly at the query's end leaves an empty tail, scored
                    // 0.
                    gapScore[c][static_cast<size_t>(i) * Dn + m] = W * (qs < S ? all[qs] : 0.0f);
                }
            }
        }
    }
    if (debug > 0) printf("gap calculation between two adjacent cores is finished\ncomputing the tail gap....!\n");

    const int last = N - 1;
    tailGap.assign(domainSize[last], 0.0f);
    // No tail exists when the last core ends the template.
    if (cores[last].tail + 1 < T) {
        tailGapAllStarts(cores[last].tail + 1, T - 1, all);
        for (int k = 0; k < domainSize[last]; ++k) {
            const int p = domain[last][k];
            if (!isRealPosition(p)) continue;
            const int qs = p + cores[last].length;
            tailGap[k] = W * (qs >= 0 && qs < S ? all[qs] : 0.0f);
        }
    }
    if (debug > 0) printf("the tail gap calculation finished!\n");
}

// =================================================================== set-up

bool CoreALIGNMENT::Initialize() {
    // Refuses templates and queries of 24 residues or fewer, and templates without cores. The
    // failure is logged and flagged, so SetCoreAlignment and PostThread treat the alignment as
    // invalid.
    const int T = tempLen();
    const int S = seqLen();
    const char* failure = nullptr;
    if (T <= 24) {
        if (config) config->logError("%s: template size %d is too small\n", temp->getName(), T);
        failure = "template";
    } else if (S <= 24) {
        if (config) config->logError("%s: seq size %d is too small\n", seq->name, S);
        failure = "query";
    } else if (coreNum() <= 0) {
        if (config) config->logError("%s: there is no core in this template\n", temp->getName());
        failure = "cores";
    }
    if (failure) {
        initRefused = true;
        noValidAlignment = true;
        return false;
    }
    const int debug = config->debug_level;
    // Placements (scored twice) and the fitness matrix read the same terms of the
    // same (template residue, query position) cells: each is computed once here.
    ScoringPass pass(*this, false, true);
    // calcGapScore needs the domains and ranges that calcCoreDomain builds, so the order is fixed.
    // The pass object lives until return and so covers all three steps.
    if (debug > 0) printf("computing core domain...\n");
    calcCoreDomain();
    if (debug > 1) printf("computing fitness score...\n");
    calcFitnessScore();
    if (debug > 0) printf("\nbegin computing gap score...\n");
    calcGapScore();
    if (debug > 0) printf("after initialization of threading\n");
    return true;
}

// Records one placement index per core; indices must hold coreNum() entries. An out-of-range entry
// or a null array leaves that core at -1 and marks the alignment invalid, as a refused Initialize
// also does.
void CoreALIGNMENT::SetCoreAlignment(const int* indices) {
    const int N = coreNum();
    bool valid = indices != nullptr;
    for (int c = 0; c < N; ++c) {
        const int k = indices ? indices[c] : -1;
        if (k < 0 || k >= domainSize[c]) {
            if (indices) fprintf(stderr, "domain index %d out of bound!\n", k);
            valid = false;
            coreAlignment[c] = -1;
        } else {
            coreAlignment[c] = k;
        }
    }
    noValidAlignment = initRefused || !valid;
}

// ======================================================= residue alignment

int CoreALIGNMENT::CalcDetailedAlignment() {
    // Builds temp2seq and seq2temp for the chosen placements: head, tail and loops come from
    // tracebacks of the gap programmes, and cores are copied residue by residue. Each recomputed
    // gap score is weighted and compared with the stored one, and a difference above 0.1 is
    // logged.
    const int N = coreNum();
    const int T = tempLen();
    const int S = seqLen();
    const float W = config->weightGapPenalty;
    CORE* cores = temp->getCores();
    if (config->debug_level > 0) printf("begin to calc detailed alignment!\n");

    for (int t = 0; t < T; ++t) temp2seq[t] = -1;
    // first and last are the outermost cores with a real query placement; template residues
    // outside their reach keep -1.
    int first = -1, last = -1;
    for (int c = 0; c < N; ++c)
        if (isRealPosition(chosenPosition(c))) {
            if (first < 0) first = c;
            last = c;
        }
    // With no real placement, the placement and gap scores are first checked for non-finite
    // values, then the failure is logged as fatal.
    if (first < 0) {
        requireFinitePlacementScores();
        fatalErrorLogged(config, "no valid alignment between template %s and seq %s\n", temp->getName(), seq->name);
    }

    auto p = [&](int c) { return chosenPosition(c); };
    auto gapAt = [&](int c) {  // stored gap score of pair (c, c + 1) at the chosen indices
        return gapEntry(gapScore[c], coreAlignment[c], coreAlignment[c + 1], domainSize[c + 1]);
    };

    // Head region.
    if (first == 0 && config->UseEndGap) {
        // The query end is the residue before core 0's placement, and the traceback writes the
        // template residues before core 0 straight into temp2seq.
        const float score = DP_HeadGapScore(0, cores[0].head - 1, p(0) - 1, &temp2seq[0], nullptr);
        const float stored = coreAlignment[0] < static_cast<int>(headGap.size()) ? headGap[coreAlignment[0]] : 0;
        if (std::fabs(W * score - stored) > 0.1f)
            config->logError("inconsistent head gap score  between template %s and seq %s\n", temp->getName(),
                     seq->name);
    } else if (first > 0 && config->UseSpecialEndGap) {
        // When earlier cores are left out, the loop before the first placed core is traced as a
        // head starting after the previous core and checked against the stored gap of the pair
        // (first - 1, first).
        const int a = cores[first - 1].tail + 1;
        const float score = DP_HeadGapScore(a, cores[first].head - 1, p(first) - 1, &temp2seq[a], nullptr);
        if (std::fabs(W * score - gapAt(first - 1)) > 0.1f)
            config->logError(
                     "inconsistent pseudo head gap score  between template %s and seq %s ,between core %d and core %d \n",
                     temp->getName(), seq->name, first - 1, first);
    }

    // Tail region.
    if (last == N - 1 && config->UseEndGap) {
        const int a = cores[last].tail + 1;
        const float score = DP_TailGapScore(a, T - 1, p(last) + cores[last].length, &temp2seq[a], nullptr);
        const float stored =
            coreAlignment[last] < static_cast<int>(tailGap.size()) ? tailGap[coreAlignment[last]] : 0;
        if (std::fabs(W * score - stored) > 0.1f)
            config->logError("inconsistent tail gap score  between template %s and seq %s\n", temp->getName(),
                     seq->name);
    } else if (last < N - 1 && config->UseSpecialEndGap) {
        // When later cores are left out, the loop after the last placed core is traced as a tail
        // and checked against the stored gap of the pair (last, last + 1).
        const int a = cores[last].tail + 1;
        const float score =
            DP_TailGapScore(a, cores[last + 1].head - 1, p(last) + cores[last].length, &temp2seq[a], nullptr);
        if (std::fabs(W * score - gapAt(last)) > 0.1f)
            config->logError(
                     "inconsistent pseudo tail gap score  between template %s and seq %s between core %d and core %d\n",
                     temp->getName(), seq->name, last, last + 1);
    }

    // Loops between consecutive placed cores.
    for (int i = first; i < last; ++i) {
        if (!isRealPosition(p(i)) || !isRealPosition(p(i + 1))) continue;
        const int a = cores[i].tail + 1;
        const int next = p(i + 1);
        double unused;
        const float score =
            DP_gapScore(a, cores[i + 1].head - 1, p(i) + cores[i].length, &next, 1, &unused, &temp2seq[a], nullptr);
        if (std::fabs(W * score - gapAt(i)) > 0.1f)
            config->logError("inconsistent gap score  between template %s and seq %s\n", temp->getName(), seq->name);
    }

    // Cores.
    for (int c = first; c <= last; ++c) {
        const int pos = p(c);
        if (!isRealPosition(pos)) continue;
        // Core residues are written last and map one to one from the placement.
        for (int k = 0; k < cores[c].length; ++k) temp2seq[cores[c].head + k] = pos + k;
    }

    for (int q = 0; q < S; ++q) seq2temp[q] = -1;
    // seq2temp becomes the inverse of temp2seq over real query positions.
    for (int t = 0; t < T; ++t)
        if (temp2seq[t] >= 0 && temp2seq[t] < S) seq2temp[temp2seq[t]] = t;
    return 0;
}

// ==================================================================== energy

void CoreALIGNMENT::CalcGivenAlignScore(ALIGNRES* record, int* t2s, int* s2t, int* permutation) {
    // Scores an alignment given as residue maps. A permutation reads query position q as
    // permutation[q], keeping the alignment fixed while changing the residues it pairs.
    // Per-residue terms count only aligned interface residues of the template. totalEnergy is
    // added to, not reset, so callers clear the record first.
    const int T = tempLen();
    const int S = seqLen();
    record->mutationEnergy = 0;
    record->singletonEnergy = 0;
    record->ssEnergy = 0;
    record->contactCapacityEnergy = 0;
    record->gapPenalty = 0;
    PredSecStr* pred = seq->prediction;
    auto at = [&](int q) { return permutation ? permutation[q] : q; };

    float mutation = 0, singleton = 0, contactCapacity = 0, ss = 0;
    for (int t = 0; t < T; ++t) {
        const int q = t2s[t];
        if (q < 0 || q >= S || !temp->GetInterfaceFlag(t)) continue;
        const int qq = at(q);
        mutation += MutationOf2Pos(t, qq);
        contactCapacity += ContactCapacityOf2Pos(t, qq);
        singleton += SingleOf2Pos(t, qq);
        if (config->Use3D1D)
            record->totalEnergy += config->weightStructureInterface * calcEnvironFitness(t, qq, shuffleEnv.get());
        // The SS term is the coil probability minus the probability of the template's own type;
        // types outside 0..2 add nothing.
        const int s = temp->GetStructType(t);
        if (pred && s >= 0 && s <= 2)
            ss += pred->predSSProb[qq][PredSecStr::COIL] - pred->predSSProb[qq][s];
    }
    record->mutationEnergy = mutation;
    record->singletonEnergy = singleton;
    record->contactCapacityEnergy = contactCapacity;
    record->ssEnergy = ss;

    // Pair energy over every link of the template once.
    float pair = 0;
    CORE* cores = temp->getCores();
    // Links with either residue outside the template or unaligned are skipped; UseVolume chooses
    // between the two volume values and the single link value.
    auto addLink = [&](const LINK& link) {
        if (link.res1 < 0 || link.res1 >= T || link.res2 < 0 || link.res2 >= T) return;
        const int q1 = t2s[link.res1], q2 = t2s[link.res2];
        if (q1 < 0 || q2 < 0 || q1 >= S || q2 >= S) return;
        if (config->UseVolume)
            pair += PairOf2Pos(at(q1), at(q2), link.vol12, link.vol21);
        else
            pair += PairOf2Pos(at(q1), at(q2), link.value, 0);
    };
    // Only local and right links of each core are summed. pairEnergy is stored in the record but
    // is not in the sum added to totalEnergy below.
    for (int c = 0; c < coreNum(); ++c) {
        for (int l = 0; l < cores[c].localLinkNum; ++l) addLink(cores[c].localLinks[l]);
        for (int l = 0; l < cores[c].rightLinkNum; ++l) addLink(cores[c].rightLinks[l]);
    }
    record->pairEnergy = pair;

    // Gaps; gaps at both ends of both sequences are free.
    int opens = 0, gaps = 0;
    // Counts gap openings and unaligned entries of one map, leaving out a leading and a trailing
    // run. Example: {-1, 3, -1, -1, 5, -1} has 3 runs and 4 unaligned entries; dropping both end
    // runs leaves 1 opening and 2 gaps.
    auto countSide = [&](const int* map, int n) {
        if (n <= 0) return;
        int runs = 0, unaligned = 0;
        for (int i = 0; i < n; ++i)
            if (map[i] < 0) {
                ++unaligned;
                if (i == 0 || map[i - 1] >= 0) ++runs;
            }
        int lead = 0;
        while (lead < n && map[lead] < 0) ++lead;
        if (lead == n) {  // nothing aligned: the one run is an end gap
            return;
        }
        int trail = 0;
        while (trail < n && map[n - 1 - trail] < 0) ++trail;
        if (lead > 0) --runs, unaligned -= lead;
        if (trail > 0) --runs, unaligned -= trail;
        opens += runs;
        gaps += unaligned;
    };
    countSide(s2t, S);
    countSide(t2s, T);
    // The recorded penalty uses fixed weights, while the total below uses the configured GapOpen
    // and GapExtend.
    record->gapPenalty = 10.8f * opens + 0.6f * gaps;

    float add = config->weightMutation * mutation + config->weightSingleton * singleton + config->GapOpen * opens +
                config->GapExtend * gaps;
    if (config->UseContactCapacity) add += config->weightContactCapacity * contactCapacity;
    if (config->UseSS) add += config->weightSStruct * ss;
    record->totalEnergy += add;
}

void CoreALIGNMENT::CalcDetailedAlignScore() {
    // The alignment and its shuffles score the same pairs of query positions, and
    // the same (template residue, query position) cells, again and again: each
    // pair term and each per-position term is computed once in this pass.
    ScoringPass pass(*this, true, true);
    const int N = coreNum();
    const int T = tempLen();
    const int S = seqLen();
    CORE* cores = temp->getCores();

    // The counts run over aligned template residues: identities compare amino-acid codes, and
    // contactNum sums the contact counts of the template residues.
    int alignedPairs = 0, identities = 0, contactNum = 0;
    for (int t = 0; t < T; ++t) {
        const int q = temp2seq[t];
        if (q < 0) continue;
        ++alignedPairs;
        const bool inQuery = q < S;
        ToolKit::allege(inQuery, "operator[] out of range in SEQUENCES");
        if (inQuery && (*temp)[t]->aa == seq->residueCodes[q]) ++identities;
        contactNum += (*temp)[t]->contactNum;
    }

    // Only cores with a real placement count. first and last bound the span whose links and cut
    // links are reported; with no such core the span is empty.
    int coreCount = 0, coreLen = 0, first = N, last = -1;
    for (int c = 0; c < N; ++c) {
        const int k = coreAlignment[c];
        if (k < 0 || k >= domainSize[c]) {
            fprintf(stderr, "domain index %d out of bound!\n", k);
            continue;
        }
        if (!isRealPosition(domain[c][k])) continue;
        ++coreCount;
        coreLen += cores[c].length;
        if (first == N) first = c;
        last = c;
    }
    const int cutLinks = first <= last ? temp->getCutLinkNum(first, last) : 0;
    int links = 0;
    for (int c = first; c <= last; ++c) links += cores[c].localLinkNum + cores[c].rightLinkNum;

    alignRes.clear();
    alignRes.linkNum = links;
    alignRes.alignedCoreLen = coreLen;
    alignRes.alignedCoreNum = coreCount;
    alignRes.contactNum = contactNum;
    alignRes.cutLinkNum = cutLinks;
    alignRes.identities = identities;
    alignRes.alignedPairs = alignedPairs;
    CalcGivenAlignScore(&alignRes, temp2seq, seq2temp, nullptr);
    requireFiniteEnergies();

    // Without z-scores, or with an empty query, scoring stops at the alignment's own energies.
    if (!config->CalcZScore || S <= 0) return;

    // Shuffle z-score: the alignment stays fixed, the query residues standing at its
    // positions are drawn anew for every shuffle.
    scratchBase.resize(S);
    scratchPermutation.resize(S);
    for (int q = 0; q < S; ++q) scratchBase[q] = q;
    // Sums and sums of squares of the shuffled energies, by EnergyTerm kind.
    float sum[EnergyTerm::Shuffled] = {}, squares[EnergyTerm::Shuffled] = {};
    // previous carries state between convergence checks and into storeShuffleZScores.
    float previous = -9999;
    const int debug = config->debug_level;
    ALIGNRES scratch;
    // The environment table exists only for the shuffles and is released after them.
    if (config->Use3D1D) shuffleEnv = makeEnvTable();
    int k = 1;
    for (; k <= 10000; ++k) {
        ToolKit::ShuffleArray(scratchBase.data(), scratchPermutation.data(), S);
        scratch.clear();
        CalcGivenAlignScore(&scratch, temp2seq, seq2temp, scratchPermutation.data());
        for (int e = 0; e < EnergyTerm::Shuffled; ++e) {
            const float value = scratch.*energyTerms[e].energy;
            sum[e] += value;
            squares[e] += value * value;
        }

        // Convergence is first tested after shuffle 401 and then every tenth shuffle (411, 421,
        // ...); at most 10000 shuffles run.
        if (k - 1 >= 400 && (k - 1) % 10 == 0 &&
            shuffleZConverged(sum[EnergyTerm::Total], squares[EnergyTerm::Total], k, alignRes.totalEnergy, previous,
                              debug))
            break;
    }
    shuffleEnv.reset();
    // When the loop runs out k is 10001, so the count passed is clamped to the shuffles actually
    // done.
    storeShuffleZScores(sum, squares, k > 10000 ? 10000 : k, previous);
}

// ============================================================= post-threading

bool CoreALIGNMENT::PostThread(bool computeAccuracy, const char* outputPath) {
    // Accuracy, the finite-result checks and the final output run even without a valid alignment;
    // only building, scoring and writing the alignment need one. The method always returns true.
    if (config->debug_level > 1) printf("post threading...\n");
    if (!noValidAlignment) {
        CalcDetailedAlignment();
        CalcDetailedAlignScore();
    }
    recordAccuracy(computeAccuracy);
    requireFiniteResults();
    if (!noValidAlignment) WriteResults();
    outputFinalResult(outputPath);
    return true;
}

// For each energy part that counts toward the total and that a placement has, this adds a raw
// entry and a weighted entry; the SS part enters as -ssMatch.
void CoreALIGNMENT::placementTerms(const ALIGNSCORE& score, const std::string& what,
                                   std::vector<FiniteTerm>& terms) {
    // The parts of the total that a placement has (no gap, no environment), as its
    // score holds them.
    for (const EnergyTerm::Kind kind : totalEnergyParts) {
        float raw;
        switch (kind) {
            case EnergyTerm::Mutation: raw = score.profileMutation; break;
            case EnergyTerm::Singleton: raw = score.profileSingleton; break;
            case EnergyTerm::ContactCapacity: raw = score.contactCapacity; break;
            case EnergyTerm::SecondaryStructure: raw = -score.ssMatch; break;
            case EnergyTerm::Pair: raw = score.internalPair; break;
            default: continue;
        }
        if (!inTotalEnergy(kind)) continue;
        const EnergyTerm& part = energyTerms[kind];
        const float weight = config->*part.weight;
        const std::string name = std::string(part.name) + " " + what;
        terms.push_back({name, raw});
        terms.push_back({name, static_cast<float>(static_cast<double>(weight) * raw), part.weightName, weight});
    }
}

// Reports every placement whose weighted score is not finite, with its parts. For the gap vectors
// only the first non-finite entry of each is listed, and the gap report runs only when one was
// added after the penalty terms.
void CoreALIGNMENT::requireFinitePlacementScores() {
    const int N = coreNum();
    for (int c = 0; c < N; ++c)
        for (int k = 0; k < domainSize[c]; ++k) {
            const ALIGNSCORE& score = alignScore[c][k];
            if (std::isfinite(score.weightedScore)) continue;
            const std::string where = formatString("of core %d at query position %d", c, domain[c][k]);
            std::vector<FiniteTerm> terms;
            placementTerms(score, where, terms);
            terms.push_back({"weighted score " + where, score.weightedScore});
            requireFiniteTerms(terms);
        }
    // Gap scores: weightGapPenalty times the loop programme, whose gap penalties
    // come from weightLoopGap.
    std::vector<FiniteTerm> terms = gapPenaltyTerms();
    const size_t penalties = terms.size();
    auto addGaps = [&](const std::vector<float>& scores, const char* name) {
        for (const float g : scores)
            if (!std::isfinite(g)) {
                terms.push_back({name, g, "weightGapPenalty", config->weightGapPenalty});
                return;
            }
    };
    addGaps(headGap, "head gap score");
    addGaps(tailGap, "tail gap score");
    for (int c = 0; c + 1 < N; ++c) addGaps(gapScore[c], "loop gap score");
    if (terms.size() > penalties) requireFiniteTerms(terms);
}

// Rebuilds the chosen alignment's score parts for the finite report. It sums the parts of every
// core with a valid chosen index, virtual ones included. Gaps add the head and tail when UseEndGap
// allows and each loop between consecutive chosen cores.
void CoreALIGNMENT::finalScoreTerms(std::vector<FiniteTerm>& terms) {
    const int N = coreNum();
    ALIGNSCORE chosen;
    chosen.clear();
    float gap = 0;
    int first = -1, last = -1;
    for (int c = 0; c < N; ++c) {
        const int k = coreAlignment[c];
        if (k < 0 || k >= domainSize[c]) continue;
        const ALIGNSCORE& r = alignScore[c][k];
        chosen.profileMutation += r.profileMutation;
        chosen.profileSingleton += r.profileSingleton;
        chosen.contactCapacity += r.contactCapacity;
        chosen.ssMatch += r.ssMatch;
        chosen.internalPair += r.internalPair;
        if (first < 0) first = c;
        last = c;
    }
    if (first >= 0) {
        if (first == 0 && config->UseEndGap && coreAlignment[0] < static_cast<int>(headGap.size()))
            gap += headGap[coreAlignment[0]];
        if (last == N - 1 && config->UseEndGap && coreAlignment[last] < static_cast<int>(tailGap.size()))
            gap += tailGap[coreAlignment[last]];
        for (int c = first + 1; c <= last; ++c)
            gap += gapEntry(gapScore[c - 1], coreAlignment[c - 1], coreAlignment[c], domainSize[c]);
    }
    placementTerms(chosen, "of the placed cores", terms);
    terms.push_back({"gap score of the placed cores", gap, "weightGapPenalty", config->weightGapPenalty});
}

// Returns 1 when the first int is at most the second, else 0.
int CoreALIGNMENT::qcompare(const void* a, const void* b) {
    return *static_cast<const int*>(a) <= *static_cast<const int*>(b) ? 1 : 0;
}

// Returns 1 when the first double is at least the second, else 0.
int CoreALIGNMENT::qcompare2(const void* a, const void* b) {
    return *static_cast<const double*>(a) >= *static_cast<const double*>(b) ? 1 : 0;
}

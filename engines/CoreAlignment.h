// The base of the core-based threading engines. Every core (helix or strand run)
// of the template is placed on the query as a whole: for each core the engine keeps
// its domain (the ascending query positions its first residue may take, virtual
// positions below 0 or at or beyond the query length leaving the core out), the
// score record of every placement, the ranges of compatible placements of every
// other core (coreAlignRanges), and the head, loop and tail gap scores between
// consecutive cores. A derived engine chooses one placement per core (a domain
// index per core in coreAlignment); this base then turns the choice into a residue
// alignment, scores it (with the shuffle z-score) and writes the results.
//
// Every per-placement table (ranges, records, gap scores, coreAlignment) is indexed
// by the domain index of a placement, never by its query position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alignment.h"

class CoreALIGNMENT : public ALIGNMENT {
public:
    static constexpr int MAX_CORES = 90;

    CoreALIGNMENT(TEMPLATE* temp, SEQUENCE* seq, CParam* param);
    ~CoreALIGNMENT() override;

    // ---- virtual operations, in slot order ----
    bool Initialize() override;                                              // 0
    // Thread (1) and GetMethod (5) are each engine's.
    bool PostThread(bool computeAccuracy, const char* outputPath) override;  // 2
    const char* GetClassName() override;                                     // 4
    // Recomputes the weighted components of the chosen placements and checks them
    // against the final alignment score; 1e31 when the engine has failed.
    virtual float verifyAlignResult() = 0;                                   // 6
    // Fills record with the score of core placed with its head on position; a
    // virtual position leaves it all zero; a null record does nothing.
    virtual void alignOneCore(int core, int position, ALIGNSCORE* record) = 0;  // 7
    virtual void CalcDetailedAlignScore();                                   // 8
    // Energies of a given alignment into record (added to its total energy, which
    // the caller clears); permutation[q] is the query position whose residue stands
    // at q (null: the identity).
    virtual void CalcGivenAlignScore(ALIGNRES* record, int* t2s, int* s2t,
                                     int* permutation);                      // 9

    // ---- placements and filters ----
    void ExpandQuerySequence();
    bool isfilteredByFitness(int core, ALIGNSCORE* record);
    bool isfilteredByPredSecStr(int core, int position);
    // domainSize of core; 0 for a core index out of range.
    int GetDomainSize(int core);
    // Query position of placement index of core; -1 (with a message) when out of range.
    int GetDomain(int core, int index);
    // Record of placement index of core; out of range: message and a zeroed record.
    ALIGNSCORE* getAlignScore(int core, int index);
    // Over an ascending array: flag != 0 the first index with values[i] >= value,
    // flag 0 the first index with values[i] > value; count when none, 0 when count <= 0.
    static int binSearchDomain(const int* values, int count, int value, int flag);
    void printCoreDomain() {}

    // ---- placement set-up and core alignment ranges ----
    void calcCoreDomain();
    void PostProcessCoreDomain();
    void computeCoreAlignRanges();
    // Range [*low, *high) of domain indices of core left (left < right) compatible
    // with placement index of core right, and the mirror for right of left.
    void lCoreAlignRanges(int right, int index, int left, int* low, int* high);
    void rCoreAlignRanges(int left, int index, int right, int* low, int* high);
    // Low array (flag 0) or high array (flag 1) of the ordered pair (a, b), indexed
    // by the domain index of a; null for a == b or when no ranges exist.
    int* exportCoreAlignRanges(int a, int b, int flag);
    void calcCoreAlignRanges(int a, int index, int b, int* low, int* high);
    void calcLeftRightBounds(int a, int b, int index, int* low, int* high);
    // Converts the position window [*low, *high] into a domain index range of core.
    void postProcessCoreAlignRanges(int core, int* low, int* high);
    void coreAlignRangeStatistic();

    // ---- gap scores ----
    void calcGapScore();
    // Loop programme: template region [templateStart, templateEnd], query stretch from
    // queryStart; scores[k] gets the unweighted loop score for next-core head
    // positions[k] (ascending); returns the score for the last position and, with a
    // non-null map, writes its traceback.
    float DP_gapScore(int templateStart, int templateEnd, int queryStart, const int* positions,
                      int count, double* scores, int* t2s, int* s2t);
    float DP_HeadGapScore(int templateStart, int templateEnd, int queryEnd, int* t2s, int* s2t);
    float DP_TailGapScore(int templateStart, int templateEnd, int queryStart, int* t2s, int* s2t);
    // Head programme of region [templateStart, templateEnd] for every query end at
    // once: out[qe + 1] = DP_HeadGapScore(templateStart, templateEnd, qe) for
    // qe = 0 .. S - 1, bit for bit (out has S + 1 entries; out[0] = 0).
    void headGapAllEnds(int templateStart, int templateEnd, std::vector<float>& out);
    // Tail programme for every query start at once: out[qs] =
    // DP_TailGapScore(templateStart, templateEnd, qs) for qs = 0 .. S - 1, bit for bit.
    void tailGapAllStarts(int templateStart, int templateEnd, std::vector<float>& out);
    // Gap score of pair (core, core + 1) at placements k of core and m of core + 1.
    float getGap(int core, int k, int m);
    float getHeadGap(int index);
    float getTailGap(int index);
    // Gap score matrix of pair (core, core + 1), domainSize(core) x domainSize(core + 1),
    // entry (k, m) at k * domainSize(core + 1) + m; null when there is none.
    float* getGapMatrix(int core);

    // ---- core alignment, energy and z-score ----
    // Copies one domain index per core; an index outside its core's domain marks the
    // engine failed (no-valid-alignment flag) instead of being used.
    void SetCoreAlignment(const int* indices);
    int CalcDetailedAlignment();
    void calcAlignScore(ALIGNRES*) {}
    static int qcompare(const void* a, const void* b);
    static int qcompare2(const void* a, const void* b);

    // Terms of a final alignment score that is not finite: the parts of the chosen
    // placements (their raw terms, then each as its weight scales it) and their gap
    // scores, weighted by weightGapPenalty.
    void finalScoreTerms(std::vector<FiniteTerm>& terms) override;
    // Ends the run (as requireFiniteResults does) when a placement score or a gap
    // score is not finite: at the first placement whose weighted score is not
    // finite, naming the parts of that score with their weights; else, when a head,
    // tail or loop gap score is not finite, at the gap open or extension penalty if
    // one of them is not finite, else at the first such gap score (head gaps, then
    // tail gaps, then the loops in core order), naming weightGapPenalty. A search
    // that placed no core calls it before it reports that: scores that are not
    // finite are what keep every placement out of an alignment.
    void requireFinitePlacementScores();

    // ---- helpers ----
    int coreNum() const;   // cores of the template
    int seqLen() const;    // query length S
    int tempLen() const;   // template size T
    // Position of the chosen placement of core c (its domain at coreAlignment[c]).
    int chosenPosition(int c);
    // True for a query position of a real placement (0 <= p < S).
    bool isRealPosition(int p) const { return p >= 0 && p < seqLen(); }
    // Loop growth allowance for n consecutive loops: sum of MaxLoopSize / i, i = 1..n
    // (truncating). In 64 bits, exact for every MaxLoopSize.
    std::int64_t loopAllowance(int n) const;
    // Least query distance between the heads of cores k and k + 1 (64 bits, exact).
    std::int64_t minimalSpan(int k);

    // ---- fields ----
    int domainSize[MAX_CORES];                     // placements of each core
    std::vector<int> domain[MAX_CORES];            // ascending placements of each core
    int* coreAlignRanges[MAX_CORES][MAX_CORES][2]; // [a][b][0] low, [a][b][1] high arrays
    std::vector<int> coreAlignRangesMem;           // the one block behind coreAlignRanges
    int coreAlignment[MAX_CORES];                  // chosen domain index per core
    std::vector<ALIGNSCORE> alignScore[MAX_CORES]; // record k scores placement k
    std::vector<float> gapScore[MAX_CORES - 1];    // gap score matrix of (c, c + 1)
    std::vector<float> headGap;                    // per domain index of core 0
    std::vector<float> tailGap;                    // per domain index of the last core
    int num_filterByFit;
    int num_filterBySec;
    // Set when Initialize refused the pair: the engine searches nothing, and its
    // PostThread writes only the final-result line.
    bool initRefused;

protected:
    // Scratch rows of the gap programmes, kept between calls.
    std::vector<float> rowA, rowB, rowC, prevA, prevB, prevC;
    std::vector<double> scratchScores;
    std::vector<int> scratchPositions;
    std::vector<int> scratchPermutation, scratchBase;
    // 3D-1D scores looked up once for the shuffles of the z-score (null otherwise).
    std::shared_ptr<EnvTable> shuffleEnv;
    // Result of one gap programme: value and end state.
    float finishCell(float a, float b, float c, int* state) const;
    // The terms of a placement score (or of the sum of the chosen ones) named `what`:
    // each raw term, then each as its weight scales it into the weighted score.
    void placementTerms(const ALIGNSCORE& score, const std::string& what, std::vector<FiniteTerm>& terms);
};

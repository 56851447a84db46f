// The abstract threading engine: one query threaded onto one structure template
// with the scoring tables and the run's configuration. It holds what every engine
// shares (the two residue maps of the alignment, the score record, the fitness
// matrix, the final score with its weighted parts, the no-valid-alignment flag and
// the accuracy fields), the per-position energy terms every engine sums, and the
// writers of the result record, the alignment line, the final-result line and the
// XML threading report.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fatal.h"

class Config;
class TEMPLATE;
class SEQUENCE;
class CParam;
class OutputText;

// Score record of one threading. The energies are sums of the profile-weighted
// per-position terms before the configuration weights are applied; only the total
// energy is weighted.
struct ALIGNRES {
    float totalEnergy;            // weighted total energy (the raw score)
    float mutationEnergy;
    float singletonEnergy;
    float pairEnergy;
    float restraintEnergy;        // restraint engines only; 0 otherwise
    float gapPenalty;             // 10.8 x gap openings + 0.6 x gap positions
    float ssEnergy;               // secondary-structure energy
    float contactCapacityEnergy;
    int linkNum;
    int alignedCoreLen;
    int alignedCoreNum;
    int contactNum;
    int cutLinkNum;
    int identities;
    int alignedPairs;
    int accuracy;                 // copy of the engine's accuracy
    int refLen;                   // copy of the engine's reference length
    float zscore;
    float zscoreContactCapacity;
    float zscoreSS;
    float zscorePair;
    float zscoreSingleton;
    float zscoreMutation;

    void clear();
};

// The energies of a threading as messages name them: the one list that every check
// of an energy, a shuffle sum or a z-score reads its names from. Total to
// ContactCapacity are the energies of the shuffle z-score, in the order in which
// their shuffle sums are checked and their z-scores named; Mutation to Restraint
// are the energies of a score record in the order in which they are checked.
struct EnergyTerm {
    enum Kind {
        Total,
        Mutation,
        Singleton,
        Pair,
        SecondaryStructure,
        ContactCapacity,
        Gap,
        Restraint,
        Environment,
        Kinds
    };
    // Kinds below this one are summed over the shuffles of the z-score.
    static const int Shuffled = ContactCapacity + 1;

    const char* name;
    // Its place in a score record; null for the environment energy, which the
    // record does not hold.
    float ALIGNRES::*energy;
    // Its z-score in a score record; null when it has none of its own.
    float ALIGNRES::*zscore;
    // The weight that scales it into the total energy, by its name in the
    // configuration and as a member of it; null for the total itself.
    const char* weightName;
    float Config::*weight;
};
extern const EnergyTerm energyTerms[EnergyTerm::Kinds];
// The weighted parts of the total energy, in the order in which the checks of a
// total (or of a placement's weighted score) that is not finite name them.
extern const EnergyTerm::Kind totalEnergyParts[7];
// "z-score" for the total energy, "z-score of the <name>" for the others.
std::string zscoreName(EnergyTerm::Kind kind);

// Score of one core placed at one query position.
struct ALIGNSCORE {
    float rawMutation;
    float rawSingleton;
    float profileMutation;
    float profileSingleton;
    float internalPair;
    float spare1;                 // cleared, never written
    float ssMatch;
    float spare2;                 // cleared, never written
    float weightedScore;          // weighted core score
    float nativeSingleton;
    float contactCapacity;

    void clear();
};

// Fitness matrix, indexed [query position][template residue index]. Sized by the
// actual query length and template size; fitness[q][t] reads and writes a cell.
class FitnessMatrix {
public:
    FitnessMatrix() : rows_(0), cols_(0) {}
    // Resizes to rows x cols; every cell becomes 0.
    void resize(int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    float* operator[](int q) { return cells_.data() + static_cast<size_t>(q) * cols_; }
    const float* operator[](int q) const { return cells_.data() + static_cast<size_t>(q) * cols_; }
    float* data() { return cells_.data(); }
    const float* data() const { return cells_.data(); }

private:
    int rows_;
    int cols_;
    std::vector<float> cells_;
};

class ALIGNMENT {
public:
    static constexpr int MAX_TEMP_LEN = 1500;   // entries of temp2seq
    static constexpr int MAX_SEQ_LEN = 1200;    // entries of seq2temp
    static constexpr float INF = 1e31f;         // "impossible" score
    static constexpr int METHOD_BUFFER_SIZE = 4096;

    // A null argument prints a message and ends the process with status 255.
    ALIGNMENT(TEMPLATE* temp, SEQUENCE* seq, CParam* param);
    ALIGNMENT(const ALIGNMENT&) = delete;
    ALIGNMENT& operator=(const ALIGNMENT&) = delete;

    // ---- virtual operations, in slot order ----
    virtual bool Initialize() = 0;                                        // 0
    virtual bool Thread() = 0;                                            // 1
    virtual bool PostThread(bool computeAccuracy, const char* outputPath) = 0;  // 2
    virtual int getBranchNodeNum();                                       // 3: -1
    virtual const char* GetClassName();                                   // 4
    virtual void GetMethod(char* buffer) = 0;                             // 5: 4096 chars
    virtual ~ALIGNMENT();

    // Stores the configuration; null keeps the stored one.
    void setConfig(Config* c);

    // ---- per-position energy terms (t template residue, q query position) ----
    float MutationOf2Pos(int t, int q);
    float SingleOf2Pos(int t, int q);
    float ContactCapacityOf2Pos(int t, int q);
    // Volume mode: a and b are the two volume terms of the template residue pair;
    // otherwise a is the pair's distance and b is unused.
    float PairOf2Pos(int q1, int q2, float a, float b);
    float EnvironFitness(int t, int q, char letter);
    float calcEnvironFitness(int t, int q);
    float calcFitnessScore(int t, int q);
    // Fills the whole fitness matrix (query length x template size).
    void calcFitnessScore();
    float AverSingleOfPos(int q);
    float AverMutationOfPos(int q);

    // A scoring pass over one query: while it is open, the per-position terms read
    // the compact profile of each query position from a table made when the pass
    // opened. With `cachePairs` PairOf2Pos computes the pair term of each ordered
    // pair of query positions once and reads it back afterwards, whenever that term
    // depends on the two positions alone (pairTermByPositionsOnly). With
    // `cacheTerms` the mutation, singleton and contact-capacity terms and the
    // environment term (computed from a 3D-1D table) of each (template residue,
    // query position) are computed once, whenever no lookup of theirs can warn
    // (termsByPositionsOnly) and the template x query cells stay within a budget.
    // The values are the ones the terms compute without a pass, bit for bit.
    // Opening a pass marks every cached entry unknown, so a pass never reads what an
    // earlier one computed and sees changed tables, weights or profiles; nothing may
    // change them while a pass is open. A pass opened inside an open one does
    // nothing. The tables are sized when the pass opens (their memory is kept for
    // the engine's next pass), none in its loops.
    class ScoringPass {
    public:
        ScoringPass(ALIGNMENT& engine, bool cachePairs, bool cacheTerms = false);
        ~ScoringPass();
        ScoringPass(const ScoringPass&) = delete;
        ScoringPass& operator=(const ScoringPass&) = delete;

    private:
        ALIGNMENT* owner_;   // null when an outer pass was already open
    };
    // True when the pair term of two query positions does not depend on the link
    // values passed with them: UseVolume and UseDistanceDependentContact off (in the
    // engine's configuration and in the one the tables read) and the pair table
    // loaded (an unloaded table warns on every lookup).
    bool pairTermByPositionsOnly() const;
    // True when no lookup of the mutation, singleton and contact-capacity terms can
    // print a warning: their tables loaded and no contact-capacity value of
    // magnitude 1000 or more (each such lookup warns).
    bool termsByPositionsOnly() const;
    bool scoringPassOpen() const { return pass_.open; }
    bool pairCacheOpen() const { return pass_.pairs; }
    bool termCacheOpen() const { return pass_.terms; }
    // Gives back the memory the closed passes keep for the next one (nothing while
    // a pass is open): for a stretch of the run where memory counts more, such as
    // an integer-program solve.
    void releaseScoringPassTables();

    // ---- writers ----
    // Method descriptor shared by the engines' GetMethod: replaces the buffer's
    // content with the engine name, then the switches that are on ("+PSP", "+PSM",
    // "+SS", "+Gap", "+EndGap", "+ContactCapacity", and "+UseVolume" when
    // withVolume), then "+wMutate=..+wSingle=..+wLoopGap=.." (with "+wPair=.." when
    // withPair), "+wSS=.." when UseSS and "+wContactCap=.." when UseContactCapacity.
    // The engine appends its own tail. The buffer holds METHOD_BUFFER_SIZE chars.
    void ComposeMethod(char* buffer, const char* engineName, bool withVolume, bool withPair);
    // Appends text to a method buffer of METHOD_BUFFER_SIZE chars (truncating).
    static void AppendMethod(char* buffer, const char* text);
    // The engine, its template and its query as messages name them:
    // "<class name> (template <T>, query <Q>)".
    std::string Who();
    // Result record, alignment line, then the XML report; all three are put
    // together before the first is written, and each is written whole.
    void WriteResults();
    // Final-result line into outputPath (replacing the file); null writes nothing.
    void outputFinalResult(const char* outputPath);
    // Appends the XML report (when one is configured) to its file, whole.
    void WriteXMLOutput();
    // Puts the XML report together into report and names its file; false, with
    // nothing done, when no report is configured.
    bool ComposeXMLReport(std::string& fileName, OutputText& report);
    // Opens the report's file for appending; one that cannot be opened is fatal.
    static int openXMLReport(const std::string& fileName);
    // Appends the backbone model and its gap lists to the report.
    void Output3D(SEQUENCE* query, TEMPLATE* templ, int* seq2tempMap, int* temp2seqMap,
                  int last, OutputText& report);

    // Accuracy check against a reference structural alignment, read and counted by
    // the structural-alignment reader: sets *accuracy and *refLen.
    void CalcAlignAccuracy(int* accuracy, int* refLen);
    // Post-threading: resets the accuracy fields, runs the check when asked for and
    // a valid alignment exists, and copies both fields into the result record.
    void recordAccuracy(bool computeAccuracy);

    // ---- results that must be finite ----
    // Ends the run (status 255, the message on standard error and in the error log,
    // naming the engine, the template, the query and the term) when an energy of the
    // score record is not finite: each energy as written, then the total energy.
    // Where a weight (or the gap penalty made from one) turned a finite term into
    // an overflow, the message names the weight and its value. The score records
    // call it once the alignment's own energies are in, before any shuffle.
    void requireFiniteEnergies();
    // The same for every number the engine is about to write: the energies and the
    // z-scores of the score record when it found an alignment, and the final
    // alignment score. The post-threading calls it before the first writer, so that
    // nothing of the engine's output is written when it ends the run.
    void requireFiniteResults();
    // True when the engine's total energy carries weightPair x pair energy.
    virtual bool pairEnergyInTotal() const { return false; }

    // ---- fields ----
    Config* config;
    TEMPLATE* temp;
    SEQUENCE* seq;
    CParam* param;
    int temp2seq[MAX_TEMP_LEN];   // template residue -> query position, -1 for none
    int seq2temp[MAX_SEQ_LEN];    // query position -> template residue, -1 for none
    ALIGNRES alignRes;            // score record of the final alignment
    FitnessMatrix fitness;        // [query position][template residue]
    float finalAlignScore;
    // Weighted components of a core solution, stored by the core engines' verification.
    float wMutationScore;
    float wContactCapacityScore;
    float wPairScore;
    float wSingletonScore;
    float wGapScore;
    float wSSScore;
    bool noValidAlignment;
    int alignAccuracy;            // 0 until the accuracy check sets it
    int refLen;                   // -1 until the accuracy check sets it

protected:
    // The non-zero percentages of one query position's profile, residue codes
    // ascending: the terms skip zero percentages, so they run over these only.
    struct Profile {
        int n;
        int code[20];
        double share[20];   // percentage / 100: the profile weight
    };
    void compactProfile(int q, Profile& profile);
    // The per-position terms on a compact profile (same arithmetic as the public ones).
    float mutationTerm(int t, const Profile& p);
    float singletonTerm(int t, const Profile& p);
    float contactCapacityTerm(int t, const Profile& p);
    float pairTerm(const Profile& p1, const Profile& p2, float a, float b);
    // Compact profile of query position q from the open pass; null without a pass or
    // for a position outside the query (the caller then takes the plain road).
    const Profile* passProfile(int q) const {
        return pass_.open && q >= 0 && q < pass_.length ? &pass_.profiles[static_cast<size_t>(q)] : nullptr;
    }

    // Tables of the open scoring pass.
    enum TermKind { TERM_MUTATION, TERM_SINGLETON, TERM_CAPACITY, TERM_ENVIRONMENT, TERM_KINDS };
    struct PassTables {
        bool open = false;
        bool pairs = false;            // pair terms cached
        bool terms = false;            // per-position terms cached
        int length = 0;                // query length when the pass opened
        int residues = 0;              // template size when the pass opened
        std::vector<Profile> profiles; // per query position
        std::vector<float> pairValues; // [q1 x length + q2]
        std::vector<unsigned char> pairKnown;
        std::vector<float> termValues; // [(t x length + q) x TERM_KINDS + kind]
        std::vector<unsigned char> termKnown;  // [t x length + q], one bit per kind
    };
    PassTables pass_;
    // Term `kind` of (t, q) from the open pass, worked out with `compute` on first
    // use; `compute` itself when the pass caches no terms or t is outside the
    // template. q must lie inside the pass (passProfile non-null).
    template <class Compute>
    float cachedTerm(int t, int q, TermKind kind, Compute compute);

    // The 3D-1D scores every environment fitness of this template reads, looked up
    // once for bulk work (the fitness matrix, the z-score's shuffles); null when the
    // 3D-1D table is not loaded, so that each lookup still gives its warning.
    struct EnvTable;
    std::shared_ptr<EnvTable> makeEnvTable();
    float calcEnvironFitness(int t, int q, const EnvTable* table);
    // The environment term of an interface residue t from the table.
    float tableEnvironFitness(int t, int q, const EnvTable& table);
    float calcFitnessScore(int t, int q, const EnvTable* table);

    // One convergence test of the shuffle z-score, after `count` shuffles whose total
    // energies sum to `sum` and whose squares sum to `squares`: z = (mean - own) /
    // deviation, the deviation taken as 1 when rounding leaves no positive variance.
    // True when z has converged against previousZ (change below 1% of |z|, or below
    // 0.01 when |z| < 0.01); otherwise z is stored in previousZ. Prints the step when
    // debug > 3.
    static bool shuffleZConverged(float sum, float squares, int count, float own, float& previousZ, int debug);
    // Z-score of one energy component over `count` shuffles; 0 without positive variance.
    static float shuffleComponentZ(float sum, float squares, int count, float own);
    // Ends a shuffle z-score: given the sums and the sums of squares of the shuffled
    // energies over `shuffles` shuffles (indexed by EnergyTerm kind, Total to
    // ContactCapacity) and the converged z-score z, ends the run as
    // requireFiniteResults does when a sum or a sum of squares is not finite (no
    // z-score can be made of it; a square overflows long before the energy
    // itself), else stores z and each energy's own z-score in the score record.
    void storeShuffleZScores(const float* sum, const float* squares, int shuffles, float z);
    // True when the engine's total energy carries the given weighted part.
    bool inTotalEnergy(EnergyTerm::Kind kind) const;
    // requireFinite for this engine: names it, its template and its query.
    void requireFiniteTerms(const std::vector<FiniteTerm>& terms);
    // The gap open and gap extension penalties, made from weightLoopGap.
    std::vector<FiniteTerm> gapPenaltyTerms() const;
    // Terms of the total energy, checked in this order when it is not finite: the gap
    // penalties, then each weighted part as the total adds it (the weight named), the
    // environment energy recomputed from the alignment.
    std::vector<FiniteTerm> totalEnergyTerms();
    // Terms of the final alignment score checked before the score itself when it is
    // not finite; the base has none of its own.
    virtual void finalScoreTerms(std::vector<FiniteTerm>& terms);
};

// True when the line starts with one of the mandatory PDB header records.
bool is_mandatory_line(const char* line);

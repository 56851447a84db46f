/*
 * Implements the machinery shared by the threading engines: energy-term descriptions, shuffle
 * z-score arithmetic, finiteness checks, per-position scoring terms, the fitness matrix, the
 * method string, and the result, XML and backbone outputs. calcFitnessScore opens a ScoringPass,
 * which fills the pass_ tables once per query, then fills fitness[q][t] from terms that the
 * per-position functions look up in those tables. The pass closes when it goes out of scope. The
 * outputs read temp2seq, alignRes, alignAccuracy, refLen and config, so they belong after
 * threading and recordAccuracy. WriteResults composes all of its texts before it writes any of
 * them.
 */
#include "alignment.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "fatal.h"
#include "outputFile.h"
#include "param.h"
#include "predSecStr.h"
#include "sarf2.h"
#include "seq.h"
#include "template.h"
#include "util.h"

// ---------------------------------------------------------------- records

void ALIGNRES::clear() { *this = ALIGNRES{}; }

// Entries are looked up by EnergyTerm::Kind value (energyTerms[kind]), so their order follows the
// enumeration. Each entry holds a name, a pointer to the ALIGNRES energy field, a pointer to the
// z-score field and the name and Config pointer of the weight. A null member means the kind has no
// such field: the total has no weight, gap and restraint have no z-score, and the environment term
// is not stored in ALIGNRES.
const EnergyTerm energyTerms[EnergyTerm::Kinds] = {
    {"total energy", &ALIGNRES::totalEnergy, &ALIGNRES::zscore, nullptr, nullptr},
    {"mutation energy", &ALIGNRES::mutationEnergy, &ALIGNRES::zscoreMutation, "weightMutation",
     &Config::weightMutation},
    {"singleton energy", &ALIGNRES::singletonEnergy, &ALIGNRES::zscoreSingleton, "weightSingleton",
     &Config::weightSingleton},
    {"pair energy", &ALIGNRES::pairEnergy, &ALIGNRES::zscorePair, "weightPair", &Config::weightPair},
    {"secondary-structure energy", &ALIGNRES::ssEnergy, &ALIGNRES::zscoreSS, "weightSStruct", &Config::weightSStruct},
    {"contact-capacity energy", &ALIGNRES::contactCapacityEnergy, &ALIGNRES::zscoreContactCapacity,
     "weightContactCapacity", &Config::weightContactCapacity},
    {"gap penalty", &ALIGNRES::gapPenalty, nullptr, "weightLoopGap", &Config::weightLoopGap},
    {"restraint energy", &ALIGNRES::restraintEnergy, nullptr, "weightNMR", &Config::weightNMR},
    {"environment energy", nullptr, nullptr, "weightStructureInterface", &Config::weightStructureInterface},
};

// The kinds that can add into the total energy, in the order totalEnergyTerms reports them;
// inTotalEnergy decides per configuration which of them count. Restraint is not among them.
const EnergyTerm::Kind totalEnergyParts[7] = {
    EnergyTerm::Mutation, EnergyTerm::Singleton, EnergyTerm::ContactCapacity, EnergyTerm::SecondaryStructure,
    EnergyTerm::Pair,     EnergyTerm::Gap,       EnergyTerm::Environment,
};

// For example, Pair gives "z-score of the pair energy", while Total gives plain "z-score".
std::string zscoreName(EnergyTerm::Kind kind) {
    return kind == EnergyTerm::Total ? std::string("z-score") : std::string("z-score of the ") + energyTerms[kind].name;
}

// Resets every field by assigning a value-initialised record.
void ALIGNSCORE::clear() { *this = ALIGNSCORE{}; }

// Negative sizes become 0. Every cell is reset to 0, including cells that a smaller earlier size
// already held. The product is formed in size_t so that a large rows x cols cannot overflow int.
void FitnessMatrix::resize(int rows, int cols) {
    rows_ = rows > 0 ? rows : 0;
    cols_ = cols > 0 ? cols : 0;
    cells_.assign(static_cast<size_t>(rows_) * static_cast<size_t>(cols_), 0.0f);
}

// ---------------------------------------------------------------- construction

ALIGNMENT::ALIGNMENT(TEMPLATE* templ, SEQUENCE* query, CParam* tables)
    : config(nullptr), temp(templ), seq(query), param(tables), alignRes{}, finalAlignScore(0),
      wMutationScore(0), wContactCapacityScore(0), wPairScore(0), wSingletonScore(0),
      wGapScore(0), wSSScore(0), noValidAlignment(false), alignAccuracy(0), refLen(-1) {
    // All three pointers are dereferenced by the scoring and output code, so a null one is refused
    // at construction.
    if (!templ || !query || !tables)
        fatalError("unable to construct an ALIGNMENT object due to null of one or more parameters!");
    // Well-defined maps for an engine that never threads: nothing aligned.
    for (int& v : temp2seq) v = -1;
    for (int& v : seq2temp) v = -1;
}

ALIGNMENT::~ALIGNMENT() = default;

// The base engine reports no branch node: -1.
int ALIGNMENT::getBranchNodeNum() { return -1; }

const char* ALIGNMENT::GetClassName() { return "ALIGNMENT"; }

// A null argument is ignored and keeps the previous config, which the constructor sets to null.
void ALIGNMENT::setConfig(Config* c) {
    if (c) config = c;
}

// ---------------------------------------------------------------- accuracy

void ALIGNMENT::recordAccuracy(bool computeAccuracy) {
    // The defaults 0 and -1 mean "no accuracy, no reference". They stay in place unless accuracy
    // was requested and the engine has a valid alignment. Both values are mirrored into alignRes
    // so that the record carries them.
    alignAccuracy = 0;
    refLen = -1;
    if (computeAccuracy && !noValidAlignment) CalcAlignAccuracy(&alignAccuracy, &refLen);
    alignRes.accuracy = alignAccuracy;
    alignRes.refLen = refLen;
}

// ---------------------------------------------------------------- shuffle z-score

bool ALIGNMENT::shuffleZConverged(float sum, float squares, int count, float own, float& previousZ, int debug) {
    // Sums that are no longer finite give no z-score: the shuffling stops here, and
    // the caller's check of the sums ends the run.
    if (!std::isfinite(sum) || !std::isfinite(squares)) return true;
    // Population mean and variance come from the running sums. For example, count 4, sum 40 and
    // squares 416 give mean 10 and variance 104 - 100 = 4, so deviation 2. An own score of 4 then
    // gives z = (10 - 4) / 2 = 3, which is positive when the engine's score lies below the
    // shuffled mean.
    const float mean = sum / count;
    const float variance = squares / count - mean * mean;
    // Rounding can leave the variance at or slightly below 0: no spread.
    const float deviation = variance > 0 ? std::sqrt(variance) : 1.0f;
    const float z = (mean - own) / deviation;
    if (debug > 3) printf("avg_score=%.2f,std_score=%.2f,dev_score=%f\n", mean, deviation, z);
    const float change = std::fabs(z - previousZ);
    // Convergence uses the relative change of z below 1%, or the absolute change below 0.01 once
    // |z| < 0.01. For example, previous 5.00 and new 5.04 give 0.04 / 5.04 ≈ 0.008, which counts
    // as converged. When z is not converged, previousZ is updated for the next call.
    const bool converged = std::fabs(z) < 0.01f ? change < 0.01f : change / std::fabs(z) < 0.01f;
    if (converged) {
        if (debug > 3) printf("%d shuffles executed\n", count);
        return true;
    }
    previousZ = z;
    return false;
}

// Unlike the overall z above, which divides by 1 when there is no spread, a component with
// variance at or below 0 gets a z-score of 0.
float ALIGNMENT::shuffleComponentZ(float sum, float squares, int count, float own) {
    const float mean = sum / count;
    const float variance = squares / count - mean * mean;
    return variance > 0 ? (mean - own) / std::sqrt(variance) : 0.0f;
}

// sum and squares are indexed by kind, from Total up to but not including Shuffled. Any non-finite
// sum or sum of squares sends a labelled pair of terms for every shuffled kind to
// requireFiniteTerms, so that the report names each one next to the engine's own energy. The
// overall z is taken as given; each component after Total gets its z from its own sums.
void ALIGNMENT::storeShuffleZScores(const float* sum, const float* squares, int shuffles, float z) {
    bool finite = true;
    for (int k = 0; k < EnergyTerm::Shuffled; ++k)
        finite = finite && std::isfinite(sum[k]) && std::isfinite(squares[k]);
    if (!finite) {
        std::vector<FiniteTerm> terms;
        for (int k = 0; k < EnergyTerm::Shuffled; ++k) {
            const EnergyTerm& e = energyTerms[k];
            const float own = alignRes.*e.energy;
            terms.push_back({formatString("sum of %d shuffles of the %s", shuffles, e.name), sum[k], e.name, own});
            terms.push_back(
                {formatString("sum of squares of %d shuffles of the %s", shuffles, e.name), squares[k], e.name, own});
        }
        requireFiniteTerms(terms);
    }
    alignRes.zscore = z;
    for (int k = EnergyTerm::Total + 1; k < EnergyTerm::Shuffled; ++k) {
        const EnergyTerm& e = energyTerms[k];
        alignRes.*e.zscore = shuffleComponentZ(sum[k], squares[k], shuffles, alignRes.*e.energy);
    }
}

// ---------------------------------------------------------------- finite results

void ALIGNMENT::requireFiniteTerms(const std::vector<FiniteTerm>& terms) {
    // The subject of the check is the engine's class name with the template and query names.
    requireFinite(config, GetClassName(), temp->getName(), seq->name, terms);
}

// The same subject label that requireFiniteTerms uses.
std::string ALIGNMENT::Who() { return subjectLabel(GetClassName(), temp->getName(), seq->name); }

namespace {

// A part of an energy as a weight scales it, rounded to single precision as the
// engines store it: infinite when the product overflows.
double weighted(float weight, double raw) { return static_cast<float>(static_cast<double>(weight) * raw); }

}  // namespace

// Both gap costs, each scaled by weightLoopGap. They lead every breakdown of the total energy and
// of the final score.
std::vector<FiniteTerm> ALIGNMENT::gapPenaltyTerms() const {
    return {{"gap open penalty", config->GapOpen, "weightLoopGap", config->weightLoopGap},
            {"gap extension penalty", config->GapExtend, "weightLoopGap", config->weightLoopGap}};
}

// Contact capacity, secondary structure and environment follow their config switches, pair follows
// pairEnergyInTotal, and mutation, singleton and gap always count. Total, Restraint and any other
// kind return false.
bool ALIGNMENT::inTotalEnergy(EnergyTerm::Kind kind) const {
    switch (kind) {
        case EnergyTerm::ContactCapacity: return config->UseContactCapacity;
        case EnergyTerm::SecondaryStructure: return config->UseSS;
        case EnergyTerm::Pair: return pairEnergyInTotal();
        case EnergyTerm::Environment: return config->Use3D1D;
        case EnergyTerm::Mutation:
        case EnergyTerm::Singleton:
        case EnergyTerm::Gap: return true;
        default: return false;
    }
}

// Builds the breakdown used when the total energy is not finite: each part the total uses, scaled
// by its weight and rounded to float, so that an overflowing part can be found. The environment
// part is not stored in ALIGNRES, so it is recomputed from temp2seq and listed twice: raw and
// weighted.
std::vector<FiniteTerm> ALIGNMENT::totalEnergyTerms() {
    const Config& c = *config;
    const ALIGNRES& r = alignRes;
    std::vector<FiniteTerm> terms = gapPenaltyTerms();
    for (const EnergyTerm::Kind kind : totalEnergyParts) {
        if (!inTotalEnergy(kind)) continue;
        const EnergyTerm& e = energyTerms[kind];
        const float weight = c.*e.weight;
        if (kind != EnergyTerm::Environment) {
            terms.push_back({e.name, weighted(weight, r.*e.energy), e.weightName, weight});
            continue;
        }
        // The environment terms of the aligned residues, summed in single precision
        // as the total adds them (non-interface residues give 0).
        float environment = 0;
        // Template residues whose query position lies outside 0..length-1, including the -1 of
        // unaligned residues, add nothing.
        const int T = temp->getTemplateSize();
        for (int t = 0; t < T; ++t) {
            const int q = temp2seq[t];
            if (q >= 0 && q < seq->length) environment += calcEnvironFitness(t, q);
        }
        terms.push_back({e.name, environment});
        terms.push_back({e.name, weighted(weight, environment), e.weightName, weight});
    }
    return terms;
}

// The base engine adds nothing to the final-score breakdown; an engine can override this to list
// its own parts.
void ALIGNMENT::finalScoreTerms(std::vector<FiniteTerm>&) {}

// Each stored energy from Mutation through Restraint is checked as written; this relies on those
// kinds being consecutive in the enumeration. The full weighted breakdown of the total is built
// only when the total itself is not finite.
void ALIGNMENT::requireFiniteEnergies() {
    const ALIGNRES& r = alignRes;
    // The energies as written, before the weights scale them into the total.
    std::vector<FiniteTerm> energies;
    for (int k = EnergyTerm::Mutation; k <= EnergyTerm::Restraint; ++k)
        energies.push_back({energyTerms[k].name, r.*energyTerms[k].energy});
    requireFiniteTerms(energies);
    if (std::isfinite(r.totalEnergy)) return;
    std::vector<FiniteTerm> terms = totalEnergyTerms();
    terms.push_back({energyTerms[EnergyTerm::Total].name, r.totalEnergy});
    requireFiniteTerms(terms);
}

// Energies and z-scores are checked only for a valid alignment. The final score is checked in
// every case. When the final score is not finite, its breakdown holds the gap penalties plus
// whatever finalScoreTerms adds.
void ALIGNMENT::requireFiniteResults() {
    if (!noValidAlignment) {
        const ALIGNRES& r = alignRes;
        requireFiniteEnergies();
        std::vector<FiniteTerm> zscores;
        for (int k = EnergyTerm::Total; k < EnergyTerm::Shuffled; ++k)
            zscores.push_back({zscoreName(static_cast<EnergyTerm::Kind>(k)), r.*energyTerms[k].zscore});
        requireFiniteTerms(zscores);
    }
    if (!std::isfinite(finalAlignScore)) {
        std::vector<FiniteTerm> terms = gapPenaltyTerms();
        finalScoreTerms(terms);
        terms.push_back({"final alignment score", finalAlignScore});
        requireFiniteTerms(terms);
    }
}

// ---------------------------------------------------------------- per-position terms
//
// Every term sums over the residue codes 0..19 in ascending order, skipping zero
// percentages. Profile weights and products are formed in double precision and
// each addition is rounded to single precision.

namespace {

// A percentage of 60 gives a weight of 0.6.
inline double profileWeight(short percentage) { return percentage / 100.0; }

// Reads the prediction without checking it. The callers in this file check seq->prediction first.
inline float predictedProbability(SEQUENCE* seq, int q, int state) {
    return seq->prediction->predSSProb[q][state];
}

// Number of characters of a fixed text field read as a text of at most max chars.
inline int fieldLength(const char* text, int max) {
    // Counts up to the first NUL or max characters, whichever comes first. "AB" gives 2, and
    // "ABCD" with max 3 gives 3 without needing a terminator.
    int n = 0;
    while (n < max && text[n]) ++n;
    return n;
}

}  // namespace

// Keeps only the nonzero codes, in ascending order, with their weights. For example, p[0] = 60 and
// p[5] = 40 give n = 2, codes {0, 5} and shares {0.6, 0.4}. The term loops then skip zero
// percentages with no test of their own.
void ALIGNMENT::compactProfile(int q, Profile& profile) {
    const short* p = seq->getPSP(q);
    profile.n = 0;
    for (int i = 0; i < 20; ++i)
        if (p[i] != 0) {
            profile.code[profile.n] = i;
            profile.share[profile.n] = profileWeight(p[i]);
            ++profile.n;
        }
}

// Without a term cache, or for a residue outside the pass, the term is computed directly.
// Otherwise each (t, q) cell has one bitmask of known kinds and one value slot per kind. For
// example, length 100, t = 2 and q = 5 give cell 205 and slot 205 * TERM_KINDS + kind. q is not
// bounds-checked here; every caller reaches this only after passProfile(q) has returned a profile.
template <class Compute>
float ALIGNMENT::cachedTerm(int t, int q, TermKind kind, Compute compute) {
    if (!pass_.terms || t < 0 || t >= pass_.residues) return compute();
    const size_t cell = static_cast<size_t>(t) * static_cast<size_t>(pass_.length) + static_cast<size_t>(q);
    const unsigned char bit = static_cast<unsigned char>(1u << kind);
    float& value = pass_.termValues[cell * TERM_KINDS + kind];
    if (!(pass_.termKnown[cell] & bit)) {
        value = compute();
        pass_.termKnown[cell] = static_cast<unsigned char>(pass_.termKnown[cell] | bit);
    }
    return value;
}

// With an open pass, the profile compacted at pass start is used and the term is cached. Otherwise
// the profile is compacted on each call; both routes run the same arithmetic.
float ALIGNMENT::MutationOf2Pos(int t, int q) {
    if (const Profile* p = passProfile(q)) return cachedTerm(t, q, TERM_MUTATION, [&] { return mutationTerm(t, *p); });
    Profile p;
    compactProfile(q, p);
    return mutationTerm(t, p);
}

float ALIGNMENT::SingleOf2Pos(int t, int q) {
    if (const Profile* p = passProfile(q)) return cachedTerm(t, q, TERM_SINGLETON, [&] { return singletonTerm(t, *p); });
    Profile p;
    compactProfile(q, p);
    return singletonTerm(t, p);
}

float ALIGNMENT::ContactCapacityOf2Pos(int t, int q) {
    if (const Profile* p = passProfile(q))
        return cachedTerm(t, q, TERM_CAPACITY, [&] { return contactCapacityTerm(t, *p); });
    Profile p;
    compactProfile(q, p);
    return contactCapacityTerm(t, p);
}

// The cached value is keyed by (q1, q2) alone, not by a or b. That key holds only because
// pass_.pairs is set only when the lookup is the plain pair table, which pairTerm then reads
// without a or b. (q1, q2) and (q2, q1) are separate cells.
float ALIGNMENT::PairOf2Pos(int q1, int q2, float a, float b) {
    const Profile* cached1 = passProfile(q1);
    // The second profile is looked up only when the first was found.
    const Profile* cached2 = cached1 ? passProfile(q2) : nullptr;
    if (cached2) {
        if (!pass_.pairs) return pairTerm(*cached1, *cached2, a, b);
        const size_t cell = static_cast<size_t>(q1) * static_cast<size_t>(pass_.length) + static_cast<size_t>(q2);
        if (!pass_.pairKnown[cell]) {
            pass_.pairValues[cell] = pairTerm(*cached1, *cached2, a, b);
            pass_.pairKnown[cell] = 1;
        }
        return pass_.pairValues[cell];
    }
    Profile p1, p2;
    compactProfile(q1, p1);
    compactProfile(q2, p2);
    return pairTerm(p1, p2, a, b);
}

// A pair term depends on query positions alone when neither volume nor distance-dependent contacts
// are in use, in this engine's config or in the parameter tables' config, and the pair table is
// loaded.
bool ALIGNMENT::pairTermByPositionsOnly() const {
    if (!config || config->UseVolume || config->UseDistanceDependentContact) return false;
    if (!param->pairLoaded) return false;
    return !(param->config && param->config->UseDistanceDependentContact);
}

// Per-position terms may be cached only when all of their tables are loaded and no
// contact-capacity value reaches ±1000. contactCapacityTerm prints a message each time it meets
// such a value; a cached term would print it only once.
bool ALIGNMENT::termsByPositionsOnly() const {
    if (!config || !param->mutationLoaded || !param->singletonLoaded || !param->solventLoaded ||
        !param->contactCapacityLoaded)
        return false;
    for (const auto& range : param->contactCapacity)
        for (const auto& contacts : range)
            for (const auto& residue : contacts)
                for (const float c : residue)
                    if (c >= 1000 || c <= -1000) return false;
    return true;
}

namespace {

// Template x query cells up to which a pass caches the per-position terms.
constexpr size_t kMaxTermCells = size_t(1) << 21;

}  // namespace

// A pass that is already open is left alone: this object then owns nothing, and its destructor
// does nothing, so nested passes share the outer pass's tables. The owner compacts the profile of
// every query position and sizes the pair cache (S x S) and the term cache (T x S cells) only when
// they are enabled.
ALIGNMENT::ScoringPass::ScoringPass(ALIGNMENT& engine, bool cachePairs, bool cacheTerms) : owner_(nullptr) {
    PassTables& pass = engine.pass_;
    if (pass.open) return;
    owner_ = &engine;
    const int S = engine.seq->length > 0 ? engine.seq->length : 0;
    pass.length = S;
    pass.profiles.resize(static_cast<size_t>(S));
    for (int q = 0; q < S; ++q) engine.compactProfile(q, pass.profiles[static_cast<size_t>(q)]);
    pass.pairs = cachePairs && engine.pairTermByPositionsOnly();
    if (pass.pairs) {
        const size_t cells = static_cast<size_t>(S) * static_cast<size_t>(S);
        // Values are not cleared: the known flags, all reset to 0, decide what may be read.
        pass.pairValues.resize(cells);  // read only where known
        pass.pairKnown.assign(cells, 0);
    }
    const int T = engine.temp->getTemplateSize() > 0 ? engine.temp->getTemplateSize() : 0;
    pass.residues = T;
    const size_t termCells = static_cast<size_t>(T) * static_cast<size_t>(S);
    // kMaxTermCells is 2^21 = 2,097,152 cells. A 1000-residue template against a 2000-residue
    // query (2,000,000 cells) is cached; a 1500 x 1500 pair (2,250,000 cells) is computed without
    // the term cache.
    pass.terms = cacheTerms && termCells <= kMaxTermCells && engine.termsByPositionsOnly();
    if (pass.terms) {
        pass.termValues.resize(termCells * TERM_KINDS);  // read only where known
        pass.termKnown.assign(termCells, 0);
    }
    pass.open = true;
}

// Only the object that opened the pass closes it.
ALIGNMENT::ScoringPass::~ScoringPass() {
    if (!owner_) return;
    // Close the pass. The tables keep their memory for the next pass, which marks
    // every entry unknown again when it opens: nothing computed in this pass can be
    // read by a later one.
    PassTables& pass = owner_->pass_;
    pass.open = pass.pairs = pass.terms = false;
    pass.length = pass.residues = 0;
}

// Frees the cache memory by swapping with empty vectors. This is skipped while a pass is open,
// because the open pass still reads the tables.
void ALIGNMENT::releaseScoringPassTables() {
    if (pass_.open) return;
    std::vector<Profile>().swap(pass_.profiles);
    std::vector<float>().swap(pass_.pairValues);
    std::vector<unsigned char>().swap(pass_.pairKnown);
    std::vector<float>().swap(pass_.termValues);
    std::vector<unsigned char>().swap(pass_.termKnown);
}

// With PSM, each query code is weighted by the template's profile row minus that code's average.
// Otherwise the mutation table pairs the template residue's code with each query code. Every
// addition is rounded to float.
float ALIGNMENT::mutationTerm(int t, const Profile& p) {
    float sum = 0;
    if (config->UsePSM) {
        const float* row = temp->getPSM(t);
        for (int k = 0; k < p.n; ++k) {
            const int i = p.code[k];
            sum = static_cast<float>(sum + p.share[k] * (row[i] - PSM_aver[i]));
        }
    } else {
        const int code = (*temp)[t]->aa;
        for (int k = 0; k < p.n; ++k)
            sum = static_cast<float>(sum + p.share[k] * param->getMutation(code, p.code[k]));
    }
    return sum;
}

// Config picks one of three sources per query code: volume-solvent, solvent, or singleton by
// template secondary structure and accessibility. Volume takes precedence over NoSolventType.
float ALIGNMENT::singletonTerm(int t, const Profile& p) {
    const RESIDUE* r = (*temp)[t];
    float sum = 0;
    for (int k = 0; k < p.n; ++k) {
        const int i = p.code[k];
        const double w = p.share[k];
        double term;
        if (config->UseVolume)
            term = w * param->getVolumeSolvent(i) * r->volSolvent1;
        else if (config->NoSolventType)
            term = w * param->getSolvent(i, r->ss, r->accClass, r->acc);
        else
            term = w * param->getSingleton(i, r->ss, r->accClass, r->acc);
        sum = static_cast<float>(sum + term);
    }
    return sum;
}

// The value is chosen by the template residue's contact number, the query code and the template
// secondary structure, from the GENERAL table. A value at or beyond ±1000 is still added after its
// message is printed.
float ALIGNMENT::contactCapacityTerm(int t, const Profile& p) {
    const RESIDUE* r = (*temp)[t];
    const int n = r->contactNum;
    const int s = r->ss;
    float sum = 0;
    for (int k = 0; k < p.n; ++k) {
        const int i = p.code[k];
        const float c = param->getContactCapacity(n, i, s, CParam::GENERAL);
        sum = static_cast<float>(sum + c * p.share[k]);
        if (c >= 1000 || c <= -1000)
            fprintf(stderr, "exception contact score %.1f at %d %d %d\n", c, n, i, s);
    }
    return sum;
}

// When the pass caches pairs, the pair table row is read directly; a and b play no part there.
// Otherwise volume mode adds both directions of the volume contact, scaled by a and by b, and
// plain mode asks getPairInteraction with a.
float ALIGNMENT::pairTerm(const Profile& p1, const Profile& p2, float a, float b) {
    const bool volume = config->UseVolume;
    float sum = 0;
    if (pass_.pairs) {
        // The pass has checked that the lookup is the plain pair table (loaded, not
        // by distance): read it directly, with the same arithmetic as below.
        for (int x = 0; x < p1.n; ++x) {
            const int* row = param->pairInteraction[p1.code[x]];
            const double wi = p1.share[x];
            for (int y = 0; y < p2.n; ++y) {
                const double w = wi * p2.share[y];
                sum = static_cast<float>(sum + row[p2.code[y]] * w);
            }
        }
        return sum;
    }
    for (int x = 0; x < p1.n; ++x) {
        const int i = p1.code[x];
        const double wi = p1.share[x];
        for (int y = 0; y < p2.n; ++y) {
            const int j = p2.code[y];
            const double w = wi * p2.share[y];
            if (volume) {
                sum = static_cast<float>(sum + w * param->getVolumeContact(i, j) * a);
                sum = static_cast<float>(sum + w * param->getVolumeContact(j, i) * b);
            } else {
                sum = static_cast<float>(sum + param->getPairInteraction(i, j, a) * w);
            }
        }
    }
    return sum;
}

// Gives 0 for a residue whose interface flag is 0 or when the query has no prediction. Otherwise
// the result is the mean, over every pair of interface letter and interface SS letter, of the 3D1D
// score for each predicted state times 0.1 times that state's probability. For example, nL = 2 and
// nE = 1 divide the total by 2. buried is 1 minus interfaceAcc relative to the letter's maximum.
float ALIGNMENT::EnvironFitness(int t, int q, char letter) {
    if (temp->GetInterfaceFlag(t) == 0 || !seq->prediction) return 0;
    const RESIDUE* r = (*temp)[t];
    // Both interface texts are read up to three characters; an empty one gives
    // no letter pair and so no environment fitness.
    const int nL = fieldLength(r->interfaceAA, 3);
    const int nE = fieldLength(r->interfaceSS, 3);
    if (nL == 0 || nE == 0) return 0;
    float total = 0;
    for (int a = 0; a < nL; ++a) {
        char l = r->interfaceAA[a];
        int code = residueCode(l);
        float buried = 1 - r->interfaceAcc / maxAcc[code];
        for (int e = 0; e < nE; ++e) {
            int ss = ToolKit::convertSStoInt(r->interfaceSS[e]);
            float v = 0;
            for (int k = 0; k < 3; ++k)
                v = static_cast<float>(v + param->get3D1Dscore(l, buried, ss, k, letter) * 0.1 *
                                               predictedProbability(seq, q, k));
            total = static_cast<float>(total + v);
        }
    }
    return total / nL / nE;
}

// Holds the 3D1D scores of every interface residue for all twenty query codes, looked up once per
// template. Per query position, only the predicted probabilities then vary.
struct ALIGNMENT::EnvTable {
    // Per template residue: start of its scores (-1: no letter pair), and the
    // numbers of interface letters and interface SS letters read.
    std::vector<int> offset;
    std::vector<int> nL, nE;
    // [offset + ((residue code i x nL + a) x nE + e) x 3 + state k]
    std::vector<float> scores;
};

// Returns null when the 3D1D scores are not loaded; the callers then use EnvironFitness. Residues
// that are not interface residues, or whose text is empty, keep offset -1. The push order i, a, e,
// k matches the layout in EnvTable. For example, nL = 2 and nE = 3 store 20 x 2 x 3 x 3 = 360
// floats for that residue.
std::shared_ptr<ALIGNMENT::EnvTable> ALIGNMENT::makeEnvTable() {
    if (!param->scores3D1DLoaded) return nullptr;
    auto table = std::make_shared<EnvTable>();
    const int T = temp->getTemplateSize();
    table->offset.assign(T, -1);
    table->nL.assign(T, 0);
    table->nE.assign(T, 0);
    for (int t = 0; t < T; ++t) {
        if (temp->GetInterfaceFlag(t) == 0) continue;
        const RESIDUE* r = (*temp)[t];
        const int nL = fieldLength(r->interfaceAA, 3);
        const int nE = fieldLength(r->interfaceSS, 3);
        if (nL == 0 || nE == 0) continue;
        table->offset[t] = static_cast<int>(table->scores.size());
        table->nL[t] = nL;
        table->nE[t] = nE;
        for (int i = 0; i < 20; ++i) {
            const char letter = ToolKit::convertToChar(i);
            for (int a = 0; a < nL; ++a) {
                const char l = r->interfaceAA[a];
                const float buried = 1 - r->interfaceAcc / maxAcc[residueCode(l)];
                for (int e = 0; e < nE; ++e) {
                    const int ss = ToolKit::convertSStoInt(r->interfaceSS[e]);
                    for (int k = 0; k < 3; ++k)
                        table->scores.push_back(param->get3D1Dscore(l, buried, ss, k, letter));
                }
            }
        }
    }
    return table;
}

// Always takes the route without a table.
float ALIGNMENT::calcEnvironFitness(int t, int q) { return calcEnvironFitness(t, q, nullptr); }

// The result is the profile-weighted sum of the environment fitness of each of the twenty letters.
// With a table and an open pass, the value is cached per (t, q). With a table but no pass, it is
// computed from the table. Without a table, EnvironFitness is called once per letter, each time
// redoing the 3D1D lookups.
float ALIGNMENT::calcEnvironFitness(int t, int q, const EnvTable* table) {
    if (temp->GetInterfaceFlag(t) == 0) return 0;
    if (table && passProfile(q))
        return cachedTerm(t, q, TERM_ENVIRONMENT, [&] { return tableEnvironFitness(t, q, *table); });
    if (table) return tableEnvironFitness(t, q, *table);
    const short* p = seq->getPSP(q);
    float sum = 0;
    for (int i = 0; i < 20; ++i)
        sum = static_cast<float>(
            sum + static_cast<double>(EnvironFitness(t, q, ToolKit::convertToChar(i))) * p[i] / 100.0);
    return sum;
}

// The block of code i starts at start + i x nL x nE x 3. For example, nL = 2, nE = 3 and i = 4
// give start + 72. All twenty codes are visited; a zero percentage adds 0. Without a prediction,
// or for a residue with offset -1, each letter contributes 0.
float ALIGNMENT::tableEnvironFitness(int t, int q, const EnvTable& table) {
    const short* p = seq->getPSP(q);
    float sum = 0;
    // The same arithmetic as EnvironFitness, on the scores looked up in advance.
    const int start = table.offset[t];
    const int nL = table.nL[t], nE = table.nE[t];
    const bool scored = seq->prediction && start >= 0;
    for (int i = 0; i < 20; ++i) {
        float ef = 0;
        if (scored) {
            const float* g = table.scores.data() + start + static_cast<size_t>(i) * nL * nE * 3;
            float total = 0;
            for (int pair = 0; pair < nL * nE; ++pair, g += 3) {
                float v = 0;
                for (int k = 0; k < 3; ++k)
                    v = static_cast<float>(v + g[k] * 0.1 * predictedProbability(seq, q, k));
                total = static_cast<float>(total + v);
            }
            ef = total / nL / nE;
        }
        sum = static_cast<float>(sum + static_cast<double>(ef) * p[i] / 100.0);
    }
    return sum;
}

float ALIGNMENT::calcFitnessScore(int t, int q) { return calcFitnessScore(t, q, nullptr); }

// A residue whose interface flag is 0 gets 0. Otherwise the score starts as wMutation x M +
// wSingleton x S + wInterface x E, in that order of float roundings. With SS in use, the score
// then subtracts wSS times the predicted probability of the template residue's state minus that of
// coil. For example, 0.7 and 0.2 subtract 0.5 x wSS. Contact capacity is added last, when enabled.
float ALIGNMENT::calcFitnessScore(int t, int q, const EnvTable* table) {
    if (temp->GetInterfaceFlag(t) == 0) return 0;
    float M = MutationOf2Pos(t, q);
    float S = SingleOf2Pos(t, q);
    float E = calcEnvironFitness(t, q, table);
    float mutation = static_cast<float>(static_cast<double>(config->weightMutation) * M);
    float f = static_cast<float>(static_cast<double>(config->weightSingleton) * S + mutation);
    f = static_cast<float>(f + static_cast<double>(config->weightStructureInterface) * E);
    int s = (*temp)[t]->ss;
    if (config->UseSS && seq->prediction && s >= 0 && s <= 2) {
        float diff = predictedProbability(seq, q, s) - predictedProbability(seq, q, PredSecStr::COIL);
        f = static_cast<float>(f - static_cast<double>(config->weightSStruct) * diff);
    }
    if (config->UseContactCapacity)
        f = static_cast<float>(f + static_cast<double>(config->weightContactCapacity) *
                                       ContactCapacityOf2Pos(t, q));
    return f;
}

// The pass is opened without the pair cache and stays open for the whole loop; it closes on
// return. The matrix is indexed [query position][template residue], so it is sized S rows by T
// columns.
void ALIGNMENT::calcFitnessScore() {
    fprintf(stderr, "Calculating fitness score\n");
    const int S = seq->length;
    const int T = temp->getTemplateSize();
    fitness.resize(S, T);
    ScoringPass pass(*this, false);
    std::shared_ptr<EnvTable> table = makeEnvTable();
    for (int q = 0; q < S; ++q) {
        float* row = fitness[q];
        for (int t = 0; t < T; ++t) row[t] = calcFitnessScore(t, q, table.get());
    }
}

// The profile-weighted average singleton score of query position q, skipping zero percentages.
float ALIGNMENT::AverSingleOfPos(int q) {
    const short* p = seq->getPSP(q);
    float sum = 0;
    for (int i = 0; i < 20; ++i) {
        if (p[i] == 0) continue;
        sum = static_cast<float>(sum + profileWeight(p[i]) * param->getSingletonAver(i));
    }
    return sum;
}

// The profile-weighted average mutation score of query position q, skipping zero percentages.
float ALIGNMENT::AverMutationOfPos(int q) {
    const short* p = seq->getPSP(q);
    float sum = 0;
    for (int i = 0; i < 20; ++i) {
        if (p[i] == 0) continue;
        sum = static_cast<float>(sum + profileWeight(p[i]) * param->getMutationAver(i));
    }
    return sum;
}

// ---------------------------------------------------------------- method descriptor

void ALIGNMENT::AppendMethod(char* buffer, const char* text) {
    // The length is bounded by the buffer, so appending to a buffer already full does nothing.
    // snprintf cuts a long text to the room left and terminates it.
    size_t used = strnlen(buffer, METHOD_BUFFER_SIZE - 1);
    snprintf(buffer + used, METHOD_BUFFER_SIZE - used, "%s", text);
}

// The string is the engine name, then "+Name" for each switch that is on, then the weights to
// three decimals. An example is
// "NAME+PSP+SS+wMutate=1.000+wSingle=0.500+wLoopGap=1.000+wSS=0.300". The volume switch counts
// only with withVolume, and the pair weight appears only with withPair.
void ALIGNMENT::ComposeMethod(char* buffer, const char* engineName, bool withVolume,
                              bool withPair) {
    buffer[0] = '\0';
    AppendMethod(buffer, engineName);
    const struct {
        bool on;
        const char* text;
    } switches[] = {
        {config->UsePSP, "+PSP"},
        {config->UsePSM, "+PSM"},
        {config->UseSS, "+SS"},
        {config->UseGap, "+Gap"},
        {config->UseEndGap, "+EndGap"},
        {config->UseContactCapacity, "+ContactCapacity"},
        {withVolume && config->UseVolume, "+UseVolume"},
    };
    for (const auto& s : switches)
        if (s.on) AppendMethod(buffer, s.text);
    char scratch[2048];
    if (withPair)
        snprintf(scratch, sizeof scratch, "+wMutate=%.3f+wSingle=%.3f+wLoopGap=%.3f+wPair=%.3f",
                 config->weightMutation, config->weightSingleton, config->weightLoopGap,
                 config->weightPair);
    else
        snprintf(scratch, sizeof scratch, "+wMutate=%.3f+wSingle=%.3f+wLoopGap=%.3f",
                 config->weightMutation, config->weightSingleton, config->weightLoopGap);
    AppendMethod(buffer, scratch);
    if (config->UseSS) {
        snprintf(scratch, sizeof scratch, "+wSS=%.3f", config->weightSStruct);
        AppendMethod(buffer, scratch);
    }
    if (config->UseContactCapacity) {
        snprintf(scratch, sizeof scratch, "+wContactCap=%.3f", config->weightContactCapacity);
        AppendMethod(buffer, scratch);
    }
}

// ---------------------------------------------------------------- result lines

void ALIGNMENT::WriteResults() {
    // The result record is one tab-separated line: names, method, sizes, alignment counts,
    // z-score, energies rounded to whole numbers, accuracy and reference length, component
    // z-scores and restraint energy. A second line follows with the z-score and two interface
    // weights. The alignment line lists temp2seq for every template residue, with -1 for unaligned
    // residues.
    const ALIGNRES& r = alignRes;
    const char* tname = temp->getName();
    const char* qname = seq->name;
    const int T = temp->getTemplateSize();

    char method[METHOD_BUFFER_SIZE];
    method[0] = '\0';
    GetMethod(method);

    OutputText record;
    record.printf("%s\t%s\t%s", tname, qname, method);
    record.printf("\t%d\t%d\t%d", T, seq->length, temp->getCoreSize());
    record.printf("\t%d\t%d\t%d\t%d\t%d\t%d\t%d", r.alignedCoreLen, r.alignedCoreNum, r.contactNum, r.cutLinkNum,
                  r.linkNum, r.identities, r.alignedPairs);
    record.printf("\t%.2f\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f", r.zscore, r.totalEnergy, r.mutationEnergy,
                  r.singletonEnergy, r.gapPenalty, r.ssEnergy, r.pairEnergy, r.contactCapacityEnergy);
    record.printf("\t%d\t%d", alignAccuracy, refLen);
    record.printf("\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f", r.zscoreMutation, r.zscoreSingleton, r.zscorePair, r.zscoreSS,
                  r.zscoreContactCapacity);
    record.printf("\t%.2f", r.restraintEnergy);
    record.printf("\n%s\t%s\t%.2f\t%.2f\t%.2f", tname, qname, r.zscore, config->weightStructureInterface,
                  config->weightPPI);
    record.printf("\n");

    OutputText alignment;
    alignment.printf("%s %s (detailed_alignment for alpha %f, beta %f, igap %f): ", tname, qname,
                     config->weightStructureInterface, config->weightPPI, config->weightInterfaceGap);
    for (int t = 0; t < T; ++t) alignment.printf("%d ", temp2seq[t]);
    alignment.printf("\n");

    // The report is put together before anything of this engine is written, so
    // that a fatal check while it is made (a backbone coordinate that is not
    // finite) leaves none of the engine's outputs behind.
    std::string reportName;
    OutputText report;
    const bool withReport = ComposeXMLReport(reportName, report);
    // Opening the report file here, before both appends, puts a failure to open it ahead of any
    // write as well.
    const int reportFile = withReport ? openXMLReport(reportName) : -1;

    appendWholeOrStandardOutput(config->OutputFileName(config->ThreadResultFile), record.text());
    appendWholeOrStandardOutput(config->OutputFileName(config->ThreadAlignFile), alignment.text());
    if (withReport) writeWholeAndClose(reportFile, reportName.c_str(), report.text());
}

// Nothing is written without a path. The file is replaced by one line of accuracy, reference
// length, final score and number of aligned template residues, followed by the solved or failed
// status. An example is "37 120 -45.200000 98 solved sucessfully".
void ALIGNMENT::outputFinalResult(const char* outputPath) {
    if (!outputPath) return;
    int aligned = 0;
    const int T = temp->getTemplateSize();
    for (int t = 0; t < T; ++t)
        if (temp2seq[t] >= 0) ++aligned;
    OutputText line;
    line.printf("%d %d %f %d", alignAccuracy, refLen, finalAlignScore, aligned);
    line.append(noValidAlignment ? " failed to solve\n" : " solved sucessfully\n");
    if (!replaceWhole(outputPath, line.text())) fatalError("can not write to the out file!\n");
}

// ---------------------------------------------------------------- XML report

namespace {

// Template row letter and SS letter of residue t: 'X' and a blank for a residue
// that is not one of the twenty.
void templateColumn(TEMPLATE* temp, int t, char& letter, char& ss) {
    // Residues with aa outside 0..19 are shown as 'X' with a blank SS.
    const RESIDUE* r = (*temp)[t];
    if (r->aa >= 0 && r->aa <= 19) {
        letter = static_cast<char>(r->letter);
        ss = temp->GetStructTypeChar(t);
    } else {
        letter = 'X';
        ss = ' ';
    }
}

// The five rows grow together, one character each per column, so they always have equal length.
struct AlignmentRows {
    std::string targetSS, target, align, templ, templSS;
    void add(char tss, char tgt, char al, char tp, char tpss) {
        targetSS += tss;
        target += tgt;
        align += al;
        templ += tp;
        templSS += tpss;
    }
};

}  // namespace

// Opened in append mode; a file that cannot be opened is fatal.
int ALIGNMENT::openXMLReport(const std::string& fileName) {
    const int fd = openOutputFile(fileName, OutputMode::AppendRead);
    if (fd < 0) fatalError("Failed to open threading XML output file for write.\n");
    return fd;
}

// Writes the report alone, without the result lines; nothing is written when no report file is
// configured.
void ALIGNMENT::WriteXMLOutput() {
    std::string fileName;
    OutputText report;
    if (!ComposeXMLReport(fileName, report)) return;
    writeWholeAndClose(openXMLReport(fileName), fileName.c_str(), report.text());
}

// Returns false, with no report, when the configured file is null, empty or /dev/null in any case.
// Otherwise the whole XML document is built in xml and fileName is set; the caller writes it.
bool ALIGNMENT::ComposeXMLReport(std::string& fileName, OutputText& xml) {
    const char* value = config->GetXMLOutputFile();
    if (!value || !*value || strcasecmp(value, "/dev/null") == 0) return false;
    fileName = config->OutputFileName(value);

    const char* Q = seq->name;
    const char* N = temp->getName();
    const int S = seq->length;
    const int T = temp->getTemplateSize();
    char chain = temp->getChainChar();
    if (chain == '\0') chain = ' ';

    // Working copies of the maps: the template-to-query map and the query-to-
    // template map rebuilt from it.
    std::vector<int> t2s(temp2seq, temp2seq + T);
    // Query entries outside 0..S-1 are ignored. When two template residues name the same query
    // position, the later one wins.
    std::vector<int> s2t(MAX_SEQ_LEN, -1);
    for (int t = 0; t < T; ++t)
        if (t2s[t] >= 0 && t2s[t] < S) s2t[t2s[t]] = t;

    // f and l are the first and last aligned query positions, tf and tl the first and last
    // template residues with an in-range partner, and matched counts the aligned query positions.
    int f = -1, l = -1, tf = -1, tl = -1, matched = 0;
    for (int q = 0; q < MAX_SEQ_LEN; ++q)
        if (s2t[q] >= 0) {
            if (f < 0) f = q;
            l = q;
            ++matched;
        }
    for (int t = 0; t < T; ++t)
        if (t2s[t] >= 0 && t2s[t] < S) {
            if (tf < 0) tf = t;
            tl = t;
        }
    const bool anyAligned = f >= 0;
    // Without any aligned pair, the span covers the whole map, so size becomes MAX_SEQ_LEN.
    if (!anyAligned) {
        f = 0;
        l = MAX_SEQ_LEN - 1;
    }

    xml.printf("<threading name=\"%s\" source=\"%s.seq\" template=\"%s\">\n", Q, Q, N);
    xml.printf("<seqName>%s</seqName>\n", Q);
    xml.printf("<pdbcode>%s</pdbcode>\n", N);
    xml.printf("<pdbchain>%c</pdbchain>\n", chain);
    xml.printf("<templateName>%s</templateName>\n", N);

    const char* className = GetClassName();
    xml.printf("<settings>\n");
    // Only an engine whose class name is IPALIGNMENT, in any case, is reported as pairwise.
    xml.printf("   <pairwise>%s</pairwise>\n", strcasecmp(className, "IPALIGNMENT") == 0 ? "Yes" : "No");
    xml.printf("   <secondaryStructure>%s</secondaryStructure>\n", config->UseSS ? "Yes" : "No");
    xml.printf("   <useProfile>%s</useProfile>\n", config->UsePSP ? "Yes" : "No");
    xml.printf("   <alignmentType>%s</alignmentType>\n", className);
    xml.printf("</settings>\n");

    const ALIGNRES& r = alignRes;
    xml.printf("<scoreInfo>\n");
    xml.printf("   <seqLen>%d</seqLen>\n", S);
    xml.printf("   <tempLen>%d</tempLen>\n", T);
    xml.printf("   <rawScore>%.2f</rawScore>\n", r.totalEnergy);
    xml.printf("   <mutationScore>%.2f</mutationScore>\n", r.mutationEnergy);
    xml.printf("   <singletonScore>%.2f</singletonScore>\n", r.singletonEnergy);
    xml.printf("   <pairwiseCore>%.2f</pairwiseCore>\n", r.pairEnergy);
    xml.printf("   <pairwiseFull>%.2f</pairwiseFull>\n", 0.0);
    xml.printf("   <gapPenalty>%.2f</gapPenalty>\n", r.gapPenalty);
    xml.printf("   <ssfit>%.2f</ssfit>\n", r.ssEnergy);
    xml.printf("   <contactScore>%.2f</contactScore>\n", r.contactCapacityEnergy);
    xml.printf("   <anchormatch>%.2f</anchormatch>\n", 0.0);
    xml.printf("   <nanchor>0.0</nanchor>\n");
    xml.printf("   <nmrBackbone>0.0</nmrBackbone>\n");
    xml.printf("   <pairConstrn>0.0</pairConstrn>\n");
    xml.printf("   <npair>0</npair>\n");
    xml.printf("   <pairViolate>0.0</pairViolate>\n");
    xml.printf("   <zscore>%.2f</zscore>\n", r.zscore);
    xml.printf("   <radiusOfGyration>%.2f</radiusOfGyration>\n", 0.0);
    xml.printf("   <svmScore>  </svmScore>\n");
    xml.printf("</scoreInfo>\n");

    std::string templateLetters;
    for (int t = 0; t < T; ++t) templateLetters += static_cast<char>((*temp)[t]->letter);
    xml.printf("<targetSeq name=\"%s\">\n", Q);
    xml.printf("<seq>%s</seq>\n", seq->letters);
    xml.printf("</targetSeq>\n");
    xml.printf("<templateSeq src=\"%s\">\n", N);
    xml.printf("<seq>%s</seq>\n", templateLetters.c_str());
    xml.printf("</templateSeq>\n");

    // The span from the first to the last aligned query position, inclusive: f = 3 and l = 10 give
    // 8.
    const int size = l - f + 1;
    xml.printf("<alignment size=\"%d\">\n", size);

    AlignmentRows rows;
    const PredSecStr* pred = seq->prediction;
    // Each query position gives one column, and unaligned positions get '-' in the template row.
    // After an aligned position that is not the last, the unaligned template residues that follow
    // its partner each get a template-only column. For example, j aligned to 5, with 6 and 7
    // unaligned, adds columns for 6 and 7. Unaligned template residues before the first aligned
    // one get no column.
    for (int j = 0; j < S; ++j) {
        // A position the prediction file left unfilled holds NUL: shown as a blank.
        char tss = ' ';
        if (pred && pred->predSS[j] != '\0') tss = pred->predSS[j];
        const int t = s2t[j];
        if (t < 0) {
            rows.add(tss, seq->letters[j], ' ', '-', ' ');
            continue;
        }
        char tl_, tss_;
        templateColumn(temp, t, tl_, tss_);
        rows.add(tss, seq->letters[j], ToolKit::AlignSymbol(seq->residueCodes[j], (*temp)[t]->aa), tl_,
                 tss_);
        if (j < l)
            for (int u = t + 1; u < T && t2s[u] < 0; ++u) {
                templateColumn(temp, u, tl_, tss_);
                rows.add(' ', '-', ' ', tl_, tss_);
            }
    }
    xml.printf("<target_ss>%s</target_ss>\n", rows.targetSS.c_str());
    xml.printf("<target>%s</target>\n", rows.target.c_str());
    xml.printf("<align>%s</align>\n", rows.align.c_str());
    xml.printf("<template>%s</template>\n", rows.templ.c_str());
    xml.printf("<template_ss>%s</template_ss>\n", rows.templSS.c_str());
    xml.printf("</alignment>\n");

    // Bounds of the summary; without any aligned pair they print as 0.
    int templateFrom = 0, templateTo = 0, targetFrom = 0, targetTo = 0;
    if (anyAligned) {
        templateFrom = (*temp)[s2t[f]]->resNo;
        templateTo = (*temp)[s2t[l]]->resNo;
        targetFrom = t2s[tf] + 1;
        targetTo = t2s[tl] + 1;
    }
    xml.printf("<alignmentInfo>\n");
    xml.printf("   <nident>%d</nident>\n", r.identities);
    xml.printf("   <nalign>%d</nalign>\n", size);
    xml.printf("   <nmatched>%d</nmatched>\n", matched);
    xml.printf("   <alignFreq>%.2f</alignFreq>\n", size != 0 ? r.identities * 100.0 / size : 0.0);
    xml.printf("   <templateFrom>%d</templateFrom>  <templateFromChar>%c</templateFromChar>\n",
            templateFrom, ' ');
    xml.printf("   <templateTo>%d</templateTo>  <templateToChar>%c</templateToChar>\n", templateTo, ' ');
    xml.printf("   <targetFrom>%d</targetFrom> <targetFromChar>%c</targetFromChar>\n", targetFrom, ' ');
    xml.printf("   <targetTo>%d</targetTo> <targetToChar>%c</targetToChar>\n</alignmentInfo>\n",
            targetTo, ' ');

    // last is the template partner of the last aligned query position; the model ends there.
    if (config->OutputBackbone && anyAligned)
        Output3D(seq, temp, s2t.data(), t2s.data(), s2t[l], xml);

    xml.printf("</threading>\n");
    return true;
}

// ---------------------------------------------------------------- backbone model

namespace {

// One line of a PDB file without its line end; columns past the end read as blanks.
struct PdbLine {
    std::string text;
    // Out-of-range columns, including column 0, read as blank, so short lines need no length
    // checks.
    char col(size_t column) const {  // 1-based column
        return column >= 1 && column <= text.size() ? text[column - 1] : ' ';
    }
    std::string cols(size_t first, size_t last) const {  // 1-based, inclusive, blank-padded
        std::string out;
        for (size_t c = first; c <= last; ++c) out += col(c);
        return out;
    }
    // A line shorter than the prefix does not match.
    bool startsWith(const char* prefix) const { return text.compare(0, strlen(prefix), prefix) == 0; }
};

// Line ends are stripped, so column numbers count from the start of the text.
bool readPdbLine(FILE* f, PdbLine& line) {
    if (!readLine(f, line.text)) return false;
    stripLineEnd(line.text);
    return true;
}

// The real numbers of an atom line that the model copies (x, y, z, occupancy and
// temperature factor, columns 31-66, each field on its own) must be finite; a blank
// field reads as 0.
void requireFiniteFields(const PdbLine& line, const char* file, int lineNo) {
    static const struct {
        size_t first, last;
    } fields[] = {{31, 38}, {39, 46}, {47, 54}, {55, 60}, {61, 66}};
    for (const auto& field : fields) requireFiniteFloat(line.cols(field.first, field.last).c_str(), file, lineNo);
}

// Lower-case letters are mapped to upper case first; any character that is not a letter gives
// "XXX".
const char* threeLetterName(char letter) {
    int c = toupper(static_cast<unsigned char>(letter));
    return c >= 'A' && c <= 'Z' ? AA3Coding[c - 'A'] : "XXX";
}

}  // namespace

// Copies the backbone atoms of the template chain from the PDB file named by PDBPath and the first
// four characters of the template name. Each atom is renumbered with the 1-based query numbering n
// and renamed after the aligned query letter. queryGaps collects runs of model residues without a
// query partner as "from-to" items separated by "| ". templateGaps collects, as "n+" marks, the
// numbers of the model residues on either side of each query stretch that has no template partner.
void ALIGNMENT::Output3D(SEQUENCE* query, TEMPLATE* templ, int* s2t, int* t2s, int last, OutputText& report) {
    const int S = query->length;
    const char* tname = templ->getName();
    std::string pdbName = config->PDBPath + std::string(tname).substr(0, 4) + ".pdb";
    FILE* pdb = openInputFile(pdbName.c_str());
    if (!pdb) {
        fprintf(stderr, "cannot open %s for read\n", pdbName.c_str());
        return;
    }
    char chain = templ->getChainChar();
    // A template without a chain character matches atom lines whose chain column is blank.
    chain = chain ? static_cast<char>(toupper(static_cast<unsigned char>(chain))) : ' ';

    int f = 0;
    while (f < S && s2t[f] < 0) ++f;
    // Reading starts at the template partner c of the first aligned query position f, and that
    // residue is numbered f + 1.
    int c = s2t[f];
    int n = f + 1;
    // The model is collected first and written only once the file has been read
    // without a failed read.
    std::string model, queryGaps, templateGaps;
    // A query stretch before the first aligned position is marked by the first model residue's
    // number.
    if (f > 0) templateGaps += formatString("%d+", n);

    bool started = false;      // some line has belonged to a model residue
    int previousNumber = 0;    // residue number of the previous used line
    bool gapRunOpen = false;   // a run of model residues without query partner is open
    bool firstGapRun = true;
    // The query partner of the current template residue; -1 when it has none.
    int q = t2s[c];
    int lineNo = 0;
    PdbLine line;
    while (readPdbLine(pdb, line)) {
        ++lineNo;
        // Any line beginning with END, ENDMDL included, ends the reading.
        if (line.startsWith("END")) break;
        if (!line.startsWith("ATOM  ") && !line.startsWith("HETATM")) continue;
        // Column 22 holds the chain; other chains are skipped.
        if (line.col(22) != chain) continue;
        // The residue number is in columns 23-26; a blank field reads as 0.
        int resNo = static_cast<int>(strtol(line.cols(23, 26).c_str(), nullptr, 10));
        char insertion = line.col(27);
        const RESIDUE* rc = (*templ)[c];
        bool templateHasInsertion = rc->insertion != '\0' && rc->insertion != ' ';
        bool sameInsertion = templateHasInsertion ? insertion == rc->insertion : insertion == ' ';
        // A line belongs to residue c when both the number and the insertion code match. A
        // template residue with a blank or NUL insertion matches only a blank one. Before the
        // first match, lines are skipped. A line with the previous line's number stays with the
        // current residue. Any other number advances to the next template residue, without
        // comparing its number.
        if (resNo == rc->resNo && sameInsertion) {
            // The line belongs to residue c.
        } else if (!started) {
            continue;
        } else if (resNo == previousNumber) {
            // Same residue as the previous used line.
        } else {
            // The file has moved on to the next template residue. Past the last
            // model residue the reading ends: a query stretch without template
            // partner after it is marked once, after the reading.
            if (c + 1 > last) break;
            // When the next query position has no template partner, the model number before the
            // stretch is marked. n is then advanced over the stretch and the number after it is
            // marked. For example, n = 10 with three unpartnered positions marks "10+14+", and the
            // next residue is numbered 14.
            if (q >= 0 && q < S - 1 && s2t[q + 1] < 0) {
                templateGaps += formatString("%d+", n);
                for (int k = q + 1; k < S && s2t[k] < 0; ++k) ++n;
                templateGaps += formatString("%d+", n + 1);
            }
            ++c;
            ++n;
            q = t2s[c];
        }
        started = true;
        // The atom name is in columns 13-16; columns 14-15 pick out CA, CB, C, N and O. For
        // example, " CA " gives 'C' and 'A'.
        const char a1 = line.col(14), a2 = line.col(15);
        const bool backbone = (a1 == 'C' && (a2 == 'A' || a2 == 'B' || a2 == ' ')) ||
                              ((a1 == 'N' || a1 == 'O') && a2 == ' ');
        if (backbone) {
            // Every backbone line is checked, including a CB line that is then left out.
            requireFiniteFields(line, pdbName.c_str(), lineNo);
            if (q < 0) {
                // A residue without a query partner keeps its own residue name from columns 18-20.
                // Columns 22-26 then carry n right-aligned, and columns 27-30 are blank.
                model += formatString("%s%s %5d    %s\n", line.cols(1, 17).c_str(), line.cols(18, 20).c_str(), n,
                                      line.cols(31, 70).c_str());
                if (!gapRunOpen) {
                    queryGaps += formatString(firstGapRun ? "%d" : "| %d", n);
                    firstGapRun = false;
                    gapRunOpen = true;
                }
            } else {
                // The CB atom is left out when the query residue at q has code 7.
                const bool glycineCB = a1 == 'C' && a2 == 'B' && query->residueCodes[q] == 7;
                if (!glycineCB)
                    model += formatString("%s%s %5d    %s\n", line.cols(1, 17).c_str(),
                                          threeLetterName(query->letters[q]), n, line.cols(31, 70).c_str());
                // An open run of unpartnered model residues ends at the previous residue number.
                if (gapRunOpen) {
                    queryGaps += formatString("-%d ", n - 1);
                    gapRunOpen = false;
                }
            }
        }
        previousNumber = resNo;
    }
    // A failed read is not the end of the file: no model, as for a file that cannot
    // be opened.
    const bool failed = inputReadFailed(pdb);
    fclose(pdb);
    if (failed) {
        fprintf(stderr, "cannot open %s for read\n", pdbName.c_str());
        return;
    }
    // A query stretch after the last model residue is marked once with that residue's number.
    int qLast = t2s[last];
    if (qLast >= 0 && qLast < S - 1 && s2t[qLast + 1] < 0) templateGaps += formatString("%d+", n);
    // The model, then both gap lists, are added only after a complete read.
    report.append("<pdbBackbone>\n").append(model).append("</pdbBackbone>\n");
    report.printf("<queryGaps>%s</queryGaps>\n<templateGaps>%s</templateGaps>\n", queryGaps.c_str(),
                  templateGaps.c_str());
}

// ---------------------------------------------------------------- accuracy check

namespace {

// A sarf file counts as readable when it is a regular file that can be read: a
// directory (or anything else) of that name is passed over like a missing file.
// The test does not open the file; the sarf reader opens it once.
bool readableSarfFile(const std::string& path) { return isReadableRegularFile(path.c_str()); }

}  // namespace

// The accuracy check of an engine's alignment: reads the sarf file of its template
// and query (template first, else query first) and counts against it.
void ALIGNMENT::CalcAlignAccuracy(int* accuracy, int* referenceLength) {
    *accuracy = 0;
    *referenceLength = -1;
    // Both candidate paths are printed to standard output before either is tried.
    printf("config->SarfPath=%s\n", config->SarfPath.c_str());
    const std::string templateName = temp->getName();
    const std::string queryName = seq->name;
    const std::string file1 = config->SarfPath + templateName + "-" + queryName + ".sarf";
    const std::string file2 = config->SarfPath + queryName + "-" + templateName + ".sarf";
    printf("sarfFile1=%s, sarfFile2=%s\n", file1.c_str(), file2.c_str());

    // The template-first file is used when it is readable. When neither file is readable, an error
    // is logged and accuracy stays at 0, with reference length -1.
    SARFResult sarf;
    const bool readable1 = readableSarfFile(file1);
    if (!readable1 && !readableSarfFile(file2)) {
        config->writeErrorLog(
            formatString("can not  access sarf file %s or %s!\n", file1.c_str(), file2.c_str()).c_str());
        return;
    }
    sarf.config = config;
    sarf.ParseResult(readable1 ? file1 : file2);
    *accuracy = sarf.CalcAlignAccuracy(referenceLength, temp2seq, temp->getName(),
                                       temp->getTemplateSize(), seq->length);
}

// ---------------------------------------------------------------- PDB header records

bool is_mandatory_line(const char* line) {
    // A null line is not a header record. The six-character names include trailing blanks, so
    // "TER" or "END" count only when padded to six columns, and ENDMDL does not count.
    if (!line) return false;
    static const char* const records[] = {"HEADER", "KEYWDS", "EXPDTA", "AUTHOR", "REVDAT",
                                          "CRYST1", "ORIGX1", "MASTER", "TER   ", "END   "};
    for (const char* r : records)
        if (strncmp(line, r, 6) == 0) return true;
    // The TITLE and SCALEn records are recognised by their five-letter names.
    return strncmp(line, "TITLE", 5) == 0 || strncmp(line, "SCALE", 5) == 0;
}

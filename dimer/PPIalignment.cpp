// The dimer threader: query-pair split, dimer contact file, interfacial energy and
// the dimer run's two output lines.
#include "PPIalignment.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alignment.h"
#include "config.h"
#include "fatal.h"
#include "outOfMemory.h"
#include "outputFile.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "stderrBuffer.h"
#include "template.h"
#include "util.h"

namespace {

// Copies text into a name field of PPIALIGNMENT::MAX_NAME_LEN + 1 characters; the
// caller has checked the length.
void copyName(char* field, const std::string& text) {
    // snprintf keeps at most MAX_NAME_LEN characters and always terminates; the callers reject
    // longer text first, so nothing is actually cut.
    snprintf(field, PPIALIGNMENT::MAX_NAME_LEN + 1, "%s", text.c_str());
}

// The white-space separated words of a line.
std::vector<std::string> splitWords(const char* line) {
    // Runs of white space separate words, and the casts to unsigned char keep isspace defined for
    // bytes above 127. For example, "  ALA 12\tA\n" gives "ALA", "12", "A", while an empty or
    // all-blank line gives no words.
    std::vector<std::string> words;
    const char* p = line;
    while (*p) {
        while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
        const char* start = p;
        while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
        if (p > start) words.emplace_back(start, p);
    }
    return words;
}

// Length of a fixed text field read up to limit characters.
int fieldLength(const char* text, int limit) {
    // Stops at the first zero or at limit, so a field filled to its width without a terminator is
    // still read safely: "AB" with limit 3 gives 2, "ABCD" gives 3.
    int n = 0;
    while (n < limit && text[n]) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- construction

PPIALIGNMENT::PPIALIGNMENT(char* tempName, char* pair, CParam* tables, Config* conf)
    : config(conf), param(tables), templateName(tempName), tempName1{}, tempName2{}, queryPair(pair),
      seqName1{}, seqName2{}, templates{nullptr, nullptr}, sequences{nullptr, nullptr},
      engines{nullptr, nullptr}, zscore{0, 0}, interfacialEnergy(0) {
    // The pair is split at its first '+': "A+B+C" gives "A" and "B+C". A null pair, one without
    // '+', or one starting with '+' is fatal; "A+" passes with an empty second name.
    const char* plus = pair ? strchr(pair, '+') : nullptr;
    if (!plus || plus == pair) fatalError("fatal error: incorrect sequence pair format!\n");
    const std::string first(pair, static_cast<size_t>(plus - pair)), second(plus + 1);
    // Both lengths are checked before either name is copied, so a too-long name ends the run
    // instead of being cut.
    for (const std::string* name : {&first, &second})
        if (name->size() > static_cast<size_t>(MAX_NAME_LEN))
            fatalError("fatal error: query name %s in the sequence pair %s is longer than %d characters!\n",
                       name->c_str(), pair, MAX_NAME_LEN);
    copyName(seqName1, first);
    copyName(seqName2, second);
}

// Engines are deleted before the sequences and templates they were built from; each slot is nulled
// so repeated cleanup does nothing.
PPIALIGNMENT::~PPIALIGNMENT() {
    for (ALIGNMENT*& e : engines) {
        delete e;
        e = nullptr;
    }
    for (SEQUENCE*& s : sequences) {
        delete s;
        s = nullptr;
    }
    for (TEMPLATE*& t : templates) {
        delete t;
        t = nullptr;
    }
}

// Only indexes 0 and 1 exist; any other prints a message and returns null, which callers must
// check.
TEMPLATE* PPIALIGNMENT::MyTemplate(int k) {
    if (k != 0 && k != 1) {
        fputs("only support 2 templates right now!\n", stderr);
        return nullptr;
    }
    return templates[k];
}

SEQUENCE* PPIALIGNMENT::MySequence(int k) {
    if (k != 0 && k != 1) {
        fputs("only support 2 sequences right now!\n", stderr);
        return nullptr;
    }
    return sequences[k];
}

// ---------------------------------------------------------------- dimer contact file

void PPIALIGNMENT::ReadQueries() {
    // Query k is read from seqName k+1 and gets the config before getContent, which reads it.
    const char* names[2] = {seqName1, seqName2};
    for (int k = 0; k < 2; ++k) {
        sequences[k] = new SEQUENCE(names[k]);
        printf("setting config\n");
        sequences[k]->config = config;
        sequences[k]->getContent();
    }
}

bool PPIALIGNMENT::ParseContactLine(const char* line, int lineNumber, const char* path, _PPI* contact) {
    std::vector<std::string> words = splitWords(line);
    // Fewer than six words skips the line with a logged message; words after the seventh are
    // ignored.
    if (words.size() < 6) {
        config->logError("%s:%d: contact line with fewer than six words skipped", path, lineNumber);
        return false;
    }
    // Word, its field and the field's capacity (without the terminating zero).
    struct Field {
        char* text;
        size_t capacity;
    };
    // Words one to six fill residue name, residue id and chain of side A, then the same for side
    // B; capacity excludes the terminator.
    const Field fields[6] = {
        {contact->resNameA, sizeof contact->resNameA - 1}, {contact->resIdA, sizeof contact->resIdA - 1},
        {contact->chainA, sizeof contact->chainA - 1},     {contact->resNameB, sizeof contact->resNameB - 1},
        {contact->resIdB, sizeof contact->resIdB - 1},     {contact->chainB, sizeof contact->chainB - 1},
    };
    // Every width is checked before any field is written, so a rejected line leaves the caller's
    // zeroed contact untouched.
    for (int k = 0; k < 6; ++k) {
        if (words[k].size() > fields[k].capacity) {
            config->logError("%s:%d: contact line skipped: word %d \"%.64s\" is longer than %zu characters",
                             path, lineNumber, k + 1, words[k].c_str(), fields[k].capacity);
            return false;
        }
    }
    // capacity + 1 makes room for the terminator, and the check above guarantees nothing is cut.
    for (int k = 0; k < 6; ++k) snprintf(fields[k].text, fields[k].capacity + 1, "%s", words[k].c_str());
    // A missing distance, a word without a number and a value that is not finite as
    // a float (inf, nan, an overflow) all give the default distance; the last is
    // logged.
    contact->distance = DEFAULT_DISTANCE;
    if (words.size() >= 7) {
        const char* text = words[6].c_str();
        char* end = nullptr;
        float d = 0;
        const bool finite = readFiniteFloat(text, &d, &end);
        // When no characters were read as a number the default distance stays, with no message.
        if (end != text) {
            if (finite)
                contact->distance = d;
            else
                config->logError("%s:%d: contact distance \"%.64s\" is not finite: read as missing (%.1f)", path,
                                 lineNumber, text, static_cast<double>(DEFAULT_DISTANCE));
        }
    }
    return true;
}

// Contacts are appended to those already held, not replaced; returns 1 when the whole file was
// read and 0 when it could not be opened or reading failed.
int PPIALIGNMENT::LoadPPI(const char* path) {
    FILE* file = openInputFile(path);
    if (!file) {
        fprintf(stderr, "failed to open %s for read!\n", path);
        return 0;
    }
    // What the threader held before the file, restored when a read fails.
    const size_t contactsBefore = contacts.size();
    const std::string name1Before = tempName1, name2Before = tempName2;
    char line[LINE_BUFFER_SIZE];
    int lineNumber = 0;
    // A line longer than the buffer arrives in several pieces; only a piece that begins a line
    // advances the count, so a line split into three pieces still counts once and messages cite
    // the file's own line.
    bool atLineStart = true;  // the next piece begins a new line of the file
    while (fgets(line, sizeof line, file)) {
        if (atLineStart) ++lineNumber;
        const size_t n = strlen(line);
        atLineStart = n > 0 && line[n - 1] == '\n';
        if (ToolKit::isEmpty(line) || line[0] == '#') continue;
        // Any line containing the text INTERACTION names the chains: its third and fifth words
        // become tempName1 and tempName2. In "INTERACTION x A y B" they become "A" and "B"; a
        // missing word keeps the earlier name.
        if (strstr(line, "INTERACTION")) {
            std::vector<std::string> words = splitWords(line);
            const struct {
                size_t index;
                char* field;
            } names[2] = {{2, tempName1}, {4, tempName2}};
            for (const auto& name : names) {
                if (words.size() <= name.index) continue;
                if (words[name.index].size() > static_cast<size_t>(MAX_NAME_LEN))
                    fatalInput(path, lineNumber, "chain template name %s is longer than %d characters",
                               words[name.index].c_str(), MAX_NAME_LEN);
                copyName(name.field, words[name.index]);
            }
            fprintf(stderr, "tempName1=%s, tempName2=%s\n", tempName1, tempName2);
            continue;
        }
        // Zeroing first means fields a rejected line never reaches stay empty.
        _PPI contact;
        memset(&contact, 0, sizeof contact);
        if (!ParseContactLine(line, lineNumber, path, &contact)) continue;
        // Written so that a distance that is not a number never counts as near.
        if (config->PPIMaxContactDist > contact.distance) contacts.push_back(contact);
    }
    // A failed read is not the end of the file: the file takes the road of one that
    // cannot be opened, and nothing read from it is kept.
    const bool failed = inputReadFailed(file);
    fclose(file);
    if (failed) {
        // Only the contacts appended by this call are dropped; those from earlier files stay, and
        // both chain names return to what they were before this file.
        contacts.resize(contactsBefore);
        copyName(tempName1, name1Before);
        copyName(tempName2, name2Before);
        fprintf(stderr, "failed to open %s for read!\n", path);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- output lines

void PPIALIGNMENT::requireFiniteDimerResults() {
    requireFinite(config, ModeName(), templateName, queryPair,
                  {{"interfacial energy", interfacialEnergy}, {"z-score of chain 0", zscore[0]},
                   {"z-score of chain 1", zscore[1]}});
}

// Writes one tab-separated line: template name, query pair, method, the two z-scores to one
// decimal, the energy to two decimals, then the structure-interface and PPI weights; it is
// appended to the configured result file or standard output.
void PPIALIGNMENT::WriteResults() {
    requireFiniteDimerResults();
    // Clearing the buffer first gives an empty method field when GetMethod writes nothing.
    char method[4096];
    method[0] = '\0';
    GetMethod(method);
    OutputText line;
    line.printf("%s\t%s\t%s", templateName, queryPair, method);
    line.printf("\t%.1f\t%.1f\t%.2f\t%f\t%f", static_cast<double>(zscore[0]), static_cast<double>(zscore[1]),
                static_cast<double>(interfacialEnergy), static_cast<double>(config->weightStructureInterface),
                static_cast<double>(config->weightPPI));
    line.append("\n");
    appendWholeOrStandardOutput(config->OutputFileName(config->ThreadResultFile), line.text());
}

void PPIALIGNMENT::WriteAlignmentAccuracy(const char* outputFile) {
    // A null output file writes nothing and skips even the finiteness check.
    if (!outputFile) return;
    requireFiniteDimerResults();
    // Both chains are summed: a missing engine adds 0 to accuracy and -1 to refLen, and a failed
    // one adds 0 aligned pairs. Accuracies 30 and 40 with refLens 50 and 60 give "70 110 ..."
    // before the energy and pair count.
    int accuracy = 0, refLen = 0, pairs = 0;
    for (int k = 0; k < 2; ++k) {
        accuracy += engines[k] ? engines[k]->alignRes.accuracy : 0;
        refLen += engines[k] ? engines[k]->alignRes.refLen : -1;
        pairs += EngineAlignedPairs(k);
    }
    OutputText line;
    line.printf("%d %d %.2f %d solved successfully\n", accuracy, refLen, static_cast<double>(interfacialEnergy),
                pairs);
    // replaceWhole swaps in the new contents of the file; if it fails the run ends.
    if (!replaceWhole(outputFile, line.text())) fatalError("cannot open %s for write!\n", outputFile);
}

// ---------------------------------------------------------------- chain engines

int PPIALIGNMENT::AlignedPosition(int k, int r) {
    ALIGNMENT* e = engines[k];
    // -1 means no position: a missing or failed engine, or r outside the engine's template range.
    // Otherwise temp2seq[r] is returned as is, and CalcInterfacialEnergy treats any negative value
    // as unaligned.
    if (!e || e->noValidAlignment || r < 0 || r >= ALIGNMENT::MAX_TEMP_LEN) return -1;
    return e->temp2seq[r];
}

float PPIALIGNMENT::EngineZScore(int k) {
    ALIGNMENT* e = engines[k];
    // A missing engine or one without a valid alignment gives 0, the same value PostThread writes
    // when a chain fails.
    return e && !e->noValidAlignment ? e->alignRes.zscore : 0.0f;
}

int PPIALIGNMENT::EngineAlignedPairs(int k) {
    ALIGNMENT* e = engines[k];
    return e && !e->noValidAlignment ? e->alignRes.alignedPairs : 0;
}

// ---------------------------------------------------------------- interfacial energy

void PPIALIGNMENT::ResolveContact(const _PPI& contact, int* r0, int* r1) {
    // Side A belongs to chain template 0 when its chain equals tempName1, ignoring case; otherwise
    // the sides swap, so a contact naming neither chain is read with side B on template 0.
    const bool aOnFirst = strcasecmp(contact.chainA, tempName1) == 0;
    const char* id0 = aOnFirst ? contact.resIdA : contact.resIdB;
    const char* id1 = aOnFirst ? contact.resIdB : contact.resIdA;
    *r0 = templates[0] ? templates[0]->ResidueIndexByResID(id0) : -1;
    *r1 = templates[1] ? templates[1]->ResidueIndexByResID(id1) : -1;
}

float PPIALIGNMENT::CalcInterfacialEnergy() {
    // Each contact whose residues resolve on both templates and are aligned in both chains adds
    // its prior energy from PPIOf2Pos, and the running sum is printed after each one; an empty
    // list or no aligned contact gives 0.
    float sum = 0;
    for (const _PPI& contact : contacts) {
        int r0, r1;
        ResolveContact(contact, &r0, &r1);
        if (r0 < 0 || r1 < 0) continue;
        const int q0 = AlignedPosition(0, r0);
        const int q1 = AlignedPosition(1, r1);
        if (q0 < 0 || q1 < 0) continue;
        sum += PPIOf2Pos(r0, r1, q0, q1);
        StderrLine().text("ppiscore = ").fixed(sum).text("\n").write();
    }
    requireFinite(config, ModeName(), templateName, queryPair, {{"interfacial energy", sum}});
    return sum;
}

namespace {

// Profile weight of residue code i at a position of query 0 (g) and of query 1 (h):
// the PSM difference d and the environment term e of that code, its percentage and
// the environment share a. The numerator of g is rounded to single precision, that
// of h is not.
inline float chain0Weight(double d0, double e0, short percentage, float a) {
    // Rounding the numerator to float before dividing makes g differ from h in the last bits for
    // equal inputs. Worked example with a = 0, d = 2, e = 1, percentage 50: numerator 1,
    // denominator 2, weight 0.5.
    const float numerator = static_cast<float>(a * e0 + d0 * percentage * (1 - a) / 100);
    return static_cast<float>(numerator / (e0 + d0 * percentage / 100));
}

inline float chain1Weight(double d1, double e1, short percentage, float a) {
    return static_cast<float>((a * e1 + d1 * percentage * (1 - a) / 100) / (e1 + d1 * percentage / 100));
}

// The weights of a contact pass take at most this many floats per chain.
constexpr size_t kMaxPassWeights = size_t(16) << 20;

}  // namespace

// Lists in ascending order the codes whose percentage is not zero (0 to 20 codes), so
// ContactEnergy visits only those.
void PPIALIGNMENT::FindProfileCodes(const short* percentages, ProfileCodes* codes) {
    codes->n = 0;
    for (int i = 0; i < 20; ++i)
        if (percentages[i] != 0) codes->code[codes->n++] = i;
}

void PPIALIGNMENT::ProfileWeights(int chain, int r, int q, const short* p, const float* m, float* w) {
    // Without Use3D1D, a is 0 and EnvironmentFitnessScore returns 0, so the weight of each listed
    // code with a nonzero d reduces to 1. Entries of zero-percentage codes are left as the caller
    // set them.
    const float a = config->Use3D1D ? config->weightStructureInterface : 0.0f;
    for (int i = 0; i < 20; ++i) {
        if (p[i] == 0) continue;
        const double d = m[i] - PSM_aver[i];
        const double e = EnvironmentFitnessScore(r, q, chain, i);
        w[i] = chain == 0 ? chain0Weight(d, e, p[i], a) : chain1Weight(d, e, p[i], a);
    }
}

void PPIALIGNMENT::ContactEnergy(const ProfileCodes& codes0, const ProfileCodes& codes1, const short* p0,
                                 const short* p1, const float* g, const float* h, const int (*energy)[20],
                                 float* priorOut, float* posteriorOut) {
    // posterior sums g[i]·h[j]·E(i,j) over all listed code pairs; prior sums
    // E(i,j)·p0[i]/100·p1[j]/100, each step done in double and rounded to float. One code each
    // with p0 50, p1 40 and E 10 gives prior 2. A null priorOut skips the prior.
    float prior = 0, posterior = 0;
    for (int x = 0; x < codes0.n; ++x) {
        const int i = codes0.code[x];
        const float gi = g[i];
        const int* row = energy[i];
        if (!priorOut) {
            for (int y = 0; y < codes1.n; ++y) {
                const int j = codes1.code[y];
                posterior += gi * h[j] * static_cast<float>(row[j]);
            }
            continue;
        }
        for (int y = 0; y < codes1.n; ++y) {
            const int j = codes1.code[y];
            const int E = row[j];
            posterior += gi * h[j] * static_cast<float>(E);
            prior = static_cast<float>(prior + E * (p0[i] / 100.0) * (p1[j] / 100.0));
        }
    }
    if (priorOut) *priorOut = prior;
    *posteriorOut = posterior;
}

float PPIALIGNMENT::PPIOf2Pos(int r0, int r1, int q0, int q1) {
    // The cached pass is tried first; when it cannot serve these positions, the same arithmetic
    // runs directly. Only the prior is returned; the posterior is printed alone.
    float prior = 0, posterior = 0;
    if (!PassContactEnergy(r0, r1, q0, q1, &prior, &posterior)) {
        const short* p0 = sequences[0]->getPSP(q0);
        const short* p1 = sequences[1]->getPSP(q1);
        const float* m0 = templates[0]->getPSM(r0);
        const float* m1 = templates[1]->getPSM(r1);
        ProfileCodes codes0, codes1;
        FindProfileCodes(p0, &codes0);
        FindProfileCodes(p1, &codes1);
        // The weights of query 1 first, then those of query 0, each once per contact.
        float g[20] = {}, h[20] = {};
        ProfileWeights(1, r1, q1, p1, m1, h);
        ProfileWeights(0, r0, q0, p0, m0, g);
        ContactEnergy(codes0, codes1, p0, p1, g, h, param->ppiPairInteraction, &prior, &posterior);
    }
    StderrLine().text("posterior and prior energies are ").fixed(posterior).text("\t ").fixed(prior).text("\n")
        .write();
    return prior;
}

bool PPIALIGNMENT::PassContactEnergy(int r0, int r1, int q0, int q1, float* priorOut, float* posteriorOut) {
    ContactTables& P = contactPass_;
    // The cache serves only while a pass is open and weighted, every index lies inside its tables
    // and both residues hold a slot; otherwise false sends the caller down the plain road.
    if (!P.open || !P.weighted || q0 < 0 || q0 >= P.length[0] || q1 < 0 || q1 >= P.length[1] || r0 < 0 ||
        r0 >= P.residues[0] || r1 < 0 || r1 >= P.residues[1] || P.slot[0][static_cast<size_t>(r0)] < 0 ||
        P.slot[1][static_cast<size_t>(r1)] < 0)
        return false;
    const short* p0 = sequences[0]->getPSP(q0);
    const short* p1 = sequences[1]->getPSP(q1);
    const float* g = PassWeights(0, r0, q0);
    const float* h = PassWeights(1, r1, q1);
    // Query pairs are stored row by row: q0 = 3, q1 = 5 and a second query of length 100 give cell
    // 305.
    const size_t pairCell = static_cast<size_t>(q0) * static_cast<size_t>(P.length[1]) + static_cast<size_t>(q1);
    const bool priorKnown = P.priorKnown[pairCell] != 0;
    // The arithmetic of the plain road; a prior already known is not summed again.
    float prior = 0, posterior = 0;
    ContactEnergy(P.codes[0][static_cast<size_t>(q0)], P.codes[1][static_cast<size_t>(q1)], p0, p1, g, h,
                  param->ppiPairInteraction, priorKnown ? nullptr : &prior, &posterior);
    // A prior already stored is reused as is, while the posterior is summed every time from the
    // cached weights.
    if (priorKnown) {
        prior = P.prior[pairCell];
    } else {
        P.prior[pairCell] = prior;
        P.priorKnown[pairCell] = 1;
    }
    *priorOut = prior;
    *posteriorOut = posterior;
    return true;
}

const float* PPIALIGNMENT::PassWeights(int chain, int r, int q) {
    ContactTables& P = contactPass_;
    // Each slot holds one row of length[chain] cells of 20 floats: slot 2, length 100, q 7 gives
    // cell 207, floats 4140 to 4159, filled once on first use.
    const size_t cell = static_cast<size_t>(P.slot[chain][static_cast<size_t>(r)]) * static_cast<size_t>(P.length[chain]) +
                        static_cast<size_t>(q);
    float* w = P.weights[chain].data() + cell * 20;
    if (!P.known[chain][cell]) {
        const short* p = sequences[chain]->getPSP(q);
        const float* m = templates[chain]->getPSM(r);
        ProfileWeights(chain, r, q, p, m, w);
        P.known[chain][cell] = 1;
    }
    return w;
}

PPIALIGNMENT::ContactPass::ContactPass(PPIALIGNMENT& threader, const std::vector<char> residues[2])
    : owner_(nullptr) {
    ContactTables& P = threader.contactPass_;
    // Only the first live pass opens the tables; a nested pass keeps owner_ null, so its
    // destructor leaves them alone.
    if (P.open) return;
    for (int k = 0; k < 2; ++k)
        if (!threader.templates[k] || !threader.sequences[k]) return;
    owner_ = &threader;
    P.open = true;
    for (int k = 0; k < 2; ++k) {
        P.length[k] = std::max(threader.sequences[k]->length, 0);
        P.residues[k] = std::max(threader.templates[k]->getTemplateSize(), 0);
    }

    // The weights read the PSM rows (a template without them ends the run on the
    // plain road) and the 3D-1D table (which warns on every lookup while unloaded):
    // the pass caches only when neither can happen and the weights fit the budget.
    Config* config = threader.config;
    // An early return after this point leaves the pass open but not weighted, so every contact
    // takes the plain road.
    if (!threader.templates[0]->psm || !threader.templates[1]->psm ||
        (config->Use3D1D && !threader.param->scores3D1DLoaded))
        return;
    size_t cells[2];
    for (int k = 0; k < 2; ++k) {
        P.slot[k].assign(static_cast<size_t>(P.residues[k]), -1);
        int slots = 0;
        for (int r = 0; r < P.residues[k] && r < static_cast<int>(residues[k].size()); ++r)
            if (residues[k][static_cast<size_t>(r)]) P.slot[k][static_cast<size_t>(r)] = slots++;
        cells[k] = static_cast<size_t>(slots) * static_cast<size_t>(P.length[k]);
        // For example 300 slots over a 3000-residue query need 18,000,000 floats, above the
        // 16,777,216 budget, so nothing is cached.
        if (cells[k] * 20 > kMaxPassWeights) return;
    }
    for (int k = 0; k < 2; ++k) {
        P.weights[k].assign(cells[k] * 20, 0.0f);
        P.known[k].assign(cells[k], 0);
        P.codes[k].resize(static_cast<size_t>(P.length[k]));
        for (int q = 0; q < P.length[k]; ++q)
            FindProfileCodes(threader.sequences[k]->getPSP(q), &P.codes[k][static_cast<size_t>(q)]);
    }
    // The prior cache covers every pair of query positions, length0 × length1 cells, independent
    // of template residues.
    const size_t pairs = static_cast<size_t>(P.length[0]) * static_cast<size_t>(P.length[1]);
    P.prior.assign(pairs, 0.0f);
    P.priorKnown.assign(pairs, 0);
    P.weighted = true;
}

PPIALIGNMENT::ContactPass::~ContactPass() {
    // Only the pass that opened the tables resets them to empty, closing the cache for later
    // callers.
    if (owner_) owner_->contactPass_ = ContactTables{};
}

float PPIALIGNMENT::EnvironmentFitnessScore(int r, int q, int chain, int type) {
    // The score is 0 without Use3D1D or without a predicted secondary structure for the query.
    if (!config->Use3D1D) return 0;
    TEMPLATE* temp = templates[chain];
    SEQUENCE* seq = sequences[chain];
    // Without a predicted secondary structure there are no state probabilities.
    if (!seq->prediction) return 0;
    const char c = ToolKit::convertToChar(type);
    const float* P = seq->prediction->predSSProb[q];
    const RESIDUE* res = (*temp)[r];

    if (temp->GetInterfaceFlag(r) == 0) {
        // Non-interface residue: buried = 1 − acc/maxAcc of its type, and the sum weighs each of
        // the three state scores by 0.1 × its probability; probabilities 0.5, 0.3, 0.2 with every
        // score 10 give 1.
        const float buried = 1.0f - static_cast<float>(res->acc) / static_cast<float>(maxAcc[res->aa]);
        float sum = 0;
        for (int k = 0; k < 3; ++k)
            sum = static_cast<float>(
                sum + 0.1 * P[k] * param->get3D1Dscore(static_cast<char>(res->letter), buried, res->ss, k, c));
        return sum;
    }

    // Interface residue: the mean over its interface letters and interface SS
    // letters (each read up to three characters); none of either gives 0.
    const int nL = fieldLength(res->interfaceAA, 3);
    const int nS = fieldLength(res->interfaceSS, 3);
    if (nL == 0 || nS == 0) return 0;
    float sum = 0;
    for (int x = 0; x < nL; ++x) {
        const char l = res->interfaceAA[x];
        // Burial here uses the residue's interface accessibility against the maximum for each
        // interface letter in turn.
        const float buried = 1.0f - res->interfaceAcc / static_cast<float>(maxAcc[residueCode(l)]);
        for (int y = 0; y < nS; ++y) {
            const int ss = ToolKit::convertSStoInt(res->interfaceSS[y]);
            float v = 0;
            for (int k = 0; k < 3; ++k)
                v = static_cast<float>(v + 0.1 * P[k] * param->get3D1Dscore(l, buried, ss, k, c));
            sum = static_cast<float>(sum + v);
        }
    }
    return sum / nL / nS;
}

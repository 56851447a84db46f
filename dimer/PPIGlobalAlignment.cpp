// Global mode of the dimer threader: joint set-up, joint integer program and
// re-scoring of both chains.
#include "PPIGlobalAlignment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "DPalignment.h"
#include "NoCoreAlignment.h"
#include "PPItemplate.h"
#include "config.h"
#include "fatal.h"
#include "mip.h"
#include "outOfMemory.h"
#include "seq.h"
#include "stderrBuffer.h"

namespace {

// Interface residues carry flag 5, all others 1; a flag above 4 counts as interface.
constexpr short kInterfaceFlag = 5;
constexpr short kOtherFlag = 1;
bool isInterface(short flag) { return flag > 4; }

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resizes an owned table; running out of memory ends the run, naming the table.
template <typename T>
void allocateTable(std::vector<T>& table, size_t size, const char* what) {
    MemoryContext step(nullptr, "allocating the %s of the joint problem (%zu entries)", what, size);
    table.assign(size, T());
}

}  // namespace

// ---------------------------------------------------------------- construction

PPIGLOBALALIGNMENT::PPIGLOBALALIGNMENT(char* tempName, char* pair, CParam* tables, Config* conf)
    : PPIALIGNMENT(tempName, pair, tables, conf), jointSolveFailed(false), stats{} {
    std::fill(coreContactRows, coreContactRows + MaxCoreSize, nullptr);
    std::fill(residueContactRows, residueContactRows + MAX_TEMPLATE_SIZE, nullptr);
    std::fill(jointCoreAlignment, jointCoreAlignment + MaxCoreSize, -1);
}

PPIGLOBALALIGNMENT::~PPIGLOBALALIGNMENT() = default;

void PPIGLOBALALIGNMENT::GetMethod(char* buffer) { strcpy(buffer, "global_pairwise"); }

DPALIGNMENT* PPIGLOBALALIGNMENT::ChainEngine(int k) {
    if (k != 0 && k != 1) return nullptr;
    // Initialize creates both chain engines as dynamic-programming engines.
    return static_cast<DPALIGNMENT*>(engines[k]);
}

// ---------------------------------------------------------------- joint set-up

void PPIGLOBALALIGNMENT::ReadTemplates() {
    const char* names[2] = {tempName1, tempName2};
    const char* loaded[2] = {"Template 1 loaded \n", "Template 2 loaded \n"};
    for (int k = 0; k < 2; ++k) {
        templates[k] = new PPITEMPLATE(names[k]);
        templates[k]->setConfig(config);
        templates[k]->Load();
        fputs(loaded[k], stderr);
    }
}

void PPIGLOBALALIGNMENT::MarkInterfaceResidues() {
    const int T0 = templates[0]->getTemplateSize();
    const int T1 = templates[1]->getTemplateSize();
    allocateTable(residueContact, static_cast<size_t>(std::max(T0, 0)) * std::max(T1, 0),
                  "residue contact matrix");
    std::fill(residueContactRows, residueContactRows + MAX_TEMPLATE_SIZE, nullptr);
    for (int r = 0; r < T0 && T1 > 0; ++r) residueContactRows[r] = residueContact.data() + static_cast<size_t>(r) * T1;

    for (TEMPLATE* t : templates)
        for (int r = 0; r < t->getTemplateSize(); ++r) t->SetResidueFlag(r, kOtherFlag);

    for (const _PPI& contact : contacts) {
        int r0, r1;
        ResolveContact(contact, &r0, &r1);
        if (r0 >= 0) templates[0]->SetResidueFlag(r0, kInterfaceFlag);
        if (r1 >= 0) {
            templates[1]->SetResidueFlag(r1, kInterfaceFlag);
            if (r0 >= 0) residueContactRows[r0][r1] = 1;
        }
    }
}

void PPIGLOBALALIGNMENT::CloseInterfaceGaps(TEMPLATE* temp) {
    const int T = temp->getTemplateSize();
    RESIDUE* res = temp->residues;
    for (int p = 1; p <= T - 2; ++p) {
        if (isInterface(res[p].flag) || !isInterface(res[p - 1].flag)) continue;
        if (isInterface(res[p + 1].flag) || (p + 2 < T && isInterface(res[p + 2].flag)))
            res[p].flag = kInterfaceFlag;
    }
}

void PPIGLOBALALIGNMENT::BuildCoreContactMatrix() {
    const int C0 = templates[0]->getCoreSize();
    const int C1 = templates[1]->getCoreSize();
    const int T0 = templates[0]->getTemplateSize();
    const int T1 = templates[1]->getTemplateSize();
    allocateTable(coreContact, static_cast<size_t>(std::max(C0, 0)) * std::max(C1, 0), "core contact matrix");
    std::fill(coreContactRows, coreContactRows + MaxCoreSize, nullptr);
    for (int c = 0; c < C0 && c < MaxCoreSize && C1 > 0; ++c)
        coreContactRows[c] = coreContact.data() + static_cast<size_t>(c) * C1;

    for (int r0 = 0; r0 < T0; ++r0) {
        const unsigned char* row = residueContactRows[r0];
        if (!row) continue;
        for (int r1 = 0; r1 < T1; ++r1) {
            if (!row[r1]) continue;
            const int c0 = templates[0]->CoreIndexByResIndex(r0);
            const int c1 = templates[1]->CoreIndexByResIndex(r1);
            if (c0 < 0 || c0 >= C0 || c1 < 0 || c1 >= C1) continue;
            coreContactRows[c0][c1] = 1;
            if (config->debug_level > 2) printf("PPIgraph: %d---%d\n", c0, c1);
        }
    }
    if (config->debug_level > 0)
        printf("total interaction edge number=%d\n",
               static_cast<int>(std::count(coreContact.begin(), coreContact.end(), 1)));
}

bool PPIGLOBALALIGNMENT::Initialize() {
    fputs("PPIGlobal initializing..", stderr);
    ReadQueries();
    ReadTemplates();
    MarkInterfaceResidues();
    for (TEMPLATE* t : templates) CloseInterfaceGaps(t);
    for (TEMPLATE* t : templates) {
        t->extractCore();
        t->calcLinks();
        t->calcContacts();
    }
    BuildCoreContactMatrix();

    bool ok = true;
    for (int k = 0; k < 2; ++k) {
        engines[k] = new DPALIGNMENT(templates[k], sequences[k], param);
        engines[k]->setConfig(config);
        MemoryContext step(engines[k]->Who().c_str(), "setting up the threading");
        if (!engines[k]->Initialize()) ok = false;
    }
    fputs("After initializing PPIglobal\n", stderr);
    return ok;
}

// ---------------------------------------------------------------- joint problem

bool PPIGLOBALALIGNMENT::CheckJointProblem() {
    const int C0 = templates[0] ? templates[0]->getCoreSize() : 0;
    const int C1 = templates[1] ? templates[1]->getCoreSize() : 0;
    if (C0 < 1 || C1 < 1) {
        fputs("coreSize is zero in interaction threading: \n", stderr);
        jointSolveFailed = true;
        return false;
    }
    if (C0 + C1 > MaxCoreSize) {
        fprintf(stderr, "please increase MaxCoreSize to at least %d\n", C0 + C1);
        jointSolveFailed = true;
        return false;
    }
    // A chain engine that refused to initialise has no placements to offer.
    for (int k = 0; k < 2; ++k) {
        DPALIGNMENT* e = ChainEngine(k);
        if (!e || e->initRefused) {
            fprintf(stderr, "chain engine %d was not initialized: no joint threading\n", k);
            jointSolveFailed = true;
            return false;
        }
    }
    return true;
}

void PPIGLOBALALIGNMENT::FillContactScores(int c0, int c1, float* matrix) {
    DPALIGNMENT* e0 = ChainEngine(0);
    DPALIGNMENT* e1 = ChainEngine(1);
    const int h0 = templates[0]->GetCoreHeadPosition(c0);
    const int h1 = templates[1]->GetCoreHeadPosition(c1);
    const int len0 = templates[0]->GetCoreLen(c0);
    const int len1 = templates[1]->GetCoreLen(c1);
    const int S0 = sequences[0]->length;
    const int S1 = sequences[1]->length;
    const int D0 = e0->domainSize[c0];
    const int D1 = e1->domainSize[c1];
    const float weight = config->weightPPI;

    // Residue offsets (q in core c0, o in core c1) of the listed contacts.
    std::vector<std::pair<int, int>> offsets;
    for (int q = 0; q < len0; ++q) {
        const unsigned char* row = residueContactRows[h0 + q];
        for (int o = 0; o < len1; ++o)
            if (row && row[h1 + o]) offsets.emplace_back(q, o);
    }

    const int* dom0 = e0->domain[c0].data();
    const int* dom1 = e1->domain[c1].data();
    long calls = 0;
    for (int k = 0; k < D0; ++k) {
        const int p0 = dom0[k];
        if (p0 < 0 || p0 >= S0) continue;
        float* row = matrix + static_cast<size_t>(k) * D1;
        for (int m = 0; m < D1; ++m) {
            const int p1 = dom1[m];
            if (p1 < 0 || p1 >= S1) continue;
            float sum = 0;
            for (const auto& qo : offsets) {
                // A placement near the query's end may reach past it: such residue
                // pairs have no query position to score.
                if (p0 + qo.first >= S0 || p1 + qo.second >= S1) continue;
                sum += PPIOf2Pos(h0 + qo.first, h1 + qo.second, p0 + qo.first, p1 + qo.second);
                ++calls;
            }
            row[m] = sum * weight;
        }
    }
    stats.contactScoreCalls += calls;
}

void PPIGLOBALALIGNMENT::BuildJointProblem() {
    const auto start = std::chrono::steady_clock::now();
    DPALIGNMENT* e[2] = {ChainEngine(0), ChainEngine(1)};
    const int C0 = templates[0]->getCoreSize();
    const int C1 = templates[1]->getCoreSize();
    const int N = C0 + C1;
    // Chain and chain core index of joint core j.
    auto chainOf = [C0](int j) { return j < C0 ? 0 : 1; };
    auto coreOf = [C0](int j) { return j < C0 ? j : j - C0; };

    joint.reset(new JointProblem());
    JointProblem& P = *joint;
    P.coreNum = N;
    P.cutoff = 9999;
    for (int a = 0; a < MaxCoreSize; ++a) {
        P.coreIndex[a] = 0;
        P.domainLU[a][0] = P.domainLU[a][1] = 0;
        P.domainSize[a] = 0;
        P.single[a] = nullptr;
        for (int b = 0; b < MaxCoreSize; ++b) {
            P.linkGraph[a][b] = 0;
            P.ranges[a][b][0] = P.ranges[a][b][1] = nullptr;
            P.pair[a][b] = nullptr;
        }
    }

    // Core index map (2), gap edges off (3).
    for (int j = 0; j < N; ++j) P.coreIndex[j] = j;
    templates[0]->deleteGapEdge();
    templates[1]->deleteGapEdge();

    // Joint core graph (4): contacting cores of different chains, consecutive
    // cores within each chain.
    stats = JointStats{};
    stats.coreNum = N;
    for (int c0 = 0; c0 < C0; ++c0)
        for (int c1 = 0; c1 < C1; ++c1)
            if (coreContactRows[c0][c1]) {
                P.linkGraph[c0][C0 + c1] = P.linkGraph[C0 + c1][c0] = 1;
                ++stats.contactPairs;
            }
    for (int j = 0; j + 1 < N; ++j) {
        if (j == C0 - 1) continue;  // last core of chain 0, first of chain 1: only by contact
        P.linkGraph[j][j + 1] = P.linkGraph[j + 1][j] = 1;
    }
    for (int a = 0; a < N; ++a)
        for (int b = a + 1; b < N; ++b)
            if (P.linkGraph[a][b]) ++stats.linkedPairs;

    // Domains (5).
    for (int j = 0; j < N; ++j) {
        const int D = e[chainOf(j)]->GetDomainSize(coreOf(j));
        P.domainSize[j] = D;
        P.domainLU[j][0] = 0;
        P.domainLU[j][1] = D;
    }

    // Core alignment ranges (6). Within a chain: the chain engine's own arrays.
    for (int k = 0; k < 2; ++k) {
        const int C = k == 0 ? C0 : C1;
        const int base = k == 0 ? 0 : C0;
        for (int a = 0; a < C; ++a)
            for (int b = 0; b < C; ++b) {
                if (a == b) continue;
                P.ranges[base + a][base + b][0] = e[k]->exportCoreAlignRanges(a, b, 0);
                P.ranges[base + a][base + b][1] = e[k]->exportCoreAlignRanges(a, b, 1);
            }
    }
    // Across the chains the range of a target core does not depend on the placement
    // of the source core: one constant low and one constant high array per target
    // core, shared by every source core of the other chain.
    int maxD[2] = {0, 0};
    for (int j = 0; j < N; ++j) maxD[chainOf(j)] = std::max(maxD[chainOf(j)], P.domainSize[j]);
    allocateTable(P.crossRangeMem, 2 * (static_cast<size_t>(C1) * maxD[0] + static_cast<size_t>(C0) * maxD[1]),
                  "core alignment ranges");
    int* next = P.crossRangeMem.data();
    // Range [low, high) of target core `core` of chain k, bounded through chain k's
    // boundary core (first core of chain 1, last core of chain 0).
    auto crossRange = [&](int k, int core, int* low, int* high) {
        const int boundary = k == 1 ? 0 : C0 - 1;
        const int D = e[k]->GetDomainSize(boundary);
        if (core == boundary) {
            *low = 0;
            *high = D;
            return;
        }
        const int* lows = e[k]->exportCoreAlignRanges(boundary, core, 0);
        const int* highs = e[k]->exportCoreAlignRanges(boundary, core, 1);
        if (D <= 0 || !lows || !highs) {
            *low = *high = 0;
            return;
        }
        *low = lows[0];
        *high = highs[D - 1];
    };
    for (int k = 0; k < 2; ++k) {
        const int C = k == 0 ? C0 : C1;
        const int base = k == 0 ? 0 : C0;
        const int sourceBase = k == 0 ? C0 : 0;    // cores of the other chain
        const int sourceCount = k == 0 ? C1 : C0;
        const int length = maxD[1 - k];            // longest source domain
        for (int c = 0; c < C; ++c) {
            int low, high;
            crossRange(k, c, &low, &high);
            int* lows = next;
            int* highs = next + length;
            next += 2 * static_cast<size_t>(length);
            std::fill(lows, lows + length, low);
            std::fill(highs, highs + length, high);
            for (int s = 0; s < sourceCount; ++s) {
                P.ranges[sourceBase + s][base + c][0] = lows;
                P.ranges[sourceBase + s][base + c][1] = highs;
            }
        }
    }

    // Single scores (7).
    size_t singleTotal = 0;
    for (int j = 0; j < N; ++j) singleTotal += static_cast<size_t>(P.domainSize[j]);
    allocateTable(P.singleMem, singleTotal, "single scores");
    float* single = P.singleMem.data();
    for (int j = 0; j < N; ++j) {
        P.single[j] = single;
        for (int i = 0; i < P.domainSize[j]; ++i)
            single[i] = e[chainOf(j)]->getAlignScore(coreOf(j), i)->weightedScore;
        single += P.domainSize[j];
    }
    if (config->UseEndGap) {
        const int first[2] = {0, C0};
        const int last[2] = {C0 - 1, N - 1};
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < P.domainSize[first[k]]; ++i) P.single[first[k]][i] += e[k]->getHeadGap(i);
            for (int i = 0; i < P.domainSize[last[k]]; ++i) P.single[last[k]][i] += e[k]->getTailGap(i);
        }
    }

    // Pair scores (8): inter-chain contact energies between contacting cores...
    P.contactScoreMem.reserve(static_cast<size_t>(stats.contactPairs));
    {
        // Every contact energy below is one of a listed residue contact: the pass
        // works out the weights of those residues and the priors once.
        const int T0 = templates[0]->getTemplateSize();
        const int T1 = templates[1]->getTemplateSize();
        std::vector<char> contactResidues[2] = {std::vector<char>(static_cast<size_t>(std::max(T0, 0)), 0),
                                                std::vector<char>(static_cast<size_t>(std::max(T1, 0)), 0)};
        for (int r0 = 0; r0 < T0; ++r0) {
            const unsigned char* row = residueContactRows[r0];
            for (int r1 = 0; row && r1 < T1; ++r1)
                if (row[r1]) contactResidues[0][static_cast<size_t>(r0)] = contactResidues[1][static_cast<size_t>(r1)] = 1;
        }
        ContactPass pass(*this, contactResidues);
        // One line per contact energy on standard error: buffered by the program.
        StderrBuffer::Region buffered;
        for (int c0 = 0; c0 < C0; ++c0)
            for (int c1 = 0; c1 < C1; ++c1) {
                if (!coreContactRows[c0][c1]) continue;
                const size_t cells = static_cast<size_t>(P.domainSize[c0]) * P.domainSize[C0 + c1];
                P.contactScoreMem.emplace_back();
                allocateTable(P.contactScoreMem.back(), cells, "inter-chain contact scores");
                stats.pairEntries += static_cast<long>(cells);
                FillContactScores(c0, c1, P.contactScoreMem.back().data());
                P.pair[c0][C0 + c1] = P.contactScoreMem.back().data();
            }
    }
    // ...and the gap scores of consecutive cores within each chain, the chain
    // engine's own matrices (same layout: entry (k, m) at k x D(c + 1) + m).
    for (int k = 0; k < 2; ++k) {
        const int C = k == 0 ? C0 : C1;
        const int base = k == 0 ? 0 : C0;
        for (int c = 0; c + 1 < C; ++c) P.pair[base + c][base + c + 1] = e[k]->getGapMatrix(c);
    }

    // Gap edges back on (9).
    templates[0]->addGapEdge();
    templates[1]->addGapEdge();

    // Joint core graph on standard output (10).
    if (config->debug_level > 1) {
        for (int a = 0; a < N; ++a) {
            for (int b = 0; b < N; ++b) printf("%d ", P.linkGraph[a][b]);
            printf("\n");
        }
    }
    stats.buildSeconds = secondsSince(start);
}

void PPIGLOBALALIGNMENT::SolveJointProblem() {
    const auto start = std::chrono::steady_clock::now();
    JointProblem& P = *joint;
    std::unique_ptr<MIP4> mip(new MIP4());
    mip->config = config;
    mip->SetLabel(ModeName(), templateName, queryPair);
    // The joint model of both chains is the largest the system solves: its solve
    // runs in huge pages (see MIP4::LargeModelHeap).
    mip->largeModelHeap = MIP4::LargeModelHeap::HugePages;
    // Only the chosen placements are read, not the joint objective.
    mip->scoreRead = false;
    mip->InitializeGraph(P.coreIndex, P.coreNum);
    mip->MapDomainSize(P.domainSize);
    mip->MapScore(P.single, P.pair);
    mip->MapCoreAlignRanges(P.ranges);
    mip->MapLinkGraph(P.linkGraph);
    mip->MapCutoff(&P.cutoff);
    mip->MapDomainBoundary(P.domainLU);
    mip->Initialize();
    stats.xColumns = mip->x_variable_num;
    stats.yColumns = mip->y_variable_num;
    stats.rows = mip->maxRowNum;
    stats.coefficients = mip->maxConstraintCoeffNum;
    // The inter-chain contact scores are read only into the model: once it holds
    // them they are released, before the solver makes its own copies. The single
    // scores and the within-chain gap scores stay, for each chain's share below.
    const int C0 = templates[0]->getCoreSize();
    mip->scoresCopied = [&P, C0]() {
        for (int c0 = 0; c0 < C0; ++c0)
            for (int j = C0; j < P.coreNum; ++j) P.pair[c0][j] = nullptr;
        std::vector<std::vector<float>>().swap(P.contactScoreMem);
    };
    mip->Solve();
    if (!mip->GetAlignment(jointCoreAlignment)) {
        jointSolveFailed = true;
        std::fill(jointCoreAlignment, jointCoreAlignment + MaxCoreSize, -1);
    } else {
        // Each chain's part of the joint objective (its single scores with end gaps
        // and its gap scores; the inter-chain contact energies belong to both) is
        // the final alignment score its final-result line reports.
        for (int k = 0; k < 2; ++k) {
            const int first = k == 0 ? 0 : C0, end = k == 0 ? C0 : P.coreNum;
            double sum = 0;
            for (int j = first; j < end; ++j) {
                sum += P.single[j][jointCoreAlignment[j]];
                if (j + 1 < end && P.pair[j][j + 1])
                    sum += P.pair[j][j + 1][static_cast<size_t>(jointCoreAlignment[j]) * P.domainSize[j + 1] +
                                            jointCoreAlignment[j + 1]];
            }
            engines[k]->finalAlignScore = static_cast<float>(sum);
        }
    }
    stats.solveSeconds = secondsSince(start);
}

void PPIGLOBALALIGNMENT::FreeJointProblem() { joint.reset(); }

bool PPIGLOBALALIGNMENT::Thread() {
    jointSolveFailed = false;
    std::fill(jointCoreAlignment, jointCoreAlignment + MaxCoreSize, -1);
    if (!CheckJointProblem()) return false;
    {
        MemoryContext step(nullptr, "building the joint problem of %d cores",
                           templates[0]->getCoreSize() + templates[1]->getCoreSize());
        BuildJointProblem();
    }
    SolveJointProblem();
    FreeJointProblem();
    return true;
}

bool PPIGLOBALALIGNMENT::HasJointSolution() {
    if (jointSolveFailed || !templates[0] || !templates[1]) return false;
    DPALIGNMENT* e[2] = {ChainEngine(0), ChainEngine(1)};
    if (!e[0] || !e[1] || e[0]->initRefused || e[1]->initRefused) return false;
    const int C0 = templates[0]->getCoreSize();
    const int C1 = templates[1]->getCoreSize();
    if (C0 < 1 || C1 < 1 || C0 + C1 > MaxCoreSize) return false;
    for (int j = 0; j < C0 + C1; ++j) {
        const int k = jointCoreAlignment[j];
        if (k < 0 || k >= (j < C0 ? e[0]->GetDomainSize(j) : e[1]->GetDomainSize(j - C0))) return false;
    }
    return true;
}

// ---------------------------------------------------------------- post-threading

void PPIGLOBALALIGNMENT::MarkChainEnginesFailed() {
    for (int k = 0; k < 2; ++k)
        if (DPALIGNMENT* e = ChainEngine(k)) {
            e->SetCoreAlignment(nullptr);
            e->finalAlignScore = ALIGNMENT::INF;
        }
}

bool PPIGLOBALALIGNMENT::PostThread(bool computeAccuracy, char* outputFile) {
    bool solved = HasJointSolution();
    if (solved) {
        const int C0 = templates[0]->getCoreSize();
        ChainEngine(0)->SetCoreAlignment(jointCoreAlignment);
        ChainEngine(1)->SetCoreAlignment(jointCoreAlignment + C0);
        solved = !engines[0]->noValidAlignment && !engines[1]->noValidAlignment;
    }
    if (!solved) MarkChainEnginesFailed();

    for (ALIGNMENT* e : engines)
        if (e) {
            MemoryContext step(e->Who().c_str(), "scoring the alignment and writing its results");
            e->PostThread(computeAccuracy, outputFile);
        }

    interfacialEnergy = 0;
    zscore[0] = zscore[1] = 0;
    if (solved) {
        interfacialEnergy = CalcInterfacialEnergy();
        // Re-score each chain's final alignment as a residue-level alignment: both
        // re-scoring engines are created and initialised, then given their chain's
        // alignment, then post-processed, engine 0 before engine 1 at each step.
        // Each writes its own result records and gives its chain's z-score.
        std::unique_ptr<NoCoreALIGNMENT> rescore[2];
        for (int k = 0; k < 2; ++k) {
            rescore[k].reset(new NoCoreALIGNMENT(templates[k], sequences[k], param));
            rescore[k]->setConfig(config);
            MemoryContext step(rescore[k]->Who().c_str(), "setting up the re-scoring");
            rescore[k]->Initialize();
        }
        for (int k = 0; k < 2; ++k) {
            rescore[k]->SetTemp2SeqMapping(engines[k]->temp2seq, templates[k]->getTemplateSize());
            rescore[k]->SetSeq2TempMapping(engines[k]->seq2temp, sequences[k]->length);
        }
        for (int k = 0; k < 2; ++k) {
            MemoryContext step(rescore[k]->Who().c_str(), "re-scoring the alignment and writing its results");
            rescore[k]->PostThread(false, nullptr);
        }
        for (int k = 0; k < 2; ++k) zscore[k] = rescore[k]->noValidAlignment ? 0.0f : rescore[k]->alignRes.zscore;
    }

    if (computeAccuracy) WriteAlignmentAccuracy(outputFile);
    WriteResults();
    return true;
}

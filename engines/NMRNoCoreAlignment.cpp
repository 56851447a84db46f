/*
 * Restraint energy of query position pairs placed on template residues, shared with the
 * integer-programming engine; the residue-level engine threads as its base does, then adds this
 * energy of its alignment to the score record.
 */
#include "NMRNoCoreAlignment.h"

#include <cstdlib>

#include "NMRseq.h"
#include "template.h"

float restraintTemplateEnergy(TEMPLATE* temp, int u, int v) {
    if (std::abs(u - v) <= 4) return 0;
    const float d = temp->DistOf2AAs(u, v, 1);
    if (d <= 7.0f) return -1;
    // Linear ramp from -1 at 7.0 up to 0 at 7.5: for example, d = 7.2 gives 2 x (-0.3) = -0.6.
    if (d < 7.5f) return 2 * (d - 7.5f);
    return 0;
}

float restraintPairEnergy(TEMPLATE* temp, const NMRSEQUENCE* query, int a, int b, int u, int v) {
    if (std::abs(u - v) <= 4) return 0;
    if (!query->HasRestraint(a, b)) return 0;
    return restraintTemplateEnergy(temp, u, v);
}

NMRNoCoreALIGNMENT::NMRNoCoreALIGNMENT(TEMPLATE* templ, NMRSEQUENCE* query, CParam* tables)
    : NoCoreALIGNMENT(templ, query, tables) {}

NMRNoCoreALIGNMENT::~NMRNoCoreALIGNMENT() = default;

const char* NMRNoCoreALIGNMENT::GetClassName() { return "NMRNoCoreALIGNMENT"; }

void NMRNoCoreALIGNMENT::GetMethod(char* buffer) {
    NoCoreALIGNMENT::GetMethod(buffer);
    AppendMethod(buffer, "+NMRextra");
}

NMRSEQUENCE* NMRNoCoreALIGNMENT::nmrSeq() const { return static_cast<NMRSEQUENCE*>(seq); }

float NMRNoCoreALIGNMENT::NMRScoreOf2Pos(int a, int b, int u, int v) {
    return restraintPairEnergy(temp, nmrSeq(), a, b, u, v);
}

void NMRNoCoreALIGNMENT::CalcDetailedAlignScore() {
    NoCoreALIGNMENT::CalcDetailedAlignScore();
    // Only restrained pairs can score; they are visited in ascending (a, b) order,
    // the order of a scan over all pairs a < b.
    float energy = 0;
    for (const auto& pair : nmrSeq()->RestrainedPairs()) {
        const int a = pair.first, b = pair.second;
        const int u = seq2temp[a], v = seq2temp[b];
        // Pairs with an unaligned position are skipped, and so are pairs whose template residue v
        // is not more than 4 past u.
        if (u < 0 || v < 0 || v - u <= 4) continue;
        energy += NMRScoreOf2Pos(a, b, u, v);
    }
    alignRes.restraintEnergy = energy;
}

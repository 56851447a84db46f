// The residue-level engine for a query that carries distance restraints: it threads
// exactly like NoCoreALIGNMENT and, in its score record, also reports the restraint
// energy of its alignment (the total energy is left unchanged).
//
// The restraint energy of two query positions a and b placed on template residues
// u and v is shared by both restraint engines: 0 when the residues are 4 or fewer
// apart in the template or when no restraint joins a and b; otherwise, with d the
// C-alpha distance of u and v, -1 for d <= 7.0, 2 x (d - 7.5) for 7.0 < d < 7.5
// and 0 from 7.5 on. Only the existence of a restraint counts, not its kind or bounds.
#pragma once

#include "NoCoreAlignment.h"

class NMRSEQUENCE;

// Template part of the restraint energy of residues u and v: 0 when |u - v| <= 4,
// otherwise by their C-alpha distance as above.
float restraintTemplateEnergy(TEMPLATE* temp, int u, int v);
// Restraint energy of query positions a, b on template residues u, v.
float restraintPairEnergy(TEMPLATE* temp, const NMRSEQUENCE* query, int a, int b, int u, int v);

class NMRNoCoreALIGNMENT : public NoCoreALIGNMENT {
public:
    NMRNoCoreALIGNMENT(TEMPLATE* temp, NMRSEQUENCE* seq, CParam* param);
    ~NMRNoCoreALIGNMENT() override;

    // ---- virtual operations ----
    const char* GetClassName() override;          // 4
    // The NoCoreALIGNMENT descriptor followed by "+NMRextra".
    void GetMethod(char* buffer) override;        // 5
    // NoCoreALIGNMENT's score record, then its restraint energy (unweighted; the
    // total energy does not include it).
    void CalcDetailedAlignScore() override;       // 6

    // Restraint energy of query positions a, b on template residues u, v.
    float NMRScoreOf2Pos(int a, int b, int u, int v);

    // The restraint query this engine threads (the base's query pointer).
    NMRSEQUENCE* nmrSeq() const;
};

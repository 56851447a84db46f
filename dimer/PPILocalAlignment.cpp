// Local mode of the dimer threader.
#include "PPILocalAlignment.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "DPalignment.h"
#include "IPalignment.h"
#include "NoCoreAlignment.h"
#include "alignment.h"
#include "config.h"
#include "outOfMemory.h"
#include "seq.h"
#include "template.h"

// The name is copied through snprintf, so a longer one is cut to fit the field and always ends in
// a terminator; a null name selects "nc".
PPILOCALALIGNMENT::PPILOCALALIGNMENT(char* tempName, char* pair, CParam* tables, Config* conf,
                                     const char* algorithmName)
    : PPIALIGNMENT(tempName, pair, tables, conf), algorithm{} {
    snprintf(algorithm, sizeof algorithm, "%s", algorithmName ? algorithmName : "nc");
}

PPILOCALALIGNMENT::~PPILOCALALIGNMENT() = default;

void PPILOCALALIGNMENT::GetMethod(char* buffer) { strcpy(buffer, "localPPI"); }

ALIGNMENT* PPILOCALALIGNMENT::CreateEngine(TEMPLATE* temp, SEQUENCE* seq) {
    // Matching ignores case, so "NC" or "Np" select the same engines; any other text, including an
    // empty one, falls through to the integer-program engine.
    if (strcasecmp(algorithm, "nc") == 0) return new NoCoreALIGNMENT(temp, seq, param);
    if (strcasecmp(algorithm, "np") == 0) return new DPALIGNMENT(temp, seq, param);
    return new IPALIGNMENT(temp, seq, param);
}

bool PPILOCALALIGNMENT::Initialize() {
    ReadQueries();
    const char* templateNames[2] = {tempName1, tempName2};
    const char* loaded[2] = {"Template 1 loaded\n", "template 2 loaded\n"};
    for (int k = 0; k < 2; ++k) {
        templates[k] = new TEMPLATE(templateNames[k]);
        templates[k]->setConfig(config);
        templates[k]->getContent();
        fputs(loaded[k], stderr);
    }
    // Engine k pairs chain template k with query k, so ReadQueries must already have filled both
    // sequences.
    for (int k = 0; k < 2; ++k) engines[k] = CreateEngine(templates[k], sequences[k]);
    bool ok = true;
    // Both engines are initialised even after one fails, so each reports its own problems; the
    // MemoryContext names the engine and the step for any memory report raised inside.
    for (ALIGNMENT* e : engines) {
        e->setConfig(config);
        MemoryContext step(e->Who().c_str(), "setting up the threading");
        if (!e->Initialize()) ok = false;
    }
    return ok;
}

bool PPILOCALALIGNMENT::Thread() {
    bool ok = true;
    for (ALIGNMENT* e : engines) {
        // An engine left null is skipped rather than counted as a failure.
        if (!e) continue;
        MemoryContext step(e->Who().c_str(), "threading");
        if (!e->Thread()) ok = false;
    }
    return ok;
}

bool PPILOCALALIGNMENT::PostThread(bool computeAccuracy, char* outputFile) {
    bool ok = true;
    for (ALIGNMENT* e : engines) {
        if (!e) continue;
        MemoryContext step(e->Who().c_str(), "scoring the alignment and writing its results");
        if (!e->PostThread(computeAccuracy, outputFile)) ok = false;
    }
    // When either engine's post-processing fails, nothing of the dimer is computed or written: no
    // energy, no z-scores, no result lines.
    if (!ok) return false;

    fputs("Calculating Interfacial Energy\n", stderr);
    // The energy reads both engines' final alignments through AlignedPosition, so it has to follow
    // both PostThread calls.
    interfacialEnergy = CalcInterfacialEnergy();

    fputs("Calculating Z scores\n", stderr);
    for (int k = 0; k < 2; ++k) zscore[k] = EngineZScore(k);

    if (computeAccuracy) WriteAlignmentAccuracy(outputFile);
    WriteResults();
    return true;
}

// Local mode of the dimer threader: each chain is threaded on its own, query 0 onto
// chain template 0 and query 1 onto chain template 1, by two chain engines of the
// kind named by the algorithm ("nc" residue level, "np" core dynamic programming,
// anything else the integer program); the interface is scored afterwards by the
// interfacial energy over the two final alignments.
#pragma once

#include "PPIalignment.h"

class PPILOCALALIGNMENT : public PPIALIGNMENT {
public:
    // The algorithm text is copied (at most 31 characters); null means "nc".
    PPILOCALALIGNMENT(char* templateName, char* queryPair, CParam* param, Config* config,
                      const char* algorithm);
    ~PPILOCALALIGNMENT() override;

    // ---- virtual operations, in slot order ----
    // Reads both queries, then both chain templates, creates and initialises the two
    // chain engines; true only when both initialised.
    bool Initialize() override;                                          // 0
    // Threads both chains; true only when both engines report success.
    bool Thread() override;                                              // 1
    // Post-processes both engines (their result lines and final-result lines), then
    // the interfacial energy, the z-scores, with -r the accuracy line, and the dimer
    // result line.
    bool PostThread(bool computeAccuracy, char* outputFile) override;    // 2
    // "localPPI".
    void GetMethod(char* buffer) override;                               // 3
    const char* ModeName() override { return "local mode"; }

    // Creates one chain engine of the configured kind.
    ALIGNMENT* CreateEngine(TEMPLATE* temp, SEQUENCE* seq);

    char algorithm[MAX_NAME_LEN + 1];
};

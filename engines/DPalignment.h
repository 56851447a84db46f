// The core dynamic-programming engine ("np"): chooses one placement per core by a
// dynamic programme along the chain of cores. Each core is scored at each placement
// without pair terms between cores; consecutive cores are joined by the loop gap
// scores and may only take placements their core alignment ranges allow.
#pragma once

#include <vector>

#include "CoreAlignment.h"

class DPALIGNMENT : public CoreALIGNMENT {
public:
    DPALIGNMENT(TEMPLATE* temp, SEQUENCE* seq, CParam* param) : CoreALIGNMENT(temp, seq, param) {}

    // ---- virtual operations, in slot order ----
    bool Thread() override;                                                // 1
    const char* GetClassName() override;                                   // 4
    void GetMethod(char* buffer) override;                                 // 5
    float verifyAlignResult() override;                                    // 6
    void alignOneCore(int core, int position, ALIGNSCORE* record) override;  // 7

    // One entry of the core DP table: the best score of a chain of placements of
    // cores 0..c ending with core c at a domain index, and the domain index of core
    // c - 1 on that chain (-1 for none).
    struct Cell {
        float score;
        int back;
    };
    // Table column of core c, one cell per domain index (sized by Thread from the
    // domains before the programme runs).
    std::vector<Cell> table[MAX_CORES];
};

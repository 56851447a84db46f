// A threading world with cores for the core-engine tests: the in-memory world of
// the engine tests plus cores placed by hand and a DPALIGNMENT over them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DPalignment.h"
#include "engine_fixture.h"

namespace coretest {

using enginetest::World;

// A world with cores: the residues of each core become helix residues of that core.
struct CoreWorld : World {
    std::unique_ptr<DPALIGNMENT> engine;

    CoreWorld(const std::string& templateLetters, const std::string& queryLetters,
              const std::vector<std::pair<int, int>>& cores, const char* name = "1abcA")
        : World(templateLetters, queryLetters, name) {
        config->MaxLoopSize = 25;
        config->FitFilter = false;
        config->SSFilter = false;
        config->LoopFinder = false;
        config->UseEndGap = true;
        config->UseSpecialEndGap = false;
        config->CalcZScore = false;
        config->weightGapPenalty = 1;
        for (const auto& c : cores) addCore(c.first, c.second);
        engine.reset(new DPALIGNMENT(temp, seq, param));
        engine->setConfig(config);
    }

    void addCore(int head, int tail) {
        CORE& c = temp->cores[temp->coreSize];
        c.head = static_cast<short>(head);
        c.tail = static_cast<short>(tail);
        c.length = static_cast<short>(tail - head + 1);
        c.minLoopLen = 0;
        c.type = 0;
        for (int t = head; t <= tail; ++t) {
            temp->residues[t].coreIndex = static_cast<short>(temp->coreSize);
            temp->residues[t].ss = 0;
        }
        ++temp->coreSize;
    }

    // Gives core c exactly these placements, with zero records.
    void setDomain(int c, const std::vector<int>& positions) {
        engine->domain[c] = positions;
        engine->domainSize[c] = static_cast<int>(positions.size());
        engine->alignScore[c].assign(positions.size(), ALIGNSCORE{});
    }

    // Domain index of query position p in core c (-1 when absent).
    int indexOf(int c, int p) const {
        const std::vector<int>& d = engine->domain[c];
        for (size_t i = 0; i < d.size(); ++i)
            if (d[i] == p) return static_cast<int>(i);
        return -1;
    }

    // Range of core b compatible with placement i of core a, as stored.
    std::pair<int, int> stored(int a, int b, int i) const {
        return {engine->coreAlignRanges[a][b][0][i], engine->coreAlignRanges[a][b][1][i]};
    }
};


// The error log without the configuration's own warning about a missing
// configuration file.
inline std::string engineLog(const World& w) {
    std::string out;
    for (const std::string& line : qtest::splitLines(w.errorLog()))
        if (!line.empty() && line.rfind("WARNING:configuration file", 0) != 0) out += line + "\n";
    return out;
}

}  // namespace coretest

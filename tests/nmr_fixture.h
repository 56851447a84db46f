// The in-memory threading world of the engine tests with a restraint query in
// place of the plain one.
#pragma once

#include <cstring>
#include <string>

#include "NMRseq.h"
#include "engine_fixture.h"

namespace nmrtest {

// A template of 30 residues and a restraint query of 30 residues (one-hot
// profile) whose restraints are read from the given text.
struct NMRWorld : enginetest::World {
    NMRSEQUENCE* nmr = nullptr;
    explicit NMRWorld(const std::string& restraints) : World(std::string(30, 'A'), std::string(30, 'A')) {
        nmr = new NMRSEQUENCE("query");
        nmr->config = config;
        nmr->length = seq->length;
        memcpy(nmr->letters, seq->letters, sizeof nmr->letters);
        memcpy(nmr->residueCodes, seq->residueCodes, sizeof nmr->residueCodes);
        nmr->pspTable = new short[30 * 21]();
        for (int q = 0; q < 30; ++q) {
            nmr->pspRows[q] = nmr->pspTable + q * 21;
            nmr->pspRows[q][nmr->residueCodes[q]] = 100;
        }
        delete seq;
        seq = nmr;
        qtest::writeFile(dir.file("query.bond"), restraints);
        EXPECT_TRUE(nmr->LoadNMRInfo(dir.file("query.bond").c_str()));
    }
};

}  // namespace nmrtest

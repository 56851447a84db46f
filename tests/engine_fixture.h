// A small threading world built in memory for the engine tests: a configuration
// in a fresh working directory, empty scoring tables (all marked loaded), a
// template whose residues the test sets, and a query with a one-hot profile.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "config_fixture.h"
#include "param.h"
#include "predSecStr.h"
#include "seq.h"
#include "template.h"
#include "test_support.h"
#include "util.h"

namespace enginetest {

struct World {
    qtest::TempDir dir;  // first: the working directory outlives everything below
    Config* config = nullptr;
    CParam* param = nullptr;
    TEMPLATE* temp = nullptr;
    SEQUENCE* seq = nullptr;

    // A template of the given residue letters (flag 4, coil, accessibility class 0,
    // residue numbers from 1) and a query of the given letters.
    World(const std::string& templateLetters, const std::string& queryLetters,
          const char* templateName = "1abcA") {
        config = qtest::configuredConfig(dir.path()).release();
        ::config = config;
        config->debug_level = 0;
        config->UsePSM = false;
        config->UseSS = false;
        config->UseContactCapacity = false;
        config->Use3D1D = false;
        config->UseVolume = false;
        config->NoSolventType = false;
        config->UseDistanceDependentContact = false;
        config->CalcStrictZScore = false;
        config->OutputBackbone = false;
        config->ThreadXMLFile.clear();
        config->ProcessID.clear();
        setWeights(0, 0, 0);
        config->AlignmentType = 1;

        param = new CParam();
        param->config = config;
        param->singletonLoaded = param->mutationLoaded = param->pairLoaded = true;
        param->contactCapacityLoaded = param->solventLoaded = param->scores3D1DLoaded = true;

        temp = new TEMPLATE(templateName);
        temp->setConfig(config);
        temp->templateSize = static_cast<int>(templateLetters.size());
        for (int t = 0; t < temp->templateSize; ++t) {
            RESIDUE& r = temp->residues[t];
            r.flag = 4;
            r.letter = toupper(static_cast<unsigned char>(templateLetters[t]));
            r.aa = static_cast<short>(residueCode(templateLetters[t]));
            r.resNo = t + 1;
            r.ss = 2;
            r.accClass = 0;
            r.coreIndex = -1;
        }
        temp->psm = new float[templateLetters.size() * 21 + 1]();
        for (int t = 0; t < temp->templateSize; ++t) temp->psmRows[t] = temp->psm + t * 21;

        seq = new SEQUENCE("query");
        seq->config = config;
        seq->length = static_cast<int>(queryLetters.size());
        for (int q = 0; q < seq->length; ++q) {
            seq->letters[q] = static_cast<char>(toupper(static_cast<unsigned char>(queryLetters[q])));
            seq->residueCodes[q] = residueCode(queryLetters[q]);
        }
        seq->letters[seq->length] = '\0';
        seq->pspTable = new short[queryLetters.size() * 21 + 1]();
        for (int q = 0; q < seq->length; ++q) {
            seq->pspRows[q] = seq->pspTable + q * 21;
            seq->pspRows[q][seq->residueCodes[q]] = 100;
        }
    }

    ~World() {
        delete seq;
        delete temp;
        delete param;
        config->closeLogFile();
        ::config = nullptr;
        delete config;
    }

    // weightLoopGap sets the gap open (10.8 x) and extension (0.6 x) penalties.
    void setWeights(float mutation, float singleton, float loopGap) {
        config->weightMutation = mutation;
        config->weightSingleton = singleton;
        config->weightLoopGap = loopGap;
        config->GapOpen = 10.8f * loopGap;
        config->GapExtend = 0.6f * loopGap;
        config->weightPair = 0;
        config->weightSStruct = 0;
        config->weightContactCapacity = 0;
        config->weightStructureInterface = 0;
        config->weightPPI = 0;
        config->weightInterfaceGap = 0;
    }

    // Replaces the profile row of q by the given (letter, percentage) entries.
    void setProfile(int q, const std::vector<std::pair<char, int>>& entries) {
        short* row = seq->pspRows[q];
        for (int i = 0; i < 21; ++i) row[i] = 0;
        for (const auto& e : entries) row[residueCode(e.first)] = static_cast<short>(e.second);
    }

    // Gives the query a prediction with the given state letters; every position
    // has the probabilities helix 6, strand 3, coil 1 unless set otherwise.
    PredSecStr* addPrediction(const std::string& letters) {
        seq->prediction = new PredSecStr(seq);
        for (int q = 0; q < seq->length; ++q) {
            seq->prediction->predSS[q] = q < static_cast<int>(letters.size()) ? letters[q] : 'C';
            seq->prediction->predSSProb[q][0] = 6;
            seq->prediction->predSSProb[q][1] = 3;
            seq->prediction->predSSProb[q][2] = 1;
        }
        return seq->prediction;
    }

    void makeInterface(int t, const char* letters, const char* ssLetters, float acc) {
        RESIDUE& r = temp->residues[t];
        r.interfaceFlag = 1;
        snprintf(r.interfaceAA, sizeof r.interfaceAA, "%s", letters);
        snprintf(r.interfaceSS, sizeof r.interfaceSS, "%s", ssLetters);
        r.interfaceAcc = acc;
    }

    void addContact(int i, int j, float dist) {
        temp->contacts[temp->contactNum++] = CONTACT{i, j, dist};
    }

    std::string errorLog() const { return qtest::readFile(dir.file("Corvanth_error.log")); }
};

}  // namespace enginetest

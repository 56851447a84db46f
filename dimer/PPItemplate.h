// The structure template of global mode: a template whose cores are the interface
// segments of the chain (runs of residues whose flag marks them as interface
// residues) instead of its helices and strands.
#pragma once

#include "template.h"

class PPITEMPLATE : public TEMPLATE {
public:
    explicit PPITEMPLATE(const char* name);
    ~PPITEMPLATE() override;

    // Turns each run of interface residues (flag 5 or more), together with the
    // residue after it when the run does not reach the template's end, into one
    // core of type 2; stores and returns the number of cores.
    int extractCore() override;
};

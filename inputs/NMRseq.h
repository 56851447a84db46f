// A query that also carries distance restraints between pairs of its residues
// (NMR-style lower and upper bounds between C-alpha or C-beta atoms), read from the
// query's restraint file "<SeqBondPath>/<name>.bond". The restraint engines ask it
// whether two query positions are restrained.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "seq.h"

// One distance restraint between two query positions (counted from 0).
struct RESTRAINT {
    int kind;            // 1 CB-CB, 2 CA-CA, 4 one CA and one CB
    int firstResidue;    // the smaller residue number
    int secondResidue;   // the larger residue number (equal numbers keep file order)
    char firstLetter;    // first character of the residue word of firstResidue
    char secondLetter;   // first character of the residue word of secondResidue
    float lowerBound;    // least distance
    float upperBound;    // greatest distance
};

class NMRSEQUENCE : public SEQUENCE {
public:
    explicit NMRSEQUENCE(const char* name);
    ~NMRSEQUENCE() override;

    // Reads the query like SEQUENCE::getContent, then the restraint file
    // "<SeqBondPath>/<name>.bond"; a query without restraint file has no restraints.
    void getContent() override;

    // Reads a restraint file and rebuilds the restraint list and the pair lookup.
    // False for a null path or a file that cannot be opened (with a message on
    // standard error); true otherwise.
    bool LoadNMRInfo(const char* path);

    // The restraints between positions a and b in either order, without copying;
    // empty when a or b lies outside [0, length) or a equals b. The reference stays
    // valid until the restraints are read again.
    const std::vector<RESTRAINT>& GetRestraints(int a, int b) const;
    // True when at least one restraint joins positions a and b (same rules).
    bool HasRestraint(int a, int b) const;

    // The distinct restrained position pairs (a < b, both inside the query), in
    // ascending order of a, then b: the pairs with a non-empty GetRestraints.
    const std::vector<std::pair<int, int>>& RestrainedPairs() const { return restrainedPairs; }

    // ---- fields ----
    std::vector<RESTRAINT> restraintList;  // every accepted restraint, in file order

private:
    // Restraints of each restrained pair (i < j, both in [0, length)), keyed by the pair.
    std::unordered_map<uint64_t, std::vector<RESTRAINT>> restraintMatrix;
    std::vector<std::pair<int, int>> restrainedPairs;

    static uint64_t pairKey(int i, int j) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(i)) << 32) | static_cast<uint32_t>(j);
    }
    // Rebuilds the pair lookup from the restraint list for the current length.
    void buildRestraintMatrix();
};

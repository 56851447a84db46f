// Cut trees, hyper edges and the compressed graph of a template's cores, with the
// cut-tree line format (TREE and ANCHOR lines) and the ".compress" file.
#pragma once

#include <cstdio>
#include <string>

#include "polytime.h"

// Capacity of every core list, anchor list, tree and hyper-edge list.
constexpr int PTREE_MAX = 90;

// One node of a cut tree. A leaf (depth 0) stands for its core lCore; it has no
// children, or (as read from a file) refers to itself as both children.
struct _PTREENODE {
    short lCore;                   // first core of the node's range
    short rCore;                   // last core of the range
    short depth;                   // 0 for a leaf, above 0 for an inner node
    unsigned short id;             // number of the node in its tree
    short anchors[PTREE_MAX];      // anchor cores; the first anchorNum are in use
    short anchorNum;               // 0..90
    _PTREENODE* lchild;            // children: nodes of the same tree, or null
    _PTREENODE* rchild;
};

// One cut tree: the root is nodes[0]; child pointers point into the same nodes.
// A tree holds pointers into itself, so a byte copy of a tree refers to the nodes
// of the original.
struct _PTREE {
    _PTREENODE nodes[PTREE_MAX];
    int nodeNum;
};

// One hyper edge: a set of cores.
struct _HypeEdge {
    int edge_nodes[PTREE_MAX];
    int node_num;
};

// Writes the subtree of node in pre-order as TREE lines, each followed by an ANCHOR
// line when the node has anchors (which are sorted ascending in place first).
// A null node writes nothing.
void OutputPTree(FILE* file, _PTREENODE* node);

// Sorts the first n values ascending in place.
void gsort(short* values, int n);

// Reads one TREE line's numbers (after the four-letter word, in any case: skipped id,
// depth, anchorNum, lCore, rCore, lchild position, rchild position) into the next
// free node of tree: id := its position, children := the nodes at the read
// positions, so a leaf written with its own id refers to itself. Missing numbers
// read as 0 and missing child positions as absent; child positions outside 0..89
// become absent (null); anchorNum is clamped to 0..90 and a negative depth to 0.
// The anchors are left as they are. A tree that already holds 90 nodes is fatal,
// naming file and line. Returns the new node.
_PTREENODE* ReadPTreeLine(_PTREE* tree, const char* line, const char* file, int lineNo);
// Reads the anchors of node from an ANCHOR line: anchor i is the (i+1)-th number
// after the six-letter word; an absent number leaves that anchor as it was. Not sorted.
void ReadPTreeAnchors(_PTREENODE* node, const char* line);
// Ends the reading of a tree: children that refer to positions beyond the nodes read
// become absent, and a cycle below the root (a node its own descendant, so the tree
// would be endlessly deep), a node that is a child more than once (of two parents, or
// both children of one node) or a depth above 90 is fatal, naming file and line.
void FinishPTree(_PTREE* tree, const char* file, int lineNo);

// The object holds 90 trees inline (about 1.7 MB): create it with new, not on the stack.
class CompressedGraph {
public:
    CompressedGraph();
    ~CompressedGraph() {}
    // The trees point into the object itself, so it is not copied.
    CompressedGraph(const CompressedGraph&) = delete;
    CompressedGraph& operator=(const CompressedGraph&) = delete;

    // Counts to 0; names and trees stay.
    void Reset();
    // Directory prefix of file names, used as it stands (no "/" added); null changes nothing.
    void SetRootDir(const char* dir);
    // Graph name (the template's name); null or empty changes nothing.
    void SetGraphName(const char* name);

    // Write and read the ".compress" file rootDir + fileName, or rootDir + graphName +
    // ".compress" when fileName is null. Every failure is fatal.
    void SaveToFile(const char* fileName);
    void LoadFromFile(const char* fileName);

    // True when the summed cost of the hyper edges' cut trees has a leading degree of
    // at most left_node_num.
    bool Check();
    // Running-time polynomial of the subtree of node, and of a whole tree.
    CPolyTime CalcTime(_PTREENODE* node);
    CPolyTime Time(_PTREE* tree);

    int left_nodes[PTREE_MAX];
    int left_node_num;
    int pivot_nodes[PTREE_MAX];
    int pivot_node_num;
    _HypeEdge hype_edges[PTREE_MAX];
    int hype_edge_num;
    _PTREE ptrees[PTREE_MAX];
    std::string rootDir;
    std::string graphName;

private:
    CPolyTime calcTime(_PTREENODE* node, int level);
    // rootDir + fileName, or rootDir + graphName + ".compress"; a name over 512
    // characters is fatal with the given message format.
    std::string filePath(const char* fileName, const char* tooLongFormat) const;
    // Fatal when a count lies outside 0..90 (the arrays hold 90 entries).
    void checkCounts() const;
};

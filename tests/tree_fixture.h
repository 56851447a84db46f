// Cut trees built by hand for the tests.
#pragma once

#include <vector>

#include "CompressedGraph.h"

namespace treetest {

// Sets node pos of the tree: its depth, core range, anchors and children.
inline void setNode(_PTREE& tree, int pos, int depth, int lCore, int rCore, std::vector<short> anchors,
                    int lchild, int rchild) {
    _PTREENODE& n = tree.nodes[pos];
    n.id = static_cast<unsigned short>(pos);
    n.depth = static_cast<short>(depth);
    n.lCore = static_cast<short>(lCore);
    n.rCore = static_cast<short>(rCore);
    n.anchorNum = static_cast<short>(anchors.size());
    for (size_t i = 0; i < anchors.size(); i++) n.anchors[i] = anchors[i];
    n.lchild = &tree.nodes[lchild];
    n.rchild = &tree.nodes[rchild];
}

}  // namespace treetest

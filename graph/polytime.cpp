/*
 * Estimates the running time of the block-wise alignment of cut trees as a polynomial in n that
 * keeps only its two highest terms. Add and sumInto merge terms by degree, so each result keeps
 * term 0 as the higher degree when its inputs do. calcTime walks a cut tree from the head node
 * through both children: each leaf contributes n to the number of cores it enumerates, and each
 * inner node adds n to the number of distinct anchors of its two children, on top of the
 * children's own costs. Check adds the times of every hyper-edge tree and compares the leading
 * degree with left_node_num.
 */
#include "polytime.h"

#include <cstdio>

#include "fatal.h"

CPolyTime::CPolyTime() : coeff{0, 0}, degree{0, 0}, text{}, textLen(0) {}

CPolyTime::CPolyTime(_POLY_TIME& record) : text{}, textLen(0) {
    for (int i = 0; i < 2; i++) {
        coeff[i] = record.coeff[i];
        degree[i] = record.degree[i];
    }
}

// Example: coeffs {4, 3} and degrees {2, 6} give 3n^6 + 4n^2. Equal degrees are not swapped.
CPolyTime::CPolyTime(short* coeffs, short* degrees) : text{}, textLen(0) {
    for (int i = 0; i < 2; i++) {
        coeff[i] = coeffs[i];
        degree[i] = degrees[i];
    }
    if (degree[0] < degree[1]) {
        short c = coeff[0], d = degree[0];
        coeff[0] = coeff[1];
        degree[0] = degree[1];
        coeff[1] = c;
        degree[1] = d;
    }
}

// Only the terms are reset; text and textLen keep the last toString result.
void CPolyTime::Zero() {
    coeff[0] = coeff[1] = 0;
    degree[0] = degree[1] = 0;
}

// Coefficients and degrees are 16-bit: values outside that range wrap.
void CPolyTime::Add(int coefficient, int deg) {
    short c = static_cast<short>(coefficient);
    short d = static_cast<short>(deg);
    // Example: starting from zero (0n^0 + 0n^0), Add(1, 3) shifts 0n^0 into term 1 and makes term
    // 0 1n^3. A following Add(5, 1) replaces term 1 with 5n^1. A term below degree[1] is dropped.
    if (d > degree[0]) {
        coeff[1] = coeff[0];
        degree[1] = degree[0];
        coeff[0] = c;
        degree[0] = d;
    } else if (d == degree[0]) {
        coeff[0] = static_cast<short>(coeff[0] + c);
    } else if (d > degree[1]) {
        coeff[1] = c;
        degree[1] = d;
    } else if (d == degree[1]) {
        coeff[1] = static_cast<short>(coeff[1] + c);
    }
}

// When both operands keep degree[0] >= degree[1], so does the result. Example: (2n^5 + 3n^2) +
// (1n^4 + 7n^3) takes 2n^5 as term 0. The term-1 candidates are 3n^2 and 1n^4, so term 1 is 1n^4
// and 7n^3 is lost.
void CPolyTime::sumInto(CPolyTime& other, short* c, short* d) {
    // Term 0 of the sum and the two candidates for term 1.
    short c1a, d1a, c1b, d1b;
    if (degree[0] > other.degree[0]) {
        c[0] = coeff[0];
        d[0] = degree[0];
        c1a = coeff[1], d1a = degree[1];
        c1b = other.coeff[0], d1b = other.degree[0];
    } else if (degree[0] == other.degree[0]) {
        c[0] = static_cast<short>(coeff[0] + other.coeff[0]);
        d[0] = degree[0];
        c1a = coeff[1], d1a = degree[1];
        c1b = other.coeff[1], d1b = other.degree[1];
    } else {
        c[0] = other.coeff[0];
        d[0] = other.degree[0];
        c1a = coeff[0], d1a = degree[0];
        c1b = other.coeff[1], d1b = other.degree[1];
    }
    if (d1a > d1b) {
        c[1] = c1a;
        d[1] = d1a;
    } else if (d1a < d1b) {
        c[1] = c1b;
        d[1] = d1b;
    } else {
        c[1] = static_cast<short>(c1a + c1b);
        d[1] = d1a;
    }
}

// Going through the two-array constructor puts the higher degree first. This is unlike operator+=,
// which stores sumInto's terms as they come.
CPolyTime CPolyTime::operator+(CPolyTime& other) {
    short c[2], d[2];
    sumInto(other, c, d);
    return CPolyTime(c, d);  // swaps the terms when degree[0] < degree[1]
}

CPolyTime& CPolyTime::operator+=(CPolyTime& other) {
    short c[2], d[2];
    sumInto(other, c, d);
    for (int i = 0; i < 2; i++) {
        coeff[i] = c[i];
        degree[i] = d[i];
    }
    return *this;
}

static int compareShort(short a, short b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Example: 1n^5 + 0n^0 against 9n^4 + 9n^3 gives 1, because degree[0] decides first.
int CPolyTime::CompareTo(CPolyTime& other) {
    int r = compareShort(degree[0], other.degree[0]);
    if (r == 0) r = compareShort(coeff[0], other.coeff[0]);
    if (r == 0) r = compareShort(degree[1], other.degree[1]);
    if (r == 0) r = compareShort(coeff[1], other.coeff[1]);
    return r;
}

// Example: 2n^5 + 1n^0 against 2n^5 + 9n^4 gives 0, because term 1 is ignored.
int CPolyTime::CompareToByApproximation(CPolyTime& other) {
    int r = compareShort(degree[0], other.degree[0]);
    if (r == 0) r = compareShort(coeff[0], other.coeff[0]);
    return r;
}

bool CPolyTime::AbsEqualsTo(CPolyTime& other) {
    return degree[0] != other.degree[0] || coeff[0] != other.coeff[0] ||
           degree[1] != other.degree[1] || coeff[1] != other.coeff[1];
}

void CPolyTime::SetMaxTime() {
    coeff[0] = 1;
    degree[0] = 90;
}

short CPolyTime::Degree() { return degree[0]; }
short* CPolyTime::Degrees() { return degree; }
short* CPolyTime::Coeffs() { return coeff; }

// snprintf cuts the text to fit the 256-byte buffer. The zero polynomial reads "0n^0+0n^0".
char* CPolyTime::toString() {
    int n = snprintf(text, sizeof(text), "%dn^%d+%dn^%d", coeff[0], degree[0], coeff[1], degree[1]);
    textLen = static_cast<short>(n);
    return text;
}

void CPolyTime::Export(_POLY_TIME* record) {
    // perror appends the text of the current errno to the message before exitFatal ends the run.
    if (record == nullptr) {
        perror("please specify a non empty polytime pointer!\n");
        exitFatal();
    }
    for (int i = 0; i < 2; i++) {
        record->coeff[i] = coeff[i];
        record->degree[i] = degree[i];
    }
}

// ---- Running time of cut trees ----

#include "CompressedGraph.h"

namespace {

// A child that is absent or the node itself (the leaf convention) is no child.
_PTREENODE* childOf(_PTREENODE* node, _PTREENODE* child) {
    return child == node ? nullptr : child;
}

// Keeping the count in [0, PTREE_MAX] bounds the merge below to at most 2*PTREE_MAX entries in
// merged.
int clampedAnchors(const _PTREENODE* node) {
    int n = node->anchorNum;
    return n < 0 ? 0 : (n > PTREE_MAX ? PTREE_MAX : n);
}

}  // namespace

CPolyTime CompressedGraph::CalcTime(_PTREENODE* node) { return calcTime(node, 1); }

// level counts the nodes on the path from the starting node. An absent node costs the zero
// polynomial.
CPolyTime CompressedGraph::calcTime(_PTREENODE* node, int level) {
    CPolyTime time;
    if (node == nullptr) return time;
    // A path longer than PTREE_MAX nodes can only come from a node reached again through its own
    // subtree, so recursion stops there instead of running on.
    if (level > PTREE_MAX)
        fatalError("cut tree deeper than %d nodes: a node is its own descendant\n", PTREE_MAX);
    int anchorNum = clampedAnchors(node);
    // Example: a leaf with anchors {3, 7} and lCore 5 enumerates three cores and adds 1n^3. With
    // lCore 7 it adds 1n^2.
    if (node->depth == 0) {
        // A leaf enumerates its anchors and, unless it is one of them, its own core.
        bool coreIsAnchor = false;
        for (int i = 0; i < anchorNum; i++)
            if (node->anchors[i] == node->lCore) coreIsAnchor = true;
        time.Add(1, anchorNum + (coreIsAnchor ? 0 : 1));
        return time;
    }
    _PTREENODE* l = childOf(node, node->lchild);
    _PTREENODE* r = childOf(node, node->rchild);
    CPolyTime left = calcTime(l, level + 1);
    CPolyTime right = calcTime(r, level + 1);
    time = left + right;

    // The node enumerates the distinct anchors of its two children together.
    short merged[2 * PTREE_MAX];
    int n = 0;
    for (_PTREENODE* c : {l, r}) {
        if (c == nullptr) continue;
        int k = clampedAnchors(c);
        for (int i = 0; i < k; i++) merged[n++] = c->anchors[i];
    }
    // Counting distinct values relies on equal anchors being adjacent after gsort. Example:
    // children with anchors {2, 5} and {5, 9} merge to 2,5,5,9, giving 3 distinct anchors and a
    // term 1n^3.
    gsort(merged, n);
    int distinct = 0;
    for (int i = 0; i < n; i++)
        if (i == 0 || merged[i] != merged[i - 1]) distinct++;
    time.Add(1, distinct);
    return time;
}

CPolyTime CompressedGraph::Time(_PTREE* tree) {
    // A null tree or a tree without nodes costs the zero polynomial. Otherwise node 0 is the head
    // node.
    if (tree == nullptr || tree->nodeNum <= 0) return CPolyTime();
    return CalcTime(&tree->nodes[0]);
}

bool CompressedGraph::Check() {
    CPolyTime total;
    // At most PTREE_MAX hyper-edge trees are summed, whatever hype_edge_num says.
    int edges = hype_edge_num > PTREE_MAX ? PTREE_MAX : hype_edge_num;
    for (int i = 0; i < edges; i++) {
        CPolyTime tree = Time(&ptrees[i]);
        total = total + tree;
    }
    // Only the leading degree of the total is compared. Coefficients and term 1 play no part.
    return total.Degree() <= left_node_num;
}

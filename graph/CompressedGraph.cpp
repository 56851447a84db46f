/*
 * Reads and writes the ".compress" text file of a compressed graph: counts and lists of left and
 * pivot cores, then hyper edges, each with a cut tree in a <CUT> section of TREE and ANCHOR lines.
 * Saving checks the counts, builds the whole text in a memory stream and hands it to replaceWhole
 * in one piece. Loading reads line by line and dispatches each line on a case-insensitive key
 * prefix. Cut trees go through ReadPTreeLine, ReadPTreeAnchors and then FinishPTree, and the
 * declared counts are compared with what was read at the end. On the way back, child ids written
 * in pre-order become pointers into the same tree's node array. Every failure ends the run through
 * the fatal helpers.
 */
#include "CompressedGraph.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "fatal.h"
#include "outOfMemory.h"
#include "outputFile.h"
#include "stringTokenizer.h"
#include "util.h"

namespace {

// File names longer than this many characters are fatal in filePath; a null name skips the test
// and uses the graph name instead.
constexpr size_t kMaxNameLength = 512;
constexpr int kLineBuffer = 1024;  // lines are read 1023 characters at a time

const char* const kHeader =
    "#this file is a description of the compressed graph\n"
    "#please donnot modify it manually\n\n";
const char* const kCheckPassed = "#check:passed\n";
const char* const kCheckFailed =
    "#check:failed(computational complexity of trees are bigger than the left node number!\n";

// Saturates instead of wrapping: 40000 becomes 32767 and -40000 becomes -32768.
short clampShort(long v) {
    if (v > SHRT_MAX) return SHRT_MAX;
    if (v < SHRT_MIN) return SHRT_MIN;
    return static_cast<short>(v);
}

// Reads up to max whitespace-separated decimal numbers from text, stopping at the
// first word that is not a number. Returns how many were read.
int readShorts(const char* text, short* out, int max) {
    int n = 0;
    const char* p = text;
    while (n < max) {
        char* end;
        errno = 0;
        long v = strtol(p, &end, 10);
        // strtol skips leading whitespace and leaves end at p when no digits follow, which ends
        // the read; "3 7 x 9" fills 3 and 7, returns 2 and leaves the other entries of out
        // untouched.
        if (end == p) break;
        out[n++] = clampShort(v);
        p = end;
    }
    return n;
}

// A number in a text: blanks, tabs, carriage returns and '=' are skipped, then the
// rest is converted as strtol in base 10 does; no digits give 0.
int readNumber(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '=') text++;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    // long may be wider than int, so a text such as "=5000000000" yields INT_MAX rather than a
    // truncated value.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Reads the file line by line, 1023 characters at a time, numbering physical lines.
class LineReader {
public:
    explicit LineReader(FILE* file) : file_(file) {}
    bool next() {
        if (!fgets(buf, sizeof(buf), file_)) return false;
        // The number advances only when the previous piece ended a line, so a 2500-character line
        // returned in three pieces keeps one number, while the caller still sees each piece as a
        // separate buffer.
        if (atLineStart_) lineNo++;
        size_t len = strlen(buf);
        atLineStart_ = len > 0 && buf[len - 1] == '\n';
        return true;
    }
    // Public so that the caller can keep a pointer to it; every call of next overwrites its
    // contents.
    char buf[kLineBuffer];
    int lineNo = 0;

private:
    FILE* file_;
    bool atLineStart_ = true;
};

bool startsWith(const char* line, const char* key) {
    // Only the key's length is compared, ignoring case: "LEFT_NODES=1" matches "left_nodes", and
    // so does "left_nodesX".
    return strncasecmp(line, key, strlen(key)) == 0;
}

// The keys of the compressed-graph file, tested in this order by prefix in any case.
enum class Key {
    LeftNodeNum, PivotNodeNum, LeftNodes, PivotNodes, HypeEdgeNum,
    HypeEdgeOpen, HypeEdgeClose, EdgeSize, EdgeNodes, Cut
};
struct KeyEntry {
    const char* key;
    Key action;
};
// Scanned front to back and the first prefix match wins; no key here is a prefix of another, so
// the order does not change which key a line selects.
const KeyEntry kKeys[] = {
    {"left_node_num", Key::LeftNodeNum},   {"pivot_node_num", Key::PivotNodeNum},
    {"left_nodes", Key::LeftNodes},        {"pivot_nodes", Key::PivotNodes},
    {"hype_edge_num", Key::HypeEdgeNum},   {"<HYPE_EDGE>", Key::HypeEdgeOpen},
    {"</HYPE_EDGE>", Key::HypeEdgeClose},  {"edge_size", Key::EdgeSize},
    {"edge_nodes", Key::EdgeNodes},        {"<CUT>", Key::Cut},
};

// Appends the list values of text to values[count...]; more than 90 in all is fatal.
void readList(const char* text, int* values, int& count, const char* key, const char* file,
              int lineNo) {
    // '=' is a separator, so "=3,5, 8" yields 3, 5 and 8; count carries on from the caller's
    // value, so several lines of one key add up.
    StringTokenizer tokens(text, ",= \t\r\n");
    for (char* token = tokens.getNextToken(); token != nullptr; token = tokens.getNextToken()) {
        if (count >= PTREE_MAX)
            fatalInput(file, lineNo, "more than %d values in %s", PTREE_MAX, key);
        values[count++] = readNumber(token);
    }
}

// Writes "key=v1,v2,...\n".
void writeList(FILE* file, const char* key, const int* values, int count) {
    fprintf(file, "%s=", key);
    for (int i = 0; i < count; i++) fprintf(file, i == 0 ? "%d" : ",%d", values[i]);
    fputc('\n', file);
}

void writeCount(FILE* file, const char* key, int value) { fprintf(file, "%s=%d\n", key, value); }

bool isChild(const _PTREENODE* node, const _PTREENODE* child) {
    // A null child and a child that is the node itself both mean no child; leaves read from a file
    // refer to themselves.
    return child != nullptr && child != node;
}

int anchorCount(const _PTREENODE* node) {
    // Clamped so that loops over anchors stay inside the anchors array whatever anchorNum holds.
    int n = node->anchorNum;
    return n < 0 ? 0 : (n > PTREE_MAX ? PTREE_MAX : n);
}

[[noreturn]] void tooDeep() {
    fatalError("cut tree deeper than %d nodes: a node is its own descendant\n", PTREE_MAX);
}

void outputPTree(FILE* file, _PTREENODE* node, int level) {
    if (level > PTREE_MAX) tooDeep();
    // A missing child is written as the node's own id, so a leaf names itself twice, which
    // ReadPTreeLine turns back into self-references.
    _PTREENODE* l = isChild(node, node->lchild) ? node->lchild : node;
    _PTREENODE* r = isChild(node, node->rchild) ? node->rchild : node;
    // anchorNum is written as stored, while the ANCHOR line below lists only the clamped count of
    // anchors.
    fprintf(file, "TREE%6d%8d%8d%8d%8d", node->id, node->depth, node->anchorNum, node->lCore,
            node->rCore);
    fprintf(file, "%8d", l->id);
    fprintf(file, "%8d", r->id);
    fputc('\n', file);
    int n = anchorCount(node);
    if (n > 0) {
        // Sorted in place, so saving reorders the tree's anchors.
        gsort(node->anchors, n);
        fputs("ANCHOR", file);
        // The first value has width 4 and later ones width 8: anchors 3 and 12 give "ANCHOR   3
        // 12".
        for (int i = 0; i < n; i++) fprintf(file, i == 0 ? "%4d" : "%8d", node->anchors[i]);
        fputc('\n', file);
    }
    // Only inner nodes descend; children of a depth-0 node are never written.
    if (node->depth > 0) {
        if (l != node) outputPTree(file, l, level + 1);
        if (r != node) outputPTree(file, r, level + 1);
    }
}

// Depth-first walk marking nodes on the current path (1) and finished ones (2):
// returns the height of the subtree, fatal on a node that is its own descendant and
// on a node reached a second time (two parents, or both children of one node), which
// would make every walk of the tree revisit the shared part once per parent.
int treeHeight(_PTREE* tree, _PTREENODE* node, unsigned char* state, const char* file,
               int lineNo) {
    // The index comes from the node's offset in the nodes array, so node must belong to
    // tree->nodes.
    int i = static_cast<int>(node - tree->nodes);
    if (state[i] == 1)
        fatalInput(file, lineNo, "cut tree node %d is its own descendant", i);
    if (state[i] == 2)
        fatalInput(file, lineNo, "cut tree node %d is a child more than once", i);
    state[i] = 1;
    int height = 0;
    if (node->depth > 0) {
        _PTREENODE* children[2] = {node->lchild, node->rchild};
        for (_PTREENODE* c : children) {
            if (!isChild(node, c)) continue;
            int h = treeHeight(tree, c, state, file, lineNo);
            if (h > height) height = h;
        }
    }
    state[i] = 2;
    if (height + 1 > PTREE_MAX)
        fatalInput(file, lineNo, "cut tree deeper than %d nodes", PTREE_MAX);
    // Counts nodes, not edges: a root with two leaf children has height 2.
    return height + 1;
}

}  // namespace

void gsort(short* values, int n) {
    // Bubble sort with n - 1 full passes; an n of 0 or 1 does nothing.
    for (int pass = 0; pass < n - 1; pass++)
        for (int i = 0; i < n - 1; i++)
            if (values[i] > values[i + 1]) {
                short t = values[i];
                values[i] = values[i + 1];
                values[i + 1] = t;
            }
}

void OutputPTree(FILE* file, _PTREENODE* node) {
    if (node == nullptr) return;
    outputPTree(file, node, 1);
}

_PTREENODE* ReadPTreeLine(_PTREE* tree, const char* line, const char* file, int lineNo) {
    if (tree->nodeNum < 0) tree->nodeNum = 0;
    if (tree->nodeNum >= PTREE_MAX)
        fatalInput(file, lineNo, "more than %d TREE lines in one cut tree", PTREE_MAX);
    // skipped id, depth, anchorNum, lCore, rCore, lchild position, rchild position
    short v[7] = {0, 0, 0, 0, 0, -1, -1};
    // line + 4 skips "TREE"; v[0], the id in the file, is read but not used.
    readShorts(line + 4, v, 7);
    int k = tree->nodeNum;
    _PTREENODE* node = &tree->nodes[k];
    node->depth = v[1] < 0 ? 0 : v[1];
    node->anchorNum = v[2] < 0 ? 0 : (v[2] > PTREE_MAX ? PTREE_MAX : v[2]);
    node->lCore = v[3];
    node->rCore = v[4];
    // The id is the position of the TREE line, so child positions in a file refer to the order of
    // TREE lines.
    node->id = static_cast<unsigned short>(k);
    // A position may name a node not read yet; FinishPTree clears the ones never read. For
    // example, "TREE 0 1 2 0 5 1 2" as the first line gives node 0 of depth 1, with 2 anchors,
    // cores 0 to 5, and children nodes[1] and nodes[2].
    node->lchild = v[5] >= 0 && v[5] < PTREE_MAX ? &tree->nodes[v[5]] : nullptr;
    node->rchild = v[6] >= 0 && v[6] < PTREE_MAX ? &tree->nodes[v[6]] : nullptr;
    tree->nodeNum = k + 1;
    return node;
}

void ReadPTreeAnchors(_PTREENODE* node, const char* line) {
    short values[PTREE_MAX];
    // At most anchorCount(node) numbers are read; any further numbers on the line are ignored.
    int n = readShorts(line + 6, values, anchorCount(node));
    for (int i = 0; i < n; i++) node->anchors[i] = values[i];
}

void FinishPTree(_PTREE* tree, const char* file, int lineNo) {
    int n = tree->nodeNum;
    if (n <= 0) return;
    for (int i = 0; i < n; i++) {
        _PTREENODE& node = tree->nodes[i];
        // The pointer difference is the child's position; position 5 when only 4 nodes were read
        // becomes null.
        if (node.lchild && node.lchild - tree->nodes >= n) node.lchild = nullptr;
        if (node.rchild && node.rchild - tree->nodes >= n) node.rchild = nullptr;
    }
    unsigned char state[PTREE_MAX] = {};
    // Only nodes reachable from the root are checked.
    treeHeight(tree, &tree->nodes[0], state, file, lineNo);
}

CompressedGraph::CompressedGraph()
    : left_nodes{}, left_node_num(0), pivot_nodes{}, pivot_node_num(0), hype_edges{},
      hype_edge_num(0), rootDir("./"), graphName("unknown-compressed-graph") {
    // Trees start empty: an edge without a tree is written as nothing and costs nothing.
    memset(static_cast<void*>(ptrees), 0, sizeof(ptrees));
}

void CompressedGraph::Reset() {
    // Lists, hyper edges and trees keep their contents; only the counts that bound them are
    // cleared.
    left_node_num = 0;
    pivot_node_num = 0;
    hype_edge_num = 0;
}

void CompressedGraph::SetRootDir(const char* dir) {
    if (dir == nullptr) return;
    rootDir = dir;
}

void CompressedGraph::SetGraphName(const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    graphName = name;
}

std::string CompressedGraph::filePath(const char* fileName, const char* tooLongFormat) const {
    // rootDir is joined without a separator: "data" and "g" give "datag.compress".
    if (fileName == nullptr) return rootDir + graphName + ".compress";
    if (strlen(fileName) > kMaxNameLength) fatalError(tooLongFormat, fileName);
    return rootDir + fileName;
}

void CompressedGraph::checkCounts() const {
    struct {
        const char* key;
        int value;
    } counts[] = {{"left_node_num", left_node_num},
                  {"pivot_node_num", pivot_node_num},
                  {"hype_edge_num", hype_edge_num}};
    // The write loops index every array by these counts, so they are checked before anything is
    // written.
    for (const auto& c : counts)
        if (c.value < 0 || c.value > PTREE_MAX)
            fatalError("compressed graph %s: %s=%d is outside 0..%d\n", graphName.c_str(), c.key,
                       c.value, PTREE_MAX);
    for (int i = 0; i < hype_edge_num; i++)
        if (hype_edges[i].node_num < 0 || hype_edges[i].node_num > PTREE_MAX)
            fatalError("compressed graph %s: hyper edge %d has edge_size=%d outside 0..%d\n",
                       graphName.c_str(), i, hype_edges[i].node_num, PTREE_MAX);
}

void CompressedGraph::SaveToFile(const char* fileName) {
    std::string path = filePath(fileName, "file Name %s length can not be > 512!\n");
    checkCounts();
    printf("writing the compressed graph into %s\n", path.c_str());
    // The file is put together in memory and written whole.
    char* data = nullptr;
    size_t size = 0;
    // open_memstream grows its buffer as text arrives; data and size are valid only after fclose.
    FILE* file = open_memstream(&data, &size);
    if (file == nullptr) outOfMemory();

    fputs(kHeader, file);
    fprintf(file, "#protein template name :%s\n", graphName.c_str());
    fputs(Check() ? kCheckPassed : kCheckFailed, file);
    writeCount(file, "left_node_num", left_node_num);
    writeList(file, "left_nodes", left_nodes, left_node_num);
    writeCount(file, "pivot_node_num", pivot_node_num);
    writeList(file, "pivot_nodes", pivot_nodes, pivot_node_num);
    writeCount(file, "hype_edge_num", hype_edge_num);
    for (int i = 0; i < hype_edge_num; i++) {
        fputs("<HYPE_EDGE>\n", file);
        writeCount(file, "edge_size", hype_edges[i].node_num);
        writeList(file, "edge_nodes", hype_edges[i].edge_nodes, hype_edges[i].node_num);
        fputs("<CUT>\n", file);
        // An edge with an empty tree still gets a <CUT> section, and LoadFromFile counts it as a
        // tree.
        if (ptrees[i].nodeNum > 0) OutputPTree(file, &ptrees[i].nodes[0]);
        fputs("</CUT>\n", file);
        fputs("</HYPE_EDGE>\n", file);
    }
    // A text that the stream found no memory for is not written cut short.
    const bool complete = !ferror(file);
    if (fclose(file) != 0 || !complete) outOfMemory();
    const std::string text(data, size);
    free(data);
    // A false result from replaceWhole is fatal.
    if (!replaceWhole(path, text)) fatalError("cannot open file %s for write!\n", path.c_str());
}

void CompressedGraph::LoadFromFile(const char* fileName) {
    std::string path = filePath(fileName, "file Name %s length can not be > 512!");
    if (fileName == nullptr)
        printf("file=%s, graphname=%s\n", (rootDir + graphName).c_str(), graphName.c_str());
    FILE* file = openInputFile(path.c_str());
    if (file == nullptr) fatalError("cannot open file %s for read!\n", path.c_str());
    const char* where = path.c_str();

    // Counts restart at 0 and the arrays are overwritten from the front; entries beyond the new
    // counts keep their old values.
    left_node_num = 0;
    pivot_node_num = 0;
    hype_edge_num = 0;
    // -1 never equals a count, so a file without left_node_num or pivot_node_num fails the checks
    // at the end.
    int expectedLeft = -1, expectedPivot = -1;
    int treeCount = 0;

    LineReader in(file);
    char* line = in.buf;
    while (in.next()) {
        printf("line %d:%s", in.lineNo, line);
        // A blank line holds "\n", not an empty string; it matches no key and is skipped below.
        if (line[0] == '#' || line[0] == '\0') continue;
        const KeyEntry* entry = nullptr;
        for (const KeyEntry& k : kKeys)
            if (startsWith(line, k.key)) {
                entry = &k;
                break;
            }
        if (entry == nullptr) continue;
        // For "left_node_num=12", rest is "=12", and readNumber skips the '='.
        const char* rest = line + strlen(entry->key);

        // The hyper edge being read is number hype_edge_num.
        bool needsEdge = entry->action == Key::HypeEdgeOpen || entry->action == Key::HypeEdgeClose ||
                         entry->action == Key::EdgeSize || entry->action == Key::EdgeNodes;
        // Checked before indexing, so hype_edges[hype_edge_num] stays in range; other keys take
        // hype_edges[0] only as a placeholder and never touch it.
        if (needsEdge && hype_edge_num >= PTREE_MAX)
            fatalInput(where, in.lineNo, "more than %d hyper edges", PTREE_MAX);
        _HypeEdge& edge = hype_edges[needsEdge ? hype_edge_num : 0];

        switch (entry->action) {
        case Key::LeftNodeNum:
            expectedLeft = readNumber(rest);
            printf("l_node_num=%d\n", expectedLeft);
            break;
        case Key::PivotNodeNum:
            expectedPivot = readNumber(rest);
            printf("p_node_num=%d\n", expectedPivot);
            break;
        case Key::LeftNodes:
            readList(rest, left_nodes, left_node_num, entry->key, where, in.lineNo);
            printf("node_num=%d\n", left_node_num);
            break;
        case Key::PivotNodes:
            readList(rest, pivot_nodes, pivot_node_num, entry->key, where, in.lineNo);
            break;
        case Key::HypeEdgeNum:
            // The declared number is only printed: hype_edge_num counts closing tags.
            printf("h_edge_num=%d\n", readNumber(rest));
            break;
        case Key::HypeEdgeOpen:
            edge.node_num = 0;
            break;
        case Key::HypeEdgeClose:
            // An edge counts once its closing tag is read, so the edge keys that follow address
            // the next slot.
            hype_edge_num++;
            break;
        case Key::EdgeSize: {
            int size = readNumber(rest);
            if (size < 0 || size > PTREE_MAX)
                fatalInput(where, in.lineNo, "edge_size=%d is outside 0..%d", size, PTREE_MAX);
            edge.node_num = size;
            printf("hype_edges[%d].node_num=%d\n", hype_edge_num, size);
            break;
        }
        case Key::EdgeNodes: {
            // Each edge_nodes line refills the edge from its first entry; node_num comes from
            // edge_size, not from the number of values read.
            int count = 0;
            readList(rest, edge.edge_nodes, count, entry->key, where, in.lineNo);
            printf("read hype edge %d:", hype_edge_num);
            int shown = edge.node_num < 0 ? 0 : (edge.node_num > PTREE_MAX ? PTREE_MAX : edge.node_num);
            for (int i = 0; i < shown; i++) printf(" %d ", edge.edge_nodes[i]);
            printf("\n");
            break;
        }
        case Key::Cut: {
            if (treeCount >= PTREE_MAX)
                fatalInput(where, in.lineNo, "more than %d cut trees", PTREE_MAX);
            _PTREE* tree = &ptrees[treeCount];
            // Zeroed so nodeNum starts at 0 and no child pointers from an earlier load remain.
            memset(static_cast<void*>(tree), 0, sizeof(*tree));
            _PTREENODE* last = nullptr;
            bool closed = false;
            // Lines are consumed here up to "</CUT>" or end of file; key lines inside the section
            // are not dispatched.
            while (in.next()) {
                printf("line %d: s=%s", in.lineNo, line);
                // The section closes on "</CUT>" as written; TREE and ANCHOR are
                // recognised in any case.
                if (strncmp(line, "</CUT>", 6) == 0) {
                    closed = true;
                    break;
                }
                if (startsWith(line, "TREE")) {
                    last = ReadPTreeLine(tree, line, where, in.lineNo);
                } else if (startsWith(line, "ANCHOR")) {
                    if (last == nullptr)
                        fatalInput(where, in.lineNo, "ANCHOR line before any TREE line");
                    ReadPTreeAnchors(last, line);
                    gsort(last->anchors, last->anchorNum);
                }
            }
            // Runs even for a section cut short by end of file.
            FinishPTree(tree, where, in.lineNo);
            // An unclosed section is not counted, so it makes treeCount differ from hype_edge_num
            // below.
            if (closed) {
                printf("end of one CUT %d,break\n", treeCount);
                treeCount++;
            }
            break;
        }
        }
    }

    // A failed read is not the end of the file: it ends the run as a file that
    // cannot be opened does.
    if (inputReadFailed(file)) fatalError("cannot open file %s for read!\n", path.c_str());
    if (expectedLeft != left_node_num) {
        perror("inconsistent node_num!\n");
        exitFatal();
    }
    if (expectedPivot != pivot_node_num) {
        perror("inconsistency between pivot_node_num and pivot_nodes!\n");
        exitFatal();
    }
    if (treeCount != hype_edge_num) {
        perror("inconsistency between hype_edge_num and ptree_num!\n");
        exitFatal();
    }
    fclose(file);
    printf("after loading compress file!\n");
}

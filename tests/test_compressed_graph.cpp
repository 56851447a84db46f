// Cut trees, the cut-tree line format and the ".compress" file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CompressedGraph.h"
#include "test_support.h"
#include "tree_fixture.h"

namespace {

using treetest::setNode;

// The graph of tests/data/graph/example.compress: a root over cores 3..5 with two
// leaves that refer to themselves as children.
std::unique_ptr<CompressedGraph> exampleGraph() {
    // The load test's table confirms that setNode takes the node index, depth, lCore, rCore,
    // anchors, and the left and right child indices. The two leaves name themselves as both
    // children.
    auto g = std::make_unique<CompressedGraph>();
    g->SetGraphName("1abcA");
    g->left_nodes[0] = 4;
    g->left_nodes[1] = 9;
    g->left_node_num = 2;
    g->pivot_nodes[0] = 2;
    g->pivot_node_num = 1;
    g->hype_edges[0].edge_nodes[0] = 3;
    g->hype_edges[0].edge_nodes[1] = 5;
    g->hype_edges[0].node_num = 2;
    g->hype_edge_num = 1;
    _PTREE& t = g->ptrees[0];
    setNode(t, 0, 1, 3, 5, {}, 1, 2);
    setNode(t, 1, 0, 3, 3, {5}, 1, 1);
    setNode(t, 2, 0, 5, 5, {5}, 2, 2);
    t.nodeNum = 3;
    return g;
}

// open_memstream collects OutputPTree's FILE output in memory. buf and len are final only after
// fclose, and the buffer belongs to the caller, hence the free.
std::string outputOf(_PTREENODE* node) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    OutputPTree(f, node);
    fclose(f);
    std::string text(buf, len);
    free(buf);
    return text;
}

// Builds the long file names and the repeated lines of the failure cases.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

}  // namespace

// The default root directory is "./", as the echoed path shows. The file is read back by its bare
// name, so the save lands in the current temporary directory.
TEST(CompressedGraphFile, SavesTheExampleGraphExactly) {
    qtest::TempDir dir;
    auto g = exampleGraph();
    testing::internal::CaptureStdout();
    g->SaveToFile("g.compress");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "writing the compressed graph into ./g.compress\n");
    // Byte-for-byte equality with the stored data file, header lines included.
    EXPECT_EQ(qtest::readFile("g.compress"), qtest::readFile(qtest::dataPath("graph/example.compress")));
}

TEST(CompressedGraphFile, LoadsTheExampleAndWritesItBackUnchanged) {
    qtest::TempDir dir;
    auto g = std::make_unique<CompressedGraph>();
    // The root is joined directly to the file name, so it needs its trailing slash.
    g->SetRootDir(qtest::dataPath("graph/").c_str());
    testing::internal::CaptureStdout();
    g->LoadFromFile("example.compress");
    // The per-line echo is discarded here; EchoesEveryLineAndKey pins it down.
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(g->left_node_num, 2);
    EXPECT_EQ(g->left_nodes[0], 4);
    EXPECT_EQ(g->left_nodes[1], 9);
    EXPECT_EQ(g->pivot_node_num, 1);
    EXPECT_EQ(g->pivot_nodes[0], 2);
    ASSERT_EQ(g->hype_edge_num, 1);
    EXPECT_EQ(g->hype_edges[0].node_num, 2);
    EXPECT_EQ(g->hype_edges[0].edge_nodes[0], 3);
    EXPECT_EQ(g->hype_edges[0].edge_nodes[1], 5);

    // Written ids are replaced by positions, and each child pointer points into the same nodes
    // array.
    _PTREE& t = g->ptrees[0];
    ASSERT_EQ(t.nodeNum, 3);
    struct Expect { int depth, anchorNum, lCore, rCore, l, r; };
    const Expect want[3] = {{1, 0, 3, 5, 1, 2}, {0, 1, 3, 3, 1, 1}, {0, 1, 5, 5, 2, 2}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.nodes[i].id, i);
        EXPECT_EQ(t.nodes[i].depth, want[i].depth);
        EXPECT_EQ(t.nodes[i].anchorNum, want[i].anchorNum);
        EXPECT_EQ(t.nodes[i].lCore, want[i].lCore);
        EXPECT_EQ(t.nodes[i].rCore, want[i].rCore);
        EXPECT_EQ(t.nodes[i].lchild, &t.nodes[want[i].l]);  // leaves refer to themselves
        EXPECT_EQ(t.nodes[i].rchild, &t.nodes[want[i].r]);
    }
    EXPECT_EQ(t.nodes[1].anchors[0], 5);

    // The save goes into the temporary directory, so the stored data file is never overwritten.
    g->SetRootDir((dir.path() + "/").c_str());
    // The saved header line carries the graph name, and it must read 1abcA to match the data file.
    g->SetGraphName("1abcA");
    testing::internal::CaptureStdout();
    g->SaveToFile("again.compress");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qtest::readFile("again.compress"), qtest::readFile(qtest::dataPath("graph/example.compress")));
}

// Every line is echoed as "line N:" counting from 1, and each recognised key adds its own trace.
// Inside a CUT section, lines are echoed with " s=" instead. The comment line "#c" is echoed but
// has no effect.
TEST(CompressedGraphFile, EchoesEveryLineAndKey) {
    qtest::TempDir dir;
    qtest::writeFile("small.compress",
                     "#c\nleft_node_num=1\nleft_nodes=4\npivot_node_num=0\nhype_edge_num=1\n"
                     "<HYPE_EDGE>\nedge_size=1\nedge_nodes=4\n<CUT>\n"
                     "TREE 0 0 0 4 4 0 0\n</CUT>\n</HYPE_EDGE>\n");
    auto g = std::make_unique<CompressedGraph>();
    testing::internal::CaptureStdout();
    g->LoadFromFile("small.compress");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "line 1:#c\n"
              "line 2:left_node_num=1\nl_node_num=1\n"
              "line 3:left_nodes=4\nnode_num=1\n"
              "line 4:pivot_node_num=0\np_node_num=0\n"
              "line 5:hype_edge_num=1\nh_edge_num=1\n"
              "line 6:<HYPE_EDGE>\n"
              "line 7:edge_size=1\nhype_edges[0].node_num=1\n"
              "line 8:edge_nodes=4\nread hype edge 0: 4 \n"
              "line 9:<CUT>\n"
              "line 10: s=TREE 0 0 0 4 4 0 0\n"
              "line 11: s=</CUT>\nend of one CUT 0,break\n"
              "line 12:</HYPE_EDGE>\n"
              "after loading compress file!\n");
}

// TREE and ANCHOR are recognised in any case, "</CUT>" only as written: a "</cut>"
// line is an ignored line of the open cut section, which then runs on.
TEST(CompressedGraphFile, CutSectionClosesOnlyOnCapitalEndTag) {
    qtest::TempDir dir;
    // The section stays open to the end of the file, swallowing "</HYPE_EDGE>": no
    // tree and no hyper edge are counted, so the counts still agree.
    qtest::writeFile("open.compress",
                     "left_node_num=0\npivot_node_num=0\nhype_edge_num=1\n<HYPE_EDGE>\nedge_size=1\n"
                     "edge_nodes=3\n<CUT>\nTREE 0 0 0 3 3 0 0\n</cut>\n</HYPE_EDGE>\n");
    auto g = std::make_unique<CompressedGraph>();
    testing::internal::CaptureStdout();
    g->LoadFromFile("open.compress");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "line 1:left_node_num=0\nl_node_num=0\n"
              "line 2:pivot_node_num=0\np_node_num=0\n"
              "line 3:hype_edge_num=1\nh_edge_num=1\n"
              "line 4:<HYPE_EDGE>\n"
              "line 5:edge_size=1\nhype_edges[0].node_num=1\n"
              "line 6:edge_nodes=3\nread hype edge 0: 3 \n"
              "line 7:<CUT>\n"
              "line 8: s=TREE 0 0 0 3 3 0 0\n"
              "line 9: s=</cut>\n"
              "line 10: s=</HYPE_EDGE>\n"
              "after loading compress file!\n");
    // The section never closed, so neither a tree nor a hyper edge was counted. The consistency
    // check between the two counts passes, and loading does not exit.
    EXPECT_EQ(g->hype_edge_num, 0);

    // Two hyper edges, the first closed with "</Cut>": its section runs on into the
    // second edge up to the second "</CUT>", so one tree holds the TREE lines of
    // both, and one hyper edge (the first's lines) is counted.
    qtest::writeFile("two.compress",
                     "left_node_num=0\npivot_node_num=0\n"
                     "<HYPE_EDGE>\nedge_size=1\nedge_nodes=3\n<CUT>\nTREE 0 0 0 3 3 0 0\n</Cut>\n</HYPE_EDGE>\n"
                     "<HYPE_EDGE>\nedge_size=1\nedge_nodes=5\n<CUT>\nTREE 0 0 0 5 5 0 0\n</CUT>\n</HYPE_EDGE>\n");
    // The same object is loaded a second time.
    testing::internal::CaptureStdout();
    g->LoadFromFile("two.compress");
    std::string out = testing::internal::GetCapturedStdout();
    // The 15th line of the file is the second "</CUT>", and the finished tree is still number 0.
    EXPECT_NE(out.find("line 15: s=</CUT>\nend of one CUT 0,break\nline 16:</HYPE_EDGE>\n"), std::string::npos) << out;
    ASSERT_EQ(g->hype_edge_num, 1);
    EXPECT_EQ(g->hype_edges[0].node_num, 1);
    EXPECT_EQ(g->hype_edges[0].edge_nodes[0], 3);
    _PTREE& t = g->ptrees[0];
    // Node ids follow the position within the tree, so the second TREE line gets id 1 although it
    // is written as 0.
    ASSERT_EQ(t.nodeNum, 2);
    EXPECT_EQ(t.nodes[0].lCore, 3);
    EXPECT_EQ(t.nodes[1].lCore, 5);
    EXPECT_EQ(t.nodes[1].id, 1);
}

// Keys are matched in any case, with "=" or whitespace as separator. List values may be split by
// commas, spaces or tabs, and a trailing carriage return is accepted. A repeated list key appends,
// giving 4, 7 and 9 for a count of 3. The unknown key is ignored without an error.
TEST(CompressedGraphFile, KeysMatchByPrefixInAnyCaseAndListsAccumulate) {
    qtest::TempDir dir;
    qtest::writeFile("k.compress",
                     "LEFT_NODE_NUM = 3\nleft_nodes=4,7\nLeft_Nodes 9\n"
                     "pivot_node_num=2\npivot_nodes = 8 ,\t6\r\nsomething else=1\n");
    auto g = std::make_unique<CompressedGraph>();
    testing::internal::CaptureStdout();
    g->LoadFromFile("k.compress");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g->left_node_num, 3);
    EXPECT_EQ(g->left_nodes[0], 4);
    EXPECT_EQ(g->left_nodes[1], 7);
    EXPECT_EQ(g->left_nodes[2], 9);
    ASSERT_EQ(g->pivot_node_num, 2);
    EXPECT_EQ(g->pivot_nodes[0], 8);
    EXPECT_EQ(g->pivot_nodes[1], 6);
    EXPECT_EQ(g->hype_edge_num, 0);

    // Only the two counts: no nodes, no hyper edges.
    qtest::writeFile("min.compress", "left_node_num=0\npivot_node_num=0\n");
    testing::internal::CaptureStdout();
    g->LoadFromFile("min.compress");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g->left_node_num, 0);
    EXPECT_EQ(g->pivot_node_num, 0);
    EXPECT_EQ(g->hype_edge_num, 0);
}

// Hyper edge i gets cut tree i. The second tree's root links to nodes 1 and 2 of that same tree.
TEST(CompressedGraphFile, HyperEdgesCountBySectionsNotByTheDeclaredNumber) {
    auto g = std::make_unique<CompressedGraph>();
    g->SetRootDir(qtest::dataPath("graph/").c_str());
    testing::internal::CaptureStdout();
    g->LoadFromFile("two_edges.compress");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g->hype_edge_num, 2);
    EXPECT_EQ(g->hype_edges[0].node_num, 1);
    EXPECT_EQ(g->hype_edges[0].edge_nodes[0], 1);
    EXPECT_EQ(g->hype_edges[1].node_num, 2);
    EXPECT_EQ(g->hype_edges[1].edge_nodes[1], 3);
    EXPECT_EQ(g->ptrees[0].nodeNum, 1);
    ASSERT_EQ(g->ptrees[1].nodeNum, 3);
    EXPECT_EQ(g->ptrees[1].nodes[0].lchild, &g->ptrees[1].nodes[1]);
    EXPECT_EQ(g->ptrees[1].nodes[0].rchild, &g->ptrees[1].nodes[2]);
}

// Traced: the first TREE line gives depth 1, three anchors, cores 0..4 and children 1 and 2. An
// anchor count of 95 is clamped to 90, negative depth and count become 0, and child indices
// outside the tree become null.
TEST(CompressedGraphFile, ReadsTreeLinesAndMendsOutOfRangeValues) {
    qtest::TempDir dir;
    qtest::writeFile("t.compress",
                     "left_node_num=0\npivot_node_num=0\n<HYPE_EDGE>\n<CUT>\n"
                     "TREE    77       1       3       0       4       1       2\n"
                     "ANCHOR  12 3 7\n"
                     "tree    50       0      95       1       1       1       1\n"  // any case; count clamped
                     "TREE    51      -2      -4       2       2      99      -1\n"  // children outside the tree
                     "TREE    52       0       0       3       3       7       3\n"  // position 7 not read
                     "</CUT>\n</HYPE_EDGE>\n");
    auto g = std::make_unique<CompressedGraph>();
    testing::internal::CaptureStdout();
    g->LoadFromFile("t.compress");
    testing::internal::GetCapturedStdout();
    _PTREE& t = g->ptrees[0];
    ASSERT_EQ(t.nodeNum, 4);
    // The ids written as 77, 50, 51 and 52 become 0..3.
    for (int i = 0; i < 4; i++) EXPECT_EQ(t.nodes[i].id, i);  // the written ids are ignored
    // The ANCHOR line belongs to the latest TREE line, and its values 12, 3 and 7 come out
    // ascending.
    EXPECT_EQ(t.nodes[0].anchors[0], 3);
    EXPECT_EQ(t.nodes[0].anchors[1], 7);
    EXPECT_EQ(t.nodes[0].anchors[2], 12);
    EXPECT_EQ(t.nodes[0].lchild, &t.nodes[1]);
    EXPECT_EQ(t.nodes[0].rchild, &t.nodes[2]);
    // The lower-case "tree" line is read as node 1. Its children, both 1, make it a leaf that
    // refers to itself.
    EXPECT_EQ(t.nodes[1].lCore, 1);
    EXPECT_EQ(t.nodes[1].anchorNum, 90);
    EXPECT_EQ(t.nodes[1].lchild, &t.nodes[1]);
    EXPECT_EQ(t.nodes[2].depth, 0);
    EXPECT_EQ(t.nodes[2].anchorNum, 0);
    EXPECT_EQ(t.nodes[2].lchild, nullptr);
    EXPECT_EQ(t.nodes[2].rchild, nullptr);
    // Only four nodes were read, so index 7 becomes null, while index 3 is the node itself.
    EXPECT_EQ(t.nodes[3].lchild, nullptr);
    EXPECT_EQ(t.nodes[3].rchild, &t.nodes[3]);
    // Absent children are written as the node's own id.
    EXPECT_EQ(outputOf(&t.nodes[2]), "TREE     2       0       0       2       2       2       2\n");
}

// The root is written, then its left child. The leaf's self links are not followed again, and the
// null right child is written as the root's id 0.
TEST(OutputPTree, SortsAnchorsInPlaceAndWritesOnlyNonEmptyAnchorLines) {
    auto tree = std::make_unique<_PTREE>();
    *tree = {};
    setNode(*tree, 0, 1, 4, 6, {12, 3, 7}, 1, 2);
    setNode(*tree, 1, 0, 4, 4, {}, 1, 1);
    tree->nodes[0].rchild = nullptr;
    tree->nodeNum = 2;
    EXPECT_EQ(outputOf(&tree->nodes[0]),
              "TREE     0       1       3       4       6       1       0\n"
              "ANCHOR   3       7      12\n"
              "TREE     1       0       0       4       4       1       1\n");
    // The sort happens in the node's own array, so writing changes the tree's anchor order.
    EXPECT_EQ(tree->nodes[0].anchors[0], 3);
    EXPECT_EQ(tree->nodes[0].anchors[2], 12);
    // A null node writes nothing.
    EXPECT_EQ(outputOf(nullptr), "");
}

// Nodes 0 and 1 name each other as children. The walk exits with status 255 once it goes deeper
// than 90, instead of recursing forever.
TEST(OutputPTree, ATreeThatIsItsOwnDescendantIsFatal) {
    auto tree = std::make_unique<_PTREE>();
    *tree = {};
    setNode(*tree, 0, 1, 0, 1, {}, 1, 1);
    setNode(*tree, 1, 1, 0, 1, {}, 0, 0);
    tree->nodeNum = 2;
    EXPECT_EXIT(outputOf(&tree->nodes[0]), testing::ExitedWithCode(255), "deeper than 90");
}

TEST(CompressedGraphFile, CheckLineAndEmptyTrees) {
    qtest::TempDir dir;
    auto g = exampleGraph();
    // With one left node, the example tree's cost exceeds the left node number. The file is still
    // written, with the failed check in its header.
    g->left_node_num = 1;  // the tree costs n^2: more than one left node
    testing::internal::CaptureStdout();
    g->SaveToFile("failed.compress");
    testing::internal::GetCapturedStdout();
    EXPECT_NE(qtest::readFile("failed.compress")
                  .find("#protein template name :1abcA\n#check:failed(computational complexity of "
                        "trees are bigger than the left node number!\nleft_node_num=1\nleft_nodes=4\n"),
              std::string::npos);

    // A hyper edge without a tree: an empty CUT section, and it costs nothing.
    auto e = std::make_unique<CompressedGraph>();
    e->hype_edge_num = 1;
    testing::internal::CaptureStdout();
    e->SaveToFile("empty.compress");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qtest::readFile("empty.compress"),
              "#this file is a description of the compressed graph\n#please donnot modify it manually\n\n"
              "#protein template name :unknown-compressed-graph\n#check:passed\n"
              "left_node_num=0\nleft_nodes=\npivot_node_num=0\npivot_nodes=\nhype_edge_num=1\n"
              "<HYPE_EDGE>\nedge_size=0\nedge_nodes=\n<CUT>\n</CUT>\n</HYPE_EDGE>\n");
}

// Loading with no name uses the default name with ".compress" appended. The echoed file path omits
// the extension.
TEST(CompressedGraphFile, FilePaths) {
    qtest::TempDir dir;
    qtest::writeFile("unknown-compressed-graph.compress", "left_node_num=0\npivot_node_num=0\n");
    auto g = std::make_unique<CompressedGraph>();
    testing::internal::CaptureStdout();
    g->LoadFromFile(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("file=./unknown-compressed-graph, graphname=unknown-compressed-graph\n", 0), 0u)
        << out;

    // The directory must exist, because saving does not create one.
    ASSERT_EQ(system("mkdir sub"), 0);
    // A null root and an empty name are ignored, leaving "sub/" and "abc".
    g->SetRootDir("sub/");
    g->SetRootDir(nullptr);  // changes nothing
    g->SetGraphName("abc");
    g->SetGraphName("");  // changes nothing
    testing::internal::CaptureStdout();
    // A null name saves as abc.compress. "plain" keeps its name with no extension added. The
    // 512-character name collapses to sub/g.compress.
    g->SaveToFile(nullptr);
    g->SaveToFile("plain");
    // A name of exactly 512 characters is accepted.
    std::string name512 = repeat("./", 251) + "g.compress";
    ASSERT_EQ(name512.size(), 512u);
    g->SaveToFile(name512.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qtest::listDir("sub"), (std::vector<std::string>{"abc.compress", "g.compress", "plain"}));

    // One character more is fatal for both save and load. The accepted name is 516 characters once
    // "sub/" is prepended, so the limit applies to the given name.
    std::string name513 = repeat("./", 251) + "gg.compress";
    EXPECT_EXIT(g->SaveToFile(name513.c_str()), testing::ExitedWithCode(255),
                "file Name (\\./)+gg\\.compress length can not be > 512!");
    EXPECT_EXIT(g->LoadFromFile(name513.c_str()), testing::ExitedWithCode(255),
                "length can not be > 512!");
    // The message shows the joined path sub/nodir/x.
    EXPECT_EXIT(g->SaveToFile("nodir/x"), testing::ExitedWithCode(255),
                "cannot open file sub/nodir/x for write!");
}

// Each case runs in its own directory, and its message is a regular expression matched against the
// dying child's stderr. Traced: manyTrees has two count lines, then "<CUT>", so its 91st TREE line
// is the file's 94th.
TEST(CompressedGraphFile, FailingFilesAreFatal) {
    const std::string counts = "left_node_num=0\npivot_node_num=0\n";
    std::string manyTrees = counts + "<CUT>\n" + repeat("TREE 0 0 0 1 1 0 0\n", 91);
    std::string manyValues = "left_nodes=" + repeat("1,", 91) + "\n";
    std::string manyEdges = counts + repeat("<HYPE_EDGE>\n</HYPE_EDGE>\n", 91);
    // Each of 89 nodes has the next as both children: walking it would visit the
    // last node 2^89 times.
    std::string sharedChain = counts + "<CUT>\n";
    for (int i = 0; i < 89; i++)
        sharedChain += "TREE " + std::to_string(i) + " 1 0 0 1 " + std::to_string(i + 1) + " " +
                       std::to_string(i + 1) + "\n";
    sharedChain += "TREE 89 0 0 1 1 89 89\n</CUT>\n";
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    } cases[] = {
        {"no left count", "pivot_node_num=0\n", "inconsistent node_num!\n: "},
        {"left count short", "left_node_num=2\nleft_nodes=1\npivot_node_num=0\n",
         "inconsistent node_num!\n: "},
        {"pivot count", "left_node_num=0\npivot_node_num=1\n",
         "inconsistency between pivot_node_num and pivot_nodes!\n: "},
        {"cut open at end", counts + "<HYPE_EDGE>\n</HYPE_EDGE>\n<CUT>\nTREE 0 0 0 1 1 0 0\n",
         "inconsistency between hype_edge_num and ptree_num!\n: "},
        {"anchor before tree", counts + "<CUT>\nANCHOR 3\n",
         "\\./f\\.compress:4: ANCHOR line before any TREE line"},
        {"91 list values", manyValues, "f\\.compress:1: more than 90 values in left_nodes"},
        {"91 tree lines", manyTrees, "f\\.compress:94: more than 90 TREE lines"},
        {"91 hyper edges", manyEdges, "more than 90 hyper edges"},
        {"edge too big", counts + "<HYPE_EDGE>\nedge_size=91\n", "edge_size=91 is outside 0\\.\\.90"},
        {"cycle", counts + "<CUT>\nTREE 0 1 0 0 1 1 1\nTREE 1 1 0 1 1 0 0\n</CUT>\n",
         "f\\.compress:6: cut tree node 0 is its own descendant"},
        {"two parents",
         counts + "<CUT>\nTREE 0 1 0 0 3 1 2\nTREE 1 1 0 0 1 3 4\nTREE 2 1 0 2 3 3 4\n"
                  "TREE 3 0 0 0 0 3 3\nTREE 4 0 0 1 1 4 4\n</CUT>\n",
         "f\\.compress:9: cut tree node 3 is a child more than once"},
        {"both children one node", sharedChain, "f\\.compress:94: cut tree node 89 is a child more than once"},
    };
    // The unclosed CUT in "cut open at end" is never counted, so one hyper edge meets zero trees.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qtest::TempDir dir;
        qtest::writeFile("f.compress", c.content);
        auto g = std::make_unique<CompressedGraph>();
        EXPECT_EXIT(g->LoadFromFile("f.compress"), testing::ExitedWithCode(255), c.message);
    }
    // A missing file, a directory in place of the file, and a file whose reading
    // fails (the memory file of /proc).
    qtest::TempDir dir;
    // Opening the directory or the memory file can succeed while reading fails, yet both report
    // the same "cannot open" message as the missing file.
    ASSERT_EQ(mkdir("dir.compress", 0755), 0);
    ASSERT_EQ(symlink("/proc/self/mem", "mem.compress"), 0);
    for (const char* name : {"missing", "dir", "mem"}) {
        auto g = std::make_unique<CompressedGraph>();
        EXPECT_EXIT(g->LoadFromFile((std::string(name) + ".compress").c_str()), testing::ExitedWithCode(255),
                    std::string("cannot open file \\./") + name + "\\.compress for read!");
    }
}

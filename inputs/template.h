// One structure template: the residue records of one protein chain of known
// structure (template file), its PSM rows and volume contacts, and what is derived
// from the residues: the cores (helix and strand runs), the links between residues
// of the cores, the core link graph with its gap edges, and the contact list.
#pragma once

#include <cstdio>

#include "CompressedGraph.h"  // _PTREE, the cut tree a template can hold

class CParam;
class Config;
class StringTokenizer;

// Fixed capacities of a template; each is a checked limit.
constexpr int MAX_TEMPLATE_SIZE = 1500;  // residues (RES lines)
constexpr int MAX_CORE_NUM = 90;         // cores
constexpr int MAX_LINK_NUM = 200;        // entries of each link list of a core
constexpr int MAX_CONTACT_NUM = 30000;   // entries of the contact list

// A coordinate at or above this value marks a missing atom.
constexpr float MISSING_ATOM_COORD = 998.0f;

// One template residue, as read from a RES line (and completed by INT lines, the
// volume file and the core and contact computations).
struct RESIDUE {
    short flag;            // residue flag: 4 or more may be in a core; 0 takes part in no contact
    short reserved;        // always 0
    short aa;              // residue code 0..20
    int letter;            // one-letter code, upper case
    int resNo;             // residue number
    char insertion;        // insertion letter; always NUL for a template file
    short ss;              // SS code: 0 helix, 1 strand, 2 coil
    short accClass;        // accessibility class: 0, 1, 2, or 100
    short acc;             // accessibility
    float volSolvent1;     // volume-solvent term set by a "-1" volume line
    float volSolvent2;     // volume-solvent term set by a "-10" volume line
    short coreIndex;       // core holding the residue, -1 outside cores
    float CA[3];           // C-alpha x, y, z
    float CB[3];           // C-beta x, y, z
    char line[256];        // the RES line as read (truncated to fit), line end included
    int contactNum;        // contacts of the residue (both sides)
    int shortContactNum;   // of them, 4 to 9 residues apart
    int longContactNum;    // of them, 10 or more residues apart
    short interfaceFlag;   // 1 when an INT line names the residue
    char interfaceAA[4];   // interface residue letters, at most 3
    char interfaceSS[6];   // interface SS letters, at most 5
    float interfaceAcc;    // interface accessibility
};

// One residue pair in contact, inside one core or between two cores.
struct LINK {
    float value;       // CA-CA distance; with UseVolume the sum of the two volume terms
    float vol12;       // volume entry [res1][res2] with UseVolume, else 0
    float vol21;       // volume entry [res2][res1] with UseVolume, else 0
    short core1;       // core of the first residue
    short offset1;     // res1 - head of core1
    short core2;       // core of the second residue
    short offset2;     // res2 - head of core2
    short res1;        // first residue index
    short res2;        // second residue index, always after res1
};

// One core: a run of helix or strand residues (or an interface segment of an
// interface template) with its three link lists.
struct CORE {
    short minLoopLen;              // least loop length before the core (0 unless estimated)
    short head;                    // first residue index
    short tail;                    // last residue index
    short type;                    // 0 helix, 1 strand, 2 interface core
    short length;                  // tail - head + 1
    int localLinkNum;
    LINK localLinks[MAX_LINK_NUM];  // both residues in this core
    int leftLinkNum;
    LINK leftLinks[MAX_LINK_NUM];   // from an earlier core to this core
    int rightLinkNum;
    LINK rightLinks[MAX_LINK_NUM];  // from this core to a later core
};

// One entry of the template contact list: residues i < j and their CA-CA distance.
struct CONTACT {
    int i;
    int j;
    float dist;
};

class TEMPLATE {
public:
    explicit TEMPLATE(const char* name);
    // Virtual so that an interface template deleted through a TEMPLATE pointer is
    // destroyed completely.
    virtual ~TEMPLATE();
    TEMPLATE(const TEMPLATE&) = delete;
    TEMPLATE& operator=(const TEMPLATE&) = delete;

    // ---- cores, links and contacts ----
    // Finds the cores and sets every residue's core index; returns the core count.
    virtual int extractCore();
    // Load, extractCore, then links and link graph (when there are cores) and contacts.
    void getContent();
    void calcLinks();
    void calcInternalLinks();
    void calcExternalLinks();
    void calcContacts();
    // Distance of residues i and j: kind 1 CA-CA, 4 CB-CA, 2 CB-CB.
    float DistOf2AAs(int i, int j, int kind);
    void addGapEdge();
    void deleteGapEdge();
    int getEdge(int a, int b);
    int getCutLinkNum(int start, int stop);

    // ---- construction and reading ----
    void setConfig(Config* config);
    void Load();
    void addOneResidue(int index, StringTokenizer* words, const char* line);
    void addInterfaceResidue(StringTokenizer* words);
    int LoadPSMInfo(const char* path, float* table);
    void LoadVolContact(const char* path);
    int ResidueIndexByResID(const char* id);
    int ResidueIndexByResID(int number, char letter);

    // ---- accessors ----
    char* getName() { return name; }
    int getTemplateSize() { return templateSize; }
    int getCoreSize() { return coreSize; }
    CORE* getCores() { return cores; }
    CORE* getCore(int k);
    RESIDUE* operator[](int i);
    int getLinkGraph(int a, int b);
    int GetStructType(int i);
    char GetStructTypeChar(int i);
    int GetResidueFlag(int i);
    void SetResidueFlag(int i, short flag);
    int GetInterfaceFlag(int i);
    void SetInterfaceFlag(int i, short flag);
    bool WithinCore(int i);
    int CoreIndexByResIndex(int i);
    int GetCoreLen(int k);
    int GetCoreHeadPosition(int k);
    char getChainChar();
    float* getPSM(int i);
    float VolumeContact(int i, int j);
    void setTemplate() {}

    // ---- analyses of cores and links beyond threading ----
    // Cores, links and the link graph must exist before these, except printSeq,
    // the residue lines of print, statLinks and statSolvent.
    // Least loop length before every core, from the CA-CA gap to the previous core.
    void estimateMinLoopSize();
    // Score graph := native pair score of every core pair, from the right link lists.
    void calcNativePairScore(CParam* param);
    // Score-graph entry [a][b]; an index outside the cores warns and gives 0.
    float getScoreGraph(int a, int b);
    // Computes and prints the table of links cut between core ranges.
    void calcMinCut();
    // Removes every single-link edge between non-consecutive cores from the link graph.
    void pruneEdge();
    // Reads the tree file PartitionPath + name + "." + PartitionType into tree, and
    // echoes it; a file that cannot be opened clears treeLoaded and changes nothing else.
    void ReadVandorelTree();
    // Removes link-graph edges that leave a tree node's core range, except at anchors.
    void pruneEdgeByVANDOREL();
    // Append per-residue contact counts to "contact.stat" and residue pairs in
    // contact to "links.stat"; relative accessibilities to "solvent.stat".
    void statLinks();
    void statSolvent();
    // Prints the link graph and, with PrintPS, writes the drawing "<name>.ps".
    void outputLinkGraph();
    void printLink();
    void printCore();
    void printSeq();
    // Residue lines and right links to file (standard output when file is null).
    void print(FILE* file);

    // ---- fields ----
    // The fixed-capacity tables are allocated zeroed with calloc, which leaves the
    // pages a template never writes untouched: a template of 100 residues and a few
    // cores costs a small part of the capacities in memory.
    RESIDUE* residues;                       // MAX_TEMPLATE_SIZE records, owned; index 0 = first RES line
    CORE* cores;                             // MAX_CORE_NUM records, owned
    int coreSize;                            // number of cores
    int linkGraph[MAX_CORE_NUM][MAX_CORE_NUM];
    float scoreGraph[MAX_CORE_NUM][MAX_CORE_NUM];
    int templateSize;                        // number of residues read
    char* name;                              // owned copy
    Config* config;
    bool gapEdgeAdded;                       // gap edges present in the link graph
    float* volume;                           // templateSize x templateSize, only with UseVolume
    float* volumeRows[MAX_TEMPLATE_SIZE];    // row i of the volume matrix
    float* psm;                              // templateSize x 21
    float* psmRows[MAX_TEMPLATE_SIZE];       // PSM row i
    CONTACT* contacts;                       // MAX_CONTACT_NUM entries, owned
    int contactNum;
    _PTREE tree;                             // cut tree read from a tree file
    bool treeLoaded;

protected:
    // Sets every residue's core index from the first coreSize core records.
    void assignCoreIndices();
    // Fatal when no configuration was given; what names the operation.
    void requireConfig(const char* what);
    // The RES and INT line readers with the file and line the words come from, for
    // messages about values that are not finite (line 0: the file is not known).
    void addResidueFrom(int index, StringTokenizer* words, const char* line, const char* file,
                        int lineNumber);
    void addInterfaceResidueFrom(StringTokenizer* words, const char* file, int lineNumber);
};

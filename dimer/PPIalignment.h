// The dimer threader: the abstract root of the classes that run one dimer threading
// (local mode and global mode). It splits the query pair into its two query names,
// reads the dimer contact file (the chain templates' names and the inter-chain
// residue contacts), owns the two chain templates, the two queries and the two
// chain engines, computes the interfacial energy over the aligned contacts and
// writes the two lines of a dimer run: the dimer result line and the accuracy line.
#pragma once

#include <vector>

class Config;
class CParam;
class TEMPLATE;
class SEQUENCE;
class ALIGNMENT;

// One inter-chain contact of the dimer contact file.
struct _PPI {
    char resNameA[10];   // residue name of partner A (kept, never read)
    char resIdA[10];     // residue identifier of partner A
    char chainA[32];     // chain template that partner A belongs to
    char resNameB[10];   // residue name of partner B (kept, never read)
    char resIdB[10];     // residue identifier of partner B
    char chainB[32];     // chain template of partner B (never compared)
    float distance;
};

class PPIALIGNMENT {
public:
    // Longest query or chain template name (the name fields hold one more character).
    static constexpr int MAX_NAME_LEN = 31;
    // One read of the dimer contact file takes at most this many characters.
    static constexpr int LINE_BUFFER_SIZE = 1024;
    // Distance of a contact line whose seventh word is missing or not a number.
    static constexpr float DEFAULT_DISTANCE = 10.0f;

    // Splits the query pair at its first "+": no "+", a leading "+" or a query name
    // longer than 31 characters ends the run (status 255). The two texts are the
    // caller's and are kept, not copied.
    PPIALIGNMENT(char* templateName, char* queryPair, CParam* param, Config* config);
    // Deletes the chain engines, the queries and the chain templates. Virtual so that
    // a dimer threader deleted through this base is destroyed completely.
    virtual ~PPIALIGNMENT();
    PPIALIGNMENT(const PPIALIGNMENT&) = delete;
    PPIALIGNMENT& operator=(const PPIALIGNMENT&) = delete;

    // ---- virtual operations, in slot order ----
    virtual bool Initialize() = 0;                                 // 0
    virtual bool Thread() = 0;                                     // 1
    virtual bool PostThread(bool computeAccuracy, char* outputFile) = 0;  // 2 (outputFile may be null)
    virtual void GetMethod(char* buffer) = 0;                      // 3 (buffer of 4096 chars)
    // "local mode" or "global mode": names the threader in fatal messages.
    virtual const char* ModeName() = 0;

    void SetConfig(Config* c) { config = c; }
    // Chain template / query 0 or 1; any other k prints a message and gives null.
    TEMPLATE* MyTemplate(int k);
    SEQUENCE* MySequence(int k);

    // Reads the dimer contact file: 1 after reading it, 0 when it cannot be opened.
    int LoadPPI(const char* path);
    // Appends the dimer result line to the result file (standard output when that
    // cannot be opened).
    void WriteResults();
    // Replaces the output file with the accuracy line; null does nothing; a file
    // that cannot be opened ends the run.
    void WriteAlignmentAccuracy(const char* outputFile);
    // Ends the run (status 255, the message on standard error and in the error log,
    // naming the mode, the template and the query pair) when a number of the dimer
    // result line or the accuracy line is not finite: the interfacial energy and the
    // two z-scores. Both writers call it before they open their file.
    void requireFiniteDimerResults();

    // ---- interfacial energy ----
    // Sum of the contact energies of the contacts whose two template residues are
    // aligned; one "ppiscore" progress line per counted contact on standard error.
    // A sum that is not finite ends the run (as requireFiniteDimerResults).
    float CalcInterfacialEnergy();
    // Contact energy of one aligned contact: residue r0 of chain template 0, r1 of
    // chain template 1, query positions q0 of query 0 and q1 of query 1.
    float PPIOf2Pos(int r0, int r1, int q0, int q1);
    // 3D-1D environment fitness of residue code type at query position q of the
    // chain's query, placed on residue r of the chain's template.
    float EnvironmentFitnessScore(int r, int q, int chain, int type);

    // A pass of contact energies over fixed queries, chain templates, tables and
    // configuration, for the residues flagged in residues[k] (one entry per residue
    // of chain template k; a shorter list leaves the rest unflagged). While it is
    // open, PPIOf2Pos works out the profile weight of each residue code at each
    // (flagged residue, query position) once, and the prior of each pair of query
    // positions once; it still prints its line on every call, with the values it
    // gives without a pass, bit for bit. Calls outside the flagged residues take the
    // plain road. Closing the pass drops every table, so nothing it computed can
    // outlive a change of tables, weights or profiles; nothing may change them while
    // it is open. A pass opened inside an open one does nothing. Its tables are
    // allocated when it opens; when the residue weights would exceed a fixed
    // budget, or cannot be cached, the pass caches nothing and every call takes the
    // plain road.
    class ContactPass {
    public:
        ContactPass(PPIALIGNMENT& threader, const std::vector<char> residues[2]);
        ~ContactPass();
        ContactPass(const ContactPass&) = delete;
        ContactPass& operator=(const ContactPass&) = delete;

    private:
        PPIALIGNMENT* owner_;   // null when an outer pass was already open
    };
    bool contactPassOpen() const { return contactPass_.open; }

    // Residue indices of a contact in chain template 0 and 1 (the orientation rule:
    // partner A is on chain template 0 when its chain name equals tempName1 in any
    // case); -1 for an identifier that names no residue.
    void ResolveContact(const _PPI& contact, int* r0, int* r1);
    // The query position aligned to template residue r by chain engine k, -1 when
    // none (also for a missing or failed engine).
    int AlignedPosition(int k, int r);
    // Z-score and aligned residue pairs of chain engine k; 0 for a missing or failed
    // engine.
    float EngineZScore(int k);
    int EngineAlignedPairs(int k);

    // ---- fields ----
    Config* config;
    CParam* param;
    char* templateName;                   // the caller's text
    char tempName1[MAX_NAME_LEN + 1];     // chain template 0, from the interaction line
    char tempName2[MAX_NAME_LEN + 1];     // chain template 1
    char* queryPair;                      // the caller's text
    char seqName1[MAX_NAME_LEN + 1];      // query 0: before the first "+"
    char seqName2[MAX_NAME_LEN + 1];      // query 1: after the first "+"
    TEMPLATE* templates[2];
    SEQUENCE* sequences[2];
    std::vector<_PPI> contacts;           // kept contacts, in file order
    ALIGNMENT* engines[2];                // engine k threads query k onto template k
    float zscore[2];
    float interfacialEnergy;

protected:
    // The residue codes of non-zero percentage of one profile row, ascending.
    struct ProfileCodes {
        int n;
        int code[20];
    };
    static void FindProfileCodes(const short* percentages, ProfileCodes* codes);
    // Weight of every residue code of non-zero percentage at query position q of
    // chain k placed on residue r (g for chain 0, h for chain 1) into w, from the
    // profile row p of q and the PSM row m of r; the other entries are left as they
    // are.
    void ProfileWeights(int chain, int r, int q, const short* p, const float* m, float* w);
    // The contact energy arithmetic, shared by the plain road and the contact pass:
    // over the codes of query 0 (outer) and query 1 (inner), posterior += g x h x E
    // and, unless prior is null, prior += E x p0 / 100 x p1 / 100 (the product in
    // double precision, the sum in single), with E the inter-chain pair table.
    static void ContactEnergy(const ProfileCodes& codes0, const ProfileCodes& codes1, const short* p0,
                              const short* p1, const float* g, const float* h, const int (*energy)[20],
                              float* prior, float* posterior);

    // Tables of the open contact pass.
    struct ContactTables {
        bool open = false;
        bool weighted = false;                // weights and priors cached
        int length[2] = {0, 0};               // query lengths
        int residues[2] = {0, 0};             // chain template sizes
        std::vector<int> slot[2];             // per residue: its weight block, -1 for none
        std::vector<float> weights[2];        // [(slot x length + q) x 20 + residue code]
        std::vector<unsigned char> known[2];  // [slot x length + q]
        std::vector<ProfileCodes> codes[2];   // per query position
        std::vector<float> prior;             // [q0 x length[1] + q1]
        std::vector<unsigned char> priorKnown;
    };
    ContactTables contactPass_;
    // ProfileWeights of (chain, r, q) from the open pass; worked out on first use.
    const float* PassWeights(int chain, int r, int q);
    // Prior and posterior of one contact from the open pass; false (nothing set)
    // when no pass covers the two residues and positions.
    bool PassContactEnergy(int r0, int r1, int q0, int q1, float* prior, float* posterior);

    // Creates and reads query 0 and query 1, in that order, both before any template.
    void ReadQueries();
    // Reads one contact line into a record; false (with one error-log line) when a
    // word does not fit its field or the line has fewer than six words.
    bool ParseContactLine(const char* line, int lineNumber, const char* path, _PPI* contact);
};

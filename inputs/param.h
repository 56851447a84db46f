// The statistical scoring tables of the threading energy and their lookups:
// pair contact potentials (one table, or five by C-alpha distance class), the
// inter-chain pair potential, the mutation matrix, the singleton (environment)
// table, the solvent table with its accessibility partitions, the contact-capacity
// tables, the volume tables and the 3D-1D environment matrix.
//
// main creates one CParam, sets `config`, loads every table from the files of the
// parameter directory (LoadTables) and reads them through the lookups afterwards.
// Every lookup returns 0 for an index outside its table.
#pragma once

class Config;

class CParam {
public:
    // Table codes of InputPairInteraction.
    enum PairTableCode {
        PAIR_GENERAL = 2,
        PAIR_D5 = 5,
        PAIR_D7 = 7,
        PAIR_D9 = 9,
        PAIR_D11 = 11,
        PAIR_D13 = 13,
        PAIR_PPI = 100,
    };
    // Range classes of the contact-capacity tables.
    enum RangeClass { GENERAL = 0, SHORT = 1, LONG = 2 };

    static const int NUM_AA = 20;
    static const int NUM_SS = 3;
    static const int NUM_ACC_CLASSES = 3;
    static const int NUM_DIST_CLASSES = 5;
    static const int MAX_PARTITIONS = 10;
    static const int MAX_CONTACT_ROWS = 20;
    static const int H3P2_ROWS = 42;
    static const int H3P2_COLUMNS = 21;

    // ---- fields, in this order ----
    Config* config;                                   // set by main right after construction
    int pairInteraction[20][20];                      // "pairwise.param"
    int mutation[20][20];                             // "gonnet.param"
    int singleton[20][3][3];                          // [residue][ss][accessibility class]
    int distPairInteraction[5][20][20];               // distance classes <=5, 7, 9, 11, 13
    int ppiPairInteraction[20][20];                   // "ppi_pairwise.param"
    float solvent[20][10][3];                         // [residue][partition][ss]
    int partitionCount;                               // partition bounds read, at most 10
    float partition[10];                              // upper bounds of relative accessibility
    float contactCapacity[3][20][20][3];              // [range][contacts][residue][ss]
    int contactCapacityRows[3][3];                    // rows read per [range][ss]
    float volumeContact[20][21];                      // [residue][residue]; columns 0..19 looked up
    float volumeSolvent[20];
    float scores3D1D[42][21];                         // [template environment][query environment]
    int pairInteractionAver[20];
    int mutationAver[20];
    int singletonAver[20];
    bool singletonLoaded;
    bool mutationLoaded;
    bool pairLoaded;             // pair, distance pair and inter-chain pair tables together
    bool contactCapacityLoaded;
    bool solventLoaded;
    bool scores3D1DLoaded;

    CParam();
    ~CParam();

    // ---- lookups ----
    int getSingleton(int residue, int ss, int accessibilityClass, int accessibility);
    float getSolvent(int residue, int ss, int accessibilityClass, int accessibility);
    int getMutation(int a, int b);
    int getPairInteraction(int a, int b, float distance);
    int getPPIPairInteraction(int a, int b, float distance);
    float getContactCapacity(int contacts, int residue, int ss, int range);
    float getVolumeSolvent(int residue);
    float getVolumeContact(int a, int b);
    float get3D1Dscore(char templateLetter, float buried, int templateSS, int querySS,
                       char queryLetter);
    int getPairInteractionAver(int residue);
    int getMutationAver(int residue);
    int getSingletonAver(int residue);

    // ---- other operations ----
    void CalcAver();
    void print();
    void printPairInteraction();
    void printMutation();
    void printSingleton();

    // ---- table files (each reports its own messages) ----
    // Reads a lower-triangle pair table file into `table` and mirrors it; false when
    // the file cannot be opened (the table is then left as it was).
    bool InputPairTable(const char* fileName, int table[20][20]);
    void InputPairInteraction(const char* fileName, int code);
    void InputMutation(const char* fileName);
    void InputSingleton(const char* fileName);
    void InputContactCapacity(const char* fileName);
    void InputSolvent(const char* fileName);
    void InputVolumeContact(const char* fileName);
    void Input3D1DScores(const char* fileName);

    // Loads every table file from config->ParamPath in the run's order: the 3D-1D
    // matrix, pair, inter-chain pair, mutation, singleton, contact capacity and
    // solvent tables, then the volume tables when UseVolume is on and the five
    // distance pair tables when UseDistanceDependentContact is on.
    void LoadTables();
};

// The scoring-table files of the parameter directory, in load order: file name,
// when it is loaded, its reader (with the table code for pair tables) and the
// loaded flag it sets (null for the volume tables, which have none).
struct ParamTableFile {
    enum When { ALWAYS, WITH_VOLUME, WITH_DISTANCE };
    const char* name;
    When when;
    void (*read)(CParam& param, const char* path, int code);
    int code;
    bool CParam::*loaded;
};
extern const ParamTableFile PARAM_TABLE_FILES[];
extern const int PARAM_TABLE_FILE_COUNT;

// Classes of the 3D-1D environment matrix.
// W 1; K R 2; F Y 3; I L M V 4; A G P S T 5; D E H N Q 6; anything else 0.
int getResidueClass(char letter);
int getSSClass(int ss);               // helix 1, strand 2, coil 0; outside 0..2 gives 2
int getBuriedClass(char letter, float buried);  // 1 when buried reaches the letter's threshold

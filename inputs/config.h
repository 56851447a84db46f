// The run configuration: every directory, file name, switch, threshold and energy
// weight of a run, the error and CPU logs, and the configuration-file lines as read.
// One object per run; every object that needs a setting keeps a pointer to it.
#pragma once

#include <cstdio>

// A stored group of configuration lines (the global lines, or one session).
struct SESSION {
    static const int MaxLines = 300;
    char* lines[MaxLines];
    int count;
};

class Config {
public:
    static const char* VOSKAL_HOME_STRING;  // "VOSKAL_HOME"
    static const int MaxSessions = 10;

    Config();
    explicit Config(const char* configurationFile);
    ~Config();

    // Defaults, configuration file, post-processing; called once after construction.
    void configure();
    void Initialize();

    // Configuration file and weight file readers.
    void readConfiguration();
    int parseLine(const char* line, char* key, char* value);
    void ProcessOneLine(const char* line);
    void setWeight(const char* fileName);
    void PostProcess();
    void WriteSession(const char* fileName, int index);
    void ProcessOneSession(int index);
    void ProcessOneSession(SESSION* session);

    // Setters used by main and by the readers.
    void SetProcessID(const char* id);
    void SetProcessID(int id);
    void SetThreadResultFile(const char* stem);
    void SetAlignFile(const char* stem);
    void setTemplatePath(const char* path, const char* type);
    void setPartitionPath(const char* path, const char* type);
    void setPath(char* field, const char* value);
    void setSeqPath(const char* value);
    void setPSPPath(const char* value);
    void SetBool(bool* field, const char* value);
    void EnablePSM(bool on);
    const char* GetXMLOutputFile();
    void printConfig(const char* title);

    // Name of an output file with the process-id suffix applied ("%s.%s"), unless
    // the id is empty or the name is empty or exactly "/dev/null".
    void OutputFileName(const char* name, char* out, int outSize) const;

    // Logs.
    void writeErrorLog(const char* text);
    void writeCPUTime(const char* text);
    void closeLogFile();

    // ---- fields, in the configuration's order ----
    char ConfigFile[1024];
    char InstallDir[256];
    char HomeVariable[16];
    char VOSKALadm[256];
    char ProcessID[256];
    int ProcessNum;
    int LPMethod;
    char ComputeType[1024];
    char ThreadResultFile[1024];
    char ThreadAlignFile[1024];
    char WeightFile[1024];
    char ThreadXMLFile[1024];
    FILE* errorLog;
    FILE* cpuLog;
    char TemplatePath[1024];
    char InterfaceTrainingPath[1024];
    char InterfaceStudyFile[1024];
    char TemplateType[1024];
    char PartitionPath[1024];
    char PartitionType[1024];
    char CompressPath[1024];
    char CompressPath2[1024];
    char ParamPath[1024];
    char SeqPath[1024];
    char PSPPath[1024];
    char PSMPath[1024];
    char SSPath[1024];
    char TempBondPath[1024];
    char SeqBondPath[1024];
    char TempVolPath[1024];
    char OutputPath[1024];
    char SarfPath[1024];
    char ModelPath[1024];
    char PDBPath[1024];
    char PPIPath[1024];
    char RequestPath[1024];
    char FinishedPath[1024];
    char ModellerProgram[1024];
    char ModellerOutDir[1024];
    int NumModels;
    int CallModeller;
    float weightPPI;
    float weightSingleton;
    float weightPair;
    float weightLoopGap;
    float weightGapPenalty;
    float weightMutation;
    float weightSStruct;
    float weightContactCapacity;
    float weightStructureInterface;
    bool Use3D1D;
    bool InterfaceParameterStudy;
    float weightInterfaceGap;
    float GapOpen;            // gap open penalty: 10.8 x weightLoopGap
    float GapExtend;          // gap extension penalty: 0.6 x weightLoopGap
    float weightNMR;
    int FitFilterMinCoreLen;  // fitness-filter minimum core length (6)
    int MaxLoopSize;
    float MaxContactDist;
    float PPIMaxContactDist;
    float MinPairDist;
    bool UseGap;              // gap switch (true)
    bool UseEndGap;
    bool UseSpecialEndGap;
    bool NoSolventType;
    int FixedWindow;          // fixed-window mode (0)
    int LoopFinderMinLen;     // loop-finder minimum length (100)
    float LoopFinderMinReliability;  // loop-finder minimum reliability (9.0)
    int FixedWindowSize;      // fixed window size (10)
    bool FitFilter;
    bool SSFilter;
    float FilterCutoff;
    float FilterSingleton;
    float FilterMutate;
    float SSFilterMinCoreLen; // secondary-structure-filter minimum core length (3.0)
    float SSFilterRatio;      // secondary-structure-filter ratio (0.6)
    bool SkipPSPGeneration;
    bool SkipSSGeneration;
    bool LoopFinder;
    bool UsePSP;
    bool UsePSM;
    bool UseSS;
    bool UseContactCapacity;
    bool CalcZScore;
    bool CalcStrictZScore;
    bool UseVolume;
    bool UseDistanceDependentContact;
    int AlignmentType;
    int LoopFilterMargin;     // loop-filter margin (2)
    char SVMEstimator[1024];
    char SVMParams[1024];
    char SVMStandardParamFile[1024];
    bool PrintPS;
    float ZScoreCutoff;
    float ZScoreCutoffPlus;
    int MinCoreLen;
    int MinExLinkNum;
    int debug_level;
    int MaxThreadTime;
    int TempRankMethod;
    int OutDetailedScoreRank;
    bool OutputDetailedResult;
    int OutAlignmentModel;
    bool OutputBackbone;
    int NumOfTopTemplates;
    char templateList[1024];
    char topTemplateList[1024];
    char taskList[1024];
    char topTaskList[1024];
    char blastpgp[4096];
    char blastdb[1024];
    char SSpred_program[4096];
    char bThread_program[4096];
    char PSP_program[4096];
    char estimate_program[4096];
    SESSION sessions[MaxSessions];
    int sessionNum;
    SESSION globalLines;
};

// The run's one configuration, set by main as soon as it exists.
extern Config* config;

// The run configuration: every directory, file name, switch, threshold and energy
// weight of a run, the error and CPU logs, and the configuration-file lines as read.
// One object per run; every object that needs a setting keeps a pointer to it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// A stored group of configuration lines (the global lines, or one session), each
// kept as read, with its line end.
struct SESSION {
    std::vector<std::string> lines;
    int count() const { return static_cast<int>(lines.size()); }
};

class Config {
public:
    static const char* VOSKAL_HOME_STRING;  // "VOSKAL_HOME"

    Config();
    explicit Config(const char* configurationFile);
    ~Config();

    // Defaults, configuration file, post-processing; called once after construction.
    void configure();
    void Initialize();

    // Configuration file and weight file readers.
    void readConfiguration();
    int parseLine(const char* line, std::string& key, std::string& value);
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
    void setPath(std::string& field, const char* value);
    void setSeqPath(const char* value);
    void setPSPPath(const char* value);
    void SetBool(bool* field, const char* value);
    void EnablePSM(bool on);
    const char* GetXMLOutputFile() const;
    void printConfig(const char* title);

    // Name of an output file with the process-id suffix applied ("%s.%s"), unless
    // the id is empty or the name is empty or exactly "/dev/null".
    std::string OutputFileName(const std::string& name) const;

    // Logs.
    void writeErrorLog(const char* text);
    // Formats a message (printf-style, any length) and writes it to the error log as
    // one line: the message's own trailing line end is dropped.
    void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void writeCPUTime(const char* text);
    // Closes both logs; a failed close is fatal.
    void closeLogFile();

    // ---- fields, in the configuration's order ----
    std::string ConfigFile;
    std::string InstallDir;
    std::string HomeVariable;
    std::string VOSKALadm;
    std::string ProcessID;
    int ProcessNum;
    int LPMethod;
    std::string ComputeType;
    std::string ThreadResultFile;
    std::string ThreadAlignFile;
    std::string WeightFile;
    std::string ThreadXMLFile;
    FILE* errorLog;   // "Corvanth_error.log", written line by line, each line whole
    FILE* cpuLog;     // "Corvanth_cpu.log", the same way
    std::string TemplatePath;
    std::string InterfaceTrainingPath;
    std::string InterfaceStudyFile;
    std::string TemplateType;
    std::string PartitionPath;
    std::string PartitionType;
    std::string CompressPath;
    std::string CompressPath2;
    std::string ParamPath;
    std::string SeqPath;
    std::string PSPPath;
    std::string PSMPath;
    std::string SSPath;
    std::string TempBondPath;
    std::string SeqBondPath;
    std::string TempVolPath;
    std::string OutputPath;
    std::string SarfPath;
    std::string ModelPath;
    std::string PDBPath;
    std::string PPIPath;
    std::string RequestPath;
    std::string FinishedPath;
    std::string ModellerProgram;
    std::string ModellerOutDir;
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
    std::string SVMEstimator;
    std::string SVMParams;
    std::string SVMStandardParamFile;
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
    std::string templateList;
    std::string topTemplateList;
    std::string taskList;
    std::string topTaskList;
    std::string blastpgp;
    std::string blastdb;
    std::string SSpred_program;
    std::string bThread_program;
    std::string PSP_program;
    std::string estimate_program;
    std::vector<SESSION> sessions;  // complete sessions only, in file order
    int sessionNum;                 // number of complete sessions (sessions.size())
    SESSION globalLines;

private:
    // Every default of the run (no logs opened); used by the constructor so that the
    // object never holds undefined values, and by Initialize.
    void setDefaults();
    // A value word that begins with the home variable ("$VOSKAL_HOME", any case) has
    // the installation directory put in its place.
    std::string replaceHome(const std::string& word) const;
    // Reads and applies a weight file; false, with nothing applied, when the file
    // cannot be read (setWeight makes that fatal, the configured WeightFile not).
    bool readWeightFile(const char* name);
    // Writes text as one line, whole, to one of the two logs; a failure is fatal.
    void writeLog(FILE*& log, const char* name, const char* text);

    // Line of the configuration file being applied, for messages about a value
    // that cannot be stored; 0 outside the reading of the file (sessions, callers).
    int sourceLine = 0;
};

// The run's one configuration, set by main as soon as it exists.
extern Config* config;

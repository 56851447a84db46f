// Set-up shared by the tests that need a configuration: a configured Config, a
// configured run with its scoring tables loaded, and the summary printConfig prints.
#pragma once

#include <memory>
#include <string>

#include "config.h"
#include "param.h"
#include "test_support.h"

namespace qtest {

// Sets VOSKAL_HOME to home, builds the configuration (read from confFile when one
// is given, the default search otherwise) and configures it.
inline std::unique_ptr<Config> configuredConfig(const std::string& home, const std::string& confFile = "") {
    setEnv("VOSKAL_HOME", home);
    std::unique_ptr<Config> config(confFile.empty() ? new Config() : new Config(confFile.c_str()));
    config->configure();
    return config;
}

// Scoring tables of the configuration, loaded.
inline std::unique_ptr<CParam> loadedParam(Config* config) {
    std::unique_ptr<CParam> param(new CParam());
    param->config = config;
    param->LoadTables();
    return param;
}

// A run set up as the driver does it: the configuration of confFile with
// VOSKAL_HOME at home, templates of type "fssp", the global configuration
// pointing at it and the scoring tables loaded.
inline void setUpRun(const std::string& home, const std::string& confFile, std::unique_ptr<Config>& conf,
                     std::unique_ptr<CParam>& param) {
    conf = configuredConfig(home, confFile);
    const std::string templatePath = conf->TemplatePath;
    conf->setTemplatePath(templatePath.c_str(), "fssp");
    ::config = conf.get();
    param = loadedParam(conf.get());
}

// A fresh working directory that is also VOSKAL_HOME, with a default
// configuration; the logs are closed at the end.
struct ConfiguredDir {
    TempDir dir;  // first: the working directory outlives the configuration
    std::unique_ptr<Config> config;

    ConfiguredDir() : config(configuredConfig(dir.path())) {}
    ~ConfiguredDir() { config->closeLogFile(); }
};

// The configuration summary printConfig prints under the given title.
inline std::string configSummary(const std::string& title, const std::string& paramPath,
                                 const std::string& templatePath, const std::string& seqPath, int debugLevel = 0) {
    return "*********" + title + "\n"
           "ParamPath: " + paramPath + "\n"
           "TemplatePath: " + templatePath + "\n"
           "SeqPath: " + seqPath + "\n"
           "bThread_program: \n"
           "PartitionPath: \n"
           "TemplateType: \n"
           "debugLevel: " + std::to_string(debugLevel) + "\n"
           "SSpred_program: \n"
           "PSP_program: \n"
           "UsePSP: 1\n"
           "UsePSM: 1\n"
           "InterfaceTrainingPath: \n"
           "InterfaceParameterStudy: 0\n"
           "*********\n";
}

}  // namespace qtest

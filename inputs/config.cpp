#include "config.h"

Config* config = nullptr;
const char* Config::VOSKAL_HOME_STRING = "VOSKAL_HOME";
void Config::writeErrorLog(const char* text) {
    if (errorLog) { fprintf(errorLog, "%s\n", text); fflush(errorLog); }
}

#include "fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config.h"

static std::string formatText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

void exitFatal() {
    fflush(stdout);
    fflush(stderr);
    exit(-1);
}

void fatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    fputs(text.c_str(), stderr);
    exitFatal();
}

void fatalErrorLogged(Config* config, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    fputs(text.c_str(), stderr);
    if (config) {
        // The error log takes one message per line: drop a trailing newline.
        std::string line = text;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        config->writeErrorLog(line.c_str());
    }
    exitFatal();
}

void fatalInput(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    if (line > 0)
        fprintf(stderr, "%s:%d: %s", file ? file : "", line, text.c_str());
    else
        fprintf(stderr, "%s: %s", file ? file : "", text.c_str());
    if (text.empty() || text.back() != '\n') fputc('\n', stderr);
    exitFatal();
}

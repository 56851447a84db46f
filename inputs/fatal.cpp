/*
 * The program's fatal exits: each formats its message with formatStringV, first writes out what
 * the standard-error buffer still holds, then puts the message on standard error (fatalErrorLogged
 * also on the error log, fatalInput behind the file and line) and ends through exitFatal.
 * requireFinite checks its terms in order and hands the first non-finite one to fatalErrorLogged.
 */
#include "fatal.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.h"
#include "outputFile.h"
#include "stderrBuffer.h"
#include "util.h"

void exitFatal() {
    StderrBuffer::flush();
    // Standard output is flushed only while standardOutputClosed reports it still open.
    if (!standardOutputClosed()) fflush(stdout);
    fflush(stderr);
    exit(-1);
}

void fatalError(const char* format, ...) {
    // Lines still waiting in the program's standard-error buffer come first.
    StderrBuffer::flush();
    va_list args;
    va_start(args, format);
    std::string text = formatStringV(format, args);
    va_end(args);
    fputs(text.c_str(), stderr);
    exitFatal();
}

void fatalErrorLogged(Config* config, const char* format, ...) {
    // Lines still waiting in the program's standard-error buffer come first.
    StderrBuffer::flush();
    va_list args;
    va_start(args, format);
    std::string text = formatStringV(format, args);
    va_end(args);
    fputs(text.c_str(), stderr);
    // The text goes through "%s" so that a % in it is not read as a format; logError drops its
    // trailing line end, so the log gets one line.
    if (config) config->logError("%s", text.c_str());
    exitFatal();
}

void fatalInput(const char* file, int line, const char* format, ...) {
    // Lines still waiting in the program's standard-error buffer come first.
    StderrBuffer::flush();
    va_list args;
    va_start(args, format);
    std::string text = formatStringV(format, args);
    va_end(args);
    if (line > 0)
        fprintf(stderr, "%s:%d: %s", file ? file : "", line, text.c_str());
    else
        fprintf(stderr, "%s: %s", file ? file : "", text.c_str());
    // A message without its own line end gets one, so "x.cfg:3: bad value" still ends its line;
    // one that has it gets no second.
    if (text.empty() || text.back() != '\n') fputc('\n', stderr);
    exitFatal();
}

std::string subjectLabel(const char* what, const char* templateName, const char* queryName) {
    return std::string(what ? what : "") + " (template " + (templateName ? templateName : "") + ", query " +
           (queryName ? queryName : "") + ")";
}

void requireFinite(Config* config, const char* what, const char* templateName, const char* queryName,
                   const std::vector<FiniteTerm>& terms) {
    for (const FiniteTerm& term : terms) {
        if (std::isfinite(term.value)) continue;
        std::string cause;
        // The cause is added only when the term names one, for example " (weightPair = 1e+38)".
        if (term.cause) cause = formatString(" (%s = %g)", term.cause, term.causeValue);
        fatalErrorLogged(config, "%s: %s %g is not finite%s\n", subjectLabel(what, templateName, queryName).c_str(),
                         term.name.c_str(), term.value, cause.c_str());
    }
}

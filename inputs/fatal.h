// The one way the program ends on a fatal condition: what the program's own
// standard-error buffer still holds is written out, then the message goes to
// standard error (and, where asked, to the error log), the streams are flushed and
// the process exits with status -1 (255 to the shell).
#pragma once

#include <string>
#include <vector>

class Config;

[[noreturn]] void fatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Same, and the message is also written to the run's error log when it is open.
[[noreturn]] void fatalErrorLogged(Config* config, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A fault in an input file: "<file>:<line>: <message>" on standard error; line 0
// leaves the line number out.
[[noreturn]] void fatalInput(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// One computed value that must be finite before it becomes a result (an energy, a
// score, a z-score written to an output file): its name, its value and, where it is
// known, the input that made it overflow (a weight name and its value; none when
// `cause` is null).
struct FiniteTerm {
    std::string name;
    double value;
    const char* cause = nullptr;
    double causeValue = 0;
};

// How messages name what they are about: "<what> (template <T>, query <Q>)" (an
// engine or the mode of the run, its template and its query); null texts as empty.
std::string subjectLabel(const char* what, const char* templateName, const char* queryName);

// Ends the run (as fatalErrorLogged) at the first term whose value is not finite,
// naming the problem, the term, its value and its cause:
// "<what> (template <T>, query <Q>): <name> <value> is not finite (<cause> = <value>)\n".
// Does nothing when every term is finite.
void requireFinite(Config* config, const char* what, const char* templateName, const char* queryName,
                   const std::vector<FiniteTerm>& terms);

// Ends the process with status -1 after flushing the standard-error buffer and the
// standard streams.
[[noreturn]] void exitFatal();

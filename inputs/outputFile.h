// Writing the run's output files: every write, flush and close is checked, and a
// failure ends the run through the fatal road with a message that names the file
// and gives the system's reason:
//
//   cannot write to <file>: <reason>
//
// (also in the error log, unless the error log is the file that failed). A record
// (a result record, an alignment line, an XML report, a log line) is put together
// in memory first and then written with one call: it goes into its file whole or
// not at all. When the file takes only part of it (a full disk), the part is taken
// back out again before the run ends, provided nothing else was written to the file
// meanwhile; the time-limit signal waits while a record is written.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// The text of one record, formatted piece by piece.
class OutputText {
public:
    OutputText& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    OutputText& append(const std::string& text) {
        text_ += text;
        return *this;
    }
    OutputText& append(const char* text) {
        text_ += text;
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Ends the run: "cannot write to <name>: <strerror(error)>".
[[noreturn]] void outputFailed(const char* name, int error);

// Appends text whole to the file at path (created when missing, mode 0666 less the
// umask), as a file opened with mode "ab". False, with nothing written and errno
// set, when the file cannot be opened; a failed write or close is fatal.
bool appendWhole(const std::string& path, const std::string& text);

// Replaces the content of the file at path with text, as a file opened with mode
// "wb". False when the file cannot be opened (errno set); a failed write or close
// is fatal and leaves the file empty.
bool replaceWhole(const std::string& path, const std::string& text);

// How openOutputFile opens a file: as fopen's "ab", "a+" or "wb" (created when
// missing, mode 0666 less the umask).
enum class OutputMode { Append, AppendRead, Replace };

// Opens an output file; -1, with errno set, when it cannot be opened.
int openOutputFile(const std::string& path, OutputMode mode);

// Closes a descriptor opened by openOutputFile; a failed close is fatal.
void closeOutputDescriptor(int fd, const char* name);

// Appends text whole to the file at path, or to standard output when the file
// cannot be opened.
void appendWholeOrStandardOutput(const std::string& path, const std::string& text);

// writeWhole, then closeOutputDescriptor.
void writeWholeAndClose(int fd, const char* name, const std::string& text);

// Writes text whole to a descriptor open for writing (appending, or at the start of
// an emptied file); a failure is fatal, naming the file as `name`.
void writeWhole(int fd, const char* name, const std::string& text);

// Puts a stream of the program's own in the place of standard output (on the same
// descriptor, line-buffered) that remembers why a write failed, so that the check
// below can name the reason. A standard descriptor that is closed is first held
// by a read-only /dev/null, so that no file the run opens takes its place. Called
// once, first thing in main.
void installStandardOutput();

// Writes text to standard output and flushes it; a failure is fatal.
void writeStandardOutput(const std::string& text);

// Flushes standard output; a write that failed since the start of the run, or
// fails now, is fatal ("cannot write to standard output: <reason>").
void checkStandardOutput();

// Flushes and closes standard output at the end of a run, checked as above.
void closeStandardOutput();

// True once closeStandardOutput has closed the stream.
bool standardOutputClosed();

// Formats a text and appends it whole to an open log (a side log of the working
// directory, opened with fopen and written only through these two); nothing when
// log is null.
void appendLogLine(FILE* log, const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
void appendLogV(FILE* log, const char* name, const char* format, va_list args);

// Closes a log opened with fopen and written through appendLogLine (whose lines
// never wait in the stream): a failed close is fatal. Nothing when file is null.
void closeOutputFile(FILE* file, const char* name);

#include "outputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "config.h"
#include "fatal.h"
#include "stderrBuffer.h"
#include "util.h"

OutputText& OutputText::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatV(text_, format, args);
    va_end(args);
    return *this;
}

void outputFailed(const char* name, int error) {
    fatalErrorLogged(config, "cannot write to %s: %s\n", name ? name : "", strerror(error ? error : EIO));
}

namespace {

bool writeFile(const std::string& path, const std::string& text, OutputMode mode) {
    const int fd = openOutputFile(path, mode);
    if (fd < 0) return false;
    writeWholeAndClose(fd, path.c_str(), text);
    return true;
}

// Standard output: a stream of the program's own on descriptor 1 that remembers
// why a write failed. The C library's stream forgets it: a failed write sets only
// its error flag, and the data are dropped.
int standardOutputError = 0;
bool standardOutputInstalled = false;
bool standardOutputIsClosed = false;

ssize_t standardOutputWrite(void*, const char* data, size_t size) {
    if (writeAllToDescriptor(STDOUT_FILENO, data, size)) return static_cast<ssize_t>(size);
    if (standardOutputError == 0) standardOutputError = errno;
    // A stream's write function reports an error by writing nothing.
    return 0;
}

}  // namespace

void writeWhole(int fd, const char* name, const std::string& text) {
    if (!writeWholeOrNothing(fd, text.data(), text.size())) outputFailed(name, errno);
}

void writeWholeAndClose(int fd, const char* name, const std::string& text) {
    writeWhole(fd, name, text);
    closeOutputDescriptor(fd, name);
}

int openOutputFile(const std::string& path, OutputMode mode) {
    int flags = O_CREAT | O_CLOEXEC;
    switch (mode) {
        case OutputMode::Append: flags |= O_WRONLY | O_APPEND; break;
        case OutputMode::AppendRead: flags |= O_RDWR | O_APPEND; break;
        case OutputMode::Replace: flags |= O_WRONLY | O_TRUNC; break;
    }
    int fd;
    do fd = open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void closeOutputDescriptor(int fd, const char* name) {
    // A close that fails (a delayed write error of a network file system) is a
    // failed write; an interrupted one has closed the descriptor all the same.
    if (close(fd) != 0 && errno != EINTR) outputFailed(name, errno);
}

bool appendWhole(const std::string& path, const std::string& text) {
    return writeFile(path, text, OutputMode::Append);
}

bool replaceWhole(const std::string& path, const std::string& text) {
    return writeFile(path, text, OutputMode::Replace);
}

void appendWholeOrStandardOutput(const std::string& path, const std::string& text) {
    if (!appendWhole(path, text)) writeStandardOutput(text);
}

void installStandardOutput() {
    // A standard descriptor that the caller closed would be handed to the next file
    // the run opens, and the program's messages would land in that file. Each one is
    // held by a read-only /dev/null instead: a write to it fails, so that a closed
    // standard output is reported like any other that cannot be written.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    cookie_io_functions_t functions = {nullptr, standardOutputWrite, nullptr, nullptr};
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (!stream) return;
    // Line by line, as before: nothing complete waits in the stream when the time
    // limit ends the process.
    setvbuf(stream, nullptr, _IOLBF, 0);
    stdout = stream;
    standardOutputInstalled = true;
}

void writeStandardOutput(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
    checkStandardOutput();
}

void checkStandardOutput() {
    if (standardOutputIsClosed) return;
    const int flushed = fflush(stdout);
    const int flushError = errno;
    if (flushed == 0 && !ferror(stdout)) return;
    outputFailed("standard output", standardOutputError ? standardOutputError : (flushed ? flushError : EIO));
}

void closeStandardOutput() {
    checkStandardOutput();
    if (standardOutputIsClosed) return;
    standardOutputIsClosed = true;
    if (fclose(stdout) != 0) {
        const int error = errno;
        outputFailed("standard output", standardOutputError ? standardOutputError : error);
    }
    // Descriptor 1 itself is closed last: a failure only shows there on some file
    // systems.
    if (standardOutputInstalled && close(STDOUT_FILENO) != 0 && errno != EBADF)
        outputFailed("standard output", errno);
}

bool standardOutputClosed() { return standardOutputIsClosed; }

void appendLogV(FILE* log, const char* name, const char* format, va_list args) {
    if (!log) return;
    // The text goes to the descriptor whole, never through the stream's buffer.
    writeWhole(fileno(log), name, formatStringV(format, args));
}

void appendLogLine(FILE* log, const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendLogV(log, name, format, args);
    va_end(args);
}

void closeOutputFile(FILE* file, const char* name) {
    // The stream's buffer holds nothing: its lines went to the descriptor.
    if (file && fclose(file) != 0) outputFailed(name, errno);
}

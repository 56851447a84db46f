// Standard error output that the program buffers itself.
//
// Global mode writes one line per inter-chain contact energy while it builds its
// joint problem: tens of thousands of lines for a small complex, millions for
// long queries. Inside a buffered region (StderrBuffer::Region) such lines wait in
// a buffer of the program's own and go to file descriptor 2 with write(2) when the
// buffer is full and when the region ends; outside a region everything written
// through StderrBuffer goes out at once, as on the unbuffered standard error.
//
// The time-limit handler writes out what is pending with write(2), so that the
// lines printed before the limit are neither lost nor written twice: a flush
// blocks the alarm signal while it writes and empties the buffer, and the fill
// count only grows once a line is completely in the buffer. A line being appended
// when the alarm strikes is simply not yet printed.
//
// Order: while a region is open, every other standard-error text must either go
// through StderrBuffer too (ToolKit::allege does) or flush the buffer first (the
// fatal helpers do), so that standard error keeps the order in which it was written.
#pragma once

#include <csignal>
#include <cstddef>

class StderrBuffer {
public:
    // Bytes the buffer holds; a text longer than this is written directly.
    static constexpr size_t kCapacity = 1 << 16;

    // Writes text to standard error: buffered inside a region, at once outside.
    static void write(const char* text, size_t length);
    static void write(const char* text);

    // Writes out what the buffer holds and empties it, with the alarm signal
    // blocked meanwhile.
    static void flush();

    // For the time-limit handler only: writes the pending bytes to descriptor 2
    // and changes nothing else. Async-signal-safe.
    static void writePendingFromSignalHandler();

    // Bytes waiting in the buffer.
    static size_t pending();

    // Buffers standard error from construction to destruction. Regions nest; the
    // outermost one flushes when it ends.
    class Region {
    public:
        Region();
        ~Region();
        Region(const Region&) = delete;
        Region& operator=(const Region&) = delete;
    };
};

// Writes text to a file descriptor, again after a short write or an interrupted
// one, and returns the bytes written: fewer than length when a write failed, errno
// then telling why (EIO for a write that took nothing without an error).
// Async-signal-safe.
size_t writeToDescriptor(int fd, const char* text, size_t length);

// The same, true when all of text was written.
inline bool writeAllToDescriptor(int fd, const char* text, size_t length) {
    return writeToDescriptor(fd, text, length) == length;
}

// Writes text to a descriptor whole or not at all, and returns true when all of it
// was written (errno tells why not). When a regular file takes only part of the
// text (a full disk, a file-size limit), the part is cut off again, provided the
// file's size shows that nothing else was written to it meanwhile; the time-limit
// signal waits while text goes to a regular file, so that it cannot end the run
// with half a line there. Pipes and devices, which can make a write wait for
// their reader indefinitely, are written as writeToDescriptor does.
// Async-signal-safe.
bool writeWholeOrNothing(int fd, const char* text, size_t length);

// Keeps the time-limit signal (SIGALRM) waiting from construction to destruction.
class AlarmSignalHeld {
public:
    AlarmSignalHeld();
    ~AlarmSignalHeld();
    AlarmSignalHeld(const AlarmSignalHeld&) = delete;
    AlarmSignalHeld& operator=(const AlarmSignalHeld&) = delete;

private:
    sigset_t previous_;
};

// Room formatFixedFloat needs, terminating zero included: the longest text is
// that of -FLT_MAX, a minus sign, 39 digits, a point and 6 digits.
constexpr size_t kFixedFloatBufferSize = 64;

// Writes value into out exactly as printf("%f", (double)value) does and returns
// the length (out holds kFixedFloatBufferSize characters and ends with a zero).
// Finite values below 9e12 in magnitude are formatted directly: double(value) *
// 1e6 is exact (a 24-bit mantissa times 15625 fits in 53 bits), so rounding it to
// an integer in the current rounding mode (ties to even by default, as printf)
// gives the six decimals; anything else goes through snprintf.
size_t formatFixedFloat(float value, char* out);

// One line of standard error assembled on the stack and handed to StderrBuffer
// whole:  StderrLine().text("ppiscore = ").fixed(sum).text("\n").write();
// A line longer than kCapacity is handed over in pieces.
class StderrLine {
public:
    static constexpr size_t kCapacity = 256;

    StderrLine& text(const char* piece);
    // value as "%f" (promoted to double).
    StderrLine& fixed(float value);
    void write();

private:
    void spill();
    char text_[kCapacity];
    size_t length_ = 0;
};

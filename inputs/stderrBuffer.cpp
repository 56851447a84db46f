#include "stderrBuffer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

char buffer[StderrBuffer::kCapacity];
// Bytes of buffer that hold complete text. Read by the time-limit handler: it
// only grows after the text is in place, and is reset only with the alarm signal
// blocked.
volatile sig_atomic_t fill = 0;
// Open regions; not touched by the handler.
int regionDepth = 0;

}  // namespace

size_t writeToDescriptor(int fd, const char* text, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0) errno = EIO;
            break;
        }
    }
    return done;
}

bool writeWholeOrNothing(int fd, const char* text, size_t length) {
    struct stat before;
    if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return writeAllToDescriptor(fd, text, length);
    AlarmSignalHeld held;
    const size_t done = writeToDescriptor(fd, text, length);
    if (done == length) return true;
    const int error = errno;
    struct stat after;
    if (done > 0 && fstat(fd, &after) == 0 && after.st_size == before.st_size + static_cast<off_t>(done))
        (void)!ftruncate(fd, before.st_size);
    errno = error;
    return false;
}

AlarmSignalHeld::AlarmSignalHeld() {
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmOnly, &previous_);
}

AlarmSignalHeld::~AlarmSignalHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void StderrBuffer::write(const char* text, size_t length) {
    if (length == 0) return;
    if (regionDepth == 0) {
        writeAllToDescriptor(STDERR_FILENO, text, length);
        return;
    }
    if (static_cast<size_t>(fill) + length > kCapacity) flush();
    if (length > kCapacity) {
        writeAllToDescriptor(STDERR_FILENO, text, length);
        return;
    }
    const size_t at = static_cast<size_t>(fill);
    memcpy(buffer + at, text, length);
    // The text is in place before the handler can see the larger count.
    std::atomic_signal_fence(std::memory_order_release);
    fill = static_cast<sig_atomic_t>(at + length);
}

void StderrBuffer::write(const char* text) {
    if (text) write(text, strlen(text));
}

void StderrBuffer::flush() {
    if (fill == 0) return;
    // The handler must see the bytes either still pending or already written and
    // gone from the count, never written and still counted.
    AlarmSignalHeld held;
    writeAllToDescriptor(STDERR_FILENO, buffer, static_cast<size_t>(fill));
    fill = 0;
}

void StderrBuffer::writePendingFromSignalHandler() {
    const size_t n = static_cast<size_t>(fill);
    std::atomic_signal_fence(std::memory_order_acquire);
    writeAllToDescriptor(STDERR_FILENO, buffer, n);
}

size_t StderrBuffer::pending() { return static_cast<size_t>(fill); }

StderrBuffer::Region::Region() { ++regionDepth; }

StderrBuffer::Region::~Region() {
    if (--regionDepth == 0) flush();
}

// ---------------------------------------------------------------- "%f" of a float

size_t formatFixedFloat(float value, char* out) {
    const double v = value;
    if (!(std::fabs(v) < 9e12)) {  // infinite, not a number, or too large for 64 bits
        const int n = snprintf(out, kFixedFloatBufferSize, "%f", v);
        if (n < 0) {
            out[0] = '\0';
            return 0;
        }
        return static_cast<size_t>(n) < kFixedFloatBufferSize ? static_cast<size_t>(n) : kFixedFloatBufferSize - 1;
    }
    // Millionths, exact before rounding; at most 9e18, below 2^63.
    uint64_t n = static_cast<uint64_t>(std::fabs(std::nearbyint(v * 1e6)));
    char digits[24];
    int k = 0;
    for (int i = 0; i < 6; ++i) {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    size_t length = 0;
    if (std::signbit(v)) out[length++] = '-';  // also -0.0 and what rounds to zero
    while (k > 6) out[length++] = digits[--k];
    out[length++] = '.';
    while (k > 0) out[length++] = digits[--k];
    out[length] = '\0';
    return length;
}

// ---------------------------------------------------------------- one line

void StderrLine::spill() {
    StderrBuffer::write(text_, length_);
    length_ = 0;
}

StderrLine& StderrLine::text(const char* piece) {
    if (!piece) return *this;
    size_t n = strlen(piece);
    while (n > 0) {
        if (length_ == kCapacity) spill();
        const size_t take = n < kCapacity - length_ ? n : kCapacity - length_;
        memcpy(text_ + length_, piece, take);
        length_ += take;
        piece += take;
        n -= take;
    }
    return *this;
}

StderrLine& StderrLine::fixed(float value) {
    if (kCapacity - length_ < kFixedFloatBufferSize) spill();
    length_ += formatFixedFloat(value, text_ + length_);
    return *this;
}

void StderrLine::write() { spill(); }

#include "outOfMemory.h"

#include <alloca.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config.h"
#include "fatal.h"
#include "stderrBuffer.h"

const char* const kOutOfMemoryTestVariable = "QUORVANE_TEST_OUT_OF_MEMORY";

namespace {

// Memory given back to the system when an allocation fails, so that what the
// process does on its way out (the C library's streams, the exit handlers) finds
// some. Address space only, until something uses it.
const size_t kReserveBytes = 1 << 20;
void* reserve = nullptr;

// Stack set aside for the run: several times what the deepest run uses (about
// 150 KB, in the solver's presolve), and at most a quarter of the stack's limit.
const size_t kStackBytes = 1 << 20;

struct Scope {
    char who[MemoryContext::kTextSize];
    char activity[MemoryContext::kTextSize];
};
Scope scopes[MemoryContext::kMaxDepth];
int depth = 0;  // scopes open; those beyond kMaxDepth are counted only

// The text of the test hook; null when the hook is off or has struck.
const char* testActivity = nullptr;

// The message, put together without allocating.
char message[3 * MemoryContext::kTextSize];

void appendText(size_t& length, const char* text) {
    while (*text && length + 1 < sizeof message) message[length++] = *text++;
    message[length] = '\0';
}

void writeMessage() {
    size_t length = 0;
    const int kept = depth < MemoryContext::kMaxDepth ? depth : MemoryContext::kMaxDepth;
    const Scope* inner = kept > 0 ? &scopes[kept - 1] : nullptr;
    appendText(length, inner && inner->who[0] ? inner->who : "Quorvane");
    appendText(length, ": out of memory");
    if (inner && inner->activity[0]) {
        appendText(length, " while ");
        appendText(length, inner->activity);
    }
    if (length + 1 < sizeof message) message[length++] = '\n';
    message[length] = '\0';

    // The time limit waits until the message is out, so that it cannot end the
    // run with half of it written.
    AlarmSignalHeld held;
    StderrBuffer::flush();
    fflush(stderr);
    writeAllToDescriptor(STDERR_FILENO, message, length);
    // The error log is written line by line and flushed each time, so nothing of
    // it waits in its stream: the message goes to its descriptor directly, and a
    // log that takes only part of it (a full disk) keeps none of it.
    if (config && config->errorLog) {
        fflush(config->errorLog);
        writeWholeOrNothing(fileno(config->errorLog), message, length);
    }
}

void newHandler() { outOfMemory(); }

// True when "<who>: <activity>" of the scope begins with the test hook's text.
bool hookMatches(const Scope& scope) {
    char text[sizeof scope.who + sizeof scope.activity + 2];
    snprintf(text, sizeof text, "%s: %s", scope.who, scope.activity);
    return strncmp(text, testActivity, strlen(testActivity)) == 0;
}

// Lowers the stack by `bytes` below the caller's frame and touches its lowest
// page, so that the stack's mapping reaches down that far from now on. The pages
// between stay address space, not memory, unless the compiler probes every page of
// a large stack allocation (stack-clash protection, the default of some
// distributions' compilers): then each of them is touched, and the stack set aside
// is memory as well (1 MiB at most, once per run).
__attribute__((noinline)) void extendStack(size_t bytes) {
    volatile char* lowest = static_cast<volatile char*>(alloca(bytes));
    lowest[0] = 0;
}

}  // namespace

void installOutOfMemoryHandler() {
    if (!reserve) reserve = malloc(kReserveBytes);
    const char* hook = getenv(kOutOfMemoryTestVariable);
    testActivity = hook && *hook ? hook : nullptr;
    std::set_new_handler(newHandler);
}

void setAsideStack() {
    size_t bytes = kStackBytes;
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min(bytes, static_cast<size_t>(limit.rlim_cur / 4));
    // The room is tested first, with a mapping of the same size given back at once:
    // lowering the stack into address space that is not there would end the
    // process with a segmentation fault.
    void* room = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) outOfMemory();
    munmap(room, bytes);
    extendStack(bytes);
}

void outOfMemory() {
    free(reserve);
    reserve = nullptr;
    writeMessage();
    exitFatal();
}

void* mallocOrOutOfMemory(size_t bytes) {
    void* block = malloc(bytes);
    if (!block && bytes > 0) outOfMemory();
    return block;
}

void* callocOrOutOfMemory(size_t count, size_t size) {
    void* block = calloc(count, size);
    if (!block && count > 0 && size > 0) outOfMemory();
    return block;
}

MemoryContext::MemoryContext(const char* who, const char* activityFormat, ...) {
    if (depth < kMaxDepth) {
        Scope& scope = scopes[depth];
        if (who)
            snprintf(scope.who, sizeof scope.who, "%s", who);
        else if (depth > 0)
            memcpy(scope.who, scopes[depth - 1].who, sizeof scope.who);
        else
            scope.who[0] = '\0';
        va_list args;
        va_start(args, activityFormat);
        vsnprintf(scope.activity, sizeof scope.activity, activityFormat, args);
        va_end(args);
        if (testActivity && hookMatches(scope)) {
            testActivity = nullptr;
            // As operator new fails when the system has no memory for it: through
            // the installed handler, which names this scope; where none is
            // installed (or it returns), with std::bad_alloc, and the scope is
            // not entered.
            ++depth;
            if (std::new_handler handler = std::get_new_handler()) handler();
            --depth;
            throw std::bad_alloc();
        }
    }
    ++depth;
}

MemoryContext::~MemoryContext() { --depth; }

#include "outOfMemory.h"

#include <unistd.h>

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

    StderrBuffer::flush();
    fflush(stderr);
    writeAllToDescriptor(STDERR_FILENO, message, length);
    // The error log is written line by line and flushed each time, so nothing of
    // it waits in its stream: the message goes to its descriptor directly.
    if (config && config->errorLog) {
        fflush(config->errorLog);
        writeAllToDescriptor(fileno(config->errorLog), message, length);
    }
}

void newHandler() { outOfMemory(); }

// True when "<who>: <activity>" of the scope begins with the test hook's text.
bool hookMatches(const Scope& scope) {
    char text[sizeof scope.who + sizeof scope.activity + 2];
    snprintf(text, sizeof text, "%s: %s", scope.who, scope.activity);
    return strncmp(text, testActivity, strlen(testActivity)) == 0;
}

}  // namespace

void installOutOfMemoryHandler() {
    if (!reserve) reserve = malloc(kReserveBytes);
    const char* hook = getenv(kOutOfMemoryTestVariable);
    testActivity = hook && *hook ? hook : nullptr;
    std::set_new_handler(newHandler);
}

void outOfMemory() {
    free(reserve);
    reserve = nullptr;
    writeMessage();
    exitFatal();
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
            ++depth;
            // As a failed allocation would: through the installed handler.
            if (std::new_handler handler = std::get_new_handler()) handler();
            outOfMemory();
        }
    }
    ++depth;
}

MemoryContext::~MemoryContext() { --depth; }

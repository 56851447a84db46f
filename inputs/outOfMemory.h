// Running out of memory ends the run through the fatal road, with one message that
// says what the program was doing:
//
//   <who>: out of memory while <activity>
//
// for example "IPALIGNMENT (template 1vfbA, query 1vfbA): out of memory while
// solving the integer program (120000 columns, 4000 rows, 360000 coefficients)".
// <who> names the mode or engine with the template and the query; <activity> the
// step, and for the solver the model's size. They come from the innermost
// MemoryContext scope open when memory ran out.
//
// Every allocation made with new (the solver library's included) reaches the
// handler that installOutOfMemoryHandler puts in place; code that allocates with
// malloc or calloc does so through mallocOrOutOfMemory and callocOrOutOfMemory,
// and the readers take the same road when the C library finds no memory to open
// or read a file. The handler gives a reserve back to the system first and writes
// the message without allocating, with the time-limit signal held: to standard
// error (after what the program's own standard-error buffer holds) and to the
// error log, whole or not at all. It then ends the process with exit status -1
// (255 to the shell).
#pragma once

#include <cstddef>

// Sets aside the reserve and installs the handler of failed allocations. Called
// once, first thing in main.
void installOutOfMemoryHandler();

// The stack grows as it is used, within its own limit and within the limit of the
// address space (ulimit -v, as batch systems set it), and a stack that cannot grow
// because the address space is used up ends the process with a segmentation
// fault, which no handler turns into the out-of-memory message. This extends the
// stack once, while there is room, to what the run will use (1 MiB, at most a
// quarter of the stack's limit): its lowest page is touched, the rest is address
// space, not memory, where the compiler does not probe large stack allocations
// page by page (stack-clash protection), and memory where it does. Where there is
// no room the run ends as out of memory. Called once by main, as soon as the error
// log is open.
void setAsideStack();

// Writes the out-of-memory message of the innermost context and ends the process.
[[noreturn]] void outOfMemory();

// malloc and calloc for the program's own C-style blocks: a block the system
// cannot give ends the run through outOfMemory. A request of no bytes gives a
// block that may be null.
void* mallocOrOutOfMemory(size_t bytes);
void* callocOrOutOfMemory(size_t count, size_t size);

// What the program is doing, from construction to destruction; scopes nest. A
// null `who` keeps the enclosing scope's. The texts are formatted into fixed
// buffers of the scope stack, so that opening a scope allocates nothing; a text
// longer than its buffer is cut short.
class MemoryContext {
public:
    MemoryContext(const char* who, const char* activityFormat, ...) __attribute__((format(printf, 3, 4)));
    ~MemoryContext();
    MemoryContext(const MemoryContext&) = delete;
    MemoryContext& operator=(const MemoryContext&) = delete;

    // Size of each text buffer of a scope, terminating zero included.
    static constexpr size_t kTextSize = 256;
    // Scopes that can be open at once; deeper ones keep the innermost that fits.
    static constexpr int kMaxDepth = 16;
};

// For tests of the out-of-memory road: when the environment variable
// QUORVANE_TEST_OUT_OF_MEMORY holds a text (read by installOutOfMemoryHandler),
// the first MemoryContext whose "<who>: <activity>" begins with that text fails
// at its entry as an allocation with new fails: it calls the installed handler,
// and where none is installed it throws std::bad_alloc.
extern const char* const kOutOfMemoryTestVariable;

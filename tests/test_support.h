// Shared helpers of the tests: temporary working directories, file helpers and
// a runner for the Quorvane binary.
#pragma once

#include <string>
#include <vector>

namespace qtest {

// Root of the source tree and path of the built program.
std::string sourceDir();
std::string binaryPath();
// Path of a file under tests/data.
std::string dataPath(const std::string& relative);
// Path of a file under examples/.
std::string examplePath(const std::string& relative);

// Creates a fresh temporary directory and makes it the working directory for the
// object's lifetime; the previous working directory is restored and the directory
// removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
private:
    std::string dir_;
    std::string previous_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);
// Names of the files in a directory (not recursive), sorted.
std::vector<std::string> listDir(const std::string& dir);

struct RunResult {
    int status = -1;          // exit status as the shell sees it (0..255), -1 if it did not exit
    std::string out;          // standard output
    std::string err;          // standard error
};

// The argument and environment vectors of a run of the Quorvane binary, made before
// the fork so that the child only has to call execve: the binary's path, then
// args; this process's environment without VOSKAL_HOME, then env's "NAME=value"
// entries.
class RunCommand {
public:
    RunCommand(const std::vector<std::string>& args, const std::vector<std::string>& env);
    RunCommand(const RunCommand&) = delete;
    RunCommand& operator=(const RunCommand&) = delete;
    char** argv() { return argv_.data(); }
    char** envp() { return envp_.data(); }

private:
    std::vector<std::string> argStore_, envStore_;
    std::vector<char*> argv_, envp_;
};

// Runs the Quorvane binary with the arguments in the given working directory and
// captures its standard output and standard error (through pipes). env holds extra
// "NAME=value" entries; VOSKAL_HOME is removed from the inherited environment
// unless env sets it.
RunResult runQuorvane(const std::vector<std::string>& args, const std::string& workDir,
                      const std::vector<std::string>& env = {});

// How a run's surroundings differ from runQuorvane's.
struct RunOptions {
    // Standard output goes to this file (opened for writing, not emptied) instead of
    // being captured; empty: captured.
    std::string stdoutPath;
    // Standard output closed (and not captured).
    bool closeStandardOutput = false;
    // Largest file the run may write (RLIMIT_FSIZE, with SIGXFSZ ignored, so that a
    // write beyond it fails with EFBIG); negative: no limit.
    long long fileSizeLimit = -1;
};
RunResult runQuorvane(const std::vector<std::string>& args, const std::string& workDir,
                      const std::vector<std::string>& env, const RunOptions& options);

// A regular expression (ECMAScript or POSIX extended) that matches text literally.
std::string literal(const std::string& text);

// Whether text begins, or ends, with the given piece.
bool startsWith(const std::string& text, const std::string& head);
bool endsWith(const std::string& text, const std::string& tail);
// How many times a piece occurs in text (occurrences may overlap).
size_t countOf(const std::string& text, const std::string& piece);

// The line the -o file holds from the start of a run until the first chain engine
// writes its final result: 1e31 in single precision, printed widened to double.
inline const std::string kPlaceholder = "0 20 9999999848243207295109594873856.000000 20\n";

// Sets or clears an environment variable for the current process.
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

}  // namespace qtest

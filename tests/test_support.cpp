/*
 * Implements the test helpers: paths built from the configured source and binary locations, a
 * scratch directory that becomes the working directory and is deleted recursively afterwards,
 * small file and string helpers, and the runner of the program. The runner builds argv and envp in
 * a RunCommand before forking, makes close-on-exec pipes for the captured streams, points the
 * child's descriptors 0, 1 and 2 where they belong, and reads both pipes until each reaches end of
 * file before reaping the child. TempDir changes the process-wide working directory, so instances
 * must end in the reverse order of their creation for the first directory to come back.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qtest {

std::string sourceDir() { return QUORVANE_SOURCE_DIR; }
std::string binaryPath() { return QUORVANE_BINARY; }
std::string dataPath(const std::string& relative) { return sourceDir() + "/tests/data/" + relative; }
std::string examplePath(const std::string& relative) { return sourceDir() + "/examples/" + relative; }

// Deletes depth first; lstat makes a symbolic link to a directory get unlinked rather than
// followed. Failures are ignored, and the final rmdir succeeds only once everything inside is
// gone.
static void removeTree(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d) {
        while (dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            std::string child = path + "/" + e->d_name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, which is
    // why a writable, NUL-terminated copy is passed.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quorvane-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
    char cwd[4096];
    // If getcwd fails, previous_ stays empty and the destructor leaves the working directory where
    // it is.
    if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
    if (chdir(dir_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

TempDir::~TempDir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) { /* nothing to do */ }
    removeTree(dir_);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Both "a\nb" and "a\nb\n" give {"a", "b"}, and "\n\n" gives two empty lines; a trailing piece
// without a newline is kept only if it is non-empty.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') { lines.push_back(cur); cur.clear(); }
        else cur += c;
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

RunCommand::RunCommand(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : argStore_{binaryPath()} {
    argStore_.insert(argStore_.end(), args.begin(), args.end());
    // The twelve characters compared include the '=', so only a variable named exactly VOSKAL_HOME
    // is dropped. env's entries are appended afterwards, so a VOSKAL_HOME given there survives.
    for (char** p = environ; *p; ++p)
        if (strncmp(*p, "VOSKAL_HOME=", 12) != 0) envStore_.push_back(*p);
    envStore_.insert(envStore_.end(), env.begin(), env.end());
    // Pointers are taken only after both stores are complete, because growing a vector of strings
    // can move them and leave earlier pointers dangling.
    for (std::string& a : argStore_) argv_.push_back(&a[0]);
    for (std::string& e : envStore_) envp_.push_back(&e[0]);
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
}

RunResult runQuorvane(const std::vector<std::string>& args, const std::string& workDir,
                      const std::vector<std::string>& env) {
    return runQuorvane(args, workDir, env, RunOptions());
}

RunResult runQuorvane(const std::vector<std::string>& args, const std::string& workDir,
                      const std::vector<std::string>& env, const RunOptions& options) {
    RunCommand command(args, env);

    // The standard streams come back through pipes: no limit of the run's (a
    // file-size limit) cuts them short, whatever their length, and nothing of them
    // lands in the working directory.
    const bool captureOut = options.stdoutPath.empty() && !options.closeStandardOutput;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // Whatever of the pipes was made is closed when the run cannot be started.
    auto fail = [&](const char* what) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) close(fd);
        throw std::runtime_error(what);
    };
    // Short-circuiting means errPipe is tried only after outPipe is made or not needed. An
    // uncaptured outPipe stays at -1, so its stream is left out of polling.
    if ((captureOut && pipe2(outPipe, O_CLOEXEC) != 0) || pipe2(errPipe, O_CLOEXEC) != 0)
        fail("cannot create the pipes of a run");
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) fail("cannot start a run");
    if (pid == 0) {
        // Setup failures in the child exit with 127 through _exit, so none of the parent's exit
        // handlers run in it.
        if (chdir(workDir.c_str()) != 0) _exit(127);
        // stdoutPath is opened without O_CREAT or O_TRUNC, so the file must already exist. If the
        // open fails, o is -1 and standard output ends up closed.
        const int o = captureOut ? outPipe[1]
                                 : options.closeStandardOutput ? -1 : open(options.stdoutPath.c_str(), O_WRONLY);
        if (options.fileSizeLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                                  static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        const int nul = open("/dev/null", O_RDONLY);
        if (o >= 0) dup2(o, 1);
        else close(1);
        // dup2 clears close-on-exec on the copies, so only descriptors 0, 1 and 2 reach the
        // program; the original pipe ends close at execve.
        dup2(errPipe[1], 2);
        dup2(nul, 0);
        execve(command.argv()[0], command.argv(), command.envp());
        _exit(127);
    }
    // The parent must drop its write ends, or a read would never return 0 and the loop would not
    // end.
    if (captureOut) close(outPipe[1]);
    close(errPipe[1]);

    // Both pipes are read as the run writes them, so that neither fills up and
    // stops it.
    RunResult r;
    struct Stream {
        int fd;
        std::string* text;
    } streams[] = {{outPipe[0], &r.out}, {errPipe[0], &r.err}};
    // The poll set is rebuilt each round from the streams still open. A hang-up also sets revents;
    // the read then returns 0 and that stream is closed.
    for (;;) {
        pollfd fds[2];
        Stream* watched[2];
        nfds_t count = 0;
        for (Stream& s : streams)
            if (s.fd >= 0) {
                fds[count] = {s.fd, POLLIN, 0};
                watched[count++] = &s;
            }
        if (count == 0) break;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            Stream& s = *watched[k];
            char buffer[65536];
            const ssize_t n = read(s.fd, buffer, sizeof buffer);
            if (n > 0) {
                s.text->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(s.fd);
                s.fd = -1;
            }
        }
    }
    for (const Stream& s : streams)
        if (s.fd >= 0) close(s.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // When the run is ended by a signal, status stays -1.
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

void setEnv(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { unsetenv(name.c_str()); }

bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    // The search resumes one character past each match, so countOf("aaa", "aa") is 2.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each metacharacter gets a backslash; for example "a.b" becomes "a\.b".
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace qtest

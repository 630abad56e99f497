// Child processes of the document windows.

#include "docwindows/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace okdoc {

namespace {

// Argument vector for execvp, built before fork.
std::vector<char*> argVector(const std::vector<std::string>& argv) {
    // The pointers borrow the strings' own storage, so argv must outlive the result and stay
    // unchanged; execvp needs the closing null.
    std::vector<char*> out;
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// In a child: default signal handling, then exec.  Only async-signal-safe
// calls between fork and exec.
[[noreturn]] void execChild(char* const* args, bool stderrToNull, int reportFd) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGHUP, &dfl, nullptr);
    sigaction(SIGQUIT, &dfl, nullptr);
    sigaction(SIGCHLD, &dfl, nullptr);
    // A blocked-signal mask survives exec, so the new program would otherwise start with whatever
    // the server had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (stderrToNull) {
        int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) {
            dup2(fd, 2);
            // If descriptor 2 was closed, open may return 2 itself; closing it then would undo the
            // redirection.
            if (fd != 2) close(fd);
        }
    }
    execvp(args[0], args);
    int err = errno;
    if (reportFd >= 0) {
        ssize_t ignored = write(reportFd, &err, sizeof err);
        (void)ignored;
    }
    _exit(127);
}

// Retries when a signal interrupts the wait, so a caller gets either the reaped pid or a real
// error.
pid_t waitFor(pid_t pid, int* status) {
    pid_t r;
    do {
        r = waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

bool spawnDetached(const std::vector<std::string>& argv, bool stderrToNull) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args = argVector(argv);
    // The grandchild writes errno here when exec fails; the pipe closes on
    // a good exec.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        pid_t grandchild = fork();
        if (grandchild < 0) {
            int err = errno;
            ssize_t ignored = write(report[1], &err, sizeof err);
            (void)ignored;
            _exit(1);
        }
        if (grandchild > 0) _exit(0);
        execChild(args.data(), stderrToNull, report[1]);
    }
    // The parent's copy of the write end must go before the read below, or end of file would never
    // arrive.
    close(report[1]);
    int status = 0;
    // Brief, since the child exits right after its own fork; the grandchild runs on with another
    // parent.
    waitFor(child, &status);
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // End of file means exec closed the last write end; a failed second fork or exec sends an
    // errno, so n is then sizeof err.
    return n == 0;
}

// True means only that the shell started: a mistyped command still gives true.
bool spawnShellDetached(const std::string& command) {
    return spawnDetached({"/bin/sh", "-c", command}, false);
}

int runAndWait(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args = argVector(argv);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) execChild(args.data(), false, -1);
    int status = 0;
    if (waitFor(child, &status) != child) return -1;
    if (!WIFEXITED(status)) return -1;
    // execChild exits with 127 when exec fails, so a program's own 127 also gives -1, as does
    // death by a signal above.
    return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
}

// Runs of separators give no empty words, and quotes are ordinary characters: "a  'b c'" gives a,
// 'b and c'.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace okdoc

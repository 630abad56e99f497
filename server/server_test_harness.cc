/*
 * Drives programs from the outside for tests: it starts a private X server, spawns a program with
 * captured output and a chosen environment, and inspects what appears on the display, in files or
 * in the process map. PrivateXServer has to be up first, since its display name is what children
 * and X connections are given. The waiting helpers poll against a monotonic deadline with short
 * naps. Failures show as empty strings, None, false or negative numbers, not exceptions, so
 * callers must check results.
 */
#include "server/server_test_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kestrin_test {

// As a value in the env map given to Child, this removes the variable from the child's environment
// instead of setting it.
const char kUnset[] = "\x01unset";

namespace {

// Monotonic, so a wall-clock adjustment neither shortens nor stretches a deadline.
double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void nap() { usleep(20 * 1000); }

}  // namespace

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string makeTempDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/kestrin-test.XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return "";
    return buf.data();
}

// Xvfb picks a free display number and writes it, ended by a newline, to the pipe named by
// -displayfd; "99\n" becomes display ":99". That write also tells the constructor that the server
// is ready for connections.
PrivateXServer::PrivateXServer(int dpi) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    std::string dpiText = std::to_string(dpi);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-dpi",
               dpiText.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit keeps the child from flushing stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // Without closing this copy of the write end, a dead Xvfb would not give end of file on the
    // pipe, and the loop below would run for its full 30 seconds.
    close(fds[1]);
    std::string number;
    double end = now() + 30;
    while (now() < end) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    // A pid of 0 or -1 passed to kill would address a whole group of processes, hence the guard.
    // The server gets ten seconds to end on SIGTERM before SIGKILL, and is reaped either way.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st;
        double end = now() + 10;
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                break;
            }
            nap();
        }
    }
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
    dir_ = makeTempDir();
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Inherited entries named in env are left out here, so an override does not appear twice
        // in the child's environment.
        if (env.count(name) == 0) envText.push_back(entry);
    }
    for (const auto& kv : env)
        if (kv.second != kUnset) envText.push_back(kv.first + "=" + kv.second);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers refer to the strings in envText, which must not grow from here until the
    // spawn.
    for (std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program is taken as a path, with no PATH search. After a failure, pid -1 makes running()
    // answer false and wait() return -1.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    if (running()) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    if (!dir_.empty()) {
        unlink((dir_ + "/out").c_str());
        unlink((dir_ + "/err").c_str());
        rmdir(dir_.c_str());
    }
}

// Polls without blocking and reaps the child once it has ended. done_ then prevents another
// waitpid on a pid the system may have reused. An exit(1) is stored as 1, death by a signal as -2.
bool Child::running() {
    if (pid_ <= 0 || done_) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    done_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
    return false;
}

// Returns -1 on timeout or when nothing was started. Only the spawned process is followed: a
// program that forks and lets its parent leave, as the server does without -f or -nofork, yields
// the parent's status, 255.
int Child::wait(double seconds) {
    double end = now() + seconds;
    while (running()) {
        if (now() > end) return -1;
        nap();
    }
    return done_ ? status_ : -1;
}

void Child::signal(int sig) {
    if (running()) kill(pid_, sig);
}

std::string Child::out() const { return readFile(dir_ + "/out"); }
std::string Child::err() const { return readFile(dir_ + "/err"); }

// Output goes to a file, where stdio buffers fully, so text is found only after the child flushes
// it or exits. The check after the loop catches text written during the last nap.
bool Child::waitForOutput(const std::string& text, double seconds) {
    double end = now() + seconds;
    while (now() < end) {
        if (out().find(text) != std::string::npos) return true;
        nap();
    }
    return out().find(text) != std::string::npos;
}

Window selectionOwner(Display* dpy) {
    return XGetSelectionOwner(dpy, XInternAtom(dpy, "XEL_HELP_SERVER", False));
}

bool waitForSelectionOwner(Display* dpy, bool wanted, double seconds) {
    double end = now() + seconds;
    while (now() < end) {
        if ((selectionOwner(dpy) != None) == wanted) return true;
        nap();
    }
    return (selectionOwner(dpy) != None) == wanted;
}

// items counts elements, not bytes. For format 32, Xlib expects data to be an array of long, even
// where long has 64 bits.
void writeRequestProperty(Display* dpy, Window w, const void* data, int format, int items) {
    Atom request = XInternAtom(dpy, "XEL_HELP_REQUEST", False);
    Atom type = format == 8 ? XA_STRING : XA_INTEGER;
    XChangeProperty(dpy, w, request, type, format, PropModeReplace, static_cast<const unsigned char*>(data), items);
    XFlush(dpy);
}

HelpSelectionOwner::HelpSelectionOwner(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "XEL_HELP_SERVER", False), window_, CurrentTime);
    // Waits until the server has processed the claim, so other clients see the owner once the
    // constructor returns.
    XSync(dpy_, False);
}

HelpSelectionOwner::~HelpSelectionOwner() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

std::string HelpSelectionOwner::takeRequest() {
    if (dpy_ == nullptr) return "";
    XSync(dpy_, False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so up to 8192 bytes are read. The True argument deletes the
    // property once it has been read to its end, so a second call returns "" until a new request
    // is written.
    if (XGetWindowProperty(dpy_, window_, XInternAtom(dpy_, "XEL_HELP_REQUEST", False), 0, 2048, True,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success)
        return "";
    std::string request = data != nullptr ? std::string(reinterpret_cast<char*>(data), count) : "";
    if (data != nullptr) XFree(data);
    return request;
}

// Runs of white space become one space and leading ones vanish, so comparisons do not depend on
// layout: "  Page\r\n 1\n" gives "Page 1 ". Ghostscript's error messages are part of the result.
std::string postScriptText(const std::string& file) {
    std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + file + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p != nullptr) pclose(p);
    std::string squeezed;
    for (char c : out) {
        bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (blank && (squeezed.empty() || squeezed.back() == ' ')) continue;
        squeezed += blank ? ' ' : c;
    }
    return squeezed;
}

std::string postScriptPageSizes(const std::string& file) {
    // EndPage receives a page count and a reason code; the count is dropped, and reason 2, device
    // deactivation, prints nothing. Other reasons print the page size array, one per line. The
    // final true is the result EndPage must leave.
    std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage -c "
                      "'<< /EndPage { exch pop 2 ne { currentpagedevice /PageSize get == } if true } >> "
                      "setpagedevice' -f '" + file + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p != nullptr) pclose(p);
    return out;
}

namespace {
// Replaces Xlib's default handler, which would end the test process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

// Looks only at direct children of the root, so a window put inside a frame by a window manager is
// not found. Returns the first viewable match.
Window topLevelWindow(Display* dpy, const std::string& instance) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = None;
    // Windows of other clients may go while they are looked at.
    XSync(dpy, False);
    XErrorHandler old = XSetErrorHandler(ignoreXError);
    if (XQueryTree(dpy, root, &root, &parent, &children, &n) == 0) n = 0;
    for (unsigned int i = 0; i < n && found == None; i++) {
        XClassHint hint;
        if (XGetClassHint(dpy, children[i], &hint) == 0) continue;
        XWindowAttributes a;
        if (instance == hint.res_name && XGetWindowAttributes(dpy, children[i], &a) != 0 &&
            a.map_state == IsViewable)
            found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (children != nullptr) XFree(children);
    // Errors from the requests above must arrive while the ignoring handler is still in place.
    XSync(dpy, False);
    XSetErrorHandler(old);
    return found;
}

bool topLevelShown(Display* dpy, const std::string& instance) { return topLevelWindow(dpy, instance) != None; }

std::string topLevelTitle(Display* dpy, const std::string& instance) {
    Window w = topLevelWindow(dpy, instance);
    if (w == None) return "";
    // The window may go between the lookup and the fetch, so errors are ignored here too.
    XErrorHandler old = XSetErrorHandler(ignoreXError);
    char* name = nullptr;
    std::string title;
    if (XFetchName(dpy, w, &name) != 0 && name != nullptr) title = name;
    if (name != nullptr) XFree(name);
    XSync(dpy, False);
    XSetErrorHandler(old);
    return title;
}

std::vector<std::string> mappedSharedObjects(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(maps, line)) {
        size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        size_t base = path.rfind('/');
        // Searching from the last slash keeps a directory such as "/opt/my.sound/" from matching,
        // while "libX11.so.6" does.
        if (path.find(".so", base) == std::string::npos) continue;
        // A library is usually mapped in several segments, each with its own line; its path is
        // listed once.
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
    return out;
}

}  // namespace kestrin_test

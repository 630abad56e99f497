// Test harness for the help server: a private X server per test (the help
// selection is per display, so tests running side by side must not share
// one), child processes with bounded waits that are killed when a test ends
// early, and helpers for the help selection and request property.
#ifndef SERVER_SERVER_TEST_HARNESS_H
#define SERVER_SERVER_TEST_HARNESS_H

#include <X11/Xlib.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kestrin_test {

// An Xvfb of its own, on a display number it chooses; stopped on destruction.
class PrivateXServer {
public:
    explicit PrivateXServer(int dpi = 96);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A child process whose standard output and error go to files.
class Child {
public:
    // env: variables set (or, with the value "\x01unset", removed) for the child.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env);
    ~Child();  // kills the child when it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Exit status when it ended within the time, -1 when it still runs (after
    // the wait), -2 when it ended by a signal.
    int wait(double seconds);
    bool running();
    void signal(int sig);
    std::string out() const;
    std::string err() const;
    // Waits until the standard output holds text; true when it does.
    bool waitForOutput(const std::string& text, double seconds);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool done_ = false;
    std::string dir_;
};

extern const char kUnset[];

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
std::string makeTempDir();
// The text ghostscript finds on the pages of a PostScript file, runs of
// blanks and line ends squeezed to one blank.
std::string postScriptText(const std::string& file);
// The page size ghostscript prints each page of a PostScript file on, in
// points, one "[w h]" a page in page order.
std::string postScriptPageSizes(const std::string& file);

// Help selection of the C locale on a display.
Window selectionOwner(Display* dpy);
bool waitForSelectionOwner(Display* dpy, bool wanted, double seconds);
// Writes raw data into the request property of a window.
void writeRequestProperty(Display* dpy, Window w, const void* data, int format, int items);

// The first top-level window of the instance name (a help window is
// "helpBook") that is mapped and viewable, None when there is none; whether
// there is one; and its title ("" when there is none).
Window topLevelWindow(Display* dpy, const std::string& instance);
bool topLevelShown(Display* dpy, const std::string& instance);
std::string topLevelTitle(Display* dpy, const std::string& instance);
// The files a process maps that are shared objects (".so" in the name),
// each once, in the order of its maps.
std::vector<std::string> mappedSharedObjects(pid_t pid);

// A help server stand-in on a connection of its own to a display: its
// window owns the help selection of the C locale, and the requests that
// clients leave on it are read back.
class HelpSelectionOwner {
public:
    explicit HelpSelectionOwner(const std::string& display);
    ~HelpSelectionOwner();
    HelpSelectionOwner(const HelpSelectionOwner&) = delete;
    HelpSelectionOwner& operator=(const HelpSelectionOwner&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    // The request property of the window ("" when there is none), which
    // is removed, so that the next call reads only a later request.
    std::string takeRequest();

private:
    Display* dpy_ = nullptr;
    Window window_ = None;
};

}  // namespace kestrin_test

#endif

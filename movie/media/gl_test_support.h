// Test support for drawing with OpenGL on the test's X server: a context
// of the test's own, and a rerun of tests with the ABGR pixel format
// hidden.
#ifndef MOVIE_MEDIA_GL_TEST_SUPPORT_H
#define MOVIE_MEDIA_GL_TEST_SUPPORT_H

// gtest comes before the X headers, whose None is a macro.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace gltest {

// With the ABGR format hidden, when the test runs in the child of
// RerunWithoutAbgr.
inline bool AbgrHidden()
{
    const char *v = getenv("MESA_EXTENSION_OVERRIDE");
    return v && strstr(v, "-GL_EXT_abgr");
}

// One connection kept open for the whole run keeps the GL driver loaded,
// so that what it keeps for the life of the process is known by its
// library when the leak checker looks at exit.
inline Display *KeepDriverLoaded()
{
    static Display *display = [] {
        Display *d = XOpenDisplay(nullptr);
        if (d) {
            int attributes[] = {GLX_RGBA, None};
            XVisualInfo *v = glXChooseVisual(d, DefaultScreen(d), attributes);
            if (v)
                XFree(v);
        }
        return d;
    }();
    return display;
}

// A context of the test's own on a pixmap, current while it lives.
struct OwnContext {
    Display *display = nullptr;
    Pixmap pixmap = 0;
    GLXPixmap glxPixmap = 0;
    GLXContext context = nullptr;
    OwnContext(int w, int h)
    {
        KeepDriverLoaded();
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        XVisualInfo *v = glXChooseVisual(display, DefaultScreen(display), attributes);
        if (!v)
            return;
        pixmap = XCreatePixmap(display, DefaultRootWindow(display), w, h, v->depth);
        glxPixmap = glXCreateGLXPixmap(display, v, pixmap);
        context = glXCreateContext(display, v, nullptr, True);
        XFree(v);
        glXMakeCurrent(display, glxPixmap, context);
    }
    ~OwnContext()
    {
        if (!display)
            return;
        glXMakeCurrent(display, None, nullptr);
        if (context)
            glXDestroyContext(display, context);
        if (glxPixmap)
            glXDestroyGLXPixmap(display, glxPixmap);
        if (pixmap)
            XFreePixmap(display, pixmap);
        XCloseDisplay(display);
    }
};

// Runs the tests of filter again in a child process that hides the ABGR
// pixel format from OpenGL (the override is read once per process); they
// must pass there too.
inline void RerunWithoutAbgr(const char *filter)
{
    if (AbgrHidden())
        GTEST_SKIP() << "already the child";
    std::string option = std::string("--gtest_filter=") + filter;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_abgr", 1);
        execl("/proc/self/exe", "movie_gl_test", option.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// A mapped w x h window on a connection of the test's own, with a direct
// GL context for a player to bind. The window keeps its own pixels where
// the server composites, as other suites' windows may cover it.
inline bool OpenPlayWindow(int w, int h, Display **display, Window *window, GLXContext *context)
{
    KeepDriverLoaded();
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    *display = d;
    int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo *v = glXChooseVisual(d, DefaultScreen(d), attributes);
    if (!v)
        return false;
    XSetWindowAttributes swa = {};
    swa.colormap = XCreateColormap(d, RootWindow(d, v->screen), v->visual, AllocNone);
    *window = XCreateWindow(d, RootWindow(d, v->screen), 0, 0, w, h, 0, v->depth, InputOutput,
                            v->visual, CWColormap | CWBackPixel | CWBorderPixel, &swa);
    *context = glXCreateContext(d, v, nullptr, True);
    XFree(v);
    if (!*context)
        return false;
    int event, error;
    if (XCompositeQueryExtension(d, &event, &error))
        XCompositeRedirectWindow(d, *window, CompositeRedirectAutomatic);
    XMapWindow(d, *window);
    XSync(d, False);
    return true;
}

inline void ClosePlayWindow(Display *display, Window window, GLXContext context)
{
    if (!display)
        return;
    if (context)
        glXDestroyContext(display, context);
    if (window)
        XDestroyWindow(display, window);
    XCloseDisplay(display);
}

// Waits for the event descriptor of the movie library's queue to be
// readable. The wait is long because a software GL on a loaded machine
// can take seconds over a frame: only a lost event meets it.
inline bool WaitForMovieEvent(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 60000) == 1;
}

}  // namespace gltest

#endif

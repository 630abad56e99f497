// The client side of the X help protocol.
#include "platform/helpreq/helpreq.h"

#include <X11/Xatom.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

// Formats help requests as text and delivers them through a property on the window that owns the
// server's selection. The message calls get a display, format their name and value pairs and pass
// the text to XelHelpSendRequest, which finds the owner and waits for the outcome of the write.
// Display, client name and separator are shared by all calls and replaced together by XelHelpInit.
Display *display = nullptr;
// True only for a connection opened here; a caller's display is not closed.
bool ownDisplay = false;
std::string client = "kestrin";
std::string separator = ".";

// Copies text into buffer (cut to size - 1) and returns its full length.
size_t put(const std::string &text, char *buffer, size_t size) {
    // A null buffer or size 0 writes nothing but still yields the length, so a caller can measure
    // first. The size test also keeps size - 1 from wrapping.
    if (buffer && size > 0) {
        // With size 5 and a text of 8 characters, n is 4: four characters and the NUL are written,
        // and 8 is returned.
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

std::string selectionName() {
    std::string name = "XEL_HELP_SERVER";
    // A null argument only queries the locale; the program's own setlocale call decides it, and
    // before that it is "C".
    const char *locale = std::setlocale(LC_CTYPE, nullptr);
    if (locale && *locale && std::strcmp(locale, "C") != 0) {
        name += '_';
        name += locale;
    }
    return name;
}

std::string formatRequest(const char *const *names, const char *const *values, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        // Names client and book with values a"b and null give client="ab" book="".
        text += names && names[i] ? names[i] : "";
        text += "=\"";
        for (const char *p = values && values[i] ? values[i] : ""; *p; ++p) {
            if (*p != '"')
                text += *p;
        }
        text += '"';
    }
    return text;
}

bool failed = false;

int noteError(Display *, XErrorEvent *) {
    failed = true;
    return 0;
}

// If opening fails, display stays null and the next request tries again.
Display *clientDisplay() {
    if (!display) {
        display = XOpenDisplay(nullptr);
        ownDisplay = display != nullptr;
    }
    return display;
}

}  // namespace

extern "C" {

size_t XelHelpSelectionName(char *buffer, size_t size) {
    return put(selectionName(), buffer, size);
}

size_t XelHelpFormatRequest(char *buffer, size_t size, const char *const *names,
                            const char *const *values, size_t count) {
    return put(formatRequest(names, values, count), buffer, size);
}

int XelHelpSendRequest(Display *dpy, const char *text) {
    if (!dpy || !text)
        return 0;
    std::string name = selectionName();
    Atom selection = XInternAtom(dpy, name.c_str(), True);
    if (selection == None)
        return 0;  // nobody ever made it: no server
    Window owner = XGetSelectionOwner(dpy, selection);
    if (owner == None)
        return 0;
    Atom request = XInternAtom(dpy, "XEL_HELP_REQUEST", False);
    // The owner may go away at any time: a failed write must not end the
    // caller through the default error handler.
    XSync(dpy, False);
    // Cleared after the sync above, which has flushed out errors of the caller's earlier requests,
    // so the flag speaks for this write alone.
    failed = false;
    XErrorHandler previous = XSetErrorHandler(noteError);
    XChangeProperty(dpy, owner, request, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(text),
                    static_cast<int>(std::strlen(text)));
    // X errors arrive late. Without this wait the old handler would be back before the error came,
    // and the result would be 1 regardless.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return failed ? 0 : 1;
}

int XelHelpInit(Display *dpy, const char *clientName, const char *separatorText) {
    // A display equal to dpy stays open, and from then on belongs to the caller.
    if (ownDisplay && display && display != dpy)
        XCloseDisplay(display);
    ownDisplay = false;
    // Null returns 0 here, yet the next message call opens the default display.
    display = dpy;
    client = clientName ? clientName : "";
    separator = separatorText ? separatorText : ".";
    return dpy ? 1 : 0;
}

int XelHelpMsg(const char *helpId, const char *book, const char *userData) {
    Display *dpy = clientDisplay();
    if (!dpy)
        return 0;
    const char *names[] = {"client", "command", "book", "keyvalue", "separator", "user_data"};
    const char *values[] = {client.c_str(), "view", book, helpId, separator.c_str(), userData};
    // The count must match both arrays. The formatted temporary lives until the call returns.
    return XelHelpSendRequest(dpy, formatRequest(names, values, 6).c_str());
}

int XelHelpIndexMsg(const char *clientName, const char *) {
    Display *dpy = clientDisplay();
    if (!dpy)
        return 0;
    const char *names[] = {"client", "command"};
    const char *values[] = {clientName ? clientName : client.c_str(), "index"};
    return XelHelpSendRequest(dpy, formatRequest(names, values, 2).c_str());
}

}  // extern "C"

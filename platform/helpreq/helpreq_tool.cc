// helpreq-tool: shows the owner of the help server's selection, or sends a
// request text to it as it is.
//
//   helpreq-tool owner        prints "<selection> 0x<window>", or
//                             "<selection> none" with status 1
//   helpreq-tool send TEXT    writes TEXT into the server's request
//                             property; status 1 when there is no server
//
// The locale of the environment decides the selection name, as it does for
// the server.  Status 2: wrong arguments or no display.
#include "platform/helpreq/helpreq.h"

#include <clocale>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    bool owner = argc == 2 && std::strcmp(argv[1], "owner") == 0;
    bool send = argc == 3 && std::strcmp(argv[1], "send") == 0;
    if (!owner && !send) {
        std::fprintf(stderr, "usage: %s owner | send TEXT\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open display %s\n", argv[0], XDisplayName(nullptr));
        return 2;
    }
    int status = 0;
    if (owner) {
        char name[256];
        XelHelpSelectionName(name, sizeof name);
        Atom selection = XInternAtom(display, name, True);
        Window window = selection != None ? XGetSelectionOwner(display, selection) : None;
        if (window != None)
            std::printf("%s 0x%lx\n", name, static_cast<unsigned long>(window));
        else
            std::printf("%s none\n", name);
        status = window != None ? 0 : 1;
    } else {
        status = XelHelpSendRequest(display, argv[2]) ? 0 : 1;
        if (status)
            std::fprintf(stderr, "%s: no help server owns the selection\n", argv[0]);
    }
    XCloseDisplay(display);
    return status;
}

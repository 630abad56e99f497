// Numbered errors and the names of collection and index files.
#include "platform/enginelib/enginelib.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Reports numbered errors and builds the paths of collection and index files. An error's text is
// formatted once and goes either to the one process-wide handler, along with its closure, or to
// stderr when none is set. Path building shares no state with this: a kind number picks the
// layout, and with it the number and types of the variadic arguments.
ERRhandler g_handler = nullptr;
void *g_closure = nullptr;

#ifndef KESTRIN_INSTALL_PREFIX
#define KESTRIN_INSTALL_PREFIX "/usr/local"
#endif

}  // namespace

extern "C" void ERRsetHandler(ERRhandler handler, void *closure)
{
    g_handler = handler;
    g_closure = closure;
}

extern "C" void ERRerrNum(void *handle, int number, const char *argfmt, ...)
{
    // Starts empty so that a null argfmt gives the handler an empty string, not a null pointer;
    // text beyond 1024 bytes is cut.
    char text[1025] = "";
    if (argfmt) {
        va_list ap;
        va_start(ap, argfmt);
        vsnprintf(text, sizeof text, argfmt, ap);
        va_end(ap);
    }
    if (g_handler) {
        g_handler(g_closure, handle, number, text);
        return;
    }
    if (text[0])
        fprintf(stderr, "error %d: %s\n", number, text);
    else
        fprintf(stderr, "error %d\n", number);
}

extern "C" int PATHsprintf(char *buf, size_t size, int kind, ...)
{
    va_list ap;
    va_start(ap, kind);
    // Stays -1 for an unknown kind. Otherwise it is snprintf's count, the length the whole path
    // needs, so a result of size or more means a cut path.
    int n = -1;
    const char *a = nullptr, *b = nullptr;
    int num = 0;
    switch (kind) {
    case 0: case 3: case 4: case 19:
        a = va_arg(ap, const char *);
        b = va_arg(ap, const char *);
        if (kind == 0) n = snprintf(buf, size, "%s/%s", a, b);
        else if (kind == 3) n = snprintf(buf, size, "%s/books/%s", a, b);
        else if (kind == 4) n = snprintf(buf, size, "%s/books/%s/onx/index", a, b);
        else n = snprintf(buf, size, "%s/%s/onx/sindex", a, b);
        break;
    case 1: case 2: case 6: case 7: case 20: case 22: case 23: case 24: case 26:
    case 27: {
        static const struct { int kind; const char *suffix; } kSuffix[] = {
            {1, "books"}, {2, "index"}, {6, "collection.cfg"}, {7, "collection.cfg.tmp"},
            {20, "vocab"}, {22, "vocab.bwd"}, {23, "vocab.srt"}, {24, "index"},
            {26, "ibase.tmp"}, {27, "index.log"},
        };
        a = va_arg(ap, const char *);
        // Each kind in the case labels above needs a row here, or n stays -1 and buf is left
        // unwritten.
        for (const auto &s : kSuffix)
            if (s.kind == kind) n = snprintf(buf, size, "%s/%s", a, s.suffix);
        break;
    }
    case 21: case 25:
        a = va_arg(ap, const char *);
        num = va_arg(ap, int);
        n = kind == 21 ? snprintf(buf, size, "%s/vocab.%d", a, num)
                       : snprintf(buf, size, "%s/index.%d.dat", a, num);
        break;
    case 99:
        a = va_arg(ap, const char *);
        n = snprintf(buf, size, "%s/%s", KESTRIN_INSTALL_PREFIX, a);
        break;
    default:
        if (size) buf[0] = '\0';
        break;
    }
    va_end(ap);
    return n;
}

// Where a book's figure files lie: the path rule shared by figure links and
// hot spots that open a figure.
#include <cstdio>
#include <cstring>

#include "viewers/viewers.h"

bool OkFigurePath(const char* dbase, const char* book, const char* file, char* out) {
    out[0] = '\0';
    if (dbase == nullptr || book == nullptr || file == nullptr || file[0] == '\0' || file[0] == '/') return false;
    for (const char* p = file; *p != '\0';) {
        const char* end = std::strchr(p, '/');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return false;
        if (end == nullptr) break;
        p = end + 1;
    }
    int n = std::snprintf(out, kFigurePathSize, "%s/books/%s/figures/%s", dbase, book, file);
    if (n < 0 || n >= kFigurePathSize) {
        out[0] = '\0';
        return false;
    }
    return true;
}

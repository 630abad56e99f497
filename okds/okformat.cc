/*
 * Walks a printf format and matches its conversions, in order, against the caller's list of
 * argument kinds. conversion parses a single one and names its kind; OkCheckedFormat steps through
 * kinds and returns the fallback at the first mismatch.
 */
#include "okds/okformat.h"

#include <cctype>
#include <cstring>

namespace {

bool digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Checks one conversion starting just after its '%'.  On success returns the
// position after the conversion and sets kind to the argument kind it takes
// (0 for "%%").
const char* conversion(const char* p, char& kind)
{
    kind = 0;
    if (*p == '%') return p + 1;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    while (digit(*p)) ++p;
    if (*p == '.') {
        ++p;
        while (digit(*p)) ++p;
    }
    if (*p == '*' || *p == '$') return nullptr;

    char mod[3] = {0, 0, 0};
    if (*p == 'h' || *p == 'l') {
        mod[0] = *p++;
        if (*p == mod[0]) mod[1] = *p++;
    } else if (*p && std::strchr("Lqjzt", *p)) {
        mod[0] = *p++;
    }

    const char conv = *p;
    // strchr also finds the terminating NUL, so the end of the text must be ruled out before the
    // lookups below.
    if (conv == 0) return nullptr;
    if (std::strchr("diouxXc", conv)) {
        if (mod[0] != 0 && mod[0] != 'h') return nullptr;
        kind = 'd';
    } else if (conv == 's') {
        if (mod[0] != 0) return nullptr;
        kind = 's';
    } else if (std::strchr("fFeEgGaA", conv)) {
        if (mod[0] != 0 && !(mod[0] == 'l' && mod[1] == 0)) return nullptr;
        kind = 'g';
    } else {
        return nullptr;
    }
    return p + 1;
}

} // namespace

const char* OkCheckedFormat(const char* fmt, const char* kinds, const char* fallback)
{
    if (fmt == nullptr) return fallback;
    const char* next = kinds ? kinds : "";
    for (const char* p = fmt; *p;) {
        if (*p++ != '%') continue;
        char kind;
        p = conversion(p, kind);
        if (p == nullptr) return fallback;
        if (kind == 0) continue;
        // At the end of kinds *next is 0, which equals no kind, so a surplus conversion is
        // refused: "%s in %s" with "s" fails at the second one.
        if (*next != kind) return fallback;
        ++next;
    }
    return fmt;
}

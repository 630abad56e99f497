/*
 * Searches text either for a fixed byte sequence, using a table of skip distances, or for a POSIX
 * extended regular expression through regcomp and regexec. Both kinds report the start of the
 * first match, the position just past it, or both, with -1 and 0 when there is none; an expression
 * that is not compiled gives a start of -2. The fixed search honours the byte count, while the
 * regular expression search ignores it and needs NUL-terminated text. Each pattern owns a copy of
 * its text.
 */
#include "okds/oktextpat.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Fixed texts

OkSLinearPat::OkSLinearPat(const char* text, unsigned length)
{
    constructor(text, length);
}

OkSLinearPat::OkSLinearPat(const OkStr& text)
{
    constructor(text.data, text.slength - 1);
}

void OkSLinearPat::constructor(const char* text, unsigned length)
{
    // An empty OkStr also arrives with 0, and strlen then gives 0 again.
    if (length == 0) length = static_cast<unsigned>(std::strlen(text));
    patternLength = length;
    pattern = static_cast<char*>(std::malloc(length ? length : 1));
    std::memcpy(pattern, text, length);
    // Each entry is the distance from a byte's last occurrence to the pattern's end. For "abcab",
    // a gives 1, b 3, c 2 and others 5. The final byte is left out, so no entry is 0 and the
    // search always advances.
    for (auto& entry : skip) entry = length;
    for (unsigned i = 0; i + 1 < length; ++i)
        skip[static_cast<unsigned char>(pattern[i])] = length - 1 - i;
}

OkSLinearPat::~OkSLinearPat()
{
    std::free(pattern);
}

int OkSLinearPat::findBuffer(const char* buffer, unsigned n)
{
    const unsigned m = patternLength;
    if (m == 0) return 0;
    const unsigned char last = static_cast<unsigned char>(pattern[m - 1]);
    // i is the index of the window's last byte; 64 bits keep i + skip from wrapping when n is near
    // the unsigned limit.
    for (unsigned long long i = m - 1; i < n;) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (c == last && std::memcmp(buffer + i - (m - 1), pattern, m) == 0)
            return static_cast<int>(i - (m - 1));
        i += skip[c];
    }
    return -1;
}

int OkSLinearPat::findEndBuffer(const char* buffer, unsigned n)
{
    const int start = findBuffer(buffer, n);
    return start >= 0 ? start + static_cast<int>(patternLength) : 0;
}

int OkSLinearPat::bracketBuffer(const char* buffer, unsigned n, int& start, int& end)
{
    start = findBuffer(buffer, n);
    end = start >= 0 ? start + static_cast<int>(patternLength) : 0;
    return start;
}

// ---------------------------------------------------------------------------
// Regular expressions

OkRegEx::OkRegEx(const OkRegEx& other) : source(nullptr), compiled(nullptr)
{
    set(other.source);
}

OkRegEx& OkRegEx::operator=(const char* expression)
{
    set(expression);
    return *this;
}

OkRegEx& OkRegEx::operator=(const OkRegEx& other)
{
    set(other.source);
    return *this;
}

OkRegEx::~OkRegEx()
{
    if (compiled) {
        regfree(compiled);
        delete compiled;
    }
    std::free(source);
}

// The new text is copied before the old one is released, so an expression
// may be assigned from its own text.
void OkRegEx::set(const char* expression)
{
    char* text = expression ? strdup(expression) : nullptr;
    if (compiled) {
        regfree(compiled);
        delete compiled;
        compiled = nullptr;
    }
    std::free(source);
    source = text;
    if (source) {
        compiled = new regex_t;
        // After a failed regcomp there is nothing for regfree to release. The source text is kept,
        // and the null compiled marks the expression as unusable.
        if (regcomp(compiled, source, REG_EXTENDED) != 0) {
            delete compiled;
            compiled = nullptr;
        }
    }
}

// Callers must check compiled first. Without a match, start and end are left unset.
bool OkRegEx::match(const char* buffer, int& start, int& end) const
{
    regmatch_t m;
    if (regexec(compiled, buffer, 1, &m, 0) != 0) return false;
    start = static_cast<int>(m.rm_so);
    end = static_cast<int>(m.rm_eo);
    return true;
}

int OkRegEx::findBuffer(const char* buffer, unsigned)
{
    if (!compiled) return -2;
    int start, end;
    if (!match(buffer, start, end)) return -1;
    return start >= 0 ? start : -1;
}

int OkRegEx::findEndBuffer(const char* buffer, unsigned)
{
    if (!compiled) return 0;
    int start, end;
    if (!match(buffer, start, end)) return 0;
    return end;
}

int OkRegEx::bracketBuffer(const char* buffer, unsigned, int& start, int& end)
{
    if (!compiled) {
        start = -2;
        end = 0;
    } else if (!match(buffer, start, end)) {
        start = -1;
        end = 0;
    }
    return start;
}

bool OkIsRegEx(const char* text)
{
    // One listed character is enough: "a.b" gives true, "abc" false. The text is not compiled, so
    // true does not mean it is valid.
    return std::strpbrk(text, ".+*^$(){}[]") != nullptr;
}

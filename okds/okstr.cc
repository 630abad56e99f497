/*
 * Implements a counted string whose slength includes the terminating NUL, and the temporary that
 * joins texts for operator|. An empty string has slength 1 and points at the shared emptyString,
 * while a longer one owns a heap block. getmem relies on that pairing and leaves slength to its
 * caller, so editing methods call it first, write the bytes and then set slength. Texts that lie
 * in the string's own buffer get special handling, because growing may move the block. The
 * scanning methods return positions from which the token methods extract pieces.
 */
#include "okds/okstr.h"

#include "okds/okformat.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One NUL byte shared by all empty strings. Its address tells whether a string owns a block, so it
// must never be freed or written.
char OkStr::emptyString = 0;

namespace {

#define STR_ASSERT(cond, text) OK_ASSERT(OKSTR_HEADER, cond, text)

char* allocate(unsigned bytes)
{
    return static_cast<char*>(std::malloc(bytes));
}

// printf into a fresh heap block sized from the formatted result.  Returns
// the block and sets len to the number of characters.
char* vformat(unsigned& len, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // A formatting error counts as an empty text. A one-byte block is still allocated, so callers
    // must free it even when len is 0.
    if (n < 0) n = 0;
    char* block = allocate(static_cast<unsigned>(n) + 1);
    if (n > 0)
        std::vsnprintf(block, static_cast<size_t>(n) + 1, fmt, again);
    else
        block[0] = 0;
    va_end(again);
    len = static_cast<unsigned>(n);
    return block;
}

bool matches(char c, const char* set, unsigned n)
{
    // Exactly n bytes are searched, so a NUL matches only when the length of the set includes it.
    return std::memchr(set, c, n) != nullptr;
}

unsigned setLength(const char* set, unsigned n)
{
    // A length of 0 means a NUL-terminated set. The single-character overloads pass 1, which keeps
    // strlen away from a lone char.
    return n ? n : static_cast<unsigned>(std::strlen(set));
}

} // namespace

// ---------------------------------------------------------------------------
// Buffer management: room for n characters.  Never changes slength.

void OkStr::getmem(unsigned n)
{
    if (slength < 2) {
        STR_ASSERT(data == &emptyString, "data == &emptyString");
        // calloc zeroes the block, so it already holds the NUL that insert moves along when the
        // string was empty.
        if (n > 0) data = static_cast<char*>(std::calloc(n + 1u, 1));
    } else if (n == 0) {
        STR_ASSERT(data != &emptyString, "data != &emptyString");
        std::free(data);
        data = &emptyString;
    } else if (n >= slength) {
        // A smaller request leaves the block as it is: with "abc" (slength 4), n = 3 does nothing
        // and n = 4 reallocates to 5 bytes.
        data = static_cast<char*>(std::realloc(data, n + 1u));
    }
}

bool OkStr::owns(const char* s) const
{
    if (data == &emptyString) return false;
    auto p = reinterpret_cast<uintptr_t>(s);
    auto b = reinterpret_cast<uintptr_t>(data);
    return p >= b && p < b + slength;
}

// Sets the text to n bytes from s.  s may lie inside the own buffer: such a
// text is never longer than the string, so the buffer is kept and the bytes
// are moved within it.
void OkStr::assign(const char* s, unsigned n)
{
    if (n == 0) {
        if (slength >= 2) getmem(0);
        slength = 1;
        return;
    }
    if (owns(s)) {
        std::memmove(data, s, n);
    } else {
        getmem(n);
        std::memcpy(data, s, n);
    }
    data[n] = 0;
    slength = n + 1;
}

void OkStr::checkStart(unsigned posn) const
{
    // A posn equal to the text length passes, because slength counts the NUL; a forward scan from
    // there finds nothing.
    STR_ASSERT(posn < slength, "posn<slength");
}

// ---------------------------------------------------------------------------
// Construction

OkStr::OkStr(unsigned n) : slength(1), data(&emptyString)
{
    if (n > 0) {
        data = static_cast<char*>(std::calloc(n + 1u, 1));
        slength = n + 1;
    }
}

OkStr::OkStr(const char* s) : OkStr(s, static_cast<unsigned>(std::strlen(s))) {}

OkStr::OkStr(const char* s, unsigned n) : slength(1), data(&emptyString)
{
    if (n > 0) {
        data = allocate(n + 1);
        std::memcpy(data, s, n);
        data[n] = 0;
        slength = n + 1;
    }
}

OkStr::OkStr(const OkStr& s) : OkStr(s.data, s.slength - 1) {}

OkStr::OkStr(const OkTempStr& t) : OkStr(t.text, t.count - 1) {}

OkStr::OkStr(int v, const char* fmt) : slength(1), data(&emptyString)
{
    unsigned len;
    char* text = vformat(len, OkCheckedFormat(fmt, "d", "%d"), v);
    if (len > 0) {
        data = text;
        slength = len + 1;
    } else {
        std::free(text);
    }
}

OkStr::OkStr(double v, const char* fmt) : slength(1), data(&emptyString)
{
    unsigned len;
    char* text = vformat(len, OkCheckedFormat(fmt, "g", "%lg"), v);
    data = text;
    slength = len + 1;
    if (len == 0) {
        std::free(text);
        data = &emptyString;
    }
    // An empty result is fatal here, unlike in the int and text constructors, which turn it into
    // the empty string.
    STR_ASSERT(slength > 1, "slength>1");
}

OkStr::OkStr(float v, const char* fmt) : slength(1), data(&emptyString)
{
    unsigned len;
    char* text = vformat(len, OkCheckedFormat(fmt, "g", "%g"), static_cast<double>(v));
    data = text;
    slength = len + 1;
    if (len == 0) {
        std::free(text);
        data = &emptyString;
    }
    STR_ASSERT(slength > 1, "slength>1");
}

OkStr::OkStr(const char* s, const char* fmt) : slength(1), data(&emptyString)
{
    unsigned len;
    char* text = vformat(len, OkCheckedFormat(fmt, "s", "%s"), s);
    if (len > 0) {
        data = text;
        slength = len + 1;
    } else {
        std::free(text);
    }
}

OkStr::~OkStr()
{
    STR_ASSERT(data != nullptr, "data");
    if (data != &emptyString) std::free(data);
}

void OkStr::destroy()
{
    // The object must have been created with new and must not be touched after this call.
    delete this;
}

// ---------------------------------------------------------------------------
// Assignment

OkStr& OkStr::operator=(const char* s)
{
    if (s == nullptr)
        assign("", 0);
    else
        assign(s, static_cast<unsigned>(std::strlen(s)));
    return *this;
}

OkStr& OkStr::operator=(const OkStr& s)
{
    if (this != &s) assign(s.data, s.slength - 1);
    return *this;
}

OkStr& OkStr::operator=(const OkTempStr& t)
{
    assign(t.text, t.count - 1);
    return *this;
}

// ---------------------------------------------------------------------------
// Editing

void OkStr::append(const char* s, unsigned n)
{
    if (n == 0) n = static_cast<unsigned>(std::strlen(s));
    if (n == 0) return;
    if (owns(s)) {
        // Growing may move the buffer that s points into.
        OkStr own(s, n);
        // own.data lies outside this string's block, so the nested call takes the plain path
        // below.
        append(own.data, n);
        return;
    }
    const unsigned len = slength - 1;
    getmem(len + n);
    std::memcpy(data + len, s, n);
    slength += n;
    data[slength - 1] = 0;
}

void OkStr::append(char c)
{
    const unsigned len = slength - 1;
    getmem(len + 1);
    data[len] = c;
    slength += 1;
    data[slength - 1] = 0;
}

void OkStr::insert(const char* s, unsigned posn, unsigned n)
{
    if (n == 0) n = static_cast<unsigned>(std::strlen(s));
    if (n == 0) return;
    checkStart(posn);
    if (owns(s)) {
        OkStr own(s, n);
        insert(own.data, posn, n);
        return;
    }
    getmem(slength + n);
    // slength - posn includes the NUL, so the terminator moves along. Inserting "bc" into "ad" at
    // 1 moves two bytes, 'd' and the NUL, to position 3.
    std::memmove(data + posn + n, data + posn, slength - posn);
    std::memcpy(data + posn, s, n);
    slength += n;
}

void OkStr::insert(char c, unsigned posn)
{
    // Signed 64-bit arithmetic turns a posn beyond the text into a negative number, where an
    // unsigned difference would wrap to a huge one.
    const long long move = static_cast<long long>(slength) - posn;
    STR_ASSERT(move > 0, "move > 0");
    getmem(slength + 1);
    std::memmove(data + posn + 1, data + posn, static_cast<size_t>(move));
    data[posn] = c;
    slength += 1;
}

void OkStr::remove(unsigned start, unsigned chars)
{
    // The sum is taken in 64 bits: in 32 bits a start of 4294967295 and 2 chars would wrap to 1
    // and pass.
    STR_ASSERT(static_cast<unsigned long long>(start) + chars < slength,
               "start+chars < slength");
    const long long move = static_cast<long long>(slength) - start - chars;
    STR_ASSERT(move > 0, "move > 0");
    if (chars == 0) return;
    // Removing the whole text must go back to the shared empty string, so that slength 1 and
    // emptyString stay paired.
    if (slength - chars < 2) {
        getmem(0);
        slength = 1;
        return;
    }
    std::memmove(data + start, data + start + chars, static_cast<size_t>(move));
    slength -= chars;
}

OkStr OkStr::cut(unsigned start, unsigned chars)
{
    // extract checks the same range, but testing it here first makes a failure show this method's
    // own condition text.
    STR_ASSERT(static_cast<unsigned long long>(start) + chars < slength,
               "start+chars < slength");
    OkStr removed = extract(start, chars);
    remove(start, chars);
    return removed;
}

void OkStr::resize(unsigned n, char fill)
{
    const unsigned len = slength - 1;
    // getmem judges by the old slength, so it runs before the update. Shortening keeps the block;
    // growing "ab" to 4 with '-' gives "ab--".
    getmem(n);
    if (n == 0) {
        slength = 1;
        return;
    }
    if (n > len) std::memset(data + len, fill, n - len);
    slength = n + 1;
    data[n] = 0;
}

void OkStr::setMaxLength(unsigned n)
{
    // Giving an empty string a block would break the pairing of slength 1 with emptyString, so the
    // request is ignored.
    if (slength < 2) return;
    const unsigned len = slength - 1;
    getmem(n > len ? n : len);
}

void OkStr::lower()
{
    for (unsigned i = 0; i + 1 < slength; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (std::isupper(c)) data[i] = static_cast<char>(std::tolower(c));
    }
}

void OkStr::raise()
{
    for (unsigned i = 0; i + 1 < slength; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (std::islower(c)) data[i] = static_cast<char>(std::toupper(c));
    }
}

// ---------------------------------------------------------------------------
// Reading

OkStr OkStr::extract(unsigned start, unsigned chars) const
{
    STR_ASSERT(static_cast<unsigned long long>(start) + chars < slength,
               "start+chars<slength");
    return OkStr(data + start, chars);
}

OkStr OkStr::head(unsigned chars) const
{
    STR_ASSERT(chars < slength, "chars<slength");
    return OkStr(data, chars);
}

OkStr OkStr::tail(unsigned chars) const
{
    STR_ASSERT(chars < slength, "chars<slength");
    return OkStr(data + (slength - 1 - chars), chars);
}

OkStr OkStr::copy() const
{
    return OkStr(*this);
}

unsigned OkStr::cnt(char c) const
{
    unsigned n = 0;
    for (unsigned i = 0; i + 1 < slength; ++i)
        if (data[i] == c) ++n;
    return n;
}

// At most the first eight bytes take part, so texts of eight or more bytes that share them hash
// alike. "abc" reads as 0x616263, which shifted left by 3 gives 0x30B1318; an empty text gives 0.
uint32_t OkStr::hash() const
{
    const unsigned len = slength - 1;
    auto byte = [this](unsigned i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(data[i]));
    };
    // The first k bytes read as a big-endian number.
    auto leading = [&](unsigned k) {
        uint32_t v = 0;
        for (unsigned i = 0; i < k; ++i) v = (v << 8) | byte(i);
        return v;
    };
    auto word = [&](unsigned at) {
        return (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
    };
    if (len >= 8) return (word(4) << 3) ^ word(0);
    if (len >= 5) return (leading(len - 4) << 3) ^ word(0);
    return leading(len) << 3;
}

// ---------------------------------------------------------------------------
// Scanning

unsigned OkStr::next(unsigned posn, char c) const
{
    return next(posn, &c, 1);
}

unsigned OkStr::next(unsigned posn, const char* set, unsigned n) const
{
    checkStart(posn);
    n = setLength(set, n);
    const unsigned len = slength - 1;
    for (unsigned i = posn; i < len; ++i)
        if (matches(data[i], set, n)) return i;
    return len;
}

unsigned OkStr::skip(unsigned posn, char c) const
{
    return skip(posn, &c, 1);
}

unsigned OkStr::skip(unsigned posn, const char* set, unsigned n) const
{
    checkStart(posn);
    n = setLength(set, n);
    const unsigned len = slength - 1;
    for (unsigned i = posn; i < len; ++i)
        if (!matches(data[i], set, n)) return i;
    return len;
}

unsigned OkStr::nextR(unsigned posn, char c) const
{
    return nextR(posn, &c, 1);
}

// Looks backwards at the characters before posn and returns the position just after the match, or
// 0 when there is none. In "a/b/c" from 5, the slash at index 3 gives 4.
unsigned OkStr::nextR(unsigned posn, const char* set, unsigned n) const
{
    checkStart(posn);
    n = setLength(set, n);
    for (unsigned i = posn; i > 0; --i)
        if (matches(data[i - 1], set, n)) return i;
    return 0;
}

unsigned OkStr::skipR(unsigned posn, char c) const
{
    return skipR(posn, &c, 1);
}

unsigned OkStr::skipR(unsigned posn, const char* set, unsigned n) const
{
    checkStart(posn);
    n = setLength(set, n);
    for (unsigned i = posn; i > 0; --i)
        if (!matches(data[i - 1], set, n)) return i;
    return 0;
}

OkStr OkStr::token(unsigned& posn, char c) const
{
    return token(posn, &c, 1);
}

// Takes the text up to the next separator and moves posn past the whole run of separators:
// "ab,,cd" from 0 with "," gives "ab" and posn 4. A separator right at posn gives an empty token,
// as does the end of the text.
OkStr OkStr::token(unsigned& posn, const char* set, unsigned n) const
{
    const unsigned end = next(posn, set, n);
    OkStr result = extract(posn, end - posn);
    posn = skip(end, set, n);
    return result;
}

OkStr OkStr::tokenR(unsigned& posn, char c) const
{
    return tokenR(posn, &c, 1);
}

// Works from the end towards the front: "a/b/c" from 5 with "/" gives "c" and leaves posn at 3,
// just after the 'b'.
OkStr OkStr::tokenR(unsigned& posn, const char* set, unsigned n) const
{
    const unsigned start = nextR(posn, set, n);
    OkStr result = extract(start, posn - start);
    posn = skipR(start, set, n);
    return result;
}

OkStr OkStr::ptoken(unsigned& posn, char c) const
{
    const unsigned end = next(posn, c);
    OkStr result = extract(posn, end - posn);
    // Steps over exactly one separator, so empty fields are kept: "a::b" gives "a", "" and "b".
    // After the last field posn is one past the text length, where another call would fail
    // checkStart, so callers must test posn first.
    posn = end + 1;
    return result;
}

// ---------------------------------------------------------------------------
// Concatenation

OkTempStr::OkTempStr(const char* a, unsigned alen, const char* b, unsigned blen)
    : text(buffer), count(alen + blen + 1)
{
    // count includes the NUL, so a joined text of sizeof buffer - 1 characters still fits inside
    // the object.
    if (count > sizeof buffer) text = allocate(count);
    std::memcpy(text, a, alen);
    std::memcpy(text + alen, b, blen);
    text[count - 1] = 0;
}

OkTempStr::~OkTempStr()
{
    if (text != buffer) std::free(text);
}

void OkTempStr::concat(const char* s, unsigned n)
{
    const unsigned old = count;
    count = old + n;
    if (text != buffer) {
        text = static_cast<char*>(std::realloc(text, count));
    } else if (count > sizeof buffer) {
        char* block = allocate(count);
        // realloc cannot take the inline buffer, so the first move to the heap copies by hand. The
        // old NUL is left out, since s overwrites its place.
        std::memcpy(block, buffer, old - 1);
        text = block;
    }
    std::memcpy(text + old - 1, s, n);
    text[count - 1] = 0;
}

OkTempStr operator|(const OkStr& a, const char* b)
{
    return OkTempStr(a.data, a.slength - 1, b, static_cast<unsigned>(std::strlen(b)));
}

OkTempStr operator|(const char* a, const OkStr& b)
{
    return OkTempStr(a, static_cast<unsigned>(std::strlen(a)), b.data, b.slength - 1);
}

OkTempStr operator|(const OkStr& a, const OkStr& b)
{
    return OkTempStr(a.data, a.slength - 1, b.data, b.slength - 1);
}

OkTempStr& operator|(OkTempStr& t, const char* s)
{
    t.concat(s, static_cast<unsigned>(std::strlen(s)));
    return t;
}

OkTempStr& operator|(OkTempStr& t, const OkStr& s)
{
    t.concat(s.data, s.slength - 1);
    return t;
}

OkTempStr& operator|(OkTempStr&& t, const char* s)
{
    // A named rvalue reference is an lvalue, so this reaches the overload above. The result refers
    // to the temporary itself, so the chain must be used before the full expression ends.
    return t | s;
}

OkTempStr& operator|(OkTempStr&& t, const OkStr& s)
{
    return t | s;
}

// ---------------------------------------------------------------------------
// Comparison

bool operator==(const OkStr& a, const OkStr& b)
{
    // Compares the counted bytes, so characters behind an embedded NUL matter here, while compare
    // below stops at the first NUL.
    return a.slength == b.slength && std::memcmp(a.data, b.data, a.slength) == 0;
}

bool operator==(const OkStr& a, const char* b)
{
    const size_t n = std::strlen(b) + 1;
    return a.slength == n && std::memcmp(a.data, b, n) == 0;
}

bool operator==(const char* a, const OkStr& b) { return b == a; }
bool operator!=(const OkStr& a, const OkStr& b) { return !(a == b); }
bool operator!=(const OkStr& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const OkStr& b) { return !(b == a); }

int compare(const OkStr& a, const OkStr& b) { return std::strcmp(a.data, b.data); }
int compare(const OkStr& a, const char* b) { return std::strcmp(a.data, b); }
int compare(const char* a, const char* b) { return std::strcmp(a, b); }

bool operator<(const OkStr& a, const OkStr& b) { return compare(a, b) < 0; }
bool operator<(const OkStr& a, const char* b) { return compare(a, b) < 0; }
// Passing b.data picks the compare overload for two C strings.
bool operator<(const char* a, const OkStr& b) { return compare(a, b.data) < 0; }
bool operator<=(const OkStr& a, const OkStr& b) { return compare(a, b) <= 0; }
bool operator<=(const OkStr& a, const char* b) { return compare(a, b) <= 0; }
bool operator<=(const char* a, const OkStr& b) { return compare(a, b.data) <= 0; }
bool operator>(const OkStr& a, const OkStr& b) { return compare(a, b) > 0; }
bool operator>(const OkStr& a, const char* b) { return compare(a, b) > 0; }
bool operator>(const char* a, const OkStr& b) { return compare(a, b.data) > 0; }
bool operator>=(const OkStr& a, const OkStr& b) { return compare(a, b) >= 0; }
bool operator>=(const OkStr& a, const char* b) { return compare(a, b) >= 0; }
bool operator>=(const char* a, const OkStr& b) { return compare(a, b.data) >= 0; }

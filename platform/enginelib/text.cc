// UCS-2 strings, encodings, translation tables and the locale word
// transformation.
#include "platform/enginelib/enginelib.h"

#include "platform/engine/text_codec.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <new>
#include <string>

// Handles zero-terminated strings of 16-bit units: length, copy, comparison, conversion to and
// from other encodings, and per-character case and accent mapping. Buffer sizes count the
// terminator, and the copying functions cut what does not fit, while the UTF-8 conversion fails
// instead. The byte tables are built once and shared by all callers. The locale transformation
// goes through the same folding function as the lower-case table.
extern "C" size_t UCSTRlen(const uint16_t *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

extern "C" size_t UCSTRncpy(uint16_t *dst, const uint16_t *src, size_t max)
{
    if (max == 0)
        return 0;
    size_t n = 0;
    // n + 1 keeps a unit for the terminator: with max 4, "abcdef" is stored as "abc" and 3 is
    // returned.
    while (n + 1 < max && src[n]) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = 0;
    return n;
}

extern "C" int UCSTRcmp(const uint16_t *a, const uint16_t *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    // Orders by unit value, not by any language's rules; a string that is a prefix of the other
    // comes first.
    return (int)*a - (int)*b;
}

extern "C" size_t UCSTRfromLatin1(uint16_t *dst, const char *src, size_t max)
{
    if (max == 0)
        return 0;
    size_t n = 0;
    while (n + 1 < max && src[n]) {
        dst[n] = (unsigned char)src[n];
        n++;
    }
    dst[n] = 0;
    return n;
}

extern "C" size_t UCSTRtoLatin1(char *dst, const uint16_t *src, size_t max)
{
    if (max == 0)
        return 0;
    size_t n = 0;
    while (n + 1 < max && src[n]) {
        // Latin-1 has the same codes as the first 256 units, so those pass unchanged and higher
        // ones become '?'.
        dst[n] = src[n] < 256 ? (char)src[n] : '?';
        n++;
    }
    dst[n] = '\0';
    return n;
}

extern "C" long UCSTRtoUtf8(char *dst, size_t size, const uint16_t *src, size_t units)
{
    size_t n = 0;
    // Runs for exactly `units` units; a zero among them is converted like the others and does not
    // end the text.
    for (size_t i = 0; i < units; i++) {
        uint32_t c = src[i];
        unsigned char tmp[3];
        size_t len;
        if (c < 0x80) {
            tmp[0] = (unsigned char)c;
            len = 1;
        } else if (c < 0x800) {
            // The top five bits go in the lead byte and the low six in the next: 0xE9 gives 0xC3
            // 0xA9.
            tmp[0] = (unsigned char)(0xC0 | (c >> 6));
            tmp[1] = (unsigned char)(0x80 | (c & 0x3F));
            len = 2;
        } else {
            tmp[0] = (unsigned char)(0xE0 | (c >> 12));
            tmp[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            tmp[2] = (unsigned char)(0x80 | (c & 0x3F));
            len = 3;
        }
        // >= rather than > keeps a byte for the terminator. On -1 dst may hold a partial text
        // without one, so it must not be used as a string.
        if (n + len >= size)
            return -1;
        memcpy(dst + n, tmp, len);
        n += len;
    }
    if (n >= size)
        return -1;
    dst[n] = '\0';
    return (long)n;
}

extern "C" int UCSTRknownEncoding(const char *encoding)
{
    // Opens the same conversion that UCSTRfromEncoding uses, so a yes here means that one can open
    // it too.
    iconv_t cd = iconv_open("UCS-2BE", encoding);
    if (cd == (iconv_t)-1)
        return 0;
    iconv_close(cd);
    return 1;
}

extern "C" long UCSTRfromEncoding(const char *encoding, const char *src, size_t bytes,
                                  uint16_t *dst, size_t max)
{
    if (max == 0)
        return -1;
    iconv_t cd = iconv_open("UCS-2BE", encoding);
    if (cd == (iconv_t)-1)
        return -1;
    // Two bytes per unit, with one unit of dst held back for the terminator.
    std::string out(2 * (max - 1), '\0');
    char *in = const_cast<char *>(src);
    size_t inLeft = bytes;
    char *o = &out[0];
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == (size_t)-1 && errno != E2BIG)
        return -1;
    size_t units = (out.size() - outLeft) / 2;
    // Joins the big-endian pairs by value, which works on any host byte order: 0x20 0xAC becomes
    // 0x20AC.
    for (size_t i = 0; i < units; i++)
        dst[i] = (uint16_t)(((unsigned char)out[2 * i] << 8) | (unsigned char)out[2 * i + 1]);
    dst[units] = 0;
    return (long)units;
}

// ---- Translation tables -------------------------------------------------

namespace {

struct Tables {
    unsigned char lower[256], upper[256], accents[256];
    Tables()
    {
        for (int i = 0; i < 256; i++) {
            lower[i] = (unsigned char)bkl::foldChar((char16_t)i);
            upper[i] = (unsigned char)i;
            accents[i] = (unsigned char)i;
        }
        // Inverts lower, so it needs a loop of its own: done in the first loop, an entry set from
        // a smaller i would be overwritten when i reached it. If several codes fold to one, the
        // highest wins.
        for (int i = 0; i < 256; i++)
            if (lower[i] != i)
                upper[lower[i]] = (unsigned char)i;
        // Each accented Latin-1 letter to its base letter.
        static const struct { int from, to; char base; } kAccents[] = {
            {0xC0, 0xC5, 'A'}, {0xC7, 0xC7, 'C'}, {0xC8, 0xCB, 'E'}, {0xCC, 0xCF, 'I'},
            {0xD1, 0xD1, 'N'}, {0xD2, 0xD6, 'O'}, {0xD8, 0xD8, 'O'}, {0xD9, 0xDC, 'U'},
            {0xDD, 0xDD, 'Y'},
        };
        for (const auto &r : kAccents)
            for (int c = r.from; c <= r.to; c++) {
                accents[c] = (unsigned char)r.base;
                // Lower-case Latin-1 letters lie 0x20 above their capitals, as in ASCII, so one
                // row serves both: 0xC9 gives 'E' and 0xE9 gives 'e'.
                accents[c + 0x20] = (unsigned char)(r.base + 0x20);
            }
        // Set by hand because the capital of this letter is not in Latin-1, so no row above
        // reaches it.
        accents[0xFF] = 'y';
    }
};

const Tables &tables()
{
    // Built on the first call; as a static it keeps the pointers from STRgetXtab valid while the
    // program runs, and callers must not free them.
    static const Tables t;
    return t;
}

}  // namespace

extern "C" const unsigned char *STRgetXtab(const char *name)
{
    if (!name)
        return nullptr;
    if (strcmp(name, "lower") == 0)
        return tables().lower;
    if (strcmp(name, "upper") == 0)
        return tables().upper;
    if (strcmp(name, "accents") == 0)
        return tables().accents;
    return nullptr;
}

// ---- Locale transformation ----------------------------------------------

struct PLSplm {
    std::string locale;
};

extern "C" PLSplm *PLSnewPlm(const char *locale)
{
    PLSplm *p = new (std::nothrow) PLSplm;
    if (p && locale)
        p->locale = locale;
    return p;
}

extern "C" void PLSdestroyPlm(PLSplm *plm)
{
    delete plm;
}

extern "C" int PLSplm_transform(PLSplm *, const uint16_t *in, int length, uint16_t *out, int max,
                                int transformation, int algorithm)
{
    // Only this pair of numbers folds; other combinations copy the units unchanged. The PLSplm,
    // and so its locale, plays no part.
    bool fold = transformation == 111 && algorithm == 5;
    int n = 0;
    for (; n < length && n < max; n++)
        out[n] = fold ? (uint16_t)bkl::foldChar((char16_t)in[n]) : in[n];
    // The count is the smaller of length and max, and no terminator is written.
    return n;
}

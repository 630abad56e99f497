/*
 * Converts between the engine's UCS-2 and the locale's codeset, and holds the character tests and
 * folding used on that text. toNative and fromNative first ask nativeIsLatin1, then the one shared
 * Converter, and fall back to one byte per unit when it is not ready. The descriptors in it carry
 * conversion state, so the two functions reset them before use and their calls must not overlap.
 * UTF-8 input goes through decodeUtf8 instead of iconv.
 */
#include "platform/engine/text_codec.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace bkl {

namespace {

// One pair of conversion descriptors for the codeset last asked for.
struct Converter {
    std::string codeset;
    // -1 is what iconv_open returns on failure, so it also serves here as "not open".
    iconv_t toNative = reinterpret_cast<iconv_t>(-1);
    iconv_t fromNative = reinterpret_cast<iconv_t>(-1);

    ~Converter() { close(); }
    void close() {
        if (toNative != reinterpret_cast<iconv_t>(-1)) iconv_close(toNative);
        if (fromNative != reinterpret_cast<iconv_t>(-1)) iconv_close(fromNative);
        // Resetting both lets close run again, from ready or the destructor, without closing a
        // descriptor twice.
        toNative = fromNative = reinterpret_cast<iconv_t>(-1);
    }
    bool ready() {
        const char *cs = nl_langinfo(CODESET);
        std::string want = cs ? cs : "";
        // Reopens when the locale's codeset has changed since the last call, and tries again if
        // toNative could not be opened.
        if (want != codeset || toNative == reinterpret_cast<iconv_t>(-1)) {
            close();
            codeset = want;
            // iconv_open takes the target first and the source second. Naming the little-endian
            // form fixes the byte order that the callers rely on when they split and join units.
            toNative = iconv_open(want.c_str(), "UCS-2LE");
            fromNative = iconv_open("UCS-2LE", want.c_str());
        }
        return toNative != reinterpret_cast<iconv_t>(-1) &&
               fromNative != reinterpret_cast<iconv_t>(-1);
    }
};

Converter &converter() {
    static Converter c;
    return c;
}

}  // namespace

bool nativeIsLatin1() {
    // A null second argument only queries the locale. A program that has not called setlocale is
    // in "C" and so gets Latin-1.
    const char *loc = setlocale(LC_CTYPE, nullptr);
    return !loc || !*loc || std::strcmp(loc, "C") == 0 || std::strcmp(loc, "POSIX") == 0;
}

std::string toNative(const char16_t *text, size_t units, size_t limit) {
    std::string out;
    if (nativeIsLatin1() || !converter().ready()) {
        for (size_t i = 0; i < units && out.size() < limit; ++i)
            out += text[i] < 256 ? static_cast<char>(text[i]) : '?';
        return out;
    }
    iconv_t cd = converter().toNative;
    for (size_t i = 0; i < units; ++i) {
        // One unit at a time, so that a character is never cut in two.
        char in[2] = {static_cast<char>(text[i] & 0xff), static_cast<char>(text[i] >> 8)};
        char buf[16];
        char *ip = in, *op = buf;
        size_t il = 2, ol = sizeof buf;
        // Returns the descriptor to its initial state, so a failure on one unit does not affect
        // the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t n;
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
            buf[0] = '?';
            n = 1;
        } else {
            n = static_cast<size_t>(op - buf);
        }
        // Stops before the first character that does not fit: with a limit of 4, a two-byte
        // character is kept and a three-byte one after it ends the text. Later, shorter characters
        // are not used to fill the gap.
        if (out.size() + n > limit) break;
        out.append(buf, n);
    }
    return out;
}

std::u16string fromNative(const char *text, size_t bytes) {
    std::u16string out;
    out.reserve(bytes);
    if (nativeIsLatin1() || !converter().ready()) {
        for (size_t i = 0; i < bytes; ++i) out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        return out;
    }
    // The engine's own decoder turns a valid character beyond UCS-2 into a single '?', not one for
    // each of its bytes.
    if (converter().codeset == "UTF-8") {
        const auto *p = reinterpret_cast<const unsigned char *>(text);
        for (size_t i = 0; i < bytes;) {
            uint32_t cp = 0;
            const size_t n = decodeUtf8(p + i, bytes - i, &cp);
            out += n == 0 || cp > 0xFFFF ? u'?' : static_cast<char16_t>(cp);
            i += n == 0 ? 1 : n;
        }
        return out;
    }
    iconv_t cd = converter().fromNative;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(text);
    size_t il = bytes;
    while (il > 0) {
        unsigned char buf[256];
        char *op = reinterpret_cast<char *>(buf);
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        // errno is saved at once, before the appends below can change it.
        int err = errno;
        size_t made = static_cast<size_t>(op - reinterpret_cast<char *>(buf));
        for (size_t k = 0; k + 1 < made; k += 2)
            out += static_cast<char16_t>(buf[k] | (buf[k + 1] << 8));
        // E2BIG only means that buf is full, at 128 units; the next round goes on from where ip
        // stands.
        if (r == static_cast<size_t>(-1) && err != E2BIG) {
            // A byte that does not decode (or an incomplete character at
            // the end) stands as '?'.
            out += u'?';
            // Skipping one byte makes il shrink, so the loop ends even if nothing decodes.
            ++ip;
            --il;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

// The lead byte gives the number of continuation bytes, and each of those adds six bits: E2 82 AC
// goes 0x2, 0x82, 0x20AC. *cp is written only on success.
size_t decodeUtf8(const unsigned char *data, size_t size, uint32_t *cp) {
    if (size == 0) return 0;
    const unsigned char c = data[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t extra;
    uint32_t v;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) extra = 1, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, v = c & 0x07;
    else return 0;
    if (size <= extra) return 0;
    for (size_t i = 1; i <= extra; ++i) {
        if ((data[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (data[i] & 0x3F);
    }
    // Refuses values that a shorter form could hold: E0 80 AF decodes to 0x2F, below 0x800.
    if ((extra == 2 && v < 0x800) || (extra == 3 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return extra + 1;
}

size_t namedReference(const char *text, size_t size, char16_t *c) {
    static const struct {
        const char *name;
        char16_t c;
    } known[] = {{"lt;", u'<'}, {"gt;", u'>'}, {"amp;", u'&'}, {"quot;", u'"'}};
    for (const auto &k : known) {
        // The size is tested before memcmp, since the text need not end in a zero. Names are
        // case-sensitive and include the ';', so "amp;x" gives 4 and "amp" gives 0.
        const size_t n = std::strlen(k.name);
        if (size >= n && std::memcmp(text, k.name, n) == 0) {
            *c = k.c;
            return n;
        }
    }
    return 0;
}

char16_t foldChar(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // Latin-1 capitals stand 32 below their small letters, so 0xC9 becomes 0xE9. 0xD7 is the
    // multiplication sign and has no case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

// Folds unit by unit, so length and positions stay the same as in s.
std::u16string fold(const std::u16string &s) {
    std::u16string r(s);
    for (auto &c : r) c = foldChar(c);
    return r;
}

// Below 0x100 the word characters are listed; above it a unit counts as one unless a range here
// excludes it.
bool isWordChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (c < 0x100) return c >= 0xC0 && c != 0xD7 && c != 0xF7;
    if (c >= 0x2000 && c <= 0x206F) return false;  // general punctuation
    if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
    if (c >= 0xD800 && c <= 0xDFFF) return false;  // halves of pairs
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    if (c == 0xFEFF || c == 0xFFFD) return false;
    return true;
}

}  // namespace bkl

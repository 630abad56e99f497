// Conversion between the engine's UCS-2 text and native text.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/bkl.h"
#include "platform/engine/text_codec.h"

namespace {

// Adds the terminating zero and checks that the returned count equals the length of the text
// without its terminator. The 'X' filling means that a zero in the buffer was written by the call.
std::string toNative(std::vector<uint16_t> u, int size = 64) {
    u.push_back(0);
    std::vector<char> buf(static_cast<size_t>(size), 'X');
    int n = BKLunicode2native(u.data(), buf.data(), size);
    EXPECT_EQ(n, static_cast<int>(std::string(buf.data()).size()));
    return buf.data();
}

// The returned count leaves out the terminator, so cutting the buffer to it leaves just the text
// for comparison.
std::vector<uint16_t> toUnicode(const char *s, int size = 64) {
    std::vector<uint16_t> buf(static_cast<size_t>(size), 0xffff);
    int n = BKLnative2unicode(s, buf.data(), size);
    EXPECT_GE(n, 0);
    buf.resize(static_cast<size_t>(n));
    return buf;
}

// setlocale acts on the whole process, so the destructor goes back to "C" for the next test, not
// to the locale set before. ok is false when the system lacks the named locale.
class LocaleGuard {
public:
    explicit LocaleGuard(const char *name) : ok_(setlocale(LC_CTYPE, name) != nullptr) {}
    ~LocaleGuard() { setlocale(LC_CTYPE, "C"); }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

TEST(TextCodec, CLocaleIsLatin1OneToOne) {
    LocaleGuard c("C");
    // 0x263A has no Latin-1 byte and becomes '?'; the units below 256 pass through unchanged.
    EXPECT_EQ(toNative({'A', 0xE9, 0xB7, 0x263A}), "A\xE9\xB7?");
    EXPECT_EQ(toUnicode("A\xE9\xFF"), (std::vector<uint16_t>{'A', 0xE9, 0xFF}));
    // Cut to the buffer, always terminated.
    EXPECT_EQ(toNative({'a', 'b', 'c'}, 3), "ab");
    // The size counts the terminator, so two units hold one character.
    EXPECT_EQ(toUnicode("abc", 2), (std::vector<uint16_t>{'a'}));
    uint16_t text[] = {'h', 'i', 0};
    EXPECT_EQ(BKLunicodeLength(text), 2);
    char small[1];
    // With size 0 there is no room even for the terminator, hence -1; size 1 holds the terminator
    // alone and gives 0.
    EXPECT_EQ(BKLunicode2native(text, small, 0), -1);
    EXPECT_EQ(BKLunicode2native(text, small, 1), 0);
    EXPECT_EQ(small[0], '\0');
}

TEST(TextCodec, OtherLocalesConvertToTheirCodeset) {
    LocaleGuard utf8("C.UTF-8");
    if (!utf8.ok()) GTEST_SKIP() << "no UTF-8 locale";
    EXPECT_EQ(toNative({'A', 0xE9, 0x263A}), "A\xC3\xA9\xE2\x98\xBA");
    // A character that does not fit is left out whole.
    EXPECT_EQ(toNative({0xE9, 0x263A}, 4), "\xC3\xA9");
    // Half of a surrogate pair is not a character and has no UTF-8 form.
    EXPECT_EQ(toNative({0xD800}), "?");
    EXPECT_EQ(toUnicode("\xC3\xA9\xE2\x98\xBA"), (std::vector<uint16_t>{0xE9, 0x263A}));
    // The literal is split because "\xFFb" would be read as one longer hex escape.
    EXPECT_EQ(toUnicode("a\xFF" "b"), (std::vector<uint16_t>{'a', '?', 'b'}));
}

TEST(TextCodec, OneStrictUtf8Decoder) {
    struct Case {
        const char *bytes;
        size_t length;     // 0: not UTF-8
        uint32_t cp;
    } cases[] = {
        {"A", 1, 'A'},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xC0\xAF", 0, 0},              // overlong '/'
        {"\xE0\x80\xAF", 0, 0},         // overlong, three bytes
        {"\xF0\x80\x80\xAF", 0, 0},     // overlong, four bytes
        {"\xED\xA0\x80", 0, 0},         // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},     // beyond U+10FFFF
        {"\x80", 0, 0},                   // a stray continuation byte
        {"\xC3", 0, 0},                   // cut short
        {"\xE2\x28\xA1", 0, 0},         // a missing continuation byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        uint32_t cp = 0;
        EXPECT_EQ(bkl::decodeUtf8(reinterpret_cast<const unsigned char *>(c.bytes), std::strlen(c.bytes), &cp),
                  c.length);
        // On failure decodeUtf8 leaves cp alone, so there is nothing to compare.
        if (c.length != 0) {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

}  // namespace

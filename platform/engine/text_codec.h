// Text of the engine: UCS-2 inside, the LC_CTYPE locale's codeset outside,
// and the character classes that cut text into words.
#ifndef PLATFORM_ENGINE_TEXT_CODEC_H
#define PLATFORM_ENGINE_TEXT_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bkl {

// True when the current LC_CTYPE locale is "C" or "POSIX": native text is
// then Latin-1, one byte per UCS-2 unit below 256.
bool nativeIsLatin1();

// UCS-2 to native text; units without a native form become '?'.  At most
// `limit` bytes are produced, never a character cut in two.
std::string toNative(const char16_t *text, size_t units, size_t limit = std::string::npos);
// Native text to UCS-2; bytes that do not decode become '?'.
std::u16string fromNative(const char *text, size_t bytes);

// One character of UTF-8 at `data` (at most `size` bytes): its code point
// in *cp and its length in bytes; 0 when the bytes there are not a UTF-8
// character (a stray or missing continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, or a character cut short by
// the end).  The one UTF-8 decoder of the engine.
size_t decodeUtf8(const unsigned char *data, size_t size, uint32_t *cp);

// The named references of book text and attribute values: at `text` (at
// most `size` bytes, just after the '&') "lt;", "gt;", "amp;" or "quot;".
// The length of the name with its ';' and the character in *c, or 0 when
// none of them is there.
size_t namedReference(const char *text, size_t size, char16_t *c);

// Case folding used by word and keyword comparisons (ASCII and Latin-1).
char16_t foldChar(char16_t c);
std::u16string fold(const std::u16string &s);
// Letters and digits make words; everything else separates them.
bool isWordChar(char16_t c);

}  // namespace bkl

#endif

// Text of the engine: UCS-2 inside, the LC_CTYPE locale's codeset outside,
// and the character classes that cut text into words.
#ifndef PLATFORM_ENGINE_TEXT_CODEC_H
#define PLATFORM_ENGINE_TEXT_CODEC_H

#include <cstddef>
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

// Case folding used by word and keyword comparisons (ASCII and Latin-1).
char16_t foldChar(char16_t c);
std::u16string fold(const std::u16string &s);
// Letters and digits make words; everything else separates them.
bool isWordChar(char16_t c);

}  // namespace bkl

#endif

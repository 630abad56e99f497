// Reading one attribute of a help-request text or of a book-list line.

#include "catalog/catalog.h"

#include "okds/okds.h"

namespace {

// Copies into buffer the value after the match of pattern ("name = \"") in
// text, the match found in lower case; the value ends at its closing double
// quote or at the end of the text.
char* copyValue(OkRegEx& pattern, const char* text, char* buffer, int size) {
    OkStr lowered(text);
    lowered.lower();
    const int offset = pattern.findEndBuffer(lowered.data, lowered.slength - 1);
    if (offset <= 0) return buffer;
    int n = 0;
    for (const char* p = text + offset; *p != '\0' && *p != '"' && n < size - 1; ++p) buffer[n++] = *p;
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

char* OkLibrary::XelparseAttribute(const char* text, const char* name, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return buffer;
    buffer[0] = '\0';
    if (text == nullptr || *text == '\0' || name == nullptr || *name == '\0') return buffer;
    OkRegEx pattern(OkStr(OkStr(name) | "[ ]*=[ ]*\"").data);
    return copyValue(pattern, text, buffer, size);
}

char* OkLibrary::XelparseAttribute(const char* text, int index, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return buffer;
    buffer[0] = '\0';
    if (text == nullptr || *text == '\0' || index < 0 || index >= AttrCount) return buffer;
    if (attrPatterns[index] == nullptr) return buffer;
    return copyValue(*attrPatterns[index], text, buffer, size);
}

// Reading one attribute of a help-request text.

#include "catalog/catalog.h"

#include "okds/okds.h"

char* OkLibrary::XelparseAttribute(const char* text, const char* name, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return buffer;
    buffer[0] = '\0';
    if (text == nullptr || *text == '\0' || name == nullptr || *name == '\0') return buffer;

    OkStr source(name);
    OkRegEx pattern(OkStr(source | "[ ]*=[ ]*\"").data);
    OkStr lowered(text);
    lowered.lower();
    int offset = pattern.findEndBuffer(lowered.data, lowered.slength - 1);
    if (offset <= 0) return buffer;

    int n = 0;
    for (const char* p = text + offset; *p != '\0' && *p != '"' && n < size - 1; p++) buffer[n++] = *p;
    buffer[n] = '\0';
    return buffer;
}

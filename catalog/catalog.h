// The book catalog.
#ifndef CATALOG_CATALOG_H
#define CATALOG_CATALOG_H

class OkLibrary {
public:
    // Copies the value of the attribute name of a help-request text (name,
    // "=", the value between double quotes; blanks allowed around "=") into
    // buffer, at most size - 1 characters, and returns buffer.  The name is
    // matched in lower case; the value keeps its case and ends at its
    // closing double quote or at the end of the text.  A missing attribute
    // leaves buffer empty.
    static char* XelparseAttribute(const char* text, const char* name, char* buffer, int size);
};

#endif

// Counted character strings.
//
// OkStr keeps an explicit byte count (slength: characters plus the closing
// NUL) and a heap buffer of exactly the size it needs.  Every empty string
// shares the one static byte OkStr::emptyString.  Characters are bytes; out
// of range positions end the program with a fatal assertion.
//
// OkTempStr is the short-lived result of joining texts with operator|; it
// only exists to be turned into an OkStr.
#ifndef OKDS_OKSTR_H
#define OKDS_OKSTR_H

#include "okds/okassert.h"

#include <cstdint>

#define OKSTR_HEADER "okds/okstr.h"

class OkTempStr;

class OkStr {
public:
    // The shared buffer of every empty string; always 0, never released.
    static char emptyString;

    uint32_t slength; // characters + 1; never 0
    char* data;       // the characters followed by a NUL

    explicit OkStr(unsigned n = 0);        // n zero bytes
    OkStr(const char* s);                  // copy of a NUL-terminated text
    OkStr(const char* s, unsigned n);      // exactly n bytes from s
    OkStr(const OkStr& s);
    OkStr(const OkTempStr& t);
    // Numbers and texts formatted with a printf-style format; a null format
    // means "%d", "%lg", "%g" and "%s" respectively.  A format whose
    // conversions do not fit the argument is replaced by that default.
    OkStr(int v, const char* fmt);
    OkStr(double v, const char* fmt);
    OkStr(float v, const char* fmt);
    OkStr(const char* s, const char* fmt);
    ~OkStr();

    OkStr& operator=(const char* s); // null gives the empty string
    OkStr& operator=(const OkStr& s);
    OkStr& operator=(const OkTempStr& t);

    // Destroys a string made with new, together with its buffer.
    void destroy();

    // Editing.  Counts of 0 for texts mean the whole NUL-terminated text.
    void append(const char* s, unsigned n = 0);
    void append(char c);
    void insert(const char* s, unsigned posn, unsigned n = 0);
    void insert(char c, unsigned posn);
    void remove(unsigned start, unsigned chars);
    OkStr cut(unsigned start, unsigned chars);
    void resize(unsigned n, char fill = 0);
    void setMaxLength(unsigned n);
    void lower();
    void raise();

    // Reading.
    OkStr extract(unsigned start, unsigned chars) const;
    OkStr head(unsigned chars) const;
    OkStr tail(unsigned chars) const;
    OkStr copy() const;
    unsigned cnt(char c) const;
    uint32_t hash() const;

    char& operator[](unsigned i)
    {
        OK_ASSERT(OKSTR_HEADER, i + 1ull < slength, "i<slength-1");
        return data[i];
    }
    const char& operator[](unsigned i) const
    {
        OK_ASSERT(OKSTR_HEADER, i + 1ull < slength, "i<slength-1");
        return data[i];
    }

    // Scanning.  In the set forms a character matches when it equals one of
    // the first n characters of set (n = 0: all of set).
    unsigned next(unsigned posn, char c) const;
    unsigned next(unsigned posn, const char* set, unsigned n = 0) const;
    unsigned skip(unsigned posn, char c) const;
    unsigned skip(unsigned posn, const char* set, unsigned n = 0) const;
    unsigned nextR(unsigned posn, char c) const;
    unsigned nextR(unsigned posn, const char* set, unsigned n = 0) const;
    unsigned skipR(unsigned posn, char c) const;
    unsigned skipR(unsigned posn, const char* set, unsigned n = 0) const;

    OkStr token(unsigned& posn, char c) const;
    OkStr token(unsigned& posn, const char* set, unsigned n = 0) const;
    OkStr tokenR(unsigned& posn, char c) const;
    OkStr tokenR(unsigned& posn, const char* set, unsigned n = 0) const;
    OkStr ptoken(unsigned& posn, char c) const;

private:
    void getmem(unsigned n);
    void assign(const char* s, unsigned n);
    void checkStart(unsigned posn) const;
    bool owns(const char* s) const;
};

// The text of a concatenation.  Texts of up to 99 characters stay in the
// internal buffer; longer ones live in a heap block of exactly the byte count.
class OkTempStr {
public:
    char buffer[100];
    char* text;     // buffer, or a heap block
    uint32_t count; // characters + 1

    OkTempStr(const char* a, unsigned alen, const char* b, unsigned blen);
    OkTempStr(const OkTempStr&) = delete;
    OkTempStr& operator=(const OkTempStr&) = delete;
    ~OkTempStr();

    void concat(const char* s, unsigned n);
};

OkTempStr operator|(const OkStr& a, const char* b);
OkTempStr operator|(const char* a, const OkStr& b);
OkTempStr operator|(const OkStr& a, const OkStr& b);
OkTempStr& operator|(OkTempStr& t, const char* s);
OkTempStr& operator|(OkTempStr& t, const OkStr& s);
OkTempStr& operator|(OkTempStr&& t, const char* s);
OkTempStr& operator|(OkTempStr&& t, const OkStr& s);

bool operator==(const OkStr& a, const OkStr& b);
bool operator==(const OkStr& a, const char* b);
bool operator==(const char* a, const OkStr& b);
bool operator!=(const OkStr& a, const OkStr& b);
bool operator!=(const OkStr& a, const char* b);
bool operator!=(const char* a, const OkStr& b);
bool operator<(const OkStr& a, const OkStr& b);
bool operator<(const OkStr& a, const char* b);
bool operator<(const char* a, const OkStr& b);
bool operator<=(const OkStr& a, const OkStr& b);
bool operator<=(const OkStr& a, const char* b);
bool operator<=(const char* a, const OkStr& b);
bool operator>(const OkStr& a, const OkStr& b);
bool operator>(const OkStr& a, const char* b);
bool operator>(const char* a, const OkStr& b);
bool operator>=(const OkStr& a, const OkStr& b);
bool operator>=(const OkStr& a, const char* b);
bool operator>=(const char* a, const OkStr& b);

// strcmp of the two texts: negative, zero or positive.
int compare(const OkStr& a, const OkStr& b);
int compare(const OkStr& a, const char* b);
int compare(const char* a, const char* b);

#endif

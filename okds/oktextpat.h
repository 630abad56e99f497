// Text patterns: find a fixed text or a regular expression in a buffer.
#ifndef OKDS_OKTEXTPAT_H
#define OKDS_OKTEXTPAT_H

#include "okds/okstr.h"

#include <cstdint>
#include <regex.h>

// A pattern searched for in a character buffer of a given length.
class OkTextPat {
public:
    virtual ~OkTextPat() = default;
    // Offset of the first match, or a negative value when there is none.
    virtual int findBuffer(const char* buffer, unsigned length) = 0;
    // Offset just past the end of the first match, or 0 when there is none.
    virtual int findEndBuffer(const char* buffer, unsigned length) = 0;
    // Both offsets of the first match; returns the start.
    virtual int bracketBuffer(const char* buffer, unsigned length, int& start, int& end) = 0;
};

// A fixed text, searched byte for byte with a skip table.
class OkSLinearPat : public OkTextPat {
public:
    // length 0 means strlen(pattern).
    OkSLinearPat(const char* pattern, unsigned length);
    explicit OkSLinearPat(const OkStr& pattern);
    ~OkSLinearPat() override;
    OkSLinearPat(const OkSLinearPat&) = delete;
    OkSLinearPat& operator=(const OkSLinearPat&) = delete;

    int findBuffer(const char* buffer, unsigned length) override;
    int findEndBuffer(const char* buffer, unsigned length) override;
    int bracketBuffer(const char* buffer, unsigned length, int& start, int& end) override;

    // How far the search window moves when a byte value lies under its
    // last position.
    uint32_t skip[256];
    char* pattern; // own copy, not NUL-terminated
    uint32_t patternLength;

protected:
    void constructor(const char* pattern, unsigned length);
};

// A regular expression (extended syntax: "+", "{m,n}" and "(...)" are
// operators), found by its leftmost match.  The buffer handed to
// the find operations must be NUL-terminated; matching runs to the NUL and
// the length argument is not used.  An expression that does not compile
// leaves the pattern invalid: findBuffer gives -2, findEndBuffer 0.
class OkRegEx : public OkTextPat {
public:
    explicit OkRegEx(const char* expression) : source(nullptr), compiled(nullptr)
    {
        set(expression);
    }
    OkRegEx(const OkRegEx& other);
    OkRegEx& operator=(const char* expression);
    OkRegEx& operator=(const OkRegEx& other);
    ~OkRegEx() override;

    bool isValid() const { return compiled != nullptr; }

    int findBuffer(const char* buffer, unsigned length) override;
    int findEndBuffer(const char* buffer, unsigned length) override;
    int bracketBuffer(const char* buffer, unsigned length, int& start, int& end) override;

private:
    void set(const char* expression);
    bool match(const char* buffer, int& start, int& end) const;

    char* source;
    regex_t* compiled; // null when compilation failed
};

// True when text contains any of the characters ".+*^$(){}[]".
bool OkIsRegEx(const char* text);

#endif

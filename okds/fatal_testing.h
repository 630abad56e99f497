// Test helper: the death-test pattern of a fatal foundation assertion.
#ifndef OKDS_FATAL_TESTING_H
#define OKDS_FATAL_TESTING_H

#include <cstring>
#include <string>

// Matches "Assertion failed: <condition>, file <header>" with both texts
// taken literally.
inline std::string FatalMessage(const char* header, const char* condition)
{
    auto quote = [](const char* s) {
        std::string out;
        for (; *s; ++s) {
            if (std::strchr("\\.^$|()[]{}*+?", *s)) out += '\\';
            out += *s;
        }
        return out;
    };
    return "Assertion failed: " + quote(condition) + ", file " + quote(header);
}

#endif

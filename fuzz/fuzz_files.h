// Fuzz input written to files, for readers that open paths.
#ifndef FUZZ_FUZZ_FILES_H
#define FUZZ_FUZZ_FILES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/enginelib/enginelib.h"

namespace fuzz {

// A private directory, made once and reused by every input.
inline const std::string &scratch()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/kestrin_fuzz.XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (!d)
            abort();
        // Numbered errors of damaged files are expected: keep them quiet.
        ERRsetHandler([](void *, void *, int, const char *) {}, nullptr);
        return std::string(d);
    }();
    return dir;
}

inline std::string put(const char *name, const uint8_t *data, size_t size)
{
    std::string path = scratch() + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    return path;
}

}  // namespace fuzz

#endif

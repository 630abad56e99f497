// Test support of the file formats' tests: the files under testdata/, and
// the atoms of QuickTime files.
#ifndef MOVIE_FORMATS_FORMAT_TEST_SUPPORT_H
#define MOVIE_FORMATS_FORMAT_TEST_SUPPORT_H

#include "okds/okbytes.h"

#include <cstring>
#include <string>
#include <vector>

namespace movietest {

// A file of the readers' test data, named from testdata/ on.
inline std::string FormatFixture(const std::string &name)
{
    return std::string(MOVIE_TESTDATA_DIR) + "/" + name;
}

// The content of the first atom found along a path of types, searched from
// the top of the file; empty when there is none.
inline std::vector<unsigned char> FindAtom(const std::vector<unsigned char> &file,
                                           std::vector<const char *> path, size_t *at = nullptr)
{
    size_t begin = 0, end = file.size();
    for (size_t level = 0; level < path.size(); level++) {
        bool found = false;
        size_t p = begin;
        // A sample description table holds 8 bytes before its children.
        if (level > 0 && !strcmp(path[level - 1], "stsd"))
            p += 8;
        if (level > 0 && !strcmp(path[level - 1], "dref"))
            p += 8;
        while (p + 8 <= end) {
            uint32_t size = okGetBE32(&file[p]);
            if (size < 8 || p + size > end)
                break;
            if (!memcmp(&file[p + 4], path[level], 4)) {
                begin = p + 8;
                end = p + size;
                found = true;
                break;
            }
            p += size;
        }
        if (!found)
            return {};
    }
    if (at)
        *at = begin;
    return std::vector<unsigned char>(file.begin() + (long)begin, file.begin() + (long)end);
}

}  // namespace movietest

#endif

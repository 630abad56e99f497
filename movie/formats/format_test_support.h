// Test support of the file formats' tests: the files under testdata/.
#ifndef MOVIE_FORMATS_FORMAT_TEST_SUPPORT_H
#define MOVIE_FORMATS_FORMAT_TEST_SUPPORT_H

#include <string>

namespace movietest {

// A file of the readers' test data, named from testdata/ on.
inline std::string FormatFixture(const std::string &name)
{
    return std::string(MOVIE_TESTDATA_DIR) + "/" + name;
}

}  // namespace movietest

#endif

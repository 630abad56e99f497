/*
 * Prints the failed condition and its header to stderr, then aborts.
 */
#include "okds/okassert.h"

#include <cstdio>
#include <cstdlib>

void OkAssertFail(const char* header, const char* condition)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s\n", condition, header);
    std::fflush(stderr);
    std::abort();
}

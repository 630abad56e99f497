// Fuzz target: native movie files of every version, opened and read as the
// movie button and a player read them, then written again by the native
// writer (versions 1 and 2 become version 3) and read back the same.
#include <cstddef>
#include <cstdint>

#include "fuzz/movie_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratch();
    for (mvFileFormat f : {MV_FORMAT_XEL1, MV_FORMAT_XEL2, MV_FORMAT_XEL3})
        fuzz::checkRoundTrip(data, size, "native.mv", f);
    return 0;
}

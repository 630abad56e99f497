// Fuzz target: AVI files, opened and read as the movie button and a player
// read them (AVI movies open read-only: there is no round trip).
#include <cstddef>
#include <cstdint>

#include "fuzz/movie_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mvMovie m = fuzz::openMovie(fuzz::put("movie.avi", data, size), MV_FORMAT_AVI);
    if (m == nullptr) return 0;
    fuzz::checkMovie(m);
    mvDestroyMovie(m);
    return 0;
}

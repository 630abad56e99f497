// Fuzz target: QuickTime movie files, opened and read as the movie button
// and a player read them, then written again by the QuickTime writer and
// read back the same.  Input after the marker "\xff\0\xff" "FORK" "\xff\0\xff"
// is the movie's resource fork (a bare fork, or an AppleSingle or
// AppleDouble file), put beside the movie as "%movie.mov".
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/movie_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char kMarker[] = "\xff\0\xff" "FORK\xff\0\xff";
    const size_t markerSize = sizeof kMarker - 1;
    const std::string& dir = fuzz::scratch();
    unlink((dir + "/%movie.mov").c_str());
    unlink((dir + "/.HSResource/movie.mov").c_str());
    const uint8_t* end = data + size;
    const uint8_t* mark = std::search(data, end, kMarker, kMarker + markerSize);
    if (mark != end) fuzz::put("%movie.mov", mark + markerSize, static_cast<size_t>(end - mark) - markerSize);
    fuzz::checkRoundTrip(data, static_cast<size_t>(mark - data), "movie.mov", MV_FORMAT_QT);
    return 0;
}

// Fuzz target: OMF Interchange files through the toolkit plug-in, opened
// and read as the movie button and a player read them (OMF movies open
// read-only).  No toolkit ships; the target loads the stand-in toolkit of
// the tests, so the bytes are its container and the reader under test is
// ours: media descriptions, sample sizes and the JPEG headers it rebuilds.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/movie_check.h"
#include "movie/formats/omfi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool plugin = [] {
        _mvOMFI_SetPluginPath(FUZZ_OMFI_DOUBLE);
        // Loaded for good: the reader unloads the toolkit after each file,
        // and the fuzzer's coverage counters of an unloaded library would
        // point nowhere.
        return dlopen(FUZZ_OMFI_DOUBLE, RTLD_NOW | RTLD_NODELETE) != nullptr;
    }();
    (void)plugin;
    mvMovie m = fuzz::openMovie(fuzz::put("movie.omf", data, size), MV_FORMAT_OMFI);
    if (m == nullptr) return 0;
    fuzz::checkMovie(m);
    mvDestroyMovie(m);
    return 0;
}

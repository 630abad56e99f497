// Fuzz target: picture files of the engine (vector, PNM, XPM), read the way
// a figure is loaded.  A picture that reads has a size, and a raster one
// exactly four bytes per pixel.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_files.h"
#include "platform/engine/graphic_picture.h"

// libXpm (Debian's libXpm.so.4) leaks the colour names it has parsed when a
// colour table turns out malformed: its leak, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libXpm.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::put("picture", data, size);
    bkl::Picture p;
    std::string why;
    if (bkl::loadPicture(path.c_str(), p, why) != 0) return 0;
    if (p.kind == bkl::Picture::Empty || p.width <= 0 || p.height <= 0) std::abort();
    if (p.kind == bkl::Picture::Raster &&
        p.pixels.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4)
        std::abort();
    if (FILE* sink = fopen("/dev/null", "w")) {
        bkl::writePicturePostScript(sink, p, 0, 0, 100, 100);
        fclose(sink);
    }
    return 0;
}

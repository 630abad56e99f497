// Fuzz target: hot-spot files with any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewers/viewers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The figure window parses a NUL-terminated copy of the file.
    std::string text(reinterpret_cast<const char*>(data), size);
    OkHotspotArray spots;
    OkParseHotspots(text.c_str(), spots);
    for (unsigned i = 0; i < spots.length(); i++) {
        OkHotspot* h = spots[i];
        if (h->kind < -1 || h->kind > 2) std::abort();
        if (h->kind == 0 && h->name.slength != 1) std::abort();
        (void)h->isHotSpot(h->x1, h->y2);
        delete h;
    }
    return 0;
}

// Fuzz target: hot-spot files with any bytes, and what a click on each hot
// spot calls: whether a point lies in it (its corners and its middle), its
// size for the highlight, and for a spot that opens a figure the rules its
// target passes (no quote, then the path rule of the book's figures).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "viewers/viewers.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool inInt(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The size from corner a to corner b: the difference when it fits in int,
// else the end of int on its side; the far corner is reached inside int.
void checkSpan(int a, int b, int size) {
    const int64_t d = static_cast<int64_t>(b) - a;
    require(inInt(d) ? size == d : size == (d > 0 ? INT32_MAX : INT32_MIN));
    require(inInt(static_cast<int64_t>(a) + size));
}

bool hasParentComponent(const std::string& file) {
    size_t start = 0;
    for (;;) {
        const size_t end = file.find('/', start);
        if (file.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

void checkFigureTarget(const OkHotspot& h) {
    // A quote would add attributes of its own to the link: refused.
    if (std::strchr(h.target.data, '"') != nullptr) return;
    char out[kFigurePathSize];
    std::memset(out, 'Z', sizeof out);
    const std::string target = h.target.data;
    const bool ok = OkFigurePath("/lib/shelf", "Fig", target.c_str(), out);
    require(std::memchr(out, '\0', sizeof out) != nullptr);
    if (!ok) {
        require(out[0] == '\0');
        return;
    }
    require(!target.empty() && target[0] != '/' && !hasParentComponent(target));
    require(out == "/lib/shelf/books/Fig/figures/" + target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The figure window parses a NUL-terminated copy of the file.
    std::string text(reinterpret_cast<const char*>(data), size);
    OkHotspotArray spots;
    OkParseHotspots(text.c_str(), spots);
    for (unsigned i = 0; i < spots.length(); i++) {
        OkHotspot* h = spots[i];
        require(h->kind >= -1 && h->kind <= 2);
        require(h->kind != 0 || h->name.slength == 1);
        const int w = h->width(), ht = h->height();
        checkSpan(h->x1, h->x2, w);
        checkSpan(h->y1, h->y2, ht);
        const bool inside = h->x1 <= h->x2 && h->y1 <= h->y2;
        require(h->isHotSpot(h->x1, h->y1) == inside && h->isHotSpot(h->x2, h->y2) == inside);
        if (inside) require(h->isHotSpot(h->x1 + w / 2, h->y1 + ht / 2));
        if (h->kind == 0) checkFigureTarget(*h);
        delete h;
    }
    return 0;
}

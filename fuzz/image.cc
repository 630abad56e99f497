// Fuzz target: raster image files read from memory, as the figure window
// reads them, then written back by the library's writer and read again:
// the rows read back are the rows that were read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "imagefile/imagefile.h"

namespace {

// Rows of an open image, channel by channel, bottom row first; false when
// a row cannot be read.
bool readAll(_pixImage* image, std::vector<uint16_t>& out) {
    unsigned ys = image->dim >= 2 ? image->ysize : 1, zs = image->dim >= 3 ? image->zsize : 1;
    std::vector<uint16_t> row(image->xsize + 1u);  // never empty: rows go to a real buffer
    for (unsigned z = 0; z < zs; ++z)
        for (unsigned y = 0; y < ys; ++y) {
            if (pixReadRow(image, row.data(), y, z) < 0) return false;
            out.insert(out.end(), row.begin(), row.begin() + image->xsize);
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _pixImage* image = pixOpenBuf(data, size, "r");
    if (image == nullptr) return 0;
    unsigned ys = image->dim >= 2 ? image->ysize : 1, zs = image->dim >= 3 ? image->zsize : 1;
    // Big declared sizes are fine for the reader, but not worth a round trip
    // (rows of no pixels count too: there may be billions of them).
    if (static_cast<uint64_t>(image->xsize + 1u) * ys * zs > (1u << 20)) {
        std::vector<uint16_t> row(image->xsize + 1u);  // never empty: rows go to a real buffer
        pixReadRow(image, row.data(), ys - 1, zs - 1);
        pixClose(image);
        return 0;
    }
    std::vector<uint16_t> rows;
    bool ok = readAll(image, rows);
    unsigned type = image->type, dim = image->dim, xs = image->xsize;
    pixClose(image);
    if (!ok || xs == 0 || dim < 1 || dim > 3) return 0;
    unsigned bpc = type & 0xff;
    unsigned kind = (type & 0xff00) != 0 ? 0x0100u : 0u;
    if (bpc != 1 && bpc != 2) return 0;
    uint16_t limit = bpc == 1 ? 0xff : 0xffff;
    for (uint16_t& v : rows)
        if (v > limit) v = limit;  // 8-bit rows are written from their low bytes

    std::string path = fuzz::put("image", nullptr, 0);
    _pixImage* out = pixOpen(path.c_str(), "w", kind | bpc, dim, xs, ys, zs, 0, "fuzz");
    if (out == nullptr) std::abort();
    size_t at = 0;
    for (unsigned z = 0; z < zs; ++z)
        for (unsigned y = 0; y < ys; ++y, at += xs)
            if (pixWriteRow(out, rows.data() + at, y, z) < 0) std::abort();
    if (pixClose(out) != 0) std::abort();
    _pixImage* back = pixOpen(path.c_str(), "r");
    if (back == nullptr) std::abort();
    std::vector<uint16_t> again;
    if (!readAll(back, again) || again != rows) std::abort();
    pixClose(back);
    return 0;
}

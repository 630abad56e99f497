// Hand-made image files for the tests and the benchmark, in either byte order.
#ifndef IMAGEFILE_PIX_FIXTURE_H
#define IMAGEFILE_PIX_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pixtest {

using Bytes = std::vector<unsigned char>;
// values[z][y][x]
using Planes = std::vector<std::vector<std::vector<unsigned>>>;

struct Header {
    uint16_t magic = 474;
    uint8_t storage = 0;
    uint8_t bpc = 1;
    uint16_t dim = 3;
    uint16_t xsize = 1, ysize = 1, zsize = 1;
    int32_t pixmin = 0, pixmax = 255, dead = 0;
    std::string name = "fixture";
    uint32_t colormap = 0;
    uint32_t tags = 0;
};

void put16(Bytes &b, size_t at, unsigned v, bool little);
void put32(Bytes &b, size_t at, uint32_t v, bool little);
uint32_t get32(const Bytes &b, size_t at);  // big-endian

// The 512-byte header.
Bytes header(const Header &h, bool little);
// A verbatim image of the planes (sizes taken from the header).
Bytes verbatim(const Header &h, const Planes &planes, bool little);
// A run-length image: rows[i] are the units of row i = y + z * ysize, stored
// in the given order (default: table order).  Units are bytes or 16-bit
// values as the header's bytes per channel.
Bytes runLength(const Header &h, const std::vector<std::vector<unsigned>> &rows, bool little,
                std::vector<size_t> order = {});
// Appends a tags block (aligned to 4) and points the header at it.
struct Tag {
    uint32_t id;
    std::string data;
};
void appendTags(Bytes &file, const std::vector<Tag> &tags, bool little, bool signature = true);

// A temporary file holding the bytes; removed by the caller.
std::string writeTemp(const Bytes &b);
Bytes readFile(const std::string &path);

}  // namespace pixtest

#endif

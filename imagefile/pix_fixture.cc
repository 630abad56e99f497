/*
 * Builds image files byte by byte in either byte order, independently of the library's own writing
 * code. The header comes first, then rows or tables with rows, and a tags block may be appended
 * last, which goes back to patch the header. The put functions grow the vector as needed, so
 * writing at its current size appends. The finished bytes can be used from memory or put into a
 * temporary file.
 */
#include "imagefile/pix_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace pixtest {

// Stores the low 16 bits of v: 474 is 0x01DA and becomes 01 DA, or DA 01 when little.
void put16(Bytes &b, size_t at, unsigned v, bool little) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at + (little ? 0 : 1)] = static_cast<unsigned char>(v);
    b[at + (little ? 1 : 0)] = static_cast<unsigned char>(v >> 8);
}

void put32(Bytes &b, size_t at, uint32_t v, bool little) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; i++)
        b[at + (little ? i : 3 - i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Reading past the end throws std::out_of_range through at().
uint32_t get32(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
           b.at(at + 3);
}

Bytes header(const Header &h, bool little) {
    Bytes b(512, 0);
    put16(b, 0, h.magic, little);
    // Storage 1 with 2 bytes per channel gives the type 0x0102.
    put16(b, 2, unsigned(h.storage) << 8 | h.bpc, little);
    put16(b, 4, h.dim, little);
    put16(b, 6, h.xsize, little);
    put16(b, 8, h.ysize, little);
    put16(b, 10, h.zsize, little);
    put32(b, 12, uint32_t(h.pixmin), little);
    put32(b, 16, uint32_t(h.pixmax), little);
    put32(b, 20, uint32_t(h.dead), little);
    // Stops after 79 characters so that the 80-byte field keeps a closing zero.
    for (size_t i = 0; i < h.name.size() && i < 79; i++) b[24 + i] = static_cast<unsigned char>(h.name[i]);
    put32(b, 104, h.colormap, little);
    put32(b, 508, h.tags, little);
    return b;
}

Bytes verbatim(const Header &h, const Planes &planes, bool little) {
    Bytes b = header(h, little);
    for (const auto &plane : planes)
        for (const auto &row : plane)
            for (unsigned v : row) {
                if (h.bpc == 2)
                    put16(b, b.size(), v, little);
                else
                    b.push_back(static_cast<unsigned char>(v));
            }
    return b;
}

// Entry i of both tables describes row i wherever the row is stored. Two rows of three one-byte
// units in the order {1, 0} start at 528: row 1 gets start 528 and row 0 gets 531.
Bytes runLength(const Header &h, const std::vector<std::vector<unsigned>> &rows, bool little,
                std::vector<size_t> order) {
    Bytes b = header(h, little);
    size_t n = rows.size();
    // Both tables are reserved before any row is added, because a row's start is taken from the
    // size of the vector.
    b.resize(512 + 8 * n, 0);
    if (order.empty())
        for (size_t i = 0; i < n; i++) order.push_back(i);
    for (size_t i : order) {
        size_t start = b.size();
        for (unsigned u : rows[i]) {
            if (h.bpc == 2)
                put16(b, b.size(), u, little);
            else
                b.push_back(static_cast<unsigned char>(u));
        }
        put32(b, 512 + 4 * i, uint32_t(start), little);
        put32(b, 512 + 4 * (n + i), uint32_t(b.size() - start), little);
    }
    return b;
}

// Pads to a multiple of 4 before the header gets the block's position. Without the signature a
// record of id 7 comes first, which the tags reader refuses.
void appendTags(Bytes &file, const std::vector<Tag> &tags, bool little, bool signature) {
    while (file.size() % 4) file.push_back(0);
    put32(file, 508, uint32_t(file.size()), little);
    if (signature) {
        put32(file, file.size(), 1, little);
        put32(file, file.size(), 4, little);
        file.insert(file.end(), {'t', 'a', 'g', 's'});
    } else {
        put32(file, file.size(), 7, little);
        put32(file, file.size(), 4, little);
        file.insert(file.end(), {'n', 'o', 'p', 'e'});
    }
    for (const auto &t : tags) {
        put32(file, file.size(), t.id, little);
        put32(file, file.size(), uint32_t(t.data.size()), little);
        file.insert(file.end(), t.data.begin(), t.data.end());
    }
    // A record with id 0 ends the list; its zero length fills up the eight bytes the reader
    // fetches.
    put32(file, file.size(), 0, little);
    put32(file, file.size(), 0, little);
}

std::string writeTemp(const Bytes &b) {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/pixtestXXXXXX";
    // mkstemp replaces the X characters in place, so path then holds the real name.
    int fd = mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again.
    while (done < b.size()) {
        ssize_t r = write(fd, b.data() + done, b.size() - done);
        if (r <= 0) throw std::runtime_error("write");
        done += size_t(r);
    }
    close(fd);
    return path;
}

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace pixtest

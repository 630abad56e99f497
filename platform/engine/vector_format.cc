// The engine's vector picture format.
//
// Every number is big-endian; s16 is two's complement.  A file is:
//
//   header, 16 bytes
//     0  2 bytes  magic 00 3A
//     2  u16      version, 1
//     4  u16      width in pixels at zoom 1 (1 to 16384)
//     6  u16      height (1 to 16384)
//     8  u16      number of colours (1 to 256)
//    10  u16      background colour (an index into the colour table)
//    12  u32      number of drawing records (at most 262144)
//   colour table: 3 bytes (red, green, blue) per colour
//   drawing records, in drawing order, each:
//     u8 kind, u8 colour index, u16 operand length L, then L operand bytes
//   and nothing after the last record.
//
// Record kinds and their operands ("style" is u8 filled (0 or 1) and u8
// line width in pixels, 0 for the thinnest line):
//   1 line      style (filled 0), s16 x1, s16 y1, s16 x2, s16 y2   L = 10
//   2 rectangle style, s16 x, s16 y, u16 width, u16 height         L = 10
//   3 ellipse   style, s16 x, s16 y, u16 width, u16 height         L = 10
//               (the ellipse inside that rectangle)
//   4 polygon   style, u16 n (3 to 4096), n times s16 x, s16 y     L = 4 + 4n
//   5 text      u16 size (pixel height, 1 to 1024), s16 x, s16 y
//               (start of the baseline), u16 n, n bytes of Latin-1   L = 8 + n
//
// Coordinates are pixels at zoom 1 from the top left corner, y downwards.
// Any length, count, index or value outside these bounds makes the file
// damaged; nothing is allocated beyond what the file's size can hold.
#include <cstring>
#include <new>

#include "okds/okbytes.h"
#include "platform/engine/bkl.h"
#include "platform/engine/graphic_picture.h"

namespace bkl {

namespace {

// The bounded cursor of okds/okbytes.h, in the shapes the readers below
// take: each getter returns false, taking nothing, when the field does not
// fit in what is left.
class Reader {
public:
    Reader(const unsigned char *p, size_t n) : c_(okCursor(p, n)) {}
    size_t left() const { return okCursorLeft(&c_); }
    bool u8(unsigned &v) {
        uint8_t b;
        if (!okCursorU8(&c_, &b)) return false;
        v = b;
        return true;
    }
    bool u16(unsigned &v) {
        uint16_t w;
        if (!okCursorBE16(&c_, &w)) return false;
        v = w;
        return true;
    }
    bool s16(int16_t &v) {
        unsigned u;
        if (!u16(u)) return false;
        v = static_cast<int16_t>(u >= 0x8000 ? int(u) - 0x10000 : int(u));
        return true;
    }
    bool u32(uint32_t &v) { return okCursorBE32(&c_, &v) != 0; }
    bool bytes(std::string &s, size_t n) {
        if (left() < n) return false;
        s.assign(reinterpret_cast<const char *>(c_.p), n);
        return okCursorSkip(&c_, n) != 0;
    }

private:
    OkByteCursor c_;
};

constexpr uint32_t kMaxRecords = 262144;

int damaged(std::string &why, const char *what) {
    why = what;
    return BKL_ERR_DAMAGED;
}

bool readStyle(Reader &r, Shape &s) {
    unsigned filled, width;
    if (!r.u8(filled) || !r.u8(width) || filled > 1) return false;
    s.filled = filled == 1;
    s.lineWidth = static_cast<uint16_t>(width);
    return true;
}

// Reads the operands of one record (exactly `len` bytes of `r`).
bool readShape(Reader &r, unsigned kind, unsigned len, Shape &s) {
    s.kind = static_cast<Shape::Kind>(kind);
    switch (kind) {
    case Shape::Line:
    case Shape::Rect:
    case Shape::Ellipse: {
        if (len != 10 || !readStyle(r, s)) return false;
        if (kind == Shape::Line && s.filled) return false;
        Point a, b;
        if (kind == Shape::Line) {
            if (!r.s16(a.x) || !r.s16(a.y) || !r.s16(b.x) || !r.s16(b.y)) return false;
        } else {
            unsigned w, h;
            if (!r.s16(a.x) || !r.s16(a.y) || !r.u16(w) || !r.u16(h)) return false;
            if (w > 0x7fff || h > 0x7fff) return false;
            b.x = static_cast<int16_t>(w);
            b.y = static_cast<int16_t>(h);
        }
        s.points = {a, b};
        return true;
    }
    case Shape::Polygon: {
        unsigned n;
        if (len < 4 || !readStyle(r, s) || !r.u16(n)) return false;
        if (n < 3 || n > 4096 || len != 4 + 4 * n) return false;
        s.points.resize(n);
        for (Point &p : s.points)
            if (!r.s16(p.x) || !r.s16(p.y)) return false;
        return true;
    }
    case Shape::Text: {
        unsigned size, n;
        Point at;
        if (len < 8 || !r.u16(size) || !r.s16(at.x) || !r.s16(at.y) || !r.u16(n)) return false;
        if (size < 1 || size > 1024 || len != 8 + n) return false;
        s.textSize = static_cast<uint16_t>(size);
        s.points = {at};
        return r.bytes(s.text, n);
    }
    default:
        return false;
    }
}

}  // namespace

int readVectorPicture(const unsigned char *data, size_t size, Picture &out, std::string &why) {
    Reader r(data, size);
    unsigned m0, m1, version, width, height, ncolours, bg;
    uint32_t nrecords;
    if (!r.u8(m0) || !r.u8(m1) || m0 != 0x00 || m1 != 0x3A)
        return damaged(why, "not a vector picture");
    if (!r.u16(version) || !r.u16(width) || !r.u16(height) || !r.u16(ncolours) || !r.u16(bg) ||
        !r.u32(nrecords))
        return damaged(why, "vector picture header cut short");
    if (version != 1) return damaged(why, "unknown vector picture version");
    if (width < 1 || height < 1 || width > unsigned(kMaxPictureSide) ||
        height > unsigned(kMaxPictureSide))
        return damaged(why, "vector picture size out of range");
    if (ncolours < 1 || ncolours > 256 || bg >= ncolours)
        return damaged(why, "bad colour table");
    if (r.left() < size_t(ncolours) * 3) return damaged(why, "colour table cut short");
    // The smallest record (a text without characters) takes 12 bytes.
    if (nrecords > kMaxRecords || nrecords > (r.left() - size_t(ncolours) * 3) / 12)
        return damaged(why, "more records than the file holds");
    try {
        Picture p;
        p.kind = Picture::Vector;
        p.width = int(width);
        p.height = int(height);
        std::vector<Rgb> colours(ncolours);
        for (Rgb &c : colours) {
            unsigned rr = 0, gg = 0, bb = 0;
            r.u8(rr);
            r.u8(gg);
            r.u8(bb);
            c = Rgb{uint8_t(rr), uint8_t(gg), uint8_t(bb)};
        }
        p.background = colours[bg];
        p.shapes.reserve(nrecords);
        for (uint32_t i = 0; i < nrecords; ++i) {
            unsigned kind, colour, len;
            if (!r.u8(kind) || !r.u8(colour) || !r.u16(len))
                return damaged(why, "drawing record cut short");
            if (colour >= ncolours) return damaged(why, "colour index out of range");
            if (len > r.left()) return damaged(why, "drawing record longer than the file");
            Shape s;
            s.colour = colours[colour];
            if (!readShape(r, kind, len, s)) return damaged(why, "bad drawing record");
            p.shapes.push_back(std::move(s));
        }
        if (r.left() != 0) return damaged(why, "bytes after the last drawing record");
        out = std::move(p);
    } catch (const std::bad_alloc &) {
        why = "out of memory";
        return BKL_ERR_MEMORY;
    }
    return 0;
}

}  // namespace bkl

/*
 * Turns a Picture into the byte layout that readVectorPicture takes apart. The header and colour
 * table come first in the output but depend on the shapes, so the records are built in a buffer of
 * their own while the colours are collected. Only then are header, colours and records joined.
 * Numbers go through put16 and put32, high byte first.
 */
#include "platform/engine/vector_format_writer.h"

#include <stdexcept>

namespace bkl {

namespace {

void put16(std::vector<unsigned char> &o, unsigned v) {
    o.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
    o.push_back(static_cast<unsigned char>(v & 0xff));
}

void put32(std::vector<unsigned char> &o, uint32_t v) {
    put16(o, v >> 16);
    put16(o, v & 0xffff);
}

// Packs a colour for comparison: red 0x12, green 0x34, blue 0x56 give 0x123456.
uint32_t key(Rgb c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

}  // namespace

std::vector<unsigned char> encodeVectorPicture(const Picture &p) {
    std::vector<Rgb> colours;
    auto index = [&colours](Rgb c) {
        for (size_t i = 0; i < colours.size(); ++i)
            if (key(colours[i]) == key(c)) return unsigned(i);
        // The reader refuses more than 256 colours, so a 257th distinct one ends the encoding with
        // an exception.
        if (colours.size() == 256) throw std::length_error("more than 256 colours");
        colours.push_back(c);
        return unsigned(colours.size() - 1);
    };
    // Asked for first, the background gets index 0.
    unsigned bg = index(p.background);
    std::vector<unsigned char> records;
    for (const Shape &s : p.shapes) {
        std::vector<unsigned char> ops;
        auto style = [&] {
            ops.push_back(s.filled ? 1 : 0);
            ops.push_back(static_cast<unsigned char>(s.lineWidth));
        };
        switch (s.kind) {
        case Shape::Line:
        case Shape::Rect:
        case Shape::Ellipse:
            style();
            // For rectangles and ellipses the second point carries width and height, as readShape
            // stores them, so two pairs serve all three kinds.
            for (int i = 0; i < 2; ++i) {
                put16(ops, uint16_t(s.points[i].x));
                put16(ops, uint16_t(s.points[i].y));
            }
            break;
        case Shape::Polygon:
            style();
            put16(ops, unsigned(s.points.size()));
            for (const Point &q : s.points) {
                put16(ops, uint16_t(q.x));
                put16(ops, uint16_t(q.y));
            }
            break;
        case Shape::Text:
            put16(ops, s.textSize);
            put16(ops, uint16_t(s.points[0].x));
            put16(ops, uint16_t(s.points[0].y));
            put16(ops, unsigned(s.text.size()));
            ops.insert(ops.end(), s.text.begin(), s.text.end());
            break;
        }
        records.push_back(static_cast<unsigned char>(s.kind));
        records.push_back(static_cast<unsigned char>(index(s.colour)));
        // The length counts operands only: a triangle has 4 + 4 * 3 = 16.
        put16(records, unsigned(ops.size()));
        records.insert(records.end(), ops.begin(), ops.end());
    }
    std::vector<unsigned char> out = {0x00, 0x3A};
    put16(out, 1);
    put16(out, unsigned(p.width));
    put16(out, unsigned(p.height));
    put16(out, unsigned(colours.size()));
    put16(out, bg);
    put32(out, uint32_t(p.shapes.size()));
    for (Rgb c : colours) {
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
    }
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

}  // namespace bkl

// Layout: the subtree of one element of a book laid out with a style sheet
// as one tall page of a given width.  Text is measured through one
// interface (Measurer) so that the same code lays out for the screen, for
// PostScript and, in tests, with a fixed-width measurer.
//
// Units are device units: pixels on the screen, tenths of a point in
// print.  A style's points become units as points x zoom x dpi / 72.
#ifndef PLATFORM_ENGINE_LAYOUT_H
#define PLATFORM_ENGINE_LAYOUT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/style_sheet.h"

namespace bkl {

class Book;

struct FontKey {
    Family family = Family::Serif;
    bool bold = false;
    bool italic = false;
    int px = 12;  // font size in device units
    bool operator==(const FontKey &o) const {
        return family == o.family && bold == o.bold && italic == o.italic && px == o.px;
    }
    bool operator<(const FontKey &o) const {
        if (family != o.family) return family < o.family;
        if (bold != o.bold) return bold < o.bold;
        if (italic != o.italic) return italic < o.italic;
        return px < o.px;
    }
};

class Measurer {
public:
    virtual ~Measurer() = default;
    // Advance width of the text in the font.
    virtual int width(const FontKey &font, const std::u16string &text) = 0;
    virtual int ascent(const FontKey &font) = 0;
    virtual int descent(const FontKey &font) = 0;
};

// Every character is 3/5 of the font size wide (at least 1); ascent is 4/5
// of the size, descent the rest.  For tests and as a fallback.
class FixedMeasurer : public Measurer {
public:
    int width(const FontKey &font, const std::u16string &text) override;
    int ascent(const FontKey &font) override;
    int descent(const FontKey &font) override;
};

// Makes (or keeps) the in-line object of an element at a place and width;
// returns the height it takes.
class ObjectHost {
public:
    virtual ~ObjectHost() = default;
    virtual int placeObject(uint32_t eid, int x, int y, int width) = 0;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool intersects(const Rect &o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

// One piece of text on one line, drawn with one font and colour.
struct Run {
    int x = 0, baseline = 0, width = 0;
    int top = 0, height = 0;  // the line it sits on
    FontKey font;
    uint32_t color = 0;
    Underline underline = Underline::Off;
    std::u16string text;
    uint32_t eid = 0;  // the text element, or the element whose prefix it is
    int hot = -1;      // index into Layout::hots
};

// A filled rectangle (table rules).
struct Fill {
    Rect r;
    uint32_t color = 0;
};

struct ObjectBox {
    uint32_t eid = 0;
    Rect r;
};

struct HotSpot {
    uint32_t eid = 0;
    std::string script;
    std::vector<Rect> rects;
};

struct Geometry {
    uint32_t eid = 0;
    Rect r;
};

// A stretch of the page that must not be cut by a page break.
struct Band {
    int top = 0, bottom = 0;
};

struct LayoutParams {
    int width = 600;           // device units
    double zoom = 1.0;
    double dpi = 72;
    bool margins = true;       // page margins around the layout
    bool wideTables = false;   // tables keep their natural width
    bool figuresInline = true;
    bool measureObjects = true;
};

struct Layout {
    int width = 0, height = 0;   // extent of what was laid out, margins included
    std::vector<Run> runs;       // in reading order
    std::vector<Fill> fills;
    std::vector<ObjectBox> objects;
    std::vector<HotSpot> hots;
    std::vector<Geometry> geoms;  // every laid-out element (not text), document order
    std::vector<Band> bands;
    bool tableTooWide = false;   // a table did not fit the width
    uint32_t start = 0;
    std::vector<int> geomIndex;  // per element of the subtree: index into geoms or -1

    std::vector<size_t> runsByTop;  // indexes into runs, by the tops of their lines
    int tallestRun = 0;              // the height of the tallest line

    const Geometry *find(uint32_t eid) const;
    // Indexes (into runs) of the runs whose lines meet the band of the
    // page from y0 to y1 (y1 not included), in reading order.
    std::vector<size_t> runsMeeting(int y0, int y1) const;
    // Hot spot at a point, or -1.
    int hotAt(int x, int y) const;
};

// Text of a text element as layout gets it (after the text callback).
using TextSource = std::function<std::u16string(uint32_t eid)>;

Layout layOut(const Book &book, uint32_t start, const StyleSheet &sheet, const LayoutParams &params,
              Measurer &measurer, ObjectHost *objects, const TextSource &text);

// Device units of a length in points.
int toUnits(double points, double zoom, double dpi);

}  // namespace bkl

#endif

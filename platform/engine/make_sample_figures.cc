// Writes the figures of the sample library's KestrinGuide book:
//   make_sample_figures <figures directory>
// "help_window.vg": a vector drawing of a help window (100 x 80 parts:
// title bar, text lines, a link, a figure and the buttons), and
// "toolbar.ppm": a small binary PNM colour picture of four buttons.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/engine/vector_format_writer.h"

namespace {

using bkl::Point;
using bkl::Rgb;
using bkl::Shape;

// Assembles one drawing as a list of shapes and computes one pixel picture, then stores both in
// the directory named on the command line. make() and text() build the shapes, helpWindow()
// appends them back to front, and main() has the list encoded to bytes and writes them before
// writeToolbar() runs. The directory has to exist already, since opening an output stream creates
// files but not directories. The exit status is 0 for success, 1 for a failed file and 2 for a
// wrong argument count.
Shape make(Shape::Kind k, Rgb c, std::vector<Point> pts, bool filled, uint16_t lw = 1) {
    Shape s;
    s.kind = k;
    s.colour = c;
    s.points = std::move(pts);
    s.filled = filled;
    s.lineWidth = lw;
    return s;
}

Shape text(Rgb c, int16_t x, int16_t y, uint16_t size, const char *t) {
    Shape s = make(Shape::Text, c, {{x, y}}, false, 0);
    s.textSize = size;
    s.text = t;
    return s;
}

bkl::Picture helpWindow() {
    const Rgb frame{60, 60, 70}, title{40, 80, 150}, white{255, 255, 255}, grey{200, 200, 205},
        ink{30, 30, 30}, link{0, 0, 238}, leaf{40, 140, 60}, sun{240, 190, 40};
    bkl::Picture p;
    p.kind = bkl::Picture::Vector;
    p.width = 320;
    p.height = 240;
    p.background = Rgb{235, 235, 238};
    auto &s = p.shapes;
    // The second point of a Rect is its size, not its opposite corner: this one spans x 10 to 310
    // and y 10 to 230.
    s.push_back(make(Shape::Rect, white, {{10, 10}, {300, 220}}, true));
    s.push_back(make(Shape::Rect, frame, {{10, 10}, {300, 220}}, false, 2));
    s.push_back(make(Shape::Rect, title, {{10, 10}, {300, 24}}, true));
    s.push_back(text(white, 20, 28, 14, "Kestrin Help"));
    // The lines lie at y 56, 70, 84, 98 and 112, and the last stops at x 150 like the end of a
    // paragraph.
    for (int i = 0; i < 5; ++i)
        s.push_back(make(Shape::Line, grey, {{24, int16_t(56 + 14 * i)}, {int16_t(i == 4 ? 150 : 190), int16_t(56 + 14 * i)}},
                         false, 4));
    s.push_back(text(link, 24, 140, 12, "Using the index"));
    s.push_back(make(Shape::Line, link, {{24, 143}, {110, 143}}, false, 1));
    // A small landscape figure at the right.
    s.push_back(make(Shape::Rect, grey, {{206, 50}, {94, 80}}, true));
    s.push_back(make(Shape::Ellipse, sun, {{272, 58}, {20, 20}}, true));
    s.push_back(make(Shape::Polygon, leaf, {{206, 130}, {240, 80}, {270, 110}, {300, 90}, {300, 130}}, true));
    // Buttons.
    const char *labels[] = {"Back", "Forward", "Print", "Close"};
    for (int i = 0; i < 4; ++i) {
        // The left edges are 24, 94, 164 and 234, which leaves 10 units between buttons.
        int16_t x = int16_t(24 + 70 * i);
        s.push_back(make(Shape::Rect, grey, {{x, 190}, {60, 24}}, true));
        s.push_back(make(Shape::Rect, frame, {{x, 190}, {60, 24}}, false, 1));
        s.push_back(text(ink, int16_t(x + 8), 207, 11, labels[i]));
    }
    return p;
}

bool writeToolbar(const std::string &path) {
    const int w = 96, h = 24;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n# four buttons of a tool bar\n" << w << " " << h << "\n255\n";
    const unsigned char colours[4][3] = {{200, 60, 60}, {60, 160, 60}, {60, 90, 200}, {220, 180, 40}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four buttons of 24 pixels fill the width of 96, so b stays within the four rows of
            // colours.
            int b = x / 24, bx = x % 24;
            bool edge = bx < 2 || bx > 21 || y < 2 || y > 21;
            unsigned char px[3];
            for (int c = 0; c < 3; ++c)
                px[c] = edge ? 40 : static_cast<unsigned char>(colours[b][c] > y ? colours[b][c] - y : 0);
            out.write(reinterpret_cast<const char *>(px), 3);
        }
    return bool(out);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_figures <figures directory>\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<unsigned char> vg = bkl::encodeVectorPicture(helpWindow());
    std::ofstream out(dir + "/help_window.vg", std::ios::binary);
    out.write(reinterpret_cast<const char *>(vg.data()), std::streamsize(vg.size()));
    // Closing flushes the buffer, so the test of the stream below also sees a failure of the last
    // bytes.
    out.close();
    if (!out || !writeToolbar(dir + "/toolbar.ppm")) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}

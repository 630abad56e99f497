// Pictures of the engine's graphics, apart from any window: the shapes of
// a vector picture or the pixels of a raster image, the readers of the
// picture files, and the PostScript drawing used when printing.
#ifndef PLATFORM_ENGINE_GRAPHIC_PICTURE_H
#define PLATFORM_ENGINE_GRAPHIC_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bkl {

// Largest picture side in pixels that any reader accepts.
constexpr int kMaxPictureSide = 16384;
// Largest raster image in pixels (width * height).
constexpr size_t kMaxPicturePixels = size_t(4096) * 4096;
// Largest picture file that is read at all.
constexpr size_t kMaxPictureFileBytes = size_t(64) << 20;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

struct Point {
    int16_t x = 0, y = 0;
};

// One drawing step of a vector picture.
struct Shape {
    enum Kind : uint8_t { Line = 1, Rect = 2, Ellipse = 3, Polygon = 4, Text = 5 };
    Kind kind = Line;
    Rgb colour;
    bool filled = false;
    uint16_t lineWidth = 0;     // 0 draws the thinnest line
    std::vector<Point> points;  // line: 2 ends; rect, ellipse: corner and (w, h); polygon: corners; text: baseline start
    uint16_t textSize = 0;      // text: height in pixels at zoom 1
    std::string text;           // text: Latin-1
};

struct Picture {
    enum Kind { Empty, Vector, Raster };
    Kind kind = Empty;
    int width = 0, height = 0;
    Rgb background{255, 255, 255};
    std::vector<Shape> shapes;     // vector pictures, in drawing order
    std::vector<uint8_t> pixels;   // raster images: width * height * 4 bytes r, g, b, a; rows top first
};

// Results of the readers: 0 on success, else an engine error code
// (BKL_ERR_NOT_FOUND, BKL_ERR_DAMAGED, BKL_ERR_MEMORY) with a reason.
int readVectorPicture(const unsigned char *data, size_t size, Picture &out, std::string &why);
int readPnmPicture(const unsigned char *data, size_t size, Picture &out, std::string &why);
// display: an X Display* whose colour database names XPM colours, or null.
int readXpmPicture(const unsigned char *data, size_t size, Picture &out, std::string &why,
                   void *display);

// Reads a picture file of any known kind, told apart by its first bytes
// (00 3A vector, "P1" to "P6" PNM, "/* XPM */" XPM).  display as above.
int loadPicture(const char *path, Picture &out, std::string &why, void *display = nullptr);

// Writes PostScript that draws the picture into the box whose lower left
// corner is (x, y) and whose size is w by h (PostScript units), scaled to
// fit with its proportions kept and centred.  Only path, fill, show and
// image operators inside gsave/grestore: the caller's graphics state is
// left as it was.  Uses the font resource "Helvetica" for texts.
// Returns 0, or -1 when the stream fails or the picture is empty.
int writePicturePostScript(std::FILE *out, const Picture &picture, double x, double y,
                           double w, double h);

}  // namespace bkl

#endif

// Picture files without a display: the vector format, PNM and XPM readers
// (on files of our own and of standard tools), damaged and hostile files,
// and the PostScript drawing read back through ghostscript.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/bkl.h"
#include "platform/engine/graphic_picture.h"
#include "platform/engine/style_sheet.h"
#include "platform/engine/vector_format_writer.h"

namespace {

using bkl::Picture;
using bkl::Rgb;
using bkl::Shape;
using Bytes = std::vector<unsigned char>;
using namespace std::string_literals;

// Builds a name from the process id and a counter, so two calls in one run never return the same
// path. Nothing is created here. The counter has no lock: call this from the test's own thread, as
// the tests below do.
std::string tempPath(const char *suffix) {
    const char *home = std::getenv("HOME");
    static int n = 0;
    return std::string(home ? home : "/tmp") + "/pic" + std::to_string(getpid()) + "_" +
           std::to_string(n++) + suffix;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned, so a reader finds all the bytes. Binary mode and the string's own
// length carry NUL bytes through unchanged.
std::string writeFile(const std::string &data, const char *suffix) {
    std::string path = tempPath(suffix);
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

std::string asString(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The shell's exit status is the answer: `command -v` gives 0 when the name resolves. Tests that
// depend on an outside program call this first and skip themselves when it is missing.
bool haveProgram(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// What the points mean depends on the kind. For Rect and Ellipse the first point is the top left
// corner and the second holds width and height, not the opposite corner; for Line and Polygon each
// point is a position.
Shape shape(Shape::Kind k, Rgb c, std::vector<bkl::Point> pts, bool filled = false, uint16_t lw = 0) {
    Shape s;
    s.kind = k;
    s.colour = c;
    s.points = std::move(pts);
    s.filled = filled;
    s.lineWidth = lw;
    return s;
}

// 100 x 80 on white: a red filled rectangle at (10, 10) 30 x 20, a blue
// filled ellipse in (60, 10) 30 x 30, a green filled triangle low left, a
// black line and a text.
Picture samplePicture() {
    Picture p;
    p.kind = Picture::Vector;
    p.width = 100;
    p.height = 80;
    p.background = Rgb{255, 255, 255};
    p.shapes.push_back(shape(Shape::Rect, {255, 0, 0}, {{10, 10}, {30, 20}}, true));
    p.shapes.push_back(shape(Shape::Ellipse, {0, 0, 255}, {{60, 10}, {30, 30}}, true));
    p.shapes.push_back(shape(Shape::Polygon, {0, 160, 0}, {{10, 75}, {40, 75}, {10, 45}}, true));
    p.shapes.push_back(shape(Shape::Line, {0, 0, 0}, {{0, 0}, {99, 79}}, false, 2));
    Shape t = shape(Shape::Text, {0, 0, 0}, {{50, 70}});
    t.textSize = 12;
    // The parentheses are string delimiters in PostScript, and 0xE9 lies above the ASCII range.
    // The round trip below compares this text byte for byte.
    t.text = "Pump (A)\xe9";
    p.shapes.push_back(t);
    return p;
}

TEST(VectorFormat, WrittenPictureReadsBackShapeForShape) {
    Picture in = samplePicture();
    Bytes file = bkl::encodeVectorPicture(in);
    // The fixed header takes 16 bytes, so this check must stop the test before the magic bytes are
    // indexed.
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(file[0], 0x00);
    EXPECT_EQ(file[1], 0x3A);
    Picture out;
    std::string why;
    ASSERT_EQ(bkl::readVectorPicture(file.data(), file.size(), out, why), 0) << why;
    EXPECT_EQ(out.kind, Picture::Vector);
    EXPECT_EQ(out.width, 100);
    EXPECT_EQ(out.height, 80);
    // Has to be an ASSERT: the loop runs over the shapes of `in` and indexes `out` with the same
    // number, so a shorter result would be read past its end. The corner count below is checked
    // for the same reason.
    ASSERT_EQ(out.shapes.size(), in.shapes.size());
    for (size_t i = 0; i < in.shapes.size(); ++i) {
        const Shape &a = in.shapes[i], &b = out.shapes[i];
        EXPECT_EQ(a.kind, b.kind) << i;
        EXPECT_EQ(a.filled, b.filled) << i;
        EXPECT_EQ(a.lineWidth, b.lineWidth) << i;
        EXPECT_EQ(a.colour.r, b.colour.r) << i;
        EXPECT_EQ(a.colour.b, b.colour.b) << i;
        ASSERT_EQ(a.points.size(), b.points.size()) << i;
        for (size_t j = 0; j < a.points.size(); ++j) {
            EXPECT_EQ(a.points[j].x, b.points[j].x) << i;
            EXPECT_EQ(a.points[j].y, b.points[j].y) << i;
        }
        EXPECT_EQ(a.text, b.text) << i;
        EXPECT_EQ(a.textSize, b.textSize) << i;
    }
}

// A small valid file to damage: 10 x 10, two colours, one rectangle.
Bytes smallFile() {
    // Numbers are big-endian. Bytes 0-1 are the magic, 2-3 the version, 4-5 width, 6-7 height, 8-9
    // the colour count, 10-11 the background index, 12-15 the record count and 16-21 two RGB
    // colours. The record starts at 22 with its kind, then colour index, a length at 24-25 and the
    // filled flag at 26. The length 10 counts the bytes after itself, 26 to 35. The damage cases
    // below patch by these offsets, so a change of layout here must be carried over to them.
    return Bytes{0x00, 0x3A, 0, 1, 0, 10, 0, 10, 0, 2, 0, 0, 0, 0, 0, 1,
                 255, 255, 255, 255, 0, 0,
                 2, 1, 0, 10, 1, 0, 0, 1, 0, 2, 0, 3, 0, 4};
}

// The default argument is evaluated anew for each call, so edits never pile up from case to case.
// `at` throws on an offset outside the file, which turns a mistyped offset into a failing test
// rather than a stray write.
Bytes patched(std::initializer_list<std::pair<size_t, unsigned char>> edits, Bytes b = smallFile()) {
    for (auto &e : edits) b.at(e.first) = e.second;
    return b;
}

TEST(VectorFormat, DamagedAndHostileFilesAreRefused) {
    Bytes trailing = smallFile();
    trailing.push_back(0);
    // A polygon record whose corner count says 0x4000 but whose length says 16.
    Bytes polygon = smallFile();
    // 22 is the 16-byte header plus two colours of 3 bytes. Cutting there drops the rectangle but
    // leaves the record count at 1, which then stands for the record appended next.
    polygon.resize(22);
    // The length 16 agrees with the bytes present: 4 of fixed fields and 12 for three corners of 4
    // bytes. The count 0x4000 would need 65536 bytes of corners, so the count has to be checked
    // against the length.
    for (unsigned char c : {4, 1, 0, 16, 1, 0, 0x40, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        polygon.push_back(c);
    Bytes text = smallFile();
    text.resize(22);
    // The length 9 matches the nine bytes that follow it, but the text count 5 promises four
    // characters more than the single 'a' that is there.
    for (unsigned char c : {5, 1, 0, 9, 0, 12, 0, 1, 0, 1, 0, 5, int('a')}) text.push_back(c);
    // Some values the edits produce: height 0x4001 is 16385, the colour count 0x0101 is 257, and
    // colour index 2 is one past a table of two. The rectangle's width becomes 0x8003, which is
    // -32765 as a signed 16-bit number. The largest record count claims 4294967295 records in a
    // file of 36 bytes.
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"wrong magic", patched({{1, 0x3B}})},
        {"byte-swapped magic", patched({{0, 0x3A}, {1, 0x00}})},
        {"unknown version", patched({{3, 2}})},
        {"zero width", patched({{5, 0}})},
        {"huge width", patched({{4, 0xff}, {5, 0xff}})},
        {"huge height", patched({{6, 0x40}, {7, 0x01}})},
        {"no colours", patched({{9, 0}})},
        {"too many colours", patched({{8, 0x01}, {9, 0x01}})},
        {"background outside the table", patched({{11, 2}})},
        {"huge record count", patched({{12, 0xff}, {13, 0xff}, {14, 0xff}, {15, 0xff}})},
        {"record count above the records", patched({{15, 2}})},
        {"colour index outside the table", patched({{23, 2}})},
        {"record longer than the file", patched({{24, 0xff}, {25, 0xf0}})},
        {"rectangle with a wrong length", patched({{25, 8}})},
        {"unknown record kind", patched({{22, 9}})},
        {"filled flag neither 0 nor 1", patched({{26, 2}})},
        {"filled line", patched({{22, 1}})},
        {"negative rectangle width", patched({{32, 0x80}})},
        {"bytes after the last record", trailing},
        {"polygon count against its length", polygon},
        {"text length against its record", text},
    };
    for (const auto &c : cases) {
        Picture out;
        // A marker value: finding 7 again after the call shows that the reader did not touch its
        // output before it had refused the file.
        out.width = 7;
        std::string why;
        EXPECT_EQ(bkl::readVectorPicture(c.file.data(), c.file.size(), out, why), BKL_ERR_DAMAGED)
            << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_EQ(out.width, 7) << c.name << ": the output is left alone";
    }
    // Every cut of a valid file is refused.
    Bytes whole = bkl::encodeVectorPicture(samplePicture());
    // Stops one short of the full size, since the complete file is valid. The lengths from 0 up
    // cut inside the header, the colour table and each record in turn, so each read in the reader
    // meets the end of the data once.
    for (size_t n = 0; n < whole.size(); ++n) {
        Picture out;
        std::string why;
        EXPECT_EQ(bkl::readVectorPicture(whole.data(), n, out, why), BKL_ERR_DAMAGED) << n;
    }
}

// One input and what it must decode to. `pixels` holds width x height colours without alpha; the
// test itself expects alpha 255 for each pixel.
struct PnmCase {
    const char *name;
    std::string file;
    int width, height;
    std::vector<Rgb> pixels;  // row by row, top first
};

TEST(PnmReader, EveryKindReadsItsPixels) {
    const Rgb W{255, 255, 255}, K{0, 0, 0};
    // In bitmaps 1 is black, so the digits 010 read as white, black, white. A P4 row of 9 pixels
    // takes two bytes: 0x80 0x80 sets pixels 0 and 8, and the other 7 bits of the second byte are
    // padding. Samples are scaled to 255 by the maximum value, so 4 of 4 in the P2 case is white.
    // The `s` suffix keeps the NUL bytes, at which a plain literal would end.
    const PnmCase cases[] = {
        {"P1 with comments and run-together digits", "P1\n# a bitmap\n3 2\n010\n1 0 1\n", 3, 2,
         {W, K, W, K, W, K}},
        {"P2", "P2 2 1 4\n0 4\n", 2, 1, {K, W}},
        {"P3", "P3\n2 1\n255\n255 0 0  0 0 255\n", 2, 1, {{255, 0, 0}, {0, 0, 255}}},
        {"P4 rows padded to bytes", "P4\n9 2\n\x80\x80\x00\x00"s, 9, 2,
         {K, W, W, W, W, W, W, W, K, W, W, W, W, W, W, W, W, W}},
        {"P5", "P5 2 2 255\n\x00\x80\xff\x40"s, 2, 2,
         {K, {128, 128, 128}, W, {64, 64, 64}}},
        {"P5 with 16-bit samples", "P5 1 1 65535\n\xff\xff"s, 1, 1, {W}},
        {"P6", "P6 2 1 255\n\xff\x00\x00\x00\xff\x00"s, 2, 1,
         {{255, 0, 0}, {0, 255, 0}}},
    };
    for (const auto &c : cases) {
        Picture p;
        std::string why;
        const auto *d = reinterpret_cast<const unsigned char *>(c.file.data());
        ASSERT_EQ(bkl::readPnmPicture(d, c.file.size(), p, why), 0) << c.name << ": " << why;
        EXPECT_EQ(p.kind, Picture::Raster) << c.name;
        // Width and height are ASSERTs because the pixel loop below indexes by the expected count,
        // which is only sound for a picture of that size.
        ASSERT_EQ(p.width, c.width) << c.name;
        ASSERT_EQ(p.height, c.height) << c.name;
        // Pixels are stored as four bytes, red, green, blue, alpha, with no gap between rows, so
        // pixel 2 starts at byte 8.
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            EXPECT_EQ(p.pixels[i * 4], c.pixels[i].r) << c.name << " pixel " << i;
            EXPECT_EQ(p.pixels[i * 4 + 1], c.pixels[i].g) << c.name << " pixel " << i;
            EXPECT_EQ(p.pixels[i * 4 + 2], c.pixels[i].b) << c.name << " pixel " << i;
            EXPECT_EQ(p.pixels[i * 4 + 3], 255) << c.name << " pixel " << i;
        }
    }
}

TEST(PnmReader, DamagedAndHostileFilesAreRefused) {
    // The size cases must fail before memory is taken for the pixels: 16384 x 16384 in P6 would be
    // 805306368 bytes, claimed by a file with one. The width 99999999999 cut to 32 bits would be
    // 1215752191, so digits have to be checked while they are added up. The P4 case needs two
    // bytes for each of its two rows and has one in all.
    const struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"no size", "P6\n"},
        {"huge size in a tiny file", "P6 16384 16384 255\n\xff"},
        {"side above the limit", "P5 100000 1 255\n"},
        {"pixel count above the limit", "P5 16384 16384 255\n"},
        {"size that overflows 32 bits", "P5 99999999999 1 255\n"},
        {"zero width", "P5 0 4 255\n"},
        {"maximum value 0", "P2 1 1 0\n0\n"},
        {"maximum value above 65535", "P2 1 1 70000\n0\n"},
        {"plain sample above the maximum", "P2 2 1 15\n3 16\n"},
        {"binary sample above the maximum", "P5 1 1 15\n\x20"},
        {"plain samples missing", "P3 2 2 255\n1 2 3\n"},
        {"binary pixels cut short", "P6 2 2 255\n\x01\x02\x03"},
        {"bitmap cut short", "P4 16 2\n\xff"},
        {"header not ended by white space", "P5 1 1 255x"},
        {"letter in a plain sample", "P1 2 1\n0 x\n"},
        {"not PNM at all", "PX 1 1 1\n"},
    };
    for (const auto &c : cases) {
        Picture p;
        std::string why;
        const auto *d = reinterpret_cast<const unsigned char *>(c.file.data());
        EXPECT_EQ(bkl::readPnmPicture(d, c.file.size(), p, why), BKL_ERR_DAMAGED) << c.name;
        // A refused file must leave the picture as it was constructed, so a caller can go by its
        // kind.
        EXPECT_EQ(p.kind, Picture::Empty) << c.name;
    }
}

TEST(PictureFiles, FilesOfAStandardToolRead) {
    if (!haveProgram("convert")) GTEST_SKIP() << "no image converter installed";
    std::string dir = tempPath("");
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    // A 4 x 3 picture: left half red, right half blue.
    std::string make = "convert -size 2x3 xc:red -size 2x3 xc:blue +append " + dir + "/rb.ppm && "
                       "convert " + dir + "/rb.ppm -compress none " + dir + "/rb_plain.ppm && "
                       "convert " + dir + "/rb.ppm -colorspace gray " + dir + "/rb.pgm && "
                       "convert " + dir + "/rb.ppm " + dir + "/rb.xpm";
    ASSERT_EQ(std::system(make.c_str()), 0);
    for (const char *name : {"rb.ppm", "rb_plain.ppm", "rb.xpm"}) {
        Picture p;
        std::string why;
        ASSERT_EQ(bkl::loadPicture((dir + "/" + name).c_str(), p, why), 0) << name << ": " << why;
        ASSERT_EQ(p.width, 4) << name;
        ASSERT_EQ(p.height, 3) << name;
        // Both pointers are in the last row, row 2: column 0 starts at byte 32 and column 3 at
        // byte 44. An error in the row stride would show here but not in row 0.
        const uint8_t *left = &p.pixels[(2 * 4 + 0) * 4], *right = &p.pixels[(2 * 4 + 3) * 4];
        EXPECT_EQ(left[0], 255) << name;
        EXPECT_EQ(left[2], 0) << name;
        EXPECT_EQ(right[0], 0) << name;
        EXPECT_EQ(right[2], 255) << name;
    }
    Picture grey;
    std::string why;
    ASSERT_EQ(bkl::loadPicture((dir + "/rb.pgm").c_str(), grey, why), 0) << why;
    EXPECT_EQ(grey.pixels[0], grey.pixels[1]);
    EXPECT_GT(grey.pixels[0], grey.pixels[3 * 4]) << "red is lighter than blue in grey";
}

TEST(XpmReader, ColoursTransparencyAndDamage) {
    // The values line "3 2 3 1" means 3 wide, 2 high, 3 colours and 1 character per pixel. The
    // first row "r.b" is therefore red, transparent, blue, and the checks below read bytes 0-3, 7
    // and 10 of it.
    std::string good = writeFile(
        "/* XPM */\nstatic char *p[] = {\n\"3 2 3 1\",\n\". c None\",\n\"r c #ff0000\",\n"
        "\"b c #00F\",\n\"r.b\",\n\"b.r\"\n};\n",
        ".xpm");
    Picture p;
    std::string why;
    ASSERT_EQ(bkl::loadPicture(good.c_str(), p, why), 0) << why;
    ASSERT_EQ(p.width, 3);
    ASSERT_EQ(p.height, 2);
    EXPECT_EQ(p.pixels[0], 255);  // red
    EXPECT_EQ(p.pixels[2], 0);
    EXPECT_EQ(p.pixels[3], 255);
    EXPECT_EQ(p.pixels[4 + 3], 0);  // None is transparent
    // Each digit of the three-digit form is widened to a full byte: the F of #00F becomes 255.
    EXPECT_EQ(p.pixels[8 + 2], 255);  // blue, from a short hex colour

    // In order: a pixel character that no colour line defines, one row fewer than the height says,
    // a huge size, and a file with the leading comment but no picture data.
    const char *bad[] = {
        "/* XPM */\nstatic char *p[] = {\n\"3 2 1 1\",\n\"r c #ff0000\",\n\"rxr\",\n\"rrr\"\n};\n",
        "/* XPM */\nstatic char *p[] = {\n\"3 2 1 1\",\n\"r c #ff0000\",\n\"rrr\"\n};\n",
        "/* XPM */\nstatic char *p[] = {\n\"99999 99999 1 1\",\n\"r c #ff0000\",\n};\n",
        "/* XPM */\ngarbage\n",
    };
    for (const char *text : bad) {
        Picture q;
        EXPECT_EQ(bkl::loadPicture(writeFile(text, ".xpm").c_str(), q, why), BKL_ERR_DAMAGED) << text;
    }
}

TEST(PictureFiles, KindsAreToldApartByTheirFirstBytes) {
    // One picture is used for all the refusals, so the check for Empty further down covers each of
    // them: none may leave anything in it.
    Picture p;
    std::string why;
    EXPECT_EQ(bkl::loadPicture((tempPath("") + "_missing").c_str(), p, why), BKL_ERR_NOT_FOUND);
    // A directory can be opened for reading like a file, so success of the open alone does not
    // tell them apart; the loader has to look at the file type.
    EXPECT_EQ(bkl::loadPicture("/tmp", p, why), BKL_ERR_NOT_FOUND) << "a directory";
    EXPECT_EQ(bkl::loadPicture(nullptr, p, why), BKL_ERR_NOT_FOUND);
    // A FIFO is refused at once, not waited on for a writer.
    const std::string fifo = tempPath(".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(bkl::loadPicture(fifo.c_str(), p, why), BKL_ERR_NOT_FOUND) << "a FIFO";
    unlink(fifo.c_str());
    EXPECT_EQ(bkl::loadPicture(writeFile("", ".bin").c_str(), p, why), BKL_ERR_DAMAGED) << "empty";
    EXPECT_EQ(bkl::loadPicture(writeFile("\x01\xda\x01\x01", ".img").c_str(), p, why),
              BKL_ERR_DAMAGED)
        << "a raster image-file is not an engine picture";
    // One byte, and the second half of the magic at that: too short to compare two bytes, so the
    // length has to be looked at first.
    EXPECT_EQ(bkl::loadPicture(writeFile("\x3A", ".bin").c_str(), p, why), BKL_ERR_DAMAGED);
    EXPECT_EQ(p.kind, Picture::Empty);
    ASSERT_EQ(bkl::loadPicture(writeFile(asString(bkl::encodeVectorPicture(samplePicture())), ".vg").c_str(),
                               p, why),
              0)
        << why;
    EXPECT_EQ(p.kind, Picture::Vector);
    // Loads over the vector picture read just before; the kind must change with the new contents.
    ASSERT_EQ(bkl::loadPicture(writeFile("P2 1 1 1\n1\n", ".pgm").c_str(), p, why), 0) << why;
    EXPECT_EQ(p.kind, Picture::Raster);
}

// A picture or a style sheet whose file is swapped for a FIFO after it
// was checked is never waited on: its bytes come from the descriptor that
// was checked.  A second thread keeps putting the regular file and a FIFO
// that nobody writes in turn in place of the file while it is loaded
// again and again.  Should a load wait on the FIFO all the same, a rescuer
// opens the FIFO for writing after a while, which ends the wait, and the
// case fails.
TEST(PictureFiles, AFileSwappedForAFifoIsNeverWaitedOn) {
    const std::string xpm =
        "/* XPM */\nstatic char *p[] = {\n\"2 1 2 1\",\n\"r c #ff0000\",\n\"b c #0000ff\",\n\"rb\"\n};\n";
    // `name` and the path that `load` opens must be the same file under `dir`: the swapper
    // replaces the first while the loop reads the second. `load` returns true when the file was
    // read successfully.
    struct Case {
        const char *what;
        const char *name;  // the file loaded, in the case's directory
        std::string text;
        std::function<bool(const std::string &dir)> load;
    } cases[] = {
        {"an XPM picture", "fig.xpm", xpm,
         [](const std::string &dir) {
             Picture p;
             std::string why;
             return bkl::loadPicture((dir + "/fig.xpm").c_str(), p, why) == 0;
         }},
        {"a style sheet", "styles/plain", "* size=10\npara display=block\n",
         [](const std::string &dir) {
             bkl::StyleSheet s;
             return bkl::StyleSheet::load(dir, "plain", &s);
         }},
    };
    for (const Case &c : cases) {
        const std::string dir = tempPath("_swap");
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/styles").c_str(), 0700), 0);
        const std::string target = dir + "/" + c.name, regular = dir + "/regular", fifo = dir + "/fifo";
        std::ofstream(regular, std::ios::binary) << c.text;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The target starts as a hard link to the regular file, so the first load finds something
        // and the swapper has a name to replace. All names lie in one directory, as hard links and
        // renames need a common file system.
        ASSERT_EQ(link(regular.c_str(), target.c_str()), 0);

        // From here to the joins no ASSERT may be added: it returns from the test, and destroying
        // a std::thread that has not been joined ends the whole program.
        std::atomic<bool> done{false}, waited{false};
        std::thread swapper([&] {
            // Each stays in place a while (of varying length), so that loads
            // find the regular file and the FIFO comes while they read it.
            const std::string a = dir + "/a", b = dir + "/b";
            // A fixed seed repeats the same series of pauses in each run, though the scheduling of
            // the threads still varies.
            std::mt19937 rng(5);
            while (!done) {
                // A rename onto a link of the same file leaves the old name.
                unlink(a.c_str());
                unlink(b.c_str());
                // The rename replaces the target in one step, so a load finds either the regular
                // file or the FIFO, never a missing name. The regular file stays up to 199
                // microseconds and the FIFO up to 49.
                if (link(regular.c_str(), a.c_str()) == 0) rename(a.c_str(), target.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
                if (link(fifo.c_str(), b.c_str()) == 0) rename(b.c_str(), target.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 50));
            }
        });
        std::mutex m;
        std::condition_variable cv;
        std::thread rescuer([&] {
            std::unique_lock<std::mutex> lock(m);
            // Returns true as soon as `done` is set, and false only when 20 seconds pass without
            // it. The predicate also covers a `done` set before this thread began to wait.
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return done.load(); })) return;
            waited = true;
            while (!done) {
                // The lock is given up while sleeping, as the main thread needs it to set `done`.
                lock.unlock();
                // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody has it open
                // for reading, so the rescuer cannot get stuck itself. When a load is waiting, the
                // open succeeds and releases it, and the close gives it end of file. Repeated
                // because a later load may wait again.
                int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                lock.lock();
            }
        });
        // The results are ignored on purpose: a load that meets the FIFO may be refused. What
        // counts is that all 1000 calls return without the rescuer.
        for (int i = 0; i < 1000; ++i) c.load(dir);
        {
            // Setting `done` under the mutex keeps the rescuer from missing the notification
            // between testing the predicate and going to sleep, which would cost the full 20
            // seconds.
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        swapper.join();
        rescuer.join();
        EXPECT_FALSE(waited) << c.what << ": a load waited on the FIFO";
        // Once the file stays put it loads.
        rename(regular.c_str(), target.c_str());
        EXPECT_TRUE(c.load(dir)) << c.what;
        std::system(("rm -rf '" + dir + "'").c_str());
    }
}

// Renders PostScript with ghostscript into a PPM picture of w x h points.
bool renderPostScript(const std::string &ps, int w, int h, Picture &out) {
    std::string in = writeFile(ps, ".ps"), ppm = tempPath(".ppm");
    std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g" + std::to_string(w) +
                      "x" + std::to_string(h) + " -sOutputFile=" + ppm + " " + in + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    std::string why;
    return bkl::loadPicture(ppm.c_str(), out, why) == 0;
}

// Points at the four bytes of a pixel. Nothing is checked, so x and y must lie inside the picture,
// and the pointer lasts only as long as its pixel data.
const uint8_t *at(const Picture &p, int x, int y) { return &p.pixels[(size_t(y) * p.width + x) * 4]; }

TEST(PicturePostScript, VectorAndRasterPicturesPrintWhereTheyBelong) {
    if (!haveProgram("gs")) GTEST_SKIP() << "no ghostscript";
    // The 100 x 80 picture into the box (20, 20) 200 x 160 of a 240 x 200
    // page: scale 2, the picture's top left corner at page (20, 180), which
    // is row 20 of the rendered raster.
    std::string ps = "%!PS\n";
    {
        char *buf = nullptr;
        size_t len = 0;
        // The buffer and its length are settled only once the stream is closed, so they are read
        // after fclose. The buffer then belongs to the caller and is freed with free.
        std::FILE *f = open_memstream(&buf, &len);
        ASSERT_EQ(bkl::writePicturePostScript(f, samplePicture(), 20, 20, 200, 160), 0);
        std::fclose(f);
        ps += std::string(buf, len);
        std::free(buf);
    }
    ps += "showpage\n";
    Picture r;
    ASSERT_TRUE(renderPostScript(ps, 240, 200, r));
    auto expect = [&](int px, int py, Rgb c, const char *what) {
        // Maps picture to raster coordinates: (35, 15) becomes column 90, row 50. The points
        // chosen keep clear of the diagonal black line, and the tolerance of 40 per channel leaves
        // room for the renderer's colour handling.
        const uint8_t *d = at(r, 20 + 2 * px, 20 + 2 * py);
        EXPECT_NEAR(d[0], c.r, 40) << what;
        EXPECT_NEAR(d[1], c.g, 40) << what;
        EXPECT_NEAR(d[2], c.b, 40) << what;
    };
    expect(35, 15, {255, 0, 0}, "inside the rectangle");
    expect(75, 25, {0, 0, 255}, "inside the ellipse");
    expect(15, 70, {0, 160, 0}, "inside the triangle");
    expect(90, 30, {255, 255, 255}, "background");
    expect(95, 5, {255, 255, 255}, "background, top right");
    const uint8_t *outside = at(r, 5, 5);
    EXPECT_EQ(outside[0], 255) << "nothing outside the box";

    // A raster picture: 2 x 1, red then blue, into a 100 x 100 box: scale
    // 50, centred vertically.
    Picture raster;
    raster.kind = Picture::Raster;
    raster.width = 2;
    raster.height = 1;
    raster.pixels = {255, 0, 0, 255, 0, 0, 255, 255};
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    ASSERT_EQ(bkl::writePicturePostScript(f, raster, 0, 0, 100, 100), 0);
    std::fclose(f);
    std::string ps2 = "%!PS\n" + std::string(buf, len) + "showpage\n";
    std::free(buf);
    Picture r2;
    ASSERT_TRUE(renderPostScript(ps2, 100, 100, r2));
    // The picture covers 100 x 50 in the middle of the box, rows 25 to 74. Row 50 is inside it,
    // with column 25 in the red half and column 75 in the blue. Row 10 is above it; its green byte
    // is tested because neither red nor blue has any green.
    EXPECT_EQ(at(r2, 25, 50)[0], 255);
    EXPECT_EQ(at(r2, 25, 50)[2], 0);
    EXPECT_EQ(at(r2, 75, 50)[2], 255);
    EXPECT_EQ(at(r2, 75, 50)[0], 0);
    EXPECT_EQ(at(r2, 50, 10)[1], 255) << "white above the centred picture";

    Picture empty;
    // A picture without contents is an error for the writer; stdout only serves as a valid stream.
    EXPECT_EQ(bkl::writePicturePostScript(stdout, empty, 0, 0, 10, 10), -1);
}

}  // namespace

// Raster images: packing of one-, two-, three- and four-channel files of
// one and two bytes per channel, sizes that are refused, and the image
// drawn by GL read back from the window.
#include "viewers/figure_test_fixture.h"

#include <X11/Xutil.h>

#include <vector>

#include "glwidget/glwidget.h"
#include "imagefile/imagefile.h"
#include "okds/fifo_testing.h"
#include "okds/okbytes.h"

namespace figtest {
namespace {

// An uncompressed raster image file written byte by byte: header of 512
// bytes, then the rows of each channel, bottom row first.
std::string handImage(unsigned w, unsigned h, unsigned z, unsigned bpc, const std::vector<unsigned>& samples) {
    std::string header(512, '\0');
    auto* p = reinterpret_cast<unsigned char*>(&header[0]);
    okPutBE16(p, 474);
    p[2] = 0;
    p[3] = static_cast<unsigned char>(bpc);
    okPutBE16(p + 4, 3);
    okPutBE16(p + 6, static_cast<uint16_t>(w));
    okPutBE16(p + 8, static_cast<uint16_t>(h));
    okPutBE16(p + 10, static_cast<uint16_t>(z));
    okPutBE32(p + 16, bpc == 2 ? 65535 : 255);
    std::string data = header;
    for (unsigned v : samples) {
        if (bpc == 2) data += static_cast<char>(v >> 8);
        data += static_cast<char>(v & 0xFF);
    }
    return data;
}

using RasterImage = FigureTest;

TEST_F(RasterImage, PackingByChannelsAndSampleSize) {
    struct Case {
        const char* what;
        unsigned z, bpc;
        std::vector<unsigned> samples;  // 2 x 1 pixels, channel after channel
        std::vector<unsigned char> rgba;
    } cases[] = {
        {"grey", 1, 1, {10, 200}, {10, 10, 10, 255, 200, 200, 200, 255}},
        {"grey and a second channel", 2, 1, {10, 200, 7, 7}, {10, 10, 10, 255, 200, 200, 200, 255}},
        {"rgb", 3, 1, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 255, 2, 4, 6, 255}},
        {"rgba", 4, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 3, 5, 7, 2, 4, 6, 8}},
        {"five channels", 5, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, {1, 3, 5, 7, 2, 4, 6, 8}},
        {"two bytes a channel", 3, 2, {0x1234, 0xFF00, 0x00FF, 0x8001, 0xABCD, 0x0100},
         {0x12, 0x00, 0xAB, 255, 0xFF, 0x80, 0x01, 255}},
    };
    for (const auto& c : cases) {
        OkImage image;
        ASSERT_EQ(image.read(figure("i.rgb", handImage(2, 1, c.z, c.bpc, c.samples)).c_str()), 1) << c.what;
        EXPECT_EQ(image.width, 2) << c.what;
        EXPECT_EQ(image.height, 1) << c.what;
        ASSERT_EQ(image.pixelBytes, 8u) << c.what;
        EXPECT_EQ(std::vector<unsigned char>(image.pixels, image.pixels + 8), c.rgba) << c.what;
        image.close();
        EXPECT_EQ(image.pixels, nullptr);
    }
}

TEST_F(RasterImage, WriterRowsComeBottomFirstAndBadFilesAreRefused) {
    const std::string path = figures + "/w.rgb";
    _pixImage* pix = pixOpen(path.c_str(), "w", 0x0101u, 3u, 3u, 2u, 4u, 0, nullptr);
    ASSERT_NE(pix, nullptr);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned z = 0; z < 4; ++z) {
            uint16_t row[3] = {static_cast<uint16_t>(10 * y + z), 0, static_cast<uint16_t>(100 + z)};
            ASSERT_EQ(pixWriteRow(pix, row, y, z), 3);
        }
    ASSERT_EQ(pixClose(pix), 0);
    OkImage image;
    ASSERT_EQ(image.read(path.c_str()), 1);
    const unsigned char firstRow[4] = {0, 1, 2, 3}, secondRow[4] = {10, 11, 12, 13};
    EXPECT_EQ(std::memcmp(image.pixels, firstRow, 4), 0);
    EXPECT_EQ(std::memcmp(image.pixels + 3 * 4, secondRow, 4), 0);
    image.close();
    // Not an image at all.
    OkImage none;
    EXPECT_EQ(none.read(figure("text.rgb", "hello").c_str()), 0);
    EXPECT_EQ(none.pixels, nullptr);
}

// A run-length file of w x h x z, one byte a channel, whose table entries
// are given (start, length), followed by the bytes of `rows`.
std::string runLengthImage(unsigned w, unsigned h, unsigned z, const std::vector<std::pair<uint32_t, uint32_t>>& table,
                           const std::string& rows) {
    std::string data = handImage(w, h, z, 1, {});
    data[2] = 1;
    std::string starts, lengths;
    for (const auto& e : table) {
        unsigned char b[4];
        okPutBE32(b, e.first);
        starts.append(reinterpret_cast<char*>(b), 4);
        okPutBE32(b, e.second);
        lengths.append(reinterpret_cast<char*>(b), 4);
    }
    return data + starts + lengths + rows;
}

// Headers that claim more than the file holds are refused before the
// picture is allocated; so are files that are no regular files.
TEST_F(RasterImage, HeadersThatLieAboutTheFileAreRefused) {
    // One row of 4 values: a run of 4 nines, then the end.
    const std::string row("\x04\x09\x00", 3);
    const uint32_t first = 512 + 8 * 2;  // behind both tables of a 4 x 2 grey image
    std::string verbatim8192(512 + 16, '\0');
    verbatim8192.replace(0, 512, handImage(8192, 8192, 3, 1, {}));
    std::string declares4626(198, '\0');
    declares4626.replace(0, 198, runLengthImage(4626, 4626, 4626, {}, "").substr(0, 198));
    struct Case {
        const char* what;
        std::string bytes;
        int red;  // of the first pixel; -1: refused
    } cases[] = {
        {"verbatim 8192 x 8192 x 3 in 528 bytes", verbatim8192, -1},
        {"verbatim 4 x 4 x 3 with one pixel", handImage(4, 4, 3, 1, {9, 9, 9}), -1},
        {"verbatim one byte short", handImage(2, 1, 3, 1, {1, 2, 3, 4, 5}), -1},
        {"run-length 4626 x 4626 x 4626 in 198 bytes", declares4626, -1},
        {"run-length row inside the tables", runLengthImage(4, 2, 1, {{first, 3}, {512, 3}}, row), -1},
        {"run-length row past the end", runLengthImage(4, 2, 1, {{first, 3}, {first, 4}}, row), -1},
        {"run-length row starting past the end", runLengthImage(4, 2, 1, {{first, 3}, {first + 9, 0}}, row), -1},
        {"run-length 8193 x 8192 grey: over the pixel cap",
         runLengthImage(8193, 8192, 1, std::vector<std::pair<uint32_t, uint32_t>>(8192, {512 + 8 * 8192, 3}), row),
         -1},
        {"run-length rows sharing their bytes", runLengthImage(4, 2, 1, {{first, 3}, {first, 3}}, row), 9},
        {"verbatim with every byte", handImage(2, 1, 3, 1, {1, 2, 3, 4, 5, 6}), 1},
    };
    for (const auto& c : cases) {
        OkImage image;
        EXPECT_EQ(image.read(figure("lie.rgb", c.bytes).c_str()), c.red >= 0 ? 1 : 0) << c.what;
        ASSERT_EQ(image.pixels != nullptr, c.red >= 0) << c.what;
        if (c.red >= 0) {
            EXPECT_EQ(image.pixels[0], c.red) << c.what;
        }
        image.close();
    }
    // A FIFO in an image's place is refused without waiting for a writer.
    FifoInPlace fifo(figures + "/pipe.rgb");
    ASSERT_TRUE(fifo.made());
    OkImage image;
    EXPECT_EQ(image.read(fifo.c_str()), 0);
    EXPECT_TRUE(fifo.neverWaitedOn());
}

// The image drawn by GL, read back from the drawing area's window.
TEST_F(RasterImage, DrawnWithGlAfterAnExpose) {
    std::vector<unsigned> samples;
    // 4 x 2, red bottom row, blue top row.
    for (unsigned z = 0; z < 3; ++z)
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 4; ++x) samples.push_back((z == 0 && y == 0) || (z == 2 && y == 1) ? 255 : 0);
    figure("two.rgb", handImage(4, 2, 3, 1, samples));
    OkImgView* img = link("filename=two.rgb");
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->type, kFigRGB);
    Widget gl = img->displayArea->glDoc;
    ASSERT_NE(gl, nullptr);
    int event = 0, error = 0;
    if (XCompositeQueryExtension(display, &event, &error))
        XCompositeRedirectWindow(display, XtWindow(img->shell()), CompositeRedirectAutomatic);
    settle(200);
    EXPECT_EQ(widthOf(gl), 4);
    EXPECT_EQ(heightOf(gl), 2);
    ASSERT_TRUE(img->glReady);
    img->drawGl();
    XImage* shot = XGetImage(display, XtWindow(gl), 0, 0, 4, 2, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(XGetPixel(shot, 1, 0) & 0xFFFFFF, 0x0000FFu);  // top row: blue
    EXPECT_EQ(XGetPixel(shot, 1, 1) & 0xFFFFFF, 0xFF0000u);  // bottom row: red
    XDestroyImage(shot);
}

TEST(RasterImageNoGlx, FiguresNeedingGlSayWhy) {
    // Each case runs in a process of its own; a display already open here
    // cannot be exchanged.
    if (theApplication != nullptr) GTEST_SKIP() << "needs a process of its own";
    useDisplayWithoutGlx();
    app();
    // Made after the display without GLX is in use.
    char dir[] = "/tmp/figXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    OkImgViewMgr mgr(nullptr);
    EXPECT_EQ(mgr.glx, 0);
    const std::string path = std::string(dir) + "/x.rgb";
    writeFile(path, handImage(1, 1, 3, 1, {1, 2, 3}));
    setenv("KESTRIN_FW_DIALOGS", "record", 1);
    FwClearTestRecords();
    EXPECT_EQ(mgr.createObj(nullptr, nullptr, 0, path.c_str(), "x", kFigUnknown), nullptr);
    ASSERT_EQ(FwPostedDialogs().size(), 1u);
    EXPECT_EQ(FwPostedDialogs()[0].text, FwGetResource("objNoRGBErr", "OkImgView"));
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace figtest

// Pixel packings, fields, flips, resampling and whole-frame conversion.
#include "movie/media/pixels.h"
#include "movie/model/errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Checks the pixel functions against small blocks worked out by hand and against pictures made by
// ffmpeg. FormatList owns a parameter list holding the five format keys for the length of a scope
// and converts to the bare pointer, so two of them can be handed straight to __mvIT_ConvertImage;
// the helpers are called directly on byte vectors. Many outputs are filled with 0xEE beforehand,
// so that a byte left unwritten shows up in the comparison.
struct FormatList {
    mvParams *p = nullptr;
    FormatList(int w, int h, int packing, int orientation = 1101, int interlacing = 0)
    {
        dmParamsCreate(&p);
        dmParamsSetInt(p, "DM_IMAGE_WIDTH", w);
        dmParamsSetInt(p, "DM_IMAGE_HEIGHT", h);
        dmParamsSetEnum(p, "DM_IMAGE_PACKING", packing);
        dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", orientation);
        dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", interlacing);
    }
    ~FormatList() { dmParamsDestroy(p); }
    operator mvParams *() const { return p; }
};

TEST(Pixels, OnePixelConversionsGiveTheseBytesInMemoryOrder)
{
    // in and out hold one pixel as it lies in memory, so the expected bytes are the same on any
    // host.
    struct Case {
        const char *what;
        int from, to;
        Bytes in, out;
    } cases[] = {
        {"1001 to 2002 reverses the bytes", 1001, 2002, {0x00, 0x33, 0x22, 0x11}, {0x11, 0x22, 0x33, 0x00}},
        {"1001 to 1090", 1001, 1090, {0x99, 0x33, 0x22, 0x11}, {0x00, 0x11, 0x22, 0x33}},
        {"1001 to 1091", 1001, 1091, {0, 0xFF, 0x08, 0x80}, {0x40, 0x3F}},
        {"1090 to 1001 keeps X", 1090, 1001, {0x99, 0x11, 0x22, 0x33}, {0x99, 0x33, 0x22, 0x11}},
        {"1090 to 2002 rotates", 1090, 2002, {0x99, 0x11, 0x22, 0x33}, {0x11, 0x22, 0x33, 0x99}},
        {"1091 white to 1001", 1091, 1001, {0x7F, 0xFF}, {0, 255, 255, 255}},
        {"1091 ones to 1001", 1091, 1001, {0x04, 0x21}, {0, 8, 8, 8}},
        {"1091 to 2002", 1091, 2002, {0x7C, 0x00}, {255, 0, 0, 0}},
        {"grey to 1001", 1005, 1001, {0x80}, {0, 0x80, 0x80, 0x80}},
        {"grey to 2002", 1005, 2002, {0x80}, {0x80, 0x80, 0x80, 0}},
    };
    for (const Case &c : cases) {
        // Same size, orientation and interlacing on both sides, which leaves the packing change as
        // the one step that runs.
        FormatList s(1, 1, c.from, 1101), t(1, 1, c.to, 1101);
        Bytes out(c.out.size(), 0xEE);
        ASSERT_EQ(0, __mvIT_ConvertImage(c.in.data(), out.data(), s, t)) << c.what;
        EXPECT_EQ(c.out, out) << c.what;
    }
}

TEST(Pixels, PairsWithoutConverterAndBadFormatsFail)
{
    // The first four cases fail for want of a converter or a known packing. The last keeps its
    // packing, so its failure can come from the size check alone.
    struct Case {
        const char *what;
        int from, to, w;
    } cases[] = {
        {"1001 to grey", 1001, 1005, 1},
        {"2002 to 1001", 2002, 1001, 1},
        {"unknown packing", 1001, 4242, 1},
        {"1008 has no converter", 1008, 1001, 1},
        {"negative width", 1001, 1001, -1},
    };
    for (const Case &c : cases) {
        FormatList s(c.w, 1, c.from), t(c.w, 1, c.to);
        // Eight bytes are enough: these formats are refused before a pixel is read.
        Bytes in(8), out(8);
        // Clearing first ties the code checked below to this call and not to an earlier case.
        mvClearErrno();
        EXPECT_EQ(-1, __mvIT_ConvertImage(in.data(), out.data(), s, t)) << c.what;
        EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno()) << c.what;
    }
}

Bytes LoadMediaFixture(const char *name)
{
    std::ifstream in(std::string(MEDIA_TESTDATA) + "/" + name, std::ios::binary);
    // A file that cannot be opened yields an empty vector, which the size assertion in the test
    // then reports.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(Pixels, RoundTripsAreTheIdentityAndMatchFfmpeg)
{
    // ffmpeg's argb picture read as 1090 gives ffmpeg's abgr picture as 1001.
    Bytes argb = LoadMediaFixture("testsrc16x8.argb"), abgr = LoadMediaFixture("testsrc16x8.abgr");
    ASSERT_EQ(16u * 8 * 4, argb.size());
    Bytes ours(argb.size());
    // The converter is called directly, so the fourth byte is compared with ffmpeg's as well; this
    // direction keeps it.
    __mvIT_Pack1090To1001(16 * 8, argb.data(), ours.data());
    EXPECT_EQ(abgr, ours);

    Bytes back(argb.size());
    __mvIT_Pack1001To1090(16 * 8, ours.data(), back.data());
    for (size_t i = 0; i < argb.size(); i += 4)
        argb[i] = 0;  // 1090 output carries a zero top byte
    EXPECT_EQ(argb, back);

    // 1001 -> 2002 and 1001 -> 1090 -> 2002 agree on every byte value.
    Bytes all(256 * 4);
    // Byte k of pixel p is 29p + 7k modulo 256. As 29 is odd, each of the four positions runs
    // through all 256 values over the 256 pixels.
    for (size_t i = 0; i < all.size(); i++)
        all[i] = (unsigned char)(i * 7 + i / 4);
    Bytes direct(all.size()), via(all.size()), step(all.size());
    __mvIT_Pack1001To2002(256, all.data(), direct.data());
    __mvIT_Pack1001To1090(256, all.data(), step.data());
    __mvIT_Pack1090To2002(256, step.data(), via.data());
    for (size_t i = 0; i < all.size(); i += 4) {
        // Three bytes are compared because the route through 1090 zeroes X, while the direct one
        // keeps it as the fourth byte, checked on the next line.
        EXPECT_EQ(Bytes(direct.begin() + i, direct.begin() + i + 3), Bytes(via.begin() + i, via.begin() + i + 3));
        EXPECT_EQ(all[i], direct[i + 3]);
    }
}

TEST(Pixels, ZoomTakesPixelCentres)
{
    // 4x4 to 2x2 takes rows and columns 1 and 3.
    uint32_t src[16], dst[4];
    // The value is 4 * row + column, so 5, 7, 13 and 15 name the pixels at rows and columns 1 and
    // 3.
    for (int i = 0; i < 16; i++)
        src[i] = (uint32_t)i;
    fastzoom(src, dst, 4, 4, 2, 2);
    EXPECT_EQ((std::vector<uint32_t>{5, 7, 13, 15}), std::vector<uint32_t>(dst, dst + 4));
    // 2x2 to 4x4 repeats each pixel twice both ways.
    uint32_t small[4] = {1, 2, 3, 4}, big[16];
    fastzoom(small, big, 2, 2, 4, 4);
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}),
              std::vector<uint32_t>(big, big + 16));
    // Another width pair rebuilds the column table; 20 columns take the
    // unrolled and the tail loops.
    uint32_t row[3] = {7, 8, 9}, wide[20];
    // Columns 0, 10 and 19 fall at 0.075, 1.575 and 2.925 in the source, hence pixels 0, 1 and 2.
    // Columns 16 to 19 belong to the tail loop.
    fastzoom(row, wide, 3, 1, 20, 1);
    EXPECT_EQ(7u, wide[0]);
    EXPECT_EQ(8u, wide[10]);
    EXPECT_EQ(9u, wide[19]);
}

TEST(Pixels, FieldsSplitAndMergeByParity)
{
    // Five rows of one 4-byte pixel; row r holds r.
    Bytes rows(5 * 4), split(5 * 4, 0xEE), merged(5 * 4, 0xEE);
    for (int r = 0; r < 5; r++)
        rows[r * 4] = (unsigned char)r;
    __mvIT_SplitFields(rows.data(), split.data(), 1, 5, 4, 0);
    // The first byte of each row identifies it. Row 4 has no partner, so the fill value survives
    // in the split block, and in the merged one below.
    EXPECT_EQ((Bytes{0, 2, 1, 3, 0xEE}), (Bytes{split[0], split[4], split[8], split[12], split[16]}));
    __mvIT_MergeFields(split.data(), merged.data(), 1, 5, 4, 0);
    EXPECT_EQ((Bytes{0, 1, 2, 3, 0xEE}), (Bytes{merged[0], merged[4], merged[8], merged[12], merged[16]}));
    // With the odd rows first the halves change places.
    __mvIT_SplitFields(rows.data(), split.data(), 1, 5, 4, 1);
    EXPECT_EQ((Bytes{1, 3, 0, 2}), (Bytes{split[0], split[4], split[8], split[12]}));
}

TEST(Pixels, ConversionsFlipAndResampleEveryPixelSize)
{
    // Orientation alone: a copy with the rows reversed, at every pixel size
    // (grey, 16-bit and 2001 frames are flipped too).
    for (int packing : {1001, 1005, 1091, 2001, 1090}) {
        // 2001 has no converter at all; it passes because an unchanged packing needs none.
        int bpp = __mvIT_PackingBytes(packing);
        // The orientations differ and nothing else does, so the reversal happens while copying to
        // the target, with no scratch block.
        FormatList s(3, 3, packing, 1101), t(3, 3, packing, 1100);
        Bytes in(9 * bpp), out(9 * bpp);
        for (size_t i = 0; i < in.size(); i++)
            in[i] = (unsigned char)i;
        ASSERT_EQ(0, __mvIT_ConvertImage(in.data(), out.data(), s, t)) << packing;
        for (int r = 0; r < 3; r++)
            EXPECT_EQ(Bytes(in.begin() + r * 3 * bpp, in.begin() + (r + 1) * 3 * bpp),
                      Bytes(out.begin() + (2 - r) * 3 * bpp, out.begin() + (3 - r) * 3 * bpp))
                << packing;
    }
    // Resampling a 16-bit frame into a larger 4-byte one reads only the
    // source's own bytes (the converter runs at the source size first).
    FormatList s(2, 2, 1091), t(4, 4, 2002);
    // Four big-endian pixels: white, black, 1 in each colour, and full red. Doubling the size
    // keeps the corners, so the first output pixel is white and the last, at byte 60, is red.
    Bytes in = {0x7F, 0xFF, 0x00, 0x00, 0x04, 0x21, 0x7C, 0x00};
    Bytes out(64, 0xEE);
    ASSERT_EQ(0, __mvIT_ConvertImage(in.data(), out.data(), s, t));
    EXPECT_EQ((Bytes{255, 255, 255, 0}), Bytes(out.begin(), out.begin() + 4));
    EXPECT_EQ((Bytes{255, 0, 0, 0}), Bytes(out.begin() + 60, out.end()));
    // And down into a 16-bit frame, flipped.
    FormatList big(4, 4, 1001, 1101), small(2, 2, 1091, 1100);
    Bytes frame(64, 0), packed(8, 0xEE);
    // Byte 3 of a 1001 pixel is red. Halving 4 x 4 samples rows and columns 1 and 3, so this pixel
    // does not reach the result.
    frame[3] = 0xFF;  // bottom-left pixel red
    ASSERT_EQ(0, __mvIT_ConvertImage(frame.data(), packed.data(), big, small));
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0}), packed) << "pixel (0,0) is not a sample centre";
    // One row of 16 bytes, one pixel of 4, then the red byte. This pixel is sampled as the first
    // of the small frame; the flip moves it to the second row, bytes 4 and 5 of the output.
    frame[4 * 4 + 4 + 3] = 0xFF;  // pixel (1, 1)
    ASSERT_EQ(0, __mvIT_ConvertImage(frame.data(), packed.data(), big, small));
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0x7C, 0x00, 0, 0}), packed);
}

// A frame that keeps its packing is resampled in it, grey and 16-bit
// frames too: down to the pixel centres, and up by repeating pixels.
TEST(Pixels, SamePackingResamplesAtAnySize)
{
    // One, two and four bytes per pixel, covering both copy loops of the resampler; 2001 shows
    // that no converter is looked up.
    for (int packing : {1005, 1091, 1001, 2001}) {
        SCOPED_TRACE(packing);
        const int bpp = __mvIT_PackingBytes(packing);
        Bytes in((size_t)16 * bpp);
        // 7 is odd and there are at most 64 bytes, so no value occurs twice and a wrongly picked
        // pixel cannot match by chance.
        for (size_t i = 0; i < in.size(); i++)
            in[i] = (unsigned char)(i * 7 + 1);
        auto pixel = [&](const Bytes &b, int w, int x, int y) {
            return Bytes(b.begin() + (y * w + x) * bpp, b.begin() + (y * w + x + 1) * bpp);
        };
        FormatList big(4, 4, packing), small(2, 2, packing), flipped(2, 2, packing, 1100);
        Bytes down((size_t)4 * bpp, 0xEE);
        ASSERT_EQ(0, __mvIT_ConvertImage(in.data(), down.data(), big, small)) << mvGetErrno();
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++)
                EXPECT_EQ(pixel(in, 4, 2 * x + 1, 2 * y + 1), pixel(down, 2, x, y)) << x << "," << y;
        Bytes turned((size_t)4 * bpp, 0xEE);
        ASSERT_EQ(0, __mvIT_ConvertImage(in.data(), turned.data(), big, flipped));
        // Row 0 of the turned frame is row 1 of the small one, which was sampled from source row
        // 3; column 0 comes from column 1.
        EXPECT_EQ(pixel(in, 4, 1, 3), pixel(turned, 2, 0, 0));
        Bytes up((size_t)16 * bpp, 0xEE);
        ASSERT_EQ(0, __mvIT_ConvertImage(down.data(), up.data(), small, big));
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                EXPECT_EQ(pixel(down, 2, x / 2, y / 2), pixel(up, 4, x, y)) << x << "," << y;
    }
}

TEST(Pixels, StrideLeavesTheGapsAlone)
{
    Bytes block = {1, 2, 3, 4, 5, 6}, buffer(2 * 5, 0xEE);
    // Rows of 3 bytes start 5 apart. The gap after the last row lies inside the buffer too and
    // must keep its fill.
    __mvIT_CopyRowsWithStride(block.data(), buffer.data(), 3, 2, 1, 2);
    EXPECT_EQ((Bytes{1, 2, 3, 0xEE, 0xEE, 4, 5, 6, 0xEE, 0xEE}), buffer);
}

}  // namespace

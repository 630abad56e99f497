// Compression library: scheme lookup, the handler, frames made by ffmpeg,
// round trips of every writable scheme, damaged input and stream rings.
#include "platform/compress/compress.h"
#include "platform/compress/compress_testing.h"
#include "okds/tool_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Shared by Record, which writes both, and HandlerScope, which clears them; g_message keeps only
// the last failure's text, while g_calls counts every failure since the last reset.
std::string g_message;
int g_calls;

// Installed as the library's process-wide error handler. It has to expand the printf arguments
// during the call, since the va_list is gone afterwards; text longer than 511 characters is cut.
void Record(clHandle, int, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_message = text;
    g_calls++;
}

// Installs Record for the life of a test block and puts the earlier handler back on every way out,
// including an early return from a failed ASSERT. Declare it before any Codec whose failures it
// should catch, so that it is destroyed after them.
struct HandlerScope {
    clErrorHandler old;
    HandlerScope() : old(clSetErrorHandler(Record)) { g_message.clear(), g_calls = 0; }
    ~HandlerScope() { clSetErrorHandler(old); }
};

// Reads a whole file from the test data directory. A file that cannot be opened gives an empty
// vector rather than an error, so a caller that needs the data must check for that itself.
Bytes Load(const std::string &name)
{
    std::ifstream in(std::string(COMPRESS_TESTDATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads the byte count of each frame, as whitespace-separated numbers, from the .sizes file beside
// a .bin of frames stored back to back. Reading stops at the first thing that is not a number; a
// missing file gives an empty list.
std::vector<size_t> Sizes(const std::string &name)
{
    std::ifstream in(std::string(COMPRESS_TESTDATA) + "/" + name + ".sizes");
    std::vector<size_t> out;
    size_t n;
    while (in >> n)
        out.push_back(n);
    return out;
}

// A handle with the usual picture parameters.
struct Codec {
    // Stays null when opening fails, and the destructor then closes nothing.
    clHandle h = nullptr;
    bool compressor;
    // Looks the scheme up by name, opens the matching kind of handle and sets the picture
    // parameters. The checks are EXPECT and not ASSERT because a constructor cannot use gtest's
    // fatal assertions, so a failed open still runs on to the calls below it.
    Codec(const char *name, bool comp, int w, int h_, int format = CL_FORMAT_XBGR,
          int bottomFirst = 1, int depth = 0)
        : compressor(comp)
    {
        int id = clQuerySchemeFromName(CL_VIDEO, name);
        EXPECT_GE(id, 0) << name;
        EXPECT_EQ(0, comp ? clOpenCompressor(id, &h) : clOpenDecompressor(id, &h)) << name;
        int32_t p[] = {CL_WIDTH, w, CL_HEIGHT, h_, CL_FORMAT, format, CL_ORIENTATION, bottomFirst};
        // The count is in 32-bit words, not pairs: four (id, value) pairs make 8.
        EXPECT_EQ(0, clSetParams(h, p, 8));
        // Depth 0 leaves the parameter unset, so the scheme falls back to its own default depth.
        // The id is asked for by name because the public header has no constant for it.
        if (depth) {
            EXPECT_EQ(0, clSetParam(h, clGetParamID(h, "MV_IMAGE_CSIZE"), depth));
        }
    }
    ~Codec()
    {
        // A handle must be closed by the call that matches how it was opened, which is why the
        // kind is remembered.
        if (h && compressor)
            clCloseCompressor(h);
        else if (h)
            clCloseDecompressor(h);
    }
};

// RGB24 top-first (ffmpeg's) against XBGR bottom-first (ours).
double Psnr(const Bytes &rgb, const Bytes &xbgr, int w, int h)
{
    double se = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                int a = rgb[(size_t)(y * w + x) * 3 + c];
                // Row y from the top is row h - 1 - y in bottom-first memory, and R, G, B (c = 0,
                // 1, 2) sit at bytes 3, 2, 1 of X,B,G,R. For the top left pixel's red in a 64 x 48
                // picture, a is rgb[0] and b is xbgr[(47 * 64) * 4 + 3], that is byte 12035.
                int b = xbgr[(size_t)((h - 1 - y) * w + x) * 4 + 3 - c];
                se += (a - b) * (a - b);
            }
    // No error would mean a division by zero, so identical pictures give 99, which the tests use
    // to mean exact. One colour byte off by one in a 64 x 48 picture already gives about 87.8, so
    // comparing with 99 does detect it.
    if (se == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 / (se / (3.0 * w * h)));
}

// A colourful test picture, XBGR.
Bytes Picture(int w, int h, int seed)
{
    Bytes p((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *q = &p[(size_t)(y * w + x) * 4];
            q[0] = 0;
            // Blue rises along the row and green down the rows; neither quite reaches 255 (at w =
            // 40 the last pixel has 39 * 255 / 40 = 248).
            q[1] = (unsigned char)(x * 255 / w);
            q[2] = (unsigned char)(y * 255 / h);
            // Red is a chequerboard of 8 x 8 squares. Only the parity of seed matters: an odd seed
            // swaps 200 and 40 in every square, and seeds 0 and 2 give the same picture.
            q[3] = (unsigned char)(((x / 8 + y / 8 + seed) & 1) ? 200 : 40);
        }
    return p;
}

TEST(CompressSchemes, NamesResolveByClassAndFailuresReachTheHandler)
{
    HandlerScope scope;
    // Record is already installed by the scope, so installing it again must hand back Record
    // itself. The scope's saved handler is not touched by this.
    clErrorHandler mine = clSetErrorHandler(Record);
    EXPECT_EQ(Record, mine) << "clSetErrorHandler returns the handler it replaces";
    struct Case {
        int cls;
        const char *name;
        int id;  // -1: refused
    } cases[] = {
        {CL_VIDEO, "JPEG", CL_JPEG},
        {CL_VIDEO, "MPEG-1 Video", CL_MPEG1_VIDEO},
        {CL_AUDIO, "MPEG-1 Audio", CL_MPEG1_AUDIO},
        {CL_VIDEO, "MPEG-1 Audio", -1},
        {CL_AUDIO, "JPEG", -1},
        {CL_VIDEO, "Apple Animation", 0},
        {CL_VIDEO, "Apple Video", 0},
        {CL_VIDEO, "Apple Compact Video", 0},
        {CL_VIDEO, "MVC1", 0},
        {CL_VIDEO, "MVC2", 0},
        {CL_VIDEO, "RLE", 0},
        {CL_VIDEO, "RLE24", 0},
        {CL_VIDEO, "8RGB", -1},
        {CL_VIDEO, "Indeo Video", -1},
        {CL_VIDEO, "Cinepak", -1},
        {CL_VIDEO, CL_RECORDING_SCHEME_NAME, -1},
    };
    for (const Case &c : cases) {
        g_calls = 0;
        int id = clQuerySchemeFromName(c.cls, c.name);
        if (c.id < 0) {
            EXPECT_LT(id, 0) << c.name;
            EXPECT_EQ(1, g_calls) << c.name;
            EXPECT_EQ(std::string("Unsupported compression scheme: ") + c.name + "\n", g_message);
        } else {
            EXPECT_GE(id, 0) << c.name;
            // An id of 0 in the table means that the name must resolve but that its number is not
            // fixed by the public header, so only the known ids are compared.
            if (c.id > 0) {
                EXPECT_EQ(c.id, id) << c.name;
            }
            EXPECT_EQ(0, g_calls) << c.name;
        }
    }
    // The table above expects this name to be refused; once enabled it must resolve. The switch
    // takes no handle, so it is turned off again to leave the name hidden for later lookups.
    clEnableRecordingScheme(1);
    EXPECT_GE(clQuerySchemeFromName(CL_VIDEO, CL_RECORDING_SCHEME_NAME), 0);
    clEnableRecordingScheme(0);
}

TEST(CompressSchemes, DecodeOnlySchemesRefuseToOpenWithAMessage)
{
    HandlerScope scope;
    for (const char *name : {"MPEG-1 Video", "Apple Video", "Apple Compact Video"}) {
        // Starts as a non-null dummy so that the check for nullptr below proves the failed open
        // wrote NULL, rather than merely left the variable alone.
        clHandle h = reinterpret_cast<clHandle>(1);
        g_message.clear();
        EXPECT_LT(clOpenCompressor(clQuerySchemeFromName(CL_VIDEO, name), &h), 0) << name;
        EXPECT_EQ(nullptr, h);
        EXPECT_NE(std::string::npos, g_message.find(name)) << g_message;
    }
    clHandle h;
    // An id that belongs to no scheme and a null handle must both come back as failures.
    EXPECT_LT(clOpenDecompressor(0x7777, &h), 0);
    EXPECT_LT(clCloseDecompressor(nullptr), 0);
}

// Key frames and predicted frames (skipped rows and pixels, runs,
// literals) at each depth, and at depth 32 the alpha, which the X byte
// carries; in grey, the luma of ffmpeg's pixels.
TEST(CompressFfmpegFrames, AnimationDecodesExactlyAtEveryDepth)
{
    struct Case {
        const char *name;
        int depth;
        bool alpha;  // a *.argb of ffmpeg's alpha to compare the X bytes with
    } cases[] = {{"anim24", 24, false},    {"anim16", 16, false},   {"anim32", 32, false},
                 {"anim24x10", 24, false}, {"anim16x10", 16, false}, {"anim32x10", 32, true}};
    const int w = 64, h = 48;
    for (const Case &c : cases) {
        Bytes in = Load(std::string(c.name) + ".bin"), want = Load(std::string(c.name) + ".rgb");
        Bytes argb = c.alpha ? Load(std::string(c.name) + ".argb") : Bytes();
        std::vector<size_t> sizes = Sizes(c.name);
        ASSERT_FALSE(in.empty()) << c.name;
        // Every frame takes w * h * 3 bytes of RGB, so this ties the number of sizes to the
        // reference pictures before the loop slices them by frame number.
        ASSERT_EQ(sizes.size() * w * h * 3, want.size()) << c.name;
        ASSERT_EQ(c.alpha ? sizes.size() * w * h * 4 : 0, argb.size()) << c.name;
        Codec d("Apple Animation", false, w, h, CL_FORMAT_XBGR, 1, c.depth);
        // The grey handle is given the same frames in the same order as the XBGR one, because
        // predicted frames build on the reference each handle keeps for itself.
        Codec grey("Apple Animation", false, w, h, CL_FORMAT_GREY, 1, c.depth);
        size_t off = 0;
        for (size_t f = 0; f < sizes.size(); f++) {
            // Successive frames into different buffers: the scheme keeps
            // its own reference.
            Bytes out((size_t)w * h * 4, (unsigned char)(0x11 * f));
            ASSERT_EQ(0, clDecompress(d.h, 1, (int32_t)sizes[f], &in[off], out.data()))
                << c.name << " frame " << f;
            // One RGB frame is 64 * 48 * 3 = 9216 bytes, so frame 2 is bytes 18432 to 27647 of the
            // file.
            Bytes rgb(want.begin() + (long)(f * w * h * 3), want.begin() + (long)((f + 1) * w * h * 3));
            EXPECT_EQ(99.0, Psnr(rgb, out, w, h)) << c.name << " frame " << f;
            Bytes lum((size_t)w * h);
            ASSERT_EQ(0, clDecompress(grey.h, 1, (int32_t)sizes[f], &in[off], lum.data()))
                << c.name << " frame " << f;
            int greyWrong = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const unsigned char *q = &rgb[((size_t)y * w + (size_t)x) * 3];
                    // The weights add up to 256, so white stays 255 after the shift, while pure
                    // red gives 255 * 77 >> 8 = 76. The match must be exact, so the decoder has to
                    // round down in the same way.
                    greyWrong += lum[(size_t)(h - 1 - y) * w + (size_t)x] !=
                                 (q[0] * 77 + q[1] * 150 + q[2] * 29) >> 8;
                }
            EXPECT_EQ(0, greyWrong) << c.name << " frame " << f;
            int alphaWrong = 0;
            // Without alpha data argb is empty, and the c.alpha condition keeps the loop from
            // indexing it. Alpha is byte 0 of a pixel on both sides, but the rows run in opposite
            // directions.
            for (int y = 0; y < h && c.alpha; y++)
                for (int x = 0; x < w; x++)
                    alphaWrong += argb[((f * h + (size_t)y) * w + (size_t)x) * 4] !=
                                  out[((size_t)(h - 1 - y) * w + (size_t)x) * 4];
            EXPECT_EQ(0, alphaWrong) << c.name << " frame " << f;
            off += sizes[f];
        }
    }
}

TEST(CompressFfmpegFrames, JpegDecodesWithinFortyDecibels)
{
    Bytes in = Load("mjpeg.bin"), want = Load("mjpeg.rgb");
    Codec d("JPEG", false, 64, 48);
    Bytes out(64 * 48 * 4);
    ASSERT_EQ(0, clDecompress(d.h, 1, (int32_t)in.size(), in.data(), out.data()));
    EXPECT_GE(Psnr(want, out, 64, 48), 40.0);

    HandlerScope scope;
    // The stored picture is 48 rows high, so a handle set to 40 must refuse it instead of cropping
    // it.
    Codec wrong("JPEG", false, 64, 40);
    EXPECT_LT(clDecompress(wrong.h, 1, (int32_t)in.size(), in.data(), out.data()), 0);
    EXPECT_NE(std::string::npos, g_message.find("not the size set")) << g_message;

    clHandle r;
    // No parameters are set on this handle: its width and height can only come from the header it
    // reads.
    ASSERT_EQ(0, clOpenDecompressor(CL_JPEG, &r));
    EXPECT_GT(clReadHeader(r, (int32_t)in.size(), in.data()), 0);
    EXPECT_EQ(64, clGetParam(r, CL_WIDTH));
    EXPECT_EQ(48, clGetParam(r, CL_HEIGHT));
    clCloseDecompressor(r);
}

// Encodes frames with the given frame types and decodes them back, in
// XBGR and grey, one frame or two fields.
TEST(CompressRoundTrip, EveryWritableSchemeComesBack)
{
    struct Case {
        const char *name;
        int depth;
        // Compared with the PSNR below, which is 99 only when there is no difference in the bits
        // kept by mask.
        double minPsnr;  // 99: exact
        unsigned mask;   // bits kept per colour byte
    } cases[] = {
        {"RLE", 0, 99, 0xff},          {"RLE24", 0, 99, 0xff},
        {"MVC1", 0, 99, 0xff},         {"MVC2", 0, 99, 0xff},
        {"Apple Animation", 24, 99, 0xff}, {"Apple Animation", 32, 99, 0xff},
        {"Apple Animation", 16, 99, 0xf8}, {"JPEG", 0, 38, 0xff},
    };
    const int w = 40, h = 24;
    for (const Case &c : cases)
        for (int format : {CL_FORMAT_XBGR, CL_FORMAT_GREY})
            for (int fields : {1, 2}) {
                SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(c.depth) + " format " +
                             std::to_string(format) + " fields " + std::to_string(fields));
                int bpp = format == CL_FORMAT_GREY ? 1 : 4;
                Codec e(c.name, true, w, h, format, 1, c.depth);
                Codec d(c.name, false, w, h, format, 1, c.depth);
                clSetParam(e.h, CL_JPEG_QUALITY, 100);
                // Reading this parameter gives the largest compressed frame, while setting it on a
                // compressor declares the room in the output buffer. Setting the value just read
                // is therefore what allows the encoder to write that much.
                int32_t cap = clGetParam(e.h, CL_BUFFER_SIZE);
                ASSERT_GT(cap, 0);
                ASSERT_EQ(0, clSetParam(e.h, CL_BUFFER_SIZE, cap));
                for (int f = 0; f < 4; f++) {
                    Bytes frame;
                    for (int k = 0; k < fields; k++) {
                        // f / 2 + k gives a first field with seeds 0, 0, 1, 1 over the four
                        // frames: a key frame, an unchanged predicted frame, one whose red squares
                        // all swap, and a repeat of that. The second field is always one seed
                        // ahead, so the two fields of a frame differ in XBGR.
                        Bytes p = Picture(w, h, f / 2 + k);
                        if (f == 3)
                            p[4 * 5 + 3] ^= 0x80;  // one pixel changes
                        // Grey takes each pixel's green byte. Packing in place works front to back
                        // because the byte read, 4 * i + 2, is always ahead of the byte written,
                        // i.
                        if (bpp == 1)
                            for (size_t i = 0; i < p.size() / 4; i++)
                                p[i] = p[4 * i + 2];
                        p.resize((size_t)w * h * bpp);
                        frame.insert(frame.end(), p.begin(), p.end());
                    }
                    // The choice applies to the next compressed frame, so it is set before each
                    // clCompress. The first frame must be a key frame, as the decoder has no
                    // reference picture yet.
                    ASSERT_EQ(0, clSetParam(e.h, CL_FRAME_TYPE, f == 0 ? CL_KEY_FRAME : CL_PREDICTED_FRAME));
                    Bytes packed((size_t)cap + 16, 0xEE);
                    int32_t size = 0;
                    ASSERT_EQ(0, clCompress(e.h, fields, frame.data(), &size, packed.data())) << f;
                    ASSERT_LE(size, cap);
                    // The 16 extra bytes hold a known pattern, so a decoder that runs past the
                    // last field shows up in the loop below.
                    Bytes out(frame.size() + 16, 0xEE);
                    ASSERT_EQ(0, clDecompress(d.h, fields, size, packed.data(), out.data())) << f;
                    for (size_t i = frame.size(); i < out.size(); i++)
                        ASSERT_EQ(0xEE, out[i]) << "wrote past the frame";
                    double se = 0;
                    for (size_t i = 0; i < frame.size(); i++) {
                        if (bpp == 4 && i % 4 == 0)
                            continue;  // X carries nothing
                        // At depth 16 the mask 0xf8 compares only the top five bits of each colour
                        // byte, so whatever the decoder puts in the low three bits does not count.
                        int a = frame[i] & c.mask, b = out[i] & c.mask;
                        se += (a - b) * (a - b);
                    }
                    double psnr = se == 0 ? 99.0 : 10 * std::log10(65025.0 * frame.size() / se);
                    EXPECT_GE(psnr, c.minPsnr) << "frame " << f;
                }
            }
}

// The capacity of 40 bytes is too little for this 32 x 16 picture in each scheme. The encoder must
// report that exactly once and leave the 8 marked bytes after the capacity alone; what it writes
// within the 40 is not checked.
TEST(CompressRoundTrip, TooSmallAnOutputFailsWithoutWritingPastIt)
{
    HandlerScope scope;
    const int w = 32, h = 16;
    Bytes frame = Picture(w, h, 0);
    for (const char *name : {"RLE", "RLE24", "MVC1", "MVC2", "Apple Animation", "JPEG"}) {
        Codec e(name, true, w, h);
        ASSERT_EQ(0, clSetParam(e.h, CL_BUFFER_SIZE, 40));
        Bytes out(40 + 8, 0xEE);
        int32_t size = 0;
        g_calls = 0;
        EXPECT_LT(clCompress(e.h, 1, frame.data(), &size, out.data()), 0) << name;
        EXPECT_EQ(1, g_calls) << name;
        for (size_t i = 40; i < out.size(); i++)
            ASSERT_EQ(0xEE, out[i]) << name;
    }
}

// The largest compressed frame a compressor names holds its worst picture:
// grey pixels alternating between single ones and pairs ("a b b c d d"),
// in one row (no row above to predict from).
TEST(CompressRoundTrip, TheNamedLargestFrameHoldsTheWorstPicture)
{
    const int w = 30, h = 1;
    for (const char *name : {"RLE", "RLE24", "MVC1", "MVC2"})
        for (int fields : {1, 2}) {
            Codec e(name, true, w, h, CL_FORMAT_GREY);
            Codec d(name, false, w, h, CL_FORMAT_GREY);
            Bytes frame((size_t)w * h * fields);
            for (size_t i = 0; i < frame.size(); i++)
                frame[i] = (unsigned char)(i % 3 == 0 ? i * 7 : i / 3 * 5 + 1);
            int32_t cap = clGetParam(e.h, CL_BUFFER_SIZE);
            ASSERT_EQ(0, clSetParam(e.h, CL_BUFFER_SIZE, cap)) << name;
            // The buffer is exactly as large as the compressor named, for one field or two, so
            // success of clCompress below shows that the figure is enough.
            Bytes packed((size_t)cap), back(frame.size());
            int32_t size = 0;
            ASSERT_EQ(0, clCompress(e.h, fields, frame.data(), &size, packed.data())) << name << " " << fields;
            ASSERT_EQ(0, clDecompress(d.h, fields, size, packed.data(), back.data())) << name;
            EXPECT_EQ(frame, back) << name;
        }
}

// A depth Apple Animation does not code (read from a file) names no larger
// frame than its deepest one, so that opening such a movie does not
// reserve gigabytes.
TEST(CompressRoundTrip, AnimationDepthsNotCodedNameNoLargerFrame)
{
    const int w = 32, h = 12148;
    Codec deepest("Apple Animation", true, w, h, CL_FORMAT_XBGR, 1, 32);
    int32_t cap = clGetParam(deepest.h, CL_BUFFER_SIZE);
    ASSERT_GT(cap, 0);
    for (int depth : {1, 8, 40, 65535}) {
        // Depths below 32 as well as above it are tried, and each must name exactly the size that
        // depth 32 does.
        Codec e("Apple Animation", true, w, h, CL_FORMAT_XBGR, 1, depth);
        EXPECT_EQ(cap, clGetParam(e.h, CL_BUFFER_SIZE)) << depth;
    }
}

// Truncated and byte-flipped frames of every scheme: each decode either
// fails through the handler or gives a whole frame, never writing past it.
TEST(CompressBadInput, DamagedFramesNeverOverrun)
{
    HandlerScope scope;
    struct Frame {
        const char *scheme;
        int depth;
        Bytes data;
    };
    std::vector<Frame> frames = {
        {"Apple Animation", 24, Load("anim24.bin")},
        {"Apple Animation", 16, Load("anim16.bin")},
        {"Apple Animation", 32, Load("anim32.bin")},
        {"JPEG", 0, Load("mjpeg.bin")},
    };
    const int w = 64, h = 48;
    for (const char *name : {"RLE", "RLE24", "MVC1", "MVC2"}) {
        Codec e(name, true, w, h);
        int32_t cap = clGetParam(e.h, CL_BUFFER_SIZE);
        clSetParam(e.h, CL_BUFFER_SIZE, cap);
        Bytes packed((size_t)cap);
        int32_t size;
        Bytes pic = Picture(w, h, 1);
        ASSERT_EQ(0, clCompress(e.h, 1, pic.data(), &size, packed.data()));
        packed.resize((size_t)size);
        frames.push_back({name, 0, packed});
    }
    for (const Frame &f : frames) {
        // One decoder takes all the damaged versions of a frame in turn, so whatever state one bad
        // input leaves behind is also put to the test by the next.
        Codec d(f.scheme, false, w, h, CL_FORMAT_XBGR, 1, f.depth);
        Bytes out((size_t)w * h * 4 + 64, 0xEE);
        for (size_t cut = 0; cut < f.data.size(); cut += 10) {
            Bytes part(f.data.begin(), f.data.begin() + (long)cut);
            // An empty vector may have a null data pointer; reserving a byte makes the zero-length
            // case arrive as a valid pointer with size 0.
            part.reserve(1);
            int rc = clDecompress(d.h, 1, (int32_t)part.size(), part.data(), out.data());
            // Cuts go 0, 10, 20 and so on, so this covers only the empty input. Apple Animation
            // may accept that; the other schemes must fail.
            if (cut < 8) {
                EXPECT_TRUE(rc < 0 || std::string(f.scheme) == "Apple Animation") << f.scheme << cut;
            }
        }
        for (size_t at = 0; at < f.data.size(); at += 7) {
            Bytes bad = f.data;
            bad[at] ^= 0xA5;
            // The result is ignored on purpose, since a flipped byte may still decode to some
            // picture. What counts is the 64 marked bytes after the frame, checked once after all
            // the attempts.
            clDecompress(d.h, 1, (int32_t)bad.size(), bad.data(), out.data());
        }
        for (size_t i = (size_t)w * h * 4; i < out.size(); i++)
            ASSERT_EQ(0xEE, out[i]) << f.scheme;
    }
}

TEST(CompressFfmpegFrames, OurJpegDecodesInFfmpeg)
{
    const int w = 64, h = 48;
    Bytes pic = Picture(w, h, 0);
    Codec e("JPEG", true, w, h, CL_FORMAT_XBGR, 1);
    clSetParam(e.h, CL_JPEG_QUALITY, 90);
    int32_t cap = clGetParam(e.h, CL_BUFFER_SIZE);
    clSetParam(e.h, CL_BUFFER_SIZE, cap);
    Bytes packed((size_t)cap);
    int32_t size;
    ASSERT_EQ(0, clCompress(e.h, 1, pic.data(), &size, packed.data()));
    std::string dir = getenv("HOME") ? getenv("HOME") : "/tmp";
    std::string jpg = dir + "/ours.jpg", raw = dir + "/ours.rgb";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before ffmpeg opens it.
    std::ofstream(jpg, std::ios::binary).write((const char *)packed.data(), size);
    int rc = RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "mjpeg", "-i", jpg,
                  "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    // A negative result is taken to mean that the tool could not be run, which skips the test; a
    // positive exit status from ffmpeg is a real failure.
    if (rc < 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(0, rc);
    std::ifstream in(raw, std::ios::binary);
    Bytes rgb((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ((size_t)w * h * 3, rgb.size());
    // Psnr expects top-first RGB against bottom-first XBGR, so this also checks that the encoder
    // honoured the orientation: an upside-down JPEG would have its green gradient reversed.
    EXPECT_GE(Psnr(rgb, pic, w, h), 35.0);
    unlink(jpg.c_str());
    unlink(raw.c_str());
}

TEST(CompressRing, FreeSpaceWrapsAndNeverOverfills)
{
    clHandle h;
    ASSERT_EQ(0, clOpenDecompressor(CL_JPEG, &h));
    void *data = nullptr;
    clBufferHandle b = clCreateBuf(h, 2, 1, 100, &data);
    ASSERT_NE(nullptr, b);
    void *w;
    int wrap;
    // A want of 0 asks for all the room up to the wrap. Nothing has been written, so that is the
    // whole ring and nothing is left to report after the wrap.
    EXPECT_EQ(100, clQueryFree(b, 0, &w, &wrap));
    EXPECT_EQ(data, w);
    EXPECT_EQ(0, wrap);
    EXPECT_EQ(60, clQueryFree(b, 60, &w, &wrap));
    EXPECT_EQ(90, clUpdateHead(b, 90));
    // Nothing has read from the ring, so after 90 of its 100 bytes are written only the last 10
    // are free, and writing continues at offset 90.
    EXPECT_EQ(10, clQueryFree(b, 0, &w, &wrap));
    EXPECT_EQ(static_cast<unsigned char *>(data) + 90, w);
    HandlerScope scope;
    // One byte more than the 10 free must be refused, or unread data would be overwritten.
    EXPECT_LT(clUpdateHead(b, 11), 0);
    EXPECT_EQ(nullptr, clCreateBuf(h, 2, 1, 100, &data)) << "one ring per handle";
    // Closing the handle also frees the ring, so b has no release call of its own and must not be
    // used after this.
    clCloseDecompressor(h);
}

}  // namespace

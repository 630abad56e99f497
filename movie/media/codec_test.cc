// The codec layer: the own 8RGB scheme, scheme look-up and its message,
// read-only codecs, key-frame spacing, fields and destruction.
#include "movie/media/codec.h"
#include "movie/model/errors.h"
#include "platform/compress/compress.h"
#include "platform/compress/mpeg_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a writable codec, as no movie is passed. A failure is reported with the error detail but
// does not end the test, so callers must check the result for null before using it.
mvCodec *MakeCodec(const char *name, int w, int h, int distance = 5, int interlacing = 0,
              int packing = 1001)
{
    mvCodec *c = nullptr;
    EXPECT_EQ(0, __mvCD_Create(nullptr, name, w, h, 24, 15.0f, 0.75f, 0.5f, 0, distance, packing,
                               interlacing, 1101, &c))
        << name << ": " << __mvErrorDetail;
    return c;
}

TEST(Codec, EightBitRgbQuantisesAndExpands)
{
    mvCodec *c = MakeCodec("8RGB", 2, 1);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(MV_CODEC_8RGB, c->kind);
    int32_t n = 0;
    ASSERT_EQ(0, __mvCD_BufferSize(c, &n));
    // One byte per pixel: 2 x 1 gives 2, which is also the smallest capacity the compress call
    // below accepts.
    EXPECT_EQ(2, n);
    // Bytes X, B, G, R: white and R 0x80 G 0 B 0.
    Bytes frame = {0, 255, 255, 255, 0, 0, 0, 0x80}, packed(2), out(8);
    int32_t size = 0;
    int key = 0;
    ASSERT_EQ(0, __mvCD_Compress(c, &size, &key, frame.data(), 2, packed.data()));
    EXPECT_EQ(2, size);
    EXPECT_EQ(1, key);
    // White fills all eight bits. In the second pixel only the top bit of red survives, giving
    // 0x80.
    EXPECT_EQ((Bytes{0xFF, 0x80}), packed);
    ASSERT_EQ(0, __mvCD_Decompress(c, size, packed.data(), out.data()));
    // Red comes back as 146, not 128: its three bits, 100, are repeated to fill the byte. The
    // unused first byte comes back as 0.
    EXPECT_EQ((Bytes{0, 255, 255, 255, 0, 0, 0, 146}), out);
    EXPECT_EQ(0, __mvCD_Destroy(c));
}

TEST(Codec, UnknownSchemesFailWithTheirName)
{
    // The trailing space in the last name shows that "8RGB" is matched exactly.
    for (const char *name : {"Indeo Video", "Sorenson", "8RGB "}) {
        mvCodec *c = nullptr;
        // Clears the error number so that a value left by the previous name can't satisfy the
        // check.
        mvClearErrno();
        EXPECT_EQ(-1, __mvCD_Create(nullptr, name, 4, 4, 24, 15.0f, 0.5f, 0.5f, 0, 5, 1001, 0,
                                    1101, &c));
        EXPECT_EQ(nullptr, c);
        EXPECT_EQ(MV_ERR_COMPRESSION, mvGetErrno());
        EXPECT_EQ(std::string("Unsupported compression scheme: ") + name + "\n", __mvErrorDetail);
    }
    // A scheme that is known but only decodes fails to open its compressor.
    mvCodec *c = nullptr;
    EXPECT_EQ(-1, __mvCD_Create(nullptr, "Apple Video", 4, 4, 24, 15.0f, 0.5f, 0.5f, 0, 5, 1001,
                                0, 1101, &c));
    EXPECT_EQ(MV_ERR_COMPRESSION, mvGetErrno());
    // Here the text comes from the library through the layer's error handler, not from the codec's
    // own "Unsupported" message.
    EXPECT_NE(std::string::npos, std::string(__mvErrorDetail).find("Apple Video"));
}

TEST(Codec, KeyFramesComeEveryDistancePlusOne)
{
    // Distance 0 makes every frame a key frame, 2 gives frames 0, 3, 6, 9, 12, and 5 gives 0, 6,
    // 12.
    for (int distance : {0, 2, 5}) {
        mvCodec *c = MakeCodec("Apple Animation", 8, 4, distance);
        ASSERT_NE(nullptr, c);
        int32_t cap;
        ASSERT_EQ(0, __mvCD_BufferSize(c, &cap));
        Bytes frame(8 * 4 * 4, 0x40), out((size_t)cap);
        std::vector<int> keys;
        for (int f = 0; f < 13; f++) {
            int32_t size;
            int key;
            // Flips one more byte in each round, so no two successive frames are equal.
            frame[(size_t)f] ^= 0xFF;
            ASSERT_EQ(0, __mvCD_Compress(c, &size, &key, frame.data(), cap, out.data()));
            if (key)
                keys.push_back(f);
        }
        std::vector<int> want;
        for (int f = 0; f < 13; f += distance + 1)
            want.push_back(f);
        EXPECT_EQ(want, keys) << "distance " << distance;
        __mvCD_Destroy(c);
    }
}

TEST(Codec, InterlacedCodecsWorkOnFieldsOfHalfTheHeight)
{
    mvCodec *c = MakeCodec("RLE", 4, 241, 5, 1);
    ASSERT_NE(nullptr, c);
    // 241 rows halve to 120, and both handles must agree or the fields would not fit together.
    EXPECT_EQ(120, clGetParam(c->decompressor, CL_HEIGHT));
    EXPECT_EQ(120, clGetParam(c->compressor, CL_HEIGHT));
    int32_t cap;
    ASSERT_EQ(0, __mvCD_BufferSize(c, &cap));
    Bytes frame((size_t)c->frameBytes), packed((size_t)cap), out((size_t)c->frameBytes, 0xEE);
    // A row is 4 pixels of 4 bytes, so i / 16 is the row number. Rows that came back in the wrong
    // place would differ from the source.
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (unsigned char)(i / 16);
    int32_t size;
    int key;
    ASSERT_EQ(0, __mvCD_Compress(c, &size, &key, frame.data(), cap, packed.data()));
    ASSERT_EQ(0, __mvCD_Decompress(c, size, packed.data(), out.data()));
    // Two fields of 120 rows come back; the odd last row is not coded.
    size_t fields = 4 * 240 * 4;
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + (long)fields), Bytes(out.begin(), out.begin() + (long)fields));
    // The first byte of row 240 still holds the fill value, so decoding stopped after 2 x 120
    // rows.
    EXPECT_EQ(0xEE, out[fields]);
    __mvCD_Destroy(c);
}

TEST(Codec, GreyTracksDecodeOneBytePerPixel)
{
    mvCodec *c = MakeCodec("MVC1", 3, 2, 5, 0, 1005);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1005, __mvCD_DeliveredPacking(c));
    int32_t cap;
    ASSERT_EQ(0, __mvCD_BufferSize(c, &cap));
    // Six bytes are the whole 3 x 2 picture. The four extra bytes in out would be overwritten if
    // the codec delivered four bytes per pixel.
    Bytes grey = {1, 2, 3, 4, 5, 6}, packed((size_t)cap), out(6 + 4, 0xEE);
    int32_t size;
    int key;
    ASSERT_EQ(0, __mvCD_Compress(c, &size, &key, grey.data(), cap, packed.data()));
    ASSERT_EQ(0, __mvCD_Decompress(c, size, packed.data(), out.data()));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE}), out);
    __mvCD_Destroy(c);
}

TEST(Codec, CompressedFramesNeverExceedTheCapacityGiven)
{
    mvCodec *c = MakeCodec("RLE", 16, 16);
    ASSERT_NE(nullptr, c);
    Bytes frame((size_t)c->frameBytes);
    // Steps of 37 make neighbouring pixels differ, so run-length coding finds no runs and the 1024
    // bytes can't shrink to 64.
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (unsigned char)(i * 37);
    // The eight bytes past the stated capacity act as a guard zone and are checked after the
    // failed call.
    Bytes out(64 + 8, 0xEE);
    int32_t size;
    int key;
    EXPECT_EQ(-1, __mvCD_Compress(c, &size, &key, frame.data(), 64, out.data()));
    EXPECT_EQ(MV_ERR_COMPRESSION, mvGetErrno());
    for (size_t i = 64; i < out.size(); i++)
        EXPECT_EQ(0xEE, out[i]);
    __mvCD_Destroy(c);
}

// The MPEG-1 wrappers as the file tracks drive them: ask where the data
// is wanted, read it from the file in one or two pieces around the ring's
// wrap, load, decompress, until a frame (or run of samples) is finished.
struct Feeder {
    const Bytes &file;
    bool video;
    int rounds = 0;

    // One feeding step: asks for the wanted range, copies it from the file into the ring and
    // reports how much was loaded. Decompressing is left to the caller.
    int Pull(mvCodec *c)
    {
        int32_t offset, wanted, freeBytes;
        void *wpos, *start;
        int rc = video ? __mvCD_MPEG1Video_QueryData(c, &offset, &wanted, &wpos, &start, &freeBytes)
                       : __mvCD_MPEG1Audio_QueryData(c, &offset, &wanted, &wpos, &start, &freeBytes);
        if (rc != 0)
            return rc;
        // Cuts the request at the end of the file; an offset at or past the end leaves nothing to
        // read.
        if ((size_t)offset + (size_t)wanted > file.size())
            wanted = offset < (int32_t)file.size() ? (int32_t)file.size() - offset : 0;
        // Having nothing to load is not an error. The caller still decompresses, which lets the
        // decoder use up what it holds and report the end of the stream.
        if (wanted <= 0)
            return 0;
        // What does not fit at the write position goes to the start of the ring. If everything
        // fits, the second copy has length zero.
        int32_t first = std::min(wanted, freeBytes);
        memcpy(wpos, file.data() + offset, (size_t)first);
        memcpy(start, file.data() + offset + first, (size_t)(wanted - first));
        return video ? __mvCD_MPEG1Video_LoadData(c, wanted) : __mvCD_MPEG1Audio_LoadData(c, wanted);
    }
};

TEST(Codec, Mpeg1WrappersPullFramesAndSamplesFromTheFile)
{
    mpegtest::Fixtures &fx = mpegtest::Fixtures::Get();
    const Bytes &file = fx.File("m.mpg");
    const Bytes &frames = fx.Frames("m.mpg");
    const Bytes &samples = fx.Samples("m.mpg");
    // The fixtures depend on ffmpeg, so a machine that can't make them skips the test and does not
    // fail it.
    if (file.empty() || frames.empty() || samples.empty())
        GTEST_SKIP() << "ffmpeg could not make the stream";

    mvCodec *v = MakeCodec("MPEG-1 Video", 352, 240);
    ASSERT_NE(nullptr, v);
    int32_t n = 0;
    ASSERT_EQ(0, __mvCD_MPEG1Video_GetHeaderSize(v, &n));
    EXPECT_GE(n, 256 * 1024);
    // The size asked for is a maximum; a shorter file is passed whole, so the read stays within
    // it.
    ASSERT_EQ(0, __mvCD_MPEG1Video_ReadHeader(v, std::min(n, (int32_t)file.size()), file.data()));
    Feeder fv{file, true};
    Bytes out((size_t)352 * 240 * 4);
    size_t size = out.size();
    // Runs forward through 0, 1, 2, jumps ahead to 9 and then goes back to 4, so stepping and
    // seeking in both directions are covered on one decoder.
    for (int f : {0, 1, 2, 9, 4}) {
        ASSERT_EQ(0, __mvCD_MPEG1Video_SetMode(v, f == 9 ? 0 : 1));
        ASSERT_EQ(0, __mvCD_MPEG1Video_SetFrame(v, f));
        int32_t type = 0, finished = 0, end = 0, reached = 0;
        // The limit of 1000 rounds turns a decoder that makes no progress into a failed check
        // instead of an endless loop.
        for (int round = 0; round < 1000 && !finished && !end; round++) {
            ASSERT_EQ(0, fv.Pull(v));
            ASSERT_EQ(0, __mvCD_MPEG1Video_Decompress(v, out.data(), &type, &finished, &end, &reached));
        }
        ASSERT_EQ(1, finished) << f;
        // The number reported lies past the frame just delivered, so it must be greater than f.
        EXPECT_GT(reached, f);
        int worst = 0;
        // Decoded rows are compared in reverse order with the reference: row 239 of the output
        // belongs to row 0 there. The first byte of each pixel is unused and skipped.
        for (int y = 0; y < 240; y++)
            for (size_t i = 0; i < 352 * 4; i++)
                if (i % 4)
                    worst = std::max(worst, std::abs(out[(size_t)(239 - y) * 352 * 4 + i] -
                                                     frames[(size_t)f * size + (size_t)y * 352 * 4 + i]));
        // A difference of one step per colour value is allowed, as two decoders may round
        // differently.
        EXPECT_LE(worst, 1) << f;
    }
    ASSERT_EQ(0, __mvCD_MPEG1Video_SetMode(v, 2));
    ASSERT_EQ(0, __mvCD_MPEG1Video_SetFrame(v, 0));
    EXPECT_EQ(1, __mvCD_MPEG1Video_GetFrameType(v));
    EXPECT_GE(__mvCD_MPEG1Video_GetTimeEstimate(v), 1);
    EXPECT_EQ(0, __mvCD_Destroy(v));

    // Sound has no picture size, but __mvCD_Create refuses zero, so 1 x 1 is passed.
    mvCodec *a = MakeCodec("MPEG-1 Audio", 1, 1);
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(0, __mvCD_MPEG1Audio_GetHeaderSize(a, &n));
    ASSERT_EQ(0, __mvCD_MPEG1Audio_ReadHeader(a, std::min(n, (int32_t)file.size()), file.data()));
    ASSERT_EQ(0, __mvCD_MPEG1Audio_SetBandwidth(a, 2));
    Feeder fa{file, false};
    std::vector<int16_t> pcm(3000 * 2);
    // The same run length goes to SetFrames and to the decompress calls, and pcm has room for 3000
    // frames of two samples.
    ASSERT_EQ(0, __mvCD_MPEG1Audio_SetFrames(a, 10000, 3000));
    int32_t finished = 0, end = 0, reached = 0;
    for (int round = 0; round < 1000 && !finished && !end; round++) {
        ASSERT_EQ(0, fa.Pull(a));
        ASSERT_EQ(0, __mvCD_MPEG1Audio_Decompress(a, 3000, pcm.data(), &finished, &end, &reached));
    }
    ASSERT_EQ(1, finished);
    // 10000 + 3000: the position reported is the one just after the run.
    EXPECT_EQ(13000, reached);
    // The reference holds two interleaved samples per frame, so frame 10000 starts at sample
    // 20000.
    const int16_t *want = reinterpret_cast<const int16_t *>(samples.data()) + 10000 * 2;
    for (size_t i = 0; i < pcm.size(); i++)
        ASSERT_LE(std::abs(pcm[i] - want[i]), 1) << i;
    EXPECT_EQ(0, __mvCD_Destroy(a));
}

}  // namespace

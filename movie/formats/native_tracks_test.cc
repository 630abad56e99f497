// Native and OMF Interchange movies read and written through the real image
// and audio tracks: frames and samples come back as they went in, sound
// stored big-endian and handed out in host order.
#include "movie/formats/file_formats.h"
#include "movie/formats/format_test_support.h"
#include "movie/formats/omfi.h"
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/model_test_support.h"
#include "okds/okbytes.h"
#include "okds/tool_testing.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace movietest;

namespace {

using Bytes = std::vector<unsigned char>;

// Byte i is i * 7 + seed, cut to 8 bits, so seed 20 gives 20, 27, 34 and so on. The pattern
// repeats only after 256 bytes, and seeds that differ by one differ in each byte, so data taken
// from the wrong chunk, frame or offset does not match. The fixture files hold the same formula: a
// change here breaks the comparison with them.
Bytes Seeded(size_t n, int seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (unsigned char)((i * 7 + (size_t)seed) & 0xFF);
    return b;
}

// 16-bit big-endian samples as the host holds them.
std::vector<int16_t> HostSamples(const Bytes &bigEndian)
{
    // Two bytes make one sample; an odd last byte would be dropped.
    std::vector<int16_t> out(bigEndian.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (int16_t)okGetBE16(&bigEndian[2 * i]);
    return out;
}

// Reads count frames in one call. frameSize must be the track's bytes per frame, since the buffer
// length passed on is computed from it. A failed read is reported but does not stop the test: the
// buffer is still returned, zero-filled where nothing was written.
Bytes Frames(mvTrack t, int first, int count, size_t frameSize)
{
    Bytes out(frameSize * (size_t)count);
    EXPECT_EQ(0, mvReadFrames(t, first, count, (int64_t)out.size(), out.data()))
        << mvGetErrno() << " " << __mvErrorDetail;
    return out;
}

// For sound, a frame is one sample of each channel: first and count are in frames, the result
// holds count * channels samples, and the length passed to the read is in bytes, two per sample.
std::vector<int16_t> Samples(mvTrack t, int first, int count, int channels)
{
    std::vector<int16_t> out((size_t)count * (size_t)channels);
    EXPECT_EQ(0, mvReadFrames(t, first, count, (int64_t)(out.size() * 2), out.data()))
        << mvGetErrno() << " " << __mvErrorDetail;
    return out;
}

// djpeg's pixels of a JPEG file (the PPM without its header), or empty.
Bytes DjpegPixels(const std::string &jpeg)
{
    TempPath out("native-djpeg");
    std::string outPath = out.path;
    // An empty result is how the caller learns that the tool did not run, and skips its test.
    if (RunTool({"djpeg", "-pnm", "-outfile", outPath, jpeg}) != 0)
        return {};
    Bytes ppm = ReadFile(outPath);
    // "P6\n64 24\n255\n": three header lines.
    size_t at = 0;
    // The increment runs after a newline is counted, so the loop ends on the first byte behind the
    // third one: 3 + 6 + 4 = 13 for the header above. With fewer than three newlines it ends at
    // the file's end and no pixels are returned.
    for (int lines = 0; lines < 3 && at < ppm.size(); at++)
        lines += ppm[at] == '\n';
    return Bytes(ppm.begin() + (long)at, ppm.end());
}

class NativeTracks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The real media, ahead of any test medium of this process.
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        // Error numbers printed by a failing check should come from this test, not from an earlier
        // one in the same process.
        mvClearErrno();
    }
};

TEST_F(NativeTracks, FixturesReadFramesAndSamples)
{
    struct {
        const char *file;
        int audioFrames;   // per chunk
        int audioStride;   // bytes from one chunk's start to the next
        int imageOffset;   // of frame 0 from the first chunk
        // Sound chunk i was filled with seed audioSeed + i, and frame f with imageSeed + f.
        int audioSeed, imageSeed, imageFrames;
    } cases[] = {
        // Version 3: 2 sound chunks of 400 bytes, then 3 frames of 128.
        {"v3.mov", 100, 400, 800, 1, 10, 3},
        // Versions 1 and 2: sound and frame interleaved, 4000 + 128 bytes.
        {"v1.mov", 500, 4128, 4000, 20, 30, 2},
        {"v2.mov", 1000, 4128, 4000, 20, 30, 2},
    };
    for (auto c : cases) {
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(FormatFixture(c.file).c_str(), O_RDONLY, &m)) << c.file << mvGetErrno();
        mvTrack audio = FindTrack(m, MV_MEDIUM_AUDIO), image = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_TRUE(audio && image) << c.file;
        ASSERT_EQ(2 * c.audioFrames, mvGetTrackLength(audio)) << c.file;
        ASSERT_EQ(c.imageFrames, mvGetTrackLength(image)) << c.file;
        EXPECT_EQ(1001, mvGetImagePacking(image));

        std::vector<int16_t> want;
        // The two old versions have 4000-byte sound chunks and a stride of 4128; version 3 has a
        // stride of exactly 400.
        bool old = c.audioStride > 400;
        for (int i = 0; i < 2; i++) {
            Bytes chunk = Seeded(old ? 4000 : 400, c.audioSeed + i);
            // Four bytes a frame (stereo, 16 bits). For v1 this keeps 500 * 4 = 2000 of the 4000
            // bytes, so only the first half of each chunk is expected to play; for v2 and v3 it
            // keeps the whole chunk.
            chunk.resize((size_t)c.audioFrames * 4);
            std::vector<int16_t> s = HostSamples(chunk);
            want.insert(want.end(), s.begin(), s.end());
        }
        EXPECT_EQ(want, Samples(audio, 0, 2 * c.audioFrames, 2)) << c.file;
        // A read across the chunk boundary.
        std::vector<int16_t> across = Samples(audio, c.audioFrames - 3, 6, 2);
        // Two samples a frame: for v3 the read starts at frame 97, sample 194, and its twelve
        // samples run to 205, with the second chunk starting at 200.
        EXPECT_TRUE(std::equal(across.begin(), across.end(),
                               want.begin() + 2 * (c.audioFrames - 3)))
            << c.file;

        for (int f = 0; f < c.imageFrames; f++)
            EXPECT_EQ(Seeded(128, c.imageSeed + f), Frames(image, f, 1, 128))
                << c.file << " frame " << f;
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// A version-3 movie made through the public calls with an image track of
// the given scheme and a stereo 16-bit sound track.
struct Made {
    TempPath file{"native-real"};
    std::vector<Bytes> frames;
    // Interleaved, two values a frame, in host order.
    std::vector<int16_t> samples;
};

// Returns void because the fatal assertions need it. They leave only this function, so a caller
// has to ask HasFatalFailure() before it uses the movie.
void MakeMovie(Made &made, const char *scheme, int width, int height, int frames)
{
    Params p;
    ASSERT_EQ(0, mvSetMovieDefaults(p, MV_FORMAT_XEL3));
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvCreateFile(made.file.c_str(), p, nullptr, &m)) << mvGetErrno();
    Params ip;
    dmSetImageDefaults(ip, width, height, 1001);
    dmParamsSetFloat(ip, "DM_IMAGE_RATE", 15.0);
    dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", scheme);
    dmParamsSetFloat(ip, "DM_IMAGE_QUALITY_SPATIAL", 1.0);
    dmParamsSetFloat(ip, "DM_IMAGE_QUALITY_TEMPORAL", 1.0);
    mvTrack image = nullptr, audio = nullptr;
    ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &image))
        << mvGetErrno() << " " << __mvErrorDetail;
    Params ap;
    dmSetAudioDefaults(ap, 16, 8000.0, 2);
    ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, ap, nullptr, &audio)) << mvGetErrno();

    size_t frameSize = (size_t)width * (size_t)height * 4;
    for (int f = 0; f < frames; f++) {
        // Smooth colour ramps, alpha left 0, so lossy schemes stay close.
        Bytes frame(frameSize);
        for (size_t i = 0; i < frameSize; i += 4) {
            size_t x = (i / 4) % (size_t)width, y = (i / 4) / (size_t)width;
            // At 16 by 8 and three frames nothing wraps: this byte reaches at most 15 * 4 + 2 * 8
            // = 76. A larger picture could pass 255 and put hard edges into the ramp, which a
            // lossy scheme would blur beyond the tolerance.
            frame[i + 1] = (unsigned char)(x * 4 + (size_t)f * 8);
            frame[i + 2] = (unsigned char)(y * 4);
            frame[i + 3] = (unsigned char)(128 + (size_t)f * 10);
        }
        made.frames.push_back(frame);
        ASSERT_EQ(0, mvInsertFrames(image, f, 1, (int64_t)frameSize, frame.data()))
            << mvGetErrno() << " " << __mvErrorDetail;
    }
    // 600 stereo frames. From i = 996 the value passes 32767 and the cast wraps it to negative, so
    // both signs and the jump between them are covered.
    for (int i = 0; i < 2 * 600; i++)
        made.samples.push_back((int16_t)(i * 53 - 20000));
    // Two inserts: two chunks.
    ASSERT_EQ(0, mvInsertFrames(audio, 0, 400, 1600, made.samples.data())) << mvGetErrno();
    // The data pointer advances in samples, 400 frames * 2 channels = 800, while the length is in
    // bytes, 200 frames * 4 = 800.
    ASSERT_EQ(0, mvInsertFrames(audio, 400, 200, 800, made.samples.data() + 800)) << mvGetErrno();
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
}

TEST_F(NativeTracks, WrittenMoviesReadBackFramesAndSamples)
{
    struct {
        const char *scheme;
        // Zero demands an exact round trip; only JPEG is allowed to lose something.
        int maxDifference;  // per channel byte, alpha aside
    } cases[] = {{"Uncompressed Video", 0}, {"RLE24", 0}, {"MVC2", 0}, {"JPEG", 24}};
    for (auto c : cases) {
        Made made;
        MakeMovie(made, c.scheme, 16, 8, 3);
        if (HasFatalFailure())
            return;
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(made.file.c_str(), O_RDONLY, &m)) << c.scheme << mvGetErrno();
        EXPECT_EQ(MV_FORMAT_XEL3, mvGetFileFormat(m));
        mvTrack image = FindTrack(m, MV_MEDIUM_IMAGE), audio = FindTrack(m, MV_MEDIUM_AUDIO);
        ASSERT_TRUE(image && audio) << c.scheme;
        // The version 3 writer stores "Uncompressed Video" and "JPEG" as number codes and the
        // reader turns them back. RLE24 and MVC2 have no code and travel as their own names, so
        // both ways are tested.
        EXPECT_STREQ(c.scheme, mvGetImageCompression(image));
        ASSERT_EQ(3, mvGetTrackLength(image)) << c.scheme;
        ASSERT_EQ(600, mvGetTrackLength(audio)) << c.scheme;

        // Sound: host order out, big-endian in the file.
        EXPECT_EQ(made.samples, Samples(audio, 0, 600, 2)) << c.scheme;
        mvDirList *dl = __mvT_DirList(audio);
        // The reader puts this mark on the track's data parameters after adding it; the samples
        // above come back in host order although the entry says big-endian.
        EXPECT_EQ(1, dmParamsGetEnum(__mvDL_GetDataParamsByIndex(dl, 0), "MV_AUDIO_BYTE_ORDER"));
        int64_t offset = 0;
        int32_t size = 0;
        ASSERT_EQ(0, __mvDL_DirEntry(dl, 0, &offset, &size, nullptr, nullptr));
        // Looks at the raw file, past the library: if writing and reading both forgot to swap, the
        // comparison above would still pass. The first sample, -20000, must lie there as the bytes
        // B1 E0.
        Bytes file = ReadFile(made.file.path);
        ASSERT_LE(offset + 4, (int64_t)file.size());
        EXPECT_EQ((uint16_t)made.samples[0], okGetBE16(&file[(size_t)offset]));
        EXPECT_EQ((uint16_t)made.samples[1], okGetBE16(&file[(size_t)offset + 2]));

        for (int f = 0; f < 3; f++) {
            Bytes back = Frames(image, f, 1, 16 * 8 * 4);
            int worst = 0;
            // Byte 0 of each pixel is alpha and is left out.
            for (size_t i = 0; i < back.size(); i++)
                if (i % 4 != 0)
                    worst = std::max(worst, std::abs(back[i] - made.frames[(size_t)f][i]));
            EXPECT_LE(worst, c.maxDifference) << c.scheme << " frame " << f;
        }
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

TEST_F(NativeTracks, OldVersionSavedKeepsFramesAndSamples)
{
    TempPath file("native-v1-real");
    // Works on a copy, because saving rewrites the file.
    WriteFile(file.path, ReadFile(FormatFixture("v1.mov")));
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m));
    mvTrack audio = FindTrack(m, MV_MEDIUM_AUDIO), image = FindTrack(m, MV_MEDIUM_IMAGE);
    std::vector<int16_t> samples = Samples(audio, 0, mvGetTrackLength(audio), 2);
    Bytes frames = Frames(image, 0, 2, 128);
    // A frame and some sound added before saving.
    Bytes extra = Seeded(128, 99);
    ASSERT_EQ(0, mvInsertFrames(image, 2, 1, 128, extra.data())) << mvGetErrno();
    // The two bytes of 0x1234 differ, so a missed swap would show as 0x3412.
    std::vector<int16_t> more(2 * 50, 0x1234);
    ASSERT_EQ(0, mvInsertFrames(audio, mvGetTrackLength(audio), 50, 200, more.data()))
        << mvGetErrno();
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m));
    // Closing the changed version 1 movie saved it as version 3.
    EXPECT_EQ(MV_FORMAT_XEL3, mvGetFileFormat(m));
    // The earlier track handles belonged to the movie just closed, so they are looked up again.
    audio = FindTrack(m, MV_MEDIUM_AUDIO);
    image = FindTrack(m, MV_MEDIUM_IMAGE);
    ASSERT_EQ((int)samples.size() / 2 + 50, mvGetTrackLength(audio));
    ASSERT_EQ(3, mvGetTrackLength(image));
    samples.insert(samples.end(), more.begin(), more.end());
    EXPECT_EQ(samples, Samples(audio, 0, mvGetTrackLength(audio), 2));
    frames.insert(frames.end(), extra.begin(), extra.end());
    EXPECT_EQ(frames, Frames(image, 0, 3, 128));
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(NativeTracks, OmfiFramesDecodeThroughTheImageTrack)
{
    _mvOMFI_SetPluginPath(MOVIE_OMFI_DOUBLE);
    TempPath file("omfi-real");
    // RGB: 3 bytes per pixel in the container, 4 through the track.
    Bytes rgb(64 * 24 * 4);
    // Alpha is 0 here because the container does not store it; another value could not come back.
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = i % 4 == 0 ? 0 : (unsigned char)(i * 13);
    // JPEG: the fixture's own frame, and djpeg's pixels of it.
    Bytes jpeg = ReadFile(FormatFixture("field_a.jpg"));
    Bytes ppm = DjpegPixels(FormatFixture("field_a.jpg"));
    if (ppm.empty())
        GTEST_SKIP() << "djpeg cannot run";
    struct {
        const char *scheme;
        int packing;
        // Also tells the cases apart below, by address.
        const Bytes *frame;
    } cases[] = {{"Uncompressed Video", 1001, &rgb}, {"JPEG", 1008, &jpeg}};
    for (auto c : cases) {
        mvStorage s = nullptr;
        ASSERT_EQ(0, __mvS_CreateWithOMFI(file.c_str(), 2, &s));
        ASSERT_EQ(0, __mvOMFI_CreateTrack(s, c.scheme, 64, 24, 24, 15.0, 1.0, 1.0, 0, 5,
                                          c.packing, 0, 1100));
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(0, __mvS_Write(s, c.frame->data(), c.frame->size())) << c.scheme;
        // The storage is released before the same path is opened as a movie.
        __mvS_Destroy(s);

        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << c.scheme << " " << mvGetErrno();
        mvTrack t = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_NE(nullptr, t);
        ASSERT_EQ(2, mvGetTrackLength(t));
        // Pixels in host form, four bytes each.
        Bytes pixels(64 * 24 * 4);
        for (int f = 0; f < 2; f++) {
            ASSERT_EQ(0, __mvT_ReadRGBXImage(t, f, (int64_t)pixels.size(), pixels.data()))
                << c.scheme << " " << mvGetErrno() << " " << __mvErrorDetail;
            // The uncompressed case is compared through the ordinary frame read, which returns the
            // track's own packing; the JPEG case uses the decoded pixels.
            if (c.frame == &rgb) {
                EXPECT_EQ(rgb, Frames(t, f, 1, rgb.size())) << f;
            } else {
                // Exactly djpeg's pixels of the original file, bottom row
                // first, each as A B G R.
                ASSERT_EQ(64u * 24 * 3, ppm.size());
                size_t diffs = 0;
                for (size_t y = 0; y < 24; y++)
                    for (size_t x = 0; x < 64; x++) {
                        const unsigned char *want = &ppm[(y * 64 + x) * 3];
                        // Flips the rows: the top row, y = 0, is found at row 23, byte 23 * 64 * 4
                        // = 5888.
                        const unsigned char *got = &pixels[((23 - y) * 64 + x) * 4];
                        // Counts differing pixels, so a bad decode gives one failure with a number
                        // instead of up to 1536 of them.
                        diffs += got[3] != want[0] || got[2] != want[1] || got[1] != want[2];
                    }
                EXPECT_EQ(0u, diffs) << f;
            }
        }
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
    // The path is a process-wide setting, put back for the tests that follow.
    _mvOMFI_SetPluginPath(nullptr);
}

}  // namespace

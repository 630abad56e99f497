// QuickTime reader: files made by ffmpeg (testdata/qt/make_movies.sh), as
// made (refused) and patched into classic files (read), their directories
// compared with ffprobe's packets; hand-built atoms for the edge cases.
#include "movie/formats/file_formats.h"
#include "movie/formats/format_test_support.h"
#include "movie/formats/packets_testing.h"
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/test_medium.h"
#include "okds/okbytes.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

using namespace movietest;

namespace {

std::string QtFixture(const char *name)
{
    return FormatFixture(std::string("qt/") + name);
}

class QuickTimeFormat : public ::testing::Test {
protected:
    TestMedium testMedium;
    void SetUp() override
    {
        // An error left over from an earlier test would otherwise be read as one raised here;
        // several cases below expect mvGetErrno() to be 0 after a successful open.
        mvClearErrno();
    }
};

TEST_F(QuickTimeFormat, ModernFilesAreRefused)
{
    struct {
        const char *file;
        const char *why;
    } cases[] = {
        {"a32.mov", "starts with ftyp"},
        {"a32-ftyp-only.mov", "url data reference"},
        {"twos-long-description.mov", "sound description longer than version 0"},
    };
    for (auto c : cases) {
        // Starts null so that the last check of the loop shows a refused open leaves the caller
        // with no movie handle.
        mvMovie m = nullptr;
        // Cleared for each case: all of them expect the same code, so a stale one from the case
        // before would hide an open that fails without setting an error.
        mvClearErrno();
        EXPECT_EQ(-1, mvOpenFile(QtFixture(c.file).c_str(), O_RDONLY, &m)) << c.why;
        EXPECT_EQ(MV_ERR_NOT_MOVIE, mvGetErrno()) << c.why;
        EXPECT_EQ(nullptr, m);
    }
}

// ffprobe acts as an independent reader: its packet list must equal the track's directory entry
// for entry. The fixed values after that comparison (rate, size, length) are properties of the
// fixtures and have to change with them.
TEST_F(QuickTimeFormat, ClassicFilesGiveFfprobesPackets)
{
    struct {
        const char *file;
        mvMedium medium;
        const char *scheme;     // image compression, or nullptr for sound
        int packing;
    } cases[] = {
        {"a32-classic.mov", MV_MEDIUM_IMAGE, "Uncompressed Video", 1090},
        {"rgb24-classic.mov", MV_MEDIUM_IMAGE, "Uncompressed Video", 1090},
        {"qtrle-classic.mov", MV_MEDIUM_IMAGE, "Apple Animation", 1090},
        {"twos-classic.mov", MV_MEDIUM_AUDIO, nullptr, 0},
    };
    for (auto c : cases) {
        std::string file = QtFixture(c.file);
        std::vector<Packet> expected = FfprobePackets(file);
        // An empty list is taken to mean that the tool is unavailable. The skip leaves the whole
        // test, so the remaining cases do not run either.
        if (expected.empty())
            GTEST_SKIP() << "ffprobe cannot run";
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << c.file << " " << mvGetErrno();
        EXPECT_EQ(MV_FORMAT_QT, mvGetFileFormat(m));
        ASSERT_EQ(1, mvGetNumTracks(m)) << c.file;
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvFindTrackByMedium(m, c.medium, &t)) << c.file;
        std::vector<Packet> got = DirectoryPackets(t);
        if (c.medium == MV_MEDIUM_AUDIO) {
            // ffprobe cuts a sound chunk into packets; the directory keeps
            // one entry per chunk.
            std::vector<Packet> chunks;
            for (const Packet &p : expected) {
                // A packet that starts at the byte where the last one ends belongs to the same
                // chunk: packets at 100 (size 40) and 140 (size 20) become one at 100 of size 60.
                // Only the size grows; the other fields stay those of the first packet. Separate
                // chunks are told apart by the gap between them in the file.
                if (!chunks.empty() && chunks.back().pos + chunks.back().size == p.pos)
                    chunks.back().size += p.size;
                else
                    chunks.push_back(p);
            }
            expected = chunks;
        }
        EXPECT_EQ(expected, got) << c.file;
        if (c.scheme) {
            EXPECT_STREQ(c.scheme, mvGetImageCompression(t)) << c.file;
            EXPECT_EQ(c.packing, mvGetImagePacking(t)) << c.file;
            EXPECT_EQ(32, mvGetImageWidth(t));
            EXPECT_EQ(24, mvGetImageHeight(t));
            EXPECT_EQ(12.0, mvGetImageRate(t));
            EXPECT_EQ(32, mvGetTrackDisplayWidth(t));
            EXPECT_EQ(4, mvGetTrackLength(t));
        } else {
            EXPECT_EQ(8000.0, mvGetAudioRate(t));
            EXPECT_EQ(16, mvGetAudioWidth(t));
            EXPECT_EQ(1, mvGetAudioChannels(t));
            EXPECT_EQ(401, mvGetAudioFormat(t));
            EXPECT_EQ(1, dmParamsGetEnum(__mvDL_GetDataParamsByIndex(__mvT_DirList(t), 0),
                                         "MV_AUDIO_BYTE_ORDER"));
            EXPECT_EQ(4000, mvGetTrackLength(t));
        }
        EXPECT_EQ(1, mvGetTrackEnable(t));
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// ffmpeg's decoding of a file's video as 3-byte R,G,B pixels, top row
// first, or empty.
std::vector<unsigned char> DecodedRgb(const std::string &file)
{
    // Declared first so that it outlives the ReadFile call in the return expression.
    TempPath out("qt-decoded");
    std::string outArg = out.path;
    // The output has no headers or row padding, so frame f starts at byte width x height x 3 x f.
    // A nonzero exit status gives the empty vector that the caller turns into a skip.
    return RunTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-f", "rawvideo", "-pix_fmt",
                    "rgb24", outArg}) == 0
               ? ReadFile(outArg)
               : std::vector<unsigned char>{};
}

TEST_F(QuickTimeFormat, RawFramesReadAsFfmpegDecodesThem)
{
    // The real image medium (frames as a caller reads them), for this test
    // only.
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    struct {
        const char *file;
        int width, height, frames, depth;
        const char *pictures;   // the frames as made, where ffmpeg misreads the file
    } cases[] = {
        {"a32-classic.mov", 32, 24, 4, 32, nullptr},
        {"rgb24-classic.mov", 32, 24, 4, 24, nullptr},
        // Rows of 93 bytes stored as 94, which ffmpeg writes but reads
        // back as 93: its frames as made are the reference.
        {"rgb24-odd-classic.mov", 31, 5, 3, 24, "rgb24-odd.rgb"},
        // One pixel a row: 3 bytes and one of padding, as many as one
        // 4-byte pixel; the depth tells them apart.
        {"rgb24-narrow-classic.mov", 1, 5, 3, 24, nullptr},
    };
    for (auto c : cases) {
        std::string file = QtFixture(c.file);
        // Both sources have the same layout, frames of R,G,B back to back, so the comparison below
        // does not care which one was used.
        std::vector<unsigned char> decoded = c.pictures ? ReadFile(QtFixture(c.pictures)) : DecodedRgb(file);
        if (decoded.empty())
            GTEST_SKIP() << "ffmpeg cannot run";
        size_t pixels = (size_t)c.width * (size_t)c.height;
        // Must hold before the loop, which cuts `decoded` by frame number without further bounds
        // checks. For 32 x 24 and 4 frames: 768 x 3 x 4 = 9216 bytes.
        ASSERT_EQ(pixels * 3 * (size_t)c.frames, decoded.size()) << c.file;
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << c.file << " " << mvGetErrno();
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t)) << c.file;
        EXPECT_EQ(1090, mvGetImagePacking(t)) << c.file;
        EXPECT_EQ(c.depth, dmParamsGetInt(__mvT_GetParams(t), "MV_IMAGE_CSIZE")) << c.file;
        ASSERT_EQ(c.frames, mvGetTrackLength(t)) << c.file;
        for (int f = 0; f < c.frames; f++) {
            // The buffer has 4 bytes a pixel for depth 24 as well, since frames are handed over as
            // 4-byte pixels. The 0xEE fill makes bytes that the read leaves untouched show up as
            // differences, or as a nonzero X byte.
            std::vector<unsigned char> frame(pixels * 4, 0xEE);
            ASSERT_EQ(0, mvReadFrames(t, f, 1, (int64_t)frame.size(), frame.data()))
                << c.file << " " << f << " " << mvGetErrno();
            // Frames come as the library hands them over (bottom row first,
            // X,B,G,R); ffmpeg's are top row first, R,G,B.
            std::vector<unsigned char> rgb, want(decoded.begin() + (long)(pixels * 3 * (size_t)f),
                                                 decoded.begin() + (long)(pixels * 3 * (size_t)(f + 1)));
            // Collects the bits of every X byte in the frame, so one comparison after the loops
            // covers all pixels.
            int x = 0;
            // Walking the rows from the last in memory to the first appends the top row first, the
            // order of ffmpeg's output.
            for (int y = c.height - 1; y >= 0; y--)
                for (int i = 0; i < c.width; i++) {
                    // Rows in the buffer are exactly width x 4 bytes apart, whatever padding the
                    // file's rows have: at width 31, row 4 starts at byte 4 x 31 x 4 = 496.
                    const unsigned char *p = &frame[((size_t)y * (size_t)c.width + (size_t)i) * 4];
                    rgb.insert(rgb.end(), {p[3], p[2], p[1]});
                    x |= p[0];
                }
            // Gives the index of the first differing byte, or want.size() when all agree, so a
            // failure reports one position instead of dumping both frames. `rgb` must be at least
            // as long as `want`; both hold pixels x 3 bytes.
            size_t first = (size_t)(std::mismatch(want.begin(), want.end(), rgb.begin()).first -
                                    want.begin());
            EXPECT_EQ(want.size(), first) << c.file << " frame " << f << ": first difference at byte "
                                          << first;
            // A depth-24 file stores no fourth byte, so the reader has to supply X itself, as 0.
            // At depth 32 the byte is not checked.
            if (c.depth == 24) {
                EXPECT_EQ(0, x) << c.file << " frame " << f;
            }
        }
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// Hand-built files: one "mdat" of 4 frames of 8 bytes, then a "moov".
using Bytes = std::vector<unsigned char>;

// Concatenates, which lets the builders below list an atom's fields in file order. The left
// operand is taken by value, so neither argument is changed.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Atom fields are big-endian: 600 becomes the bytes 00 00 02 58.
Bytes B32(uint32_t v)
{
    Bytes b(4);
    okPutBE32(b.data(), v);
    return b;
}

Bytes B16(uint16_t v)
{
    Bytes b(2);
    okPutBE16(b.data(), v);
    return b;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// The size field counts its own 4 bytes and the type's 4 as well as the body, so an empty body
// gives size 8. `type` must have at least four characters; the terminating null is not written.
Bytes MakeAtom(const char *type, const Bytes &body)
{
    return B32((uint32_t)body.size() + 8) + Bytes(type, type + 4) + body;
}

// The identity transform, 36 bytes: 1.0 is 0x10000 in the 16.16 entries, but 0x40000000 in the
// last one, which is 2.30 fixed point.
Bytes Matrix()
{
    return B32(0x10000) + B32(0) + B32(0) + B32(0) + B32(0x10000) + B32(0) + B32(0) + B32(0) +
           B32(0x40000000);
}

// The defaults describe a file that opens without error, so a test changes just the field it is
// about. The 8-byte samples are far smaller than an 8 x 4 picture of depth 32 (128 bytes); that
// does not matter here, as the tests using this layout open the file but read no frames.
struct MovieLayout {
    const char *format = "raw ";
    uint16_t width = 8, height = 4, depth = 32;
    // Four samples of 50 units at 600 units a second: 12 frames a second, 200 units in all.
    uint32_t movieScale = 600, mediaScale = 600, sampleDuration = 50;
    // 8.8 fixed point, so 256 is 1.0; a negative value stands for sound switched off.
    int16_t volume = 256;
    int drefs = 1;
    // `edits` holds the entry count followed by the entries; left empty, the track gets no edit
    // list at all.
    Bytes trakExtra, moovExtra, edits;
    Bytes stblExtra, minfExtra, mdiaExtra;  // atoms after the usual children
    Bytes stsc;  // entries of the sample-to-chunk table; empty: one run of 4
    Bytes stts;  // entries of the time-to-sample table; empty: 4 of sampleDuration
    int tracks = 1;
    // Offset 8 is the first byte after the "mdat" header, and 4 samples of 8 bytes fill its 32
    // bytes exactly.
    uint32_t sampleSize = 8, chunkOffset = 8;
};

// Atoms are built from the inside out, because a size can be written only once the body is
// complete. No "stss" atom is written, which by the format makes every sample a key frame.
Bytes TrakAtom(const MovieLayout &s, uint32_t id)
{
    // The leading 1 is the flag for an enabled track. Width and height are 16.16 fixed point,
    // hence the shifts by 16.
    Bytes tkhd = B32(1) + Zeros(8) + B32(id) + Zeros(4) + B32(4 * s.sampleDuration) + Zeros(8) +
                 B16(0) + B16(0) + B16(0) + B16(0) + Matrix() + B32(s.width << 16) +
                 B32(s.height << 16);
    // The fixed part of an image description, 78 bytes before the atom header. The first B16(1) is
    // the data reference index, 72 << 16 is 72 dots an inch, the 32 zeros are an empty compressor
    // name, and 0xFFFF means no colour table.
    Bytes desc = Zeros(4) + B16(0) + B16(1) + B16(0) + B16(0) + Bytes{'a', 'p', 'p', 'l'} +
                 B32(512) + B32(1024) + B16(s.width) + B16(s.height) + B32(72 << 16) +
                 B32(72 << 16) + B32(0) + B16(1) + Zeros(32) + B16(s.depth) + B16(0xFFFF);
    // The flag 1 in each "alis" entry says that the media lie in this same file, so no path
    // follows.
    Bytes dref = B32(0) + B32((uint32_t)s.drefs);
    for (int i = 0; i < s.drefs; i++)
        dref = dref + MakeAtom("alis", B32(1));
    // Entry counts of custom tables come from their byte length, 8 a time-to-sample entry and 12 a
    // sample-to-chunk entry, so a case supplies whole entries and no count. The "stsz" and "stco"
    // tables stay at 4 samples of one size in one chunk whatever those tables say, which lets a
    // case make them disagree.
    Bytes stbl = MakeAtom("stsd", B32(0) + B32(1) + MakeAtom(s.format, desc)) +
                 MakeAtom("stts", s.stts.empty() ? B32(0) + B32(1) + B32(4) + B32(s.sampleDuration)
                                             : B32(0) + B32((uint32_t)s.stts.size() / 8) + s.stts) +
                 MakeAtom("stsc", s.stsc.empty() ? B32(0) + B32(1) + B32(1) + B32(4) + B32(1)
                                             : B32(0) + B32((uint32_t)s.stsc.size() / 12) + s.stsc) +
                 MakeAtom("stsz", B32(0) + B32(s.sampleSize) + B32(4)) +
                 MakeAtom("stco", B32(0) + B32(1) + B32(s.chunkOffset)) + s.stblExtra;
    Bytes minf = MakeAtom("vmhd", B32(1) + Zeros(8)) + MakeAtom("dinf", MakeAtom("dref", dref)) +
                 MakeAtom("stbl", stbl) + s.minfExtra;
    Bytes mdia = MakeAtom("mdhd", B32(0) + Zeros(8) + B32(s.mediaScale) + B32(4 * s.sampleDuration) +
                                  B16(0) + B16(0)) +
                 MakeAtom("minf", minf) + s.mdiaExtra;
    Bytes trak = MakeAtom("tkhd", tkhd);
    if (!s.edits.empty())
        trak = trak + MakeAtom("edts", MakeAtom("elst", B32(0) + s.edits));
    return MakeAtom("trak", trak + MakeAtom("mdia", mdia) + s.trakExtra);
}

// The "mdat" atom takes 8 + 32 = 40 bytes, so "moov" starts at 40 and its first child at 48. The
// default chunk offset and the fixed positions in the cut and corruption test rely on this order
// and these sizes.
Bytes LayoutFile(const MovieLayout &s)
{
    // The 24 zeros are the six preview, poster, selection and current time fields. The closing 3
    // is the next track id, above the ids 1 and 2 that a two-track layout uses.
    Bytes mvhd = B32(0) + Zeros(8) + B32(s.movieScale) + B32(200) + B32(0x10000) +
                 B16((uint16_t)s.volume) + B16(0) + Zeros(8) + Matrix() + Zeros(24) + B32(3);
    Bytes moov = MakeAtom("mvhd", mvhd);
    for (int i = 0; i < s.tracks; i++)
        moov = moov + TrakAtom(s, (uint32_t)i + 1);
    return MakeAtom("mdat", Zeros(32)) + MakeAtom("moov", moov + s.moovExtra);
}

TEST_F(QuickTimeFormat, HandBuiltAtomEdgeCases)
{
    // `error` 0 means that the file must open. `detail` is compared only for a refused file and
    // `check` runs only for one that opened; either may be null.
    struct Case {
        const char *what;
        MovieLayout layout;
        int error;
        const char *detail;
        void (*check)(mvMovie m, mvTrack t);
    };
    // Takes a plain function pointer, so the lambdas passed to it cannot capture anything.
    auto withChange = [](void (*change)(MovieLayout &)) {
        MovieLayout s;
        change(s);
        return s;
    };
    Case cases[] = {
        {"empty unknown atoms", withChange([](MovieLayout &s) {
             // A bare 8-byte header with no body, the smallest atom there is.
             s.moovExtra = MakeAtom("junk", {});
             s.trakExtra = MakeAtom("junk", {});
         }),
         0, nullptr, nullptr},
        {"non-empty unknown atom in trak", withChange([](MovieLayout &s) { s.trakExtra = MakeAtom("junk", Zeros(4)); }),
         MV_ERR_NOT_MOVIE, nullptr, nullptr},
        {"unknown atom in the sample table", withChange([](MovieLayout &s) { s.stblExtra = MakeAtom("junk", {}); }),
         MV_ERR_QT_FEATURE, "Unexpected atom type in sample table", nullptr},
        {"unknown atom in the media information",
         withChange([](MovieLayout &s) { s.minfExtra = MakeAtom("junk", {}); }), MV_ERR_QT_FEATURE,
         "Unexpected atom type in media information", nullptr},
        {"unknown atom in the media", withChange([](MovieLayout &s) { s.mdiaExtra = MakeAtom("junk", {}); }),
         MV_ERR_QT_FEATURE, "Unexpected atom type in media", nullptr},
        {"atoms passed over whatever they hold", withChange([](MovieLayout &s) {
             s.stblExtra = MakeAtom("stsh", Zeros(8));
             s.minfExtra = MakeAtom("gmhd", Zeros(8));
             s.mdiaExtra = MakeAtom("udta", Zeros(8));
             s.trakExtra = MakeAtom("udta", Zeros(8));
             s.moovExtra = MakeAtom("ctab", Zeros(8)) + MakeAtom("udta", Zeros(8));
         }),
         0, nullptr, nullptr},
        {"a child atom running past its parent", withChange([](MovieLayout &s) {
             // The header claims 16 bytes but only its own 8 are there. As the last child of the
             // sample table it would reach 8 bytes beyond its parent.
             s.stblExtra = B32(16) + Bytes{'j', 'u', 'n', 'k'};
         }),
         MV_ERR_NOT_MOVIE, nullptr, nullptr},
        {"two data references", withChange([](MovieLayout &s) { s.drefs = 2; }), MV_ERR_QT_FEATURE,
         "More than one data reference in a track", nullptr},
        {"sample runs not from chunk 1", withChange([](MovieLayout &s) { s.stsc = B32(2) + B32(4) + B32(1); }),
         MV_ERR_NOT_MOVIE, nullptr, nullptr},
        {"sample runs going back", withChange([](MovieLayout &s) {
             // Two runs that both start at chunk 1; the first chunk of a run has to be higher than
             // that of the run before.
             s.stsc = B32(1) + B32(4) + B32(1) + B32(1) + B32(4) + B32(1);
         }),
         MV_ERR_NOT_MOVIE, nullptr, nullptr},
        {"8-bit raw", withChange([](MovieLayout &s) { s.depth = 8; }), MV_ERR_QT_FEATURE,
         "Only 16-bit and 32-bit raw images are supported", nullptr},
        {"24-bit raw", withChange([](MovieLayout &s) { s.depth = 24; }), 0, nullptr,
         [](mvMovie, mvTrack t) {
             EXPECT_EQ(1090, mvGetImagePacking(t));
             EXPECT_EQ(24, dmParamsGetInt(__mvT_GetParams(t), "MV_IMAGE_CSIZE"));
         }},
        {"rpza rounds up to 4", withChange([](MovieLayout &s) {
             // 161 is raised to 164, the next multiple of 4, while 120 is one already and stays.
             s.format = "rpza";
             s.width = 161;
             s.height = 120;
         }),
         0, nullptr,
         [](mvMovie, mvTrack t) {
             EXPECT_EQ(164, mvGetImageWidth(t));
             EXPECT_EQ(120, mvGetImageHeight(t));
             EXPECT_STREQ("Apple Video", mvGetImageCompression(t));
         }},
        {"volume 255", withChange([](MovieLayout &s) { s.volume = 255; }), 0, nullptr,
         [](mvMovie m, mvTrack) {
             // 255 / 256 is just under 1.0, yet the volume must come back as exactly 1.0.
             EXPECT_EQ(1, __mvMV_GetEnableAudio(m));
             EXPECT_EQ(1.0f, __mvMV_GetPlayVolume(m));
         }},
        {"volume -256", withChange([](MovieLayout &s) { s.volume = -256; }), 0, nullptr,
         [](mvMovie m, mvTrack) {
             // The sign switches the sound off and the magnitude still gives the volume, so both
             // survive.
             EXPECT_EQ(0, __mvMV_GetEnableAudio(m));
             EXPECT_EQ(1.0f, __mvMV_GetPlayVolume(m));
         }},
        {"rate limited to 100", withChange([](MovieLayout &s) { s.sampleDuration = 1; }), 0, nullptr,
         [](mvMovie, mvTrack t) { EXPECT_EQ(100.0, mvGetImageRate(t)); }},
        {"rate limited to 0.25", withChange([](MovieLayout &s) { s.sampleDuration = 6000; }), 0, nullptr,
         [](mvMovie, mvTrack t) { EXPECT_EQ(0.25, mvGetImageRate(t)); }},
        {"12 frames a second in hundredths: 8, 9, 8, 8 units", withChange([](MovieLayout &s) {
             // At 100 units a second a frame of 1/12 second lasts 8.33 units. Frame starts rounded
             // to whole units are 0, 8, 17, 25 and 33, which gives these durations. Their plain
             // average would be 400 / 33 = 12.12 frames a second, so the expected 12.0 needs the
             // rounding recognized.
             s.mediaScale = 100;
             s.stts = B32(1) + B32(8) + B32(1) + B32(9) + B32(2) + B32(8);
         }),
         0, nullptr, [](mvMovie, mvTrack t) { EXPECT_EQ(12.0, mvGetImageRate(t)); }},
        {"durations of no one rate: the shortest", withChange([](MovieLayout &s) {
             // 600 / 50 = 12; averaging the 250 units over 4 frames would give 9.6.
             s.stts = B32(3) + B32(50) + B32(1) + B32(100);
         }),
         0, nullptr, [](mvMovie, mvTrack t) { EXPECT_EQ(12.0, mvGetImageRate(t)); }},
        {"times for more samples than the chunks hold", withChange([](MovieLayout &s) {
             // Seven durations for four samples. The surplus ones of 10 units must not count, or
             // the shortest would give 600 / 10 = 60 frames a second.
             s.stts = B32(4) + B32(50) + B32(3) + B32(10);
         }),
         0, nullptr, [](mvMovie, mvTrack t) { EXPECT_EQ(12.0, mvGetImageRate(t)); }},
        {"first edit empty", withChange([](MovieLayout &s) {
             s.mediaScale = 30;
             s.sampleDuration = 1;
             // Two entries of length, media time and rate. Media time 0xFFFFFFFF (-1) marks the
             // first as empty. Lengths are in movie units, 600 a second: 300 is half a second, or
             // 15 units of the media's 30 a second, and 80 is 4 units, the whole media.
             s.edits = B32(2) + B32(300) + B32(0xFFFFFFFF) + B32(0x10000) + B32(80) + B32(0) +
                       B32(0x10000);
         }),
         0, nullptr,
         [](mvMovie, mvTrack t) {
             // The list is kept in the media's time scale. The empty edit becomes the start offset
             // and is still counted in the list's duration.
             mvEditList *el = __mvT_EditList(t);
             EXPECT_EQ(30, __mvEL_GetTimeScale(el));
             EXPECT_EQ(15, __mvEL_GetOffset(el));
             EXPECT_EQ(15 + 4, __mvEL_GetDuration(el));
         }},
        {"tracks in reverse file order", withChange([](MovieLayout &s) { s.tracks = 2; }), 0, nullptr,
         [](mvMovie m, mvTrack) {
             // Track 1 is written first in the file, yet index 0 must give the track with id 2.
             mvTrack first = nullptr;
             ASSERT_EQ(0, mvFindTrackByIndex(m, 0, &first));
             EXPECT_EQ(2, mvGetTrackId(first));
         }},
    };
    for (Case &c : cases) {
        Bytes file = LayoutFile(c.layout);
        mvMovie m = nullptr;
        mvClearErrno();
        int rc = mvOpenMem(file.data(), (uint32_t)file.size(), &m);
        if (c.error) {
            EXPECT_EQ(-1, rc) << c.what;
            EXPECT_EQ(c.error, mvGetErrno()) << c.what;
            if (c.detail) {
                EXPECT_STREQ(c.detail, __mvErrorDetail) << c.what;
            }
            // A refused open leaves no movie to examine or destroy.
            continue;
        }
        ASSERT_EQ(0, rc) << c.what << " " << mvGetErrno() << " " << __mvErrorDetail;
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t)) << c.what;
        // Holds for all the cases that open, including the one whose time table lists seven
        // samples: the length follows the samples in the chunks.
        EXPECT_EQ(4, mvGetTrackLength(t)) << c.what;
        EXPECT_EQ(1, __mvDL_DataIsKeyFrame(__mvT_DirList(t), 3)) << c.what;
        if (c.check)
            c.check(m, t);
        mvDestroyMovie(m);
    }
}

// Two sweeps over one valid file, first ending it at each possible byte, then overwriting one
// 32-bit word at a time. Most of the value lies in running the reader over all these inputs
// without a crash.
TEST_F(QuickTimeFormat, CutOrCorruptedFilesAreRefusedSafely)
{
    MovieLayout s;
    // A second track adds a cut between two complete "trak" atoms.
    s.tracks = 2;
    Bytes whole = LayoutFile(s);
    // "moov" (at 40, after 40 bytes of "mdat") cut anywhere: only a cut
    // just after a complete atom may still open.
    int opened = 0;
    for (size_t n = 48; n < whole.size(); n++) {
        Bytes cut(whole.begin(), whole.begin() + (long)n);
        // The "moov" size is made to match the cut. Otherwise the top-level size alone would give
        // the cut away and the parsing of the inner atoms would not be reached.
        okPutBE32(cut.data() + 40, (uint32_t)(cut.size() - 40));
        mvMovie m = nullptr;
        if (mvOpenMem(cut.data(), (uint32_t)cut.size(), &m) == 0) {
            opened++;
            mvDestroyMovie(m);
        }
    }
    // The cuts that end on a child boundary are an empty "moov", one after "mvhd" and one after
    // the first "trak". It is an upper bound, since the reader may refuse these too.
    EXPECT_LE(opened, 3);
    // Starts after the "moov" header so that its size and type stay intact. The value is huge as
    // an unsigned number and -16 as a signed one, which tries both kinds of range check. The
    // result is not asserted, because some fields may hold any value.
    for (size_t i = 48; i + 4 <= whole.size(); i += 4) {
        Bytes bad = whole;
        okPutBE32(bad.data() + i, 0xFFFFFFF0u);
        mvMovie m = nullptr;
        if (mvOpenMem(bad.data(), (uint32_t)bad.size(), &m) == 0)
            mvDestroyMovie(m);
    }
}

TEST_F(QuickTimeFormat, SamplesPastTheEndOfTheDataAreRefused)
{
    // Both fields changed below are 4 bytes wide in the file, so its length is the same in every
    // case and can be taken from the default layout.
    uint32_t n = (uint32_t)LayoutFile(MovieLayout()).size();
    struct {
        const char *what;
        // The four samples take 32 bytes: from n - 32 they end exactly at the file's end, from n -
        // 31 one byte beyond. The two large values also catch 32-bit arithmetic: 4 x 0x7FFFFFF0
        // overflows it, and 0xFFFFFF00 is negative when read as signed.
        uint32_t sampleSize, chunkOffset;
        int error;
    } cases[] = {
        {"as made", 8, 8, 0},
        {"last sample ending at the end", 8, n - 32, 0},
        {"last sample one byte past the end", 8, n - 31, MV_ERR_NOT_MOVIE},
        {"sample size 0x7FFFFFF0", 0x7FFFFFF0u, 8, MV_ERR_NOT_MOVIE},
        {"chunk offset 0xFFFFFF00", 8, 0xFFFFFF00u, MV_ERR_NOT_MOVIE},
    };
    for (auto c : cases) {
        MovieLayout s;
        s.sampleSize = c.sampleSize;
        s.chunkOffset = c.chunkOffset;
        Bytes file = LayoutFile(s);
        mvMovie m = nullptr;
        mvClearErrno();
        int rc = mvOpenMem(file.data(), (uint32_t)file.size(), &m);
        EXPECT_EQ(c.error ? -1 : 0, rc) << c.what;
        EXPECT_EQ(c.error, mvGetErrno()) << c.what;
        if (rc == 0)
            mvDestroyMovie(m);
    }
    // Sound: the last chunk of an ffmpeg file moved to the file's last byte.
    Bytes sound = ReadFile(QtFixture("twos-classic.mov"));
    const char stco[] = "stco";
    // Finds the first "stco" by its bytes, without parsing the atoms; the end pointer leaves out
    // the string's terminating null. From the type at `at`, the count lies at + 8 and the first
    // offset at + 12.
    size_t at = (size_t)(std::search(sound.begin(), sound.end(), stco, stco + 4) - sound.begin());
    // Also fails when the type was not found, as `at` is then the file's size.
    ASSERT_LT(at + 12, sound.size());
    uint32_t chunks = okGetBE32(&sound[at + 8]);
    // With no chunks the write below would land on the count itself.
    ASSERT_GT(chunks, 0u);
    // The last of the offsets lies at + 12 + 4 x (chunks - 1), which is at + 8 + 4 x chunks. Only
    // one byte is left from the new offset on, less than a single 16-bit sample.
    okPutBE32(&sound[at + 8 + 4 * chunks], (uint32_t)sound.size() - 1);
    mvMovie m = nullptr;
    mvClearErrno();
    EXPECT_EQ(-1, mvOpenMem(sound.data(), (uint32_t)sound.size(), &m));
    EXPECT_EQ(MV_ERR_NOT_MOVIE, mvGetErrno());
}

// The check works in place: it refuses the parameters or fills in and corrects packing,
// orientation and component size for the scheme. JPEG given with packing 1001, for example, comes
// back with 1008, while uncompressed video keeps the 1001 it was given.
TEST_F(QuickTimeFormat, ImageParameterCheck)
{
    struct {
        const char *scheme;     // nullptr: absent
        int width, height;
        int packing;            // 0: absent
        int rc, error;
        // Compared only when rc is 0; in the refused rows these are mere fillers.
        int packingAfter, orientationAfter, csizeAfter;
    } cases[] = {
        {nullptr, 8, 8, 0, 0, 0, 1090, 1100, 0},
        {"Uncompressed Video", 8, 8, 1001, 0, 0, 1001, 1101, 0},
        {"JPEG", 8, 8, 1001, 0, 0, 1008, 1100, 0},
        {"RLE", 8, 8, 0, 0, 0, 1001, 1101, 0},
        {"Apple Animation", 10, 10, 1001, 0, 0, 1090, 1100, 24},
        {"Apple Video", 162, 120, 0, -1, MV_ERR_IMAGE_PARAMS, 0, 0, 0},
        {"Apple Compact Video", 160, 122, 0, -1, MV_ERR_IMAGE_PARAMS, 0, 0, 0},
        {"Apple Video", 160, 120, 0, 0, 0, 1090, 1100, 0},
        {"MPEG-1 Video", 8, 8, 0, -1, MV_ERR_IMAGE_PARAMS, 0, 0, 0},
        {"RLE", -1, 8, 0, -1, MV_ERR_BAD_ARG, 0, 0, 0},
    };
    for (auto c : cases) {
        Params p;
        if (c.scheme)
            dmParamsSetString(p, "DM_IMAGE_COMPRESSION", c.scheme);
        // A negative width leaves the parameter out, which must be reported as a bad argument and
        // not as a bad image size.
        if (c.width >= 0)
            dmParamsSetInt(p, "DM_IMAGE_WIDTH", c.width);
        dmParamsSetInt(p, "DM_IMAGE_HEIGHT", c.height);
        if (c.packing)
            dmParamsSetEnum(p, "DM_IMAGE_PACKING", c.packing);
        // Set for all schemes to show that only JPEG keeps it; the last check of the loop expects
        // 0 for the others.
        dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", 1);
        mvClearErrno();
        std::string what = std::string(c.scheme ? c.scheme : "(none)") + " " +
                           std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_EQ(c.rc, __mvCheckImageParamsQT(p)) << what;
        if (c.rc != 0) {
            EXPECT_EQ(c.error, mvGetErrno()) << what;
            continue;
        }
        EXPECT_EQ(c.packingAfter, dmParamsGetEnum(p, "DM_IMAGE_PACKING")) << what;
        EXPECT_EQ(c.orientationAfter, dmParamsGetEnum(p, "DM_IMAGE_ORIENTATION")) << what;
        EXPECT_EQ(c.csizeAfter, dmParamsGetInt(p, "MV_IMAGE_CSIZE")) << what;
        // The null test comes first because strcmp cannot take the absent scheme.
        bool jpeg = c.scheme && strcmp(c.scheme, "JPEG") == 0;
        EXPECT_EQ(jpeg ? 1 : 0, dmParamsGetEnum(p, "DM_IMAGE_INTERLACING")) << what;
    }
}

}  // namespace

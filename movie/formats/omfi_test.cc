// OMF Interchange files through the stand-in toolkit plug-in: frames written
// through a created file's storage, the movie read back at the
// sample-directory level, JPEG frames rebuilt and judged by djpeg, and
// frames copied by reference taken into the copy.
#include "movie/formats/file_formats.h"
#include "movie/formats/omfi_context.h"
#include "movie/model/test_medium.h"
#include "okds/tool_testing.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

using namespace movietest;

namespace {

using Bytes = std::vector<unsigned char>;

// Exercises the OMF layer end to end against a plug-in double loaded from MOVIE_OMFI_DOUBLE, whose
// exported controls change its behaviour. The fixture writes frames through a storage, reopens the
// same path as a movie and reads frames back by directory entry. Rebuilt JPEG frames are checked
// twice: byte by byte for size, header and scan data, and by comparing djpeg's output with that of
// the source image. Each test must destroy its movies and storages before it ends, because
// teardown expects no open toolkit session.
Bytes Jpeg(const char *name)
{
    return ReadFile(std::string(MOVIE_TESTDATA_DIR) + "/" + name);
}

// djpeg's PPM of a JPEG file, or empty when it fails.
Bytes DjpegDecode(const std::string &jpeg)
{
    TempPath out("omfi-decoded");
    std::string outPath = out.path;
    return RunTool({"djpeg", "-pnm", "-outfile", outPath, jpeg}) == 0 ? ReadFile(outPath) : Bytes{};
}

// A failed decode gives an empty result, and two failures would compare equal, so a comparison
// proves something only when one side is known not to be empty.
Bytes DecodeBytes(const Bytes &jpeg)
{
    TempPath in("omfi-frame.jpg");
    WriteFile(in.path, jpeg);
    return DjpegDecode(in.path);
}

// The entropy-coded data of a JPEG image, without its closing marker.
Bytes ScanData(const Bytes &jpeg)
{
    // Starts behind the two-byte opening marker.
    size_t i = 2;
    // Walks the marker segments up to start of scan. A segment's length is big-endian and counts
    // its own two bytes but not the marker: length bytes 00 10 mean 16, so the step is 18.
    while (!(jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA))
        i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    // The start-of-scan segment has a header of its own, which is skipped the same way to reach
    // the coded data.
    i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    // Takes for granted that the file ends right at its two-byte closing marker.
    return Bytes(jpeg.begin() + (long)i, jpeg.end() - 2);
}

template <typename F>
F DoubleControl(const char *name)
{
    // Opening a path that is already loaded yields the same object, so a control set here acts on
    // the plug-in the library uses. The handle is not closed, which keeps the double and its
    // settings loaded from one test to the next.
    void *h = dlopen(MOVIE_OMFI_DOUBLE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, h);
    F f = reinterpret_cast<F>(dlsym(h, name));
    EXPECT_NE(nullptr, (void *)f) << name;
    return f;
}

class OmfiFormat : public ::testing::Test {
protected:
    TestMedium testMedium;
    TempPath file{"omfi-movie"};

    void SetUp() override
    {
        mvClearErrno();
        _mvOMFI_SetPluginPath(MOVIE_OMFI_DOUBLE);
        // Settings outlive a test, so both controls go back to neutral before each one.
        DoubleControl<void (*)(int)>("omfiDoubleSetShortReads")(0);
        DoubleControl<void (*)(int32_t)>("omfiDoubleSetAudioObjects")(0);
    }

    void TearDown() override
    {
        // Each session begun must have been ended by now; a leaked movie or storage would show up
        // here.
        EXPECT_EQ(0, DoubleControl<int (*)(void)>("omfiDoubleSessions")());
        _mvOMFI_SetPluginPath(nullptr);
    }

    // Creates the file with one video media and writes the frames.
    void Create(const char *scheme, int width, int height, int packing, int interlacing,
                const std::vector<Bytes> &frames, int failAt = -1, int error = 0)
    {
        mvStorage s = nullptr;
        // Mode 2 creates the file. A failing ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(0, __mvS_CreateWithOMFI(file.c_str(), 2, &s));
        ASSERT_EQ(0, __mvOMFI_CreateTrack(s, scheme, width, height, 24, 15.0, 1.0, 1.0, 0, 5,
                                          packing, interlacing, 1100));
        for (size_t i = 0; i < frames.size(); i++) {
            // One write is one whole frame, so the sizes of the vectors decide the frame
            // boundaries.
            int rc = __mvS_Write(s, frames[i].data(), frames[i].size());
            // With the default failAt of -1 no index matches, and every write must succeed.
            if ((int)i == failAt) {
                EXPECT_EQ(-1, rc) << i;
                EXPECT_EQ(error, mvGetErrno()) << i;
            } else {
                EXPECT_EQ(0, rc) << i;
            }
        }
        // The storage is closed before any test opens the path for reading.
        __mvS_Destroy(s);
    }

    // *m must be null on entry, as that is how a failed open is told apart. The result may be
    // null, so callers assert on it before use; the movie is theirs to destroy.
    mvTrack Open(mvMovie *m)
    {
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, m)) << mvGetErrno();
        if (*m == nullptr)
            return nullptr;
        EXPECT_EQ(MV_FORMAT_OMFI, mvGetFileFormat(*m));
        EXPECT_EQ(1, mvIsReadOnly(*m));
        EXPECT_EQ(0, mvFindTrackByMedium(*m, MV_MEDIUM_IMAGE, &t));
        return t;
    }

    static Bytes Frame(mvTrack t, int i)
    {
        mvDirList *dl = __mvT_DirList(t);
        int32_t size = 0;
        // The entry's size is that of the rebuilt frame, and the read is given exactly that much
        // room.
        EXPECT_EQ(0, __mvDL_DirEntry(dl, i, nullptr, &size, nullptr, nullptr));
        Bytes out((size_t)size);
        EXPECT_EQ(0, __mvDL_ReadData(dl, i, size, out.data())) << mvGetErrno();
        return out;
    }
};

// States the size rule of the reader on its own, so that the two can be compared: L stored bytes,
// F images, data repeated D times. For L = 1001, F = 2 and D = 1 it gives 1001 + 12 + 1 + 1512 =
// 2526.
int64_t RebuiltSize(int64_t L, int F, int D)
{
    return D * L + 6 * F + D * ((L + 2 * F / D) % 4) + F * 756;
}

TEST_F(OmfiFormat, JpegFramesAreStoredWithoutHeadersAndRebuilt)
{
    Bytes a = Jpeg("field_a.jpg"), b = Jpeg("field_b.jpg");
    Create("JPEG", 64, 24, 1008, 0, {a, b});

    mvMovie m = nullptr;
    mvTrack t = Open(&m);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(2, mvGetTrackLength(t));
    EXPECT_STREQ("JPEG", mvGetImageCompression(t));
    EXPECT_EQ(24, mvGetImageHeight(t));
    EXPECT_EQ(15.0, mvGetImageRate(t));
    // Entry 0 of the directory is a full copy of the track's parameters.
    EXPECT_STREQ("JPEG", dmParamsGetString(__mvDL_GetDataParamsByIndex(__mvT_DirList(t), 0),
                                           "DM_IMAGE_COMPRESSION"));
    const Bytes *originals[] = {&a, &b};
    for (int i = 0; i < 2; i++) {
        Bytes data = ScanData(*originals[i]);
        Bytes frame = Frame(t, i);
        // One image per frame, given out once: F and D are both 1, and the stored length is that
        // of the scan data alone.
        EXPECT_EQ(RebuiltSize((int64_t)data.size(), 1, 1), (int64_t)frame.size()) << i;
        ASSERT_GT(frame.size(), 760u);
        EXPECT_EQ(0, memcmp(frame.data(), "\xFF\xD8\xFF\xE0", 4)) << i;
        // The closing marker is at the very end, behind the padding. With 1000 bytes of scan data
        // the frame has 1764 bytes, the data ends at 1756, and the marker takes bytes 1762 and
        // 1763.
        EXPECT_EQ(0xFF, frame[frame.size() - 2]);
        EXPECT_EQ(0xD9, frame[frame.size() - 1]);
        // The scan data follows the 756-byte header at once and is unchanged.
        EXPECT_EQ(0, memcmp(frame.data() + 756, data.data(), data.size())) << i;
        Bytes decoded = DecodeBytes(frame);
        ASSERT_FALSE(decoded.empty()) << i;
        // The header is rebuilt, not kept, so the pictures are compared instead of the files.
        EXPECT_EQ(DecodeBytes(*originals[i]), decoded) << i;
    }
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(OmfiFormat, TwoFieldsInOneSampleGiveTwoImagesFillingTheEntry)
{
    Bytes a = Jpeg("field_a.jpg"), b = Jpeg("field_b.jpg");
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    // 48 is the height of the whole frame; each field image has 24 lines.
    Create("JPEG", 64, 48, 1008, 1, {both});

    mvMovie m = nullptr;
    mvTrack t = Open(&m);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(48, mvGetImageHeight(t));
    // Created with 1 but read back as 2: the reader reports 1 only for two-field media 720 pixels
    // wide, and this one has 64.
    EXPECT_EQ(2, mvGetImageInterlacing(t));
    // Here the closing marker of each field counts as stored data, hence 2 bytes more per field
    // than the bare scan.
    int64_t stored = (int64_t)(ScanData(a).size() + 2 + ScanData(b).size() + 2);
    Bytes frame = Frame(t, 0);
    EXPECT_EQ(RebuiltSize(stored, 2, 1), (int64_t)frame.size());
    // The first image ends at its first closing marker.
    size_t split = 2;
    // Inside coded data a 0xFF byte is followed by a stuffed zero, so the scan cannot be mistaken
    // for the closing marker.
    while (!(frame[split] == 0xFF && frame[split + 1] == 0xD9))
        split++;
    Bytes first(frame.begin(), frame.begin() + (long)split + 2);
    // Everything left over belongs to the second image, so its header check also shows that no gap
    // follows the first.
    Bytes second(frame.begin() + (long)split + 2, frame.end());
    EXPECT_EQ(0, memcmp(second.data(), "\xFF\xD8\xFF\xE0", 4));
    EXPECT_EQ(DecodeBytes(a), DecodeBytes(first));
    EXPECT_EQ(DecodeBytes(b), DecodeBytes(second));
    // Guards the comparisons above against two empty results passing as equal.
    EXPECT_FALSE(DecodeBytes(second).empty());
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(OmfiFormat, RgbFramesTravelWithThreeBytesPerPixel)
{
    Bytes frame(640 * 480 * 4);
    // The first byte of each 4-byte pixel carries no colour; it is zero here and left out of the
    // comparison below.
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = i % 4 == 0 ? 0 : Pattern((int64_t)i);
    Create("Uncompressed Video", 640, 480, 1001, 0, {frame});
    // The toolkit got 3 bytes per pixel: the sample is 921600 bytes.
    mvMovie m = nullptr;
    mvTrack t = Open(&m);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(1001, mvGetImagePacking(t));
    Bytes back = Frame(t, 0);
    // 640 x 480 x 4 bytes. This must stop the test on a mismatch, as the loop uses the same index
    // for both buffers.
    ASSERT_EQ(1228800u, back.size());
    size_t diffs = 0;
    for (size_t i = 0; i < back.size(); i++)
        diffs += i % 4 != 0 && back[i] != frame[i];
    EXPECT_EQ(0u, diffs);
    EXPECT_EQ(0, mvDestroyMovie(m));
    Bytes container = ReadFile(file.path);
    // The file holds 640 x 480 x 3 = 921600 bytes plus less than 1 KB of other data; storing 4
    // bytes per pixel would take 1228800.
    EXPECT_GE(container.size(), 921600u);
    EXPECT_LT(container.size(), 921600u + 1024);
}

TEST_F(OmfiFormat, ChangedQuantisationTablesAreRefused)
{
    // The first frame fixes the tables, so the second write, index 1, fails with the table error.
    Create("JPEG", 64, 24, 1008, 0, {Jpeg("field_a.jpg"), Jpeg("field_q50.jpg")}, 1,
           MV_ERR_OMFI_QTABLES);
    // Another file records its own first frame's tables.
    Create("JPEG", 64, 24, 1008, 0, {Jpeg("field_q50.jpg")});
    mvMovie m = nullptr;
    mvTrack t = Open(&m);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(DecodeBytes(Jpeg("field_q50.jpg")), DecodeBytes(Frame(t, 0)));
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(OmfiFormat, CreationRefusesOtherSchemesAndPackings)
{
    struct {
        // Each row pairs one refused value with one that other tests create files with, so the
        // refusal can be pinned on a single value.
        const char *scheme;
        int packing;
    } cases[] = {{"MVC1", 1001}, {"JPEG", 1005}};
    for (auto c : cases) {
        mvStorage s = nullptr;
        ASSERT_EQ(0, __mvS_CreateWithOMFI(file.c_str(), 2, &s));
        mvClearErrno();
        EXPECT_EQ(-1, __mvOMFI_CreateTrack(s, c.scheme, 64, 24, 24, 15.0, 1, 1, 0, 5, c.packing,
                                           0, 1100));
        EXPECT_EQ(MV_ERR_OMFI_FEATURE, mvGetErrno()) << c.scheme;
        // A refused track leaves the storage with the caller, who still has to destroy it.
        __mvS_Destroy(s);
    }
}

TEST_F(OmfiFormat, AudioMediaGiveNoTrack)
{
    DoubleControl<void (*)(int32_t)>("omfiDoubleSetAudioObjects")(2);
    Create("JPEG", 64, 24, 1008, 0, {Jpeg("field_a.jpg")});
    mvMovie m = nullptr;
    mvTrack t = Open(&m);
    ASSERT_NE(nullptr, t);
    // The reader passes over the audio objects and keeps the one image track.
    EXPECT_EQ(1, mvGetNumTracks(m));
    EXPECT_EQ(DecodeBytes(Jpeg("field_a.jpg")), DecodeBytes(Frame(t, 0)));
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(OmfiFormat, AFileClaimingTooManyMediaObjectsIsRefusedAtOnce)
{
    // 1 << 30 is 1073741824, far above the reader's limit of 65536, so the open fails before any
    // object is asked for its description.
    DoubleControl<void (*)(int32_t)>("omfiDoubleSetAudioObjects")(1 << 30);
    Create("JPEG", 64, 24, 1008, 0, {Jpeg("field_a.jpg")});
    mvMovie m = nullptr;
    EXPECT_EQ(-1, mvOpenFile(file.c_str(), O_RDONLY, &m));
    EXPECT_EQ(MV_ERR_OMFI_FEATURE, mvGetErrno());
    EXPECT_STREQ("Too many media objects\n", __mvErrorDetail);
}

TEST_F(OmfiFormat, UncompressedMediaWhoseFrameNoSampleHoldsIsRefused)
{
    // Hand-made containers: one uncompressed YUV media without samples.
    struct {
        // At 16 bits, 17485 x 19777 pixels make 691601690 bytes, which a signed 32-bit size can
        // hold. At 40 bits, 30000 x 17000 make 2550000000, above the limit of 2147483647.
        int width, height, bitsPerPixel;
        bool opens;
    } cases[] = {
        {17485, 19777, 16, true},
        // 2.55 GB frames: the toolkit knows no such sample size.
        {30000, 17000, 40, false},
    };
    for (auto c : cases) {
        Bytes bytes = {'O', 'M', 'F', 'D'};
        uint32_t words[] = {0,
                            MV_OMFI_PIXEL_YUV422,
                            MV_OMFI_LAYOUT_FULL,
                            (uint32_t)c.width,
                            (uint32_t)c.height,
                            15,
                            1,
                            (uint32_t)c.bitsPerPixel,
                            MV_OMFI_UNCOMPRESSED,
                            0};
        // Words are written high byte first. With the 4-byte tag, ten words and the 136 bytes
        // added below, the container has 180 bytes.
        for (uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back((unsigned char)(w >> shift));
        bytes.resize(bytes.size() + 128 + 8);  // tables, no sample, one offset
        WriteFile(file.path, bytes);
        mvMovie m = nullptr;
        mvClearErrno();
        if (!c.opens) {
            EXPECT_EQ(-1, mvOpenFile(file.c_str(), O_RDONLY, &m));
            EXPECT_EQ(MV_ERR_OMFI_TOOLKIT, mvGetErrno());
            EXPECT_STREQ("Inconsistent sample size\n", __mvErrorDetail);
            continue;
        }
        mvTrack t = Open(&m);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.width, mvGetImageWidth(t));
        EXPECT_EQ(c.height, mvGetImageHeight(t));
        // A media without samples still opens; its track is simply empty.
        EXPECT_EQ(0, mvGetTrackLength(t));
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

TEST_F(OmfiFormat, ShortToolkitReadsFail)
{
    Create("JPEG", 64, 24, 1008, 0, {Jpeg("field_a.jpg")});
    mvMovie m = nullptr;
    mvTrack t = Open(&m);
    ASSERT_NE(nullptr, t);
    // Switched on only after the movie is open, so the failure comes from reading the frame.
    DoubleControl<void (*)(int)>("omfiDoubleSetShortReads")(1);
    mvDirList *dl = __mvT_DirList(t);
    int32_t size = 0;
    ASSERT_EQ(0, __mvDL_DirEntry(dl, 0, nullptr, &size, nullptr, nullptr));
    Bytes out((size_t)size);
    mvClearErrno();
    EXPECT_EQ(-1, __mvDL_ReadData(dl, 0, size, out.data()));
    EXPECT_EQ(MV_ERR_OMFI_TOOLKIT, mvGetErrno());
    // A buffer smaller than the rebuilt image is never overrun.
    DoubleControl<void (*)(int)>("omfiDoubleSetShortReads")(0);
    // The context is taken from the movie's storage to call the frame reader directly, with a size
    // 8 bytes below what the directory entry gives.
    mvOmfiContext *c = __mvS_GetUserData(__mvDL_GetMovieStorage(dl));
    mvClearErrno();
    EXPECT_EQ(-1, __mvOMFI_ReadFrame(c, 0, 1, size - 8, out.data(), 1));
    EXPECT_EQ(MV_ERR_OMFI_TOOLKIT, mvGetErrno());
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(OmfiFormat, WithoutThePlugInTheFileIsNoMovie)
{
    // The file is made while the double is still in use; only the opens below run without it.
    Create("JPEG", 64, 24, 1008, 0, {Jpeg("field_a.jpg")});
    TempPath nothing("omfi-no-plugin.so");
    // The first path names no plug-in. The second goes back to the installed one, which is
    // expected to be absent or unable to open this file.
    for (const char *path : {nothing.c_str(), (const char *)nullptr}) {
        _mvOMFI_SetPluginPath(path);
        mvMovie m = nullptr;
        mvClearErrno();
        EXPECT_EQ(-1, mvOpenFile(file.c_str(), O_RDONLY, &m));
        EXPECT_EQ(MV_ERR_NOT_MOVIE, mvGetErrno());
        EXPECT_EQ(0, mvIsMovieFile(file.c_str()));
    }
}

// An OMF file holds frames its plug-in rebuilds, not bytes another file
// could refer to: pictures copied from it by reference are copied into
// the destination's own file, so a QuickTime movie written with them opens
// again and shows each frame as the OMF file gives it.
TEST_F(OmfiFormat, PicturesCopiedByReferenceAreTakenIntoTheCopy)
{
    Create("JPEG", 64, 24, 1008, 0, {Jpeg("field_a.jpg"), Jpeg("field_b.jpg")});
    mvMovie m = nullptr;
    mvTrack t = Open(&m);
    ASSERT_NE(nullptr, t);
    // Kept now, because the source movie is destroyed before the copy is read.
    const Bytes frames[] = {Frame(t, 0), Frame(t, 1)};
    TempPath copyPath("omfi-copy");
    Params p;
    mvSetMovieDefaults(p.p, MV_FORMAT_QT);
    mvMovie copy = nullptr;
    ASSERT_EQ(0, mvCreateFile(copyPath.c_str(), p.p, nullptr, &copy));
    Params image;
    dmSetImageDefaults(image.p, 64, 24, 1008);
    dmParamsSetString(image.p, "DM_IMAGE_COMPRESSION", "JPEG");
    dmParamsSetFloat(image.p, "DM_IMAGE_RATE", 15.0);
    mvTrack w = nullptr;
    ASSERT_EQ(0, mvAddTrack(copy, MV_MEDIUM_IMAGE, image.p, nullptr, &w));
    // Times 0 to 2 on a scale of 15 cover both frames at 15 frames per second.
    ASSERT_EQ(0, mvCopyFramesAtTime(t, 0, 2, 15, w, 0, 15, 1)) << mvGetErrno();
    // The source goes away before the copy is closed, so the copy must already have the picture
    // data for itself.
    EXPECT_EQ(0, mvDestroyMovie(m));
    ASSERT_EQ(0, mvClose(copy)) << mvGetErrno();
    ASSERT_EQ(0, mvOpenFile(copyPath.c_str(), O_RDONLY, &copy)) << mvGetErrno();
    ASSERT_EQ(0, mvFindTrackByMedium(copy, MV_MEDIUM_IMAGE, &w));
    ASSERT_EQ(2, mvGetTrackLength(w));
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(frames[i], Frame(w, i)) << i;
    EXPECT_EQ(0, mvDestroyMovie(copy));
}

}  // namespace

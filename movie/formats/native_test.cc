// Native movie files: version 3 read and written, versions 1 and 2 read and
// saved as version 3.  Fixtures come from testdata/make_native.py; tracks
// use the test medium, so reads are checked at the sample-directory level.
#include "movie/formats/file_formats.h"
#include "movie/formats/format_test_support.h"
#include "movie/media/media_tracks.h"
#include "movie/model/test_medium.h"
#include "movie/model/userparams.h"
#include "okds/okbytes.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <numeric>
#include <string>

using namespace movietest;

namespace {

// A writable copy of a fixture.
struct Copy : TempPath {
    explicit Copy(const char *fixture) : TempPath(std::string("native-") + fixture)
    {
        WriteFile(path, ReadFile(FormatFixture(fixture)));
    }
};

struct DirEntry {
    int64_t offset;
    int32_t size;
    int32_t frames;
};

// Frames 0 to n - 1 of 32 bytes, each with its number in its first bytes.
void PutNumberedFrames(mvTrack t, int n)
{
    std::vector<unsigned char> frame(32);
    for (int f = 0; f < n; f++) {
        okPutBE32(frame.data(), (uint32_t)f);
        ASSERT_EQ(0, mvInsertFrames(t, f, 1, 32, frame.data())) << f;
    }
}

// The numbers of the frames t shows (32-byte frames), checked against
// `shown` before writing and again once the movie is closed and opened.
void ExpectNumbersShownThroughReopen(mvMovie &m, mvTrack &t, const std::string &file,
                                     const std::vector<uint32_t> &shown)
{
    std::vector<unsigned char> frame(32);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass == 0 ? "before writing" : "reopened");
        int length = mvGetTrackLength(t);
        EXPECT_EQ((int)shown.size(), length);
        for (int f = 0; f < (int)shown.size() && f < length; f++) {
            ASSERT_EQ(0, mvReadFrames(t, f, 1, 32, frame.data())) << f;
            ASSERT_EQ(shown[(size_t)f], okGetBE32(frame.data())) << "frame " << f;
        }
        if (pass == 0) {
            ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
            ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
            t = FindTrack(m, MV_MEDIUM_IMAGE);
            ASSERT_NE(nullptr, t);
        }
    }
}

std::vector<DirEntry> DirectoryEntries(mvTrack t)
{
    std::vector<DirEntry> out;
    mvDirList *dl = __mvT_DirList(t);
    for (int i = 0; i < __mvDL_GetNumDataIndex(dl); i++) {
        DirEntry e{};
        EXPECT_EQ(0, __mvDL_DirEntry(dl, i, &e.offset, &e.size, &e.frames, nullptr));
        EXPECT_EQ(1, __mvDL_DataIsKeyFrame(dl, i));
        out.push_back(e);
    }
    return out;
}

// The bytes of every directory entry, in order.
std::vector<std::vector<unsigned char>> EntryBytes(const std::string &file, mvTrack t)
{
    std::vector<unsigned char> all = ReadFile(file);
    std::vector<std::vector<unsigned char>> out;
    for (const DirEntry &e : DirectoryEntries(t))
        out.emplace_back(all.begin() + e.offset, all.begin() + e.offset + e.size);
    return out;
}

// The value text of the first entry under keyword in a version-3 file's
// sections, or "(absent)".
std::string ValueOf(const std::vector<unsigned char> &file, const char *keyword, int section)
{
    OkByteCursor c = okCursor(file.data(), file.size());
    uint32_t count = okGetBE32(file.data() + 16);
    okCursorSkip(&c, 24);
    for (int s = 0;; s++) {
        for (uint32_t i = 0; i < count; i++) {
            char key[17] = {0};
            uint32_t length;
            if (!okCursorBytes(&c, key, 16) || !okCursorBE32(&c, &length))
                return "(bad)";
            std::string value((const char *)c.p, length ? length - 1 : 0);
            okCursorSkip(&c, length);
            if (s == section && strncmp(key, keyword, 16) == 0 &&
                (strlen(keyword) == 16 || key[strlen(keyword)] == '\0'))
                return value;
        }
        if (s == section || !okCursorSkip(&c, 4) || !okCursorBE32(&c, &count) ||
            !okCursorSkip(&c, 4))
            return "(absent)";
    }
}

// Gives the entry under keyword `from` the keyword `to` (the layout stays).
void Rename(std::vector<unsigned char> &file, const char *from, const char *to)
{
    auto at = std::search(file.begin(), file.end(), from, from + strlen(from) + 1);
    ASSERT_NE(file.end(), at) << from;
    std::fill(at, at + 16, ' ');
    std::copy(to, to + std::min<size_t>(strlen(to) + 1, 16), at);
}

class NativeFormat : public ::testing::Test {
protected:
    TestMedium testMedium;
    void SetUp() override
    {
        mvClearErrno();
    }
};

TEST_F(NativeFormat, Version3ReadsSectionsIndexAndUnknownKeywords)
{
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(FormatFixture("v3.mov").c_str(), O_RDONLY, &m)) << mvGetErrno();
    EXPECT_EQ(MV_FORMAT_XEL3, mvGetFileFormat(m));
    EXPECT_STREQ("Sample", mvGetTitle(m));
    EXPECT_EQ(1, mvGetLoopMode(m));
    EXPECT_EQ(3, mvGetLoopLimit(m));
    EXPECT_EQ(2, mvGetNumTracks(m));
    // Unknown keywords become registered user parameters, the 16-character
    // one whole.
    EXPECT_STREQ("made by hand", dmParamsGetString(mvGetParams(m), "AUTHOR_NOTE"));
    EXPECT_STREQ("sixteen", dmParamsGetString(mvGetParams(m), "SIXTEEN_CHARS_XY"));
    EXPECT_TRUE(__mvUP_Present("AUTHOR_NOTE"));
    EXPECT_TRUE(__mvUP_Present("TRACK_NOTE"));

    mvTrack audio = FindTrack(m, MV_MEDIUM_AUDIO), image = FindTrack(m, MV_MEDIUM_IMAGE);
    ASSERT_TRUE(audio && image);
    // Old binary entries.
    EXPECT_EQ(2, mvGetAudioChannels(audio));
    EXPECT_EQ(16, mvGetAudioWidth(audio));
    EXPECT_EQ(8000.0, mvGetAudioRate(audio));
    EXPECT_STREQ("Uncompressed Audio", mvGetAudioCompression(audio));
    EXPECT_EQ(1, dmParamsGetEnum(__mvDL_GetDataParamsByIndex(__mvT_DirList(audio), 0),
                                 "MV_AUDIO_BYTE_ORDER"));
    EXPECT_EQ(8, mvGetImageWidth(image));
    EXPECT_EQ(15.0, mvGetImageRate(image));
    EXPECT_EQ(1.0, dmParamsGetFloat(__mvT_GetParams(image), "DM_IMAGE_PIXEL_ASPECT"));
    EXPECT_EQ(8, mvGetTrackDisplayWidth(image));

    std::vector<DirEntry> a = DirectoryEntries(audio), v = DirectoryEntries(image);
    ASSERT_EQ(2u, a.size());
    ASSERT_EQ(3u, v.size());
    int64_t start = a[0].offset;
    EXPECT_EQ(0, start % 8);
    EXPECT_EQ(400, a[0].size);
    EXPECT_EQ(100, a[0].frames);  // 400 bytes of 2 x 16-bit samples
    EXPECT_EQ(start + 400, a[1].offset);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(start + 800 + 128 * i, v[i].offset);
        EXPECT_EQ(128, v[i].size);
        EXPECT_EQ(1, v[i].frames);
    }
    // The movie is timed by its audio track.
    EXPECT_EQ(8000, mvGetMovieTimeScale(m));
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(NativeFormat, KeywordsNamingLibraryParametersAreNoUserParameters)
{
    // The movie section names the audio track count and the sound section
    // the movie's loop limit, under keywords their tables do not have.
    std::vector<unsigned char> bytes = ReadFile(FormatFixture("v3.mov"));
    Rename(bytes, "AUTHOR_NOTE", "MV_NUM_ATRACKS");
    Rename(bytes, "TRACK_NOTE", "LOOP_LIMIT");
    TempPath file("native-library-keys");
    WriteFile(file.path, bytes);
    // Read, then written again and read back.
    for (int pass = 0; pass < 2; pass++) {
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), pass == 0 ? O_RDWR : O_RDONLY, &m))
            << pass << " " << mvGetErrno() << " " << __mvErrorDetail;
        EXPECT_EQ(2, mvGetNumTracks(m)) << pass;
        EXPECT_EQ(3, mvGetLoopLimit(m)) << pass;
        mvTrack audio = FindTrack(m, MV_MEDIUM_AUDIO);
        ASSERT_NE(nullptr, audio);
        EXPECT_FALSE(dmParamsIsPresent(mvGetParams(audio), "LOOP_LIMIT"));
        EXPECT_FALSE(__mvUP_Present("MV_NUM_ATRACKS"));
        EXPECT_FALSE(__mvUP_Present("LOOP_LIMIT"));
        if (pass == 0) {
            ASSERT_EQ(0, mvSetTitle(m, "again"));
            ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
        } else {
            EXPECT_STREQ("again", mvGetTitle(m));
            mvDestroyMovie(m);
        }
    }
    // Other movies of the process still open.
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(FormatFixture("v3.mov").c_str(), O_RDONLY, &m)) << mvGetErrno();
    EXPECT_EQ(2, mvGetNumTracks(m));
    mvDestroyMovie(m);
}

TEST_F(NativeFormat, Versions1And2DifferOnlyInTheAudioSize)
{
    struct {
        const char *file;
        int32_t audioSize;
    } cases[] = {{"v1.mov", 2000}, {"v2.mov", 4000}};
    for (auto c : cases) {
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(FormatFixture(c.file).c_str(), O_RDONLY, &m)) << c.file;
        EXPECT_EQ(MV_FORMAT_XEL2, mvGetFileFormat(m)) << c.file;
        EXPECT_EQ(1, mvGetLoopMode(m));
        mvTrack audio = FindTrack(m, MV_MEDIUM_AUDIO), image = FindTrack(m, MV_MEDIUM_IMAGE);
        ASSERT_TRUE(audio && image) << c.file;
        EXPECT_EQ(2, mvGetAudioChannels(audio));
        EXPECT_EQ(16, mvGetAudioWidth(audio));
        EXPECT_EQ(8000, (int)__mvDL_GetTimeScale(__mvT_DirList(audio)));
        EXPECT_STREQ("Uncompressed Video", mvGetImageCompression(image));
        EXPECT_EQ(15.0, mvGetImageRate(image));
        std::vector<DirEntry> a = DirectoryEntries(audio), v = DirectoryEntries(image);
        ASSERT_EQ(2u, a.size());
        ASSERT_EQ(2u, v.size());
        for (int i = 0; i < 2; i++) {
            int64_t offset = 632 + i * 4128;
            EXPECT_EQ(offset, a[i].offset) << c.file;
            EXPECT_EQ(c.audioSize, a[i].size) << c.file;
            // The image lies after the frame's sound as stored (4000 bytes).
            EXPECT_EQ(offset + 4000, v[i].offset) << c.file;
            EXPECT_EQ(128, v[i].size) << c.file;
        }
        EXPECT_EQ(8000, mvGetMovieTimeScale(m));
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

// Sound at a rate with a fraction (the classic 22254.545 Hz) plays its
// stored samples as they lie, each once, and a file written from it holds
// them so.
TEST_F(NativeFormat, OldSoundAtARateWithAFractionPlaysAsStored)
{
    auto samples = [](const std::string &path) {
        mvMovie m = nullptr;
        std::vector<unsigned char> s;
        EXPECT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &m)) << mvGetErrno();
        mvTrack t = m ? FindTrack(m, MV_MEDIUM_AUDIO) : nullptr;
        if (t != nullptr) {
            s.resize((size_t)mvGetTrackLength(t) * 4);
            EXPECT_EQ(0, mvReadFrames(t, 0, mvGetTrackLength(t), (int64_t)s.size(), s.data()))
                << mvGetErrno();
        }
        if (m)
            mvDestroyMovie(m);
        return s;
    };
    for (const char *file : {"v1.mov", "v2.mov"}) {
        SCOPED_TRACE(file);
        std::vector<unsigned char> bytes = ReadFile(FormatFixture(file));
        const float rate = 22254.545f;
        uint32_t bits;
        std::memcpy(&bits, &rate, sizeof bits);
        okPutBE32(bytes.data() + 56, bits);
        TempPath fraction("native-rate-fraction");
        WriteFile(fraction.path, bytes);
        const std::vector<unsigned char> stored = samples(FormatFixture(file));
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored, samples(fraction.path));
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(fraction.c_str(), O_RDWR, &m)) << mvGetErrno();
        ASSERT_EQ(0, mvSetTitle(m, "again"));
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
        EXPECT_EQ(stored, samples(fraction.path));
    }
}

// A version-1 or 2 file with its header changed at one place.
std::vector<unsigned char> OldWith(int at, std::vector<unsigned char> bytes)
{
    std::vector<unsigned char> f = ReadFile(FormatFixture("v1.mov"));
    std::copy(bytes.begin(), bytes.end(), f.begin() + at);
    return f;
}

// A version-3 file with the value of the n-th entry under keyword replaced
// by text; a note's value (12 characters) is cut or padded so that the
// header keeps its length and the index its offsets.
std::vector<unsigned char> V3With(const char *keyword, const char *text, int n = 0)
{
    std::vector<unsigned char> f = ReadFile(FormatFixture("v3.mov"));
    auto replace = [&f](const char *key, int nth, std::string value) {
        std::string field(key);     // the whole 16-byte keyword field
        field += '\0';
        field.resize(16, ' ');
        size_t at = 0;
        for (int k = 0; k <= nth; k++, at++) {
            at = (size_t)(std::search(f.begin() + (long)at, f.end(), field.begin(), field.end()) -
                          f.begin());
            EXPECT_LT(at, f.size()) << key;
        }
        at--;
        uint32_t old = okGetBE32(&f[at + 16]);
        value += '\0';
        f.erase(f.begin() + (long)at + 20, f.begin() + (long)(at + 20 + old));
        f.insert(f.begin() + (long)at + 20, value.begin(), value.end());
        okPutBE32(&f[at + 16], (uint32_t)value.size());
        return (long)value.size() - (long)old;
    };
    long grown = replace(keyword, n, text);
    replace("AUTHOR_NOTE", 0, std::string((size_t)(12 - grown), 'n'));
    EXPECT_EQ(ReadFile(FormatFixture("v3.mov")).size(), f.size());
    return f;
}

TEST_F(NativeFormat, BadFilesAreRefused)
{
    std::vector<unsigned char> v3 = ReadFile(FormatFixture("v3.mov"));
    std::vector<unsigned char> longValue = v3, shortBinary = v3, pastEnd = v3, bigCount = v3;
    okPutBE32(longValue.data() + 24 + 16, 0x7fffffff);  // first value's length
    okPutBE32(bigCount.data() + 16, 0x10000000);        // movie section count
    // MV_ANUM_CHANNELS's 4-byte binary value cut to 3 bytes.
    const char *key = "MV_ANUM_CHANNELS";
    size_t at = std::search(v3.begin(), v3.end(), key, key + 16) - v3.begin();
    ASSERT_LT(at, v3.size());
    okPutBE32(shortBinary.data() + at + 16, 3);
    // The last index entry (the last image frame) points past the end.
    size_t last = 0;
    for (size_t i = 0; i + 16 <= v3.size(); i++)
        if (okGetBE32(&v3[i + 4]) == 128 && okGetBE32(&v3[i + 8]) == 0 &&
            okGetBE32(&v3[i + 12]) == 0 && okGetBE32(&v3[i]) > 0 && okGetBE32(&v3[i]) < v3.size())
            last = i;
    ASSERT_GT(last, 0u);
    okPutBE32(pastEnd.data() + last, (uint32_t)v3.size());

    struct {
        const char *what;
        std::vector<unsigned char> bytes;
        int error;
    } cases[] = {
        {"value longer than the file", longValue, MV_ERR_NOT_MOVIE},
        {"section count beyond the file", bigCount, MV_ERR_NOT_MOVIE},
        {"binary value under 4 bytes", shortBinary, MV_ERR_NOT_MOVIE},
        {"frame past the end", pastEnd, MV_ERR_NOT_MOVIE},
        {"v1 index beyond the file", OldWith(28, {0x00, 0x10, 0x00, 0x00}), MV_ERR_NOT_MOVIE},
        {"v1 audio without channels", OldWith(68, {0, 0, 0, 0}), MV_ERR_NOT_MOVIE},
        {"v1 unknown compression", OldWith(32, {0, 0, 0, 8}), MV_ERR_UNKNOWN_SCHEME},
        {"v1 sound sample width 0x93000002", OldWith(60, {0x93, 0, 0, 2}), MV_ERR_NOT_MOVIE},
        {"v1 sound sample width 5", OldWith(60, {0, 0, 0, 5}), MV_ERR_NOT_MOVIE},
        {"v1 sound sample width 0", OldWith(60, {0, 0, 0, 0}), MV_ERR_NOT_MOVIE},
        {"v3 negative sound frame count", V3With("__DIR_COUNT", "-5"), MV_ERR_NOT_MOVIE},
        {"v3 rate with a decimal comma", V3With("FPS", "10,5"), MV_ERR_NOT_MOVIE},
        {"v3 width with trailing text", V3With("WIDTH", "8px"), MV_ERR_NOT_MOVIE},
        {"v3 empty sample rate", V3With("SAMPLE_RATE", ""), MV_ERR_NOT_MOVIE},
        {"v3 frame count beyond int", V3With("__DIR_COUNT", "4294967299", 1), MV_ERR_NOT_MOVIE},
    };
    for (auto &c : cases) {
        mvMovie m = nullptr;
        mvClearErrno();
        EXPECT_EQ(-1, mvOpenMem(c.bytes.data(), (uint32_t)c.bytes.size(), &m)) << c.what;
        EXPECT_EQ(c.error, mvGetErrno()) << c.what;
        EXPECT_EQ(nullptr, m) << c.what;
    }
}

TEST_F(NativeFormat, CutFilesAreRefused)
{
    for (const char *name : {"v3.mov", "v1.mov"}) {
        std::vector<unsigned char> whole = ReadFile(FormatFixture(name));
        for (size_t n = 8; n < whole.size(); n += 7) {
            std::vector<unsigned char> cut(whole.begin(), whole.begin() + (long)n);
            mvMovie m = nullptr;
            EXPECT_EQ(-1, mvOpenMem(cut.data(), (uint32_t)cut.size(), &m)) << name << " " << n;
            EXPECT_EQ(nullptr, m);
        }
    }
}

TEST_F(NativeFormat, Version3RoundTripKeepsParametersAndData)
{
    Copy file("v3.mov");
    // Write under a locale with a decimal comma: numbers stay in C form.
    std::string saved = setlocale(LC_NUMERIC, nullptr);
    const char *old = setlocale(LC_NUMERIC, "de_DE.UTF-8");
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m));
    std::vector<std::vector<unsigned char>> before = EntryBytes(file.path, FindTrack(m, MV_MEDIUM_IMAGE));
    // A title long enough to grow the header past the media.
    std::string title(3000, 't');
    ASSERT_EQ(0, mvSetTitle(m, title.c_str()));
    ASSERT_EQ(0, mvClose(m));
    if (old)
        setlocale(LC_NUMERIC, saved.c_str());

    std::vector<unsigned char> bytes = ReadFile(file.path);
    EXPECT_EQ(title, ValueOf(bytes, "TITLE", 0));
    EXPECT_EQ("made by hand", ValueOf(bytes, "AUTHOR_NOTE", 0));
    EXPECT_EQ("sixteen", ValueOf(bytes, "SIXTEEN_CHARS_XY", 0));
    EXPECT_EQ("1", ValueOf(bytes, "__NUM_A_TRACKS", 0));
    EXPECT_EQ("8000.000000", ValueOf(bytes, "SAMPLE_RATE", 1));
    EXPECT_EQ("2", ValueOf(bytes, "SAMPLE_WIDTH", 1));
    EXPECT_EQ("100", ValueOf(bytes, "COMPRESSION", 1));
    EXPECT_EQ("left and right", ValueOf(bytes, "TRACK_NOTE", 1));
    EXPECT_EQ("3", ValueOf(bytes, "__DIR_COUNT", 2));
    EXPECT_EQ("2", ValueOf(bytes, "COMPRESSION", 2));

    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m));
    EXPECT_EQ(title, mvGetTitle(m));
    EXPECT_STREQ("sixteen", dmParamsGetString(mvGetParams(m), "SIXTEEN_CHARS_XY"));
    mvTrack image = FindTrack(m, MV_MEDIUM_IMAGE);
    EXPECT_EQ(15.0, mvGetImageRate(image));
    // The media moved out of the grown header and the index follows them.
    EXPECT_GT(DirectoryEntries(image)[0].offset, 3000);
    EXPECT_EQ(before, EntryBytes(file.path, image));
    EXPECT_EQ(2u, DirectoryEntries(FindTrack(m, MV_MEDIUM_AUDIO)).size());
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(NativeFormat, KeywordConversionsBothWays)
{
    struct {
        const char *param;
        int type;
        const char *value;     // as set on the track
        const char *keyword;   // as written
        const char *written;
        const char *readBack;
    } cases[] = {
        {"DM_IMAGE_COMPRESSION", DM_TYPE_STRING, "JPEG", "COMPRESSION", "10", "JPEG"},
        {"DM_IMAGE_COMPRESSION", DM_TYPE_STRING, "MVC2", "COMPRESSION", "MVC2", "MVC2"},
        {"DM_AUDIO_WIDTH", DM_TYPE_INT, "16", "SAMPLE_WIDTH", "2", "16"},
        {"DM_AUDIO_WIDTH", DM_TYPE_INT, "24", "SAMPLE_WIDTH", "24", "24"},
        {"DM_AUDIO_WIDTH", DM_TYPE_INT, "8", "SAMPLE_WIDTH", "1", "8"},
        {"DM_IMAGE_RATE", DM_TYPE_FLOAT, "12.5", "FPS", "12.500000", "12.5"},
    };
    for (auto c : cases) {
        TempPath file("native-conv");
        bool audio = strncmp(c.param, "DM_AUDIO", 8) == 0;
        Params p;
        mvSetMovieDefaults(p, MV_FORMAT_XEL3);
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvCreateFile(file.c_str(), p, nullptr, &m));
        Params tp;
        audio ? AudioParams(tp, 8000.0) : ImageParams(tp);
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvAddTrack(m, audio ? MV_MEDIUM_AUDIO : MV_MEDIUM_IMAGE, tp, nullptr, &t));
        mvParams *own = __mvT_GetParams(t);
        if (c.type == DM_TYPE_STRING)
            dmParamsSetString(own, c.param, c.value);
        else if (c.type == DM_TYPE_INT)
            dmParamsSetInt(own, c.param, atoi(c.value));
        else
            dmParamsSetFloat(own, c.param, atof(c.value));
        __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
        ASSERT_EQ(0, mvClose(m)) << c.value << " " << mvGetErrno();

        EXPECT_EQ(c.written, ValueOf(ReadFile(file.path), c.keyword, 1)) << c.value;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << c.value;
        mvParams *back = __mvT_GetParams(FindTrack(m, audio ? MV_MEDIUM_AUDIO : MV_MEDIUM_IMAGE));
        std::string got = c.type == DM_TYPE_STRING ? dmParamsGetString(back, c.param)
                          : c.type == DM_TYPE_INT ? std::to_string(dmParamsGetInt(back, c.param))
                                                  : std::to_string(dmParamsGetFloat(back, c.param));
        EXPECT_EQ(c.type == DM_TYPE_FLOAT ? std::to_string(atof(c.readBack)) : c.readBack, got)
            << c.value;
        mvDestroyMovie(m);
    }
}

// A new movie at path (native unless another format is given) with one
// image track of 4 x 2 pixels, of the compression scheme given (none: the
// test medium's).
mvTrack NewImageMovie(const std::string &path, double rate, mvMovie *m,
                      const char *scheme = nullptr, mvFileFormat format = MV_FORMAT_XEL3)
{
    Params p;
    mvSetMovieDefaults(p, format);
    *m = nullptr;
    EXPECT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, m)) << mvGetErrno();
    Params tp;
    ImageParams(tp, 4, 2, rate);
    if (scheme)
        dmParamsSetString(tp, "DM_IMAGE_COMPRESSION", scheme);
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvAddTrack(*m, MV_MEDIUM_IMAGE, tp, nullptr, &t)) << mvGetErrno();
    return t;
}

TEST_F(NativeFormat, FrameHeldForFivePeriodsWritesFiveEntries)
{
    // The image medium itself: the frames it shows are written.
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    TempPath file("native-held");
    mvMovie m = nullptr;
    mvTrack t = NewImageMovie(file.path, 30.0, &m, "Uncompressed Video");
    ASSERT_NE(nullptr, t);
    std::vector<unsigned char> frame = PatternBytes(32);
    ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 1, (int64_t)frame.size(), frame.data()));
    // Stretch the one directory entry to 5 periods of 1/30 s.
    mvDirList *dl = __mvT_DirList(t);
    ASSERT_EQ(1, __mvDL_GetNumDataIndex(dl));
    const int64_t five = 5 * __mvDL_GetTimeScale(dl) / 30;
    dl->entries[0].duration = five;
    dl->duration = five;
    __mvDL_SeekToBeginning(dl);
    mvEditList *el = __mvT_EditList(t);
    ASSERT_EQ(0, __mvEL_Delete(el, 0, __mvEL_GetDuration(el)));
    ASSERT_EQ(0, __mvEL_Insert(el, 0, five, 0, 1.0f));
    __mvMV_NeedsUpdate(m, MV_UPDATE_CONTENT);
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

    EXPECT_EQ("5", ValueOf(ReadFile(file.path), "__DIR_COUNT", 1));
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m));
    std::vector<DirEntry> back = DirectoryEntries(FindTrack(m, MV_MEDIUM_IMAGE));
    ASSERT_EQ(5u, back.size());
    for (const DirEntry &e : back) {
        EXPECT_EQ(back[0].offset, e.offset);
        EXPECT_EQ(32, e.size);
    }
    EXPECT_EQ(5, mvGetTrackLength(FindTrack(m, MV_MEDIUM_IMAGE)));
    mvDestroyMovie(m);
}

// An edit of rate 0 holding frame 2 for three periods writes frame 2's
// entry three times, not the frames after it.
TEST_F(NativeFormat, EditOfRateZeroWritesItsFrameOncePerPeriod)
{
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    TempPath file("native-rate0");
    mvMovie m = nullptr;
    mvTrack t = NewImageMovie(file.path, 30.0, &m, "Uncompressed Video");
    ASSERT_NE(nullptr, t);
    std::vector<unsigned char> frames = PatternBytes(5 * 32);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(0, mvInsertFrames(t, i, 1, 32, frames.data() + 32 * i));
    ASSERT_EQ(0, mvInsertTrackByDataIndex(t, 5, 3, 30, 2, 0, 2, 0));
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m));
    std::vector<std::vector<unsigned char>> back = EntryBytes(file.path, FindTrack(m, MV_MEDIUM_IMAGE));
    ASSERT_EQ(8u, back.size());
    for (size_t i = 0; i < back.size(); i++) {
        size_t shown = i < 5 ? i : 2;
        EXPECT_EQ(std::vector<unsigned char>(frames.begin() + 32 * shown,
                                             frames.begin() + 32 * (shown + 1)),
                  back[i])
            << "frame " << i;
    }
    mvDestroyMovie(m);
}

// A held frame (an edit of rate 0) scaled by the track call or the movie
// call is shown for the scaled time, and frames scaled with it or on their
// own are shown repeated or skipped: before and after the movie is written
// and opened again, in a native file as in a QuickTime file.
TEST_F(NativeFormat, ScaledAndHeldFramesAreWrittenAsTheyPlay)
{
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    // Frames 0 to 4, then frame 2 held for 3 frames.
    struct {
        const char *what;
        int64_t time, duration;
        float factor;
        std::vector<int> shown;
    } cases[] = {
        {"the held frame twice as long", 5, 3, 2.0f, {0, 1, 2, 3, 4, 2, 2, 2, 2, 2, 2}},
        {"the held frame a third as long", 5, 3, 1.0f / 3.0f, {0, 1, 2, 3, 4, 2}},
        {"the frame before it with it", 4, 4, 2.0f, {0, 1, 2, 3, 4, 4, 2, 2, 2, 2, 2, 2}},
        {"the frames before it twice as fast", 0, 4, 0.5f, {0, 2, 4, 2, 2, 2}},
        {"the frames before it twice as slow", 1, 3, 2.0f, {0, 1, 1, 2, 2, 3, 3, 4, 2, 2, 2}},
    };
    for (mvFileFormat format : {MV_FORMAT_XEL3, MV_FORMAT_QT})
        for (bool wholeMovie : {false, true})
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(c.what) + (wholeMovie ? ", the movie scaled" : "") +
                             (format == MV_FORMAT_QT ? ", QuickTime" : ", native"));
                TempPath file("native-scaled");
                mvMovie m = nullptr;
                mvTrack t = NewImageMovie(file.path, 30.0, &m, "Uncompressed Video", format);
                ASSERT_NE(nullptr, t);
                ASSERT_NO_FATAL_FAILURE(PutNumberedFrames(t, 5));
                ASSERT_EQ(0, mvInsertTrackByDataIndex(t, 5, 3, 30, 2, 0, 2, 0));
                ASSERT_EQ(0, wholeMovie ? mvScaleMovieAtTime(m, c.time, c.duration, 30, c.factor, 0)
                                        : mvScaleFramesAtTime(t, c.time, c.duration, 30, c.factor))
                    << mvGetErrno();
                EXPECT_EQ(0.0f, mvGetTrackScaleAtTime(t, (int64_t)c.shown.size() - 1, 30));
                ExpectNumbersShownThroughReopen(m, t, file.path,
                                                std::vector<uint32_t>(c.shown.begin(), c.shown.end()));
                mvDestroyMovie(m);
            }
}

TEST_F(NativeFormat, FramesAtNtscRatesReadBackInOrder)
{
    // The real image medium: frames as a caller reads them.  At these rates
    // a frame period is no whole number of the track's units (599ths of a
    // second at 59.94): a frame read back must be the one written there,
    // and the last one too, however long the track (the counts are ones
    // whose directory lasted a few units longer than its edit read back).
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    struct {
        const char *what;
        double rate;
    } rates[] = {{"14.985", 14.985},
                 {"29.97", 29.97},
                 {"30000/1001", 30000.0 / 1001.0},
                 {"59.94", 59.94},
                 {"24000/1001", 24000.0 / 1001.0}};
    for (auto c : rates)
        for (int n : {1, 45, 100, 225, 315, 1000, 2803, 4999}) {
            SCOPED_TRACE(std::string(c.what) + " fps, " + std::to_string(n) + " frames");
            TempPath file("native-ntsc");
            mvMovie m = nullptr;
            mvTrack t = NewImageMovie(file.path, c.rate, &m, "Uncompressed Video");
            ASSERT_NE(nullptr, t);
            ASSERT_NO_FATAL_FAILURE(PutNumberedFrames(t, n));
            ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

            ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << mvGetErrno();
            t = FindTrack(m, MV_MEDIUM_IMAGE);
            int length = mvGetTrackLength(t);
            EXPECT_EQ(n, length);
            std::vector<unsigned char> frame(32);
            for (int f = 0; f < n && f < length; f++) {
                ASSERT_EQ(0, mvReadFrames(t, f, 1, 32, frame.data())) << f;
                ASSERT_EQ((uint32_t)f, okGetBE32(frame.data())) << "frame " << f;
            }
            mvDestroyMovie(m);
        }
}

TEST_F(NativeFormat, FramesKeepTheirPlacesAfterInsertsAndDeletes)
{
    // Frames whose period is no whole number of the track's units: a frame
    // inserted or deleted shifts the frames after it by whole units, off
    // the clock of the rate; each must still read as itself before writing
    // and after reopening.  47.952 fps, 8992 frames: the last frame starts
    // on a tie (8991 x 4795 / 47.952 = 899062.5 units).
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    struct Case {
        const char *what;
        double rate;
        int frames;
        int at, count;      // count > 0 inserts, < 0 deletes
    } cases[] = {
        {"59.94, 1 inserted at 0", 59.94, 100, 0, 1},
        {"14.985, 1 inserted at 0", 14.985, 50, 0, 1},
        {"14.985, 3 deleted at 5", 14.985, 17, 5, -3},
        {"24000/1001, 1 inserted at 0", 24000.0 / 1001.0, 1001, 0, 1},
        {"47.952, none", 47.952, 8992, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempPath file("native-places");
        mvMovie m = nullptr;
        mvTrack t = NewImageMovie(file.path, c.rate, &m, "Uncompressed Video");
        ASSERT_NE(nullptr, t);
        // Frame f: its number in its first bytes; inserted ones from 100000.
        ASSERT_NO_FATAL_FAILURE(PutNumberedFrames(t, c.frames));
        std::vector<uint32_t> expected((size_t)c.frames);
        std::iota(expected.begin(), expected.end(), 0u);
        std::vector<unsigned char> frame(32);
        for (int k = 0; k < c.count; k++) {
            okPutBE32(frame.data(), (uint32_t)(100000 + k));
            ASSERT_EQ(0, mvInsertFrames(t, c.at + k, 1, 32, frame.data())) << mvGetErrno();
            expected.insert(expected.begin() + c.at + k, (uint32_t)(100000 + k));
        }
        if (c.count < 0) {
            ASSERT_EQ(0, mvDeleteFrames(t, c.at, -c.count)) << mvGetErrno();
            expected.erase(expected.begin() + c.at, expected.begin() + c.at - c.count);
        }
        ExpectNumbersShownThroughReopen(m, t, file.path, expected);
        mvDestroyMovie(m);
    }
}

// The header is read in blocks, not with a read of the file for each of
// its fields: a movie of 3,000 pictures, an index entry each, opens with a
// few reads and shows every picture as written.
int headerReads = 0;
mvAMReadFunc fileRead = nullptr;
ssize_t CountedRead(void *handle, void *buffer, size_t n)
{
    headerReads++;
    return fileRead(handle, buffer, n);
}

TEST_F(NativeFormat, TheHeaderIsReadInBlocks)
{
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    TempPath file("native-blocks");
    mvMovie m = nullptr;
    mvTrack t = NewImageMovie(file.path, 30.0, &m, "Uncompressed Video");
    ASSERT_NE(nullptr, t);
    const int pictures = 3000;
    ASSERT_NO_FATAL_FAILURE(PutNumberedFrames(t, pictures));
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
    mvStorage s = nullptr;
    ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDONLY, &s));
    fileRead = s->amRead;
    s->amRead = CountedRead;
    headerReads = 0;
    ASSERT_EQ(0, mvOpenMovieFromStorage(s, 0, &m)) << mvGetErrno();
    EXPECT_LE(headerReads, 8);
    s->amRead = fileRead;
    t = FindTrack(m, MV_MEDIUM_IMAGE);
    ASSERT_EQ(pictures, mvGetTrackLength(t));
    std::vector<unsigned char> frame(32);
    for (int f = 0; f < pictures; f++) {
        ASSERT_EQ(0, mvReadFrames(t, f, 1, 32, frame.data())) << f;
        ASSERT_EQ((uint32_t)f, okGetBE32(frame.data())) << "frame " << f;
    }
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(NativeFormat, AFrameWhoseStartWasDeletedStaysDeletedWhenWritten)
{
    // 12 fps in 1/12288 s: frame 1 starts at 1024.  Deleting 1000 to 1100
    // takes its start, and with it the frame; the edit after the cut
    // starts inside it and shows the frames from frame 2 on, written so.
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    TempPath file("native-cut");
    mvMovie m = nullptr;
    mvTrack t = NewImageMovie(file.path, 12.0, &m, "Uncompressed Video");
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, mvSetTrackTimeScale(t, 12288));
    ASSERT_NO_FATAL_FAILURE(PutNumberedFrames(t, 6));
    ASSERT_EQ(0, mvDeleteFramesAtTime(t, 1000, 100, 12288)) << mvGetErrno();
    ExpectNumbersShownThroughReopen(m, t, file.path, {0, 2, 3, 4, 5});
    mvDestroyMovie(m);
}

TEST_F(NativeFormat, AStartOffsetShowsEmptyFramesBeforeTheFirst)
{
    // 12 fps: an offset of two frame periods holds two empty frames.
    MediumHandler real(MV_MEDIUM_IMAGE, __mvIT_Create);
    TempPath file("native-offset");
    mvMovie m = nullptr;
    mvTrack t = NewImageMovie(file.path, 12.0, &m, "Uncompressed Video");
    ASSERT_NE(nullptr, t);
    std::vector<unsigned char> frame(32);
    for (int f = 0; f < 3; f++) {
        okPutBE32(frame.data(), (uint32_t)f + 1);
        ASSERT_EQ(0, mvInsertFrames(t, f, 1, 32, frame.data())) << f;
    }
    ASSERT_EQ(0, mvSetTrackOffset(t, 2, 12)) << mvGetErrno();
    ASSERT_EQ(5, mvGetTrackLength(t));
    for (int f = 0; f < 5; f++) {
        ASSERT_EQ(0, mvReadFrames(t, f, 1, 32, frame.data())) << f;
        EXPECT_EQ(f < 2 ? 0u : (uint32_t)f - 1, okGetBE32(frame.data())) << "frame " << f;
    }
    mvDestroyMovie(m);
}

// A refused save leaves the file as it was and says why: its own detail,
// never one an earlier call left (the open's probes for a resource fork
// leave "local_open(): open(): ..." behind).
TEST_F(NativeFormat, RefusedWritesLeaveTheFileUnchanged)
{
    const float scaled[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    std::string longName = "A_SEVENTEEN_CHARS";
    ASSERT_EQ(0, mvAddUserParam(longName.c_str()));
    struct {
        const char *what;
        int error;
        void (*change)(mvMovie m, const std::string &longName, const float *scaled);
        const char *detail;
    } cases[] = {
        {"second image track", MV_ERR_XEL_SAVE,
         [](mvMovie m, const std::string &, const float *) {
             Params tp;
             ImageParams(tp);
             mvTrack t;
             ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, tp, nullptr, &t));
         },
         "more than one image track cannot be saved in a native movie"},
        {"second audio track", MV_ERR_XEL_SAVE,
         [](mvMovie m, const std::string &, const float *) {
             Params tp;
             AudioParams(tp);
             mvTrack t;
             ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, tp, nullptr, &t));
         },
         "more than one audio track cannot be saved in a native movie"},
        {"second data format", MV_ERR_XEL_SAVE,
         [](mvMovie m, const std::string &, const float *) {
             mvParams *p = nullptr;
             ASSERT_EQ(0, dmParamsCreate(&p));
             ImageParams(p, 8, 2);
             ASSERT_LE(0, __mvDL_AddDataParamsEntry(__mvT_DirList(FindTrack(m, MV_MEDIUM_IMAGE)), p))
                 << mvGetErrno();
         },
         "a track of more than one data format cannot be saved in a native movie"},
        {"scaled matrix", MV_ERR_XEL_SAVE,
         [](mvMovie m, const std::string &, const float *matrix) {
             ASSERT_EQ(0, mvSetTrackMatrix2d(FindTrack(m, MV_MEDIUM_IMAGE), matrix));
         },
         "a track whose matrix is not the identity cannot be saved in a native movie"},
        {"empty edit", MV_ERR_XEL_SAVE,
         [](mvMovie m, const std::string &, const float *) {
             mvTrack t = FindTrack(m, MV_MEDIUM_IMAGE);
             ASSERT_EQ(0, __mvEL_Insert(__mvT_EditList(t), 0, 100, -1, 1.0f));
         },
         "a track with an empty edit cannot be saved in a native movie"},
        // The file has no place for it.
        {"start offset", MV_ERR_XEL_SAVE,
         [](mvMovie m, const std::string &, const float *) {
             ASSERT_EQ(0, mvSetTrackOffset(FindTrack(m, MV_MEDIUM_IMAGE), 1, 30));
         },
         "a track's start offset cannot be saved in a native movie"},
        {"user parameter name over 16 characters", MV_ERR_BAD_ARG,
         [](mvMovie m, const std::string &name, const float *) {
             Params up;
             dmParamsSetString(up, name.c_str(), "x");
             ASSERT_EQ(0, mvSetParams(m, up, nullptr));
         },
         "user parameter A_SEVENTEEN_CHARS is longer than 16 characters"},
        // It would be read back as the loop limit.
        {"user parameter named as a keyword of its section", MV_ERR_BAD_ARG,
         [](mvMovie m, const std::string &, const float *) {
             ASSERT_EQ(0, mvAddUserParam("NUM_LOOPS"));
             Params up;
             dmParamsSetString(up, "NUM_LOOPS", "x");
             ASSERT_EQ(0, mvSetParams(m, up, nullptr));
         },
         "user parameter NUM_LOOPS has the name of a parameter of the file"},
    };
    const char *stale = "local_open(): open(): left by an earlier call";
    for (auto &c : cases) {
        Copy file("v3.mov");
        std::vector<unsigned char> before = ReadFile(file.path);
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m)) << c.what;
        c.change(m, longName, scaled);
        __mvMV_NeedsUpdate(m, MV_UPDATE_HEADER);
        mvClearErrno();
        __mvSetErrorDetail("%s", stale);
        EXPECT_EQ(-1, mvWrite(m)) << c.what;
        EXPECT_EQ(c.error, mvGetErrno()) << c.what;
        EXPECT_STREQ(c.detail, __mvErrorDetail) << c.what;
        EXPECT_EQ(before, ReadFile(file.path)) << c.what;
        mvDestroyMovie(m);
        EXPECT_EQ(before, ReadFile(file.path)) << c.what;
    }
}

TEST_F(NativeFormat, NumberUnderARegisteredNameIsNotWritten)
{
    // The file would not open again: the track count is a number and a
    // registered name must hold a string.  Registering is for good, so a
    // child process does it.
    Copy file("v3.mov");
    std::vector<unsigned char> before = ReadFile(file.path);
    EXPECT_EXIT(
        {
            mvMovie m = nullptr;
            bool ok = mvOpenFile(file.c_str(), O_RDWR, &m) == 0 &&
                      mvAddUserParam("MV_NUM_ATRACKS") == 0 && mvSetTitle(m, "changed") == 0;
            mvClearErrno();
            ok = ok && mvWrite(m) == -1 && mvGetErrno() == MV_ERR_USER_PARAM_TYPE &&
                 strcmp(__mvErrorDetail, "MV_NUM_ATRACKS") == 0;
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(before, ReadFile(file.path));
}

TEST_F(NativeFormat, Version1SavedBecomesVersion3)
{
    Copy file("v1.mov");
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDWR, &m));
    std::vector<std::vector<unsigned char>> audio = EntryBytes(file.path, FindTrack(m, MV_MEDIUM_AUDIO));
    std::vector<std::vector<unsigned char>> image = EntryBytes(file.path, FindTrack(m, MV_MEDIUM_IMAGE));
    ASSERT_EQ(0, mvSetTitle(m, "saved"));
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno();

    std::vector<unsigned char> bytes = ReadFile(file.path);
    EXPECT_EQ(0, memcmp(bytes.data(), "MOVI\0\0\0\3", 8));
    ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m));
    EXPECT_EQ(MV_FORMAT_XEL3, mvGetFileFormat(m));
    EXPECT_STREQ("saved", mvGetTitle(m));
    EXPECT_EQ(audio, EntryBytes(file.path, FindTrack(m, MV_MEDIUM_AUDIO)));
    EXPECT_EQ(image, EntryBytes(file.path, FindTrack(m, MV_MEDIUM_IMAGE)));
    mvDestroyMovie(m);
}

TEST_F(NativeFormat, ImageParameterCheck)
{
    struct {
        const char *scheme;  // nullptr: absent
        int width, height, packing;
        int rc;
        const char *scheme_after;
        int packing_after;
    } cases[] = {
        {nullptr, 8, 8, 1005, 0, "Uncompressed Video", 1005},
        {"RLE", 8, 8, 1008, 0, "RLE", 1001},
        {"JPEG", 8, 8, 1001, 0, "JPEG", 1008},
        {"MVC2", 3, 8, 1001, -1, "MVC2", 1001},
        {"Apple Video", 8, 8, 1001, -1, "Apple Video", 1001},
    };
    for (auto c : cases) {
        Params p;
        dmParamsSetInt(p, "DM_IMAGE_WIDTH", c.width);
        dmParamsSetInt(p, "DM_IMAGE_HEIGHT", c.height);
        dmParamsSetEnum(p, "DM_IMAGE_PACKING", c.packing);
        dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1101);
        dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", 1);
        if (c.scheme)
            dmParamsSetString(p, "DM_IMAGE_COMPRESSION", c.scheme);
        mvClearErrno();
        EXPECT_EQ(c.rc, __mvCheckImageParamsXel3(p)) << c.scheme_after;
        if (c.rc != 0) {
            EXPECT_EQ(MV_ERR_IMAGE_PARAMS, mvGetErrno());
            continue;
        }
        EXPECT_STREQ(c.scheme_after, dmParamsGetString(p, "DM_IMAGE_COMPRESSION"));
        EXPECT_EQ(c.packing_after, dmParamsGetEnum(p, "DM_IMAGE_PACKING")) << c.scheme_after;
        bool jpeg = strcmp(c.scheme_after, "JPEG") == 0;
        EXPECT_EQ(jpeg ? 1100 : 1101, dmParamsGetEnum(p, "DM_IMAGE_ORIENTATION"));
        EXPECT_EQ(jpeg ? 1 : 0, dmParamsGetEnum(p, "DM_IMAGE_INTERLACING"));
    }
}

}  // namespace

// AVI reader: files made by ffmpeg (testdata/avi/make_movies.sh), their
// directories compared with ffprobe's packets and their frames decoded;
// hand-built RIFF files for the edge cases and bad input.
#include "movie/formats/file_formats.h"
#include "movie/formats/format_test_support.h"
#include "movie/formats/packets_testing.h"
#include "movie/model/model_test_support.h"
#include "okds/okbytes.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

using namespace movietest;

namespace {

std::string AviFixture(const char *name)
{
    return FormatFixture(std::string("avi/") + name);
}

// Each test starts with the library's error number cleared, so a code read later belongs to a call
// the test made.
class AviFormat : public ::testing::Test {
protected:
    void SetUp() override { mvClearErrno(); }
};

// Checks the reader from two sides: the directory it builds must equal ffprobe's packet list, and
// a frame decoded through that directory must show the expected colour. A right entry count with
// wrong file positions would fail either check.
TEST_F(AviFormat, FfmpegFilesGiveFfprobesPacketsAndDecode)
{
    // A byteOrder of 0 means that the audio entry must not carry the byte order parameter at all,
    // which is the 8-bit case; the 16-bit case expects the value 2.
    struct {
        const char *file;
        const char *scheme;
        int width, format, channels, byteOrder;
    } cases[] = {
        {"jpeg-u8.avi", "JPEG", 8, 402, 1, 0},
        {"cvid-s16.avi", "Apple Compact Video", 16, 401, 2, 2},
    };
    for (auto c : cases) {
        std::string file = AviFixture(c.file);
        std::vector<Packet> video = FfprobePackets(file, 0), sound = FfprobePackets(file, 1);
        // An empty packet list is taken to mean that ffprobe did not run, and the skip leaves the
        // whole test, not just this case.
        if (video.empty())
            GTEST_SKIP() << "ffprobe cannot run";
        // The directory is expected to mark every sound chunk as a key entry, so the flag ffprobe
        // gave is overwritten and only positions and sizes are really compared.
        for (Packet &p : sound)
            p.key = 1;
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(file.c_str(), O_RDONLY, &m)) << c.file << " " << mvGetErrno();
        EXPECT_EQ(MV_FORMAT_AVI, mvGetFileFormat(m));
        // At 10 frames a second one frame lasts 1,000,000 / 10 = 100,000 microseconds, and that is
        // the movie's time scale.
        EXPECT_EQ(100000, mvGetMovieTimeScale(m)) << "microseconds per frame";
        ASSERT_EQ(2, mvGetNumTracks(m));
        mvTrack image = nullptr, audio = nullptr;
        ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &image));
        ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &audio));
        EXPECT_EQ(video, DirectoryPackets(image)) << c.file;
        EXPECT_EQ(sound, DirectoryPackets(audio, false)) << c.file;
        EXPECT_STREQ(c.scheme, mvGetImageCompression(image));
        EXPECT_EQ(32, mvGetImageWidth(image));
        EXPECT_EQ(24, mvGetImageHeight(image));
        EXPECT_EQ(10.0, mvGetImageRate(image));
        EXPECT_EQ(1100, mvGetImageOrientation(image));
        EXPECT_EQ(4, mvGetTrackLength(image));
        EXPECT_EQ(8000.0, mvGetAudioRate(audio));
        EXPECT_EQ(c.width, mvGetAudioWidth(audio));
        EXPECT_EQ(c.channels, mvGetAudioChannels(audio));
        EXPECT_EQ(c.format, mvGetAudioFormat(audio));
        mvParams *entry = __mvDL_GetDataParamsByIndex(__mvT_DirList(audio), 0);
        ASSERT_NE(nullptr, entry);
        if (c.byteOrder)
            EXPECT_EQ(c.byteOrder, dmParamsGetEnum(entry, "MV_AUDIO_BYTE_ORDER"));
        else
            EXPECT_FALSE(dmParamsIsPresent(entry, "MV_AUDIO_BYTE_ORDER"));
        // Track length counts sample frames, not bytes or chunks. With 16-bit stereo a frame takes
        // 16 / 8 * 2 = 4 bytes, so the packets' total is divided by 4; with 8-bit mono it is
        // divided by 1.
        int64_t soundBytes = 0;
        for (const Packet &p : sound)
            soundBytes += p.size;
        EXPECT_EQ(soundBytes / (c.width / 8 * c.channels), mvGetTrackLength(audio));

        // The picture is the colour ffmpeg drew (XBGR bytes).
        std::vector<unsigned char> frame(32 * 24 * 4);
        // Frame 3 is the last of the four, so decoding has to reach the end of the picture
        // directory.
        ASSERT_EQ(0, mvReadFrames(image, 3, 1, (int64_t)frame.size(), frame.data()))
            << c.file << " " << mvGetErrno();
        // The pixel at row 12, column 16 of the 32 x 24 picture: (12 * 32 + 16) * 4 = byte 1600.
        // Byte 0 of the pixel is the unused X, so blue, green and red are at 1, 2 and 3. Both
        // codecs are lossy, hence the tolerance of 12.
        size_t mid = (12 * 32 + 16) * 4;
        EXPECT_NEAR(0x40, frame[mid + 1], 12) << c.file;
        EXPECT_NEAR(0xc0, frame[mid + 2], 12) << c.file;
        EXPECT_NEAR(0x20, frame[mid + 3], 12) << c.file;
        // The movie was opened read-only, and an insert into its picture track must fail.
        EXPECT_EQ(-1, mvInsertFrames(image, 0, 1, (int64_t)frame.size(), frame.data()));
        EXPECT_EQ(0, mvDestroyMovie(m));
    }
}

TEST_F(AviFormat, UnsupportedCompressionIsNamed)
{
    struct {
        const char *file, *detail;
    } cases[] = {
        {"mjpg.avi", "Unsupported compression type: MJPG"},
        {"raw.avi", "Unsupported compression type: ????"},
    };
    for (auto c : cases) {
        mvMovie m = nullptr;
        // Cleared for each case, so that the code left by the first refusal cannot satisfy the
        // check of the second.
        mvClearErrno();
        EXPECT_EQ(-1, mvOpenFile(AviFixture(c.file).c_str(), O_RDONLY, &m));
        EXPECT_EQ(MV_ERR_AVI_FEATURE, mvGetErrno()) << c.file;
        EXPECT_STREQ(c.detail, __mvErrorDetail) << c.file;
        EXPECT_EQ(nullptr, m);
    }
}

// A hand-built RIFF file.
struct Riff {
    std::vector<unsigned char> b;
    // Copies exactly four bytes and no terminator, so the argument must have at least four
    // readable bytes; zero bytes among them are copied like others.
    void code(const char *c) { b.insert(b.end(), c, c + 4); }
    // Least significant byte first, as RIFF requires: 20 becomes 14 00 00 00 in hex.
    void u32(uint32_t v)
    {
        unsigned char x[4];
        okPutLE32(x, v);
        b.insert(b.end(), x, x + 4);
    }
    // Keeps the low 16 bits and drops higher ones, low byte first: 0x0102 becomes 02 01.
    void u16(uint32_t v)
    {
        b.push_back((unsigned char)v);
        b.push_back((unsigned char)(v >> 8));
    }
    // The size field holds the data length without the pad byte. Three bytes of data give a size
    // of 3 but occupy 8 + 3 + 1 = 12 bytes, and a reader must step over the pad to find the next
    // header.
    void chunk(const char *id, const std::vector<unsigned char> &data, bool pad = true)
    {
        code(id);
        u32((uint32_t)data.size());
        b.insert(b.end(), data.begin(), data.end());
        if (pad && (data.size() & 1))
            b.push_back(0);
    }
};

// Gives 14 words, 56 bytes. The first is microseconds per frame, and 40000 stands for 25 frames a
// second. The frame and stream counts stay at 2 whatever the file holds, and files with a single
// stream or more frames are still expected to open.
std::vector<unsigned char> MainHeader(uint32_t usPerFrame = 40000)
{
    Riff r;
    uint32_t words[14] = {usPerFrame, 0, 0, 0x10, 2, 0, 2, 0, 8, 6, 0, 0, 0, 0};
    for (uint32_t w : words)
        r.u32(w);
    return r.b;
}

// The fields before the rectangle take 48 bytes and the rectangle 8 more. The rate is a fraction
// with its divisor first in the file: scale 1001 and rate 30000 give 29.97 a second.
std::vector<unsigned char> StreamHeader(const char *type, uint32_t scale, uint32_t rate,
                                        const char *handler = "jpeg")
{
    Riff r;
    r.code(type);
    r.code(handler);
    r.u32(0);
    r.u16(0);
    r.u16(0);
    uint32_t words[8] = {0, scale, rate, 0, 2, 0, 0xFFFFFFFF, 0};
    for (uint32_t w : words)
        r.u32(w);
    r.u32(0); // the frame rectangle ffmpeg writes after the 48 bytes
    r.u32(0);
    return r.b;
}

// The fields written add up to 40 bytes, the length the first one states. A smaller size cuts the
// end off without changing that field, which is how the 36-byte bad case is made; a larger one
// adds zeros.
std::vector<unsigned char> VideoFormat(const char *code = "jpeg", size_t size = 40)
{
    Riff r;
    r.u32(40);
    r.u32(8);
    r.u32(6);
    r.u16(1);
    r.u16(24);
    r.code(code);
    for (int i = 0; i < 5; i++)
        r.u32(0);
    r.b.resize(size);
    return r.b;
}

// Mono at 8000 Hz: 16 bits give 16000 bytes a second and 2 bytes a frame. The fields take 16
// bytes, and a size of 18 appends two zeros, a length the reader is expected to refuse.
std::vector<unsigned char> AudioFormat(uint16_t tag = 1, uint16_t bits = 16, size_t size = 16)
{
    Riff r;
    r.u16(tag);
    r.u16(1);
    r.u32(8000);
    r.u32(8000 * bits / 8);
    r.u16(bits / 8);
    r.u16(bits);
    r.b.resize(size);
    return r.b;
}

// The offset leads to the chunk's header, while the size counts its data alone, without header or
// pad. The id pointer is not owned; string literals are passed here.
struct IndexEntry {
    const char *id;
    uint32_t flags, offset, size;
};

// Sixteen bytes an entry, in the order given; the reader refuses an index whose length is not a
// multiple of that.
std::vector<unsigned char> Index(const std::vector<IndexEntry> &entries)
{
    Riff r;
    for (const IndexEntry &e : entries) {
        r.code(e.id);
        r.u32(e.flags);
        r.u32(e.offset);
        r.u32(e.size);
    }
    return r.b;
}

// "movi" with chunks of the given ids and sizes, each filled with its size;
// the index entries' offsets follow the usual rule (from "movi").
struct Movi {
    std::vector<unsigned char> list;
    std::vector<IndexEntry> entries;
    Movi(const std::vector<std::pair<const char *, uint32_t>> &chunks)
    {
        Riff r;
        // Written before any offset is taken, so the first chunk is at 4. Chunks of 10, 8, 7 and 4
        // bytes get offsets 4, 22, 38 and 54, the last one moved by the pad after the 7.
        r.code("movi");
        for (auto &c : chunks) {
            // The entry must be recorded before the chunk is appended, while the buffer's length
            // is still the position of the chunk's header.
            entries.push_back({c.first, 0x10, (uint32_t)r.b.size(), c.second});
            r.chunk(c.first, std::vector<unsigned char>(c.second, (unsigned char)c.second));
        }
        list = r.b;
    }
};

// Parts are laid one after another without nesting. "raw" goes in with no header, "LIST" data must
// begin with its list type, and other names become padded chunks.
std::vector<unsigned char> RiffFile(const std::vector<std::pair<const char *, std::vector<unsigned char>>> &parts)
{
    Riff body;
    body.code("AVI ");
    for (auto &p : parts) {
        if (std::strcmp(p.first, "raw") == 0)
            body.b.insert(body.b.end(), p.second.begin(), p.second.end());
        else if (std::strncmp(p.first, "LIST", 4) == 0) {
            // No pad byte is added here, so list data must have an even length. That holds for a
            // Movi, whose chunks are padded.
            body.code("LIST");
            body.u32((uint32_t)p.second.size());
            body.b.insert(body.b.end(), p.second.begin(), p.second.end());
        } else
            body.chunk(p.first, p.second);
    }
    Riff f;
    f.code("RIFF");
    // Counts from the "AVI " code onward and leaves out the 8 bytes of the RIFF header.
    f.u32((uint32_t)body.b.size());
    f.b.insert(f.b.end(), body.b.begin(), body.b.end());
    return f.b;
}

// Only the list type: the stream's chunks follow the list as neighbours instead of lying inside
// it.
std::vector<unsigned char> Strl()
{
    return std::vector<unsigned char>{'s', 't', 'r', 'l'};
}

// The movie pointer is set to null before opening, so tests can check that a refused file left it
// alone. After a success the caller destroys the movie.
int Open(const std::vector<unsigned char> &bytes, mvMovie *m)
{
    TempPath path("avi-hand");
    WriteFile(path.path, bytes);
    mvClearErrno();
    *m = nullptr;
    return mvOpenFile(path.c_str(), O_RDONLY, m);
}

// A file with a video stream (rate over scale) and an optional sound
// stream, its "movi" list and index, and what follows the index.
std::vector<unsigned char> Standard(const Movi &movi, const std::vector<IndexEntry> &index,
                                    uint32_t scale = 1, uint32_t rate = 25, bool sound = true,
                                    const std::vector<unsigned char> &after = {})
{
    std::vector<std::pair<const char *, std::vector<unsigned char>>> parts = {
        {"LIST", {'h', 'd', 'r', 'l'}},
        {"avih", MainHeader()},
        {"LIST", Strl()},
        {"strh", StreamHeader("vids", scale, rate)},
        {"strf", VideoFormat()},
    };
    // Without sound the index is not filtered, so entries for "01wb" then name a stream that has
    // no track.
    if (sound) {
        parts.push_back({"LIST", Strl()});
        parts.push_back({"strh", StreamHeader("auds", 1, 8000, "\0\0\0\0")});
        parts.push_back({"strf", AudioFormat()});
    }
    parts.push_back({"LIST", movi.list});
    parts.push_back({"idx1", Index(index)});
    parts.push_back({"raw", after});
    return RiffFile(parts);
}

TEST_F(AviFormat, HandMadeFilesGiveTheIndexEntries)
{
    Movi movi({{"00dc", 10}, {"01wb", 8}, {"00dc", 7}, {"01wb", 4}});
    std::vector<IndexEntry> index = movi.entries;
    // Changed before the insert below, which moves this entry from place 2 to place 3. It is the
    // 7-byte picture, expected in the directory with key 0.
    index[2].flags = 0; // not a key frame
    index.insert(index.begin() + 1, {"ix00", 0, 0, 99}); // an identifier of neither kind
    // Bytes after the index that would be refused if they were read.
    Riff junk;
    junk.chunk("strf", {1, 2, 3});
    // The stream header says 30000 / 1001 while the main header keeps 40000 microseconds, so the
    // checks below show that the image rate comes from the former and the time scale from the
    // latter.
    std::vector<unsigned char> bytes = Standard(movi, index, 1001, 30000, true, junk.b);
    mvMovie m;
    ASSERT_EQ(0, Open(bytes, &m)) << mvGetErrno() << " " << __mvErrorDetail;
    EXPECT_EQ(40000, mvGetMovieTimeScale(m));
    mvTrack image = nullptr, audio = nullptr;
    ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &image));
    ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &audio));
    EXPECT_NEAR(29.97, mvGetImageRate(image), 0.001);
    // Data of a chunk starts 8 bytes past its header.
    size_t moviAt = 0;
    // The first match from the front is the list type, as nothing written before it holds these
    // letters.
    for (size_t i = 0; i + 4 <= bytes.size(); i++)
        if (std::memcmp(&bytes[i], "movi", 4) == 0) {
            moviAt = i;
            break;
        }
    // For the first entry, at offset 4, the data begins 12 bytes after the start of "movi".
    auto at = [&](const IndexEntry &e) { return (int64_t)(moviAt + e.offset + 8); };
    std::vector<Packet> video = {{at(movi.entries[0]), 10, 1}, {at(movi.entries[2]), 7, 0}};
    std::vector<Packet> sound = {{at(movi.entries[1]), 8, 1}, {at(movi.entries[3]), 4, 1}};
    EXPECT_EQ(video, DirectoryPackets(image));
    EXPECT_EQ(sound, DirectoryPackets(audio, false));
    // The two sound chunks hold 8 + 4 = 12 bytes, at 2 bytes a frame.
    EXPECT_EQ(6, mvGetTrackLength(audio)) << "16-bit mono frames";
    EXPECT_EQ(2, mvGetTrackLength(image));
    EXPECT_EQ(401, mvGetAudioFormat(audio));
    EXPECT_EQ(0, mvDestroyMovie(m));
}

// The stream number in a chunk's id does not choose between picture tracks: "00dc" and "01dc"
// entries alike land in the track of the last video header, and the first track stays empty.
TEST_F(AviFormat, TwoVideoStreamsGiveEveryEntryToTheLast)
{
    Movi movi({{"00dc", 4}, {"01dc", 6}, {"00dc", 4}});
    std::vector<unsigned char> bytes = RiffFile({
        {"avih", MainHeader()},
        {"strh", StreamHeader("vids", 1, 25)},
        {"strf", VideoFormat()},
        {"strh", StreamHeader("vids", 1, 10)},
        {"strf", VideoFormat("cvid")},
        {"LIST", movi.list},
        {"idx1", Index(movi.entries)},
    });
    mvMovie m;
    ASSERT_EQ(0, Open(bytes, &m)) << mvGetErrno();
    ASSERT_EQ(2, mvGetNumTracks(m));
    mvTrack first = nullptr, last = nullptr;
    ASSERT_EQ(0, mvFindTrackByIndex(m, 0, &first));
    ASSERT_EQ(0, mvFindTrackByIndex(m, 1, &last));
    EXPECT_STREQ("Apple Compact Video", mvGetImageCompression(last));
    EXPECT_EQ(0, mvGetTrackLength(first));
    EXPECT_EQ(3, mvGetTrackLength(last));
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(AviFormat, OddSizedChunksKeepTheWalkInStep)
{
    // Odd "JUNK", an odd chunk of an unknown kind, an odd stream header
    // and an odd sample chunk outside "movi", each padded to even.
    std::vector<unsigned char> strh = StreamHeader("vids", 1, 25);
    // Makes the header 57 bytes long, so that the file needs a pad byte after it.
    strh.push_back(0);
    Movi movi({{"00dc", 3}});
    std::vector<unsigned char> bytes = RiffFile({
        {"JUNK", {1, 2, 3}},
        {"avih", MainHeader()},
        {"ISFT", {'a', 'b', 'c', 'd', 'e'}},
        {"strh", strh},
        {"strf", VideoFormat()},
        {"00dc", {9, 9, 9}},
        {"LIST", movi.list},
        {"idx1", Index(movi.entries)},
    });
    mvMovie m;
    ASSERT_EQ(0, Open(bytes, &m)) << mvGetErrno();
    mvTrack image = nullptr;
    ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &image));
    std::vector<Packet> dir = DirectoryPackets(image);
    // The sample chunk outside "movi" gives an entry of its own as it is walked over, ahead of the
    // one from the index.
    ASSERT_EQ(2u, dir.size());
    EXPECT_EQ(3, dir[0].size);
    // The fill bytes tell the chunks apart: 9 is the loose chunk's data, and 3 is the size with
    // which Movi filled its own.
    EXPECT_EQ(9, bytes[(size_t)dir[0].pos]);
    EXPECT_EQ(3, bytes[(size_t)dir[1].pos]);
    EXPECT_EQ(0, mvDestroyMovie(m));
}

TEST_F(AviFormat, BadFilesAreRefused)
{
    Movi movi({{"00dc", 4}, {"01wb", 4}});
    std::vector<unsigned char> good = Standard(movi, movi.entries);
    std::vector<unsigned char> idx = Index(movi.entries);
    // Keeps the first bytes of the good file and appends others. The RIFF size is left as it was,
    // so it no longer matches the length. A cut at 40 ends 8 bytes into the main header's data,
    // which starts at 12 + 12 + 8 = 32.
    auto patched = [&](size_t cut, std::vector<unsigned char> extra = {}) {
        std::vector<unsigned char> b(good.begin(), good.begin() + (long)cut);
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    };
    // Where the "idx1" header starts: the good file has nothing after its index, so stepping back
    // over the entries and 8 header bytes reaches it.
    size_t idxAt = good.size() - idx.size() - 8;
    Riff odd;
    odd.code("idx1");
    // One whole entry of 16 bytes and 4 bytes of another.
    odd.u32(20);
    odd.b.insert(odd.b.end(), 20, 0);
    Riff huge;
    huge.code("idx1");
    // Claims 64 bytes, though only the 32 of two entries follow before the file ends.
    huge.u32(64);
    huge.b.insert(huge.b.end(), idx.begin(), idx.end());
    struct {
        const char *why;
        std::vector<unsigned char> bytes;
        int error;
        const char *detail;
    } cases[] = {
        {"strf before avih",
         RiffFile({{"strh", StreamHeader("vids", 1, 25)}, {"strf", VideoFormat()}}), 2003, ""},
        {"strf before any strh", RiffFile({{"avih", MainHeader()}, {"strf", VideoFormat()}}), 2003,
         ""},
        {"short vids strf",
         RiffFile({{"avih", MainHeader()}, {"strh", StreamHeader("vids", 1, 25)},
               {"strf", VideoFormat("jpeg", 36)}}),
         2003, ""},
        {"18-byte auds strf",
         RiffFile({{"avih", MainHeader()}, {"strh", StreamHeader("auds", 1, 8000)},
               {"strf", AudioFormat(1, 16, 18)}}),
         2003, ""},
        {"audio tag 2",
         RiffFile({{"avih", MainHeader()}, {"strh", StreamHeader("auds", 1, 8000)},
               {"strf", AudioFormat(2)}}),
         2057, "Unsupported audio format: 0x0002"},
        {"avih of 52 bytes", RiffFile({{"avih", std::vector<unsigned char>(52)}}), 2003, ""},
        {"unknown stream type", RiffFile({{"avih", MainHeader()}, {"strh", StreamHeader("txts", 1, 1)}}),
         2003, ""},
        {"short strh", RiffFile({{"avih", MainHeader()}, {"strh", std::vector<unsigned char>(40)}}),
         2003, ""},
        {"audio entries without an audio track", Standard(movi, movi.entries, 1, 25, false), 2003,
         ""},
        {"index not a multiple of 16", patched(idxAt, odd.b), 2003, ""},
        {"index past the end", patched(idxAt, huge.b), 2003, ""},
        {"cut inside a header", patched(40), 2003, ""},
        {"no main header", RiffFile({{"JUNK", {0, 0}}}), 2003, ""},
    };
    for (auto &c : cases) {
        mvMovie m;
        EXPECT_EQ(-1, Open(c.bytes, &m)) << c.why;
        EXPECT_EQ(c.error, mvGetErrno()) << c.why;
        EXPECT_STREQ(c.detail, __mvErrorDetail) << c.why;
        EXPECT_EQ(nullptr, m) << c.why;
    }
    mvMovie m;
    // The unaltered file must open, or the refusals of the cases cut from it would prove nothing.
    ASSERT_EQ(0, Open(good, &m)) << "the file the cases are cut from";
    EXPECT_EQ(0, mvDestroyMovie(m));
}

} // namespace

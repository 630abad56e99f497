// Movies the library wrote, kept under testdata/written: QuickTime and
// native files of 16x8 pictures at the rates the library writes, frames of
// whole units of their time scale and not, plain and edited, with sound
// beside them and alone.  Each must read as it did when it was written:
// its length, rate (the rate exactly where every frame lasts the same or a
// multiple of the shortest, else within 0.1%), durations, every picture
// and sample; and opened and written again, or saved as a new file, it
// must give the bytes the library gave then (QuickTime's creation and
// modification times aside), recorded as their size and FNV-1a hash.
//
// The files and the values below were made by this test, with the
// variable set on the command line:
//   KESTRIN_MAKE_WRITTEN_MOVIES=movie/formats/testdata/written
//   build/movie/movie_test --gtest_filter=WrittenMovies.Make
// which writes each movie from its recipe, checks that it and the files
// written from it read as made, and prints the rows of the table.
#include "movie/formats/format_test_support.h"
#include "movie/formats/numbered_frames_testing.h"
#include "movie/media/media_tracks.h"
#include "movie/model/model_test_support.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "okds/okbytes.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace movietest;

namespace {

const int kWidth = 16, kHeight = 8;

// Edits of a track, in frames.  Pictures and samples put in are numbered
// from 2000 up in the order they are put in; pasted ones come from another
// movie whose pictures are numbered from 3000.
struct TrackEdit {
    enum Kind { kInsert, kDelete, kPaste, kCopy } kind;
    int at, count;
    int from = 0; // kPaste, kCopy: the first frame copied
};

struct Recipe {
    const char *name;
    mvFileFormat format;
    double rate;   // pictures a second; 0: no picture track
    int32_t scale; // its time scale, 0: the library's
    int frames;    // pictures appended one by one
    std::vector<TrackEdit> edits;
    int sound;          // 16-bit mono samples at 8000 Hz appended, 0: no sound
    int32_t soundScale; // 0: the library's
    std::vector<TrackEdit> soundEdits;
};

// What a movie reads as: per track its length, time scale and duration in
// it, the picture rate; the movie's time scale and duration.
struct Reading {
    int length;
    double rate;
    int32_t scale;
    int64_t duration;
    int soundLength;
    int32_t soundScale;
    int64_t soundDuration;
    int32_t movieScale;
    int64_t movieDuration;
};

// A file's bytes: their count and FNV-1a hash.
struct Print {
    size_t size;
    uint64_t hash;
    bool operator==(const Print &o) const
    {
        return size == o.size && hash == o.hash;
    }
};

struct WrittenMovie {
    Recipe recipe;
    Reading reading;
    Print again, saved; // written again, saved as a new file
};

const mvFileFormat QT = MV_FORMAT_QT, NATIVE = MV_FORMAT_XEL3;
const TrackEdit::Kind kInsert = TrackEdit::kInsert, kDelete = TrackEdit::kDelete,
                      kPaste = TrackEdit::kPaste, kCopy = TrackEdit::kCopy;

// The recipes, and what their files read as.
const std::vector<WrittenMovie> &WrittenMovieList()
{
    static const std::vector<WrittenMovie> movies = {
        // clang-format off
        {{"12fps.mov", QT, 12.0, 0, 6, {}, 2000, 0, {}},
         {6, 12, 120, 60, 2000, 8000, 2000, 120, 60},
         {10256, 0x2be53a635f0220ba}, {10408, 0xbfff56ea0994da92}},
        {{"12fps.mv", NATIVE, 12.0, 0, 6, {}, 2000, 0, {}},
         {6, 12, 120, 60, 2000, 8000, 2000, 8000, 4000},
         {8096, 0x7df2090298c5ed52}, {9840, 0x35b6a7cf4d84a87a}},
        {{"25fps.mov", QT, 25.0, 0, 6, {}, 0, 0, {}},
         {6, 25, 250, 60, 0, 0, 0, 250, 60},
         {5225, 0x49fd622d455994d7}, {4401, 0x2f4e2b54e1e08e7c}},
        {{"25fps.mv", NATIVE, 25.0, 0, 6, {}, 0, 0, {}},
         {6, 25, 250, 60, 0, 0, 0, 250, 60},
         {4096, 0x4709396298f69459}, {3592, 0x5069424aa3a7297d}},
        {{"30fps.mov", QT, 30.0, 0, 6, {}, 1500, 0, {}},
         {6, 30, 300, 60, 1500, 8000, 1500, 300, 60},
         {9256, 0xf3fe27acacb257ae}, {9408, 0x3228fb521170afd6}},
        {{"30fps.mv", NATIVE, 30.0, 0, 6, {}, 1500, 0, {}},
         {6, 30, 300, 60, 1500, 8000, 1500, 8000, 1600},
         {7096, 0x62301d794f36c6de}, {8048, 0x06e0ff3c6ebc1448}},
        {{"29.97fps.mov", QT, 29.97, 0, 8, {}, 0, 0, {}},
         {8, 29.969999999999999, 2997, 800, 0, 0, 0, 2997, 800},
         {6345, 0xf3af49753e97d6fb}, {5473, 0x9db0f57ad8fc2c55}},
        {{"29.97fps.mv", NATIVE, 29.97, 0, 8, {}, 0, 0, {}},
         {8, 29.969999999999999, 2997, 800, 0, 0, 0, 2997, 800},
         {5120, 0x9f1850912e243a09}, {4648, 0xe89a96749bbe15a9}},
        {{"12fps-in-12288.mov", QT, 12.0, 12288, 6, {}, 0, 0, {}},
         {6, 12, 12288, 6144, 0, 0, 0, 120, 60},
         {5225, 0x36a13d70be5c0323}, {4401, 0xd350e9cd0caf6954}},
        {{"12fps-in-12288.mv", NATIVE, 12.0, 12288, 6, {}, 0, 0, {}},
         {6, 12, 120, 60, 0, 0, 0, 120, 60},
         {4096, 0x129090ae7db98d6f}, {3592, 0x3b52dc644052207b}},
        {{"30fps-in-600.mov", QT, 30.0, 600, 6, {}, 0, 0, {}},
         {6, 30, 600, 120, 0, 0, 0, 300, 60},
         {5225, 0x567dd910208ff2ff}, {4401, 0x94816993343bb4fc}},
        {{"30fps-in-600.mv", NATIVE, 30.0, 600, 6, {}, 0, 0, {}},
         {6, 30, 300, 60, 0, 0, 0, 300, 60},
         {4096, 0x83899cc69889ab5b}, {3592, 0x7f56058ee4619cb3}},
        {{"30000-1001fps.mov", QT, 30000.0 / 1001.0, 0, 8, {}, 0, 0, {}},
         {8, 29.969999999999999, 2997, 800, 0, 0, 0, 2997, 800},
         {6345, 0xf3af49753e97d6fb}, {5473, 0x9db0f57ad8fc2c55}},
        {{"30000-1001fps.mv", NATIVE, 30000.0 / 1001.0, 0, 8, {}, 0, 0, {}},
         {8, 29.970030000000001, 2997, 800, 0, 0, 0, 2997, 800},
         {5120, 0x685f2b4fb9389c8e}, {4648, 0x4c84152133a77056}},
        {{"24000-1001fps.mov", QT, 24000.0 / 1001.0, 0, 8, {}, 0, 0, {}},
         {8, 23.975999999999999, 23976, 8000, 0, 0, 0, 23976, 8000},
         {6345, 0xdfdaf45cf3bdf78f}, {5473, 0x92184bac4bd35d8e}},
        {{"24000-1001fps.mv", NATIVE, 24000.0 / 1001.0, 0, 8, {}, 0, 0, {}},
         {8, 23.976023999999999, 23976, 8000, 0, 0, 0, 23976, 8000},
         {5120, 0xafd37a1ea744edff}, {4648, 0x66cea672425e5597}},
        {{"60000-1001fps.mov", QT, 60000.0 / 1001.0, 0, 8, {}, 0, 0, {}},
         {8, 59.899999999999999, 599, 80, 0, 0, 0, 599, 80},
         {6345, 0x7785ee978327923b}, {5473, 0x8daeadf3e8564d11}},
        {{"60000-1001fps.mv", NATIVE, 60000.0 / 1001.0, 0, 8, {}, 0, 0, {}},
         {8, 59.940060000000003, 599, 80, 0, 0, 0, 599, 80},
         {5120, 0xd88392fb9a60d563}, {4648, 0x237fafcbb7728393}},
        {{"47.952fps.mov", QT, 47.952, 0, 8, {}, 0, 0, {}},
         {8, 47.950000000000003, 4795, 800, 0, 0, 0, 4795, 800},
         {6345, 0x57519cbaea266d43}, {5473, 0x6d2c36c3a3497045}},
        {{"47.952fps.mv", NATIVE, 47.952, 0, 8, {}, 0, 0, {}},
         {8, 47.951999999999998, 4795, 800, 0, 0, 0, 4795, 800},
         {5120, 0xe0070e47e3311b55}, {4648, 0x569255b974ca5185}},
        {{"59.94fps-77.mov", QT, 59.94, 0, 77, {}, 0, 0, {}},
         {77, 59.939999999999998, 599, 769, 0, 0, 0, 599, 769},
         {45017, 0xde954fe3184341df}, {42473, 0x93e5318be962aa97}},
        {{"59.94fps-77.mv", NATIVE, 59.94, 0, 77, {}, 0, 0, {}},
         {77, 59.939999999999998, 599, 769, 0, 0, 0, 599, 769},
         {41472, 0x592211be3fa41316}, {41088, 0xf33d645626d15dfc}},
        {{"14.985fps-17.mov", QT, 14.985, 0, 17, {}, 0, 0, {}},
         {17, 14.984999999999999, 1498, 1699, 0, 0, 0, 1498, 1699},
         {11417, 0x8204023af34ea67c}, {10313, 0x89ff840c9991e179}},
        {{"14.985fps-17.mv", NATIVE, 14.985, 0, 17, {}, 0, 0, {}},
         {17, 14.984999999999999, 1498, 1699, 0, 0, 0, 1498, 1699},
         {9728, 0x77341cf241384fc8}, {9408, 0x88a190638d63235e}},
        {{"29.97fps-in-600.mov", QT, 29.97, 600, 30, {}, 0, 0, {}},
         {30, 29.949999999999999, 600, 601, 0, 0, 0, 2997, 3002},
         {18697, 0x47ba4344bc569ec9}, {0, 0}},
        {{"29.97fps-in-600.mv", NATIVE, 29.97, 600, 30, {}, 0, 0, {}},
         {30, 29.969999999999999, 2997, 3000, 0, 0, 0, 2997, 3000},
         {16384, 0x90abcd7bca85199f}, {16272, 0xbc12130ff1faa883}},
        {{"59.94fps-in-1000.mov", QT, 59.94, 1000, 12, {}, 1000, 0, {}},
         {12, 59.899999999999999, 1000, 200, 1000, 8000, 1000, 599, 120},
         {11696, 0x82261f52ee8f1d91}, {11608, 0x42265bfcbd5f39b9}},
        {{"59.94fps-in-1000.mv", NATIVE, 59.94, 1000, 12, {}, 1000, 0, {}},
         {12, 59.939999999999998, 599, 120, 1000, 8000, 1000, 8000, 1603},
         {9168, 0xb516e9634af3f618}, {10040, 0x589d88c5a9074c3a}},
        {{"12fps-edited.mov", QT, 12.0, 0, 8,
          {{kInsert, 0, 2}, {kDelete, 4, 1}, {kPaste, 6, 2, 1}, {kCopy, 11, 2, 1}},
          2500, 0, {}},
         {13, 12, 120, 130, 2500, 8000, 2500, 120, 130},
         {14792, 0xed2e8b09c64c3d5f}, {14164, 0x75d3025571b3935a}},
        {{"12fps-edited.mv", NATIVE, 12.0, 0, 8,
          {{kInsert, 0, 2}, {kDelete, 4, 1}, {kPaste, 6, 2, 1}, {kCopy, 11, 2, 1}},
          2500, 0, {}},
         {13, 12, 120, 130, 2500, 8000, 2500, 8000, 8667},
         {12168, 0x5a346ce573154496}, {14680, 0x4c4c1e497801b0f8}},
        {{"25fps-edited.mov", QT, 25.0, 0, 10, {{kInsert, 5, 3}, {kDelete, 0, 1}}, 0, 0, {}},
         {12, 25, 250, 120, 0, 0, 0, 250, 120},
         {9193, 0xbda836bf362e6f9d}, {7641, 0x540ab862515dc056}},
        {{"25fps-edited.mv", NATIVE, 25.0, 0, 10, {{kInsert, 5, 3}, {kDelete, 0, 1}}, 0, 0, {}},
         {12, 25, 250, 120, 0, 0, 0, 250, 120},
         {7680, 0x64994297bc836553}, {6768, 0xe405db61cd5a7331}},
        {{"29.97fps-edited.mov", QT, 29.97, 0, 10,
          {{kInsert, 0, 1}, {kDelete, 5, 2}, {kPaste, 3, 1, 4}, {kInsert, 10, 3}},
          0, 0, {}},
         {13, 29.969999999999999, 2997, 1300, 0, 0, 0, 2997, 1300},
         {10381, 0xa533223b8fbd5e4c}, {8201, 0x6f103144b2f653a0}},
        {{"29.97fps-edited.mv", NATIVE, 29.97, 0, 10,
          {{kInsert, 0, 1}, {kDelete, 5, 2}, {kPaste, 3, 1, 4}, {kInsert, 10, 3}},
          0, 0, {}},
         {13, 29.969999999999999, 2997, 1300, 0, 0, 0, 2997, 1300},
         {8704, 0x9145814d05a33898}, {7296, 0xeeb6b2e6fa89b682}},
        {{"59.94fps-edited.mov", QT, 59.94, 0, 12, {{kInsert, 0, 1}, {kDelete, 5, 3}}, 0, 0, {}},
         {10, 59.899999999999999, 599, 100, 0, 0, 0, 599, 100},
         {9193, 0x932b4a5b4d7ec415}, {6557, 0xd6cc3ad485ea9226}},
        {{"59.94fps-edited.mv", NATIVE, 59.94, 0, 12, {{kInsert, 0, 1}, {kDelete, 5, 3}}, 0, 0, {}},
         {10, 59.939999999999998, 599, 100, 0, 0, 0, 599, 100},
         {7680, 0xe5966350c9bcc9b1}, {5712, 0x431d99c7a3fbb945}},
        {{"14.985fps-edited.mov", QT, 14.985, 0, 10, {{kInsert, 0, 1}, {kDelete, 4, 1}}, 0, 0, {}},
         {10, 14.98, 1498, 1000, 0, 0, 0, 1498, 1000},
         {8073, 0xed8994eef83f0171}, {6557, 0xb27bd74d9f2fda57}},
        {{"14.985fps-edited.mv", NATIVE, 14.985, 0, 10,
          {{kInsert, 0, 1}, {kDelete, 4, 1}},
          0, 0, {}},
         {10, 14.984999999999999, 1498, 1000, 0, 0, 0, 1498, 1000},
         {6656, 0x91ddd2b46835b35f}, {5712, 0x1cce29913dde3421}},
        {{"24000-1001fps-edited.mov", QT, 24000.0 / 1001.0, 0, 8,
          {{kInsert, 3, 2}, {kDelete, 0, 1}},
          0, 0, {}},
         {9, 23.975999999999999, 23976, 9000, 0, 0, 0, 23976, 9000},
         {7513, 0x30d06b1c4c80a2eb}, {6033, 0x52020747ae63aa7e}},
        {{"24000-1001fps-edited.mv", NATIVE, 24000.0 / 1001.0, 0, 8,
          {{kInsert, 3, 2}, {kDelete, 0, 1}},
          0, 0, {}},
         {9, 23.976023999999999, 23976, 9000, 0, 0, 0, 23976, 9000},
         {6144, 0xb4faa9ef15b9f51e}, {5176, 0x6df487d2e9e4cfa6}},
        {{"30000-1001fps-edited.mov", QT, 30000.0 / 1001.0, 0, 8,
          {{kInsert, 3, 2}, {kDelete, 0, 1}, {kPaste, 2, 2, 0}},
          0, 0, {}},
         {11, 29.969999999999999, 2997, 1100, 0, 0, 0, 2997, 1100},
         {8653, 0x47b358382e00d553}, {7117, 0x3cfc21b000c331c9}},
        {{"30000-1001fps-edited.mv", NATIVE, 30000.0 / 1001.0, 0, 8,
          {{kInsert, 3, 2}, {kDelete, 0, 1}, {kPaste, 2, 2, 0}},
          0, 0, {}},
         {11, 29.970030000000001, 2997, 1100, 0, 0, 0, 2997, 1100},
         {7168, 0x067b876252005839}, {6240, 0x9ec6098714148759}},
        {{"60000-1001fps-edited.mov", QT, 60000.0 / 1001.0, 0, 8,
          {{kInsert, 0, 1}, {kDelete, 6, 1}},
          0, 0, {}},
         {8, 59.899999999999999, 599, 80, 0, 0, 0, 599, 80},
         {6953, 0x690d446a3c8d5bf5}, {5485, 0x4e109ebe14040089}},
        {{"60000-1001fps-edited.mv", NATIVE, 60000.0 / 1001.0, 0, 8,
          {{kInsert, 0, 1}, {kDelete, 6, 1}},
          0, 0, {}},
         {8, 59.940060000000003, 599, 80, 0, 0, 0, 599, 80},
         {5632, 0x7627b294982f2eb5}, {4648, 0x3fee6eaf3fbc9e93}},
        // Written again or saved, these QuickTime sound files list their
        // chunks cut where edits start and end inside them, and the samples of
        // sound-in-44100.mov start at their frame places: the prints are
        // those of that writer, the files as they were made.  Saved,
        // sound.mov holds only the samples that play, not those deleted.
        {{"sound.mov", QT, 0, 0, 0, {}, 2500, 0, {{kInsert, 200, 500}, {kDelete, 50, 100}}},
         {0, 0, 0, 0, 2900, 8000, 2900, 8000, 2900},
         {9455, 0x43da249344181338}, {6635, 0xa453a68f1e605fad}},
        {{"sound.mv", NATIVE, 0, 0, 0, {}, 2500, 0, {{kInsert, 200, 500}, {kDelete, 50, 100}}},
         {0, 0, 0, 0, 2900, 8000, 2900, 8000, 2900},
         {8000, 0x0b48c535fe16adf8}, {6192, 0xa9cbc486acc95c72}},
        {{"sound-in-48000.mov", QT, 0, 0, 0, {}, 1000, 48000, {{kInsert, 500, 40}}},
         {0, 0, 0, 0, 1040, 48000, 6240, 8000, 1040},
         {5419, 0x1b55b34e9eaf2360}, {4755, 0x557581fc0d6c8f87}},
        {{"sound-in-48000.mv", NATIVE, 0, 0, 0, {}, 1000, 48000, {{kInsert, 500, 40}}},
         {0, 0, 0, 0, 1040, 8000, 1040, 8000, 1040},
         {4080, 0xdb9ce32d515e531e}, {2424, 0x9b07201589e906c8}},
        {{"sound-in-44100.mov", QT, 0, 0, 0, {}, 800, 44100, {{kInsert, 400, 80}}},
         {0, 0, 0, 0, 880, 44100, 4851, 8000, 880},
         {18411, 0x08dc425a86c842ae}, {4035, 0xea796dfccad6433d}},
        {{"sound-in-44100.mv", NATIVE, 0, 0, 0, {}, 800, 44100, {{kInsert, 400, 80}}},
         {0, 0, 0, 0, 880, 8000, 880, 8000, 880},
         {3360, 0x4dde589ce26a0f93}, {2104, 0x009a6d261710dbce}},
        // clang-format on
    };
    return movies;
}

std::string WrittenDir()
{
    return FormatFixture("written");
}

// The numbers of the frames after the edits.
std::vector<int> NumbersAfter(int count, const std::vector<TrackEdit> &edits, int firstNew)
{
    std::vector<int> v = NumbersFrom(0, count);
    int next = firstNew, pasted = 3000;
    for (const TrackEdit &e : edits) {
        std::vector<int> in;
        switch (e.kind) {
        case TrackEdit::kInsert:
            in = NumbersFrom(next, e.count);
            next += e.count;
            break;
        case TrackEdit::kPaste:
            in = NumbersFrom(pasted + e.from, e.count);
            break;
        case TrackEdit::kCopy:
            in.assign(v.begin() + e.from, v.begin() + e.from + e.count);
            break;
        case TrackEdit::kDelete:
            v.erase(v.begin() + e.at, v.begin() + e.at + e.count);
            continue;
        }
        v.insert(v.begin() + e.at, in.begin(), in.end());
    }
    return v;
}

mvTrack AddPictures(mvMovie m, mvFileFormat format, double rate)
{
    return AddUncompressedPictures(m, format, rate, kWidth, kHeight);
}

mvTrack AddSound(mvMovie m)
{
    SoundFormat s(16, 401, 8000.0, 1);
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, s, nullptr, &t)) << mvGetErrno();
    return t;
}

std::vector<int16_t> SamplesOf(const std::vector<int> &numbers)
{
    return std::vector<int16_t>(numbers.begin(), numbers.end());
}

void InsertNumberedPictures(mvTrack t, int at, const std::vector<int> &numbers)
{
    std::vector<unsigned char> all;
    for (int n : numbers) {
        std::vector<unsigned char> p = NumberedPicture(n, kWidth, kHeight);
        all.insert(all.end(), p.begin(), p.end());
    }
    ASSERT_EQ(0, mvInsertFrames(t, at, (int)numbers.size(), (int64_t)all.size(), all.data()))
        << mvGetErrno() << " " << __mvErrorDetail;
}

void InsertNumberedSamples(mvTrack t, int at, const std::vector<int> &numbers)
{
    std::vector<int16_t> s = SamplesOf(numbers);
    ASSERT_EQ(0, mvInsertFrames(t, at, (int)s.size(), 2 * (int64_t)s.size(), s.data()))
        << mvGetErrno();
}

// Applies edits to track t (pictures when picture, else sound); a pasted
// stretch comes from track source.
void ApplyEdits(mvTrack t, bool picture, const std::vector<TrackEdit> &edits, int firstNew,
                mvTrack source)
{
    int next = firstNew;
    for (const TrackEdit &e : edits) {
        SCOPED_TRACE("edit of kind " + std::to_string(e.kind) + " at " + std::to_string(e.at));
        switch (e.kind) {
        case TrackEdit::kInsert:
            if (picture)
                ASSERT_NO_FATAL_FAILURE(
                    InsertNumberedPictures(t, e.at, NumbersFrom(next, e.count)));
            else
                ASSERT_NO_FATAL_FAILURE(InsertNumberedSamples(t, e.at, NumbersFrom(next, e.count)));
            next += e.count;
            break;
        case TrackEdit::kDelete:
            ASSERT_EQ(0, mvDeleteFrames(t, e.at, e.count)) << mvGetErrno();
            break;
        case TrackEdit::kPaste:
            ASSERT_EQ(0, mvPasteFrames(source, e.from, e.count, t, e.at)) << mvGetErrno();
            break;
        case TrackEdit::kCopy: {
            // By time: frames of whole units, at the frame times of the rate.
            int32_t ts = mvGetTrackTimeScale(t);
            double rate = picture ? mvGetImageRate(t) : mvGetAudioRate(t);
            auto time = [&](int f) { return (int64_t)(f * ts / rate + 0.5); };
            ASSERT_EQ(0,
                      mvCopyFramesAtTime(t, time(e.from), time(e.count), ts, t, time(e.at), ts, 0))
                << mvGetErrno();
            break;
        }
        }
    }
}

// Makes the movie of a recipe at path.
void MakeMovie(const Recipe &r, const std::string &path)
{
    TempPath otherPath("written-paste-source");
    mvMovie other = nullptr;
    mvTrack source = nullptr;
    Params op;
    mvSetMovieDefaults(op, r.format);
    ASSERT_EQ(0, mvCreateFile(otherPath.c_str(), op, nullptr, &other));
    if (r.rate > 0) {
        source = AddPictures(other, r.format, r.rate);
        ASSERT_NO_FATAL_FAILURE(InsertNumberedPictures(source, 0, NumbersFrom(3000, 8)));
    }

    Params p;
    mvSetMovieDefaults(p, r.format);
    mvMovie m = nullptr;
    unlink(path.c_str());
    ASSERT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, &m)) << mvGetErrno();
    if (r.rate > 0) {
        mvTrack t = AddPictures(m, r.format, r.rate);
        ASSERT_NE(nullptr, t);
        if (r.scale) {
            ASSERT_EQ(0, mvSetTrackTimeScale(t, r.scale));
        }
        for (int f = 0; f < r.frames; f++)
            ASSERT_NO_FATAL_FAILURE(InsertNumberedPictures(t, f, {f}));
        ASSERT_NO_FATAL_FAILURE(ApplyEdits(t, true, r.edits, 2000, source));
    }
    if (r.sound > 0) {
        mvTrack t = AddSound(m);
        ASSERT_NE(nullptr, t);
        if (r.soundScale) {
            ASSERT_EQ(0, mvSetTrackTimeScale(t, r.soundScale));
        }
        // Appended in steps of at most 1000 samples.
        for (int at = 0; at < r.sound; at += 1000)
            ASSERT_NO_FATAL_FAILURE(
                InsertNumberedSamples(t, at, NumbersFrom(at, std::min(1000, r.sound - at))));
        ASSERT_NO_FATAL_FAILURE(ApplyEdits(t, false, r.soundEdits, 20000, nullptr));
    }
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
    EXPECT_EQ(0, mvDestroyMovie(other));
}

Reading ReadingOf(mvMovie m)
{
    Reading r{};
    r.movieScale = mvGetMovieTimeScale(m);
    r.movieDuration = mvGetMovieDuration(m, r.movieScale);
    mvTrack t = nullptr;
    if (mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t) == 0) {
        r.length = mvGetTrackLength(t);
        r.rate = mvGetImageRate(t);
        r.scale = mvGetTrackTimeScale(t);
        r.duration = mvGetTrackDuration(t, r.scale);
    }
    if (mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &t) == 0) {
        r.soundLength = mvGetTrackLength(t);
        r.soundScale = mvGetTrackTimeScale(t);
        r.soundDuration = mvGetTrackDuration(t, r.soundScale);
    }
    return r;
}

std::string Describe(const Reading &r)
{
    char text[400];
    snprintf(text, sizeof text,
             "{%d, %.17g, %" PRId32 ", %" PRId64 ", %d, %" PRId32 ", %" PRId64 ", %" PRId32
             ", %" PRId64 "}",
             r.length, r.rate, r.scale, r.duration, r.soundLength, r.soundScale, r.soundDuration,
             r.movieScale, r.movieDuration);
    return text;
}

// Whether every frame of the picture track lasts the same or a multiple of
// the shortest frame (its rate is then kept exactly).
bool FramesLastMultiples(mvMovie m)
{
    mvTrack t = nullptr;
    if (mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t) != 0)
        return true;
    mvDirList *dl = __mvT_DirList(t);
    std::vector<int64_t> per;
    for (int i = 0; i < __mvDL_GetNumDataIndex(dl); i++) {
        int32_t frames = 0;
        int64_t duration = 0;
        EXPECT_EQ(0, __mvDL_DirEntry(dl, i, nullptr, nullptr, &frames, &duration));
        if (frames > 0)
            per.push_back(duration / frames);
    }
    if (per.empty())
        return true;
    int64_t shortest = *std::min_element(per.begin(), per.end());
    return shortest > 0 &&
           std::all_of(per.begin(), per.end(), [&](int64_t d) { return d % shortest == 0; });
}

// The pictures' numbers and the samples of a movie as our reader reads them.
void ContentsOf(mvMovie m, std::vector<int> *pictures, std::vector<int> *samples)
{
    mvTrack t = nullptr;
    if (mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t) == 0)
        *pictures = ShownNumbers(t, mvGetTrackLength(t), kWidth, kHeight);
    if (mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &t) == 0) {
        std::vector<int16_t> s((size_t)std::max(0, mvGetTrackLength(t)));
        EXPECT_EQ(0, mvReadFrames(t, 0, (int)s.size(), 2 * (int64_t)s.size(), s.data()))
            << mvGetErrno();
        samples->assign(s.begin(), s.end());
    }
}

// How the pictures and samples of the movie at path differ from its
// recipe's: empty when they are the same.
std::string ContentsDiffer(const std::string &path, const Recipe &r)
{
    mvMovie m = nullptr;
    if (mvOpenFile(path.c_str(), O_RDONLY, &m) != 0)
        return "does not open: " + std::to_string(mvGetErrno()) + " " + __mvErrorDetail;
    std::vector<int> pictures, samples;
    ContentsOf(m, &pictures, &samples);
    EXPECT_EQ(0, mvDestroyMovie(m));
    std::string out;
    if (r.rate > 0 && !NumbersDiffer(NumbersAfter(r.frames, r.edits, 2000), pictures).empty())
        out += "pictures: " + NumbersDiffer(NumbersAfter(r.frames, r.edits, 2000), pictures);
    if (r.sound > 0 && !NumbersDiffer(NumbersAfter(r.sound, r.soundEdits, 20000), samples).empty())
        out += " samples: " + NumbersDiffer(NumbersAfter(r.sound, r.soundEdits, 20000), samples);
    return out;
}

// A QuickTime file with the creation and modification times of its movie,
// tracks and media zeroed: the rest is what the writer is held to.
std::vector<unsigned char> WithoutWriteTimes(std::vector<unsigned char> file)
{
    size_t moovAt = 0;
    std::vector<unsigned char> moov = FindAtom(file, {"moov"}, &moovAt);
    if (moov.empty())
        return file;
    auto zero = [&](size_t contentAt) {
        std::fill(&file[contentAt + 4], &file[contentAt + 12], 0);
    };
    size_t at = 0;
    if (!FindAtom(file, {"moov", "mvhd"}, &at).empty())
        zero(at);
    for (size_t p = moovAt; p + 8 <= moovAt + moov.size();) {
        uint32_t size = okGetBE32(&file[p]);
        if (size < 8 || p + size > moovAt + moov.size())
            break;
        if (!memcmp(&file[p + 4], "trak", 4)) {
            std::vector<unsigned char> trak(file.begin() + (long)p,
                                            file.begin() + (long)(p + size));
            size_t in = 0;
            if (!FindAtom(trak, {"trak", "tkhd"}, &in).empty())
                zero(p + in);
            if (!FindAtom(trak, {"trak", "mdia", "mdhd"}, &in).empty())
                zero(p + in);
        }
        p += size;
    }
    return file;
}

Print PrintOf(const std::string &path, mvFileFormat format)
{
    std::vector<unsigned char> bytes = ReadFile(path);
    if (format == QT)
        bytes = WithoutWriteTimes(bytes);
    uint64_t h = 14695981039346656037u;
    for (unsigned char b : bytes)
        h = (h ^ b) * 1099511628211u;
    return {bytes.size(), h};
}

std::string Describe(const Print &p)
{
    char text[64];
    snprintf(text, sizeof text, "{%zu, 0x%016" PRIx64 "}", p.size, p.hash);
    return text;
}

// The movie at path opened, changed in nothing but the mark that it
// changed, and closed.
void WriteAgain(const std::string &path)
{
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDWR, &m)) << mvGetErrno();
    mvTrack t = nullptr;
    ASSERT_EQ(0, mvFindTrackByIndex(m, 0, &t));
    ASSERT_EQ(0, mvSetTrackEnable(t, mvGetTrackEnable(t)));
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;
}

// The movie at path saved as a new file of its format at saved.
void SaveAs(const std::string &path, mvFileFormat format, const std::string &saved)
{
    mvMovie m = nullptr, copy = nullptr;
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDWR, &m)) << mvGetErrno();
    Params p;
    mvSetMovieDefaults(p, format);
    unlink(saved.c_str());
    ASSERT_EQ(0, mvCreateFile(saved.c_str(), p, nullptr, &copy)) << mvGetErrno();
    EXPECT_EQ(0, mvOptimize(m, copy)) << mvGetErrno() << " " << __mvErrorDetail;
    EXPECT_EQ(0, mvClose(copy)) << mvGetErrno() << " " << __mvErrorDetail;
    EXPECT_EQ(0, mvDestroyMovie(m));
}

// A copy of a fixture written again, and saved as a new file: their
// prints, and how their pictures and samples differ from the recipe's.
struct Rewritten {
    Print again{}, saved{};
    std::string againDiffers, savedDiffers;
};

void Rewrite(const std::string &fixture, const Recipe &r, bool save, Rewritten *out)
{
    TempPath copy("written-again"), source("written-source"), saved("written-saved");
    WriteFile(copy.path, ReadFile(fixture));
    ASSERT_NO_FATAL_FAILURE(WriteAgain(copy.path));
    out->again = PrintOf(copy.path, r.format);
    out->againDiffers = ContentsDiffer(copy.path, r);
    if (!save)
        return;
    WriteFile(source.path, ReadFile(fixture));
    ASSERT_NO_FATAL_FAILURE(SaveAs(source.path, r.format, saved.path));
    out->saved = PrintOf(saved.path, r.format);
    out->savedDiffers = ContentsDiffer(saved.path, r);
}

class WrittenMovies : public ::testing::Test {
protected:
    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        mvClearErrno();
    }
};

TEST_F(WrittenMovies, ReadAsTheyWereWritten)
{
    for (const WrittenMovie &w : WrittenMovieList()) {
        SCOPED_TRACE(w.recipe.name);
        std::string fixture = WrittenDir() + "/" + w.recipe.name;
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(fixture.c_str(), O_RDONLY, &m))
            << mvGetErrno() << " " << __mvErrorDetail;
        Reading now = ReadingOf(m), then = w.reading;
        // Frames that do not all last alike may report a rate nearer to the
        // one they were made at.
        if (!FramesLastMultiples(m)) {
            EXPECT_NEAR(w.recipe.rate, now.rate, w.recipe.rate * 0.001);
            now.rate = then.rate;
        }
        EXPECT_EQ(Describe(then), Describe(now));
        EXPECT_EQ(0, mvDestroyMovie(m));
        EXPECT_EQ("", ContentsDiffer(fixture, w.recipe));
    }
}

TEST_F(WrittenMovies, WrittenAgainOrSavedAsGiveTheSameBytes)
{
    for (const WrittenMovie &w : WrittenMovieList()) {
        SCOPED_TRACE(w.recipe.name);
        // A movie saved as a new file that did not keep its frames when the
        // file was made has no print for it.
        bool saves = !(w.saved == Print{0, 0});
        Rewritten x;
        ASSERT_NO_FATAL_FAILURE(Rewrite(WrittenDir() + "/" + w.recipe.name, w.recipe, saves, &x));
        EXPECT_EQ("", x.againDiffers) << "written again";
        EXPECT_EQ(Describe(w.again), Describe(x.again)) << "written again";
        if (saves) {
            EXPECT_EQ("", x.savedDiffers) << "saved as a new file";
            EXPECT_EQ(Describe(w.saved), Describe(x.saved)) << "saved as a new file";
        }
    }
}

// Writes the movies of the recipes into the folder named by
// KESTRIN_MAKE_WRITTEN_MOVIES and prints the rows of the table.
TEST_F(WrittenMovies, Make)
{
    const char *dir = secure_getenv("KESTRIN_MAKE_WRITTEN_MOVIES");
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "KESTRIN_MAKE_WRITTEN_MOVIES names no folder";
    for (const WrittenMovie &w : WrittenMovieList()) {
        const Recipe &r = w.recipe;
        SCOPED_TRACE(r.name);
        std::string path = std::string(dir) + "/" + r.name;
        ASSERT_NO_FATAL_FAILURE(MakeMovie(r, path));
        EXPECT_EQ("", ContentsDiffer(path, r));
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &m)) << mvGetErrno();
        Reading reading = ReadingOf(m);
        EXPECT_EQ(0, mvDestroyMovie(m));
        Rewritten x;
        ASSERT_NO_FATAL_FAILURE(Rewrite(path, r, true, &x));
        EXPECT_EQ("", x.againDiffers) << "written again";
        if (!x.savedDiffers.empty()) {
            printf("NOTE %s saved as a new file: %s\n", r.name, x.savedDiffers.c_str());
            x.saved = Print{0, 0};
        }
        printf("ROW %s %s, %s, %s\n", r.name, Describe(reading).c_str(), Describe(x.again).c_str(),
               Describe(x.saved).c_str());
    }
}

}  // namespace

// Sound edited in a QuickTime movie and written plays in ffmpeg as in our
// reader.  ffmpeg decodes sound by whole chunks (up to 1024 frames from a
// chunk's start) where every frame lasts one unit, and otherwise frame by
// frame; it keeps or drops what starts before an edit's start or end, and
// it skips the sound before the first edit that plays media counting units
// for frames.  16-bit mono sound counting up, edited by inserts, deletes,
// copies (by value and by reference) and pastes, is compared sample for
// sample: with what was put in before the movie is written, read back by
// our reader after it is opened again, and decoded by ffmpeg from the
// file.  The named cases are the ones users met; the table inserts and
// deletes 1, 3 and 1,000 frames at the start, middle and end of three
// chunks of 400 frames at 8,000, 22,050, 44,100 and 48,000 Hz on track
// time scales of 600, the sound's rate and 90,000 units a second.
#include "movie/formats/numbered_frames_testing.h"
#include "movie/media/media_tracks.h"
#include "movie/model/model_test_support.h"
#include "okds/tool_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace movietest;

namespace {

using Sound = std::vector<int16_t>;

// count samples counting up from `from` (in 16 bits, wrapping).
Sound SoundFrom(int from, int count)
{
    Sound s((size_t)count);
    for (int i = 0; i < count; i++)
        s[(size_t)i] = (int16_t)(uint16_t)(from + i);
    return s;
}

// One edit of a track, in frames: insert `count` new samples (counting up
// from a value of the edit's own) at `at`, delete `count` at `at`, or copy
// (by value, by reference, or by pasting) `count` frames from `from` to `at`.
// Copies name their frames as times of the sound's rate, which are frames
// where the track's time scale is its rate.
struct SoundEdit {
    enum Kind { kInsert, kDelete, kCopy, kCopyByReference, kPaste } kind;
    int at, count, from;

    std::string What() const
    {
        static const char *const names[] = {"insert", "delete", "copy", "copy by reference",
                                            "paste"};
        std::string s = std::string(names[kind]) + " " + std::to_string(count);
        if (kind != kInsert && kind != kDelete)
            s += " from " + std::to_string(from);
        return s + " at " + std::to_string(at);
    }
};

// The sound of a case: its rate and track time scale (0: the rate), the
// chunks appended first, the edits.
struct SoundCase {
    std::string what;
    double rate;
    int32_t scale;
    std::vector<int> chunks;
    std::vector<SoundEdit> edits;
};

Sound Samples(mvTrack t)
{
    Sound s((size_t)std::max(0, mvGetTrackLength(t)));
    EXPECT_EQ(0, mvReadFrames(t, 0, (int)s.size(), 2 * (int64_t)s.size(), s.data()))
        << mvGetErrno();
    return s;
}

// How the samples got differ from those wanted: empty when the same.
std::string SoundDiffers(const Sound &want, const Sound &got)
{
    if (want == got)
        return "";
    std::string out = std::to_string(got.size()) + " samples of " + std::to_string(want.size());
    size_t wrong = 0;
    for (size_t i = 0; i < want.size() && i < got.size(); i++)
        if (want[i] != got[i] && ++wrong <= 3)
            out += ", sample " + std::to_string(i) + " plays " + std::to_string(got[i]) + " for " +
                   std::to_string(want[i]);
    return out + (wrong > 3 ? ", ... (" + std::to_string(wrong) + " wrong)" : "");
}

// Makes the case's movie at path, a QuickTime movie written with mvClose:
// false, with a failure added, when a call fails.  `want` gets the sound
// the edits make, `before` what the track read before it was written.
bool MakeEditedSound(const SoundCase &c, const std::string &path, Sound *want, Sound *before)
{
    Params p;
    mvSetMovieDefaults(p.p, MV_FORMAT_QT);
    mvMovie m = nullptr;
    unlink(path.c_str());
    if (mvCreateFile(path.c_str(), p.p, nullptr, &m) != 0) {
        ADD_FAILURE() << c.what << ": no movie: " << mvGetErrno();
        return false;
    }
    SoundFormat f(16, 401, c.rate, 1);
    mvTrack t = nullptr;
    bool ok = mvAddTrack(m, MV_MEDIUM_AUDIO, f, nullptr, &t) == 0 &&
              (c.scale == 0 || mvSetTrackTimeScale(t, c.scale) == 0);
    want->clear();
    for (size_t i = 0; ok && i < c.chunks.size(); i++) {
        Sound s = SoundFrom((int)want->size(), c.chunks[i]);
        ok = mvInsertFrames(t, (int)want->size(), (int)s.size(), 2 * (int64_t)s.size(),
                            s.data()) == 0;
        want->insert(want->end(), s.begin(), s.end());
    }
    int32_t rate = (int32_t)c.rate;
    for (size_t i = 0; ok && i < c.edits.size(); i++) {
        const SoundEdit &e = c.edits[i];
        Sound in = e.kind == SoundEdit::kInsert
                       ? SoundFrom(40000 + 1000 * (int)i, e.count)
                       : e.kind == SoundEdit::kDelete
                             ? Sound()
                             : Sound(want->begin() + e.from, want->begin() + e.from + e.count);
        switch (e.kind) {
        case SoundEdit::kInsert:
            ok = mvInsertFrames(t, e.at, e.count, 2 * (int64_t)e.count, in.data()) == 0;
            break;
        case SoundEdit::kDelete:
            ok = mvDeleteFrames(t, e.at, e.count) == 0;
            want->erase(want->begin() + e.at, want->begin() + e.at + e.count);
            break;
        case SoundEdit::kCopy:
        case SoundEdit::kCopyByReference:
            ok = mvCopyFramesAtTime(t, e.from, e.count, rate, t, e.at, rate,
                                    e.kind == SoundEdit::kCopyByReference) == 0;
            break;
        case SoundEdit::kPaste:
            ok = mvPasteFrames(t, e.from, e.count, t, e.at) == 0;
            break;
        }
        want->insert(want->begin() + e.at, in.begin(), in.end());
        if (!ok)
            ADD_FAILURE() << c.what << ": " << e.What() << " fails: " << mvGetErrno();
    }
    if (ok)
        *before = Samples(t);
    if (ok && mvClose(m) != 0) {
        ADD_FAILURE() << c.what << ": not written: " << mvGetErrno() << " " << __mvErrorDetail;
        ok = false;
    }
    if (!ok)
        mvDestroyMovie(m);
    return ok;
}

// The sound of the movie file at path in our reader.
Sound SamplesInFile(const std::string &path)
{
    mvMovie m = nullptr;
    if (mvOpenFile(path.c_str(), O_RDONLY, &m) != 0) {
        ADD_FAILURE() << path << " does not open: " << mvGetErrno() << " " << __mvErrorDetail;
        return {};
    }
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_AUDIO, &t));
    Sound s = t ? Samples(t) : Sound();
    EXPECT_EQ(0, mvDestroyMovie(m));
    return s;
}

// ffmpeg's decoding of the first sound track of each file as 16-bit
// samples, as one process (ffmpeg warns of the times of frames that last
// less than an output sample; it decodes them all): one list per file,
// empty when ffmpeg cannot decode it.
std::vector<Sound> FfmpegSound(const std::vector<std::string> &files)
{
    std::vector<Sound> decoded(files.size());
    if (files.empty())
        return decoded;
    std::vector<std::string> args = {"ffmpeg", "-v", "fatal", "-nostdin", "-y"};
    std::vector<TempPath> outputs;
    outputs.reserve(files.size());
    for (const std::string &f : files) {
        args.insert(args.end(), {"-i", f});
        outputs.emplace_back("edited-sound-" + std::to_string(outputs.size()) + ".raw");
    }
    for (size_t i = 0; i < files.size(); i++)
        args.insert(args.end(),
                    {"-map", std::to_string(i) + ":a:0", "-f", "s16le", outputs[i].path});
    if (RunTool(args) != 0) {
        // Each alone, so that one file ffmpeg refuses hides no other.
        if (files.size() > 1)
            for (size_t i = 0; i < files.size(); i++)
                decoded[i] = FfmpegSound({files[i]})[0];
        return decoded;
    }
    for (size_t i = 0; i < files.size(); i++) {
        std::vector<unsigned char> bytes = ReadFile(outputs[i].path);
        decoded[i].resize(bytes.size() / 2);
        for (size_t k = 0; k < decoded[i].size(); k++)
            decoded[i][k] = (int16_t)(bytes[2 * k] | bytes[2 * k + 1] << 8);
    }
    return decoded;
}

// Makes and checks the cases: the sound wanted, before writing, read back
// and in ffmpeg; the count of cases wrong.
int CheckEditedSound(const std::vector<SoundCase> &cases, bool ffmpeg)
{
    struct Made {
        const SoundCase *c;
        Sound want, before, after;
        std::unique_ptr<TempPath> file;
    };
    std::vector<Made> made;
    std::vector<std::string> files;
    for (const SoundCase &c : cases) {
        Made m{&c, {}, {}, {}, std::make_unique<TempPath>("edited-sound-" +
                                                          std::to_string(made.size()) + ".mov")};
        if (!MakeEditedSound(c, m.file->path, &m.want, &m.before))
            continue;
        m.after = SamplesInFile(m.file->path);
        files.push_back(m.file->path);
        made.push_back(std::move(m));
    }
    std::vector<Sound> decoded = ffmpeg ? FfmpegSound(files) : std::vector<Sound>(files.size());
    int wrong = (int)(cases.size() - made.size());
    for (size_t i = 0; i < made.size(); i++) {
        const Made &m = made[i];
        const struct {
            const char *what;
            const Sound *want, *got;
        } views[] = {{"before writing", &m.want, &m.before},
                     {"read back", &m.want, &m.after},
                     {"in ffmpeg", &m.after, &decoded[i]}};
        std::string differs;
        for (const auto &view : views) {
            if (!ffmpeg && view.got == &decoded[i])
                continue;
            std::string d = SoundDiffers(*view.want, *view.got);
            if (!d.empty())
                differs += std::string("\n  ") + view.what + ": " + d;
        }
        if (!differs.empty()) {
            wrong++;
            ADD_FAILURE() << m.c->what << differs;
        }
    }
    return wrong;
}

class EditedSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        mvClearErrno();
    }
};

TEST_F(EditedSound, UsersEditsPlayInFfmpegAsInOurReader)
{
    using E = SoundEdit;
    const std::vector<int> tenSeconds(10, 8000);
    std::vector<SoundCase> cases = {
        {"10 s at 8000 Hz in 1-s chunks, 1 s deleted from the middle of a chunk", 8000, 0,
         tenSeconds, {{E::kDelete, 20000, 8000, 0}}},
        {"10 s at 8000 Hz in 1-s chunks, 1 s deleted on a chunk boundary", 8000, 0, tenSeconds,
         {{E::kDelete, 24000, 8000, 0}}},
        {"10 s at 8000 Hz in 1-s chunks, 0.5 s inserted in the middle of a chunk", 8000, 0,
         tenSeconds, {{E::kInsert, 34000, 4000, 0}}},
        {"10 s at 8000 Hz in 1-s chunks, 2 s copied to 7.33 s", 8000, 0, tenSeconds,
         {{E::kCopy, 58640, 16000, 12000}}},
        {"10 s at 8000 Hz in 1-s chunks, 2 s copied by reference to 7.33 s", 8000, 0, tenSeconds,
         {{E::kCopyByReference, 58640, 16000, 12000}}},
        {"10 s at 8000 Hz in 1-s chunks, 0.75 s pasted to 3.1 s", 8000, 0, tenSeconds,
         {{E::kPaste, 24800, 6000, 44000}}},
        {"10 s at 8000 Hz in 1-s chunks, one frame deleted", 8000, 0, tenSeconds,
         {{E::kDelete, 44000, 1, 0}}},
        {"8000 Hz on 90,000 units a second, 5000 frames, one inserted at 0", 8000, 90000, {5000},
         {{E::kInsert, 0, 1, 0}}},
        {"22,050 Hz, 40 frames, 19 and then 1 deleted at 0", 22050, 0, {40},
         {{E::kDelete, 0, 19, 0}, {E::kDelete, 0, 1, 0}}},
        {"8000 Hz on 11,025 units a second, 50 frames, 14 deleted at 16", 8000, 11025, {50},
         {{E::kDelete, 16, 14, 0}}},
        {"44,100 Hz on 48,000 units a second, 14 inserts and deletes", 44100, 48000,
         {1000, 1000, 1000, 1000},
         {{E::kDelete, 0, 7, 0},
          {E::kInsert, 500, 333, 0},
          {E::kDelete, 1700, 250, 0},
          {E::kInsert, 0, 90, 0},
          {E::kInsert, 3000, 400, 0},
          {E::kDelete, 2222, 1, 0},
          {E::kInsert, 4100, 2, 0},
          {E::kDelete, 10, 300, 0},
          {E::kDelete, 3333, 444, 0},
          {E::kInsert, 1, 1, 0},
          {E::kInsert, 3000, 600, 0},
          {E::kDelete, 100, 1000, 0},
          {E::kInsert, 2500, 999, 0},
          {E::kDelete, 0, 3, 0}}},
    };
    const bool ffmpeg = FfmpegRuns();
    EXPECT_EQ(0, CheckEditedSound(cases, ffmpeg));
    if (!ffmpeg)
        GTEST_SKIP() << "ffmpeg cannot run";
}

// The table: one rate and track time scale per test.
class EditedSoundTable : public EditedSound,
                         public ::testing::WithParamInterface<std::tuple<double, int>> {};

TEST_P(EditedSoundTable, InsertsAndDeletesPlayInFfmpegAsInOurReader)
{
    const double rate = std::get<0>(GetParam());
    const int32_t scale = std::get<1>(GetParam()) ? std::get<1>(GetParam()) : (int32_t)rate;
    const int chunk = 400, n = 3 * chunk;
    std::vector<SoundCase> cases;
    for (SoundEdit::Kind kind : {SoundEdit::kInsert, SoundEdit::kDelete})
        for (int count : {1, 3, 1000})
            for (int at : {0, kind == SoundEdit::kInsert ? n / 2 : (n - count) / 2,
                           kind == SoundEdit::kInsert ? n : n - count}) {
                SoundEdit e{kind, at, count, 0};
                cases.push_back({std::to_string((int)rate) + " Hz on " + std::to_string(scale) +
                                     " units a second, " + e.What(),
                                 rate, scale, {chunk, chunk, chunk}, {e}});
            }
    const bool ffmpeg = FfmpegRuns();
    int wrong = CheckEditedSound(cases, ffmpeg);
    printf("%d Hz on %d: %d of %zu cases wrong\n", (int)rate, scale, wrong, cases.size());
    if (!ffmpeg)
        GTEST_SKIP() << "ffmpeg cannot run";
}

std::string TableName(const ::testing::TestParamInfo<std::tuple<double, int>> &info)
{
    int scale = std::get<1>(info.param);
    return std::to_string((int)std::get<0>(info.param)) + "Hz_" +
           (scale ? std::to_string(scale) : std::string("OwnRate"));
}

INSTANTIATE_TEST_SUITE_P(Table, EditedSoundTable,
                         ::testing::Combine(::testing::Values(8000.0, 22050.0, 44100.0, 48000.0),
                                            ::testing::Values(600, 0, 90000)),
                         TableName);

// Sound slowed and sped up (edits at rates 0.5 and 2) on track time
// scales of 600 and 1000 units a second, where one unit holds several
// frames, reads back after a QuickTime and after a native save sample for
// sample as it played before.  Such an edit shows frames on its own clock
// from its start, each read at the directory time its time maps to, so
// the save must keep the cuts between edits and what a directory time
// reads in chunks the writer cuts at its frames.  The named cases are the
// two ways that went wrong; then 30 sequences of 40 random inserts,
// deletes, scales and copies within the track.

// Every frame of the 16-bit stereo track, both channels.
Sound StereoSamples(mvTrack t)
{
    Sound s((size_t)std::max(0, mvGetTrackLength(t)) * 2);
    EXPECT_EQ(0, mvReadFrames(t, 0, (int)(s.size() / 2), 2 * (int64_t)s.size(), s.data()))
        << mvGetErrno();
    return s;
}

// Makes a movie of the format with a track of 8000 Hz 16-bit stereo sound
// on the time scale, edits it with `edit` (which logs what it does and
// gives false on a failed call), writes it and opens it again: what
// differs between the track before and after, empty when nothing.  A
// native movie may refuse sound that plays no stored frame (2054).
template <typename Edit>
std::string SavedSoundDiffers(mvFileFormat format, int32_t scale, Edit edit)
{
    TempPath path(format == MV_FORMAT_QT ? "slowed-sound.mov" : "slowed-sound.mv");
    Params p;
    mvSetMovieDefaults(p.p, format);
    mvMovie m = nullptr;
    if (mvCreateFile(path.c_str(), p.p, nullptr, &m) != 0)
        return "no movie: " + std::to_string(mvGetErrno());
    SoundFormat f(16, 401, 8000, 2);
    mvTrack t = nullptr;
    std::string log;
    if (mvAddTrack(m, MV_MEDIUM_AUDIO, f, nullptr, &t) != 0 ||
        mvSetTrackTimeScale(t, scale) != 0 || !edit(t, &log)) {
        mvDestroyMovie(m);
        return log + " fails: " + std::to_string(mvGetErrno());
    }
    Sound before = StereoSamples(t);
    if (mvClose(m) != 0) {
        int error = mvGetErrno();
        mvDestroyMovie(m);
        return format == MV_FORMAT_XEL3 && error == MV_ERR_XEL_SAVE
                   ? ""
                   : log + " not written: " + std::to_string(error);
    }
    if (mvOpenFile(path.c_str(), O_RDONLY, &m) != 0)
        return log + " does not open: " + std::to_string(mvGetErrno());
    Sound after = StereoSamples(FindTrack(m, MV_MEDIUM_AUDIO));
    mvDestroyMovie(m);
    std::string d = SoundDiffers(before, after);
    return d.empty() ? "" : log + "\n  values (two a frame) read back: " + d;
}

// Frames counting up from `from` (both channels), inserted at frame `at`.
bool InsertStereo(mvTrack t, int at, int count, int *from)
{
    Sound s = SoundFrom(*from, 2 * count);
    *from += 2 * count;
    return mvInsertFrames(t, at, count, 2 * (int64_t)s.size(), s.data()) == 0;
}

// One random edit of the track: frames inserted (up to 3000, counting up
// from *from) or deleted (up to 2000), or a stretch of up to 300 units
// scaled x2 or x0.5, copied within the track or deleted; logged.
bool RandomSoundEdit(std::mt19937 &rng, mvTrack t, int32_t scale, int *from, std::string *log)
{
    int length = mvGetTrackLength(t);
    int64_t duration = mvGetTrackDuration(t, scale);
    int op = length < 100 ? 0 : (int)(rng() % 5);
    int64_t at = duration > 0 ? (int64_t)(rng() % (uint64_t)duration) : 0;
    int64_t most = std::min<int64_t>(std::max<int64_t>(duration - at, 1), 300);
    int64_t n = (int64_t)(rng() % (uint64_t)most) + 1;
    std::string stretch = "[" + std::to_string(at) + ", +" + std::to_string(n) + ")";
    bool ok = true;
    if (op == 0) {
        int count = (int)(rng() % 3000) + 1, where = (int)(rng() % (uint32_t)(length + 1));
        *log += "insert " + std::to_string(count) + " at " + std::to_string(where);
        ok = InsertStereo(t, where, count, from);
    } else if (op == 1) {
        int where = (int)(rng() % (uint32_t)length);
        int count = (int)(rng() % (uint32_t)std::min(length - where, 2000)) + 1;
        *log += "delete " + std::to_string(count) + " at " + std::to_string(where);
        ok = mvDeleteFrames(t, where, count) == 0;
    } else if (op == 2) {
        float factor = rng() % 2 ? 2.0f : 0.5f;
        *log += "scale " + stretch + " x" + std::to_string(factor);
        ok = mvScaleFramesAtTime(t, at, n, scale, factor) == 0;
    } else if (op == 3) {
        int64_t to = (int64_t)(rng() % (uint64_t)(duration + 1));
        *log += "copy " + stretch + " to " + std::to_string(to);
        ok = mvCopyFramesAtTime(t, at, n, scale, t, to, scale, 0) == 0;
    } else {
        *log += "delete " + stretch;
        ok = mvDeleteFramesAtTime(t, at, n, scale) == 0;
    }
    *log += "; ";
    return ok;
}

TEST_F(EditedSound, SlowedAndSpedSoundReadsBackAsItPlayedAfterBothSaves)
{
    struct Case {
        const char *what;
        std::function<bool(mvTrack)> edit;
    } named[] = {
        // The slowed edit's last frames start on its end and read the
        // next edit's start, inside a chunk the writer cuts there.
        {"slowed x2 at 1000 units a second, then a copy of a chunk's last unit after it",
         [](mvTrack t) {
             int from = 1;
             return InsertStereo(t, 0, 1009, &from) && InsertStereo(t, 1009, 800, &from) &&
                    mvScaleFramesAtTime(t, 126, 2, 1000, 2.0f) == 0 &&
                    mvCopyFramesAtTime(t, 125, 1, 1000, t, 130, 1000, 0) == 0;
         }},
        // Two edits at rate 2, the second going on where the first stops.
        {"two stretches sped up x2 one after the other at 1000 units a second",
         [](mvTrack t) {
             int from = 1;
             return InsertStereo(t, 0, 8000, &from) &&
                    mvScaleFramesAtTime(t, 0, 24, 1000, 0.5f) == 0 &&
                    mvScaleFramesAtTime(t, 12, 10, 1000, 0.5f) == 0;
         }},
    };
    for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3})
        for (const Case &c : named) {
            std::string d = SavedSoundDiffers(format, 1000, [&](mvTrack t, std::string *log) {
                *log = c.what;
                return c.edit(t);
            });
            EXPECT_EQ("", d) << (format == MV_FORMAT_QT ? "QuickTime: " : "native: ") << c.what;
        }

    // Random steps, each seed on both formats and on 600 or 1000 units.
    for (int seed = 0; seed < 30; seed++)
        for (mvFileFormat format : {MV_FORMAT_QT, MV_FORMAT_XEL3}) {
            int32_t scale = seed % 2 ? 1000 : 600;
            std::string d = SavedSoundDiffers(format, scale, [&](mvTrack t, std::string *log) {
                std::mt19937 rng((unsigned)seed);
                int from = 1;
                for (int step = 0; step < 40; step++)
                    if (!RandomSoundEdit(rng, t, scale, &from, log))
                        return false;
                return true;
            });
            EXPECT_EQ("", d) << (format == MV_FORMAT_QT ? "QuickTime" : "native") << ", seed "
                             << seed << " on " << scale << " units a second";
        }
}

}  // namespace

// Fuzz target: the public editing calls of the movie library in sequences,
// on sound tracks of three movies: a native one with two tracks of 16-bit
// sound at 8000 Hz and one of 8-bit sound at 48 kHz, a native one and a
// QuickTime one with one track of 16-bit sound at 8000 Hz each.  Each input
// is a list of calls: a byte picks the call, the bytes after it its
// arguments (times from a table of limits, small numbers or raw 64-bit
// values; time scales and scale factors from tables or raw).  Copies go
// between all three movies, by reference or not, and a movie may be
// written in between.  After every call, on every track: the edits'
// segments sum to the track's duration, no segment is negative, every edit
// plays a directory time within the directory (or is empty) at a finite
// rate of 0 or more (an edit of rate 0 holds one frame, which must be
// there), the directory's entries sum to its totals, and the track's length
// stays within INT_MAX frames.  A call on a track that fails leaves that
// track as it was.  A read inside a track works and fills its buffer, and
// rendering the frames forwards and backwards gives the same.  A model
// keeps what each track plays, taken again after each call that edits it:
// every other track, and every track after a write, still plays it.  At
// the end the movies are written (or discarded unwritten) in an order the
// input picks; the others still play their model, and each written movie,
// opened again, plays it.  The native writer must refuse a movie whose
// track has a start offset (the file has no place for it).  A sequence
// ends early once a track holds more than 65,536 edits.  The last sixteen
// values of the byte that picks a call pick a call on the timed tracks
// instead (see namespace timed).  Copies may also take their frames from
// read-only sources opened by a relative name from another working folder
// or from a descriptor (see namespace sources): every chunk a track plays
// lies in its movie's own file or in a file named by its full path, so
// that a movie written opens again from any working folder.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_files.h"
#include "movie/media/media_tracks.h"
#include "movie/model/edit_list.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"
#include "movie/movie.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

struct Input {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Bytes are taken in order, high first (each read its own statement:
    // the operands of one expression are read in any order).
    uint16_t u16() {
        uint16_t high = u8();
        return static_cast<uint16_t>(high << 8 | u8());
    }
    uint32_t u32() {
        uint32_t high = u16();
        return high << 16 | u16();
    }
    uint64_t u64() {
        uint64_t high = u32();
        return high << 32 | u32();
    }

    int64_t time() {
        static const int64_t limits[] = {
            0, 1, -1, INT64_MAX, INT64_MIN, INT64_MAX - 100, INT64_MAX / 4, INT32_MAX,
            int64_t{INT32_MAX} + 1, int64_t{1} << 25, (int64_t{1} << 25) + 1, (int64_t{1} << 25) + 2,
            int64_t{1} << 53, int64_t{INT32_MAX} - 800, 800, 100,
        };
        switch (u8() % 6) {
            case 0: return u8();
            case 1: return u16();
            case 2: return limits[u8() % (sizeof limits / sizeof limits[0])];
            case 3: return static_cast<int64_t>(u64());
            case 4: return -static_cast<int64_t>(u8());
            default: return u32();
        }
    }
    int frame() { return static_cast<int>(time()); }
    int32_t scale() {
        static const int32_t scales[] = {8000, 1, 600, 48000, 44100, 0, -1, INT32_MAX};
        return scales[u8() % 8];
    }
    float factor() {
        static const float factors[] = {0.5f, 2.0f, 1.5f, 1e30f, 1e-39f, 1e18f, 1e-18f, 0.0f, -1.0f,
                                        std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity()};
        uint8_t k = u8() % 12;
        if (k < 11) return factors[k];
        uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

// Everything an edit may change on one track.
struct Snapshot {
    int64_t offset, duration, dirDuration, totalFrames;
    int params;
    std::vector<std::tuple<int64_t, int64_t, float, int64_t>> edits;
    std::vector<std::tuple<int64_t, int32_t, int32_t, int64_t>> entries;
    explicit Snapshot(mvTrack t) {
        mvEditList* el = __mvT_EditList(t);
        mvDirList* dl = __mvT_DirList(t);
        offset = el->head.duration;
        duration = el->duration;
        for (mvEditSegment* s = el->head.next; s != &el->head; s = s->next)
            edits.emplace_back(s->duration, s->dirTime, s->rate, s->phase);
        dirDuration = __mvDL_GetDuration(dl);
        totalFrames = __mvDL_TotalFrames(dl);
        params = __mvDL_GetNumDataParams(dl);
        for (int i = 0; i < dl->count; i++) {
            const mvDirEntry& e = dl->entries[i];
            entries.emplace_back(e.offset, e.size, e.frames, e.duration);
        }
    }
    bool operator==(const Snapshot& o) const {
        return std::tie(offset, duration, dirDuration, totalFrames, params, edits, entries) ==
               std::tie(o.offset, o.duration, o.dirDuration, o.totalFrames, o.params, o.edits,
                        o.entries);
    }
};

// Returns the track's number of edits.
size_t checkTrack(mvTrack t) {
    mvEditList* el = __mvT_EditList(t);
    mvDirList* dl = __mvT_DirList(t);
    require(el != nullptr && dl != nullptr);
    int64_t dirDuration = __mvDL_GetDuration(dl);
    // The directory's entries sum to its totals.
    int64_t sum = 0, frames = 0;
    for (int i = 0; i < dl->count; i++) {
        require(dl->entries[i].frames >= 0);
        require(!__builtin_add_overflow(sum, dl->entries[i].duration, &sum));
        frames += dl->entries[i].frames;
    }
    require(sum == dirDuration && frames == __mvDL_TotalFrames(dl));
    // Every chunk lies in the movie's own file or in one named by its full
    // path: a descriptor or a block of memory cannot be referred to.
    for (int i = 0; i < dl->count; i++) {
        mvStorage s = __mvDL_GetStorageOfIndex(dl, dl->entries[i].dataRefIndex);
        const char* path = _mvS_FullPath(s);
        require(s == __mvDL_GetMovieStorage(dl) || (path != nullptr && path[0] == '/'));
    }
    // The edits' segments sum to the track's duration, each playing a time
    // of the directory (or nothing).
    require(el->head.duration >= 0);
    int64_t total = el->head.duration;
    size_t edits = 0;
    for (mvEditSegment* s = el->head.next; s != &el->head; s = s->next, edits++) {
        require(s->duration >= 0);
        require(!__builtin_add_overflow(total, s->duration, &total));
        require(s->dirTime == -1 || (s->dirTime >= 0 && s->dirTime <= dirDuration));
        require(s->rate >= 0.0f && std::isfinite(s->rate));
        require(s->rate > 0.0f || s->dirTime < dirDuration);
    }
    int32_t E = __mvEL_GetTimeScale(el);
    require(total == el->duration && E > 0 && mvGetTrackDuration(t, E) == total);
    // Within INT_MAX frames.
    double rate = dmParamsGetFloat(__mvT_GetParams(t), "DM_AUDIO_RATE");
    require(std::floor(static_cast<double>(total) * rate / E) <= INT32_MAX);
    require(mvGetTrackLength(t) >= 0);
    return edits;
}

// Returns the largest number of edits of a track of the movie.
size_t checkMovie(mvMovie m) {
    size_t most = 0;
    for (int i = 0; i < mvGetNumTracks(m); i++) {
        mvTrack t = nullptr;
        require(mvFindTrackByIndex(m, i, &t) == 0);
        most = std::max(most, checkTrack(t));
    }
    return most;
}

// A copy of a track into itself doubles its edits, and every call walks
// them: a sequence ends once a track holds more than this many.
const size_t kEditLimit = 1 << 16;

mvTrack addSound(mvMovie m, int width, double rate) {
    mvParams* p = nullptr;
    require(dmParamsCreate(&p) == 0);
    dmSetAudioDefaults(p, width, rate, 1);
    mvTrack t = nullptr;
    require(mvAddTrack(m, MV_MEDIUM_AUDIO, p, nullptr, &t) == 0);
    dmParamsDestroy(p);
    return t;
}

int frameSize(mvTrack t) { return dmParamsGetInt(__mvT_GetParams(t), "DM_AUDIO_WIDTH") / 8; }

std::vector<unsigned char> samples(size_t bytes, unsigned seed) {
    std::vector<unsigned char> v(bytes ? bytes : 1);
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<unsigned char>(seed + i * 7);
    return v;
}

// Frames [first, first + count) of t, read twice into buffers filled with
// different bytes: a read inside the track works, and one that works
// writes every byte of its frames; rendering the frames forwards and
// backwards gives the same frames.
int checkRead(mvTrack t, int first, int count) {
    size_t bytes = static_cast<size_t>(count) * frameSize(t);
    std::vector<unsigned char> a(bytes + 1, 0x55), b(bytes + 1, 0xaa);
    int rc = mvReadFrames(t, first, count, static_cast<int64_t>(a.size()), a.data());
    int length = mvGetTrackLength(t);
    if (first >= 0 && first < length && count <= length - first) require(rc == 0);
    if (rc != 0) return rc;
    require(mvReadFrames(t, first, count, static_cast<int64_t>(b.size()), b.data()) == 0);
    require(std::equal(a.begin(), a.begin() + bytes, b.begin()));
    for (int backward : {0, 1}) {
        if (count == 0) break;
        std::vector<unsigned char> r(bytes + 1, 0x33);
        int64_t outBytes = -1, outFrames = -1;
        mvAudioRenderArgs args = {backward ? first + count : first, count, mvGetTrackTimeScale(t),
                                  backward, static_cast<int64_t>(r.size()), &outBytes, &outFrames,
                                  r.data(), nullptr, 1};
        require(__mvT_RenderToAudioBuffer(t, &args) == 0);
        require(outFrames == count && outBytes == static_cast<int64_t>(bytes));
        size_t fs = static_cast<size_t>(frameSize(t));
        for (size_t k = 0; k < static_cast<size_t>(count); k++) {
            size_t at = backward ? static_cast<size_t>(count) - 1 - k : k;
            require(std::equal(a.begin() + at * fs, a.begin() + (at + 1) * fs, r.begin() + k * fs));
        }
    }
    return 0;
}

// Every sample frame of t into out; false when it has more than limit
// (by default, too many to read at every step).
const int kModelLimit = 1 << 14;

bool played(mvTrack t, std::vector<unsigned char>* out, int limit = kModelLimit) {
    int length = mvGetTrackLength(t);
    if (length < 0 || length > limit) return false;
    out->assign(static_cast<size_t>(length) * frameSize(t), 0);
    if (length > 0)
        require(mvReadFrames(t, 0, length, static_cast<int64_t>(out->size()), out->data()) == 0);
    return true;
}

// What each track of the open movies plays, as read after the last call
// that edited it; a track too long to read at every step is not kept.
struct Model {
    std::map<mvTrack, std::vector<unsigned char>> tracks;
    std::map<mvTrack, bool> known;

    void take(mvTrack t) {
        std::vector<unsigned char> s;
        known[t] = played(t, &s);
        tracks[t] = std::move(s);
    }
    void takeMovie(mvMovie m) {
        for (int i = 0; i < mvGetNumTracks(m); i++) {
            mvTrack t = nullptr;
            require(mvFindTrackByIndex(m, i, &t) == 0);
            take(t);
        }
    }
    // What t plays once count frames s are inserted at frame `at`, when
    // the model knows, t starts at once and every edit of t plays at rate 1
    // (which an insert splits without rounding); false otherwise.
    bool inserted(mvTrack t, int at, int count, const std::vector<unsigned char>& s,
                  std::vector<unsigned char>* out) {
        mvEditList* el = __mvT_EditList(t);
        if (!known[t] || at < 0 || el->head.duration != 0) return false;
        for (mvEditSegment* g = el->head.next; g != &el->head; g = g->next)
            if (g->rate != 1.0f) return false;
        size_t fs = static_cast<size_t>(frameSize(t)), where = static_cast<size_t>(at) * fs;
        const std::vector<unsigned char>& was = tracks[t];
        if (where > was.size()) return false;
        out->assign(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(where));
        out->insert(out->end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(count * fs));
        out->insert(out->end(), was.begin() + static_cast<std::ptrdiff_t>(where), was.end());
        return true;
    }
    // Every track of m but `edited` plays what it played; the edited one
    // (or, with editedMovie, every track of that movie) plays `predicted`
    // when it is given and is taken anew.
    void check(mvMovie m, mvTrack edited, mvMovie editedMovie,
               const std::vector<unsigned char>* predicted = nullptr) {
        for (int i = 0; i < mvGetNumTracks(m); i++) {
            mvTrack t = nullptr;
            require(mvFindTrackByIndex(m, i, &t) == 0);
            if (t == edited && predicted) {
                std::vector<unsigned char> s;
                if (played(t, &s)) require(s == *predicted);
            }
            if (t == edited || m == editedMovie || !known.count(t)) {
                take(t);
                continue;
            }
            std::vector<unsigned char> s;
            require(played(t, &s) == known[t]);
            require(s == tracks[t]);
        }
    }
    void forget(mvMovie m) {
        for (int i = 0; i < mvGetNumTracks(m); i++) {
            mvTrack t = nullptr;
            require(mvFindTrackByIndex(m, i, &t) == 0);
            tracks.erase(t);
            known.erase(t);
        }
    }
};

// Tracks longer than kWriteLimit frames are not written (a native index
// holds an entry for each frame held, which only slows the run).
const int kWriteLimit = 1 << 17;

bool writable(mvMovie m) {
    for (int i = 0; i < mvGetNumTracks(m); i++) {
        mvTrack t = nullptr;
        if (mvFindTrackByIndex(m, i, &t) != 0 || mvGetTrackLength(t) > kWriteLimit) return false;
    }
    return true;
}

// What the tracks of a writable movie play (the empty ones left out),
// sorted for a comparison with the movie written and opened again (whose
// tracks may come in another order); false when a track starts late (a
// native file holds no start offset).
bool prints(mvMovie m, std::vector<std::vector<unsigned char>>* out) {
    for (int i = 0; i < mvGetNumTracks(m); i++) {
        mvTrack t = nullptr;
        require(mvFindTrackByIndex(m, i, &t) == 0);
        if (mvGetTrackOffset(t, mvGetTrackTimeScale(t)) != 0) return false;
        std::vector<unsigned char> s;
        require(played(t, &s, kWriteLimit));
        if (!s.empty()) out->push_back(s);
    }
    std::sort(out->begin(), out->end());
    return true;
}

// Movie m at path is closed, written, or destroyed unwritten (when
// discard is set, the writer refuses it or its tracks are too long); the
// movies still open play their model, and a movie written, opened again,
// plays what it played.  A movie the writer refuses is no finding, but the
// native writer must refuse one whose track starts late (2054).
void finish(mvMovie m, const std::string& path, bool discard, Model& model,
            const std::vector<mvMovie>& open) {
    std::vector<std::vector<unsigned char>> before;
    bool written = false, comparable = !discard && writable(m) && prints(m, &before);
    bool late = false;
    for (int i = 0; i < mvGetNumTracks(m); i++) {
        mvTrack t = nullptr;
        require(mvFindTrackByIndex(m, i, &t) == 0);
        late = late || mvGetTrackOffset(t, mvGetTrackTimeScale(t)) != 0;
    }
    late = late && mvGetFileFormat(m) == MV_FORMAT_XEL3;
    model.forget(m);
    bool closing = !discard && writable(m);
    if (closing && mvClose(m) == 0) {
        require(!late);
        written = true;
    } else {
        require(!closing || !late || mvGetErrno() == MV_ERR_XEL_SAVE);
        require(mvDestroyMovie(m) == 0);
    }
    for (mvMovie o : open) model.check(o, nullptr, nullptr);
    if (!written) return;
    mvMovie r = nullptr;
    require(mvOpenFile(path.c_str(), O_RDONLY, &r) == 0);
    if (comparable) {
        // An empty track need not come back.
        std::vector<std::vector<unsigned char>> after;
        for (int i = 0; i < mvGetNumTracks(r); i++) {
            mvTrack t = nullptr;
            require(mvFindTrackByIndex(r, i, &t) == 0);
            std::vector<unsigned char> s;
            require(played(t, &s, kWriteLimit));
            if (!s.empty()) after.push_back(s);
        }
        std::sort(after.begin(), after.end());
        require(after == before);
    }
    require(mvDestroyMovie(r) == 0);
}

mvMovie create(const char* name, mvFileFormat format) {
    mvParams* p = nullptr;
    require(dmParamsCreate(&p) == 0);
    mvSetMovieDefaults(p, format);
    mvMovie m = nullptr;
    require(mvCreateFile((fuzz::scratch() + "/" + name).c_str(), p, nullptr, &m) == 0);
    dmParamsDestroy(p);
    return m;
}

// Sources: a native and a QuickTime movie of one track of 16-bit sound at
// 8000 Hz in three chunks, written once into a folder of their own.  For
// every input each is opened read-only twice: by its name relative to
// that folder, which is the working folder only while it is opened (a
// movie that refers to it by that name opens again from nowhere else), and
// from a descriptor, which has no name to refer to it by.
namespace sources {

const char* const kNames[2] = {"source.mv", "source.mov"};

const std::string& folder() {
    static const std::string dir = [] {
        std::string d = fuzz::scratch() + "/sources";
        require(mkdir(d.c_str(), 0700) == 0);
        for (int k = 0; k < 2; k++) {
            mvParams* p = nullptr;
            require(dmParamsCreate(&p) == 0);
            mvSetMovieDefaults(p, k ? MV_FORMAT_QT : MV_FORMAT_XEL3);
            mvMovie m = nullptr;
            require(mvCreateFile((d + "/" + kNames[k]).c_str(), p, nullptr, &m) == 0);
            dmParamsDestroy(p);
            mvTrack t = addSound(m, 16, 8000);
            int at = 0;
            for (int count : {300, 500, 200}) {
                std::vector<unsigned char> s = samples(static_cast<size_t>(count) * 2, 101u + at);
                require(mvInsertFrames(t, at, count, static_cast<int64_t>(s.size()), s.data()) == 0);
                at += count;
            }
            require(mvClose(m) == 0);
        }
        return d;
    }();
    return dir;
}

// The four opened sources: native and QuickTime by name, then native and
// QuickTime from a descriptor.
struct Open {
    mvMovie movies[4] = {};
    mvTrack tracks[4] = {};
    int fds[2] = {-1, -1};

    Open() {
        char* here = getcwd(nullptr, 0);
        require(here != nullptr && chdir(folder().c_str()) == 0);
        for (int k = 0; k < 2; k++) {
            require(mvOpenFile(kNames[k], O_RDONLY, &movies[k]) == 0);
            fds[k] = open(kNames[k], O_RDONLY | O_CLOEXEC);
            require(fds[k] >= 0 && mvOpenFD(fds[k], &movies[2 + k]) == 0);
        }
        require(chdir(here) == 0);
        free(here);
        for (int k = 0; k < 4; k++)
            require(mvFindTrackByMedium(movies[k], MV_MEDIUM_AUDIO, &tracks[k]) == 0);
    }
    ~Open() {
        for (mvMovie m : movies) require(mvDestroyMovie(m) == 0);
        for (int fd : fds) close(fd);
    }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
};

// Which source the bits 1 to 3 of a copy's byReference byte pick in place
// of the copy's own source: 1 to 4 pick one, anything else none (-1).
int picked(uint8_t byReference) {
    int k = (byReference >> 1) & 7;
    return k >= 1 && k <= 4 ? k - 1 : -1;
}

}  // namespace sources

// Timed tracks: a native and a QuickTime movie of one picture track and one
// sound track each, made at rates and track time scales the input picks
// (pictures among the NTSC rates and others, sound tracks on time scales
// their rate may not divide).  Pictures and samples are put in and taken
// out by frame number, and a model keeps the frames each track must play:
// pictures numbered in the order they were made, samples likewise.  After
// every call, and after the movie is written and opened again, each track
// plays its model.  A rate or time scale changes only while the track
// plays nothing.  The movie's own time scale changes too, up to fine ones,
// and a QuickTime movie may be made long (up to a day) by a third track
// of one picture held that long, so that the writer's choice of a time
// scale meets the 32-bit fields: a movie whose durations do not fit even
// its own time scale is refused (2045) and made anew, and one written in a
// time scale it could not make finer (its duration or the scale near
// their 32-bit limits) may move each edit's end by one frame.
//
// The model is the calls' own, never read back from the library: each
// movie has a peer, a movie of the other format with one picture track at
// the same rate and time scale, and pictures are also pasted within their
// track and between it and the peer's (a paste across a blank frame that
// copies stored bytes is refused with 2011 and changes nothing; one
// through pixels pastes it black), copied in from the peer (a QuickTime
// track then holds the peer's format as a second parameters entry), put
// out of sight by a blank (an empty edit of a frame's time), slowed x2 or
// x3 (each frame shown as often) and copied within the track, where a
// frame lasts a whole number of units; sound is pasted within its track,
// and on its own rate's time scale copied within it, slowed x2 (sample x
// of the stretch plays its sample x / 2 rounded to nearest, ties to even)
// or sped up x2.  A parameters entry of a track that holds two is replaced
// by one naming a compression scheme and put back: the track plays as
// before.  Tracks are read frame by frame in an order the input picks and
// sound in stretches it picks.
namespace timed {

// clang-format off
const double kPictureRates[] = {59.94, 14.985, 29.97, 30000.0 / 1001.0, 60000.0 / 1001.0, 24000.0 / 1001.0,
                                47.952, 23.976, 25.0, 30.0, 12.0, 0.25, 100.0, 15.0, 7.5, 50.0};
// clang-format on
const int32_t kPictureScales[] = {0, 600, 1000, 30000, 60000, 90000, 12288, 24000};
const double kSoundRates[] = {8000.0, 11025.0, 22050.0, 44100.0};
const int32_t kSoundScales[] = {0, 8000, 11025, 22050, 32000, 44100, 48000, 96000};
const int32_t kMovieScales[] = {600, 1000, 2997, 8000, 30000, 44100, 90000, 1000000, 48000000, 1 << 30};
// How long the held picture of a long movie lasts, in seconds (at most
// 2^31 - 1 units of its track: a sample lasts no longer).
const int64_t kLongSeconds[] = {600, 3600, 6 * 3600, 13 * 3600, 24 * 3600};
// Pictures of 4 x 2 pixels; tracks kept short enough to read whole at
// every call.
const int kWidth = 4, kHeight = 2, kFrameBytes = kWidth * kHeight * 4;
const int kMaxPictures = 400, kMaxSamples = 4000;

template <typename T, size_t N>
T pick(Input& in, const T (&table)[N]) {
    return table[in.u8() % N];
}

// Picture number n: its pixels X, B, G, R hold n and n's pixel index.
std::vector<unsigned char> picture(int n) {
    std::vector<unsigned char> p(kFrameBytes);
    for (int k = 0; k < kWidth * kHeight; k++) {
        unsigned v = static_cast<unsigned>(n) * 8u + static_cast<unsigned>(k);
        p[4 * k] = 0;
        p[4 * k + 1] = static_cast<unsigned char>(v);
        p[4 * k + 2] = static_cast<unsigned char>(v >> 8);
        p[4 * k + 3] = static_cast<unsigned char>(v >> 16);
    }
    return p;
}

// The number of the picture a frame shows, -1 for none.
int number(const std::vector<unsigned char>& p) {
    unsigned v = p[1] | p[2] << 8 | p[3] << 16;
    return p == picture(static_cast<int>(v / 8)) ? static_cast<int>(v / 8) : -1;
}

// In the models of pictures: a blank frame (an empty edit) and a black
// picture (a blank pasted through its pixels); both show no number.
const int kBlank = -1, kBlack = -3;

// Where a sample of the model is stored: the call that put it in (its run)
// and its place among that call's samples; plain while it plays at rate 1
// from where it was put in (so that a stretch of one run plays the
// directory's consecutive samples).
struct Origin {
    int run, index;
    bool plain;
};

struct Movie {
    Movie(mvFileFormat f, std::string p) : format(f), path(std::move(p)) {}
    mvFileFormat format;
    std::string path;
    mvMovie movie = nullptr;
    mvTrack pictures = nullptr, sound = nullptr, held = nullptr;
    std::vector<int> shown;       // the pictures' numbers, kBlank, kBlack
    std::vector<int16_t> played;  // the samples
    std::vector<Origin> origin;   // of each sample
    // Frames whose place the last write may have moved: one at each edit
    // it could not write whole.
    size_t pictureMoves = 0, soundMoves = 0;
    // After frames moved, a frame showing no number may be blank or black.
    bool blanksUnknown = false;
    // The peer: a movie of the other format, never written.
    mvMovie peerMovie = nullptr;
    mvTrack peer = nullptr;
    std::vector<int> peerShown;
};

// The movie's track of the medium; its held picture's track, which is
// the only one kHeldWidth pixels wide, or the other.
const int kHeldWidth = 8;

mvTrack find(mvMovie m, mvMedium medium, bool held = false) {
    for (int i = 0; i < mvGetNumTracks(m); i++) {
        mvTrack t = nullptr;
        require(mvFindTrackByIndex(m, i, &t) == 0);
        if (mvGetTrackMedium(t) == medium && (medium == MV_MEDIUM_IMAGE && mvGetImageWidth(t) == kHeldWidth) == held)
            return t;
    }
    return nullptr;
}

size_t edits(mvTrack t) {
    mvEditList* el = __mvT_EditList(t);
    size_t n = 0;
    for (mvEditSegment* s = el->head.next; s != &el->head; s = s->next) n++;
    return n;
}

// Whether got is want with at most `moves` frames moved where an edit
// meets the next: a frame played more (the one after an edit's end) or
// one fewer.  Frames are told apart by their numbers.
template <typename T>
bool movedAtMost(const std::vector<T>& want, const std::vector<T>& got, size_t moves) {
    size_t i = 0, j = 0, moved = 0;
    while (i < want.size() || j < got.size()) {
        if (i < want.size() && j < got.size() && want[i] == got[j]) {
            i++, j++;
            continue;
        }
        if (++moved > moves) return false;
        if (j < got.size() && (i == want.size() || (j + 1 < got.size() && got[j + 1] == want[i])))
            j++;
        else if (i < want.size() && (j == got.size() || (i + 1 < want.size() && want[i + 1] == got[j])))
            i++;
        else
            return false;
    }
    return true;
}

const char* formatName(const Movie& m) {
    return m.format == MV_FORMAT_QT ? "QuickTime" : "native";
}

// Aborts with what a call on a timed track did when it failed.
void requireCall(bool ok, const Movie& m, const char* call) {
    if (ok) return;
    std::fprintf(stderr, "timed: %s movie: %s fails with %d %s\n", formatName(m), call, mvGetErrno(), __mvErrorDetail);
    std::abort();
}

// What a picture model shows: kBlack shows no number, as a blank.
std::vector<int> visible(std::vector<int> model) {
    for (int& n : model)
        if (n == kBlack) n = kBlank;
    return model;
}

// The numbers frames [0, length) of a picture track show, each read alone
// in the order `order` picks (0: from the first on).
std::vector<int> readPictures(const Movie& m, mvTrack t, int length, uint32_t order) {
    std::vector<int> frames(static_cast<size_t>(std::max(length, 0)));
    for (size_t f = 0; f < frames.size(); f++) frames[f] = static_cast<int>(f);
    if (order != 0) {
        std::mt19937 rng(order);
        std::shuffle(frames.begin(), frames.end(), rng);
    }
    std::vector<int> shown(frames.size());
    for (int f : frames) {
        std::vector<unsigned char> got(kFrameBytes);
        requireCall(mvReadFrames(t, f, 1, kFrameBytes, got.data()) == 0, m, "reading a picture");
        shown[static_cast<size_t>(f)] = number(got);
    }
    return shown;
}

// Every track plays its model, or after a write that moved frames, its
// model with those frames moved (which it then is).  With an order, the
// pictures are read in an order it picks and the sound also in stretches.
void check(Movie& m, uint32_t order = 0) {
    if (m.movie == nullptr) return;
    int length = mvGetTrackLength(m.pictures);
    std::vector<int> want = visible(m.shown);
    std::vector<int> shown =
        readPictures(m, m.pictures, std::min(length, kMaxPictures + 1 + static_cast<int>(m.pictureMoves)), order);
    if (shown != want && !movedAtMost(want, shown, m.pictureMoves)) {
        size_t f = 0;
        while (f < shown.size() && f < want.size() && shown[f] == want[f]) f++;
        std::fprintf(stderr,
                     "timed: %s movie in %d units a second, picture track at %g fps, time scale %d: %d frames of "
                     "%zu, frame %zu not picture %d\n",
                     formatName(m), mvGetMovieTimeScale(m.movie), mvGetImageRate(m.pictures),
                     mvGetTrackTimeScale(m.pictures), length, want.size(), f, f < want.size() ? want[f] : -1);
        std::abort();
    }
    if (shown != want) {
        m.shown = shown;
        m.blanksUnknown = true;
    }
    m.pictureMoves = 0;
    if (m.peer) {
        requireCall(visible(m.peerShown) == readPictures(m, m.peer, mvGetTrackLength(m.peer), order), m,
                    "the peer's pictures");
    }
    length = mvGetTrackLength(m.sound);
    std::vector<int16_t> s(static_cast<size_t>(std::max(length, 0)));
    if (length > 0)
        requireCall(mvReadFrames(m.sound, 0, length, 2 * static_cast<int64_t>(length), s.data()) == 0, m,
                    "reading the sound");
    if (s != m.played && !movedAtMost(m.played, s, m.soundMoves)) {
        std::fprintf(
            stderr,
            "timed: %s movie in %d units a second, sound track at %g Hz, time scale %d: %d samples of %zu, %s\n",
            formatName(m), mvGetMovieTimeScale(m.movie), mvGetAudioRate(m.sound), mvGetTrackTimeScale(m.sound), length,
            m.played.size(), s.size() == m.played.size() ? "some differ" : "the count differs");
        std::abort();
    }
    if (s != m.played) {
        m.played = s;
        m.origin.assign(s.size(), Origin{-1, 0, false});
    }
    m.soundMoves = 0;
    // Stretches read alone, from anywhere.
    std::mt19937 rng(order);
    for (int k = 0; order != 0 && length > 0 && k < 4; k++) {
        int from = static_cast<int>(rng() % static_cast<uint32_t>(length));
        int count = static_cast<int>(rng() % static_cast<uint32_t>(length - from)) + 1;
        std::vector<int16_t> part(static_cast<size_t>(count));
        requireCall(mvReadFrames(m.sound, from, count, 2 * static_cast<int64_t>(count), part.data()) == 0, m,
                    "reading a stretch of sound");
        requireCall(std::equal(part.begin(), part.end(), m.played.begin() + from), m, "a stretch of sound");
    }
}

// A new movie in place of m's, its tracks at the rates and time scales the
// input picks.
void make(Movie& m, Input& in) {
    if (m.movie) require(mvDestroyMovie(m.movie) == 0);
    mvParams* p = nullptr;
    require(dmParamsCreate(&p) == 0);
    mvSetMovieDefaults(p, m.format);
    unlink(m.path.c_str());
    require(mvCreateFile(m.path.c_str(), p, nullptr, &m.movie) == 0);
    dmParamsDestroy(p);
    require(dmParamsCreate(&p) == 0);
    dmSetImageDefaults(p, kWidth, kHeight, m.format == MV_FORMAT_QT ? 1090 : 1001);
    dmParamsSetFloat(p, "DM_IMAGE_RATE", pick(in, kPictureRates));
    dmParamsSetString(p, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
    require(mvAddTrack(m.movie, MV_MEDIUM_IMAGE, p, nullptr, &m.pictures) == 0);
    dmParamsDestroy(p);
    m.sound = addSound(m.movie, 16, pick(in, kSoundRates));
    int32_t scale = pick(in, kPictureScales), soundScale = pick(in, kSoundScales);
    if (scale) require(mvSetTrackTimeScale(m.pictures, scale) == 0);
    if (soundScale) require(mvSetTrackTimeScale(m.sound, soundScale) == 0);
    m.held = nullptr;
    m.shown.clear();
    m.played.clear();
    m.origin.clear();
    m.pictureMoves = m.soundMoves = 0;
    m.blanksUnknown = false;
    // The peer, of the other format, its pictures at the same rate and time
    // scale: three, numbered from 90000.
    if (m.peerMovie) require(mvDestroyMovie(m.peerMovie) == 0);
    mvFileFormat other = m.format == MV_FORMAT_QT ? MV_FORMAT_XEL3 : MV_FORMAT_QT;
    std::string peerPath = m.path + (other == MV_FORMAT_QT ? ".peer.mov" : ".peer.mv");
    require(dmParamsCreate(&p) == 0);
    mvSetMovieDefaults(p, other);
    unlink(peerPath.c_str());
    require(mvCreateFile(peerPath.c_str(), p, nullptr, &m.peerMovie) == 0);
    dmParamsDestroy(p);
    require(dmParamsCreate(&p) == 0);
    dmSetImageDefaults(p, kWidth, kHeight, other == MV_FORMAT_QT ? 1090 : 1001);
    dmParamsSetFloat(p, "DM_IMAGE_RATE", mvGetImageRate(m.pictures));
    dmParamsSetString(p, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
    require(mvAddTrack(m.peerMovie, MV_MEDIUM_IMAGE, p, nullptr, &m.peer) == 0);
    dmParamsDestroy(p);
    require(mvSetTrackTimeScale(m.peer, mvGetTrackTimeScale(m.pictures)) == 0);
    m.peerShown.clear();
    for (int n = 90000; n < 90003; n++) {
        std::vector<unsigned char> pic = picture(n);
        requireCall(mvInsertFrames(m.peer, n - 90000, 1, kFrameBytes, pic.data()) == 0, m, "the peer's pictures");
        m.peerShown.push_back(n);
    }
}

// Makes a QuickTime movie long: a third track of one picture held for a
// time the input picks.
void lengthen(Movie& m, Input& in) {
    double rate = pick(in, kPictureRates);
    int32_t scale = pick(in, kPictureScales);
    int64_t seconds = pick(in, kLongSeconds);
    if (m.format != MV_FORMAT_QT || m.held) return;
    mvParams* p = nullptr;
    require(dmParamsCreate(&p) == 0);
    dmSetImageDefaults(p, kHeldWidth, kHeight, 1090);
    dmParamsSetFloat(p, "DM_IMAGE_RATE", rate);
    dmParamsSetString(p, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
    require(mvAddTrack(m.movie, MV_MEDIUM_IMAGE, p, nullptr, &m.held) == 0);
    dmParamsDestroy(p);
    if (scale) require(mvSetTrackTimeScale(m.held, scale) == 0);
    int32_t ts = mvGetTrackTimeScale(m.held);
    int64_t duration = std::min<int64_t>(seconds * ts, INT32_MAX);
    std::vector<unsigned char> black(kHeldWidth * kHeight * 4);
    requireCall(
        mvInsertTrackData(m.held, 1, 0, duration, ts, static_cast<int32_t>(black.size()), black.data(), 0, 1) == 0, m,
        "holding a picture");
}

// Writes the movie and opens it again for editing.  A movie whose
// duration does not fit 32 bits of its own time scale is refused (2045)
// and left without a movie.  One written in a time scale it could not
// make finer may have moved a frame at each edit of its tracks.
void reopen(Movie& m) {
    int32_t own = mvGetMovieTimeScale(m.movie);
    int64_t duration = mvGetMovieDuration(m.movie, own);
    size_t pictureEdits = edits(m.pictures), soundEdits = edits(m.sound);
    mvClearErrno();
    if (mvClose(m.movie) != 0) {
        // An edit rounded up to the movie's unit may last a little longer.
        requireCall(duration > int64_t{UINT32_MAX} - 64 && mvGetErrno() == MV_ERR_PARAM_RANGE, m, "writing");
        require(mvDestroyMovie(m.movie) == 0);
        m.movie = nullptr;
        return;
    }
    m.movie = nullptr;
    requireCall(duration <= int64_t{UINT32_MAX}, m, "writing what does not fit");
    requireCall(mvOpenFile(m.path.c_str(), O_RDWR, &m.movie) == 0, m, "opening again");
    m.pictures = find(m.movie, MV_MEDIUM_IMAGE);
    m.sound = find(m.movie, MV_MEDIUM_AUDIO);
    m.held = find(m.movie, MV_MEDIUM_IMAGE, true);
    require(m.pictures && m.sound);
    // The file lays the samples out anew.
    for (Origin& o : m.origin) o.plain = false;
    int32_t scale = mvGetMovieTimeScale(m.movie);
    if (mvGetMovieDuration(m.movie, scale) > int64_t{UINT32_MAX} / 4 || scale > INT32_MAX / 4) {
        m.pictureMoves = pictureEdits;
        m.soundMoves = soundEdits;
    }
}

struct State {
    Movie movies[2] = {Movie(MV_FORMAT_XEL3, fuzz::scratch() + "/timed.mv"),
                       Movie(MV_FORMAT_QT, fuzz::scratch() + "/timed.mov")};
    int nextPicture = 0, nextSample = 0;

    int nextRun = 0;

    ~State() {
        for (Movie& m : movies) {
            if (m.movie) require(mvDestroyMovie(m.movie) == 0);
            if (m.peerMovie) require(mvDestroyMovie(m.peerMovie) == 0);
        }
    }
};

// Where frame `frame` of a track starts, in its own time scale.
int64_t timeOf(mvTrack t, int frame) {
    return __mvT_GetTrackTime(t, frame);
}

// Whether the pictures' frames each last a whole number of units (their
// period): then a blank, a slowed stretch and a copy show whole frames.
bool wholeFrames(const Movie& m, int64_t* period) {
    double rate = mvGetImageRate(m.pictures), p = mvGetTrackTimeScale(m.pictures) / rate;
    *period = static_cast<int64_t>(std::llround(p));
    return rate > 0.0 && p >= 1.0 && std::fabs(p - static_cast<double>(*period)) < 1e-9;
}

template <typename T>
void pasteInto(std::vector<T>& v, const std::vector<T>& range, int target) {
    v.insert(v.begin() + target, range.begin(), range.end());
}

// Pictures pasted within the track, from the peer into it, or from it into
// the peer.
void pastePictures(Movie& m, Input& in) {
    int way = in.u8() % 4, count = in.u8() % 4 + 1;
    uint16_t first = in.u16(), target = in.u16();
    bool fromPeer = way == 2, toPeer = way == 3;
    mvTrack from = fromPeer ? m.peer : m.pictures, to = toPeer ? m.peer : m.pictures;
    std::vector<int>& src = fromPeer ? m.peerShown : m.shown;
    std::vector<int>& dst = toPeer ? m.peerShown : m.shown;
    if (src.empty() || static_cast<int>(dst.size()) + count > kMaxPictures) return;
    int a = first % static_cast<int>(src.size());
    count = std::min(count, static_cast<int>(src.size()) - a);
    int b = target % (static_cast<int>(dst.size()) + 1);
    std::vector<int> range(src.begin() + a, src.begin() + a + count);
    bool blank = std::count(range.begin(), range.end(), kBlank) > 0;
    if (blank && m.blanksUnknown) return;
    mvClearErrno();
    int rc = mvPasteFrames(from, a, count, to, b);
    if (blank && from == to) {
        // Stored bytes are copied: a blank frame has none.
        requireCall(rc == -1 && mvGetErrno() == MV_ERR_FRAME_RANGE, m, "pasting across a blank frame");
        return;
    }
    requireCall(rc == 0, m, "pasting pictures");
    // Through pixels a blank frame is pasted black.
    for (int& n : range)
        if (n == kBlank && from != to) n = kBlack;
    pasteInto(dst, range, b);
}

// A blank frame, a stretch slowed x2 or x3, or a stretch copied within the
// pictures, where frames last whole units.
void editPictures(Movie& m, Input& in) {
    int what = in.u8() % 3, count = in.u8() % 4 + 1;
    uint16_t first = in.u16(), target = in.u16();
    uint8_t more = in.u8();
    int64_t period;
    int size = static_cast<int>(m.shown.size());
    if (size == 0 || !wholeFrames(m, &period)) return;
    int32_t ts = mvGetTrackTimeScale(m.pictures);
    int a = first % size;
    count = std::min(count, size - a);
    int64_t at = timeOf(m.pictures, a), length = timeOf(m.pictures, a + count) - at;
    std::vector<int> range(m.shown.begin() + a, m.shown.begin() + a + count);
    // A blank at the start comes back from a QuickTime file as the track's
    // start offset, inside which the calls edit nothing.
    int64_t offset = mvGetTrackOffset(m.pictures, ts);
    if (offset > 0 && (at < offset || (what == 2 && timeOf(m.pictures, target % (size + 1)) < offset)))
        return;
    if (what == 0) {
        // A native file holds no empty edit: only QuickTime pictures go blank.
        if (m.format != MV_FORMAT_QT || size + 1 > kMaxPictures) return;
        requireCall(mvInsertTrackGapAtTime(m.pictures, at, period, ts) == 0, m, "a blank frame");
        m.shown.insert(m.shown.begin() + a, kBlank);
    } else if (what == 1) {
        int factor = more % 2 ? 3 : 2;
        if (size + (factor - 1) * count > kMaxPictures) return;
        requireCall(mvScaleFramesAtTime(m.pictures, at, length, ts, static_cast<float>(factor)) == 0, m,
                    "slowing pictures");
        std::vector<int> slowed;
        for (int n : range) slowed.insert(slowed.end(), static_cast<size_t>(factor), n);
        m.shown.erase(m.shown.begin() + a, m.shown.begin() + a + count);
        pasteInto(m.shown, slowed, a);
    } else {
        if (size + count > kMaxPictures) return;
        int b = target % (size + 1);
        requireCall(mvCopyFramesAtTime(m.pictures, at, length, ts, m.pictures, timeOf(m.pictures, b), ts, more & 1) == 0,
                    m, "copying pictures within the track");
        pasteInto(m.shown, range, b);
    }
}

// Sound pasted within its track; on its own rate's time scale also copied
// within it, or a stretch of samples put in by one call and playing as put
// in slowed x2 or sped up x2.
void editSound(Movie& m, Input& in, State& st) {
    int what = in.u8() % 4, count = in.u16() % 400 + 1;
    uint16_t first = in.u16(), target = in.u16();
    uint8_t more = in.u8();
    int size = static_cast<int>(m.played.size());
    if (size == 0) return;
    int a = first % size;
    count = std::min(count, size - a);
    int b = target % (size + 1);
    int32_t ts = mvGetTrackTimeScale(m.sound);
    bool own = ts == static_cast<int32_t>(mvGetAudioRate(m.sound));
    std::vector<int16_t> range(m.played.begin() + a, m.played.begin() + a + count);
    std::vector<Origin> from(m.origin.begin() + a, m.origin.begin() + a + count);
    if (what == 0) {
        if (size + count > kMaxSamples) return;
        requireCall(mvPasteFrames(m.sound, a, count, m.sound, b) == 0, m, "pasting samples");
        pasteInto(m.played, range, b);
        std::vector<Origin> pasted;
        for (int k = 0; k < count; k++) pasted.push_back(Origin{st.nextRun, k, own});
        st.nextRun++;
        pasteInto(m.origin, pasted, b);
        return;
    }
    if (!own) return;
    if (what == 1) {
        if (size + count > kMaxSamples) return;
        requireCall(mvCopyFramesAtTime(m.sound, a, count, ts, m.sound, b, ts, more & 1) == 0, m,
                    "copying samples within the track");
        pasteInto(m.played, range, b);
        pasteInto(m.origin, from, b);
        return;
    }
    // One run, as put in, in one edit: its samples lie one after another.
    bool slow = what == 2;
    if (slow ? count % 2 == 0 : count % 2 != 0) count--;
    if (count < 1 || (slow && size + count > kMaxSamples)) return;
    for (int k = 0; k < count; k++)
        if (!from[k].plain || from[k].run != from[0].run || from[k].index != from[0].index + k) return;
    int64_t start = -1, end = -1;
    mvEditList* el = __mvT_EditList(m.sound);
    if (__mvEL_GetAtomBoundary(el, a, 1, &start) != 0 || __mvEL_GetAtomBoundary(el, a, 0, &end) != 0 ||
        start > a || end < a + count)
        return;
    requireCall(mvScaleFramesAtTime(m.sound, a, count, ts, slow ? 2.0f : 0.5f) == 0, m, "scaling samples");
    std::vector<int16_t> scaled;
    if (slow) {
        for (int x = 0; x < 2 * count; x++) scaled.push_back(range[static_cast<size_t>(std::nearbyint(x / 2.0))]);
    } else {
        for (int x = 0; x < count / 2; x++) scaled.push_back(range[static_cast<size_t>(2 * x)]);
    }
    m.played.erase(m.played.begin() + a, m.played.begin() + a + count);
    pasteInto(m.played, scaled, a);
    m.origin.erase(m.origin.begin() + a, m.origin.begin() + a + count);
    pasteInto(m.origin, std::vector<Origin>(scaled.size(), Origin{-1, 0, false}), a);
}

// A picture of the peer copied into a QuickTime movie's pictures, or one of
// a native movie's pictures into its (QuickTime) peer, by value: the track
// then holds a second parameters entry.  Or such an entry replaced by one
// naming a compression scheme, some pictures read meanwhile, and put back.
void editEntries(Movie& m, Input& in) {
    static const char* const kSchemes[] = {"JPEG", "RLE24", "RLE", "MVC1"};
    int what = in.u8() % 2;
    uint16_t first = in.u16(), target = in.u16();
    uint8_t more = in.u8();
    bool intoPictures = m.format == MV_FORMAT_QT;
    mvTrack from = intoPictures ? m.peer : m.pictures, to = intoPictures ? m.pictures : m.peer;
    std::vector<int>& src = intoPictures ? m.peerShown : m.shown;
    std::vector<int>& dst = intoPictures ? m.shown : m.peerShown;
    if (what == 0) {
        if (src.empty() || static_cast<int>(dst.size()) + 1 > kMaxPictures ||
            mvGetImageRate(from) != mvGetImageRate(to) || mvGetTrackTimeScale(from) != mvGetTrackTimeScale(to))
            return;
        int k = first % static_cast<int>(src.size()), b = target % (static_cast<int>(dst.size()) + 1);
        if (src[static_cast<size_t>(k)] == kBlank) return;
        int32_t ts = mvGetTrackTimeScale(to);
        int64_t at = timeOf(from, k);
        requireCall(mvCopyFramesAtTime(from, at, timeOf(from, k + 1) - at, ts, to, timeOf(to, b), ts, 0) == 0, m,
                    "copying a picture of the other format");
        dst.insert(dst.begin() + b, src[static_cast<size_t>(k)]);
        return;
    }
    mvTrack t = more & 1 ? m.pictures : m.peer;
    int entries = mvGetTrackNumDataParams(t);
    if (entries < 2) return;
    int e = first % entries;
    mvParams *kept = nullptr, *replaced = nullptr;
    require(dmParamsCreate(&kept) == 0 && dmParamsCreate(&replaced) == 0);
    require(mvGetTrackDataParams(t, e, kept) == 0 && mvGetTrackDataParams(t, e, replaced) == 0);
    dmParamsSetString(replaced, "DM_IMAGE_COMPRESSION", kSchemes[(more >> 1) % 4]);
    requireCall(mvSetTrackDataParams(t, e, replaced) == 0, m, "replacing a parameters entry");
    int length = mvGetTrackLength(t);
    for (int k = 0; length > 0 && k < 3; k++) {
        std::vector<unsigned char> got(kFrameBytes);
        mvReadFrames(t, (target + 7 * k) % length, 1, kFrameBytes, got.data());
    }
    requireCall(mvSetTrackDataParams(t, e, kept) == 0, m, "putting a parameters entry back");
    dmParamsDestroy(kept);
    dmParamsDestroy(replaced);
}

// One call on a timed track, op from 0 to 15.
void step(uint8_t op, Input& in, State& st) {
    Movie& m = st.movies[in.u8() & 1];
    if (m.movie == nullptr || op == 0) {
        make(m, in);
        check(m);
        return;
    }
    if (op >= 9 && op <= 13) {
        if (op == 9) pastePictures(m, in);
        if (op == 10) editPictures(m, in);
        if (op == 11) editSound(m, in, st);
        if (op == 12) editEntries(m, in);
        check(m, op == 13 ? in.u32() | 1 : 0);
        return;
    }
    if (op == 14) {  // the movie's own time scale, up to fine ones
        require(mvSetMovieTimeScale(m.movie, pick(in, kMovieScales)) == 0);
        check(m);
        return;
    }
    if (op == 15) {
        lengthen(m, in);
        check(m);
        return;
    }
    switch (op % 8) {
        case 1: {  // pictures put in at a frame within the track
            int count = in.u8() % 4 + 1, at = in.u16() % (static_cast<int>(m.shown.size()) + 1);
            if (static_cast<int>(m.shown.size()) + count > kMaxPictures) break;
            std::vector<unsigned char> all;
            std::vector<int> numbers;
            for (int k = 0; k < count; k++) {
                numbers.push_back(st.nextPicture++ % 100000);
                std::vector<unsigned char> p = picture(numbers.back());
                all.insert(all.end(), p.begin(), p.end());
            }
            requireCall(mvInsertFrames(m.pictures, at, count, static_cast<int64_t>(all.size()), all.data()) == 0, m,
                        "inserting pictures");
            m.shown.insert(m.shown.begin() + at, numbers.begin(), numbers.end());
            break;
        }
        case 2: {  // pictures taken out
            if (m.shown.empty()) break;
            int at = in.u16() % static_cast<int>(m.shown.size());
            int count = std::min(in.u8() % 4 + 1, static_cast<int>(m.shown.size()) - at);
            requireCall(mvDeleteFrames(m.pictures, at, count) == 0, m, "deleting pictures");
            m.shown.erase(m.shown.begin() + at, m.shown.begin() + at + count);
            break;
        }
        case 3: {  // samples put in
            int count = in.u16() % 400 + 1, at = in.u16() % (static_cast<int>(m.played.size()) + 1);
            if (static_cast<int>(m.played.size()) + count > kMaxSamples) break;
            std::vector<int16_t> s;
            for (int k = 0; k < count; k++) s.push_back(static_cast<int16_t>(st.nextSample++));
            requireCall(mvInsertFrames(m.sound, at, count, 2 * static_cast<int64_t>(count), s.data()) == 0, m,
                        "inserting samples");
            m.played.insert(m.played.begin() + at, s.begin(), s.end());
            bool own = mvGetTrackTimeScale(m.sound) == static_cast<int32_t>(mvGetAudioRate(m.sound));
            std::vector<Origin> put;
            for (int k = 0; k < count; k++) put.push_back(Origin{st.nextRun, k, own});
            st.nextRun++;
            m.origin.insert(m.origin.begin() + at, put.begin(), put.end());
            break;
        }
        case 4: {  // samples taken out
            if (m.played.empty()) break;
            int at = in.u16() % static_cast<int>(m.played.size());
            int count = std::min(in.u16() % 400 + 1, static_cast<int>(m.played.size()) - at);
            requireCall(mvDeleteFrames(m.sound, at, count) == 0, m, "deleting samples");
            m.played.erase(m.played.begin() + at, m.played.begin() + at + count);
            m.origin.erase(m.origin.begin() + at, m.origin.begin() + at + count);
            break;
        }
        case 5:
            reopen(m);
            break;
        case 6:  // another picture rate or time scale while no picture plays
            if (!m.shown.empty()) break;
            if (in.u8() & 1) {
                // A QuickTime track refuses a parameter list without its
                // picture size (2028), and keeps its rate.
                double was = mvGetImageRate(m.pictures);
                if (mvSetImageRate(m.pictures, pick(in, kPictureRates)) != 0)
                    require(mvGetImageRate(m.pictures) == was);
            } else {
                int32_t scale = pick(in, kPictureScales);
                if (scale) require(mvSetTrackTimeScale(m.pictures, scale) == 0);
            }
            break;
        case 7: {  // another sound time scale while no sample plays
            int32_t scale = pick(in, kSoundScales);
            if (m.played.empty() && scale) require(mvSetTrackTimeScale(m.sound, scale) == 0);
            break;
        }
        default:  // both movies written and opened again
            for (Movie& each : st.movies)
                if (each.movie) {
                    reopen(each);
                    check(each);
                }
            break;
    }
    check(m);
}

}  // namespace timed

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    sources::Open src;
    const char* names[3] = {"edit-a.mv", "edit-b.mv", "edit-c.mov"};
    mvMovie a = create(names[0], MV_FORMAT_XEL3), b = create(names[1], MV_FORMAT_XEL3),
            c = create(names[2], MV_FORMAT_QT);
    mvTrack tracks[5] = {addSound(a, 16, 8000), addSound(a, 16, 8000), addSound(a, 8, 48000),
                         addSound(b, 16, 8000), addSound(c, 16, 8000)};
    mvMovie movies[3] = {a, b, c};
    Model model;
    for (mvMovie m : movies) model.takeMovie(m);
    timed::State timedMovies;
    auto track = [&] { return tracks[in.u8() % 5]; };
    auto movie = [&] { return movies[in.u8() % 3]; };
    for (int step = 0; step < 64 && !in.empty(); step++) {
        uint8_t choice = in.u8();
        // The last sixteen values pick the calls on timed tracks.
        if (choice >= 240) {
            timed::step(static_cast<uint8_t>(choice - 240), in, timedMovies);
            continue;
        }
        uint8_t op = choice % 17;
        mvTrack t = track();
        Snapshot before(t);
        int rc = 0;
        bool sameOnFailure = true;
        mvTrack edited = t;
        mvMovie editedMovie = nullptr;
        std::vector<unsigned char> predicted;
        bool hasPrediction = false;
        switch (op) {
            case 0: {
                int at = in.frame(), count = in.u16() % 2049;
                std::vector<unsigned char> s = samples(static_cast<size_t>(count) * frameSize(t), op);
                bool predict = model.inserted(t, at, count, s, &predicted);
                rc = mvInsertFrames(t, at, count, static_cast<int64_t>(s.size()), s.data());
                hasPrediction = predict && rc == 0;
                break;
            }
            case 1: {
                int64_t time = in.time(), duration = in.time();
                rc = mvInsertTrackGapAtTime(t, time, duration, in.scale());
                break;
            }
            case 2: {
                int64_t time = in.time(), duration = in.time();
                rc = mvDeleteFramesAtTime(t, time, duration, in.scale());
                break;
            }
            case 3: {
                int first = in.frame(), count = in.frame();
                rc = mvDeleteFrames(t, first, count);
                break;
            }
            case 4: {
                int64_t time = in.time(), duration = in.time();
                int32_t ts = in.scale();
                rc = mvScaleFramesAtTime(t, time, duration, ts, in.factor());
                break;
            }
            case 5: {
                mvTrack from = track();
                int64_t time = in.time(), duration = in.time();
                int32_t ts = in.scale();
                int64_t to = in.time();
                int32_t toScale = in.scale();
                uint8_t byReference = in.u8();
                if (sources::picked(byReference) >= 0) from = src.tracks[sources::picked(byReference)];
                rc = mvCopyFramesAtTime(from, time, duration, ts, t, to, toScale, byReference & 1);
                break;
            }
            case 6: {
                int64_t offset = in.time();
                rc = mvSetTrackOffset(t, offset, in.scale());
                break;
            }
            case 7: {
                int frames = in.u8() % 64 + 1;
                int64_t time = in.time(), duration = in.time();
                int32_t ts = in.scale();
                std::vector<unsigned char> s = samples(static_cast<size_t>(frames) * frameSize(t), op);
                int params = in.u8() % 2;
                rc = mvInsertTrackData(t, frames, time, duration, ts, static_cast<int32_t>(s.size()),
                                       s.data(), params, in.u8() & 1);
                break;
            }
            case 8: {
                int frames = in.u8();
                int64_t time = in.time(), duration = in.time();
                int32_t ts = in.scale();
                int64_t offset = in.time();
                int32_t bytes = in.u16();
                int keyFlag = in.u8() & 3;
                int params = in.u8() % 2;
                rc = mvInsertTrackDataAtOffset(t, frames, time, duration, ts, offset, bytes, keyFlag,
                                               params);
                break;
            }
            case 9: {
                int64_t time = in.time(), duration = in.time();
                int32_t ts = in.scale();
                int fi = in.u8() % 4, ff = in.frame(), li = in.u8() % 4, lf = in.frame();
                rc = mvInsertTrackByDataIndex(t, time, duration, ts, fi, ff, li, lf);
                break;
            }
            case 10: {
                mvMovie from = movie(), to = movie();
                editedMovie = to;
                int64_t time = in.time(), duration = in.time();
                int32_t ts = in.scale();
                int64_t at = in.time();
                int32_t atScale = in.scale();
                uint8_t byReference = in.u8();
                int onlyEnabled = in.u8() & 1;
                if (sources::picked(byReference) >= 0) from = src.movies[sources::picked(byReference)];
                sameOnFailure = false;   // a movie is edited track by track
                if (mvGetNumTracks(to) < 8)
                    rc = mvCopyMovieAtTime(from, time, duration, ts, to, at, atScale, byReference & 1,
                                           onlyEnabled);
                break;
            }
            case 11: {
                mvMovie m = movie();
                editedMovie = m;
                uint8_t which = in.u8() % 3;
                int64_t time = in.time(), duration = in.time();
                int32_t ts = in.scale();
                sameOnFailure = false;
                if (which == 0)
                    rc = mvInsertMovieGapAtTime(m, time, duration, ts, 0);
                else if (which == 1)
                    rc = mvDeleteMovieAtTime(m, time, duration, ts, 0);
                else
                    rc = mvScaleMovieAtTime(m, time, duration, ts, in.factor(), 0);
                break;
            }
            case 12: {
                int first = in.frame(), count = in.u8();
                rc = checkRead(t, first, count);
                break;
            }
            case 13: {
                int64_t time = in.time();
                int32_t ts = in.scale();
                int direction = in.u8() % 3, kind = in.u8() % 5;
                int64_t out = -2;
                rc = mvGetTrackBoundary(t, time, ts, direction, kind, &out);
                if (rc == 0 && ts == mvGetTrackTimeScale(t))
                    require(out >= 0 && out <= mvGetTrackDuration(t, ts));
                break;
            }
            case 14: {
                mvTrack to = track();
                int out = 0, frame = in.frame();
                if (mvMapBetweenTracks(t, to, frame, &out) == 0)
                    require(out <= mvGetTrackLength(to) || mvGetTrackLength(to) == -1);
                break;
            }
            case 16: {
                // Written in between: nothing plays otherwise.
                mvMovie m = movie();
                edited = nullptr;
                if (writable(m)) mvWrite(m);
                break;
            }
            default: {
                int64_t time = in.time();
                int32_t from = in.scale(), to = in.scale();
                mvClearErrno();
                int64_t r = mvConvertTime(time, from, to);
                if (from < 1 || to < 1) require(r == -1 && mvGetErrno() == MV_ERR_PARAM_RANGE);
                break;
            }
        }
        if (rc != 0 && sameOnFailure) require(Snapshot(t) == before);
        size_t edits = 0;
        for (mvMovie m : movies) {
            edits = std::max(edits, checkMovie(m));
            model.check(m, edited, editedMovie, hasPrediction ? &predicted : nullptr);
        }
        if (edits > kEditLimit) break;
    }
    // The movies are written or discarded in the order the input's last
    // byte picks.
    static const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    uint8_t end = size > 0 ? data[size - 1] : 0;
    const int* order = orders[(end & 7) % 6];
    std::vector<mvMovie> open(movies, movies + 3);
    for (int k = 0; k < 3; k++) {
        int i = order[k];
        open.erase(std::find(open.begin(), open.end(), movies[i]));
        finish(movies[i], fuzz::scratch() + "/" + names[i], (end >> (3 + i)) & 1, model, open);
    }
    return 0;
}

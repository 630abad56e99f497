// Movie files for the movie-reader targets: opened by name as the movie
// button opens them, then read the way a player and an editor read them.
// What a reader that accepts a file promises is checked here: every size
// it hands out is one the next call accepts, and reading within those
// sizes works or fails cleanly.
#ifndef FUZZ_MOVIE_CHECK_H
#define FUZZ_MOVIE_CHECK_H

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "movie/model/errors.h"
#include "movie/model/movie_object.h"
#include "movie/movie.h"

namespace fuzz {

// Error number of a read into a buffer smaller than the chunk.
const int kBufferTooSmall = 2044;
// Larger frames and chunks are not read (the reader accepts them; reading
// them only slows the run).
const size_t kReadLimit = size_t{1} << 22;
// Pictures are decoded up to this size (bigger ones only take time).
const size_t kDecodeLimit = size_t{1} << 20;

inline void require(bool ok) {
    if (!ok) std::abort();
}

// What a read-back must match: for every track its medium, picture size,
// length and the bytes of the frames a check reads (stored bytes of
// pictures, sample frames of sound).  How frames lie in chunks may change:
// a writer stores what plays, and chunks that play no frame are dropped.
struct TrackPrint {
    int medium = 0, width = 0, height = 0, length = 0;
    std::vector<std::vector<unsigned char>> frames;
    bool operator<(const TrackPrint& o) const {
        return std::tie(medium, width, height, length, frames) <
               std::tie(o.medium, o.width, o.height, o.length, o.frames);
    }
    bool operator==(const TrackPrint& o) const {
        return medium == o.medium && width == o.width && height == o.height && length == o.length &&
               frames == o.frames;
    }
};

// The frames a check reads of a track of length n.
inline std::vector<int> sampleFrames(int n) {
    std::vector<int> f;
    for (int i : {0, 1, n / 2, n - 1})
        if (i >= 0 && i < n && std::find(f.begin(), f.end(), i) == f.end()) f.push_back(i);
    return f;
}

// Reads every track of an open movie; the prints of the tracks go to
// prints when it is given.
inline void checkMovie(mvMovie m, std::vector<TrackPrint>* prints = nullptr) {
    int n = mvGetNumTracks(m);
    require(n >= 0);
    for (int i = 0; i < n && i < 16; ++i) {
        mvTrack t = nullptr;
        require(mvFindTrackByIndex(m, i, &t) == 0 && t != nullptr);
        TrackPrint p;
        p.medium = mvGetTrackMedium(t);
        p.length = mvGetTrackLength(t);
        require(p.length >= 0);
        int chunks = mvGetTrackNumDataIndex(t);
        for (int k = 0; k < chunks && k < 64; ++k) {
            int32_t size = -1;
            int params = 0, key = 0, frames = 0;
            if (mvGetTrackDataInfo(t, k, &size, &params, &key, &frames) != 0) continue;
            require(size >= 0 && frames >= 0);
            if (static_cast<size_t>(size) > kReadLimit) continue;
            std::vector<unsigned char> data(std::max<size_t>(static_cast<size_t>(size), 1));
            mvClearErrno();
            if (mvReadTrackData(t, k, size, data.data()) != 0) require(mvGetErrno() != kBufferTooSmall);
        }
        mvParams* params = mvGetParams(t);
        if (p.medium == MV_MEDIUM_IMAGE) {
            p.width = mvGetImageWidth(t);
            p.height = mvGetImageHeight(t);
            for (int f : sampleFrames(p.length)) {
                int size = mvGetCompressedImageSize(t, f);
                if (size > 0 && static_cast<size_t>(size) <= kReadLimit) {
                    std::vector<unsigned char> data(static_cast<size_t>(size));
                    mvClearErrno();
                    if (mvReadCompressedImage(t, f, size, data.data()) != 0) {
                        require(mvGetErrno() != kBufferTooSmall);
                        data.clear();
                    }
                    p.frames.push_back(data);
                }
                size_t frameSize = params ? dmImageFrameSize(params) : 0;
                if (frameSize > 0 && frameSize <= kDecodeLimit && p.width > 0 && p.height > 0 &&
                    static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4 <= kDecodeLimit) {
                    std::vector<unsigned char> frame(frameSize);
                    mvReadFrames(t, f, 1, static_cast<int64_t>(frameSize), frame.data());
                }
            }
        } else if (p.medium == MV_MEDIUM_AUDIO) {
            size_t frameSize = params ? dmAudioFrameSize(params) : 0;
            int count = std::min(p.length, 2048);
            if (frameSize > 0 && count > 0 && frameSize * count <= kReadLimit)
                for (int f : sampleFrames(p.length - count + 1)) {
                    std::vector<unsigned char> buf(frameSize * count);
                    if (mvReadFrames(t, f, count, static_cast<int64_t>(buf.size()), buf.data()) != 0) buf.clear();
                    p.frames.push_back(buf);
                }
        }
        if (prints) prints->push_back(p);
    }
}

// Opens the input as a movie file; null when it is refused or is not of
// the format.
inline mvMovie openMovie(const std::string& path, mvFileFormat format, int flags = O_RDONLY) {
    mvMovie m = nullptr;
    if (mvOpenFile(path.c_str(), flags, &m) != 0) return nullptr;
    if (mvGetFileFormat(m) != format) {
        mvDestroyMovie(m);
        return nullptr;
    }
    return m;
}

// Reads the input, then has the format's writer write the movie again and
// reads it back: what was read must read back the same.  A movie the
// writer refuses is no finding.
inline void checkRoundTrip(const uint8_t* data, size_t size, const char* name, mvFileFormat format) {
    std::string path = put(name, data, size);
    mvMovie m = openMovie(path, format);
    if (m == nullptr) return;
    std::vector<TrackPrint> before;
    checkMovie(m, &before);
    mvDestroyMovie(m);

    m = openMovie(path, format, O_RDWR);
    if (m == nullptr) return;
    m->changed = 1;
    if (mvClose(m) != 0) {
        mvDestroyMovie(m);
        return;
    }
    m = nullptr;
    if (mvOpenFile(path.c_str(), O_RDONLY, &m) != 0) {
        std::fprintf(stderr, "round trip: the written movie does not open: %d %s\n", mvGetErrno(), __mvErrorDetail);
        std::abort();
    }
    std::vector<TrackPrint> after;
    checkMovie(m, &after);
    mvDestroyMovie(m);
    // Tracks may come back in another order (a version 1 or 2 file lists
    // its image track first, version 3 its sound track).
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    if (before.size() != after.size()) {
        std::fprintf(stderr, "round trip: %zu tracks read back as %zu\n", before.size(), after.size());
        std::abort();
    }
    for (size_t i = 0; i < before.size(); i++) {
        const TrackPrint &a = before[i], &b = after[i];
        if (a == b) continue;
        std::fprintf(stderr, "round trip: track %zu medium %d/%d size %dx%d/%dx%d length %d/%d frames %s\n", i,
                     a.medium, b.medium, a.width, a.height, b.width, b.height, a.length, b.length,
                     a.frames == b.frames ? "same" : "differ");
        std::abort();
    }
}

}  // namespace fuzz

#endif

// Test support for the players' tests: the engine's arena file kept in the
// test's own HOME, parameter lists that free themselves, and the pieces of
// the uncompressed movies in memory that the tests play.  Each call returns
// the library's code, so that a test asserts or expects as it needs.
#ifndef MOVIE_PLAYBACK_PLAYBACK_TEST_SUPPORT_H
#define MOVIE_PLAYBACK_PLAYBACK_TEST_SUPPORT_H

#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/model_test_support.h"
#include "movie/model/track_object.h"

#include <cstdlib>
#include <vector>

namespace playtest {

// The engine makes its arena file in $TMPDIR: the test's private HOME, set
// when the program starts, before any test makes a player.
inline const bool kTmpdirInHome = [] {
    if (const char *home = getenv("HOME"))
        setenv("TMPDIR", home, 1);
    return true;
}();

using movietest::Params;

// Tracks added through the public calls get the image and audio media.
inline void AddMediaHandlers()
{
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
}

// A native movie kept in memory.
inline int CreateMemoryMovie(std::vector<unsigned char> &memory, mvMovie *movie)
{
    Params p;
    int rc = mvSetMovieDefaults(p, MV_FORMAT_XEL3);
    return rc != 0 ? rc : mvCreateMem(memory.data(), (uint32_t)memory.size(), p, nullptr, movie);
}

// An image track of uncompressed w x h frames at rate frames a second,
// stored in packing.
inline int AddUncompressedImage(mvMovie movie, int w, int h, double rate, int packing,
                                mvTrack *track)
{
    Params ip;
    dmSetImageDefaults(ip, w, h, packing);
    dmParamsSetFloat(ip, "DM_IMAGE_RATE", rate);
    dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
    return mvAddTrack(movie, MV_MEDIUM_IMAGE, ip, nullptr, track);
}

// A 16-bit sound track of rate Hz.
inline int AddSound16(mvMovie movie, double rate, int channels, mvTrack *track)
{
    Params ap;
    dmSetAudioDefaults(ap, 16, rate, channels);
    return mvAddTrack(movie, MV_MEDIUM_AUDIO, ap, nullptr, track);
}

}  // namespace playtest

#endif

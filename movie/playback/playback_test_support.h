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
#include "movie/playback/player.h"
#include "okds/tool_testing.h"
#include "platform/audiodev/audiodev.h"

#include <cstdlib>
#include <string>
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

// What a player test leaves behind put back: the engine's threads ended,
// the movie destroyed, the sound device and the events selected as when
// the program started.
inline void EndPlayers(mvMovie movie)
{
    __mvPB_DestroyPlaybackGlobals();
    if (movie)
        mvDestroyMovie(movie);
    audiodev_test_reset();
    mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
}

// An MPEG-1 system stream at path made by ffmpeg: `frames` 64x48 test
// pictures at 25 a second and, when `seconds` is above 0, that many
// seconds of a 440 Hz tone in stereo MPEG audio at 32,000 Hz.  False when
// ffmpeg cannot run.
inline bool MakeMpeg1Stream(const std::string &path, int frames, int seconds = 0)
{
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=64x48:rate=25"};
    if (seconds > 0)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=32000",
                                 "-t", std::to_string(seconds), "-c:a", "mp2", "-ac", "2"});
    args.insert(args.end(),
                {"-frames:v", std::to_string(frames), "-c:v", "mpeg1video", "-f", "mpeg", path});
    return RunTool(args) == 0;
}

}  // namespace playtest

#endif

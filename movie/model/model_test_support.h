// Test support: temporary files and hand-built movie and track records for
// exercising the model's lower layers.
#ifndef MOVIE_MODEL_MODEL_TEST_SUPPORT_H
#define MOVIE_MODEL_MODEL_TEST_SUPPORT_H

#include "movie/model/errors.h"
#include "movie/model/file_space.h"
#include "movie/model/handles.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace movietest {

// A path under the test's private HOME, removed at the end.
struct TempPath {
    std::string path;
    explicit TempPath(const std::string &name)
    {
        const char *home = getenv("HOME");
        path = std::string(home ? home : "/tmp") + "/" + name + "." + std::to_string(getpid());
        unlink(path.c_str());
    }
    ~TempPath() { unlink(path.c_str()); }
    const char *c_str() const { return path.c_str(); }
};

inline void WriteFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
    close(fd);
}

inline std::vector<unsigned char> ReadFile(const std::string &path)
{
    std::vector<unsigned char> out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    unsigned char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    close(fd);
    return out;
}

// Byte i of a pattern file.
inline unsigned char Pattern(int64_t i)
{
    return (unsigned char)((i * 7 + (i >> 8) * 13 + (i >> 16)) & 0xff);
}

inline std::vector<unsigned char> PatternBytes(int64_t n)
{
    std::vector<unsigned char> v((size_t)n);
    for (int64_t i = 0; i < n; i++)
        v[(size_t)i] = Pattern(i);
    return v;
}

// A parameter list that frees itself.
struct Params {
    mvParams *p = nullptr;
    Params() { dmParamsCreate(&p); }
    ~Params() { dmParamsDestroy(p); }
    operator mvParams *() const { return p; }
};

// A sound format list: sample width, sample format, rate and channels.
struct SoundFormat : Params {
    SoundFormat(int width, int format, double rate, int channels)
    {
        dmSetAudioDefaults(p, width, rate, channels);
        dmParamsSetEnum(p, "DM_AUDIO_FORMAT", format);
    }
};

// The movie's first track of a medium, which the test expects to find.
inline mvTrack FindTrack(mvMovie m, mvMedium medium)
{
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvFindTrackByMedium(m, medium, &t));
    return t;
}

// Every sample of a 16-bit mono sound track.
inline std::vector<int16_t> MonoSamples(mvTrack t)
{
    std::vector<int16_t> s((size_t)(mvGetTrackLength(t) > 0 ? mvGetTrackLength(t) : 0));
    EXPECT_EQ(0, mvReadFrames(t, 0, (int)s.size(), 2 * (int64_t)s.size(), s.data()))
        << mvGetErrno();
    return s;
}

// A movie record with its parameters, storage, file-space manager and track
// set, and tracks with sample directories.
struct MovieFixture {
    mvMovie movie = nullptr;
    std::vector<mvTrack> tracks;

    MovieFixture(mvStorage storage, int format = MV_FORMAT_XEL3)
    {
        movie = (mvMovie)calloc(1, sizeof(struct mvMovieRec));
        movie->tag = MV_TAG_MOVIE;
        dmParamsCreate(&movie->params);
        mvSetMovieDefaults(movie->params, (mvFileFormat)format);
        movie->storage = storage;
        movie->fileFormat = format;
        movie->readOnly = __mvS_FileMode(storage) == 0;
        EXPECT_EQ(0, __mvFM_Create(movie, storage, &movie->fileManager));
        EXPECT_EQ(0, __mvIS_Create(&movie->trackSet));
    }

    mvTrack AddTrack(int medium, int32_t timeScale)
    {
        mvTrack t = (mvTrack)calloc(1, sizeof(struct mvTrackRec));
        t->tag = MV_TAG_TRACK;
        t->medium = medium;
        t->movie = movie;
        t->storage = movie->storage;
        t->fileManager = movie->fileManager;
        dmParamsCreate(&t->params);
        dmParamsSetEnum(t->params, "DM_MEDIUM", medium);
        if (medium == MV_MEDIUM_IMAGE) {
            dmSetImageDefaults(t->params, 4, 2, 1001);
            dmParamsSetFloat(t->params, "DM_IMAGE_QUALITY_SPATIAL", 1.0);
            dmParamsSetFloat(t->params, "DM_IMAGE_QUALITY_TEMPORAL", 1.0);
            EXPECT_EQ(0, __mvDL_Create(t, &t->dirList, movie->fileManager, timeScale,
                                       __mvDL_ImageKeys, 9));
        } else {
            dmSetAudioDefaults(t->params, 16, timeScale, 1);
            EXPECT_EQ(0, __mvDL_Create(t, &t->dirList, movie->fileManager, timeScale,
                                       __mvDL_AudioKeys, 5));
        }
        __mvIS_Add(movie->trackSet, t);
        tracks.push_back(t);
        return t;
    }

    // A copy of the track's parameters as data-params entry 0.
    void AddParamsEntry(mvTrack t)
    {
        mvParams *p;
        dmParamsCreate(&p);
        dmParamsCopyAllElems(t->params, p);
        int expected = __mvDL_GetNumDataParams(t->dirList);
        ASSERT_EQ(expected, __mvDL_AddDataParamsEntry(t->dirList, p));
    }

    ~MovieFixture()
    {
        for (mvTrack t : tracks) {
            __mvDL_Destroy(t->dirList);
            dmParamsDestroy(t->params);
            free(t);
        }
        __mvIS_Destroy(movie->trackSet);
        __mvFM_Destroy(movie->fileManager);
        dmParamsDestroy(movie->params);
        __mvS_Destroy(movie->storage);
        free(movie);
    }
};

}  // namespace movietest

#endif

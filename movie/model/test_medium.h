// Test support: a minimal medium registered for media 200 and 201 so that
// movies and tracks can be built through the public calls.  Frames are
// stored uncompressed, one chunk per insert; image tracks keep time in
// 1/600 s, audio tracks in samples.
#ifndef MOVIE_MODEL_TEST_MEDIUM_H
#define MOVIE_MODEL_TEST_MEDIUM_H

#include "movie/model/edit_list.h"
#include "movie/model/model_test_support.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace movietest {

inline int32_t TestScale(mvTrack t)
{
    return t->medium == MV_MEDIUM_IMAGE ? 600 : (int32_t)dmParamsGetFloat(t->params, "DM_AUDIO_RATE");
}

inline double TestRate(mvTrack t)
{
    return t->medium == MV_MEDIUM_IMAGE ? dmParamsGetFloat(t->params, "DM_IMAGE_RATE")
                                        : dmParamsGetFloat(t->params, "DM_AUDIO_RATE");
}

inline size_t TestFrameSize(mvTrack t)
{
    return t->medium == MV_MEDIUM_IMAGE ? dmImageFrameSize(t->params) : dmAudioFrameSize(t->params);
}

inline int TestLength(mvTrack t) { return __mvDL_TotalFrames(t->dirList); }

inline int TestDestroy(mvTrack t)
{
    __mvDL_Destroy(t->dirList);
    dmParamsDestroy(t->params);
    free(t);
    return 0;
}

// Calls of the medium's frame operations, for tests that count them.
struct TestMediumCalls {
    std::vector<int> readCounts;    // frames asked by each ReadFrames
    std::vector<int> insertCounts;  // frames given to each InsertFrames
};
inline TestMediumCalls &Calls()
{
    static TestMediumCalls calls;
    return calls;
}

inline int TestInsertFrames(mvTrack t, int first, int count, int64_t size, void *buffer)
{
    (void)first;
    Calls().insertCounts.push_back(count);
    int64_t per = (int64_t)(TestScale(t) / TestRate(t));
    if (t->medium == MV_MEDIUM_AUDIO)
        per = 1;
    size_t bytes = TestFrameSize(t) * (size_t)count;
    if ((int64_t)bytes > size)
        return -1;
    int64_t start;
    if (__mvDL_AddSamples(t->dirList, count, (int32_t)bytes, buffer, 0, 1, per * count, &start) != 0)
        return -1;
    return __mvEL_Insert(t->editList, __mvEL_GetDuration(t->editList), per * count, start, 1.0f);
}

// Reads frames back frame by frame through the edit list and directory.
inline int TestReadFrames(mvTrack t, int first, int count, int64_t size, void *buffer)
{
    Calls().readCounts.push_back(count);
    size_t fs = TestFrameSize(t);
    if ((int64_t)(fs * (size_t)count) > size)
        return -1;
    int32_t E = __mvEL_GetTimeScale(t->editList);
    std::vector<unsigned char> chunk;
    for (int k = 0; k < count; k++) {
        int index = 0, inChunk = 0;
        if (__mvT_GetDataChunkOffset(t, __mvT_GetTrackTime(t, first + k), E, &index, &inChunk) != 0)
            return -1;
        int32_t bytes = 0;
        if (__mvDL_DirEntry(t->dirList, index, nullptr, &bytes, nullptr, nullptr) != 0)
            return -1;
        chunk.resize((size_t)bytes);
        if (__mvDL_ReadData(t->dirList, index, bytes, chunk.data()) != 0)
            return -1;
        memcpy((unsigned char *)buffer + fs * (size_t)k, chunk.data() + fs * (size_t)inChunk, fs);
    }
    return 0;
}

inline int TestUpdate(mvTrack t) { return __mvT_UpdateLength(t); }

// Bytes already in the file become one entry: one frame of one frame period
// for images, size / frame size samples for audio.
inline int TestInitDirEntry(mvTrack t, int64_t offset, int64_t bytes)
{
    int32_t size = (int32_t)bytes;
    if (t->medium == MV_MEDIUM_IMAGE) {
        double scale = (float)__mvDL_GetTimeScale(t->dirList);
        return __mvDL_InitDirEntry(t->dirList, 1, offset, size, 0, 1,
                                   (int64_t)rint(scale / TestRate(t)),
                                   __mvDL_GetActiveDataRefIndex(t));
    }
    int32_t frames = (int32_t)(size / (int64_t)TestFrameSize(t));
    return __mvDL_InitDirEntry(t->dirList, frames, offset, size, 0, 1, frames,
                               __mvDL_GetActiveDataRefIndex(t));
}

inline int TestCreate(int medium, mvParams *params, mvParams *copy, mvTrack t)
{
    (void)copy;
    t->medium = medium;
    dmParamsCreate(&t->params);
    dmParamsCopyAllElems(params, t->params);
    dmParamsSetEnum(t->params, "DM_MEDIUM", medium);
    if (medium == MV_MEDIUM_IMAGE) {
        // As the image track does: missing qualities are filled in.
        for (const char *k : {"DM_IMAGE_QUALITY_SPATIAL", "DM_IMAGE_QUALITY_TEMPORAL"})
            if (!dmParamsIsPresent(t->params, k))
                dmParamsSetFloat(t->params, k, 1.0);
    }
    t->ops.GetRate = TestRate;
    t->ops.GetLength = TestLength;
    t->ops.GetScannedLength = TestLength;
    t->ops.GetPreferredTimeScale = TestScale;
    t->ops.Destroy = TestDestroy;
    t->ops.InsertFrames = TestInsertFrames;
    t->ops.ReadFrames = TestReadFrames;
    t->ops.Update = TestUpdate;
    t->ops.InitDirEntry = TestInitDirEntry;
    if (medium == MV_MEDIUM_IMAGE)
        return __mvDL_Create(t, &t->dirList, t->fileManager, 600, __mvDL_ImageKeys, 9);
    return __mvDL_Create(t, &t->dirList, t->fileManager, TestScale(t), __mvDL_AudioKeys, 5);
}

inline int TestImageCreate(mvParams *p, mvParams *c, mvTrack t) { return TestCreate(200, p, c, t); }
inline int TestAudioCreate(mvParams *p, mvParams *c, mvTrack t) { return TestCreate(201, p, c, t); }

// A medium's create function registered while the object lives: tracks
// made meanwhile are of that medium, and the one registered before it is
// used again afterwards, so that no test leaves its medium to the next.
class MediumHandler {
public:
    MediumHandler(int medium, mvTrackCreateFunc create) : medium_(medium), create_(create)
    {
        __mvT_AddNewTrackMediaHandler(medium, create);
    }
    ~MediumHandler() { _mvT_RemoveTrackMediaHandler(medium_, create_); }
    MediumHandler(const MediumHandler &) = delete;
    MediumHandler &operator=(const MediumHandler &) = delete;

private:
    int medium_;
    mvTrackCreateFunc create_;
};

// The test medium for images and sound, while the object lives.
struct TestMedium {
    MediumHandler image{MV_MEDIUM_IMAGE, TestImageCreate};
    MediumHandler audio{MV_MEDIUM_AUDIO, TestAudioCreate};
};

inline void ImageParams(mvParams *p, int w = 4, int h = 2, double rate = 30.0)
{
    dmSetImageDefaults(p, w, h, 1001);
    dmParamsSetFloat(p, "DM_IMAGE_RATE", rate);
    dmParamsSetFloat(p, "DM_IMAGE_QUALITY_SPATIAL", 1.0);
    dmParamsSetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL", 1.0);
    dmParamsSetEnum(p, "DM_MEDIUM", MV_MEDIUM_IMAGE);
}

inline void AudioParams(mvParams *p, double rate = 44100.0)
{
    dmSetAudioDefaults(p, 16, rate, 1);
    dmParamsSetEnum(p, "DM_MEDIUM", MV_MEDIUM_AUDIO);
}

}  // namespace movietest

#endif

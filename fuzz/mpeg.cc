// Fuzz target: MPEG-1 movies with any bytes, opened from memory as the
// help viewer opens them (prescan on), then read as the viewer and the
// public calls read them.  Opening either fails or gives an image track
// whose length is known; reads past that length fail.  Opened without
// prescan, the movie opens too, and reading its frames in order meets the
// end (2011) at the length it then reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "movie/formats/file_formats.h"
#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/storage.h"
#include "movie/movie.h"

namespace {

// Small movies only: the pictures are read whole.
constexpr int64_t kMaxFrameBytes = 1 << 22;

void ReadPictures(mvTrack image)
{
    int length = mvGetTrackLength(image);
    if (length < 0)
        std::abort();
    int64_t bytes = (int64_t)mvGetImageWidth(image) * mvGetImageHeight(image) * 4;
    if (bytes <= 0 || bytes > kMaxFrameBytes)
        return;
    std::vector<unsigned char> frame((size_t)bytes);
    for (int n : {0, 1, length - 1, length / 2})
        if (n >= 0 && n < length)
            mvReadFrames(image, n, 1, bytes, frame.data());
    if (mvReadFrames(image, length, 1, bytes, frame.data()) == 0)
        std::abort();
    __mvIT_ReadRGBXImage(image, length > 1 ? 1 : 0, bytes, frame.data());
}

// The same bytes without prescan, read in order up to a little past the
// prescan's length.
void ReadWithoutPrescan(std::vector<unsigned char> &file, int length)
{
    mvStorage s = nullptr;
    mvMovie movie = nullptr;
    mvTrack image = nullptr;
    if (__mvS_CreateWithMem(file.data(), (uint32_t)file.size(), &s) != 0)
        return;
    if (__mvReadMPEG1(s, MV_OPEN_NO_PRESCAN, 0, &movie) != 0) {
        __mvS_Destroy(s);
        if (mvGetErrno() != MV_ERR_NO_MEMORY)
            std::abort();
        return;
    }
    if (mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image) != 0)
        std::abort();
    int64_t bytes = (int64_t)mvGetImageWidth(image) * mvGetImageHeight(image) * 4;
    std::vector<unsigned char> frame((size_t)bytes);
    for (int n = 0; n <= length + 2; n++) {
        if (mvReadFrames(image, n, 1, bytes, frame.data()) != 0 &&
            mvGetErrno() == MV_ERR_FRAME_RANGE) {
            if (mvGetTrackLength(image) != n ||
                mvReadFrames(image, n + 1, 1, bytes, frame.data()) == 0)
                std::abort();
            break;
        }
    }
    mvDestroyMovie(movie);
}

void ReadSound(mvTrack audio)
{
    int channels = mvGetAudioChannels(audio);
    if (channels < 1 || channels > 2 || mvGetAudioWidth(audio) != 16)
        return;
    std::vector<int16_t> sound((size_t)2304 * channels);
    mvReadFrames(audio, 0, 2304, (int64_t)sound.size() * 2, sound.data());
    mvReadFrames(audio, 5000, 1152, (int64_t)sound.size() * 2, sound.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    std::vector<unsigned char> file(data, data + size);
    mvMovie movie = nullptr;
    if (mvOpenMem(file.data(), (uint32_t)file.size(), &movie) != 0)
        return 0;
    mvTrack image = nullptr, audio = nullptr;
    if (mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image) != 0)
        std::abort();
    ReadPictures(image);
    int64_t bytes = (int64_t)mvGetImageWidth(image) * mvGetImageHeight(image) * 4;
    if (bytes > 0 && bytes <= kMaxFrameBytes)
        ReadWithoutPrescan(file, mvGetTrackLength(image));
    if (mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &audio) == 0)
        ReadSound(audio);
    mvDestroyMovie(movie);
    return 0;
}

// Writes the movie and the sound clip of the sample library's KestrinGuide
// book (drawn in viewers/sample_media.h):
//   make_sample_media <figures directory>
// "bouncing_ball.mov": a QuickTime movie written by the movie library,
// Apple Animation pictures; "chime.aiff": an AIFF clip written by the
// audio-file library.
#include <audiofile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "movie/movie.h"
#include "viewers/sample_media.h"

namespace {

using namespace samplemedia;

// Uses two parameter sets in turn, one for the file and one for the image track, each destroyed
// right after the call that takes it. From mvAddTrack on, rc carries the first failure to the end,
// so the movie is closed on every path once it has been created.
bool writeMovie(const std::string& path) {
    dmParams* params = nullptr;
    mvMovie movie = nullptr;
    dmParamsCreate(&params);
    mvSetMovieDefaults(params, MV_FORMAT_QT);
    int rc = mvCreateFile(path.c_str(), params, nullptr, &movie);
    dmParamsDestroy(params);
    if (rc != 0) return false;
    dmParamsCreate(&params);
    dmSetImageDefaults(params, kWidth, kHeight, 1090);
    dmParamsSetFloat(params, "DM_IMAGE_RATE", kFrameRate);
    dmParamsSetString(params, "DM_IMAGE_COMPRESSION", "Apple Animation");
    dmParamsSetInt(params, "MV_IMAGE_CSIZE", 24);
    dmParamsSetInt(params, "DM_IMAGE_KEYFRAME_DISTANCE", 10);
    mvTrack track = nullptr;
    rc = mvAddTrack(movie, MV_MEDIUM_IMAGE, params, nullptr, &track);
    dmParamsDestroy(params);
    // The library takes frames bottom row first, each pixel X, B, G, R.
    std::vector<unsigned char> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    // The rc test also skips the loop when mvAddTrack failed, so no frame goes to a null track.
    for (int f = 0; rc == 0 && f < kFrames; ++f) {
        const std::vector<unsigned char> rgb = frameRgb(f);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const unsigned char* from = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
                // Row y goes to row kHeight - 1 - y: the top row, y = 0, fills the last kWidth * 4
                // bytes, and the bottom row starts at byte 0.
                unsigned char* to = &frame[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4];
                to[0] = 0;
                to[1] = from[2];
                to[2] = from[1];
                to[3] = from[0];
            }
        rc = mvInsertFrames(track, f, 1, static_cast<int64_t>(frame.size()), frame.data());
    }
    // A failed close counts as a failed write, while a good close leaves an earlier error in rc.
    if (mvClose(movie) != 0) rc = -1;
    return rc == 0;
}

bool writeSound(const std::string& path) {
    AFfilesetup setup = afNewFileSetup();
    afInitFileFormat(setup, AF_FILE_AIFF);
    afInitChannels(setup, AF_DEFAULT_TRACK, 1);
    afInitRate(setup, AF_DEFAULT_TRACK, kSoundRate);
    // Signed 8-bit mono makes one frame one int8_t, so the samples vector is handed over
    // unconverted.
    afInitSampleFormat(setup, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, 8);
    AFfilehandle file = afOpenFile(path.c_str(), "w", setup);
    afFreeFileSetup(setup);
    if (file == AF_NULL_FILEHANDLE) return false;
    std::vector<int8_t> samples(kSoundFrames);
    for (int i = 0; i < kSoundFrames; ++i) samples[static_cast<size_t>(i)] = chimeSample(i);
    const bool written = afWriteFrames(file, AF_DEFAULT_TRACK, samples.data(), kSoundFrames) == kSoundFrames;
    // The close stands first in the condition so that a short write cannot skip it.
    return afCloseFile(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_media <figures directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const char* name : {kMovieFile, kSoundFile}) {
        const std::string path = dir + "/" + name;
        // This compares pointers, not text; it works because name is copied from kMovieFile in the
        // list.
        if (!(name == kMovieFile ? writeMovie(path) : writeSound(path))) {
            std::fprintf(stderr, "make_sample_media: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

// The movie and the sound clip of the sample library's topic on sound and
// movies, drawn here so that the program that writes the files
// (make_sample_media) and the test that reads them back agree on what they
// hold.  Everything is integer arithmetic: the same on every machine.
#ifndef VIEWERS_SAMPLE_MEDIA_H
#define VIEWERS_SAMPLE_MEDIA_H

#include <cstdint>
#include <vector>

namespace samplemedia {

// The movie: a red ball bouncing from left to right over green ground
// under a blue sky, 160 x 120 pixels, 30 frames at 10 a second.
constexpr int kWidth = 160, kHeight = 120, kFrames = 30;
constexpr double kFrameRate = 10.0;
constexpr const char* kMovieFile = "bouncing_ball.mov";

// Frame f as rows of R, G, B, top row first.
inline std::vector<unsigned char> frameRgb(int f) {
    const int ground = 96, radius = 10;
    const int phase = f % 10;  // three hops, 36 pixels high
    const int cx = 14 + f * 132 / (kFrames - 1);
    const int cy = ground - radius - 36 * phase * (10 - phase) / 25;
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= radius * radius)
                rgb.insert(rgb.end(), {220, 50, 40});
            else if (y >= ground)
                rgb.insert(rgb.end(), {80, 150, 60});
            else
                rgb.insert(rgb.end(), {150, 190, 230});
        }
    return rgb;
}

// The sound clip: two falling notes (a chime), 8-bit mono at 8000 samples
// a second, 0.6 seconds.
constexpr int kSoundRate = 8000;
constexpr int kSoundFrames = 4800;
constexpr const char* kSoundFile = "chime.aiff";

// Sample i of the clip: a triangle wave, 660 Hz for the first 0.25 seconds,
// then 528 Hz; each note grows softer as it sounds, and the clip fades out
// over its last 0.05 seconds.
inline int8_t chimeSample(int i) {
    const int start = i < 2000 ? 0 : 2000;
    const int hertz = i < 2000 ? 660 : 528;
    const int t = i - start;
    // Position in the period, in 1/kSoundRate of a period: 0 .. 7999.
    const int at = static_cast<int>((static_cast<int64_t>(t) * hertz) % kSoundRate);
    const int triangle = at < kSoundRate / 2 ? at * 4 - kSoundRate : 3 * kSoundRate - at * 4;  // +-8000
    const int loudness = 100 - t / 125;  // percent
    const int fade = i >= kSoundFrames - 400 ? (kSoundFrames - i) * 100 / 400 : 100;
    return static_cast<int8_t>(triangle / 80 * loudness / 100 * fade / 100);
}

}  // namespace samplemedia

#endif

// Test support: movies whose pictures show their own frame numbers, made
// through the public calls or by ffmpeg, and the numbers that our reader
// and ffmpeg show frame by frame.
#ifndef MOVIE_FORMATS_NUMBERED_FRAMES_TESTING_H
#define MOVIE_FORMATS_NUMBERED_FRAMES_TESTING_H

#include "movie/model/model_test_support.h"
#include "okds/tool_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace movietest {

// Picture n (0 <= n < 32768) of width x height pixels: pixel (x, y), y
// counted from the top row, has red n mod 256, green (n / 256 mod 16) x
// 16 + x mod 16 and blue (y mod 16) x 16 + 8 + n / 4096.

inline void NumberedPixel(int n, int x, int y, unsigned char rgb[3])
{
    rgb[0] = (unsigned char)(n & 0xff);
    rgb[1] = (unsigned char)((n >> 8 & 15) * 16 + x % 16);
    rgb[2] = (unsigned char)(y % 16 * 16 + 8 + (n >> 12));
}

// Picture n as the library hands frames over: bottom row first, each
// pixel X, B, G, R with X 0.
inline std::vector<unsigned char> NumberedPicture(int n, int width, int height)
{
    std::vector<unsigned char> b((size_t)width * (size_t)height * 4);
    for (int row = 0; row < height; row++)
        for (int x = 0; x < width; x++) {
            unsigned char rgb[3];
            NumberedPixel(n, x, height - 1 - row, rgb);
            unsigned char *p = &b[((size_t)row * (size_t)width + (size_t)x) * 4];
            p[0] = 0;
            p[1] = rgb[2];
            p[2] = rgb[1];
            p[3] = rgb[0];
        }
    return b;
}

// Picture n as a QuickTime track stores it uncompressed (packing 1090),
// as mvInsertTrackData takes it: top row first, each pixel 0, red, green,
// blue.
inline std::vector<unsigned char> StoredNumberedPicture(int n, int width, int height)
{
    std::vector<unsigned char> b;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned char rgb[3];
            NumberedPixel(n, x, y, rgb);
            b.insert(b.end(), {0, rgb[0], rgb[1], rgb[2]});
        }
    return b;
}

// The number a picture shows, or -1 when it is no numbered picture;
// pixel(x, y, rgb) gives the red, green and blue of pixel (x, y), y from
// the top.
template <typename Pixel> int ShownNumber(int width, int height, Pixel pixel)
{
    unsigned char first[3], got[3], want[3];
    pixel(0, 0, first);
    int n = first[0] + first[1] / 16 * 256 + (first[2] % 16 - 8) * 4096;
    if (n < 0)
        return -1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            pixel(x, y, got);
            NumberedPixel(n, x, y, want);
            if (memcmp(got, want, 3) != 0)
                return -1;
        }
    return n;
}

// A track of uncompressed pictures of width x height pixels at the rate,
// packed as the format stores pictures (QuickTime 1090, native 1001).
inline mvTrack AddUncompressedPictures(mvMovie m, mvFileFormat format, double rate, int width,
                                       int height)
{
    Params ip;
    dmSetImageDefaults(ip, width, height, format == MV_FORMAT_QT ? 1090 : 1001);
    dmParamsSetFloat(ip, "DM_IMAGE_RATE", rate);
    dmParamsSetString(ip, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
    dmParamsSetFloat(ip, "DM_IMAGE_QUALITY_SPATIAL", 1.0);
    dmParamsSetFloat(ip, "DM_IMAGE_QUALITY_TEMPORAL", 1.0);
    mvTrack t = nullptr;
    EXPECT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &t))
        << mvGetErrno() << " " << __mvErrorDetail;
    return t;
}

// The numbers of the frames [0, count) of an image track as our reader
// reads them (mvReadFrames); -2 for a frame that cannot be read.
inline std::vector<int> ShownNumbers(mvTrack t, int count, int width, int height)
{
    std::vector<int> shown;
    std::vector<unsigned char> frame((size_t)width * (size_t)height * 4);
    for (int f = 0; f < count; f++) {
        if (mvReadFrames(t, f, 1, (int64_t)frame.size(), frame.data()) != 0) {
            shown.push_back(-2);
            continue;
        }
        // RGBX, bottom row first: bytes X, B, G, R.
        shown.push_back(ShownNumber(width, height, [&](int x, int y, unsigned char rgb[3]) {
            const unsigned char *p =
                &frame[((size_t)(height - 1 - y) * (size_t)width + (size_t)x) * 4];
            rgb[0] = p[3];
            rgb[1] = p[2];
            rgb[2] = p[1];
        }));
    }
    return shown;
}

// The numbers of the frames of ffmpeg's "rgb24" output of width x height
// pictures, top row first.
inline std::vector<int> ShownNumbersRgb24(const std::vector<unsigned char> &rgb24, int width,
                                          int height)
{
    std::vector<int> shown;
    size_t frameBytes = (size_t)width * (size_t)height * 3;
    for (size_t at = 0; at + frameBytes <= rgb24.size(); at += frameBytes)
        shown.push_back(ShownNumber(width, height, [&](int x, int y, unsigned char rgb[3]) {
            memcpy(rgb, &rgb24[at + ((size_t)y * (size_t)width + (size_t)x) * 3], 3);
        }));
    if (rgb24.size() % frameBytes != 0)
        shown.push_back(-1);
    return shown;
}

// What differs between the frame numbers expected and those shown: empty
// when they are the same, else the counts and the first frames that show
// another picture ("frame 75 shows 74"; -1 is no numbered picture, -2 a
// failed read).
inline std::string NumbersDiffer(const std::vector<int> &expected, const std::vector<int> &shown)
{
    if (expected == shown)
        return "";
    std::string out;
    if (expected.size() != shown.size())
        out = std::to_string(shown.size()) + " frames of " + std::to_string(expected.size()) + "; ";
    int wrong = 0;
    std::string first;
    for (size_t f = 0; f < expected.size() && f < shown.size(); f++)
        if (expected[f] != shown[f] && ++wrong <= 4)
            first += (first.empty() ? "frame " : ", frame ") + std::to_string(f) + " shows " +
                     std::to_string(shown[f]) + " for " + std::to_string(expected[f]);
    out += std::to_string(wrong) + " frames wrong";
    if (!first.empty())
        out += ": " + first + (wrong > 4 ? ", ..." : "");
    return out;
}

// The numbers first, first + 1, ... first + count - 1.
inline std::vector<int> NumbersFrom(int first, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; i++)
        v.push_back(first + i);
    return v;
}

// Runs ffmpeg with these arguments (after "ffmpeg -v error -y"); true when
// it exits with 0.
inline bool Ffmpeg(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(all) == 0;
}

inline bool FfmpegRuns()
{
    return RunTool({"ffmpeg", "-version"}, "/dev/null") == 0;
}

// A movie ffmpeg wrote made a classic QuickTime file, as the fixtures under
// testdata/qt are (patch_classic.py): its leading "ftyp" atom renamed
// "mdat", so that the reader steps over it, and its "url " data reference
// of the movie's own file made "alis".
inline std::vector<unsigned char> ClassicFfmpegMovie(std::vector<unsigned char> movie)
{
    if (movie.size() >= 8 && memcmp(&movie[4], "ftyp", 4) == 0)
        memcpy(&movie[4], "mdat", 4);
    static const unsigned char url[] = {0, 0, 0, 12, 'u', 'r', 'l', ' ', 0, 0, 0, 1};
    for (auto at = movie.begin();
         (at = std::search(at, movie.end(), url, url + sizeof url)) != movie.end();
         at += sizeof url)
        memcpy(&at[4], "alis", 4);
    return movie;
}

// A movie of numbered pictures for ffmpeg to make: frames pictures 0, 1,
// ... of width x height pixels at the rate (ffmpeg's notation: "2997/50"),
// stored raw in the pixel format ("rgb24", "argb") with the track time
// scale, written as a classic file at path.  The frames dropped (in
// order, never frame 0) are left out, as a capture that missed them
// writes it (-fps_mode vfr): the picture before them is held for their
// periods.
struct FfmpegMovie {
    std::string rate;
    int width, height, frames;
    int32_t timeScale;
    std::string pixelFormat, path;
    std::vector<int> dropped = {};
};

// Makes the movies with one ffmpeg process, from the pictures as raw
// "rgb24" frames; false when ffmpeg fails.
inline bool MakeFfmpegMovies(const std::vector<FfmpegMovie> &movies)
{
    std::vector<std::string> args = {"-filter_threads", "1"};
    std::vector<TempPath> pictures;
    pictures.reserve(movies.size());
    for (const FfmpegMovie &m : movies) {
        pictures.emplace_back("ffmpeg-pictures-" + std::to_string(pictures.size()) + ".rgb");
        // A dropped frame repeats the picture before it, which ffmpeg's
        // filter then drops.
        std::vector<unsigned char> raw;
        for (int n = 0, shown = 0, d = 0; n < m.frames; n++) {
            if (d < (int)m.dropped.size() && m.dropped[(size_t)d] == n)
                d++;
            else
                shown = n;
            for (int y = 0; y < m.height; y++)
                for (int x = 0; x < m.width; x++) {
                    unsigned char rgb[3];
                    NumberedPixel(shown, x, y, rgb);
                    raw.insert(raw.end(), rgb, rgb + 3);
                }
        }
        WriteFile(pictures.back().path, raw);
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                 std::to_string(m.width) + "x" + std::to_string(m.height),
                                 "-framerate", m.rate, "-i", pictures.back().path});
    }
    for (size_t i = 0; i < movies.size(); i++) {
        const FfmpegMovie &m = movies[i];
        args.insert(args.end(), {"-map", std::to_string(i) + ":v", "-threads", "1"});
        if (!m.dropped.empty())
            args.insert(args.end(),
                        {"-vf", "mpdecimate=hi=1:lo=1:frac=0:max=0", "-fps_mode", "vfr"});
        args.insert(args.end(), {"-c:v", "rawvideo", "-pix_fmt", m.pixelFormat,
                                 "-video_track_timescale", std::to_string(m.timeScale), "-f",
                                 "mov", m.path});
    }
    if (!Ffmpeg(args))
        return false;
    for (const FfmpegMovie &m : movies)
        WriteFile(m.path, ClassicFfmpegMovie(ReadFile(m.path)));
    return true;
}

// The frame numbers ffmpeg shows of the image tracks of several movie
// files of width x height pictures, decoded as one process: one list per
// file, empty when ffmpeg cannot decode it.
inline std::vector<std::vector<int>> FfmpegShownNumbers(const std::vector<std::string> &files,
                                                        int width, int height)
{
    std::vector<std::vector<int>> shown(files.size());
    if (files.empty())
        return shown;
    // One thread a stream and filter: ffmpeg's threads only cost here.
    std::vector<std::string> args = {"-filter_threads", "1"};
    std::vector<TempPath> outputs;
    outputs.reserve(files.size());
    for (const std::string &f : files) {
        args.insert(args.end(), {"-threads", "1", "-i", f});
        outputs.emplace_back("decoded-" + std::to_string(outputs.size()) + ".rgb");
    }
    for (size_t i = 0; i < files.size(); i++)
        args.insert(args.end(), {"-map", std::to_string(i) + ":v:0", "-threads", "1", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", outputs[i].path});
    if (!Ffmpeg(args)) {
        // Each alone, so that one file ffmpeg refuses hides no other.
        if (files.size() > 1)
            for (size_t i = 0; i < files.size(); i++)
                shown[i] = FfmpegShownNumbers({files[i]}, width, height)[0];
        return shown;
    }
    for (size_t i = 0; i < files.size(); i++)
        shown[i] = ShownNumbersRgb24(ReadFile(outputs[i].path), width, height);
    return shown;
}

}  // namespace movietest

#endif

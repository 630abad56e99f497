// Test support: pictures that show their own frame numbers, and the
// numbers a track shows frame by frame.
#ifndef MOVIE_FORMATS_NUMBERED_FRAMES_TESTING_H
#define MOVIE_FORMATS_NUMBERED_FRAMES_TESTING_H

#include "movie/model/model_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace movietest {

// Picture n (0 <= n < 4096) of width x height pixels: pixel (x, y), y
// counted from the top row, has red n mod 256, green (n / 256) x 16 +
// x mod 16 and blue (y mod 16) x 16 + 8.

inline void NumberedPixel(int n, int x, int y, unsigned char rgb[3])
{
    rgb[0] = (unsigned char)(n & 0xff);
    rgb[1] = (unsigned char)((n >> 8) * 16 + x % 16);
    rgb[2] = (unsigned char)(y % 16 * 16 + 8);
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

// The number a picture shows, or -1 when it is no numbered picture;
// pixel(x, y, rgb) gives the red, green and blue of pixel (x, y), y from
// the top.
template <typename Pixel> int ShownNumber(int width, int height, Pixel pixel)
{
    unsigned char first[3], got[3], want[3];
    pixel(0, 0, first);
    int n = first[0] + (first[1] / 16) * 256;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            pixel(x, y, got);
            NumberedPixel(n, x, y, want);
            if (memcmp(got, want, 3) != 0)
                return -1;
        }
    return n;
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

}  // namespace movietest

#endif

// Sound files for the audio-player tests, written by the audio-file
// library, and the device words a capture of their playing holds.
#ifndef VIEWERS_AIFC_TEST_CLIPS_H
#define VIEWERS_AIFC_TEST_CLIPS_H

#include <gtest/gtest.h>

#include <audiofile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace aifctest {

struct Clip {
    int fileFormat;  // AF_FILE_*
    double rate;
    int channels;
    int bits;
    long frames;
};

// Sample c of frame i: a pattern over the whole range of `bits`.
inline int32_t sampleAt(const Clip& k, long i, int c) {
    const int64_t range = int64_t(1) << k.bits;
    return (int32_t)((i * 7919 + c * 104729 + 12345) % range - range / 2);
}

// Writes the clip with the audio-file library; the samples go in as
// two's complement in host order.
inline void writeClip(const std::string& path, const Clip& k) {
    AFfilesetup setup = afNewFileSetup();
    afInitFileFormat(setup, k.fileFormat);
    afInitChannels(setup, AF_DEFAULT_TRACK, k.channels);
    afInitRate(setup, AF_DEFAULT_TRACK, k.rate);
    afInitSampleFormat(setup, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, k.bits);
    AFfilehandle h = afOpenFile(path.c_str(), "w", setup);
    afFreeFileSetup(setup);
    ASSERT_NE(nullptr, h) << path;
    const int bytes = k.bits <= 8 ? 1 : k.bits <= 16 ? 2 : 4;
    afSetVirtualSampleFormat(h, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, k.bits);
    afSetVirtualByteOrder(h, AF_DEFAULT_TRACK,
                          __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? AF_BYTEORDER_BIGENDIAN : AF_BYTEORDER_LITTLEENDIAN);
    std::vector<unsigned char> buf((size_t)(k.frames * k.channels * bytes));
    for (long i = 0; i < k.frames; i++)
        for (int c = 0; c < k.channels; c++) {
            const int32_t s = sampleAt(k, i, c);
            unsigned char* at = &buf[(size_t)((i * k.channels + c) * bytes)];
            if (bytes == 1) *reinterpret_cast<int8_t*>(at) = (int8_t)s;
            else if (bytes == 2) *reinterpret_cast<int16_t*>(at) = (int16_t)s;
            else *reinterpret_cast<int32_t*>(at) = s;
        }
    ASSERT_EQ(k.frames, afWriteFrames(h, AF_DEFAULT_TRACK, buf.data(), (int)k.frames));
    afCloseFile(h);
}

// The device words frames [0, frames) of the clip become: one channel
// spread to two, samples scaled to 24 bits.
inline std::vector<int32_t> deviceWords(const Clip& k, long frames) {
    const int shift = k.bits <= 8 ? 16 : k.bits <= 16 ? 8 : 0;
    std::vector<int32_t> w;
    for (long i = 0; i < frames; i++)
        for (int c = 0; c < 2; c++) w.push_back(sampleAt(k, i, k.channels == 1 ? 0 : c) * (1 << shift));
    return w;
}

// The words of a capture file (4 bytes each, most significant first).
inline std::vector<int32_t> capturedWords(const std::string& path) {
    std::vector<int32_t> words;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return words;
    unsigned char b[4];
    while (fread(b, 1, 4, f) == 4)
        words.push_back((int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]));
    fclose(f);
    return words;
}

}  // namespace aifctest

#endif

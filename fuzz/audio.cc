// Fuzz target: audio parameters and samples as a sound figure hands them
// to the audio library (the rate, width and channels of any sound file,
// then its samples).  Byte 0: the number of (token, value) pairs that
// follow as big-endian 32-bit words, set on the device and read back;
// byte 1: sample format and width, byte 2: channels, bytes 3-4: the
// queue size; the rest are samples written to a port opened with them.
// A rate read back is one the device knows, a gain 0..255; an open port
// keeps the config it was given; what is queued never exceeds the queue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_private.h"
#include "okds/okbytes.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void quiet(long, const char*, ...) {}

const long kRates[] = {48000, 44100, 32000, 29400, 24000, 22050, 16000, 14700, 12000, 11025, 9600, 8000};

bool knownRate(long v) {
    if (v <= -1 && v >= -10) return true;
    for (long r : kRates)
        if (v == r) return true;
    return v > 0;  // rates the device was given in Hz stay as they are
}

struct Format {
    long sampfmt, width, bytes;
};
const Format kFormats[] = {
    {AL_FORMAT_INTEGER, AL_WIDTH_8, 1}, {AL_FORMAT_INTEGER, AL_WIDTH_16, 2}, {AL_FORMAT_INTEGER, AL_WIDTH_24, 4},
    {AL_FORMAT_FLOAT, 32, 4},           {AL_FORMAT_DOUBLE, 64, 8},
};
const long kChannels[] = {1, 2, 4};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // Test hooks of the stand-in device: no sound card, no waiting.
        setenv("KESTRIN_AUDIO_SINK", "silent", 1);
        setenv("KESTRIN_AUDIO_UNPACED", "1", 1);
        ALseterrorhandler(quiet);
        return true;
    }();
    (void)ready;
    if (size < 5) return 0;
    OkByteCursor c = okCursor(data + 5, size - 5);
    const int pairs = data[0] % 9;
    std::vector<long> params;
    for (int i = 0; i < 2 * pairs; i++) {
        uint32_t w = 0;
        if (!okCursorBE32(&c, &w)) return 0;
        params.push_back(static_cast<int32_t>(w));
    }
    if (!params.empty() && ALsetparams(AL_DEVICE, params.data(), static_cast<long>(params.size())) == 0 &&
        ALgetparams(AL_DEVICE, params.data(), static_cast<long>(params.size())) == 0) {
        for (size_t i = 0; i + 1 < params.size(); i += 2) {
            long token = params[i], value = params[i + 1];
            if (token == AL_PARAM_INPUT_RATE || token == AL_PARAM_OUTPUT_RATE) require(knownRate(value));
            if (token == AL_PARAM_GAIN_A || token == AL_PARAM_GAIN_B) require(value >= 0 && value <= 255);
        }
    }

    const Format& f = kFormats[data[1] % 5];
    const long channels = kChannels[data[2] % 3];
    const long queue = ((data[3] << 8 | data[4]) % 65534) * 4 + 4;  // 4 .. 262136
    ALconfig config = ALnewconfig();
    require(config != nullptr);
    require(ALsetsampfmt(config, f.sampfmt) == 0 && ALsetwidth(config, f.width) == 0 &&
            ALsetchannels(config, channels) == 0 && ALsetqueuesize(config, queue) == 0);
    ALport port = ALopenport("fuzz", "w", config);
    ALfreeconfig(config);
    if (port == nullptr) return 0;
    ALconfig got = ALgetconfig(port);
    require(got != nullptr);
    require(got->sampfmt == f.sampfmt && got->channels == channels && got->queuesize == queue);
    if (f.sampfmt == AL_FORMAT_INTEGER) require(got->width == f.width);
    ALfreeconfig(got);

    // Whole frames of the rest, never more than the queue holds (a write
    // waits for room while the queue is full).
    long count = static_cast<long>(okCursorLeft(&c) / f.bytes);
    count -= count % channels;
    if (count > queue) count = queue - queue % channels;
    // A copy of exactly the samples, so that a read past them is seen.
    std::unique_ptr<unsigned char[]> samples(new unsigned char[count > 0 ? count * f.bytes : 1]);
    if (count > 0) {
        std::memcpy(samples.get(), c.p, static_cast<size_t>(count * f.bytes));
        require(ALwritesamps(port, samples.get(), count) == 0);
    }
    long filled = ALgetfilled(port);
    require(filled >= 0 && filled <= queue);
    ALcloseport(port);
    return 0;
}

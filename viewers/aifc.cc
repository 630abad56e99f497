// Audio-file player of audio figures (see aifc.h).
//
// The player thread owns the file, the port and the buffer while it runs.
// Whichever side ends the clip first - the thread at the end of the file,
// or stop() - marks it ending; stop() then closes the port, which makes a
// write blocked for room return at once, and waits for the thread; the
// thread at its natural end releases everything itself.
#include "viewers/aifc.h"

#include "okds/okfile.h"
#include "platform/audiodev/audiodev.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

std::atomic<OkAifc*> theAifc{nullptr};

namespace {

// One tick of the event loop's clock.
void nap(int ticks) {
    struct timespec t = {0, 10000000L * ticks};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

const long kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};

// The audio library reports nothing of the player's own calls: they are
// quiet on the thread that makes them, and the handler the application
// installed stays for the application's calls.
void closeQuietly(ALport port) {
    const int quiet = ALsetthreadquiet(1);
    ALcloseport(port);
    ALsetthreadquiet(quiet);
}

constexpr int kHostByteOrder =
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? AF_BYTEORDER_BIGENDIAN : AF_BYTEORDER_LITTLEENDIAN;

}  // namespace

OkAifc::OkAifc() {}

OkAifc::~OkAifc() {
    // A std::thread still joinable would end the process when destroyed.
    if (child.joinable()) stop();
}

void OkAifc::quietAFerror(long, const char*) {}

int OkAifc::init(const char* path) {
    int master = audiodev_open(AUDIODEV_MASTER_PATH, O_RDWR);
    if (master < 0) return 0;
    audiodev_close(master);
    if (path == nullptr || strlen(path) >= sizeof fileName) return 0;
    int fd = OkOpenRegularFile(path);
    if (fd < 0) return 0;
    const int id = afIdentifyFD(fd);
    ::close(fd);
    if (id < 0) return 0;
    snprintf(fileName, sizeof fileName, "%s", path);
    return 1;
}

void OkAifc::play() {
    if (theAifc.load() != nullptr) return;
    // A clip of this player that ended by itself: its thread is gone or
    // about to be; take it back before starting another.
    if (child.joinable()) child.join();
    afSetErrorHandler(quietAFerror);
    int fd = OkOpenRegularFile(fileName);
    if (fd < 0) return;
    file = afOpenFD(fd, "r", nullptr);  // the descriptor is the file's now, opened or not
    if (file == nullptr) return;
    const int quiet = ALsetthreadquiet(1);
    const int ready = initAudio();
    ALsetthreadquiet(quiet);
    if (ready < 0) {
        close();
        return;
    }
    ending_ = false;
    theAifc = this;
    try {
        child = std::thread(playAudio, nullptr);
    } catch (const std::system_error&) {
        close();
    }
}

int OkAifc::initAudio() {
    const double fileRate = afGetRate(file, AF_DEFAULT_TRACK);
    const int fileChannels = afGetChannels(file, AF_DEFAULT_TRACK);
    int format = 0, bits = 0;
    afGetSampleFormat(file, AF_DEFAULT_TRACK, &format, &bits);

    const long truncated = std::isfinite(fileRate) && std::fabs(fileRate) < 2147483647.0 ? (long)fileRate : 0;
    long rate = 44100;
    for (long r : kRates)
        if (truncated == r) rate = r;
    long pv[2] = {AL_PARAM_OUTPUT_RATE, 0};
    if (ALgetparams(AL_DEVICE, pv, 2) < 0 || pv[1] != rate) {
        pv[1] = rate;
        ALsetparams(AL_DEVICE, pv, 2);
    }

    if (bits < 1 || bits > 24) return -1;
    sampleWidth = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    if (fileChannels != 1 && fileChannels != 2) return -1;
    channels = fileChannels;

    chunkFrames = (int)((rate + 1) / 2);
    chunkSamples = chunkFrames * channels;
    chunkBytes = chunkSamples * sampleWidth;
    frameTime = 1.0 / (double)rate;
    chunkTime = frameTime * chunkFrames;

    // Two's-complement samples of the port's width in host order: 8-bit
    // WAVE data is unsigned on disk, 24-bit samples come in 4 bytes.
    if (afSetVirtualSampleFormat(file, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, sampleWidth == 4 ? 24 : 8 * sampleWidth) != 0 ||
        afSetVirtualByteOrder(file, AF_DEFAULT_TRACK, kHostByteOrder) != 0 ||
        afGetVirtualFrameSize(file, AF_DEFAULT_TRACK, 1) != (float)(sampleWidth * channels))
        return -1;

    buffer = static_cast<unsigned char*>(malloc((size_t)chunkBytes));
    if (buffer == nullptr) return -1;
    ALconfig config = ALnewconfig();
    if (config == nullptr) return -1;
    ALsetwidth(config, sampleWidth);
    ALsetchannels(config, channels);
    ALsetqueuesize(config, 2L * chunkSamples);
    port = ALopenport("OkAifc", "w", config);
    ALfreeconfig(config);
    return port != nullptr ? 0 : -1;
}

bool OkAifc::sleepTicks(int ticks) {
    for (int i = 0; i < ticks; i++) {
        if (ending_.load()) return false;
        nap(1);
    }
    return !ending_.load();
}

void* OkAifc::playAudio(void*) {
    OkAifc* self = theAifc.load();
    if (self == nullptr) return nullptr;
    ALsetthreadquiet(1);  // for the rest of this thread
    const int64_t frameBytes = (int64_t)self->sampleWidth * self->channels;
    int64_t frames = afGetFrameCount(self->file, AF_DEFAULT_TRACK);
    if (frames < 0) frames = 0;
    if (frames > INT64_MAX / frameBytes) frames = INT64_MAX / frameBytes;
    const int64_t total = frames * frameBytes;
    const int64_t fullChunks = total / self->chunkBytes;
    const int restSamples = (int)(total % self->chunkBytes / self->sampleWidth);

    afSeekFrame(self->file, AF_DEFAULT_TRACK, 0);
    bool wrote = true, shortRead = false;
    for (int64_t i = 0; i < fullChunks && wrote && !self->ending_.load(); i++) {
        const int got = afReadFrames(self->file, AF_DEFAULT_TRACK, self->buffer, self->chunkFrames);
        if (got > 0) wrote = ALwritesamps(self->port, self->buffer, (long)self->channels * got) == 0;
        if (got < self->chunkFrames) shortRead = true;
        if (shortRead) break;
    }
    if (wrote && !shortRead && restSamples > 0 && !self->ending_.load()) {
        const int got = afReadFrames(self->file, AF_DEFAULT_TRACK, self->buffer, restSamples / self->channels);
        if (got > 0) wrote = ALwritesamps(self->port, self->buffer, (long)self->channels * got) == 0;
    }
    if (wrote) {
        while (!self->ending_.load() && ALgetfilled(self->port) > 0) nap(1);
        self->sleepTicks(4);
    }

    // Ended by itself: this side takes the clip down, unless stop() has
    // begun to.
    if (self->ending_.exchange(true)) return nullptr;
    afCloseFile(self->file);
    self->file = nullptr;
    closeQuietly(self->port);
    self->port = nullptr;
    free(self->buffer);
    self->buffer = nullptr;
    OkAifc* playing = self;
    theAifc.compare_exchange_strong(playing, nullptr);
    return nullptr;
}

void OkAifc::stop() {
    if (child.joinable()) {
        // Ending first: close the port under the thread, so that a write
        // waiting for room returns; the thread then leaves it alone.
        if (!ending_.exchange(true) && port != nullptr) {
            closeQuietly(port);
            child.join();
            port = nullptr;
        } else {
            child.join();
        }
    }
    close();
}

void OkAifc::close() {
    if (file != nullptr) afCloseFile(file);
    file = nullptr;
    if (port != nullptr) closeQuietly(port);
    port = nullptr;
    free(buffer);
    buffer = nullptr;
    OkAifc* playing = this;
    theAifc.compare_exchange_strong(playing, nullptr);
}

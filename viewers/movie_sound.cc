// The sound thread of the movie component and the component's timing rules.
#include "viewers/movie_sound.h"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "movie/model/track_object.h"

namespace {

// Device set-up of all movie sounds of the process: the audio library
// reports nothing of it (the sound thread's calls are quiet; the handler the
// application installed stays for its own calls), and the output rate found
// before the first sound started is put back when the last one ends.
std::mutex deviceMutex;
int rateHolders = 0;
bool rateSaved = false;
long savedRate[2] = {AL_PARAM_OUTPUT_RATE, 0};

// Most samples one video frame may ask for (all channels): a few seconds of
// the richest sound at 48000 frames per second; beyond it the movie plays
// without sound rather than allocating without bound.
constexpr double kMaxFrameSamples = 1 << 21;

// A drain that makes no progress for this long is given up.
constexpr auto kDrainStall = std::chrono::seconds(2);

}  // namespace

int FwMovieFrameInterval(double rate, int length) {
    double ms = std::trunc(((length / rate) / length) * 1000.0) - 10;
    if (!(ms > 0) || std::isinf(ms)) return 0;  // also a rate or length of 0
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

long FwMovieOutputRate(double audioRate) {
    static const struct {
        long from;
        long rate;
    } bands[] = {{46010, 48000}, {37567, 44100}, {26564, 32000}, {18784, 22050}, {13283, 16000}, {9392, 11025}};
    double r = std::trunc(audioRate);
    for (const auto& b : bands)
        if (r >= b.from) return b.rate;
    return 8000;
}

long FwMovieQueueSize(long samples, long channels) {
    long q = samples + 2;
    if (q < channels * 510) q = channels * 510;
    if (q > channels * 131000) q = channels * 131000;
    return q;
}

FwMovieSound::FwMovieSound(mvTrack imageTrack, mvTrack audioTrack, bool mpeg1Video)
    : imageTrack_(imageTrack), audioTrack_(audioTrack), mpeg1Video_(mpeg1Video) {}

FwMovieSound::~FwMovieSound() {
    if (thread_.joinable()) stop();
}

bool FwMovieSound::start() {
    if (thread_.joinable()) return false;
    stopping_ = false;
    done_ = false;
    try {
        thread_ = std::thread(&FwMovieSound::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void FwMovieSound::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void FwMovieSound::join() {
    if (thread_.joinable()) thread_.join();
}

void FwMovieSound::run() {
    if (openAudio() == 0) {
        bool ended = false;
        while (!stopping_) {
            if (fillAudio() == -1) {
                ended = true;
                break;
            }
            if (stopping_) break;
            // Blocks while the port's queue is full: the queue paces the sound.
            ALwritesamps(port_, buffer_, static_cast<long>(framesToWrite_) * channels_);
        }
        if (ended) drain();
    }
    closeAudio();
    done_ = true;
}

int FwMovieSound::openAudio() {
    counter_ = 0;
    // Every play starts from the first frame: a last-read index kept from
    // an earlier play would make its sound wait forever at that frame.
    lastRead_ = -1;
    end_ = false;
    port_ = nullptr;
    buffer_ = nullptr;
    bufferSize_ = 0;
    channels_ = 0;
    rateHeld_ = false;

    int channels = mvGetAudioChannels(audioTrack_);
    double audioRate = mvGetAudioRate(audioTrack_);
    int width = mvGetAudioWidth(audioTrack_) / 8;
    double imageRate = mvGetImageRate(imageTrack_);
    if (channels < 1 || width < 1 || !(audioRate > 0) || !(imageRate > 0)) return -1;
    double perFrame = std::trunc(audioRate / imageRate + 0.5) * channels;
    if (!(perFrame >= 1) || perFrame > kMaxFrameSamples) return -1;
    long samples = static_cast<long>(perFrame);
    channels_ = channels;

    frameBytes_ = dmAudioFrameSize(mvGetParams(audioTrack_));
    bufferSize_ = static_cast<long>(frameBytes_) * (samples + 1);
    if (bufferSize_ <= 0) return -1;
    buffer_ = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(bufferSize_), 1));
    if (buffer_ == nullptr) return -1;

    std::lock_guard<std::mutex> lock(deviceMutex);
    const int quiet = ALsetthreadquiet(1);
    ALconfig config = ALnewconfig();
    if (config == nullptr || ALsetwidth(config, width) != 0 || ALsetchannels(config, channels) != 0 ||
        ALsetqueuesize(config, FwMovieQueueSize(samples, channels)) != 0) {
        if (config != nullptr) ALfreeconfig(config);
        ALsetthreadquiet(quiet);
        return -1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "fwmvbutton:%d", static_cast<int>(gettid()));
    port_ = ALopenport(name, "w", config);
    ALfreeconfig(config);
    if (port_ == nullptr) {
        ALsetthreadquiet(quiet);
        return -1;
    }
    if (rateHolders == 0) {
        long pair[2] = {AL_PARAM_OUTPUT_RATE, 0};
        rateSaved = ALgetparams(AL_DEVICE, pair, 2) == 0;
        savedRate[1] = pair[1];
    }
    ++rateHolders;
    rateHeld_ = true;
    long rate[2] = {AL_PARAM_OUTPUT_RATE, FwMovieOutputRate(audioRate)};
    ALsetparams(AL_DEVICE, rate, 2);
    ALsetfillpoint(port_, 0);
    ALsetthreadquiet(quiet);
    return 0;
}

int FwMovieSound::nextAudioFrames(int* start) {
    if (counter_ == lastRead_) {
        end_ = true;
        return 0;
    }
    end_ = false;
    lastRead_ = counter_;
    int first = 0, next = 0;
    int a = mvMapBetweenTracks(imageTrack_, audioTrack_, counter_, &first);
    ++counter_;
    int b = mvMapBetweenTracks(imageTrack_, audioTrack_, counter_, &next);
    framesToWrite_ = next - first;
    *start = first;
    return a == -1 || b == -1 ? -1 : 0;
}

int FwMovieSound::fillAudio() {
    int start = 0;
    bool error = nextAudioFrames(&start) == -1;
    if (end_) {
        std::memset(buffer_, 0, static_cast<size_t>(bufferSize_));
        return 0;
    }
    // The buffer holds one video frame's sound and one frame more; a track
    // whose frames map to more than that is not read past it.
    if (framesToWrite_ < 0 || static_cast<long>(framesToWrite_) * static_cast<long>(frameBytes_) > bufferSize_)
        return -1;
    int trackEnd = 0;
    int rc = 0;
    if (!error || mpeg1Video_)
        rc = __mvT_Read2scompAudioPlay(audioTrack_, start, framesToWrite_, bufferSize_, buffer_, &trackEnd, nullptr);
    return error || trackEnd || rc == -1 ? -1 : 0;
}

// Lets the port play what is queued before it is closed, unless asked to
// stop or the device stops taking samples.
void FwMovieSound::drain() {
    long last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!stopping_) {
        long filled = ALgetfilled(port_);
        if (filled <= 0) return;
        auto now = std::chrono::steady_clock::now();
        if (filled != last) {
            last = filled;
            since = now;
        } else if (now - since > kDrainStall) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void FwMovieSound::closeAudio() {
    if (rateHeld_) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        rateHeld_ = false;
        if (--rateHolders == 0 && rateSaved) {
            ALsetparams(AL_DEVICE, savedRate, 2);
            rateSaved = false;
        }
    }
    if (port_ != nullptr) ALcloseport(port_);
    port_ = nullptr;
    std::free(buffer_);
    buffer_ = nullptr;
}

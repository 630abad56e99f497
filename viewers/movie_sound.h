// The sound of a playing movie component: a thread that reads the audio
// track one video frame's worth at a time and writes it into an audio port
// whose queue paces it.  Also the timing rules of the component.
#ifndef VIEWERS_MOVIE_SOUND_H
#define VIEWERS_MOVIE_SOUND_H

#include <atomic>
#include <thread>

#include "audio/audio.h"
#include "movie/movie.h"

// Milliseconds between two frames of a movie of `length` frames at `rate`
// frames per second, 10 ms short to leave time for decoding and drawing;
// never below 0 (fast movies, a rate or length of 0) and never above INT_MAX.
int FwMovieFrameInterval(double rate, int length);

// The device output rate for sound of `audioRate` frames per second: the
// nearest of the device's usual rates (8000 .. 48000) by fixed bands.
long FwMovieOutputRate(double audioRate);

// The port queue for `samples` samples of one video frame:
// samples + 2, at least channels x 510 and at most channels x 131000.
long FwMovieQueueSize(long samples, long channels);

// One play's sound.  The owner (the component, on the event-loop thread)
// starts it, and either asks it to stop or lets it end by itself; in both
// cases it joins it before touching it again.  While the thread runs, only
// the flags below are shared.
class FwMovieSound {
public:
    FwMovieSound(mvTrack imageTrack, mvTrack audioTrack, bool mpeg1Video);
    // Stops and joins the thread when it still runs.
    ~FwMovieSound();
    FwMovieSound(const FwMovieSound&) = delete;
    FwMovieSound& operator=(const FwMovieSound&) = delete;

    // Starts the thread; false when it cannot be started (the movie then
    // plays without sound).
    bool start();
    // Asks the thread to end as soon as its current write returns and joins
    // it; the port is closed and the device rate restored on return.
    void stop();
    // Joins a thread that has ended by itself (finished() is true).
    void join();
    // True once the thread has done its work, port closed and rate restored.
    bool finished() const { return done_.load(); }
    bool running() const { return thread_.joinable(); }

private:
    void run();
    int openAudio();
    int nextAudioFrames(int* start);
    int fillAudio();
    void drain();
    void closeAudio();

    mvTrack imageTrack_;
    mvTrack audioTrack_;
    bool mpeg1Video_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};

    // Owned by the thread while it runs.
    ALport port_ = nullptr;
    unsigned char* buffer_ = nullptr;
    long bufferSize_ = 0;
    size_t frameBytes_ = 0;
    int channels_ = 0;
    int framesToWrite_ = 0;
    bool end_ = false;
    int lastRead_ = -1;
    int counter_ = 0;
    bool rateHeld_ = false;
};

#endif

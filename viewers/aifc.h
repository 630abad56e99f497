// Audio-file player of audio figures: plays one sound file at a time while
// the event loop keeps running.
//
// The file is read with the audio-file library and written, half a second
// at a time, into an output port "OkAifc" of the audio library (a queue of
// one second) by a player thread; the thread drains the port at the end and
// releases everything itself.  Only one clip plays in the process: the
// playing player is `theAifc`, and `play` does nothing while it is set.
//
// Rates: the file's rate truncated; 48000, 44100, 32000, 22050, 16000,
// 11025 and 8000 are kept, every other rate plays at 44100 (no resampling).
// The device output rate is set to it and not restored, even when the file
// then turns out not to be playable.  Samples of up to 8, 16 or 24 bits
// travel as 1, 2 or 4 bytes; more than 24 bits, or channels other than 1 or
// 2, do not play.  All failures are silent: the audio library reports
// nothing of the player's calls (they are quiet on the threads that make
// them, and the application's handler stays installed), and the audio-file
// library's error handler is replaced by a quiet one when a clip starts.
#ifndef VIEWERS_AIFC_H
#define VIEWERS_AIFC_H

#include "audio/audio.h"

#include <audiofile.h>

#include <atomic>
#include <thread>

class OkAifc {
public:
    // Makes an idle player; theAifc is not touched.
    OkAifc();
    // Closes nothing itself (callers stop the player first), but a player
    // thread still there is stopped rather than left running.
    virtual ~OkAifc();

    // 1 when the audio device exists and the file (a regular file, path at
    // most 255 characters) is a sound file the audio-file library
    // recognises; the path is kept.  0 otherwise.
    int init(const char* path);
    // Starts the clip from its beginning unless a clip is playing.
    void play();
    // Ends the clip if this player plays one (a write waiting for room in
    // the port returns at once), waits for the player thread, then closes.
    void stop();
    // Releases file, port and buffer; clears theAifc when it is this player.
    void close();
    // Reads the open file's format, sets the device output rate, opens the
    // port and the buffer: 0, or -1 when the file cannot be played.
    int initAudio();
    // Body of the player thread (the argument is not used; the player is
    // theAifc).
    static void* playAudio(void*);
    static void quietAFerror(long, const char*);

    AFfilehandle file = nullptr;
    char fileName[256] = {};
    unsigned char* buffer = nullptr;
    ALport port = nullptr;
    std::thread child;  // the player thread, not joinable when none
    int sampleWidth = 0;  // bytes per sample: 1, 2 or 4
    int channels = 0;     // 1 or 2
    int chunkBytes = 0;
    int chunkSamples = 0;
    int chunkFrames = 0;  // frames per write: half a second
    double frameTime = 0;
    double chunkTime = 0;

private:
    // Set by whichever side takes the clip down: stop, or the thread at
    // its natural end; the other side then leaves the teardown alone.
    std::atomic<bool> ending_{false};
    bool sleepTicks(int ticks);
};

// The player whose clip is playing, null when none.
extern std::atomic<OkAifc*> theAifc;

#endif

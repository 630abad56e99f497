// Audio-file player of audio figures: plays one sound file at a time
// while the event loop keeps running.
#ifndef VIEWERS_AIFC_H
#define VIEWERS_AIFC_H

class OkAifc {
public:
    OkAifc();
    virtual ~OkAifc();
    // 1 when the audio device exists and the file is a sound file the
    // player can read; the path is kept.  0 otherwise.
    int init(const char* path);
    // Starts the clip unless one is playing.
    void play();
    // Ends the clip if one plays, then releases the file and the port.
    void stop();
    void close();
};

// The player whose clip is playing, null when none.
extern OkAifc* theAifc;

#endif

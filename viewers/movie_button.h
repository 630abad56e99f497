// Movie component of movie figures: a movie with its play controls.
//
// The component shows the movie's first frame in a GL drawing area with a
// row of rewind, stop and play buttons below it; play, or a click into the
// picture, starts the movie, stop, rewind or a second click stop it and show
// the first frame again.  Frames are decoded and drawn on the event-loop
// thread, one per Xt timeout; the movie's sound, when it has any and the
// component is not muted, is fed to an audio port by a thread of its own
// (stopped cooperatively and joined, never killed).
//
// The movie file is outside input: a file that cannot be read or is not a
// movie leaves the component without a base widget; a frame that fails to
// decode closes the movie and stops the component for good.
#ifndef VIEWERS_MOVIE_BUTTON_H
#define VIEWERS_MOVIE_BUTTON_H

#include <memory>
#include <string>

#include "movie/movie.h"
#include "platform/fw/fw.h"

class FwMovieSound;

class FwMovieButton : public FwComponent {
public:
    // Makes the base form in parent when path names a readable movie file;
    // otherwise the component has no base widget and show() does nothing.
    // The figure window calls mvInitQuickTime() before the first one.
    FwMovieButton(const char* name, Widget parent, const char* path);
    // Stops the movie and its sound, closes the movie and destroys the
    // widgets and the GL context.
    ~FwMovieButton() override;
    const char* className() const override { return "FwMovieButton"; }

    // Builds the picture and the buttons on the first call; shows nothing
    // when the movie cannot be opened or has no image track.
    void show() override;
    // Plays from the first frame; nothing while playing.
    virtual void play();
    // Stops and shows the first frame; while stopped it only ends sound
    // still playing after the last frame.
    virtual void stop();
    // The same as stop().
    virtual void rewind();
    // With mute set, the next play() starts no sound.
    void setMute(char mute) { mute_ = mute; }

protected:
    void widgetDestroyed() override;

    unsigned char glInitialised_ = 0;
    unsigned char mute_ = 0;
    unsigned char playing_ = 0;
    unsigned char mpeg1Video_ = 0;
    Widget drawingArea_ = nullptr;
    Widget controlRow_ = nullptr;
    void* glContext_ = nullptr;  // GLXContext
    std::string fileName_;
    mvMovie movie_ = nullptr;
    mvTrack imageTrack_ = nullptr;
    mvTrack audioTrack_ = nullptr;
    int width_ = 0, height_ = 0;
    int length_ = 0;
    int interval_ = 0;  // milliseconds between frames
    unsigned char* frameBuffer_ = nullptr;
    size_t frameSize_ = 0;
    int currentFrame_ = 0;
    // The sound of the current or last play; its thread may outlive the
    // picture by the sound still queued when the last frame is shown.
    std::unique_ptr<FwMovieSound> sound_;
    FwIconButton* rewindB_ = nullptr;
    FwIconButton* stopB_ = nullptr;
    FwIconButton* playB_ = nullptr;
    XtIntervalId timer_ = 0;
    XtIntervalId soundReaper_ = 0;

private:
    bool build();
    void glInit(Widget w);
    void drawFrame(int n);
    void playFrame();
    void startTimer();
    void stopTimer();
    void endSound();
    void reapSound();

    static void startMovieCB(Widget, XtPointer, XtPointer);
    static void stopMovieCB(Widget, XtPointer, XtPointer);
    static void exposedCB(Widget, XtPointer, XtPointer);
    static void glInitCB(Widget, XtPointer, XtPointer);
    static void intervalCB(XtPointer, XtIntervalId*);
    static void soundReaperCB(XtPointer, XtIntervalId*);
    static void activateSingleClick(Widget, XEvent*, String*, Cardinal*);
    static void activateDblClick(Widget, XEvent*, String*, Cardinal*);

    static XtActionsRec _actions[2];
    static const char _ttDraw[];
    static XtTranslations _tt;
    static const String _defaultResources[];
};

#endif

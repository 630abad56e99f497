// Movie component: the picture in a GL drawing area, its buttons, frame
// pacing by an Xt timeout, and the sound thread's start and end.
#include "viewers/movie_button.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "glwidget/glwidget.h"
#include "movie/model/track_object.h"
#include "viewers/movie_sound.h"

namespace {
#include "viewers/transport_icons.xpm"

// Height of the button row below the picture.
constexpr int kControlHeight = 50;

// How often a sound that outlasts the picture is looked at.
constexpr unsigned long kReapMs = 20;

// True when the current context's extension list names `name`.
bool hasGlExtension(const char* name) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (list == nullptr) return false;
    size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

}  // namespace

XtActionsRec FwMovieButton::_actions[2] = {
    {const_cast<String>("ActivateSingleClick"), &FwMovieButton::activateSingleClick},
    {const_cast<String>("ActivateDblClick"), &FwMovieButton::activateDblClick},
};
const char FwMovieButton::_ttDraw[] =
    "#override\n <Btn1Down>,<Btn1Up>: ActivateSingleClick() \n <Btn1Up>(2+):        ActivateDblClick()    \n";
XtTranslations FwMovieButton::_tt = nullptr;
const String FwMovieButton::_defaultResources[] = {nullptr};

FwMovieButton::FwMovieButton(const char* name, Widget parent, const char* path)
    : FwComponent(name), fileName_(path != nullptr ? path : "") {
    if (parent == nullptr || path == nullptr || access(path, R_OK) != 0 || !mvIsMovieFile(path)) return;
    setDefaultResources(parent, _defaultResources);
    Arg args[8];
    Cardinal n = 0;
    for (const char* r : {XmNborderWidth, XmNshadowThickness, XmNmarginTop, XmNmarginBottom, XmNmarginLeft,
                          XmNmarginRight, XmNmarginWidth, XmNmarginHeight})
        XtSetArg(args[n], const_cast<String>(r), 0), ++n;
    _w = XmCreateForm(parent, const_cast<char*>(_name.c_str()), args, n);
    installDestroyHandler();
}

FwMovieButton::~FwMovieButton() {
    if (playing_) stop();
    endSound();
    stopTimer();
    if (movie_ != nullptr) mvClose(movie_);
    movie_ = nullptr;
    imageTrack_ = audioTrack_ = nullptr;
    std::free(frameBuffer_);
    frameBuffer_ = nullptr;
    if (_w != nullptr) {
        XtUnmanageChild(_w);
        if (drawingArea_ != nullptr) {
            XtRemoveCallback(drawingArea_, GLwNexposeCallback, exposedCB, this);
            XtRemoveCallback(drawingArea_, GLwNginitCallback, glInitCB, this);
            XtDestroyWidget(drawingArea_);
            drawingArea_ = nullptr;
        }
    }
    // The context belongs to the display, not to a widget: it goes even when
    // the widgets went with their parent, and only when GL was set up.
    if (glContext_ != nullptr) glXDestroyContext(theApplication->display(), static_cast<GLXContext>(glContext_));
    glContext_ = nullptr;
    delete rewindB_;
    delete stopB_;
    delete playB_;
    rewindB_ = stopB_ = playB_ = nullptr;
    if (_w != nullptr && controlRow_ != nullptr) XtDestroyWidget(controlRow_);
    controlRow_ = nullptr;
    removeDestroyHandler();
}

void FwMovieButton::widgetDestroyed() {
    // The form went with its parent: so did the picture and the buttons.
    if (playing_) {
        stopTimer();
        playing_ = 0;
    }
    endSound();
    drawingArea_ = nullptr;
    controlRow_ = nullptr;
    FwComponent::widgetDestroyed();
}

void FwMovieButton::show() {
    if (drawingArea_ == nullptr && !build()) return;
    FwComponent::show();
}

void FwMovieButton::rewind() { stop(); }

bool FwMovieButton::build() {
    if (_w == nullptr) return false;
    if (mvOpenFile(fileName_.c_str(), 0, &movie_) != 0) {
        movie_ = nullptr;
        return false;
    }
    if (mvFindTrackByMedium(movie_, MV_MEDIUM_IMAGE, &imageTrack_) != 0) {
        mvClose(movie_);
        movie_ = nullptr;
        imageTrack_ = nullptr;
        return false;
    }
    width_ = mvGetImageWidth(imageTrack_);
    height_ = mvGetImageHeight(imageTrack_);
    length_ = mvGetTrackLength(imageTrack_);
    frameSize_ = dmImageFrameSize(mvGetParams(imageTrack_));
    // Frames are read as 4-byte pixels whatever the track stores.
    if (width_ > 0 && height_ > 0 && frameSize_ < 4 * static_cast<size_t>(width_) * static_cast<size_t>(height_))
        frameSize_ = 4 * static_cast<size_t>(width_) * static_cast<size_t>(height_);
    frameBuffer_ = static_cast<unsigned char*>(std::malloc(frameSize_ > 0 ? frameSize_ : 1));
    if (frameBuffer_ == nullptr || width_ <= 0 || height_ <= 0 || width_ > 0x7FFF || height_ > 0x7FFF - kControlHeight) {
        std::free(frameBuffer_);
        frameBuffer_ = nullptr;
        mvClose(movie_);
        movie_ = nullptr;
        imageTrack_ = nullptr;
        return false;
    }
    interval_ = FwMovieFrameInterval(mvGetImageRate(imageTrack_), length_);
    const char* compression = mvGetImageCompression(imageTrack_);
    mpeg1Video_ = compression != nullptr && std::strcmp(compression, "MPEG-1 Video") == 0;

    // Xt keeps every table it is given for the life of the application
    // context: the actions are added once to each.
    static std::vector<XtAppContext> withActions;
    XtAppContext app = XtWidgetToApplicationContext(_w);
    if (std::find(withActions.begin(), withActions.end(), app) == withActions.end()) {
        XtAppAddActions(app, _actions, 2);
        withActions.push_back(app);
    }

    Arg args[26];
    Cardinal n = 0;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    for (const char* r : {XmNrightOffset, XmNleftOffset, XmNtopOffset, XmNx, XmNy, XmNmarginTop, XmNmarginBottom,
                          XmNmarginLeft, XmNmarginRight, XmNmarginWidth, XmNmarginHeight, XmNhighlightThickness,
                          XmNshadowThickness, XmNborderWidth, XmNbackground})
        XtSetArg(args[n], const_cast<String>(r), 0), ++n;
    XtSetArg(args[n], XmNwidth, width_), ++n;
    XtSetArg(args[n], XmNheight, height_), ++n;
    XtSetArg(args[n], const_cast<String>(GLwNrgba), True), ++n;
    XtSetArg(args[n], const_cast<String>(GLwNredSize), 1), ++n;
    XtSetArg(args[n], const_cast<String>(GLwNgreenSize), 1), ++n;
    XtSetArg(args[n], const_cast<String>(GLwNblueSize), 1), ++n;
    XtSetArg(args[n], const_cast<String>(GLwNdoublebuffer), False), ++n;
    XtSetArg(args[n], XmNuserData, this), ++n;
    drawingArea_ = GLwCreateMDrawingArea(_w, const_cast<char*>("movieDraw"), args, n);
    XtManageChild(drawingArea_);

    n = 0;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET), ++n;
    XtSetArg(args[n], XmNtopWidget, drawingArea_), ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM), ++n;
    XtSetArg(args[n], XmNheight, kControlHeight), ++n;
    XtSetArg(args[n], XmNwidth, width_), ++n;
    XtSetArg(args[n], XmNorientation, XmHORIZONTAL), ++n;
    XtSetArg(args[n], XmNentryAlignment, XmALIGNMENT_CENTER), ++n;
    XtSetArg(args[n], XmNpacking, XmPACK_COLUMN), ++n;
    controlRow_ = XmCreateRowColumn(_w, const_cast<char*>("ctrlRC"), args, n);
    XtManageChild(controlRow_);

    rewindB_ = new FwIconButton("rewindB", controlRow_, const_cast<char**>(rewind_xpm));
    stopB_ = new FwIconButton("stopB", controlRow_, const_cast<char**>(stop_xpm));
    playB_ = new FwIconButton("playB", controlRow_, const_cast<char**>(play_xpm));
    for (FwIconButton* b : {rewindB_, stopB_, playB_}) b->show();
    XtAddCallback(rewindB_->baseWidget(), XmNactivateCallback, stopMovieCB, this);
    XtAddCallback(stopB_->baseWidget(), XmNactivateCallback, stopMovieCB, this);
    XtAddCallback(playB_->baseWidget(), XmNactivateCallback, startMovieCB, this);

    // The row is the frame's width; a frame narrower than the buttons gets a
    // window as wide as they are, with the picture in its middle at its own
    // size, so that every button can be reached.
    int formWidth = width_;
    XtWidgetGeometry wanted{};
    XtQueryGeometry(controlRow_, nullptr, &wanted);
    const int buttonsWidth = (wanted.request_mode & CWWidth) ? wanted.width + 2 * wanted.border_width : 0;
    if (buttonsWidth > width_) {
        formWidth = buttonsWidth;
        const int left = (formWidth - width_) / 2;
        XtVaSetValues(drawingArea_, XmNleftOffset, left, XmNrightOffset, formWidth - width_ - left, nullptr);
        XtVaSetValues(controlRow_, XmNwidth, static_cast<Dimension>(formWidth), nullptr);
    }
    XtVaSetValues(_w, XmNwidth, static_cast<Dimension>(formWidth), XmNheight,
                  static_cast<Dimension>(height_ + kControlHeight), nullptr);

    if (_tt == nullptr) _tt = XtParseTranslationTable(_ttDraw);
    XtOverrideTranslations(drawingArea_, _tt);

    XtAddCallback(drawingArea_, GLwNexposeCallback, exposedCB, this);
    XtAddCallback(drawingArea_, GLwNginitCallback, glInitCB, this);
    return true;
}

void FwMovieButton::glInit(Widget w) {
    if (glInitialised_) return;
    glInitialised_ = 1;
    XVisualInfo* visual = nullptr;
    XtVaGetValues(w, GLwNvisualInfo, &visual, nullptr);
    Display* display = XtDisplay(w);
    GLXContext ctx = visual != nullptr ? glXCreateContext(display, visual, nullptr, True) : nullptr;
    if (ctx == nullptr) return;  // the picture stays empty; the sound still plays
    glContext_ = ctx;
    glXMakeCurrent(display, XtWindow(w), ctx);
    glViewport(0, 0, width_, height_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width_, 0, height_, -1, 1);
    // The first byte of each pixel is padding, not alpha.
    glDisable(GL_BLEND);
    glFlush();
    glXWaitGL();
    glXMakeCurrent(display, None, nullptr);
    XMapWindow(display, XtWindow(w));
    XFlush(display);
}

void FwMovieButton::drawFrame(int n) {
    if (imageTrack_ == nullptr ||
        __mvT_ReadRGBXImage(imageTrack_, n, static_cast<int64_t>(frameSize_), frameBuffer_) == -1) {
        // The sound thread reads the same movie: it ends before the movie goes.
        endSound();
        if (movie_ != nullptr) mvClose(movie_);
        movie_ = nullptr;
        imageTrack_ = audioTrack_ = nullptr;
        currentFrame_ = length_;
        return;
    }
    size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (glContext_ == nullptr || drawingArea_ == nullptr || !XtIsRealized(drawingArea_) || frameSize_ < pixels * 4)
        return;
    Display* display = XtDisplay(drawingArea_);
    glXMakeCurrent(display, XtWindow(drawingArea_), static_cast<GLXContext>(glContext_));
    glPixelZoom(1.0f, 1.0f);
    glRasterPos2i(0, 0);
    if (hasGlExtension("GL_EXT_abgr")) {
        glDrawPixels(width_, height_, GL_ABGR_EXT, GL_UNSIGNED_BYTE, frameBuffer_);
    } else {
        std::vector<uint32_t> copy(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            uint32_t v;
            std::memcpy(&v, frameBuffer_ + 4 * i, 4);
            copy[i] = __builtin_bswap32(v);
        }
        glDrawPixels(width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, copy.data());
    }
    glFlush();
    glXMakeCurrent(display, None, nullptr);
}

void FwMovieButton::startTimer() {
    stopTimer();
    timer_ = XtAppAddTimeOut(theApplication->appContext(), static_cast<unsigned long>(interval_), intervalCB, this);
}

void FwMovieButton::stopTimer() {
    if (timer_ != 0) XtRemoveTimeOut(timer_);
    timer_ = 0;
}

void FwMovieButton::playFrame() {
    if (currentFrame_ != length_) {
        drawFrame(currentFrame_);
        // A frame that failed closed the movie and left the current frame at
        // the length: the next step ends the play.
        if (imageTrack_ != nullptr) ++currentFrame_;
        startTimer();
        return;
    }
    stopTimer();
    drawFrame(0);
    playing_ = 0;
    // The sound may still be queued: it plays out on its own thread while
    // the event loop goes on, and is joined once it has ended.
    reapSound();
}

void FwMovieButton::play() {
    if (playing_ || _w == nullptr) return;
    endSound();  // what is left of the last play's sound
    playing_ = 1;
    if (audioTrack_ == nullptr && movie_ != nullptr &&
        mvFindTrackByMedium(movie_, MV_MEDIUM_AUDIO, &audioTrack_) != 0)
        audioTrack_ = nullptr;
    currentFrame_ = 0;
    if (audioTrack_ != nullptr && !mute_) {
        sound_.reset(new FwMovieSound(imageTrack_, audioTrack_, mpeg1Video_));
        if (!sound_->start()) sound_.reset();
    }
    playFrame();
}

void FwMovieButton::stop() {
    if (!playing_) {
        endSound();  // sound the picture has outlasted, if any
        return;
    }
    stopTimer();
    drawFrame(0);
    playing_ = 0;
    endSound();
}

// Ends the sound thread now and joins it.
void FwMovieButton::endSound() {
    if (soundReaper_ != 0) XtRemoveTimeOut(soundReaper_);
    soundReaper_ = 0;
    if (sound_ != nullptr) sound_->stop();
    sound_.reset();
}

// Joins the sound thread once it has ended by itself, looking again a
// little later while it still plays.
void FwMovieButton::reapSound() {
    soundReaper_ = 0;
    if (sound_ == nullptr) return;
    if (sound_->finished()) {
        sound_->join();
        sound_.reset();
        return;
    }
    soundReaper_ = XtAppAddTimeOut(theApplication->appContext(), kReapMs, soundReaperCB, this);
}

void FwMovieButton::startMovieCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<FwMovieButton*>(clientData)->play();
}

void FwMovieButton::stopMovieCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<FwMovieButton*>(clientData)->stop();
}

void FwMovieButton::exposedCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<FwMovieButton*>(clientData);
    if (!self->playing_) self->drawFrame(0);
}

void FwMovieButton::glInitCB(Widget w, XtPointer clientData, XtPointer) {
    static_cast<FwMovieButton*>(clientData)->glInit(w);
}

void FwMovieButton::intervalCB(XtPointer clientData, XtIntervalId*) {
    auto* self = static_cast<FwMovieButton*>(clientData);
    self->timer_ = 0;
    self->playFrame();
}

void FwMovieButton::soundReaperCB(XtPointer clientData, XtIntervalId*) {
    static_cast<FwMovieButton*>(clientData)->reapSound();
}

void FwMovieButton::activateSingleClick(Widget w, XEvent*, String*, Cardinal*) {
    XtPointer data = nullptr;
    XtVaGetValues(w, XmNuserData, &data, nullptr);
    auto* self = static_cast<FwMovieButton*>(data);
    if (self == nullptr) return;
    if (self->playing_)
        self->stop();
    else
        self->play();
}

void FwMovieButton::activateDblClick(Widget, XEvent*, String*, Cardinal*) {}

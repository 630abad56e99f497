// The figure window: finds the kind of a figure file, has its content
// built, sizes the window and tears it all down again.
#include <GL/glx.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/scene/scene.h"
#include "viewers/aifc.h"
#include "viewers/movie_button.h"
#include "viewers/viewers.h"

unsigned char OkImgView::_initializedQT = 0;
unsigned char OkImgView::_initializedTrivex = 0;

OkImgView::OkImgView(const char* name) : FwSimpleWindow(name) {}

// Closes with 0, not 1: the object is already being deleted, and 1 would have the manager remove
// and delete it again. A window that was never opened has no content and skips the close.
OkImgView::~OkImgView() {
    if (aifc != nullptr || image != nullptr || movie != nullptr || viewer3D != nullptr) closeView(0);
    print.dispose();
    hotspots.destroy();
}

// Keeps the message in errText and shows nothing itself. Without an argument a missing resource is
// replaced by its own name; with one, the resource's text is the format the argument is put into.
void OkImgView::setError(const char* resource, const char* arg) {
    const char* text = FwGetResource(resource, "OkImgView");
    if (arg == nullptr) {
        errText = text != nullptr ? text : resource;
        return;
    }
    errText = OkStr(arg, OkCheckedFormat(text, "s", "%s"));
}

// Only records what the window is to show; nothing is opened or built until openView. The content
// pointers are set to null without being freed, so a window that has content must be closed before
// it is set up again.
void OkImgView::init(OkImgViewMgr* manager, _BklView* view, unsigned long eid, const char* file,
                     const char* figTitle, int figType, int w, int h, unsigned char inlineFlag,
                     unsigned char glxFlag, _BklExref* link) {
    mgr = manager;
    bklView = view;
    element = eid;
    path = file;
    title = figTitle;
    // A length of 1 or less counts as no title, and the file's path is shown instead.
    if (title.slength <= 1) title = path;
    type = figType;
    offeredWidth = w;
    offeredHeight = h;
    inlineFig = inlineFlag;
    glx = glxFlag;
    xref = link;
    aifc = nullptr;
    image = nullptr;
    movie = nullptr;
    viewer3D = nullptr;
    glReady = 0;
    glxContext = nullptr;
    // -1 means that no hot spot is current: stepping forward from here gives the first one,
    // stepping back the last.
    currentHotspot = -1;
}

// The form is the parent of everything create builds, so it has to exist before openView is
// called.
Widget OkImgView::setUpInterface(Widget parent) {
    grfxForm = XmCreateForm(parent, const_cast<char*>("grfxForm"), nullptr, 0);
    return grfxForm;
}

// Builds the content first and shows the window only if that worked. On false nothing has been
// shown.
bool OkImgView::openView() {
    currentHotspot = -1;
    if (create(grfxForm) == nullptr) return false;
    show();
    if (title.slength > 1 && shell() != nullptr) XtVaSetValues(shell(), XmNtitle, title.data, nullptr);
    // Ties the graphic's right and bottom edges to the form, so that it follows when the window is
    // resized.
    if (image != nullptr && image->graphic != nullptr) {
        _BklGui* gui = BKLinqGraphicGUI(image->graphic);
        if (gui != nullptr && gui->widget != nullptr)
            XtVaSetValues(gui->widget, XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                          nullptr);
    }
    Dimension w = 0, h = 0;
    if (mainWindowWidget() != nullptr) XtVaGetValues(mainWindowWidget(), XmNwidth, &w, XmNheight, &h, nullptr);
    // The size at opening is kept for original(), which returns the window to it.
    openWidth = w;
    openHeight = h;
    return true;
}

Widget OkImgView::create(Widget parent) {
    // A negative type means the caller left the kind open. If the file cannot be opened either,
    // errText holds the reason and no widget is made.
    if (type < 0) {
        type = determineType();
        if (type == kFigUnknown) return nullptr;
    }
    Widget top = nullptr;
    switch (type) {
    case kFigOther:
    case kFigGraphic: top = update(parent); break;
    case kFigRGB: top = updateGl(parent); break;
    case kFigAudio: top = updateAudio(parent); break;
    case kFigMovie: top = updateMovie(parent); break;
    case kFigScene: top = updateTrivex(parent); break;
    default: top = updateNone(parent); break;
    }
    // A figure inside the text must leave something in its place, so it falls back to the
    // unsupported display. A separate window reports the failure instead, through the null result.
    if (top == nullptr && inlineFig) {
        type = kFigUnsupported;
        top = updateNone(parent);
    }
    return top;
}

int OkImgView::determineType() {
    // Only a regular file is read: a pipe in its place would block.
    int fd = OkOpenRegularFile(path.data);
    if (fd < 0) {
        setError("objOpenErr", path.data);
        return kFigUnknown;
    }
    unsigned char word[4];
    size_t got = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until four are there or the
    // file ends or fails.
    while (got < sizeof word) {
        ssize_t n = ::read(fd, word + got, sizeof word - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // All four bytes must be present although only two are compared: a file of just 01 DA 00 is
    // not taken for an image and goes on to the audio probe.
    if (got == sizeof word) {
        if (word[0] == 0x01 && word[1] == 0xDA) return kFigRGB;
        if (word[0] == 0x00 && word[1] == 0x3A) return kFigGraphic;
    }
    OkAifc* probe = new OkAifc;
    const int audio = probe->init(path.data);
    delete probe;
    return audio ? kFigAudio : kFigOther;
}

// Gives the drawing area the full picture size and the area around it a size that fits the screen.
// For a 100 by 80 graphic without hot spots the width is raised to 200, and 20 + 7 is added each
// way, which gives 227 by 107.
void OkImgView::setViewSz() {
    if (displayArea == nullptr || displayArea->baseWidget() == nullptr || image == nullptr) return;
    Screen* screen = XtScreen(displayArea->baseWidget());
    const int screenW = WidthOfScreen(screen), screenH = HeightOfScreen(screen);
    // A picture that reports no size is treated as 500 by 400.
    int imgW = image->width != 0 ? image->width : 500;
    int imgH = image->height != 0 ? image->height : 400;
    if (displayArea->glDoc != nullptr)
        XtVaSetValues(displayArea->glDoc, XmNwidth, static_cast<Dimension>(imgW), XmNheight,
                      static_cast<Dimension>(imgH), nullptr);
    if (inlineFig) return;
    int w = imgW < screenW / 2 ? imgW : screenW / 2;
    if (ctlrc != nullptr) {
        const int least = hotspots.length() > 0 ? 530 : 200;
        if (w < least) w = least;
    }
    // A window taller than the screen gets the screen's height - 10: the
    // whole window, with the label above the picture and the row of
    // buttons below it, so that Print and Close stay on the screen.
    const int frame = (image->graphic != nullptr ? 20 : 0) + 7;
    int rows = 0;
    for (Widget row : {ctlrc, msgLabel}) {
        if (row == nullptr || !XtIsManaged(row)) continue;
        // A row may not have its final height yet, so the height it asks for is used when that is
        // larger than the present one. The border counts twice, for top and bottom.
        XtWidgetGeometry wanted{};
        XtQueryGeometry(row, nullptr, &wanted);
        Dimension height = 0, border = 0;
        XtVaGetValues(row, XmNheight, &height, XmNborderWidth, &border, nullptr);
        rows += ((wanted.request_mode & CWHeight) && wanted.height > height ? wanted.height : height) + 2 * border;
    }
    int h = imgH;
    // With a screen of 1024, a graphic 1000 high and rows of 80, 1000 + 27 + 80 is too much, so h
    // becomes 1024 - 10 - 27 - 80 = 907. The frame is added again below, and the whole comes to
    // 1014.
    if (h + frame + rows > screenH) h = screenH - 10 - frame - rows;
    // Rows that use up the whole screen would leave zero or less, which is no valid widget height.
    if (h < 1) h = 1;
    if (image->graphic != nullptr) {
        w += 20;
        h += 20;
    }
    Widget target = image->graphic != nullptr ? displayArea->baseWidget() : displayArea->imgScrolledW;
    if (target != nullptr)
        XtVaSetValues(target, XmNwidth, static_cast<Dimension>(w + 7), XmNheight, static_cast<Dimension>(h + 7),
                      nullptr);
}

// Limits the area to w by h but never makes it larger than the picture plus 7. For a 300 by 200
// picture, setSz(250, 0) gives 250 by 207.
void OkImgView::setSz(int w, int h) {
    if (displayArea == nullptr || displayArea->baseWidget() == nullptr || image == nullptr) return;
    const int imgW = image->width + 7, imgH = image->height + 7;
    // A size of 0 or less (no "objDefHeight", or one of 0) sets no limit:
    // the picture is not shrunk to nothing.
    const int sw = w > 0 && w < imgW ? w : imgW, sh = h > 0 && h < imgH ? h : imgH;
    XtVaSetValues(displayArea->baseWidget(), XmNwidth, static_cast<Dimension>(sw > 0 ? sw : 1), XmNheight,
                  static_cast<Dimension>(sh > 0 ? sh : 1), nullptr);
}

// Applies to engine graphics only: the window goes back to its size at opening and the zoom is
// reset.
void OkImgView::original() {
    if (image == nullptr || image->graphic == nullptr) return;
    if (mainWindowWidget() != nullptr)
        XtVaSetValues(mainWindowWidget(), XmNwidth, openWidth, XmNheight, openHeight, nullptr);
    BKLgraphicZoomReset(image->graphic);
}

// Takes down whichever content there is. Each pointer is cleared as its object goes, so a second
// call finds nothing left to free. With remove set, the window object itself goes too, and the
// caller must not touch it afterwards.
void OkImgView::closeView(unsigned char remove) {
    // No dialog outlives the window it prints.
    print.cancel();
    if (aifc != nullptr) {
        aifc->stop();
        delete rewindB;
        delete playB;
        delete stopB;
        rewindB = playB = stopB = nullptr;
        delete aifc;
        aifc = nullptr;
    }
    if (movie != nullptr) {
        delete movie;
        movie = nullptr;
    }
    // The animation is stopped and the scene taken out of the viewer before the viewer is deleted.
    if (viewer3D != nullptr) {
        if (viewer3D->isAnimating()) viewer3D->stopAnimating();
        viewer3D->setSceneGraph(nullptr);
        delete viewer3D;
        viewer3D = nullptr;
    }
    if (image != nullptr) {
        if (displayArea != nullptr && displayArea->baseWidget() != nullptr)
            XtUnmanageChild(displayArea->baseWidget());
        // The drawing area may outlive this window until the end of the
        // event dispatch: it calls nothing of it, made a context or not.
        if (displayArea != nullptr && displayArea->glDoc != nullptr) {
            // Xt removes a callback only when both the procedure and the client data match, so
            // this has to be the same pointer that was registered.
            XtRemoveCallback(displayArea->glDoc, "exposeCallback", glxExposeCB, this);
            XtRemoveCallback(displayArea->glDoc, "ginitCallback", glxInitCB, this);
        }
        if (glxContext != nullptr) {
            glXDestroyContext(theApplication->display(), static_cast<GLXContext>(glxContext));
            glxContext = nullptr;
            glReady = 0;
            if (displayArea != nullptr) displayArea->closeGlDoc();
        }
        if (displayArea != nullptr) displayArea->closeImgDoc();
        image->close();
        delete image;
        image = nullptr;
        // Counts down with an unsigned index: the test comes before the decrement takes effect, so
        // three entries are visited as 2, 1, 0 and an empty list not at all.
        for (unsigned i = hotspots.length(); i-- > 0;) hotspots[i]->destroy();
        hotspots.remove(0, hotspots.length());
    }
    if (displayArea != nullptr) {
        delete displayArea;
        displayArea = nullptr;
    }
    // Destroying the form destroys the widgets inside it, so the pointers to the rows and buttons
    // are cleared with it. An inline figure's form is left alone.
    if (!inlineFig && grfxForm != nullptr) {
        XtUnmanageChild(grfxForm);
        XtDestroyWidget(grfxForm);
        grfxForm = nullptr;
        ctlrc = buttonRow = highlightrc = nextButton = prevButton = msgLabel = nullptr;
        printButton = closeButton = nullptr;
    }
    // Has to stay the last statement, since no member may be used once the manager has deleted the
    // object.
    if (remove && mgr != nullptr) mgr->removeImg(this);  // deletes this window
}

// A null book closes the figure whatever it belongs to; otherwise only a figure whose view shows
// that book is closed.
void OkImgView::closeBook(_BklBook* book) {
    if (book == nullptr || (bklView != nullptr && BKLinqBook(bklView) == book)) closeView(1);
}

void OkImgView::handleWmDeleteMessage() { quitCB(nullptr, this, nullptr); }
void OkImgView::handleWmQuitMessage() { quitCB(nullptr, this, nullptr); }

// Also serves the window manager's delete and quit messages, so all of these end in the same
// closeView(1).
void OkImgView::quitCB(Widget, XtPointer clientData, XtPointer) {
    if (clientData != nullptr) static_cast<OkImgView*>(clientData)->closeView(1);
}

void OkImgView::originalCB(Widget, XtPointer clientData, XtPointer) {
    if (clientData != nullptr) static_cast<OkImgView*>(clientData)->original();
}

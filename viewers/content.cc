// Figure content by medium: engine graphics, raster images, audio clips,
// movies, 3-D scenes and the label of an unsupported medium.
#include <Xm/BulletinB.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>

#include "movie/movie.h"
#include "platform/scene/scene.h"
#include "viewers/aifc.h"
#include "viewers/movie_button.h"
#include "viewers/viewers.h"

namespace {
#include "viewers/transport_icons.xpm"

// Xt keeps clientData as a raw pointer, so the object passed here must stay alive for as long as
// the button can be pressed.
Widget button(const char* name, Widget parent, XtCallbackProc callback, XtPointer clientData) {
    Widget b = XmCreatePushButton(parent, const_cast<char*>(name), nullptr, 0);
    XtAddCallback(b, XmNactivateCallback, callback, clientData);
    XtManageChild(b);
    return b;
}

// A horizontal row of centred entries packed in columns.
Widget row(const char* name, Widget parent) {
    // Comes back unmanaged, so a caller can set the form attachments before the row first takes
    // part in layout.
    return XtVaCreateWidget(name, xmRowColumnWidgetClass, parent, XmNorientation, XmHORIZONTAL, XmNentryAlignment,
                            XmALIGNMENT_CENTER, XmNpacking, XmPACK_COLUMN, nullptr);
}

}  // namespace

// Shared by update and updateGl. From top to bottom a figure window holds the label (not for
// kFigRGB), the display area and the control row. An inline figure gets the display area alone, so
// buttonRow is not made here and callers add buttons only when inlineFig is false.
Widget OkImgView::createGrfxWnd(Widget parent) {
    if (type != kFigRGB && !inlineFig) {
        msgLabel = XtVaCreateManagedWidget("help", xmLabelWidgetClass, parent, XmNtopAttachment, XmATTACH_FORM,
                                           XmNleftAttachment, XmATTACH_FORM, nullptr);
    }
    displayArea = new OkDocDisplayArea(parent, 1, "displayArea");
    if (displayArea->baseWidget() != nullptr) {
        if (type == kFigRGB)
            XtManageChild(displayArea->imgScrolledW);
        else if (msgLabel != nullptr)
            displayArea->setTopAttachment(msgLabel);
        displayArea->show();
    }
    if (!inlineFig) {
        ctlrc = row("ctlrc", parent);
        XtVaSetValues(ctlrc, XmNleftAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
        XtManageChild(ctlrc);
        // The row must exist before it can be named as an attachment; the display area then ends
        // where the row begins.
        displayArea->setBottomAttachment(ctlrc);
        buttonRow = row("grfxrc", ctlrc);
        XtManageChild(buttonRow);
    }
    return displayArea->baseWidget();
}

// Returns null after setError when the display area has no widget or the engine cannot make the
// graphic; the buttons are added only once both have succeeded.
Widget OkImgView::update(Widget parent) {
    image = new OkImage;
    createGrfxWnd(parent);
    if (displayArea->baseWidget() == nullptr) {
        setError("objDispErr", path.data);
        return nullptr;
    }
    _BklGui gui = {theApplication->display(), theApplication->appContext(), displayArea->baseWidget()};
    // The context of the view's own book comes first. Without a view, or when the view has no
    // book, the manager's context is used, and with no manager either createGID receives null.
    _BklBook* book = bklView != nullptr ? BKLinqBook(bklView) : nullptr;
    _BklContext* ctx = book != nullptr ? BKLinqContext(book) : (mgr != nullptr ? mgr->context : nullptr);
    if (!image->createGID(ctx, &gui, path.data, type == kFigGraphic ? 1 : 0)) {
        setError("objDispErr", path.data);
        return nullptr;
    }
    if (!inlineFig) {
        loadHotSpots();
        button("original", buttonRow, originalCB, this);
        printButton = button("print", buttonRow, printCB, this);
        closeButton = button("close", buttonRow, quitCB, this);
    }
    setViewSz();
    BKLmapGraphic(image->graphic);
    return displayArea->baseWidget();
}

Widget OkImgView::updateGl(Widget parent) {
    image = new OkImage;
    // Tested before any widget is made, so a figure that cannot be shown leaves nothing in the
    // parent. Without glx the file is not even read.
    if (!glx || !image->read(path.data)) {
        setError("objNoRGBErr", nullptr);
        return nullptr;
    }
    createGrfxWnd(parent);
    if (displayArea->baseWidget() == nullptr) {
        setError("objDispErr", path.data);
        return nullptr;
    }
    displayArea->buildGlDoc(glx);
    if (!inlineFig) {
        loadHotSpots();
        printButton = button("print", buttonRow, printCB, this);
        closeButton = button("close", buttonRow, quitCB, this);
    }
    setViewSz();
    if (displayArea->glDoc != nullptr) {
        // Both callbacks go on before the widget is managed: under a realized parent, managing
        // realizes it, and a ginit callback added later would miss that moment.
        XtAddCallback(displayArea->glDoc, "ginitCallback", glxInitCB, this);
        XtAddCallback(displayArea->glDoc, "exposeCallback", glxExposeCB, this);
        XtManageChild(displayArea->glDoc);
    }
    if (inlineFig) setSz(offeredWidth, offeredHeight);
    return displayArea->baseWidget();
}

Widget OkImgView::updateAudio(Widget parent) {
    aifc = new OkAifc;
    // init decides whether the figure counts as audio and does not start the clip; sound begins
    // only with the play button.
    if (!aifc->init(path.data)) {
        setError("objUnsupportedErr", "Audio");
        return nullptr;
    }
    buttonRow = row("audrc", parent);
    XtVaSetValues(buttonRow, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                  XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    XtManageChild(buttonRow);
    rewindB = new FwIconButton("rewindB", buttonRow, const_cast<char**>(rewind_xpm));
    stopB = new FwIconButton("stopB", buttonRow, const_cast<char**>(stop_xpm));
    playB = new FwIconButton("playB", buttonRow, const_cast<char**>(play_xpm));
    for (FwIconButton* b : {rewindB, stopB, playB}) b->show();
    // The row is as large as its buttons want: in the text, where nothing
    // else sizes the form around it, it would stay as small as it was made.
    XtWidgetGeometry wanted{};
    XtQueryGeometry(buttonRow, nullptr, &wanted);
    // A size field means something only when its bit is set. If just CWWidth came back, height
    // would still be 0 from the initializer, so the size is applied only when both bits are
    // present.
    if ((wanted.request_mode & (CWWidth | CWHeight)) == (CWWidth | CWHeight))
        XtVaSetValues(buttonRow, XmNwidth, wanted.width, XmNheight, wanted.height, nullptr);
    // Rewind and stop share one callback because play always starts at the first frame, so
    // stopping is all that rewinding takes.
    XtAddCallback(rewindB->baseWidget(), XmNactivateCallback, stopAudioCB, this);
    XtAddCallback(stopB->baseWidget(), XmNactivateCallback, stopAudioCB, this);
    XtAddCallback(playB->baseWidget(), XmNactivateCallback, startAudioCB, this);
    return buttonRow;
}

Widget OkImgView::updateMovie(Widget parent) {
    if (!glx) {
        setError("objNoRGBErr", nullptr);
        return nullptr;
    }
    if (!_initializedQT) {
        // Set before the call, whose outcome is not looked at, so later movies do not initialize
        // again.
        _initializedQT = 1;
        mvInitQuickTime();
    }
    movie = new FwMovieButton("movie", parent, path.data);
    if (movie->baseWidget() == nullptr) {
        delete movie;
        // Cleared after the delete so that no dangling pointer stays in the object.
        movie = nullptr;
        setError("objUnsupportedErr", "Movie");
        return nullptr;
    }
    movie->show();
    return movie->baseWidget();
}

// Returns the board in every case. When the scene cannot be opened or read, or holds no nodes, the
// board stays empty and viewer3D is null.
Widget OkImgView::updateTrivex(Widget parent) {
    Widget board = XtVaCreateManagedWidget("bulletin3D", xmBulletinBoardWidgetClass, parent, XmNwidth, 495,
                                           XmNheight, 358, XmNmarginWidth, 0, XmNmarginHeight, 0,
                                           XmNshadowThickness, 0, nullptr);
    Widget form3D = XtVaCreateManagedWidget("form3D", xmFormWidgetClass, board, XmNwidth, 495, XmNheight, 358,
                                            nullptr);
    if (!_initializedTrivex) {
        _initializedTrivex = 1;
        // SoXt has to be initialized before the first viewer or scene node is created.
        SoXt::init(theApplication->baseWidget());
    }
    viewer3D = new SoXtExaminerViewer(form3D, nullptr, TRUE, SoXtExaminerViewer::BUILD_ALL,
                                      SoXtExaminerViewer::BROWSER);
    SoInput in;
    bool shown = false;
    if (in.openFile(path.data, FALSE)) {
        SoSeparator* root = new SoSeparator;
        // Nodes start with a count of 0. This reference keeps root alive while it is filled; the
        // unref below leaves it to the viewer, or destroys it with its children if no viewer took
        // it.
        root->ref();
        bool failed = false;
        for (;;) {
            SoNode* node = nullptr;
            if (!SoDB::read(&in, node)) {
                failed = true;
                break;
            }
            // A successful read that yields no node marks the end of the file. A file with two
            // top-level nodes therefore takes three reads.
            if (node == nullptr) break;
            root->addChild(node);
        }
        if (!failed && root->getNumChildren() > 0) {
            in.closeFile();
            viewer3D->setSceneGraph(root);
            viewer3D->show();
            SoXt::show(form3D);
            shown = true;
        }
        root->unref();
    }
    if (!shown) {
        in.closeFile();
        delete viewer3D;
        viewer3D = nullptr;
    }
    return board;
}

Widget OkImgView::updateNone(Widget parent) {
    const char* text = FwGetResource("objUnsupMediaErr", "OkImgView");
    // The text is passed as the widget's name, because a Motif label without a labelString
    // displays its name. If the resource is not found, the key itself is shown.
    msgLabel = XtVaCreateManagedWidget(text != nullptr ? text : "objUnsupMediaErr", xmLabelWidgetClass, parent,
                                       XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    return msgLabel;
}

// While a clip is playing, from this figure or another, play does nothing, so the press has no
// effect.
void OkImgView::startAudioCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkImgView*>(clientData);
    if (self != nullptr && self->aifc != nullptr) self->aifc->play();
}

// Ends only this figure's clip and returns after the player thread has finished; pressed when
// idle, it merely closes.
void OkImgView::stopAudioCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkImgView*>(clientData);
    if (self != nullptr && self->aifc != nullptr) self->aifc->stop();
}

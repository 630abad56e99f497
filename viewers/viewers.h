// Figure viewers: the figure manager that the document engine calls for
// figure links and custom in-line objects, the figure windows with their
// content (engine graphics with hot spots, RGB raster images drawn with GL,
// audio clips, movies, 3-D scenes), and the hot-spot files.
//
// Everything runs on the server's event-loop thread.
//
// Ownership.  The view manager owns the figure manager (OkImgMgr), which
// it makes through theDocHost.makeFigures (docwindows/doc_host.h); the
// server puts OkImgMgr::make there at start-up.  The
// manager lists the separate figure windows it opened; a window leaves the
// list and is deleted through OkImgViewMgr::removeImg, which its
// closeView(1) calls.  In-line figures are owned by the engine through the
// in-line create and destroy handlers.
//
// Figure files of a book live in <collection>/books/<book>/figures/.  A
// figure name taken from book content is refused when it is absolute, has
// a ".." component or makes a path longer than 1023 bytes; it is then
// reported as a missing file would be.
//
// Messages are resources of the class "OkImgView" (objFnameErr is one of
// the application class); formats are checked before use and a missing one
// shows its bare argument.
#ifndef VIEWERS_VIEWERS_H
#define VIEWERS_VIEWERS_H

#include <X11/Intrinsic.h>
#include <stdint.h>

#include "okds/okds.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"

#include "docwindows/doc_host.h"
#include "docwindows/print_job.h"

struct _pixImage;

class OkAifc;
class FwMovieButton;
class SoXtExaminerViewer;
class OkImgView;
class OkHotspot;

// Figure types.
enum {
    kFigUnknown = -1,    // find out from the file
    kFigOther = 0,       // no recognised kind: handed to the engine
    kFigGraphic = 1,     // engine graphic
    kFigRGB = 2,         // RGB raster image
    kFigAudio = 3,
    kFigMovie = 4,
    kFigScene = 5,       // 3-D scene
    kFigErrMsg = 6,      // in-line error-message label
    kFigUnsupported = 7
};

// Size of the buffer of a figure path, NUL included.
enum { kFigurePathSize = 1024 };

// Builds "<dbase>/books/<book>/figures/<file>" into out (kFigurePathSize
// bytes).  False, with out empty, when file is empty or absolute, has a
// ".." component, or the path does not fit.
bool OkFigurePath(const char* dbase, const char* book, const char* file, char* out);

// ---------------------------------------------------------------------------
// Figure manager
// ---------------------------------------------------------------------------

class OkImgViewMgr : public OkFigureWindows {
public:
    // Registers the scripts "onx-raster", "onx-vector", "xel-audio",
    // "xel-custom" and the custom in-line handlers with the context.
    explicit OkImgViewMgr(_BklContext* context);
    // Empties the window list without deleting the windows.
    ~OkImgViewMgr() override;

    virtual void processHotElement(_BklView* view, char* text);
    virtual void createHelpLabel(_BklView* view, _BklGui* parent, _BklGui* out);
    virtual const char* className() { return "OkImgViewMgr"; }

    // A figure link: opens the "filename" of the attribute text (a warning
    // dialog on failure).  The new window, or null when none was made (an
    // open window of the same file is raised instead).
    OkImgView* showGraphic(_BklView* view, _BklExref* xref, unsigned long eid, char* attrText, int type);
    OkImgView* createObj(_BklView* view, _BklExref* xref, unsigned long eid, const char* path,
                         const char* title, int type);
    OkImgView* findImg(const char* path);
    OkImgView* findImg(_BklGraphic* graphic);
    // Unlists a separate window, tells the engine to forget its link and
    // deletes it; an in-line window is deleted at once.
    void removeImg(OkImgView* view);
    void processHotSpot(_BklGraphic* graphic, int x, int y);
    // Closes the separate windows of the book (null: all), last first.
    void closeBook(_BklBook* book) override;

    // Engine handlers (client data: the manager).
    static void* grfxView(_BklView*, void*, _BklExref*, unsigned long, char*);
    static void* vectorView(_BklView*, void*, _BklExref*, unsigned long, char*);
    static void* audioView(_BklView*, void*, _BklExref*, unsigned long, char*);
    static void* mediaView(_BklView*, void*, _BklExref*, unsigned long, char*);
    static int grfxRefresh(_BklView*, void*, _BklExref*, unsigned long);
    static int grfxDestroy(_BklView*, void*, _BklExref*, unsigned long);
    static int grfxHot(_BklGraphic*, void*, int, int);
    static void* cr(_BklView* view, void* clientData, char* attrText, _BklGui* parent, int width,
                    _BklGui* out, void** object);
    static int ds(_BklView* view, void* clientData, _BklGui* gui, void* object);

    OkImgViewArray imgViews;
    unsigned char glx = 0;
    _BklContext* context = nullptr;

protected:
    // The warning dialog over the view's widget.
    void warn(_BklView* view, const char* text);
};

class OkImgMgr : public OkImgViewMgr {
public:
    // In a restricted instance figure links show nothing.
    explicit OkImgMgr(_BklContext* context);
    ~OkImgMgr() override;
    // The figure viewers the view manager makes (theDocHost.makeFigures).
    static OkFigureWindows* make(_BklContext* context);
    void processHotElement(_BklView* view, char* text) override;
    // In-line "XELERRMSG": the user text of the help window's request, as
    // a read-only text in the parent.
    void createHelpLabel(_BklView* view, _BklGui* parent, _BklGui* out) override;
    static void* noView(_BklView*, void*, _BklExref*, unsigned long, char*);
};

// ---------------------------------------------------------------------------
// Picture side of a figure window
// ---------------------------------------------------------------------------

class OkImage {
public:
    OkImage();
    virtual ~OkImage();
    virtual const char* className() { return "OkImage"; }
    // Reads a raster image file and packs it: 1, or 0 when the file is not
    // a regular file holding a raster image, is larger than 8192 x 8192
    // pixels, declares rows that the file does not hold, or memory runs out.
    virtual int read(const char* path);
    virtual void close();
    // Loads an engine graphic: 1, or 0 when the engine cannot make or load it.
    int createGID(_BklContext* context, _BklGui* gui, const char* path, int vector);

    // Packing of one row of 16-bit channel samples into R, G, B, A bytes:
    // one-byte channels (bpc 1) keep the low byte, two-byte ones the high.
    static void rgbatocpack(const uint16_t* r, const uint16_t* g, const uint16_t* b, const uint16_t* a,
                            unsigned char* out, unsigned n, int bpc);
    static void rgbtocpack(const uint16_t* r, const uint16_t* g, const uint16_t* b, unsigned char* out,
                           unsigned n, int bpc);
    static void bwtocpack(const uint16_t* grey, unsigned char* out, unsigned n, int bpc);
    // True when every row of the open image lies inside a file of fileSize
    // bytes (verbatim data of the declared size; run-length rows behind both
    // tables and within the file).
    static bool rowsWithinFile(const _pixImage* pix, uint64_t fileSize);

    _BklGraphic* graphic = nullptr;
    unsigned char* pixels = nullptr;  // width x height x 4 bytes, R G B A, bottom row first
    uint16_t width = 0;
    uint16_t height = 0;
    size_t pixelBytes = 0;
};

class OkDocDisplayArea : public FwComponent {
public:
    // kind 1: the image area of figure windows (an unmanaged scrolled
    // window); kind 0: a document area with its own scroll bar.
    OkDocDisplayArea(Widget parent, int kind, const char* name);
    ~OkDocDisplayArea() override;
    const char* className() const override { return "OkDocDisplayArea"; }
    void setTopAttachment(Widget w);
    void setTopAttachment();
    void setBottomAttachment(Widget w);
    // With GLX: the GL drawing area "glDoc" in the scrolled window.
    void buildGlDoc(unsigned char glx);
    void closeGlDoc();
    void closeImgDoc();

    Widget glDoc = nullptr;
    Widget imgScrolledW = nullptr;
    Widget sgmlDoc = nullptr;
    Widget vertical_scroll_bar = nullptr;
};

// ---------------------------------------------------------------------------
// Hot spots
// ---------------------------------------------------------------------------

class OkHotspot {
public:
    // Parses one line of a hot-spot file: x1, y1, x2, y2, name, target
    // separated by runs of commas, blanks and tabs.
    explicit OkHotspot(const char* line);
    virtual ~OkHotspot();
    virtual const char* className() { return "OkHotspot"; }
    // x2 - x1 and y2 - y1.  The corners may be anywhere in int (the parser
    // clamps huge numbers to its ends), so the difference is worked out in
    // 64 bits and clamped to int; x1 + width() then stays in int too.
    int width() const { return span(x1, x2); }
    int height() const { return span(y1, y2); }
    bool isHotSpot(int x, int y) const { return x1 <= x && x <= x2 && y1 <= y && y <= y2; }
    void destroy() { delete this; }

    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int kind = -1;  // -1 none, 0 open a figure, 1 element match, 2 query
    OkStr name;
    OkStr target;

private:
    static int span(int from, int to) {
        const int64_t d = static_cast<int64_t>(to) - from;
        return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : static_cast<int>(d);
    }
};

// Appends one hot spot per line of text (NUL-terminated) that is neither
// empty nor a comment.
void OkParseHotspots(const char* text, OkHotspotArray& out);

// ---------------------------------------------------------------------------
// Figure window
// ---------------------------------------------------------------------------

class OkImgView : public FwSimpleWindow {
public:
    explicit OkImgView(const char* name);
    ~OkImgView() override;
    const char* className() const override { return "OkImgView"; }

    void init(OkImgViewMgr* mgr, _BklView* view, unsigned long eid, const char* path, const char* title,
              int type, int width, int height, unsigned char inlineFlag, unsigned char glxFlag,
              _BklExref* xref);
    // Builds the content and shows the window; false (error text set) when
    // the content cannot be built.
    bool openView();
    Widget create(Widget parent);
    int determineType();
    Widget update(Widget parent);
    Widget updateGl(Widget parent);
    Widget updateAudio(Widget parent);
    Widget updateMovie(Widget parent);
    Widget updateTrivex(Widget parent);
    Widget updateNone(Widget parent);
    Widget createGrfxWnd(Widget parent);
    void setViewSz();
    void setSz(int w, int h);
    void original();
    // Tears the content down; with remove the manager deletes the window.
    void closeView(unsigned char remove);
    void closeBook(_BklBook* book);

    OkHotspot* hotSpot(int index);
    int isHotSpot(int x, int y);
    void doHighlight(unsigned char forward);
    void loadHotSpots();
    void glxInit(Widget w);
    void drawGl();

    static void quitCB(Widget, XtPointer, XtPointer);
    static void originalCB(Widget, XtPointer, XtPointer);
    static void startAudioCB(Widget, XtPointer, XtPointer);
    static void stopAudioCB(Widget, XtPointer, XtPointer);
    static void highlightNextCB(Widget, XtPointer, XtPointer);
    static void highlightPrevCB(Widget, XtPointer, XtPointer);
    static void glxInitCB(Widget, XtPointer, XtPointer);
    static void glxExposeCB(Widget, XtPointer, XtPointer);
    // "print": the dialog that prints the figure to a printer or a command.
    static void printCB(Widget, XtPointer, XtPointer);

    unsigned char glx = 0;
    unsigned char endMsgShown = 0;
    unsigned char inlineFig = 0;
    _BklView* bklView = nullptr;
    unsigned long element = 0;
    _BklExref* xref = nullptr;
    OkStr path;
    OkStr title;
    OkStr errText;
    OkImgViewMgr* mgr = nullptr;
    OkAifc* aifc = nullptr;
    OkImage* image = nullptr;
    FwMovieButton* movie = nullptr;
    SoXtExaminerViewer* viewer3D = nullptr;
    int type = kFigUnknown;
    uint16_t openWidth = 0, openHeight = 0;
    int offeredWidth = 0, offeredHeight = 0;
    Widget grfxForm = nullptr;
    Widget ctlrc = nullptr;
    Widget buttonRow = nullptr;
    Widget highlightrc = nullptr;
    Widget nextButton = nullptr, prevButton = nullptr;
    Widget msgLabel = nullptr;
    Widget printButton = nullptr, closeButton = nullptr;
    OkDocDisplayArea* displayArea = nullptr;
    FwIconButton* rewindB = nullptr;
    FwIconButton* stopB = nullptr;
    FwIconButton* playB = nullptr;
    OkHotspotArray hotspots;
    int currentHotspot = -1;
    unsigned char glReady = 0;
    OkWindowPrint print;  // the print dialog and its job while a print is pending
    void* glxContext = nullptr;  // GLXContext

    static unsigned char _initializedQT;
    static unsigned char _initializedTrivex;

protected:
    Widget setUpInterface(Widget parent) override;
    void handleWmDeleteMessage() override;
    void handleWmQuitMessage() override;

private:
    void setError(const char* resource, const char* arg);
};

#endif

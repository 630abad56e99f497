// The figure manager: engine scripts of figure links, custom in-line
// objects, the list of figure windows and the closing of a book's figures.
#include <GL/glx.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Text.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "docwindows/doc_host.h"
#include "docwindows/docwindows.h"
#include "viewers/viewers.h"

namespace {

// Attribute values are read into buffers of this size.
constexpr int kAttrSize = 255;

// The value of one attribute of a link, empty when absent.  Returns false
// when the value does not fit the buffer (it is then cut).
bool attribute(_BklContext* ctx, const char* attrText, const char* name, char (&buf)[kAttrSize]) {
    // Terminated up front, so an attribute that is absent reads as empty text.
    buf[0] = '\0';
    int n = BKLparseAttribute(ctx, attrText, name, buf, kAttrSize);
    // The buffer holds 254 characters and the end mark. A count of 254 may be a full value or a
    // cut one, so both are reported as not fitting; the longest value accepted has 253 characters.
    return n < kAttrSize - 1;
}

// A resource of the class "OkImgView" used as a format with one text.
OkStr formatted(const char* resource, const char* arg) {
    const char* format = OkCheckedFormat(FwGetResource(resource, "OkImgView"), "s", "%s");
    return OkStr(arg != nullptr ? arg : "", format);
}

Widget viewWidget(_BklView* view) {
    // A missing view, or one without a GUI, gives null, which warn passes on as the dialog's
    // widget.
    _BklGui* gui = view != nullptr ? BKLinqViewGUI(view) : nullptr;
    return gui != nullptr ? gui->widget : nullptr;
}

// A label in the parent whose name is the text, so that it shows it.
void labelIn(_BklGui* parent, _BklGui* out, void** object, const char* text) {
    // No label string is set, and Motif then shows the widget's name. Clearing the object below
    // lets ds destroy this widget without trying to close a figure.
    Widget label = XmCreateLabel(parent->widget, const_cast<char*>(text), nullptr, 0);
    if (out != nullptr) out->widget = label;
    if (object != nullptr) *object = nullptr;
}

// Figure path of a file named by a book element.
bool bookFigurePath(_BklView* view, const char* file, char* out) {
    _BklBook* book = view != nullptr ? BKLinqBook(view) : nullptr;
    if (book == nullptr) {
        // Callers pick the name for their error text by testing whether the path is empty, so
        // failing for want of a book has to leave it empty too.
        out[0] = '\0';
        return false;
    }
    return OkFigurePath(BKLinqBookDbase(book), BKLinqBookName(book), file, out);
}

}  // namespace

// ---------------------------------------------------------------------------

OkImgViewMgr::OkImgViewMgr(_BklContext* ctx) : context(ctx) {
    int errorBase = 0, eventBase = 0;
    // Without an application there is no display to ask, and the flag stays 0; cr then refuses the
    // types that need GL.
    glx = theApplication != nullptr && glXQueryExtension(theApplication->display(), &errorBase, &eventBase) ? 1 : 0;
    // The last argument comes back to the view handlers as the manager. Refresh and destroy
    // handlers get the figure that the view handler returned instead.
    BKLaddScript(ctx, "onx-raster", grfxView, grfxRefresh, grfxDestroy, this);
    BKLaddScript(ctx, "onx-vector", vectorView, grfxRefresh, grfxDestroy, this);
    BKLaddScript(ctx, "xel-audio", audioView, nullptr, nullptr, this);
    BKLaddCustomInlineScript(ctx, cr, nullptr, ds, this);
    BKLaddScript(ctx, "xel-custom", mediaView, grfxRefresh, grfxDestroy, this);
}

OkImgViewMgr::~OkImgViewMgr() {
    imgViews.remove(0, imgViews.length());
}

void OkImgViewMgr::processHotElement(_BklView*, char*) {}
// Called by cr for an error message object. No widget is made here; OkImgMgr has the version that
// builds the text.
void OkImgViewMgr::createHelpLabel(_BklView*, _BklGui*, _BklGui*) {}

void OkImgViewMgr::warn(_BklView* view, const char* text) {
    getTheWarningDialog()->post(text, nullptr, nullptr, nullptr, nullptr, viewWidget(view));
}

OkImgView* OkImgViewMgr::showGraphic(_BklView* view, _BklExref* xref, unsigned long eid, char* attrText,
                                     int type) {
    // Without a view or its book, the context the manager was made with parses the attributes.
    _BklContext* ctx = view != nullptr && BKLinqBook(view) != nullptr ? BKLinqContext(BKLinqBook(view)) : context;
    char file[kAttrSize], title[kAttrSize];
    const bool fileFits = attribute(ctx, attrText, "filename", file);
    if (file[0] == '\0') {
        warn(view, "objFnameErr");
        return nullptr;
    }
    attribute(ctx, attrText, "title", title);
    // Both buffers have the same size, so the copy fits.
    if (title[0] == '\0') std::strcpy(title, file);
    // Empty until the path rule fills it: a name that does not fit skips it.
    char path[kFigurePathSize] = "";
    // The message names the resolved path when there is one and otherwise the name as written:
    // "gone.vg" is reported with its directory, "../Fig.sgm" just so. F_OK asks only whether the
    // file exists, while cr asks for R_OK.
    if (!fileFits || !bookFigurePath(view, file, path) || access(path, F_OK) != 0) {
        warn(view, formatted("objDispErr", path[0] != '\0' ? path : file).data);
        return nullptr;
    }
    return createObj(view, xref, eid, path, title, type);
}

OkImgView* OkImgViewMgr::createObj(_BklView* view, _BklExref* xref, unsigned long eid, const char* path,
                                   const char* title, int type) {
    // A path is shown in one window at a time. The second link gets null, so its refresh and
    // destroy handlers have no figure to act on, and its title is ignored.
    if (OkImgView* open = findImg(path)) {
        open->open();
        open->raise();
        return nullptr;
    }
    OkImgView* img = new OkImgView("OkImgView");
    img->init(this, view, eid, path, title, type, 0, 0, 0, glx, xref);
    img->build();
    // The figure enters the list only after it has opened, so findImg cannot return one that
    // failed. Its error text has to be posted before the delete.
    if (!img->openView()) {
        warn(view, img->errText.data);
        img->closeView(0);
        delete img;
        return nullptr;
    }
    // The list stores pointers, and append takes the address of the element to copy.
    imgViews.append(&img);
    // Clicks matter only for a graphic with hot spots. The engine reports the graphic alone, from
    // which the window is found again by findImg(_BklGraphic*).
    if (img->image != nullptr && img->image->graphic != nullptr && img->hotspots.length() > 0)
        BKLaddGraphicCallback(img->image->graphic, BKL_GRAPHIC_CB_CLICK, grfxHot, this);
    return img;
}

OkImgView* OkImgViewMgr::findImg(const char* path) {
    if (path == nullptr) return nullptr;
    // Paths are compared as text, so two spellings of one file count as two figures.
    for (unsigned i = 0; i < imgViews.length(); i++)
        if (imgViews[i]->path == path) return imgViews[i];
    return nullptr;
}

OkImgView* OkImgViewMgr::findImg(_BklGraphic* graphic) {
    if (graphic == nullptr) return nullptr;
    for (unsigned i = 0; i < imgViews.length(); i++)
        if (imgViews[i]->image != nullptr && imgViews[i]->image->graphic == graphic) return imgViews[i];
    return nullptr;
}

void OkImgViewMgr::removeImg(OkImgView* img) {
    if (img == nullptr) return;
    // In-line figures were never put in the list and are just deleted. A window is first taken out
    // of the list, then its link is removed from the view.
    if (!img->inlineFig) {
        if (imgViews.length() == 0) return;
        for (unsigned i = 0; i < imgViews.length(); i++)
            if (imgViews[i] == img) {
                imgViews.remove(i, 1);
                break;
            }
        // Figures made without a link, such as those cr opens for a caller that sets none, have
        // nothing to remove here.
        if (img->bklView != nullptr && img->xref != nullptr) BKLremoveExref(img->bklView, img->xref);
    }
    delete img;
}

void OkImgViewMgr::closeBook(_BklBook* book) {
    // Closing a window takes it out of the list, so the walk runs from the end. The test inside
    // covers a close that removes several: with three windows, if closing index 2 also drops
    // another, index 1 is past the end and is skipped.
    for (unsigned i = imgViews.length(); i-- > 0;)
        if (i < imgViews.length()) imgViews[i]->closeBook(book);
}

// ---------------------------------------------------------------------------
// Engine handlers

void* OkImgViewMgr::grfxView(_BklView* view, void* mgr, _BklExref* xref, unsigned long eid, char* attrText) {
    // The unknown type leaves the kind to be settled by the figure itself; the other handlers fix
    // it in advance.
    return static_cast<OkImgViewMgr*>(mgr)->showGraphic(view, xref, eid, attrText, kFigUnknown);
}

void* OkImgViewMgr::vectorView(_BklView* view, void* mgr, _BklExref* xref, unsigned long eid, char* attrText) {
    return static_cast<OkImgViewMgr*>(mgr)->showGraphic(view, xref, eid, attrText, kFigGraphic);
}

void* OkImgViewMgr::audioView(_BklView* view, void* mgr, _BklExref* xref, unsigned long eid, char* attrText) {
    return static_cast<OkImgViewMgr*>(mgr)->showGraphic(view, xref, eid, attrText, kFigAudio);
}

void* OkImgViewMgr::mediaView(_BklView* view, void* mgr, _BklExref* xref, unsigned long, char* attrText) {
    // No parent is given, so cr opens a window and returns the figure. The link is set afterwards
    // because cr has no parameter for it; without it grfxRefresh and grfxDestroy would not
    // recognise their figure.
    auto* img = static_cast<OkImgView*>(cr(view, mgr, attrText, nullptr, 0, nullptr, nullptr));
    if (img != nullptr) img->xref = xref;
    return img;
}

int OkImgViewMgr::grfxRefresh(_BklView* view, void* object, _BklExref* xref, unsigned long) {
    auto* img = static_cast<OkImgView*>(object);
    // Both view and link must match, so a call made for another link leaves the window alone.
    if (img != nullptr && img->bklView == view && img->xref == xref) {
        img->open();
        img->raise();
    }
    return 0;
}

int OkImgViewMgr::grfxDestroy(_BklView* view, void* object, _BklExref* xref, unsigned long) {
    auto* img = static_cast<OkImgView*>(object);
    if (img != nullptr && img->bklView == view && img->xref == xref) img->closeView(1);
    return 0;
}

int OkImgViewMgr::grfxHot(_BklGraphic* graphic, void* mgr, int x, int y) {
    static_cast<OkImgViewMgr*>(mgr)->processHotSpot(graphic, x, y);
    return 0;
}

// With a parent the results go through out and object and the return value is null. Without one
// the figure gets a window of its own and is returned, or a warning is posted and null returned.
void* OkImgViewMgr::cr(_BklView* view, void* clientData, char* attrText, _BklGui* parent, int width,
                       _BklGui* out, void** object) {
    auto* mgr = static_cast<OkImgViewMgr*>(clientData);
    _BklContext* ctx = view != nullptr && BKLinqBook(view) != nullptr ? BKLinqContext(BKLinqBook(view)) : mgr->context;
    unsigned long eid = 0;
    // The element number is not among the parameters, so it is asked of the engine.
    BKLgetCurrentValues(ctx, nullptr, nullptr, &eid);
    char typeText[kAttrSize];
    attribute(ctx, attrText, "type", typeText);
    static const struct {
        const char* name;
        int type;
    } kTypes[] = {
        {.name = "XELVIDEO", .type = kFigMovie},   {.name = "XELRGB", .type = kFigRGB},
        {.name = "XELAUDIO", .type = kFigAudio},   {.name = "XELTRIVEX", .type = kFigScene},
        {.name = "XELERRMSG", .type = kFigErrMsg},
    };
    // A type not in the table, such as "XELPDF", stays unsupported but goes on: given a readable
    // file, it still becomes a figure.
    int type = kFigUnsupported;
    for (const auto& t : kTypes)
        if (std::strcmp(typeText, t.name) == 0) type = t.type;
    // From here on a null parent alone means "open a window".
    if (parent != nullptr && parent->widget == nullptr) parent = nullptr;

    if ((type == kFigRGB || type == kFigMovie || type == kFigScene) && !mgr->glx) {
        OkStr text = formatted("objUnsupportedErr", typeText);
        if (parent != nullptr)
            labelIn(parent, out, object, text.data);
        else
            mgr->warn(view, text.data);
        return nullptr;
    }
    // Handled before parm1 is read, since an error message names no file.
    if (type == kFigErrMsg) {
        mgr->createHelpLabel(view, parent, out);
        if (object != nullptr) *object = nullptr;
        return nullptr;
    }
    char parm1[kAttrSize];
    const bool fits = attribute(ctx, attrText, "parm1", parm1);
    char path[kFigurePathSize];
    path[0] = '\0';
    bool usable = true;
    // Without a file name the path stays empty and the access test below is skipped, so an
    // unsupported figure is made instead of an open error.
    if (parm1[0] == '\0')
        type = kFigUnsupported;
    else
        usable = fits && bookFigurePath(view, parm1, path);
    if (!usable || (path[0] != '\0' && access(path, R_OK) != 0)) {
        OkStr text = formatted("objOpenErr", path[0] != '\0' ? path : parm1);
        if (parent != nullptr)
            labelIn(parent, out, object, text.data);
        else
            mgr->warn(view, text.data);
        return nullptr;
    }
    if (parent != nullptr) {
        const char* heightText = FwGetResource("objDefHeight", "OkImgView");
        // A missing resource gives height 0.
        const int height = heightText != nullptr ? std::atoi(heightText) : 0;
        OkImgView* img = new OkImgView("OkImgView");
        // The figure is built inside a form in the text, so its own main window is taken out of
        // the layout.
        if (img->mainWindowWidget() != nullptr) XtUnmanageChild(img->mainWindowWidget());
        // The 1 marks the figure as in-line, which later decides how removeImg treats it.
        img->init(mgr, view, eid, path, parm1, type, width, height, 1, mgr->glx, nullptr);
        Widget form = XmCreateForm(parent->widget, const_cast<char*>("baseInlineform"), nullptr, 0);
        // The figure is not added to imgViews; the caller holds the only reference and gives it
        // back to ds.
        img->create(form);
        if (out != nullptr) out->widget = form;
        if (object != nullptr) *object = img;
        return nullptr;
    }
    return mgr->createObj(view, nullptr, eid, path, parm1, type);
}

int OkImgViewMgr::ds(_BklView* view, void*, _BklGui* gui, void* object) {
    _BklContext* ctx = view != nullptr && BKLinqBook(view) != nullptr ? BKLinqContext(BKLinqBook(view)) : nullptr;
    // Engine events stay suppressed until the widget is gone. The figure is closed before
    // XtDestroyWidget because its widgets live in that form.
    if (ctx != nullptr) BKLeventSuppress(ctx);
    Widget w = gui != nullptr ? gui->widget : nullptr;
    if (w != nullptr) XtUnmanageChild(w);
    if (object != nullptr) static_cast<OkImgView*>(object)->closeView(1);
    if (w != nullptr) XtDestroyWidget(w);
    if (ctx != nullptr) BKLeventEnable(ctx);
    return 0;
}

// ---------------------------------------------------------------------------

OkImgMgr::OkImgMgr(_BklContext* ctx) : OkImgViewMgr(ctx) {
    // The base constructor has already registered the real handlers; registering the same names
    // again makes links show nothing. The in-line script is left as it is. The restriction is read
    // once, so a later change does not affect this manager.
    if (theDocHost.restricted()) {
        for (const char* script : {"onx-raster", "onx-vector", "xel-audio", "xel-custom"})
            BKLaddScript(ctx, script, noView, nullptr, nullptr, this);
    }
}

OkImgMgr::~OkImgMgr() {}

OkFigureWindows* OkImgMgr::make(_BklContext* context) { return new OkImgMgr(context); }

void OkImgMgr::processHotElement(_BklView*, char*) {}

void* OkImgMgr::noView(_BklView*, void*, _BklExref*, unsigned long, char*) { return nullptr; }

void OkImgMgr::createHelpLabel(_BklView* view, _BklGui* parent, _BklGui* out) {
    OkHelpView* help = theDocViewMgr != nullptr ? theDocViewMgr->findView(view) : nullptr;
    OkStr text = help != nullptr ? help->userText : OkStr();
    // slength counts the end mark, so 1 means empty. The host's text is used when the view has
    // none.
    if (text.slength <= 1) text = OkStr(theDocHost.requestInfo());
    if (text.slength > 1) {
        const char* nl = std::strchr(text.data, '\n');
        OkStr first = nl != nullptr ? OkStr(text.data, static_cast<unsigned>(nl - text.data)) : text;
        // Only a text whose first line is the view's help id is shown, and of it only the second
        // line: with id "abc", "abc\nNot found\nmore" gives "Not found". Otherwise the label is
        // blank.
        if (help != nullptr && first == help->helpId && nl != nullptr) {
            const char* second = nl + 1;
            const char* end = std::strchr(second, '\n');
            text = end != nullptr ? OkStr(second, static_cast<unsigned>(end - second)) : OkStr(second);
        } else if (help != nullptr && first == help->helpId) {
            text = "";
        } else {
            text = "";
        }
    }
    if (parent == nullptr || parent->widget == nullptr) return;
    if (text.slength <= 1) text = " ";
    // One row for each started 40 characters, matching the 40 columns below: 100 characters give 3
    // rows and a height of 72, a single blank 1 row and 24.
    const int rows = static_cast<int>(text.slength - 1) / 40 + 1;
    Dimension parentWidth = 0;
    XtVaGetValues(parent->widget, XmNwidth, &parentWidth, nullptr);
    // Dimension is unsigned, so a parent 20 wide would wrap round to a huge width, and Xt does not
    // accept 0. Up to 31 the result is 1.
    const Dimension width = parentWidth > 31 ? static_cast<Dimension>(parentWidth - 30) : 1;
    Widget form = XtVaCreateWidget("workarea", xmFormWidgetClass, parent->widget, XmNwidth, width,
                                   XmNrightOffset, 20, XmNheight, static_cast<Dimension>(rows * 24),
                                   XmNshadowThickness, 0, XmNborderWidth, 0, nullptr);
    Widget label = XtVaCreateWidget("OkHelpLabel", xmTextWidgetClass, form, XmNvalue, text.data, XmNcolumns, 40,
                                    XmNrows, rows, XmNwordWrap, True, XmNeditMode, XmMULTI_LINE_EDIT,
                                    XmNeditable, False, XmNborderWidth, 0, XmNshadowThickness, 0, nullptr);
    // Only the text is managed here; the form goes to the caller unmanaged.
    XtManageChild(label);
    if (out != nullptr) out->widget = form;
}

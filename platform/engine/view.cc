// Views: a laid-out element drawn with Xft in a Motif drawing area, with
// hot spots that call engine scripts and in-line objects placed in the
// page; scripts and in-line object handlers of a context.
//
// Handlers may do anything to the view that called them, destroying it
// included: what a dispatch needs is copied before the call, and a view
// destroyed during one of its own dispatches is freed when the outermost
// dispatch ends.
#include <X11/IntrinsicP.h>  // XtMoveWidget
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "platform/engine/engine_internal.h"
#include "platform/engine/layout.h"
#include "platform/engine/style_sheet.h"

// Ties one hot spot to the object its script's view handler returned. The record belongs to
// ViewState::xrefs, keyed by element. Handlers receive its address, so when it is dropped it moves
// to deadXrefs with its magic cleared and stays readable until the running dispatches end.
struct _BklExref {
    static constexpr uint32_t kMagic = 0x424b4c58;  // "BKLX"
    uint32_t magic = kMagic;
    _BklView *view = nullptr;
    uint32_t eid = 0;
    std::string script;
    void *object = nullptr;
};

namespace bkl {

namespace {

const char *familyName(Family f) {
    switch (f) {
    case Family::Sans: return "DejaVu Sans";
    case Family::Mono: return "DejaVu Sans Mono";
    default: return "DejaVu Serif";
    }
}

// Measures and draws with Xft fonts of one display.
class XftMeasurer : public Measurer {
public:
    explicit XftMeasurer(Display *dpy) : dpy_(dpy) {}
    // The fonts are closed on dpy_, so the measurer has to go while that display is still open.
    ~XftMeasurer() override {
        for (auto &f : fonts_)
            if (f.second) XftFontClose(dpy_, f.second);
    }
    XftFont *font(const FontKey &k) {
        auto it = fonts_.find(k);
        if (it != fonts_.end()) return it->second;
        XftFont *f = XftFontOpen(dpy_, DefaultScreen(dpy_), XFT_FAMILY, XftTypeString, familyName(k.family),
                                 XFT_PIXEL_SIZE, XftTypeDouble, static_cast<double>(k.px), XFT_WEIGHT,
                                 XftTypeInteger, k.bold ? XFT_WEIGHT_BOLD : XFT_WEIGHT_MEDIUM, XFT_SLANT,
                                 XftTypeInteger, k.italic ? XFT_SLANT_ITALIC : XFT_SLANT_ROMAN,
                                 static_cast<char *>(nullptr));
        // A failed open is cached as null too, so the font is not asked for again at each
        // measurement; width, ascent and descent then fall back to fixed_.
        fonts_[k] = f;
        return f;
    }
    int width(const FontKey &k, const std::u16string &text) override {
        XftFont *f = font(k);
        if (!f) return fixed_.width(k, text);
        XGlyphInfo gi;
        XftTextExtents16(dpy_, f, reinterpret_cast<const FcChar16 *>(text.data()),
                         static_cast<int>(text.size()), &gi);
        // xOff is the advance to the next glyph's origin, not the width of the ink, so blanks at
        // the end of a text count.
        return gi.xOff;
    }
    int ascent(const FontKey &k) override {
        XftFont *f = font(k);
        return f ? f->ascent : fixed_.ascent(k);
    }
    int descent(const FontKey &k) override {
        XftFont *f = font(k);
        return f ? f->descent : fixed_.descent(k);
    }

private:
    Display *dpy_;
    std::map<FontKey, XftFont *> fonts_;
    FixedMeasurer fixed_;
};

// What the create handler made for one element: the widget it left in out, and its own pointer,
// which is handed back to the destroy handler.
struct InlineObject {
    _BklGui out{};
    void *object = nullptr;
};

}  // namespace

// Everything behind a _BklView. The layout is in page coordinates, and the scroll offsets turn
// these into widget coordinates at drawing, clicking and object placing. As ObjectHost it also
// places in-line objects for the layout. Two fields govern its lifetime: while dispatching is
// above zero nothing is freed, and destroyed marks a view that endDispatch is to free once the
// count is back at zero.
struct ViewState : public ObjectHost {
    _BklView *view = nullptr;
    _BklContext *ctx = nullptr;
    _BklGui gui{};
    StyleSheet sheet;
    uint32_t start = 0;
    double zoom = 1.0;
    int mode = 0;
    int flags = 0;
    int hscroll = 0;
    int vscroll = 0;
    int pageWidth = 0;  // 0: the page is as wide as the widget
    double dpi = 96;
    Layout layout;
    int layoutWidth = -1;  // -1: the layout must be made again
    std::unique_ptr<XftMeasurer> measurer;
    std::map<uint32_t, std::unique_ptr<_BklExref>> xrefs;
    std::vector<std::unique_ptr<_BklExref>> deadXrefs;  // freed when no dispatch runs
    // Kept from one layout to the next, so a new layout moves an existing object instead of
    // creating it again; only dropHandlersObjects empties the map.
    std::map<uint32_t, InlineObject> objects;
    int dispatching = 0;
    bool destroyed = false;
    XftDraw *draw = nullptr;
    std::map<uint32_t, XftColor> colours;
    // Gathers the rectangles of a series of expose events; null between series.
    Region damage = nullptr;

    int placeObject(uint32_t eid, int x, int y, int width) override;
};

namespace {

// A destroyed view fails here even while its memory is held for a running dispatch, so a handler
// that still has the pointer gets an error return instead of a half-dismantled view.
bool validView(const _BklView *v) {
    return v && v->magic == _BklView::kMagic && v->state && !v->state->destroyed;
}

// Sets what BKLgetCurrentValues reports for the length of a handler call.
class CurrentScope {
public:
    // The former values are saved and put back by the destructor, so that after a nested call the
    // outer handler sees its own element again. The destructor lowers the count but frees nothing:
    // the caller runs endDispatch once the scope has closed.
    CurrentScope(ViewState *vs, uint32_t eid) : vs_(vs), ctx_(vs->ctx) {
        book_ = ctx_->currentBook;
        view_ = ctx_->currentView;
        eid_ = ctx_->currentElement;
        ctx_->currentBook = vs->view->book;
        ctx_->currentView = vs->view;
        ctx_->currentElement = eid;
        ++vs_->dispatching;
    }
    ~CurrentScope() {
        ctx_->currentBook = book_;
        ctx_->currentView = view_;
        ctx_->currentElement = eid_;
        --vs_->dispatching;
    }

private:
    ViewState *vs_;
    _BklContext *ctx_;
    _BklBook *book_;
    _BklView *view_;
    unsigned long eid_;
};

void freeView(ViewState *vs);

// Frees what waited for the end of the outermost dispatch.
void endDispatch(ViewState *vs) {
    if (vs->dispatching > 0) return;
    vs->deadXrefs.clear();
    if (vs->destroyed) freeView(vs);
}

XftColor *colourOf(ViewState *vs, uint32_t rgb) {
    auto it = vs->colours.find(rgb);
    if (it != vs->colours.end()) return &it->second;
    Display *dpy = vs->gui.display;
    int scr = DefaultScreen(dpy);
    XRenderColor rc;
    // Xrender channels have 16 bits. Multiplying by 0x101 repeats the byte, so 0x80 becomes 0x8080
    // and 0xff becomes the full 0xffff.
    rc.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 0x101);
    rc.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 0x101);
    rc.blue = static_cast<unsigned short>((rgb & 0xff) * 0x101);
    rc.alpha = 0xffff;
    XftColor c;
    if (!XftColorAllocValue(dpy, DefaultVisual(dpy, scr), DefaultColormap(dpy, scr), &rc, &c))
        return nullptr;
    // Map nodes do not move, so the returned pointer stays good when further colours are added,
    // until freeView releases them.
    return &vs->colours.emplace(rgb, c).first->second;
}

void tellTableError(ViewState *vs) {
    _BklContext *ctx = vs->ctx;
    if (ctx->errCb && ctx->suppressed == 0) {
        // The callback may destroy the view. The raised count keeps vs in memory, and endDispatch
        // is left to the caller, which still has to read destroyed.
        ++vs->dispatching;
        ctx->errCb(ctx, ctx->errData, "a table is wider than the view", BKL_ERR_TABLE, nullptr, nullptr);
        --vs->dispatching;
    }
}

int widgetWidth(Widget w) {
    Dimension width = 0;
    XtVaGetValues(w, XmNwidth, &width, static_cast<char *>(nullptr));
    return width;
}

// The width the page is laid out at: the one set, else the widget's.
int pageWidthOf(ViewState *vs) { return vs->pageWidth > 0 ? vs->pageWidth : widgetWidth(vs->gui.widget); }

void redrawAll(ViewState *vs) {
    Widget w = vs->gui.widget;
    // Zero width and height clear to the window's far edges, and True makes the server send expose
    // events; the painting itself happens in exposeHandler. An unrealized widget has no window to
    // clear.
    if (w && XtIsRealized(w)) XClearArea(vs->gui.display, XtWindow(w), 0, 0, 0, 0, True);
}

// Lays the view out at a width; reports a table that does not fit.
void relayout(ViewState *vs, int width) {
    LayoutParams p;
    p.width = std::max(1, width);
    p.zoom = vs->zoom;
    p.dpi = vs->dpi;
    p.margins = !(vs->flags & BKL_VIEW_TIGHT);
    p.wideTables = (vs->flags & BKL_VIEW_WIDE) != 0;
    p.figuresInline = figuresInline();
    _BklBook *book = vs->view->book;
    ++vs->dispatching;  // in-line object handlers run inside
    // vs goes in as the object host, so in-line objects are made and placed through placeObject
    // while the layout is computed. The result is assigned only when layOut returns; a handler
    // running inside still sees the former layout.
    vs->layout = layOut(*book->model, vs->start, vs->sheet, p, *vs->measurer, vs,
                        [book](uint32_t e) { return layoutText(book, e); });
    // The width asked for is recorded, not the one raised to 1. Otherwise a page width of 0 would
    // differ from the recorded one at each expose and cause a new layout every time.
    vs->layoutWidth = width;
    --vs->dispatching;
    // A destroyed view is neither reported on nor redrawn. It is not freed here either: each
    // caller checks destroyed or runs endDispatch itself.
    if (vs->destroyed) return;
    if (vs->layout.tableTooWide) tellTableError(vs);
    redrawAll(vs);
}

// Lays the view out when its layout is out of date.  False when a handler
// destroyed the view meanwhile (it is then freed unless a dispatch runs).
bool ensureLayout(ViewState *vs) {
    // Without a widget there is no window to lay out for, so the last layout stands, whatever its
    // state.
    if (vs->layoutWidth >= 0 || !vs->gui.widget) return true;
    relayout(vs, pageWidthOf(vs));
    if (!vs->destroyed) return true;
    endDispatch(vs);
    return false;
}

// A page position as a widget position (an X position is 16 bits wide;
// what lies beyond stays beyond).
Position widgetPos(int pagePos, int scroll) {
    // At page position 50000 and scroll 100 the difference is 49900, which is held at 30000. Cast
    // to 16 bits unclamped it would become -15636 and put the object on the wrong side of the
    // window.
    return static_cast<Position>(std::clamp(pagePos - scroll, -30000, 30000));
}

// Puts an in-line object at a place of the view's window.  The page lays
// out its objects as their parent would: the move is made, not asked for.
// Asked for, the drawing area (which never resizes) refuses every move that
// leaves an object reaching past its edge, below the visible part of the
// page or wider than it, and the object stays where an earlier layout or
// scroll position put it.
void placeWidget(Widget w, Position x, Position y) { XtMoveWidget(w, x, y); }

// Moves the in-line objects to the page's scroll position.
void moveObjects(ViewState *vs) {
    for (const ObjectBox &o : vs->layout.objects) {
        auto it = vs->objects.find(o.eid);
        if (it != vs->objects.end() && it->second.out.widget)
            placeWidget(it->second.out.widget, widgetPos(o.r.x, vs->hscroll), widgetPos(o.r.y, vs->vscroll));
    }
}

// The box is in widget coordinates and the layout in page coordinates. Scroll is added to compare
// and subtracted to draw: at vscroll 200 a box at y 10 covers page y 210, and a fill at page y 215
// is painted at 15.
void drawRegion(ViewState *vs, const XRectangle &box) {
    Widget w = vs->gui.widget;
    if (!w || !XtIsRealized(w)) return;
    Display *dpy = vs->gui.display;
    // The draw context needs a window, so it is made at the first painting of a realized widget
    // and then kept until the widget goes.
    if (!vs->draw) {
        int scr = DefaultScreen(dpy);
        vs->draw = XftDrawCreate(dpy, XtWindow(w), DefaultVisual(dpy, scr), DefaultColormap(dpy, scr));
        if (!vs->draw) return;
    }
    // The box merely bounds the damage. Clipping to the region itself keeps untouched parts
    // between damaged rectangles from being painted over.
    if (vs->damage) XftDrawSetClip(vs->draw, vs->damage);
    const int dy = vs->vscroll;
    Rect clip{box.x + vs->hscroll, box.y + dy, box.width, box.height};
    // Fills are painted before the text, which would otherwise be covered by them.
    for (const Fill &f : vs->layout.fills) {
        if (!f.r.intersects(clip)) continue;
        if (XftColor *c = colourOf(vs, f.color))
            XftDrawRect(vs->draw, c, f.r.x - vs->hscroll, f.r.y - dy, static_cast<unsigned>(f.r.w),
                        static_cast<unsigned>(f.r.h));
    }
    for (size_t i : vs->layout.runsMeeting(clip.y, clip.y + clip.h)) {
        const Run &r = vs->layout.runs[i];
        // runsMeeting is asked about the vertical range only; this test also drops runs beside the
        // damaged part.
        if (!Rect{r.x, r.top, r.width, r.height}.intersects(clip)) continue;
        XftFont *font = vs->measurer->font(r.font);
        XftColor *c = colourOf(vs, r.color);
        if (!font || !c) continue;
        int x = r.x - vs->hscroll;
        XftDrawString16(vs->draw, c, font, x, r.baseline - dy, reinterpret_cast<const FcChar16 *>(r.text.data()),
                        static_cast<int>(r.text.size()));
        // The underline grows with the font but never vanishes: 28 pixels give a thickness of 2,
        // while 12 give 0, raised to 1.
        int th = std::max(1, r.font.px / 14);
        int uy = r.baseline - dy + std::max(1, font->descent / 2);
        if (r.underline == Underline::Single) {
            XftDrawRect(vs->draw, c, x, uy, static_cast<unsigned>(r.width), static_cast<unsigned>(th));
        } else if (r.underline == Underline::Dotted) {
            // Dots are th wide with gaps of th, and the last is cut at the end of the run: with
            // width 5 and th 2 they start at 0 and 4, the second only 1 wide.
            for (int dx = 0; dx < r.width; dx += 2 * th)
                XftDrawRect(vs->draw, c, x + dx, uy, static_cast<unsigned>(std::min(th, r.width - dx)),
                            static_cast<unsigned>(th));
        }
    }
    // The draw context outlives this call, so the clip must not linger into the next painting.
    XftDrawSetClip(vs->draw, nullptr);
}

void exposeHandler(Widget, XtPointer data, XEvent *ev, Boolean *) {
    auto *vs = static_cast<ViewState *>(data);
    if (ev->type != Expose || vs->destroyed) return;
    if (!vs->damage) vs->damage = XCreateRegion();
    XRectangle r;
    r.x = static_cast<short>(ev->xexpose.x);
    r.y = static_cast<short>(ev->xexpose.y);
    r.width = static_cast<unsigned short>(ev->xexpose.width);
    r.height = static_cast<unsigned short>(ev->xexpose.height);
    XUnionRectWithRegion(&r, vs->damage, vs->damage);
    // count tells how many expose events of the series are still to come. Painting waits for the
    // last, when the region is complete.
    if (ev->xexpose.count > 0) return;
    // The widget may have been resized since the last layout.  The new
    // layout clears the whole window and queues an expose of it: that one
    // draws, this one would draw the damaged part twice.
    if (vs->gui.widget && vs->layoutWidth != pageWidthOf(vs) && vs->dispatching == 0) {
        XDestroyRegion(vs->damage);
        vs->damage = nullptr;
        // Holds vs until destroyed has been read below. The layout is not replaced here while a
        // dispatch is running; the damage is then painted from the present layout.
        ++vs->dispatching;
        relayout(vs, pageWidthOf(vs));
        --vs->dispatching;
        if (vs->destroyed) endDispatch(vs);
        return;
    }
    XRectangle box;
    XClipBox(vs->damage, &box);
    drawRegion(vs, box);
    XDestroyRegion(vs->damage);
    vs->damage = nullptr;
}

// The script name is used only when the record is first made. Later clicks on the same element get
// the same record, with the object of the earlier call still in it.
_BklExref *xrefFor(ViewState *vs, uint32_t eid, const std::string &script) {
    auto it = vs->xrefs.find(eid);
    if (it != vs->xrefs.end()) return it->second.get();
    auto x = std::make_unique<_BklExref>();
    x->view = vs->view;
    x->eid = eid;
    x->script = script;
    _BklExref *raw = x.get();
    vs->xrefs.emplace(eid, std::move(x));
    return raw;
}

bool xrefAlive(ViewState *vs, _BklExref *x) {
    // The element alone is not enough: after a reset a new record may stand under the same eid. x
    // can still be read at this point, because dropped records stay in deadXrefs while a dispatch
    // runs.
    auto it = vs->xrefs.find(x->eid);
    return it != vs->xrefs.end() && it->second.get() == x;
}

// Calls the script of a hot spot.
void dispatchHot(ViewState *vs, int hot) {
    const HotSpot &h = vs->layout.hots[static_cast<size_t>(hot)];
    uint32_t eid = h.eid;
    std::string name = h.script;  // the layout may be replaced during the call
    auto it = vs->ctx->scripts.find(name);
    if (it == vs->ctx->scripts.end()) return;
    // Copied, because the handler may register a script under the same name and overwrite the
    // entry.
    Script s = it->second;
    _BklExref *x = xrefFor(vs, eid, name);
    std::string attr = attributeText(*vs->view->book->model, eid);
    // The handler gets a writable, NUL-terminated copy of the attributes that lasts only until
    // this function returns.
    std::vector<char> buf(attr.begin(), attr.end());
    buf.push_back('\0');
    _BklView *view = vs->view;
    {
        CurrentScope scope(vs, eid);
        // An object from an earlier click is refreshed. Without an object, or without a refresh
        // handler, the view handler is called and its result becomes the object.
        if (x->object && s.refresh) {
            s.refresh(view, x->object, x, eid);
        } else if (s.view) {
            void *obj = s.view(view, s.clientData, x, eid, buf.data());
            if (!vs->destroyed && xrefAlive(vs, x)) {
                x->object = obj;
            } else if (obj && s.destroy) {
                // The cross-reference went with a reset or destroy during the
                // call: its new object goes the same way.
                s.destroy(view, obj, x, eid);
            }
        }
    }
    // The scope above has to be closed first: until its destructor lowers the count, endDispatch
    // would take this dispatch as still running.
    endDispatch(vs);
}

void buttonHandler(Widget, XtPointer data, XEvent *ev, Boolean *) {
    auto *vs = static_cast<ViewState *>(data);
    if (ev->type != ButtonRelease || ev->xbutton.button != Button1 || vs->destroyed) return;
    if (vs->ctx->suppressed > 0) return;  // clicks are dropped while suppressed
    // A zoom change leaves the layout out of date, and the click has to be matched against current
    // positions. On false vs may already be freed.
    if (!ensureLayout(vs)) return;
    int hot = vs->layout.hotAt(ev->xbutton.x + vs->hscroll, ev->xbutton.y + vs->vscroll);
    if (hot >= 0) dispatchHot(vs, hot);
}

void resizeCB(Widget, XtPointer data, XtPointer) {
    auto *vs = static_cast<ViewState *>(data);
    if (vs->destroyed) return;
    if (pageWidthOf(vs) != vs->layoutWidth) redrawAll(vs);  // the expose lays out again
}

// Runs when the widget is destroyed from outside, for instance along with its parent. The view
// itself lives on with a null widget, which the other functions check for, until BKLdestroyView.
// The object entries stay too, so that their destroy handlers still run.
void widgetGone(Widget, XtPointer data, XtPointer) {
    auto *vs = static_cast<ViewState *>(data);
    if (vs->draw) XftDrawDestroy(vs->draw);
    vs->draw = nullptr;
    vs->gui.widget = nullptr;
    for (auto &o : vs->objects) o.second.out.widget = nullptr;  // children go with it
}

// Runs the destroy handlers of the view's cross-references and objects.
void dropHandlersObjects(ViewState *vs) {
    _BklContext *ctx = vs->ctx;
    // Both maps are emptied before the first handler runs. A handler that resets or destroys the
    // view again then finds nothing to drop twice, and xrefAlive reports the records as gone.
    std::vector<std::unique_ptr<_BklExref>> xs;
    for (auto &x : vs->xrefs) xs.push_back(std::move(x.second));
    vs->xrefs.clear();
    std::map<uint32_t, InlineObject> objs;
    objs.swap(vs->objects);
    ++vs->dispatching;
    for (auto &x : xs) {
        if (!x->object) continue;
        auto it = ctx->scripts.find(x->script);
        if (it == ctx->scripts.end() || !it->second.destroy) continue;
        Script s = it->second;
        void *obj = x->object;
        // Cleared before the call, so the record no longer refers to an object that is being
        // destroyed.
        x->object = nullptr;
        CurrentScope scope(vs, x->eid);
        s.destroy(vs->view, obj, x.get(), x->eid);
    }
    InlineHandlers ih = ctx->inlines;
    for (auto &o : objs) {
        // A destroy handler takes over the whole object, widget included. Only without one is the
        // widget destroyed here.
        if (ih.destroy) {
            CurrentScope scope(vs, o.first);
            ih.destroy(vs->view, ih.clientData, &o.second.out, o.second.object);
        } else if (o.second.out.widget) {
            XtDestroyWidget(o.second.out.widget);
        }
    }
    --vs->dispatching;
    // An outer dispatchHot may still hold one of these records, so they are parked for endDispatch
    // instead of being deleted.
    for (auto &x : xs) {
        x->magic = 0;
        vs->deadXrefs.push_back(std::move(x));
    }
}

// The end of a view's life, reached from endDispatch when no dispatch is running. The handlers
// have been run and the widget is gone by then, but the display must still be open: colours are
// freed on it here, and fonts when deleting vs destroys the measurer.
void freeView(ViewState *vs) {
    _BklView *view = vs->view;
    for (auto &c : vs->colours)
        XftColorFree(vs->gui.display, DefaultVisual(vs->gui.display, DefaultScreen(vs->gui.display)),
                     DefaultColormap(vs->gui.display, DefaultScreen(vs->gui.display)), &c.second);
    if (vs->damage) XDestroyRegion(vs->damage);
    delete vs;
    view->magic = 0;
    delete view;
}

}  // namespace

// Places one object at a page position and returns the height it takes, or 0 when there is none.
// The create handler runs only for an element without an entry; later layouts move the widget
// already there.
int ViewState::placeObject(uint32_t eid, int x, int y, int width) {
    auto it = objects.find(eid);
    if (it == objects.end()) {
        InlineHandlers ih = ctx->inlines;
        if (!ih.create || !gui.widget) return 0;
        InlineObject o;
        // The handler starts with the view's display and application context and a null widget,
        // which it is to fill in.
        o.out = _BklGui{gui.display, gui.appContext, nullptr};
        _BklGui parent = gui;
        std::string attr = attributeText(*view->book->model, eid);
        std::vector<char> buf(attr.begin(), attr.end());
        buf.push_back('\0');
        {
            CurrentScope scope(this, eid);
            ih.create(view, ih.clientData, buf.data(), &parent, width, &o.out, &o.object);
        }
        // The view was destroyed inside the handler, so nothing is recorded in it any more.
        if (destroyed) return 0;
        it = objects.emplace(eid, o).first;
    }
    Widget w = it->second.out.widget;
    // An entry without a widget is kept all the same, so the handler is not asked again at the
    // next layout.
    if (!w) return 0;
    placeWidget(w, widgetPos(x, hscroll), widgetPos(y, vscroll));
    if (!XtIsManaged(w)) XtManageChild(w);
    Dimension h = 0;
    XtVaGetValues(w, XmNheight, &h, static_cast<char *>(nullptr));
    // A widget that has not been given a size yet may report 0. Its preferred height is used then,
    // if it states one.
    if (h == 0) {
        XtWidgetGeometry pref;
        XtQueryGeometry(w, nullptr, &pref);
        if (pref.request_mode & CWHeight) h = pref.height;
    }
    return h;
}

}  // namespace bkl

using bkl::ViewState;

extern "C" {

_BklView *BKLnewViewFromGUI(_BklBook *book, const _BklGui *gui, const char *styleSheet,
                            unsigned long eid, int width, int height, int flags) {
    if (!bkl::validBook(book) || !gui || !gui->display || !gui->widget) {
        // The context can be reached only through a valid book; otherwise the error is set without
        // one.
        bkl::setError(bkl::validBook(book) ? book->ctx : nullptr, BKL_ERR_GENERAL, "no book or no parent");
        return nullptr;
    }
    _BklContext *ctx = book->ctx;
    bkl::clearError(ctx);
    const bkl::Book &model = *book->model;
    if (!model.valid(eid) || !model.isElement(static_cast<uint32_t>(eid))) {
        bkl::setError(ctx, BKL_ERR_GENERAL, "no element " + std::to_string(eid));
        return nullptr;
    }
    try {
        auto vs = std::make_unique<ViewState>();
        if (!bkl::StyleSheet::load(ctx->dataDir, styleSheet ? styleSheet : "", &vs->sheet)) {
            bkl::setError(ctx, BKL_ERR_NO_STYLE,
                          std::string("no style sheet \"") + (styleSheet ? styleSheet : "") + "\"");
            return nullptr;
        }
        auto view = std::make_unique<_BklView>();
        view->book = book;
        vs->view = view.get();
        vs->ctx = ctx;
        vs->start = static_cast<uint32_t>(eid);
        vs->flags = flags;
        vs->gui = *gui;
        Display *dpy = gui->display;
        int scr = DefaultScreen(dpy);
        if (DisplayWidthMM(dpy, scr) > 0)
            vs->dpi = DisplayWidth(dpy, scr) * 25.4 / DisplayWidthMM(dpy, scr);
        vs->measurer = std::make_unique<bkl::XftMeasurer>(dpy);
        int w = width > 0 ? width : bkl::widgetWidth(gui->widget);
        if (w <= 0) w = 400;
        int h = height > 0 ? height : 10;
        // Created but not managed, so nothing shows before BKLmapView. With XmRESIZE_NONE the area
        // keeps its size whatever its children do.
        Widget da = XtVaCreateWidget(
            "bklView", xmDrawingAreaWidgetClass, gui->widget, XmNwidth, static_cast<Dimension>(w),
            XmNheight, static_cast<Dimension>(h), XmNmarginWidth, 0, XmNmarginHeight, 0, XmNresizePolicy,
            XmRESIZE_NONE, XmNbackground, WhitePixel(dpy, scr), XmNborderWidth, 0, XmNshadowThickness, 0,
            XmNtraversalOn, False, static_cast<char *>(nullptr));
        vs->gui.widget = da;
        ViewState *raw = vs.get();
        // BKLdestroyView has to remove these four with the same procedures and the same data
        // pointer, since Xt matches on both.
        XtAddEventHandler(da, ExposureMask, False, bkl::exposeHandler, raw);
        XtAddEventHandler(da, ButtonReleaseMask, False, bkl::buttonHandler, raw);
        XtAddCallback(da, XmNresizeCallback, bkl::resizeCB, raw);
        XtAddCallback(da, XmNdestroyCallback, bkl::widgetGone, raw);
        // From here the state belongs to the view, and freeView deletes both together.
        view->state = vs.release();
        bkl::relayout(raw, w);
        if (raw->destroyed) {  // a handler destroyed it already
            // freeView deletes the view itself, so the smart pointer must let go of it before
            // endDispatch or it would be deleted twice.
            view.release();
            bkl::endDispatch(raw);
            return nullptr;
        }
        return view.release();
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

int BKLmapView(_BklView *view) {
    if (!bkl::validView(view) || !view->state->gui.widget) return -1;
    XtManageChild(view->state->gui.widget);
    return 0;
}

void BKLunmapView(_BklView *view) {
    if (!bkl::validView(view) || !view->state->gui.widget) return;
    XtUnmanageChild(view->state->gui.widget);
}

void BKLremoveViewScrollbars(_BklView *) {}

// The pointer leads into the view's own state: it is good only as long as the view, and its widget
// becomes null when the widget is destroyed.
_BklGui *BKLinqViewGUI(_BklView *view) { return bkl::validView(view) ? &view->state->gui : nullptr; }

// Drops the scripts' objects and the in-line objects and lays out afresh from the top. An eid of 0
// keeps the present start element, and a null or empty name keeps the style sheet. Element and
// sheet are checked before anything changes, so a failure leaves the view as it was.
int BKLresetView(_BklView *view, unsigned long eid, const char *styleSheet) {
    if (!bkl::validView(view)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no view");
        return -1;
    }
    ViewState *vs = view->state;
    _BklContext *ctx = vs->ctx;
    bkl::clearError(ctx);
    const bkl::Book &model = *view->book->model;
    if (eid != 0 && (!model.valid(eid) || !model.isElement(static_cast<uint32_t>(eid)))) {
        bkl::setError(ctx, BKL_ERR_GENERAL, "no element " + std::to_string(eid));
        return -1;
    }
    bkl::StyleSheet sheet;
    bool newSheet = styleSheet && *styleSheet;
    if (newSheet && !bkl::StyleSheet::load(ctx->dataDir, styleSheet, &sheet)) {
        bkl::setError(ctx, BKL_ERR_NO_STYLE, std::string("no style sheet \"") + styleSheet + "\"");
        return -1;
    }
    // Held over all the steps, so that a handler destroying the view cannot free vs between them.
    ++vs->dispatching;
    bkl::dropHandlersObjects(vs);
    if (!vs->destroyed) {
        if (newSheet) vs->sheet = std::move(sheet);
        if (eid) vs->start = static_cast<uint32_t>(eid);
        // Both are zeroed before the new layout, because placeObject puts objects at positions
        // relative to the scroll.
        vs->hscroll = 0;
        vs->vscroll = 0;
        if (vs->gui.widget) bkl::relayout(vs, bkl::pageWidthOf(vs));
        else vs->layoutWidth = -1;
    }
    --vs->dispatching;
    bkl::endDispatch(vs);
    return 0;
}

// Forces a new layout even at an unchanged width. Unlike BKLresetView it keeps the objects, the
// cross-references and the scroll position.
int BKLrebuildView(_BklView *view) {
    if (!bkl::validView(view)) return -1;
    ViewState *vs = view->state;
    if (!vs->gui.widget) return -1;
    ++vs->dispatching;
    bkl::relayout(vs, bkl::pageWidthOf(vs));
    --vs->dispatching;
    bkl::endDispatch(vs);
    return 0;
}

int BKLsetViewZoomFactor(_BklView *view, double zoom) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!bkl::validView(view) || !(zoom >= 0.1 && zoom <= 10)) return -1;
    if (view->state->zoom != zoom) {
        view->state->zoom = zoom;
        // Only marks the layout as out of date. The next expose, click or size report makes the
        // new one; no redraw is started here.
        view->state->layoutWidth = -1;
    }
    return 0;
}

int BKLsetViewMode(_BklView *view, int mode) {
    if (!bkl::validView(view) || (mode != 0 && mode != 1)) return -1;
    view->state->mode = mode;
    return 0;
}

int BKLhscrollView(_BklView *view, int x) {
    if (!bkl::validView(view)) return -1;
    ViewState *vs = view->state;
    // Negative positions become 0. There is no upper limit, so the page can be scrolled out of
    // sight.
    x = std::max(0, x);
    if (x != vs->hscroll) {
        vs->hscroll = x;
        bkl::moveObjects(vs);
        bkl::redrawAll(vs);
    }
    return 0;
}

// Fixes the width the page is laid out at, independent of the widget; 0 goes back to following the
// widget.
int BKLsetViewPageWidth(_BklView *view, int width) {
    if (!bkl::validView(view) || width < 0) return -1;
    ViewState *vs = view->state;
    vs->pageWidth = width;
    if (vs->gui.widget && bkl::pageWidthOf(vs) != vs->layoutWidth) bkl::redrawAll(vs);  // the expose lays out again
    return 0;
}

int BKLvscrollView(_BklView *view, int y) {
    if (!bkl::validView(view)) return -1;
    ViewState *vs = view->state;
    y = std::max(0, y);
    if (y != vs->vscroll) {
        vs->vscroll = y;
        bkl::moveObjects(vs);
        bkl::redrawAll(vs);
    }
    return 0;
}

// Gives the height of an element, or of the whole page for 0 or the start element. A positive
// width lays the view out at that width, and this layout stays in use until an expose finds that
// it differs from the page width.
int BKLreportElementHeight(_BklView *view, unsigned long eid, int width) {
    if (!bkl::validView(view)) return -1;
    ViewState *vs = view->state;
    if (width > 0 && (width != vs->layoutWidth)) {
        ++vs->dispatching;
        bkl::relayout(vs, width);
        --vs->dispatching;
        // Read before endDispatch, which may free vs.
        bool gone = vs->destroyed;
        bkl::endDispatch(vs);
        if (gone) return -1;
    } else if (!bkl::ensureLayout(vs)) {
        return -1;
    }
    if (eid == vs->start || eid == 0) return vs->layout.height;
    const bkl::Geometry *g = vs->layout.find(static_cast<uint32_t>(eid));
    // An element without a place in the layout counts as having no height.
    return g ? g->r.h : 0;
}

// Hands out an array of page rectangles, unscrolled, which the caller releases with
// BKLfreeElemGeoms.
int BKLreportViewElements(_BklView *view, _BklElemGeom **records, int *count) {
    if (!bkl::validView(view) || !records || !count) return -1;
    ViewState *vs = view->state;
    if (!bkl::ensureLayout(vs)) return -1;
    size_t n = vs->layout.geoms.size();
    // At least one record is asked for, since malloc may return null for 0 bytes and an empty
    // layout would then look like a lack of memory.
    auto *r = static_cast<_BklElemGeom *>(std::malloc(std::max<size_t>(1, n) * sizeof(_BklElemGeom)));
    if (!r) {
        bkl::setError(vs->ctx, BKL_ERR_MEMORY, "out of memory");
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        const bkl::Geometry &g = vs->layout.geoms[i];
        r[i] = _BklElemGeom{g.eid, g.r.x, g.r.y, g.r.w, g.r.h};
    }
    *records = r;
    *count = static_cast<int>(n);
    return 0;
}

void BKLfreeElemGeoms(_BklElemGeom *records) { std::free(records); }

void BKLdestroyView(_BklView *view) {
    if (!bkl::validView(view)) return;
    ViewState *vs = view->state;
    ++vs->dispatching;
    // The destroy handlers run while the view still counts as valid, so they can call its
    // functions; destroyed is set only afterwards.
    bkl::dropHandlersObjects(vs);
    --vs->dispatching;
    if (vs->destroyed) {  // a destroy handler destroyed it already
        bkl::endDispatch(vs);
        return;
    }
    vs->destroyed = true;
    if (Widget w = vs->gui.widget) {
        // XtDestroyWidget may put off the actual destruction until the current event has been
        // handled, and vs can be freed before that. The handlers and callbacks are therefore taken
        // off first, or they would run with a dangling pointer.
        XtRemoveEventHandler(w, ExposureMask, False, bkl::exposeHandler, vs);
        XtRemoveEventHandler(w, ButtonReleaseMask, False, bkl::buttonHandler, vs);
        XtRemoveCallback(w, XmNresizeCallback, bkl::resizeCB, vs);
        XtRemoveCallback(w, XmNdestroyCallback, bkl::widgetGone, vs);
        // With widgetGone removed, its work on the draw context and the widget field is done here.
        if (vs->draw) XftDrawDestroy(vs->draw);
        vs->draw = nullptr;
        XtDestroyWidget(w);
        vs->gui.widget = nullptr;
    }
    bkl::endDispatch(vs);
}

int BKLaddScript(_BklContext *ctx, const char *name, BklScriptProc view, BklScriptObjProc refresh,
                 BklScriptObjProc destroy, void *clientData) {
    if (!bkl::validContext(ctx) || !name || !*name) return -1;
    try {
        // A second script of the same name replaces the first, also for cross-references already
        // made, since they find their script by name. Each of the three procedures may be null and
        // is then passed over.
        ctx->scripts[name] = bkl::Script{view, refresh, destroy, clientData};
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return -1;
    }
    return 0;
}

int BKLaddCustomInlineScript(_BklContext *ctx, BklInlineCreateProc create, BklInlineProc refresh,
                             BklInlineProc destroy, void *clientData) {
    if (!bkl::validContext(ctx)) return -1;
    // A context has one set of in-line handlers, and a new call replaces it whole.
    ctx->inlines = bkl::InlineHandlers{create, refresh, destroy, clientData};
    return 0;
}

int BKLremoveExref(_BklView *view, _BklExref *xref) {
    // The tests are made here without validView, so a view already marked destroyed is accepted
    // while a dispatch keeps it.
    if (!view || view->magic != _BklView::kMagic || !view->state || !xref) return -1;
    ViewState *vs = view->state;
    for (auto &x : vs->xrefs)
        if (x.second.get() == xref) {
            // Only forgets the object, without running the script's destroy handler. The record
            // stays, and the next click calls the view handler again for a new object.
            xref->object = nullptr;
            return 0;
        }
    return -1;
}

// Tells a handler which book, view and element it was called for, as set by CurrentScope. A null
// pointer skips that value.
int BKLgetCurrentValues(_BklContext *ctx, _BklBook **book, _BklView **view, unsigned long *eid) {
    if (!bkl::validContext(ctx)) return -1;
    if (book) *book = ctx->currentBook;
    if (view) *view = ctx->currentView;
    if (eid) *eid = ctx->currentElement;
    return 0;
}

}  // extern "C"

// Graphics: a picture file shown in a Motif drawing area at a zoom, with
// clicks reported in picture coordinates and one highlighted region.
//
// Every redraw goes through expose events (XClearArea with exposures), and
// an expose draws only what lies in the exposed rectangle.
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/engine/engine_internal.h"
#include "platform/engine/graphic_internal.h"

namespace {

// The exported functions that take a graphic and the widget callbacks test this before they use
// it. BKLdestroyGraphic clears the mark as its last step before the delete.
bool validGraphic(const _BklGraphic *g) { return g && g->magic == _BklGraphic::kMagic; }

// Null once the widget has been destroyed along with its parent, while the graphic itself lives
// on. Callers outside the drawing path have to test for that.
Widget widgetOf(const _BklGraphic *g) { return reinterpret_cast<Widget>(g->gui.widget); }

// X coordinates are 16-bit: keep drawing positions inside that range.
int clampCoord(double v) { return int(std::max(-30000.0, std::min(30000.0, std::floor(v + 0.5)))); }

// Picture to window coordinates: with origin -50 and zoom 2, picture x 40 lands on window x 30.
// Halves are rounded up for negative values too, so -2.5 gives -2, and a given picture coordinate
// lands on the same pixel whichever shape it belongs to.
int wx(const _BklGraphic *g, double px) { return clampCoord(g->originX + px * g->zoom); }
int wy(const _BklGraphic *g, double py) { return clampCoord(g->originY + py * g->zoom); }

// Packs a colour into 24 bits as the cache key: {255, 128, 0} gives 0xFF8000.
uint32_t key(bkl::Rgb c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// Scales an 8-bit value to the width of a channel mask and moves it into place. For mask 0xF800
// and v 128 the shift is 11 and the largest value 31; (128 * 31 + 127) / 255 is 16, which gives
// 0x8000. An empty mask must return first, as the search for its lowest set bit would not end.
unsigned long maskValue(unsigned long mask, uint8_t v) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long bits = mask >> shift;
    return ((v * bits + 127) / 255) << shift;
}

// For TrueColor and DirectColor the pixel is computed from the masks without asking the server,
// which matters because drawRaster calls this for each pixel. Other visuals go through the cache,
// so a colour costs at most one allocation. The visual and colormap are filled in by
// ensureXResources, which has to run first.
unsigned long pixelFor(_BklGraphic *g, bkl::Rgb c) {
    Visual *v = g->visual;
    if (v && (v->c_class == TrueColor || v->c_class == DirectColor))
        return maskValue(v->red_mask, c.r) | maskValue(v->green_mask, c.g) |
               maskValue(v->blue_mask, c.b);
    auto it = g->pixels.find(key(c));
    if (it != g->pixels.end()) return it->second;
    XColor xc;
    // 257 stretches 8 bits to 16 exactly: 255 becomes 65535, and 0 stays 0.
    xc.red = uint16_t(c.r * 257);
    xc.green = uint16_t(c.g * 257);
    xc.blue = uint16_t(c.b * 257);
    xc.flags = DoRed | DoGreen | DoBlue;
    Display *d = g->gui.display;
    // The fallback for a full colormap: white when the channels average above 127, else black.
    // {200, 100, 100} averages 133 and becomes white. The choice is cached too, so the server is
    // not asked again for that colour.
    unsigned long px = (c.r + c.g + c.b) / 3 > 127 ? WhitePixel(d, DefaultScreen(d))
                                                   : BlackPixel(d, DefaultScreen(d));
    if (XAllocColor(d, g->colormap, &xc)) px = xc.pixel;
    g->pixels[key(c)] = px;
    return px;
}

// Runs when the widget dies and again from BKLdestroyGraphic. Each handle is reset and each table
// emptied once released, so a second call finds nothing left and makes no X request. The font
// table can hold null entries, left by fonts that did not open.
void freeXResources(_BklGraphic *g) {
    Display *d = g->gui.display;
    for (auto &f : g->fonts)
        if (f.second) XftFontClose(d, f.second);
    g->fonts.clear();
    if (g->xftDraw) XftDrawDestroy(g->xftDraw);
    g->xftDraw = nullptr;
    if (g->gc) XFreeGC(d, g->gc);
    g->gc = nullptr;
    if (!g->pixels.empty() && g->colormap) {
        std::vector<unsigned long> px;
        for (auto &p : g->pixels) px.push_back(p.second);
        XFreeColors(d, g->colormap, px.data(), int(px.size()), 0);
    }
    g->pixels.clear();
}

// Works at the first paint rather than at creation, because a GC and an Xft drawable need an
// existing window. Visual, colormap and depth are taken from that window, as they may differ from
// the screen's defaults. A missing Xft drawable is no failure: only text is then left out.
bool ensureXResources(_BklGraphic *g) {
    Widget w = widgetOf(g);
    if (g->gc) return true;
    if (!w || !XtIsRealized(w)) return false;
    Display *d = g->gui.display;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, XtWindow(w), &wa)) return false;
    g->visual = wa.visual;
    g->colormap = wa.colormap;
    g->depth = wa.depth;
    g->gc = XCreateGC(d, XtWindow(w), 0, nullptr);
    g->xftDraw = XftDrawCreate(d, XtWindow(w), g->visual, g->colormap);
    return g->gc != nullptr;
}

// The cache owns the fonts, so callers must not close what they get. A failed open is stored as
// null and not tried again at each redraw. Sizes are held between 1 and 2048, so text that shrinks
// to 0 pixels still asks for a size of 1.
XftFont *fontFor(_BklGraphic *g, int pixelSize) {
    pixelSize = std::max(1, std::min(pixelSize, 2048));
    auto it = g->fonts.find(pixelSize);
    if (it != g->fonts.end()) return it->second;
    XftFont *f = XftFontOpen(g->gui.display, DefaultScreen(g->gui.display), XFT_FAMILY,
                             XftTypeString, "DejaVu Sans", XFT_PIXEL_SIZE, XftTypeDouble,
                             double(pixelSize), nullptr);
    g->fonts[pixelSize] = f;
    return f;
}

// Width 0 stays 0, which X draws as its thin line whatever the zoom. Other widths scale but never
// drop below one pixel: width 1 at zoom 0.25 rounds to 0 and is raised to 1. The colour set here
// also serves the filled shapes.
void setLine(_BklGraphic *g, const bkl::Shape &s) {
    int lw = s.lineWidth == 0 ? 0 : std::max(1, int(std::lround(s.lineWidth * g->zoom)));
    XSetLineAttributes(g->gui.display, g->gc, unsigned(lw), LineSolid, CapRound, JoinRound);
    XSetForeground(g->gui.display, g->gc, pixelFor(g, s.colour));
}

// Expects the points its kind needs: two for Line, Rect and Ellipse, at least one for Polygon and
// Text; nothing is checked here. The GC already carries the clip that paint set, and `clip` is
// passed along for Xft, which does not use the GC.
void drawShape(_BklGraphic *g, const bkl::Shape &s, const XRectangle &clip) {
    Display *d = g->gui.display;
    Window win = XtWindow(widgetOf(g));
    setLine(g, s);
    const auto &p = s.points;
    switch (s.kind) {
    case bkl::Shape::Line:
        XDrawLine(d, win, g->gc, wx(g, p[0].x), wy(g, p[0].y), wx(g, p[1].x), wy(g, p[1].y));
        break;
    case bkl::Shape::Rect:
    case bkl::Shape::Ellipse: {
        // Both corners are converted and the size taken as their difference, so neighbours meet
        // without gap or overlap. At zoom 1.5 and origin 0 a box at x 1 of width 1 runs from 2 to
        // 3, and one at x 2 starts at 3; scaling and rounding the width alone would give 2 and
        // overlap it.
        int x0 = wx(g, p[0].x), y0 = wy(g, p[0].y);
        int x1 = wx(g, p[0].x + p[1].x), y1 = wy(g, p[0].y + p[1].y);
        unsigned w = unsigned(std::max(0, x1 - x0)), h = unsigned(std::max(0, y1 - y0));
        if (s.kind == bkl::Shape::Rect) {
            if (s.filled) XFillRectangle(d, win, g->gc, x0, y0, w, h);
            else XDrawRectangle(d, win, g->gc, x0, y0, w, h);
        } else {
            // X counts arc angles in 64ths of a degree, so this is the full circle.
            if (s.filled) XFillArc(d, win, g->gc, x0, y0, w, h, 0, 360 * 64);
            else XDrawArc(d, win, g->gc, x0, y0, w, h, 0, 360 * 64);
        }
        break;
    }
    case bkl::Shape::Polygon: {
        std::vector<XPoint> pts;
        pts.reserve(p.size() + 1);
        // The narrowing to short loses nothing, since clampCoord keeps values within 30000 either
        // way.
        for (const auto &q : p) pts.push_back(XPoint{short(wx(g, q.x)), short(wy(g, q.y))});
        if (s.filled) {
            // Complex makes no promise to X about the outline, so it may be concave or cross
            // itself. Filling closes the outline by itself; XDrawLines does not, which is why the
            // other branch repeats the first corner.
            XFillPolygon(d, win, g->gc, pts.data(), int(pts.size()), Complex, CoordModeOrigin);
        } else {
            pts.push_back(pts.front());
            XDrawLines(d, win, g->gc, pts.data(), int(pts.size()), CoordModeOrigin);
        }
        break;
    }
    case bkl::Shape::Text: {
        if (s.text.empty() || !g->xftDraw) break;
        XftFont *f = fontFor(g, int(std::lround(s.textSize * g->zoom)));
        if (!f) break;
        XRenderColor rc{uint16_t(s.colour.r * 257), uint16_t(s.colour.g * 257),
                        uint16_t(s.colour.b * 257), 0xffff};
        XftColor col;
        if (!XftColorAllocValue(d, g->visual, g->colormap, &rc, &col)) break;
        XRectangle r = clip;
        // Xft keeps a clip of its own. Without it, text reaching beyond the exposed part would be
        // drawn over pixels that are not being repainted, blending its soft edges a second time.
        XftDrawSetClipRectangles(g->xftDraw, 0, 0, &r, 1);
        // The point is the start of the baseline, not a corner of the text. Each byte is taken as
        // one character code, so 0xE9 is drawn as a single accented letter.
        XftDrawString8(g->xftDraw, &col, f, wx(g, p[0].x), wy(g, p[0].y),
                       reinterpret_cast<const FcChar8 *>(s.text.data()), int(s.text.size()));
        XftColorFree(d, g->visual, g->colormap, &col);
        break;
    }
    }
}

// Draws the raster picture's part inside `area` (window coordinates),
// scaled by nearest neighbour; transparent pixels show the background.
void drawRaster(_BklGraphic *g, const XRectangle &area) {
    const bkl::Picture &p = g->picture;
    // Cuts the work down to the overlap of the exposed area and the scaled picture. An area beside
    // the picture yields an empty range and returns before an image is made.
    int x0 = std::max<int>(area.x, g->originX), y0 = std::max<int>(area.y, g->originY);
    int x1 = std::min<int>(area.x + area.width, wx(g, p.width));
    int y1 = std::min<int>(area.y + area.height, wy(g, p.height));
    if (x1 <= x0 || y1 <= y0) return;
    Display *d = g->gui.display;
    // Created without data because Xlib works out the bytes per line from the depth and the 32-bit
    // padding, and the buffer size depends on that. malloc is required, as XDestroyImage releases
    // the data with free.
    XImage *img = XCreateImage(d, g->visual, unsigned(g->depth), ZPixmap, 0, nullptr,
                               unsigned(x1 - x0), unsigned(y1 - y0), 32, 0);
    if (!img) return;
    img->data = static_cast<char *>(std::malloc(size_t(img->bytes_per_line) * img->height));
    if (!img->data) {
        XDestroyImage(img);
        return;
    }
    for (int y = y0; y < y1; ++y) {
        int sy = std::min(p.height - 1, std::max(0, int(std::floor((y - g->originY) / g->zoom))));
        for (int x = x0; x < x1; ++x) {
            // The reverse of the drawing transform: at zoom 2, window columns 6 and 7 both read
            // picture column 3. The limits keep the index inside the pixel data whatever the
            // division rounds to.
            int sx = std::min(p.width - 1, std::max(0, int(std::floor((x - g->originX) / g->zoom))));
            const uint8_t *s = &p.pixels[(size_t(sy) * p.width + sx) * 4];
            const bkl::Rgb &bg = p.background;
            unsigned a = s[3];
            // Blends over the background, with 127 added to round to nearest. Alpha 0 gives
            // exactly the background and 255 exactly the picture; 255 over 0 at alpha 128 gives
            // 128.
            bkl::Rgb c{uint8_t((s[0] * a + bg.r * (255 - a) + 127) / 255),
                       uint8_t((s[1] * a + bg.g * (255 - a) + 127) / 255),
                       uint8_t((s[2] * a + bg.b * (255 - a) + 127) / 255)};
            XPutPixel(img, x - x0, y - y0, pixelFor(g, c));
        }
    }
    XPutImage(d, XtWindow(widgetOf(g)), g->gc, img, 0, 0, x0, y0, unsigned(x1 - x0),
              unsigned(y1 - y0));
    XDestroyImage(img);  // frees the data too
}

// Draws background, shapes or raster, then the highlight on top, with the GC clipped to the
// exposed area throughout. It reads the state of the graphic at the time of the expose, so callers
// change the fields and ask for a redraw instead of drawing themselves.
void paint(_BklGraphic *g, XRectangle area) {
    if (!ensureXResources(g)) return;
    const bkl::Picture &p = g->picture;
    Display *d = g->gui.display;
    Window win = XtWindow(widgetOf(g));
    XSetClipRectangles(d, g->gc, 0, 0, &area, 1, Unsorted);
    if (p.kind == bkl::Picture::Vector) {
        XSetForeground(d, g->gc, pixelFor(g, p.background));
        int x0 = wx(g, 0), y0 = wy(g, 0);
        XFillRectangle(d, win, g->gc, x0, y0, unsigned(std::max(0, wx(g, p.width) - x0)),
                       unsigned(std::max(0, wy(g, p.height) - y0)));
        // The picture is drawn inside its own rectangle only.
        XRectangle pic{short(x0), short(y0), uint16_t(std::max(0, wx(g, p.width) - x0)),
                       uint16_t(std::max(0, wy(g, p.height) - y0))};
        // The overlap of picture and exposed area. An empty one must skip the shapes, since its
        // negative size would wrap round in the unsigned fields of the clip rectangle.
        int cx0 = std::max<int>(area.x, pic.x), cy0 = std::max<int>(area.y, pic.y);
        int cx1 = std::min<int>(area.x + area.width, pic.x + pic.width);
        int cy1 = std::min<int>(area.y + area.height, pic.y + pic.height);
        if (cx1 > cx0 && cy1 > cy0) {
            XRectangle clip{short(cx0), short(cy0), uint16_t(cx1 - cx0), uint16_t(cy1 - cy0)};
            XSetClipRectangles(d, g->gc, 0, 0, &clip, 1, Unsorted);
            // Shapes are drawn in the order they are stored, so later ones cover earlier ones.
            for (const auto &s : p.shapes) drawShape(g, s, clip);
        }
        // Widens the clip again to the exposed area, because a highlight frame may reach beyond
        // the picture's edge.
        XSetClipRectangles(d, g->gc, 0, 0, &area, 1, Unsorted);
    } else if (p.kind == bkl::Picture::Raster) {
        drawRaster(g, area);
    }
    if (g->highlighted) {
        // A frame of two colours, visible on light and dark pictures.
        int x0 = wx(g, g->hx), y0 = wy(g, g->hy);
        int x1 = wx(g, g->hx + g->hw), y1 = wy(g, g->hy + g->hh);
        XSetLineAttributes(d, g->gc, 3, LineSolid, CapButt, JoinMiter);
        XSetForeground(d, g->gc, pixelFor(g, bkl::Rgb{255, 0, 0}));
        XDrawRectangle(d, win, g->gc, x0, y0, unsigned(std::max(0, x1 - x0)),
                       unsigned(std::max(0, y1 - y0)));
        // One-pixel dashes over the three-pixel red frame. LineOnOffDash leaves the gaps undrawn,
        // so red shows between the yellow dashes and along both sides.
        XSetLineAttributes(d, g->gc, 1, LineOnOffDash, CapButt, JoinMiter);
        XSetForeground(d, g->gc, pixelFor(g, bkl::Rgb{255, 255, 0}));
        XDrawRectangle(d, win, g->gc, x0, y0, unsigned(std::max(0, x1 - x0)),
                       unsigned(std::max(0, y1 - y0)));
    }
    XSetClipMask(d, g->gc, None);
}

// Has the whole drawing area drawn again (through an expose).
void redrawAll(_BklGraphic *g) {
    Widget w = widgetOf(g);
    // Width and height 0 mean up to the window's edge, and True asks for the expose event that
    // leads through exposeCB to paint. An unrealized widget needs no request, as it gets an expose
    // when it first appears.
    if (w && XtIsRealized(w)) XClearArea(g->gui.display, XtWindow(w), 0, 0, 0, 0, True);
}

// Has the window rectangle of a picture region drawn again, with a margin
// for the highlight frame.
void redrawRegion(_BklGraphic *g, int x, int y, int w, int h) {
    Widget wd = widgetOf(g);
    if (!wd || !XtIsRealized(wd)) return;
    int x0 = wx(g, x) - 4, y0 = wy(g, y) - 4;
    // The sum is formed as double, so a large x plus w cannot overflow an int. For x 10 and width
    // 20 at zoom 2, origin 0, the cleared columns start at 16 and end before 65, which takes in
    // the frame's line width on both sides.
    int x1 = wx(g, double(x) + w) + 5, y1 = wy(g, double(y) + h) + 5;
    // XClearArea reads a size of 0 as the rest of the window, so the size is kept at 1 or more
    // even when the region lies off the screen.
    XClearArea(g->gui.display, XtWindow(wd), std::max(0, x0), std::max(0, y0),
               unsigned(std::max(1, x1 - std::max(0, x0))), unsigned(std::max(1, y1 - std::max(0, y0))),
               True);
}

// Each expose rectangle is painted by itself as it arrives, without collecting a series, so paint
// must give a correct result for any part of the window.
void exposeCB(Widget, XtPointer client, XtPointer call) {
    auto *g = static_cast<_BklGraphic *>(client);
    auto *cb = static_cast<XmDrawingAreaCallbackStruct *>(call);
    if (!validGraphic(g) || !cb || !cb->event || cb->event->type != Expose) return;
    const XExposeEvent &e = cb->event->xexpose;
    paint(g, XRectangle{short(e.x), short(e.y), uint16_t(e.width), uint16_t(e.height)});
}

// Button 2 doubles the zoom and button 3 halves it, both on the press and about the pointer.
// Button 1 reports a click on its release. Nothing happens until a picture is loaded.
void inputCB(Widget, XtPointer client, XtPointer call) {
    auto *g = static_cast<_BklGraphic *>(client);
    auto *cb = static_cast<XmDrawingAreaCallbackStruct *>(call);
    if (!validGraphic(g) || !cb || !cb->event || g->picture.kind == bkl::Picture::Empty) return;
    const XEvent *ev = cb->event;
    if (ev->type == ButtonPress && ev->xbutton.button == Button2) {
        bkl::zoomGraphicAbout(g, 2.0, ev->xbutton.x, ev->xbutton.y);
    } else if (ev->type == ButtonPress && ev->xbutton.button == Button3) {
        bkl::zoomGraphicAbout(g, 0.5, ev->xbutton.x, ev->xbutton.y);
    } else if (ev->type == ButtonRelease && ev->xbutton.button == Button1 && g->clickCb) {
        int px, py;
        // The conversion rounds down, so a click just left of or above the picture gives -1 and is
        // dropped by the test below; rounding toward zero would count it as column or row 0.
        bkl::graphicWindowToPicture(g, ev->xbutton.x, ev->xbutton.y, px, py);
        if (px < 0 || py < 0 || px > g->picture.width || py > g->picture.height) return;
        // The callback may destroy the graphic: nothing of it is used after.
        BklGraphicCallback cbf = g->clickCb;
        void *data = g->clickData;
        cbf(g, data, px, py);
    }
}

// The drawing area went away with its parent: forget it.
void widgetDestroyedCB(Widget, XtPointer client, XtPointer) {
    auto *g = static_cast<_BklGraphic *>(client);
    if (!validGraphic(g)) return;
    freeXResources(g);
    g->gui.widget = nullptr;
}

// Uses the picture's size at zoom 1, whatever the current zoom. Without a picture the area becomes
// 500 x 400, and 32000 keeps the values within X's 16-bit range.
void sizeToPicture(_BklGraphic *g) {
    Widget w = widgetOf(g);
    if (!w) return;
    int pw = g->picture.width > 0 ? g->picture.width : 500;
    int ph = g->picture.height > 0 ? g->picture.height : 400;
    XtVaSetValues(w, XmNwidth, Dimension(std::min(pw, 32000)), XmNheight,
                  Dimension(std::min(ph, 32000)), nullptr);
}

// Always returns -1, so callers can report and return in one statement; the code itself goes to
// the context. A null or invalid context is passed on as null.
int fail(_BklGraphic *g, int code, const std::string &why) {
    bkl::setError(g && bkl::validContext(g->ctx) ? g->ctx : nullptr, code, why);
    return -1;
}

}  // namespace

namespace bkl {

// Keeps the picture point under (x, y) in place. At zoom 1, origin 0, a click at x 100 with factor
// 2 gives px 100 and origin 100 - 200 = -100, and -100 + 100 * 2 is 100 again.
void zoomGraphicAbout(_BklGraphic *g, double factor, int x, int y) {
    double z = std::max(kMinGraphicZoom, std::min(kMaxGraphicZoom, g->zoom * factor));
    // Keep drawing coordinates within what X can carry.
    int side = std::max(g->picture.width, g->picture.height);
    // A step that would stretch the longer side beyond 30000 pixels is dropped, not shortened: a
    // picture 20000 wide stays at zoom 1 when asked for 2.
    if (side > 0 && side * z > 30000) z = g->zoom;
    if (z == g->zoom) return;
    // Has to be worked out before the zoom changes, since it uses the old zoom and origin.
    double px = (x - g->originX) / g->zoom, py = (y - g->originY) / g->zoom;
    g->zoom = z;
    g->originX = int(std::lround(x - px * z));
    g->originY = int(std::lround(y - py * z));
    redrawAll(g);
}

// The inverse of wx and wy, rounded down to whole picture units. The result is not limited to the
// picture, so callers check the range themselves.
void graphicWindowToPicture(const _BklGraphic *g, int x, int y, int &px, int &py) {
    px = int(std::floor((x - g->originX) / g->zoom));
    py = int(std::floor((y - g->originY) / g->zoom));
}

}  // namespace bkl

extern "C" {

_BklGraphic *BKLnewGraphicFromGUI(_BklContext *ctx, const _BklGui *gui, int vector) {
    if (!gui || !gui->display || !gui->widget) {
        bkl::setError(bkl::validContext(ctx) ? ctx : nullptr, BKL_ERR_GENERAL,
                      "a graphic needs a display and a parent widget");
        return nullptr;
    }
    _BklGraphic *g = new (std::nothrow) _BklGraphic;
    if (!g) {
        bkl::setError(bkl::validContext(ctx) ? ctx : nullptr, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
    // An invalid context is stored as null, so later error reports do not reach through it.
    g->ctx = bkl::validContext(ctx) ? ctx : nullptr;
    g->vectorExpected = vector == 1;
    g->gui.display = gui->display;
    g->gui.appContext = gui->appContext;
    Widget parent = reinterpret_cast<Widget>(gui->widget);
    Arg args[12];
    Cardinal n = 0;
    // A placeholder size, as Xt does not accept 0. BKLmapGraphic takes a width or height of 1 or
    // less as a sign that no real size has been set.
    XtSetArg(args[n], XmNwidth, 1); ++n;
    XtSetArg(args[n], XmNheight, 1); ++n;
    XtSetArg(args[n], XmNmarginWidth, 0); ++n;
    XtSetArg(args[n], XmNmarginHeight, 0); ++n;
    XtSetArg(args[n], XmNresizePolicy, XmRESIZE_NONE); ++n;
    XtSetArg(args[n], XmNbackground, WhitePixel(gui->display, DefaultScreen(gui->display))); ++n;
    if (XmIsForm(parent)) {
        // Attached at the top and left only, so the form places the area but does not stretch it.
        XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM); ++n;
        XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); ++n;
    }
    // The widget is created unmanaged and stays invisible until BKLmapGraphic. All three callbacks
    // get the graphic as client data and must be removed before it is deleted.
    Widget w = XmCreateDrawingArea(parent, const_cast<char *>("bklGraphic"), args, n);
    g->gui.widget = reinterpret_cast<struct _WidgetRec *>(w);
    XtAddCallback(w, XmNexposeCallback, exposeCB, g);
    XtAddCallback(w, XmNinputCallback, inputCB, g);
    XtAddCallback(w, XmNdestroyCallback, widgetDestroyedCB, g);
    bkl::clearError(g->ctx);
    return g;
}

int BKLloadGraphicFile(_BklGraphic *g, const char *path) {
    if (!validGraphic(g)) return fail(nullptr, BKL_ERR_GENERAL, "bad graphic");
    // Loads into a local picture first, so a file that fails leaves the old picture and its
    // highlight on show.
    bkl::Picture p;
    std::string why;
    int code = bkl::loadPicture(path, p, why, g->gui.display);
    if (code != 0) return fail(g, code, why + (path ? std::string(": ") + path : std::string()));
    g->picture = std::move(p);
    // The region was given in the coordinates of the previous picture.
    g->highlighted = false;
    Widget w = widgetOf(g);
    // Only an area not yet shown takes the picture's size; once managed, its size is left as it
    // is.
    if (w && !XtIsManaged(w)) sizeToPicture(g);
    redrawAll(g);
    bkl::clearError(g->ctx);
    return 0;
}

// Either pointer may be null. For a bad graphic the outputs are still set, to 0, along with the
// -1.
int BKLgetGraphicDimensions(_BklGraphic *g, int *width, int *height) {
    bool ok = validGraphic(g);
    if (width) *width = ok ? g->picture.width : 0;
    if (height) *height = ok ? g->picture.height : 0;
    return ok ? 0 : -1;
}

// The extents are in picture units from the top left corner, so zoom and origin do not change
// them.
int BKLgraphicOverallGraphicExtents(_BklGraphic *g, double *x1, double *y1, double *x2,
                                    double *y2) {
    bool ok = validGraphic(g);
    if (x1) *x1 = 0;
    if (y1) *y1 = 0;
    if (x2) *x2 = ok ? g->picture.width : 0;
    if (y2) *y2 = ok ? g->picture.height : 0;
    return ok ? 0 : -1;
}

int BKLmapGraphic(_BklGraphic *g) {
    if (!validGraphic(g) || !widgetOf(g)) return -1;
    Widget w = widgetOf(g);
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    if (width <= 1 || height <= 1) sizeToPicture(g);
    XtManageChild(w);
    return 0;
}

// Points into the graphic itself: it must not be freed, and it ends with BKLdestroyGraphic.
_BklGui *BKLinqGraphicGUI(_BklGraphic *g) { return validGraphic(g) ? &g->gui : nullptr; }

int BKLgraphicZoomReset(_BklGraphic *g) {
    if (!validGraphic(g)) return -1;
    g->zoom = 1.0;
    g->originX = g->originY = 0;
    redrawAll(g);
    return 0;
}

// There is one slot, so a new callback replaces the old one, and null turns click reports off and
// drops the client data.
int BKLaddGraphicCallback(_BklGraphic *g, int which, BklGraphicCallback cb, void *clientData) {
    if (!validGraphic(g) || which != BKL_GRAPHIC_CB_CLICK) return -1;
    g->clickCb = cb;
    g->clickData = cb ? clientData : nullptr;
    return 0;
}

void BKLdestroyGraphic(_BklGraphic *g) {
    if (!validGraphic(g)) return;
    Widget w = widgetOf(g);
    // Comes before the widget is destroyed, while the window the GC and the Xft drawable were made
    // for still exists.
    freeXResources(g);
    if (w) {
        // XtDestroyWidget called from inside a callback puts off the real destruction until the
        // event has been handled. A callback left in place would then run with a graphic that is
        // already deleted.
        XtRemoveCallback(w, XmNexposeCallback, exposeCB, g);
        XtRemoveCallback(w, XmNinputCallback, inputCB, g);
        XtRemoveCallback(w, XmNdestroyCallback, widgetDestroyedCB, g);
        XtDestroyWidget(w);
    }
    g->magic = 0;
    delete g;
}

int BKLhighlightGraphicRegion(_BklGraphic *g, int x, int y, int width, int height) {
    if (!validGraphic(g) || width < 0 || height < 0) return -1;
    // Must read the old region before the fields are overwritten. The expose is handled later,
    // when paint sees the new region, so the old frame disappears and the new one is drawn.
    if (g->highlighted) redrawRegion(g, g->hx, g->hy, g->hw, g->hh);
    g->highlighted = true;
    g->hx = x;
    g->hy = y;
    g->hw = width;
    g->hh = height;
    redrawRegion(g, x, y, width, height);
    return 0;
}

int BKLunhighlightGraphicRegion(_BklGraphic *g) {
    if (!validGraphic(g)) return -1;
    if (g->highlighted) {
        // Cleared before the redraw is requested; the region's fields stay, as they tell which
        // part of the window to repaint.
        g->highlighted = false;
        redrawRegion(g, g->hx, g->hy, g->hw, g->hh);
    }
    return 0;
}

}  // extern "C"

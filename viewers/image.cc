// The picture side of figure windows: raster images packed for GL, engine
// graphics, the display area and the GL drawing of raster images.
#include <GL/gl.h>
#include <GL/glx.h>
#include <Xm/Form.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "glwidget/glwidget.h"
#include "imagefile/imagefile.h"
#include "okds/okfile.h"
#include "viewers/viewers.h"

namespace {

// Largest raster image shown: 8192 x 8192 pixels (a quarter of a gigabyte
// packed).
constexpr size_t kMaxPixels = size_t{8192} * 8192;

// Loads the pictures of figure windows and draws the raster ones with GL. An OkImage gets either
// packed pixels from read() or an engine graphic from createGID(), and close() releases whichever
// it holds. OkDocDisplayArea builds the widgets around them, including the GL area for raster
// images. glxInit() has to create the context before drawGl() can paint, and each expose paints
// again from the pixels kept in memory.
inline unsigned char sample(uint16_t v, int bpc) {
    return static_cast<unsigned char>(bpc == 2 ? v >> 8 : v & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------
// OkImage

OkImage::OkImage() {}
// Frees neither the pixels nor the graphic; the owner calls close() first.
OkImage::~OkImage() {}

// Merges four separate channel rows into bytes in the order red, green, blue, alpha, which is what
// drawGl() passes to GL as GL_RGBA. Samples come in 16-bit cells: with two bytes per channel the
// high byte is kept, so 0x12FF becomes 0x12, otherwise the low byte.
void OkImage::rgbatocpack(const uint16_t* r, const uint16_t* g, const uint16_t* b, const uint16_t* a,
                          unsigned char* out, unsigned n, int bpc) {
    for (unsigned i = 0; i < n; ++i, out += 4) {
        out[0] = sample(r[i], bpc);
        out[1] = sample(g[i], bpc);
        out[2] = sample(b[i], bpc);
        out[3] = sample(a[i], bpc);
    }
}

void OkImage::rgbtocpack(const uint16_t* r, const uint16_t* g, const uint16_t* b, unsigned char* out,
                         unsigned n, int bpc) {
    for (unsigned i = 0; i < n; ++i, out += 4) {
        out[0] = sample(r[i], bpc);
        out[1] = sample(g[i], bpc);
        out[2] = sample(b[i], bpc);
        // The file has no alpha here, so the pixel is made opaque.
        out[3] = 0xFF;
    }
}

void OkImage::bwtocpack(const uint16_t* grey, unsigned char* out, unsigned n, int bpc) {
    for (unsigned i = 0; i < n; ++i, out += 4) {
        out[0] = out[1] = out[2] = sample(grey[i], bpc);
        out[3] = 0xFF;
    }
}

// True when every row the picture is packed from lies inside the file of
// `fileSize` bytes: verbatim data of the declared size behind the header,
// run-length rows behind both tables and ending within the file.
bool OkImage::rowsWithinFile(const _pixImage* pix, uint64_t fileSize) {
    const uint64_t bpc = (pix->type & 0xFF) == 2 ? 2 : 1;
    const uint64_t header = 512;
    if (fileSize < header) return false;
    // A picture of 100 x 50 with three channels of one byte needs 15000 bytes, so the file must
    // have at least 15512. The subtraction cannot wrap, as shorter files have already been turned
    // away.
    if ((pix->type >> 8) == 0)
        return uint64_t{pix->xsize} * pix->ysize * pix->zsize * bpc <= fileSize - header;
    // Run-length files have one entry per row and channel, with four bytes in each of the two
    // tables. For 50 rows and three channels that is 150 entries or 1200 bytes, so no row may
    // start before byte 1712.
    const uint64_t entries = uint64_t{pix->ysize} * pix->zsize;
    if (pix->starttab == nullptr || pix->lengthtab == nullptr || 8 * entries > fileSize - header) return false;
    const uint64_t firstRow = header + 8 * entries;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t start = pix->starttab[i], length = pix->lengthtab[i];
        // The start is held against the file size first, so that the subtraction after it cannot
        // wrap. Comparing the length with what remains also avoids adding two values from the
        // file.
        if (start < firstRow || start > fileSize || length > fileSize - start) return false;
    }
    return true;
}

// Returns 1 on success and 0 on failure. The members change only at the very end, so a failed read
// leaves an earlier picture as it was.
int OkImage::read(const char* file) {
    // Only a regular file is read: a pipe in its place would block, and the
    // file's size is what the header's sizes are held against.
    const int fd = OkOpenRegularFile(file);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return 0;
    }
    _pixImage* pix = pixOpenFd(fd, "r");  // closed with the image
    // Until the library has accepted the descriptor it must be closed here; from then on
    // pixClose() does it.
    if (pix == nullptr) {
        ::close(fd);
        return 0;
    }
    const unsigned xsize = pix->xsize, ysize = pix->ysize, zsize = pix->zsize;
    const int bpc = (pix->type & 0xFF) == 2 ? 2 : 1;
    // Widened before multiplying, so that the product is not computed in unsigned int.
    const size_t count = size_t{xsize} * ysize;
    // Nothing is allocated for a picture that the file cannot hold.
    if (count > kMaxPixels || !rowsWithinFile(pix, static_cast<uint64_t>(st.st_size))) {
        pixClose(pix);
        return 0;
    }
    // A picture without pixels is no failure: packed stays null, the row loop is skipped and
    // drawGl() later finds nothing to draw.
    unsigned char* packed = count > 0 ? static_cast<unsigned char*>(std::calloc(count, 4)) : nullptr;
    // Two channels are shown as grey from the first alone, and channels beyond the fourth are
    // ignored.
    const unsigned channels = zsize >= 4 ? 4 : zsize >= 3 ? 3 : 1;
    // A width of 0 still asks for one cell per channel, because calloc may return null for size 0
    // and that would look like a lack of memory.
    uint16_t* rows = static_cast<uint16_t*>(std::calloc(size_t{xsize ? xsize : 1} * channels, sizeof(uint16_t)));
    if ((count > 0 && packed == nullptr) || rows == nullptr) {
        std::free(packed);
        std::free(rows);
        pixClose(pix);
        return 0;
    }
    uint16_t* row[4] = {rows, rows + xsize, rows + 2 * size_t{xsize}, rows + 3 * size_t{xsize}};
    // Rows the library cannot read stay black.
    for (unsigned y = 0; y < ysize && packed != nullptr; ++y) {
        // The buffer serves every row, so without this a row that fails to load would repeat the
        // one before it.
        std::memset(rows, 0, size_t{xsize} * channels * sizeof(uint16_t));
        for (unsigned z = 0; z < channels; ++z) pixReadRow(pix, row[z], y, z);
        unsigned char* out = packed + size_t{y} * xsize * 4;
        if (channels == 4)
            rgbatocpack(row[0], row[1], row[2], row[3], out, xsize, bpc);
        else if (channels == 3)
            rgbtocpack(row[0], row[1], row[2], out, xsize, bpc);
        else
            bwtocpack(row[0], out, xsize, bpc);
    }
    std::free(rows);
    pixClose(pix);
    std::free(pixels);
    pixels = packed;
    width = static_cast<uint16_t>(xsize);
    height = static_cast<uint16_t>(ysize);
    pixelBytes = count * 4;
    return 1;
}

// Loads the file into an engine graphic, which becomes a member only after the load succeeds; on
// failure it is destroyed here and 0 is returned.
int OkImage::createGID(_BklContext* context, _BklGui* gui, const char* file, int vector) {
    _BklGraphic* g = BKLnewGraphicFromGUI(context, gui, vector);
    if (g == nullptr) return 0;
    if (BKLloadGraphicFile(g, file) != 0) {
        BKLdestroyGraphic(g);
        return 0;
    }
    graphic = g;
    int w = 0, h = 0;
    BKLgetGraphicDimensions(g, &w, &h);
    // A graphic that reports no size is measured by its extents, with fractions cut off: x from 10
    // to 110.5 gives a width of 100.
    if (w == 0 || h == 0) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        BKLgraphicOverallGraphicExtents(g, &x1, &y1, &x2, &y2);
        w = static_cast<int>(x2 - x1);
        h = static_cast<int>(y2 - y1);
    }
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
    // Both sides must exceed 1024 for the small default size: 2000 x 1500 becomes 300 x 240, but
    // 2000 x 800 stays.
    if (vector == 1 && width > 1024 && height > 1024) {
        width = 300;
        height = 240;
    }
    return 1;
}

// Can be called repeatedly, since each pointer is cleared once its object is released. Width and
// height keep their values.
void OkImage::close() {
    if (graphic != nullptr) {
        BKLdestroyGraphic(graphic);
        graphic = nullptr;
    }
    if (pixels != nullptr) {
        std::free(pixels);
        pixels = nullptr;
    }
}

// ---------------------------------------------------------------------------
// OkDocDisplayArea

OkDocDisplayArea::OkDocDisplayArea(Widget parent, int kind, const char* name) : FwComponent(name) {
    // Without a parent all widgets stay null, which the methods below check for.
    if (parent == nullptr) return;
    _w = XtVaCreateWidget(name, xmFormWidgetClass, parent, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
                          XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                          nullptr);
    installDestroyHandler();
    if (kind == 0) {
        vertical_scroll_bar = XtVaCreateManagedWidget(
            "vertical_scroll_bar", xmScrollBarWidgetClass, _w, XmNwidth, 22, XmNtopAttachment, XmATTACH_FORM,
            XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 4,
            XmNbottomOffset, 5, nullptr);
        sgmlDoc = XtVaCreateManagedWidget("sgmlDoc", xmFormWidgetClass, _w, XmNtopAttachment, XmATTACH_FORM,
                                          XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                                          XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 20, nullptr);
    } else {
        // Created unmanaged, so it does not show until it is managed. With automatic scrolling
        // Motif itself moves a child larger than the window.
        imgScrolledW = XtVaCreateWidget("imgScrolledW", xmScrolledWindowWidgetClass, _w, XmNtopAttachment,
                                        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                                        XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNscrollingPolicy,
                                        XmAUTOMATIC, XmNvisualPolicy, XmCONSTANT, nullptr);
    }
}

OkDocDisplayArea::~OkDocDisplayArea() {}

// A Motif form attaches only to its own children, so w has to be a sibling of this area.
void OkDocDisplayArea::setTopAttachment(Widget w) {
    if (_w != nullptr) XtVaSetValues(_w, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, w, nullptr);
}

void OkDocDisplayArea::setTopAttachment() {
    if (_w != nullptr) XtVaSetValues(_w, XmNtopAttachment, XmATTACH_FORM, nullptr);
}

void OkDocDisplayArea::setBottomAttachment(Widget w) {
    if (_w != nullptr) XtVaSetValues(_w, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, w, nullptr);
}

void OkDocDisplayArea::buildGlDoc(unsigned char glx) {
    if (!glx || imgScrolledW == nullptr) return;
    // Seven of the eight places are used; adding more than one resource needs a larger array.
    Arg args[8];
    Cardinal n = 0;
    // X does not allow a window of zero size, so the area starts with one pixel each way.
    XtSetArg(args[n], XmNwidth, 1); n++;
    XtSetArg(args[n], XmNheight, 1); n++;
    XtSetArg(args[n], const_cast<char*>(GLwNrgba), True); n++;
    // A size of 1 asks for at least one bit of the colour, and GLX then prefers the deepest visual
    // it has.
    XtSetArg(args[n], const_cast<char*>(GLwNredSize), 1); n++;
    XtSetArg(args[n], const_cast<char*>(GLwNgreenSize), 1); n++;
    XtSetArg(args[n], const_cast<char*>(GLwNblueSize), 1); n++;
    XtSetArg(args[n], XmNbackground, 0); n++;
    glDoc = GLwCreateMDrawingArea(imgScrolledW, const_cast<char*>("glDoc"), args, n);
}

void OkDocDisplayArea::closeGlDoc() {
    if (glDoc != nullptr) XtDestroyWidget(glDoc);
    // drawGl() tests this pointer, so an expose arriving later draws nothing.
    glDoc = nullptr;
}

void OkDocDisplayArea::closeImgDoc() {
    if (imgScrolledW != nullptr) XtDestroyWidget(imgScrolledW);
    imgScrolledW = nullptr;
    // The GL area is a child of the scrolled window and goes with it; only the pointer is left to
    // clear.
    glDoc = nullptr;
}

// ---------------------------------------------------------------------------
// GL drawing of raster images

void OkImgView::glxInit(Widget w) {
    if (glReady) return;
    // Marks the set-up as done so that further calls return at once; a failure below resets it,
    // which lets a later call try again.
    glReady = 1;
    XVisualInfo* visual = nullptr;
    XtVaGetValues(w, GLwNvisualInfo, &visual, nullptr);
    Display* display = theApplication->display();
    GLXContext ctx = visual != nullptr ? glXCreateContext(display, visual, nullptr, True) : nullptr;
    if (ctx == nullptr) {
        glReady = 0;
        return;
    }
    glxContext = ctx;
    // Needs the widget's X window, so the widget must be realized by now.
    glXMakeCurrent(display, XtWindow(w), ctx);
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel with the origin at the lower left. The context keeps this projection,
    // so drawGl() does not set it again; it reflects the size the widget has at this moment.
    glOrtho(0, width, 0, height, -1, 1);
    glFlush();
    glXWaitGL();
    // Released after use, here as in drawGl(), so that no window's context stays current between
    // calls.
    glXMakeCurrent(display, None, nullptr);
}

void OkImgView::drawGl() {
    // An expose can come before the context or the picture exists, and other figure types are not
    // drawn with GL.
    if (type != kFigRGB || !glReady || image == nullptr || image->pixels == nullptr || glxContext == nullptr ||
        displayArea == nullptr || displayArea->glDoc == nullptr)
        return;
    Display* display = theApplication->display();
    glXMakeCurrent(display, XtWindow(displayArea->glDoc), static_cast<GLXContext>(glxContext));
    glPixelZoom(1, 1);
    glRasterPos2i(0, 0);
    // GL puts the first row at the raster position and works upwards, so row 0 of the pixels is
    // the bottom one. Four bytes per pixel fit GL's default row alignment without padding.
    glDrawPixels(image->width, image->height, GL_RGBA, GL_UNSIGNED_BYTE, image->pixels);
    glFlush();
    glXMakeCurrent(display, None, nullptr);
}

void OkImgView::glxInitCB(Widget w, XtPointer clientData, XtPointer) {
    if (clientData != nullptr) static_cast<OkImgView*>(clientData)->glxInit(w);
}

// Registered client data must be the OkImgView itself, as the cast relies on it.
void OkImgView::glxExposeCB(Widget, XtPointer clientData, XtPointer) {
    if (clientData != nullptr) static_cast<OkImgView*>(clientData)->drawGl();
}

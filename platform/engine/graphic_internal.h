// What a graphic handle holds: its picture and the drawing area that
// shows it.  Shared by the graphic code and its tests.
#ifndef PLATFORM_ENGINE_GRAPHIC_INTERNAL_H
#define PLATFORM_ENGINE_GRAPHIC_INTERNAL_H

#include <X11/Intrinsic.h>
#include <X11/Xft/Xft.h>

#include <map>

#include "platform/engine/bkl.h"
#include "platform/engine/graphic_picture.h"

struct _BklGraphic {
    static constexpr uint32_t kMagic = 0x424b4c47;  // "BKLG"
    uint32_t magic = kMagic;
    _BklContext *ctx = nullptr;
    _BklGui gui{};  // the drawing area as its widget
    bool vectorExpected = false;
    bkl::Picture picture;

    // Window position of picture point (0, 0) and the zoom.
    double zoom = 1.0;
    int originX = 0, originY = 0;

    bool highlighted = false;
    int hx = 0, hy = 0, hw = 0, hh = 0;

    BklGraphicCallback clickCb = nullptr;
    void *clickData = nullptr;

    // X resources, made on the first expose.
    GC gc = nullptr;
    XftDraw *xftDraw = nullptr;
    Visual *visual = nullptr;
    Colormap colormap = 0;
    int depth = 0;
    std::map<int, XftFont *> fonts;              // by pixel size
    std::map<uint32_t, unsigned long> pixels;    // allocated colours (not true-colour visuals)
};

namespace bkl {

constexpr double kMinGraphicZoom = 1.0 / 16;
constexpr double kMaxGraphicZoom = 16.0;

// Zoom by `factor` keeping the picture point under window point (wx, wy)
// in place; the zoom stays within its bounds.  Redraws.
void zoomGraphicAbout(_BklGraphic *g, double factor, int wx, int wy);

// Window position to picture position (rounded down).
void graphicWindowToPicture(const _BklGraphic *g, int wx, int wy, int &px, int &py);

}  // namespace bkl

#endif

// XPM pixmaps and icon buttons.
#include "platform/fw/fw.h"

#include <X11/xpm.h>
#include <Xm/PushB.h>

#include <cstdint>

namespace {

// Motif keeps a record (size, depth) of each pixmap that a label shows and
// drops it only when told through XmDestroyPixmap, which leaves a pixmap it
// did not make in the X server: the record goes first, then the pixmap.
void freePixmapCB(Widget w, XtPointer clientData, XtPointer) {
    const auto pixmap = static_cast<Pixmap>(reinterpret_cast<uintptr_t>(clientData));
    while (XmDestroyPixmap(XtScreen(w), pixmap)) {
    }
    XFreePixmap(XtDisplay(w), pixmap);
}

}  // namespace

void FwFreePixmapWithWidget(Widget widget, Pixmap pixmap) {
    if (widget != nullptr && pixmap != 0)
        XtAddCallback(widget, XmNdestroyCallback, freePixmapCB,
                      reinterpret_cast<XtPointer>(static_cast<uintptr_t>(pixmap)));
}

Pixmap FwCreateXPMPixmap(Widget widget, char **xpmData, Pixmap *mask) {
    if (mask)
        *mask = 0;
    if (!widget || !xpmData)
        return 0;
    Pixel background = 0, foreground = 0;
    Colormap colormap = 0;
    Cardinal depth = 0;
    XtVaGetValues(widget, XmNbackground, &background, XmNcolormap, &colormap, XmNdepth, &depth,
                  nullptr);
    if (XmIsPrimitive(widget) || XmIsManager(widget))
        XtVaGetValues(widget, XmNforeground, &foreground, nullptr);
    else
        foreground = BlackPixelOfScreen(XtScreenOfObject(widget));

    XpmColorSymbol symbols[2] = {
        {const_cast<char *>("background"), nullptr, background},
        {const_cast<char *>("foreground"), nullptr, foreground},
    };
    XpmAttributes attributes{};
    attributes.valuemask = XpmColorSymbols | XpmColormap | XpmDepth | XpmCloseness;
    attributes.colorsymbols = symbols;
    attributes.numsymbols = 2;
    attributes.colormap = colormap;
    attributes.depth = depth;
    attributes.closeness = 40000;

    Display *display = XtDisplayOfObject(widget);
    Pixmap pixmap = 0, shape = 0;
    int status = XpmCreatePixmapFromData(display, RootWindowOfScreen(XtScreenOfObject(widget)),
                                         xpmData, &pixmap, &shape, &attributes);
    XpmFreeAttributes(&attributes);
    if (status != XpmSuccess) {
        if (pixmap)
            XFreePixmap(display, pixmap);
        pixmap = 0;
        if (shape)
            XFreePixmap(display, shape);
        shape = 0;
    }
    if (mask)
        *mask = shape;
    else if (shape)
        XFreePixmap(display, shape);
    return pixmap;
}

FwIconButton::FwIconButton(const char *name, Widget parent, char **xpmData, int framed)
    : FwComponent(name) {
    if (!parent)
        return;
    _w = XmCreatePushButton(parent, const_cast<char *>(_name.c_str()), nullptr, 0);
    installDestroyHandler();
    Pixmap pixmap = FwCreateXPMPixmap(parent, xpmData);
    if (pixmap) {
        FwFreePixmapWithWidget(_w, pixmap);
        XtVaSetValues(_w, XmNlabelType, XmPIXMAP, XmNlabelPixmap, pixmap, nullptr);
    }
    if (!framed)
        XtVaSetValues(_w, XmNshadowThickness, 0, nullptr);
}

// The widget, when it is still there, is destroyed by the component's
// destructor; its pixmap goes with it.
FwIconButton::~FwIconButton() = default;

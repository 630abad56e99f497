// The page of an engine view in a scrolled window of the help window or of
// the glossary and reveal pop-up.  The page may be of any size: the view's
// widget is exactly the size of the visible area and the scroll bars move
// the page under it, so a page taller or wider than an X window (32767
// pixels) can be read to its end.
#ifndef DOCWINDOWS_SCROLLED_PAGE_H
#define DOCWINDOWS_SCROLLED_PAGE_H

#include <X11/Intrinsic.h>

#include "platform/engine/bkl.h"

namespace okdoc {

struct PageSize {
    int width = 0, height = 0;
};

// The page's size for a visible area: the area's width, or the content's
// own width when one is given and it is wider; at least the area's height.
// contentHeight is the laid-out height and its margin below.  Sizes are at
// least 1.
PageSize pageSizeFor(int areaWidth, int areaHeight, int contentWidth, int contentHeight);

// A page seen through the visible area of a scrolled window.  The scroll
// bars tell where the page lies: value, the page pixel at the area's top
// (left) edge; maximum, the page's height (width); slider, the area's
// height (width).  Moving them scrolls the body view, and horizontally the
// follower view too (a locked table header above the area).
class ScrolledPage {
public:
    ScrolledPage() = default;
    ScrolledPage(const ScrolledPage&) = delete;
    ScrolledPage& operator=(const ScrolledPage&) = delete;

    // Makes the visible area (a drawing area named `areaName`, which is the
    // work window and the parent to give the body view) and the scroll
    // bars of `scrolled`, a scrolled window with the application-defined
    // scrolling policy; the horizontal bar only when `horizontal`.  Both
    // bars are always shown.  The area.
    Widget build(Widget scrolled, const char* areaName, bool horizontal);

    // The page width for the area's width (see pageSizeFor).
    int pageWidth(int contentWidth) const;

    // Lays the body view out at the page width, sizes its widget to the
    // visible area and sets the scroll bars to the page: the height of
    // element `element` as the engine reports it plus `margin` pixels, and
    // at least the area's height.  The positions are kept where the page
    // still reaches, else moved to its end.  The page's size; {0, 0}
    // without a body view.
    PageSize fit(unsigned long element, int margin, int contentWidth);

    // Scrolls to the top (left) edge of the page.
    void toTop();
    void toLeft();

    Widget area = nullptr;
    Widget vbar = nullptr;
    Widget hbar = nullptr;
    _BklView* body = nullptr;      // set by the owner whenever it changes
    _BklView* follower = nullptr;  // follows horizontal scrolling only

private:
    static void scrolledCB(Widget, XtPointer, XtPointer);
    static void wheelHandler(Widget, XtPointer, XEvent*, Boolean*);
    void follow();
    Widget wheelWidget_ = nullptr;
};

}  // namespace okdoc

#endif

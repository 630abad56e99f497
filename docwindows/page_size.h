// Sizing the page of an engine view in a scrolled window: the help window
// and the glossary and reveal pop-up lay their pages out the same way.
#ifndef DOCWINDOWS_PAGE_SIZE_H
#define DOCWINDOWS_PAGE_SIZE_H

#include <X11/Intrinsic.h>

#include "platform/engine/bkl.h"

namespace okdoc {

struct PageSize {
    int width = 0, height = 0;
};

// The page's size for a clip area: exactly the clip area's width, or the
// content's own width when one is given and it is wider; at least the clip
// area's height.  contentHeight is the laid-out height and its margin below.
// Sizes are at least 1 and at most what an X window can be (32767).
PageSize pageSizeFor(int clipWidth, int clipHeight, int contentWidth, int contentHeight);

// The width the page will have in the clip window (see pageSizeFor).
int pageWidth(Widget clip, int contentWidth);

// Lays the view out at the page width, then gives the engine widget and
// the scrolled window's work window the page's size: the section's height
// as the engine reports it for `element`, plus `margin` pixels, at least
// the clip area's height.  The size given.
PageSize fitPage(Widget clip, Widget work, _BklView* view, unsigned long element, int margin, int contentWidth);

}  // namespace okdoc

#endif

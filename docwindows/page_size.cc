// Sizing the page of an engine view in a scrolled window.

#include "docwindows/page_size.h"

#include <Xm/Xm.h>

#include <algorithm>

namespace okdoc {

namespace {

constexpr int kLargestWindow = 32767;

int fit(int size) { return std::clamp(size, 1, kLargestWindow); }

Dimension dimension(Widget w, const char* resource) {
    Dimension d = 0;
    if (w != nullptr) XtVaGetValues(w, resource, &d, nullptr);
    return d;
}

}  // namespace

PageSize pageSizeFor(int clipWidth, int clipHeight, int contentWidth, int contentHeight) {
    PageSize size;
    size.width = fit(std::max(clipWidth, contentWidth));
    size.height = fit(std::max(clipHeight, contentHeight));
    return size;
}

int pageWidth(Widget clip, int contentWidth) { return pageSizeFor(dimension(clip, XmNwidth), 0, contentWidth, 0).width; }

PageSize fitPage(Widget clip, Widget work, _BklView* view, unsigned long element, int margin, int contentWidth) {
    _BklGui* gui = view != nullptr ? BKLinqViewGUI(view) : nullptr;
    Widget engine = gui != nullptr ? gui->widget : nullptr;
    PageSize size;
    // A new page size may show or hide a scroll bar, which changes the clip
    // area under the page: size it again for the new clip area.  Where the
    // scrolled window goes back and forth between two widths, the page
    // keeps the narrower one, which shows no horizontal scroll bar.
    int tried[3] = {0, 0, 0};
    for (int pass = 0; pass < 3; pass++) {
        int width = pageWidth(clip, contentWidth);
        if (pass > 0 && width == size.width && pageSizeFor(width, dimension(clip, XmNheight), 0, 0).height <= size.height)
            break;
        if (pass == 2 && width == tried[0]) width = std::min(tried[0], tried[1]);
        tried[pass] = width;
        int height = engine != nullptr ? BKLreportElementHeight(view, element, width) : 0;
        if (height < 0) height = 0;
        size = pageSizeFor(width, dimension(clip, XmNheight), 0, height + margin);
        if (engine != nullptr)
            XtVaSetValues(engine, XmNwidth, static_cast<Dimension>(size.width), XmNheight,
                          static_cast<Dimension>(size.height), XmNborderWidth, 0, XmNshadowThickness, 0,
                          XmNscrolledWindowMarginHeight, 0, XmNscrolledWindowMarginWidth, 0, nullptr);
        // The work window keeps the page's size, which sets the scroll range.
        if (work != nullptr)
            XtVaSetValues(work, XmNwidth, static_cast<Dimension>(size.width), XmNheight,
                          static_cast<Dimension>(size.height), nullptr);
    }
    return size;
}

}  // namespace okdoc

// The page of an engine view seen through the visible area of a scrolled
// window, moved by scroll bars of our own.

#include "docwindows/scrolled_page.h"

#include <Xm/DrawingA.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>

#include <algorithm>

namespace okdoc {

namespace {

// The wheel moves the page by this many scroll steps.
constexpr int kWheelSteps = 3;

// Xt writes the value through the pointer in the resource's own type, so the local must be a
// Dimension and not an int. A null widget counts as 0.
int dimension(Widget w, const char* resource) {
    Dimension d = 0;
    if (w != nullptr) XtVaGetValues(w, resource, &d, nullptr);
    return d;
}

// Null both without a view and for a view without a GUI, which lets fit() give up before it
// touches the engine.
Widget engineWidget(_BklView* view) {
    _BklGui* gui = view != nullptr ? BKLinqViewGUI(view) : nullptr;
    return gui != nullptr ? gui->widget : nullptr;
}

int barValue(Widget bar) {
    int value = 0;
    if (bar != nullptr) XtVaGetValues(bar, XmNvalue, &value, nullptr);
    return value;
}

// Gives a bar the page's extent and the area's, keeping its value where
// the page still reaches.  The value set.
int setBar(Widget bar, int page, int area) {
    if (bar == nullptr) return 0;
    int value = 0, increment = 1;
    XtVaGetValues(bar, XmNvalue, &value, XmNincrement, &increment, nullptr);
    // The slider may not be longer than the range. The clamp needs page to be at least 1, which
    // pageSizeFor guarantees.
    area = std::clamp(area, 1, page);
    // With a page of 1000 and an area of 400, an old value of 700 becomes 600, the last position
    // that still fills the area.
    value = std::clamp(value, 0, page - area);
    // A page step keeps one scroll step of the last view in sight.
    const int pageStep = std::max(1, area - increment);
    // Range, slider and value go in together, so the bar is not left with a new maximum beside an
    // old slider size or value.
    XtVaSetValues(bar, XmNminimum, 0, XmNmaximum, page, XmNsliderSize, area, XmNvalue, value, XmNpageIncrement,
                  pageStep, nullptr);
    return value;
}

Widget makeBar(Widget scrolled, const char* name, unsigned char orientation) {
    // The slider fills the whole range, so the bar can only stand at 0 until fit() gives it a real
    // page.
    Widget bar = XtVaCreateManagedWidget(name, xmScrollBarWidgetClass, scrolled, XmNorientation, orientation,
                                         XmNminimum, 0, XmNmaximum, 1, XmNsliderSize, 1, XmNvalue, 0, nullptr);
    return bar;
}

}  // namespace

PageSize pageSizeFor(int areaWidth, int areaHeight, int contentWidth, int contentHeight) {
    PageSize size;
    size.width = std::max({1, areaWidth, contentWidth});
    size.height = std::max({1, areaHeight, contentHeight});
    return size;
}

Widget ScrolledPage::build(Widget scrolled, const char* areaName, bool horizontal) {
    // Without margins the engine's widget can cover the area from 0, 0; with XmRESIZE_NONE the
    // area does not resize itself to fit that child.
    area = XtVaCreateManagedWidget(areaName, xmDrawingAreaWidgetClass, scrolled, XmNmarginWidth, 0, XmNmarginHeight,
                                   0, XmNresizePolicy, XmRESIZE_NONE, XmNborderWidth, 0, XmNshadowThickness, 0,
                                   XmNhighlightThickness, 0, XmNtraversalOn, False, nullptr);
    vbar = makeBar(scrolled, "vScrollBar", XmVERTICAL);
    if (horizontal) hbar = makeBar(scrolled, "hScrollBar", XmHORIZONTAL);
    // hbar is still null here when no horizontal bar was asked for.
    XtVaSetValues(scrolled, XmNworkWindow, area, XmNverticalScrollBar, vbar, XmNhorizontalScrollBar, hbar, nullptr);
    for (Widget bar : {vbar, hbar}) {
        if (bar == nullptr) continue;
        XtAddCallback(bar, XmNvalueChangedCallback, &ScrolledPage::scrolledCB, this);
        XtAddCallback(bar, XmNdragCallback, &ScrolledPage::scrolledCB, this);
    }
    XtAddEventHandler(area, ButtonPressMask, False, &ScrolledPage::wheelHandler, this);
    return area;
}

int ScrolledPage::pageWidth(int contentWidth) const {
    return pageSizeFor(dimension(area, XmNwidth), 0, contentWidth, 0).width;
}

PageSize ScrolledPage::fit(unsigned long element, int margin, int contentWidth) {
    Widget engine = engineWidget(body);
    if (engine == nullptr) return PageSize{};
    // An area not yet laid out may report 0.
    const int areaWidth = std::max(1, dimension(area, XmNwidth));
    const int areaHeight = std::max(1, dimension(area, XmNheight));
    const int width = pageWidth(contentWidth);
    // A page as wide as the area follows its widget; a wider one keeps
    // its own width.
    BKLsetViewPageWidth(body, width > areaWidth ? width : 0);
    // The follower gets the width itself even where the body was given 0.
    if (follower != nullptr) BKLsetViewPageWidth(follower, width);
    // The height depends on the line breaks, so it is asked for at the same width the page is laid
    // out at.
    int height = BKLreportElementHeight(body, element, width);
    if (height < 0) height = 0;
    // With an area 400 high and a margin of 20, an element of 900 makes a page of 920, and one of
    // 100 a page of 400.
    const PageSize size = pageSizeFor(areaWidth, areaHeight, contentWidth, height + margin);

    // Only the area's size goes into a Dimension; the page's height could overflow its 16 bits.
    XtVaSetValues(engine, XmNx, 0, XmNy, 0, XmNwidth, static_cast<Dimension>(areaWidth), XmNheight,
                  static_cast<Dimension>(areaHeight), XmNborderWidth, 0, nullptr);
    // Xt keeps a single registration for the same procedure and client data, so repeated calls of
    // fit() do not multiply the wheel steps.
    XtAddEventHandler(engine, ButtonPressMask, False, &ScrolledPage::wheelHandler, this);
    // Setting the bar's resources runs no callback, so the view must be scrolled here to the value
    // that setBar settled on.
    BKLvscrollView(body, setBar(vbar, size.height, areaHeight));
    if (hbar != nullptr) {
        BKLhscrollView(body, setBar(hbar, size.width, areaWidth));
        follow();
    }
    return size;
}

void ScrolledPage::toTop() {
    if (vbar == nullptr) return;
    // This does not reach scrolledCB either, hence the explicit scroll below.
    XtVaSetValues(vbar, XmNvalue, 0, nullptr);
    BKLvscrollView(body, 0);
}

void ScrolledPage::toLeft() {
    if (hbar == nullptr) return;
    XtVaSetValues(hbar, XmNvalue, 0, nullptr);
    BKLhscrollView(body, 0);
    follow();
}

void ScrolledPage::follow() {
    if (follower != nullptr) BKLhscrollView(follower, barValue(hbar));
}

void ScrolledPage::scrolledCB(Widget w, XtPointer clientData, XtPointer callData) {
    auto* self = static_cast<ScrolledPage*>(clientData);
    auto* cbs = static_cast<XmScrollBarCallbackStruct*>(callData);
    const int value = cbs != nullptr ? cbs->value : barValue(w);
    if (w == self->vbar) {
        BKLvscrollView(self->body, value);
    } else {
        // Only the two bars have this callback, so any other widget is hbar.
        BKLhscrollView(self->body, value);
        if (self->follower != nullptr) BKLhscrollView(self->follower, value);
    }
}

void ScrolledPage::wheelHandler(Widget, XtPointer clientData, XEvent* event, Boolean*) {
    auto* self = static_cast<ScrolledPage*>(clientData);
    if (event->type != ButtonPress || self->vbar == nullptr) return;
    const unsigned button = event->xbutton.button;
    if (button != Button4 && button != Button5) return;
    int value = 0, slider = 0, increment = 0, page = 0, maximum = 0;
    XmScrollBarGetValues(self->vbar, &value, &slider, &increment, &page);
    XtVaGetValues(self->vbar, XmNmaximum, &maximum, nullptr);
    const int step = kWheelSteps * std::max(1, increment);
    // With an increment of 10 a click moves 30 pixels; from 590, with maximum 1000 and slider 400,
    // wheeling down stops at 600.
    value = std::clamp(value + (button == Button4 ? -step : step), 0, std::max(0, maximum - slider));
    // The final True makes the bar notify its callbacks, and it is scrolledCB that then moves the
    // view.
    XmScrollBarSetValues(self->vbar, value, slider, increment, page, True);
}

}  // namespace okdoc

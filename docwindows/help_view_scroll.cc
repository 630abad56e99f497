// OkHelpView: sizing the page, following resizes, scrolling to a position
// or an element, the zoom menu's table and re-layout at a new zoom.

#include <Xm/ScrollBar.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>

#include "catalog/catalog.h"
#include "docwindows/docwindows.h"
#include "docwindows/scrolled_page.h"

namespace {

// Keeps a help page's size, scroll position and zoom in step with its window and with the shared
// settings in theDocHost. After a rebuild, checkResize fits the page and drops the cached element
// records, since their y values belong to the old layout. askGeometries fetches them again when
// scrollView or getEid next has to turn an element id into a scroll position or back. The zoom and
// figure callbacks change theDocHost first and then have theDocViewMgr reset the views.
const char kZoomSeparators[] = ":;,\t";

// The next field of a separated list from *pos; empty at the end.  Runs of
// separators are not merged: an empty field between two separators is an
// empty text.
std::string nextField(const char* text, size_t* pos) {
    if (text == nullptr) return std::string();
    const size_t length = strlen(text);
    if (*pos >= length) return std::string();
    const size_t end = *pos + strcspn(text + *pos, kZoomSeparators);
    std::string field(text + *pos, end - *pos);
    *pos = end < length ? end + 1 : end;
    return field;
}

struct ScrollValues {
    int value = 0, slider = 0, increment = 0, page = 0, maximum = 0, minimum = 0;
};

ScrollValues readScrollBar(Widget bar) {
    ScrollValues v;
    XmScrollBarGetValues(bar, &v.value, &v.slider, &v.increment, &v.page);
    XtVaGetValues(bar, XmNmaximum, &v.maximum, XmNminimum, &v.minimum, nullptr);
    return v;
}

// The highest value a scroll bar takes is maximum less slider: with 0 to 1000 and a slider of 300,
// 900 becomes 700. The minimum is applied last, so it wins if the slider is larger than the range.
int limit(int y, const ScrollValues& v) {
    if (y > v.maximum - v.slider) y = v.maximum - v.slider;
    if (y < v.minimum) y = v.minimum;
    return y;
}

double currentZoom() { return theDocHost.zoom(); }

}  // namespace

int OkHelpView::incrementFor(double zoom) {
    if (zoom < 1.0) return _incrementS;
    if (zoom > 1.0) return _incrementL;
    return _incrementM;
}

// Pairs the two lists field by field and stops at the first empty label or factor, so both arrays
// keep the same length: "A;B;C" with "0.8;1.0" gives two entries, the third label being taken out
// again.
void OkHelpView::zoomTable(const char* labels, const char* factors, OkStrArray& vals, OkStrArray& facts) {
    size_t lp = 0, fp = 0;
    for (;;) {
        std::string label = nextField(labels, &lp);
        if (label.empty()) break;
        OkStr l(label.c_str());
        vals.append(&l);
        std::string factor = nextField(factors, &fp);
        if (factor.empty()) {
            vals.remove(vals.length() - 1, 1);
            break;
        }
        OkStr f(factor.c_str());
        facts.append(&f);
    }
    if (vals.length() == 0 && facts.length() == 0) {
        OkStr l("Default"), f("1.00");
        vals.append(&l);
        facts.append(&f);
    }
}

// Needs the factors in ascending order and picks the first that is not below the zoom: with 0.8,
// 1.0 and 1.2, a zoom of 1.1 gives 2, and 1.5 falls back to the last, also 2. Comparing as float
// lets a zoom that has been through a float still equal its own entry. An empty table gives -1.
int OkHelpView::zoomSelection(const OkStrArray& facts, double zoom) {
    const int n = static_cast<int>(facts.length());
    for (int i = 0; i < n; i++)
        if (static_cast<float>(atof(facts[i].data)) >= static_cast<float>(zoom)) return i;
    return n - 1;
}

void OkHelpView::checkResize() {
    if (geoms != nullptr) BKLfreeElemGeoms(geoms);
    geoms = nullptr;
    geomCount = 0;
    if (engineWidget == nullptr || view == nullptr) return;

    // The page is exactly as wide as the visible area and at least as
    // high; a long section makes it taller, with 40 pixels below the text.
    page.body = view;
    page.fit(startElement, 40, 0);

    theDocHost.windowRelaidOut(baseWidget());
}

void OkHelpView::checkResizeCB(Widget, XtPointer clientData, XtPointer) {
    auto* self = static_cast<OkHelpView*>(clientData);
    if (self->view == nullptr) return;
    _BklContext* ctx = self->book != nullptr ? BKLinqContext(self->book->bklBook) : nullptr;
    // Events and the resize callback are held off during the rebuild and restored in reverse
    // order, so a return in between would leave both off.
    BKLeventSuppress(ctx);
    self->addResizeCallback(false);

    // Read before scrollView moves the bar; setScrollY later fits it to the rebuilt page's range.
    const int y = self->getScrollY();
    self->scrollView(self->startElement);
    BKLunmapView(self->view);
    BKLrebuildView(self->view);
    self->checkResize();
    BKLmapView(self->view);
    XmUpdateDisplay(self->baseWidget());
    self->setScrollY(y);

    self->addResizeCallback(true);
    BKLeventEnable(ctx);
}

int OkHelpView::getScrollY() {
    if (vScrollBar == nullptr) return 0;
    int value = 0;
    XtVaGetValues(vScrollBar, XmNvalue, &value, nullptr);
    return value;
}

void OkHelpView::setScrollY(int y) {
    if (vScrollBar == nullptr) return;
    ScrollValues v = readScrollBar(vScrollBar);
    if (v.slider == v.maximum) return;
    XmScrollBarSetValues(vScrollBar, limit(y, v), v.slider, v.increment, v.page, True);
}

void OkHelpView::askGeometries() {
    if (geoms != nullptr || view == nullptr) return;
    _BklElemGeom* records = nullptr;
    int count = 0;
    if (BKLreportViewElements(view, &records, &count) == 0) {
        geoms = records;
        geomCount = count;
    }
}

void OkHelpView::scrollView(unsigned long eid) {
    if (view == nullptr || vScrollBar == nullptr || eid == 0 || eid == 1 || eid >= startElement + elementCount)
        return;
    ScrollValues v = readScrollBar(vScrollBar);
    if (v.slider == v.maximum) return;
    askGeometries();

    int y = 0;
    if (eid != startElement) {
        for (int i = 0; i < geomCount; i++) {
            // An element with y 0 takes the last nonzero y before it: with 120 for one element and
            // 0 for the next, both scroll to 120.
            if (geoms[i].y != 0) y = geoms[i].y;
            if (geoms[i].eid == eid) break;
        }
    }
    XmScrollBarSetValues(vScrollBar, limit(y, v), v.slider, incrementFor(currentZoom()), v.page, True);
}

unsigned long OkHelpView::getEid() {
    askGeometries();
    const int value = getScrollY();
    unsigned long result = startElement;
    if (geomCount > 0 && value > 0) {
        for (int i = 0; i < geomCount; i++) {
            if (geoms[i].y > 0) {
                // Takes the last element that starts at or above the scroll value, which needs the
                // records in ascending y: with starts at 120 and 300, a value of 200 gives the
                // element at 120, and 100 leaves startElement.
                if (value < geoms[i].y) break;
                result = geoms[i].eid;
            }
        }
    }
    return result;
}

bool OkHelpView::zoomView(double factor) {
    if (view == nullptr) return true;
    // The page is rebuilt and fitted while unmapped; if the factor is refused, the old layout
    // stays and the result is still true.
    if (BKLsetViewZoomFactor(view, factor) == 0) {
        BKLunmapView(view);
        BKLrebuildView(view);
        checkResize();
        BKLmapView(view);
    }
    return true;
}

void OkHelpView::resetView(_BklView* v, char* sheet) {
    if (v == nullptr || sheet == nullptr) return;
    OkStr name(sheet);  // the argument may be this window's own style sheet text
    styleSheet = name;
    // The position is taken before the reset and put back after zoomView has laid out the page at
    // the shared zoom, when the new range is known.
    const int y = getScrollY();
    if (BKLresetView(v, 0, name.data) == 0) {
        zoomView(currentZoom());
        XmUpdateDisplay(baseWidget());
        setScrollY(y);
    } else {
        getTheErrorDialog()->post("noBookStyleErr", nullptr, nullptr, nullptr, nullptr, baseWidget());
    }
}

void OkHelpView::changeStyle(char* sheet) {
    if (sheet != nullptr && *sheet != '\0' && view != nullptr) resetView(view, sheet);
}

void OkHelpView::zoomChangedCB(Widget, XtPointer clientData, XtPointer) {
    const char* factor = static_cast<const char*>(clientData);
    if (factor == nullptr || *factor == '\0') return;
    theDocHost.setZoom(atof(factor));
    if (theDocViewMgr != nullptr) theDocViewMgr->resetViews();
}

void OkHelpView::figChangedCB(Widget, XtPointer, XtPointer) {
    theDocHost.setFiguresInline(!theDocHost.figuresInline());
    if (theDocViewMgr != nullptr) theDocViewMgr->resetViews();
}

// Hot spots of a figure window: loading, stepping with "prev" and "next",
// and clicks on an engine graphic.
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>

#include <cstring>
#include <string>

#include "viewers/viewers.h"

// Loads the hot spots of a figure and acts on them in two ways. The "prev" and "next" buttons step
// through them with doHighlight(), while a click on an engine graphic goes to processHotSpot(),
// which highlights the spot hit and then opens a figure or passes a match or query to the book's
// view. Both rely on the array filled by loadHotSpots(), whose file order sets the stepping order
// and decides which of two overlapping spots is hit.
OkHotspot* OkImgView::hotSpot(int index) {
    return index >= 0 && static_cast<unsigned>(index) < hotspots.length() ? hotspots[index] : nullptr;
}

int OkImgView::isHotSpot(int x, int y) {
    for (unsigned i = 0; i < hotspots.length(); i++)
        if (hotspots[i]->isHotSpot(x, y)) return static_cast<int>(i);
    // hotSpot() turns this -1 into nullptr, so processHotSpot() can nest the two calls.
    return -1;
}

void OkImgView::loadHotSpots() {
    std::string text;
    if (!OkReadFile((path | ".hot").text, text) || text.empty()) return;
    OkParseHotspots(text.c_str(), hotspots);
    // Without a control row there are no buttons, but the spots stay loaded and clicks still find
    // them.
    if (hotspots.length() == 0 || ctlrc == nullptr) return;
    highlightrc = XtVaCreateWidget("highlightrc", xmRowColumnWidgetClass, ctlrc, XmNorientation, XmHORIZONTAL,
                                   XmNentryAlignment, XmALIGNMENT_CENTER, XmNpacking, XmPACK_COLUMN,
                                   XmNborderWidth, 1, nullptr);
    XtManageChild(highlightrc);
    XtManageChild(XmCreateLabel(highlightrc, const_cast<char*>("hotspots"), nullptr, 0));
    prevButton = XmCreatePushButton(highlightrc, const_cast<char*>("prev"), nullptr, 0);
    XtAddCallback(prevButton, XmNactivateCallback, highlightPrevCB, this);
    XtManageChild(prevButton);
    nextButton = XmCreatePushButton(highlightrc, const_cast<char*>("next"), nullptr, 0);
    XtAddCallback(nextButton, XmNactivateCallback, highlightNextCB, this);
    XtManageChild(nextButton);
}

void OkImgView::doHighlight(unsigned char forward) {
    const int count = static_cast<int>(hotspots.length());
    // The position -1 means that no spot is selected. With three spots "next" runs 0, 1, 2, -1 and
    // then 0 again, while "prev" goes from 0 or -1 straight to 2.
    currentHotspot += forward ? 1 : -1;
    if (currentHotspot >= count)
        currentHotspot = -1;
    else if (currentHotspot < 0)
        currentHotspot = count - 1;
    _BklGraphic* graphic = image != nullptr ? image->graphic : nullptr;
    if (currentHotspot == -1) {
        if (graphic != nullptr) BKLunhighlightGraphicRegion(graphic);
        // The bell and the dialog come only the first time the end is passed; later passes just
        // clear the highlight.
        if (!endMsgShown) {
            FwBell(theApplication->display(), 50);
            const char* text = FwGetResource("hotspotMsg", "OkImgView");
            errText = text != nullptr ? text : "hotspotMsg";
            getTheInfoDialog()->post(errText.data, nullptr, nullptr, nullptr, nullptr, baseWidget());
            endMsgShown = 1;
        }
        return;
    }
    if (graphic != nullptr) {
        OkHotspot* spot = hotspots[currentHotspot];
        BKLunhighlightGraphicRegion(graphic);
        // The engine call takes a corner and a size: the line "10,20,30,40" gives 10, 20, 20, 20.
        BKLhighlightGraphicRegion(graphic, spot->x1, spot->y1, spot->width(), spot->height());
    }
}

void OkImgView::highlightNextCB(Widget, XtPointer clientData, XtPointer) {
    if (clientData != nullptr) static_cast<OkImgView*>(clientData)->doHighlight(1);
}

void OkImgView::highlightPrevCB(Widget, XtPointer clientData, XtPointer) {
    if (clientData != nullptr) static_cast<OkImgView*>(clientData)->doHighlight(0);
}

void OkImgViewMgr::processHotSpot(_BklGraphic* graphic, int x, int y) {
    OkImgView* img = findImg(graphic);
    if (img == nullptr) return;
    OkHotspot* spot = img->hotSpot(img->isHotSpot(x, y));
    if (spot == nullptr) return;
    BKLunhighlightGraphicRegion(graphic);
    // Done before the kind is looked at, so a spot with kind -1 still lights up. currentHotspot is
    // left alone: stepping goes on from where the buttons last stood.
    BKLhighlightGraphicRegion(graphic, spot->x1, spot->y1, spot->width(), spot->height());
    switch (spot->kind) {
    case 0: {
        // The target goes into an attribute text in quotes: a quote in it
        // would add attributes of its own.
        if (std::strchr(spot->target.data, '"') != nullptr) return;
        OkStr text("filename=\"" | spot->target | "\"");
        showGraphic(img->bklView, nullptr, 0, text.data, kFigUnknown);
        return;
    }
    case 1: {
        OkStr text("idmatch(" | spot->name | "," | spot->target | ")");
        processHotElement(img->bklView, text.data);
        return;
    }
    case 2: {
        // For name TITLE and target "install procedure" this gives query(<TITLE> containing
        // (install procedure)).
        OkStr text("query(<" | spot->name | "> containing (" | spot->target | "))");
        processHotElement(img->bklView, text.data);
        return;
    }
    default: return;
    }
}

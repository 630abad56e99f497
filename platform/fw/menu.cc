// Menus: panes, radio submenus, the menu bar and pop-up menus.
#include "platform/fw/fw.h"

#include <Xm/CascadeB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>

#include <cstring>
#include <vector>

namespace {

// Motif draws the arrow of a cascade button in a pulldown or pop-up pane
// into two pixmaps of its own, the arrow and the armed arrow.  It shares
// them through a cache among the buttons of one look (text size, colours,
// depth) while one of them lives, and when the last one goes it drops the
// cache entry without freeing the pixmaps: each help window opened and
// closed left its Text Size arrows in the X server for as long as the help
// server ran.  One hidden button of each look, made on the application
// shell of the display, holds the entry for as long as the display is
// open; the buttons of later windows share its pixmaps, which look and arm
// exactly as Motif draws them.  Motif's pixmaps are never freed here: they
// go with the display.
struct ArrowKeeper {
    Display *display;
    Pixmap arrow;   // Motif's arrow pixmap that the keeper holds
    Widget button;  // the hidden button
};

std::vector<ArrowKeeper> &arrowKeepers() {
    // Never destroyed: keepers may outlive the static destructors.
    static auto *keepers = new std::vector<ArrowKeeper>;
    return *keepers;
}

void forgetArrowKeeperCB(Widget w, XtPointer, XtPointer) {
    auto &keepers = arrowKeepers();
    for (auto it = keepers.begin(); it != keepers.end(); ++it) {
        if (it->button == w) {
            keepers.erase(it);
            return;
        }
    }
}

// Makes sure a button of the look of cascade (which has its submenu) holds
// Motif's arrow pixmaps of that look until the display closes.
void keepCascadeArrows(Widget cascade) {
    unsigned char type = XmWORK_AREA;
    XtVaGetValues(XtParent(cascade), XmNrowColumnType, &type, nullptr);
    if (type != XmMENU_PULLDOWN && type != XmMENU_POPUP)
        return;  // menu bars and option menus draw no arrow pixmaps
    Pixmap arrow = XmUNSPECIFIED_PIXMAP;
    XtVaGetValues(cascade, XmNcascadePixmap, &arrow, nullptr);
    if (arrow == XmUNSPECIFIED_PIXMAP || arrow == None)
        return;
    Display *display = XtDisplay(cascade);
    for (const ArrowKeeper &k : arrowKeepers()) {
        if (k.display == display && k.arrow == arrow)
            return;
    }

    // The keeper lives on the application shell, the root of the widget
    // tree, which lasts as long as the display; it takes on every value
    // that the look of the arrow may follow.
    Widget root = cascade;
    while (XtParent(root))
        root = XtParent(root);
    Pixel background = 0, foreground = 0, topShadow = 0, bottomShadow = 0;
    XmRenderTable renderTable = nullptr;
    XmString label = nullptr;
    Dimension shadow = 0, marginHeight = 0, marginTop = 0, marginBottom = 0;
    unsigned char layout = XmLEFT_TO_RIGHT;
    XtVaGetValues(cascade, XmNbackground, &background, XmNforeground, &foreground, XmNtopShadowColor,
                  &topShadow, XmNbottomShadowColor, &bottomShadow, XmNrenderTable, &renderTable,
                  XmNlabelString, &label, XmNshadowThickness, &shadow, XmNmarginHeight, &marginHeight,
                  XmNmarginTop, &marginTop, XmNmarginBottom, &marginBottom, XmNlayoutDirection, &layout,
                  nullptr);
    Widget pane = XmCreatePulldownMenu(root, const_cast<char *>("cascadeArrows"), nullptr, 0);
    Widget submenu = XmCreatePulldownMenu(pane, const_cast<char *>("arrow"), nullptr, 0);
    Arg args[14];
    Cardinal n = 0;
    XtSetArg(args[n], XmNbackground, background), n++;
    XtSetArg(args[n], XmNforeground, foreground), n++;
    XtSetArg(args[n], XmNtopShadowColor, topShadow), n++;
    XtSetArg(args[n], XmNbottomShadowColor, bottomShadow), n++;
    XtSetArg(args[n], XmNrenderTable, renderTable), n++;
    XtSetArg(args[n], XmNlabelString, label), n++;
    XtSetArg(args[n], XmNshadowThickness, shadow), n++;
    XtSetArg(args[n], XmNmarginHeight, marginHeight), n++;
    XtSetArg(args[n], XmNmarginTop, marginTop), n++;
    XtSetArg(args[n], XmNmarginBottom, marginBottom), n++;
    XtSetArg(args[n], XmNlayoutDirection, layout), n++;
    XtSetArg(args[n], XmNsubMenuId, submenu), n++;
    Widget keeper = XmCreateCascadeButton(pane, const_cast<char *>("arrow"), args, n);
    if (label)
        XmStringFree(label);
    Pixmap held = XmUNSPECIFIED_PIXMAP;
    XtVaGetValues(keeper, XmNcascadePixmap, &held, nullptr);
    if (held != arrow) {
        // Not the same look after all (a visual of its own): no keeper.
        XtDestroyWidget(pane);
        return;
    }
    XtAddCallback(keeper, XmNdestroyCallback, forgetArrowKeeperCB, nullptr);
    arrowKeepers().push_back({display, arrow, keeper});
}

}  // namespace

FwMenuItem::FwMenuItem(const char *name, Widget widget) : _name(name ? name : "") {
    watch(widget);
}

FwMenuItem::~FwMenuItem() {
    if (_widget)
        XtRemoveCallback(_widget, XmNdestroyCallback, destroyedCB, this);
}

void FwMenuItem::watch(Widget widget) {
    _widget = widget;
    if (_widget)
        XtAddCallback(_widget, XmNdestroyCallback, destroyedCB, this);
}

void FwMenuItem::destroyedCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<FwMenuItem *>(clientData)->_widget = nullptr;
}

void FwMenuItem::activate() {
    if (_widget)
        XtSetSensitive(_widget, True);
}

void FwMenuItem::deactivate() {
    if (_widget)
        XtSetSensitive(_widget, False);
}

bool FwMenuItem::isActive() const {
    return _widget && XtIsSensitive(_widget);
}

void FwMenuItem::setState(bool on) {
    if (_widget && XmIsToggleButton(_widget))
        XmToggleButtonSetState(_widget, on ? True : False, False);
}

bool FwMenuItem::getState() const {
    return _widget && XmIsToggleButton(_widget) && XmToggleButtonGetState(_widget);
}

// ---------------------------------------------------------------------------

FwMenu::FwMenu(const char *name, Widget cascade, Widget pane) : FwMenuItem(name, cascade), _pane(pane) {
    if (_pane)
        XtAddCallback(_pane, XmNdestroyCallback, paneDestroyedCB, this);
}

FwMenu::~FwMenu() {
    _items.clear();
    if (_pane)
        XtRemoveCallback(_pane, XmNdestroyCallback, paneDestroyedCB, this);
}

void FwMenu::paneDestroyedCB(Widget, XtPointer clientData, XtPointer) {
    static_cast<FwMenu *>(clientData)->_pane = nullptr;
}

std::unique_ptr<FwMenu> FwMenu::makeBar(Widget bar) {
    return std::unique_ptr<FwMenu>(new FwMenu(XtName(bar), nullptr, bar));
}

FwMenuItem *FwMenu::addAction(const char *name, XtCallbackProc callback, XtPointer clientData) {
    if (!_pane)
        return nullptr;
    Widget button = XmCreatePushButton(_pane, const_cast<char *>(name), nullptr, 0);
    if (callback)
        XtAddCallback(button, XmNactivateCallback, callback, clientData);
    XtManageChild(button);
    _items.push_back(std::make_unique<FwMenuItem>(name, button));
    return _items.back().get();
}

FwMenuItem *FwMenu::addToggle(const char *name, XtCallbackProc callback, XtPointer clientData,
                              bool state) {
    if (!_pane)
        return nullptr;
    Widget toggle = XmCreateToggleButton(_pane, const_cast<char *>(name), nullptr, 0);
    XtVaSetValues(toggle, XmNset, state ? XmSET : XmUNSET, XmNvisibleWhenOff, True, nullptr);
    if (callback)
        XtAddCallback(toggle, XmNvalueChangedCallback, callback, clientData);
    XtManageChild(toggle);
    _items.push_back(std::make_unique<FwMenuItem>(name, toggle));
    return _items.back().get();
}

void FwMenu::addSeparator() {
    if (!_pane)
        return;
    Widget separator = XmCreateSeparator(_pane, const_cast<char *>("separator"), nullptr, 0);
    XtManageChild(separator);
}

FwMenu *FwMenu::addSubmenu(const char *name) {
    if (!_pane)
        return nullptr;
    Widget pane = XmCreatePulldownMenu(_pane, const_cast<char *>(name), nullptr, 0);
    Widget cascade = XmCreateCascadeButton(_pane, const_cast<char *>(name), nullptr, 0);
    XtVaSetValues(cascade, XmNsubMenuId, pane, nullptr);
    keepCascadeArrows(cascade);
    XtManageChild(cascade);
    _items.push_back(std::unique_ptr<FwMenu>(new FwMenu(name, cascade, pane)));
    return static_cast<FwMenu *>(_items.back().get());
}

FwMenu *FwMenu::addRadioSubmenu(const char *name) {
    FwMenu *menu = addSubmenu(name);
    if (menu && menu->_pane)
        XtVaSetValues(menu->_pane, XmNradioBehavior, True, XmNradioAlwaysOne, True, nullptr);
    return menu;
}

FwMenuItem *FwMenu::findItem(const char *name) const {
    if (!name)
        return nullptr;
    for (const auto &item : _items) {
        if (std::strcmp(item->name(), name) == 0)
            return item.get();
    }
    for (const auto &item : _items) {
        if (auto *sub = dynamic_cast<FwMenu *>(item.get())) {
            if (FwMenuItem *found = sub->findItem(name))
                return found;
        }
    }
    return nullptr;
}

bool FwMenu::activateItem(const char *name) {
    FwMenuItem *item = findItem(name);
    if (item)
        item->activate();
    return item != nullptr;
}

bool FwMenu::deactivateItem(const char *name) {
    FwMenuItem *item = findItem(name);
    if (item)
        item->deactivate();
    return item != nullptr;
}

bool FwMenu::removeItem(const char *name) {
    FwMenuItem *item = findItem(name);
    if (!item)
        return false;
    for (auto it = _items.begin(); it != _items.end(); ++it) {
        if (it->get() == item) {
            Widget widget = item->widget();
            auto *submenu = dynamic_cast<FwMenu *>(item);
            Widget pane = submenu ? submenu->_pane : nullptr;
            _items.erase(it);  // forgets the widgets first
            if (widget)
                XtDestroyWidget(widget);
            if (pane)
                XtDestroyWidget(pane);
            return true;
        }
    }
    for (const auto &sub : _items) {
        if (auto *menu = dynamic_cast<FwMenu *>(sub.get()); menu && menu->removeItem(name))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------

FwPopupMenu::FwPopupMenu(const char *name, Widget attachTo)
    : FwMenu(name, nullptr,
             attachTo ? XmCreatePopupMenu(attachTo, const_cast<char *>(name), nullptr, 0) : nullptr) {
    if (_pane)
        XtVaSetValues(_pane, XmNpopupEnabled, XmPOPUP_AUTOMATIC_RECURSIVE, nullptr);
}

FwPopupMenu::~FwPopupMenu() {
    Widget pane = _pane;
    if (pane) {
        XtRemoveCallback(pane, XmNdestroyCallback, paneDestroyedCB, static_cast<FwMenu *>(this));
        _pane = nullptr;
    }
    // Items let go of their widgets before the pane goes.
    clearItems();
    if (pane)
        XtDestroyWidget(pane);
}

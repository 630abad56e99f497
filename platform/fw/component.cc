// Components: one base widget each.
#include "platform/fw/fw.h"

#include <string>

FwComponent::FwComponent(const char *name) : _name(name ? name : "") {}

FwComponent::~FwComponent() {
    if (_w) {
        // Taken off first, or destroying the widget would call back into an object that is being
        // torn down.
        removeDestroyHandler();
        XtDestroyWidget(_w);
        _w = nullptr;
    }
}

void FwComponent::show() {
    if (_w)
        XtManageChild(_w);
}

void FwComponent::hide() {
    if (_w)
        XtUnmanageChild(_w);
}

void FwComponent::installDestroyHandler() {
    // The flag keeps a second call from registering the callback twice.
    if (_w && !_destroyHandler) {
        XtAddCallback(_w, XmNdestroyCallback, widgetDestroyedCB, this);
        _destroyHandler = true;
    }
}

void FwComponent::removeDestroyHandler() {
    if (_w && _destroyHandler)
        XtRemoveCallback(_w, XmNdestroyCallback, widgetDestroyedCB, this);
    _destroyHandler = false;
}

void FwComponent::widgetDestroyed() {
    // Xt is already destroying the widget, so the pointer is just dropped; the destructor then
    // finds null and does not destroy it again.
    _w = nullptr;
}

void FwComponent::widgetDestroyedCB(Widget, XtPointer clientData, XtPointer) {
    auto *self = static_cast<FwComponent *>(clientData);
    self->_destroyHandler = false;
    self->widgetDestroyed();
}

void FwComponent::setDefaultResources(Widget parent, const String *resourceLines) {
    if (!parent || !resourceLines)
        return;
    XrmDatabase defaults = nullptr;
    for (const String *line = resourceLines; *line; ++line) {
        // Each line continues the component's name: with the name "list", ".width: 5" becomes
        // "*list.width: 5". A null pointer ends the array.
        std::string entry = "*" + _name + *line;
        XrmPutLineResource(&defaults, entry.c_str());
    }
    if (!defaults)
        return;
    XrmDatabase db = XtScreenDatabase(XtScreenOfObject(parent));
    XrmDatabase before = db;
    // False lets settings already in the database win over these defaults.
    XrmCombineDatabase(defaults, &db, False);
    if (db != before)
        XrmSetDatabase(XtDisplayOfObject(parent), db);
}

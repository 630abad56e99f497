// Resource lookup in the display's resource database.
#include "platform/fw/fw.h"

#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Quarks of a dotted name; a leading "*" or "." and empty parts are skipped.
std::vector<XrmQuark> nameQuarks(const char *name) {
    // "movie.keptValue" gives two quarks and "*matchesLabel" gives one. A name made up of
    // separators alone gives none, which the caller must check.
    std::vector<XrmQuark> quarks;
    std::string part;
    for (const char *p = name;; ++p) {
        // The terminator is treated as a separator too, so the last part is stored before the loop
        // ends.
        if (*p == '.' || *p == '*' || *p == '\0') {
            if (!part.empty())
                quarks.push_back(XrmStringToQuark(part.c_str()));
            part.clear();
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    return quarks;
}

}  // namespace

// Looks up application, class, name as one path in the display's database. The returned text
// belongs to the database: callers must not free it, and it may go away when the entry is
// replaced.
const char *FwGetResource(const char *name, const char *resClass) {
    if (!theApplication || !name || !*name)
        return nullptr;
    std::vector<XrmQuark> tail = nameQuarks(name);
    if (tail.empty())
        return nullptr;
    std::vector<XrmQuark> names{XrmStringToQuark(theApplication->applicationName())};
    std::vector<XrmQuark> classes{XrmStringToQuark(theApplication->className())};
    // The application's own class adds no level. With class XelHelp, "shared" is sought as
    // XelHelp.shared, not XelHelp.XelHelp.shared.
    if (resClass && *resClass && std::strcmp(resClass, theApplication->className()) != 0) {
        names.push_back(XrmStringToQuark(resClass));
        classes.push_back(XrmStringToQuark(resClass));
    }
    names.insert(names.end(), tail.begin(), tail.end());
    // The name parts also serve as classes, which keeps both lists the same length, as Xrm matches
    // them level by level.
    classes.insert(classes.end(), tail.begin(), tail.end());
    names.push_back(NULLQUARK);
    classes.push_back(NULLQUARK);

    XrmDatabase db = XtDatabase(theApplication->display());
    XrmRepresentation type;
    XrmValue value;
    if (!db || !XrmQGetResource(db, names.data(), classes.data(), &type, &value) || !value.addr)
        return nullptr;
    return value.addr;
}

XtArgVal FwGetResource(Widget widget, const char *name, const char *resClass, const char *type,
                       const char *defaultValue) {
    if (!widget || !name || !type)
        return 0;
    // The widget's resource path, from the application down to the widget.
    std::vector<XrmQuark> names, classes;
    // Collected from the widget upwards and reversed afterwards, since Xrm wants the outermost
    // level first. The topmost widget is entered under the application's name and class.
    for (Widget w = widget; w; w = XtParent(w)) {
        if (!XtParent(w)) {
            String appName = nullptr, appClass = nullptr;
            XtGetApplicationNameAndClass(XtDisplayOfObject(w), &appName, &appClass);
            names.push_back(XrmStringToQuark(appName));
            classes.push_back(XrmStringToQuark(appClass));
        } else {
            names.push_back(XrmStringToQuark(XtName(w)));
            classes.push_back(XrmStringToQuark(XtClass(w)->core_class.class_name));
        }
    }
    std::reverse(names.begin(), names.end());
    std::reverse(classes.begin(), classes.end());
    names.push_back(XrmStringToQuark(name));
    classes.push_back(XrmStringToQuark(resClass && *resClass ? resClass : name));
    names.push_back(NULLQUARK);
    classes.push_back(NULLQUARK);

    XrmValue from{};
    XrmRepresentation repr;
    XrmDatabase db = XtScreenDatabase(XtScreenOfObject(widget));
    bool found = db && XrmQGetResource(db, names.data(), classes.data(), &repr, &from) && from.addr;
    if (!found) {
        if (!defaultValue)
            return 0;
        from.addr = const_cast<XPointer>(defaultValue);
        // The size counts the terminating null, as Xt does for string values.
        from.size = std::strlen(defaultValue) + 1;
    }
    // Strings need no conversion. The result points at the database's text or at the caller's
    // default, so it lives only as long as that does.
    if (std::strcmp(type, XtRString) == 0)
        return reinterpret_cast<XtArgVal>(from.addr);

    union {
        char c;
        short s;
        int i;
        long l;
        double d;
        XtPointer p;
    } buffer{};
    // On entry the size states the room available; after a conversion it states how many bytes
    // were written.
    XrmValue to{sizeof buffer, reinterpret_cast<XPointer>(&buffer)};
    if (!XtConvertAndStore(widget, XtRString, &from, type, &to)) {
        // If the default was what failed, there is nothing left to try.
        if (!found || !defaultValue)
            return 0;
        // The set value does not convert: fall back to the default.
        from.addr = const_cast<XPointer>(defaultValue);
        from.size = std::strlen(defaultValue) + 1;
        // The failed attempt may have altered the size, so it is set up afresh.
        to = {sizeof buffer, reinterpret_cast<XPointer>(&buffer)};
        if (!XtConvertAndStore(widget, XtRString, &from, type, &to))
            return 0;
    }
    // The value is read through the member of the written size, so unused bytes of the buffer
    // never enter the result. An XmRInt of "12" comes back through the int member; one- and
    // two-byte values are widened without a sign.
    switch (to.size) {
    case sizeof(char):
        return static_cast<unsigned char>(buffer.c);
    case sizeof(short):
        return static_cast<unsigned short>(buffer.s);
    case sizeof(int):
        return buffer.i;
    default:
        return buffer.l;
    }
}

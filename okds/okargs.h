// Fixed-capacity lists of X toolkit arguments.
//
// An OkArgs is filled with add(), handed to a widget creation function,
// XtSetValues or XtGetValues as (_args, _count), then reset() for the next
// widget.  Adding beyond the capacity given at construction is fatal.
#ifndef OKDS_OKARGS_H
#define OKDS_OKARGS_H

#include "okds/okassert.h"

#include <X11/Intrinsic.h>

#define OKARGS_HEADER "okds/okargs.h"

class OkArgs {
public:
    Arg* _args;       // room for _max arguments
    unsigned _count;  // arguments filled in
    unsigned _max;    // capacity

    explicit OkArgs(unsigned n) : _args(new Arg[n]), _count(0), _max(n) {}
    ~OkArgs() { delete[] _args; }
    OkArgs(const OkArgs&) = delete;
    OkArgs& operator=(const OkArgs&) = delete;

    // A resource value, for widget creation and XtSetValues.
    void add(const char* name, XtArgVal value)
    {
        OK_ASSERT(OKARGS_HEADER, _count < _max, "_count < _max");
        _args[_count].name = const_cast<String>(name);
        _args[_count].value = value;
        ++_count;
    }
    // The address that receives a resource value, for XtGetValues; also any
    // other pointer-valued resource.
    template <class T>
    void add(const char* name, T* address)
    {
        add(name, reinterpret_cast<XtArgVal>(address));
    }

    void reset() { _count = 0; }
};

#endif

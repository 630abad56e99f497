/* PuiRootWin: a widget that stands for an existing X window (by default the
 * root window of its screen), so that Xt delivers that window's events to
 * the widget's event handlers. */
#include "printing/printbox_private.h"

#include <X11/CoreP.h>
#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>

#include <string.h>

/* Wraps an X window that already exists in a widget derived from Core and registers it with Xt, so
   that event dispatch can get from the window to the widget. _PuiCreateRootWin is the way in: it
   looks for a widget that already holds the window and creates one only if there is none. The
   window field keeps what the creator asked for, where zero stands for the screen's root window,
   while core.window holds the resolved window used for registration. No code here creates a
   window. */
typedef struct {
    Window window;
} PuiRootWinPart;

typedef struct {
    CorePart core;
    PuiRootWinPart root_win;
} PuiRootWinRec;

typedef struct {
    XtPointer extension;
} PuiRootWinClassPart;

typedef struct {
    CoreClassPart core_class;
    PuiRootWinClassPart root_win_class;
} PuiRootWinClassRec;

#define OFFSET(field) XtOffsetOf(PuiRootWinRec, root_win.field)

/* The immediate default of zero is what lets adopted fall back to the root window when the
   resource is not given. */
static XtResource resources[] = {
    {PuiNwindow, PuiCWindow, XtRWindow, sizeof(Window), OFFSET(window), XtRImmediate, (XtPointer)0},
};

static void initialize(Widget request, Widget new_w, ArgList args, Cardinal *n);
static void realize(Widget w, XtValueMask *mask, XSetWindowAttributes *attrs);
static void destroy(Widget w);
static Boolean setValues(Widget old, Widget request, Widget new_w, ArgList args, Cardinal *n);

/* The class needs its own realize, because the one inherited from Core would create a new window.
   With tm_table null the class brings no default translations, so events reach the widget through
   its event handlers. */
static PuiRootWinClassRec puiRootWinClassRec = {
    {
        /* superclass */ (WidgetClass)&widgetClassRec,
        /* class_name */ "PuiRootWin",
        /* widget_size */ sizeof(PuiRootWinRec),
        /* class_initialize */ NULL,
        /* class_part_initialize */ NULL,
        /* class_inited */ False,
        /* initialize */ initialize,
        /* initialize_hook */ NULL,
        /* realize */ realize,
        /* actions */ NULL,
        /* num_actions */ 0,
        /* resources */ resources,
        /* num_resources */ XtNumber(resources),
        /* xrm_class */ NULLQUARK,
        /* compress_motion */ True,
        /* compress_exposure */ True,
        /* compress_enterleave */ True,
        /* visible_interest */ False,
        /* destroy */ destroy,
        /* resize */ XtInheritResize,
        /* expose */ XtInheritExpose,
        /* set_values */ setValues,
        /* set_values_hook */ NULL,
        /* set_values_almost */ XtInheritSetValuesAlmost,
        /* get_values_hook */ NULL,
        /* accept_focus */ XtInheritAcceptFocus,
        /* version */ XtVersion,
        /* callback_private */ NULL,
        /* tm_table */ NULL,
        /* query_geometry */ XtInheritQueryGeometry,
        /* display_accelerator */ XtInheritDisplayAccelerator,
        /* extension */ NULL,
    },
    {
        /* extension */ NULL,
    },
};

WidgetClass puiRootWinWidgetClass = (WidgetClass)&puiRootWinClassRec;

static Window adopted(Widget w)
{
    Window win = ((PuiRootWinRec *)w)->root_win.window;
    return win != 0 ? win : RootWindowOfScreen(XtScreen(w));
}

static void initialize(Widget request, Widget new_w, ArgList args, Cardinal *n)
{
    (void)request;
    (void)args;
    (void)n;
    new_w->core.x = new_w->core.y = 0;
    new_w->core.width = new_w->core.height = 0;
    new_w->core.border_width = 0;
    /* Xt maps managed children by default; this keeps it from mapping a window that the widget
       only borrows. */
    new_w->core.mapped_when_managed = False;
    new_w->core.window = adopted(new_w);
    /* The registration is what makes XtWindowToWidget find this widget, on which the lookup in
       _PuiCreateRootWin depends. */
    XtRegisterDrawable(XtDisplay(new_w), new_w->core.window, new_w);
}

static void realize(Widget w, XtValueMask *mask, XSetWindowAttributes *attrs)
{
    (void)mask;
    (void)attrs;
    w->core.window = adopted(w);
    XWindowAttributes wa;
    /* XSelectInput replaces this client's whole event mask on the window, so the mask already
       selected is read first and merged in. If the attributes can't be read, only the widget's own
       events are selected. */
    long events = 0;
    if (XGetWindowAttributes(XtDisplay(w), w->core.window, &wa))
        events = wa.your_event_mask;
    XSelectInput(XtDisplay(w), w->core.window, (long)XtBuildEventMask(w) | events);
}

static void destroy(Widget w)
{
    /* Unregistering needs the window id, so it must come before the field is cleared. */
    XtUnregisterDrawable(XtDisplay(w), w->core.window);
    w->core.window = 0;
}

static Boolean setValues(Widget old, Widget request, Widget new_w, ArgList args, Cardinal *n)
{
    (void)request;
    (void)args;
    (void)n;
    PuiRootWinRec *o = (PuiRootWinRec *)old, *p = (PuiRootWinRec *)new_w;
    if (p->root_win.window != o->root_win.window) {
        if (XtIsRealized(old)) {
            /* Puts the old value back so that the resource still agrees with the registered
               core.window. */
            p->root_win.window = o->root_win.window;
            _PuiWarning(new_w, 239, "PuiRootWin - cannot change PuiNwindow after widget realization");
        } else {
            XtUnregisterDrawable(XtDisplay(old), old->core.window);
            new_w->core.window = adopted(new_w);
            XtRegisterDrawable(XtDisplay(new_w), new_w->core.window, new_w);
        }
    }
    return False;
}

Widget _PuiCreateRootWin(Widget parent, String name, ArgList args, Cardinal n)
{
    Window win = RootWindowOfScreen(XtScreen(parent));
    /* Finds the window the new widget would take, before any widget exists; if the argument occurs
       twice, the last one counts. */
    for (Cardinal i = 0; i < n; i++)
        if (strcmp(args[i].name, PuiNwindow) == 0 || strcmp(args[i].name, PuiCWindow) == 0)
            win = (Window)args[i].value;
    Widget known = XtWindowToWidget(XtDisplay(parent), win);
    /* The caller may thus get a widget it did not create, in which case name, parent and args have
       no effect. */
    if (known != NULL)
        return known;
    return XtCreateManagedWidget(name, puiRootWinWidgetClass, parent, args, n);
}

/* The GL drawing area: a Motif primitive with a GLX visual and its own
 * colormap, which reports ginit, expose, resize and input through callbacks. */
#include "glwidget/glw_drawing_area_private.h"

#include <GL/glx.h>
#include <X11/Shell.h>
#include <X11/Xatom.h>
#include <Xm/Xm.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Motif's computed colour defaults. */
extern void _XmBackgroundColorDefault(Widget, int, XrmValue *);
extern void _XmForegroundColorDefault(Widget, int, XrmValue *);
extern void _XmHighlightColorDefault(Widget, int, XrmValue *);
extern void _XmPrimitiveHighlightPixmapDefault(Widget, int, XrmValue *);

/* The attribute list and the visual are present once initialize is done;
 * their absence is a programming error. */
#define GLW_ASSERT(cond, text) \
    ((cond) ? (void)0 : assertFailed(text, __LINE__))

/* Does not return, so the code after a GLW_ASSERT may rely on its condition. Unlike assert, the
   check does not depend on NDEBUG. */
static _Noreturn void assertFailed(const char *text, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, "./GLwDrawA", line);
    abort();
}

/* These offsets count from the start of the whole widget record, as Xt resource lists need. The
   GLX attribute tables further down count from the start of the GLwMDrawingAreaPart instead, so
   the two kinds must not be mixed. */
#define OFFSET(field) XtOffsetOf(GLwMDrawingAreaRec, glwDrawingArea.field)
#define CORE(field) XtOffsetOf(GLwMDrawingAreaRec, core.field)
#define PRIM(field) XtOffsetOf(GLwMDrawingAreaRec, primitive.field)

/* Declared early because colormapResources names it as the procedure that supplies the default
   colormap. */
static void createColormap(Widget w, int offset, XrmValue *value);

/* Xt fills these fields before initialize runs. A NULL attribList or visualInfo tells initialize
   to make its own; a value from the creator is used as it is and stays the creator's to free. */
static XtResource resources[] = {
    {GLwNbufferSize, GLwCBufferSize, XtRInt, sizeof(int), OFFSET(bufferSize), XtRImmediate, (XtPointer)0},
    {GLwNlevel, GLwCLevel, XtRInt, sizeof(int), OFFSET(level), XtRImmediate, (XtPointer)0},
    {GLwNrgba, GLwCRgba, XtRBoolean, sizeof(Boolean), OFFSET(rgba), XtRImmediate, (XtPointer)False},
    {GLwNdoublebuffer, GLwCDoublebuffer, XtRBoolean, sizeof(Boolean), OFFSET(doublebuffer), XtRImmediate,
     (XtPointer)False},
    {GLwNstereo, GLwCStereo, XtRBoolean, sizeof(Boolean), OFFSET(stereo), XtRImmediate, (XtPointer)False},
    {GLwNauxBuffers, GLwCAuxBuffers, XtRInt, sizeof(int), OFFSET(auxBuffers), XtRImmediate, (XtPointer)0},
    {GLwNredSize, GLwCColorSize, XtRInt, sizeof(int), OFFSET(redSize), XtRImmediate, (XtPointer)1},
    {GLwNgreenSize, GLwCColorSize, XtRInt, sizeof(int), OFFSET(greenSize), XtRImmediate, (XtPointer)1},
    {GLwNblueSize, GLwCColorSize, XtRInt, sizeof(int), OFFSET(blueSize), XtRImmediate, (XtPointer)1},
    {GLwNalphaSize, GLwCAlphaSize, XtRInt, sizeof(int), OFFSET(alphaSize), XtRImmediate, (XtPointer)0},
    {GLwNdepthSize, GLwCDepthSize, XtRInt, sizeof(int), OFFSET(depthSize), XtRImmediate, (XtPointer)0},
    {GLwNstencilSize, GLwCStencilSize, XtRInt, sizeof(int), OFFSET(stencilSize), XtRImmediate, (XtPointer)0},
    {GLwNaccumRedSize, GLwCAccumColorSize, XtRInt, sizeof(int), OFFSET(accumRedSize), XtRImmediate, (XtPointer)0},
    {GLwNaccumGreenSize, GLwCAccumColorSize, XtRInt, sizeof(int), OFFSET(accumGreenSize), XtRImmediate,
     (XtPointer)0},
    {GLwNaccumBlueSize, GLwCAccumColorSize, XtRInt, sizeof(int), OFFSET(accumBlueSize), XtRImmediate,
     (XtPointer)0},
    {GLwNaccumAlphaSize, GLwCAccumAlphaSize, XtRInt, sizeof(int), OFFSET(accumAlphaSize), XtRImmediate,
     (XtPointer)0},
    {GLwNattribList, GLwCAttribList, XtRPointer, sizeof(int *), OFFSET(attribList), XtRImmediate, (XtPointer)NULL},
    {GLwNvisualInfo, GLwCVisualInfo, GLwRVisualInfo, sizeof(XVisualInfo *), OFFSET(visualInfo), XtRImmediate,
     (XtPointer)NULL},
    {GLwNinstallColormap, GLwCInstallColormap, XtRBoolean, sizeof(Boolean), OFFSET(installColormap), XtRImmediate,
     (XtPointer)True},
    {GLwNallocateBackground, GLwCAllocateColors, XtRBoolean, sizeof(Boolean), OFFSET(allocateBackground),
     XtRImmediate, (XtPointer)False},
    {GLwNallocateOtherColors, GLwCAllocateColors, XtRBoolean, sizeof(Boolean), OFFSET(allocateOtherColors),
     XtRImmediate, (XtPointer)False},
    {GLwNinstallBackground, GLwCInstallBackground, XtRBoolean, sizeof(Boolean), OFFSET(installBackground),
     XtRImmediate, (XtPointer)True},
    {GLwNginitCallback, XtCCallback, XtRCallback, sizeof(XtCallbackList), OFFSET(ginitCallback), XtRImmediate,
     (XtPointer)NULL},
    {GLwNinputCallback, XtCCallback, XtRCallback, sizeof(XtCallbackList), OFFSET(inputCallback), XtRImmediate,
     (XtPointer)NULL},
    {GLwNresizeCallback, XtCCallback, XtRCallback, sizeof(XtCallbackList), OFFSET(resizeCallback), XtRImmediate,
     (XtPointer)NULL},
    {GLwNexposeCallback, XtCCallback, XtRCallback, sizeof(XtCallbackList), OFFSET(exposeCallback), XtRImmediate,
     (XtPointer)NULL},
    {XmNtraversalOn, XmCTraversalOn, XmRBoolean, sizeof(Boolean), PRIM(traversal_on), XmRImmediate,
     (XtPointer)False},
    {XmNhighlightOnEnter, XmCHighlightOnEnter, XmRBoolean, sizeof(Boolean), PRIM(highlight_on_enter),
     XmRImmediate, (XtPointer)False},
    {XmNhighlightThickness, XmCHighlightThickness, XmRHorizontalDimension, sizeof(Dimension),
     PRIM(highlight_thickness), XmRImmediate, (XtPointer)0},
};

/* Read again after the visual is known, so that they come from (and are
 * allocated in) the widget's own colormap. */
static XtResource colormapResources[] = {
    {XmNcolormap, XmCColormap, XmRColormap, sizeof(Colormap), CORE(colormap), XmRCallProc,
     (XtPointer)createColormap},
};

/* Read only when allocateBackground is set, and after colormapResources, because the pixel is
   allocated in the colormap that core.colormap holds at that moment. */
static XtResource backgroundResources[] = {
    {XmNbackground, XmCBackground, XmRPixel, sizeof(Pixel), CORE(background_pixel), XmRCallProc,
     (XtPointer)_XmBackgroundColorDefault},
    {XmNbackgroundPixmap, XmCPixmap, XmRXmBackgroundPixmap, sizeof(Pixmap), CORE(background_pixmap),
     XmRImmediate, (XtPointer)XmUNSPECIFIED_PIXMAP},
};

/* Read only when allocateOtherColors is set, also after the colormap. Otherwise these fields keep
   what the superclass resources gave them. */
static XtResource otherColorResources[] = {
    {XmNforeground, XmCForeground, XmRPixel, sizeof(Pixel), PRIM(foreground), XmRCallProc,
     (XtPointer)_XmForegroundColorDefault},
    {XmNhighlightColor, XmCHighlightColor, XmRPixel, sizeof(Pixel), PRIM(highlight_color), XmRCallProc,
     (XtPointer)_XmHighlightColorDefault},
    {XmNhighlightPixmap, XmCHighlightPixmap, XmRPrimHighlightPixmap, sizeof(Pixmap), PRIM(highlight_pixmap),
     XmRCallProc, (XtPointer)_XmPrimitiveHighlightPixmapDefault},
};

static void initialize(Widget request, Widget neww, ArgList args, Cardinal *numArgs);
static void realize(Widget w, XtValueMask *valueMask, XSetWindowAttributes *attributes);
static void destroy(Widget w);
static void resize(Widget w);
static void expose(Widget w, XEvent *event, Region region);
static void glwInput(Widget w, XEvent *event, String *params, Cardinal *numParams);

static XtActionsRec actions[] = {
    {"glwInput", glwInput},
};

/* Xt takes the first translation that matches an event, so the help key has to stand before the
   general KeyDown line, which would otherwise send it to glwInput. */
static char translations[] =
    "<Key>osfHelp:PrimitiveHelp() \n"
    "<KeyDown>:\tglwInput() \n"
    "     <KeyUp>:\tglwInput() \n"
    "     <BtnDown>: glwInput() \n"
    "     <BtnUp>:   glwInput() \n"
    "     <BtnMotion>: glwInput() ";

/* With set_values NULL, a later XtSetValues on the GLX resources stores the new value but does not
   choose another visual or rebuild the attribute list. Motion and exposure are compressed, so
   callbacks may see one event where the server sent several. */
GLwMDrawingAreaClassRec glwMDrawingAreaClassRec = {
    {
        /* superclass */ (WidgetClass)&xmPrimitiveClassRec,
        /* class_name */ "GLwMDrawingArea",
        /* widget_size */ sizeof(GLwMDrawingAreaRec),
        /* class_initialize */ NULL,
        /* class_part_initialize */ NULL,
        /* class_inited */ False,
        /* initialize */ initialize,
        /* initialize_hook */ NULL,
        /* realize */ realize,
        /* actions */ actions,
        /* num_actions */ XtNumber(actions),
        /* resources */ resources,
        /* num_resources */ XtNumber(resources),
        /* xrm_class */ NULLQUARK,
        /* compress_motion */ True,
        /* compress_exposure */ True,
        /* compress_enterleave */ True,
        /* visible_interest */ True,
        /* destroy */ destroy,
        /* resize */ resize,
        /* expose */ expose,
        /* set_values */ NULL,
        /* set_values_hook */ NULL,
        /* set_values_almost */ XtInheritSetValuesAlmost,
        /* get_values_hook */ NULL,
        /* accept_focus */ NULL,
        /* version */ XtVersion,
        /* callback_private */ NULL,
        /* tm_table */ translations,
        /* query_geometry */ XtInheritQueryGeometry,
        /* display_accelerator */ XtInheritDisplayAccelerator,
        /* extension */ NULL,
    },
    {
        /* border_highlight */ XmInheritBorderHighlight,
        /* border_unhighlight */ XmInheritBorderUnhighlight,
        /* translations */ XtInheritTranslations,
        /* arm_and_activate */ NULL,
        /* syn_resources */ NULL,
        /* num_syn_resources */ 0,
        /* extension */ NULL,
    },
    {0},
};

WidgetClass glwMDrawingAreaWidgetClass = (WidgetClass)&glwMDrawingAreaClassRec;

/* Widget value to GLX token, in the order the list is written. */
static const struct {
    /* Counted from the start of the part record; the field there must be a Boolean, since
       buildAttribList reads it through that type. */
    size_t offset;
    /* Written alone: in a GLX attribute list the presence of a boolean token means true, and no
       value follows it. */
    int token;
} booleanAttributes[] = {
    {XtOffsetOf(GLwMDrawingAreaPart, rgba), GLX_RGBA},
    {XtOffsetOf(GLwMDrawingAreaPart, doublebuffer), GLX_DOUBLEBUFFER},
    {XtOffsetOf(GLwMDrawingAreaPart, stereo), GLX_STEREO},
};

static const struct {
    /* The field at this offset must be an int. */
    size_t offset;
    /* Written as a pair, the token and then the field's value. */
    int token;
} integerAttributes[] = {
    {XtOffsetOf(GLwMDrawingAreaPart, bufferSize), GLX_BUFFER_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, level), GLX_LEVEL},
    {XtOffsetOf(GLwMDrawingAreaPart, auxBuffers), GLX_AUX_BUFFERS},
    {XtOffsetOf(GLwMDrawingAreaPart, redSize), GLX_RED_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, greenSize), GLX_GREEN_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, blueSize), GLX_BLUE_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, alphaSize), GLX_ALPHA_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, depthSize), GLX_DEPTH_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, stencilSize), GLX_STENCIL_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, accumRedSize), GLX_ACCUM_RED_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, accumGreenSize), GLX_ACCUM_GREEN_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, accumBlueSize), GLX_ACCUM_BLUE_SIZE},
    {XtOffsetOf(GLwMDrawingAreaPart, accumAlphaSize), GLX_ACCUM_ALPHA_SIZE},
};

/* Counts the entries, allocates the list and fills it in a second pass. Both passes must apply the
   same tests, or the writes would run past the allocation. With the default resources only the
   three colour sizes are nonzero, so the count is 1 + 3 * 2 = 7: three pairs and the final 0.
   Setting rgba and doublebuffer adds one entry each and makes it 9. */
static void buildAttribList(GLwMDrawingAreaPart *p)
{
    const char *base = (const char *)p;
    /* Starts at 1 for the 0 that ends the list. */
    int count = 1;
    for (size_t i = 0; i < XtNumber(booleanAttributes); i++)
        if (*(const Boolean *)(base + booleanAttributes[i].offset)) count += 1;
    for (size_t i = 0; i < XtNumber(integerAttributes); i++)
        if (*(const int *)(base + integerAttributes[i].offset) != 0) count += 2;

    int *list = (int *)XtMalloc((Cardinal)(count * (int)sizeof(int)));
    int n = 0;
    for (size_t i = 0; i < XtNumber(booleanAttributes); i++)
        if (*(const Boolean *)(base + booleanAttributes[i].offset)) list[n++] = booleanAttributes[i].token;
    for (size_t i = 0; i < XtNumber(integerAttributes); i++) {
        int value = *(const int *)(base + integerAttributes[i].offset);
        /* A zero value is left out, so GLX applies its own default for that attribute. */
        if (value != 0) {
            list[n++] = integerAttributes[i].token;
            list[n++] = value;
        }
    }
    list[n] = 0;
    p->attribList = list;
    /* Marks the list as the widget's own, so that destroy frees it. */
    p->myList = True;
}

/* One colormap per visual for the whole process. */
static struct {
    /* The search key, compared by pointer. */
    Visual *visual;
    Colormap colormap;
} *cmapCache;
/* Entries in use and entries allocated. No entry is removed, so a colormap outlives the widget it
   was created for and serves the next widget with the same visual. */
static int cmapCount, cmapCapacity;

/* Gives read access to the two counters, which are static to this file; both are 0 until a
   colormap is first created here. */
void _GLwColormapCacheState(int *count, int *capacity)
{
    *count = cmapCount;
    *capacity = cmapCapacity;
}

/* Xt calls this as the default of the colormap resource, so it runs only when no colormap was
   given by the arguments or the resource database. It needs visualInfo, which is why initialize
   settles the visual before it reads colormapResources. */
static void createColormap(Widget w, int offset, XrmValue *value)
{
    /* Static because value->addr points to it and Xt reads the colormap through that address after
       this function has returned. */
    static Colormap colormap;
    GLwMDrawingAreaWidget glw = (GLwMDrawingAreaWidget)w;
    XVisualInfo *vi = glw->glwDrawingArea.visualInfo;
    (void)offset;
    GLW_ASSERT(vi != NULL, "w->glwDrawingArea.visualInfo");

    int i;
    for (i = 0; i < cmapCount; i++)
        if (cmapCache[i].visual == vi->visual) break;
    /* The search ran to the end, so this visual has no colormap yet. */
    if (i == cmapCount) {
        if (cmapCount == cmapCapacity) {
            /* Capacity goes 0, 1, 2, 4: the third visual finds count and capacity both 2 and grows
               the array to 4. XtRealloc on the initial NULL pointer allocates afresh. */
            cmapCapacity = cmapCapacity ? 2 * cmapCapacity : 1;
            cmapCache = (void *)XtRealloc((char *)cmapCache, (Cardinal)(cmapCapacity * (int)sizeof *cmapCache));
        }
        Display *dpy = XtDisplay(w);
        cmapCache[i].visual = vi->visual;
        /* The root window only tells the server which screen is meant, and it must be the visual's
           own. AllocNone leaves the cells free for later colour allocation and is valid for every
           visual class. */
        cmapCache[i].colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
        cmapCount++;
    }
    colormap = cmapCache[i].colormap;
    value->addr = (XPointer)&colormap;
    value->size = sizeof(Colormap);
}

/* Passes the message to Xt's fatal error handler, which by default prints it and exits. A text too
   long for the buffer is cut. */
static void reportError(Widget w, const char *text)
{
    char message[256];
    snprintf(message, sizeof message, "GLwMDrawingArea: %s\n", text);
    XtAppError(XtWidgetToApplicationContext(w), message);
}

/* Unlike reportError, this returns to the caller under the default handler, and the widget carries
   on. */
static void reportWarning(Widget w, const char *text)
{
    char message[256];
    snprintf(message, sizeof message, "GLwMDraw: %s\n", text);
    XtAppWarning(XtWidgetToApplicationContext(w), message);
}

/* The order matters: the attribute list leads to the visual, the visual to depth and colormap, and
   the colormap to the colours. Reading a colour before the colormap is replaced would allocate its
   pixel in the wrong one. */
static void initialize(Widget request, Widget neww, ArgList args, Cardinal *numArgs)
{
    GLwMDrawingAreaWidget w = (GLwMDrawingAreaWidget)neww;
    GLwMDrawingAreaPart *p = &w->glwDrawingArea;

    /* X refuses a window of zero width or height, so a size that was not asked for becomes 100. */
    if (request->core.width == 0) w->core.width = 100;
    if (request->core.height == 0) w->core.height = 100;

    /* Both flags start False and are set only where the widget itself makes the object; destroy
       relies on them to leave the creator's list and visual alone. */
    p->myList = False;
    p->myVisual = False;
    /* A list from the creator replaces all the single GLX resources, which are then not looked at.
       The list is built even when a visual was given. */
    if (p->attribList == NULL) buildAttribList(p);
    if (p->visualInfo == NULL) {
        GLW_ASSERT(p->attribList != NULL, "w->glwDrawingArea.attribList");
        Display *dpy = XtDisplay(neww);
        /* Returns NULL when no visual on this screen satisfies the list. */
        p->visualInfo = glXChooseVisual(dpy, XScreenNumberOfScreen(XtScreen(neww)), p->attribList);
        if (p->visualInfo)
            p->myVisual = True;
        else
            reportError(neww, "requested visual not supported");
    }
    /* Stops here if an application's own error handler returned after the report above, since all
       that follows reads visualInfo. */
    GLW_ASSERT(p->visualInfo != NULL, "w->glwDrawingArea.visualInfo");
    /* The window is created with this depth, and the server rejects a depth that its visual does
       not support. */
    w->core.depth = (Cardinal)p->visualInfo->depth;

    /* The creation arguments are passed again, so a colormap named there wins over the shared one
       from createColormap. */
    XtGetApplicationResources(neww, neww, colormapResources, XtNumber(colormapResources), args, *numArgs);
    /* Without this step the background pixel stays the one read before the widget's own colormap
       was known; realize then keeps it off the window. */
    if (p->allocateBackground)
        XtGetApplicationResources(neww, neww, backgroundResources, XtNumber(backgroundResources), args, *numArgs);
    if (p->allocateOtherColors)
        XtGetApplicationResources(neww, neww, otherColorResources, XtNumber(otherColorResources), args, *numArgs);
}

/* Climbs from the parent, so the widget itself is not considered; NULL if no ancestor is a shell. */
static Widget nearestShell(Widget w)
{
    for (Widget s = XtParent(w); s; s = XtParent(s))
        if (XtIsShell(s)) return s;
    return NULL;
}

/* The data lies on the stack, so a callback must copy what it wants to keep. Width and height are
   the widget's current size, and event is NULL for ginit and resize. */
static void callCallbacks(Widget w, const char *list, int reason, XEvent *event)
{
    GLwMDrawingAreaCallbackData data;
    data.reason = reason;
    data.event = event;
    data.width = w->core.width;
    data.height = w->core.height;
    XtCallCallbacks(w, (String)list, &data);
}

/* Creates the window on the chosen visual, puts it in the shell's list of colormap windows if
   asked to, and calls ginit last, when the window exists and a GLX context can be bound to it. */
static void realize(Widget neww, XtValueMask *valueMask, XSetWindowAttributes *attributes)
{
    GLwMDrawingAreaWidget w = (GLwMDrawingAreaWidget)neww;
    GLwMDrawingAreaPart *p = &w->glwDrawingArea;
    GLW_ASSERT(p->visualInfo != NULL, "w->glwDrawingArea.visualInfo");

    /* The pixel is used only if it was allocated in the widget's own colormap; any other pixel
       number could show an arbitrary colour there. */
    if (!(p->installBackground && p->allocateBackground)) *valueMask &= ~(XtValueMask)CWBackPixel;
    /* A window whose visual differs from its parent's cannot inherit the parent's colormap:
       without this the server would answer with BadMatch. */
    attributes->colormap = w->core.colormap;
    *valueMask |= CWColormap;
    XtCreateWindow(neww, (unsigned int)InputOutput, p->visualInfo->visual, *valueMask, attributes);

    if (p->installColormap) {
        Widget shell = nearestShell(neww);
        /* The property is set on the shell's window, so both the shell and its window must exist.
           If not, the widget still works, but the window manager is not told about its colormap. */
        if (!shell || !XtWindow(shell)) {
            reportWarning(neww, "Could not set colormap property on parent shell");
        } else {
            Display *dpy = XtDisplay(neww);
            Window *old = NULL;
            int count = 0;
            /* Zero means that the shell has no such property yet. The shell is then listed as
               well, behind the widget, so that its own colormap keeps a place in the order. */
            if (!XGetWMColormapWindows(dpy, XtWindow(shell), &old, &count)) {
                Window list[2] = {XtWindow(neww), XtWindow(shell)};
                XSetWMColormapWindows(dpy, XtWindow(shell), list, 2);
            } else {
                /* The widget goes in front because earlier windows have priority when colormaps
                   are installed. An old list of shell and A becomes widget, shell, A, with count +
                   1 = 3 entries. */
                Window *list = (Window *)XtMalloc((Cardinal)((count + 1) * (int)sizeof(Window)));
                list[0] = XtWindow(neww);
                memcpy(list + 1, old, (size_t)count * sizeof(Window));
                XSetWMColormapWindows(dpy, XtWindow(shell), list, count + 1);
                XtFree((char *)list);
                XFree(old);
            }
        }
    }

    callCallbacks(neww, GLwNginitCallback, GLwCR_GINIT, NULL);
}

/* Frees only what the widget made, each with the counterpart of its allocator: XtFree for the
   XtMalloc list, XFree for the visual from GLX. The colormap stays in the cache, where other
   widgets may share it. */
static void destroy(Widget neww)
{
    GLwMDrawingAreaWidget w = (GLwMDrawingAreaWidget)neww;
    GLwMDrawingAreaPart *p = &w->glwDrawingArea;

    if (p->myList) XtFree((char *)p->attribList);
    if (p->myVisual) XFree(p->visualInfo);
    p->attribList = NULL;
    p->visualInfo = NULL;

    if (p->installColormap) {
        Widget shell = nearestShell(neww);
        Window *list = NULL;
        int count = 0;
        /* A shell that is missing, has no window or has no list leaves nothing to undo. */
        if (shell && XtWindow(shell) && XGetWMColormapWindows(XtDisplay(neww), XtWindow(shell), &list, &count)) {
            for (int i = 0; i < count; i++) {
                if (list[i] == XtWindow(neww)) {
                    /* Closes the gap and keeps the order of the rest. With 3 windows and the
                       widget at index 1, 3 - 1 - 1 = 1 window moves down and 2 are written back. */
                    memmove(list + i, list + i + 1, (size_t)(count - i - 1) * sizeof(Window));
                    XSetWMColormapWindows(XtDisplay(neww), XtWindow(shell), list, count - 1);
                    break;
                }
            }
            XFree(list);
        }
    }
}

/* A size change before realize is not reported, since there is no window to draw in yet; the ginit
   callback gets the size reached by then. */
static void resize(Widget w)
{
    if (XtIsRealized(w))
        callCallbacks(w, GLwNresizeCallback, GLwCR_RESIZE, NULL);
}

/* The region is not passed on; callbacks get the event and the size of the whole widget. */
static void expose(Widget w, XEvent *event, Region region)
{
    (void)region;
    callCallbacks(w, GLwNexposeCallback, GLwCR_EXPOSE, event);
}

/* The action behind both key and button translations. It does not sort the events, so a callback
   has to look at the event's type. */
static void glwInput(Widget w, XEvent *event, String *params, Cardinal *numParams)
{
    (void)params;
    (void)numParams;
    callCallbacks(w, GLwNinputCallback, GLwCR_INPUT, event);
}

/* The widget is created but not managed, so the caller must manage it before it is laid out and
   shown. */
Widget GLwCreateMDrawingArea(Widget parent, char *name, ArgList args, Cardinal argCount)
{
    return XtCreateWidget(name, glwMDrawingAreaWidgetClass, parent, args, argCount);
}

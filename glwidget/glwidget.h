/*
 * GLwMDrawingArea: a Motif primitive widget whose window has an
 * OpenGL-capable visual and a colormap of its own.
 *
 * The visual comes from the "visualInfo" resource, else from glXChooseVisual
 * with the "attribList" resource, else with a list built from the individual
 * attribute resources.  The widget draws nothing: its owner learns through
 * callback lists when GL may be set up (ginit, after the window exists), when
 * the window was exposed or resized and when keys or buttons were used.
 * Callbacks receive a GLwMDrawingAreaCallbackData.
 *
 * Widgets of one visual share one colormap for the life of the process.  The
 * window is put on the WM_COLORMAP_WINDOWS list of its shell when
 * "installColormap" is set.
 */
#ifndef GLWIDGET_GLWIDGET_H
#define GLWIDGET_GLWIDGET_H

#include <X11/Intrinsic.h>
#include <X11/Xutil.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resource names */
#define GLwNbufferSize "bufferSize"
#define GLwNlevel "level"
#define GLwNrgba "rgba"
#define GLwNdoublebuffer "doublebuffer"
#define GLwNstereo "stereo"
#define GLwNauxBuffers "auxBuffers"
#define GLwNredSize "redSize"
#define GLwNgreenSize "greenSize"
#define GLwNblueSize "blueSize"
#define GLwNalphaSize "alphaSize"
#define GLwNdepthSize "depthSize"
#define GLwNstencilSize "stencilSize"
#define GLwNaccumRedSize "accumRedSize"
#define GLwNaccumGreenSize "accumGreenSize"
#define GLwNaccumBlueSize "accumBlueSize"
#define GLwNaccumAlphaSize "accumAlphaSize"
#define GLwNattribList "attribList"
#define GLwNvisualInfo "visualInfo"
#define GLwNinstallColormap "installColormap"
#define GLwNallocateBackground "allocateBackground"
#define GLwNallocateOtherColors "allocateOtherColors"
#define GLwNinstallBackground "installBackground"
#define GLwNginitCallback "ginitCallback"
#define GLwNinputCallback "inputCallback"
#define GLwNresizeCallback "resizeCallback"
#define GLwNexposeCallback "exposeCallback"

/* Resource classes */
#define GLwCBufferSize "BufferSize"
#define GLwCLevel "Level"
#define GLwCRgba "Rgba"
#define GLwCDoublebuffer "Doublebuffer"
#define GLwCStereo "Stereo"
#define GLwCAuxBuffers "AuxBuffers"
#define GLwCColorSize "ColorSize"
#define GLwCAlphaSize "AlphaSize"
#define GLwCDepthSize "DepthSize"
#define GLwCStencilSize "StencilSize"
#define GLwCAccumColorSize "AccumColorSize"
#define GLwCAccumAlphaSize "AccumAlphaSize"
#define GLwCAttribList "AttribList"
#define GLwCVisualInfo "VisualInfo"
#define GLwCInstallColormap "InstallColormap"
#define GLwCAllocateColors "AllocateColors"
#define GLwCInstallBackground "InstallBackground"

/* Resource type of "visualInfo": a pointer to an XVisualInfo */
#define GLwRVisualInfo "VisualInfo"

/* Callback reasons */
#define GLwCR_GINIT 32135
#define GLwCR_EXPOSE 38
#define GLwCR_RESIZE 39
#define GLwCR_INPUT 40

typedef struct {
    int reason;
    XEvent *event;      /* NULL for ginit and resize */
    Dimension width, height;
} GLwMDrawingAreaCallbackData;

typedef struct _GLwMDrawingAreaClassRec *GLwMDrawingAreaWidgetClass;
typedef struct _GLwMDrawingAreaRec *GLwMDrawingAreaWidget;

extern WidgetClass glwMDrawingAreaWidgetClass;

/* Creates an unmanaged drawing area. */
Widget GLwCreateMDrawingArea(Widget parent, char *name, ArgList args, Cardinal argCount);

#ifdef __cplusplus
}
#endif

#endif

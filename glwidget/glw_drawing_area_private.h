/* Class and instance records of the GL drawing area. */
#ifndef GLWIDGET_GLW_DRAWING_AREA_PRIVATE_H
#define GLWIDGET_GLW_DRAWING_AREA_PRIVATE_H

#include "glwidget/glwidget.h"

#include <Xm/PrimitiveP.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int extension;
} GLwMDrawingAreaClassPart;

typedef struct _GLwMDrawingAreaClassRec {
    CoreClassPart core_class;
    XmPrimitiveClassPart primitive_class;
    GLwMDrawingAreaClassPart glwDrawingArea_class;
} GLwMDrawingAreaClassRec;

extern GLwMDrawingAreaClassRec glwMDrawingAreaClassRec;

typedef struct {
    int *attribList;
    XVisualInfo *visualInfo;
    Boolean myList;      /* the widget built attribList and frees it */
    Boolean myVisual;    /* the widget chose visualInfo and frees it */
    Boolean installColormap;
    Boolean allocateBackground;
    Boolean allocateOtherColors;
    Boolean installBackground;
    XtCallbackList ginitCallback;
    XtCallbackList resizeCallback;
    XtCallbackList exposeCallback;
    XtCallbackList inputCallback;
    int bufferSize;
    int level;
    Boolean rgba;
    Boolean doublebuffer;
    Boolean stereo;
    int auxBuffers;
    int redSize;
    int greenSize;
    int blueSize;
    int alphaSize;
    int depthSize;
    int stencilSize;
    int accumRedSize;
    int accumGreenSize;
    int accumBlueSize;
    int accumAlphaSize;
} GLwMDrawingAreaPart;

typedef struct _GLwMDrawingAreaRec {
    CorePart core;
    XmPrimitivePart primitive;
    GLwMDrawingAreaPart glwDrawingArea;
} GLwMDrawingAreaRec;

/* The process-wide colormap cache: pairs held and room. */
void _GLwColormapCacheState(int *count, int *capacity);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Document engine: opens online books, walks their element trees, reads
 * attributes and text, and answers queries over books and collections.
 *
 * A collection (a bookshelf directory) P holds one directory per book,
 * P/books/<name>/, with the book's source text in P/books/<name>/<name>.sgm.
 *
 * Elements are numbered from 1 in document order.  Element 1 is the book's
 * top element; 2 and 3 are two special leaves under it that every book has
 * (ids 0 to 3 name no displayable element), so the first real child is 4.
 * Text runs are elements of their own with the tag "#CDATA".  The subtree
 * of element e is the range [e, e + BKLgetNumElements(book, e)).
 *
 * Text inside the engine is UCS-2 (uint16_t).  Calls that return text give
 * it in the native codeset of the LC_CTYPE locale (Latin-1 in "C").
 *
 * Failures return 0, -1 or a null handle and leave an error code that
 * BKLgetError reports (BKL_ERR_*).  Nothing here is thread-safe: one thread
 * uses one engine.
 *
 * Test hook: with KESTRIN_ENGINE_REFUSE set to "BKLprintControl" (read at
 * each call, ignored in a set-id process), BKLprintControl refuses to go
 * on, as an engine may: -1 with error 1.
 */
#ifndef PLATFORM_ENGINE_BKL_H
#define PLATFORM_ENGINE_BKL_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct _BklContext _BklContext;
typedef struct _BklBook _BklBook;
typedef struct _BklQuery _BklQuery;
typedef struct _BklLibQuery _BklLibQuery;
typedef struct _BklView _BklView;
typedef struct _BklExref _BklExref;
typedef struct _BklGraphic _BklGraphic;
typedef struct _BklPrint _BklPrint;

/* X types, declared here so that callers need no X header for this one. */
struct _XDisplay;
struct _XtAppStruct;
struct _WidgetRec;

/*
 * GUI block: where a context, view or graphic lives on the screen.  The
 * third member is the widget of the place it describes (null for a
 * context).  A context may be made with a null display (no windows).
 */
typedef struct _BklGui {
    struct _XDisplay *display;
    struct _XtAppStruct *appContext;
    struct _WidgetRec *widget;
} _BklGui;

/* Error codes (BKLgetError). */
enum {
    BKL_ERR_GENERAL = 1,      /* bad argument or handle */
    BKL_ERR_MEMORY = 2,       /* out of memory */
    BKL_ERR_OLD_BOOK = 6,     /* book made by an older engine */
    BKL_ERR_NOT_FOUND = 7,    /* book or collection not found */
    BKL_ERR_DAMAGED = 8,      /* book damaged or unreadable */
    BKL_ERR_NO_STYLE = 10,    /* style sheet missing */
    BKL_ERR_STOPWORDS = 11,   /* query holds only stop words */
    BKL_ERR_SYNTAX = 12,      /* query malformed */
    BKL_ERR_NO_TERMS = 13,    /* no hits: no term of the query is in the book */
    BKL_ERR_NO_HITS = 14,     /* no hits: the terms never meet as asked */
    BKL_ERR_WRITE = 15,       /* the print output cannot be written */
    BKL_ERR_STOPPED = 16,     /* the query was given up by the wait callback */
    BKL_ERR_TABLE = 2000      /* a table does not fit (reported while laying out) */
};

/* Context options (BKLsetOption). */
enum {
    BKL_OPT_LINKS = 4,        /* int */
    BKL_OPT_PAPER = 5         /* const char*: "A4", or null for the default */
};

/* Application callbacks (BKLaddApplicationCallback). */
enum {
    BKL_CB_TEXT = 19,         /* each text before it is laid out */
    BKL_CB_WAIT = 20          /* now and then while a query waits */
};

/*
 * Error callback: context, client data, message text, error code and two
 * pointers that are null here.  Its result is ignored.
 */
typedef int (*BklErrCallback)(_BklContext *ctx, void *clientData,
                              const char *message, int code,
                              void *unused1, void *unused2);

/*
 * Application callback: context, client data, then three values that
 * depend on the callback.  For BKL_CB_TEXT: the book, the text (a
 * NUL-terminated uint16_t array that the callback may change in place
 * without making it longer), the element id (as an integer in a pointer)
 * and null.  For BKL_CB_WAIT: the book, a pointer to an int that is 0 and
 * two nulls.  A book's word index is built on a thread of its own the first
 * time a query needs it; the query waits for it on the caller's thread and
 * calls BKL_CB_WAIT about every 40 ms meanwhile, so that the application
 * can go on handling its events.  A callback that sets the int to non-zero
 * gives the query up: BKLnewQuery then fails at once with BKL_ERR_STOPPED,
 * BKLlibQuery answers 0, and the index goes on building (closing the book's
 * last handle stops it).  The book stays open while the callback runs (the
 * caller holds it), but the callback must not destroy the query's book
 * handle's last reference nor the context.
 */
typedef void (*BklAppCallback)(_BklContext *ctx, void *clientData,
                               void *arg3, void *arg4, void *arg5, void *arg6);

/* ---- Context and errors ---- */

/* Engine variables read when contexts are made ("DATA_DIR", ...); 0. */
int BKLsetVariable(const char *name, const char *value);

/*
 * A new context.  dataDir null: the variable "DATA_DIR".  gui may be null or
 * have a null display.  Null on failure.
 */
_BklContext *BKLnewContextFromGUI(const char *program, const char *appClass,
                                  const char *dataDir, const char *privateDir,
                                  const char *publicDir, const _BklGui *gui);
/* Closes every book still open in the context, then frees it. */
void BKLdestroyContext(_BklContext *ctx);

/* Sets an option (BKL_OPT_*); the value's type depends on it.  0 or -1. */
int BKLsetOption(_BklContext *ctx, int option, ...);

/*
 * Last error: of the context, or of the whole engine for a null context.
 * 0 when the last call that could fail did not.
 */
int BKLgetError(_BklContext *ctx);
/* Called on every error of the context (one callback; null removes it). */
void BKLsetErrCallback(_BklContext *ctx, BklErrCallback cb, void *clientData);

/* Nesting: while suppressed, the engine calls no callback of the context. */
void BKLeventSuppress(_BklContext *ctx);
void BKLeventEnable(_BklContext *ctx);

/* Registers the callback of a number (BKL_CB_*); 0, or -1. */
int BKLaddApplicationCallback(_BklContext *ctx, int which, BklAppCallback cb,
                              void *clientData);

/* ---- Books ---- */

/*
 * Opens book `name` of collection `dbase`, or gives the handle of the copy
 * the context has open already (counted).  Null on failure: 7 not found,
 * 8 damaged (the error callback's message names the
 * line), 2 memory.
 */
_BklBook *BKLopenCachedBook(_BklContext *ctx, const char *dbase, const char *name);
/* Drops one reference; the book closes with the last one. */
void BKLcloseCachedBook(_BklBook *book);

_BklBook *BKLinqBook(_BklView *view);
_BklContext *BKLinqContext(_BklBook *book);
/* Book's name and collection directory (kept by the book). */
const char *BKLinqBookName(_BklBook *book);
const char *BKLinqBookDbase(_BklBook *book);

/* Navigation: the element asked for, or 0 when there is none. */
unsigned long BKLgetParent(_BklBook *book, unsigned long eid);
unsigned long BKLgetFirstChild(_BklBook *book, unsigned long eid);
unsigned long BKLgetLeftSister(_BklBook *book, unsigned long eid);
unsigned long BKLgetRightSister(_BklBook *book, unsigned long eid);
/* First child whose tag is `tag` (any case). */
unsigned long BKLgetNamedChild(_BklBook *book, unsigned long eid, const char *tag);
/* Nearest ancestor (not the element itself) whose tag is `tag`. */
unsigned long BKLgetNamedAncestor(_BklBook *book, unsigned long eid, const char *tag);
/* Element whose "id" attribute is `name`. */
unsigned long BKLNODEname2eid(_BklBook *book, const char *name);
/* First element whose attribute `attr` has the value `value`. */
unsigned long BKLgetElement(_BklBook *book, const char *attr, const char *value);
/* Size of the element's subtree, the element included; 0 for no element. */
unsigned long BKLgetNumElements(_BklBook *book, unsigned long eid);

/*
 * Element contents, copied into buf (size bytes, NUL-terminated, cut to
 * fit).  Each returns the length copied, or -1 (buf then empty) when the
 * element or the attribute is not there.
 */
int BKLgetTag(_BklBook *book, unsigned long eid, char *buf, int size);
int BKLgetAttr(_BklBook *book, unsigned long eid, const char *name, char *buf, int size);
/* All text of the subtree in document order. */
int BKLgetAllText(_BklBook *book, unsigned long eid, char *buf, int size);

/*
 * Reads attribute `name` (any case) from an attribute text (name="value",
 * name='value' or name=token, blank-separated).  Found: the value is copied
 * into buf and its length returned.  Absent or unreadable: -1 and buf is
 * left unchanged.
 */
int BKLparseAttribute(_BklContext *ctx, const char *attrText, const char *name,
                      char *buf, int size);

/* ---- Queries ---- */

/*
 * A query over one book.  Null on failure: 12 malformed, 11 only stop
 * words, 13 or 14 no hits, 16 given up by the wait callback.  flags: 0.
 */
_BklQuery *BKLnewQuery(_BklBook *book, const char *text, int flags);
/* which 1: number of hits; 0: number of matched words.  -1 on a bad handle. */
int BKLqueryGetFreq(_BklQuery *query, int which);
/* Starts the hit sequence again: 0, or non-zero when there are no hits. */
int BKLqueryStartSequence(_BklQuery *query);
/*
 * Next hit in document order: 0, with the hit's element, the element where
 * its text starts (the element itself for an element hit, the "#CDATA"
 * element of its first word otherwise), the character offset of the match
 * in that text and its length in characters (0 and 0 for an element hit).
 * Non-zero at the end; the outputs are then left unchanged.  Any output may
 * be null.
 */
int BKLqueryNextSequence(_BklQuery *query, unsigned long *eid, unsigned long *textEid,
                         unsigned long *offset, unsigned long *length);
void BKLdestroyQuery(_BklQuery *query);

/* A query over the books of a collection.  Null on failure (as above). */
_BklLibQuery *BKLnewLibQuery(_BklContext *ctx, const char *dbase, const char *text,
                             int flags);
/*
 * Whether book `name` of the collection may hold hits: 1 yes, 0 no.  A book
 * that cannot be opened answers 1, so that opening it is tried and reported.
 */
int BKLlibQuery(_BklLibQuery *query, const char *dbase, const char *name, int flags);
void BKLdestroyLibQuery(_BklLibQuery *query);

/* ---- Graphics ---- */

/*
 * A graphic shows one picture file in a Motif drawing area made under the
 * widget of the GUI block given to BKLnewGraphicFromGUI (the block's
 * display and application context are used; when the parent is a form the
 * drawing area is attached to its top and left sides).  Picture files:
 * the engine's vector format (first two bytes 00 3A) and PNM (P1 to P6)
 * and XPM images; the file's first bytes decide.
 *
 * Picture coordinates run from (0, 0) at the top left corner to (width,
 * height), in pixels at zoom 1.  Button 2 zooms in, button 3 zooms out
 * (each by a factor of 2 about the pointer); BKLgraphicZoomReset goes back
 * to zoom 1.  A button 1 release over the picture calls the click
 * callback with the picture coordinates of the pointer.
 */

/* Callback numbers (BKLaddGraphicCallback). */
enum {
    BKL_GRAPHIC_CB_CLICK = 1  /* button 1 released over the picture */
};

/*
 * Click callback: the graphic, the client data and the position in
 * picture coordinates (rounded down).  Its result is ignored.
 */
typedef int (*BklGraphicCallback)(_BklGraphic *graphic, void *clientData, int x, int y);

/*
 * A new graphic in the place `gui` describes (display, application context
 * and parent widget are needed).  vector: 1 when the caller expects an
 * engine vector picture, 0 when the kind is unknown; the file decides
 * either way.  The widget is made unmanaged.  Null on failure (1 bad
 * argument, 2 memory).
 */
_BklGraphic *BKLnewGraphicFromGUI(_BklContext *ctx, const _BklGui *gui, int vector);

/*
 * Reads a picture file into the graphic (replacing what it showed).  0 on
 * success; -1 when the file is missing or unreadable (7) or damaged or of
 * no known kind (8), or memory runs out (2); the graphic then keeps its
 * earlier picture.
 */
int BKLloadGraphicFile(_BklGraphic *graphic, const char *path);

/* Picture size in pixels at zoom 1; 0 and 0 before a picture is loaded.
 * 0, or -1 on a bad handle (outputs then 0).  Outputs may be null. */
int BKLgetGraphicDimensions(_BklGraphic *graphic, int *width, int *height);

/* Extents of the picture: first corner (0, 0), second corner (width,
 * height); all 0 before a picture is loaded.  0 or -1; outputs may be null. */
int BKLgraphicOverallGraphicExtents(_BklGraphic *graphic, double *x1, double *y1,
                                    double *x2, double *y2);

/* Manages the drawing area (sized to the picture when it has no size yet)
 * so that the picture shows.  0, or -1. */
int BKLmapGraphic(_BklGraphic *graphic);

/* The graphic's GUI block: display, application context and, as the
 * third member, the drawing-area widget.  Null on a bad handle. */
_BklGui *BKLinqGraphicGUI(_BklGraphic *graphic);

/* Back to zoom 1 with the picture's top left corner at the top left of
 * the drawing area; redraws.  0, or -1. */
int BKLgraphicZoomReset(_BklGraphic *graphic);

/* Registers the callback of a number (BKL_GRAPHIC_CB_*); a later one
 * replaces the earlier, a null callback removes it.  0, or -1. */
int BKLaddGraphicCallback(_BklGraphic *graphic, int which, BklGraphicCallback cb,
                          void *clientData);

/* Destroys the drawing area and frees the graphic. */
void BKLdestroyGraphic(_BklGraphic *graphic);

/*
 * Marks one rectangle of the picture (picture coordinates, top left corner
 * and size) with a visible frame, replacing an earlier mark; unhighlight
 * removes it.  0, or -1.
 */
int BKLhighlightGraphicRegion(_BklGraphic *graphic, int x, int y, int width, int height);
int BKLunhighlightGraphicRegion(_BklGraphic *graphic);

/* ---- Views ----
 *
 * A view lays out the subtree of one element of a book with a style sheet
 * and draws it in a Motif drawing area that it makes as a child of the
 * widget of the GUI block it is given.  The caller sizes that widget; the
 * layout follows its width.  Style sheets are files of the context's data
 * directory: <DATA_DIR>/styles/<name>.  Elements whose style names a script
 * are hot spots: a release of mouse button 1 over one calls the script.
 */

/* Flags of BKLnewViewFromGUI. */
enum {
    BKL_VIEW_TIGHT = 0x080,   /* no page margins around the layout */
    BKL_VIEW_WIDE = 0x100     /* tables keep their natural width (the caller
                                 scrolls sideways); no error 2000 */
};

/*
 * One record of BKLreportViewElements: five 32-bit words, the element
 * first and its vertical position in the page third (pixels, from the top
 * of the view's widget).  Records come in document order.
 */
typedef struct _BklElemGeom {
    uint32_t eid;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} _BklElemGeom;

/*
 * A new view of element `eid` of the book with style sheet `styleSheet`,
 * drawn in a new drawing area under gui->widget.  width and height: the
 * drawing area's first size, 0 for the parent's width and a small height.
 * flags: BKL_VIEW_*.  The view is unmapped at first.  Null on failure:
 * 10 style sheet missing or unreadable, 1 bad argument.
 */
_BklView *BKLnewViewFromGUI(_BklBook *book, const _BklGui *gui, const char *styleSheet,
                            unsigned long eid, int width, int height, int flags);
/* Shows the view's widget (managed and mapped); 0, or -1. */
int BKLmapView(_BklView *view);
/* Hides the view's widget. */
void BKLunmapView(_BklView *view);
/* The view has no scroll bars of its own; kept for callers that ask. */
void BKLremoveViewScrollbars(_BklView *view);
/*
 * The view's GUI block: display, application context and, third, the
 * view's own widget (the drawing area).  Owned by the view.
 */
_BklGui *BKLinqViewGUI(_BklView *view);
/*
 * Lays the view out again from element `eid` (0: the same start element)
 * with style sheet `styleSheet` (null or empty: the same sheet).  Destroy
 * handlers of its cross-references and in-line objects run first.  0, or
 * -1: 10 the style sheet is missing (the view keeps its previous layout),
 * 1 bad argument.
 */
int BKLresetView(_BklView *view, unsigned long eid, const char *styleSheet);
/* Lays the view out again at its widget's current width; 0, or -1. */
int BKLrebuildView(_BklView *view);
/*
 * Zoom factor of the view's text (1.0: as the style sheet says); font
 * size = points x zoom x screen dpi / 72.  Takes effect at the next
 * layout (rebuild, reset or height report).  0, or -1 for a factor
 * outside 0.1 to 10.
 */
int BKLsetViewZoomFactor(_BklView *view, double zoom);
/* Mode 0 (page) or 1 (pop-up); both lay out alike.  0, or -1. */
int BKLsetViewMode(_BklView *view, int mode);
/* Draws the page shifted left by x pixels (horizontal scrolling); 0 or -1. */
int BKLhscrollView(_BklView *view, int x);
/*
 * Lays the page out `width` pixels wide whatever its widget's width, so a
 * widget the size of the visible part can show a wider page through
 * BKLhscrollView; 0: the page is as wide as the widget (the default).
 * Takes effect at the next layout.  0, or -1 for a negative width.
 */
int BKLsetViewPageWidth(_BklView *view, int width);
/*
 * Draws the page shifted up by y pixels (vertical scrolling): the view's
 * widget may be the size of the visible part of a page of any height.
 * In-line objects move with the page.  0 or -1.
 */
int BKLvscrollView(_BklView *view, int y);
/*
 * Lays the view out at `width` pixels (when that differs from the last
 * layout) and gives the height in pixels of element `eid`'s box there;
 * for the start element this is the height of the whole drawn page.
 * -1 on failure.
 */
int BKLreportElementHeight(_BklView *view, unsigned long eid, int width);
/*
 * Where every element of the current layout lies: *records (free with
 * BKLfreeElemGeoms) and *count.  0, or -1.
 */
int BKLreportViewElements(_BklView *view, _BklElemGeom **records, int *count);
void BKLfreeElemGeoms(_BklElemGeom *records);
/*
 * Runs the destroy handlers of its cross-references and in-line objects,
 * destroys the widget and frees the view.  A view destroyed from inside
 * one of its own script handlers is freed once that handler returns.
 */
void BKLdestroyView(_BklView *view);

/* ---- Scripts and in-line objects ---- */

/*
 * View handler of a script, called on a button-1 release over a hot spot
 * whose style names the script: the view, the client data, the hot spot's
 * cross-reference (one per view and hot element), the hot element and its
 * attribute text (name="value" pairs).  The result (null for none) is kept
 * in the cross-reference and handed to its refresh and destroy handlers.
 * While the cross-reference holds an object and the script has a refresh
 * handler, a later click calls the refresh handler instead.
 *
 * Any handler may reset, rebuild, unmap or destroy the view that called it,
 * or make other views.
 */
typedef void *(*BklScriptProc)(_BklView *view, void *clientData, _BklExref *xref,
                               unsigned long eid, char *attrText);
/*
 * Refresh and destroy handlers: the view, the object the view handler
 * returned, the cross-reference and the element.  Destroy handlers run when
 * the view is reset or destroyed.  Results are ignored.
 */
typedef int (*BklScriptObjProc)(_BklView *view, void *object, _BklExref *xref,
                                unsigned long eid);
/*
 * Registers the handlers of script `name` (a later registration of the
 * same name replaces the earlier one).  refresh and destroy may be null.
 * 0, or -1.
 */
int BKLaddScript(_BklContext *ctx, const char *name, BklScriptProc view,
                 BklScriptObjProc refresh, BklScriptObjProc destroy, void *clientData);

/*
 * In-line objects: an element whose style makes it an object is laid out
 * as a box holding a widget that the create handler makes.  The handler
 * gets the view, client data, the element's attribute text, the parent
 * block (its widget is the parent for the object's widget), the offered
 * width in pixels, an output block whose third member it sets to the
 * widget it made (null: nothing is placed) and a slot for its object.  Its
 * result is returned to callers that call it themselves; the engine
 * ignores it.  During the call BKLgetCurrentValues gives the element.
 * The destroy handler gets the view, client data, the output block and
 * the object when the view is reset or destroyed.
 */
typedef void *(*BklInlineCreateProc)(_BklView *view, void *clientData, char *attrText,
                                     _BklGui *parent, int width, _BklGui *out,
                                     void **object);
typedef int (*BklInlineProc)(_BklView *view, void *clientData, _BklGui *gui, void *object);
/* One pair per context; refresh is accepted and not called.  0, or -1. */
int BKLaddCustomInlineScript(_BklContext *ctx, BklInlineCreateProc create,
                             BklInlineProc refresh, BklInlineProc destroy, void *clientData);

/*
 * Forgets the object of a cross-reference without calling its destroy
 * handler (its owner is deleting it).  0, or -1.
 */
int BKLremoveExref(_BklView *view, _BklExref *xref);
/*
 * What the engine is working on: the book, the view and the element of the
 * handler being called (in-line create and script handlers).  Each output
 * may be null; outside a handler they are set to null and 0.  0, or -1.
 */
int BKLgetCurrentValues(_BklContext *ctx, _BklBook **book, _BklView **view,
                        unsigned long *eid);

/* ---- Print contexts ----
 *
 * A print context writes one PostScript document (DSC 3.0) to a stream,
 * laid out like a view with a style sheet at 72 dots per inch on A4 or
 * Letter paper (context option BKL_OPT_PAPER at creation).
 */

/*
 * A print context on the book with style sheet `styleSheet` writing to
 * `out` (left open).  Null on failure: 10 style sheet missing, 1 bad
 * argument.
 */
_BklPrint *BKLnewPrintContext(_BklBook *book, const char *styleSheet, FILE *out);
/* graphics 1: figures are printed with the text; 0: not.  0 when printing
 * may go on, or -1 with error 1. */
int BKLprintControl(_BklPrint *pc, int graphics);
/*
 * Prints the element with its subtree, starting on a new page.  graphics as
 * for BKLprintControl.  0, or -1 with error 1 (no such element, or the
 * stream cannot be written).
 */
int BKLprintElement(_BklPrint *pc, unsigned long eid, int graphics);
/*
 * Prints a picture file (vector, PNM or XPM) on a page of its own, a pixel
 * to a point, made smaller to fit; 0, or -1 with the reader's error (7 not
 * found, 8 damaged).
 */
int BKLprintGraphic(_BklPrint *pc, const char *path);
/* Ends the document (trailer) and frees the context; the stream stays open. */
void BKLdestroyPrintContext(_BklPrint *pc);

/* ---- Text ---- */

/* Number of units before the terminating 0. */
int BKLunicodeLength(const uint16_t *text);
/*
 * UCS-2 to the native codeset, NUL-terminated into buf (size bytes);
 * characters with no native form become "?".  Returns the bytes written
 * without the NUL, or -1.
 */
int BKLunicode2native(const uint16_t *text, char *buf, int size);
/* Native text to UCS-2, 0-terminated into buf (size units); units or -1. */
int BKLnative2unicode(const char *text, uint16_t *buf, int size);

#ifdef __cplusplus
}
#endif

#endif

/* The print dialog widget: resources, class record, creation, SetValues,
 * GetValues, the action buttons, the print procedure and the converters. */
#include "printing/printbox_private.h"

#include <X11/StringDefs.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/XmP.h>

#include <pwd.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/msgcat/gettxt.h"

/* Gives a field's offset from the start of the whole widget instance, not of the print box part.
   Xt adds resource offsets to the widget's address, and setValues and exportLabel do the same to
   reach a labelled widget. */
#define OFFSET(field) XtOffsetOf(PuiPrintBoxRec, print_box.field)
/* Offset of element i of the labels array, which holds one XmString pointer per row of LABELS.
   exportLabel inverts this calculation to get i back from an offset. */
#define LABEL(i) (OFFSET(labels) + (i) * sizeof(XmString))

/* The label resources, in the order of PuiPrintBoxPart.labels: index,
 * resource name, the widget each one labels (a field of the part) or for
 * the save dialog which of its parts, and the default text (NULL: none).
 * One list makes the table below, the resources and the synthetic
 * resources. */
enum { SAVE_NONE, SAVE_TITLE, SAVE_OK_ORDINARY, SAVE_OK_PRIVILEGED, SAVE_ALL, SAVE_CANCEL, SAVE_MSG };
/* The index in a row must equal the row's position, counted from 0: labelTable is filled by
   position, while the resource offset comes from the index, so a misplaced row would pair a
   resource with another row's widget. A row added here also means raising the 29 in labelTable and
   in the loop of setValues. Rows for the save dialog carry widget offset 0, which is not read
   because their SAVE_ value selects the target. */
#define LABELS(X) \
    X(0, PuiNprintLabelString, OFFSET(print_button), SAVE_NONE, NULL)              \
    X(1, PuiNuser1LabelString, OFFSET(user1_button), SAVE_NONE, NULL)              \
    X(2, PuiNuser2LabelString, OFFSET(user2_button), SAVE_NONE, NULL)              \
    X(3, PuiNuser3LabelString, OFFSET(user3_button), SAVE_NONE, NULL)              \
    X(4, PuiNuser4LabelString, OFFSET(user4_button), SAVE_NONE, NULL)              \
    X(5, PuiNoptionsbLabelString, OFFSET(options_button), SAVE_NONE, NULL)         \
    X(6, PuiNsaveLabelString, OFFSET(save_button), SAVE_NONE, NULL)                \
    X(7, PuiNcancelLabelString, OFFSET(cancel_button), SAVE_NONE, NULL)            \
    X(8, PuiNhelpLabelString, OFFSET(help_button), SAVE_NONE, NULL)                \
    X(9, PuiNfilenameLabelString, OFFSET(filename_label), SAVE_NONE, NULL)         \
    X(10, PuiNprinterLabelString, OFFSET(printer_label), SAVE_NONE, NULL)          \
    X(11, PuiNoptionLabelString, OFFSET(option_label), SAVE_NONE, NULL)            \
    X(12, PuiNnumCopiesLabelString, OFFSET(num_copies_label), SAVE_NONE, NULL)     \
    X(13, PuiNjobTitleLabelString, OFFSET(job_title_label), SAVE_NONE, NULL)       \
    X(14, PuiNjobDefTitleLabelString, OFFSET(banner_default), SAVE_NONE, NULL)     \
    X(15, PuiNjobSpecTitleLabelString, OFFSET(banner_custom), SAVE_NONE, NULL)     \
    X(16, PuiNcompletionLabelString, OFFSET(completion_label), SAVE_NONE, NULL)    \
    X(17, PuiNmailLabelString, OFFSET(mail_toggle), SAVE_NONE, NULL)               \
    X(18, PuiNmessageLabelString, OFFSET(message_toggle), SAVE_NONE, NULL)         \
    X(19, PuiNhandlingLabelString, OFFSET(handling_label), SAVE_NONE, NULL)        \
    X(20, PuiNcopyJobLabelString, OFFSET(copy_toggle), SAVE_NONE, NULL)            \
    X(21, PuiNlinkJobLabelString, OFFSET(link_toggle), SAVE_NONE, NULL)            \
    X(22, PuiNprinterSpecLabelString, OFFSET(printer_spec_label), SAVE_NONE, NULL) \
    X(23, PuiNsaveDlgTitleLabelString, 0, SAVE_TITLE, "Save Settings")             \
    X(24, PuiNsaveDlgSaveLabelString, 0, SAVE_OK_ORDINARY, "Save")                 \
    X(25, PuiNsaveDlgUserLabelString, 0, SAVE_OK_PRIVILEGED, "Save - Personal")    \
    X(26, PuiNsaveDlgAllLabelString, 0, SAVE_ALL, "Save - All Users")              \
    X(27, PuiNsaveDlgCancelLabelString, 0, SAVE_CANCEL, "Cancel")                  \
    X(28, PuiNsaveDlgMsgLabelString, 0, SAVE_MSG,                                  \
      "Save spooler settings.\n\nIn addition, save printer specific settings for:")

/* Run-time side of LABELS, indexed by the label number. setValues uses it to push a label into its
   widget and exportLabel to read one back, so both agree on where a label lives. */
static const struct {
    size_t widget; /* offset of the labelled widget in the instance */
    int save;      /* SAVE_* */
} labelTable[29] = {
#define LABEL_ROW(i, name, widget, save, def) {widget, save},
    LABELS(LABEL_ROW)
#undef LABEL_ROW
};

/* A row with default text is declared as a String default, which Xt converts to an XmString; a row
   with NULL becomes an immediate NULL, meaning that no label was given. The expansion ends in its
   own comma because LABELS puts nothing between rows. */
#define LABEL_RES(i, name, widget, save, def)                                                 \
    {name, NULL, XmRXmString, sizeof(XmString), LABEL(i), (def) ? XmRString : XmRImmediate,  \
     (XtPointer)(def)},

/* Unlike LABEL_RES this leaves the comma to the place of use, since these entries are written out
   one by one in the table. */
#define CALLBACK_RES(name, field) \
    {name, XtCCallback, XtRCallback, sizeof(XtCallbackList), OFFSET(field), XtRImmediate, NULL}

/* Fonts of the printer list: the fixed fonts every X installation has. */
#define PRINTER_FONT "-misc-fixed-medium-r-normal--15-*-*-*-*-*-*-*"
#define DEFAULT_PRINTER_FONT "-misc-fixed-bold-r-normal--15-*-*-*-*-*-*-*"

/* printerList, numPrinters and defPrinter are declared so that XtGetValues can read them. A value
   passed at creation is overwritten by initialize, and one passed later is undone by setValues. */
static XtResource resources[] = {
    {PuiNprinter, "Printer", XtRString, sizeof(char *), OFFSET(printer), XtRImmediate, NULL},
    {PuiNjobType, "JobType", XtRInt, sizeof(int), OFFSET(job_type), XtRImmediate, (XtPointer)PuiJOB_FILE},
    {PuiNfilename, "Filename", XtRString, sizeof(char *), OFFSET(filename), XtRImmediate, NULL},
    {PuiNfd, "Fd", XtRInt, sizeof(int), OFFSET(fd), XtRImmediate, (XtPointer)0},
    {PuiNbuffer, "Buffer", XtRPointer, sizeof(XtPointer), OFFSET(buffer), XtRImmediate, NULL},
    {PuiNbufferSize, "BufferSize", XtRInt, sizeof(int), OFFSET(buffer_size), XtRImmediate, (XtPointer)0},
    {PuiNprintingPolicy, "PrintingPolicy", PuiRPrintingPolicy, sizeof(int), OFFSET(printing_policy),
     XtRImmediate, (XtPointer)PuiWIDGET_PRINTING},
    {PuiNprinterList, "PrinterList", XtRPointer, sizeof(XtPointer), OFFSET(printer_list), XtRImmediate,
     NULL},
    {PuiNnumPrinters, "NumPrinters", XtRInt, sizeof(int), OFFSET(num_printers), XtRImmediate,
     (XtPointer)0},
    {PuiNdefPrinter, "DefPrinter", XtRString, sizeof(char *), OFFSET(def_printer), XtRImmediate, NULL},
    {PuiNshowFilename, "ShowFilename", XtRBoolean, sizeof(Boolean), OFFSET(show_filename), XtRImmediate,
     (XtPointer)True},
    {PuiNshowOptions, "ShowOptions", XtRBoolean, sizeof(Boolean), OFFSET(show_options), XtRImmediate,
     (XtPointer)True},
    {PuiNshowNumCopies, "ShowNumCopies", XtRBoolean, sizeof(Boolean), OFFSET(show_num_copies),
     XtRImmediate, (XtPointer)True},
    {PuiNshowBannerTitle, "ShowBannerTitle", XtRBoolean, sizeof(Boolean), OFFSET(show_banner_title),
     XtRImmediate, (XtPointer)True},
    {PuiNshowCompletion, "ShowCompletion", XtRBoolean, sizeof(Boolean), OFFSET(show_completion),
     XtRImmediate, (XtPointer)True},
    {PuiNshowHandling, "ShowHandling", XtRBoolean, sizeof(Boolean), OFFSET(show_handling), XtRImmediate,
     (XtPointer)True},
    {PuiNshowPrinterOptions, "ShowPrinterOptions", XtRBoolean, sizeof(Boolean),
     OFFSET(show_printer_options), XtRImmediate, (XtPointer)True},
    {PuiNshowOptionsButton, "ShowOptionsButton", XtRBoolean, sizeof(Boolean), OFFSET(show_options_button),
     XtRImmediate, (XtPointer)True},
    {PuiNshowSaveButton, "ShowSaveButton", XtRBoolean, sizeof(Boolean), OFFSET(show_save_button),
     XtRImmediate, (XtPointer)True},
    {PuiNbuttonPlacement, "ButtonPlacement", PuiRButtonPlacement, sizeof(int), OFFSET(button_placement),
     XtRImmediate, (XtPointer)PuiBUTTONS_CENTER},
    {PuiNbuttonSpacing, "ButtonSpacing", XtRInt, sizeof(int), OFFSET(button_spacing), XtRImmediate,
     (XtPointer)8},
    {PuiNlistVisibleItemCount, "VisibleItemCount", XtRInt, sizeof(int), OFFSET(list_visible_item_count),
     XtRImmediate, (XtPointer)8},
    {PuiNprinterFont, XtCFont, XtRFontStruct, sizeof(XFontStruct *), OFFSET(printer_font), XtRString,
     (XtPointer)PRINTER_FONT},
    {PuiNdefaultPrinterFont, XtCFont, XtRFontStruct, sizeof(XFontStruct *), OFFSET(default_printer_font),
     XtRString, (XtPointer)DEFAULT_PRINTER_FONT},
    {PuiNbusyCursor, XtCCursor, XtRCursor, sizeof(Cursor), OFFSET(busy_cursor), XtRString,
     (XtPointer) "watch"},
    {PuiNinsensitiveForeground, XtCForeground, XtRPixel, sizeof(Pixel), OFFSET(insensitive_foreground),
     XtRString, (XtPointer) "black"},
    {PuiNinsensitiveBackground, XtCBackground, XtRPixel, sizeof(Pixel), OFFSET(insensitive_background),
     XtRString, (XtPointer) "LightGrey"},
    {PuiNfilenameSensitive, XtCSensitive, XtRBoolean, sizeof(Boolean), OFFSET(filename_sensitive),
     XtRImmediate, (XtPointer)True},
    {PuiNnumCopiesSensitive, XtCSensitive, XtRBoolean, sizeof(Boolean), OFFSET(num_copies_sensitive),
     XtRImmediate, (XtPointer)True},
    {PuiNprinterOptionsSensitive, XtCSensitive, XtRBoolean, sizeof(Boolean),
     OFFSET(printer_options_sensitive), XtRImmediate, (XtPointer)True},
    {PuiNnumCopies, "NumCopies", XtRInt, sizeof(int), OFFSET(num_copies), XtRImmediate, (XtPointer)1},
    {PuiNcopy, "Copy", XtRBoolean, sizeof(Boolean), OFFSET(copy), XtRImmediate, (XtPointer)False},
    {PuiNmail, "Mail", XtRBoolean, sizeof(Boolean), OFFSET(mail), XtRImmediate, (XtPointer)False},
    {PuiNmessage, "Message", XtRBoolean, sizeof(Boolean), OFFSET(message), XtRImmediate, (XtPointer)False},
    {PuiNjobTitle, "JobTitle", XtRString, sizeof(char *), OFFSET(job_title), XtRImmediate, NULL},
    {PuiNprinterOptions, "PrinterOptions", XtRString, sizeof(char *), OFFSET(printer_options),
     XtRImmediate, NULL},
    LABELS(LABEL_RES)
    CALLBACK_RES(PuiNprintCallback, print_cb),
    CALLBACK_RES(PuiNuser1Callback, user1_cb),
    CALLBACK_RES(PuiNuser2Callback, user2_cb),
    CALLBACK_RES(PuiNcancelCallback, cancel_cb),
    CALLBACK_RES(PuiNhelpCallback, help_cb),
    CALLBACK_RES(PuiNjobInfoCallback, job_info_cb),
    CALLBACK_RES(PuiNprinterSelectCallback, printer_select_cb),
    CALLBACK_RES(PuiNerrorCallback, error_cb),
    CALLBACK_RES(PuiNprinterActionCallback, printer_action_cb),
    CALLBACK_RES(PuiNuser3Callback, user3_cb),
    CALLBACK_RES(PuiNuser4Callback, user4_cb),
    CALLBACK_RES(PuiNsaveCallback, save_cb),
    CALLBACK_RES(PuiNoptionErrorCallback, option_error_cb),
};

/* Export procedures for the synthetic resources, which Motif calls during XtGetValues. The offset
   tells a procedure shared by several resources which one is wanted, and the result goes back
   through value. */
static void exportPrinter(Widget w, int offset, XtArgVal *value);
static void exportFilename(Widget w, int offset, XtArgVal *value);
static void exportButtonSpacing(Widget w, int offset, XtArgVal *value);
static void exportVisibleItems(Widget w, int offset, XtArgVal *value);
static void exportRow(Widget w, int offset, XtArgVal *value);
static void exportLabel(Widget w, int offset, XtArgVal *value);

/* The null pointer is not dereferenced, because sizeof needs just the field's type. The last
   member is the import procedure; NULL means that values being set are stored as they come. */
#define SYN(name, field, proc) {name, sizeof(((PuiPrintBoxPart *)0)->field), OFFSET(field), proc, NULL}
#define SYN_LABEL(i, name, widget, save, def) {name, sizeof(XmString), LABEL(i), exportLabel, NULL},

/* Resources whose current value lives in a child widget. Without these entries XtGetValues would
   return the field of the instance record, which does not follow what the user has typed or
   toggled since. */
static XmSyntheticResource synResources[] = {
    SYN(PuiNprinter, printer, exportPrinter),
    SYN(PuiNfilename, filename, exportFilename),
    SYN(PuiNbuttonSpacing, button_spacing, exportButtonSpacing),
    SYN(PuiNlistVisibleItemCount, list_visible_item_count, exportVisibleItems),
    SYN(PuiNnumCopies, num_copies, exportRow),
    SYN(PuiNcopy, copy, exportRow),
    SYN(PuiNmail, mail, exportRow),
    SYN(PuiNmessage, message, exportRow),
    SYN(PuiNjobTitle, job_title, exportRow),
    SYN(PuiNprinterOptions, printer_options, exportRow),
    LABELS(SYN_LABEL)
};

static void classInitialize(void);
static void initialize(Widget request, Widget new_w, ArgList args, Cardinal *n);
static void destroy(Widget w);
static Boolean setValues(Widget old, Widget request, Widget new_w, ArgList args, Cardinal *n);
static void insertChild(Widget child);
static void deleteChild(Widget child);

/* Xt chains initialize, set_values and destroy through the superclasses by itself, so those
   procedures handle just the print box part. insert_child and delete_child are not chained, which
   is why insertChild and deleteChild call the bulletin board's versions themselves. */
PuiPrintBoxClassRec puiPrintBoxClassRec = {
    {
        /* superclass */ (WidgetClass)&xmBulletinBoardClassRec,
        /* class_name */ "PuiPrintBox",
        /* widget_size */ sizeof(PuiPrintBoxRec),
        /* class_initialize */ classInitialize,
        /* class_part_initialize */ NULL,
        /* class_inited */ False,
        /* initialize */ initialize,
        /* initialize_hook */ NULL,
        /* realize */ XtInheritRealize,
        /* actions */ NULL,
        /* num_actions */ 0,
        /* resources */ resources,
        /* num_resources */ XtNumber(resources),
        /* xrm_class */ NULLQUARK,
        /* compress_motion */ True,
        /* compress_exposure */ XtExposeCompressMaximal,
        /* compress_enterleave */ True,
        /* visible_interest */ False,
        /* destroy */ destroy,
        /* resize */ _PuiResize,
        /* expose */ XtInheritExpose,
        /* set_values */ setValues,
        /* set_values_hook */ NULL,
        /* set_values_almost */ XtInheritSetValuesAlmost,
        /* get_values_hook */ NULL,
        /* accept_focus */ NULL,
        /* version */ XtVersion,
        /* callback_private */ NULL,
        /* tm_table */ XtInheritTranslations,
        /* query_geometry */ _PuiQueryGeometry,
        /* display_accelerator */ NULL,
        /* extension */ NULL,
    },
    {
        /* geometry_manager */ _PuiGeometryManager,
        /* change_managed */ _PuiChangeManaged,
        /* insert_child */ insertChild,
        /* delete_child */ deleteChild,
        /* extension */ NULL,
    },
    {
        /* resources */ NULL,
        /* num_resources */ 0,
        /* constraint_size */ sizeof(XmBulletinBoardConstraintPart),
        /* initialize */ NULL,
        /* destroy */ NULL,
        /* set_values */ NULL,
        /* extension */ NULL,
    },
    {
        /* translations */ XtInheritTranslations,
        /* syn_resources */ synResources,
        /* num_syn_resources */ XtNumber(synResources),
        /* syn_constraint_resources */ NULL,
        /* num_syn_constraint_resources */ 0,
        /* parent_process */ XmInheritParentProcess,
        /* extension */ NULL,
    },
    {
        /* always_install_accelerators */ False,
        /* geo_matrix_create */ NULL,
        /* focus_moved_proc */ XmInheritFocusMovedProc,
        /* extension */ NULL,
    },
    {
        /* extension */ NULL,
    },
};

WidgetClass puiPrintBoxWidgetClass = (WidgetClass)&puiPrintBoxClassRec;

/* ---- shared helpers ---- */

void _PuiWarning(Widget w, int n, const char *text)
{
    /* The catalogue id is the fixed prefix and the number, for example "uxxelqprt:118". At 10
       characters of prefix, up to 11 for an int and the terminator it needs 22 bytes at most. */
    char id[32];
    snprintf(id, sizeof id, "uxxelqprt:%d", n);
    XtAppWarning(XtWidgetToApplicationContext(w), (String)gettxt(id, text));
}

/* NULL stays NULL, so an unset string resource remains distinguishable from an empty one. The copy
   comes from the Xt allocator and has to be released with XtFree. */
char *_PuiStrdup(const char *text)
{
    return text != NULL ? XtNewString(text) : NULL;
}

void _PuiCallCallbacks(Widget box, const char *list, PuiPrintBoxCallbackStruct *cbs)
{
    /* Skips the call when the application has registered nothing on the list. A NULL list name is
       accepted and does nothing. */
    if (list != NULL && XtHasCallbacks(box, (String)list) == XtCallbackHasSome)
        XtCallCallbacks(box, (String)list, (XtPointer)cbs);
}

void _PuiReportError(Widget box, int code)
{
    PuiPrintBoxCallbackStruct cbs;
    /* Clearing the whole structure first means that a callback finds zero or NULL in each member
       that does not apply to its reason. */
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = PuiCR_ERROR;
    cbs.error_code = code;
    _PuiCallCallbacks(box, PuiNerrorCallback, &cbs);
}

/* Switches a text field between its editable and its greyed look. The edit_ and insens_ colours
   are filled in by initialize after the children exist, so this must not be called before then. A
   NULL field is ignored. */
void _PuiFieldLook(Widget box, Widget field, Boolean editable)
{
    PuiPrintBoxPart *p = PB(box);
    if (field == NULL)
        return;
    /* The shadows are set along with the background because Motif does not derive them again when
       just the background changes; the border would keep the shades of the former look. */
    if (editable)
        XtVaSetValues(field, XmNeditable, True, XmNforeground, p->edit_fg, XmNbackground, p->edit_bg,
                      XmNtopShadowColor, p->edit_ts, XmNbottomShadowColor, p->edit_bs, NULL);
    else
        XtVaSetValues(field, XmNeditable, False, XmNforeground, p->insensitive_foreground,
                      XmNbackground, p->insensitive_background, XmNtopShadowColor, p->insens_ts,
                      XmNbottomShadowColor, p->insens_bs, NULL);
}

/* Brings the three fields that have a sensitivity resource into line with it. Needed whenever the
   shared colours change, since a field keeps the colours it was last given. */
static void applyFieldLooks(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    _PuiFieldLook(box, p->file_text, p->filename_sensitive);
    _PuiFieldLook(box, p->copies_text, p->num_copies_sensitive);
    _PuiFieldLook(box, p->spec_text, p->printer_options_sensitive);
}

/* ---- converters ---- */

static Boolean convertEnum(Display *dpy, Cardinal *num_args, XrmValue *from, XrmValue *to,
                           const char *const names[], int count, const char *type, int warning,
                           const char *warning_text)
{
    /* Holds the result when the caller supplies no storage. It is shared by both converters, so
       the value has to be copied before the next conversion. */
    static int result;
    /* Superfluous converter arguments cause a warning, but the conversion still goes ahead. */
    if (num_args != NULL && *num_args != 0) {
        char id[32];
        snprintf(id, sizeof id, "uxxelqprt:%d", warning);
        XtAppWarning(XtDisplayToApplicationContext(dpy), (String)gettxt(id, warning_text));
    }
    const char *text = from != NULL ? (const char *)from->addr : NULL;
    /* The value is the position in names plus one, leaving 0 free to mean no match. For button
       placement "PuiBUTTONS_CENTER" is at index 2 and yields 3, so the order of the names must
       follow that of the constants. The comparison is exact, including case. */
    int value = 0;
    for (int i = 0; text != NULL && i < count; i++)
        if (strcmp(text, names[i]) == 0)
            value = i + 1;
    if (value == 0) {
        XtDisplayStringConversionWarning(dpy, text != NULL ? (String)text : "", (String)type);
        return False;
    }
    Boolean ok = True;
    /* The three outcomes of an Xt converter: no storage given, so point at the static; storage too
       small, so fail; otherwise copy into the caller's storage. */
    if (to->addr == NULL) {
        result = value;
        to->addr = (XPointer)&result;
    } else if (to->size < sizeof(int)) {
        ok = False;
    } else {
        memcpy(to->addr, &value, sizeof value);
    }
    /* Set on failure too: with a buffer that is too small, Xt's convention is to return False and
       report the size needed, so that the caller can retry. */
    to->size = sizeof(int);
    return ok;
}

Boolean PuiCvtStringToPrintingPolicy(Display *dpy, XrmValue *args, Cardinal *num_args,
                                     XrmValue *from, XrmValue *to, XtPointer *data)
{
    (void)args;
    (void)data;
    static const char *const names[] = {"PuiWIDGET_PRINTING", "PuiAPPLICATION_PRINTING"};
    return convertEnum(dpy, num_args, from, to, names, 2, PuiRPrintingPolicy, 121,
                       "PuiCvtStringToPrintingPolicy - no arguments needed");
}

Boolean PuiCvtStringToButtonPlacement(Display *dpy, XrmValue *args, Cardinal *num_args,
                                      XrmValue *from, XrmValue *to, XtPointer *data)
{
    (void)args;
    (void)data;
    static const char *const names[] = {"PuiBUTTONS_LEFT", "PuiBUTTONS_RIGHT", "PuiBUTTONS_CENTER"};
    return convertEnum(dpy, num_args, from, to, names, 3, PuiRButtonPlacement, 122,
                       "PuiCvtStringToButtonPlacement - no arguments needed");
}

/* Xt runs this once, before the first print box is created, so both converters are known by the
   time resource files are read. With XtCacheAll a string that was converted before is answered
   from Xt's cache without calling the converter again. */
static void classInitialize(void)
{
    XtSetTypeConverter(XtRString, PuiRPrintingPolicy, PuiCvtStringToPrintingPolicy, NULL, 0,
                       XtCacheAll, NULL);
    XtSetTypeConverter(XtRString, PuiRButtonPlacement, PuiCvtStringToButtonPlacement, NULL, 0,
                       XtCacheAll, NULL);
}

/* ---- creation ---- */

/* The login name of the real user, "uid<n>" without a password entry.
 * KESTRIN_PRINT_USER, a test hook, names the user instead. */
static char *userName(void)
{
    /* secure_getenv returns NULL in a program running with raised privileges, for example
       set-user-ID, so the variable has no effect there. An empty value counts as unset. */
    const char *hook = secure_getenv("KESTRIN_PRINT_USER");
    if (hook != NULL && hook[0] != '\0')
        return XtNewString(hook);
    /* getpwuid returns static storage that a later lookup may overwrite, hence the copy. Each
       return path hands back an XtNewString result, which destroy releases with XtFree. */
    struct passwd *pw = getpwuid(getuid());
    if (pw != NULL)
        return XtNewString(pw->pw_name);
    char buf[32];
    snprintf(buf, sizeof buf, "uid%u", (unsigned)getuid());
    return XtNewString(buf);
}

/* The "fixed" font in place of a printer font the box was given none of.
 * Xt frees the fonts it converted; this one is the box's own and is freed
 * by destroy(). */
static XFontStruct *fixedFont(Widget w, XFontStruct **own)
{
    *own = XLoadQueryFont(XtDisplay(w), "fixed");
    /* NULL if the server has no such font. The own slot is then NULL as well, and destroy skips
       it. */
    return *own;
}

/* The order matters here: the children are built first, then their colours are read, the option
   rows are filled, the printers are loaded, and last the initial printer is selected. By the time
   this runs the bulletin board's own initialize has already been through the widget. */
static void initialize(Widget request, Widget new_w, ArgList args, Cardinal *n)
{
    (void)args;
    (void)n;
    PuiPrintBoxPart *p = PB(new_w);
    /* The test is on the request, since the superclass may already have altered new_w. A window
       cannot have zero width or height, so a small size stands in until the layout computes one. */
    if (request->core.width == 0)
        new_w->core.width = 5;
    if (request->core.height == 0)
        new_w->core.height = 5;

    p->user = userName();
    p->printer_list = NULL;
    p->num_printers = 0;
    p->def_printer = NULL;
    /* -1 means that no printer is selected. Code that indexes printer_list with current has to
       check the range first, as exportPrinter and _PuiPrintCB do. */
    p->current = -1;
    /* The sub_ fields are the arguments that _PuiPrintCB passes to the submit calls. They are kept
       apart from the resources of similar name so that printing does not alter what the
       application has set. */
    p->sub_copies = 1;
    p->sub_copy = p->sub_mail = 0;
    p->sub_title = p->sub_options = NULL;
    p->panels = NULL;
    p->settings = NULL;
    p->load_error = 0;
    p->gv_printer = NULL;
    p->work_area = NULL;
    p->separator = NULL;
    /* Xt has stored just the pointers the application passed. From here on the box owns copies,
       which lets setValues and destroy free them whatever the application does with its strings. */
    p->printer = _PuiStrdup(p->printer);
    p->filename = _PuiStrdup(p->filename);
    p->job_title = _PuiStrdup(p->job_title);
    p->printer_options = _PuiStrdup(p->printer_options);
    p->own_fonts[0] = p->own_fonts[1] = NULL;
    if (p->printer_font == NULL)
        p->printer_font = fixedFont(new_w, &p->own_fonts[0]);
    if (p->default_printer_font == NULL)
        p->default_printer_font = fixedFont(new_w, &p->own_fonts[1]);

    /* While this is set, insertChild takes new children for the box's own. Without it the first
       internal child would be recorded as the application's work area and the next would raise the
       error. */
    p->creating = True;
    _PuiBuildPrinterFileForm(new_w);
    _PuiBuildOptionArea(new_w);
    _PuiBuildActionArea(new_w);
    _PuiBuildSaveDialog(new_w);
    p->creating = False;

    /* Remember the colours that the file field got from its own resources as the editable look.
       This must come before applyFieldLooks, which may overwrite them with the insensitive
       colours. */
    XtVaGetValues(p->file_text, XmNforeground, &p->edit_fg, XmNbackground, &p->edit_bg, NULL);
    Pixel fg, sel;
    /* Just the two shadow colours are wanted; the foreground and select colours that XmGetColors
       also computes are discarded. */
    XmGetColors(XtScreen(new_w), new_w->core.colormap, p->edit_bg, &fg, &p->edit_ts, &p->edit_bs,
                &sel);
    XmGetColors(XtScreen(new_w), new_w->core.colormap, p->insensitive_background, &fg,
                &p->insens_ts, &p->insens_bs, &sel);
    applyFieldLooks(new_w);

    /* Moves the initial resource values, such as numCopies and jobTitle, into the widgets of the
       option rows. */
    for (int i = 0; i < _PuiNumOptionRows; i++)
        _PuiOptionRows[i].set(new_w);
    _PuiLoadSpoolerSettings(new_w);

    /* If the spooler cannot be set, the printers are not loaded and num_printers stays 0. Creation
       still succeeds, with the error code kept in load_error. */
    if (SLSetSpooler(SL_SPOOLER_SYSV) < 0)
        p->load_error = SLerrno;
    else
        p->load_error = _PuiLoadPrinters(new_w);

    /* One slot per printer, which is why this follows _PuiLoadPrinters. XtCalloc zeroes the slots,
       so a printer starts without a panel. With no printers or no options button, panels stays
       NULL. */
    if (p->show_options_button && p->num_printers > 0)
        p->panels = (PuiOptionPanel **)XtCalloc((Cardinal)p->num_printers, sizeof *p->panels);

    _PuiSelectInitialPrinter(new_w);
    XmTextFieldSetString(p->file_text, p->filename != NULL ? p->filename : "");
    _PuiUpdatePrintSensitivity(new_w);
    /* The labels given at creation have been used by now. Clearing them establishes the rule
       setValues relies on: a label that is not NULL was passed in the current XtSetValues call. */
    memset(p->labels, 0, sizeof p->labels);
}

static void destroy(Widget w)
{
    PuiPrintBoxPart *p = PB(w);
    /* Panels go first because the loop is bounded by num_printers, which belongs to the printer
       data released by _PuiFreePrinters. */
    for (int i = 0; p->panels != NULL && i < p->num_printers; i++)
        _PuiOptionPanelDestroy(p->panels[i]);
    XtFree((char *)p->panels);
    p->panels = NULL;
    _PuiFreePrinters(w);
    /* These strings are the box's own copies, and XtFree accepts NULL, so unset ones need no test. */
    XtFree(p->printer);
    XtFree(p->filename);
    XtFree(p->job_title);
    XtFree(p->printer_options);
    XtFree(p->gv_printer);
    XtFree(p->sub_title);
    XtFree(p->sub_options);
    XtFree(p->user);
    /* The printer list that showed them has gone before its box. */
    for (int i = 0; i < 2; i++)
        if (p->own_fonts[i] != NULL)
            XFreeFont(XtDisplay(w), p->own_fonts[i]);
    p->own_fonts[0] = p->own_fonts[1] = NULL;
    static const char *const lists[] = {
        PuiNprintCallback, PuiNuser1Callback,     PuiNuser2Callback,         PuiNuser3Callback,
        PuiNuser4Callback, PuiNsaveCallback,      PuiNcancelCallback,        PuiNhelpCallback,
        PuiNjobInfoCallback, PuiNprinterSelectCallback, PuiNerrorCallback, PuiNoptionErrorCallback,
    };
    for (size_t i = 0; i < XtNumber(lists); i++)
        XtRemoveAllCallbacks(w, (String)lists[i]);
}

/* ---- children ---- */

static void insertChild(Widget child)
{
    Widget box = XtParent(child);
    PuiPrintBoxPart *p = PB(box);
    /* Children that the box creates itself bypass the work area rule and go straight to the
       bulletin board. */
    if (!p->creating) {
        if (p->work_area != NULL) {
            /* Xt's error handler: the default one ends the program; one
             * that the application installed may return, and then the new
             * child replaces the first. */
            XtAppContext app = XtWidgetToApplicationContext(box);
            /* Xt offers no call that just reads the current handler. Setting one returns the
               previous one, so it is swapped out here and put back below before it is called. */
            XtErrorHandler handler = XtAppSetErrorHandler(app, NULL);
            /* Xt declares the handler it takes as not returning. */
            typedef void (*Handler)(String) __attribute__((noreturn));
            XtAppSetErrorHandler(app, (Handler)handler);
            handler((String)gettxt("uxxelqprt:108",
                                   "PuiPrintBox - only one work area child widget allowed"));
        }
        /* Reached for the first application child, and for a further one if the error handler
           returned. The earlier child is then no longer the recorded work area but remains a child
           of the box. */
        p->work_area = child;
    }
    (*((CompositeWidgetClass)xmBulletinBoardWidgetClass)->composite_class.insert_child)(child);
}

/* Forgets a recorded child as it goes away. PuiPrintBoxGetChild hands these pointers out and
   insertChild tests work_area, so a stale one would point to freed memory and block a new work
   area. */
static void deleteChild(Widget child)
{
    PuiPrintBoxPart *p = PB(XtParent(child));
    if (child == p->work_area)
        p->work_area = NULL;
    if (child == p->separator)
        p->separator = NULL;
    (*((CompositeWidgetClass)xmBulletinBoardWidgetClass)->composite_class.delete_child)(child);
}

/* ---- set values ---- */

static Boolean setValues(Widget old_w, Widget request, Widget new_w, ArgList args, Cardinal *n)
{
    (void)request;
    (void)args;
    (void)n;
    PuiPrintBoxPart *o = PB(old_w), *p = PB(new_w);

/* Puts the old value back and warns. Restoring the field keeps the record in step with the widgets
   that were built from it at creation. */
#define KEEP(field, num, text)            \
    if (p->field != o->field) {           \
        p->field = o->field;              \
        _PuiWarning(new_w, num, text);    \
    }
    KEEP(printer_list, 109, "PuiPrintBox - cannot change printerList (read-only)");
    KEEP(num_printers, 110, "PuiPrintBox - cannot change numPrinters (read-only)");
    KEEP(def_printer, 111, "PuiPrintBox - cannot change defPrinter (read-only)");
    KEEP(job_type, 112, "PuiPrintBox - cannot change jobType after creation");
    KEEP(show_filename, 113, "PuiPrintBox - cannot change showFilename after creation");
    KEEP(show_options, 114, "PuiPrintBox - cannot change showOptions after creation");
    KEEP(show_num_copies, 212, "PuiPrintBox - cannot change showNumCopies after creation");
    KEEP(show_banner_title, 213, "PuiPrintBox - cannot change showBannerTitle after creation");
    KEEP(show_completion, 214, "PuiPrintBox - cannot change showCompletion after creation");
    KEEP(show_handling, 215, "PuiPrintBox - cannot change showHandling after creation");
    KEEP(show_printer_options, 216, "PuiPrintBox - cannot change showPrinterOptions after creation");
    KEEP(show_options_button, 238, "PuiPrintBox - cannot change showOptionsButton after creation");
    KEEP(show_save_button, 237, "PuiPrintBox - cannot change showSaveButton after creation");
    KEEP(button_placement, 115, "PuiPrintBox - cannot change buttonPlacement after creation");
    KEEP(button_spacing, 116, "PuiPrintBox - cannot change buttonSpacing after creation");
    KEEP(list_visible_item_count, 117, "PuiPrintBox - cannot change listVisibleItemCount after creation");
    KEEP(printer_font, 211, "PuiPrintBox - cannot change printerFont after creation");
    KEEP(default_printer_font, 119, "PuiPrintBox - cannot change defaultPrinterFont after creation");
#undef KEEP

    /* Pointers are compared, not text. The old value is the box's private copy, so a string passed
       by the application differs from it even with the same wording. The new text is copied before
       the old copy is freed, and NULL empties the field. */
    if (p->filename != o->filename) {
        XmTextFieldSetString(p->file_text, p->filename != NULL ? p->filename : "");
        p->filename = _PuiStrdup(p->filename);
        XtFree(o->filename);
    }
    if (p->printer != o->printer) {
        /* The old copy is put back instead of being freed, so a rejected NULL leaves both the name
           and the selection as they were. */
        if (p->printer == NULL) {
            p->printer = o->printer;
            _PuiWarning(new_w, 118, "PuiPrintBox - printer name cannot be NULL");
        } else {
            p->printer = XtNewString(p->printer);
            XtFree(o->printer);
            /* The index is looked up again from the new name, because current and printer have to
               describe the same printer. The selection step is run just while the box is managed. */
            p->current = _PuiFindPrinter(new_w, p->printer);
            if (XtIsManaged(new_w))
                _PuiSelectInitialPrinter(new_w);
        }
    }
    /* New insensitive colours need new shadows and a repaint of the three fields. That repaint
       also picks up changed sensitivity flags, so the separate checks are needed just in the other
       branch. */
    if (p->insensitive_foreground != o->insensitive_foreground ||
        p->insensitive_background != o->insensitive_background) {
        Pixel fg, sel;
        XmGetColors(XtScreen(new_w), new_w->core.colormap, p->insensitive_background, &fg,
                    &p->insens_ts, &p->insens_bs, &sel);
        applyFieldLooks(new_w);
    } else {
        if (p->filename_sensitive != o->filename_sensitive)
            _PuiFieldLook(new_w, p->file_text, p->filename_sensitive);
        if (p->num_copies_sensitive != o->num_copies_sensitive)
            _PuiFieldLook(new_w, p->copies_text, p->num_copies_sensitive);
        if (p->printer_options_sensitive != o->printer_options_sensitive)
            _PuiFieldLook(new_w, p->spec_text, p->printer_options_sensitive);
    }

    /* Since consumed labels are reset to NULL, no comparison with the old widget is needed:
       whatever is set here came with this call, even if it is the same XmString as the time
       before. */
    for (int i = 0; i < 29; i++) {
        XmString s = p->labels[i];
        if (s == NULL)
            continue;
        /* root and lp count as privileged users. They have their own text for the save dialog's OK
           button, "Save - Personal" by default, where other users see "Save". */
        Boolean privileged = strcmp(p->user, "root") == 0 || strcmp(p->user, "lp") == 0;
        switch (labelTable[i].save) {
        case SAVE_NONE:
            /* The table holds the byte offset of the Widget field within the instance, so the
               address is computed from new_w and then read as a Widget. */
            XtVaSetValues(*(Widget *)((char *)new_w + labelTable[i].widget), XmNlabelString, s, NULL);
            break;
        case SAVE_TITLE:
            XtVaSetValues(p->save_dialog, XmNdialogTitle, s, NULL);
            break;
        case SAVE_OK_ORDINARY:
        case SAVE_OK_PRIVILEGED:
            /* Two resources compete for one OK button, and just the one that fits the user is
               applied. For user lp, row 25 is used and row 24 is dropped; for an ordinary user it
               is the reverse. */
            if (privileged == (labelTable[i].save == SAVE_OK_PRIVILEGED))
                XtVaSetValues(p->save_dialog, XmNokLabelString, s, NULL);
            break;
        case SAVE_ALL:
            XtVaSetValues(p->save_dialog, XmNapplyLabelString, s, NULL);
            break;
        case SAVE_CANCEL:
            XtVaSetValues(p->save_dialog, XmNcancelLabelString, s, NULL);
            break;
        case SAVE_MSG:
            XtVaSetValues(p->save_message, XmNlabelString, s, NULL);
            break;
        }
        /* Marks the label as used. The box keeps no reference to the application's XmString, which
           the application may free after the call. */
        p->labels[i] = NULL;
    }

    if (p->num_copies != o->num_copies)
        _PuiOptionRows[PUI_ROW_COPIES].set(new_w);
    /* The string is copied before the row is refreshed, so that the row finds the box's copy and
       not the caller's pointer. */
    if (p->job_title != o->job_title) {
        p->job_title = _PuiStrdup(p->job_title);
        XtFree(o->job_title);
        _PuiOptionRows[PUI_ROW_BANNER].set(new_w);
    }
    if (p->copy != o->copy)
        _PuiOptionRows[PUI_ROW_HANDLING].set(new_w);
    /* Mail and message belong to one option row, so a change of either or both refreshes it once. */
    if (p->mail != o->mail || p->message != o->message)
        _PuiOptionRows[PUI_ROW_COMPLETION].set(new_w);
    if (p->printer_options != o->printer_options) {
        p->printer_options = _PuiStrdup(p->printer_options);
        XtFree(o->printer_options);
        _PuiOptionRows[PUI_ROW_SPEC].set(new_w);
        /* The options text is also recorded for the selected printer. Without a selection there is
           no entry to store it under. */
        if (p->current >= 0)
            _PuiStoreSetting(new_w, p->current);
    }
    /* The box needs no redraw of its own; the changes above went to child widgets, which repaint
       themselves. */
    return False;
}

/* ---- GetValues ---- */

static void exportPrinter(Widget w, int offset, XtArgVal *value)
{
    (void)offset;
    PuiPrintBoxPart *p = PB(w);
    /* The returned name belongs to the box: it is kept in gv_printer and freed at the next query
       or in destroy. A caller must therefore not free it, nor keep it beyond the next XtGetValues
       of this resource. The result is NULL when no printer is selected. */
    XtFree(p->gv_printer);
    p->gv_printer = NULL;
    if (p->current >= 0 && p->current < p->num_printers)
        p->gv_printer = XtNewString(p->printer_list[p->current].name);
    *value = (XtArgVal)p->gv_printer;
}

/* Unlike the printer name, this is a fresh string from XmTextFieldGetString, which the caller
   releases with XtFree. */
static void exportFilename(Widget w, int offset, XtArgVal *value)
{
    (void)offset;
    *value = (XtArgVal)XmTextFieldGetString(PB(w)->file_text);
}

static void exportButtonSpacing(Widget w, int offset, XtArgVal *value)
{
    (void)offset;
    /* XtVaGetValues writes as many bytes as the resource has, and the row's spacing is a
       Dimension. Reading it into an int directly would leave part of the int unset, so it is
       widened afterwards. */
    Dimension spacing = 0;
    XtVaGetValues(PB(w)->action_row, XmNspacing, &spacing, NULL);
    *value = (XtArgVal)spacing;
}

static void exportVisibleItems(Widget w, int offset, XtArgVal *value)
{
    (void)offset;
    int count = 0;
    XtVaGetValues(PB(w)->printer_list_w, XmNvisibleItemCount, &count, NULL);
    *value = (XtArgVal)count;
}

/* Serves six resources and tells them apart by the field offset from synResources. An offset that
   matches none of the tests is taken as printerOptions, so a resource newly routed here needs a
   branch of its own. */
static void exportRow(Widget w, int offset, XtArgVal *value)
{
    PuiPrintBoxPart *p = PB(w);
    if (offset == (int)OFFSET(num_copies))
        *value = (XtArgVal)_PuiExportCopies(w);
    else if (offset == (int)OFFSET(copy))
        *value = (XtArgVal)(XmToggleButtonGetState(p->link_toggle) ? 0 : 1);
    else if (offset == (int)OFFSET(mail))
        *value = (XtArgVal)(XmToggleButtonGetState(p->mail_toggle) ? 1 : 0);
    else if (offset == (int)OFFSET(message))
        *value = (XtArgVal)(XmToggleButtonGetState(p->message_toggle) ? 1 : 0);
    else if (offset == (int)OFFSET(job_title))
        *value = (XtArgVal)_PuiExportJobTitle(w);
    else
        *value = (XtArgVal)XmTextFieldGetString(p->spec_text);
}

static void exportLabel(Widget w, int offset, XtArgVal *value)
{
    PuiPrintBoxPart *p = PB(w);
    /* Turns the offset back into the row number. With 8-byte pointers row 5 lies 40 bytes into
       labels, and 40 / 8 gives 5. */
    int i = (int)(((size_t)offset - OFFSET(labels)) / sizeof(XmString));
    XmString s = NULL;
    Boolean privileged = strcmp(p->user, "root") == 0 || strcmp(p->user, "lp") == 0;
    switch (labelTable[i].save) {
    case SAVE_NONE:
        XtVaGetValues(*(Widget *)((char *)w + labelTable[i].widget), XmNlabelString, &s, NULL);
        break;
    case SAVE_TITLE:
        XtVaGetValues(p->save_dialog, XmNdialogTitle, &s, NULL);
        break;
    case SAVE_OK_ORDINARY:
    case SAVE_OK_PRIVILEGED:
        /* The OK label that does not fit the user is not on display anywhere, so asking for it
           yields NULL. An ordinary user gets the text for row 24 and NULL for row 25. */
        if (privileged == (labelTable[i].save == SAVE_OK_PRIVILEGED))
            XtVaGetValues(p->save_dialog, XmNokLabelString, &s, NULL);
        break;
    case SAVE_ALL:
        XtVaGetValues(p->save_dialog, XmNapplyLabelString, &s, NULL);
        break;
    case SAVE_CANCEL:
        XtVaGetValues(p->save_dialog, XmNcancelLabelString, &s, NULL);
        break;
    case SAVE_MSG:
        XtVaGetValues(p->save_message, XmNlabelString, &s, NULL);
        break;
    }
    *value = (XtArgVal)s;
}

/* ---- the action buttons ---- */

void _PuiActionCB(Widget w, XtPointer client, XtPointer call);
void _PuiPrintCB(Widget w, XtPointer client, XtPointer call);
void _PuiUnmanageCB(Widget w, XtPointer client, XtPointer call);

/* Shared by the action buttons: the button's user data holds its child token, which selects the
   reason and the callback list. The client data must be the box, since the lists belong to it and
   not to the button. */
void _PuiActionCB(Widget w, XtPointer client, XtPointer call)
{
    Widget box = (Widget)client;
    XmAnyCallbackStruct *any = (XmAnyCallbackStruct *)call;
    XtPointer data = NULL;
    XtVaGetValues(w, XmNuserData, &data, NULL);
    PuiPrintBoxCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    /* The event may be NULL, for example when PuiPrintBoxDoPrint starts the print without a real
       click. */
    cbs.event = any != NULL ? any->event : NULL;
    const char *list = NULL;
    switch ((int)(intptr_t)data) {
    case PuiCHILD_PRINT_BUTTON: cbs.reason = PuiCR_PRINT; list = PuiNprintCallback; break;
    case PuiCHILD_USER1_BUTTON: cbs.reason = PuiCR_USER1; list = PuiNuser1Callback; break;
    case PuiCHILD_USER2_BUTTON: cbs.reason = PuiCR_USER2; list = PuiNuser2Callback; break;
    case PuiCHILD_CANCEL_BUTTON: cbs.reason = PuiCR_CANCEL; list = PuiNcancelCallback; break;
    case PuiCHILD_HELP_BUTTON: cbs.reason = PuiCR_HELP; list = PuiNhelpCallback; break;
    case PuiCHILD_USER3_BUTTON: cbs.reason = PuiCR_USER3; list = PuiNuser3Callback; break;
    case PuiCHILD_USER4_BUTTON: cbs.reason = PuiCR_USER4; list = PuiNuser4Callback; break;
    /* A button whose token has no list here, such as save or options, triggers no application
       callback through this path. */
    default: return;
    }
    _PuiCallCallbacks(box, list, &cbs);
}

void _PuiUnmanageCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    (void)call;
    Widget box = (Widget)client;
    /* Follows the Motif convention for dialogs: the box is taken down just when it sits directly
       in a dialog shell and autoUnmanage is on. A box embedded in another window stays visible. */
    if (XmIsDialogShell(XtParent(box)) &&
        ((PuiPrintBoxWidget)box)->bulletin_board.auto_unmanage)
        XtUnmanageChild(box);
}

void _PuiPrintCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    (void)call;
    Widget box = (Widget)client;
    PuiPrintBoxPart *p = PB(box);
    /* Under this policy the box submits nothing and does not even collect the row values; the job
       is left to the application. */
    if (p->printing_policy == PuiAPPLICATION_PRINTING)
        return;
    /* Options of an earlier print are dropped before the rows deliver theirs, so nothing carries
       over from one job to the next. */
    XtFree(p->sub_options);
    p->sub_options = NULL;
    /* Collects the current state of the option rows before submitting, so that the job reflects
       the widgets as they stand at this moment. */
    for (int i = 0; i < _PuiNumOptionRows; i++)
        _PuiOptionRows[i].get(box);

    /* Submit nothing without a printer or with a job type the box does not
     * know; the application hears of it as of a failed submission. */
    if (p->current < 0 || p->current >= p->num_printers) {
        _PuiReportError(box, SL_ERR_BAD_PRINTER);
        return;
    }
    const char *printer = p->printer_list[p->current].name;
    SLJobInfo *job = NULL;
    /* The three sources differ just in where the data comes from: names typed in the file field,
       an open descriptor, or a memory buffer with its size. Printer, copies, title and options are
       passed alike. */
    switch (p->job_type) {
    case PuiJOB_FILE: {
        char *text = XmTextFieldGetString(p->file_text);
        char *files = _PuiExpandFilenames(text);
        job = SLSubmitJob(files, printer, p->sub_copies, p->sub_copy, p->sub_mail, p->sub_title,
                          p->sub_options);
        XtFree(files);
        XtFree(text);
        break;
    }
    case PuiJOB_FD:
        job = SLSubmitJobFd(p->fd, printer, p->sub_copies, p->sub_copy, p->sub_mail, p->sub_title,
                            p->sub_options);
        break;
    case PuiJOB_BUFFER:
        job = SLSubmitJobBuf(p->buffer, p->buffer_size, printer, p->sub_copies, p->sub_copy,
                             p->sub_mail, p->sub_title, p->sub_options);
        break;
    default:
        _PuiReportError(box, SL_ERR_BAD_FILENAME);
        return;
    }
    /* A NULL job is how the submit calls report failure. SLerrno is read straight away, and the
       application gets an error callback in place of the job information. */
    if (job == NULL) {
        _PuiReportError(box, SLerrno);
        return;
    }
    PuiPrintBoxCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = PuiCR_JOB_INFO;
    cbs.job_info = job;
    _PuiCallCallbacks(box, PuiNjobInfoCallback, &cbs);
}

/* ---- public calls ---- */

Widget PuiCreatePrintBox(Widget parent, String name, ArgList args, Cardinal n)
{
    /* The box is returned unmanaged; the caller manages it when it should appear. */
    return XtCreateWidget(name, puiPrintBoxWidgetClass, parent, args, n);
}

static void destroyShellCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    (void)call;
    Widget shell = (Widget)client;
    /* If the shell is what is being destroyed, its child's destruction leads here too, and
       destroying the shell again would be redundant. The call is needed when the application
       destroyed just the box, which would otherwise leave an empty shell behind. */
    if (!shell->core.being_destroyed)
        XtDestroyWidget(shell);
}

Widget PuiCreatePrintDialog(Widget parent, String name, ArgList args, Cardinal n)
{
    /* sizeof counts the suffix's terminator, so the sum needs no extra byte. With the suffix
       "_popup" and the name "print" it is 5 + 7 = 12, which holds "print_popup" and its end. */
    size_t len = strlen(name) + sizeof XmDIALOG_SUFFIX;
    char *shell_name = XtMalloc((Cardinal)len);
    snprintf(shell_name, len, "%s%s", name, XmDIALOG_SUFFIX);
    /* The caller's arguments are copied to make room for one more. The extended list goes to the
       shell, while the box gets the original one, so resources for either may be mixed in args.
       With n at 0, args may be NULL and is not read. */
    ArgList all = (ArgList)XtMalloc((Cardinal)((n + 1) * sizeof(Arg)));
    if (n > 0)
        memcpy(all, args, n * sizeof(Arg));
    XtSetArg(all[n], XmNallowShellResize, True);
    Widget shell = XmCreateDialogShell(parent, shell_name, all, n + 1);
    XtFree((char *)all);
    XtFree(shell_name);
    /* The box is left unmanaged. Managing the child of a Motif dialog shell is what pops the
       dialog up, so the caller decides when it is shown. */
    Widget box = XtCreateWidget(name, puiPrintBoxWidgetClass, shell, args, n);
    XtAddCallback(box, XmNdestroyCallback, destroyShellCB, (XtPointer)shell);
    return box;
}

/* NULL can also come back for a valid token, for example the work area before the application has
   added one. The warning is what marks a token that is not known. */
Widget PuiPrintBoxGetChild(Widget box, int token)
{
    PuiPrintBoxPart *p = PB(box);
    switch (token) {
    case PuiCHILD_PRINT_BUTTON: return p->print_button;
    case PuiCHILD_USER1_BUTTON: return p->user1_button;
    case PuiCHILD_USER2_BUTTON: return p->user2_button;
    case PuiCHILD_CANCEL_BUTTON: return p->cancel_button;
    case PuiCHILD_HELP_BUTTON: return p->help_button;
    case PuiCHILD_WORK_AREA: return p->work_area;
    case PuiCHILD_SEPARATOR: return p->separator;
    case PuiCHILD_USER3_BUTTON: return p->user3_button;
    case PuiCHILD_USER4_BUTTON: return p->user4_button;
    case PuiCHILD_SAVE_BUTTON: return p->save_button;
    case PuiCHILD_OPTIONS_BUTTON: return p->options_button;
    default:
        _PuiWarning(box, 120, "PuiPrintBoxGetChild - invalid child token");
        return NULL;
    }
}

/* Prints as if the user had pressed the button, by running its activate callbacks with a made-up
   single click. The print thus takes the same route as a real click, with a NULL event that the
   callbacks have to tolerate. */
void PuiPrintBoxDoPrint(Widget box)
{
    XmPushButtonCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = XmCR_ACTIVATE;
    cbs.event = NULL;
    cbs.click_count = 1;
    XtCallCallbacks(PB(box)->print_button, XmNactivateCallback, (XtPointer)&cbs);
}

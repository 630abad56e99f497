/* The five option rows of the print box (copies, banner title, completion,
 * file handling, printer-specific options), the per-printer settings, the
 * user's saved spooler settings and the "Save Options..." dialog. */
#include "printing/printbox_private.h"

#include <X11/StringDefs.h>
#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Without a label the widget keeps its default text, which for Motif labels is the widget's own
   name. That is why names such as "Number of copies:" are written as readable text. */
static void rowLabel(Widget w, XmString label)
{
    if (label != NULL)
        XtVaSetValues(w, XmNlabelString, label, NULL);
}

/* A vertical row: its title label above a bulletin board that holds the
 * row's controls, indented under the title. Returns the bulletin board. */
static Widget verticalRow(Widget parent, const char *rowName, const char *title, XmString label,
                          const char *boardName, Widget *row, Widget *titleLabel)
{
    *row = XtVaCreateWidget(rowName, xmRowColumnWidgetClass, parent, XmNorientation, XmVERTICAL,
                            XmNpacking, XmPACK_TIGHT, NULL);
    *titleLabel = XtVaCreateManagedWidget(title, xmLabelWidgetClass, *row, NULL);
    rowLabel(*titleLabel, label);
    return XtVaCreateManagedWidget(boardName, xmBulletinBoardWidgetClass, *row, XmNmarginWidth, 0,
                                   XmNmarginHeight, 0, NULL);
}

/* A radio box of toggles, indented on a row's bulletin board. */
static Widget indentedRadio(Widget board, const char *name)
{
    /* The left offset of 30 also matters to bannerCreate, which places its text field relative to
       this box. */
    Arg args[6];
    Cardinal n = 0;
    XtSetArg(args[n], XmNx, 30); n++;
    XtSetArg(args[n], XmNmarginWidth, 0); n++;
    XtSetArg(args[n], XmNmarginHeight, 0); n++;
    XtSetArg(args[n], XmNspacing, 0); n++;
    return XmCreateRadioBox(board, (String)name, args, n);
}

static Widget rowToggle(Widget radio, const char *name, XmString label)
{
    Widget t = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, radio, XmNmarginWidth, 0,
                                       XmNmarginHeight, 0, NULL);
    rowLabel(t, label);
    return t;
}

/* A titled row of two toggles: the widget names and the indexes of their
 * labels in the box's label table. */
typedef struct ToggleRow {
    const char *row, *title, *board, *radio, *first, *second;
    int titleLabel, firstLabel, secondLabel;
    /* Cleared for toggles that may both be on or both be off, such as mail and console message. */
    Boolean oneOf;              /* radio behaviour: one toggle set at a time */
} ToggleRow;

/* Makes the row (left unmanaged) and its managed radio box, which it
 * returns; the box's parent is the row's bulletin board. */
static Widget toggleRow(Widget box, Widget parent, const ToggleRow *r, Widget *row,
                        Widget *titleLabel, Widget *first, Widget *second)
{
    PuiPrintBoxPart *p = PB(box);
    Widget bb = verticalRow(parent, r->row, r->title, p->labels[r->titleLabel], r->board, row,
                            titleLabel);
    Widget radio = indentedRadio(bb, r->radio);
    /* XmCreateRadioBox turns radio behaviour on, so independent toggles need it switched off. */
    if (!r->oneOf)
        XtVaSetValues(radio, XmNradioBehavior, False, NULL);
    *first = rowToggle(radio, r->first, p->labels[r->firstLabel]);
    *second = rowToggle(radio, r->second, p->labels[r->secondLabel]);
    /* Managed after both toggles exist with their labels, so the box is laid out once for its full
       contents. The row itself stays unmanaged for the caller to show or leave hidden. */
    XtManageChild(radio);
    return radio;
}

/* The number in a copies text; 0 for no digits, -1 when it does not fit. */
static long copiesValue(const char *text)
{
    if (text == NULL || text[0] == '\0')
        return 0;
    /* strtol sets errno on overflow but does not clear it on success, so an old error would
       otherwise look like a number that is too large. */
    errno = 0;
    char *end;
    long v = strtol(text, &end, 10);
    /* Where long is wider than int, strtol accepts numbers an int cannot hold. "2147483647" is
       returned as it is; "2147483648" gives -1. */
    if (errno != 0 || v > INT_MAX)
        return -1;
    return v;
}

/* The copies a field holds, as copiesValue tells them. */
static long fieldCopies(Widget field)
{
    char *text = XmTextFieldGetString(field);
    long n = copiesValue(text);
    XtFree(text);
    return n;
}

static void setCopies(Widget field, int n)
{
    /* Setting the string also runs the field's modify-verify callback, so values written by the
       program pass through _PuiCopiesVerifyCB as well. */
    char buf[32];
    snprintf(buf, sizeof buf, "%d", n);
    XmTextFieldSetString(field, buf);
}

/* ---- copies ---- */

void _PuiCopiesVerifyCB(Widget w, XtPointer client, XtPointer call)
{
    (void)client;
    XmTextVerifyCallbackStruct *v = (XmTextVerifyCallbackStruct *)call;
    /* A deletion brings no new text and cannot make the number larger, so it is allowed. It may
       leave the field empty, which counts as 0 until _PuiExportCopies turns it into 1. */
    if (v->text == NULL || v->text->ptr == NULL || v->text->length <= 0)
        return;
    /* The inserted text is measured by its length, not by a terminator. A single character that is
       not a digit refuses the whole insertion, so pasting "1 2" changes nothing. */
    for (int i = 0; i < v->text->length; i++) {
        if (!isdigit((unsigned char)v->text->ptr[i])) {
            v->doit = False;
            return;
        }
    }
    /* The text after the change must still be a number that fits an int. */
    char *old = XmTextFieldGetString(w);
    size_t olen = old != NULL ? strlen(old) : 0;
    /* Both ends of the replaced range are kept within the old text and in order, because the
       copies below use them as sizes and offsets. */
    size_t start = (size_t)v->startPos < olen ? (size_t)v->startPos : olen;
    size_t end = (size_t)v->endPos < olen ? (size_t)v->endPos : olen;
    if (end < start)
        end = start;
    /* The kept head, the new text and the kept tail. Typing "9" over the "2" of "123" has start 1
       and end 2, so the length is 1 + 1 + (3 - 2) = 3 and the result is "193". */
    size_t len = start + (size_t)v->text->length + (olen - end);
    char *next = XtMalloc((Cardinal)(len + 1));
    memcpy(next, old, start);
    memcpy(next + start, v->text->ptr, (size_t)v->text->length);
    memcpy(next + start + v->text->length, old + end, olen - end);
    next[len] = '\0';
    /* Refuses, for example, one more digit after "2147483647". A result of 0 is let through, since
       the user may still be typing; the lower limit is applied when the copies are read for use. */
    if (copiesValue(next) < 0)
        v->doit = False;
    XtFree(next);
    XtFree(old);
}

/* Serves both arrow buttons: the client data is the box, and the button's user data holds the
   step, 1 or -1, stored in the pointer itself. */
static void arrowCB(Widget w, XtPointer client, XtPointer call)
{
    (void)call;
    Widget box = (Widget)client;
    XtPointer data = NULL;
    XtVaGetValues(w, XmNuserData, &data, NULL);
    long n = fieldCopies(PB(box)->copies_text);
    /* A number too large to read counts as the largest possible one, so the down arrow brings it
       back into range. */
    if (n < 0)
        n = INT_MAX;
    long step = (long)(intptr_t)data;
    /* The step is dropped at the upper end, so the sum can neither overflow a 32-bit long nor be
       cut off by the cast to int below. */
    if (step > 0 && n == INT_MAX)
        step = 0;
    n += step;
    /* The arrows never leave less than one copy: from an empty field, up gives 0 + 1 = 1, and down
       gives -1, which is raised to 1. */
    if (n < 1)
        n = 1;
    setCopies(PB(box)->copies_text, (int)n);
}

static void copiesCreate(Widget box, Widget parent)
{
    PuiPrintBoxPart *p = PB(box);
    p->copies_row = XtVaCreateWidget("numCopiesRowC", xmRowColumnWidgetClass, parent, XmNorientation,
                                     XmHORIZONTAL, XmNpacking, XmPACK_TIGHT, XmNspacing, 4, NULL);
    p->num_copies_label = XtVaCreateManagedWidget("Number of copies:", xmLabelWidgetClass,
                                                  p->copies_row, NULL);
    rowLabel(p->num_copies_label, p->labels[12]);
    p->copies_text = XtVaCreateManagedWidget("numCopiesText", xmTextFieldWidgetClass, p->copies_row,
                                             XmNcolumns, 3, XmNmarginHeight, 2, XmNmarginWidth, 2,
                                             NULL);
    XtAddCallback(p->copies_text, XmNmodifyVerifyCallback, _PuiCopiesVerifyCB, NULL);
    Widget inc = XtVaCreateManagedWidget("incButton", xmArrowButtonWidgetClass, p->copies_row,
                                         XmNwidth, 17, XmNarrowDirection, XmARROW_UP, XmNuserData,
                                         (XtPointer)(intptr_t)1, NULL);
    Widget dec = XtVaCreateManagedWidget("decButton", xmArrowButtonWidgetClass, p->copies_row,
                                         XmNwidth, 17, XmNarrowDirection, XmARROW_DOWN, XmNuserData,
                                         (XtPointer)(intptr_t)-1, NULL);
    XtAddCallback(inc, XmNactivateCallback, arrowCB, (XtPointer)box);
    XtAddCallback(dec, XmNactivateCallback, arrowCB, (XtPointer)box);
    /* Just the row's visibility depends on the resource. The controls are created either way, so
       the set and get functions can use them when the row is hidden. */
    if (p->show_num_copies)
        XtManageChild(p->copies_row);
}

static void copiesSet(Widget box)
{
    setCopies(PB(box)->copies_text, PB(box)->num_copies);
}

/* An empty field (0) and a number that does not fit (-1) both become 1. The correction is written
   back, so the field shows the number the caller receives. */
int _PuiExportCopies(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    long n = fieldCopies(p->copies_text);
    if (n < 1) {
        n = 1;
        setCopies(p->copies_text, 1);
    }
    return (int)n;
}

static void copiesGet(Widget box)
{
    PB(box)->sub_copies = _PuiExportCopies(box);
}

/* ---- banner title ---- */

static void bannerTextCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    (void)call;
    PuiPrintBoxPart *p = PB((Widget)client);
    /* Both states are set by hand: when XmToggleButtonSetState is told not to notify, the radio
       box does not switch the other toggle off. Leaving out either call could leave both toggles
       on or both off. */
    XmToggleButtonSetState(p->banner_default, False, False);
    XmToggleButtonSetState(p->banner_custom, True, False);
}

static void bannerCreate(Widget box, Widget parent)
{
    static const ToggleRow kBanner = {"bannerRowC", "Banner page title:", "bannerRadioBB",
                                      "bannerRadio", "Default", "Custom:", 13, 14, 15, True};
    PuiPrintBoxPart *p = PB(box);
    p->banner_radio = toggleRow(box, parent, &kBanner, &p->banner_row, &p->job_title_label,
                                &p->banner_default, &p->banner_custom);
    /* The text field goes on the bulletin board next to the radio box, not inside it, where it
       would be laid out as another entry. */
    Widget bb = XtParent(p->banner_radio);
    /* The radio box starts at x 30, so the field begins 4 past the width of the Custom toggle: a
       toggle 80 wide puts it at 114. One toggle height down places it beside the second toggle. */
    p->banner_text = XtVaCreateManagedWidget(
        "bannerText", xmTextFieldWidgetClass, bb, XmNx, (Position)(p->banner_custom->core.width + 34),
        XmNy, (Position)p->banner_custom->core.height, XmNcolumns, 15, XmNmarginWidth, 2,
        XmNmarginHeight, 2, NULL);
    /* Any change of the text selects Custom, including changes made by the program. */
    XtAddCallback(p->banner_text, XmNvalueChangedCallback, bannerTextCB, (XtPointer)box);
    if (p->show_banner_title)
        XtManageChild(p->banner_row);
}

static void bannerSet(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    /* A null title means the default banner, and text already in the field is left there. An empty
       title is not null and selects Custom. */
    if (p->job_title == NULL) {
        XmToggleButtonSetState(p->banner_default, True, False);
        XmToggleButtonSetState(p->banner_custom, False, False);
    } else {
        XmTextFieldSetString(p->banner_text, p->job_title);
        /* Called directly so that Custom is selected whether or not setting the string has already
           run this callback. The null call data is fine, as the callback does not look at it. */
        bannerTextCB(p->banner_text, (XtPointer)box, NULL);
    }
}

/* Returns NULL for the default title, otherwise an allocated string that the caller releases with
   XtFree. Custom with an empty field gives an empty string, not NULL, so the two cases stay
   distinct. */
char *_PuiExportJobTitle(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    if (XmToggleButtonGetState(p->banner_default))
        return NULL;
    return XmTextFieldGetString(p->banner_text);
}

static void bannerGet(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    /* The title from an earlier reading is released first; XtFree accepts NULL for the first time
       round. */
    XtFree(p->sub_title);
    p->sub_title = _PuiExportJobTitle(box);
}

/* ---- completion ---- */

static void completionCreate(Widget box, Widget parent)
{
    static const ToggleRow kCompletion = {"completeRowC", "When job is complete:", "completeCheckBB",
                                          "completeCheck", "Send mail", "Send message to console",
                                          16, 17, 18, False};
    PuiPrintBoxPart *p = PB(box);
    toggleRow(box, parent, &kCompletion, &p->completion_row, &p->completion_label, &p->mail_toggle,
              &p->message_toggle);
    if (p->show_completion)
        XtManageChild(p->completion_row);
}

static void completionSet(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    /* The two toggles are independent here, so each is set from its own field. */
    XmToggleButtonSetState(p->mail_toggle, p->mail, True);
    XmToggleButtonSetState(p->message_toggle, p->message, True);
}

static void completionGet(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    p->sub_mail = XmToggleButtonGetState(p->mail_toggle) ? 1 : 0;
    /* Mail has a field of its own, but the console message travels as a "-w" word in the option
       string. The word is appended, so reading the row twice without clearing sub_options in
       between would give "-w -w". */
    if (XmToggleButtonGetState(p->message_toggle))
        _PuiAppendOption(&p->sub_options, "-w");
}

/* ---- handling ---- */

static void handlingCreate(Widget box, Widget parent)
{
    /* The label indexes do not run in order: the link toggle, made first, takes 21 and the copy
       toggle 20. Sorting them would swap the two texts. */
    static const ToggleRow kHandling = {"handlingRowC", "Print file handling:", "completeCheckBB",
                                        "handlingRadio", "Link in spool directory",
                                        "Copy to spool directory", 19, 21, 20, True};
    PuiPrintBoxPart *p = PB(box);
    toggleRow(box, parent, &kHandling, &p->handling_row, &p->handling_label, &p->link_toggle,
              &p->copy_toggle);
    if (p->show_handling)
        XtManageChild(p->handling_row);
}

static void handlingSet(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    /* The two values are opposites, so exactly one toggle of the radio box ends up on: with copy
       set, link goes off and copy goes on. */
    XmToggleButtonSetState(p->link_toggle, !p->copy, True);
    XmToggleButtonSetState(p->copy_toggle, p->copy, True);
}

static void handlingGet(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    /* Link alone decides; if neither toggle were on, the job would be copied. saveCB reads the row
       by the same rule. */
    p->sub_copy = XmToggleButtonGetState(p->link_toggle) ? 0 : 1;
}

/* ---- printer-specific options ---- */

static void specCreate(Widget box, Widget parent)
{
    PuiPrintBoxPart *p = PB(box);
    Widget bb = verticalRow(parent, "specOptionsRowC", "Printer-specific options:", p->labels[22],
                            "specOptionsBB", &p->spec_row, &p->printer_spec_label);
    p->spec_text = XtVaCreateManagedWidget("specOptionsText", xmTextFieldWidgetClass, bb, XmNx, 30,
                                           XmNcolumns, 25, XmNmarginWidth, 2, XmNmarginHeight, 2, NULL);
    if (p->show_printer_options)
        XtManageChild(p->spec_row);
}

/* A null text clears the field, so a printer without options does not keep showing those of the
   previous one. */
void _PuiShowPrinterOptions(Widget box, const char *text)
{
    XmTextFieldSetString(PB(box)->spec_text, (char *)(text != NULL ? text : ""));
}

static void specSet(Widget box)
{
    _PuiShowPrinterOptions(box, PB(box)->printer_options);
}

/* Adds a word after a space, or starts the string when it is NULL. The string must come from the
   Xt allocator, because it is grown with XtRealloc and may move; callers must use the updated
   pointer. The word is copied and stays the caller's. */
void _PuiAppendOption(char **options, const char *word)
{
    if (*options == NULL) {
        *options = XtNewString(word);
        return;
    }
    /* The old text, a space, the word and the terminator: adding "-x" to "-w" needs 2 + 1 + 2 + 1
       = 6 bytes. */
    size_t len = strlen(*options) + 1 + strlen(word) + 1;
    *options = XtRealloc(*options, (Cardinal)len);
    strcat(*options, " ");
    strcat(*options, word);
}

static void specGet(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    char *text = XmTextFieldGetString(p->spec_text);
    /* An empty field adds nothing, so the spooler is not given an option without a value. */
    if (text != NULL && text[0] != '\0') {
        /* One word for the spooler, whatever quotes the text holds. */
        char *word = SLOptionWord("-o", text);
        /* If no word could be made, the printer-specific options are left out and the other
           options stay as they are. */
        if (word != NULL)
            _PuiAppendOption(&p->sub_options, word);
        /* Released with free, unlike the field's text, which belongs to the Xt allocator. This can
           be done at once because _PuiAppendOption has made its own copy. */
        free(word);
    }
    XtFree(text);
}

/* The functions of each row, indexed by its PUI_ROW constant, so the order of the lines here does
   not matter. create has to run before the other two, which use its widgets; set copies the box's
   fields to the widgets, and get reads the widgets into the sub_ fields of a submission. */
const PuiOptionRow _PuiOptionRows[] = {
    [PUI_ROW_COPIES] = {.create = copiesCreate, .set = copiesSet, .get = copiesGet},
    [PUI_ROW_BANNER] = {.create = bannerCreate, .set = bannerSet, .get = bannerGet},
    [PUI_ROW_COMPLETION] = {.create = completionCreate, .set = completionSet, .get = completionGet},
    [PUI_ROW_HANDLING] = {.create = handlingCreate, .set = handlingSet, .get = handlingGet},
    [PUI_ROW_SPEC] = {.create = specCreate, .set = specSet, .get = specGet},
};
const int _PuiNumOptionRows = (int)(sizeof _PuiOptionRows / sizeof _PuiOptionRows[0]);

/* ---- saved settings ---- */

void _PuiLoadSpoolerSettings(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    SLSpoolerOptions *o = NULL;
    /* When the settings cannot be read or there are none, the box keeps the values it has. */
    if (SLSysVGetSpoolerOptions(&o) < 0 || o == NULL)
        return;
    /* Saved settings can only switch copying, mail and message on; a saved 0 does not undo what
       the box already has. Each change is shown through the row's set function, so the rows must
       have been created by now. */
    if (o->copy) {
        p->copy = True;
        _PuiOptionRows[PUI_ROW_HANDLING].set(box);
    }
    if (o->mail || o->write) {
        if (o->mail)
            p->mail = True;
        if (o->write)
            p->message = True;
        _PuiOptionRows[PUI_ROW_COMPLETION].set(box);
    }
    /* The title is copied because job_title is released with XtFree when it is replaced. */
    if (o->title != NULL) {
        XtFree(p->job_title);
        p->job_title = XtNewString(o->title);
        _PuiOptionRows[PUI_ROW_BANNER].set(box);
    }
}

/* Keeps the text now in the options field as the setting of the printer at this index. It has to
   run while the field still shows that printer's options, otherwise they would be stored under the
   wrong printer. */
void _PuiStoreSetting(Widget box, int index)
{
    PuiPrintBoxPart *p = PB(box);
    if (p->settings == NULL || index < 0 || index >= p->num_printers)
        return;
    char *text = XmTextFieldGetString(p->spec_text);
    PuiPrinterSetting *s = &p->settings[index];
    /* The stored options must not be NULL, as strcmp reads them; a missing field text is therefore
       stored as an empty string. An equal text leaves the changed mark alone, so a change noted
       earlier still waits to be saved. */
    if (strcmp(text != NULL ? text : "", s->options) != 0) {
        XtFree(s->options);
        s->options = XtNewString(text != NULL ? text : "");
        s->changed = True;
    }
    XtFree(text);
}

/* Compares the user name kept in the box, which must not be NULL. */
static Boolean privileged(Widget box)
{
    const char *u = PB(box)->user;
    return strcmp(u, "root") == 0 || strcmp(u, "lp") == 0;
}

static void saveCB(Widget w, XtPointer client, XtPointer call);

void _PuiBuildSaveDialog(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], XmNdialogTitle, p->labels[23]); n++;
    XtSetArg(args[n], XmNcancelLabelString, p->labels[27]); n++;
    /* Users who can save for everybody see two saving buttons, so their OK button needs a
       different label from that of users who have just the one. */
    XtSetArg(args[n], XmNokLabelString, privileged(box) ? p->labels[25] : p->labels[24]); n++;
    if (privileged(box)) {
        XtSetArg(args[n], XmNapplyLabelString, p->labels[26]); n++;
    }
    p->save_dialog = XmCreatePromptDialog(box, "saveDialog", args, n);
    Widget sd = p->save_dialog;
    /* A prompt dialog creates its Apply button unmanaged, so it has to be managed explicitly to
       appear. */
    if (privileged(box))
        XtManageChild(XmSelectionBoxGetChild(sd, XmDIALOG_APPLY_BUTTON));
    else
        XtUnmanageChild(XmSelectionBoxGetChild(sd, XmDIALOG_APPLY_BUTTON));
    /* The prompt's own label and text field are taken away as well as Help, leaving the buttons
       and the form added below as the dialog's contents. */
    XtUnmanageChild(XmSelectionBoxGetChild(sd, XmDIALOG_HELP_BUTTON));
    XtUnmanageChild(XmSelectionBoxGetChild(sd, XmDIALOG_SELECTION_LABEL));
    XtUnmanageChild(XmSelectionBoxGetChild(sd, XmDIALOG_TEXT));
    /* The dialog has a separator line only if the box itself shows one. */
    if (p->separator == NULL || !XtIsManaged(p->separator))
        XtUnmanageChild(XmSelectionBoxGetChild(sd, XmDIALOG_SEPARATOR));

    Widget form = XtVaCreateManagedWidget("saveForm", xmFormWidgetClass, sd, NULL);
    p->save_message = XtVaCreateManagedWidget("saveMessage", xmLabelWidgetClass, form, XmNlabelString,
                                              p->labels[28], XmNtopAttachment, XmATTACH_FORM,
                                              XmNleftAttachment, XmATTACH_FORM, NULL);
    /* The argument array can be used again, since the dialog took its values when it was created. */
    n = 0;
    XtSetArg(args[n], XmNvisibleItemCount, 3); n++;
    XtSetArg(args[n], XmNselectionPolicy, XmMULTIPLE_SELECT); n++;
    p->save_list = XmCreateScrolledList(form, "saveList", args, n);
    /* XmCreateScrolledList returns the list, but the form's child is the scrolled window around
       it, so the attachments must be set on the parent. */
    XtVaSetValues(XtParent(p->save_list), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                  p->save_message, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNbottomAttachment, XmATTACH_FORM, NULL);
    XtManageChild(p->save_list);
    /* OK and Apply share one callback, which tells them apart by the reason in its call data. */
    XtAddCallback(sd, XmNokCallback, saveCB, (XtPointer)box);
    XtAddCallback(sd, XmNapplyCallback, saveCB, (XtPointer)box);
}

static void addSaveItem(Widget box, int index)
{
    PuiPrintBoxPart *p = PB(box);
    XmString s = XmStringCreateLocalized(p->printer_list[index].name);
    XmListAddItemUnselected(p->save_list, s, 0);
    /* Position 0 stands for the end of the list in both calls, so the item selected is the one
       just added. Every printer offered thus starts out selected, and the user deselects those not
       to be saved. */
    XmListSelectPos(p->save_list, 0, False);
    XmStringFree(s);
}

void _PuiOpenSaveDialog(Widget box, XEvent *event)
{
    (void)event;
    PuiPrintBoxPart *p = PB(box);
    /* A dialog that is already open keeps its list, so asking for it again does not discard the
       user's selection. */
    if (XtIsManaged(p->save_dialog))
        return;
    /* Text typed for the current printer is still only in the field. Storing it first sets the
       changed mark that the loop below looks for. */
    if (p->current >= 0)
        _PuiStoreSetting(box, p->current);
    XmListDeleteAllItems(p->save_list);
    int added = 0;
    for (int i = 0; i < p->num_printers; i++) {
        /* Classes are left out, even if their options were changed. */
        if (p->settings[i].changed && !(p->printer_list[i].flags & SL_PRINTER_CLASS)) {
            addSaveItem(box, i);
            added++;
        }
    }
    /* With no changed printers, the current one is offered, so the list is empty only if there is
       no current printer or it is a class. */
    if (added == 0 && p->current >= 0 && !(p->printer_list[p->current].flags & SL_PRINTER_CLASS))
        addSaveItem(box, p->current);
    XtManageChild(p->save_dialog);
}

static void saveCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    Widget box = (Widget)client;
    PuiPrintBoxPart *p = PB(box);
    XmSelectionBoxCallbackStruct *sc = (XmSelectionBoxCallbackStruct *)call;
    Boolean all = sc != NULL && sc->reason == XmCR_APPLY;
    /* Motif closes the dialog by itself after OK but not after Apply, so that case is handled
       here. */
    if (all)
        XtUnmanageChild(p->save_dialog);

    /* Only "root" and "lp" keep settings for all users. */
    if (all && !privileged(box)) {
        _PuiReportError(box, SL_ERR_SAVE_OPTIONS);
        return;
    }
    SLSpoolerOptions o;
    memset(&o, 0, sizeof o);
    /* The values come from the toggles and not from the box's fields, so what gets saved is what
       the user sees now. */
    o.copy = XmToggleButtonGetState(p->link_toggle) ? 0 : 1;
    o.mail = XmToggleButtonGetState(p->mail_toggle) ? 1 : 0;
    o.write = XmToggleButtonGetState(p->message_toggle) ? 1 : 0;
    o.silent = 0;
    o.title = _PuiExportJobTitle(box);
    int rc = SLSysVSaveSpoolerOptions(&o);
    XtFree(o.title);
    /* A failure here stops everything: no printer options are saved and the save callback is not
       called. */
    if (rc < 0) {
        _PuiReportError(box, SLerrno);
        return;
    }
    int *positions = NULL, count = 0;
    /* With nothing selected this returns False and there is no array to free. The spooler settings
       have been saved all the same, and the callback below still runs. */
    if (XmListGetSelectedPos(p->save_list, &positions, &count)) {
        for (int k = 0; k < count; k++) {
            XmString *items = NULL;
            XtVaGetValues(p->save_list, XmNitems, &items, NULL);
            char *name = NULL;
            /* Selected positions count from 1 and the items array from 0. The array belongs to the
               list and is not freed, but the name taken from it is. */
            if (items == NULL ||
                !XmStringGetLtoR(items[positions[k] - 1], XmFONTLIST_DEFAULT_TAG, &name))
                continue;
            /* The list holds just some of the printers, so its positions are not printer indexes.
               If printers 1 and 3 were changed, position 2 in the list is printer 3; looking up
               the name gives the right index. */
            int i = _PuiFindPrinter(box, name);
            XtFree(name);
            if (i < 0)
                continue;
            /* An error ends the loop midway. Printers saved before it have lost their changed
               mark, while the failed one and those after it keep theirs and are offered again next
               time. */
            if (SLSysVSavePrinterOptions(p->printer_list[i].name, p->settings[i].options,
                                         all ? 1 : 0) < 0) {
                XtFree((char *)positions);
                _PuiReportError(box, SLerrno);
                return;
            }
            p->settings[i].changed = False;
        }
        XtFree((char *)positions);
    }
    /* Reached only when none of the save calls failed, so the application hears of a save only
       after it is done. */
    PuiPrintBoxCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = PuiCR_SAVE;
    cbs.event = sc != NULL ? sc->event : NULL;
    _PuiCallCallbacks(box, PuiNsaveCallback, &cbs);
}

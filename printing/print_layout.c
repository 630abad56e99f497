/* The print box's children, its layout and size negotiation, and the
 * printer list: reading, showing and selecting the printers. */
#include "printing/printbox_private.h"

#include <X11/StringDefs.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Builds the print box's areas, keeps them laid out, and ties the chosen printer to its option
   string and option panel. The build functions store their widgets in the record PB gives, and the
   other functions read those pointers, so building comes first. _PuiLoadPrinters then fills
   parallel arrays and the list widget, and _PuiSelectInitialPrinter selects a row, which runs
   printerSelectCB to set the current index, the options shown and the panel. When children change,
   _PuiPreferredSize adds up their present sizes, a resize is requested, and _PuiLayout fits them
   into whatever size the box has. */
void _PuiActionCB(Widget w, XtPointer client, XtPointer call);
void _PuiPrintCB(Widget w, XtPointer client, XtPointer call);
void _PuiUnmanageCB(Widget w, XtPointer client, XtPointer call);
void _PuiOptionsButtonCB(Widget w, XtPointer client, XtPointer call);

#define NAME_MAX_SHOWN 14
#define DESCRIPTION_MAX 40
/* The description starts here for printers in the ordinary font. A name cut to 14 characters
   therefore still has four blanks after it. */
#define ORDINARY_COLUMN 18
/* Buffer size of one list line, terminating zero included; _PuiDefaultColumn limits its result so
   that a full description still fits. */
#define ITEM_SIZE 1024

/* ---- building ---- */

static void printerSelectCB(Widget w, XtPointer client, XtPointer call);

/* Runs after each edit of the file field, because whether Print is available depends on that text
   for file jobs. */
static void fileChangedCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    (void)call;
    _PuiUpdatePrintSensitivity((Widget)client);
}

/* The file label and field are created whatever the job type and managed only when wanted, so code
   that reads file_text needs no check for a missing widget. */
void _PuiBuildPrinterFileForm(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    p->printer_file_form = XtVaCreateManagedWidget("printerFileForm", xmFormWidgetClass, box, NULL);
    Boolean show_file = p->job_type == PuiJOB_FILE && p->show_filename;
    p->filename_label = XtVaCreateWidget("Files to print:", xmLabelWidgetClass, p->printer_file_form,
                                         XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                                         XmATTACH_FORM, NULL);
    if (p->labels[9] != NULL)
        XtVaSetValues(p->filename_label, XmNlabelString, p->labels[9], NULL);
    p->file_text = XtVaCreateWidget("fileText", xmTextFieldWidgetClass, p->printer_file_form,
                                    XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, p->filename_label,
                                    XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                    XmATTACH_FORM, NULL);
    XtAddCallback(p->file_text, XmNvalueChangedCallback, fileChangedCB, (XtPointer)box);
    XtAddCallback(p->file_text, XmNmodifyVerifyCallback, _PuiCharacterVerifyCB,
                  (XtPointer)_PuiRefusedCharacters);
    if (show_file) {
        XtManageChild(p->filename_label);
        XtManageChild(p->file_text);
    }
    /* Read straight from the widget record; it only sets the gap between the file field and the
       printer label, so a margin of 10 gives an offset of 6. */
    Dimension mh = ((PuiPrintBoxWidget)box)->bulletin_board.margin_height;
    p->printer_label = XtVaCreateManagedWidget("Available printers:", xmLabelWidgetClass,
                                               p->printer_file_form, XmNalignment,
                                               XmALIGNMENT_BEGINNING, XmNleftAttachment, XmATTACH_FORM,
                                               NULL);
    if (show_file)
        XtVaSetValues(p->printer_label, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, p->file_text,
                      XmNtopOffset, (int)mh - 4, NULL);
    else
        XtVaSetValues(p->printer_label, XmNtopAttachment, XmATTACH_FORM, NULL);
    if (p->labels[10] != NULL)
        XtVaSetValues(p->printer_label, XmNlabelString, p->labels[10], NULL);

    Arg args[8];
    Cardinal n = 0;
    XtSetArg(args[n], XmNvisibleItemCount, p->list_visible_item_count); n++;
    XtSetArg(args[n], XmNselectionPolicy, XmBROWSE_SELECT); n++;
    p->printer_list_w = XmCreateScrolledList(p->printer_file_form, "printerSelectionList", args, n);
    /* The list's parent is the scrolled window, and that is the form's direct child. The
       attachments must go there, as a form takes them only from its own children. */
    XtVaSetValues(XtParent(p->printer_list_w), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                  p->printer_label, XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                  XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, NULL);
    /* Single and double clicks share one handler, which tells them apart by the reason in the call
       data. */
    XtAddCallback(p->printer_list_w, XmNbrowseSelectionCallback, printerSelectCB, (XtPointer)box);
    XtAddCallback(p->printer_list_w, XmNdefaultActionCallback, printerSelectCB, (XtPointer)box);

    /* The list's own fonts plus the two printer fonts. */
    XmFontList fonts = NULL;
    XtVaGetValues(p->printer_list_w, XmNfontList, &fonts, NULL);
    /* XtVaGetValues hands out the list widget's own font list, and XmFontListAppendEntry disposes
       of the list it is given. Without this copy the widget would be left with a freed font list. */
    fonts = XmFontListCopy(fonts);
    /* The list takes copies of the entries: ours go once appended. */
    XmFontListEntry printer = XmFontListEntryCreate("printerCharset", XmFONT_IS_FONT, p->printer_font);
    XmFontListEntry defPrinter =
        XmFontListEntryCreate("defPrinterCharset", XmFONT_IS_FONT, p->default_printer_font);
    fonts = XmFontListAppendEntry(fonts, printer);
    fonts = XmFontListAppendEntry(fonts, defPrinter);
    XmFontListEntryFree(&printer);
    XmFontListEntryFree(&defPrinter);
    /* The tags of the two entries must match those used for the items in _PuiLoadPrinters, since
       the tag of each string picks its font. */
    XtVaSetValues(p->printer_list_w, XmNfontList, fonts, NULL);
    XmFontListFree(fonts);
    XtManageChild(p->printer_list_w);
}

/* Builds the option form even when options are not to be shown; in that case it just stays
   unmanaged. Managing it last means its contents are in place first. */
void _PuiBuildOptionArea(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    p->option_form = XtVaCreateWidget("optionForm", xmFormWidgetClass, box, NULL);
    p->option_label = XtVaCreateManagedWidget("Options:", xmLabelWidgetClass, p->option_form,
                                              XmNalignment, XmALIGNMENT_BEGINNING, XmNtopAttachment,
                                              XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, NULL);
    if (p->labels[11] != NULL)
        XtVaSetValues(p->option_label, XmNlabelString, p->labels[11], NULL);
    p->option_sw = XtVaCreateManagedWidget(
        "optionSWindow", xmScrolledWindowWidgetClass, p->option_form, XmNscrollingPolicy,
        XmAUTOMATIC, XmNvisualPolicy, XmVARIABLE, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
        p->option_label, XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
        XmNrightAttachment, XmATTACH_FORM, NULL);
    p->option_row = XtVaCreateManagedWidget("optionRowC", xmRowColumnWidgetClass, p->option_sw,
                                            XmNorientation, XmVERTICAL, XmNpacking, XmPACK_TIGHT,
                                            XmNadjustLast, False, XmNadjustMargin, False, NULL);
    /* With automatic scrolling the visible area is a separate clip window. It gets the row's
       background so that the space the rows leave free does not stand out. */
    Widget clip = NULL;
    XtVaGetValues(p->option_sw, XmNclipWindow, &clip, NULL);
    XmScrolledWindowSetAreas(p->option_sw, NULL, NULL, p->option_row);
    if (clip != NULL) {
        Pixel bg;
        XtVaGetValues(p->option_row, XmNbackground, &bg, NULL);
        XtVaSetValues(clip, XmNbackground, bg, NULL);
    }
    /* Each entry of the table creates its own widgets inside option_row, so the table order is the
       order from top to bottom. */
    for (int i = 0; i < _PuiNumOptionRows; i++)
        _PuiOptionRows[i].create(box, p->option_row);
    if (p->show_options)
        XtManageChild(p->option_form);
}

/* Creates one button in the action row. The token goes into XmNuserData, so a callback shared by
   several buttons can tell which one was pressed. The label argument is an index into p->labels; a
   NULL entry there keeps the widget name as the text. */
static Widget actionButton(Widget box, const char *name, int token, int label, Boolean manage)
{
    PuiPrintBoxPart *p = PB(box);
    Widget b = XtVaCreateWidget(name, xmPushButtonWidgetClass, p->action_row, XmNuserData,
                                (XtPointer)(intptr_t)token, NULL);
    if (p->labels[label] != NULL)
        XtVaSetValues(b, XmNlabelString, p->labels[label], NULL);
    if (manage)
        XtManageChild(b);
    return b;
}

static void saveButtonCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    /* The call data may be NULL, in which case the dialog is opened without an event. */
    XmAnyCallbackStruct *any = (XmAnyCallbackStruct *)call;
    _PuiOpenSaveDialog((Widget)client, any != NULL ? any->event : NULL);
}

/* Creates the separator, the form at the bottom and its row of buttons. Buttons that are not
   wanted are still created, just not managed, so their pointers are valid for later use. */
void _PuiBuildActionArea(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    p->separator = XtVaCreateManagedWidget("actionSeparator", xmSeparatorWidgetClass, box, NULL);
    p->action_form = XtVaCreateManagedWidget("actionForm", xmFormWidgetClass, box, NULL);
    /* Room for 16 arguments; centred placement uses the most, ten. Raise the size if more are
       added. */
    Arg args[16];
    Cardinal n = 0;
    XtSetArg(args[n], XmNorientation, XmHORIZONTAL); n++;
    /* Column packing gives the buttons one common size, that of the largest. */
    XtSetArg(args[n], XmNpacking, XmPACK_COLUMN); n++;
    XtSetArg(args[n], XmNentryAlignment, XmALIGNMENT_CENTER); n++;
    XtSetArg(args[n], XmNmarginWidth, 0); n++;
    XtSetArg(args[n], XmNmarginHeight, 0); n++;
    XtSetArg(args[n], XmNspacing, p->button_spacing); n++;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM); n++;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM); n++;
    switch (p->button_placement) {
    case PuiBUTTONS_LEFT:
        XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); n++;
        break;
    case PuiBUTTONS_RIGHT:
        XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); n++;
        break;
    default:
        /* This puts only the left edge of the row at the middle of the form. _PuiChangeManaged
           then shifts it left by half its width, which can be known only once the buttons are
           managed. */
        XtSetArg(args[n], XmNleftAttachment, XmATTACH_POSITION); n++;
        XtSetArg(args[n], XmNleftPosition, 50); n++;
        break;
    }
    p->action_row = XtCreateManagedWidget("actionRowC", xmRowColumnWidgetClass, p->action_form, args, n);

    p->print_button = actionButton(box, "Print", PuiCHILD_PRINT_BUTTON, 0, True);
    /* Xt runs callbacks in the order they were added, so _PuiActionCB comes first, then
       _PuiPrintCB, and _PuiUnmanageCB last. Keep this order when adding others. */
    XtAddCallback(p->print_button, XmNactivateCallback, _PuiActionCB, (XtPointer)box);
    XtAddCallback(p->print_button, XmNactivateCallback, _PuiPrintCB, (XtPointer)box);
    XtAddCallback(p->print_button, XmNactivateCallback, _PuiUnmanageCB, (XtPointer)box);
    p->user1_button = actionButton(box, "User1", PuiCHILD_USER1_BUTTON, 1, False);
    p->user2_button = actionButton(box, "User2", PuiCHILD_USER2_BUTTON, 2, False);
    p->user3_button = actionButton(box, "User3", PuiCHILD_USER3_BUTTON, 3, False);
    p->user4_button = actionButton(box, "User4", PuiCHILD_USER4_BUTTON, 4, False);
    p->options_button = actionButton(box, "More Options...", PuiCHILD_OPTIONS_BUTTON, 5,
                                     p->show_options_button);
    /* Stays insensitive until printerSelectCB has a panel for the selected printer. */
    XtSetSensitive(p->options_button, False);
    XtAddCallback(p->options_button, XmNactivateCallback, _PuiOptionsButtonCB, (XtPointer)box);
    p->save_button = actionButton(box, "Save Options...", PuiCHILD_SAVE_BUTTON, 6, p->show_save_button);
    XtAddCallback(p->save_button, XmNactivateCallback, saveButtonCB, (XtPointer)box);
    p->cancel_button = actionButton(box, "Cancel", PuiCHILD_CANCEL_BUTTON, 7, True);
    XtAddCallback(p->cancel_button, XmNactivateCallback, _PuiActionCB, (XtPointer)box);
    XtAddCallback(p->cancel_button, XmNactivateCallback, _PuiUnmanageCB, (XtPointer)box);
    p->help_button = actionButton(box, "Help", PuiCHILD_HELP_BUTTON, 8, True);
    XtAddCallback(p->help_button, XmNactivateCallback, _PuiActionCB, (XtPointer)box);
    /* The user buttons get _PuiActionCB alone, without the _PuiUnmanageCB that Print and Cancel
       have. */
    Widget users[] = {p->user1_button, p->user2_button, p->user3_button, p->user4_button};
    for (int i = 0; i < 4; i++)
        XtAddCallback(users[i], XmNactivateCallback, _PuiActionCB, (XtPointer)box);
    /* The bulletin board's cancel button (set directly: the box is still
     * being initialized). */
    ((PuiPrintBoxWidget)box)->bulletin_board.cancel_button = p->cancel_button;
}

/* ---- the printer list ---- */

int _PuiDefaultColumn(int w1, int w2)
{
    int col = ORDINARY_COLUMN;
    if (w1 > 0 && w2 > 0)
        col = (int)(((int64_t)2 * ORDINARY_COLUMN * w1 + w2) / (2 * (int64_t)w2));
    /* After the name and one blank, and with room for the description. */
    if (col < NAME_MAX_SHOWN + 1)
        col = NAME_MAX_SHOWN + 1;
    /* The limit is 1024 - 40 - 1 = 983, so the longest description ends at byte 1023 and leaves
       the last byte for the terminator. */
    if (col > ITEM_SIZE - DESCRIPTION_MAX - 1)
        col = ITEM_SIZE - DESCRIPTION_MAX - 1;
    return col;
}

/* Makes one line of the list: name, blanks, then the description at col. The name "laser" at
   column 18 gets 13 blanks after it. Names are cut to 14 bytes and descriptions to 40. The caller
   releases the result with free; it is NULL when memory runs out. col has to be within the range
   _PuiDefaultColumn returns. */
char *_PuiItemText(const SLPrinterEntry *e, int col)
{
    /* A col below 18 still gets 18 blanks, which the description then partly overwrites. */
    int pad = col > ORDINARY_COLUMN ? col : ORDINARY_COLUMN;
    /* The zeroed buffer supplies the terminator, as none of the copies below writes one. */
    char *text = calloc(ITEM_SIZE, 1);
    if (text == NULL)
        return NULL;
    memset(text, ' ', (size_t)pad);
    const char *name = e->name != NULL ? e->name : "";
    size_t nlen = strlen(name);
    memcpy(text, name, nlen < NAME_MAX_SHOWN ? nlen : NAME_MAX_SHOWN);
    const char *desc = (e->flags & SL_PRINTER_CLASS) ? "Printer Class"
                                                      : (e->description != NULL ? e->description : "");
    size_t dlen = strlen(desc);
    if (dlen > DESCRIPTION_MAX)
        dlen = DESCRIPTION_MAX;
    memcpy(text + col, desc, dlen);
    return text;
}

/* Measures a blank in the font that the tag selects, because the lines are padded with blanks. */
static int spaceWidth(XmFontList fonts, const char *tag)
{
    XmString s = XmStringCreate(" ", (char *)tag);
    int w = (int)XmStringWidth(fonts, s);
    XmStringFree(s);
    return w;
}

/* Frees the default name, the settings and the printer entries. Both loops rely on num_printers
   still being the count the arrays were allocated with, so change it only afterwards. The pointers
   are set to NULL, so a second call does nothing; num_printers itself is left to the caller. */
void _PuiFreePrinters(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    XtFree(p->def_printer);
    p->def_printer = NULL;
    for (int i = 0; p->settings != NULL && i < p->num_printers; i++)
        XtFree(p->settings[i].options);
    XtFree((char *)p->settings);
    p->settings = NULL;
    for (int i = 0; p->printer_list != NULL && i < p->num_printers; i++) {
        SLPrinterEntry *e = &p->printer_list[i];
        XtFree(e->name);
        XtFree(e->description);
        XtFree(e->type);
        XtFree(e->device);
        XtFree(e->remote_host);
        XtFree(e->remote_printer);
    }
    XtFree((char *)p->printer_list);
    p->printer_list = NULL;
}

/* Reads the printers anew, copies them into the box and fills the list widget. Returns 0 on
   success, also when there are no printers, and otherwise SLerrno. It selects no row; that is left
   to _PuiSelectInitialPrinter. */
int _PuiLoadPrinters(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    /* Must come before the count is cleared, because the old count says how many entries to free. */
    _PuiFreePrinters(box);
    p->num_printers = 0;
    SLPrinterEntry *list = NULL;
    int count = 0;
    if (SLGetPrinterList(&list, &count) < 0) {
        _PuiUpdatePrintSensitivity(box);
        return SLerrno;
    }
    p->num_printers = count;
    _PuiUpdatePrintSensitivity(box);
    if (count <= 0)
        return 0;
    /* The two arrays run in parallel: index i is the same printer in both, and is list position i
       + 1. XtCalloc ends the program if memory runs out, so there is no NULL check. */
    p->printer_list = (SLPrinterEntry *)XtCalloc((Cardinal)count, sizeof *p->printer_list);
    p->settings = (PuiPrinterSetting *)XtCalloc((Cardinal)count, sizeof *p->settings);
    for (int i = 0; i < count; i++) {
        SLPrinterEntry *e = &p->printer_list[i];
        e->name = _PuiStrdup(list[i].name);
        e->description = _PuiStrdup(list[i].description);
        e->type = _PuiStrdup(list[i].type);
        e->device = _PuiStrdup(list[i].device);
        e->flags = list[i].flags;
        e->remote_host = _PuiStrdup(list[i].remote_host);
        e->remote_printer = _PuiStrdup(list[i].remote_printer);
        e->network_type = NULL;
    }
    /* Gives each printer its starting options. A missing name or a failed lookup yields an empty
       string, so settings[i].options is not NULL after loading. */
    for (int i = 0; i < count; i++) {
        char *text = NULL;
        if (p->printer_list[i].name == NULL ||
            SLSysVGetPrinterOptions(p->printer_list[i].name, &text) < 0)
            text = NULL;
        p->settings[i].options = XtNewString(text != NULL ? text : "");
        p->settings[i].changed = False;
    }

    XmFontList fonts = NULL;
    XtVaGetValues(p->printer_list_w, XmNfontList, &fonts, NULL);
    int col = _PuiDefaultColumn(spaceWidth(fonts, "printerCharset"),
                                spaceWidth(fonts, "defPrinterCharset"));
    XmString *items = (XmString *)XtCalloc((Cardinal)count, sizeof *items);
    for (int i = 0; i < count; i++) {
        SLPrinterEntry *e = &p->printer_list[i];
        Boolean def = (e->flags & SL_PRINTER_DEFAULT) != 0;
        /* Only a default printer is drawn in the other font, so only its line needs the converted
           column. */
        char *text = _PuiItemText(e, def ? col : ORDINARY_COLUMN);
        items[i] = XmStringCreate(text != NULL ? text : "",
                                  def ? "defPrinterCharset" : "printerCharset");
        free(text);
        /* If several entries carry the default flag, each is shown in the default font, but the
           first one supplies def_printer. */
        if (def && p->def_printer == NULL)
            p->def_printer = _PuiStrdup(e->name);
    }
    XtVaSetValues(p->printer_list_w, XmNitems, items, XmNitemCount, count, NULL);
    /* The list widget keeps its own copies of the items, so these can go. */
    for (int i = 0; i < count; i++)
        XmStringFree(items[i]);
    XtFree((char *)items);
    return 0;
}

/* Returns the zero-based index of the first printer whose name matches exactly, case included, or
   -1 if there is none. A NULL name finds nothing, so callers can pass an unset name. */
int _PuiFindPrinter(Widget box, const char *name)
{
    PuiPrintBoxPart *p = PB(box);
    for (int i = 0; name != NULL && i < p->num_printers; i++)
        if (p->printer_list[i].name != NULL && strcmp(p->printer_list[i].name, name) == 0)
            return i;
    return -1;
}

/* Picks the first choice that exists: the current printer, the one named in p->printer, the
   default printer, then the first in the list. */
void _PuiSelectInitialPrinter(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    if (p->num_printers <= 0)
        return;
    int pick = p->current;
    if (pick < 0)
        pick = _PuiFindPrinter(box, p->printer);
    if (pick < 0)
        pick = _PuiFindPrinter(box, p->def_printer);
    if (pick < 0)
        pick = 0;
    /* List positions count from 1. Passing True makes the list call its selection callback, so
       printerSelectCB sets up the options and panel just as for a click by the user. */
    XmListSelectPos(p->printer_list_w, pick + 1, True);
    XmListSetBottomPos(p->printer_list_w, pick + 1);
}

/* Passes a panel's error on to the box's own callbacks. Fields other than the reason and the error
   code are zero. */
static void panelErrorCB(PuiOptionPanel *panel, XtPointer client, PuiOptionPanelCallbackStruct *cbs)
{
    (void)panel;
    PuiPrintBoxCallbackStruct out;
    memset(&out, 0, sizeof out);
    out.reason = PuiCR_OPTION_ERROR;
    out.error_code = cbs->error_code;
    _PuiCallCallbacks((Widget)client, PuiNoptionErrorCallback, &out);
}

static void normalCursor(Widget box)
{
    /* An unrealized widget has no window whose cursor could be reset. */
    if (XtIsRealized(box))
        XUndefineCursor(XtDisplay(box), XtWindow(box));
}

/* Ends the busy cursor that _PuiOptionsButtonCB set. */
static void panelWindowCB(PuiOptionPanel *panel, XtPointer client, PuiOptionPanelCallbackStruct *cbs)
{
    (void)panel;
    (void)cbs;
    normalCursor((Widget)client);
}

/* Undoes both things _PuiOptionsButtonCB did to the box: the busy cursor and the changed look of
   the options field. */
static void panelExitCB(PuiOptionPanel *panel, XtPointer client, PuiOptionPanelCallbackStruct *cbs)
{
    (void)panel;
    (void)cbs;
    Widget box = (Widget)client;
    normalCursor(box);
    _PuiFieldLook(box, PB(box)->spec_text, True);
}

/* Takes over the options chosen in the panel as the box's current ones and shows them. The entry
   in p->settings is not changed here. */
static void panelOptionsCB(PuiOptionPanel *panel, XtPointer client, PuiOptionPanelCallbackStruct *cbs)
{
    (void)panel;
    Widget box = (Widget)client;
    PuiPrintBoxPart *p = PB(box);
    normalCursor(box);
    XtFree(p->printer_options);
    p->printer_options = _PuiStrdup(cbs->options);
    _PuiShowPrinterOptions(box, p->printer_options);
}

/* Switches the box to the picked printer: it stores the options of the old one, loads those of the
   new one, brings the panel and its button up to date, and finally calls the application's
   callback, which thus sees the finished state. */
static void printerSelectCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    Widget box = (Widget)client;
    PuiPrintBoxPart *p = PB(box);
    XmListCallbackStruct *lcs = (XmListCallbackStruct *)call;
    if (p->num_printers <= 0 || lcs == NULL || lcs->item_position < 1 ||
        lcs->item_position > p->num_printers)
        return;
    int pos = lcs->item_position;
    if (p->current >= 0) {
        /* Has to happen before p->current changes, while the box still shows the old printer's
           options. */
        _PuiStoreSetting(box, p->current);
        if (p->show_options_button && p->panels != NULL && p->panels[p->current] != NULL &&
            pos != p->current + 1)
            _PuiOptionPanelKill(p->panels[p->current], True);
    }
    p->current = pos - 1;
    XtFree(p->printer_options);
    p->printer_options = _PuiStrdup(p->settings[p->current].options);
    _PuiShowPrinterOptions(box, p->printer_options);

    if (p->show_options_button && p->panels != NULL) {
        const char *name = p->printer_list[p->current].name;
        /* Asked at each selection, so a panel that has ceased to exist since the last one is
           dropped and the button turned off. */
        if (!_PuiOptionPanelExists(name)) {
            _PuiOptionPanelDestroy(p->panels[p->current]);
            p->panels[p->current] = NULL;
            XtSetSensitive(p->options_button, False);
        } else {
            /* Panels are created on first selection and kept in p->panels for later ones. If
               creation fails, the entry stays NULL and the button insensitive. */
            if (p->panels[p->current] == NULL) {
                PuiOptionPanel *panel = _PuiOptionPanelCreate(p->action_form, name, True);
                p->panels[p->current] = panel;
                if (panel != NULL) {
                    _PuiOptionPanelSetCallback(panel, PUI_PANEL_ERROR, panelErrorCB, (XtPointer)box);
                    _PuiOptionPanelSetCallback(panel, PUI_PANEL_WINDOW, panelWindowCB, (XtPointer)box);
                    _PuiOptionPanelSetCallback(panel, PUI_PANEL_EXIT, panelExitCB, (XtPointer)box);
                    _PuiOptionPanelSetCallback(panel, PUI_PANEL_OPTIONS, panelOptionsCB, (XtPointer)box);
                }
            }
            XtSetSensitive(p->options_button, p->panels[p->current] != NULL);
        }
        XFlush(XtDisplay(box));
    }

    PuiPrintBoxCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = lcs->reason == XmCR_DEFAULT_ACTION ? PuiCR_PRINTER_ACTION : PuiCR_PRINTER_SELECT;
    /* This points into printer_list and is not a copy, so it is valid only until the printers are
       loaded again. */
    cbs.printer_name = p->printer_list[p->current].name;
    cbs.item_position = pos;
    _PuiCallCallbacks(box, cbs.reason == PuiCR_PRINTER_ACTION ? PuiNprinterActionCallback
                                                              : PuiNprinterSelectCallback,
                      &cbs);
}

/* Starts the panel of the current printer. The busy cursor and the changed field look set here are
   taken back by the panel callbacks, not at the end of this function. */
void _PuiOptionsButtonCB(Widget w, XtPointer client, XtPointer call)
{
    (void)w;
    (void)call;
    Widget box = (Widget)client;
    PuiPrintBoxPart *p = PB(box);
    if (p->panels == NULL || p->current < 0 || p->panels[p->current] == NULL)
        return;
    if (XtIsRealized(box)) {
        XDefineCursor(XtDisplay(box), XtWindow(box), p->busy_cursor);
        /* Sends the cursor change to the server now, before the panel is started. */
        XFlush(XtDisplay(box));
    }
    _PuiFieldLook(box, p->spec_text, False);
    PuiOptionPanelInfo info;
    memset(&info, 0, sizeof info);
    info.user = p->user;
    info.files = XmTextFieldGetString(p->file_text);
    info.options = XmTextFieldGetString(p->spec_text);
    _PuiOptionPanelExec(p->panels[p->current], &info);
    /* Both strings were allocated by the text fields and belong to this function. They are gone
       once the panel call has returned, so info is good only during that call. */
    XtFree(info.files);
    XtFree(info.options);
}

/* Print is available when there is at least one printer and, for file jobs, when the file field
   holds at least one character that is neither white space nor a control character. A field of
   three blanks keeps it off; " a" turns it on. The field counts for file jobs even when it is not
   shown. */
void _PuiUpdatePrintSensitivity(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    /* The file field's callback is installed separately from the creation of the button, so the
       button may not exist yet. */
    if (p->print_button == NULL)
        return;
    Boolean sensitive = p->num_printers > 0;
    if (sensitive && p->job_type == PuiJOB_FILE) {
        char *text = XmTextFieldGetString(p->file_text);
        sensitive = False;
        for (const char *c = text; c != NULL && *c != '\0'; c++)
            if (!isspace((unsigned char)*c) && !iscntrl((unsigned char)*c))
                sensitive = True;
        XtFree(text);
    }
    XtSetSensitive(p->print_button, sensitive);
}

/* ---- layout ---- */

static Boolean shown(Widget w)
{
    return w != NULL && XtIsManaged(w);
}

/* Hides or shows a child without unmanaging it, so the set of managed children stays as it is.
   Before realization there is no window to act on. */
static void mapWindow(Widget w, Boolean map)
{
    if (w == NULL || !XtIsRealized(w))
        return;
    if (map)
        XMapWindow(XtDisplay(w), XtWindow(w));
    else
        XUnmapWindow(XtDisplay(w), XtWindow(w));
}

/* Places the children from both ends: the action form and separator at the bottom, the work area
   at the top, and the printer and option forms in the height r that remains. In a box of 400 by
   500 with margins of 10, a 40 high action form sits at y 450 and leaves r = 430; a 2 high
   separator goes to 438 and leaves 418. */
void _PuiLayout(Widget box)
{
    PuiPrintBoxPart *p = PB(box);
    XmBulletinBoardPart *bb = &((PuiPrintBoxWidget)box)->bulletin_board;
    int W = box->core.width, H = box->core.height;
    int mw = bb->margin_width, mh = bb->margin_height;
    int iw = W - 2 * mw, ih = H - 2 * mh;
    /* X refuses windows of zero width, so a very narrow box still gives its children one pixel. */
    if (iw < 1)
        iw = 1;

    int a = p->action_form->core.height;
    int ay = ih - a + mh;
    XtConfigureWidget(p->action_form, (Position)mw, (Position)ay, (Dimension)iw, (Dimension)a,
                      p->action_form->core.border_width);
    int r = ih - a - mh;
    if (shown(p->separator)) {
        int s = p->separator->core.height;
        XtConfigureWidget(p->separator, 0, (Position)(ay - s - mh), (Dimension)(W > 0 ? W : 1),
                          (Dimension)s, p->separator->core.border_width);
        r -= s + mh;
    }
    int y = mh;
    if (shown(p->work_area)) {
        int h = p->work_area->core.height;
        /* If the work area is higher than the space left, it is moved up so that its bottom edge
           stays clear of the buttons and its top is cut off. With h 100, r 60 and y 10 it starts
           at -30 and ends at 70. */
        int wy = r < h ? y - (h - r) : y;
        XtConfigureWidget(p->work_area, (Position)mw, (Position)wy, (Dimension)iw,
                          (Dimension)(h > 0 ? h : 1), p->work_area->core.border_width);
        y += h + mh;
        r -= h + mh;
    }
    /* No height is left for the lists, so their windows are hidden; a later layout with enough
       room maps them again. */
    if (r < 1) {
        mapWindow(p->printer_file_form, False);
        if (p->show_options)
            mapWindow(p->option_form, False);
        return;
    }
    mapWindow(p->printer_file_form, True);
    if (!p->show_options) {
        XtConfigureWidget(p->printer_file_form, (Position)mw, (Position)y, (Dimension)iw,
                          (Dimension)r, p->printer_file_form->core.border_width);
        return;
    }
    /* With options shown, the printer form keeps its width and the option form takes the rest. For
       iw 380, f 200 and mw 10 the option form gets 170 and starts at x 220. */
    int f = p->printer_file_form->core.width;
    XtConfigureWidget(p->printer_file_form, (Position)mw, (Position)y, (Dimension)f, (Dimension)r,
                      p->printer_file_form->core.border_width);
    int o = iw - (f + mw);
    if (o < 1) {
        mapWindow(p->option_form, False);
    } else {
        mapWindow(p->option_form, True);
        XtConfigureWidget(p->option_form, (Position)(mw + f + mw), (Position)y, (Dimension)o,
                          (Dimension)r, p->option_form->core.border_width);
    }
}

/* Adds up the size the box needs from the children's present sizes, without querying them. It
   mirrors _PuiLayout: with margins of 10, a form 308 high, a work area of 100, a separator of 2
   and an action form of 40 give a height of 500. Change the two together. */
void _PuiPreferredSize(Widget box, Dimension *wp, Dimension *hp)
{
    PuiPrintBoxPart *p = PB(box);
    XmBulletinBoardPart *bb = &((PuiPrintBoxWidget)box)->bulletin_board;
    int mw = bb->margin_width, mh = bb->margin_height;
    int w = 0;
    if (shown(p->work_area))
        w = p->work_area->core.width;
    int f = p->printer_file_form->core.width;
    if (p->show_options)
        f += p->option_form->core.width + mw;
    if (f > w)
        w = f;
    if (p->action_form->core.width > w)
        w = p->action_form->core.width;
    int h = 2 * mh;
    if (shown(p->work_area))
        h += p->work_area->core.height + mh;
    /* Side by side the two forms share one height in _PuiLayout, and here the option form's height
       stands for both. */
    h += p->show_options ? p->option_form->core.height : p->printer_file_form->core.height;
    h += p->action_form->core.height + mh;
    if (shown(p->separator))
        h += p->separator->core.height + mh;
    *wp = (Dimension)(2 * mw + w);
    *hp = (Dimension)h;
}

void _PuiResize(Widget w)
{
    (*xmBulletinBoardClassRec.core_class.resize)(w);
    /* Comes after the superclass's resize, so the positions set here are the ones that remain. */
    _PuiLayout(w);
}

/* Adjusts the box after children were managed or unmanaged. Until the box is realized it also
   widens the forms to suit their contents; after that their sizes are left alone and only the
   total is worked out again. */
void _PuiChangeManaged(Widget w)
{
    PuiPrintBoxPart *p = PB(w);
    /* Completes the centring begun in _PuiBuildActionArea: a row 200 wide gets an offset of -100
       from the middle of the form. */
    if (p->button_placement == PuiBUTTONS_CENTER)
        XtVaSetValues(p->action_row, XmNleftOffset, -(int)(p->action_row->core.width / 2), NULL);
    if (!XtIsRealized(w)) {
        if (p->load_error != 0) {
            int code = p->load_error;
            /* Cleared before reporting, so the error is reported once even if the report leads
               back here. */
            p->load_error = 0;
            _PuiReportError(w, code);
        }
        Widget sw = XtParent(p->printer_list_w);
        Widget vsb = NULL;
        Dimension spacing = 0;
        XtVaGetValues(sw, XmNverticalScrollBar, &vsb, XmNspacing, &spacing, NULL);
        /* The width at which the list, its scroll bar and the gap between them fit side by side.
           The form is only ever widened to it here, not narrowed. */
        int need = p->printer_list_w->core.width + (vsb != NULL ? vsb->core.width : 0) + spacing;
        if ((int)p->printer_file_form->core.width < need)
            XtVaSetValues(p->printer_file_form, XmNwidth, (Dimension)need, NULL);
        if (p->show_options) {
            Widget clip = NULL, ovsb = NULL;
            Dimension ospacing = 0;
            XtVaGetValues(p->option_sw, XmNclipWindow, &clip, XmNverticalScrollBar, &ovsb,
                          XmNspacing, &ospacing, NULL);
            int v = (ovsb != NULL ? ovsb->core.width : 0) + ospacing;
            int cw = clip != NULL ? clip->core.width : 0, ch = clip != NULL ? clip->core.height : 0;
            /* The amount by which the row exceeds the visible area, less v for the scroll bar and
               spacing. A row of 180, a clip of 100 and v of 20 give 60. Negative results become 0,
               so the form does not shrink. */
            int dw = (int)p->option_row->core.width - cw - v;
            int dh = (int)p->option_row->core.height - ch - v;
            if (dw < 0)
                dw = 0;
            if (dh < 0)
                dh = 0;
            int want = p->option_sw->core.width + dw;
            Dimension fw = p->option_form->core.width > want ? p->option_form->core.width
                                                              : (Dimension)want;
            XtVaSetValues(p->option_form, XmNwidth, fw, XmNheight,
                          (Dimension)(p->option_form->core.height + dh), NULL);
        }
        if (p->button_placement == PuiBUTTONS_CENTER)
            XtVaSetValues(p->action_form, XmNwidth, p->action_row->core.width, NULL);
    }
    Dimension pw, ph;
    _PuiPreferredSize(w, &pw, &ph);
    /* The answer can be ignored, because _PuiLayout works from the size the box really has,
       whether or not the parent granted the request. */
    if (pw != w->core.width || ph != w->core.height)
        (void)XtMakeResizeRequest(w, pw, ph, NULL, NULL);
    _PuiLayout(w);
}

/* Grants each request. The new values are written into the child first, so that _PuiPreferredSize
   counts them; then the box asks its parent for the new total and lays everything out again.
   Queries, and requests that touch no geometry, are answered with yes and change nothing. */
XtGeometryResult _PuiGeometryManager(Widget child, XtWidgetGeometry *req, XtWidgetGeometry *reply)
{
    (void)reply;
    if ((req->request_mode & XtCWQueryOnly) ||
        !(req->request_mode & (CWX | CWY | CWWidth | CWHeight | CWBorderWidth)))
        return XtGeometryYes;
    if (req->request_mode & CWX)
        child->core.x = req->x;
    if (req->request_mode & CWY)
        child->core.y = req->y;
    if (req->request_mode & CWWidth)
        child->core.width = req->width;
    if (req->request_mode & CWHeight)
        child->core.height = req->height;
    if (req->request_mode & CWBorderWidth)
        child->core.border_width = req->border_width;
    Widget box = XtParent(child);
    Dimension pw, ph;
    _PuiPreferredSize(box, &pw, &ph);
    if (pw != box->core.width || ph != box->core.height)
        (void)XtMakeResizeRequest(box, pw, ph, NULL, NULL);
    /* The layout may override what was just granted: it sets the position of the children it
       places and most widths itself, but takes the heights of the action form, separator and work
       area from them. */
    _PuiLayout(box);
    return XtGeometryYes;
}

/* Accepts any proposed size of at least 5 by 5 and offers 5 for a smaller dimension. A proposal of
   3 by 100 is answered with XtGeometryAlmost and a width of 5, the height being left out of the
   reply. */
XtGeometryResult _PuiQueryGeometry(Widget w, XtWidgetGeometry *req, XtWidgetGeometry *reply)
{
    (void)w;
    XtGeometryResult result = XtGeometryYes;
    reply->request_mode = 0;
    if ((req->request_mode & CWWidth) && req->width < 5) {
        reply->request_mode |= CWWidth;
        reply->width = 5;
        result = XtGeometryAlmost;
    }
    if ((req->request_mode & CWHeight) && req->height < 5) {
        reply->request_mode |= CWHeight;
        reply->height = 5;
        result = XtGeometryAlmost;
    }
    return result;
}

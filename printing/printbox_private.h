/*
 * Inside the print dialog: the instance and class records of PuiPrintBox,
 * the modules the box is built from (layout and printer list, option rows
 * and saved settings, option panels, file-name field and the root-window
 * widget) and the helpers they share.  Not for users of the box.
 */
#ifndef PRINTING_PRINTBOX_PRIVATE_H
#define PRINTING_PRINTBOX_PRIVATE_H

#include <X11/Xutil.h>
#include <Xm/BulletinBP.h>

#include "printing/printbox.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PuiOptionPanel PuiOptionPanel;

/* One printer's remembered printer-specific options. */
typedef struct PuiPrinterSetting {
    unsigned char changed;
    char *options; /* never null */
} PuiPrinterSetting;

typedef struct {
    /* resources */
    char *printer;
    int job_type;
    char *filename;
    int fd;
    XtPointer buffer;
    int buffer_size;
    int printing_policy;
    SLPrinterEntry *printer_list;
    int num_printers;
    char *def_printer;
    Boolean show_filename, show_options, show_num_copies, show_banner_title, show_completion,
        show_handling, show_printer_options, show_options_button, show_save_button;
    int button_placement;
    int button_spacing;
    int list_visible_item_count;
    XFontStruct *printer_font;
    XFontStruct *default_printer_font;
    Cursor busy_cursor;
    Pixel insensitive_foreground, insensitive_background;
    Boolean filename_sensitive, num_copies_sensitive, printer_options_sensitive;
    int num_copies;
    Boolean copy, mail, message;
    char *job_title;
    char *printer_options;
    XmString labels[29]; /* in the order of _PuiLabelTable */
    XtCallbackList print_cb, user1_cb, user2_cb, user3_cb, user4_cb, cancel_cb, help_cb,
        job_info_cb, printer_select_cb, error_cb, printer_action_cb, save_cb, option_error_cb;

    /* children */
    Widget work_area, printer_file_form, option_form, separator, action_form;
    Widget print_button, user1_button, user2_button, user3_button, user4_button,
        options_button, save_button, cancel_button, help_button;
    Widget filename_label, printer_label, option_label, num_copies_label, job_title_label,
        completion_label, handling_label, printer_spec_label;
    Widget file_text, printer_list_w, action_row, option_row, option_sw;
    Widget save_dialog, save_list, save_message;

    /* state */
    int current;               /* index of the current printer, -1 for none */
    Boolean creating;          /* set while initialize builds its children */
    Pixel edit_fg, edit_bg, edit_ts, edit_bs, insens_ts, insens_bs;
    char *user;                /* the box's user name */
    PuiPrinterSetting *settings;
    int load_error;            /* SLerrno of loading the printers, 0 for none */
    PuiOptionPanel **panels;   /* one per printer, or null */
    char *gv_printer;          /* what GetValues of "printer" returned last */
    XFontStruct *own_fonts[2]; /* fonts the box loaded itself, freed with it */

    /* submission values */
    int sub_copies, sub_copy, sub_mail;
    char *sub_title;
    char *sub_options;

    /* option-row widgets */
    Widget copies_text, banner_default, banner_custom, banner_radio, banner_text, mail_toggle,
        message_toggle, link_toggle, copy_toggle, spec_text;
    Widget copies_row, banner_row, completion_row, handling_row, spec_row;
} PuiPrintBoxPart;

typedef struct PuiPrintBoxRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    XmManagerPart manager;
    XmBulletinBoardPart bulletin_board;
    PuiPrintBoxPart print_box;
} PuiPrintBoxRec, *PuiPrintBoxWidget;

typedef struct {
    XtPointer extension;
} PuiPrintBoxClassPart;

typedef struct PuiPrintBoxClassRec {
    CoreClassPart core_class;
    CompositeClassPart composite_class;
    ConstraintClassPart constraint_class;
    XmManagerClassPart manager_class;
    XmBulletinBoardClassPart bulletin_board_class;
    PuiPrintBoxClassPart print_box_class;
} PuiPrintBoxClassRec;

extern PuiPrintBoxClassRec puiPrintBoxClassRec;

#define PB(w) (&((PuiPrintBoxWidget)(w))->print_box)

/* ---- shared helpers (print_box.c) ---- */
/* Warning n of the message catalog through Xt's warning handler. */
void _PuiWarning(Widget w, int n, const char *text);
/* Calls a callback list of the box with a zeroed record of that reason. */
void _PuiCallCallbacks(Widget box, const char *list, PuiPrintBoxCallbackStruct *cbs);
void _PuiReportError(Widget box, int code);
/* Applies the editable or insensitive look to a text field. */
void _PuiFieldLook(Widget box, Widget field, Boolean editable);
char *_PuiStrdup(const char *text); /* XtMalloc'd; null for null */

/* ---- layout and printer list (print_layout.c) ---- */
void _PuiBuildPrinterFileForm(Widget box);
void _PuiBuildOptionArea(Widget box);
void _PuiBuildActionArea(Widget box);
int _PuiLoadPrinters(Widget box);
void _PuiFreePrinters(Widget box);
void _PuiSelectInitialPrinter(Widget box);
int _PuiFindPrinter(Widget box, const char *name);
void _PuiUpdatePrintSensitivity(Widget box);
void _PuiLayout(Widget box);
void _PuiPreferredSize(Widget box, Dimension *w, Dimension *h);
/* Description column of the default printer for space widths w1 (ordinary
 * printers' font) and w2 (the default printer's font): round(18 w1 / w2),
 * kept within 15..983 so that name and description fit the item text. */
int _PuiDefaultColumn(int w1, int w2);
/* The list item text of one printer at description column col (malloc'd). */
char *_PuiItemText(const SLPrinterEntry *e, int col);

XtGeometryResult _PuiGeometryManager(Widget child, XtWidgetGeometry *req, XtWidgetGeometry *reply);
XtGeometryResult _PuiQueryGeometry(Widget w, XtWidgetGeometry *req, XtWidgetGeometry *reply);
void _PuiChangeManaged(Widget w);
void _PuiResize(Widget w);

/* ---- option rows and saved settings (option_rows.c) ---- */
typedef struct PuiOptionRow {
    void (*create)(Widget box, Widget parent);
    void (*set)(Widget box);
    void (*get)(Widget box);
} PuiOptionRow;
extern const PuiOptionRow _PuiOptionRows[];
extern const int _PuiNumOptionRows;
enum { PUI_ROW_COPIES, PUI_ROW_BANNER, PUI_ROW_COMPLETION, PUI_ROW_HANDLING, PUI_ROW_SPEC };
void _PuiLoadSpoolerSettings(Widget box);
void _PuiStoreSetting(Widget box, int index);
void _PuiShowPrinterOptions(Widget box, const char *text);
void _PuiBuildSaveDialog(Widget box);
void _PuiOpenSaveDialog(Widget box, XEvent *event);
/* GetValues exports of the row resources. */
int _PuiExportCopies(Widget box);
char *_PuiExportJobTitle(Widget box);
void _PuiAppendOption(char **options, const char *word);
/* Verify callback of the copies field: digits only, and the number fits an int. */
void _PuiCopiesVerifyCB(Widget w, XtPointer client, XtPointer call);

/* ---- option panels (option_panel.c) ---- */
typedef struct PuiOptionPanelInfo {
    char *user;
    char *files;
    char *options;
    char **extra;
    int num_extra;
} PuiOptionPanelInfo;

typedef struct PuiOptionPanelCallbackStruct {
    int reason;
    int error_code;
    Window window;
    char *options;
} PuiOptionPanelCallbackStruct;

typedef void (*PuiOptionPanelProc)(PuiOptionPanel *panel, XtPointer client,
                                   PuiOptionPanelCallbackStruct *cbs);

#define PUI_PANEL_ERROR 0   /* reason 1 */
#define PUI_PANEL_WINDOW 1  /* reason 2 */
#define PUI_PANEL_EXIT 2    /* reason 4 */
#define PUI_PANEL_OPTIONS 3 /* reason 3 */

struct PuiOptionPanel {
    char *printer;
    char *program;
    Widget parent;
    Screen *screen; /* the parent's */
    pid_t pid;
    int fd;        /* read end of the panel's output, -1 */
    int pty;       /* master side of its terminal, -1 */
    XtInputId input;
    Window window;
    Widget shell;
    unsigned char waiting;
    unsigned char follow_iconify;
    XSizeHints size_hints;
    XWMHints wm_hints;
    PuiOptionPanelProc procs[4];
    XtPointer clients[4];
    int pidfd;     /* the panel process, -1 when the system has none */
};

/* A printer name that may become part of a panel's path and search path. */
Boolean _PuiPanelNameOk(const char *printer);
/* The panel program's path (malloc'd), null for a refused name. */
char *_PuiOptionPanelPath(const char *printer);
Boolean _PuiOptionPanelExists(const char *printer);
PuiOptionPanel *_PuiOptionPanelCreate(Widget parent, const char *printer, Boolean follow_iconify);
void _PuiOptionPanelSetCallback(PuiOptionPanel *panel, int slot, PuiOptionPanelProc proc,
                                XtPointer client);
void _PuiOptionPanelExec(PuiOptionPanel *panel, const PuiOptionPanelInfo *info);
Boolean _PuiOptionPanelAlive(PuiOptionPanel *panel);
void _PuiOptionPanelKill(PuiOptionPanel *panel, Boolean notify);
void _PuiOptionPanelDestroy(PuiOptionPanel *panel);

/* ---- file-name field and root window (file_field.c, root_win.c) ---- */
extern const char _PuiRefusedCharacters[];
void _PuiCharacterVerifyCB(Widget w, XtPointer client, XtPointer call);
/* path with a leading "~" or "~user" expanded (malloc'd); "" for null. */
char *_PuiExpandTilde(const char *path);
/* The words of text, each tilde-expanded, joined by single blanks (XtMalloc'd,
 * freed with XtFree); null when there is no word.  text is cut in place. */
char *_PuiExpandFilenames(char *text);

#define PuiNwindow ((char *)"window")
#define PuiCWindow "Window"
extern WidgetClass puiRootWinWidgetClass;
Widget _PuiCreateRootWin(Widget parent, String name, ArgList args, Cardinal n);

#ifdef __cplusplus
}
#endif

#endif

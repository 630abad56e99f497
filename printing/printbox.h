/*
 * The print dialog widget PuiPrintBox.
 *
 * A Motif manager (a bulletin board underneath) in which the user picks a
 * printer, names the files to print (or prints what the application hands
 * over), sets copies, banner title, completion notices, spool-file handling
 * and printer-specific options, opens a printer's own option panel, saves
 * these settings, and presses Print.  With the widget printing policy the box
 * submits the job itself through the print-spooler library (System V
 * spooler) and reports the result through "jobInfoCallback" or
 * "errorCallback"; with the application printing policy it only calls
 * "printCallback".
 *
 * The printers are read once, at creation.  Refused SetValues and bad child
 * tokens give warnings through Xt's warning handler (texts of the message
 * catalog "uxxelqprt"); a second work-area child is an error through Xt's
 * error handler.  Everything runs on the application's event-loop thread;
 * spooler commands are waited for, option panels run as separate processes.
 *
 * Strings returned by GetValues of "filename", "jobTitle" and
 * "printerOptions" are new heap copies that the caller frees with XtFree;
 * "printer" returns the box's own copy.  Label resources return new XmStrings.
 *
 * Files and places (below the spooler library's spool root, see
 * printing/spool/spool.h): option panels "/var/spool/lp/gui_interface/ELF/
 * <printer>.gui", their resource files "/var/spool/lp/app-defaults/<printer>/".
 */
#ifndef PRINTING_PRINTBOX_H
#define PRINTING_PRINTBOX_H

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include "printing/spool/spool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Job types ("jobType"). */
#define PuiJOB_FILE 1   /* files named in the file-name field */
#define PuiJOB_FD 2     /* read from the descriptor "fd" */
#define PuiJOB_BUFFER 3 /* "bufferSize" bytes at "buffer" */

/* Printing policies ("printingPolicy"). */
#define PuiWIDGET_PRINTING 1      /* Print submits the job after "printCallback" */
#define PuiAPPLICATION_PRINTING 2 /* Print only calls "printCallback" */

/* Button placements ("buttonPlacement"). */
#define PuiBUTTONS_LEFT 1
#define PuiBUTTONS_RIGHT 2
#define PuiBUTTONS_CENTER 3

/* Child tokens of PuiPrintBoxGetChild. */
#define PuiCHILD_PRINT_BUTTON 1
#define PuiCHILD_USER1_BUTTON 2
#define PuiCHILD_USER2_BUTTON 3
#define PuiCHILD_CANCEL_BUTTON 4
#define PuiCHILD_HELP_BUTTON 5
#define PuiCHILD_WORK_AREA 6
#define PuiCHILD_SEPARATOR 7
#define PuiCHILD_USER3_BUTTON 8
#define PuiCHILD_USER4_BUTTON 9
#define PuiCHILD_SAVE_BUTTON 10
#define PuiCHILD_OPTIONS_BUTTON 11

/* Callback reasons. */
#define PuiCR_PRINT 1
#define PuiCR_USER1 2
#define PuiCR_USER2 3
#define PuiCR_CANCEL 4
#define PuiCR_HELP 5
#define PuiCR_JOB_INFO 6
#define PuiCR_PRINTER_SELECT 7
#define PuiCR_ERROR 8
#define PuiCR_PRINTER_ACTION 9
#define PuiCR_USER3 10
#define PuiCR_USER4 11
#define PuiCR_SAVE 12
#define PuiCR_OPTION_ERROR 13

/* Callback data; fields a reason does not fill are zero. */
typedef struct PuiPrintBoxCallbackStruct {
    int reason;
    XEvent *event;        /* button reasons and PuiCR_SAVE */
    SLJobInfo *job_info;  /* PuiCR_JOB_INFO: owned by the spooler library */
    char *printer_name;   /* PuiCR_PRINTER_SELECT, PuiCR_PRINTER_ACTION: owned by the box */
    int item_position;    /* the same two: list position from 1 */
    int error_code;       /* PuiCR_ERROR: SLerrno; PuiCR_OPTION_ERROR: errno of the panel */
} PuiPrintBoxCallbackStruct;

/* Resource names. */
#define PuiNprinter ((char *)"printer")
#define PuiNjobType ((char *)"jobType")
#define PuiNfilename ((char *)"filename")
#define PuiNfd ((char *)"fd")
#define PuiNbuffer ((char *)"buffer")
#define PuiNbufferSize ((char *)"bufferSize")
#define PuiNprintingPolicy ((char *)"printingPolicy")
#define PuiNprinterList ((char *)"printerList")
#define PuiNnumPrinters ((char *)"numPrinters")
#define PuiNdefPrinter ((char *)"defPrinter")
#define PuiNshowFilename ((char *)"showFilename")
#define PuiNshowOptions ((char *)"showOptions")
#define PuiNshowNumCopies ((char *)"showNumCopies")
#define PuiNshowBannerTitle ((char *)"showBannerTitle")
#define PuiNshowCompletion ((char *)"showCompletion")
#define PuiNshowHandling ((char *)"showHandling")
#define PuiNshowPrinterOptions ((char *)"showPrinterOptions")
#define PuiNshowOptionsButton ((char *)"showOptionsButton")
#define PuiNshowSaveButton ((char *)"showSaveButton")
#define PuiNbuttonPlacement ((char *)"buttonPlacement")
#define PuiNbuttonSpacing ((char *)"buttonSpacing")
#define PuiNlistVisibleItemCount ((char *)"listVisibleItemCount")
#define PuiNprinterFont ((char *)"printerFont")
#define PuiNdefaultPrinterFont ((char *)"defaultPrinterFont")
#define PuiNbusyCursor ((char *)"busyCursor")
#define PuiNinsensitiveForeground ((char *)"insensitiveForeground")
#define PuiNinsensitiveBackground ((char *)"insensitiveBackground")
#define PuiNfilenameSensitive ((char *)"filenameSensitive")
#define PuiNnumCopiesSensitive ((char *)"numCopiesSensitive")
#define PuiNprinterOptionsSensitive ((char *)"printerOptionsSensitive")
#define PuiNnumCopies ((char *)"numCopies")
#define PuiNcopy ((char *)"copy")
#define PuiNmail ((char *)"mail")
#define PuiNmessage ((char *)"message")
#define PuiNjobTitle ((char *)"jobTitle")
#define PuiNprinterOptions ((char *)"printerOptions")

#define PuiNprintLabelString ((char *)"printLabelString")
#define PuiNuser1LabelString ((char *)"user1LabelString")
#define PuiNuser2LabelString ((char *)"user2LabelString")
#define PuiNuser3LabelString ((char *)"user3LabelString")
#define PuiNuser4LabelString ((char *)"user4LabelString")
#define PuiNoptionsbLabelString ((char *)"optionsbLabelString")
#define PuiNsaveLabelString ((char *)"saveLabelString")
#define PuiNcancelLabelString ((char *)"cancelLabelString")
#define PuiNhelpLabelString ((char *)"helpLabelString")
#define PuiNfilenameLabelString ((char *)"filenameLabelString")
#define PuiNprinterLabelString ((char *)"printerLabelString")
#define PuiNoptionLabelString ((char *)"optionLabelString")
#define PuiNnumCopiesLabelString ((char *)"numCopiesLabelString")
#define PuiNjobTitleLabelString ((char *)"jobTitleLabelString")
#define PuiNjobDefTitleLabelString ((char *)"jobDefTitleLabelString")
#define PuiNjobSpecTitleLabelString ((char *)"jobSpecTitleLabelString")
#define PuiNcompletionLabelString ((char *)"completionLabelString")
#define PuiNmailLabelString ((char *)"mailLabelString")
#define PuiNmessageLabelString ((char *)"messageLabelString")
#define PuiNhandlingLabelString ((char *)"handlingLabelString")
#define PuiNcopyJobLabelString ((char *)"copyJobLabelString")
#define PuiNlinkJobLabelString ((char *)"linkJobLabelString")
#define PuiNprinterSpecLabelString ((char *)"printerSpecLabelString")
#define PuiNsaveDlgTitleLabelString ((char *)"saveDlgTitleLabelString")
#define PuiNsaveDlgSaveLabelString ((char *)"saveDlgSaveLabelString")
#define PuiNsaveDlgUserLabelString ((char *)"saveDlgUserLabelString")
#define PuiNsaveDlgAllLabelString ((char *)"saveDlgAllLabelString")
#define PuiNsaveDlgCancelLabelString ((char *)"saveDlgCancelLabelString")
#define PuiNsaveDlgMsgLabelString ((char *)"saveDlgMsgLabelString")

#define PuiNprintCallback ((char *)"printCallback")
#define PuiNuser1Callback ((char *)"user1Callback")
#define PuiNuser2Callback ((char *)"user2Callback")
#define PuiNuser3Callback ((char *)"user3Callback")
#define PuiNuser4Callback ((char *)"user4Callback")
#define PuiNcancelCallback ((char *)"cancelCallback")
#define PuiNhelpCallback ((char *)"helpCallback")
#define PuiNjobInfoCallback ((char *)"jobInfoCallback")
#define PuiNprinterSelectCallback ((char *)"printerSelectCallback")
#define PuiNerrorCallback ((char *)"errorCallback")
#define PuiNprinterActionCallback ((char *)"printerActionCallback")
#define PuiNsaveCallback ((char *)"saveCallback")
#define PuiNoptionErrorCallback ((char *)"optionErrorCallback")

/* Representation types of the two converters. */
#define PuiRPrintingPolicy ((char *)"PrintingPolicy")
#define PuiRButtonPlacement ((char *)"ButtonPlacement")

extern WidgetClass puiPrintBoxWidgetClass;

/* An unmanaged print box under parent. */
Widget PuiCreatePrintBox(Widget parent, String name, ArgList args, Cardinal n);

/* A dialog shell "<name>_popup" (the caller's arguments plus
 * allowShellResize) holding an unmanaged print box <name>; destroying the box
 * destroys the shell.  Managing the box pops the dialog up. */
Widget PuiCreatePrintDialog(Widget parent, String name, ArgList args, Cardinal n);

/* The child of a PuiCHILD_* token; another token warns and gives null. */
Widget PuiPrintBoxGetChild(Widget box, int token);

/* Everything pressing Print does, also while the button is insensitive. */
void PuiPrintBoxDoPrint(Widget box);

/* Xt converters from String to "PrintingPolicy" and "ButtonPlacement"
 * (registered by the class): exact texts "PuiWIDGET_PRINTING", ... The result
 * is 4 bytes; a caller's buffer under 4 bytes fails the conversion. */
Boolean PuiCvtStringToPrintingPolicy(Display *dpy, XrmValue *args, Cardinal *num_args,
                                     XrmValue *from, XrmValue *to, XtPointer *data);
Boolean PuiCvtStringToButtonPlacement(Display *dpy, XrmValue *args, Cardinal *num_args,
                                      XrmValue *from, XrmValue *to, XtPointer *data);

#ifdef __cplusplus
}
#endif

#endif

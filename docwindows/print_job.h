// One print of a document or figure window: the print dialog with its work
// area, the temporary file (or the user's command) the engine writes into,
// and the messages at the end.  The help window, the reveal pop-up and the
// figure window each have an OkWindowPrint, which holds the job while its
// dialog is up.
#ifndef DOCWINDOWS_PRINT_JOB_H
#define DOCWINDOWS_PRINT_JOB_H

#include <X11/Intrinsic.h>

#include <cstdio>
#include <string>

struct _BklBook;
struct _BklPrint;
class OkWindowPrint;

class OkPrintJob {
public:
    struct Setup {
        Widget parent;          // the window's widget: parent of the dialog and its messages
        const char* resClass;   // class of the window's message resources
        const char* prefix;     // temporary-file prefix ("kestrin", "revidaz", "Vistrel")
        bool graphicsToggle;    // "prnGrfx" toggle in the work area
        bool pipeForm;          // "Send to Command" form (hidden in a restricted instance anyway)
        bool autoUnmanage;      // the box pops down by itself after Print and Cancel
        bool fileLabel;         // the box's file label reads "tmpFname"
        bool printButtonInsensitive;  // Print and Cancel go insensitive while printing
        const char* helpId;     // help id of the Help button
    };
    // Writes the print output into out: true when the output is complete;
    // false after a failure, with failed() and message() set (or a message
    // already posted).
    using Render = bool (*)(void* owner, OkPrintJob& job, std::FILE* out);

    // A job of holder's (which forgets it when its dialog goes down).
    OkPrintJob(const Setup& setup, Render render, void* owner, OkWindowPrint* holder);
    // Takes the dialog down; removes a temporary file that no print wrote.
    ~OkPrintJob();

    // Makes the temporary file and shows the dialog; false (and a message
    // posted) when the file cannot be made.
    bool open();
    // Takes the dialog down (and has the holder forget the job) when it is
    // up.
    void cancel();
    // Deletes the job once the box's callbacks that are running now are
    // done; null does nothing.
    static void dispose(OkPrintJob* job);

    Widget dialog() const { return dialog_; }
    bool up() const { return up_; }
    bool a4() const;
    bool graphics() const;
    const std::string& fileName() const { return fileName_; }
    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }
    // Marks the print failed with the resource text (window class) used as
    // a format with the file name.
    void fail(const char* resource);
    // Marks it failed and posts the resource by name in the error dialog.
    void failAndPost(const char* resource);
    // Prints element eid of book with the style sheet into out, on the
    // paper the dialog chose, figures too when graphics is set.  False
    // when the sheet is missing ("printStyleErr", posted) or the engine
    // failed ("printErr").
    bool printElement(_BklBook* book, const char* sheet, unsigned long eid, bool graphics, std::FILE* out);
    // A print context of book with the style sheet writing into out, on
    // the paper the dialog chose; null (and "printStyleErr" posted) when
    // the sheet is missing.  The caller destroys it.
    _BklPrint* newPrintContext(_BklBook* book, const char* sheet, std::FILE* out);

private:
    static void printCB(Widget, XtPointer, XtPointer);
    static void destroyedCB(Widget, XtPointer, XtPointer);
    static void deleteProc(XtPointer, XtIntervalId*);
    static void jobInfoCB(Widget, XtPointer, XtPointer);
    static void errorCB(Widget, XtPointer, XtPointer);
    static void cancelCB(Widget, XtPointer, XtPointer);
    static void unmapCB(Widget, XtPointer, XtPointer);
    static void helpCB(Widget, XtPointer, XtPointer);
    static void pipeToggleCB(Widget, XtPointer, XtPointer);
    void print();
    bool printToPipe();
    void postError(const std::string& text);
    std::string format(const char* resource) const;
    void removeFile();

    Setup setup_;
    Render render_;
    void* owner_;
    OkWindowPrint* holder_;
    Widget dialog_ = nullptr;
    Widget graphicsToggle_ = nullptr;
    Widget a4Toggle_ = nullptr;
    Widget pipeToggle_ = nullptr;
    Widget command_ = nullptr;
    bool up_ = false;
    bool failed_ = false;
    bool written_ = false;
    bool printed_ = false;  // Print was pressed
    int fd_ = -1;
    int readFd_ = -1;  // the box's descriptor of the file, when it gets one
    std::string fileName_;
    std::string message_;
};

// The print of a window: its job while the print dialog is up, none when
// it is down.  The window's Print button opens it; closing the window
// cancels it.
class OkWindowPrint {
public:
    OkWindowPrint() = default;
    OkWindowPrint(const OkWindowPrint&) = delete;
    OkWindowPrint& operator=(const OkWindowPrint&) = delete;
    ~OkWindowPrint() { dispose(); }

    // Makes the temporary file and shows a new dialog whose prints render
    // writes (with owner); nothing when a dialog is up already.  When the
    // file cannot be made a message is posted and no dialog is up.
    void open(const OkPrintJob::Setup& setup, OkPrintJob::Render render, void* owner);
    // Takes the dialog down, as its Cancel button does; nothing when none
    // is up.
    void cancel();
    // Forgets the job now; its box goes once the box's callbacks that are
    // running now are done.
    void dispose();

    bool up() const { return job_ != nullptr; }
    // The print dialog while it is up, else null.
    Widget dialog() const { return job_ != nullptr ? job_->dialog() : nullptr; }
    OkPrintJob* job() const { return job_; }

    // The help id of a window's Help button: the "printHelp" resource of
    // "print" when it is set, else fallback.
    static const char* helpId(const char* fallback);

private:
    friend class OkPrintJob;
    // The job's dialog went down.
    void down() { dispose(); }

    OkPrintJob* job_ = nullptr;
};

#endif

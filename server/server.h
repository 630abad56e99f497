// The help server's core: process-wide objects, the application object with
// its help-request channel, the idle timer, the settings manager and the
// engine error reporter.
#ifndef SERVER_SERVER_H
#define SERVER_SERVER_H

#include <X11/Intrinsic.h>

#include "docwindows/doc_host.h"
#include "okds/okds.h"
#include "platform/engine/bkl.h"
#include "platform/fw/fw.h"

class OkKrApp;
class OkInitMgr;
class OkLibraryMgr;

// Process-wide objects of the server; they live for the whole process.
extern OkKrApp* theOkKrApp;
extern OkInitMgr* theInitMgr;
extern OkLibraryMgr* theLibraryMgr;
extern int doneInit;          // start-up has finished
extern unsigned char _bSecure;  // restricted instance
extern OkStr _pending;        // request text waiting for the end of start-up

// Version texts; each returns one static buffer that the next call overwrites.
char* bldString();
char* verString();
char* initVersionString();

// The request text written for a command line: client, command, book,
// keyvalue, separator "." and user_data, each as name="value", formatted as
// a request to a running server is (double quotes dropped from the values).
OkStr OkRequestText(const char* client, const char* command, const char* book, const char* helpId,
                    const char* userData);

// True when a locale name stands for the Japanese EUC locale: longer than
// three characters, beginning with "ja_" in any case and holding ".euc" or
// ".EUC".  Such names are replaced by "ja_JP.EUC".
bool OkIsJapaneseEuc(const char* name);

// Routes SIGHUP and SIGQUIT to the orderly exit (OkKrApp::exit), which the
// event loop runs once the application object exists; before that the
// signals change nothing.
void OkRouteExitSignals();

// Makes X protocol errors (a request on a window or pixmap that is gone)
// report themselves on one line of standard error, and the server go on.
// Losing the display connection still ends the process.
void OkReportXErrors();

// The idle-exit timer.
class OkTimer {
public:
    explicit OkTimer(int intervalMs);
    virtual ~OkTimer();

    void start();
    void stop();
    static void intervalCB(XtPointer clientData, XtIntervalId* id);

    int interval;            // milliseconds; 0: starting the timer ends the server
    XtIntervalId timeoutId;  // the armed timeout, 0 when none
};

// Idle minutes as timer milliseconds, kept within what the timer can hold.
int OkIdleMinutesToMs(long minutes);

// The application object: owner of the help selection, reader of the request
// property and the one way the server ends.
class OkKrApp : public FwApp {
public:
    OkKrApp(const char* appClass, int* argc, char** argv);
    ~OkKrApp() override;

    void show() override {}
    void raise() override {}
    void open() override {}
    void terminate(int) override {}

    void initServer();
    static void messageHandler(Widget w, XtPointer clientData, XEvent* event, Boolean* cont);
    [[noreturn]] void exit(char ignored);
    static void versionCB(Widget w, XtPointer clientData, XtPointer callData);

    Atom requestAtom = 0;
    Atom serverAtom = 0;  // 0 in a restricted instance
    OkTimer* timer = nullptr;
};

// The settings manager.
class OkInitMgr {
public:
    enum { kPathKeyCount = 7 };

    OkInitMgr(int vertDpi, int horizDpi);
    virtual ~OkInitMgr();
    virtual const char* className();
    virtual bool write();
    virtual void determineParm(OkStr line, unsigned char fromFileFlag);

    bool init(const char* libDir);
    void clearTmp();
    void setbFigsInline(unsigned char flag);
    void setDefZoom();
    OkStr tildeExpand(OkStr text);
    void checkDefault(OkStr root);
    void checkDefaultMetaShelf(OkStr dir);

    // The text that write() puts into the settings file.
    OkStr settingsText();

    OkStr rcPath;
    OkStr tmpPath;
    OkStr libraryRoot;
    OkStrArray bookshelves;
    OkStr xDir;
    OkStr bookDbase;
    OkStr shelfPath;
    OkStr dataDir;
    OkStr registry;
    OkStr libraryPath;
    OkStr publicDir;
    OkStr privateDir;
    int fromFile[kPathKeyCount];  // X_DIR, BOOK_DBASE, DATA_DIR, PUBLIC_DIR, PRIVATE_DIR, REGISTRY, LIBRARY_PATH
    double zoom;
    int xDpi;
    int yDpi;
    unsigned char figsInline;

private:
    void readSettingsFile();
};

// Engine error reporting: the engine's error callback defers the report of a
// table error (code 2000) to a work procedure that posts the warning dialog.
class OkErr {
public:
    explicit OkErr(_BklContext* context);
    virtual const char* className();
    virtual void processTableErr();
    virtual void showErr();

    static int errCB(_BklContext* context, void* clientData, const char* message, int code, void* more1,
                     void* more2);
    void doWP();
    static Boolean processErr(XtPointer clientData);
    static void okErrCB(Widget w, XtPointer clientData, XtPointer callData);
    static void cancelErrCB(Widget w, XtPointer clientData, XtPointer callData);
    void setLastErr(int code, Widget w, unsigned long detail);
    void setCancelErr(unsigned char flag);

    OkStr okLabel;
    OkStr killLabel;
    int lastErr;
    Widget lastWidget;
    unsigned long lastDetail;
    unsigned char cancelErr;
    unsigned char posted;
    XtWorkProcId workProc;

protected:
    OkErr() = default;
    void construct(_BklContext* context);
};

class OkErrMgr : public OkErr {
public:
    explicit OkErrMgr(_BklContext* context);
    void processTableErr() override;
    virtual ~OkErrMgr();
};

#endif

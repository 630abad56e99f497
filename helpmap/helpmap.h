// Help maps: per client application, which help topics exist, in which book
// each lives under which help id, how they are titled and nested in the
// client's help index, and by which id paths the application asks for them.
//
// A client's map is the file <client>.helpmap: lines of ";"-separated fields
// number;book;title;level;help id;id path[;id path...]; lines beginning with
// "#" are comments.  Every line read takes the next index number from 0.
// An id path is keys joined by "." whose first key is the client; the key
// "*" matches any key of a request.
#ifndef HELPMAP_HELPMAP_H
#define HELPMAP_HELPMAP_H

#include "catalog/catalog.h"
#include "okds/okds.h"

// One entry: one id path of one help-map line.
class OkEP {
public:
    OkEP();
    OkEP(int number, const char* book, const char* title, const char* idPath, const char* helpId, int level,
         int indexNumber, const char* client);
    OkEP(const OkEP& other) = default;
    OkEP& operator=(const OkEP& other) = default;
    virtual ~OkEP();
    virtual const char* className() const { return "OkEP"; }

    void init(int number, const char* book, const char* title, const char* idPath, const char* helpId,
              int level, int indexNumber, const char* client);
    // The index number as text, kept by the entry.
    char* indexC();
    // Key n of the id path; empty past the end.
    OkStr pathC(int n) const;
    // Whether the entry's topic holds the search expression (through the
    // engine; creates the engine context on first use).  A book that cannot
    // be opened sets *reason (when given) to the error dialog's text.
    bool search(const char* expression, OkStr* reason = nullptr);

    OkStr client;
    OkStr idPath;
    OkStr helpId;
    OkStr book;
    OkStr title;
    OkStr indexText;
    int number;
    int level;
    int indexNumber;
    OkStrArray keys;
};

// Orders entries by their stored id paths (strcmp).
int compare(const OkEP& a, const OkEP& b);

OK_DECLARE_ARRAY(OkEPArray, OkEP);

// What OkEP::search needs of the request dispatcher: its catalog, and the
// call that creates the engine context (true when there is one).  The
// dispatcher installs both; without them search finds nothing.
struct OkEPServer {
    OkLibrary* (*library)();
    bool (*initBKL)();
};
extern OkEPServer theEPServer;

// Every loaded entry of every client, with the lookups over them.
class OkEPModel {
public:
    explicit OkEPModel(const char* helpDir);
    virtual ~OkEPModel();
    virtual const char* className() const { return "OkEPModel"; }

    // Loads the client's map once.  A client holding "/" or beginning with
    // "." has no map.
    void readMap(const char* client);
    void checkMapEntry(OkStr line, const char* client);
    int findApp(const char* client);
    void removeApp(const char* client);
    int ptsPerApp(const char* client);
    void addTitle(const char* client, const char* title, const char* subsystem);
    void findVal(const char* client, int which);
    char* findTitle(const char* client);
    char* findBkSubsystem(const char* client);
    OkEP* find(const char* client, int indexNumber, int firstSlot);
    OkEP* find(const char* client, const char* helpId, int hint);
    char* findBook(const char* client, const char* helpId);
    char* findBook(unsigned char useCursor);
    int findStart(const char* text, int firstSlot, int level);
    int findEnd(const char* text, int firstSlot, int level);
    // The help id for a request key (client, separator, the application's
    // keys); "" when nothing matches, and then the cursor is past the end.
    char* findId(const char* requestKey, const char* separators);
    void initSrch();
    // The index texts of the client's topics that hold the expression,
    // ended by a null.  The error dialog texts of books that could not be
    // opened, one per topic, are left in openFailures for the caller.
    char** search(const char* client, const char* expression);

    OkEPArray entries;
    OkEP* current;
    OkStrArray apps;
    OkStrArray titles;
    OkIntArray counts;
    OkStr text;
    OkStr value;
    OkStr helpDir;
    int cursor;
    int lastLevel;
    char** hits;
    int hitCount;
    OkStrArray openFailures;
    int hitCapacity;  // texts that fit in hits before its terminating null
};

#endif

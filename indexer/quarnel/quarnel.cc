// quarnel: builds the index directory of one book collection (books.lst,
// freqs, elems), rewrites its collection file and compresses the word
// indexes.  The exit status is 1 after every run.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "indexer/colindex/colindex.h"
#include "indexer/quarnel/collfile.h"
#include "indexer/quarnel/messages.h"
#include "indexer/sniffers/sniffers.h"
#include "indexer/zipindex/zipindex.h"
#include "platform/enginelib/enginelib.h"

namespace {

// Carries out one indexing run. The settings file is read first and the command line may override
// its collection; then the directories are checked and one ColIndexer is made for the whole run.
// The books come from the collection file, or from the directories of the collection when there is
// no such file or it has an #all entry, and each passes through addOne. Books that fail are
// gathered in Run::failed and do not stop the run, while a failed setup ends it through finish.
// The index is finished before the collection file is rewritten and the word indexes are
// compressed.
constexpr int32_t kUnexpected = (int32_t)0x8000ffff;
constexpr size_t kCollectionMax = 2048;

struct Settings {
    std::string collection;
    std::string dataDir;
    bool haveDataDir = false;
};

struct Run {
    bool verbose = false;
    bool final = false;
    bool compress = true;
    bool eliminateWarnings = false;
    // Filled by addOne and handed to rewriteCollectionFile, which leaves these books out when
    // final is set.
    std::set<std::string> failed;
};

// Prints a message: errors and warnings say so; a line break is an empty
// line.
int report(int severity, int number, const std::vector<std::string> &args,
           bool colindex = false)
{
    if (number < 0) {
        fputs("\n", stdout);
        return 0;
    }
    std::string text = quarnelMessage(number, args, colindex);
    const char *prefix = severity == 3 ? "Error: " : severity == 1 ? "Warning: " : "";
    if (!text.empty() && text[0] == '\n')
        return 0;
    // The text goes through "%s", so a percent sign in a book name or path is printed and not read
    // as a format.
    printf("%s%s\n", prefix, text.c_str());
    // Flushed at each message, because onInterrupt leaves with _exit, which would throw away
    // whatever is still in the buffer.
    fflush(stdout);
    return 0;
}

void lineBreak()
{
    report(0, -1, {});
}

// Engine errors: progress texts on standard output, the others on
// standard error by number.
void engineMessage(void *, void *, int number, const char *args)
{
    // An empty result means that the number is not a progress message. A null args is replaced
    // first, since a std::string cannot be made from a null pointer.
    std::string progress = quarnelProgress(number, args ? args : "");
    if (!progress.empty()) {
        printf("%s\n", progress.c_str());
        fflush(stdout);
    } else if (args && *args) {
        fprintf(stderr, "quarnel: engine error %d: %s\n", number, args);
    } else {
        fprintf(stderr, "quarnel: engine error %d\n", number);
    }
}

[[noreturn]] void finish()
{
    fflush(stdout);
    exit(1);
}

void onInterrupt(int)
{
    // A signal handler may call only a few functions; _exit is one of them, while exit would run
    // exit handlers and flush streams that the interrupted code may be using.
    _exit(1);
}

// "KEY value" and "KEY=value" lines (a value may stand in double quotes);
// "#" starts a comment.
void loadSettings(Settings *s)
{
    const char *named = getenv("ONXRC");
    std::string path;
    if (named && *named) {
        path = named;
    } else {
        char buf[4096];
        // A path that does not fit leaves path empty. The file then does not open, no settings are
        // read, and the run ends in checkDataDir for want of a DATA_DIR.
        if (PATHsprintf(buf, sizeof buf, 99, "etc/onxrc") < (int)sizeof buf)
            path = buf;
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        // The comment is cut before quotes are looked at, so a value cannot contain "#", not even
        // in quotes.
        if (hash != std::string::npos)
            line.erase(hash);
        size_t b = 0;
        while (b < line.size() && isspace((unsigned char)line[b]))
            b++;
        size_t k = b;
        while (k < line.size() && !isspace((unsigned char)line[k]) && line[k] != '=')
            k++;
        std::string key = line.substr(b, k - b);
        if (key.empty())
            continue;
        while (k < line.size() && isspace((unsigned char)line[k]))
            k++;
        // At most one "=" is skipped, with blanks allowed on both sides: "KEY v", "KEY=v" and "KEY
        // = v" all give "v", but "KEY==v" gives "=v".
        if (k < line.size() && line[k] == '=')
            k++;
        while (k < line.size() && isspace((unsigned char)line[k]))
            k++;
        size_t e = line.size();
        while (e > k && isspace((unsigned char)line[e - 1]))
            e--;
        std::string value = line.substr(k, e - k);
        // The length check keeps a single quote character from counting as both the opening and
        // the closing one. Blanks inside the quotes stay, because the trimming is already done.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Keys are matched in upper case only, unknown ones are passed over, and the last line for
        // a key wins.
        if (key == "COLLECTION" || key == "BOOK_DBASE") {
            s->collection = value;
        } else if (key == "DATA_DIR") {
            s->dataDir = value;
            s->haveDataDir = true;
        }
    }
}

void checkDataDir(const Settings &s)
{
    if (s.dataDir.empty()) {
        printf("Error in settings file:\n\nThe DATA_DIR entry is not specified.\n\n");
        finish();
    }
    // OSfile gives 2 for a directory; main compares with 1 where it looks for the collection file.
    if (OSfile(s.dataDir.c_str()) != 2) {
        printf("Error in settings file:\n\nThe DATA directory, %s, cannot be located.\n"
               "Please verify the DATA_DIR setting.\n\n",
               s.dataDir.c_str());
        finish();
    }
}

// The engine libraries are ours: every interface version is offered.
int32_t checkVersions()
{
    return 0;
}

void usage()
{
    report(0, 46, {"quarnel", "quarnel"});
    // 50 comes last because its text also holds the closing remarks on the whole program.
    for (int n : {48, 49, 51, 50})
        report(0, n, {});
    finish();
}

// The collection directory up to its first ";" or "=", separators at the
// start skipped, at most 2047 bytes.
std::string cutCollection(const std::string &value)
{
    // ";/a/b;/c" gives "/a/b", and a value of separators only gives "", which main reports as no
    // collection given.
    size_t b = value.find_first_not_of(";=");
    if (b == std::string::npos)
        return "";
    size_t e = value.find_first_of(";=", b);
    std::string out = value.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (out.size() > kCollectionMax - 1)
        out.resize(kCollectionMax - 1);
    return out;
}

// The directories under `dir`, in name order.
std::vector<std::string> bookDirectories(const std::string &collection)
{
    std::vector<std::string> out;
    char books[4096];
    // A path that is too long and a directory that cannot be opened both give an empty list
    // without a message; the run then goes on with no books.
    if (PATHsprintf(books, sizeof books, 1, collection.c_str()) >= (int)sizeof books)
        return out;
    DIR *d = opendir(books);
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        char path[4096];
        // Only directories whose full path fits the buffer count as books; plain files and longer
        // names are passed over.
        if (PATHsprintf(path, sizeof path, 3, collection.c_str(), name.c_str()) <
                (int)sizeof path &&
            OSfile(path) == 2)
            out.push_back(name);
    }
    closedir(d);
    // readdir returns names in no particular order; sorting makes two runs over the same
    // collection handle the books alike.
    std::sort(out.begin(), out.end());
    return out;
}

// The document class of a book: the type of the first sniffer that
// recognises its path, the generic class when none does.  False when the
// type names no class we know.  A name that is not one path component is
// not looked at (the indexer refuses it).
bool sniff(Sniffer *sniffer, const std::string &collection, const std::string &book, GUID *cls)
{
    *cls = CLSID_ZurDocument;
    if (book.empty() || book == "." || book == ".." || book.find('/') != std::string::npos)
        return true;
    char path[4096];
    if (PATHsprintf(path, sizeof path, 3, collection.c_str(), book.c_str()) >= (int)sizeof path)
        return true;
    EonspLocator *locator = newEonspLocator(path);
    // A locator that could not be made counts as no match, which leaves the generic class set
    // above.
    const ADI *adi = locator ? SnifferGetFirstMatching(sniffer, locator) : nullptr;
    releaseLocator(locator);
    return !adi || COMclsidFromProgID(inqADItype(adi), cls) == 0;
}

void addOne(ColIndexer &indexer, Run &run, const std::string &collection,
            const std::string &book, const GUID &cls, const ElementList &list)
{
    // Without elements the book gets the vocabulary part only and a null list; with elements both
    // parts are built from the list.
    int32_t rc = indexer.addBook(collection, book, cls, list.empty() ? COL_VOCAB : COL_BOTH,
                                 list.empty() ? nullptr : &list);
    // A class that cannot be indexed is only a warning: the book is not put in failed, so it stays
    // in the collection file even after a final rewrite.
    if (rc == kColOk) {
        report(0, 6, {book});
    } else if (rc == kColNotImplemented) {
        lineBreak();
        report(1, 3, {book});
    } else {
        report(0, 38, {book, indexer.failure().empty() ? "no reason is known"
                                                        : indexer.failure()});
        run.failed.insert(book);
    }
}

std::string formatElapsedTime(int32_t seconds)
{
    char buf[64];
    // 3725 seconds give "01:02:05". The hours are not wrapped, so 360000 seconds give "100:00:00".
    snprintf(buf, sizeof buf, "%.2ld:%.2ld:%.2ld", (long)(seconds / 3600),
             (long)(seconds / 60 % 60), (long)(seconds % 60));
    return buf;
}

}  // namespace

int main(int argc, char **argv)
{
    Settings settings;
    Run run;
    loadSettings(&settings);
    // This comes before the command line is read, so even the usage text needs a valid DATA_DIR.
    checkDataDir(settings);
    // Test hook: the engine's switch that passes over failed checks.
    const char *eliminate = secure_getenv("ONX_ELIMINATE_WARNINGS");
    // Any value but an empty one and "0" turns the switch on. It is kept in run as well, for the
    // checks made here and for zipDirectory.
    run.eliminateWarnings = eliminate && *eliminate && strcmp(eliminate, "0") != 0;
    OnxEliminateWarnings = run.eliminateWarnings;
    ERRsetHandler(engineMessage, nullptr);
    int32_t status = checkVersions();
    if (status < 0 && !run.eliminateWarnings) {
        printf("An exception has occured...exiting...\n");
        finish();
    }
    Sniffer *sniffer = newSniffer();
    if (!sniffer || IRSregisterSniffers(sniffer) != 0) {
        printf("An exception has occured...exiting...\n");
        finish();
    }

    std::string file;
    bool haveFile = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Words without a leading "-" are ignored without a message; an unknown option shows the
        // usage and ends the run.
        if (a[0] != '-')
            continue;
        if (!strcasecmp(a, "-col") || !strcasecmp(a, "-bkdb")) {
            // The next word is taken as the value even if it begins with "-". As the last word,
            // -col clears the collection from the settings file too, so the run ends with message
            // 42, whereas a -file without a value is ignored.
            if (i + 1 < argc)
                settings.collection = argv[++i];
            else
                settings.collection.clear();
        } else if (!strcasecmp(a, "-file") || !strcasecmp(a, "-config")) {
            if (i + 1 < argc) {
                file = argv[++i];
                haveFile = true;
            }
        } else if (!strcasecmp(a, "-verbose") || !strcasecmp(a, "-v")) {
            run.verbose = true;
        } else if (!strcasecmp(a, "-final")) {
            run.final = true;
        } else if (!strcasecmp(a, "-nocomp")) {
            run.compress = false;
        } else {
            usage();
        }
    }
    // A call without arguments shows the usage even when the settings file names a collection.
    if (argc < 2)
        usage();
    std::string collection = cutCollection(settings.collection);
    // In the two directory ways a sniffed type without a class ends the run.
    auto sniffOrEnd = [&](const std::string &book) {
        GUID cls;
        if (!sniff(sniffer, collection, book, &cls)) {
            printf("An exception has occured...exiting...\n");
            finish();
        }
        return cls;
    };
    if (collection.empty()) {
        report(3, 42, {""});
        finish();
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    char path[4096];
    if (OSfile(collection.c_str()) != 2) {
        report(3, 44, {collection});
        finish();
    }
    if (PATHsprintf(path, sizeof path, 1, collection.c_str()) >= (int)sizeof path ||
        OSfile(path) != 2) {
        report(3, 45, {collection});
        finish();
    }

    report(0, 17, {});
    report(0, 5, {collection});
    if (haveFile) {
        report(0, 10, {file});
    } else if (PATHsprintf(path, sizeof path, 6, collection.c_str()) < (int)sizeof path &&
               OSfile(path) == 1) {
        report(0, 15, {});
        file = path;
        haveFile = true;
    } else {
        report(0, 16, {});
    }
    report(0, 17, {});
    lineBreak();
    time_t start = OStime();
    report(0, 7, {});
    lineBreak();

    char indexDir[4096];
    if (PATHsprintf(indexDir, sizeof indexDir, 2, collection.c_str()) >= (int)sizeof indexDir) {
        report(3, 41, {});
        finish();
    }
    int32_t made = 0;
    // The last argument of report picks the "colindex" texts, so the indexer's message 0 is not
    // printed as quarnel's.
    auto *indexer = new ColIndexer(&made, indexDir, [](int severity, int number,
                                                       const std::string &arg) {
        return report(severity, number, {arg}, true);
    });
    if (made < 0) {
        report(3, 41, {});
        if (!run.eliminateWarnings) {
            delete indexer;
            printf("An exception has occured...exiting...\n");
            finish();
        }
    }

    CollReporter collReport = [](int severity, int number, const std::vector<std::string> &a) {
        return report(severity, number, a);
    };
    if (haveFile) {
        CollectionFile cf;
        // An unreadable collection file ends the run here, before any book is indexed and before
        // the rewrite.
        if (cf.read(file, collReport) != 0)
            finish();
        lineBreak();
        if (cf.allBooks) {
            ElementList all = cf.elementListForBook("#all", run.verbose, collReport);
            for (const std::string &book : bookDirectories(collection)) {
                report(0, 17, {});
                report(0, 4, {book});
                ElementList own;
                // Kept apart from the list itself, because an empty list can also mean a listed
                // book without entries. Such a book is indexed with its empty list and not with
                // the one of #all.
                bool hasOwn = cf.books.count(book) != 0;
                if (hasOwn)
                    own = cf.elementListForBook(book, run.verbose, collReport);
                addOne(*indexer, run, collection, book, sniffOrEnd(book),
                       hasOwn ? own : all);
            }
        } else {
            for (const auto &kv : cf.books) {
                const std::string &book = kv.first;
                const BookEntry &entry = kv.second;
                report(0, 17, {});
                report(0, 4, {book});
                // A book may live in another collection directory; an empty setting counts as
                // none.
                std::string dir = entry.hasColldir && !entry.colldir.empty() ? entry.colldir
                                                                               : collection;
                GUID cls = CLSID_ZurDocument;
                // A type in the collection file goes before sniffing. If either names an unknown
                // class the generic one is used, so here one odd book does not end the run.
                bool known = !entry.type.empty()
                                 ? COMclsidFromProgID(entry.type.c_str(), &cls) == 0
                                 : sniff(sniffer, dir, book, &cls);
                if (!known)
                    cls = CLSID_ZurDocument;
                ElementList list = cf.elementListForBook(book, run.verbose, collReport);
                addOne(*indexer, run, dir, book, cls, list);
            }
        }
    } else {
        for (const std::string &book : bookDirectories(collection)) {
            report(0, 17, {});
            report(0, 4, {book});
            addOne(*indexer, run, collection, book, sniffOrEnd(book), {});
        }
    }
    report(0, 17, {});
    lineBreak();
    indexer->finishBuild();
    delete indexer;
    releaseSniffer(sniffer);
    // Works on the collection directory and not on file, so a collection file given with -file is
    // not the one rewritten.
    int rewritten = rewriteCollectionFile(run.final, run.failed, collection);
    // Positive results, such as 1 when the collection has no collection file, are passed over
    // without a warning.
    if (rewritten < 0 &&
        PATHsprintf(path, sizeof path, 6, collection.c_str()) < (int)sizeof path)
        report(1, rewritten == -1 ? 52 : 53, {path});
    if (run.compress) {
        printf("Compressing...\n");
        fflush(stdout);
        // Runs after finishBuild and the deletion of the indexer, so the word files are complete
        // when they are compressed. A directory that is not there is skipped.
        for (const char *name : {"elems", "freqs"}) {
            if (PATHsprintf(path, sizeof path, 0, indexDir, name) < (int)sizeof path &&
                OSfile(path) == 2)
                zipDirectory(path, 0, run.eliminateWarnings);
        }
        printf("...Done compressing!!!\n");
    }
    lineBreak();
    // The time counts from the start message and so includes the rewrite and the compression.
    report(0, 8, {formatElapsedTime((int32_t)(OStime() - start))});
    report(0, 18, {});
    finish();
}

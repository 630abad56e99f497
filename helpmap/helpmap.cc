// Help-map entries and the model of every loaded help map.

#include "helpmap/helpmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

// Loads client help maps into one array of entries kept sorted by id path, and answers lookups
// over it. readMap cuts a file into lines, checkMapEntry makes one entry per id path, and
// OkEP::init splits each path into keys. The model's cursor is shared: it numbers lines while a
// map loads and otherwise holds the slot where the latest cursor-moving lookup ended, so
// findBook(1) belongs directly after findId. Keyword search asks the engine about each topic
// through theEPServer and returns texts owned by the entries, usable while the entries stay
// unchanged.
OkEPServer theEPServer = {nullptr, nullptr};

namespace {

// An array and not a literal, because findBook returns a plain char* for "no book" too.
char noText[1] = {'\0'};

// A null key equals nothing, so findBook and findStart given one end as "not found".
bool same(const OkStr& a, const char* b) { return b != nullptr && a == b; }

}  // namespace

// ---------------------------------------------------------------------------
// OkEP
// ---------------------------------------------------------------------------

OkEP::OkEP() : number(0), level(0), indexNumber(0) {}

OkEP::OkEP(int num, const char* bk, const char* ttl, const char* path, const char* id, int lvl, int index,
           const char* clnt)
    : number(0), level(0), indexNumber(0) {
    init(num, bk, ttl, path, id, lvl, index, clnt);
}

OkEP::~OkEP() {}

void OkEP::init(int num, const char* bk, const char* ttl, const char* path, const char* id, int lvl,
                int index, const char* clnt) {
    number = num;
    book = bk;
    title = ttl;
    level = lvl;
    indexNumber = index;
    client = clnt;

    OkStr h(id);
    // Cuts the blanks at both ends: "  id_fourth" starts at 2 and loses its first two characters.
    // The end > start test leaves an id of blanks alone empty.
    unsigned start = h.skip(0, ' ');
    unsigned end = h.skipR(h.slength - 1, ' ');
    helpId = end > start ? h.extract(start, end - start) : OkStr();

    // "*" becomes a key of its own: a "." before it, and one after it
    // unless a "." follows already.
    std::string p;
    // "app.fourth*" becomes "app.fourth.*." and "app.*.two" becomes "app..*.two". The doubled or
    // trailing dots do no harm, since empty keys are dropped below. A null path gives no keys.
    for (const char* c = path != nullptr ? path : ""; *c != '\0'; ++c) {
        if (*c == '*') {
            p += ".*";
            if (c[1] != '.') p += '.';
        } else {
            p += *c;
        }
    }
    idPath = p.c_str();

    // An entry may be initialized again, so the keys of an earlier path must go first.
    keys.remove(0, keys.length());
    unsigned posn = idPath.skip(0, '.');
    // slength counts the terminating null: slength - 1 is the length of the text, and slength > 1
    // means that it is not empty.
    while (posn < idPath.slength - 1) {
        OkStr key = idPath.token(posn, '.');
        if (key.slength > 1) keys.append(&key);
    }
}

// The returned pointer belongs to indexText, so it lasts no longer than the entry, and the next
// call replaces the text.
char* OkEP::indexC() {
    indexText = OkStr(indexNumber, "%d");
    return indexText.data;
}

OkStr OkEP::pathC(int n) const {
    if (n < 0 || static_cast<unsigned>(n) >= keys.length()) return OkStr();
    return keys[static_cast<unsigned>(n)];
}

bool OkEP::search(const char* expression, OkStr* reason) {
    // The checks run in order of need: dispatcher, catalog, engine context, book. Each failure
    // gives false, the same answer as a topic without the expression.
    if (theEPServer.library == nullptr) return false;
    OkLibrary* library = theEPServer.library();
    if (library == nullptr) return false;
    if (library->context == nullptr && (theEPServer.initBKL == nullptr || !theEPServer.initBKL())) return false;

    OkBook* bk = library->find(book.data, nullptr);
    if (bk == nullptr) return false;
    // A book is opened when first searched and stays open for later topics. This is the one step
    // that passes reason on, so the other failures leave it untouched.
    if (bk->bklBook == nullptr && !bk->open(reason)) return false;

    // First finds the element that carries the help id; 0 means the book has none.
    OkStr locator = "query(<helpid=\"" | helpId | "\">)";
    const unsigned long element = OkLibrary::getAttrib(bk->bklBook, locator.data, 0);
    if (element == 0) return false;

    char tag[256];
    if (BKLgetTag(bk->bklBook, element, tag, sizeof tag) < 0) return false;

    // Limits the expression to that element by its tag and help id. With expression "note", tag T
    // and help id "x" the query reads: note inside (<T> with helpid="x").
    OkStr query = OkStr(expression) | " inside (<" | tag | "> with helpid=\"" | helpId | "\")";
    _BklQuery* q = BKLnewQuery(bk->bklBook, query.data, 0);
    if (q == nullptr) return false;
    const int n = bk->hits(q);
    BKLdestroyQuery(q);
    return n != 0;
}

int compare(const OkEP& a, const OkEP& b) { return std::strcmp(a.idPath.data, b.idPath.data); }

// ---------------------------------------------------------------------------
// OkEPModel
// ---------------------------------------------------------------------------

OkEPModel::OkEPModel(const char* dir)
    : current(nullptr), helpDir(dir), cursor(0), lastLevel(0), hits(nullptr), hitCount(0), hitCapacity(0) {
    entries.setIncrementSize(24);
}

// Frees the pointer array alone; the texts it points to belong to the entries.
OkEPModel::~OkEPModel() { std::free(hits); }

void OkEPModel::readMap(const char* clnt) {
    // A client already in apps is not read again; removeApp has to forget it first.
    if (clnt == nullptr || *clnt == '\0' || findApp(clnt) >= 0) return;
    // The name comes from any program on the display: it must stay a file
    // name inside the help-map directory.
    if (clnt[0] == '.' || std::strchr(clnt, '/') != nullptr) return;

    // The parts are joined without a separator, so helpDir must end in "/". The system directory
    // is tried when the first file cannot be read.
    OkStr path = helpDir | clnt | ".helpmap";
    if (access(path.data, R_OK) != 0) path = OkStr("/usr/share/help/") | clnt | ".helpmap";
    std::string contents;
    // Returns without recording the client, so a later call looks for the file again. A readable
    // but empty file is recorded, with 0 lines.
    if (access(path.data, R_OK) != 0 || !OkReadFile(path.data, contents)) return;

    text = OkStr(contents.data(), static_cast<unsigned>(contents.size()));
    int lines = 0;
    if (text.slength > 1) {
        cursor = 0;
        lastLevel = 0;
        // The hit list was sized for the old number of entries. Dropping it makes the next
        // initSrch allocate one that fits the new number.
        std::free(hits);
        hits = nullptr;
        hitCount = hitCapacity = 0;
        unsigned posn = text.skip(0, '\n');
        while (posn < text.slength - 1) {
            OkStr line = text.token(posn, '\n');
            // Blank lines and comments are skipped before checkMapEntry and therefore use up no
            // index number.
            if (line.slength > 1 && line.data[0] != '#') checkMapEntry(line, clnt);
        }
        // Sorts the entries of all clients together, which moves them: pointers into the array
        // from before this point no longer name the same entry.
        entries.qsort();
        // cursor has counted the lines, including those that made no entry.
        lines = cursor;
    }
    text = "";
    if (findApp(clnt) < 0) {
        OkStr name(clnt);
        apps.append(&name);
        counts.append(&lines);
    }
}

void OkEPModel::checkMapEntry(OkStr line, const char* clnt) {
    int num = 0;
    int lvl = 0;
    OkStr bk, ttl, id;
    unsigned posn = 0;
    // part counts fields as token delivers them. A field left empty inside a line vanishes and the
    // later ones move up: "3;BookB;;1;id_short;app.short" has five parts, so no id path is
    // reached. An empty first field does count and leaves the number 0.
    for (int part = 1; posn < line.slength - 1; ++part) {
        OkStr field = line.token(posn, ';');
        if (field.slength <= 1) continue;
        switch (part) {
        case 1: num = std::atoi(field.data); break;
        case 2: bk = field; break;
        case 3: ttl = field; break;
        case 4:
            // The unsigned comparison covers both ends of the range. After level 0, a 3 becomes 1,
            // and a -2 turns into a huge unsigned value and becomes 1 as well.
            lvl = field == " " ? 0 : std::atoi(field.data);
            // Deeper than one below the previous line (negative counts as
            // deeper) becomes one below it.
            if (static_cast<unsigned>(lvl) > static_cast<unsigned>(lastLevel + 1)) lvl = lastLevel + 1;
            // Remembers the corrected level, so the next line is measured against what was stored
            // and not against what the file said.
            lastLevel = lvl;
            break;
        case 5: id = field; break;
        // Part six and every later part is an id path. Each makes an entry of its own, and those
        // of one line share book, title, help id and index number.
        default: {
            OkEP entry(num, bk.data, ttl.data, field.data, id.data, lvl, cursor, clnt);
            entries.append(&entry);
            break;
        }
        }
    }
    // Counts the line even when it made no entry, which leaves a gap in the index numbers.
    ++cursor;
}

int OkEPModel::findApp(const char* clnt) {
    if (clnt == nullptr || *clnt == '\0') return -1;
    for (unsigned i = 0; i < apps.length(); ++i)
        if (apps[i] == clnt) return static_cast<int>(i);
    return -1;
}

void OkEPModel::removeApp(const char* clnt) {
    const int i = findApp(clnt);
    if (i < 0) return;
    // apps and counts are parallel arrays, so the same slot must leave both.
    apps.remove(static_cast<unsigned>(i), 1);
    counts.remove(static_cast<unsigned>(i), 1);
    // Its entries go too, so that loading the map again does not add a
    // second copy.  They lie in runs (ordered by id path, which begins with
    // the client); each run goes in one step.
    const OkStr name(clnt);
    // Walks from the end, so that a removal shifts only slots already passed.
    for (unsigned end = entries.length(); end > 0;) {
        if (!(entries[end - 1].client == name)) {
            --end;
            continue;
        }
        unsigned start = end - 1;
        while (start > 0 && entries[start - 1].client == name) --start;
        entries.remove(start, end - start);
        end = start;
    }
    // current may point into the array that has just been shifted. Titles set by addTitle are
    // kept.
    current = nullptr;
}

// Counts lines, not entries: a line with two id paths adds 1, and so does a line with none.
int OkEPModel::ptsPerApp(const char* clnt) {
    const int i = findApp(clnt);
    return i < 0 ? 0 : counts[static_cast<unsigned>(i)];
}

// Keeps a record "client;title;subsystem". The first record of a client stays, and later calls for
// it change nothing. A missing title is replaced by the client's name.
void OkEPModel::addTitle(const char* clnt, const char* ttl, const char* subsystem) {
    const OkStr name(clnt);
    for (unsigned i = 0; i < titles.length(); ++i)
        if (OkListItem(titles[i], 0) == name) return;
    OkStr record = name | ";" | ((ttl != nullptr && *ttl != '\0') ? ttl : name.data) | ";" |
                   (subsystem != nullptr ? subsystem : "");
    titles.append(&record);
}

// Leaves the title in value, or the subsystem when which is 2, or "" for an unknown client.
void OkEPModel::findVal(const char* clnt, int which) {
    value = "";
    const OkStr name(clnt);
    for (unsigned i = 0; i < titles.length(); ++i) {
        const OkStr& record = titles[i];
        unsigned posn = record.next(0, ';');
        if (OkStr(record.data, posn) != name) continue;
        const unsigned len = record.slength - 1;
        // In "app;Application;books.one" (length 25) the separators are at 3 and 15: the title is
        // 11 characters from 4, and the subsystem is the last 25 - 15 - 1 = 9.
        unsigned start = posn < len ? posn + 1 : len;
        unsigned end = record.next(start, ';');
        value = record.extract(start, end - start);
        if (which == 2 && value.slength > 1) value = end < len ? record.tail(len - end - 1) : OkStr();
        return;
    }
}

// The text lives in value, which findBkSubsystem and findId also overwrite; copy it before calling
// them.
char* OkEPModel::findTitle(const char* clnt) {
    findVal(clnt, 1);
    return value.data;
}

char* OkEPModel::findBkSubsystem(const char* clnt) {
    findVal(clnt, 2);
    return value.data;
}

// Entries made from one line share an index number; the first in id path order is returned.
OkEP* OkEPModel::find(const char* clnt, int indexNumber, int firstSlot) {
    if (clnt == nullptr) return nullptr;
    for (unsigned i = firstSlot < 0 ? 0u : static_cast<unsigned>(firstSlot); i < entries.length(); ++i) {
        OkEP& e = entries[i];
        if (e.indexNumber == indexNumber && e.client == clnt) return &e;
    }
    return nullptr;
}

OkEP* OkEPModel::find(const char* clnt, const char* id, int hint) {
    if (clnt == nullptr || id == nullptr) return nullptr;
    int first = -1;
    for (unsigned i = 0; i < entries.length() && first < 0; ++i)
        if (entries[i].client == clnt) first = static_cast<int>(i);
    if (first < 0) return nullptr;
    // With hint -1 the first match in id path order wins and current is left alone. Other hints go
    // by index number.
    if (hint == -1) {
        for (unsigned i = static_cast<unsigned>(first); i < entries.length(); ++i)
            if (entries[i].client == clnt && entries[i].helpId == id) return &entries[i];
        return nullptr;
    }
    const int total = static_cast<int>(entries.length());
    // Steps upwards from the hint and ends at the first number without an entry, so matches beyond
    // a gap are not reached. The downward loop stops in the same way.
    for (int n = hint + 1; n <= total; ++n) {
        current = find(clnt, n, first);
        if (current == nullptr) break;
        if (current->helpId == id) return current;
    }
    for (int n = hint - 1; n >= 0; --n) {
        current = find(clnt, n, first);
        if (current == nullptr) break;
        if (current->helpId == id) return current;
    }
    return nullptr;
}

// Leaves cursor on the entry found, or at the number of entries when there is none.
char* OkEPModel::findBook(const char* clnt, const char* id) {
    const int n = static_cast<int>(entries.length());
    for (cursor = 0; cursor < n; ++cursor) {
        OkEP& e = entries[static_cast<unsigned>(cursor)];
        if (same(e.client, clnt) && same(e.helpId, id)) return e.book.data;
    }
    return noText;
}

char* OkEPModel::findBook(unsigned char useCursor) {
    if (!useCursor || cursor < 0 || cursor >= static_cast<int>(entries.length())) return noText;
    return entries[static_cast<unsigned>(cursor)].book.data;
}

// An entry with no key at this level yields "", so an empty key text finds entries with shorter
// paths.
int OkEPModel::findStart(const char* key, int firstSlot, int level) {
    const int n = static_cast<int>(entries.length());
    for (cursor = firstSlot < 0 ? 0 : firstSlot; cursor < n; ++cursor)
        if (same(entries[static_cast<unsigned>(cursor)].pathC(level), key)) return cursor;
    return -1;
}

// Returns the first slot from firstSlot on whose key differs, thus the exclusive end of a run that
// begins at firstSlot.
int OkEPModel::findEnd(const char* key, int firstSlot, int level) {
    const int n = static_cast<int>(entries.length());
    for (cursor = firstSlot < 0 ? 0 : firstSlot; cursor < n; ++cursor)
        if (!same(entries[static_cast<unsigned>(cursor)].pathC(level), key)) return cursor;
    return n;
}

char* OkEPModel::findId(const char* requestKey, const char* separators) {
    value = "";
    const int total = static_cast<int>(entries.length());
    OkStr keyText(requestKey);
    OkStrArray r;
    const char* seps = separators != nullptr ? separators : "";
    // Any character of separators splits the request: "app/b" with "/." gives app and b. Without
    // separators the whole request is one key.
    unsigned posn = *seps != '\0' ? keyText.skip(0, seps) : 0;
    while (posn < keyText.slength - 1) {
        OkStr part = *seps != '\0' ? keyText.token(posn, seps) : keyText.token(posn, '\0');
        if (part.slength > 1) r.append(&part);
    }
    const int n = static_cast<int>(r.length());
    if (n == 0) {
        cursor = total;
        return value.data;
    }

    // No slot before start has the request's first key, so the scan below can begin there.
    const int start = findStart(r[0].data, 0, 0);
    if (start < 0) {
        cursor = total;
        return value.data;
    }

    // The request's keys as a set, made once; an entry is a candidate when
    // its first key is the request's, it has no more keys than the request
    // and each is "*" or in the set.  Entries of one first key need not lie
    // together: the order is by whole id path, and "app" < "app-x.y" <
    // "app.b".
    std::unordered_set<std::string> requestKeys;
    // Only membership counts here, not order: "app.a.b" makes both app.a and app.b candidates.
    for (int k = 0; k < n; ++k) requestKeys.insert(r[static_cast<unsigned>(k)].data);
    std::vector<int> candidates;
    for (int slot = start; slot < total; ++slot) {
        const OkEP& e = entries[static_cast<unsigned>(slot)];
        const int count = static_cast<int>(e.keys.length());
        if (count == 0 || count > n || !(e.keys[0] == r[0])) continue;
        bool candidate = true;
        for (int j = 0; j < count && candidate; ++j) {
            const OkStr& key = e.keys[static_cast<unsigned>(j)];
            candidate = key == "*" || requestKeys.count(key.data) != 0;
        }
        if (candidate) candidates.push_back(slot);
    }
    // The last request key that ends a candidate's keys (no deeper than the
    // key's place in the request) chooses; the first such slot wins.
    int chosen = -1;
    // For "app.a.b" the last key b is tried first and picks app.b over app.a. The depth test
    // rejects app.*.s for "app.s.x": its s is at place 2, but the request's is at 1.
    for (int k = n - 1; k >= 0 && chosen < 0; --k) {
        for (int slot : candidates) {
            const OkEP& e = entries[static_cast<unsigned>(slot)];
            const int count = static_cast<int>(e.keys.length());
            if (count - 1 <= k && e.keys[static_cast<unsigned>(count - 1)] == r[static_cast<unsigned>(k)]) {
                chosen = slot;
                break;
            }
        }
    }
    if (chosen < 0) {
        // Nothing matched: the lookup finds no book either.
        cursor = total;
        return value.data;
    }
    value = entries[static_cast<unsigned>(chosen)].helpId;
    // Set together with value, so that findBook(1) gives the book of this same entry.
    cursor = chosen;
    return value.data;
}

// Starts an empty list, keeping an array that is already there. One place per entry is enough for
// one search, since a topic has at least one entry; the extra place holds the closing null.
void OkEPModel::initSrch() {
    if (hits == nullptr) {
        hitCapacity = static_cast<int>(entries.length());
        hits = static_cast<char**>(std::calloc(static_cast<size_t>(hitCapacity) + 1, sizeof(char*)));
        if (hits == nullptr) hitCapacity = 0;
    }
    hitCount = 0;
}

char** OkEPModel::search(const char* clnt, const char* expression) {
    // Asking a topic may wait for a book's word index, and requests served
    // meanwhile load and drop help maps (entries sort, grow and shrink, hits
    // goes) and may search themselves.  So the topics are asked as copies,
    // and the model is written only after the last question.
    std::vector<OkEP> topics;
    // Collects one entry per index number from 0, so a topic with several id paths is asked once.
    // The first missing number ends the collection.
    for (int n = 0;; ++n) {
        OkEP* e = find(clnt, n, 0);
        if (e == nullptr) break;
        topics.push_back(*e);
    }
    std::vector<int> found;
    OkStrArray failures;
    for (OkEP& topic : topics) {
        OkStr reason;
        if (topic.search(expression, &reason)) found.push_back(topic.indexNumber);
        else if (reason.slength > 1) failures.append(&reason);
    }

    openFailures.remove(0, openFailures.length());
    for (unsigned i = 0; i < failures.length(); ++i) openFailures.append(&failures[i]);
    // The array may be gone by now if a map was loaded during the questions.
    if (hits == nullptr) initSrch();
    if (hits == nullptr) return nullptr;
    for (int number : found) {
        // Without a new initSrch the hits are added after the old ones, so the limit must be
        // tested for each.
        if (hitCount >= hitCapacity) break;
        // A topic whose map was dropped meanwhile has no entry to show.
        if (OkEP* e = find(clnt, number, 0)) hits[hitCount++] = e->indexC();
    }
    // Fits even when the list is full, because the array has hitCapacity + 1 places.
    hits[hitCount] = nullptr;
    return hits;
}

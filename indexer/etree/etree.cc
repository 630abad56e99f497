// Element-tree access: opening compiled books, entries and pages,
// navigation, contents and virtual books.
#include "indexer/etree/etree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "okds/okbytes.h"

namespace {

// Gives numbered access to books compiled into an element directory and a data file, and joins
// several of them into a virtual book. Elements count from 1 in document order, so a subtree is a
// run of consecutive numbers. Calls on a real book go through entry and readPage, which keep one
// decoded page; calls on a virtual book map the number to a sub-book, ask there and map a
// resulting element number back. Even plain reads change the page, the parent cache and the string
// buffers of a handle, so calls on one handle must not overlap.
struct Entry {
    uint32_t link = 0;  // right sister or first element after the subtree
    uint32_t data = 0;
    uint32_t flags = 0;
    uint32_t tag = 0;
    uint16_t left = 0;
    uint16_t parent = 0;
    uint16_t dataLength = 0;
    uint16_t nameLength = 0;
};

// One book's share of the virtual numbers: first to first + count - 1 stand for its local elements
// from 2 on. Local element 1 has no virtual number.
struct Subdoc {
    _Et *et;
    int32_t unused;
    int32_t first;
    int32_t count;
};

// Above this size the parent cache is emptied as a whole before the next insert, so it holds at
// most 513 pairs.
constexpr size_t kParentCacheMax = 512;
const char kMagic[] = "ELEMENT TREE";

}  // namespace

// One handle type serves both kinds of book. A real book uses the two files and the caches; a
// virtual book leaves the files null and uses the vectors at the end, which run in parallel, one
// item per sub-book.
struct _Et {
    void *errors = nullptr;
    int32_t root = 1;
    std::string name;
    std::string dbase;
    int32_t docType = 0;
    int codeset = 0;
    char locale[64] = "";
    int32_t transformation = 0, algorithm = 0, docId = 0, indexerId = 0, indexerCount = 0;
    int32_t created = 0, version = 0, revision = 0, flags = 0, site = 0;
    int32_t last = 0;
    int32_t lastByte = 0;
    int kind = 0;  // 1 virtual
    // Real book.
    BIO *data = nullptr;
    BIO *edir = nullptr;
    int64_t dataSize = 0, edirSize = 0;
    // Number of the first slot in the decoded page, a multiple of ET_PAGE_ENTRIES; -1 means that
    // no page is held.
    int32_t pageFirst = -1;
    Entry page[ET_PAGE_ENTRIES];
    std::u16string names;
    std::unordered_map<int32_t, int32_t> parents;
    int32_t pageReads = 0;
    // One buffer for each kind of string, so a pointer from ETgetType survives a call of ETgetText
    // but not the next call of ETgetType on the same handle.
    std::u16string attrBuf, typeBuf, shortBuf, textBuf, dtdBuf;
    void *adip = nullptr;
    // Virtual book.
    std::vector<Subdoc> subs;
    std::vector<_Et *> handles;
    std::vector<const char *> dbases, subNames;
    std::vector<int32_t> firsts;
};

namespace {

// A virtual book without sub-books counts as real here. Its edirSize is 0, so readPage gives up
// before it reads from the null file.
bool isVirtual(const _Et *et)
{
    return et->kind == 1 && !et->subs.empty();
}

bool readPage(_Et *et, int32_t a)
{
    if (isVirtual(et)) {
        ERRerrNum(et->errors, 4192, "%s", "_ETpage");
        return false;
    }
    // The mask rounds down to a page start, which requires ET_PAGE_ENTRIES to be a power of two.
    int32_t first = a & ~(ET_PAGE_ENTRIES - 1);
    if (et->pageFirst == first)
        return true;
    unsigned char raw[ET_PAGE_SIZE];
    // The last page may be shorter than a full one. The zeroes make the slots past the end of the
    // file decode as empty entries.
    memset(raw, 0, sizeof raw);
    int64_t at = ET_HEADER_SIZE + (int64_t)(a / ET_PAGE_ENTRIES) * ET_PAGE_SIZE;
    long want = (long)std::min<int64_t>(ET_PAGE_SIZE, et->edirSize - at);
    // At or past the end of the file the length is zero or negative, and the read is not tried.
    // After a failure the held page is dropped, so the next call reads again.
    if (want <= 0 || BIOpread(et->edir, at, raw, (size_t)want) != want) {
        et->pageFirst = -1;
        return false;
    }
    et->pageReads++;
    for (int i = 0; i < ET_PAGE_ENTRIES; i++) {
        const unsigned char *p = raw + i * ET_ENTRY_SIZE;
        Entry &e = et->page[i];
        e.link = okGetBE32(p);
        e.data = okGetBE32(p + 4);
        e.flags = okGetBE32(p + 8);
        e.tag = okGetBE32(p + 12);
        e.left = okGetBE16(p + 16);
        e.parent = okGetBE16(p + 18);
        e.dataLength = okGetBE16(p + 20);
        e.nameLength = okGetBE16(p + 22);
    }
    et->pageFirst = first;
    return true;
}

// Copies the entry out instead of pointing into the page, because looking at a sister or parent
// may replace the page while the caller still needs the first entry.
bool entry(_Et *et, int32_t a, Entry *out)
{
    if (a < 1 || a > et->last || !readPage(et, a))
        return false;
    *out = et->page[a % ET_PAGE_ENTRIES];
    return true;
}

// Takes 64 bits so that a sum or an unsigned difference can be checked before it is used as an
// element number.
bool valid(const _Et *et, int64_t a)
{
    return a >= 1 && a <= et->last;
}

// First element after the subtree of a (last + 1 at the end).
int32_t afterSubtree(_Et *et, int32_t a, const Entry &e)
{
    // A link must point forward and stay within the book. Anything else counts as the end, so a
    // bad link cannot lead backwards.
    if (e.link > (uint32_t)a && e.link <= (uint32_t)et->last)
        return (int32_t)e.link;
    return et->last + 1;
}

// Finds the parent from a 16-bit distance, or through the sisters when the distance does not fit.
// Gives 0 for the top and for an entry that does not resolve.
int32_t realParent(_Et *et, int32_t a)
{
    auto hit = et->parents.find(a);
    if (hit != et->parents.end())
        return hit->second;
    Entry e;
    if (!entry(et, a, &e))
        return 0;
    int32_t parent = 0;
    if (!(e.flags & ET_PARENT_BY_SISTERS)) {
        // The field counts back from the element: element 9 with 2 has parent 7.
        parent = e.parent ? a - e.parent : 0;
    } else {
        // Through the sisters: high half in the right sister, or the left
        // sister's parent; bounded by the element count.
        int32_t x = a;
        Entry ex = e;
        for (int32_t steps = 0; steps <= et->last; steps++) {
            // Here the parent is a full number split over two entries: an upper half of 1 in the
            // right sister and a lower half of 5 here give 65536 + 5 = 65541.
            if ((ex.flags & ET_PARENT_HIGH_IN_RSISTER) && !(ex.flags & ET_NO_RSISTER)) {
                Entry rs;
                if (entry(et, (int32_t)ex.link, &rs))
                    parent = (int32_t)((uint32_t)rs.parent * 0x10000u + ex.parent);
                break;
            }
            // All sisters share one parent, so the search may go on from the left one. It must
            // have a smaller number, or damaged links could lead round in a circle.
            int32_t ls = ETgetLSister(et, x);
            if (ls == 0 || ls >= x || !entry(et, ls, &ex))
                break;
            x = ls;
            if (!(ex.flags & ET_PARENT_BY_SISTERS)) {
                parent = ex.parent ? x - ex.parent : 0;
                break;
            }
        }
    }
    // A parent comes before its children in document order. Rejecting any other number keeps
    // climbing loops moving towards the top.
    if (!valid(et, parent) || parent >= a)
        parent = 0;
    // Failures are not cached, so they are worked out again on the next call.
    if (parent) {
        if (et->parents.size() > kParentCacheMax)
            et->parents.clear();
        et->parents[a] = parent;
    }
    return parent;
}

// ---- Virtual books ---------------------------------------------------------------

bool mapVd(_Et *et, int32_t v, int *i, int32_t *local)
{
    // With firsts of 2 and 9, virtual element 10 falls in the second book and becomes local 10 - 9
    // + 2 = 3. The virtual top, 1, belongs to no range; callers handle it beforehand or get error
    // 4191.
    for (size_t k = 0; k < et->subs.size(); k++) {
        const Subdoc &s = et->subs[k];
        if (v >= s.first && v < s.first + s.count) {
            *i = (int)k;
            *local = v - s.first + 2;
            return true;
        }
    }
    ERRerrNum(et->errors, 4191, "%ld", (long)v);
    return false;
}

int32_t toVirtual(const _Et *et, int i, int32_t local)
{
    // The reverse of mapVd. Local 0, meaning none, and local 1, which has no virtual number, both
    // become 0, so results of navigation calls can be passed straight in.
    return local > 1 ? local + et->subs[(size_t)i].first - 2 : 0;
}

int32_t nextSubFirst(const _Et *et, int i)
{
    return (size_t)(i + 1) < et->subs.size() ? et->subs[(size_t)i + 1].first : 0;
}

// Element handle and number for a content call on any book.
bool contentTarget(_Et **et, int32_t *a)
{
    // Replaces handle and number in place. Callers pass the addresses of their own parameter
    // copies, so the handle of their caller stays as it was.
    if (!isVirtual(*et))
        return true;
    // The virtual top has no entry of its own and borrows the contents of element 1 of the first
    // sub-book.
    if (*a == 1) {
        *et = (*et)->subs[0].et;
        return true;
    }
    int i;
    int32_t local;
    if (!mapVd(*et, *a, &i, &local))
        return false;
    *et = (*et)->subs[(size_t)i].et;
    *a = local;
    return true;
}

// ---- Texts ---------------------------------------------------------------------------

bool readUnits(_Et *et, uint32_t offset, uint32_t units, std::u16string *out)
{
    out->clear();
    // The end is computed in 64 bits, since offset plus twice the length can pass the 32-bit
    // range, and it is checked before memory is allocated for the text.
    if ((int64_t)offset + 2 * (int64_t)units > et->dataSize) {
        ERRerrNum(et->errors, 2001, "%s", "datafile");
        return false;
    }
    std::vector<unsigned char> raw(2 * (size_t)units);
    if (units && BIOpread(et->data, offset, raw.data(), raw.size()) != (long)raw.size()) {
        ERRerrNum(et->errors, 2001, "%s", "datafile");
        return false;
    }
    for (uint32_t i = 0; i < units; i++)
        out->push_back(okGetBE16(&raw[2 * i]));
    return true;
}

const uint16_t *ptr(const std::u16string &s)
{
    // The pointer goes stale as soon as the string is assigned again or destroyed.
    return reinterpret_cast<const uint16_t *>(s.c_str());
}

bool typeName(_Et *et, int32_t a, std::u16string *out)
{
    out->clear();
    if (!contentTarget(&et, &a))
        return false;
    Entry e;
    if (!entry(et, a, &e))
        return false;
    // The flags word also carries the name's byte offset, in its low 24 bits without bit 0.
    // Halving gives the index in units: an offset of 10 is unit 5 of the name table.
    size_t at = (e.flags & 0x00fffffeu) / 2;
    if (at + e.nameLength > et->names.size())
        return false;
    out->assign(et->names, at, e.nameLength);
    return true;
}

std::u16string shortOf(const std::u16string &full)
{
    // A type name may have parts separated by commas, and the last part is the short name:
    // "a,b,PARA" gives "PARA". A name without a comma is returned whole.
    size_t comma = full.rfind(u',');
    return comma == std::u16string::npos ? full : full.substr(comma + 1);
}

bool textOf(_Et *et, int32_t a, std::u16string *out, bool report)
{
    out->clear();
    if (!contentTarget(&et, &a))
        return false;
    Entry e;
    if (!entry(et, a, &e) || !(e.flags & ET_TEXT) || !(e.flags & ET_HAS_DATA))
        return false;
    // An empty text counts as a failure. The number in the error is the local one, since
    // contentTarget has already replaced it.
    if (e.dataLength == 0) {
        if (report)
            ERRerrNum(et->errors, 2194, "%ld", (long)a);
        return false;
    }
    return readUnits(et, e.data, e.dataLength, out);
}

bool attrsOf(_Et *et, int32_t a, std::u16string *out)
{
    out->clear();
    if (!contentTarget(&et, &a))
        return false;
    Entry e;
    // An entry has a single data range: for a text it holds the characters, for other elements the
    // attribute text. The text flag must be tested first, or characters would be parsed as
    // attributes.
    if (!entry(et, a, &e) || (e.flags & ET_TEXT) || e.dataLength == 0)
        return false;
    return readUnits(et, e.data, e.dataLength, out);
}

// Attribute text: name="value" (or 'value') pairs separated by blanks.
struct AttrPair {
    std::u16string name, value;
};

// Splits attribute text in stored order and keeps duplicates. The text n=1 id="a b" flag gives n
// with 1, id with a b, and flag with an empty value.
std::vector<AttrPair> parseAttrs(const std::u16string &s)
{
    std::vector<AttrPair> pairs;
    size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n'))
            i++;
        size_t start = i;
        while (i < n && s[i] != u'=' && s[i] != u' ')
            i++;
        AttrPair p;
        p.name = s.substr(start, i - start);
        if (i < n && s[i] == u'=') {
            i++;
            char16_t q = i < n ? s[i] : 0;
            if (q == u'"' || q == u'\'') {
                // A missing closing quote makes the value run to the end of the text. The index
                // then passes n, which ends the outer loop.
                size_t end = s.find(q, i + 1);
                if (end == std::u16string::npos)
                    end = n;
                p.value = s.substr(i + 1, end - i - 1);
                i = end + 1;
            } else {
                size_t end = i;
                while (end < n && s[end] != u' ')
                    end++;
                p.value = s.substr(i, end - i);
                i = end;
            }
        }
        // A value without a name, such as ="x", is dropped; the index has already moved past it.
        // Trailing blanks also leave an empty name, and the extra step then ends the loop.
        if (!p.name.empty())
            pairs.push_back(p);
        else if (i == start)
            i++;
    }
    return pairs;
}

// Maps units below 256 through the named character table and leaves higher ones as they are, since
// the table is indexed by a byte.
std::u16string folded(const std::u16string &s, const char *table)
{
    const unsigned char *t = STRgetXtab(table);
    std::u16string r = s;
    for (auto &c : r)
        if (c < 256) c = t[c];
    return r;
}

std::u16string wide(const uint16_t *s)
{
    return s ? std::u16string(reinterpret_cast<const char16_t *>(s), UCSTRlen(s)) : std::u16string();
}

int32_t copyOut(const std::u16string &s, uint16_t *buffer, int32_t size, int32_t *length)
{
    *length = (int32_t)s.size() + 1;
    // The length is already set at this point, terminator included, so a caller can learn the size
    // from a failed call: "PARA" needs 5 units.
    if (!buffer)
        return ET_E_POINTER;
    if (size < *length)
        return ET_E_BUFFER_SMALL;
    std::copy(s.begin(), s.end(), buffer);
    buffer[s.size()] = 0;
    return 0;
}

}  // namespace

// ---- Opening -----------------------------------------------------------------------

extern "C" _Et *ETopen(const char *element_directory, const char *data_file, const char *dbase,
                       void *error_handle)
{
    auto *et = new (std::nothrow) _Et;
    if (!et)
        return nullptr;
    et->errors = error_handle;
    et->dbase = dbase ? dbase : "";
    et->edir = BIOnew(element_directory, BIO_READ, 0, nullptr);
    et->data = BIOnew(data_file, BIO_READ, 0, nullptr);
    unsigned char h[ET_HEADER_SIZE];
    // Every refusal goes through ETclose, so a file that did open is closed even when the other
    // did not.
    auto fail = [et]() -> _Et * {
        ETclose(et);
        return nullptr;
    };
    if (!et->edir || !et->data)
        return fail();
    et->edirSize = BIOsize(et->edir);
    et->dataSize = BIOsize(et->data);
    if (et->edirSize < ET_HEADER_SIZE || BIOpread(et->edir, 0, h, sizeof h) != (long)sizeof h)
        return fail();
    // The comparison takes in the terminating zero of the magic text, so a longer word with the
    // same beginning is refused.
    if (memcmp(h, kMagic, sizeof kMagic) != 0 || (h[33] != 4 && h[33] != 2))
        return fail();
    auto i32 = [&h](int at) { return (int32_t)okGetBE32(h + at); };
    et->root = i32(36);
    et->last = i32(40);
    et->lastByte = i32(44);
    et->codeset = i32(48);
    et->transformation = i32(52);
    et->algorithm = i32(56);
    et->flags = i32(60);
    et->docId = i32(64);
    et->indexerId = i32(68);
    et->indexerCount = i32(72);
    et->created = i32(76);
    et->version = i32(80);
    et->revision = i32(84);
    et->site = i32(88);
    et->docType = i32(92);
    // The field may fill its space without a terminator, so one is added after the copy. The name
    // after it is bounded by strnlen for the same reason.
    memcpy(et->locale, h + 96, 63);
    et->locale[63] = '\0';
    et->name.assign(reinterpret_cast<const char *>(h + 160), strnlen(reinterpret_cast<const char *>(h + 160), 255));
    uint32_t namesAt = okGetBE32(h + 416), namesBytes = okGetBE32(h + 420);
    // Every element's entry and the name table must lie within the file.
    if (et->root != 1 || et->last < 1 || et->lastByte < 0 || et->lastByte > et->dataSize)
        return fail();
    // Counts the full pages before the last element plus its slot in the last page. The extra 1 is
    // there because slots count from 0: a remainder of 0 still needs one entry.
    int64_t lastEntryEnd = ET_HEADER_SIZE + (int64_t)(et->last / ET_PAGE_ENTRIES) * ET_PAGE_SIZE +
                           (int64_t)(et->last % ET_PAGE_ENTRIES + 1) * ET_ENTRY_SIZE;
    // After this check a number from 1 to last has its entry inside the file as it was measured at
    // opening. An odd table size is refused because names are 16-bit units.
    if (lastEntryEnd > et->edirSize || (int64_t)namesAt + namesBytes > et->edirSize ||
        (namesBytes & 1))
        return fail();
    std::vector<unsigned char> raw(namesBytes);
    if (namesBytes && BIOpread(et->edir, namesAt, raw.data(), raw.size()) != (long)raw.size())
        return fail();
    for (uint32_t i = 0; i < namesBytes; i += 2)
        et->names.push_back(okGetBE16(&raw[i]));
    return et;
}

// Takes over the sub-books, even on failure: they are closed here when the handle cannot be
// allocated, and by ETclose otherwise. The caller must not close them separately.
extern "C" _Et *ETnewVirtual(_Et **subdocs, int32_t count, const char *name, const char *dbase,
                             void *error_handle)
{
    auto *et = new (std::nothrow) _Et;
    if (!et) {
        for (int32_t i = 0; i < count; i++)
            ETclose(subdocs[i]);
        return nullptr;
    }
    et->kind = 1;
    et->errors = error_handle;
    et->name = name ? name : "";
    et->dbase = dbase ? dbase : "";
    // Virtual number 1 is the common top, so the books start at 2. Each gives up its own element
    // 1: books with 8 and 5 elements get the ranges 2 to 8 and 9 to 12, and last becomes 12.
    int32_t next = 2;
    int64_t bytes = 0;
    for (int32_t i = 0; i < count; i++) {
        _Et *s = subdocs[i];
        int32_t n = std::max<int32_t>(s->last - 1, 0);
        if (n > INT32_MAX - next)
            n = INT32_MAX - next;  // numbers past the range are not mapped
        et->subs.push_back(Subdoc{s, 0, next, n});
        et->handles.push_back(s);
        // These pointers refer to strings inside the sub-books and stay good because the sub-books
        // live as long as this handle.
        et->dbases.push_back(s->dbase.c_str());
        et->subNames.push_back(s->name.c_str());
        et->firsts.push_back(next);
        next += n;
        bytes += s->lastByte;
    }
    et->last = next - 1;
    // The sum is kept in 64 bits and capped, so a very large collection reports INT32_MAX instead
    // of wrapping to a negative size.
    et->lastByte = (int32_t)std::min<int64_t>(bytes, INT32_MAX);
    return et;
}

// Accepts null. Closing a virtual book closes its sub-books too, so handles obtained through
// ETgetSubdocs or ETmapToReal end with it.
extern "C" void ETclose(_Et *et)
{
    if (!et)
        return;
    for (const Subdoc &s : et->subs)
        ETclose(s.et);
    BIOclose(et->edir);
    BIOclose(et->data);
    delete et;
}

// ---- Header values -----------------------------------------------------------------

extern "C" int32_t ETgetDocType(_Et *et) { return et->docType; }
// A virtual book has no header, and ETnewVirtual does not copy header values from its sub-books,
// so this and the similar getters give the defaults of the struct for it.
extern "C" int32_t ETgetDocId(_Et *et) { return et->docId; }
extern "C" int32_t ETgetIndexerId(_Et *et) { return et->indexerId; }
extern "C" int32_t ETgetIndexerCount(_Et *et) { return et->indexerCount; }
extern "C" int32_t ETgetCreationDate(_Et *et) { return et->created; }
extern "C" int32_t ETgetVersion(_Et *et) { return et->version; }
extern "C" int32_t ETgetSite(_Et *et) { return et->site; }
extern "C" int32_t ETgetIndexTransformation(_Et *et) { return et->transformation; }
extern "C" int32_t ETgetIndexAlgorithm(_Et *et) { return et->algorithm; }
extern "C" int ETgetDocCodeset(_Et *et) { return et->codeset; }
extern "C" const char *ETgetDocLocale(_Et *et) { return et->locale; }
extern "C" int32_t ETgetRoot(_Et *et) { return et->root; }
extern "C" int32_t ETgetLastByteOffset(_Et *et) { return et->lastByte; }
extern "C" int32_t ETgetLastElement(_Et *et) { return et->last; }
extern "C" int ETgetDocCharsize(_Et *) { return 2; }
extern "C" void ETsetpAdipDoc(_Et *, void *) {}
extern "C" void *ETgetpAdipDoc(_Et *) { return nullptr; }

namespace {
_Et *subdocOf(_Et *et, int32_t a)
{
    int i;
    int32_t local;
    // The virtual top is left out before mapping, so asking for its name gives the name of the
    // virtual book itself and raises no error.
    if (isVirtual(et) && a > 1 && mapVd(et, a, &i, &local))
        return et->subs[(size_t)i].et;
    return et;
}
}  // namespace

extern "C" const char *ETgetName(_Et *et, int32_t a) { return subdocOf(et, a)->name.c_str(); }
extern "C" const char *ETgetDbase(_Et *et, int32_t a) { return subdocOf(et, a)->dbase.c_str(); }
extern "C" int32_t ETgetRevision(_Et *et, int32_t a) { return subdocOf(et, a)->revision; }
extern "C" int32_t ETgetFlags(_Et *et, int32_t a) { return subdocOf(et, a)->flags; }

extern "C" const uint16_t *ETgetDtd(_Et *et)
{
    static const uint16_t kName[] = {'d', 'o', 'c', 't', 'y', 'p', 'e', 0};
    uint16_t value[65];
    // The buffer takes 64 units and a terminator; ETgetAttr cuts a longer value. Without the
    // attribute the result is an empty string, not null.
    int32_t n = ETgetAttr(et, isVirtual(et) ? 2 : 1, kName, value, 65);
    et->dtdBuf = n < 0 ? std::u16string() : folded(wide(value), "lower");
    return ptr(et->dtdBuf);
}

// ---- Navigation ----------------------------------------------------------------------

extern "C" int32_t ETgetFChild(_Et *et, int32_t a)
{
    // The sub-book answers with a local number, which has to be turned back into a virtual one.
    if (isVirtual(et)) {
        if (a == 1)
            return et->subs.empty() ? 0 : 2;
        int i;
        int32_t local;
        if (!mapVd(et, a, &i, &local))
            return 0;
        return toVirtual(et, i, ETgetFChild(et->subs[(size_t)i].et, local));
    }
    Entry e;
    if (!entry(et, a, &e) || !(e.flags & ET_HAS_CHILDREN) || a + 1 > et->last)
        return 0;
    // Document order puts a first child directly after its parent, so the entry needs a flag but
    // no link for it.
    return a + 1;
}

extern "C" int32_t ETgetRSister(_Et *et, int32_t a)
{
    if (isVirtual(et)) {
        int i;
        int32_t local;
        if (a == 1 || !mapVd(et, a, &i, &local))
            return 0;
        // Local element 2 opens a sub-book's range, so its sister is the start of the next book.
        // This is what chains the books under the common top.
        if (local == 2)
            return nextSubFirst(et, i);
        return toVirtual(et, i, ETgetRSister(et->subs[(size_t)i].et, local));
    }
    Entry e;
    // The link also serves as the end of the subtree when there is no sister, so the flag must be
    // checked before the link is read as one.
    if (!entry(et, a, &e) || (e.flags & ET_NO_RSISTER))
        return 0;
    return e.link > (uint32_t)a && e.link <= (uint32_t)et->last ? (int32_t)e.link : 0;
}

extern "C" int32_t ETgetLSister(_Et *et, int32_t a)
{
    if (isVirtual(et)) {
        int i;
        int32_t local;
        if (a == 1 || !mapVd(et, a, &i, &local))
            return 0;
        if (local == 2)
            return i > 0 ? et->subs[(size_t)i - 1].first : 0;
        return toVirtual(et, i, ETgetLSister(et->subs[(size_t)i].et, local));
    }
    Entry e;
    if (!entry(et, a, &e) || e.left == 0)
        return 0;
    if (!(e.flags & ET_LSISTER_LOW16))
        return a - e.left > 0 ? a - e.left : 0;
    // The field holds the low 16 bits of the sister's number, so candidates lie 65536 apart. For a
    // = 0x20010 and 0xfff0 the first, 0x2fff0, is past a; the next, 0x1fff0, counts if its right
    // sister is a.
    for (int32_t c = (int32_t)(((uint32_t)a & 0xffff0000u) | e.left); c >= 1; c -= 0x10000)
        if (c < a && ETgetRSister(et, c) == a)
            return c;
    return 0;
}

extern "C" int32_t ETgetParent(_Et *et, int32_t a)
{
    if (isVirtual(et)) {
        int i;
        int32_t local;
        if (a == 1 || !mapVd(et, a, &i, &local))
            return 0;
        int32_t p = ETgetParent(et->subs[(size_t)i].et, local);
        // An element directly under a sub-book's own top moves under the virtual top, so local
        // parent 1 becomes virtual 1.
        return p > 1 ? toVirtual(et, i, p) : 1;
    }
    return realParent(et, a);
}

extern "C" int32_t ETgetNumElements(_Et *et, int32_t a)
{
    if (isVirtual(et)) {
        if (a == 1)
            return et->last;
        int i;
        int32_t local;
        if (!mapVd(et, a, &i, &local))
            return 0;
        // The count needs no mapping back, since a sub-book's numbers are all shifted by the same
        // amount.
        return ETgetNumElements(et->subs[(size_t)i].et, local);
    }
    Entry e;
    if (!entry(et, a, &e))
        return 0;
    // The count includes the element itself: element 4 with a link to 7 has three, 4 to 6.
    return afterSubtree(et, a, e) - a;
}

extern "C" int32_t ETgetLast(_Et *et, int32_t a)
{
    int32_t n = ETgetNumElements(et, a);
    return n > 0 ? a + n - 1 : 0;
}

extern "C" int32_t ETgetNext(_Et *et, int32_t a)
{
    // One step in document order: down to the first child if there is one, else to the element
    // behind the subtree. The result is 0 at the end of the book.
    int32_t c = ETgetFChild(et, a);
    if (c)
        return c;
    int32_t after = a + ETgetNumElements(et, a);
    return valid(et, after) && after > a ? after : 0;
}

extern "C" int32_t ETgetFNonChild(_Et *et, int32_t top, int32_t a)
{
    // Skips the subtree of a. Where neither a sister nor a later element is found it climbs to the
    // parent, and it gives 0 on reaching top. The step count bounds the climb.
    for (int32_t x = a, steps = 0; x && x != top && steps <= et->last; steps++) {
        int32_t rs = ETgetRSister(et, x);
        if (rs)
            return rs;
        int32_t after = x + ETgetNumElements(et, x);
        if (valid(et, after) && after > x)
            return after;
        x = ETgetParent(et, x);
    }
    return 0;
}

extern "C" int32_t ETgetLChild(_Et *et, int32_t a)
{
    // No entry points to a last child, so the whole chain of sisters is walked and the cost grows
    // with the number of children.
    int32_t c = ETgetFChild(et, a);
    for (int32_t steps = 0; c && steps <= et->last; steps++) {
        int32_t rs = ETgetRSister(et, c);
        if (!rs)
            return c;
        c = rs;
    }
    return c;
}

namespace {
std::vector<int32_t> children(_Et *et, int32_t a)
{
    std::vector<int32_t> out;
    for (int32_t c = ETgetFChild(et, a); c && (int32_t)out.size() <= et->last; c = ETgetRSister(et, c))
        out.push_back(c);
    return out;
}
}  // namespace

extern "C" int32_t ETgetNChild(_Et *et, int32_t a, int32_t n)
{
    // Positive n counts from 1, 0 also means the first child, and negative n counts from the end:
    // with three children -1 is the third, -3 the first and -4 gives 0.
    std::vector<int32_t> c = children(et, a);
    if (n >= 0) {
        size_t k = n == 0 ? 0 : (size_t)n - 1;
        return k < c.size() ? c[k] : 0;
    }
    // Negated in 64 bits because INT32_MIN has no positive counterpart in 32 bits.
    size_t back = (size_t)(-(int64_t)n);
    return back <= c.size() ? c[c.size() - back] : 0;
}

extern "C" int32_t ETgetNNamedChild(_Et *et, int32_t a, int32_t n, const uint16_t *name)
{
    // Both names are folded to upper case, so case does not matter. Only children with a matching
    // short name are counted, and n below 1 means the first.
    std::u16string want = folded(wide(name), "upper");
    int32_t seen = 0;
    for (int32_t c : children(et, a)) {
        std::u16string full;
        if (typeName(et, c, &full) && folded(shortOf(full), "upper") == want &&
            ++seen >= std::max(n, 1))
            return c;
    }
    return 0;
}

extern "C" int32_t ETgetAttrChild(_Et *et, int32_t a, const uint16_t *attribute,
                                  const uint16_t *value)
{
    // An empty or null attribute name lets any attribute match by value. Unlike element names,
    // attribute names and values are compared exactly.
    std::u16string name = wide(attribute).substr(0, 64), want = wide(value);
    for (int32_t c : children(et, a)) {
        std::u16string text;
        if (!attrsOf(et, c, &text))
            continue;
        for (const AttrPair &p : parseAttrs(text))
            if ((name.empty() || p.name == name) && p.value == want)
                return c;
    }
    return 0;
}

extern "C" int32_t ETgetContainer(_Et *et, int32_t a)
{
    for (int32_t x = a, steps = 0; x >= 1 && steps <= et->last; steps++) {
        // The element itself may be the answer. The top is accepted whatever its type, so a climb
        // that reaches it does not come back empty.
        if (x == 1 || (ETgetElementType(et, x) & ET_BIT_CONTAINER))
            return x;
        x = ETgetParent(et, x);
    }
    return 0;
}

extern "C" int32_t ETgetPrev(_Et *et, int32_t a)
{
    // The reverse of ETgetNext: the element before a is the last one inside the left sister's
    // subtree, or the parent when a is a first child.
    int32_t ls = ETgetLSister(et, a);
    if (ls)
        return ETgetLast(et, ls);
    return ETgetParent(et, a);
}

// ---- Contents --------------------------------------------------------------------------

extern "C" int ETgetElementType(_Et *et, int32_t a)
{
    if (!contentTarget(&et, &a))
        return 0;
    Entry e;
    if (!entry(et, a, &e))
        return 0;
    // The text flag is tested before the special one, so an entry with both counts as text. An
    // unreadable element gives 0, a type with no bits set.
    if (e.flags & ET_TEXT)
        return (e.flags & ET_HAS_DATA) ? ET_TYPE_TEXT : ET_TYPE_TEXT_NO_DATA;
    if (e.flags & ET_SPECIAL) {
        std::u16string full;
        typeName(et, a, &full);
        return shortOf(full) == u"#SDATA" ? ET_TYPE_SDATA : ET_TYPE_SPECIAL;
    }
    return ET_TYPE_ELEMENT;
}

extern "C" int32_t ETgetTagNum(_Et *et, int32_t a)
{
    int type = ETgetElementType(et, a);
    // In a text entry the tag field holds a word number instead, so elements that are not
    // containers answer 1 and the field is not read for them.
    if (!(type & ET_BIT_CONTAINER))
        return 1;
    if (!contentTarget(&et, &a))
        return 1;
    Entry e;
    return entry(et, a, &e) ? (int32_t)e.tag : 1;
}

// Finds the word number at or nearest after element n, then searches backwards if none follows:
// for n = 5 it tries 5 up to the last element, then 4 down to 1. Without a usable text it gives
// -1.
extern "C" int32_t ETgetWordNum(_Et *et, int32_t n)
{
    auto wordOf = [et](int32_t x, int32_t *word) {
        // Works on copies, because contentTarget overwrites handle and number while the search
        // goes on in virtual numbers.
        _Et *t = et;
        int32_t y = x;
        Entry e;
        if (ETgetElementType(et, x) & ET_BIT_TEXT && contentTarget(&t, &y) && entry(t, y, &e)) {
            *word = (int32_t)e.tag;
            return true;
        }
        return false;
    };
    int32_t word;
    for (int32_t x = std::max(n, 1); x <= et->last; x++)
        if (wordOf(x, &word))
            return word;
    for (int32_t x = std::min(n - 1, et->last); x >= 1; x--)
        if (wordOf(x, &word))
            return word;
    return -1;
}

extern "C" const uint16_t *ETgetType(_Et *et, int32_t a)
{
    // The string is kept in the handle that was passed in, even when it comes from a sub-book.
    return typeName(et, a, &et->typeBuf) ? ptr(et->typeBuf) : nullptr;
}

extern "C" const uint16_t *ETgetShortType(_Et *et, int32_t a)
{
    std::u16string full;
    if (!typeName(et, a, &full))
        return nullptr;
    et->shortBuf = shortOf(full);
    return ptr(et->shortBuf);
}

extern "C" const uint16_t *ETgetText(_Et *et, int32_t a)
{
    return textOf(et, a, &et->textBuf, true) ? ptr(et->textBuf) : nullptr;
}

extern "C" const uint16_t *ETgetAttrs(_Et *et, int32_t a)
{
    return attrsOf(et, a, &et->attrBuf) ? ptr(et->attrBuf) : nullptr;
}

// Copies at most max - 1 units and a terminator, and returns the number copied. Thus 0 is an
// attribute with an empty value and -1 a missing one; of duplicates the first wins.
extern "C" int32_t ETgetAttr(_Et *et, int32_t a, const uint16_t *name, uint16_t *value,
                             int32_t max)
{
    std::u16string text, want = wide(name).substr(0, 64);
    if (!attrsOf(et, a, &text) || max <= 0)
        return -1;
    for (const AttrPair &p : parseAttrs(text))
        if (p.name == want) {
            size_t n = std::min<size_t>(p.value.size(), (size_t)max - 1);
            std::copy(p.value.begin(), p.value.begin() + (ptrdiff_t)n, value);
            value[n] = 0;
            return (int32_t)n;
        }
    return -1;
}

extern "C" int32_t ETgetNumAttrs(_Et *et, int32_t a)
{
    std::u16string text;
    return attrsOf(et, a, &text) ? (int32_t)parseAttrs(text).size() : 0;
}

extern "C" int32_t ETgetAttrN(_Et *et, int32_t a, int32_t n, uint16_t *name, int32_t name_max,
                              uint16_t *value, int32_t value_max)
{
    std::u16string text;
    if (!attrsOf(et, a, &text) || n < 1 || name_max <= 0 || value_max <= 0)
        return -1;
    std::vector<AttrPair> pairs = parseAttrs(text);
    if ((size_t)n > pairs.size())
        return -1;
    // Attributes count from 1. Name and value are cut separately to their buffers, and the result
    // gives the length of the value alone.
    const AttrPair &p = pairs[(size_t)n - 1];
    size_t k = std::min<size_t>(p.name.size(), (size_t)name_max - 1);
    std::copy(p.name.begin(), p.name.begin() + (ptrdiff_t)k, name);
    name[k] = 0;
    size_t v = std::min<size_t>(p.value.size(), (size_t)value_max - 1);
    std::copy(p.value.begin(), p.value.begin() + (ptrdiff_t)v, value);
    value[v] = 0;
    return (int32_t)v;
}

extern "C" int ETgetData(_Et *et, int32_t a, BIO **data_file, int32_t *offset, int32_t *length)
{
    if (!contentTarget(&et, &a))
        return 0;
    Entry e;
    if (!entry(et, a, &e) || !(e.flags & ET_TEXT))
        return 0;
    // The file stays the property of the book. The offset is in bytes but the length in 16-bit
    // units, so a length of 5 covers 10 bytes.
    if (data_file) *data_file = et->data;
    if (offset) *offset = (int32_t)e.data;
    if (length) *length = e.dataLength;
    return 1;
}

extern "C" int32_t ETgetDataLength(_Et *et, int32_t a)
{
    // Keeps an empty text, 0, apart from an element that is not a text, -1.
    int32_t length = -1;
    return ETgetData(et, a, nullptr, nullptr, &length) ? length : -1;
}

extern "C" int ETisCdata(_Et *et, int32_t a)
{
    return (ETgetElementType(et, a) & ET_BIT_CDATA) ? 1 : 0;
}

// ---- Offsets -------------------------------------------------------------------------

namespace {

int32_t clamp32(int64_t v)
{
    return (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v));
}

// Gives the byte offset of the first data at or after z. The last element is not examined: when
// nothing before it has data, the end of the book's data is the answer.
int32_t fromRoot(_Et *et, int32_t z)
{
    if (z >= et->last)
        return et->lastByte;
    Entry e;
    for (int32_t y = std::max(z, 1); y < et->last; y++)
        if (entry(et, y, &e) && e.dataLength > 0)
            return (int32_t)e.data;
    return et->lastByte;
}

// An element without data takes the offset of the next data before last. If there is none, the
// search goes on behind that range.
int32_t position(_Et *et, int32_t x, int32_t last)
{
    Entry e;
    for (int32_t y = x; y < last; y++)
        if (entry(et, y, &e) && e.dataLength > 0)
            return (int32_t)e.data;
    return fromRoot(et, last + 1);
}

int32_t realOffset(_Et *et, int32_t first, int32_t a)
{
    if (first == a)
        return 0;
    if (first == et->root && a >= et->last)
        return et->lastByte;
    // Both positions use the same range, that of first. If its data start at byte 40 and those of
    // a at byte 100, the offset is 60.
    int32_t last = ETgetLast(et, first);
    return clamp32((int64_t)position(et, a, last) - position(et, first, last));
}

}  // namespace

extern "C" int32_t ETgetOffset(_Et *et, int32_t first, int32_t a)
{
    if (!isVirtual(et))
        return realOffset(et, first, a);
    int fi = -1, ai;
    int32_t fl = 0, al;
    if (!mapVd(et, a, &ai, &al))
        return 0;
    if (first != 1 && !mapVd(et, first, &fi, &fl))
        return 0;
    _Et *sub = et->subs[(size_t)ai].et;
    // Within one sub-book the distance is measured directly, without the sizes of the books before
    // it.
    if (fi == ai)
        return realOffset(sub, fl, al);
    // With the virtual top as first, the sizes of the earlier books are added: books of 300 and
    // 200 bytes before an element 50 bytes into the third give 550.
    int64_t before = 0;
    for (int k = 0; k < ai; k++)
        before += et->subs[(size_t)k].et->lastByte;
    return clamp32(before + realOffset(sub, sub->root, al));
}

extern "C" double ETgetPosition(_Et *et, int32_t first, int32_t a)
{
    int32_t total = ETgetOffset(et, first, ETgetLast(et, first));
    // The share of first's data that lies before a. A range without data gives 0.0 instead of a
    // division by zero.
    return total == 0 ? 0.0 : (double)ETgetOffset(et, first, a) / total;
}

extern "C" double ETgetPostPosition(_Et *et, int32_t first, int32_t a)
{
    // A last sister takes the position of its parent; the top, which has no parent, keeps its own.
    if (ETgetRSister(et, a))
        return ETgetPosition(et, first, a);
    int32_t p = ETgetParent(et, a);
    return ETgetPosition(et, first, p ? p : a);
}

// ---- Buffer calls -------------------------------------------------------------------------

namespace {
template <typename Get>
int32_t inBuffer(_Et *et, int32_t a, uint16_t *buffer, int32_t size, int32_t *length, Get get)
{
    if (!length)
        return ET_E_POINTER;
    // Element 0 is a successful answer with length 0 and leaves the buffer untouched. An element
    // without the wanted string also succeeds, but with an empty string and length 1.
    if (a == 0) {
        *length = 0;
        return 0;
    }
    std::u16string s;
    get(et, a, &s);
    return copyOut(s, buffer, size, length);
}
}  // namespace

extern "C" int32_t ETgetTypeInBuffer(_Et *et, int32_t a, uint16_t *buffer, int32_t size,
                                     int32_t *length)
{
    return inBuffer(et, a, buffer, size, length, typeName);
}

extern "C" int32_t ETgetShortTypeInBuffer(_Et *et, int32_t a, uint16_t *buffer, int32_t size,
                                          int32_t *length)
{
    return inBuffer(et, a, buffer, size, length, [](_Et *t, int32_t x, std::u16string *s) {
        typeName(t, x, s);
        *s = shortOf(*s);
        return true;
    });
}

extern "C" int32_t ETgetTextInBuffer(_Et *et, int32_t a, uint16_t *buffer, int32_t size,
                                     int32_t *length)
{
    // Passes false so that an empty text raises no error here, unlike in ETgetText.
    return inBuffer(et, a, buffer, size, length,
                    [](_Et *t, int32_t x, std::u16string *s) { return textOf(t, x, s, false); });
}

extern "C" int32_t ETgetAttrsInBuffer(_Et *et, int32_t a, uint16_t *buffer, int32_t size,
                                      int32_t *length)
{
    return inBuffer(et, a, buffer, size, length, attrsOf);
}

// ---- Virtual books -------------------------------------------------------------------------

extern "C" int32_t ETgetVdSize(_Et *et)
{
    return isVirtual(et) ? (int32_t)et->subs.size() : 0;
}

extern "C" int ETgetSubdocs(_Et *et, _Et ***subdocs, const char ***dbases, const char ***names)
{
    if (!isVirtual(et))
        return 0;
    // The arrays belong to the handle and last until it is closed; ETgetVdSize gives their length.
    // Each output may be null if it is not wanted.
    if (subdocs) *subdocs = et->handles.data();
    if (dbases) *dbases = et->dbases.data();
    if (names) *names = et->subNames.data();
    return 1;
}

extern "C" int ETgetVirtualRoots(_Et *et, const int32_t **firsts)
{
    if (!isVirtual(et))
        return 0;
    if (firsts) *firsts = et->firsts.data();
    return 1;
}

extern "C" int ETmapToReal(_Et *et, int32_t a, _Et **subdoc, int32_t *local)
{
    int i;
    int32_t l;
    // The virtual top belongs to no sub-book, so mapping it fails and raises error 4191.
    if (!isVirtual(et) || !mapVd(et, a, &i, &l))
        return 0;
    if (subdoc) *subdoc = et->subs[(size_t)i].et;
    if (local) *local = l;
    return 1;
}

extern "C" int ETmapToVirtual(_Et *subdoc, int32_t local, _Et *et, int32_t *virtual_number)
{
    if (!isVirtual(et))
        return 0;
    // Local element 1 is refused because it has no virtual number, and so are numbers beyond the
    // mapped count. If a handle occurs twice, its first place is used.
    for (size_t i = 0; i < et->subs.size(); i++)
        if (et->subs[i].et == subdoc && local >= 2 && local - 2 < et->subs[i].count) {
            if (virtual_number) *virtual_number = toVirtual(et, (int)i, local);
            return 1;
        }
    return 0;
}

extern "C" int ETmapToVirtualGivenName(_Et *et, int32_t *virtual_number, const char *subdoc_name,
                                       int32_t local)
{
    if (!isVirtual(et) || !subdoc_name)
        return 0;
    // Names need not be unique; the first sub-book with the name is taken, even if the local
    // number does not fit it.
    for (const Subdoc &s : et->subs)
        if (s.et->name == subdoc_name)
            return ETmapToVirtual(s.et, local, et, virtual_number);
    return 0;
}

extern "C" int32_t _ETparentCacheSize(_Et *et) { return (int32_t)et->parents.size(); }
// Counts pages read from the file and decoded; a request answered from the held page does not
// raise it.
extern "C" int32_t _ETpageReads(_Et *et) { return et->pageReads; }

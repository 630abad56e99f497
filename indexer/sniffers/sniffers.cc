// Book sniffers: compiled books (older and newer generation, possibly
// through a virtual-book descriptor), SGML source books and single files.
#include "indexer/sniffers/sniffers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace {

constexpr int32_t kOk = 0;
// Both failure values have the top bit set, so as int32_t they are negative; the callers below
// rely on that when they test rc < 0.
constexpr int32_t kFail = (int32_t)0x80004005;
constexpr int32_t kOutOfMemory = (int32_t)0x80041001;
constexpr size_t kLeafMax = 128;        // leaf buffer, terminator included
constexpr size_t kBookLeafMax = 117;    // longest leaf a book path is built from
constexpr size_t kSubdocNameMax = 64;
constexpr long kDescriptorMax = 1 << 20;  // bytes of a descriptor that are read

struct Answer {
    const char *type, *name, *description;
};

const Answer kOlder = {"Zur2xDocument", "Tessaret 2.x Book",
                       "Positively identified as a Tessaret 2.x book"};
const Answer kNewer = {"Zur3xDocument", "Tessaret 3.x Book",
                       "Positively identified as a Tessaret 3.x book"};
const Answer kRam = {"ZurRamDocument", "Tessaret RAM Book",
                     "Possibly a Tessaret RAM book (SGML file found)"};
const Answer kNet = {"ZurNetDocument", "Tessaret Net Book",
                     "Possibly a Tessaret Net book (correct extension)"};

// Gives back 1 so that a sniffer can return the call itself. The three buffers must hold
// SNIFF_TEXT_MAX bytes each; a longer text is cut and still terminated.
int answer(const Answer &a, char *type, char *name, char *description)
{
    snprintf(type, SNIFF_TEXT_MAX, "%s", a.type);
    snprintf(name, SNIFF_TEXT_MAX, "%s", a.name);
    snprintf(description, SNIFF_TEXT_MAX, "%s", a.description);
    return 1;
}

// Refuses whatever could lead a joined path to another directory: "../books/real4" fails on its
// slash and ".." by comparison, while "a..b" passes.
bool onePathComponent(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The non-empty `name` attributes of the SUBDOC start and empty tags of
// the text, in order, up to `max` of them, through the engine's tokenizer
// (a UTF-16 descriptor gives UTF-8 names).  Attribute names are compared
// without case; the text ends at a tag that is not closed.
void subdocNames(const std::string &s, size_t max, std::vector<std::string> *out)
{
    TOK *tok = TOKnew(s.data(), s.size());
    if (!tok)
        return;
    TOKtoken t;
    for (int kind; (kind = TOKnext(tok, &t)) != TOK_END && t.closed;) {
        // The length is compared first because strncasecmp looks at six bytes only; without it
        // SUBDOCS, seven long, would match.
        if ((kind != TOK_START && kind != TOK_EMPTY) || t.nameLength != 6 ||
            strncasecmp(t.name, "SUBDOC", 6) != 0)
            continue;
        std::string found;
        size_t pos = 0;
        TOKattr a;
        // An empty value leaves found empty, so the search goes on to the next attribute. pos
        // keeps the place between calls and starts at 0 for each tag.
        while (found.empty() && TOKnextAttr(t.attrs, t.attrsLength, &pos, &a))
            if (a.nameLength == 4 && strncasecmp(a.name, "name", 4) == 0)
                found.assign(a.value, std::min(a.valueLength, kSubdocNameMax));
        // A tag without a usable name is not counted, so with max 1 the result is the first name
        // found, not necessarily that of the first SUBDOC.
        if (!found.empty()) {
            out->push_back(found);
            if (out->size() >= max)
                break;
        }
    }
    TOKfree(tok);
}

// Reads a descriptor (at most kDescriptorMax bytes) for its SUBDOC names.
int32_t readSubdocNames(const EonspLocator *descriptor, size_t max,
                        std::vector<std::string> *names)
{
    names->clear();
    EonspReader *r = getDataReader(descriptor);
    if (!r)
        return OnxEliminateWarnings ? kOk : kFail;
    int32_t rc = kOk;
    try {
        std::string text;
        char buf[8192];
        long got;
        while ((long)text.size() < kDescriptorMax && (got = EonspRead(r, buf, sizeof buf)) > 0)
            text.append(buf, (size_t)got);
        // Parsed only once reading has ended, since a tag may straddle two fills of the buffer.
        subdocNames(text, max, names);
    } catch (const std::bad_alloc &) {
        rc = kOutOfMemory;
    }
    // Stands after the try block so that the reader is released after bad_alloc as well.
    releaseReader(r);
    return rc;
}

}  // namespace

// Status 0 does not mean that a locator exists, so callers test *out too. With leaf b and ".edr"
// under onx, a container gives "onx/b.edr" and anything else "b/onx/b.edr".
int32_t _IRSgetInternalFile(EonspLocator **out, const EonspLocator *book, const char *suffix,
                            bool onx)
{
    *out = nullptr;
    char leaf[kLeafMax];
    size_t length = getURILeaf(book, leaf, sizeof leaf);
    if (length < 1 || length > kBookLeafMax)
        return OnxEliminateWarnings ? kOk : kFail;
    std::string relative;
    try {
        if (!isContainer(book))
            relative = std::string(leaf) + "/";
        if (onx)
            relative += "onx/";
        relative += std::string(leaf) + suffix;
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
    *out = newEonspLocatorFromBase(book, relative.c_str(), 1);
    return kOk;
}

int32_t _IRSis2x3xBook(unsigned char *generation, const EonspLocator *book)
{
    *generation = 0;
    EonspLocator *edir = nullptr;
    int32_t rc = _IRSgetInternalFile(&edir, book, ".edr", true);
    // A missing directory ends here with status 0 and generation 0, which sends IRS2x3xSniffer on
    // to the descriptor.
    if (rc < 0 || !edir)
        return rc;
    if (EonspReader *r = getDataReader(edir)) {
        // Byte 33 is the last of these 34, so a read that falls short leaves the generation at 0.
        unsigned char head[34];
        if (EonspRead(r, head, sizeof head) == (long)sizeof head)
            *generation = head[33];
        releaseReader(r);
    }
    releaseLocator(edir);
    return kOk;
}

int32_t _IRSgetBookNameFromVDDFile(const EonspLocator *descriptor, std::string *name)
{
    std::vector<std::string> names;
    int32_t rc = readSubdocNames(descriptor, 1, &names);
    *name = names.empty() ? std::string() : names[0];
    return rc;
}

int32_t _IRSgetSubdocNames(const EonspLocator *descriptor, std::vector<std::string> *names)
{
    return readSubdocNames(descriptor, (size_t)-1, names);
}

int32_t _IRSgetBookFromVirtual(EonspLocator **out, const EonspLocator *book)
{
    *out = nullptr;
    EonspLocator *vdd = nullptr;
    int32_t rc = _IRSgetInternalFile(&vdd, book, ".vdd", false);
    if (rc < 0 || !vdd)
        return rc;
    std::string name;
    rc = _IRSgetBookNameFromVDDFile(vdd, &name);
    releaseLocator(vdd);
    // The real book lies beside the virtual one, never elsewhere.
    if (rc < 0 || !onePathComponent(name))
        return rc;
    try {
        // From inside a container the parent must be reached first: book v1 naming real2 gives
        // "../real2". Otherwise the path already starts beside the book.
        std::string relative = (isContainer(book) ? "../" : "") + name;
        *out = newEonspLocatorFromBase(book, relative.c_str(), 1);
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
    return kOk;
}

int IRS2x3xSniffer(EonspLocator *locator, char *type, char *name, char *description)
{
    if (!locator || !type || !name || !description)
        return 0;
    unsigned char generation = 0;
    if (_IRSis2x3xBook(&generation, locator) < 0)
        return 0;
    // Only 0 leads to the descriptor; a generation such as 3 falls through to the final return 0.
    // The real book is checked for its element directory alone, so a descriptor that names its own
    // book or another virtual one is not followed further.
    if (generation == 0) {
        EonspLocator *real = nullptr;
        int32_t rc = _IRSgetBookFromVirtual(&real, locator);
        if (rc >= 0 && real)
            rc = _IRSis2x3xBook(&generation, real);
        releaseLocator(real);
        if (rc < 0)
            return 0;
    }
    if (generation == 2)
        return answer(kOlder, type, name, description);
    if (generation == 4)
        return answer(kNewer, type, name, description);
    return 0;
}

int IRSramSniffer(EonspLocator *locator, char *type, char *name, char *description)
{
    if (!locator || !type || !name || !description)
        return 0;
    EonspLocator *source = nullptr;
    if (_IRSgetInternalFile(&source, locator, ".sgm", false) < 0)
        return 0;
    // The second suffix is tried only when the first gives no locator; an empty .sgm therefore
    // hides a filled .sgml.
    if (!source && _IRSgetInternalFile(&source, locator, ".sgml", false) < 0)
        return 0;
    bool found = false;
    if (EonspReader *r = getDataReader(source)) {
        unsigned char byte;
        found = EonspRead(r, &byte, 1) == 1;
        releaseReader(r);
    }
    releaseLocator(source);
    return found ? answer(kRam, type, name, description) : 0;
}

int IRSnetSniffer(EonspLocator *locator, char *type, char *name, char *description)
{
    if (!locator || !type || !name || !description || isContainer(locator))
        return 0;
    char leaf[kLeafMax];
    size_t length = getURILeaf(locator, leaf, sizeof leaf);
    // A minimum of five bytes lets a.htm through and keeps .htm out; 127 is the most the buffer
    // holds besides its terminator.
    if (length < 5 || length > 127)
        return 0;
    // The last dot counts, so page.html.bak is compared as .bak.
    const char *dot = strrchr(leaf, '.');
    if (!dot)
        return 0;
    for (const char *ext : {".sgml", ".sgm", ".html", ".htm", ".cat"})
        if (strcmp(dot, ext) == 0)
            return answer(kNet, type, name, description);
    return 0;
}

int IRSregisterSniffers(Sniffer *sniffer)
{
    // Stops at the first failure and does not undo earlier registrations. The order matters when a
    // book suits two callbacks: the compiled form is asked before the SGML source.
    if (SnifferRegisterCallback(sniffer, kSniffer2x3x, IRS2x3xSniffer) != 0 ||
        SnifferRegisterCallback(sniffer, kSnifferRam, IRSramSniffer) != 0 ||
        SnifferRegisterCallback(sniffer, kSnifferNet, IRSnetSniffer) != 0)
        return -1;
    return 0;
}

// Opening books by document class: source books through the engine's
// source reader, compiled books through element-tree access.
#include "indexer/documents/documents.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <sys/stat.h>
#include <vector>

#include "indexer/sniffers/sniffers.h"
#include "okds/okfile.h"

namespace {

// Turns a book directory into one bkl::Book held in memory. ZURPnewDoc checks the class, the name
// and the directory, then picks the path: openSource parses a text file, while openCompiled opens
// an element tree that readCompiledBook copies, and openVirtual joins the trees of several books.
// Both tree paths append nodes in document order with appendTree and must end with finishTree,
// which checks the parents and fills in what depends on later nodes. A failure gives a negative
// status and a reason in *why, and the caller's book is set only on success.
constexpr int32_t kNameMax = 65;         // attribute names, terminator included
constexpr int32_t kValueMax = 65536;     // attribute values, terminator included

// A null pointer gives an empty string. Units from 0x80 up each become a question mark, so names
// that differ only in those come out equal.
std::string narrow(const uint16_t *s)
{
    std::string out;
    for (; s && *s; s++)
        out.push_back(*s < 0x80 ? (char)*s : '?');
    return out;
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// Trailing slashes are passed over first: /books/a/ gives a, and a path of slashes alone gives the
// empty name that onePathComponent refuses.
std::string leafOf(const std::string &path)
{
    size_t e = path.find_last_not_of('/');
    if (e == std::string::npos)
        return "";
    size_t b = path.rfind('/', e);
    b = b == std::string::npos ? 0 : b + 1;
    return path.substr(b, e + 1 - b);
}

bool onePathComponent(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Sets *why (when asked for) and gives the status.
int32_t failWith(std::string *why, const std::string &text, int32_t status = kDocFail)
{
    if (why)
        *why = text;
    return status;
}

// What is at `path` when it is not the plain file or directory a book
// needs: "" when nothing is there.
std::string whatIs(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link is named as one whatever it points to.
    if (lstat(path.c_str(), &st) != 0)
        return "";
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    return "a plain file";
}

// The reason for a file that a book needs as a plain file: missing or of
// another kind.
std::string notPlain(const std::string &path)
{
    std::string kind = whatIs(path);
    return kind.empty() ? path + " is missing"
                        : path + " is not a regular file (it is " + kind + ")";
}

// Appends one element of `et` to the book (its parent given in the book's
// numbering); false when the element does not read.
bool appendElement(bkl::Book &book, _Et *et, int32_t e, uint32_t parent)
{
    int type = ETgetElementType(et, e);
    if (type == 0)
        return false;
    bkl::Node n;
    n.parent = parent;
    // Both kinds of node use first and count: for a text they mark a range of book.text, for an
    // element a range of book.attrs. A text of length 0 still becomes a node.
    if (type & ET_BIT_TEXT) {
        n.tag = bkl::Book::kTextTag;
        n.first = (uint32_t)book.text.size();
        int32_t length = ETgetDataLength(et, e);
        if (length > 0) {
            const uint16_t *t = ETgetText(et, e);
            if (!t)
                return false;
            book.text.append(reinterpret_cast<const char16_t *>(t), (size_t)length);
            n.count = (uint32_t)length;
        }
    } else {
        n.tag = book.internTag(upper(narrow(ETgetShortType(et, e))));
        // Only text elements may carry the text tag.
        if (n.tag == bkl::Book::kTextTag)
            return false;
        n.first = (uint32_t)book.attrs.size();
        int32_t count = std::min<int32_t>(ETgetNumAttrs(et, e), (int32_t)bkl::kMaxAttrsPerElement);
        std::vector<uint16_t> name(kNameMax), value(kValueMax);
        for (int32_t k = 1; k <= count; k++) {
            int32_t length = ETgetAttrN(et, e, k, name.data(), kNameMax, value.data(), kValueMax);
            // An attribute that does not read is dropped without failing the element.
            if (length < 0)
                continue;
            uint32_t ni = book.internAttrName(lower(narrow(name.data())));
            bool twice = false;
            // Looks only at this element's own attributes. Names are lower-cased by now, so ID and
            // id are one attribute and the first value stays.
            for (uint32_t i = n.first; i < book.attrs.size(); i++)
                twice = twice || book.attrs[i].name == ni;
            if (twice)
                continue;
            bkl::Attr a;
            a.name = ni;
            a.offset = (uint32_t)book.values.size();
            a.length = (uint32_t)length;
            book.values.append(reinterpret_cast<const char16_t *>(value.data()), (size_t)length);
            book.attrs.push_back(a);
        }
        n.count = (uint32_t)(book.attrs.size() - n.first);
    }
    book.nodes.push_back(n);
    return true;
}

bool isHeadSpecial(_Et *et, int32_t e)
{
    if (ETgetElementType(et, e) != ET_TYPE_SPECIAL)
        return false;
    std::string name = upper(narrow(ETgetShortType(et, e)));
    return name == "#DOCTYPE" || name == "#RESERVED";
}

// Appends the elements of `et` under `parent` (0: the book's top); with
// `skipHead` the special elements 2 and 3 that follow the root are left
// out.  Parents come from the tree, in the book's numbering.
bool appendTree(bkl::Book &book, _Et *et, uint32_t parent, bool skipHead)
{
    int32_t last = ETgetLastElement(et);
    if (last < 1 || ETgetVdSize(et) != 0)
        return false;
    // Maps the tree's element numbers to the book's; 0 marks one that was not appended.
    std::vector<uint32_t> at((size_t)last + 1, 0);
    for (int32_t e = 1; e <= last; e++) {
        if (skipHead && (e == 2 || e == 3) && isHeadSpecial(et, e))
            continue;
        uint32_t p = parent;
        if (e > 1) {
            int32_t local = ETgetParent(et, e);
            // A parent must come before its child and have been appended, so a child of a left-out
            // special element fails the tree.
            if (local < 1 || local >= e || !at[(size_t)local])
                return false;
            p = at[(size_t)local];
        }
        // appendElement pushes one node at the end, so the size before the call is its number.
        // With the size at 10 and elements 2 and 3 left out, element 1 becomes 10 and element 4
        // becomes 11.
        at[(size_t)e] = book.size();
        if (!appendElement(book, et, e, p))
            return false;
    }
    return true;
}

// Checks that the parents make a tree in document order (one top element,
// each parent an ancestor of the element before, never a text) and fills
// in the subtree ends and left sisters.
bool finishTree(bkl::Book &book)
{
    uint32_t size = book.size();
    if (size < 2 || book.nodes[1].parent != 0)
        return false;
    // open is the path from the top to the node before. With parents 0, 1, 2, 1 for nodes 1 to 4,
    // node 4 pops 3 and 2, finds 1 and gets 2 as its left sister.
    std::vector<uint32_t> open, lastChild(size, 0);
    for (uint32_t e = 1; e < size; e++) {
        bkl::Node &n = book.nodes[e];
        if (e > 1) {
            while (!open.empty() && open.back() != n.parent)
                open.pop_back();
            // An empty path means that the parent is no ancestor of the node before, or that a
            // second top element came.
            if (open.empty() || book.isText(n.parent))
                return false;
            n.left = lastChild[n.parent];
            lastChild[n.parent] = e;
        }
        n.end = e + 1;
        open.push_back(e);
    }
    // Going backwards, each node's end is final before it is passed to its parent. In the same
    // four nodes 3 ends at 4, so 2 ends at 4 too, and 1 takes 5 from node 4.
    for (uint32_t e = size - 1; e > 1; e--) {
        bkl::Node &p = book.nodes[book.nodes[e].parent];
        p.end = std::max(p.end, book.nodes[e].end);
    }
    return true;
}

void setDoctype(bkl::Book &book, _Et *et)
{
    std::string full = narrow(ETgetType(et, 1));
    // The last comma counts: everything before it is the doctype, and without a comma the doctype
    // is empty.
    size_t comma = full.rfind(',');
    book.doctype = comma == std::string::npos ? "" : upper(full.substr(0, comma));
}

// The element directory and data file of the compiled book in `dir`, or
// none when it has no element directory.
// *present tells whether the element directory is a plain file; a null
// result fills *why.
_Et *openCompiled(const std::string &dir, const std::string &leaf, bool *present,
                  std::string *why)
{
    std::string edr = dir + "/onx/" + leaf + ".edr", dat = dir + "/onx/" + leaf + ".dat";
    *present = OSfile(edr.c_str()) == 1;
    for (const std::string &f : {edr, dat})
        if (OSfile(f.c_str()) != 1) {
            failWith(why, notPlain(f));
            return nullptr;
        }
    _Et *et = ETopen(edr.c_str(), dat.c_str(), dir.c_str(), nullptr);
    if (!et)
        failWith(why, "the element directory " + edr + " is not one this program reads");
    return et;
}

int32_t openVirtual(const std::string &path, const std::string &leaf,
                    std::unique_ptr<bkl::Book> *doc, std::string *why)
{
    std::string vdd = path + "/" + leaf + ".vdd";
    if (OSfile(vdd.c_str()) != 1) {
        std::string edr = path + "/onx/" + leaf + ".edr";
        // Something of the wrong kind at either path is named first; the general message is left
        // for when nothing is there.
        if (!whatIs(vdd).empty())
            return failWith(why, notPlain(vdd));
        if (!whatIs(edr).empty())
            return failWith(why, notPlain(edr));
        return failWith(why, "the book has neither an element directory " + edr +
                                 " nor a virtual-book descriptor " + vdd);
    }
    EonspLocator *l = newEonspLocator(vdd.c_str());
    std::vector<std::string> names;
    int32_t rc = l ? _IRSgetSubdocNames(l, &names) : kDocOutOfMemory;
    // Released before rc is judged, so the error returns below have nothing to free; names holds
    // its own strings.
    releaseLocator(l);
    if (rc < 0)
        return failWith(why, "the virtual-book descriptor " + vdd + " does not read", rc);
    if (names.empty())
        return failWith(why, "the virtual-book descriptor " + vdd + " names no subdocument");
    // For /c/books/v/ the slash before v is found, which gives /c/books.
    size_t slash = path.find_last_not_of('/');
    std::string parent = path.substr(0, path.rfind('/', slash));
    auto book = std::make_unique<bkl::Book>();
    for (size_t i = 0; i < names.size(); i++) {
        // The subdocuments lie beside the virtual book, never elsewhere.
        if (!onePathComponent(names[i]))
            return failWith(why, "the subdocument name \"" + names[i] +
                                     "\" is not the name of a book beside it");
        bool present;
        _Et *et = openCompiled(parent + "/" + names[i], names[i], &present, why);
        if (!et)
            return kDocFail;
        bool ok = true;
        if (i == 0) {
            // The top element: the first subdocument's, with its special
            // elements.
            ok = appendElement(*book, et, 1, 0);
            for (int32_t e = 2; ok && e <= 3 && e <= ETgetLastElement(et); e++)
                if (isHeadSpecial(et, e))
                    ok = appendElement(*book, et, e, 1);
            setDoctype(*book, et);
        }
        // Element 1 of the first subdocument goes in twice: above as the common top, and here as a
        // child of node 1, like the roots of the others.
        ok = ok && appendTree(*book, et, 1, true);
        // Closed before ok is judged, so a damaged tree is closed too.
        ETclose(et);
        if (!ok)
            return failWith(why, "the element tree of the subdocument " + names[i] +
                                     " is damaged");
    }
    if (!finishTree(*book))
        return failWith(why, "the element trees of the subdocuments do not join into one tree");
    *doc = std::move(book);
    return kDocOk;
}

int32_t openSource(const std::string &path, const std::string &leaf,
                   std::unique_ptr<bkl::Book> *doc, std::string *why)
{
    std::string first;  // the first source path that is there, of any kind
    // The first plain file decides: when the .sgm is there but fails, .sgml is not tried.
    // Something of another kind is only remembered, for the reason given at the end.
    for (const char *suffix : {".sgm", ".sgml"}) {
        std::string source = path + "/" + leaf + suffix;
        if (OSfile(source.c_str()) != 1) {
            if (first.empty() && !whatIs(source).empty())
                first = source;
            continue;
        }
        struct stat st;
        // Keeps an oversized file out of memory; the check after reading covers one that grew
        // meanwhile or that stat did not answer for.
        if (stat(source.c_str(), &st) == 0 && (uint64_t)st.st_size > bkl::kMaxSourceBytes)
            return failWith(why, source + " is larger than the limit of " +
                                     std::to_string(bkl::kMaxSourceBytes) + " bytes");
        std::string text;
        if (!OkReadFile(source.c_str(), text))
            return failWith(why, source + " cannot be read");
        if (text.size() > bkl::kMaxSourceBytes)
            return failWith(why, source + " is larger than the limit of " +
                                     std::to_string(bkl::kMaxSourceBytes) + " bytes");
        bkl::ReadResult r = bkl::readSource(text.data(), text.size());
        if (!r.book)
            return failWith(why, source + ":" + std::to_string(r.line) + ": " + r.message,
                            r.outOfMemory ? kDocOutOfMemory : kDocFail);
        *doc = std::move(r.book);
        return kDocOk;
    }
    if (!first.empty())
        return failWith(why, notPlain(first));
    return failWith(why, "the book has no source file " + path + "/" + leaf + ".sgm or .sgml");
}

}  // namespace

// Builds into a local book, so *out changes only on success. bad_alloc becomes a status here,
// which lets ZURPnewDoc go on to ETclose; the caller keeps et.
int32_t readCompiledBook(_Et *et, std::unique_ptr<bkl::Book> *out)
{
    try {
        auto book = std::make_unique<bkl::Book>();
        if (!appendTree(*book, et, 0, false) || !finishTree(*book))
            return kDocFail;
        setDoctype(*book, et);
        *out = std::move(book);
        return kDocOk;
    } catch (const std::bad_alloc &) {
        return kDocOutOfMemory;
    }
}

// The class is judged before the path, so an unknown class is refused even when the directory is
// missing. *why counts only with a negative status: a virtual book that opens leaves the text of
// the first try in it.
int32_t ZURPnewDoc(const GUID &cls, const std::string &path, int32_t,
                   std::unique_ptr<bkl::Book> *doc, std::string *why)
{
    std::string leaf = leafOf(path);
    try {
        bool source = IsEqualGUID(&cls, &CLSID_ZurDocument) ||
                      IsEqualGUID(&cls, &CLSID_ZurRamDocument);
        bool compiled = IsEqualGUID(&cls, &CLSID_Zur3xDocument);
        if (!source && !compiled)
            return failWith(why, "its document class has no reader", kDocNotImplemented);
        if (!onePathComponent(leaf))
            return failWith(why, "\"" + leaf + "\" is not the name of a book directory");
        if (OSfile(path.c_str()) != 2) {
            std::string kind = whatIs(path);
            return failWith(why, kind.empty() ? path + " is missing"
                                              : path + " is not a directory (it is " + kind + ")");
        }
        if (source)
            return openSource(path, leaf, doc, why);
        bool present;
        _Et *et = openCompiled(path, leaf, &present, why);
        // Only an .edr that is missing or not a plain file leads to the virtual book; with an .edr
        // but no usable .dat the call fails with the reason openCompiled gave.
        if (!present)
            return openVirtual(path, leaf, doc, why);
        if (!et)
            return kDocFail;
        int32_t rc = readCompiledBook(et, doc);
        ETclose(et);
        if (rc == kDocFail)
            failWith(why, "the element tree of " + path + "/onx/" + leaf + ".edr is damaged");
        else if (rc == kDocOutOfMemory)
            failWith(why, "out of memory", rc);
        return rc;
    } catch (const std::bad_alloc &) {
        return failWith(why, "out of memory", kDocOutOfMemory);
    }
}

// Opening books by document class: source books through the engine's
// source reader, compiled books through element-tree access.
#include "indexer/documents/documents.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "indexer/sniffers/sniffers.h"
#include "okds/okfile.h"

namespace {

constexpr int32_t kNameMax = 65;         // attribute names, terminator included
constexpr int32_t kValueMax = 65536;     // attribute values, terminator included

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

// Appends one element of `et` to the book (its parent given in the book's
// numbering); false when the element does not read.
bool appendElement(bkl::Book &book, _Et *et, int32_t e, uint32_t parent)
{
    int type = ETgetElementType(et, e);
    if (type == 0)
        return false;
    bkl::Node n;
    n.parent = parent;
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
            if (length < 0)
                continue;
            uint32_t ni = book.internAttrName(lower(narrow(name.data())));
            bool twice = false;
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
    std::vector<uint32_t> at((size_t)last + 1, 0);
    for (int32_t e = 1; e <= last; e++) {
        if (skipHead && (e == 2 || e == 3) && isHeadSpecial(et, e))
            continue;
        uint32_t p = parent;
        if (e > 1) {
            int32_t local = ETgetParent(et, e);
            if (local < 1 || local >= e || !at[(size_t)local])
                return false;
            p = at[(size_t)local];
        }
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
    std::vector<uint32_t> open, lastChild(size, 0);
    for (uint32_t e = 1; e < size; e++) {
        bkl::Node &n = book.nodes[e];
        if (e > 1) {
            while (!open.empty() && open.back() != n.parent)
                open.pop_back();
            if (open.empty() || book.isText(n.parent))
                return false;
            n.left = lastChild[n.parent];
            lastChild[n.parent] = e;
        }
        n.end = e + 1;
        open.push_back(e);
    }
    for (uint32_t e = size - 1; e > 1; e--) {
        bkl::Node &p = book.nodes[book.nodes[e].parent];
        p.end = std::max(p.end, book.nodes[e].end);
    }
    return true;
}

void setDoctype(bkl::Book &book, _Et *et)
{
    std::string full = narrow(ETgetType(et, 1));
    size_t comma = full.rfind(',');
    book.doctype = comma == std::string::npos ? "" : upper(full.substr(0, comma));
}

// The element directory and data file of the compiled book in `dir`, or
// none when it has no element directory.
_Et *openCompiled(const std::string &dir, const std::string &leaf, bool *present)
{
    std::string edr = dir + "/onx/" + leaf + ".edr", dat = dir + "/onx/" + leaf + ".dat";
    *present = OSfile(edr.c_str()) == 1;
    if (!*present || OSfile(dat.c_str()) != 1)
        return nullptr;
    return ETopen(edr.c_str(), dat.c_str(), dir.c_str(), nullptr);
}

int32_t openVirtual(const std::string &path, const std::string &leaf,
                    std::unique_ptr<bkl::Book> *doc)
{
    std::string vdd = path + "/" + leaf + ".vdd";
    if (OSfile(vdd.c_str()) != 1)
        return kDocFail;
    EonspLocator *l = newEonspLocator(vdd.c_str());
    std::vector<std::string> names;
    int32_t rc = l ? _IRSgetSubdocNames(l, &names) : kDocOutOfMemory;
    releaseLocator(l);
    if (rc < 0)
        return rc;
    if (names.empty())
        return kDocFail;
    size_t slash = path.find_last_not_of('/');
    std::string parent = path.substr(0, path.rfind('/', slash));
    auto book = std::make_unique<bkl::Book>();
    for (size_t i = 0; i < names.size(); i++) {
        // The subdocuments lie beside the virtual book, never elsewhere.
        if (!onePathComponent(names[i]))
            return kDocFail;
        bool present;
        _Et *et = openCompiled(parent + "/" + names[i], names[i], &present);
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
        ok = ok && appendTree(*book, et, 1, true);
        ETclose(et);
        if (!ok)
            return kDocFail;
    }
    if (!finishTree(*book))
        return kDocFail;
    *doc = std::move(book);
    return kDocOk;
}

int32_t openSource(const std::string &path, const std::string &leaf,
                   std::unique_ptr<bkl::Book> *doc)
{
    for (const char *suffix : {".sgm", ".sgml"}) {
        std::string source = path + "/" + leaf + suffix;
        if (OSfile(source.c_str()) != 1)
            continue;
        std::string text;
        if (!OkReadFile(source.c_str(), text) || text.size() > bkl::kMaxSourceBytes)
            return kDocFail;
        bkl::ReadResult r = bkl::readSource(text.data(), text.size());
        if (!r.book)
            return r.outOfMemory ? kDocOutOfMemory : kDocFail;
        *doc = std::move(r.book);
        return kDocOk;
    }
    return kDocFail;
}

}  // namespace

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

int32_t ZURPnewDoc(const GUID &cls, const std::string &path, int32_t, std::unique_ptr<bkl::Book> *doc)
{
    std::string leaf = leafOf(path);
    try {
        if (IsEqualGUID(&cls, &CLSID_ZurDocument) || IsEqualGUID(&cls, &CLSID_ZurRamDocument))
            return onePathComponent(leaf) ? openSource(path, leaf, doc) : kDocFail;
        if (IsEqualGUID(&cls, &CLSID_Zur3xDocument)) {
            if (!onePathComponent(leaf))
                return kDocFail;
            bool present;
            _Et *et = openCompiled(path, leaf, &present);
            if (!present)
                return openVirtual(path, leaf, doc);
            if (!et)
                return kDocFail;
            int32_t rc = readCompiledBook(et, doc);
            ETclose(et);
            return rc;
        }
    } catch (const std::bad_alloc &) {
        return kDocOutOfMemory;
    }
    return kDocNotImplemented;
}

// Fuzz target: the element-tree reader.  The input is the element
// directory followed by the data file; its first two bytes give the length
// of the data file.  A small tree is also read into the book model as the
// indexer reads a compiled book, and the tree is opened twice more as the
// two subdocuments of a virtual book.
//
// Invariants: the offset from the root to the last element is the last
// byte offset; in the virtual book every element maps to its subdocument
// and back, and navigation, types and offsets are those of the
// subdocument's element, renumbered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_files.h"
#include "indexer/documents/documents.h"
#include "indexer/etree/etree.h"

namespace {

constexpr int32_t kMaxElements = 4096;

void check(bool ok, const char *what, int32_t element)
{
    if (!ok) {
        fprintf(stderr, "element tree: %s (element %ld)\n", what, (long)element);
        abort();
    }
}

void navigate(_Et *et, int32_t last)
{
    uint16_t buf[64];
    int32_t length;
    static const uint16_t kName[] = {'i', 'd', 0};
    // Every element once, bounded for large claimed counts.
    for (int32_t e = 0; e <= last + 1 && e < kMaxElements; e++) {
        ETgetParent(et, e);
        ETgetLSister(et, e);
        ETgetNext(et, e);
        ETgetPrev(et, e);
        ETgetLChild(et, e);
        ETgetNChild(et, e, -1);
        ETgetContainer(et, e);
        ETgetFNonChild(et, 1, e);
        ETgetText(et, e);
        ETgetAttrs(et, e);
        ETgetAttr(et, e, kName, buf, 64);
        ETgetShortTypeInBuffer(et, e, buf, 64, &length);
        ETgetTextInBuffer(et, e, buf, 64, &length);
        ETgetTagNum(et, e);
        ETgetOffset(et, 1, e);
        ETgetPostPosition(et, 1, e);
    }
    ETgetWordNum(et, last / 2);
    ETgetDtd(et);
}

// Virtual numbers of subdocument i's local results: above 1 renumbered.
int32_t renumber(int32_t local, int32_t first)
{
    return local > 1 ? local + first - 2 : 0;
}

void checkVirtual(_Et *book, _Et *subs[2])
{
    const int32_t *firsts = nullptr;
    check(ETgetVdSize(book) == 2 && ETgetVirtualRoots(book, &firsts) == 1, "two subdocuments", 0);
    int64_t before[2] = {0, ETgetLastByteOffset(subs[0])};
    int32_t last = ETgetLastElement(book);
    for (int32_t v = 2; v <= last && v < kMaxElements; v++) {
        _Et *sub = nullptr;
        int32_t local = 0, back = 0;
        check(ETmapToReal(book, v, &sub, &local) == 1, "maps to a subdocument", v);
        int i = sub == subs[0] ? 0 : 1;
        check(sub == subs[i] && local >= 2 && local <= ETgetLastElement(sub), "local number", v);
        check(v - firsts[i] + 2 == local, "local number is counted from the first", v);
        check(ETmapToVirtual(sub, local, book, &back) == 1 && back == v, "maps back", v);
        check(ETgetElementType(book, v) == ETgetElementType(sub, local), "type", v);
        check(ETgetTagNum(book, v) == ETgetTagNum(sub, local), "tag number", v);
        check(ETgetNumElements(book, v) == ETgetNumElements(sub, local), "subtree size", v);
        check(ETgetFChild(book, v) == renumber(ETgetFChild(sub, local), firsts[i]), "first child",
              v);
        int32_t p = ETgetParent(sub, local);
        check(ETgetParent(book, v) == (p > 1 ? renumber(p, firsts[i]) : 1), "parent", v);
        if (local > 2) {
            check(ETgetRSister(book, v) == renumber(ETgetRSister(sub, local), firsts[i]),
                  "right sister", v);
            check(ETgetLSister(book, v) == renumber(ETgetLSister(sub, local), firsts[i]),
                  "left sister", v);
        }
        int64_t offset = before[i] + ETgetOffset(sub, 1, local);
        if (offset <= INT32_MAX)
            check(ETgetOffset(book, 1, v) == (int32_t)offset, "offset", v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t dataSize = (size_t)(data[0] << 8 | data[1]);
    data += 2;
    size -= 2;
    if (dataSize > size)
        dataSize = size;
    std::string edir = fuzz::put("edir", data, size - dataSize);
    std::string text = fuzz::put("data", data + size - dataSize, dataSize);
    _Et *et = ETopen(edir.c_str(), text.c_str(), "/db", nullptr);
    if (!et)
        return 0;
    int32_t last = ETgetLastElement(et);
    navigate(et, last);
    check(ETgetOffset(et, 1, last) == ETgetLastByteOffset(et),
          "the root's offset to the last element is the last byte offset", last);
    if (last < kMaxElements) {
        std::unique_ptr<bkl::Book> book;
        if (readCompiledBook(et, &book) == kDocOk)
            book->words();
    }
    ETclose(et);

    _Et *subs[2] = {ETopen(edir.c_str(), text.c_str(), "/db", nullptr),
                    ETopen(edir.c_str(), text.c_str(), "/db", nullptr)};
    check(subs[0] && subs[1], "a tree that opened opens again", 0);
    _Et *kept[2] = {subs[0], subs[1]};
    _Et *book = ETnewVirtual(subs, 2, "virtual", "/db", nullptr);
    if (!book)
        return 0;  // out of memory: the subdocuments are closed
    checkVirtual(book, kept);
    navigate(book, ETgetLastElement(book));
    ETclose(book);
    return 0;
}

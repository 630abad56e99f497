// Fuzz target: the element-tree reader.  The input is the element
// directory followed by the data file; its first two bytes give the length
// of the data file.  A small tree is also read into the book model as the
// indexer reads a compiled book.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_files.h"
#include "indexer/documents/documents.h"
#include "indexer/etree/etree.h"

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
    uint16_t buf[64];
    int32_t length;
    static const uint16_t kName[] = {'i', 'd', 0};
    // Every element once, bounded for large claimed counts.
    for (int32_t e = 0; e <= last + 1 && e < 4096; e++) {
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
    if (last < 4096) {
        std::unique_ptr<bkl::Book> book;
        if (readCompiledBook(et, &book) == kDocOk)
            book->words();
    }
    ETclose(et);
    return 0;
}

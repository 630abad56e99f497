// Fuzz target: the source reader of books, then queries on what it read.
// A book that reads holds a tree: every node's parent comes before it and
// its subtree ends within its parent's.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/engine/book_model.h"
#include "platform/engine/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bkl::ReadResult r = bkl::readSource(reinterpret_cast<const char*>(data), size);
    if (!r.book) {
        if (r.line <= 0 && !r.outOfMemory) std::abort();  // a failure names its line
        return 0;
    }
    const bkl::Book& b = *r.book;
    for (uint32_t e = 2; e < b.size(); ++e) {
        uint32_t p = b.parent(e);
        if (p >= e || !b.valid(p)) std::abort();
        if (e + b.subtreeSize(e) > p + b.subtreeSize(p)) std::abort();
    }
    static const char16_t* kQueries[] = {u"<helpid=\"s1\">", u"help inside <chapter>",
                                          u"<title> not inside <section> or words within 3 words of print*"};
    for (const char16_t* q : kQueries) {
        bkl::QueryProgram program;
        if (program.parse(q) != 0) std::abort();
        std::vector<bkl::Hit> hits;
        program.run(b, &hits);
    }
    return 0;
}

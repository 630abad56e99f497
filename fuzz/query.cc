// Fuzz target: query texts (UCS-2, two bytes each, high byte first), parsed
// and run on a small book.  Hits are elements of the book, in document
// order of the places they begin: an element hit at its element, a word hit
// at the text that holds its first word, inside the element it names.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/small_book.h"
#include "platform/engine/book_model.h"
#include "platform/engine/query.h"

namespace {

const bkl::Book& sampleBook() {
    static std::unique_ptr<bkl::Book> book = fuzz::readBook(
        "<!DOCTYPE book><book id=b><title>Help &amp; more</title>"
        "<chapter helpid=\"c1\"><title>One</title><p>Print the <b>help window</b> now.</p>"
        "<section id=s helpid='s1'><p>Words &#233; words near print and help</p></section></chapter>"
        "<chapter helpid=\"c2\"><title>Two</title><p>Zoom the text of the window.</p></chapter></book>");
    return *book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] << 8 | data[i + 1]));
    const bkl::Book& book = sampleBook();
    bkl::QueryProgram program;
    if (program.parse(text) != 0) return 0;
    std::vector<bkl::Hit> hits;
    if (program.run(book, &hits) != 0) return 0;
    uint32_t last = 0;
    for (const bkl::Hit& h : hits) {
        if (!book.valid(h.elem) || !book.valid(h.lo) || !book.valid(h.hi)) std::abort();
        if (h.lo < h.elem || h.hi < h.lo || h.lo < last) std::abort();
        last = h.lo;
    }
    return 0;
}

// Fuzz target: style-sheet texts, parsed and applied to every element of a
// small book, figures in line and apart.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/small_book.h"
#include "platform/engine/book_model.h"
#include "platform/engine/style_sheet.h"

namespace {

// The book is read on the first call and kept for the life of the process, so every input is
// applied to the same elements. readBook aborts if the text does not read.
const bkl::Book& sampleBook() {
    static std::unique_ptr<bkl::Book> book = fuzz::readBook(
        "<!DOCTYPE book><book id=b><title>Help</title><chapter><title>One</title>"
        "<p>Text <b>bold</b> <graphic filename=x.vg>fig</graphic></p>"
        "<table><row><cell>a</cell><cell>b</cell></row></table>"
        "<list><item>one</item><item>two</item></list></chapter></book>");
    return *book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bkl::Book& book = sampleBook();
    bkl::StyleSheet sheet = bkl::StyleSheet::parse(std::string(reinterpret_cast<const char*>(data), size));
    for (bool figsInline : {true, false}) {
        std::vector<bkl::Style> styles(book.size());
        // Each element takes its inherited style from styles[p], so this order relies on a parent
        // having a smaller number than its children. An element whose parent is invalid or a text
        // starts from the sheet's root style. Slot 0 keeps its default value.
        for (uint32_t e = 1; e < book.size(); ++e) {
            if (book.isText(e)) continue;
            uint32_t p = book.parent(e);
            const bkl::Style parent = book.valid(p) && !book.isText(p) ? styles[p] : sheet.root();
            styles[e] = sheet.compute(book, e, parent, figsInline);
        }
    }
    return 0;
}

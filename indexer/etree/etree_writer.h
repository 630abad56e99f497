// Test-only writer of compiled books: the element directory and data file
// of a book of the engine's book model, as ETopen reads them.
#ifndef INDEXER_ETREE_ETREE_WRITER_H
#define INDEXER_ETREE_ETREE_WRITER_H

#include <string>

#include "platform/engine/book_model.h"

namespace etwriter {

struct Options {
    std::string name = "book";
    std::string locale = "C";
    int generation = 4;
    int codeset = 1;
};

// Writes `edir` and `data`; false when a file cannot be written.  Type
// names are "<DOCTYPE>,<TAG>" ("#CDATA" for text); attributes are written
// as name="value" pairs.
bool write(const bkl::Book &book, const std::string &edir, const std::string &data,
           const Options &options = Options());

}  // namespace etwriter

#endif

// A small book read from its source text, for targets that run something
// on a book; the text must read (a fault here is the target's, so abort).
#ifndef FUZZ_SMALL_BOOK_H
#define FUZZ_SMALL_BOOK_H

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/engine/book_model.h"

namespace fuzz {

inline std::unique_ptr<bkl::Book> readBook(const char* text) {
    bkl::ReadResult r = bkl::readSource(text, std::strlen(text));
    if (!r.book) std::abort();
    return std::move(r.book);
}

}  // namespace fuzz

#endif

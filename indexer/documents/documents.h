// Opening a book by its document class, into the engine's book model.
//
// A book is a directory <path> whose last component is its leaf:
//   "ZurDocument", "ZurRamDocument"  the source "<path>/<leaf>.sgm", else
//                                    "<path>/<leaf>.sgml", read by the
//                                    engine's source reader;
//   "Zur3xDocument"                  the compiled book: element directory
//                                    "<path>/onx/<leaf>.edr" and data file
//                                    "<path>/onx/<leaf>.dat", read through
//                                    element-tree access; without one, a
//                                    virtual book: the compiled books that
//                                    the SUBDOC elements of its descriptor
//                                    "<path>/<leaf>.vdd" name, beside it,
//                                    one after another under one top element;
//   "Zur2xDocument", "ZurNetDocument" no reader.
//
// Statuses are the engine's 32-bit values: 0, kDocNotImplemented (a class
// without a reader, or an unknown class), kDocFail (the book does not open
// or is damaged) or kDocOutOfMemory.
#ifndef INDEXER_DOCUMENTS_DOCUMENTS_H
#define INDEXER_DOCUMENTS_DOCUMENTS_H

#include <cstdint>
#include <memory>
#include <string>

#include "indexer/etree/etree.h"
#include "platform/engine/book_model.h"
#include "platform/enginelib/enginelib.h"

constexpr int32_t kDocOk = 0;
constexpr int32_t kDocNotImplemented = (int32_t)0x80004001;
constexpr int32_t kDocFail = (int32_t)0x80004005;
constexpr int32_t kDocOutOfMemory = (int32_t)0x80041001;

// The open options the indexer passes; not read.
constexpr int32_t kDocOpenOptions = 7483321;

// Opens the book at `path` (its directory) with the class; *doc receives
// the book on success.  On failure *why (when given) says what is wrong, in
// words for the user: which file is missing or not a regular file, or
// which limit of the source reader the book passes, with the line.
// Nothing is opened that is not a regular file, so a FIFO in a book never
// stops the caller.
int32_t ZURPnewDoc(const GUID &cls, const std::string &path, int32_t options,
                   std::unique_ptr<bkl::Book> *doc, std::string *why = nullptr);

// The book model of a compiled book open on `et` (a real book): every
// element with its type's short name as tag, its attributes and its text.
// kDocFail when the tree is not well formed (an element outside its
// parent, sisters that do not follow each other) or its data do not read.
int32_t readCompiledBook(_Et *et, std::unique_ptr<bkl::Book> *out);

#endif

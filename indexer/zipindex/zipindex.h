// Compression of a collection's word index directories after a build:
// every plain file of a directory is compressed in place (gzip), except
// those whose name from its first "." is ".log" (any case): the flush logs
// stay plain.
#ifndef INDEXER_ZIPINDEX_ZIPINDEX_H
#define INDEXER_ZIPINDEX_ZIPINDEX_H

#include <cstdint>

// 0, or 0x80041002 when the directory does not open (0 as well when
// `eliminate_warnings` is set).  Entries that are not plain files are
// passed over; a file that fails to compress stays as it was.
int32_t zipDirectory(const char *directory, int flag, bool eliminate_warnings = false);
// The book's two index directories (collection/books/book/onx/index and
// collection/book/onx/sindex): the first negative status, else 0.
int32_t zipBook(const char *collection, const char *book, int flag,
                bool eliminate_warnings = false);

#endif

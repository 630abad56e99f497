// What a collection's index directory ("P/index", made by the index
// builder) tells a collection search: the books it lists, by name and
// number ("books.lst"), and for each word the books that hold it (the word
// records of "freqs").  Both files are record bases, read plain or
// gzip-compressed.
#ifndef PLATFORM_ENGINE_COLLECTION_INDEX_H
#define PLATFORM_ENGINE_COLLECTION_INDEX_H

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace bkl {

// One state of a file: a file put in its place, or written since, differs
// in one of these.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
};

struct CollectionIndex {
    struct timespec listed {};                           // modification time of books.lst
    FileStamp list, freqs;                               // books.lst and freqs/index as read
    std::unordered_map<std::u16string, uint32_t> books;  // book name -> number
    // Word (as the engine folds it, at most 256 units) -> numbers of the
    // books that hold it, ascending.
    std::unordered_map<std::u16string, std::vector<uint32_t>> words;
};

// Reads `directory`/books.lst and `directory`/freqs/index.  Null when
// books.lst is missing, and when either file is not a plain file, is
// damaged, cut short (a compressed stream that does not end), not closed
// by its writer (a build still running or stopped), or larger than the
// engine reads: no index only means the search opens every book.  Throws
// std::bad_alloc.
std::shared_ptr<const CollectionIndex> readCollectionIndex(const std::string &directory);

// Whether `directory`'s books.lst and freqs/index are still the files the
// index was read from.
bool isCurrent(const CollectionIndex &index, const std::string &directory);

// Every record of a record base held in memory, as (key, data) to `take`:
// `data` is the record's area, or for a record with two inline values
// (`inlined`) their 8 bytes big-endian (first, second).  False when the
// base is damaged or `take` answers false (the walk is bounded: a damaged
// base never loops).
using RecordTaker = bool (*)(void *closure, const std::u16string &key, bool inlined,
                             const unsigned char *data, size_t length);
bool walkRecordBase(const std::string &file, RecordTaker take, void *closure);

}  // namespace bkl

#endif

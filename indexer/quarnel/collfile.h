// Collection files: which books of a collection are indexed and which
// elements of each.  The file is SGML-like text:
//   <COLLECTION sorted=...>
//     <GROUP name=g> <INDEX tag=T under=U> ... </GROUP>
//     <BOOK name=b group=g colldir=/dir TYPE=ZurRamDocument>
//       <INDEX tag=T> <OMIT tag=T> </BOOK>
//   </COLLECTION>
// Element and attribute names are compared without regard to case; INDEX
// is an empty element.  A BOOK named "#all" (any case) stands for every
// book directory of the collection.  An instruction "<?ONX: ENCODING name>"
// (an encoding iconv knows) says how the attribute values after it are
// written; they are read as native text.  A file that starts with a UTF-16
// byte-order mark is read (and rewritten) in UTF-16.
//
// Messages go through a CollReporter: severity (0 information, 1 warning,
// 3 error), number and its arguments as texts (never formats).  A negative
// return stops the call that reported and is returned by it.  Number -1
// asks for a line break.
#ifndef INDEXER_QUARNEL_COLLFILE_H
#define INDEXER_QUARNEL_COLLFILE_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "indexer/colindex/colindex.h"

using CollReporter =
    std::function<int(int severity, int number, const std::vector<std::string> &args)>;

// Tags to index -> under name ("" when indexed under their own name).
using TagPool = std::map<std::string, std::string>;

struct BookEntry {
    bool hasGroup = false;
    std::string group;
    TagPool tags;
    std::set<std::string> omits;
    bool hasColldir = false;
    std::string colldir;
    std::string type;
};

class CollectionFile {
public:
    // Reads the file at `path` into the book and group pools.  Returns 0,
    // 1 when the file does not open (message 11 reported), or the negative
    // status of a report.
    int read(const std::string &path, const CollReporter &report);
    // Reads from memory (the same messages; 11 only for a UTF-16 text that
    // does not decode).
    int readText(const std::string &text, const CollReporter &report);

    // The element list of one book (the book's INDEX entries, its group's,
    // less its OMITs), in tag order; empty when the book has none.  Verbose
    // lists it (messages 12 and 14).
    ElementList elementListForBook(const std::string &book, bool verbose,
                                   const CollReporter &report);

    // BOOK entries by name; "#all" is stored lower-cased.
    std::map<std::string, BookEntry> books;
    std::map<std::string, TagPool> groups;
    bool allBooks = false;

private:
    int readFrom(const std::string &text, const std::string &path, const CollReporter &report);
};

// Rewrites `collection`/collection.cfg when it is a plain file, through
// collection.cfg.tmp (made anew, never through a link) renamed over it: the
// tags only, one per line, text and comments left out, each read again as
// this run read it (a tag whose attribute text ends in "/" is written as
// an empty element, so that the "/" stays part of its value).  In final mode the
// BOOK entries named in `failed` are left out with everything inside them
// and the COLLECTION start tag says validation="off".  The new file is
// synced to the disk before it takes the old one's name, and the directory
// after (a crash leaves the old file or the whole new one).  Returns 0; 1
// when there is no plain collection file; -1 when the rewrite cannot be
// done (a failed sync among the causes): the collection file is unchanged;
// -2 when the new file has the name but the directory did not sync.
int rewriteCollectionFile(bool final, const std::set<std::string> &failed,
                          const std::string &collection);

#endif

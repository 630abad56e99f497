// Test helper for collection files, shared by the tests and the fuzz
// target: what a reading found, as one comparable text.
#ifndef INDEXER_QUARNEL_COLLFILE_TESTING_H
#define INDEXER_QUARNEL_COLLFILE_TESTING_H

#include <string>

#include "indexer/quarnel/collfile.h"

namespace collfiletest {

// Every book with its group, INDEX entries and OMITs, then every group
// with its INDEX entries, in name order: "[b g=grp] TAG=under -OMIT{g} T=".
inline std::string booksAsText(const CollectionFile &cf)
{
    std::string out;
    for (const auto &b : cf.books) {
        out += "[" + b.first + (b.second.hasGroup ? " g=" + b.second.group : "") + "]";
        for (const auto &t : b.second.tags)
            out += " " + t.first + "=" + t.second;
        for (const auto &o : b.second.omits)
            out += " -" + o;
    }
    for (const auto &g : cf.groups) {
        out += "{" + g.first + "}";
        for (const auto &t : g.second)
            out += " " + t.first + "=" + t.second;
    }
    return out;
}

}  // namespace collfiletest

#endif

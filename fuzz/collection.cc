// Fuzz target: the collection-file reader (every book's element list) and
// the rewrite of the same file, normal and final.  Reading the rewritten
// file gives the same books, groups and entries, less the failed books of
// a final rewrite, and rewriting it again gives the same bytes.
#include <cstdint>
#include <cstdlib>

#include "okds/okfile.h"

#include "fuzz/fuzz_files.h"
#include "indexer/quarnel/collfile.h"
#include "indexer/quarnel/collfile_testing.h"

using collfiletest::booksAsText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    CollectionFile cf;
    auto quiet = [](int, int, const std::vector<std::string> &) { return 0; };
    cf.readText(text, quiet);
    const CollectionFile read = cf;  // element lists drop doubled omits
    std::set<std::string> failed;
    for (const auto &kv : cf.books) {
        cf.elementListForBook(kv.first, true, quiet);
        if (failed.size() < 2)
            failed.insert(kv.first);
    }
    CollectionFile kept = read;
    for (const std::string &name : failed)
        kept.books.erase(name);
    for (bool final : {false, true}) {
        fuzz::put("collection.cfg", data, size);
        if (rewriteCollectionFile(final, failed, fuzz::scratch()) != 0)
            continue;
        std::string rewritten;
        if (!OkReadFile((fuzz::scratch() + "/collection.cfg").c_str(), rewritten))
            abort();
        CollectionFile again;
        again.readText(rewritten, quiet);
        if (booksAsText(again) != booksAsText(final ? kept : read))
            abort();
        if (rewriteCollectionFile(final, failed, fuzz::scratch()) != 0)
            abort();
        std::string twice;
        if (!OkReadFile((fuzz::scratch() + "/collection.cfg").c_str(), twice) || twice != rewritten)
            abort();
    }
    return 0;
}

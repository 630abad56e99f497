// Fuzz target: the collection-file reader (every book's element list) and
// the rewrite of the same file, normal and final.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_files.h"
#include "indexer/quarnel/collfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    CollectionFile cf;
    auto quiet = [](int, int, const std::vector<std::string> &) { return 0; };
    cf.readText(text, quiet);
    std::set<std::string> failed;
    for (const auto &kv : cf.books) {
        cf.elementListForBook(kv.first, true, quiet);
        if (failed.size() < 2)
            failed.insert(kv.first);
    }
    fuzz::put("collection.cfg", data, size);
    for (bool final : {false, true})
        rewriteCollectionFile(final, failed, fuzz::scratch());
    return 0;
}

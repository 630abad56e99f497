// Fuzz target: a client's help map ("<client>.helpmap"), loaded as a help
// request for the client loads it.  Every entry belongs to the client and
// to a line that was read; the entries stay ordered by id path; asking for
// an entry's own id path finds an entry ending in the same key (the entry
// itself is one); and loading the map again after
// dropping it gives the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_files.h"
#include "helpmap/helpmap.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put("fz.helpmap", data, size);
    OkEPModel model((fuzz::scratch() + "/").c_str());
    model.readMap("fz");
    const int lines = model.ptsPerApp("fz");
    const unsigned total = model.entries.length();
    require(lines >= 0 && model.findApp("fz") == 0);
    for (unsigned i = 0; i < total; ++i) {
        OkEP& e = model.entries[i];
        require(e.client == "fz" && e.indexNumber >= 0 && e.indexNumber < lines);
        if (i > 0) require(compare(model.entries[i - 1], e) <= 0);
        require(model.find("fz", e.indexNumber, 0) != nullptr);
    }
    for (unsigned i = 0; i < total && i < 64; ++i) {
        OkEP e = model.entries[i];
        if (e.keys.length() == 0) continue;
        OkStr key(e.keys[0]);
        for (unsigned k = 1; k < e.keys.length(); ++k) key = key | "." | e.keys[k];
        model.findId(key.data, ".");
        require(model.cursor >= 0 && model.cursor < static_cast<int>(total));
        const OkEP& found = model.entries[static_cast<unsigned>(model.cursor)];
        require(model.value == found.helpId && model.findBook(1) == found.book);
        require(found.keys.length() > 0 && found.keys[found.keys.length() - 1] == e.keys[e.keys.length() - 1]);
    }
    model.removeApp("fz");
    require(model.entries.length() == 0 && model.ptsPerApp("fz") == 0);
    model.readMap("fz");
    require(model.entries.length() == total && model.ptsPerApp("fz") == lines);
    return 0;
}

// Fuzz target: the record-base reader (open with and without checks,
// lookups, whole-record reads and the stop-list walk).
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_files.h"
#include "indexer/ibase/ibase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz::put("base", data, size);
    // Keys to look up: a few fixed ones and units taken from the input tail.
    uint16_t tail[8] = {0};
    size_t n = 0;
    for (size_t i = size >= 16 ? size - 16 : 0; i + 1 < size && n < 8; i += 2)
        tail[n++] = (uint16_t)(data[i] << 8 | data[i + 1]);
    static const uint16_t kBooks[] = {'b', 'o', 'o', 'k', 's'};
    static const uint16_t kLocale[] = {4, 'l', 'o', 'c', 'a', 'l', 'e', 'P', 'l', 'm'};
    for (int check = 0; check <= 1; check++) {
        _Ibase *b = IBASEnewRead(path.c_str(), check);
        if (!b)
            continue;
        ILIST *list = ILISTnew();
        const struct {
            const uint16_t *key;
            int32_t length;
        } keys[] = {{kBooks, 5}, {kLocale, 10}, {tail, (int32_t)n}};
        for (const auto &k : keys) {
            char *rec = nullptr;
            int32_t in1, in2;
            if (IBASEwMatchSmallRec(b, k.key, k.length, &rec, &in1, &in2) >= 0)
                free(rec);
            IBASEwMatchRec(b, k.key, k.length, list, &in1, &in2);
        }
        ILISTdestroy(list);
        if (FILE *sink = fopen("/dev/null", "w")) {
            IBASEreproduceStopList(b, sink);
            fclose(sink);
        }
        IBASEdestroyRead(b);
    }
    return 0;
}

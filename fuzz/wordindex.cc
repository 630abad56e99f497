// Fuzz target: the vocabulary reader (bisection by type and prefix, then
// reading words and counts).
#include <cstdint>

#include "fuzz/fuzz_files.h"
#include "indexer/wordindex/wordindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::put("vocab", data, size);
    _Index *x = INDEXnew(nullptr, fuzz::scratch().c_str(), 1, nullptr);
    if (!x)
        return 0;
    if (INDEXopenVocab(x) == 0) {
        static const uint16_t kPrefix[] = {'w', 0};
        uint16_t word[INDEX_MAX_WORD];
        int32_t count;
        // Each type is read twice: from its start with a null prefix, then from the
        // zero-terminated prefix "w".
        for (int type = 1; type <= 4; type++)
            for (const uint16_t *prefix : {(const uint16_t *)nullptr, kPrefix}) {
                if (INDEXsetVocab(x, type, prefix) != 0)
                    continue;
                // The bound ends the loop even if the reader goes on returning words: an input of
                // 3 bytes allows at most 4 calls.
                for (size_t i = 0; i <= size && INDEXnextVocab(x, word, &count) == 1; i++) {
                }
            }
    }
    INDEXdestroy(x);
    return 0;
}

// Fuzz target: the record-base reader (open with and without checks,
// lookups, whole-record reads and the stop-list walk) and the server's
// walk over every record of the same file, both through the format's one
// reader.
//
// Invariant: a key that the server's walk meets once (a walk that went
// through the whole file) is found by a checked lookup with the same
// data or inline values, or the lookup fails (a damaged path to it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/fuzz_files.h"
#include "indexer/ibase/ibase.h"
#include "okds/okbytes.h"
#include "platform/engine/collection_index.h"

namespace {

struct Seen {
    int count = 0;
    bool inlined = false;
    std::string data;
};

bool take(void *closure, const std::u16string &key, bool inlined, const unsigned char *data,
          size_t length)
{
    auto *seen = static_cast<std::map<std::u16string, Seen> *>(closure);
    Seen &s = (*seen)[key];
    s.count++;
    s.inlined = inlined;
    s.data.assign(data ? reinterpret_cast<const char *>(data) : "", data ? length : 0);
    return seen->size() < 256;
}

void compare(const std::string &path, const std::map<std::u16string, Seen> &seen)
{
    _Ibase *b = IBASEnewRead(path.c_str(), 1);
    if (!b)
        return;
    for (const auto &kv : seen) {
        if (kv.second.count != 1 || kv.first.empty())
            continue;
        const auto *key = reinterpret_cast<const uint16_t *>(kv.first.data());
        char *rec = nullptr;
        int32_t in1 = 0, in2 = 0;
        int32_t n = IBASEwMatchSmallRec(b, key, (int32_t)kv.first.size(), &rec, &in1, &in2);
        bool same = true;
        if (n >= 0)
            same = !kv.second.inlined && kv.second.data == std::string(rec, (size_t)n);
        else if (n == -3)
            same = kv.second.inlined && okGetBE32((const unsigned char *)kv.second.data.data()) ==
                                            (uint32_t)in1 &&
                   okGetBE32((const unsigned char *)kv.second.data.data() + 4) == (uint32_t)in2;
        else if (n == -4)
            same = !kv.second.inlined && kv.second.data.empty();
        free(rec);
        if (!same) {
            fprintf(stderr, "record base: the server and a lookup read one key differently\n");
            abort();
        }
    }
    IBASEdestroyRead(b);
}

}  // namespace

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
    std::map<std::u16string, Seen> seen;
    if (bkl::walkRecordBase(std::string(reinterpret_cast<const char *>(data), size), take, &seen))
        compare(path, seen);
    return 0;
}

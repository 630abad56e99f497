// The engine's list of ids and the program ids of the document classes.
#include "platform/enginelib/enginelib.h"

#include <cstring>

extern "C" {

// Defines the ids of the document classes and looks them up by list position or by program id. The
// ids differ only in Data1, and both lookup tables point at these same objects, so a new class
// needs an entry in each table and a larger list size.
const GUID CLSID_ZurDocument = {0x5a0c7d10, 0x3e41, 0x11d2, {0x9b, 0x6e, 0x08, 0x00, 0x69, 0x1a, 0x20, 0x01}};
const GUID CLSID_ZurRamDocument = {0x5a0c7d11, 0x3e41, 0x11d2, {0x9b, 0x6e, 0x08, 0x00, 0x69, 0x1a, 0x20, 0x01}};
const GUID CLSID_Zur2xDocument = {0x5a0c7d12, 0x3e41, 0x11d2, {0x9b, 0x6e, 0x08, 0x00, 0x69, 0x1a, 0x20, 0x01}};
const GUID CLSID_Zur3xDocument = {0x5a0c7d13, 0x3e41, 0x11d2, {0x9b, 0x6e, 0x08, 0x00, 0x69, 0x1a, 0x20, 0x01}};
const GUID CLSID_ZurNetDocument = {0x5a0c7d14, 0x3e41, 0x11d2, {0x9b, 0x6e, 0x08, 0x00, 0x69, 0x1a, 0x20, 0x01}};

}  // extern "C"

namespace {

const GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Must equal kFirstClass plus the entries of kClasses, here 20 + 5; a larger value would let
// inqGUID read past the array.
constexpr int kListSize = 25;
constexpr int kFirstClass = 20;

const GUID *const kClasses[] = {&CLSID_ZurDocument, &CLSID_ZurRamDocument, &CLSID_Zur2xDocument,
                                &CLSID_Zur3xDocument, &CLSID_ZurNetDocument};

const struct {
    const char *progId;
    const GUID *clsid;
} kProgIds[] = {
    {.progId = "ZurDocument", .clsid = &CLSID_ZurDocument},
    {.progId = "ZurRamDocument", .clsid = &CLSID_ZurRamDocument},
    {.progId = "Zur2xDocument", .clsid = &CLSID_Zur2xDocument},
    {.progId = "Zur3xDocument", .clsid = &CLSID_Zur3xDocument},
    {.progId = "ZurNetDocument", .clsid = &CLSID_ZurNetDocument},
};

}  // namespace

extern "C" const GUID *inqGUID(int n)
{
    if (n < 0 || n >= kListSize)
        return nullptr;
    // Positions 0 to 19 give the null id, not a null pointer; 22 gives kClasses[2], the
    // Zur2xDocument id.
    return n < kFirstClass ? &kNull : kClasses[n - kFirstClass];
}

extern "C" int IsEqualGUID(const GUID *a, const GUID *b)
{
    // A null pointer equals nothing, not even another null.
    return a && b && a->Data1 == b->Data1 && a->Data2 == b->Data2 && a->Data3 == b->Data3 &&
           memcmp(a->Data4, b->Data4, sizeof a->Data4) == 0;
}

extern "C" int32_t COMclsidFromProgID(const char *prog_id, GUID *clsid)
{
    for (const auto &p : kProgIds)
        if (prog_id && clsid && strcmp(prog_id, p.progId) == 0) {
            *clsid = *p.clsid;
            return 0;
        }
    // Negative as an int32_t; *clsid has not been written on this path.
    return (int32_t)0x800401f3;
}

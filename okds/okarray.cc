/*
 * Keeps runs of equal-sized elements in one malloc block and does its bookkeeping in bytes, so
 * element positions are scaled by elementsize before use. An operation that needs room sets maxi
 * and then calls getmem, which fits the block to it; addresses into the block must be computed
 * after that, since realloc can move it. Shifting, swapping and sorting relocate elements as raw
 * bytes, while copying out, comparing, creating and destroying go through virtual operations that
 * a derived array can override. Appending, inserting and removing change num last, once the bytes
 * are in place.
 */
#include "okds/okarray.h"

#include <cstdlib>
#include <cstring>

namespace {

#define ARRAY_ASSERT(cond, text) OK_ASSERT(OKARRAY_HEADER, cond, text)

using u64 = unsigned long long;

char* bytesOf(const OkAddress& a)
{
    return static_cast<char*>(static_cast<void*>(a));
}

// Exchange buffers for swap and sort: on the stack up to a limit, else heap.
template <unsigned Limit>
class Scratch {
public:
    explicit Scratch(unsigned size)
        : p(size <= Limit ? local : static_cast<char*>(std::malloc(size))) {}
    ~Scratch()
    {
        if (p != local) std::free(p);
    }
    // A copied Scratch would hold a pointer into the other object's local buffer, or free the same
    // heap block twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    char* get() { return p; }

private:
    alignas(16) char local[Limit];
    char* p;
};

} // namespace

// The new bytes stay uninitialized: a virtual call made here would not reach the derived class's
// createElements.
OkArray::OkArray(unsigned short size, unsigned n)
    : data(), maxi(n * size), num(n * size), elementsize(size), increment(4)
{
    if (maxi) data = std::malloc(maxi);
}

// The block must come from malloc, because getmem reallocates it and the destructor frees it.
OkArray::OkArray(unsigned size, unsigned bytes, void* block)
    : data(block), maxi(bytes), num(bytes), elementsize(static_cast<uint16_t>(size)), increment(4)
{
}

OkArray::OkArray(const OkArray& a)
    : data(), maxi(a.num), num(a.num), elementsize(a.elementsize), increment(4)
{
    if (maxi) {
        data = std::malloc(maxi);
        std::memcpy(bytesOf(data), bytesOf(a.data), num);
    }
}

// Frees only the memory. The derived overrides are already gone at this point, so a derived class
// whose elements need destroying must call destroy() in its own destructor.
OkArray::~OkArray()
{
    std::free(data);
}

void OkArray::getmem()
{
    if (maxi == 0) {
        std::free(data);
        data = nullptr;
    } else if (!data) {
        data = std::malloc(maxi);
    } else {
        data = std::realloc(data, maxi);
    }
}

void OkArray::expand()
{
    maxi += increment * elementsize;
    getmem();
}

void OkArray::createElements(void*, unsigned) {}

void OkArray::destroyElements(void*, unsigned) {}

void OkArray::copyElements(const void* source, void* destination, unsigned bytes)
{
    std::memmove(destination, source, bytes);
}

int OkArray::compareElements(const void* a, const void* b)
{
    return std::memcmp(a, b, elementsize);
}

void OkArray::destroy()
{
    // The count drops to zero so that a second destroy (or the destructor
    // after an explicit destroy) finds nothing left to destroy.
    if (num) destroyElements(data, num);
    num = 0;
}

// Bytes between num and maxi do not count as held. The comparison uses integers because p may
// belong to an unrelated block.
bool OkArray::holds(const void* p) const
{
    if (!data) return false;
    auto q = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(bytesOf(data));
    return q >= b && q < b + num;
}

// An element that lies inside this array's own block is found again by its
// byte offset after the block has grown (and, for insert, shifted).

void OkArray::append(const void* element)
{
    ARRAY_ASSERT(num <= maxi, "num<=maxi");
    if (num == maxi) {
        if (holds(element)) {
            const size_t offset = static_cast<const char*>(element) - bytesOf(data);
            expand();
            element = bytesOf(data) + offset;
        } else {
            expand();
        }
    }
    copyElements(element, bytesOf(data) + num, elementsize);
    num += elementsize;
}

void OkArray::insert(const void* element, unsigned posn)
{
    // Computed in 64 bits so that a huge posn cannot wrap around and pass the check.
    const u64 at = u64(posn) * elementsize;
    ARRAY_ASSERT(at <= num, "posn <= num");
    const bool own = holds(element);
    size_t offset = own ? static_cast<const char*>(element) - bytesOf(data) : 0;
    if (num >= maxi) {
        maxi = num + elementsize;
        getmem();
    }
    char* base = bytesOf(data);
    std::memmove(base + at + elementsize, base + at, num - at);
    if (own) {
        // With 4-byte elements and posn 1, an element of this array at offset 8 has just been
        // shifted to 12; one at offset 0 has not moved.
        if (offset >= at) offset += elementsize;
        element = base + offset;
    }
    copyElements(element, base + at, elementsize);
    num += elementsize;
}

void OkArray::append(const OkArray& a)
{
    ARRAY_ASSERT(elementsize == a.elementsize, "elementsize == a.elementsize");
    const unsigned add = a.num;
    if (add == 0) return;
    if (maxi < u64(num) + add) {
        maxi = num + add;
        getmem();
    }
    // a may be this array: its block is then the grown one.
    copyElements(bytesOf(a.data), bytesOf(data) + num, add);
    num += add;
}

void OkArray::insert(const OkArray& a, unsigned posn)
{
    const unsigned add = a.num;
    if (add == 0) return;
    ARRAY_ASSERT(elementsize == a.elementsize, "elementsize == a.elementsize");
    const u64 at64 = u64(posn) * elementsize;
    ARRAY_ASSERT(at64 <= num, "posn <= num");
    const unsigned at = static_cast<unsigned>(at64);
    const unsigned old = num;
    if (maxi < u64(num) + add) {
        maxi = num + add;
        getmem();
    }
    char* base = bytesOf(data);
    std::memmove(base + at + add, base + at, old - at);
    // Example with 4-byte elements A B C and posn 1: at is 4 and add is 12, so B C now sit at 16.
    // A is copied to 4 and B C to 8, giving A A B C B C.
    if (&a == this) {
        // The elements before posn stayed in place, the others moved up
        // behind the gap; together they fill it in their old order.
        copyElements(base, base + at, at);
        copyElements(base + at + add, base + at + at, old - at);
    } else {
        copyElements(bytesOf(a.data), base + at, add);
    }
    num += add;
}

void OkArray::remove(unsigned start, unsigned n)
{
    if (n == 0) return;
    const u64 end = (u64(start) + n) * elementsize;
    ARRAY_ASSERT(end <= num, "start+length <= num");
    char* base = bytesOf(data);
    const unsigned from = start * elementsize;
    const unsigned bytes = n * elementsize;
    // Destruction comes first because the shift below overwrites these elements; the ones moved
    // down are relocated, not destroyed. The capacity is kept.
    destroyElements(base + from, bytes);
    std::memmove(base + from, base + from + bytes, num - from - bytes);
    num -= bytes;
}

void OkArray::swap(unsigned i, unsigned j)
{
    Scratch<1024> temp(elementsize);
    std::memcpy(temp.get(), at(i), elementsize);
    std::memcpy(at(i), at(j), elementsize);
    std::memcpy(at(j), temp.get(), elementsize);
}

void OkArray::setIncrementSize(unsigned n)
{
    // Zero is ignored: with no growth step, expand would add no room and append would write past
    // the block.
    if (n) increment = n;
}

void OkArray::setMaxLength(unsigned n)
{
    const unsigned want = n * elementsize;
    // Capacity never drops below the bytes in use, so a small n simply trims the spare room.
    const unsigned m = want > num ? want : num;
    if (m != maxi) {
        maxi = m;
        getmem();
    }
}

void OkArray::resize(unsigned n)
{
    const unsigned bytes = n * elementsize;
    maxi = bytes;
    if (bytes > num) {
        getmem();
        createElements(bytesOf(data) + num, bytes - num);
    } else if (bytes < num) {
        // The surplus elements are destroyed while still in the block, before getmem cuts them
        // off.
        destroyElements(bytesOf(data) + bytes, num - bytes);
        getmem();
    }
    num = bytes;
}

void* OkArray::raw_copy()
{
    if (num == 0) return nullptr;
    void* block = std::malloc(num);
    copyElements(bytesOf(data), block, num);
    return block;
}

void* OkArray::raw_extract(unsigned start, unsigned n)
{
    ARRAY_ASSERT((u64(start) + n) * elementsize <= num, "start+len<=num");
    const unsigned bytes = n * elementsize;
    if (bytes == 0) return nullptr;
    void* block = std::malloc(bytes);
    copyElements(at(start), block, bytes);
    return block;
}

void* OkArray::raw_head(unsigned n)
{
    // Checked here as well so that a failure reports this text rather than the one in raw_extract.
    ARRAY_ASSERT(u64(n) * elementsize <= num, "len <= num");
    return raw_extract(0, n);
}

void* OkArray::raw_tail(unsigned n)
{
    ARRAY_ASSERT(u64(n) * elementsize <= num, "len <= num");
    const unsigned bytes = n * elementsize;
    if (bytes == 0) return nullptr;
    void* block = std::malloc(bytes);
    copyElements(bytesOf(data) + (num - bytes), block, bytes);
    return block;
}

void* OkArray::raw_cut(unsigned start, unsigned n)
{
    ARRAY_ASSERT((u64(start) + n) * elementsize <= num, "start+len <= num");
    const unsigned bytes = n * elementsize;
    if (bytes == 0) return nullptr;
    void* block = std::malloc(bytes);
    char* from = at(start);
    // The elements themselves move to the new block, with no copy made and none destroyed, so
    // whoever owns the block must destroy them.
    std::memcpy(block, from, bytes);
    std::memmove(from, from + bytes, num - start * elementsize - bytes);
    num -= bytes;
    return block;
}

void OkArray::qsort()
{
    qsort(0, length());
}

void OkArray::qsort(unsigned start, unsigned n)
{
    // Returning here also keeps start + n - 1 from wrapping below zero when both are 0.
    if (n == 0) return;
    ARRAY_ASSERT((u64(start) + n) * elementsize <= num, "posn+len <= num");
    Scratch<32> temp(elementsize);
    qsortInternal(start, start + n - 1, temp.get());
}

// Quicksort with the first element as pivot; it stays put while i and j close in, so the pointer
// to it remains valid. For 3 1 4 2, i stops at 4 and j at 2, and they are exchanged to 3 1 2 4.
// The scans then cross with j on 2, and swapping that with the pivot gives 2 1 3 4, with 3 in its
// final place. The left part is sorted by recursion, the right part by looping.
void OkArray::qsortInternal(unsigned first, unsigned last, void* temporary)
{
    auto exchange = [&](unsigned a, unsigned b) {
        std::memcpy(temporary, at(a), elementsize);
        std::memcpy(at(a), at(b), elementsize);
        std::memcpy(at(b), temporary, elementsize);
    };
    for (;;) {
        ARRAY_ASSERT(u64(last) + 1 <= length(), "k<=length()");
        unsigned i = first;
        unsigned j = last + 1;
        const void* pivot = at(first);
        for (;;) {
            while (i < last) {
                ++i;
                if (compareElements(at(i), pivot) >= 0) break;
            }
            while (first < j) {
                --j;
                if (compareElements(at(j), pivot) <= 0) break;
            }
            if (i < j)
                exchange(i, j);
            else
                break;
        }
        exchange(first, j);
        // j is unsigned, so j > 0 is tested before j - 1 is formed.
        if (j > 0 && first < j - 1) qsortInternal(first, j - 1, temporary);
        if (j + 1 < last)
            first = j + 1;
        else
            return;
    }
}

int OkArray::find(const void* element, unsigned start)
{
    // A start equal to the length is allowed and finds nothing.
    ARRAY_ASSERT(u64(start) * elementsize <= num, "start*elementsize <= num");
    for (unsigned i = start; i < length(); ++i)
        if (compareElements(element, at(i)) == 0) return static_cast<int>(i);
    return -1;
}

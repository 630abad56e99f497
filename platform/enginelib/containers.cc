// Block arena, ordered tree, priority queue and wide string pool.
#include "platform/enginelib/enginelib.h"

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

// ---- Byte list ------------------------------------------------------------

struct ILIST {
    std::vector<unsigned char> bytes;
};

extern "C" ILIST *ILISTnew(void)
{
    return new (std::nothrow) ILIST;
}

extern "C" int ILISTappend(ILIST *list, const void *bytes, size_t n)
{
    try {
        const unsigned char *p = static_cast<const unsigned char *>(bytes);
        // The source must not lie inside this list's own storage, since vector's range insert does
        // not allow iterators into itself.
        list->bytes.insert(list->bytes.end(), p, p + n);
    } catch (...) {
        return -1;
    }
    return 0;
}

extern "C" void ILISTclear(ILIST *list)
{
    list->bytes.clear();
}

extern "C" const unsigned char *ILISTdata(const ILIST *list)
{
    // An empty vector may still return a non-null data(), so emptiness is tested first. The
    // pointer holds only until an append that reallocates.
    return list->bytes.empty() ? nullptr : list->bytes.data();
}

extern "C" size_t ILISTlength(const ILIST *list)
{
    return list->bytes.size();
}

extern "C" void ILISTdestroy(ILIST *list)
{
    delete list;
}

// ---- Arena ----------------------------------------------------------------

struct FALLOC {
    size_t blocksize;
    std::vector<char *> blocks;
    size_t used = 0;   // bytes taken in the newest block
    size_t inUse = 0;  // bytes of every block held
};

extern "C" FALLOC *FALLOCnew(size_t blocksize)
{
    FALLOC *a = new (std::nothrow) FALLOC;
    if (a)
        a->blocksize = blocksize ? blocksize : 64000;
    return a;
}

extern "C" void *FALLOCalloc(FALLOC *a, size_t n)
{
    // Rounds up to a multiple of 8, so 13 becomes 20 & ~7 = 16. Offsets in a block thus stay
    // multiples of 8, which keeps each piece aligned.
    n = (n + 7) & ~(size_t)7;
    // A request for nothing still takes 8 bytes.
    if (n == 0)
        n = 8;
    if (n > a->blocksize) {
        // A block of its own, kept behind the current one.
        char *big = static_cast<char *>(calloc(1, n));
        if (!big)
            return nullptr;
        try {
            a->blocks.insert(a->blocks.empty() ? a->blocks.end() : a->blocks.end() - 1, big);
        } catch (...) {
            free(big);
            return nullptr;
        }
        a->inUse += n;
        return big;
    }
    // A piece never spans two blocks: with 64000-byte blocks, 63992 used and 16 asked, the sum
    // 64008 opens a new block and the last 8 bytes of the old one stay unused.
    if (a->blocks.empty() || a->used + n > a->blocksize) {
        char *block = static_cast<char *>(malloc(a->blocksize));
        if (!block)
            return nullptr;
        try {
            a->blocks.push_back(block);
        } catch (...) {
            free(block);
            return nullptr;
        }
        a->used = 0;
        // The whole block is counted at once, so the total does not move while pieces are cut from
        // it.
        a->inUse += a->blocksize;
    }
    char *p = a->blocks.back() + a->used;
    a->used += n;
    // malloc leaves the block's contents undefined, so each piece is zeroed as it is handed out.
    memset(p, 0, n);
    return p;
}

extern "C" void FALLOCclear(FALLOC *a)
{
    for (char *b : a->blocks)
        free(b);
    // Every pointer handed out is dead from here on, but blocksize stays, so the arena can be used
    // again.
    a->blocks.clear();
    a->used = 0;
    a->inUse = 0;
}

extern "C" size_t FALLOCinUse(const FALLOC *a)
{
    return a->inUse;
}

extern "C" void FALLOCdestroy(FALLOC *a)
{
    if (!a)
        return;
    FALLOCclear(a);
    delete a;
}

// ---- Ordered tree -----------------------------------------------------------

namespace {
struct ItemLess {
    TREEcompare cmp;
    void *closure;
    // Items for which neither order gives a negative result count as equal, so cmp must be a
    // consistent ordering.
    bool operator()(const void *a, const void *b) const { return cmp(a, b, closure) < 0; }
};
}  // namespace

struct TREE {
    explicit TREE(ItemLess less) : items(less) {}
    // Holds bare pointers. Whatever cmp looks at in an item must not change while the item is
    // here, or lookups go down the wrong branch.
    std::set<const void *, ItemLess> items;
};

extern "C" TREE *TREEnew(TREEcompare cmp, void *closure)
{
    return new (std::nothrow) TREE(ItemLess{cmp, closure});
}

extern "C" void *TREEinsert(TREE *tree, void *item)
{
    try {
        // insert returns the position of the new item or of the equal one already there, so one
        // call serves both cases.
        return const_cast<void *>(*tree->items.insert(item).first);
    } catch (...) {
        return nullptr;
    }
}

extern "C" void *TREEfind(TREE *tree, const void *key)
{
    // The key is passed to cmp against stored items, on either side, so it must be readable as an
    // item.
    auto it = tree->items.find(key);
    return it == tree->items.end() ? nullptr : const_cast<void *>(*it);
}

extern "C" size_t TREEcount(const TREE *tree)
{
    return tree->items.size();
}

extern "C" int TREEwalk(TREE *tree, TREEvisit visit, void *closure)
{
    for (const void *item : tree->items)
        if (int rc = visit(const_cast<void *>(item), closure))
            return rc;
    return 0;
}

extern "C" void TREEdestroy(TREE *tree)
{
    delete tree;
}

// ---- Priority queue ---------------------------------------------------------

struct PQUEUE {
    TREEcompare cmp;
    void *closure;
    std::vector<void *> heap;
    // The standard heap functions keep the greatest element in front. Reversing the test puts the
    // lowest there.
    bool operator()(void *a, void *b) const { return cmp(a, b, closure) > 0; }
};

extern "C" PQUEUE *PQUEUEnew(TREEcompare cmp, void *closure)
{
    PQUEUE *q = new (std::nothrow) PQUEUE;
    if (q) {
        q->cmp = cmp;
        q->closure = closure;
    }
    return q;
}

extern "C" int PQUEUEpush(PQUEUE *q, void *item)
{
    try {
        q->heap.push_back(item);
    } catch (...) {
        return -1;
    }
    // std::ref matters: the comparator is taken by value, and a plain *q would copy the whole
    // queue, heap included.
    std::push_heap(q->heap.begin(), q->heap.end(), std::ref(*q));
    return 0;
}

// Only the front item may have changed. Having no parent, it can only move down: in 1, 3, 2 with
// the 1 changed to 5, the 2 moves up and the 5 lands in its slot, giving 2, 3, 5.
extern "C" void PQUEUEtopChanged(PQUEUE *q)
{
    // The top item sinks to its place.
    std::vector<void *> &h = q->heap;
    size_t n = h.size(), i = 0;
    if (n == 0)
        return;
    void *item = h[0];
    for (;;) {
        size_t c = 2 * i + 1;
        if (c >= n)
            break;
        // Takes the lower child; lifting the other would place it above a lower sibling.
        if (c + 1 < n && q->cmp(h[c + 1], h[c], q->closure) < 0)
            c++;
        if (q->cmp(h[c], item, q->closure) >= 0)
            break;
        // The child moves up into the gap, and the sinking item is written once, when its slot is
        // known.
        h[i] = h[c];
        i = c;
    }
    h[i] = item;
}

extern "C" void *PQUEUEpop(PQUEUE *q)
{
    if (q->heap.empty())
        return nullptr;
    // pop_heap moves the front item to the back and reorders the rest, so the vector can drop it
    // cheaply.
    std::pop_heap(q->heap.begin(), q->heap.end(), std::ref(*q));
    void *top = q->heap.back();
    q->heap.pop_back();
    return top;
}

extern "C" void *PQUEUEtop(PQUEUE *q)
{
    return q->heap.empty() ? nullptr : q->heap.front();
}

extern "C" size_t PQUEUEsize(const PQUEUE *q)
{
    return q->heap.size();
}

extern "C" void PQUEUEdestroy(PQUEUE *q)
{
    delete q;
}

// ---- Wide string pool ---------------------------------------------------------

struct STRPOOL {
    // Words carry their length, so zero units inside one count in the comparison.
    std::set<std::u16string> words;
};

namespace {
std::u16string wide(const uint16_t *w, size_t n)
{
    return std::u16string(reinterpret_cast<const char16_t *>(w), n);
}
}  // namespace

// The size hint is ignored, as a set has no table to size beforehand.
extern "C" STRPOOL *STRPOOLnew(int)
{
    return new (std::nothrow) STRPOOL;
}

extern "C" int STRPOOLadd(STRPOOL *pool, const uint16_t *word, size_t length)
{
    try {
        return pool->words.insert(wide(word, length)).second ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

extern "C" int STRPOOLfind(const STRPOOL *pool, const uint16_t *word, size_t length)
{
    try {
        // The lookup builds a temporary string, which can itself run out of memory; that case also
        // answers 0.
        return pool->words.count(wide(word, length)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" size_t STRPOOLcount(const STRPOOL *pool)
{
    return pool->words.size();
}

extern "C" int STRPOOLwalk(const STRPOOL *pool, STRPOOLvisit visit, void *closure)
{
    // c_str() gives the visitor a terminated word, although the length is passed too.
    for (const auto &w : pool->words)
        if (int rc = visit(reinterpret_cast<const uint16_t *>(w.c_str()), w.size(), closure))
            return rc;
    return 0;
}

extern "C" void STRPOOLdestroy(STRPOOL *pool)
{
    delete pool;
}

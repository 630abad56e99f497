// Growable arrays of fixed-size elements.
//
// OkArray keeps its element block through an OkAddress and counts it in
// bytes: maxi bytes allocated, num bytes in use.  Element work (construction,
// destruction, copying, comparison) goes through virtual operations that
// take a whole run of elements at once, so one implementation serves plain
// values, objects with constructors and pointers.  Elements are relocatable:
// the array moves them as raw bytes when it shifts or reallocates.
//
// The typed arrays are made with OK_DECLARE_ARRAY (see below).  Arrays of
// pointers never delete what they point to.
#ifndef OKDS_OKARRAY_H
#define OKDS_OKARRAY_H

#include "okds/okassert.h"
#include "okds/okstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#define OKARRAY_HEADER "okds/okarray.h"

// A raw pointer with byte arithmetic.
class OkAddress {
public:
    OkAddress() : p(nullptr) {}
    OkAddress(void* q) : p(q) {}
    operator void*() const { return p; }

    OkAddress operator+(unsigned short n) const { return OkAddress(bytes() + n); }
    OkAddress operator+(unsigned int n) const { return OkAddress(bytes() + n); }
    OkAddress operator+(unsigned long n) const { return OkAddress(bytes() + n); }
    OkAddress operator-(unsigned short n) const { return OkAddress(bytes() - n); }
    OkAddress operator-(unsigned int n) const { return OkAddress(bytes() - n); }
    OkAddress operator-(unsigned long n) const { return OkAddress(bytes() - n); }
    OkAddress& operator+=(unsigned short n) { p = bytes() + n; return *this; }
    OkAddress& operator+=(unsigned int n) { p = bytes() + n; return *this; }
    OkAddress& operator+=(unsigned long n) { p = bytes() + n; return *this; }
    OkAddress& operator-=(unsigned short n) { p = bytes() - n; return *this; }
    OkAddress& operator-=(unsigned int n) { p = bytes() - n; return *this; }
    OkAddress& operator-=(unsigned long n) { p = bytes() - n; return *this; }

    bool operator==(const OkAddress& o) const { return value() == o.value(); }
    bool operator!=(const OkAddress& o) const { return value() != o.value(); }
    bool operator<(const OkAddress& o) const { return value() < o.value(); }
    bool operator<=(const OkAddress& o) const { return value() <= o.value(); }
    bool operator>(const OkAddress& o) const { return value() > o.value(); }
    bool operator>=(const OkAddress& o) const { return value() >= o.value(); }

private:
    char* bytes() const { return static_cast<char*>(p); }
    uintptr_t value() const { return reinterpret_cast<uintptr_t>(p); }
    void* p;
};

class OkArray {
public:
    OkAddress data;        // the element block, null when nothing is allocated
    uint32_t maxi;         // bytes allocated
    uint32_t num;          // bytes in use
    uint16_t elementsize;  // bytes per element
    uint32_t increment;    // growth step of append, in elements

    // n elements counted but not constructed (derived constructors do that).
    OkArray(unsigned short elementsize, unsigned n);
    // Adopts a heap block holding bytes bytes of ready elements.
    OkArray(unsigned elementsize, unsigned bytes, void* block);
    // A byte copy of a's elements in a block of exactly their size.
    OkArray(const OkArray& a);
    OkArray& operator=(const OkArray&) = delete;

    virtual const char* className() const = 0;
    virtual ~OkArray();
    virtual void getmem();
    virtual void expand();
    virtual void createElements(void* at, unsigned bytes);
    virtual void destroyElements(void* at, unsigned bytes);
    virtual void copyElements(const void* source, void* destination, unsigned bytes);
    virtual int compareElements(const void* a, const void* b);

    // Destroys every element; the block stays and the array is left empty.
    void destroy();

    unsigned length() const { return num / elementsize; }
    OkAddress operator[](unsigned i) const { return data + i * elementsize; }

    void append(const void* element);
    void insert(const void* element, unsigned posn);
    void append(const OkArray& a);
    void insert(const OkArray& a, unsigned posn);
    void remove(unsigned start, unsigned n);
    void swap(unsigned i, unsigned j);
    void setIncrementSize(unsigned n);
    void setMaxLength(unsigned n);
    void resize(unsigned n);

    // New heap blocks of elements (null when empty); the caller owns them.
    void* raw_copy();
    void* raw_extract(unsigned start, unsigned n);
    void* raw_head(unsigned n);
    void* raw_tail(unsigned n);
    void* raw_cut(unsigned start, unsigned n);

    void qsort();
    void qsort(unsigned start, unsigned n);
    void qsortInternal(unsigned first, unsigned last, void* temporary);
    int find(const void* element, unsigned start = 0);

private:
    char* at(unsigned i) const { return static_cast<char*>(static_cast<void*>(data)) + i * elementsize; }
    bool holds(const void* p) const;
};

// The shape shared by every typed array: A is the array class itself, E its
// element type.  Elements of class type are constructed, copied, compared
// (with the free function compare) and destroyed as objects; pointers and
// plain numbers are zeroed when created and otherwise handled as bytes.
template <class A, class E>
class OkTypedArray : public OkArray {
    static constexpr bool objects = std::is_class_v<E>;

public:
    OkTypedArray() : OkArray(static_cast<unsigned short>(sizeof(E)), 0u) {}
    explicit OkTypedArray(unsigned n) : OkArray(static_cast<unsigned short>(sizeof(E)), n)
    {
        if (num) createElements(data, num);
    }
    OkTypedArray(const OkTypedArray& a) : OkArray(static_cast<unsigned short>(sizeof(E)), 0u)
    {
        num = a.num;
        maxi = a.num;
        data = const_cast<OkTypedArray&>(a).raw_copy();
    }
    OkTypedArray(unsigned elementsize, unsigned bytes, void* block)
        : OkArray(elementsize, bytes, block) {}
    ~OkTypedArray() override { destroy(); }

    OkTypedArray& operator=(const OkTypedArray& a)
    {
        if (this == &a) return *this;
        void* block = const_cast<OkTypedArray&>(a).raw_copy();
        destroy();
        std::free(data);
        data = block;
        num = maxi = a.num;
        return *this;
    }

    const char* className() const override { return "ARRAY"; }

    A head(unsigned n) { return A(sizeof(E), n * sizeof(E), raw_head(n)); }
    A tail(unsigned n) { return A(sizeof(E), n * sizeof(E), raw_tail(n)); }
    A extract(unsigned start, unsigned n) { return A(sizeof(E), n * sizeof(E), raw_extract(start, n)); }
    A cut(unsigned start, unsigned n) { return A(sizeof(E), n * sizeof(E), raw_cut(start, n)); }

    E& operator[](unsigned index)
    {
        OK_ASSERT(OKARRAY_HEADER, uint64_t(index) * sizeof(E) < num, A::indexAssertion);
        return static_cast<E*>(static_cast<void*>(data))[index];
    }
    const E& operator[](unsigned index) const
    {
        OK_ASSERT(OKARRAY_HEADER, uint64_t(index) * sizeof(E) < num, A::indexAssertion);
        return static_cast<const E*>(static_cast<void*>(data))[index];
    }

    void createElements(void* at, unsigned bytes) override
    {
        if constexpr (objects) {
            E* e = static_cast<E*>(at);
            for (unsigned i = 0; i < bytes / sizeof(E); ++i) new (e + i) E();
        } else {
            std::memset(at, 0, bytes);
        }
    }
    void destroyElements(void* at, unsigned bytes) override
    {
        if constexpr (objects) {
            E* e = static_cast<E*>(at);
            for (unsigned i = 0; i < bytes / sizeof(E); ++i) e[i].~E();
        }
    }
    void copyElements(const void* source, void* destination, unsigned bytes) override
    {
        if constexpr (objects) {
            const E* s = static_cast<const E*>(source);
            E* d = static_cast<E*>(destination);
            const unsigned n = bytes / sizeof(E);
            if (static_cast<const void*>(d) > source) {
                for (unsigned i = n; i-- > 0;) new (d + i) E(s[i]);
            } else {
                for (unsigned i = 0; i < n; ++i) new (d + i) E(s[i]);
            }
        } else {
            OkArray::copyElements(source, destination, bytes);
        }
    }
    int compareElements(const void* a, const void* b) override
    {
        if constexpr (objects)
            return compare(*static_cast<const E*>(a), *static_cast<const E*>(b));
        else
            return OkArray::compareElements(a, b);
    }
};

// Declares the typed array class A of elements E, e.g.
//     OK_DECLARE_ARRAY(OkEPArray, OkEP);
//     class OkBook; OK_DECLARE_ARRAY(OkBookArray, OkBook*);
// Write a pointer element type without a blank before the '*': the type
// text becomes part of the indexed-access assertion "index*sizeof(E) < num".
// A class element type needs a default constructor, a copy constructor and
// a free function compare(const E&, const E&) returning <0, 0 or >0.
#define OK_DECLARE_ARRAY(A, E)                                                 \
    class A : public OkTypedArray<A, E> {                                      \
    public:                                                                    \
        using OkTypedArray<A, E>::OkTypedArray;                                \
        A() = default;                                                         \
        A(const A&) = default;                                                 \
        A& operator=(const A&) = default;                                      \
        static constexpr const char* indexAssertion = "index*sizeof(" #E ") < num"; \
    }

OK_DECLARE_ARRAY(OkStrArray, OkStr);
OK_DECLARE_ARRAY(OkIntArray, int);

class OkBook;
class OkBookShelf;
class OkPNode;
class OkHelpView;
class OkIndexView;
class OkImgView;
class OkHotspot;
OK_DECLARE_ARRAY(OkBookArray, OkBook*);
OK_DECLARE_ARRAY(OkBookShelfArray, OkBookShelf*);
OK_DECLARE_ARRAY(OkPNodeArray, OkPNode*);
OK_DECLARE_ARRAY(OkHelpViewArray, OkHelpView*);
OK_DECLARE_ARRAY(OkIndexViewArray, OkIndexView*);
OK_DECLARE_ARRAY(OkImgViewArray, OkImgView*);
OK_DECLARE_ARRAY(OkHotspotArray, OkHotspot*);

#endif

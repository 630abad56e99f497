// The book model: one book's element tree in document order, with its
// attributes, its text and, built on first need, its word index.  The
// source reader fills it; navigation, queries, and later layout and the
// index builder read it.
#ifndef PLATFORM_ENGINE_BOOK_MODEL_H
#define PLATFORM_ENGINE_BOOK_MODEL_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bkl {

// One element.  Numbers are indexes into Book::nodes (0 is unused).
struct Node {
    uint32_t parent = 0;  // 0 for the top element
    uint32_t end = 0;     // one past the last element of the subtree
    uint32_t left = 0;    // left sister, 0 for none
    uint32_t tag = 0;     // index into Book::tags
    uint32_t first = 0;   // text: offset into Book::text; element: first index into Book::attrs
    uint32_t count = 0;   // text: length in units; element: number of attributes
};

struct Attr {
    uint32_t name = 0;    // index into Book::attrNames
    uint32_t offset = 0;  // value: offset into Book::values
    uint32_t length = 0;  // value: length in units
};

// One word of the text: where it is and which vocabulary word it is.
struct WordOcc {
    uint32_t text = 0;    // the "#CDATA" element holding it
    uint32_t offset = 0;  // first unit within that element's text
    uint32_t length = 0;  // units
    uint32_t word = 0;    // index into WordIndex::vocab
};

// Memory for the large arrays of a book and its word index: a block of
// 2 MiB or more is mapped on its own and advised for huge pages, since
// filling fresh memory page by page is what reading a large book and
// building its index cost most.  Throws std::bad_alloc.
void *allocateBig(size_t bytes);
void freeBig(void *block, size_t bytes);

template <class T>
struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <class U>
    BigAllocator(const BigAllocator<U> &) {}
    T *allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(allocateBig(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) { freeBig(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const BigAllocator<U> &) const { return true; }
    template <class U>
    bool operator!=(const BigAllocator<U> &) const { return false; }
};

// Positions in WordIndex::occ of one vocabulary word, ascending.
struct Postings {
    const uint32_t *first = nullptr;
    const uint32_t *last = nullptr;
    const uint32_t *begin() const { return first; }
    const uint32_t *end() const { return last; }
    size_t size() const { return static_cast<size_t>(last - first); }
};

struct WordIndex {
    std::vector<WordOcc, BigAllocator<WordOcc>> occ;  // every word, in document order
    std::vector<std::u16string> vocab;         // folded words
    std::vector<uint32_t> sorted;              // vocabulary ids in word order
    std::vector<uint32_t> postStart;           // per word: first entry in postList; one more at the end
    std::vector<uint32_t, BigAllocator<uint32_t>> postList;  // positions in occ, word after word

    Postings postings(uint32_t word) const {
        return Postings{postList.data() + postStart[word], postList.data() + postStart[word + 1]};
    }
};

// Builds the word index of a book; returns null when `stop` turns true
// during the build (checked between texts).  Throws std::bad_alloc.
class Book;
std::unique_ptr<WordIndex> buildWordIndex(const Book &book, const std::atomic<bool> *stop);
// The book's vocabulary as its word index has it (folded words, in the
// order first met) with the number of times each occurs, without building
// the index.  Throws std::bad_alloc.
std::vector<std::pair<std::u16string, uint32_t>> countWords(const Book &book);

// Text of a book: UTF-16 units in one block of allocateBig memory.  Reads
// like a std::u16string (and converts to a std::u16string_view); the
// source reader also writes straight into the room past its end.
class BookText {
public:
    static constexpr size_t npos = std::u16string_view::npos;

    BookText() = default;
    ~BookText() { freeBig(data_, cap_ * sizeof(char16_t)); }
    BookText(const BookText &) = delete;
    BookText &operator=(const BookText &) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char16_t *data() const { return data_; }
    const char16_t *begin() const { return data_; }
    const char16_t *end() const { return data_ + size_; }
    char16_t operator[](size_t i) const { return data_[i]; }
    operator std::u16string_view() const { return std::u16string_view(data_, size_); }
    std::u16string substr(size_t pos, size_t n = npos) const {
        return std::u16string(std::u16string_view(*this).substr(pos, n));
    }
    int compare(size_t pos, size_t n, std::u16string_view s) const {
        return std::u16string_view(*this).compare(pos, n, s);
    }

    // Throws std::bad_alloc.
    void reserve(size_t units) {
        if (units > cap_) reallocate(units);
    }
    void push_back(char16_t c) {
        if (size_ == cap_) reallocate(grown(1));
        data_[size_++] = c;
    }
    void append(const char16_t *s, size_t n) {
        if (cap_ - size_ < n) reallocate(grown(n));
        if (n) std::memcpy(data_ + size_, s, n * sizeof(char16_t));
        size_ += n;
    }
    void pop_back() { --size_; }
    // Shortens the text to `n` units (n <= size()).
    void truncate(size_t n) { size_ = n; }
    // Room for at least `n` more units past the end; the units written
    // there count once commit() is given the new end.
    char16_t *room(size_t n) {
        if (cap_ - size_ < n) reallocate(grown(n));
        return data_ + size_;
    }
    void commit(const char16_t *newEnd) { size_ = static_cast<size_t>(newEnd - data_); }

private:
    char16_t *data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;

    size_t grown(size_t more) const {
        if (more > SIZE_MAX / sizeof(char16_t) / 2 - size_) throw std::bad_alloc();
        size_t want = size_ + more;
        return std::max(want, std::max(cap_ * 2, size_t(64)));
    }
    void reallocate(size_t units) {
        if (units > SIZE_MAX / sizeof(char16_t)) throw std::bad_alloc();
        char16_t *p = static_cast<char16_t *>(allocateBig(units * sizeof(char16_t)));
        if (size_) std::memcpy(p, data_, size_ * sizeof(char16_t));
        freeBig(data_, cap_ * sizeof(char16_t));
        data_ = p;
        cap_ = units;
    }
};

class Book {
public:
    static constexpr uint32_t kTextTag = 0;      // "#CDATA"
    static constexpr uint32_t kDoctypeTag = 1;   // "#DOCTYPE", element 2
    static constexpr uint32_t kReservedTag = 2;  // "#RESERVED", element 3
    static constexpr uint32_t kFirstReal = 4;

    Book();
    ~Book();
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;

    // The large arrays live in memory of allocateBig: most of the time of
    // reading a large book went to filling fresh memory page by page.
    std::vector<Node, BigAllocator<Node>> nodes;  // [0] unused; [1] the top element
    std::vector<std::string> tags;                // upper case
    std::vector<std::string> attrNames;           // lower case
    std::vector<Attr, BigAllocator<Attr>> attrs;
    BookText text;                                // all text runs, one after another
    BookText values;                              // all attribute values
    std::string doctype;                 // name given by <!DOCTYPE name>, upper case

    uint32_t size() const { return static_cast<uint32_t>(nodes.size()); }
    bool valid(uint64_t e) const { return e >= 1 && e < nodes.size(); }
    bool isText(uint32_t e) const { return nodes[e].tag == kTextTag; }
    // True for an element that a query may select: not text, not 2 or 3.
    bool isElement(uint32_t e) const { return nodes[e].tag > kReservedTag; }

    uint32_t parent(uint32_t e) const { return nodes[e].parent; }
    uint32_t firstChild(uint32_t e) const { return nodes[e].end > e + 1 ? e + 1 : 0; }
    uint32_t rightSister(uint32_t e) const;
    uint32_t leftSister(uint32_t e) const { return nodes[e].left; }
    uint32_t subtreeSize(uint32_t e) const { return nodes[e].end - e; }
    // Nearest element that holds both (either may be the other).
    uint32_t commonAncestor(uint32_t a, uint32_t b) const;

    // Index of a tag (upper-cased first) or attribute name (lower-cased);
    // -1 when the book has none.
    int32_t findTag(const std::string &name) const;
    int32_t findAttrName(const std::string &name) const;
    uint32_t internTag(const std::string &upper);
    uint32_t internAttrName(const std::string &lower);

    // Value of attribute `name` (an index) of element e; false when absent.
    bool attrValue(uint32_t e, uint32_t name, std::u16string *value) const;
    bool attrEquals(uint32_t e, uint32_t name, const std::u16string &value) const;
    // Text of the subtree in document order; stops once `limit` units are had.
    std::u16string allText(uint32_t e, size_t limit = std::u16string::npos) const;
    // Element whose "id" attribute is the text; 0 when none.
    uint32_t elementById(const std::u16string &id) const;

    // The word index, built the first time it is asked for: on the calling
    // thread, or, once startWords() has begun a build, by waiting for that
    // build.  Throws std::bad_alloc when it cannot be built.
    const WordIndex &words() const;
    // Starts building the word index on a thread of its own (at most one
    // build at a time; nothing when it is built) and returns at once.  The
    // book must not change while it builds; destroying the book stops the
    // build between two texts and waits for its thread.
    void startWords() const;
    // Waits at most `ms` milliseconds for a build under way; true once no
    // build is under way (words() then returns without waiting: the index
    // is there, or it builds it on the caller's thread after a failed build).
    bool waitWords(int ms) const;

    // Range of word positions [first, last) within the subtree of e.
    void wordRange(uint32_t e, uint32_t *first, uint32_t *last) const;

private:
    friend class SourceReader;
    std::unordered_map<std::string, uint32_t> tagIndex_;
    std::unordered_map<std::string, uint32_t> attrNameIndex_;
    std::unordered_map<std::u16string, uint32_t> ids_;
    struct WordBuild;
    std::unique_ptr<WordBuild> build_;
};

// Outcome of reading a book's source text.
struct ReadResult {
    std::unique_ptr<Book> book;  // null on failure
    int line = 0;                // line of the fault
    std::string message;         // what is wrong
    bool outOfMemory = false;
};

// Reads the source form of a book (see source_reader.cc for the rules).
ReadResult readSource(const char *data, size_t size);

// Limits of the source reader.
constexpr size_t kMaxSourceBytes = 256u << 20;
constexpr size_t kMaxDepth = 256;
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxAttrValue = 65535;
constexpr size_t kMaxAttrsPerElement = 64;

}  // namespace bkl

#endif

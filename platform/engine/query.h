// Queries over one book.
//
//   q    := or
//   or   := and {OR and}
//   and  := near {AND near}
//   near := un {WITHIN n WORDS OF un}
//   un   := NOT un | sc
//   sc   := prim {INSIDE prim | NOT INSIDE prim | CONTAINING prim | WITH attr=value}
//   prim := "(" q ")" | "<" [TAG] {attr=value} ">" | word {word}
//
// Keywords in any case.  A run of words is a phrase; a word may be written
// in double quotes (so a keyword can be searched for); NOT inside a run of
// words is a word unless INSIDE follows; a word ending in "*" matches every
// word it begins.  Values are tokens or double-quoted texts; a quoted value
// that only blanks, ">" and ")" follow runs to the last double quote of the
// query, so a value that holds double quotes cannot change the query.
//
// Every part of a query is answered within a range of elements: the whole
// book at first, the subtree of each hit of the right side for INSIDE, the
// subtree of each hit of the left side for CONTAINING.  Within a range, a
// word or phrase gives its occurrences (the hit element being the element
// that holds the text), "<...>" the elements that match; OR gives both; AND
// gives both when both have hits, else nothing; NOT gives no hits and is
// true where its operand has none; WITHIN gives the hits of either side
// that have a hit of the other side at most n words away.  A query that is
// true without hits has the one hit "the range" (element 1 for the book).
#ifndef PLATFORM_ENGINE_QUERY_H
#define PLATFORM_ENGINE_QUERY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bkl {

class Book;

struct Hit {
    static constexpr uint32_t kNoWord = UINT32_MAX;
    uint32_t elem = 0;             // the hit element
    uint32_t lo = 0, hi = 0;       // first and last element it touches
    uint32_t wfirst = kNoWord;     // first and last word position (word hits)
    uint32_t wlast = kNoWord;
};

struct QueryNode;

class QueryProgram {
public:
    QueryProgram();
    ~QueryProgram();
    QueryProgram(const QueryProgram &) = delete;
    QueryProgram &operator=(const QueryProgram &) = delete;

    // Parses a query text (UCS-2).  0, or 12 malformed, 11 only stop words.
    int parse(const std::u16string &text);
    // Answers it in a book: 0 with hits in document order, or 13 / 14.
    int run(const Book &book, std::vector<Hit> *hits) const;
    // Whether answering it reads the book's word index (words, WITHIN).
    bool usesWords() const;
    // The books in which the query can hold, from a collection's lists of
    // the books that hold each word: `booksOf` gives the ascending numbers
    // for a folded word (null: none).  A word gives its books; a phrase,
    // AND, WITHIN, INSIDE and CONTAINING the books common to their sides;
    // OR the books of either; NOT, element and attribute tests and prefix
    // words any book.  False when the query may hold in any book.
    using BooksOf = const std::vector<uint32_t> *(*)(const void *closure, const std::u16string &word);
    bool candidateBooks(BooksOf booksOf, const void *closure, std::vector<uint32_t> *books) const;

private:
    std::unique_ptr<QueryNode> root_;
};

// Maximum nesting of parentheses and operators in a query.
constexpr int kMaxQueryDepth = 100;

}  // namespace bkl

#endif

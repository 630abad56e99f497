// Inside of the word index: the handle, word nodes, the flush log.
#ifndef INDEXER_WORDINDEX_WORDINDEX_PRIVATE_H
#define INDEXER_WORDINDEX_WORDINDEX_PRIVATE_H

#include "indexer/wordindex/wordindex.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace windex {

constexpr int kChunkPostings = 16;

struct Posting {
    int32_t element;
    int32_t offset;
};

struct Chunk {
    Chunk *next;
    Chunk *prev;
    Posting postings[kChunkPostings];
    int32_t count;
};

// A word node, in the arena; the key follows the struct.
struct Node {
    int32_t count;  // postings
    int32_t room;
    Chunk *first;
    Chunk *newest;
    Chunk *filling;
    uint16_t keyLength;
    uint16_t key[1];
};

struct SubIndex {
    _Index *index;
    _Et *subdoc;
};

int nodeCompare(const void *a, const void *b, void *);

struct NodeSlot {
    uint32_t hash;
    Node *node;  // null: empty
};
// Element class of a posting: 0-3.
int elementClass(uint32_t element);
// Writes the record of a node (0, 1 or more postings); returns the posting
// count or -1.
int32_t writeNode(const Node *node, _Ibase *base);
void reportProgress(_Index *index, int number, const char *argfmt, ...);

}  // namespace windex

struct _Flog {
    FILE *file = nullptr;
    int version = 0;
    std::string date;
    int32_t serial = 0;
    int32_t count = 0;
    std::string user;
    int32_t flush = 1;  // number of the next flush
    int32_t element = 0;
    int32_t offset = 0;
    int32_t vocabSize = 0;
    std::string mergeName;
    std::string lastTime;
    char magic[8] = "FLOG***";
};

struct _Index {
    windex::SubIndex *subs = nullptr;
    int32_t subCount = 0;
    _Ibase *records = nullptr;
    BIO *vocab = nullptr;
    int type = 0;
    char magic[8] = "INDEX**";
    char *directory = nullptr;
    const unsigned char *accents = nullptr;
    int codeset = 0;
    int32_t memoryLimit = INDEX_DEFAULT_MEMORY;
    FALLOC *arena = nullptr;
    TREE *tree = nullptr;
    // Every node of the tree by a hash of its key: a word is found without
    // a search of the tree.  Emptied whenever a new tree is made; not used
    // for a tree it could not follow (no memory).
    std::vector<windex::NodeSlot> table;
    size_t tableHeld = 0;
    bool tableFollows = false;
    windex::Node *spare = nullptr;
    int32_t words = 0;
    STRPOOL *stop = nullptr;
    STRPOOL *go = nullptr;
    _Flog *flog = nullptr;
    uint32_t wrap = 0x8000;
    PLSplm *plm = nullptr;
    int wordTrans = 0, wordAlg = 0;
    int attrTrans = 0, attrAlg = 0;
    _Et *et = nullptr;
    int vocabType = 0;
    char *name = nullptr;
    int32_t localFlush = 1;  // next flush number without a log
};

#endif

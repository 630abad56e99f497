// Inside of the record base: the handle, record headers and the helpers
// shared by the files of this folder.
#ifndef INDEXER_IBASE_IBASE_PRIVATE_H
#define INDEXER_IBASE_IBASE_PRIVATE_H

#include "indexer/ibase/ibase.h"

#include <cstdint>
#include <vector>

#include "platform/recordbase/recordbase.h"

namespace ibase {

constexpr int64_t kRecordHeader = 20;

struct FreeNode {
    int64_t offset;
    int64_t length;
    FreeNode *next;
    FreeNode *prev;
};

// Records are read through the format's one reader.
using Record = recbase::Record;

// Where a new record would be linked: a bucket root (parent 0) or a child
// field of the parent record.
struct Link {
    int32_t bucket;
    uint32_t parent;
    bool greater;
};

int setErr(int e);
int64_t tableEnd(const _Ibase *b);
// The file as the format's reader sees it: positioned reads of the open
// file, its size and the base's longest key.
recbase::Source sourceOf(_Ibase *b);
recbase::Bounds boundsOf(const _Ibase *b);
// How many records one search or bucket walk may visit.
uint64_t walkLimit(const _Ibase *b);
int readRecord(_Ibase *b, int64_t at, Record *r);
int readKey(_Ibase *b, const Record &r, uint32_t units, uint16_t *key);
int writeRecord(_Ibase *b, const Record &r);
// Data offset (1 inline) of the key, or -1 (IBASE_E_NOT_FOUND or a read
// error); *link receives where a new record would go.
int findRec(_Ibase *b, const uint16_t *key, int32_t length, Record *found, Link *link);
int64_t allocRec(_Ibase *b, const uint16_t *key, int32_t length, int32_t dataLength, Record *out,
                 int32_t in1, int32_t in2, int treeMode);
void addFree(_Ibase *b, int64_t offset, int64_t length);
int64_t getFree(_Ibase *b, int64_t length);
void freeFree(_Ibase *b);
void encodeHeader(const _Ibase *b, unsigned char *h, bool padded);
int writeTable(_Ibase *b, BIO *bio, const std::vector<uint32_t> &table);
int writeHeadAndTable(_Ibase *b, bool padded);
int reopen(_Ibase *b);

}  // namespace ibase

struct _IbaseHash {
    uint32_t algorithm = 0;
    uint32_t table[256] = {};
};

struct _Ibase {
    BIO *bio = nullptr;
    char *path = nullptr;
    int32_t buckets = 0;
    std::vector<uint32_t> table;
    _IbaseHash *hash = nullptr;
    int mode = 0;
    int32_t records = 0;
    int32_t longest = 0;
    int treeMode = 1;
    ibase::FreeNode *freeHead = nullptr;
    ibase::FreeNode *freeTail = nullptr;
    uint32_t algorithm = 1;
    int64_t end = 0;  // file size
};

struct _IbaseRecStream {
    _Ibase *base = nullptr;
    int64_t dataOffset = 0;
    int32_t dataLength = 0;
    int64_t header = -1;  // -1: a scratch area
    int32_t position = 0;
};

#endif

// Word index: ending a build (single pass or merge of the flush files),
// word records, the accent pass and reading the vocabulary back.
#include "indexer/wordindex/wordindex_private.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "okds/okbytes.h"

using namespace windex;

namespace {

// Turns collected word occurrences into a sorted vocabulary and a base of posting records, then
// looks words up in that vocabulary. INDEXend picks between two paths: noTempFileMerge walks the
// in-memory tree, while flushCleanUp merges numbered flush files through a priority queue. Both
// store postings through storeRecord and vocabulary lines through writeVocabLine, then reopen the
// vocabulary for reading before finishBase, because the accent pass reads its words back from it.
// Reading shares the file position of index->vocab: INDEXsetVocab bisects to a line and
// INDEXnextVocab goes on from there.
constexpr int kMaxKey = INDEX_MAX_WORD - 1;

// ---- Word records -------------------------------------------------------------------

// Builds the data of a record of two or more postings, class by class.
class RecordData {
public:
    // Keeps a pointer to the caller's counts, so that array has to outlive the object and hold the
    // final totals before any posting is added. The count of class 0 is written at once, even when
    // it is 0, because a record starts with it.
    explicit RecordData(const uint32_t counts[4]) : counts_(counts)
    {
        highest_ = 0;
        for (int k = 0; k < 4; k++)
            if (counts[k]) highest_ = k;
        bytes_.reserve(size());
        putCount(0);
    }
    // Needs highest_ to be set. With counts {2, 1, 0, 0} highest_ is 1, giving 8 bytes of counts,
    // 2 * 3 bytes for class 0 and 1 * 4 bytes for class 1, 18 in all.
    size_t size() const
    {
        size_t n = 4 * (size_t)(highest_ + 1);
        for (int k = 0; k <= highest_; k++)
            n += (size_t)(k + 3) * counts_[k];
        return n;
    }
    // Postings have to come with their element classes never decreasing: current_ only moves
    // forward, and the count written ahead of each class is what tells a reader where that width
    // ends. Classes skipped on the way still get their zero count.
    void add(uint32_t element, uint16_t offset)
    {
        int k = elementClass(element);
        while (current_ < k && current_ < highest_)
            putCount(++current_);
        unsigned char b[6];
        okPutBE32(b, element);
        // Takes the low current_ + 1 bytes of the big-endian element. In class 1, element 0x1234
        // is stored as b[2] and b[3], that is 12 34, followed by the two offset bytes.
        bytes_.insert(bytes_.end(), b + 3 - current_, b + 4);
        okPutBE16(b, offset);
        bytes_.insert(bytes_.end(), b, b + 2);
    }
    const std::vector<unsigned char> &finish()
    {
        while (current_ < highest_)
            putCount(++current_);
        return bytes_;
    }

private:
    void putCount(int k)
    {
        unsigned char b[4];
        okPutBE32(b, counts_[k]);
        bytes_.insert(bytes_.end(), b, b + 4);
    }
    const uint32_t *counts_;
    int highest_ = 0;
    int current_ = 0;
    std::vector<unsigned char> bytes_;
};

// Returns the number of postings stored, or -1, and mergeFiles writes that number into the
// vocabulary line. An empty list still gets a record, so the key exists in the base; a single
// posting travels in the element and offset arguments with no data block.
int storeRecord(_Ibase *base, const uint16_t *key, int length, const std::vector<Posting> &postings)
{
    if (postings.empty())
        return IBASEaddRec(base, key, length, nullptr, 0, 0, 0) < 0 ? -1 : 0;
    if (postings.size() == 1)
        return IBASEaddRec(base, key, length, nullptr, 0, postings[0].element,
                           (int32_t)(uint16_t)postings[0].offset) < 0
                   ? -1
                   : 1;
    // Counting has to be a pass of its own, since each class count precedes its postings in the
    // record.
    uint32_t counts[4] = {0, 0, 0, 0};
    for (const Posting &p : postings)
        counts[elementClass((uint32_t)p.element)]++;
    RecordData data(counts);
    for (const Posting &p : postings)
        data.add((uint32_t)p.element, (uint16_t)p.offset);
    const auto &bytes = data.finish();
    if (IBASEaddRec(base, key, length, bytes.data(), (int32_t)bytes.size(), 0, 0) < 0)
        return -1;
    return (int)postings.size();
}

}  // namespace

namespace windex {

// Joins the node's chunks in list order into one array, because storeRecord needs the whole list
// to count classes before it writes. An exception while the array is built becomes -1.
int32_t writeNode(const Node *node, _Ibase *base)
{
    std::vector<Posting> postings;
    try {
        postings.reserve((size_t)node->count);
        for (const Chunk *c = node->first; c; c = c->next)
            postings.insert(postings.end(), c->postings, c->postings + c->count);
    } catch (...) {
        return -1;
    }
    return storeRecord(base, node->key, node->keyLength, postings);
}

}  // namespace windex

namespace {

int writeVocabLine(BIO *vocab, const uint16_t *key, int length, int32_t count)
{
    // Room for the key, the 0 unit, twelve units of digits and the line feed; a 32-bit count needs
    // at most eleven characters with its sign. Only the bytes used are written: a key of 3 units
    // with count 12 takes 6 + 2 + 4 + 2 = 14.
    std::vector<unsigned char> b(2 * (size_t)length + 2 + 2 * 12 + 2);
    size_t at = 0;
    for (int i = 0; i < length; i++, at += 2)
        okPutBE16(&b[at], key[i]);
    okPutBE16(&b[at], 0);
    at += 2;
    char digits[16];
    snprintf(digits, sizeof digits, "%ld", (long)count);
    for (const char *d = digits; *d; d++, at += 2)
        okPutBE16(&b[at], (uint16_t)*d);
    okPutBE16(&b[at], '\n');
    at += 2;
    return BIOwrite(vocab, b.data(), at) == (long)at ? 0 : -1;
}

// ---- Single pass ----------------------------------------------------------------------

struct SinglePass {
    _Ibase *base;
    BIO *vocab;
    bool ok;
};

// TREEwalk callback. The failure is kept in ok, which never goes back to true, because
// noTempFileMerge reads the outcome from there and not from the walk's result.
int writeOne(void *item, void *closure)
{
    const Node *n = static_cast<const Node *>(item);
    auto *s = static_cast<SinglePass *>(closure);
    int32_t count = writeNode(n, s->base);
    if (count < 0 || writeVocabLine(s->vocab, n->key, n->keyLength, n->count) < 0)
        s->ok = false;
    return s->ok ? 0 : 1;
}

// Replaces the index's vocabulary handle with a fresh one for reading. When the open fails
// index->vocab is left null, which INDEXsetVocab and INDEXnextVocab both test for.
int reopenVocab(_Index *index)
{
    BIOclose(index->vocab);
    index->vocab = BIOnew(_INDEXfilename(index, INDEX_FILE_VOCAB, 0), BIO_READ, 0, nullptr);
    return index->vocab ? 0 : -1;
}

// Accent pass, restructuring and closing of the word record base.
int finishBase(_Index *index, _Ibase *base)
{
    int rc = 0;
    if (index->accents && _INDEXaddAccentsToIbase(index, base) != 1)
        rc = -1;
    reportProgress(index, 385, "%s", index->directory);
    if (IBASErestructure(base, index->directory) < 0) {
        ERRerrNum(index, 4385, "%s", "ibase");
        rc = -1;
    }
    if (IBASEdestroy(base) < 0)
        rc = -1;
    return rc;
}

int noTempFileMerge(_Index *index)
{
    // Both paths are copied into strings because _INDEXfilename hands out one shared buffer that
    // the next call overwrites, and they are needed again for the log at the end.
    std::string vocabPath = _INDEXfilename(index, INDEX_FILE_VOCAB, 0);
    BIO *vocab = BIOnew(vocabPath.c_str(), BIO_CREATE_WRITE, 0666, nullptr);
    if (!vocab) {
        ERRerrNum(index, 4385, "%s", "bio");
        return -1;
    }
    int32_t words = index->tree ? (int32_t)TREEcount(index->tree) : 0;
    std::string basePath = _INDEXfilename(index, INDEX_FILE_RECORDS, 0);
    _Ibase *base = IBASEnew(basePath.c_str(), 1, words, 0, 1);
    if (!base) {
        BIOclose(vocab);
        ERRerrNum(index, 4385, "%s", "ibase");
        return -1;
    }
    SinglePass s{base, vocab, true};
    if (index->tree) {
        TREEwalk(index->tree, writeOne, &s);
        TREEdestroy(index->tree);
        index->tree = nullptr;
    }
    // The writer has to be closed before the reopen, so that the reader sees the complete
    // vocabulary.
    if (BIOclose(vocab) != 0 || reopenVocab(index) < 0)
        s.ok = false;
    if (finishBase(index, base) < 0)
        s.ok = false;
    _INDEXflogAppend(index, 1, 0, 0, words, vocabPath.c_str());
    _INDEXflogAppend(index, 1, 0, 0, words, basePath.c_str());
    return s.ok ? 0 : -1;
}

// ---- Merging flush files ----------------------------------------------------------------

struct Head {
    uint16_t key[INDEX_MAX_WORD];
    int length;
    int file;
    uint32_t size;  // byte size of the key's postings in that file
};

// Orders by key, then by file number. The second criterion makes equal keys leave the queue in
// flush order, so their postings are joined in the order they were flushed.
int headCompare(const void *a, const void *b, void *)
{
    const Head *x = static_cast<const Head *>(a), *y = static_cast<const Head *>(b);
    int c = IBASEbcompInline(x->key, x->length, y->key, y->length);
    return c ? c : x->file - y->file;
}

// 1 read, 0 end of file, -1 damaged.
int readMergeEntry(BIO *f, Head *h, int mode)
{
    unsigned char b[2 * INDEX_MAX_WORD];
    if (mode == 5) {
        if (BIOread(f, b, 2) != 2)
            return 0;
        int n = okGetBE16(b);
        if (n == 0)
            return 0;
        if (n > kMaxKey || BIOread(f, b, 2 * (size_t)n) != 2 * n)
            return -1;
        for (int i = 0; i < n; i++)
            h->key[i] = okGetBE16(b + 2 * i);
        h->length = n;
        if (BIOread(f, b, 4) != 4)
            return -1;
        h->size = okGetBE32(b);
        return 1;
    }
    int n = 0;
    bool any = false;
    for (;;) {
        if (BIOread(f, b, 2) != 2)
            break;
        any = true;
        uint16_t u = okGetBE16(b);
        if (u == '\n')
            break;
        if (n < kMaxKey)
            h->key[n++] = u;
    }
    h->length = n;
    return any ? 1 : 0;
}

// Reads one file's class counts, posting count and postings.
bool readPostings(BIO *f, uint32_t counts[4], std::vector<Posting> *out, bool countsRead)
{
    unsigned char b[16];
    if (!countsRead) {
        if (BIOread(f, b, 16) != 16)
            return false;
        for (int k = 0; k < 4; k++)
            counts[k] = okGetBE32(b + 4 * k);
    }
    if (BIOread(f, b, 4) != 4)
        return false;
    uint32_t p = okGetBE32(b);
    if (p != counts[0] + counts[1] + counts[2] + counts[3] || p > (1u << 26))
        return false;
    // A few hundred postings a read.
    unsigned char piece[6 * 512];
    for (uint32_t i = 0; i < p;) {
        // For 1000 postings the steps are 512 and then 488.
        uint32_t step = std::min<uint32_t>(p - i, 512);
        if (BIOread(f, piece, 6 * (size_t)step) != 6 * (long)step)
            return false;
        for (uint32_t k = 0; k < step; k++)
            out->push_back(Posting{(int32_t)okGetBE32(piece + 6 * k), okGetBE16(piece + 6 * k + 4)});
        i += step;
    }
    return true;
}

// Merges n sorted files. Mode 1 only counts distinct keys, so base and vocab may be null, and
// returns that count; mode 5 writes one record and one vocabulary line per key and returns 0.
// Files holding {a, c} and {a, d} give three keys, with the postings of a taken from the first
// file and then the second.
int mergeFiles(_Index *index, BIO **files, int n, _Ibase *base, BIO *vocab, int mode,
               int32_t total, bool progress)
{
    // The queue stores pointers into this vector, so it is sized once and must not grow. It is
    // declared before the queue and therefore outlives it.
    std::vector<Head> heads((size_t)n);
    std::unique_ptr<PQUEUE, void (*)(PQUEUE *)> queue(PQUEUEnew(headCompare, nullptr),
                                                      PQUEUEdestroy);
    if (!queue)
        return -1;
    for (int i = 0; i < n; i++) {
        heads[i].file = i;
        int rc = readMergeEntry(files[i], &heads[i], mode);
        if (rc < 0)
            return -1;
        if (rc > 0 && PQUEUEpush(queue.get(), &heads[i]) < 0)
            return -1;
    }
    int32_t distinct = 0, keys = 0;
    Head current;
    std::vector<Posting> postings;
    uint32_t counts[4];
    while (PQUEUEsize(queue.get()) > 0) {
        Head *top = static_cast<Head *>(PQUEUEtop(queue.get()));
        // The key is copied because reading the file's next entry overwrites *top in place, while
        // the inner loop still has to compare the other files with the old key.
        current.length = top->length;
        std::copy(top->key, top->key + top->length, current.key);
        distinct++;
        postings.clear();
        // Every file whose next key this is, in file order: its postings
        // are read, then its next key takes its place in the queue.
        while (PQUEUEsize(queue.get()) > 0) {
            top = static_cast<Head *>(PQUEUEtop(queue.get()));
            if (IBASEbcompInline(top->key, top->length, current.key, current.length) != 0)
                break;
            if (mode == 5 && !readPostings(files[top->file], counts, &postings, false))
                return -1;
            int rc = readMergeEntry(files[top->file], top, mode);
            if (rc < 0)
                return -1;
            // The head was changed while it sat at the top of the queue, so the order has to be
            // restored before the next PQUEUEtop. A file at its end leaves the queue instead.
            if (rc > 0)
                PQUEUEtopChanged(queue.get());
            else
                PQUEUEpop(queue.get());
        }
        if (mode == 5) {
            keys++;
            if (progress && keys % 1000 == 0) {
                char word[4 * INDEX_MAX_WORD];
                // Skips the type unit, so only the word is reported. The length is at least 1 here
                // because a binary entry of length 0 ends its file.
                if (UCSTRtoUtf8(word, sizeof word, current.key + 1, (size_t)current.length - 1) < 0)
                    word[0] = '\0';
                reportProgress(index, 388, "%f %s", total > 0 ? keys * 100.0 / total : 100.0, word);
            }
            int32_t count = storeRecord(base, current.key, current.length, postings);
            if (count < 0 || writeVocabLine(vocab, current.key, current.length, count) < 0)
                return -1;
        }
    }
    return mode == 1 ? distinct : 0;
}

// Closes its files when the scope ends. Callers keep it in an inner block so that this happens
// before they destroy the pool the files were opened with.
struct OpenFiles {
    std::vector<BIO *> files;
    ~OpenFiles()
    {
        for (BIO *f : files)
            BIOclose(f);
    }
};

// Flush files are numbered from 1. If one does not open, those opened so far stay in out and are
// closed by its destructor.
bool openFlushFiles(_Index *index, int kind, int n, BIOpool *pool, OpenFiles *out)
{
    for (int i = 1; i <= n; i++) {
        BIO *f = BIOnew(_INDEXfilename(index, kind, i), BIO_READ, 0, pool);
        if (!f) {
            ERRerrNum(index, 4385, "%s", "bio");
            return false;
        }
        out->files.push_back(f);
    }
    return true;
}

// Runs over the text flush files just to learn how many distinct words there are; no vocabulary is
// written here. The flush files are removed only after the count has been logged, and stay in
// place when the merge fails.
int32_t mergeTheVocab(_Index *index, int n)
{
    BIOpool *pool = BIOnewPool(1024, n);
    int32_t v = -1;
    {
        OpenFiles files;
        if (pool && openFlushFiles(index, INDEX_FILE_TEXT_FLUSH, n, pool, &files))
            v = mergeFiles(index, files.files.data(), n, nullptr, nullptr, 1, 0, false);
    }
    BIOdestroyPool(pool);
    if (v < 0)
        return -1;
    _INDEXflogAppend(index, 1, 0, 0, v, _INDEXfilename(index, INDEX_FILE_VOCAB, 0));
    for (int i = 1; i <= n; i++)
        OSremove(_INDEXfilename(index, INDEX_FILE_TEXT_FLUSH, i));
    return v;
}

int flushCleanUp(_Index *index, int n)
{
    int32_t v = 0;
    int kind = 0;
    // Without a log, or when _INDEXflogLast returns 1, the distinct words are counted now.
    // Otherwise v is the size read from the log and the text flush files are not opened. Either
    // way v goes to IBASEnew and serves as the total for the progress percentage.
    if (!index->flog || _INDEXflogLast(index, nullptr, nullptr, nullptr, &v, &kind) == 1)
        v = mergeTheVocab(index, n);
    if (v < 0)
        return -1;
    std::string basePath = _INDEXfilename(index, INDEX_FILE_RECORDS, 0);
    _Ibase *base = IBASEnew(basePath.c_str(), 1, v, 0, 1);
    if (!base) {
        ERRerrNum(index, 4385, "%s", "ibase");
        return -1;
    }
    // One more than the inputs, for the vocabulary being written.
    BIOpool *pool = BIOnewPool(1024, n + 1);
    int rc = 0;
    {
        OpenFiles files;
        BIO *vocab = nullptr;
        if (!pool || !openFlushFiles(index, INDEX_FILE_BINARY_FLUSH, n, pool, &files) ||
            !(vocab = BIOnew(_INDEXfilename(index, INDEX_FILE_VOCAB, 0), BIO_CREATE_WRITE, 0666,
                             pool))) {
            rc = -1;
        } else {
            rc = mergeFiles(index, files.files.data(), n, base, vocab, 5, v, true);
        }
        // Closed inside the block, before the pool goes away and before reopenVocab reads the
        // file. A failed close counts as a failed merge, which keeps the removal of the binary
        // flush files below from running.
        if (BIOclose(vocab) != 0)
            rc = -1;
    }
    BIOdestroyPool(pool);
    if (rc < 0) {
        IBASEdestroy(base);
        return -1;
    }
    reportProgress(index, 384, "%s", index->directory);
    for (int i = 1; i <= n; i++)
        OSremove(_INDEXfilename(index, INDEX_FILE_BINARY_FLUSH, i));
    if (reopenVocab(index) < 0)
        rc = -1;
    if (finishBase(index, base) < 0)
        rc = -1;
    _INDEXflogAppend(index, 1, 0, 0, v, basePath.c_str());
    return rc;
}

}  // namespace

extern "C" int INDEXend(_Index *index)
{
    if (!index || index->type != 1 || !INDEXsanity(index))
        return -1;
    // The flush number comes from the log when there is one, else from the index itself, and is
    // read before the final _INDEXflushTree. The same n is the highest file number that is merged
    // and removed afterwards.
    int32_t n = index->flog ? index->flog->flush : index->localFlush;
    reportProgress(index, 389, "%s", index->directory);
    int rc;
    if (n <= 1) {
        rc = noTempFileMerge(index);
    } else {
        rc = _INDEXflushTree(index, -1);
        if (rc == 0)
            rc = flushCleanUp(index, n);
    }
    FALLOCclear(index->arena);
    index->spare = nullptr;
    // Stops at 999 because _INDEXfilename accepts flush numbers 1 to 999 only.
    for (int i = 1; i <= n && i <= 999; i++) {
        OSremove(_INDEXfilename(index, INDEX_FILE_TEXT_FLUSH, i));
        OSremove(_INDEXfilename(index, INDEX_FILE_BINARY_FLUSH, i));
    }
    _INDEXflogAppend(index, 2, 0, 0, 0, nullptr);
    return rc;
}

// ---- Accents ------------------------------------------------------------------------------

extern "C" int _INDEXcompareStrings(const uint16_t *a, const uint16_t *b,
                                    const unsigned char *accents)
{
    for (int i = 0; i < kMaxKey; i++) {
        uint16_t x = a[i], y = b[i];
        if (accents) {
            if (x < 256) x = accents[x];
            if (y < 256) y = accents[y];
        }
        if (x != y)
            return x < y ? 1 : -1;
        if (!x)
            return 0;
    }
    return 0;
}

namespace {

// Turns the sign round for UTILwSortFile. Since it compares folded forms, spellings that differ
// only by the table end up next to each other, which the grouping in _INDEXaddAccentsToIbase
// depends on.
int sortCompare(const uint16_t *a, const uint16_t *b, void *closure)
{
    return -_INDEXcompareStrings(a, b, static_cast<const unsigned char *>(closure));
}

struct Spellings {
    std::u16string form;
    // No separator is needed: folding replaces unit by unit, so each spelling is exactly as long
    // as form and the data divides evenly by that length.
    std::u16string data;  // spellings one after the other
    STRPOOL *seen = nullptr;
};

// Writes the record of one folded form under the key 0x0b plus the form. A form without other
// spellings gets no record. The data is cleared even on failure, so the next form starts empty.
int writeForm(_Ibase *base, Spellings *s)
{
    int rc = 0;
    if (!s->data.empty()) {
        std::u16string key = u"\x0b" + s->form;
        std::vector<unsigned char> bytes(2 * s->data.size());
        for (size_t i = 0; i < s->data.size(); i++)
            okPutBE16(&bytes[2 * i], s->data[i]);
        if (key.size() > (size_t)kMaxKey ||
            IBASEaddRec(base, reinterpret_cast<const uint16_t *>(key.c_str()), (int32_t)key.size(),
                        bytes.data(), (int32_t)bytes.size(), 0, 0) < 0)
            rc = -1;
    }
    s->data.clear();
    return rc;
}

}  // namespace

// Needs index->accents to be set and the vocabulary open; it moves the read position and leaves
// the current type at 1. The words are written out, sorted by folded form and read back in groups.
// If the table maps é to e, the words ete and été share the form ete, and its record holds only
// été, as ete equals the form. Returns 1 on success, not 0, which finishBase tests for.
extern "C" int _INDEXaddAccentsToIbase(_Index *index, _Ibase *base)
{
    std::string in = _INDEXfilename(index, INDEX_FILE_ACCENT_IN, 1);
    std::string out = _INDEXfilename(index, INDEX_FILE_ACCENT_OUT, 1);
    BIO *sortIn = BIOnew(in.c_str(), BIO_CREATE_WRITE, 0666, nullptr);
    if (!sortIn)
        return -1;
    bool ok = INDEXsetVocab(index, 1, nullptr) == 0;
    uint16_t word[INDEX_MAX_WORD];
    while (ok && INDEXnextVocab(index, word, nullptr) == 1) {
        size_t n = UCSTRlen(word);
        std::vector<unsigned char> line(2 * n + 2);
        for (size_t i = 0; i < n; i++)
            okPutBE16(&line[2 * i], word[i]);
        okPutBE16(&line[2 * n], '\n');
        if (BIOwrite(sortIn, line.data(), line.size()) != (long)line.size())
            ok = false;
    }
    if (BIOclose(sortIn) != 0)
        ok = false;
    const unsigned char *accents = index->accents;
    if (ok && UTILwSortFile(in.c_str(), out.c_str(), sortCompare, const_cast<unsigned char *>(accents),
                            index->memoryLimit) < 0)
        ok = false;
    OSremove(in.c_str());
    // The table itself.
    static const uint16_t kStringKey[] = {4, 'S', 'T', 'R', 'I', 'N', 'G'};
    if (ok && IBASEaddRec(base, kStringKey, 7, accents, 256, 0, 0) < 0)
        ok = false;
    BIO *sorted = ok ? BIOnew(out.c_str(), BIO_READ, 0, nullptr) : nullptr;
    if (ok && !sorted)
        ok = false;
    Spellings s;
    try {
        std::u16string w;
        unsigned char u[2];
        bool more = sorted != nullptr;
        while (ok && more) {
            long got = BIOread(sorted, u, 2);
            more = got == 2;
            // The end of the file acts as a line feed, so a last word without one is still handled
            // before the loop ends.
            uint16_t c = more ? okGetBE16(u) : '\n';
            if (c != '\n') {
                if (w.size() < (size_t)kMaxKey)
                    w.push_back(c);
                continue;
            }
            if (w.empty())
                continue;
            std::u16string folded = w;
            for (auto &ch : folded)
                if (ch < 256) ch = accents[ch];
            // A new form means the previous group is complete, so it is written and a new pool of
            // seen spellings begins. For the very first word the group is empty and writeForm adds
            // nothing.
            if (folded != s.form) {
                if (writeForm(base, &s) < 0)
                    ok = false;
                s.form = folded;
                if (s.seen) STRPOOLdestroy(s.seen);
                s.seen = STRPOOLnew(4);
            }
            if (w != folded && s.seen &&
                STRPOOLadd(s.seen, reinterpret_cast<const uint16_t *>(w.c_str()), w.size()) == 1)
                s.data += w;
            w.clear();
        }
        // The last group has no following form to trigger its write.
        if (ok && writeForm(base, &s) < 0)
            ok = false;
    } catch (...) {
        ok = false;
    }
    if (s.seen)
        STRPOOLdestroy(s.seen);
    BIOclose(sorted);
    OSremove(out.c_str());
    return ok ? 1 : -1;
}

// ---- Reading the vocabulary --------------------------------------------------------------

namespace {

// Start of the line holding byte position pos.
int64_t lineStart(BIO *f, int64_t pos)
{
    pos &= ~(int64_t)1;
    unsigned char chunk[1024];
    // Backwards a chunk at a time: one read per 512 units, not per unit.
    while (pos > 0) {
        int64_t from = std::max<int64_t>(0, pos - (int64_t)sizeof chunk);
        long n = (long)(pos - from);
        if (BIOpread(f, from, chunk, (size_t)n) != n)
            return -1;
        for (long i = n - 2; i >= 0; i -= 2)
            if (okGetBE16(chunk + i) == '\n')
                return from + i + 2;
        pos = from;
    }
    return 0;
}

// Key of the line at pos (up to its 0 unit); the position after the line
// in *next.  -1 on a read failure or an overlong key.
int keyAt(BIO *f, int64_t pos, std::u16string *key, int64_t *next)
{
    key->clear();
    if (BIOseek(f, pos) < 0)
        return -1;
    unsigned char u[2];
    bool inKey = true;
    for (;;) {
        if (BIOread(f, u, 2) != 2) {
            *next = -1;
            return inKey && key->empty() ? -1 : 0;
        }
        pos += 2;
        uint16_t c = okGetBE16(u);
        if (c == '\n') {
            *next = pos;
            return 0;
        }
        if (inKey) {
            if (c == 0)
                inKey = false;
            else if (key->size() >= 1024)
                return -1;
            else
                key->push_back(c);
        }
    }
}

int cmpKey(const std::u16string &a, const uint16_t *key, int32_t length)
{
    return IBASEbcomp(reinterpret_cast<const uint16_t *>(a.data()), (int32_t)a.size(), key, length);
}

}  // namespace

namespace {
int64_t bisect(BIO *f, const uint16_t *key, int32_t length);
}

// Keeps exceptions from the string work in bisect from leaving a function with C linkage.
extern "C" int64_t _INDEXbisectText(BIO *f, const uint16_t *key, int32_t length)
{
    try {
        return bisect(f, key, length);
    } catch (...) {
        ERRerrNum(nullptr, 6006, "%s", "temporary string");
        return -1;  // never a valid position
    }
}

namespace {
// With 10-byte lines for b, d and f, searching e: b is below and f above, so lo = 0 and hi = 20.
// The middle, 10, is the line of d, which is below, so lo = 10. The line after it starts at 20 =
// hi, and 20 is returned.
int64_t bisect(BIO *f, const uint16_t *key, int32_t length)
{
    int64_t size = f ? BIOsize(f) : -1;
    if (size == 0)
        return 0;  // an empty vocabulary: every key is past its end
    if (size < 4) {
        ERRerrNum(nullptr, 6384, "%ld", (long)size);
        return -1;
    }
    std::u16string k;
    int64_t next = 0;
    if (keyAt(f, 0, &k, &next) < 0) {
        ERRerrNum(nullptr, 6390, "%s", "vocabulary");
        return -1;
    }
    if (cmpKey(k, key, length) >= 0)
        return 0;
    // Starts before the final line feed at size - 2; from the end of the file that feed would be
    // found first and size returned.
    int64_t last = lineStart(f, size - 4);
    if (last < 0 || keyAt(f, last, &k, &next) < 0) {
        ERRerrNum(nullptr, 6390, "%s", "vocabulary");
        return -1;
    }
    int c = cmpKey(k, key, length);
    if (c < 0)
        return size;
    if (c == 0)
        return last;
    // key(lo) < key <= key(hi); the line count bounds the steps.
    int64_t lo = 0, hi = last;
    for (int64_t guard = size; guard > 0; guard--) {
        int64_t afterLo;
        if (keyAt(f, lo, &k, &afterLo) < 0 || afterLo < 0) {
            ERRerrNum(nullptr, 6380, "%s", "loading known vocab");
            return -1;
        }
        // No line lies between lo and hi, so hi is the first key not below the one sought.
        if (afterLo >= hi)
            return hi;
        int64_t mid = lineStart(f, lo + (hi - lo) / 2);
        if (mid < 0)
            return -1;
        // The middle fell inside the line at lo, so the line after it is tried. That line starts
        // below hi, so one of the bounds moves in each round.
        if (mid <= lo)
            mid = afterLo;
        if (keyAt(f, mid, &k, &next) < 0) {
            ERRerrNum(nullptr, 6380, "%s", "loading known vocab");
            return -1;
        }
        c = cmpKey(k, key, length);
        if (c == 0)
            return mid;
        if (c > 0)
            hi = mid;
        else
            lo = mid;
    }
    return -1;
}
}  // namespace

// Does not set vocabType, so INDEXsetVocab has to come before the first INDEXnextVocab.
extern "C" int INDEXopenVocab(_Index *index)
{
    if (!index || index->type != 1)
        return -1;
    return reopenVocab(index);
}

// The search key is the type unit followed by the prefix; without a prefix the type alone leads to
// the first word of that type. Success does not mean that a word with the prefix exists:
// INDEXnextVocab checks only the type, so a caller wanting just the prefix has to compare each
// word itself.
extern "C" int INDEXsetVocab(_Index *index, int type, const uint16_t *prefix)
{
    if (!index || !index->vocab)
        return -1;
    uint16_t key[INDEX_MAX_WORD];
    key[0] = (uint16_t)type;
    size_t n = prefix ? UCSTRncpy(key + 1, prefix, INDEX_MAX_WORD - 1) : 0;
    int64_t at = _INDEXbisectText(index->vocab, key, (int32_t)n + 1);
    if (at < 0 || BIOseek(index->vocab, at) < 0) {
        ERRerrNum(index, 6380, "%ld %s", (long)at, "seeking vocab");
        return -1;
    }
    index->vocabType = type;
    return 0;
}

extern "C" int INDEXnextVocab(_Index *index, uint16_t *word, int32_t *count)
{
    if (!index || !index->vocab)
        return 0;
    unsigned char u[2];
    std::u16string key;
    for (;;) {
        if (BIOread(index->vocab, u, 2) != 2) {
            if (!key.empty())
                ERRerrNum(index, 6382, nullptr);
            return 0;
        }
        uint16_t c = okGetBE16(u);
        if (c == 0)
            break;
        // At most INDEX_MAX_WORD units with the type, so the word without its type unit plus the
        // closing 0 fits the 1280 units the caller provides.
        if (key.size() >= INDEX_MAX_WORD) {
            ERRerrNum(index, 6382, nullptr);
            return 0;
        }
        key.push_back(c);
    }
    char digits[12];
    size_t nd = 0;
    for (;;) {
        if (BIOread(index->vocab, u, 2) != 2)
            break;
        uint16_t c = okGetBE16(u);
        if (c == '\n')
            break;
        // Digits past the tenth are dropped but still read, so the position ends at the start of
        // the next line.
        if (nd < 10)
            digits[nd++] = c < 256 ? (char)c : '?';
    }
    digits[nd] = '\0';
    // The line of the other type has been consumed by now, so reading that type needs a new
    // INDEXsetVocab.
    if (key.empty() || key[0] != (uint16_t)index->vocabType)
        return 0;
    std::copy(key.begin() + 1, key.end(), word);
    word[key.size() - 1] = 0;
    if (count)
        *count = (int32_t)strtol(digits, nullptr, 10);
    return 1;
}

// Word index: handles, adding words, stop and go lists, file names and
// flushes.
#include "indexer/wordindex/wordindex_private.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "okds/okbytes.h"
#include "platform/engine/text_codec.h"

// Gathers words with their element and offset in memory and writes them out as numbered flush
// files once the arena passes its limit. INDEXaddWord transforms a word, filters it through the
// stop and go lists, finds its node through a hash table that shadows the tree, and adds a
// posting; _INDEXflushTree walks the tree into a binary and a text file. Nodes, chunks and the
// spare node live in the index's arena, so tree, table and spare must be renewed once it is
// cleared. The transformation has to be set before the lists are built, because they store
// transformed words.
const char INDEX__INDEX_NAME[] = "index";
const char INDEX__VOCAB_NAME[] = "vocab";
const char INDEX__FLOG_NAME[] = "index.log";
const char INDEX__FINAL_SUFFIX[] = "dat";
const char INDEX__VOCAB_BACKWARDS_SUFFIX[] = "bwd";

using namespace windex;

namespace {

// Shared by every index of the process.
uint32_t g_added = 0;
// Last measured arena use, refreshed on every twelfth added word and after a flush, so the limit
// check can lag by a few words.
size_t g_reading = 0;

// Longest key (type unit and word) held anywhere: flush files, merge heads,
// the record base.
constexpr int kMaxKey = INDEX_MAX_WORD - 1;
// One unit goes to the type and one is left for a terminating zero: with n = kMaxWord, w[n] is
// still inside a key array of INDEX_MAX_WORD.
constexpr int kMaxWord = kMaxKey - 1;

}  // namespace

namespace windex {

int nodeCompare(const void *a, const void *b, void *)
{
    const Node *x = static_cast<const Node *>(a), *y = static_cast<const Node *>(b);
    return IBASEbcompInline(x->key, x->keyLength, y->key, y->keyLength);
}

// Size class by the 7, 15 or 23 bits an element fits in: 127 is class 0, 128 class 1, 32768 class
// 2. A negative element arrives as a large unsigned value and gets class 3.
int elementClass(uint32_t element)
{
    if (element <= 0x7f) return 0;
    if (element <= 0x7fff) return 1;
    if (element <= 0x7fffff) return 2;
    return 3;
}

void reportProgress(_Index *index, int number, const char *argfmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, argfmt);
    vsnprintf(text, sizeof text, argfmt, ap);
    va_end(ap);
    ERRerrNum(index, number, "%s", text);
}

}  // namespace windex

// ---- Handles ----------------------------------------------------------------------

namespace {

_Index *newVirtual(_Et *et, const char *name)
{
    auto *index = new (std::nothrow) _Index;
    if (!index) {
        ERRerrNum(nullptr, 6006, "%s", "Indexes for virtual document");
        return nullptr;
    }
    index->type = 2;
    index->et = et;
    index->name = name ? strdup(name) : nullptr;
    _Et **subdocs = nullptr;
    const char **dbases = nullptr, **names = nullptr;
    int32_t n = et ? ETgetVdSize(et) : 0;
    if (n > 0 && ETgetSubdocs(et, &subdocs, &dbases, &names)) {
        // The "()" zeroes the array, so after a failure partway through the loop INDEXdestroy
        // meets null for the unfilled entries and passes over them.
        index->subs = new (std::nothrow) SubIndex[(size_t)n]();
        if (!index->subs) {
            ERRerrNum(nullptr, 6006, "%s", "Indexes for virtual document");
            INDEXdestroy(index);
            return nullptr;
        }
        index->subCount = n;
        for (int32_t i = 0; i < n; i++) {
            auto *sub = new (std::nothrow) _Index;
            char path[4096];
            // A result of sizeof path or more means the path was cut, which counts as failure.
            // strdup comes last, so a failing sub owns nothing and a plain delete is enough.
            if (!sub || PATHsprintf(path, sizeof path, 19, dbases[i], names[i]) >= (int)sizeof path ||
                !(sub->directory = strdup(path))) {
                delete sub;
                ERRerrNum(nullptr, 6006, "%s", "Indexes for virtual document");
                INDEXdestroy(index);
                return nullptr;
            }
            sub->type = 1;
            index->subs[i] = SubIndex{sub, subdocs[i]};
        }
    }
    return index;
}

}  // namespace

extern "C" _Index *INDEXnew(const char *name, const char *directory, int type, _Et *et)
{
    if (type == 2)
        return newVirtual(et, name);
    if (type != 1 || !directory || OSfile(directory) != 2)
        return nullptr;
    auto *index = new (std::nothrow) _Index;
    // With the name made last, the cleanup has only the directory string and the arena to undo.
    if (!index || !(index->directory = strdup(directory)) ||
        !(index->arena = FALLOCnew(64000)) || (name && !(index->name = strdup(name)))) {
        ERRerrNum(nullptr, 6006, "%s", "new Index main struct");
        if (index) {
            free(index->directory);
            FALLOCdestroy(index->arena);
            delete index;
        }
        return nullptr;
    }
    index->type = 1;
    index->et = et;
    index->accents = STRgetXtab("accents");
    if (et)
        index->codeset = ETgetDocCodeset(et);
    return index;
}

extern "C" int INDEXsanity(_Index *index)
{
    if (index && memcmp(index->magic, "INDEX**", 8) == 0)
        return 1;
    ERRerrNum(index, 6503, "%s", "INDEX");
    return 0;
}

extern "C" int INDEXdestroy(_Index *index)
{
    if (!index)
        return -1;
    if (!INDEXsanity(index))
        return -1;
    if (index->type == 2) {
        for (int32_t i = 0; i < index->subCount; i++)
            INDEXdestroy(index->subs[i].index);
        delete[] index->subs;
    } else {
        // An open log is erased with the handle. To keep it for a later INDEXstart, call
        // _INDEXflogClose first, which leaves flog null.
        if (index->flog) {
            _INDEXflogClose(index);
            _INDEXflogErase(index);
        }
        BIOclose(index->vocab);
        if (index->tree)
            TREEdestroy(index->tree);
        FALLOCdestroy(index->arena);
        if (index->records)
            IBASEdestroy(index->records);
        if (index->stop)
            STRPOOLdestroy(index->stop);
        if (index->go)
            STRPOOLdestroy(index->go);
        PLSdestroyPlm(index->plm);
    }
    free(index->directory);
    free(index->name);
    memset(index->magic, 0, sizeof index->magic);
    delete index;
    return 0;
}

// Removes every entry that OSfile reports as 1, whatever its name, so foreign files in the
// directory go too. Words held in memory stay, and 0 does not prove that each removal worked.
extern "C" int INDEXdelete(_Index *index)
{
    if (!index || index->type != 1)
        return -1;
    DIR *d = opendir(index->directory);
    if (!d)
        return -1;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    for (const auto &n : names) {
        std::string path = std::string(index->directory) + "/" + n;
        if (OSfile(path.c_str()) == 1)
            OSremove(path.c_str());
    }
    return 0;
}

// Returns 0 for a fresh start, 1 to resume after *element and *offset, 2 when there is no earlier
// flush to resume from, -2 when the log ends in a merge and -1 on failure. A flush number of 1
// gives 2, because the log's number is that of the next file to write.
extern "C" int INDEXstart(_Index *index, int fresh, int32_t *element, int32_t *offset)
{
    if (!index || index->type != 1)
        return -1;
    if (fresh) {
        // The old log must go first: _INDEXflogCreate refuses to open one that exists.
        INDEXdelete(index);
        return _INDEXflogCreate(index, -1, -1, -1, "") < 0 ? -1 : 0;
    }
    if (OSfile(_INDEXfilename(index, INDEX_FILE_LOG, 0)) != 1)
        return 2;
    if (_INDEXflogOpen(index) < 0)
        return -1;
    _Flog *log = index->flog;
    if (element) *element = log->element;
    if (offset) *offset = log->offset;
    // Keeps the numbering going if the log is closed later, since nextFlush then falls back on
    // localFlush.
    index->localFlush = log->flush;
    if (log->element == -1)
        return -2;
    if (log->flush <= 1)
        return 2;
    return 1;
}

extern "C" int32_t INDEXinqMemory(_Index *index, int32_t *in_use, int32_t *limit)
{
    int32_t used = index->arena ? (int32_t)std::min<size_t>(FALLOCinUse(index->arena), INT32_MAX) : 0;
    if (in_use) *in_use = used;
    if (limit) *limit = index->memoryLimit;
    return used;
}

extern "C" void INDEXsetMemoryLimit(_Index *index, int32_t bytes)
{
    if (index && bytes > 50000)
        index->memoryLimit = bytes;
}

extern "C" void INDEXsetCodeset(_Index *index, int codeset)
{
    if (index)
        index->codeset = codeset;
}

// The returned object stays owned by the index; the next call or INDEXdestroy frees it. If
// PLSnewPlm gives null, words fall back on the lower-case table in transformWord.
extern "C" PLSplm *INDEXsetTransformation(_Index *index, const char *locale, int transformation,
                                          int algorithm)
{
    PLSdestroyPlm(index->plm);
    index->plm = PLSnewPlm(locale);
    index->wordTrans = transformation & 0xffff;
    index->wordAlg = algorithm & 0xffff;
    index->attrTrans = index->wordTrans;
    index->attrAlg = index->wordAlg & ~3;
    return index->plm;
}

// ---- Adding words -------------------------------------------------------------------

namespace {

// Word pair transformation, or a lower-cased copy without a locale.
int transformWord(_Index *index, const uint16_t *in, int n, uint16_t *out, int max, bool lower)
{
    if (index->plm)
        return PLSplm_transform(index->plm, in, n, out, max, index->wordTrans, index->wordAlg);
    const unsigned char *table = lower ? STRgetXtab("lower") : nullptr;
    int k = std::min(n, max);
    for (int i = 0; i < k; i++)
        out[i] = (table && in[i] < 256) ? table[in[i]] : in[i];
    return k;
}

// "+12" passes; an empty text, a sign alone and "1.5" do not.
bool isDecimal(const uint16_t *s, int n)
{
    int i = 0;
    if (i < n && (s[i] == '-' || s[i] == '+'))
        i++;
    if (i == n)
        return false;
    for (; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Attribute words: a decimal value keeps its name and "=".
int transformAttribute(_Index *index, const uint16_t *in, int n, uint16_t *out, int max)
{
    int eq = 0;
    while (eq < n && in[eq] != '=')
        eq++;
    // Only the first "=" counts. For "size=12", eq is 4 and vlen 2; if the transformed value is
    // two digits, the result is "size=" and those digits, 7 units, with the name untouched. A
    // value of 16 units or more, one that is not decimal or one that does not fit sends the whole
    // text through the attribute transformation below.
    if (eq < n) {
        int vlen = n - eq - 1;
        if (vlen < 16) {
            uint16_t value[16];
            int got = PLSplm_transform(index->plm, in + eq + 1, vlen, value, 16, 98, 4);
            if (isDecimal(value, got) && eq + 1 + got <= max) {
                std::copy(in, in + eq + 1, out);
                std::copy(value, value + got, out + eq + 1);
                return eq + 1 + got;
            }
        }
    }
    if (index->plm)
        return PLSplm_transform(index->plm, in, n, out, max, index->attrTrans, index->attrAlg);
    int k = std::min(n, max);
    std::copy(in, in + k, out);
    return k;
}

// The key follows the node in one allocation. The chunk pointers and counts are not set here, so
// addPosting relies on the arena handing out zeroed memory.
Node *newNode(FALLOC *arena, const uint16_t *key, int length)
{
    auto *n = static_cast<Node *>(FALLOCalloc(arena, sizeof(Node) + sizeof(uint16_t) * (size_t)length));
    if (!n)
        return nullptr;
    n->keyLength = (uint16_t)length;
    std::copy(key, key + length, n->key);
    return n;
}

// Postings keep their order of arrival: a new chunk goes on the end of the list once the current
// one is full. room is the capacity of all chunks, count the part in use.
int addPosting(FALLOC *arena, Node *n, int32_t element, int32_t offset)
{
    if (!n->filling || n->filling->count == kChunkPostings) {
        auto *c = static_cast<Chunk *>(FALLOCalloc(arena, sizeof(Chunk)));
        if (!c)
            return -1;
        c->prev = n->newest;
        if (n->newest) n->newest->next = c;
        else n->first = c;
        n->newest = n->filling = c;
        n->room += kChunkPostings;
    }
    n->filling->postings[n->filling->count++] = Posting{element, offset};
    n->count++;
    return 0;
}

// The slot of the key in the index's table of nodes: its node's, or the
// empty one where it goes; null when the table does not follow the tree.
NodeSlot *tableSlot(_Index *index, const uint16_t *key, int length, uint32_t hash)
{
    if (!index->tableFollows)
        return nullptr;
    if (index->table.empty()) {
        try {
            index->table.assign(1024, NodeSlot{0, nullptr});
        } catch (...) {
            index->tableFollows = false;
            return nullptr;
        }
    }
    size_t mask = index->table.size() - 1;
    // Linear probing. The size is a power of two, so the mask works as a modulo, and growTable
    // keeps at least half the slots empty, so the loop always reaches a free one. Comparing hashes
    // first saves most key comparisons.
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        NodeSlot &slot = index->table[s];
        if (!slot.node || (slot.hash == hash && slot.node->keyLength == length &&
                           std::equal(key, key + length, slot.node->key)))
            return &slot;
    }
}

// Doubles the table (half full at most); without memory the table stops
// following the tree.
void growTable(_Index *index)
{
    try {
        std::vector<NodeSlot> bigger(2 * index->table.size(), NodeSlot{0, nullptr});
        size_t mask = bigger.size() - 1;
        for (const NodeSlot &slot : index->table) {
            if (!slot.node)
                continue;
            size_t s = slot.hash & mask;
            while (bigger[s].node)
                s = (s + 1) & mask;
            bigger[s] = slot;
        }
        // Swapped in only when complete, so running out of memory leaves the old table whole.
        // Pointers from tableSlot are stale after this.
        index->table.swap(bigger);
    } catch (...) {
        index->tableFollows = false;
    }
}

// With a log open, _INDEXflogAppend moves this number on; without one, _INDEXflushTree does.
int nextFlush(_Index *index)
{
    return index->flog ? index->flog->flush : index->localFlush;
}

}  // namespace

// Returns 0 when the word was taken, 1 when it was left out (empty, a stop word, not a go word,
// unsuitable handle) and -1 on failure.
extern "C" int INDEXaddWord(_Index *index, const uint16_t *word, int type, int32_t element,
                            int32_t offset)
{
    if (!word || !word[0] || !index || index->type != 1)
        return 1;
    // An overlong word is cut in a copy, never in the caller's buffer.
    int length = (int)std::min<size_t>(UCSTRlen(word), INDEX_MAX_WORD + 1);
    if (length > INDEX_MAX_WORD)
        length = kMaxKey;
    // Serves as the search key for TREEfind and has room for the longest key. It lives in the
    // arena, so it is made anew after each clear.
    if (!index->spare) {
        index->spare = static_cast<Node *>(
            FALLOCalloc(index->arena, sizeof(Node) + sizeof(uint16_t) * INDEX_MAX_WORD));
        if (!index->spare) {
            ERRerrNum(index, 6006, "%s", "word node");
            return -1;
        }
    }
    // The wrap test needs the full offset, before types 1, 8 and 9 reduce it to 15 bits: 40000
    // becomes 7232.
    uint32_t passed = (uint32_t)offset;
    if (type == 1 || type == 8 || type == 9)
        offset &= 0x7fff;
    // Marks where the 15-bit offsets start again. With wrap at 0x8000, a word at offset 32768 is
    // stored with offset 0, a WRAP marker is added for its element first, and wrap moves to
    // 0x10000. This comes before the stop list, so a stop word can set off the marker as well.
    if (type == 1 && element != 0 && passed >= index->wrap) {
        index->wrap += 0x8000;
        static const uint16_t kWrap[] = {'W', 'R', 'A', 'P', 0};
        if (INDEXaddWord(index, kWrap, INDEX_MARKER, element, 0) < 0)
            return -1;
    }
    uint16_t key[INDEX_MAX_WORD];
    uint16_t *w = key + 1;
    int n = 0;
    uint16_t code = (uint16_t)type;
    switch (type) {
    case 1: case 3: case 6: case 7: case 8: case 9:
        n = transformWord(index, word, length, w, kMaxWord, true);
        break;
    case 2:
        n = transformAttribute(index, word, length, w, kMaxWord);
        break;
    // Other types are copied as they stand. Type 5 still gets code 1 below, so it meets an
    // ordinary word's node only if it was passed already transformed.
    default:
        n = std::min(length, kMaxWord);
        std::copy(word, word + n, w);
        break;
    }
    if (type == 5 || type == 6) code = 1;
    if (type == 7) code = 3;
    // Type 3 stores the inclusive distance from element to offset: element 100 with offset 119
    // gives 20. A negative distance turns into a large unsigned value and, like 0x7fff or more, is
    // stored as 0.
    if (type == 3) {
        uint32_t v = (uint32_t)(offset + 1 - element);
        offset = v < 0x7fff ? (int32_t)v : 0;
    }
    if ((type == 1 || type == 8 || type == 9) && index->stop && STRPOOLfind(index->stop, w, (size_t)n))
        return 1;
    // A word missing from the go list still enters the vocabulary, with element 0 and so without a
    // posting. The inner call finds the word's end by the zero written here.
    if (type == 1 && index->go && !STRPOOLfind(index->go, w, (size_t)n)) {
        w[n] = 0;
        if (INDEXaddWord(index, w, INDEX_VOCAB_ONLY, 0, 0) < 0)
            return -1;
        return 1;
    }
    key[0] = code;
    int keyLength = n + 1;
    if (!index->tree) {
        if (!(index->tree = TREEnew(nodeCompare, nullptr)))
            return -1;
        // Old slots point at nodes of the previous tree, whose arena memory has been cleared, so
        // they must be emptied before the first lookup.
        std::fill(index->table.begin(), index->table.end(), NodeSlot{0, nullptr});
        index->tableHeld = 0;
        index->tableFollows = true;
    }
    // FNV-1a over 16-bit units, type included. The slot keeps the hash, so growing the table does
    // not read the keys again.
    uint32_t hash = 2166136261u;
    for (int i = 0; i < keyLength; i++)
        hash = (hash ^ key[i]) * 16777619u;
    NodeSlot *slot = tableSlot(index, key, keyLength, hash);
    Node *node = slot ? slot->node : nullptr;
    if (!slot) {
        Node *probe = index->spare;
        probe->keyLength = (uint16_t)keyLength;
        std::copy(key, key + keyLength, probe->key);
        node = static_cast<Node *>(TREEfind(index->tree, probe));
    }
    if (!node) {
        node = newNode(index->arena, key, keyLength);
        // Clearing the arena takes every node with it, so the tree and the spare go too, and the
        // words gathered since the last flush are lost. The table can wait: the next call makes a
        // new tree and empties it.
        if (!node || TREEinsert(index->tree, node) != node) {
            FALLOCclear(index->arena);
            index->spare = nullptr;
            TREEdestroy(index->tree);
            index->tree = nullptr;
            ERRerrNum(index, 6006, "%s", "word node");
            return -1;
        }
        index->words++;
        if (slot) {
            *slot = NodeSlot{hash, node};
            index->tableHeld++;
            // With 1024 slots, the 513th node sets off the doubling. slot may be stale afterwards
            // and must not be used.
            if (2 * index->tableHeld > index->table.size())
                growTable(index);
        }
    }
    // Element 0 means vocabulary only: the node stays without postings.
    if (element != 0 && addPosting(index->arena, node, element, offset) < 0) {
        ERRerrNum(index, 6006, "%s", "posting");
        return -1;
    }
    if (++g_added % 12 == 0)
        g_reading = FALLOCinUse(index->arena);
    // The order matters: the flush reads nodes from the arena and takes its file number from the
    // log, the append then moves that number on, and only then may the arena be cleared. After
    // file 4 is written, the log line reads FLUSH 5.
    if (g_reading > (size_t)index->memoryLimit) {
        if (_INDEXflushTree(index, element) < 0)
            return -1;
        _INDEXflogAppend(index, 0, element, offset, 0, nullptr);
        FALLOCclear(index->arena);
        index->spare = nullptr;
        g_reading = FALLOCinUse(index->arena);
        if (g_reading > (size_t)index->memoryLimit)
            ERRerrNum(index, 6007, "%d", index->memoryLimit);
    }
    return 0;
}

// ---- Stop and go lists --------------------------------------------------------------

namespace {

// 1000 gives 9; 0 and 1 both give 0.
int log2floor(size_t n)
{
    int k = 0;
    while (n > 1) {
        n >>= 1;
        k++;
    }
    return k;
}

// Returns 1 when the list is loaded, 0 when the file cannot be opened and -1 when the pool fails.
int buildTable(_Index *index, const char *path, STRPOOL **pool, bool stop)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ERRerrNum(index, stop ? 2380 : 2381, "%s", path);
        return 0;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, 255));
    STRPOOL *p = STRPOOLnew(log2floor(lines.size()));
    if (!p)
        return -1;
    std::string encoding;  // empty: the locale's
    for (std::string line : lines) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos)
            continue;
        size_t b = line.find_last_not_of(" \t");
        std::string text = line.substr(a, b - a + 1);
        // Sets the encoding for the lines that follow, until the next such line; an unknown name
        // leaves the current one in force. "ENCODINGS" is an ordinary entry.
        if (text.compare(0, 8, "ENCODING") == 0 && (text.size() == 8 || text[8] == ' ' || text[8] == '\t')) {
            size_t s = text.find_first_not_of(" \t", 8);
            std::string name = s == std::string::npos ? "" : text.substr(s, text.find_first_of(" \t", s) - s);
            if (UCSTRknownEncoding(name.c_str()))
                encoding = name;
            else
                fprintf(stderr, "Error: Unkown encoding name '%s' in %s list\n", name.c_str(),
                        stop ? "stop" : "go");
            continue;
        }
        uint16_t units[512], word[512];
        long n;
        if (encoding.empty()) {
            std::u16string u = bkl::fromNative(text.data(), text.size());
            n = (long)std::min<size_t>(u.size(), 511);
            std::copy(u.begin(), u.begin() + n, units);
        } else {
            n = UCSTRfromEncoding(encoding.c_str(), text.data(), text.size(), units, 512);
            if (n < 0)
                continue;
        }
        // The same transformation as in INDEXaddWord, or lookups there would miss. The limit of
        // 511 leaves a unit for the zero written below.
        int m = transformWord(index, units, (int)n, word, 511, true);
        if (m <= 0)
            continue;
        if (STRPOOLadd(p, word, (size_t)m) < 0) {
            STRPOOLdestroy(p);
            return -1;
        }
        // Stop words enter the vocabulary too, but without postings.
        if (stop) {
            word[m] = 0;
            INDEXaddWord(index, word, INDEX_VOCAB_ONLY, 0, 0);
        }
    }
    // The old list is replaced only now, so a load that fails leaves it in force.
    if (*pool)
        STRPOOLdestroy(*pool);
    *pool = p;
    return 1;
}

}  // namespace

extern "C" int INDEXbuildStopListTable(_Index *index, const char *path)
{
    return buildTable(index, path, &index->stop, true);
}

extern "C" int INDEXbuildGoListTable(_Index *index, const char *path)
{
    return buildTable(index, path, &index->go, false);
}

// ---- File names and flushes --------------------------------------------------------

extern "C" const char *_INDEXfilename(_Index *index, int kind, int n)
{
    // One buffer serves all calls, so copy the result before the next one. An empty name means
    // failure.
    static char name[4096];
    static const int kPathKind[] = {20, 21, 22, 23, 24, 25, 27};
    name[0] = '\0';
    if (!index || !index->directory || kind < 0 || kind > 6)
        return name;
    if ((kind == INDEX_FILE_TEXT_FLUSH || kind == INDEX_FILE_BINARY_FLUSH) && (n < 1 || n > 999)) {
        ERRerrNum(index, 6391, "%d", n);
        return name;
    }
    if (PATHsprintf(name, sizeof name, kPathKind[kind], index->directory, n) >= (int)sizeof name)
        name[0] = '\0';
    return name;
}

namespace {

struct FlushWriter {
    BIO *binary;
    BIO *text;
    bool ok;
};

int writeFlushed(void *item, void *closure)
{
    const Node *n = static_cast<const Node *>(item);
    auto *w = static_cast<FlushWriter *>(closure);
    // A big-endian record: two bytes of key length, the key, 24 bytes of sizes and counts, then
    // six bytes per posting. A key of 3 units with 2 postings takes 2 + 6 + 24 + 12 = 44 bytes.
    std::vector<unsigned char> b(2 + 2 * (size_t)n->keyLength + 24 + 6 * (size_t)n->count);
    okPutBE16(&b[0], n->keyLength);
    size_t at = 2;
    for (int i = 0; i < n->keyLength; i++, at += 2)
        okPutBE16(&b[at], n->key[i]);
    uint32_t classes[4] = {0, 0, 0, 0};
    for (const Chunk *c = n->first; c; c = c->next)
        for (int i = 0; i < c->count; i++)
            classes[elementClass((uint32_t)c->postings[i].element)]++;
    // The size of the postings at 3 to 6 bytes each by class, not at the six bytes written below:
    // elements 5 and 300 make 3 + 4 = 7.
    okPutBE32(&b[at], 3 * classes[0] + 4 * classes[1] + 5 * classes[2] + 6 * classes[3]);
    at += 4;
    for (int k = 0; k < 4; k++, at += 4)
        okPutBE32(&b[at], classes[k]);
    okPutBE32(&b[at], (uint32_t)n->count);
    at += 4;
    for (const Chunk *c = n->first; c; c = c->next)
        for (int i = 0; i < c->count; i++, at += 6) {
            okPutBE32(&b[at], (uint32_t)c->postings[i].element);
            okPutBE16(&b[at + 4], (uint16_t)c->postings[i].offset);
        }
    if (BIOwrite(w->binary, b.data(), at) != (long)at)
        w->ok = false;
    std::vector<unsigned char> t(2 * (size_t)n->keyLength + 2);
    for (int i = 0; i < n->keyLength; i++) {
        uint16_t u = n->key[i];
        // In the text file a line feed ends each key, so line breaks inside a key become blanks.
        okPutBE16(&t[2 * i], (u == '\r' || u == '\n') ? ' ' : u);
    }
    okPutBE16(&t[2 * (size_t)n->keyLength], '\n');
    if (BIOwrite(w->text, t.data(), t.size()) != (long)t.size())
        w->ok = false;
    return w->ok ? 0 : 1;
}

}  // namespace

// A negative element marks the final flush. The arena is left for the caller to clear, as
// INDEXaddWord does.
extern "C" int _INDEXflushTree(_Index *index, int32_t element)
{
    // The final flush of an index whose last flush took every word writes
    // empty files rather than losing the numbered set.
    if (!index->tree && element >= 0)
        return -1;
    int n = nextFlush(index);
    std::string binary = _INDEXfilename(index, INDEX_FILE_BINARY_FLUSH, n);
    std::string text = _INDEXfilename(index, INDEX_FILE_TEXT_FLUSH, n);
    FlushWriter w{nullptr, nullptr, true};
    // When a file cannot be opened, the tree is still untouched and keeps its words.
    if (binary.empty() || text.empty() ||
        !(w.binary = BIOnew(binary.c_str(), BIO_CREATE_RDWR, 0666, nullptr)) ||
        !(w.text = BIOnew(text.c_str(), BIO_CREATE_RDWR, 0666, nullptr))) {
        BIOclose(w.binary);
        ERRerrNum(index, 4385, "%s", "bio");
        return -1;
    }
    if (index->tree) {
        TREEwalk(index->tree, writeFlushed, &w);
        TREEdestroy(index->tree);
        index->tree = nullptr;
    }
    index->words = 0;
    if (BIOclose(w.binary) != 0) w.ok = false;
    if (BIOclose(w.text) != 0) w.ok = false;
    if (!index->flog)
        index->localFlush++;
    reportProgress(index, element < 0 ? 383 : 382, "%d %ld", n, (long)element);
    if (!w.ok) {
        ERRerrNum(index, 4385, "%s", "bio");
        return -1;
    }
    return 0;
}

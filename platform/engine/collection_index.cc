// Reading a collection's index directory for collection searches.
//
// Record base (numbers big-endian): an 88-byte header ("IBASE***", version,
// time, buckets at 16, records at 20, ...), the bucket table (a 4-byte
// root offset per bucket), then records: a 20-byte header (data offset,
// data length, key length, smaller child, greater child), the key in
// UCS-2 units, and the data area.  A data offset with its top bit set
// marks an inline record: the length word holds the first value and the
// low 31 bits of the offset the second.
//
// Word record of "freqs" (key: unit 1, then the word): one posting inline
// (book number, count); more: for each element class 0..3 up to the
// highest used, a 4-byte count, then that many postings of class + 1
// bytes of book number and 2 bytes of count.
#include "platform/engine/collection_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "okds/okbytes.h"
#include "platform/engine/book_model.h"

namespace bkl {

namespace {

constexpr size_t kHeader = 88;
constexpr size_t kRecordHeader = 20;
constexpr uint32_t kMaxKey = 1280;
constexpr uint32_t kInline = 0x80000000u;

// The whole file, gunzipped when it is compressed; false when it is not a
// plain file, cannot be read or holds more than the engine reads.
bool readWhole(const std::string &path, std::string *out) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    gzFile gz = gzdopen(fd, "rb");
    if (!gz) {
        close(fd);
        return false;
    }
    out->clear();
    char piece[65536];
    bool ok = true;
    for (;;) {
        int n = gzread(gz, piece, sizeof piece);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (out->size() + static_cast<size_t>(n) > kMaxSourceBytes) {
            ok = false;
            break;
        }
        out->append(piece, static_cast<size_t>(n));
    }
    gzclose(gz);
    return ok;
}

bool walk(const unsigned char *f, size_t size, RecordTaker take, void *closure) {
    if (size < kHeader || std::memcmp(f, "IBASE***", 8) != 0) return false;
    uint32_t buckets = okGetBE32(f + 16);
    uint32_t records = okGetBE32(f + 20);
    if (static_cast<uint64_t>(buckets) * 4 > size - kHeader) return false;
    // Each record takes at least its header: that bounds every walk.
    uint64_t limit = std::min<uint64_t>(records, size / kRecordHeader);
    uint64_t seen = 0;
    std::vector<uint32_t> stack;
    std::u16string key;
    for (uint32_t b = 0; b < buckets; ++b) {
        stack.assign(1, okGetBE32(f + kHeader + 4 * static_cast<size_t>(b)));
        while (!stack.empty()) {
            uint32_t at = stack.back();
            stack.pop_back();
            if (at == 0) continue;
            if (++seen > limit) return false;  // a loop, or more than the header says
            if (at < kHeader || static_cast<uint64_t>(at) + kRecordHeader > size) return false;
            const unsigned char *h = f + at;
            uint32_t dataOffset = okGetBE32(h), dataLength = okGetBE32(h + 4);
            uint32_t keyLength = okGetBE32(h + 8);
            if (keyLength > kMaxKey || at + kRecordHeader + 2ull * keyLength > size) return false;
            key.resize(keyLength);
            for (uint32_t i = 0; i < keyLength; ++i)
                key[i] = static_cast<char16_t>(okGetBE16(h + kRecordHeader + 2 * i));
            bool taken;
            if (dataOffset & kInline) {
                unsigned char v[8];
                okPutBE32(v, dataLength);
                okPutBE32(v + 4, dataOffset & ~kInline);
                taken = take(closure, key, true, v, 8);
            } else if (dataOffset == 0) {
                taken = take(closure, key, false, nullptr, 0);
            } else {
                if (static_cast<uint64_t>(dataOffset) + dataLength > size) return false;
                taken = take(closure, key, false, f + dataOffset, dataLength);
            }
            if (!taken) return false;
            stack.push_back(okGetBE32(h + 16));
            stack.push_back(okGetBE32(h + 12));
        }
    }
    return true;
}

bool takeBook(void *closure, const std::u16string &key, bool inlined, const unsigned char *data,
              size_t length) {
    auto *index = static_cast<CollectionIndex *>(closure);
    if (key.size() < 2 || key[0] != 3) return true;  // not a book's record
    if (inlined || length < 8) return false;
    index->books[key.substr(1)] = okGetBE32(data);
    return true;
}

bool takeWord(void *closure, const std::u16string &key, bool inlined, const unsigned char *data,
              size_t length) {
    auto *index = static_cast<CollectionIndex *>(closure);
    if (key.size() < 2 || key[0] != 1) return true;  // tags and the like
    std::vector<uint32_t> &books = index->words[key.substr(1)];
    if (inlined) {
        books.push_back(okGetBE32(data));
        return true;
    }
    OkByteCursor c = okCursor(data, length);
    for (int k = 0; k < 4 && okCursorLeft(&c) > 0; ++k) {
        uint32_t count = 0;
        if (!okCursorBE32(&c, &count) || count > okCursorLeft(&c) / static_cast<size_t>(k + 3))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t book = 0;
            for (int byte = 0; byte <= k; ++byte) {
                uint8_t v = 0;
                okCursorU8(&c, &v);  // within the count checked above
                book = (book << 8) | v;
            }
            okCursorSkip(&c, 2);
            books.push_back(book);
        }
    }
    if (okCursorLeft(&c) != 0) return false;
    std::sort(books.begin(), books.end());
    books.erase(std::unique(books.begin(), books.end()), books.end());
    return true;
}

}  // namespace

bool walkRecordBase(const std::string &file, RecordTaker take, void *closure) {
    return walk(reinterpret_cast<const unsigned char *>(file.data()), file.size(), take, closure);
}

std::shared_ptr<const CollectionIndex> readCollectionIndex(const std::string &directory) {
    std::string list = directory + "/books.lst";
    struct stat st;
    if (stat(list.c_str(), &st) != 0) return nullptr;
    auto index = std::make_shared<CollectionIndex>();
    index->listed = st.st_mtim;
    std::string data;
    if (!readWhole(list, &data) || !walkRecordBase(data, takeBook, index.get())) return nullptr;
    if (!readWhole(directory + "/freqs/index", &data) || !walkRecordBase(data, takeWord, index.get()))
        return nullptr;
    return index;
}

}  // namespace bkl

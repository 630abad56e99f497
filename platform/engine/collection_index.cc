// Reading a collection's index directory for collection searches.  The
// record bases are read through the format's one bounded reader
// (platform/recordbase/recordbase.h), as the index builder reads them.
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
#include "platform/recordbase/recordbase.h"

namespace bkl {

namespace {

FileStamp stampOf(const struct stat &st) {
    FileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    return s;
}

bool sameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const std::string &path, const FileStamp &s) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    FileStamp now = stampOf(st);
    return now.device == s.device && now.inode == s.inode && now.size == s.size &&
           sameTime(now.modified, s.modified) && sameTime(now.changed, s.changed);
}

// The whole file, gunzipped when it is compressed, and the state of the
// file it came from; false when it is not a plain file, cannot be read,
// is a compressed stream cut short or holds more than the engine reads.
bool readWhole(const std::string &path, std::string *out, FileStamp *stamp) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    *stamp = stampOf(st);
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
    // A stream that stops before its end reads as a short file without
    // an error from gzread: only the close tells.
    if (gzclose(gz) != Z_OK) ok = false;
    return ok;
}

struct Walk {
    recbase::Bounds bounds;
    RecordTaker take;
    void *closure;
    const unsigned char *file;
    std::u16string key;
};

bool visitRecord(void *closure, const recbase::Record &r, const uint16_t *key) {
    auto *w = static_cast<Walk *>(closure);
    w->key.assign(reinterpret_cast<const char16_t *>(key), r.keyLength);
    if (r.isInline()) {
        unsigned char v[8];
        okPutBE32(v, r.inline1());
        okPutBE32(v + 4, r.inline2());
        return w->take(w->closure, w->key, true, v, 8);
    }
    if (!r.hasArea()) return w->take(w->closure, w->key, false, nullptr, 0);
    if (!recbase::areaInFile(w->bounds, r)) return false;
    return w->take(w->closure, w->key, false, w->file + r.dataOffset, r.dataLength);
}

bool walk(const unsigned char *f, size_t size, RecordTaker take, void *closure) {
    recbase::Header h;
    if (size < recbase::kHeaderSize || recbase::readHeader(f, size, true, &h) != recbase::kRbOk)
        return false;
    recbase::Source src;
    src.bytes = f;
    src.size = size;
    Walk w{recbase::boundsOf(h.buckets, size, h.longest), take, closure, f, {}};
    // One budget for the whole file: each record takes at least its header.
    uint64_t budget = recbase::walkLimit(w.bounds, h.records);
    for (uint32_t b = 0; b < h.buckets; ++b) {
        uint32_t root = okGetBE32(f + recbase::kHeaderSize + 4 * static_cast<size_t>(b));
        if (recbase::walkTree(src, w.bounds, root, &budget, visitRecord, &w) != recbase::kRbOk)
            return false;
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
    auto index = std::make_shared<CollectionIndex>();
    std::string data;
    if (!readWhole(directory + "/books.lst", &data, &index->list) ||
        !walkRecordBase(data, takeBook, index.get()))
        return nullptr;
    index->listed = index->list.modified;
    if (!readWhole(directory + "/freqs/index", &data, &index->freqs) ||
        !walkRecordBase(data, takeWord, index.get()))
        return nullptr;
    return index;
}

bool isCurrent(const CollectionIndex &index, const std::string &directory) {
    return sameFile(directory + "/books.lst", index.list) &&
           sameFile(directory + "/freqs/index", index.freqs);
}

}  // namespace bkl

// Opening and closing books, walking their elements, and reading tags,
// attributes and text.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/engine/engine_internal.h"
#include "platform/engine/text_codec.h"

namespace {

using bkl::validBook;

// The bytes of a book's source, in memory of allocateBig: fresh memory
// filled page by page is slow, and the bytes are not cleared first.
struct Source {
    char *data = nullptr;
    // Copying is deleted because the destructor frees the buffer: two copies would free the same
    // memory twice.
    size_t size = 0;
    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    // Also runs when nothing was allocated, with null and 0, so freeBig has to accept that pair.
    ~Source() { bkl::freeBig(data, size); }
};

// The source text of a book, or an error code with its message.
int readFile(const std::string &path, Source *data, std::string *why) {
    // Without O_NONBLOCK, opening a FIFO would wait here until some process opened it for writing;
    // with it the open returns and the S_ISREG test below turns the FIFO away.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        // Only a missing file or a path component that is not a directory counts as not found.
        // Other failures, such as denied permission, report the book as damaged.
        return errno == ENOENT || errno == ENOTDIR ? BKL_ERR_NOT_FOUND : BKL_ERR_DAMAGED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = path + ": not a plain file";
        return BKL_ERR_DAMAGED;
    }
    // Checked before the allocation, so a huge file never asks for memory. A file of exactly
    // kMaxSourceBytes still passes.
    if (static_cast<uint64_t>(st.st_size) > bkl::kMaxSourceBytes) {
        close(fd);
        *why = path + ": the book is too large";
        return BKL_ERR_DAMAGED;
    }
    // The descriptor is a plain int with no owner, so it must be closed before the exception
    // travels on to BKLopenCachedBook, which reports it as BKL_ERR_MEMORY.
    try {
        data->data = static_cast<char *>(bkl::allocateBig(static_cast<size_t>(st.st_size)));
    } catch (const std::bad_alloc &) {
        close(fd);
        throw;
    }
    data->size = static_cast<size_t>(st.st_size);
    size_t got = 0;
    // One read may deliver less than asked, so the loop goes on until the size from fstat is
    // reached. A file that shrank meanwhile gives 0 early and fails the comparison below; bytes
    // added after fstat are not read.
    while (got < data->size) {
        ssize_t n = read(fd, data->data + got, data->size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != data->size) {
        *why = path + ": cannot be read";
        return BKL_ERR_DAMAGED;
    }
    return 0;
}

// Copies native text into a caller's buffer.
int copyOut(const std::u16string &u, char *buf, int size) {
    // Callers must pass a size of at least 1. The limit of size - 1 leaves room for the
    // terminator, and the memcpy relies on the result keeping to it.
    std::string s = bkl::toNative(u.data(), u.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = '\0';
    return static_cast<int>(s.size());
}

// The order matters: the model is touched only once validBook has accepted the book. Callers
// narrow eid to 32 bits only after this test has seen the full value.
bool usable(_BklBook *book, unsigned long eid) { return validBook(book) && book->model->valid(eid); }

}  // namespace

extern "C" {

// Keeps one book per (dbase, name) pair in the context. The first call reads and parses the
// source; later ones return the same pointer with one more reference, and each success needs its
// own BKLcloseCachedBook. Null means failure, with the error set.
_BklBook *BKLopenCachedBook(_BklContext *ctx, const char *dbase, const char *name) {
    if (!bkl::validContext(ctx)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no context");
        return nullptr;
    }
    bkl::clearError(ctx);
    try {
        // The name becomes both a directory and a file name in the path below, so it has to be a
        // single path component.
        if (!dbase || !*dbase || !name || !*name || std::strchr(name, '/') ||
            std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            bkl::setError(ctx, BKL_ERR_NOT_FOUND,
                          std::string("no book \"") + (name ? name : "") + "\" in \"" +
                              (dbase ? dbase : "") + "\"");
            return nullptr;
        }
        // The strings are compared as given: "/lib" and "/lib/" make two entries, and the book is
        // loaded once for each.
        auto key = std::make_pair(std::string(dbase), std::string(name));
        auto it = ctx->books.find(key);
        if (it != ctx->books.end()) {
            ++it->second->refs;
            return it->second;
        }
        // With dbase "/lib" and name "guide" this gives "/lib/books/guide/guide.sgm".
        std::string path = key.first + "/books/" + key.second + "/" + key.second + ".sgm";
        Source data;
        std::string why;
        int rc = readFile(path, &data, &why);
        if (rc) {
            bkl::setError(ctx, rc, why);
            return nullptr;
        }
        // The source buffer is freed when this function returns while the model lives on in the
        // cache, so the model must not keep pointers into it.
        bkl::ReadResult r = bkl::readSource(data.data, data.size);
        if (!r.book) {
            if (r.outOfMemory) bkl::setError(ctx, BKL_ERR_MEMORY, path + ": out of memory");
            else
                bkl::setError(ctx, BKL_ERR_DAMAGED,
                              path + ":" + std::to_string(r.line) + ": " + r.message);
            return nullptr;
        }
        auto book = std::make_unique<_BklBook>();
        book->ctx = ctx;
        book->dbase = key.first;
        book->name = key.second;
        book->refs = 1;
        book->model = std::move(r.book);
        _BklBook *b = book.release();
        ctx->books.emplace(key, b);
        return b;
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

// Each call drops one reference and only the last destroys the book: opened twice, it survives the
// first close. The map holds plain pointers, so erasing the entry frees nothing and the delete is
// needed as well. The erase comes first because its key is built from the book's own strings.
void BKLcloseCachedBook(_BklBook *book) {
    if (!validBook(book)) return;
    if (--book->refs > 0) return;
    book->ctx->books.erase(std::make_pair(book->dbase, book->name));
    book->magic = 0;
    delete book;
}

_BklBook *BKLinqBook(_BklView *view) {
    return view && view->magic == _BklView::kMagic ? view->book : nullptr;
}

_BklContext *BKLinqContext(_BklBook *book) { return validBook(book) ? book->ctx : nullptr; }
// The returned text belongs to the book and is gone after the last close or once the context is
// destroyed.
const char *BKLinqBookName(_BklBook *book) { return validBook(book) ? book->name.c_str() : nullptr; }
const char *BKLinqBookDbase(_BklBook *book) { return validBook(book) ? book->dbase.c_str() : nullptr; }

// Here and in the calls below, 0 means no element. An invalid book or eid gives the same answer,
// so callers cannot tell the two apart.
unsigned long BKLgetParent(_BklBook *book, unsigned long eid) {
    return usable(book, eid) ? book->model->parent(static_cast<uint32_t>(eid)) : 0;
}

unsigned long BKLgetFirstChild(_BklBook *book, unsigned long eid) {
    return usable(book, eid) ? book->model->firstChild(static_cast<uint32_t>(eid)) : 0;
}

unsigned long BKLgetLeftSister(_BklBook *book, unsigned long eid) {
    return usable(book, eid) ? book->model->leftSister(static_cast<uint32_t>(eid)) : 0;
}

unsigned long BKLgetRightSister(_BklBook *book, unsigned long eid) {
    return usable(book, eid) ? book->model->rightSister(static_cast<uint32_t>(eid)) : 0;
}

// Looks at direct children only, from the first rightwards, and returns the first match. The tag
// is resolved to its number once, so the loop compares integers; a tag the book does not know ends
// the search at once.
unsigned long BKLgetNamedChild(_BklBook *book, unsigned long eid, const char *tag) {
    if (!usable(book, eid) || !tag) return 0;
    const bkl::Book &b = *book->model;
    int32_t t = b.findTag(tag);
    if (t < 0) return 0;
    for (uint32_t c = b.firstChild(static_cast<uint32_t>(eid)); c; c = b.rightSister(c))
        if (b.nodes[c].tag == static_cast<uint32_t>(t)) return c;
    return 0;
}

// Starts at the parent, so the element itself never matches, and climbs until parent gives 0. The
// nearest matching ancestor wins.
unsigned long BKLgetNamedAncestor(_BklBook *book, unsigned long eid, const char *tag) {
    if (!usable(book, eid) || !tag) return 0;
    const bkl::Book &b = *book->model;
    int32_t t = b.findTag(tag);
    if (t < 0) return 0;
    for (uint32_t a = b.parent(static_cast<uint32_t>(eid)); a; a = b.parent(a))
        if (b.nodes[a].tag == static_cast<uint32_t>(t)) return a;
    return 0;
}

// Running out of memory during the conversion also gives 0 and sets no error, so it looks like an
// unknown name.
unsigned long BKLNODEname2eid(_BklBook *book, const char *name) {
    if (!validBook(book) || !name) return 0;
    try {
        return book->model->elementById(bkl::fromNative(name, std::strlen(name)));
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

unsigned long BKLgetElement(_BklBook *book, const char *attr, const char *value) {
    if (!validBook(book) || !attr || !value) return 0;
    const bkl::Book &b = *book->model;
    int32_t an = b.findAttrName(attr);
    if (an < 0) return 0;
    try {
        std::u16string v = bkl::fromNative(value, std::strlen(value));
        // Element numbers start at 1, since 0 means none. The scan tests elements in number order,
        // so among several matches the lowest number is returned, and a miss costs a pass over the
        // whole book.
        for (uint32_t e = 1; e < b.size(); ++e)
            if (b.attrEquals(e, static_cast<uint32_t>(an), v)) return e;
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

unsigned long BKLgetNumElements(_BklBook *book, unsigned long eid) {
    return usable(book, eid) ? book->model->subtreeSize(static_cast<uint32_t>(eid)) : 0;
}

int BKLgetTag(_BklBook *book, unsigned long eid, char *buf, int size) {
    if (!buf || size <= 0) return -1;
    // Emptied before the remaining checks, so a caller that ignores -1 still finds a terminated
    // string.
    buf[0] = '\0';
    if (!usable(book, eid)) return -1;
    const std::string &t = book->model->tags[book->model->nodes[eid].tag];
    // A long tag is cut without notice and the return value is the number of bytes copied:
    // "section" with size 4 gives "sec" and 3.
    size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, t.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

int BKLgetAttr(_BklBook *book, unsigned long eid, const char *name, char *buf, int size) {
    if (!buf || size <= 0) return -1;
    buf[0] = '\0';
    if (!usable(book, eid) || !name) return -1;
    try {
        int32_t an = book->model->findAttrName(name);
        std::u16string v;
        // findAttrName answers below 0 for a name the book does not know, so that test must
        // precede the cast to unsigned.
        if (an < 0 || !book->model->attrValue(static_cast<uint32_t>(eid), static_cast<uint32_t>(an), &v))
            return -1;
        return copyOut(v, buf, size);
    } catch (const std::bad_alloc &) {
        bkl::setError(book->ctx, BKL_ERR_MEMORY, "out of memory");
        return -1;
    }
}

int BKLgetAllText(_BklBook *book, unsigned long eid, char *buf, int size) {
    if (!buf || size <= 0) return -1;
    buf[0] = '\0';
    if (!usable(book, eid)) return -1;
    try {
        // Every unit gives at least one byte, so `size` units are enough.
        return copyOut(book->model->allText(static_cast<uint32_t>(eid), static_cast<size_t>(size)),
                       buf, size);
    } catch (const std::bad_alloc &) {
        bkl::setError(book->ctx, BKL_ERR_MEMORY, "out of memory");
        return -1;
    }
}

// Scans name=value pairs and returns the first whose name matches, ignoring case. For the text
// id=a1 Title = "My Book" and the name "title", it passes over id, stores My Book and returns 7.
// On -1, buf is left untouched, unlike in the calls above.
int BKLparseAttribute(_BklContext *, const char *attrText, const char *name, char *buf, int size) {
    if (!attrText || !name || !*name || !buf || size <= 0) return -1;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const char *p = attrText;
    size_t want = std::strlen(name);
    while (*p) {
        while (blank(*p)) ++p;
        if (!*p) break;
        const char *n0 = p;
        while (*p && !blank(*p) && *p != '=') ++p;
        // Taken before the blanks are skipped, so that "Title =" still has a name of length 5.
        size_t nlen = static_cast<size_t>(p - n0);
        while (blank(*p)) ++p;
        // p already stands at the next name or at the end, and at least one character was
        // consumed, so the loop always advances.
        if (*p != '=') continue;  // a name without a value
        ++p;
        while (blank(*p)) ++p;
        std::string value;
        if (*p == '"' || *p == '\'') {
            char q = *p++;
            const char *v0 = p;
            while (*p && *p != q) ++p;
            // An open quote ends the whole scan, even when it belongs to another attribute; a
            // match further left has already been returned.
            if (!*p) return -1;  // not closed
            std::string raw(v0, p);
            ++p;
            // References as the source form writes them.
            for (size_t i = 0; i < raw.size(); ++i) {
                char16_t c = 0;
                // n is the length of the reference after the '&', or 0 when there is none and the
                // '&' stays as it is. With '&' at index 5 and n = 3, i becomes 8 and the loop's
                // own step moves it to 9.
                const size_t n =
                    raw[i] == '&' ? bkl::namedReference(raw.data() + i + 1, raw.size() - i - 1, &c) : 0;
                if (n != 0) {
                    value += static_cast<char>(c);
                    i += n;
                } else {
                    value += raw[i];
                }
            }
        } else {
            // An unquoted value runs to the next blank and its references are not resolved: a=b=c
            // gives b=c.
            const char *v0 = p;
            while (*p && !blank(*p)) ++p;
            value.assign(v0, p);
        }
        // The name is not terminated inside the text, so the lengths are compared first; otherwise
        // "id" would also match "idref".
        if (nlen == want && strncasecmp(n0, name, want) == 0) {
            size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
            std::memcpy(buf, value.data(), n);
            buf[n] = '\0';
            return static_cast<int>(n);
        }
    }
    return -1;
}

}  // extern "C"

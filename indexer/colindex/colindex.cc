// Collection indexer: books.lst, freqs and elems of a collection.
#include "indexer/colindex/colindex.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "indexer/documents/documents.h"
#include "okds/okbytes.h"
#include "platform/engine/book_model.h"
#include "platform/engine/text_codec.h"

namespace {

// Builds an index directory book by book. The constructor lays out the directory and opens the
// three stores, addBook then runs once per book, and finishBuild closes the stores, after which no
// more books are taken. Within addBook control goes from the checks to ZURPnewDoc, then to
// addVocab, addElems and updateIbase. These share book_, the current book's number, and counter_,
// which moves on with each indexed element. Their failures travel back as negative statuses, with
// the text in failure_.
std::u16string wide(const std::string &s)
{
    return bkl::fromNative(s.data(), s.size());
}

// The pointer is borrowed: it holds only while the string lives unchanged.
const uint16_t *U(const std::u16string &s)
{
    return reinterpret_cast<const uint16_t *>(s.c_str());
}

std::string utf8(const std::u16string &s)
{
    // One UTF-16 unit gives at most 3 bytes, and a surrogate pair 4 for its two units, so 3 per
    // unit is enough. A negative result below gives an empty string.
    std::string out(3 * s.size() + 1, '\0');
    long n = UCSTRtoUtf8(&out[0], out.size(), U(s), s.size());
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

// The locale's word transformation used for under names and tags.
std::u16string transform(const std::u16string &s)
{
    std::u16string out(s.size(), u'\0');
    int n = PLSplm_transform(nullptr, U(s), (int)s.size(), reinterpret_cast<uint16_t *>(&out[0]),
                             (int)s.size(), 111, 5);
    out.resize((size_t)std::max(n, 0));
    return out;
}

bool onePathComponent(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string defaultLocale()
{
    return "C";
}

}  // namespace

struct ColIndexer::Doc {
    std::unique_ptr<bkl::Book> book;
};

int ColIndexer::report(int severity, int number, const std::string &arg)
{
    if (reporter_)
        return reporter_(severity, number, arg);
    fprintf(stderr, "colindex %d: %s\n", number, arg.c_str());
    return 0;
}

ColIndexer::ColIndexer(int32_t *status, const std::string &directory, ColReporter reporter)
    : directory_(directory), reporter_(std::move(reporter))
{
    *status = kColOk;
    // What is there must go first, as mkdir fails on a path that exists.
    if (OSfile(directory.c_str()) != 0 && OSrmdir(directory.c_str(), 1) != 0) {
        *status = kColFail;
        return;
    }
    if (mkdir(directory.c_str(), 0777) != 0) {
        *status = kColFail;
        return;
    }
    char path[4096];
    PATHsprintf(path, sizeof path, 0, directory.c_str(), "books.lst");
    books_ = IBASEnew(path, 1, 10, 1, 1);
    _Index **indexes[] = {&freqs_, &elems_};
    const char *names[] = {"freqs", "elems"};
    for (int i = 0; i < 2; i++) {
        PATHsprintf(path, sizeof path, 0, directory.c_str(), names[i]);
        // A directory that cannot be made or an index that does not open leaves its pointer null,
        // which the check after the loop turns into a status.
        if (mkdir(path, 0777) == 0 && (*indexes[i] = INDEXnew(nullptr, path, 1, nullptr)))
            INDEXstart(*indexes[i], 1, nullptr, nullptr);
    }
    if (!books_ || !freqs_ || !elems_) {
        *status = kColOutOfMemory;
        return;
    }
    std::u16string key = u"\x04localePlm";
    std::string locale = defaultLocale().substr(0, 15);
    if (IBASEaddRec(books_, U(key), (int32_t)key.size(), locale.data(), (int32_t)locale.size(), 0,
                    0) < 0)
        *status = kColOutOfMemory;
}

// finishBuild leaves the three pointers null, so nothing is destroyed twice. Without finishBuild
// the stores are released here with no restructuring and no INDEXend.
ColIndexer::~ColIndexer()
{
    if (books_)
        IBASEdestroy(books_);
    INDEXdestroy(freqs_);
    INDEXdestroy(elems_);
}

int32_t ColIndexer::addBook(const std::string &collection, const std::string &book, const GUID &cls,
                            int how, const ElementList *list)
{
    failure_.clear();
    if (IsEqualGUID(&cls, inqGUID(22)) && !OnxEliminateWarnings)
        return fail(kColNotImplemented, "its document class has no reader");
    if (collection.empty() || book.empty())
        return fail(kColUnexpected, "no collection directory or no book name is given");
    if (!books_)
        return fail(kColUnexpected, "the book list is not open");
    std::u16string key = u"\x03" + wide(book);
    char *data = nullptr;
    int32_t in1, in2;
    // Only the presence of the record matters, so its data is freed unread; any result but -1
    // refuses the book.
    int32_t found = IBASEwMatchSmallRec(books_, U(key), (int32_t)key.size(), &data, &in1, &in2);
    free(data);
    if (found != -1)
        return fail(kColUnexpected, "the book is in the book list already");
    // A name that is not one path component would read outside the books.
    if (!onePathComponent(book))
        return fail(kColFail, "\"" + book + "\" is not the name of a book directory");
    char dir[4096];
    if (PATHsprintf(dir, sizeof dir, 3, collection.c_str(), book.c_str()) >= (int)sizeof dir)
        return fail(kColFail, "the path of the book is longer than 4095 bytes");
    Doc doc;
    std::string why;
    int32_t opened = ZURPnewDoc(cls, dir, kDocOpenOptions, &doc.book, &why);
    if (opened < 0)
        return fail(opened, why);
    locale_ = defaultLocale();
    INDEXsetTransformation(elems_, locale_.c_str(), 111, 5);
    // A number is taken only after the book has opened, so a refused or unreadable book uses none.
    // In a new index a book with two indexed elements takes 1 and the elements 2 and 3.
    book_ = counter_++;
    int32_t rc = kColOk;
    if (how == COL_VOCAB || how == COL_BOTH)
        rc = addVocab(doc);
    if (rc >= 0 && (how == COL_ELEMS || how == COL_BOTH) && list)
        rc = addElems(doc, *list);
    // The records come last: updateIbase needs the counter after the last element, and a book
    // whose indexing failed is not listed. With counter_ at 4 the record holds 4 and the next book
    // gets 5.
    if (rc >= 0) {
        rc = updateIbase(list, book);
        counter_++;
    }
    return rc < 0 ? fail(rc, failure_) : kColOk;
}

int32_t ColIndexer::fail(int32_t status, const std::string &why)
{
    failure_ = why;
    return status;
}

int32_t ColIndexer::addVocab(const Doc &doc)
{
    const bkl::Book &b = *doc.book;
    for (const auto &word : bkl::countWords(b)) {
        std::u16string w = word.first.substr(0, 256);
        if (INDEXaddWord(freqs_, U(w), INDEX_BOOK_WORD, book_, (int32_t)word.second) < 0)
            return fail(kColFail, "the word index freqs cannot be written");
    }
    // The second list: tag names, lower-cased, with their element counts.
    std::map<std::u16string, int32_t> tags;
    // Node 0 stands for no element, so the scan starts at 1. Folding first makes tags that differ
    // only in case share one count.
    for (uint32_t e = 1; e < b.size(); e++)
        if (b.isElement(e))
            tags[bkl::fold(wide(b.tags[b.nodes[e].tag]))]++;
    for (const auto &t : tags)
        if (INDEXaddWord(freqs_, U(t.first), INDEX_BOOK_TAG, book_, t.second) < 0)
            return fail(kColFail, "the word index freqs cannot be written");
    return kColOk;
}

// Each list entry scans the whole book, so elements are numbered by entry first and by document
// order within it: for H1, H2, P every H1 comes before the first H2. A tag listed twice gives its
// elements two numbers.
int32_t ColIndexer::addElems(const Doc &doc, const ElementList &list)
{
    const bkl::Book &b = *doc.book;
    for (const auto &entry : list) {
        int32_t tag = b.findTag(entry.first);
        bool any = false;
        std::u16string name = bkl::fold(wide(entry.second.empty() ? entry.first : entry.second));
        // A negative tag, one the book does not have, ends the loop at once and leaves any false.
        for (uint32_t e = 1; tag >= 0 && e < b.size(); e++) {
            if (b.nodes[e].tag != (uint32_t)tag || !b.isElement(e))
                continue;
            any = true;
            if (INDEXaddWord(elems_, U(name), INDEX_TAG, counter_, counter_) < 0)
                return fail(kColFail, "the word index elems cannot be written");
            // The element's text: its text nodes joined by one blank, so
            // words never run across text nodes.
            int32_t position = 0;
            // The range covers the whole subtree, so text in nested elements counts as this
            // element's, and position runs on through it: three words in three text nodes get 0, 1
            // and 2.
            for (uint32_t t = e + 1; t < b.nodes[e].end; t++) {
                if (!b.isText(t))
                    continue;
                const char16_t *s = b.text.data() + b.nodes[t].first;
                uint32_t n = b.nodes[t].count;
                for (uint32_t i = 0; i < n;) {
                    if (!bkl::isWordChar(s[i])) {
                        i++;
                        continue;
                    }
                    uint32_t start = i;
                    while (i < n && bkl::isWordChar(s[i]))
                        i++;
                    uint16_t w[257];
                    // A longer run is cut to 256 units, which leaves one for the zero; i is
                    // already past the run, so the rest does not come in as another word.
                    uint32_t length = std::min<uint32_t>(i - start, 256);
                    std::copy(s + start, s + start + length, w);
                    w[length] = 0;
                    if (INDEXaddWord(elems_, w, INDEX_TEXT, counter_, position++) < 0)
                        return fail(kColFail, "the word index elems cannot be written");
                }
            }
            counter_++;
        }
        // A listed tag that the book lacks is only reported; a negative answer stops the call.
        if (!any && report(1, 0, entry.first) < 0)
            return fail(kColFail, "the run was stopped");
    }
    return kColOk;
}

int32_t ColIndexer::updateIbase(const ElementList *list, const std::string &book)
{
    std::u16string name = wide(book);
    std::u16string key2 = u"\x02" + wide(std::to_string(book_));
    std::string name8 = utf8(name);
    if (IBASEaddRec(books_, U(key2), (int32_t)key2.size(), name8.data(), (int32_t)name8.size(), 0,
                    0) < 0)
        return fail(kColFail, "the book list books.lst cannot be written");
    std::u16string key3 = u"\x03" + name;
    unsigned char numbers[8];
    okPutBE32(numbers, (uint32_t)book_);
    okPutBE32(numbers + 4, (uint32_t)counter_);
    if (IBASEaddRec(books_, U(key3), (int32_t)key3.size(), numbers, 8, 0, 0) < 0)
        return fail(kColFail, "the book list books.lst cannot be written");
    if (!list)
        return kColOk;
    // Tags grouped by their under name, in the under names' order.
    std::multimap<std::u16string, std::u16string> byUnder;
    // Equal keys keep their order of insertion, so tags under one name stay in list order: H1 and
    // H2 under heading give h1#h2. Tags that the book lacks are recorded too.
    for (const auto &entry : *list)
        byUnder.emplace(transform(wide(entry.second.empty() ? entry.first : entry.second)),
                        transform(wide(entry.first)));
    for (auto it = byUnder.begin(); it != byUnder.end();) {
        auto range = byUnder.equal_range(it->first);
        std::u16string joined;
        for (auto t = range.first; t != range.second; ++t)
            joined += (joined.empty() ? u"" : u"#") + t->second;
        std::u16string key1 = u"\x01" + it->first + u"#" + name;
        std::string data = utf8(joined);
        // A key over IBASE_MAX_KEY units is left out and the book still succeeds.
        if (key1.size() <= IBASE_MAX_KEY &&
            IBASEaddRec(books_, U(key1), (int32_t)key1.size(), data.data(), (int32_t)data.size(),
                        0, 0) < 0)
            return fail(kColFail, "the book list books.lst cannot be written");
        it = range.second;
    }
    return kColOk;
}

int32_t ColIndexer::finishBuild()
{
    // Restructuring needs the record base still open. The null pointers make a second call do
    // nothing and make addBook refuse from then on.
    if (books_) {
        IBASErestructure(books_, directory_.c_str());
        IBASEdestroy(books_);
        books_ = nullptr;
    }
    for (_Index **x : {&freqs_, &elems_}) {
        if (*x) {
            INDEXend(*x);
            INDEXdestroy(*x);
            *x = nullptr;
        }
    }
    return kColOk;
}

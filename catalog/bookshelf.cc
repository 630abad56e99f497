// A bookshelf directory: its book list or books directory, and the
// attributes of book-list lines.

#include "catalog/catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole contents of a file; empty when it cannot be opened or read.
OkStr readWhole(const char* path) {
    std::string buffer;
    // The caller sees an unreadable file and an empty one alike, as text with nothing in it.
    if (!OkReadFile(path, buffer) || buffer.empty()) return OkStr();
    return OkStr(buffer.data(), static_cast<unsigned>(buffer.size()));
}

}  // namespace

OkBookShelf::OkBookShelf()
    : resultEntries(nullptr), library(nullptr), booksDisplayed(false), hidden(false), resultCursor(0) {}

OkBookShelf::~OkBookShelf() {
    // The bookshelf owns the books in its list, so a book taken out with removeBk() is not deleted
    // here.
    for (unsigned i = 0; i < bookList.length(); ++i) delete bookList[i];
    std::free(resultEntries);
}

bool OkBookShelf::init(const char* shelfPath, OkLibrary* lib) {
    path = shelfPath;
    // For "/help/my_shelf" dirName becomes "my_shelf", displayName "my shelf" and parentDir
    // "/help/". Without a slash the whole path is the directory name and parentDir is empty.
    const char* slash = std::strrchr(path.data, '/');
    dirName = slash != nullptr ? slash + 1 : path.data;
    displayName = dirName;
    // slength includes the terminator, so the loop stops before it. Adding to i, rather than
    // subtracting from the unsigned length, avoids a wrap at 0.
    for (unsigned i = 0; i + 1 < displayName.slength; ++i)
        if (displayName.data[i] == '_') displayName.data[i] = ' ';
    booksDisplayed = false;
    hidden = false;
    std::free(resultEntries);
    resultEntries = nullptr;
    // Must be set before addNew(), because checkBookList() skips every entry while there is no
    // library.
    library = lib;
    parentDir = slash != nullptr ? OkStr(path.data, static_cast<unsigned>(slash - path.data + 1)) : OkStr();
    return addNew();
}

bool OkBookShelf::addNew() {
    const unsigned before = bookList.length();
    OkStr list = path | "/booklist.txt";
    // A readable list always wins, even one that yields no books; the directory is then not looked
    // at. Both readers skip names already present, so this can be called again to pick up
    // additions.
    if (access(list.data, R_OK) == 0) checkBookList(list);
    else checkDirectory();
    return bookList.length() != before;
}

void OkBookShelf::checkBookList(OkStr fileName) {
    OkStr text = readWhole(fileName.data);
    if (text.slength <= 1) return;
    unsigned posn = text.skip(0, '\n');
    while (posn < text.slength - 1) {
        OkStr line = text.token(posn, '\n');
        // The bracket has to be the first character of the line; indented lines and other text are
        // ignored.
        if (line.slength <= 1 || line.data[0] != '<') continue;
        // Blanking the bracket lets the skip below remove it together with any blanks before the
        // word.
        line.data[0] = ' ';
        unsigned start = line.skip(0, ' ');
        line = line.extract(start, line.slength - 1 - start);
        if (line.slength <= 1) continue;
        // Drops the last character whatever it is, so the line is expected to end with the
        // bracket. "BOOK abc>" has slength 10, and head(8) leaves "BOOK abc".
        line = line.head(line.slength - 2);  // the closing ">"
        unsigned wordEnd = line.next(0, ' ');
        OkStr word = line.head(wordEnd);
        if (word != "BOOK" && word != "book" && word != "Book") continue;
        // The 5 is the word BOOK and one blank. "BOOK abc" has slength 9, so the last 9 - 1 - 5 =
        // 3 characters, "abc", are the attributes.
        OkStr attributes = line.slength - 1 > 5 ? line.tail(line.slength - 1 - 5) : OkStr();
        char name[256];
        if (library == nullptr) continue;
        library->XelparseAttribute(attributes.data, 0, name, sizeof name);
        // Lines without a name are dropped, and for a repeated name the first line wins.
        if (name[0] == '\0' || bkExists(name) >= 0) continue;
        OkBook* book = new OkBook;
        // init() resets every attribute, so it has to come before setAttributes().
        book->init(path.data, name, this);
        bookList.append(&book);
        setAttributes(book, attributes.data);
    }
}

void OkBookShelf::checkDirectory() {
    OkStr dirPath = path | "/books";
    DIR* dir = opendir(dirPath.data);
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        // Every other entry becomes a book, whether or not it is a directory.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.push_back(entry->d_name);
    }
    closedir(dir);
    // readdir() promises no order; sorting gives the books a stable one, by byte value, with
    // capitals before small letters.
    std::sort(names.begin(), names.end());
    for (const std::string& entryName : names) {
        if (bkExists(entryName.c_str()) >= 0) continue;
        OkBook* book = new OkBook;
        // There are no attributes to read here, so these books keep the defaults of init().
        book->init(path.data, entryName.c_str(), this);
        bookList.append(&book);
    }
}

void OkBookShelf::setAttributes(OkBook* book, const char* attributes) {
    if (book == nullptr || library == nullptr) return;
    char value[256];
    // Each attribute has two patterns at neighbouring indexes, and the second is tried when the
    // first finds nothing. With index 0 for the name, the pairs from 1 to 23 use up all 25
    // patterns. The result lies in the shared buffer and lasts until the next call.
    auto read = [&](int xelIndex) -> const char* {
        library->XelparseAttribute(attributes, xelIndex, value, sizeof value);
        if (value[0] == '\0') library->XelparseAttribute(attributes, xelIndex + 1, value, sizeof value);
        return value;
    };
    // An attribute that is absent leaves the book's present value in place.
    if (*read(1)) book->setBkTitle(value);
    if (*read(3)) book->setTitleTag(value);
    if (*read(5)) book->setChapTag(value);
    if (*read(7)) book->setIndexTag(value);
    if (*read(9)) book->setGlossTag(value);
    if (*read(11)) book->setGranTag(value);
    if (*read(13)) book->setBkType(value);
    // Called even with an empty value, unlike the others, and after the type, which can force the
    // HTML group.
    book->setBkGroup(read(15));
    if (*read(17)) book->setVersion(value);
    if (*read(19)) {
        OkStr v(value);
        v.raise();
        // Any value other than 1 or TRUE, in any case, makes the book visible.
        book->setBHidden(v == "1" || v == "TRUE");
    }
    if (*read(21)) book->setBSrchRes(static_cast<unsigned char>(std::atoi(value)));
    if (*read(23)) {
        // Scopes: "names:label:level" items separated by ";".
        OkStr scopes(value);
        OkStr names, labels, levels;
        unsigned posn = scopes.skip(0, ';');
        while (posn < scopes.slength - 1) {
            OkStr scope = scopes.token(posn, ';');
            unsigned p = 0;
            OkStr n = p < scope.slength - 1 ? scope.token(p, ':') : OkStr();
            OkStr l = p < scope.slength - 1 ? scope.token(p, ':') : OkStr();
            OkStr v = p < scope.slength - 1 ? scope.token(p, ':') : OkStr();
            // A scope needs both a name and a label; a missing level becomes "0". Each accepted
            // scope adds one item to all three lists, which keeps their positions aligned.
            // "A:First;B:Second:2" gives "A;B;", "First;Second;" and "0;2;".
            if (n.slength <= 1 || l.slength <= 1) continue;
            if (v.slength <= 1) v = "0";
            names = names | n | ";";
            labels = labels | l | ";";
            levels = levels | v | ";";
        }
        book->setSrchTags(names, labels, levels);
        if (library->searchEnabled) library->computeCommonTags(names, labels, levels);
    }
}

int OkBookShelf::bkExists(const char* bookName) {
    // Returns a position, and 0 is a valid one, so callers compare with >= 0.
    if (bookName == nullptr) return -1;
    for (unsigned i = 0; i < bookList.length(); ++i)
        if (bookList[i]->name == bookName) return static_cast<int>(i);
    return -1;
}

OkBook* OkBookShelf::books(int index) {
    if (index < 0 || static_cast<unsigned>(index) >= bookList.length()) return nullptr;
    return bookList[static_cast<unsigned>(index)];
}

int OkBookShelf::booksLen(unsigned char all) {
    if (all) return static_cast<int>(bookList.length());
    int n = 0;
    for (unsigned i = 0; i < bookList.length(); ++i)
        if (!bookList[i]->hidden) ++n;
    return n;
}

// Every book is searched, hidden ones included.
OkBook* OkBookShelf::findBkByKey(const char* bookKey) {
    if (bookKey == nullptr) return nullptr;
    for (unsigned i = 0; i < bookList.length(); ++i)
        if (bookList[i]->key == bookKey) return bookList[i];
    return nullptr;
}

bool OkBookShelf::addNew(OkBook* book, int position) {
    if (book == nullptr) return false;
    // Any position outside the list, negative ones included, appends the book.
    if (position >= 0 && static_cast<unsigned>(position) < bookList.length())
        bookList.insert(&book, static_cast<unsigned>(position));
    else
        bookList.append(&book);
    return true;
}

bool OkBookShelf::mvBk(OkBook* book, int position) {
    if (book == nullptr) return false;
    int k = -1;
    for (unsigned i = 0; i < bookList.length(); ++i)
        if (bookList[i] == book) k = static_cast<int>(i);
    if (k < 0) return false;
    // Only the pointer leaves the list; the book itself lives on and is put back below.
    bookList.remove(static_cast<unsigned>(k), 1);
    // The position refers to the list before the removal. Moving A in A B C D to 3 leaves B C D,
    // so 3 becomes 2 and the result is B C A D, with A before D as asked. A move towards the front
    // needs no correction.
    if (k < position) --position;
    return addNew(book, position);
}

void OkBookShelf::removeBk(OkBook* book) {
    for (unsigned i = 0; i < bookList.length(); ++i)
        if (bookList[i] == book) {
            // The book is not deleted, so whoever removes it has to keep track of it.
            bookList.remove(i, 1);
            return;
        }
}

void OkBookShelf::close() {
    // The books stay in the list and can be opened again.
    for (unsigned i = 0; i < bookList.length(); ++i) bookList[i]->close();
}

// Only at exit: the books go with the list.
void OkBookShelf::reallyClose() {
    // Closing comes first because deleting a book does not release its engine handles.
    close();
    for (unsigned i = 0; i < bookList.length(); ++i) delete bookList[i];
    // Emptying the list keeps the destructor from deleting the same books again.
    bookList.remove(0, bookList.length());
}

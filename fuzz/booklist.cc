// Fuzz target: a bookshelf's book list ("booklist.txt"), read as the
// catalog reads its bookshelves.  Every book has a name of at most 255
// characters found in the list, no name twice, its key below the shelf,
// a title of at most 255 characters, and a known type and group; the
// shelf's counts agree with its books.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalog/catalog.h"
#include "fuzz/fuzz_files.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string shelfPath = fuzz::scratch() + "/Shelf";
    mkdir(shelfPath.c_str(), 0755);
    mkdir((shelfPath + "/books").c_str(), 0755);
    fuzz::put("Shelf/booklist.txt", data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    OkLibrary library;
    library.init(nullptr, fuzz::scratch().c_str(), shelfPath.c_str(), 0);
    for (int s = 0; s < library.bookShelfsLen(); ++s) {
        OkBookShelf* shelf = library.bookShelfs(s);
        require(shelf != nullptr);
        const int all = shelf->booksLen(1);
        require(all == static_cast<int>(shelf->bookList.length()) && shelf->booksLen(0) <= all);
        for (int i = 0; i < all; ++i) {
            OkBook* b = shelf->books(i);
            require(b != nullptr && b->bookshelf == shelf);
            const size_t n = b->name.slength - 1;
            require(n > 0 && n <= 255 && text.find(b->name.data) != std::string::npos);
            require(shelf->bkExists(b->name.data) == i);
            require(b->key == (shelf->path | "/books/" | b->name));
            require(b->title.slength - 1 <= 255);
            require(b->type == 0 || b->type == 1 || b->type == 2 || b->type == 4 || b->type == 6);
            require(b->group >= 0 && b->group <= 4);
        }
    }
    return 0;
}

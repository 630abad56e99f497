// Texts of the builder's numbered messages.
#include "indexer/quarnel/messages.h"

namespace {

// Turns message numbers and arguments into the text to print. quarnelMessage searches the table of
// its group and quarnelProgress the table of engine progress; both hand the text they find to
// fill, which puts in the arguments. The tables are searched from the top, so their order is free,
// but within one table a second entry with the same number would never be reached. An unknown
// number gives a makeshift text in the first function and an empty string in the second.
struct Text {
    int number;
    const char *text;
};

const Text kQuarnel[] = {
    {0, "The utility library does not offer the interface version this program needs."},
    {1, "The parser library does not offer the interface version this program needs."},
    {3, "Book %s: its document class cannot be indexed; the book is skipped."},
    {4, "Indexing book %s..."},
    {5, "Building the indexes of the collection %s"},
    {6, "Book %s is indexed."},
    {7, "Indexing starts."},
    {8, "Elapsed time: %s"},
    {10, "Collection file: %s"},
    {11, "The collection file %s cannot be opened."},
    {12, "Elements indexed in book %s:"},
    {14, "    %s under %s"},
    {15, "The collection's own collection file is used."},
    {16, "The collection has no collection file: every book is indexed."},
    {17, "------------------------------------------------------------"},
    {18, "quarnel has finished."},
    {20, "Line %s: a GROUP has no name; it is ignored."},
    {21, "Line %s: GROUP %s is defined a second time; the second one is ignored."},
    {22, "Line %s: a BOOK has no name; it is ignored."},
    {23, "Line %s: BOOK %s is listed a second time; the second one is ignored."},
    {24, "Line %s: unknown element %s is ignored."},
    {25, "Line %s: INDEX outside a BOOK or GROUP is ignored."},
    {26, "Book %s names the group %s, which the collection file does not define."},
    {28, "Book %s indexes %s itself; its group's entry is not used."},
    {29, "Line %s: INDEX %s is given twice in BOOK %s."},
    {30, "Line %s: INDEX %s is given twice in GROUP %s."},
    {31, "OMIT is allowed only inside a BOOK; it is ignored."},
    {32, "OMIT %s in book %s: the group %s does not index it."},
    {33, "OMIT %s in book %s: the book indexes it itself; the OMIT is dropped."},
    {34, "Line %s: BOOK %s omits %s twice."},
    {35, "Line %s: INDEX without a tag is ignored."},
    {38, "Indexing book %s failed: %s."},
    {40, "Out of memory while building the %s."},
    {41, "The index directory cannot be made."},
    {42, "No collection directory is given%s: use -col or the COLLECTION setting."},
    {44, "The collection directory %s is not a directory."},
    {45, "The collection %s has no books directory."},
    {46, "Usage: %s -col <collection directory> [-file <collection file>] [-verbose] [-final] [-nocomp]\n"
         "       (%s -bkdb <collection directory> ... is the same)"},
    {48, "  -file, -config <path>  read the books and elements to index from this collection file"},
    {49, "  -verbose, -v           list the elements indexed in each book"},
    {52, "The collection file %s cannot be rewritten; it is left as it was."},
    {53, "The collection file %s is rewritten, but its directory could not be synced to the disk."},
    {51, "  -final                 leave the books that failed out of the rewritten collection file"},
    {50, "  -nocomp                leave the word indexes uncompressed\n"
         "The collection's own collection.cfg is rewritten whatever -file names, and\n"
         "the exit status is 1 after every run, successful or not."},
};

// A table of its own, since its numbers overlap those above: 0 means something else in each.
const Text kColindex[] = {
    {0, "No element %s was found in the book."},
};

// Each text has one "%s", even where it names two values, because the engine hands over its
// arguments as one string.
const Text kProgress[] = {
    {382, "Words flushed (flush, element): %s"},
    {383, "Last words flushed (flush, element): %s"},
    {384, "Word files merged: %s"},
    {385, "Vocabulary written: %s"},
    {386, "Merging: %s"},
    {387, "Merging: %s"},
    {388, "Merging (percent, word): %s"},
    {389, "Merging the word files of %s"},
};

// Puts the arguments in place of the "%s" of text, in order; the
// arguments are never read as formats.
std::string fill(const char *text, const std::vector<std::string> &args)
{
    // With "Book %s names the group %s" and the arguments b and none, the result is "Book b names
    // the group none". A "%s" without an argument left disappears, and arguments beyond the last
    // "%s" are not used.
    std::string out;
    size_t next = 0;
    for (const char *p = text; *p; p++) {
        // Looking at p[1] is allowed on the last character too, as it is then the closing zero. A
        // "%" before anything other than "s" is copied as it is.
        if (p[0] == '%' && p[1] == 's') {
            if (next < args.size())
                out += args[next++];
            // Steps over the "s"; the loop itself steps over the "%".
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

std::string quarnelMessage(int number, const std::vector<std::string> &args, bool colindex)
{
    if (colindex) {
        for (const Text &t : kColindex)
            if (t.number == number)
                return fill(t.text, args);
    } else {
        for (const Text &t : kQuarnel)
            if (t.number == number)
                return fill(t.text, args);
    }
    // Reached when the table has no such number. Number 99 with the argument x gives "quarnel
    // message 99 x", so nothing reported is lost.
    std::string out = std::string(colindex ? "colindex" : "quarnel") + " message " +
                      std::to_string(number);
    for (const std::string &a : args)
        out += " " + a;
    return out;
}

std::string quarnelProgress(int number, const std::string &args)
{
    for (const Text &t : kProgress)
        if (t.number == number)
            return fill(t.text, {args});
    // engineMessage in quarnel.cc relies on the empty string to tell an engine error from
    // progress.
    return "";
}

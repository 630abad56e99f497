// Writes the seeds of the element-tree target into the directory given:
// small compiled books made by the tree writer, in the target's input form
// (two bytes of data-file length, the element directory, the data file).
//   make_elementtree_seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "fuzz/small_book.h"
#include "indexer/etree/etree_writer.h"

namespace {

// A path that cannot be opened gives an empty string, not an error, so callers must learn of
// failure in another way.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Has the tree writer make the book as two scratch files in dir, then joins them into one seed
// called name. False when the writer fails, the data file is too long or the seed cannot be
// written.
bool seed(const std::string &dir, const char *name, const char *source, int generation = 4)
{
    std::unique_ptr<bkl::Book> book = fuzz::readBook(source);
    std::string edir = dir + "/.seed.edr", data = dir + "/.seed.dat";
    etwriter::Options o;
    o.name = name;
    o.generation = generation;
    bool ok = etwriter::write(*book, edir, data, o);
    // Both files are read and removed before ok is tested, so a failed write leaves no scratch
    // files behind either.
    std::string e = slurp(edir), d = slurp(data);
    unlink(edir.c_str());
    unlink(data.c_str());
    // The length field has two bytes, so 65535 is the longest data file it can hold. The directory
    // needs no length: it is what lies between.
    if (!ok || d.size() > 0xffff) {
        fprintf(stderr, "make_elementtree_seeds: %s does not fit\n", name);
        return false;
    }
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    // High byte first: a data file of 300 bytes is written as 1, then 44.
    out.put((char)(d.size() >> 8)).put((char)(d.size() & 0xff));
    out << e << d;
    return (bool)out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_elementtree_seeds DIRECTORY\n");
        return 2;
    }
    std::string dir = argv[1];
    // More than one page of entries: 128 per page.
    std::string wide = "<BOOK>";
    for (int i = 0; i < 150; i++)
        wide += "<P n=" + std::to_string(i) + ">w" + std::to_string(i) + "</P>";
    wide += "</BOOK>";
    std::string deep = "<BOOK>";
    // Each DIV opens inside the one before, after its text, and all 40 are closed together below.
    for (int i = 0; i < 40; i++)
        deep += "<DIV level=" + std::to_string(i) + ">t";
    for (int i = 0; i < 40; i++)
        deep += "</DIV>";
    deep += "</BOOK>";
    bool ok = seed(dir, "writer-attributes",
                   "<!DOCTYPE manual><MANUAL id=m lang='en' doctype=Manual>"
                   "<TITLE id=t>Help &amp; more</TITLE>"
                   "<SECT id=s1 label=\"One\"><PARA id=p1 role=intro>alpha beta</PARA>"
                   "<PARA>gamma<EM>delta</EM> epsilon</PARA></SECT>"
                   "<SECT id=s2><FIG file=a.rgb width=10 height=20/></SECT></MANUAL>");
    // The call stands before ok, so an earlier failure does not keep the later seeds from being
    // written.
    ok = seed(dir, "writer-nesting", deep.c_str()) && ok;
    ok = seed(dir, "writer-two-pages", wide.c_str()) && ok;
    ok = seed(dir, "writer-older-generation",
              "<BOOK><TITLE>Old</TITLE><PARA>words of an older book</PARA></BOOK>", 2) && ok;
    ok = seed(dir, "writer-text-only", "<BOOK>just text</BOOK>") && ok;
    return ok ? 0 : 1;
}

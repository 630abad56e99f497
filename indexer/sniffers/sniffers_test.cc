// Book sniffers over small book directories, through the engine's sniffer
// with the three callbacks registered as the driver does.
#include "indexer/sniffers/sniffers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets a new temporary directory and a new sniffer, so books made by one are not seen by
// another. OnxEliminateWarnings is shared by the tests and is therefore set to 0 both before and
// after each.
class Sniffers : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sniffers_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        books_ = tmpl;
        sniffer_ = newSniffer();
        ASSERT_EQ(IRSregisterSniffers(sniffer_), 0);
        OnxEliminateWarnings = 0;
    }
    void TearDown() override
    {
        releaseSniffer(sniffer_);
        OSrmdir(books_.c_str(), 1);
        OnxEliminateWarnings = 0;
    }

    std::string path(const std::string &rel) const { return books_ + "/" + rel; }
    // mkdir makes one level, so a parent directory must be made before its children, as compiled
    // does.
    void dir(const std::string &rel) const { mkdir(path(rel).c_str(), 0700); }
    void file(const std::string &rel, const std::string &bytes) const
    {
        // The temporary stream is closed at the end of the statement, so the bytes are written out
        // before anything sniffs the book.
        std::ofstream(path(rel), std::ios::binary) << bytes;
    }
    // A compiled book's element directory whose byte 33 is `generation`.
    void compiled(const std::string &book, int generation, size_t size = 624) const
    {
        dir(book);
        dir(book + "/onx");
        std::string head(size, '\0');
        // The size stays as given, since 12 bytes replace 12. The sniffer judges byte 33 alone,
        // not this text.
        head.replace(0, 12, "ELEMENT TREE");
        if (size > 33)
            head[33] = (char)generation;
        file(book + "/onx/" + book + ".edr", head);
    }
    // The sniffer's answer for the book: document type and sniffer name,
    // or "none".
    std::string sniff(const std::string &rel) const
    {
        EonspLocator *l = newEonspLocator(path(rel).c_str());
        const ADI *adi = SnifferGetFirstMatching(sniffer_, l);
        std::string out = adi ? std::string(inqADItype(adi)) + " " + inqADIsniffer(adi) : "none";
        releaseLocator(l);
        return out;
    }

    std::string books_;
    Sniffer *sniffer_ = nullptr;
};

// Some rows show which callback wins: "both" has a compiled form and a source and must come out as
// the compiled one, while "short" lacks byte 33 and falls to its source.
TEST_F(Sniffers, BookFormatsInOrderOfTheCallbacks)
{
    compiled("new", 4);
    compiled("old", 2);
    compiled("odd", 3);
    compiled("both", 4);
    file("both/both.sgm", "<BOOK></BOOK>");
    compiled("short", 4, 33);  // 33 bytes: no generation byte
    file("short/short.sgm", "<BOOK></BOOK>");
    dir("src");
    file("src/src.sgm", "<BOOK></BOOK>");
    dir("long");
    file("long/long.sgml", "<BOOK></BOOK>");
    dir("empty");
    file("empty/empty.sgm", "");
    file("empty/empty.sgml", "<BOOK></BOOK>");  // only tried when .sgm is missing
    dir("wrong");
    file("wrong/other.sgm", "<BOOK></BOOK>");
    // The two sides of the length limit; the directories are otherwise built alike, so the length
    // makes the difference.
    std::string leaf117(117, 'a'), leaf118(118, 'b');
    dir(leaf117);
    file(leaf117 + "/" + leaf117 + ".sgm", "x");
    dir(leaf118);
    file(leaf118 + "/" + leaf118 + ".sgm", "x");
    file("page.html", "<html>");
    file("a.htm", "<html>");
    file("PAGE.HTML", "<html>");
    file(".htm", "<html>");
    file("list.cat", "");
    file("page.html.bak", "");
    dir("dir.sgml");

    struct Case {
        std::string book, want;
    } cases[] = {
        {"new", "Zur3xDocument Zur2x3xDocuments"},
        {"old", "Zur2xDocument Zur2x3xDocuments"},
        {"odd", "none"},
        {"both", "Zur3xDocument Zur2x3xDocuments"},
        {"short", "ZurRamDocument ZurRamDocuments"},
        {"src", "ZurRamDocument ZurRamDocuments"},
        {"long", "ZurRamDocument ZurRamDocuments"},
        {"empty", "none"},
        {"wrong", "none"},
        {leaf117, "ZurRamDocument ZurRamDocuments"},
        {leaf118, "none"},
        {"page.html", "ZurNetDocument ZurNetDocuments"},
        {"a.htm", "ZurNetDocument ZurNetDocuments"},
        {"PAGE.HTML", "none"},  // the extension's case matters
        {".htm", "none"},       // too short a leaf
        {"list.cat", "ZurNetDocument ZurNetDocuments"},
        {"page.html.bak", "none"},
        {"dir.sgml", "none"},  // a directory is no single file
        {"missing", "none"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sniff(c.book), c.want) << c.book;
}

// Each virtual book holds nothing but a descriptor, so a match can only come through the real book
// it names.
TEST_F(Sniffers, VirtualBooksAreSniffedThroughTheirDescriptor)
{
    compiled("real2", 2);
    compiled("real4", 4);
    // Puts the byte order mark first and a zero byte after each ASCII byte, so '<' becomes 3C 00.
    // The zero is added as a char, because a C string literal would end at it.
    auto utf16le = [](const std::string &ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii)
            out += std::string(1, c) + '\0';
        return out;
    };
    // In v2 the commented-out tag is passed over and the first live one wins over real2, whatever
    // its case; in v3 a SUBDOC with no name and one with an empty name are skipped until real4.
    struct Case {
        const char *book;
        std::string descriptor;
        const char *want;
    } cases[] = {
        {"v1", "<VDD><SUBDOC name=\"real2\"></SUBDOC></VDD>", "Zur2xDocument"},
        {"v2", "<!-- <SUBDOC name=real4> --><subdoc NAME='real4'/><SUBDOC name=real2>",
         "Zur3xDocument"},
        {"v3", "<SUBDOC><SUBDOC name=\"\"><SUBDOC file=x name=real4>", "Zur3xDocument"},
        {"v4", "<SUBDOCS name=real4>", "none"},
        {"v5", "<SUBDOC name=missing>", "none"},
        {"v6", "<SUBDOC name=\"../books/real4\">", "none"},  // only a book beside it
        {"v7", "<SUBDOC name=\"..\">", "none"},
        {"v8", "<SUBDOC name=\"real4", "none"},  // not closed
        {"v9", "", "none"},
        {"v10", utf16le("<VDD><SUBDOC name=real4></VDD>"), "Zur3xDocument"},
    };
    for (const Case &c : cases) {
        dir(c.book);
        file(std::string(c.book) + "/" + c.book + ".vdd", c.descriptor);
        std::string got = sniff(c.book);
        // Keeps the document type only. "none" has no space, so find gives npos and substr returns
        // the whole text.
        EXPECT_EQ(got.substr(0, got.find(' ')), c.want) << c.book;
    }
}

TEST_F(Sniffers, HelpersBuildTheirPathsFromTheLeaf)
{
    compiled("b", 4);
    file("b/b.vdd", "<SUBDOC name=b>");
    struct Case {
        std::string locator;
        const char *suffix;
        bool onx;
        std::string want;
    } cases[] = {
        {path("b"), ".edr", true, path("b/onx/b.edr")},   // a container
        {path("b/"), ".vdd", false, path("b/b.vdd")},
        {path("b"), ".sgm", false, ""},                    // not there
    };
    for (const Case &c : cases) {
        EonspLocator *l = newEonspLocator(c.locator.c_str());
        EonspLocator *out = nullptr;
        EXPECT_EQ(_IRSgetInternalFile(&out, l, c.suffix, c.onx), 0) << c.suffix;
        EXPECT_EQ(out ? EonspLocatorPath(out) : "", c.want) << c.suffix;
        releaseLocator(out);
        releaseLocator(l);
    }

    // This path is not created; the leaf of 118 bytes is refused before a file is looked up.
    std::string longLeaf = path(std::string(118, 'x'));
    EonspLocator *l = newEonspLocator(longLeaf.c_str());
    EonspLocator *out = nullptr;
    EXPECT_EQ(_IRSgetInternalFile(&out, l, ".sgm", false), (int32_t)0x80004005);
    // With the flag set the same refusal is reported as success, so only the null locator shows
    // it.
    OnxEliminateWarnings = 1;
    EXPECT_EQ(_IRSgetInternalFile(&out, l, ".sgm", false), 0);
    EXPECT_EQ(out, nullptr);
    releaseLocator(l);

    // A descriptor that does not open.
    OnxEliminateWarnings = 0;
    l = newEonspLocator(path("none.vdd").c_str());
    // Starts filled, to show that a failed open empties the name rather than leaving it.
    std::string name = "stale";
    EXPECT_EQ(_IRSgetBookNameFromVDDFile(l, &name), (int32_t)0x80004005);
    EXPECT_EQ(name, "");
    releaseLocator(l);
}

// Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain blocking
// open would hang the test. The element directory, the descriptor and the source of book f are
// each a FIFO, so each step of the sniffing meets one.
TEST_F(Sniffers, FifosAndLinksNeitherHangNorMatch)
{
    dir("f");
    dir("f/onx");
    ASSERT_EQ(mkfifo(path("f/onx/f.edr").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("f/f.vdd").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("f/f.sgm").c_str(), 0600), 0);
    EXPECT_EQ(sniff("f"), "none");
    file("g.sgml", "<BOOK></BOOK>");
    dir("l");
    // The target path is absolute, so it resolves from inside l; the leaf rule applies to the
    // link's own name, l.sgm.
    ASSERT_EQ(symlink(path("g.sgml").c_str(), path("l/l.sgm").c_str()), 0);
    // A link to a plain file is read like the file.
    EXPECT_EQ(sniff("l"), "ZurRamDocument ZurRamDocuments");
}

TEST_F(Sniffers, TheSampleLibrarysBooksAreSourceBooks)
{
    for (const char *book : {"KestrinGuide", "BrindleHelp", "glossary"}) {
        std::string p = std::string(SAMPLE_BOOKS) + "/" + book;
        EonspLocator *l = newEonspLocator(p.c_str());
        const ADI *adi = SnifferGetFirstMatching(sniffer_, l);
        // Compares the characters of the two C strings; EXPECT_EQ would compare their addresses.
        EXPECT_STREQ(adi ? inqADItype(adi) : "none", "ZurRamDocument") << book;
        releaseLocator(l);
    }
}

}  // namespace

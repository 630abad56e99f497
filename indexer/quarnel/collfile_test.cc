// Collection files: the messages of small files, element lists, and the
// rewrite with failed books.
#include "indexer/quarnel/collfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "indexer/quarnel/collfile_testing.h"
#include "okds/okfile.h"
#include "platform/enginelib/enginelib.h"
#include "platform/enginelib/sync_testing.h"

namespace {

// Runs the collection file reader and its rewrite from the outside and compares what comes back
// with exact expected text. The plain tests read from memory: a Log collects the reader's
// messages, and listText flattens the element list merged for a book. The Rewrite tests work on a
// real collection.cfg in a temporary directory, because the encoding, the temporary file and the
// order of syncs show only there. Expected messages are written as severity/number and arguments,
// so "0/23 3 a;" is message 23 of severity 0 with the arguments 3 and a. The last test compares
// two readings through booksAsText, since a rewrite may change the layout but not the meaning.
struct Log {
    std::vector<std::string> lines;
    CollReporter reporter()
    {
        // The lambda keeps a pointer to this Log, so the Log must outlive every reading that uses
        // the reporter.
        return [this](int severity, int number, const std::vector<std::string> &args) {
            // A negative number asks for an empty line and carries no message, so it is not
            // recorded and the expected strings hold numbered messages only.
            if (number < 0)
                return 0;
            std::string l = std::to_string(severity) + "/" + std::to_string(number);
            for (const auto &a : args)
                l += " " + a;
            lines.push_back(l);
            return 0;
        };
    }
    std::string joined() const
    {
        // Each line is closed by ";", so no messages at all give "" and a case without messages
        // can be compared like the others.
        std::string out;
        for (const auto &l : lines)
            out += l + ";";
        return out;
    }
};

std::string listText(const ElementList &list)
{
    // An element without an "under" value is written bare: H1 under head and then P give "H1=head
    // P ". The blank after the last entry is part of the expected strings.
    std::string out;
    for (const auto &e : list)
        out += e.first + (e.second.empty() ? "" : "=" + e.second) + " ";
    return out;
}

TEST(CollectionFile, MessagesOfSmallFiles)
{
    // Where a message has a line number it comes first, counted from 1 at the tag: the second BOOK
    // a after two line breaks gives "0/23 3 a". Message 31 has no arguments. A stray INDEX is
    // reported once for the whole text, a stray OMIT each time. The INDEX inside a nameless GROUP
    // counts as a stray one, hence 25 after 20. A tag that the text cuts off gives no message.
    const struct {
        const char *what, *text, *messages;
    } kCases[] = {
        {"clean", "<COLLECTION><BOOK name=a><INDEX tag=P></BOOK></COLLECTION>", ""},
        {"group without name", "<GROUP>\n<INDEX tag=P></GROUP>", "0/20 1;0/25 2;"},
        {"group twice", "<GROUP name=g></GROUP>\n<GROUP name=g>", "0/21 2 g;"},
        {"book without name", "<BOOK name=\"\">", "0/22 1;"},
        {"book twice", "<BOOK name=a>\n\n<BOOK name=a>", "0/23 3 a;"},
        {"unknown element", "<COLLECTION>\n<SHELF>", "0/24 2 SHELF;"},
        {"index outside, once", "<INDEX tag=A>\n<INDEX tag=B><BOOK name=a><INDEX tag=C>"
                                "</BOOK><INDEX tag=D>",
         "0/25 1;"},
        {"index twice in book", "<BOOK name=a><INDEX tag=P>\n<INDEX tag=P under=x>",
         "0/29 2 P a;"},
        {"index twice in group", "<GROUP name=g><INDEX tag=P><INDEX tag=P>", "0/30 1 P g;"},
        {"omit outside book", "<OMIT tag=P><GROUP name=g><OMIT tag=Q>", "0/31;0/31;"},
        {"omit twice", "<BOOK name=a><OMIT tag=P>\n<OMIT tag=P>", "0/34 2 a P;"},
        {"index without tag", "<BOOK name=a><INDEX under=x>", "0/35 1;"},
        {"percent in names stays text", "<BOOK name=%s%n><BOOK name='%s%n'>", "0/23 1 %s%n;"},
        {"quoted >, comments and unbalanced tags",
         "<!-- <BOOK> --><BOOK name=\"a>b\"></GROUP></BOOK></BOOK><INDEX tag=\"x", ""},
    };
    for (const auto &c : kCases) {
        // A new object and a new log for each case keep the names and the once-only message of one
        // text from counting in the next.
        CollectionFile cf;
        Log log;
        // Mistakes in the content are reported but do not fail the reading: the result is 0 for
        // every text here.
        EXPECT_EQ(cf.readText(c.text, log.reporter()), 0) << c.what;
        EXPECT_EQ(log.joined(), c.messages) << c.what;
    }
}

TEST(CollectionFile, ElementListsMergeGroupsAndOmits)
{
    CollectionFile cf;
    Log log;
    // Book a shows every way of merging: group g brings H1, P and EM, while the book has its own P
    // and omits EM, P and LI. Book b names a group that does not exist, and book c has no entries
    // at all. The mixed case of Book, Name and Index checks that element and attribute names are
    // matched without regard to case.
    ASSERT_EQ(cf.readText("<COLLECTION>\n"
                          "<GROUP name=g><INDEX tag=H1 under=head><INDEX tag=P><INDEX tag=EM>"
                          "</GROUP>\n"
                          "<BOOK name=a group=g><INDEX tag=P under=para><OMIT tag=EM>"
                          "<OMIT tag=P><OMIT tag=LI></BOOK>\n"
                          "<BOOK name=b group=none><INDEX tag=X></BOOK>\n"
                          "<Book Name=#ALL><Index Tag=TITLE></Book>\n"
                          "<BOOK name=c></BOOK></COLLECTION>",
                          log.reporter()),
              0);
    // The name #ALL sets the flag and is stored in lower case; quarnel.cc asks for the entry by
    // the key "#all".
    EXPECT_TRUE(cf.allBooks);
    EXPECT_TRUE(cf.books.count("#all"));
    // H1 comes from the group. P is the book's own, so it is under para, and the OMIT of P has no
    // effect. EM is taken out by its OMIT.
    EXPECT_EQ(listText(cf.elementListForBook("a", true, log.reporter())), "H1=head P=para ");
    // Message 33 is the dropped OMIT of P, 28 the group's P giving way to the book's, and 32 the
    // OMIT of LI, which the group does not have. Messages 12 and 14 are the verbose listing of the
    // result and come last.
    EXPECT_EQ(log.joined(), "0/33 P a;0/28 a P;0/32 LI a g;0/12 a;0/14 H1 head;0/14 P para;");
    log.lines.clear();
    // An undefined group empties the whole list, even though the book has an INDEX of its own. In
    // quarnel.cc an empty list means that the book is added without an element list.
    EXPECT_TRUE(cf.elementListForBook("b", false, log.reporter()).empty());
    EXPECT_EQ(log.joined(), "0/26 b none;");
    EXPECT_EQ(listText(cf.elementListForBook("#all", false, nullptr)), "TITLE ");
    // A book without entries and a name that is not in the file both give an empty list, so a
    // caller that must tell them apart has to look in books first. The reporter may be null.
    EXPECT_TRUE(cf.elementListForBook("c", false, nullptr).empty());
    EXPECT_TRUE(cf.elementListForBook("missing", false, nullptr).empty());
}

class Rewrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        // The name is then copied to dir_, because the array ends with this method.
        char tmpl[] = "/tmp/collfile_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { OSrmdir(dir_.c_str(), 1); }
    // Writes text as the collection file, rewrites it and returns the bytes that now stand under
    // the name. It expects the result 0, so a test of a failing rewrite has to call
    // rewriteCollectionFile itself.
    std::string rewrite(const std::string &text, bool final, std::set<std::string> failed)
    {
        // The stream is a temporary that is closed at the end of this statement, so the whole text
        // is in the file before the rewrite opens it.
        std::ofstream(dir_ + "/collection.cfg") << text;
        EXPECT_EQ(rewriteCollectionFile(final, failed, dir_), 0);
        std::string out;
        OkReadFile((dir_ + "/collection.cfg").c_str(), out);
        return out;
    }
    std::string dir_;
};

TEST_F(Rewrite, KeepsTagsAndDropsFailedBooksWhole)
{
    const std::string text =
        "<COLLECTION sorted=\"yes\">\n  some text\n"
        "<BOOK name=a TYPE=ZurRamDocument  ><INDEX tag=P  ></BOOK>\n"
        "<!-- note -->\n"
        "<BOOK name=bad><INDEX tag=P><OMIT tag=Q></BOOK>\n"
        "<GROUP name=g><INDEX tag=H1></GROUP>\n"
        "</COLLECTION>\n";
    // The plain rewrite keeps the book "bad" although it is in the failed set; only the final one
    // drops it, together with its INDEX and OMIT, and adds validation="off" before the other
    // attributes. Both leave out loose text and comments, put each tag on its own line and cut the
    // blanks before ">", while the spelling of the attributes stays.
    const struct {
        const char *what;
        bool final;
        const char *expected;
    } kCases[] = {
        {"plain", false,
         "<COLLECTION sorted=\"yes\">\n<BOOK name=a TYPE=ZurRamDocument>\n<INDEX tag=P>\n"
         "</BOOK>\n<BOOK name=bad>\n<INDEX tag=P>\n<OMIT tag=Q>\n</BOOK>\n"
         "<GROUP name=g>\n<INDEX tag=H1>\n</GROUP>\n</COLLECTION>\n"},
        {"final", true,
         "<COLLECTION validation=\"off\" sorted=\"yes\">\n<BOOK name=a TYPE=ZurRamDocument>\n"
         "<INDEX tag=P>\n</BOOK>\n<GROUP name=g>\n<INDEX tag=H1>\n</GROUP>\n</COLLECTION>\n"},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(rewrite(text, c.final, {"bad"}), c.expected) << c.what;
    // Without sorted: one plain start tag, or the final one.
    EXPECT_EQ(rewrite("<COLLECTION><BOOK name=a></BOOK></COLLECTION>", false, {}),
              "<COLLECTION>\n<BOOK name=a>\n</BOOK>\n</COLLECTION>\n");
    // When the only book fails, an empty collection is left, not an empty file.
    EXPECT_EQ(rewrite("<COLLECTION><BOOK name=a></BOOK></COLLECTION>", true, {"a"}),
              "<COLLECTION validation=\"off\">\n</COLLECTION>\n");
}

TEST_F(Rewrite, NamesAfterAnEncodingInstructionAreReadInIt)
{
    // Native text is Latin-1 here (the C locale): "caf\xe9" is "café".
    const std::string text =
        "<COLLECTION><BOOK name=caf\xe9><INDEX tag=P></BOOK>\n"
        "<?ONX: ENCODING UTF-8>\n"
        "<BOOK name=\"na\xc3\xafve\" group=caf\xc3\xa9></BOOK>\n"
        "<?ONX: ENCODING NO-SUCH-ENCODING>\n"
        "<BOOK name=r\xc3\xa9sum\xc3\xa9></BOOK></COLLECTION>\n";
    CollectionFile cf;
    // The first name is read as native Latin-1, and those after the first instruction as UTF-8.
    // The unknown encoding changes nothing, so the last name is still read as UTF-8: its bytes c3
    // a9 become the single byte e9.
    ASSERT_EQ(cf.readText(text, nullptr), 0);
    std::vector<std::string> names;
    for (const auto &kv : cf.books)
        names.push_back(kv.first);
    EXPECT_EQ(names, (std::vector<std::string>{"caf\xe9", "na\xefve", "r\xe9sum\xe9"}));
    EXPECT_EQ(cf.books["na\xefve"].group, "caf\xe9");

    // The rewrite keeps the bytes and the instruction (an unknown one is
    // left out), and finds the failed book by its native name.
    EXPECT_EQ(rewrite(text, true, {"na\xefve"}),
              "<COLLECTION validation=\"off\">\n<BOOK name=caf\xe9>\n<INDEX tag=P>\n</BOOK>\n"
              "<?ONX: ENCODING UTF-8>\n<BOOK name=r\xc3\xa9sum\xc3\xa9>\n</BOOK>\n"
              "</COLLECTION>\n");
}

TEST_F(Rewrite, Utf16FilesAreReadAndWrittenBackInUtf16)
{
    // "café" (native Latin-1) in a UTF-16 file, either byte order; the
    // rewrite keeps the encoding and its mark.
    auto utf16 = [](const std::string &latin1, bool bigEndian) {
        // The byte order mark comes first: FE FF for big-endian, FF FE for little-endian.
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        // Latin-1 codes equal the first 256 of Unicode, so each byte becomes one unit whose high
        // byte is zero: e9 is written as 00 e9 or as e9 00. The zero is built with a count,
        // because a string made from the literal "\0" would be empty.
        for (char c : latin1)
            out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        return out;
    };
    // Book x has no end tag. Its OMIT must still belong to it, and the rewrite must not add a
    // </BOOK> that was not there.
    const std::string text =
        "<COLLECTION>\n<?ONX: ENCODING ISO-8859-1>\n<GROUP name=g><INDEX tag=H1></GROUP>\n"
        "<BOOK name=caf\xe9 group=g><INDEX tag=P></BOOK>\n<BOOK name=bad></BOOK>\n"
        "<BOOK name=x><OMIT tag=P></COLLECTION>\n";
    for (bool bigEndian : {true, false}) {
        std::ofstream(dir_ + "/collection.cfg") << utf16(text, bigEndian);
        CollectionFile cf;
        Log log;
        // This goes through read, not readText, since the byte order mark is to be recognised in a
        // file.
        ASSERT_EQ(cf.read(dir_ + "/collection.cfg", log.reporter()), 0);
        EXPECT_EQ(log.joined(), "");
        ASSERT_EQ(cf.books.count("caf\xe9"), 1u) << bigEndian;
        EXPECT_EQ(listText(cf.elementListForBook("caf\xe9", false, nullptr)), "H1 P ");
        EXPECT_EQ(cf.books["x"].omits.count("P"), 1u);
        // The rewritten file is compared as bytes, so it must have the same mark and byte order as
        // the one read, with the failed book gone.
        EXPECT_EQ(rewrite(utf16(text, bigEndian), true, {"bad"}),
                  utf16("<COLLECTION validation=\"off\">\n<?ONX: ENCODING ISO-8859-1>\n"
                        "<GROUP name=g>\n<INDEX tag=H1>\n</GROUP>\n<BOOK name=caf\xe9 group=g>\n"
                        "<INDEX tag=P>\n</BOOK>\n<BOOK name=x>\n<OMIT tag=P>\n</COLLECTION>\n",
                        bigEndian))
            << bigEndian;
    }
    // A UTF-16 file that does not decode does not open.
    std::ofstream(dir_ + "/collection.cfg") << std::string("\xFF\xFE<\x00B", 5);
    CollectionFile cf;
    Log log;
    // The five bytes are the mark and three more, so the last two-byte unit is cut in half. The
    // reading gives 1 and message 11 with severity 3, after which quarnel.cc ends its run.
    EXPECT_EQ(cf.read(dir_ + "/collection.cfg", log.reporter()), 1);
    EXPECT_EQ(log.joined(), "3/11 " + dir_ + "/collection.cfg;");
}

TEST_F(Rewrite, NeverWritesThroughALinkAndNeedsAPlainFile)
{
    // Nothing has been written to the directory yet. The result is 1, not a negative number, and
    // quarnel.cc warns only about negative ones.
    EXPECT_EQ(rewriteCollectionFile(false, {}, dir_), 1) << "no collection file";
    std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    // The link takes the very name that the rewrite uses for its temporary file. Opening that name
    // and following the link would overwrite the victim, whose text is checked below.
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/collection.cfg.tmp").c_str()), 0);
    EXPECT_EQ(rewrite("<COLLECTION></COLLECTION>", false, {}), "<COLLECTION>\n</COLLECTION>\n");
    std::string kept;
    OkReadFile(victim.c_str(), kept);
    EXPECT_EQ(kept, "keep");
    struct stat st;
    // lstat looks at the name itself and not at what a link points to, so a failure here shows
    // that neither the link nor a temporary file is left.
    EXPECT_NE(lstat((dir_ + "/collection.cfg.tmp").c_str(), &st), 0);
}

// The author's file is the only copy of what was written: the new file
// reaches the disk before it takes the name, and the directory after; a
// sync that fails before the rename leaves the old file as it was.
TEST_F(Rewrite, TheNewFileIsSyncedBeforeItTakesTheName)
{
    const std::string text = "<COLLECTION>\n<BOOK name=a><INDEX tag=P></BOOK>\n</COLLECTION>\n";
    const std::string rewritten = "<COLLECTION>\n<BOOK name=a>\n<INDEX tag=P>\n</BOOK>\n</COLLECTION>\n";
    // The result tells how far the rewrite came: -1 means that it stopped before the rename and
    // the old file stands, -2 that the new file has the name but the directory sync failed.
    // quarnel.cc turns these into the warnings 52 and 53.
    const struct {
        const char *failing;  // the sync that fails, if any
        int result;
        std::vector<std::string> calls;
        bool replaced;  // the name holds the rewritten file afterwards
    } kCases[] = {
        {"", 0, {"sync file", "rename", "sync dir"}, true},
        {"sync file", -1, {"sync file"}, false},
        {"sync dir", -2, {"sync file", "rename", "sync dir"}, true},
    };
    for (const auto &c : kCases) {
        // The file is written again for each case, because a case before it may have replaced it.
        std::ofstream(dir_ + "/collection.cfg") << text;
        int result;
        {
            // The recorder lives only for the one call it watches, which is why result is declared
            // outside the block; the recorded calls are compared after it is gone.
            synctest::Recording rec(c.failing);
            result = rewriteCollectionFile(false, {}, dir_);
        }
        EXPECT_EQ(result, c.result) << c.failing;
        EXPECT_EQ(synctest::calls, c.calls) << c.failing;
        std::string now;
        OkReadFile((dir_ + "/collection.cfg").c_str(), now);
        EXPECT_EQ(now, c.replaced ? rewritten : text) << c.failing;
        EXPECT_EQ(OSfile((dir_ + "/collection.cfg.tmp").c_str()), 0) << c.failing << ": no temporary left";
    }
}

}  // namespace

using collfiletest::booksAsText;

// What the next run reads from a rewritten file is what this run read,
// less the books that failed when the rewrite is final: no entry of a
// skipped element may move to another book, and no value may change (an
// empty element's closing "/" is no part of its last value).  Rewriting
// the rewritten file changes nothing.
TEST_F(Rewrite, TheNextRunReadsWhatThisRunRead)
{
    // The texts are chosen to be hard to write back: elements that are skipped but have entries,
    // text that ends inside a tag, and values that hold slashes, quotes or ">". In tag=PARA// the
    // last slash closes the empty tag and the value is "PARA/"; writing that value without care
    // for the slash would give another value on the next reading.
    const struct {
        const char *what;
        const char *text;
    } kCases[] = {
        {"book without a name after a book",
         "<COLLECTION><BOOK name=\"a\"></BOOK><BOOK><INDEX tag=\"PARA\"></BOOK>"
         "<BOOK name=\"b\"></BOOK></COLLECTION>"},
        {"book without a name holding an omit, then a group",
         "<COLLECTION><BOOK name=a><INDEX tag=P></BOOK><BOOK name=\"\"><OMIT tag=P>"
         "<INDEX tag=Q></BOOK><GROUP name=g><INDEX tag=H1></GROUP></COLLECTION>"},
        {"empty book tag without a name",
         "<COLLECTION><BOOK name=a><INDEX tag=P></BOOK><BOOK/><INDEX tag=Q></COLLECTION>"},
        {"the text ends inside a book tag",
         "<COLLECTION><BOOK name=a><INDEX tag=P></BOOK>\n<BOOK name=aedw=\"y>\x01"},
        {"the text ends inside an index tag",
         "<COLLECTION><BOOK name=a><INDEX tag=P></BOOK><BOOK name=b><INDEX tag=\"Q"},
        {"failed books whose entries follow their end or an empty tag",
         "<COLLECTION><BOOK name=a><INDEX tag=P></BOOK><BOOK name=bad></BOOK>"
         "<INDEX tag=R><BOOK name=b></BOOK><BOOK name=bad/><OMIT tag=S></COLLECTION>"},
        {"failed book between two others",
         "<COLLECTION><BOOK name=a><INDEX tag=P></BOOK><BOOK name=bad><INDEX tag=Q>"
         "<OMIT tag=P></BOOK><BOOK name=c group=g></BOOK><GROUP name=g><INDEX tag=H1>"
         "</GROUP></COLLECTION>"},
        {"empty index tag whose value ends in a slash",
         "<COLLECTION><BOOK name=\"a\"><INDEX tag=PARA//><INDEX tag=H1/ under=x// >"
         "</BOOK></COLLECTION>"},
        {"empty book tags whose names end in slashes",
         "<COLLECTION><BOOK name=a//><INDEX tag=P><BOOK name=// ><INDEX tag=Q>"
         "<BOOK name=b///><OMIT tag=R/ /></COLLECTION>"},
        {"empty group tag and a sorted value ending in a slash",
         "<COLLECTION sorted=yes/ id=1><GROUP name=g//><INDEX tag=T></GROUP>"
         "<BOOK name=c group=g/ /></BOOK><BOOK name=bad/></COLLECTION>"},
        {"empty tags without attributes", "<COLLECTION/><BOOK name=a><INDEX/><OMIT/></BOOK>"},
        {"a sorted value holding a quote the tag balances",
         "<COLLECTION sorted=a\"b c=\"d\" e=f\"><BOOK name=k><INDEX tag=P></BOOK>"
         "<GROUP name=g></GROUP></COLLECTION>"},
        {"a sorted value holding a \">\" within the tag's quotes",
         "<COLLECTION \"a sorted=b<C><BOOK c\"><BOOK name=k><INDEX tag=P></BOOK></COLLECTION>"},
        {"a sorted value whose quote the tag's other quotes close",
         "<COLLECTION x'y sorted=\"abc'><BOOK name=k><INDEX tag=P></BOOK></COLLECTION>"},
    };
    for (const auto &c : kCases) {
        for (bool final : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (final ? " (final)" : " (plain)"));
            CollectionFile before;
            ASSERT_EQ(before.readText(c.text, nullptr), 0);
            std::set<std::string> failed;
            // Only the final rewrite drops books. "bad" is therefore taken out of the expected
            // reading in just that case, and a text without such a book gets an empty failed set.
            if (final && before.books.count("bad")) {
                failed.insert("bad");
                before.books.erase("bad");
            }
            std::string rewritten = rewrite(c.text, final, failed);
            CollectionFile after;
            ASSERT_EQ(after.readText(rewritten, nullptr), 0) << rewritten;
            // This compares books, groups, entries and omits, but not the attributes of
            // COLLECTION. Those are covered by the next check, which compares bytes.
            EXPECT_EQ(booksAsText(after), booksAsText(before)) << rewritten;
            // In the final case the text already has validation="off", so this also shows that the
            // attribute is not added a second time.
            EXPECT_EQ(rewrite(rewritten, final, failed), rewritten) << "rewritten again";
        }
    }
}

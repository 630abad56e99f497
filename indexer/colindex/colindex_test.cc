// Collection indexer: book numbers, books.lst records (read back by the
// independent reader), the freqs and elems vocabularies and refusals.
#include "indexer/colindex/colindex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "indexer/wordindex/wordindex_testing.h"

namespace {

// Runs the indexer over small source books in a temporary collection and compares what it leaves
// on disk with literal text. Each test writes its books with addSource, adds them through one
// ColIndexer and calls finishBuild before it reads anything back, since that call closes the
// stores. The records are then read by a Python program through pyRead, and the word indexes by
// wordindextest::dump. SetUp and TearDown make and remove the collection around each test.
class ColIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/colindex_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        col_ = tmpl;
        mkdir((col_ + "/books").c_str(), 0700);
        // Keeps engine messages out of the test output until TearDown puts the default handler
        // back.
        ERRsetHandler([](void *, void *, int, const char *) {}, nullptr);
    }
    void TearDown() override
    {
        ERRsetHandler(nullptr, nullptr);
        OSrmdir(col_.c_str(), 1);
    }
    // The file carries the name of its directory because openSource looks for just that name with
    // .sgm or .sgml.
    void addSource(const std::string &book, const std::string &text, const char *suffix = ".sgm")
    {
        std::string d = col_ + "/books/" + book;
        mkdir(d.c_str(), 0700);
        std::ofstream(d + "/" + book + suffix) << text;
    }
    std::string pyRead(const std::string &path)
    {
        std::string cmd = std::string("python3 ") + IBASE_READER_PY + " " + path;
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
        return out;
    }
    std::string col_;
};

TEST_F(ColIndexTest, TwoBooksGiveTheirRecordsAndVocabularies)
{
    addSource("a", "<BOOK><TITLE>One</TITLE><PARA>alpha beta</PARA><PARA>gamma</PARA></BOOK>");
    addSource("b", "<BOOK><TITLE>Two</TITLE></BOOK>", ".sgml");
    std::vector<std::string> warnings;
    // Starts as a failure value, so kColOk can only come from the constructor.
    int32_t status = -1;
    std::string index = col_ + "/index";
    ColIndexer ci(&status, index, [&](int, int number, const std::string &arg) {
        warnings.push_back(std::to_string(number) + " " + arg);
        return 0;
    });
    ASSERT_EQ(status, kColOk);
    ElementList paras = {{"PARA", ""}}, missing = {{"LIST", ""}};
    // Book a takes 1 and its two PARA elements 2 and 3, so its record holds 1 and 4 and book b
    // gets 5.
    EXPECT_EQ(ci.addBook(col_, "a", CLSID_ZurRamDocument, COL_BOTH, &paras), kColOk);
    EXPECT_EQ(ci.addBook(col_, "b", CLSID_ZurDocument, COL_VOCAB, nullptr), kColOk);
    EXPECT_EQ(ci.addBook(col_, "a", CLSID_ZurRamDocument, COL_BOTH, &paras), kColUnexpected)
        << "listed already";
    // The name itself is refused here, while none on the next line is a good name whose directory
    // is missing.
    EXPECT_EQ(ci.addBook(col_, "..", CLSID_ZurRamDocument, COL_BOTH, &missing), kColFail);
    EXPECT_EQ(ci.addBook(col_, "none", CLSID_ZurRamDocument, COL_BOTH, &missing), kColFail);
    EXPECT_EQ(ci.addBook(col_, "x", CLSID_Zur2xDocument, COL_BOTH, &missing), kColNotImplemented);
    EXPECT_EQ(ci.finishBuild(), kColOk);
    // Refusals come back as statuses and do not go through the reporter.
    EXPECT_TRUE(warnings.empty());

    EXPECT_EQ(pyRead(index + "/books.lst"),
              "1 6 10 1 a5\n"
              "0 1 0001.0070.0061.0072.0061.0023.0061 data 70617261\n"
              "0 2 0002.0031 data 61\n"
              "0 0 0002.0035 data 62\n"
              "0 2 0003.0061 data 0000000100000004\n"
              "0 1 0003.0062 data 0000000500000006\n"
              "0 2 0004.006c.006f.0063.0061.006c.0065.0050.006c.006d data 43\n");
    EXPECT_EQ(wordindextest::dump(index + "/freqs"),
              "\\x01alpha 1: 1/1\n"
              "\\x01beta 1: 1/1\n"
              "\\x01gamma 1: 1/1\n"
              "\\x01one 1: 1/1\n"
              "\\x01two 1: 5/1\n"
              "\\x03book 2: 1/1 5/1\n"
              "\\x03para 1: 1/2\n"
              "\\x03title 2: 1/1 5/1\n");
    // Each posting shows the element's number and the word's position. Positions start again in
    // each element, so gamma in the second PARA is 3/0. Book b was added for its vocabulary only
    // and has no entry here.
    EXPECT_EQ(wordindextest::dump(index + "/elems"),
              "\\x01alpha 1: 2/0\n"
              "\\x01beta 1: 2/1\n"
              "\\x01gamma 1: 3/0\n"
              "\\x03para 2: 2/1 3/1\n");
}

TEST_F(ColIndexTest, UnderNamesGroupTagsAndMissingTagsWarn)
{
    addSource("c", "<BOOK><H1>Head</H1><H2>sub <EM>marked</EM> text</H2><P>x</P></BOOK>");
    std::vector<std::string> warnings;
    int32_t status = -1;
    std::string index = col_ + "/index";
    ColIndexer ci(&status, index, [&](int severity, int number, const std::string &arg) {
        warnings.push_back(std::to_string(severity) + "/" + std::to_string(number) + " " + arg);
        return 0;
    });
    ASSERT_EQ(status, kColOk);
    // H1 and H2 share one under name, and TABLE is not in the book: it takes no number but gives
    // the one warning.
    ElementList list = {{"H1", "heading"}, {"H2", "heading"}, {"TABLE", ""}, {"P", ""}};
    EXPECT_EQ(ci.addBook(col_, "c", CLSID_ZurRamDocument, COL_ELEMS, &list), kColOk);
    // Book 1, H1 2, H2 3, P 4: the record holds (1, 5).
    EXPECT_EQ(ci.counter(), 6);
    EXPECT_EQ(ci.finishBuild(), kColOk);
    EXPECT_EQ(warnings, std::vector<std::string>{"1/0 TABLE"});
    std::string records = pyRead(index + "/books.lst");
    // "heading#c" -> "h1#h2"; "p#c" -> "p".
    EXPECT_NE(records.find("0001.0068.0065.0061.0064.0069.006e.0067.0023.0063 data 6831236832"),
              std::string::npos) << records;
    EXPECT_NE(records.find("0001.0070.0023.0063 data 70\n"), std::string::npos) << records;
    EXPECT_NE(records.find("0003.0063 data 0000000100000005"), std::string::npos) << records;
    // Words never run across text nodes: "sub", "marked", "text".
    EXPECT_EQ(wordindextest::dump(index + "/elems"),
              "\\x01head 1: 2/0\n"
              "\\x01marked 1: 3/1\n"
              "\\x01sub 1: 3/0\n"
              "\\x01text 1: 3/2\n"
              "\\x01x 1: 4/0\n"
              "\\x03heading 2: 2/1 3/1\n"
              "\\x03p 1: 4/1\n");
}

}  // namespace

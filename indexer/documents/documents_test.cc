// Opening books by document class: a compiled book reads into the same
// book model as its source; virtual books; damaged trees.
#include "indexer/documents/documents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "indexer/etree/etree_writer.h"
#include "okds/okbytes.h"
#include "okds/okfile.h"

namespace {

// Writes small books into a temporary directory, as source, compiled pair or both, opens them with
// ZURPnewDoc and checks the status and the resulting model. The fixture makes the compiled form
// from the parsed source, so dump can turn both models into text that must be equal. This text
// supplies nesting, quoted and bare attributes, an empty PARA and an entity. The damage test
// relies on its element numbers, so a change here shifts the entries which that test patches.
const char kSource[] =
    "<!DOCTYPE manual>\n"
    "<MANUAL lang=en><TITLE id=t1>The Title</TITLE>"
    "<SECTION id=s1 level=\"2\"><PARA>alpha <EM>beta</EM> gamma</PARA><PARA></PARA>"
    "<LIST><ITEM>one</ITEM><ITEM>two &amp; three</ITEM></LIST></SECTION>"
    "<SECTION id=s2><PARA>delta</PARA></SECTION></MANUAL>\n";

class Documents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/documents_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        books_ = tmpl;
    }
    void TearDown() override { OSrmdir(books_.c_str(), 1); }

    std::unique_ptr<bkl::Book> source(const std::string &text)
    {
        auto r = bkl::readSource(text.data(), text.size());
        EXPECT_TRUE(r.book) << r.message;
        return std::move(r.book);
    }
    // A book directory with the source and, unless `text` is empty, the
    // compiled form of `text`.
    std::string book(const std::string &name, const std::string &text, bool withSource = true)
    {
        // The name is both directory and file stem, because ZURPnewDoc derives the file names from
        // the last path component: "m" gives m/m.sgm and m/onx/m.edr.
        std::string d = books_ + "/" + name;
        mkdir(d.c_str(), 0700);
        mkdir((d + "/onx").c_str(), 0700);
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a test opens it.
        if (withSource)
            std::ofstream(d + "/" + name + ".sgm") << text;
        etwriter::Options o;
        o.name = name;
        EXPECT_TRUE(etwriter::write(*source(text), d + "/onx/" + name + ".edr",
                                    d + "/onx/" + name + ".dat", o));
        return d;
    }

    std::string books_;
};

// The book as text: per element its tag, parent, end, left sister,
// attributes and text.
std::string dump(const bkl::Book &b)
{
    std::string out = "doctype " + b.doctype + "\n";
    // The walk starts at 1 because 0 is no element: as parent or left sister it means none.
    for (uint32_t e = 1; e < b.size(); e++) {
        const bkl::Node &n = b.nodes[e];
        out += std::to_string(e) + " " + b.tags[n.tag] + " p" + std::to_string(n.parent) + " e" +
               std::to_string(n.end) + " l" + std::to_string(n.left);
        // The fields first and count depend on the kind of node: a range of units in the book's
        // text for a text, a range of entries in attrs for an element. Narrowing each unit to a
        // char is enough for the ASCII books used here.
        if (b.isText(e)) {
            std::u16string t(b.text, n.first, n.count);
            out += " \"" + std::string(t.begin(), t.end()) + "\"";
        } else {
            for (uint32_t k = 0; k < n.count; k++) {
                const bkl::Attr &a = b.attrs[n.first + k];
                std::u16string v(b.values, a.offset, a.length);
                out += " " + b.attrNames[a.name] + "=" + std::string(v.begin(), v.end());
            }
        }
        out += "\n";
    }
    return out;
}

TEST_F(Documents, ACompiledBookReadsAsItsSource)
{
    // Both forms lie in one directory, so the class alone decides which of them is read.
    std::string d = book("m", kSource);
    std::unique_ptr<bkl::Book> compiled, src;
    ASSERT_EQ(ZURPnewDoc(CLSID_Zur3xDocument, d, kDocOpenOptions, &compiled), kDocOk);
    ASSERT_EQ(ZURPnewDoc(CLSID_ZurRamDocument, d, kDocOpenOptions, &src), kDocOk);
    EXPECT_EQ(dump(*compiled), dump(*src));
    EXPECT_EQ(compiled->doctype, "MANUAL");
    // The same words, so the same vocabulary in the index.
    EXPECT_EQ(compiled->words().vocab, src->words().vocab);
    EXPECT_EQ(compiled->words().occ.size(), src->words().occ.size());
    int32_t tag = compiled->findTag("SECTION");
    ASSERT_GE(tag, 0);
}

TEST_F(Documents, ClassesOpenTheirOwnFilesOrNone)
{
    std::string both = book("both", kSource);
    std::string compiledOnly = book("conly", kSource, false);
    // One directory holds both forms and the other just the compiled pair, which shows that the
    // source class does not fall back to the compiled book.
    struct Case {
        const char *what;
        const GUID *cls;
        std::string path;
        int32_t want;
    } cases[] = {
        {"generic", &CLSID_ZurDocument, both, kDocOk},
        {"ram", &CLSID_ZurRamDocument, both, kDocOk},
        {"3x", &CLSID_Zur3xDocument, both, kDocOk},
        {"3x, trailing slash", &CLSID_Zur3xDocument, both + "/", kDocOk},
        {"2x", &CLSID_Zur2xDocument, both, kDocNotImplemented},
        {"net", &CLSID_ZurNetDocument, both, kDocNotImplemented},
        {"ram without source", &CLSID_ZurRamDocument, compiledOnly, kDocFail},
        {"3x compiled only", &CLSID_Zur3xDocument, compiledOnly, kDocOk},
        {"3x missing", &CLSID_Zur3xDocument, books_ + "/none", kDocFail},
        {"3x of a root", &CLSID_Zur3xDocument, "/", kDocFail},
    };
    for (const Case &c : cases) {
        std::unique_ptr<bkl::Book> b;
        EXPECT_EQ(ZURPnewDoc(*c.cls, c.path, kDocOpenOptions, &b), c.want) << c.what;
        // The caller's pointer must be filled exactly when the status is kDocOk.
        EXPECT_EQ(b != nullptr, c.want == kDocOk) << c.what;
    }
    // A data file that is missing or cut short.
    OSremove((compiledOnly + "/onx/conly.dat").c_str());
    std::unique_ptr<bkl::Book> b;
    EXPECT_EQ(ZURPnewDoc(CLSID_Zur3xDocument, compiledOnly, kDocOpenOptions, &b), kDocFail);
    // The data file opens again but holds one byte, less than the six that the text "one" takes in
    // 16-bit units.
    std::ofstream(compiledOnly + "/onx/conly.dat") << "x";
    EXPECT_EQ(ZURPnewDoc(CLSID_Zur3xDocument, compiledOnly, kDocOpenOptions, &b), kDocFail);
}

TEST_F(Documents, AVirtualBookJoinsItsSubdocumentsUnderOneTop)
{
    book("one", "<PART n=1><TITLE>First</TITLE><PARA>alpha</PARA></PART>", false);
    book("two", "<PART n=2><PARA>beta gamma</PARA></PART>", false);
    std::string v = books_ + "/v";
    // This directory gets a descriptor but no onx subdirectory, which sends the compiled class
    // down the virtual-book path.
    mkdir(v.c_str(), 0700);
    std::ofstream(v + "/v.vdd") << "<VDD><SUBDOC name=one><SUBDOC name=two></VDD>";
    std::unique_ptr<bkl::Book> b;
    ASSERT_EQ(ZURPnewDoc(CLSID_Zur3xDocument, v, kDocOpenOptions, &b), kDocOk);
    // The top takes tag and attributes from the first book. The second PART is element 9 with left
    // sister 4, so the two books are sisters under 1, and the end 12 is one past the last element,
    // 11.
    EXPECT_EQ(dump(*b),
              "doctype BOOK\n"
              "1 PART p0 e12 l0 n=1\n"
              "2 #DOCTYPE p1 e3 l0\n"
              "3 #RESERVED p1 e4 l2\n"
              "4 PART p1 e9 l3 n=1\n"
              "5 TITLE p4 e7 l0\n"
              "6 #CDATA p5 e7 l0 \"First\"\n"
              "7 PARA p4 e9 l5\n"
              "8 #CDATA p7 e9 l0 \"alpha\"\n"
              "9 PART p1 e12 l4 n=2\n"
              "10 PARA p9 e12 l0\n"
              "11 #CDATA p10 e12 l0 \"beta gamma\"\n");

    // The first two descriptors begin with a good name, so one usable book does not make up for a
    // name that leaves the directory or for a missing book. The third names no book.
    for (const char *descriptor : {"<SUBDOC name=one><SUBDOC name=\"../one\">",
                                   "<SUBDOC name=one><SUBDOC name=missing>", "<VDD></VDD>"}) {
        std::ofstream(v + "/v.vdd") << descriptor;
        std::unique_ptr<bkl::Book> none;
        EXPECT_EQ(ZURPnewDoc(CLSID_Zur3xDocument, v, kDocOpenOptions, &none), kDocFail)
            << descriptor;
    }
}

TEST_F(Documents, DamagedTreesAreRefused)
{
    std::string d = book("m", kSource);
    std::string edr = d + "/onx/m.edr";
    std::string good;
    ASSERT_TRUE(OkReadFile(edr.c_str(), good));
    // Slot 0 exists in the directory though no element has that number, so element e lies e whole
    // entries after the header.
    auto entry = [](uint32_t e) { return (size_t)ET_HEADER_SIZE + e * ET_ENTRY_SIZE; };
    // The field is a byte offset within the entry: 18 is the distance back to the parent, 8 the
    // upper half of the flags. Element 9 with distance 4 therefore claims 5 as parent, and with
    // distance 1 it claims 8.
    struct Case {
        const char *what;
        uint32_t element;
        size_t field;
        uint16_t value;
    } cases[] = {
        {"no parent", 5, 18, 0},
        {"a parent whose subtree is closed", 9, 18, 4},  // 5, the TITLE's text
        {"a text as parent", 9, 18, 1},                  // 8, "alpha "
        {"a parent before the top", 12, 18, 0xffff},
        {"an element named as text", 8, 8, 0x0800},      // 8 without its text flag
    };
    for (const Case &c : cases) {
        // Each case patches a fresh copy, so the damages do not add up.
        std::string bad = good;
        okPutBE16(reinterpret_cast<unsigned char *>(&bad[entry(c.element) + c.field]), c.value);
        std::ofstream(edr, std::ios::binary | std::ios::trunc) << bad;
        std::unique_ptr<bkl::Book> b;
        int32_t rc = ZURPnewDoc(CLSID_Zur3xDocument, d, kDocOpenOptions, &b);
        if (rc == kDocOk)  // what it reads must still be a tree
            ADD_FAILURE() << c.what << ":\n" << dump(*b);
    }
}

}  // namespace

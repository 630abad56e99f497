// Element-tree access on compiled books written from the engine's book
// model: navigation against the model, pages, the parent cache, contents,
// buffer calls, virtual books and damaged files.
#include "indexer/etree/etree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "indexer/etree/etree_writer.h"
#include "okds/okbytes.h"

namespace {

// A null pointer becomes "(none)", so a call that finds nothing shows up as a failed comparison
// with readable text instead of a crash.
std::u16string wide(const uint16_t *s)
{
    return s ? std::u16string(reinterpret_cast<const char16_t *>(s), UCSTRlen(s)) : u"(none)";
}

// Widens byte by byte. The unsigned cast keeps bytes above 0x7f from being sign-extended into
// 0xffxx units.
std::u16string W(const char *s)
{
    std::u16string w;
    for (; *s; s++)
        w.push_back((unsigned char)*s);
    return w;
}

// Returns a pointer into the argument's own storage. With a temporary, as in U(u"kind"), it is
// valid only until the end of the full expression, so pass it straight to a call and don't keep
// it.
const uint16_t *U(const std::u16string &s)
{
    return reinterpret_cast<const uint16_t *>(s.c_str());
}

class EtreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
        // literal.
        char tmpl[] = "/tmp/etree_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    // Handles are closed before their files are removed. Closing a virtual book also frees its
    // subdocuments, so those must not be in open_ themselves.
    void TearDown() override
    {
        for (_Et *et : open_)
            ETclose(et);
        OSrmdir(dir_.c_str(), 1);
    }

    // A parse failure is recorded but does not stop the test, so callers must assert the result
    // before using it.
    std::unique_ptr<bkl::Book> book(const std::string &src)
    {
        auto r = bkl::readSource(src.data(), src.size());
        EXPECT_TRUE(r.book) << r.message;
        return std::move(r.book);
    }

    // Writes a book and opens it (kept open until the end of the test
    // unless `keep` is false).
    _Et *compile(const bkl::Book &b, const std::string &name, bool keep = true)
    {
        etwriter::Options o;
        // The name goes into the book as well as into both file names. ETgetName and
        // ETmapToVirtualGivenName rely on it, and two books of one test need different names or
        // the second overwrites the first's files.
        o.name = name;
        std::string e = dir_ + "/" + name + ".edir", d = dir_ + "/" + name + ".data";
        EXPECT_TRUE(etwriter::write(b, e, d, o));
        _Et *et = ETopen(e.c_str(), d.c_str(), dir_.c_str(), nullptr);
        if (keep && et)
            open_.push_back(et);
        return et;
    }

    std::string dir_;
    std::vector<_Et *> open_;
};

TEST_F(EtreeTest, NavigationAndContentsFollowTheBook)
{
    auto b = book("<BOOK><TITLE>One</TITLE><SECT id=\"s1\" kind='x'><PARA>alpha beta</PARA>"
                  "<PARA></PARA><LIST><ITEM>a</ITEM><ITEM>b</ITEM></LIST></SECT>"
                  "<PARA>gamma</PARA></BOOK>");
    ASSERT_TRUE(b);
    _Et *et = compile(*b, "nav");
    ASSERT_TRUE(et);
    // The model's size counts index 0, which is no element, so the last element number is one
    // less.
    int32_t last = (int32_t)b->size() - 1;
    ASSERT_EQ(ETgetLastElement(et), last);
    for (int32_t e = 1; e <= last; e++) {
        SCOPED_TRACE(e);
        EXPECT_EQ(ETgetParent(et, e), (int32_t)b->parent(e));
        EXPECT_EQ(ETgetFChild(et, e), (int32_t)b->firstChild(e));
        EXPECT_EQ(ETgetRSister(et, e), (int32_t)b->rightSister(e));
        EXPECT_EQ(ETgetLSister(et, e), (int32_t)b->leftSister(e));
        EXPECT_EQ(ETgetNumElements(et, e), (int32_t)b->subtreeSize(e));
        if (b->isText(e)) {
            std::u16string text(b->text, b->nodes[e].first, b->nodes[e].count);
            // A text element without characters has its own type, so callers can tell it from one
            // that has data.
            EXPECT_EQ(ETgetElementType(et, e), text.empty() ? ET_TYPE_TEXT_NO_DATA : ET_TYPE_TEXT);
            if (!text.empty()) {
                EXPECT_EQ(wide(ETgetText(et, e)), text);
            }
            EXPECT_EQ(ETgetTagNum(et, e), 1);
        } else {
            EXPECT_EQ(wide(ETgetShortType(et, e)), W(b->tags[b->nodes[e].tag].c_str()));
            EXPECT_EQ(ETgetElementType(et, e), b->isElement(e) ? ET_TYPE_ELEMENT : ET_TYPE_SPECIAL);
        }
    }
    // TITLE is element 4 and its text 5, which makes SECT 6. The expectations below count from
    // there: PARA 7, its text 8, the empty PARA 9.
    int32_t sect = b->findTag("SECT") >= 0 ? 6 : 0;
    ASSERT_EQ(wide(ETgetShortType(et, sect)), u"SECT");
    EXPECT_EQ(wide(ETgetType(et, sect)), u"BOOK,SECT");
    // Room for 64 units and the terminator, since ETgetAttr copies at most max - 1 units.
    uint16_t value[65];
    EXPECT_EQ(ETgetAttr(et, sect, U(u"kind"), value, 65), 1);
    EXPECT_EQ(wide(value), u"x");
    EXPECT_EQ(ETgetNumAttrs(et, sect), 2);
    EXPECT_EQ(ETgetAttrChild(et, 1, U(u"id"), U(u"s1")), sect);
    // Without an attribute name the value alone decides, so kind='x' matches.
    EXPECT_EQ(ETgetAttrChild(et, 1, nullptr, U(u"x")), sect);
    // Named children are counted from 1 and compared without regard to case. Only direct children
    // count: the PARAs inside SECT are skipped, leaving the one that is also the last child.
    EXPECT_EQ(ETgetNNamedChild(et, 1, 1, U(u"para")), ETgetLChild(et, 1));
    EXPECT_EQ(ETgetNNamedChild(et, sect, 2, U(u"Para")), sect + 3);
    // Unlike the named lookup, this one counts from 0, and -1 asks for the last child.
    EXPECT_EQ(ETgetNChild(et, sect, -1), ETgetLChild(et, sect));
    EXPECT_EQ(ETgetNChild(et, sect, 0), ETgetFChild(et, sect));
    EXPECT_EQ(ETgetContainer(et, sect + 2), sect + 1);  // text inside PARA
    EXPECT_EQ(ETgetNext(et, sect), sect + 1);
    EXPECT_EQ(ETgetPrev(et, ETgetRSister(et, sect)), ETgetLast(et, sect));
    // Element 8 is the only text in PARA 7 and has no right sister, so the search climbs to 7 and
    // gives its right sister, 9.
    EXPECT_EQ(ETgetFNonChild(et, 1, sect + 2), ETgetRSister(et, sect + 1));
    // Offsets: the whole book is its data; a subtree's size is its data.
    EXPECT_EQ(ETgetOffset(et, 1, last), ETgetLastByteOffset(et));
    EXPECT_EQ(ETgetOffset(et, sect, sect), 0);
    EXPECT_GT(ETgetOffset(et, sect, ETgetLast(et, sect)), 0);
    EXPECT_DOUBLE_EQ(ETgetPosition(et, 1, last), 1.0);
}

TEST_F(EtreeTest, PagesParentCacheAndFarParents)
{
    // 1 + 2 + 700 x (P, text): element 200 lies in page 1.
    std::string src = "<BOOK>";
    for (int i = 0; i < 700; i++)
        src += "<P>w" + std::to_string(i) + "</P>";
    src += "</BOOK>";
    auto b = book(src);
    ASSERT_TRUE(b);
    _Et *et = compile(*b, "pages");
    ASSERT_TRUE(et);
    ASSERT_TRUE(ETgetType(et, 200));
    // The count is taken after element 200 has brought in page 1, so only later reads show up in
    // the comparisons.
    int32_t reads = _ETpageReads(et);
    ETgetType(et, 130);
    ETgetType(et, 255);
    EXPECT_EQ(_ETpageReads(et), reads) << "130 and 255 share page 1 with 200";
    // 100 / 128 is 0, so this element needs a different page, at the cost of exactly one read.
    ETgetType(et, 100);
    EXPECT_EQ(_ETpageReads(et), reads + 1);

    // Parents of the text elements: 513 kept, the 514th empties the cache.
    for (int32_t i = 0; i < 513; i++)
        ASSERT_EQ(ETgetParent(et, 5 + 2 * i), 4 + 2 * i);
    EXPECT_EQ(_ETparentCacheSize(et), 513);
    EXPECT_EQ(ETgetParent(et, 5), 4);
    EXPECT_EQ(_ETparentCacheSize(et), 513) << "answered from the cache";
    // The full cache is emptied before the new parent goes in, which leaves one entry, not zero.
    EXPECT_EQ(ETgetParent(et, 5 + 2 * 513), 4 + 2 * 513);
    EXPECT_EQ(_ETparentCacheSize(et), 1);

    // More than 0xffff elements: late children find the root through their
    // sisters.
    std::string big = "<BOOK>";
    // 3 + 2 x 33000 gives 66003 elements. The last P is 66002, and its distance of 66001 to the
    // root does not fit the entry's 16-bit parent field.
    for (int i = 0; i < 33000; i++)
        big += "<P>x</P>";
    big += "</BOOK>";
    auto bb = book(big);
    ASSERT_TRUE(bb);
    _Et *far = compile(*bb, "far");
    ASSERT_TRUE(far);
    int32_t last = ETgetLastElement(far);
    ASSERT_GT(last, 0x10000);
    EXPECT_EQ(ETgetParent(far, last - 1), 1);
    EXPECT_EQ(ETgetParent(far, last), last - 1);
    EXPECT_EQ(ETgetLSister(far, last - 1), last - 3);
}

TEST_F(EtreeTest, BufferCallsReportTheSizeTheyNeed)
{
    auto b = book("<BOOK><PARA>text</PARA></BOOK>");
    ASSERT_TRUE(b);
    _Et *et = compile(*b, "buffers");
    ASSERT_TRUE(et);
    uint16_t buf[64];
    int32_t length = -1;
    // "BOOK,PARA" needs 10 units with its terminator.
    EXPECT_EQ(ETgetTypeInBuffer(et, 4, buf, 9, &length), ET_E_BUFFER_SMALL);
    // The needed size is reported even when the call fails, so a caller can allocate that much and
    // try again.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(ETgetTypeInBuffer(et, 4, buf, 10, &length), 0);
    EXPECT_EQ(wide(buf), u"BOOK,PARA");
    EXPECT_EQ(ETgetShortTypeInBuffer(et, 4, buf, 64, &length), 0);
    EXPECT_EQ(wide(buf), u"PARA");
    EXPECT_EQ(ETgetTextInBuffer(et, 5, buf, 64, &length), 0);
    EXPECT_EQ(wide(buf), u"text");
    EXPECT_EQ(ETgetTextInBuffer(et, 4, buf, 64, &length), 0);
    EXPECT_EQ(length, 1) << "no text: empty";
    EXPECT_EQ(ETgetTypeInBuffer(et, 4, buf, 64, nullptr), ET_E_POINTER);
    EXPECT_EQ(ETgetTypeInBuffer(et, 4, nullptr, 64, &length), ET_E_POINTER);
    // Element 0 gives length 0, while an existing element without text gives 1 for the terminator.
    // The length therefore separates "no element" from "empty".
    EXPECT_EQ(ETgetTypeInBuffer(et, 0, buf, 64, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(EtreeTest, VirtualBookMapsBetweenSubdocuments)
{
    // Each subdocument: 11 elements, so 10 of them (local 2 to 11) are
    // virtual 2-11 and 12-21.
    const char *src = "<BOOK><A>x</A><B>y</B><C>z</C><D>w</D></BOOK>";
    auto b1 = book(src), b2 = book(src);
    ASSERT_TRUE(b1 && b2);
    ASSERT_EQ(b1->size(), 12u);
    // Not kept in open_, because the virtual book takes ownership below and a second close would
    // free them twice.
    _Et *subs[2] = {compile(*b1, "first", false), compile(*b2, "second", false)};
    ASSERT_TRUE(subs[0] && subs[1]);
    _Et *v = ETnewVirtual(subs, 2, "virtual", dir_.c_str(), nullptr);
    ASSERT_TRUE(v);
    open_.push_back(v);
    EXPECT_EQ(ETgetVdSize(v), 2);
    const int32_t *firsts = nullptr;
    ASSERT_EQ(ETgetVirtualRoots(v, &firsts), 1);
    EXPECT_EQ(firsts[0], 2);
    EXPECT_EQ(firsts[1], 12);
    _Et *sub = nullptr;
    int32_t local = 0, back = 0;
    ASSERT_EQ(ETmapToReal(v, 12, &sub, &local), 1);
    EXPECT_EQ(sub, subs[1]);
    EXPECT_EQ(local, 2);
    // The first elements of the subdocuments are linked as sisters under virtual element 1,
    // although they come from separate files.
    EXPECT_EQ(ETgetLSister(v, 12), 2);
    EXPECT_EQ(ETgetRSister(v, 2), 12);
    EXPECT_EQ(ETgetRSister(v, 12), 0);
    EXPECT_EQ(ETgetParent(v, 12), 1);
    EXPECT_EQ(ETgetFChild(v, 1), 2);
    // The second subdocument starts at virtual 12 with local 2, so local 5 becomes 12 + 5 - 2 =
    // 15.
    ASSERT_EQ(ETmapToVirtual(subs[1], 5, v, &back), 1);
    EXPECT_EQ(back, 15);
    ASSERT_EQ(ETmapToVirtualGivenName(v, &back, "second", 2), 1);
    EXPECT_EQ(back, 12);
    EXPECT_EQ(wide(ETgetShortType(v, 16)), u"B");   // local 6
    EXPECT_EQ(ETgetParent(v, 15), 14);              // local 5 in local 4
    EXPECT_EQ(wide(ETgetText(v, 15)), u"x");
    EXPECT_STREQ(ETgetName(v, 15), "second");
    // Element 1 belongs to the virtual book itself, so it gives that book's name and not a
    // subdocument's.
    EXPECT_STREQ(ETgetName(v, 1), "virtual");
    _Et **handles = nullptr;
    const char **dbases = nullptr, **names = nullptr;
    ASSERT_EQ(ETgetSubdocs(v, &handles, &dbases, &names), 1);
    EXPECT_STREQ(names[0], "first");
    // The virtual numbers end at 21, so 40 maps to nothing.
    EXPECT_EQ(ETmapToReal(v, 40, &sub, &local), 0);
    EXPECT_EQ(ETgetVdSize(subs[0]), 0);
    EXPECT_EQ(ETgetSubdocs(subs[0], &handles, &dbases, &names), 0);
}

TEST_F(EtreeTest, DamagedFilesDoNotOpenOrGiveNothing)
{
    auto b = book("<BOOK><PARA>text</PARA><PARA>more</PARA></BOOK>");
    ASSERT_TRUE(b);
    std::string e = dir_ + "/d.edir", d = dir_ + "/d.data";
    ASSERT_TRUE(etwriter::write(*b, e, d));
    std::ifstream in(e, std::ios::binary);
    const std::vector<unsigned char> good(std::istreambuf_iterator<char>(in), {});
    struct Write {
        size_t at;
        uint32_t value;  // written big-endian at `at`
    };
    struct Case {
        const char *what;
        // Entry fields are addressed as 624 + element * 24 + field. The generation is the single
        // byte 33, so the 4-byte write starts at 30 to put its low byte there.
        size_t at;
        uint32_t value;
        bool opens;
        // Further writes to the same copy. In the last case they give element 4 a data length of 5
        // and move element 5's data to 0x7fff0000. Read as signed, the two offsets are 4026466304
        // apart, beyond int32_t.
        std::vector<Write> more;
    } cases[] = {
        {"older generation", 30, 2, true, {}},
        {"unknown generation", 30, 3, false, {}},
        {"last element past the file", 40, 100000, false, {}},
        {"last byte past the data", 44, 100000, false, {}},
        {"name table past the file", 420, 1u << 30, false, {}},
        {"right sister far away", 624 + 4 * 24, 0x7fffffff, true, {}},
        {"text past the data", 624 + 5 * 24 + 4, 0x10000000, true, {}},
        {"name past the table", 624 + 4 * 24 + 8, 0x00fffffe, true, {}},
        // Data offsets half the range apart: their distance overflows 32 bits.
        {"offsets far apart", 624 + 4 * 24 + 4, 0x90000000, true,
         {{624 + 4 * 24 + 20, 0x00050009}, {624 + 5 * 24 + 4, 0x7fff0000}}},
    };
    for (const auto &c : cases) {
        // Each case starts from the undamaged bytes, so damage does not add up from one case to
        // the next.
        auto bytes = good;
        okPutBE32(&bytes[c.at], c.value);
        for (const Write &w : c.more)
            okPutBE32(&bytes[w.at], w.value);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before ETopen reads it.
        std::ofstream(e, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
        _Et *et = ETopen(e.c_str(), d.c_str(), nullptr, nullptr);
        EXPECT_EQ(et != nullptr, c.opens) << c.what;
        if (!et)
            continue;
        // Every call answers without crashing.
        for (int32_t x = 0; x <= ETgetLastElement(et) + 1; x++) {
            ETgetParent(et, x);
            ETgetNext(et, x);
            ETgetLChild(et, x);
            ETgetText(et, x);
            ETgetType(et, x);
            ETgetOffset(et, 1, x);
            ETgetFNonChild(et, 1, x);
        }
        ETgetWordNum(et, 3);
        // Closed here rather than through open_, since the next case rewrites the same file.
        ETclose(et);
    }
    EXPECT_EQ(ETopen((dir_ + "/none").c_str(), d.c_str(), nullptr, nullptr), nullptr);
}

}  // namespace

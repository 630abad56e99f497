// Style sheets and layout without X: a fixed-width measurer makes every
// position computable by hand (at 10 points, zoom 1 and 72 dpi a character
// is 6 units wide and a line 12 units high).
#include <cstring>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/engine/bkl.h"
#include "platform/engine/book_model.h"
#include "platform/engine/layout.h"
#include "platform/engine/style_sheet.h"

namespace bkl {
namespace {

// Builds small books and style sheets from string literals, lays them out with a fixed-width
// measurer and compares the result with positions worked out by hand. The source goes through
// readSource to a Book and the sheet text through StyleSheet::parse. Both then go to layOut, whose
// runs, boxes and hot spots are checked. The tests on one shared book use a fixture that reads it
// afresh for each test, while those on nested tables, table parts and style rules carry their own
// sources. The last tests check rule precedence, attribute text, the figure marker file and
// loading sheets by name, without any layout.
const char kLayoutBook[] =
    "<!DOCTYPE DOC>\n"
    "<DOC><TITLE>Head</TITLE>\n"
    "<PARA id=\"p1\">aaaa bbbb cccc dddd eeee</PARA>\n"
    "<PARA id=\"p2\">See <LINK root=\"x\" note='say \"hi\" &amp; go'>there</LINK> now</PARA>\n"
    "<HIDDEN id=\"h\"><PARA>secret</PARA></HIDDEN>\n"
    "<LIST><ITEM id=\"i1\">one</ITEM><ITEM id=\"i2\">two</ITEM></LIST>\n"
    "<TABLE id=\"t\"><ROW><CELL>alpha beta</CELL><CELL>gamma</CELL></ROW></TABLE>\n"
    "</DOC>\n";

// With size=10 each character is 10 x 3/5 = 6 units wide and a line is 12 high; TITLE at size 20
// gives a 24-unit line. Changing a size, indent or after value here shifts the numbers expected in
// the tests below.
const char kSheet[] =
    "# test sheet\n"
    "*       size=10\n"
    "DOC     display=block\n"
    "TITLE   display=block size=20\n"
    "PARA    display=block after=4\n"
    "LINK    script=onx-link color=blue underline=single\n"
    "HIDDEN  display=none\n"
    "LIST    display=list indent=12\n"
    "ITEM    display=item prefix=\"%n.\"\n"
    "TABLE   display=table\n"
    "ROW     display=row\n"
    "CELL    display=cell\n";

class LayoutTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests may dereference book
    // freely. The size passed leaves out the literal's closing NUL, which is not part of the
    // source.
    void SetUp() override {
        ReadResult r = readSource(kLayoutBook, sizeof kLayoutBook - 1);
        ASSERT_TRUE(r.book) << r.message;
        book = std::move(r.book);
        sheet = StyleSheet::parse(kSheet);
    }
    // Widens the name byte by byte to UTF-16 for the lookup, which is right only for ASCII ids
    // such as those in kLayoutBook.
    uint32_t id(const char *name) {
        std::u16string u;
        for (const char *p = name; *p; ++p) u += static_cast<char16_t>(*p);
        return book->elementById(u);
    }
    // Margins are off, so the start element begins at 0,0 and expected coordinates need no offset;
    // dpi stays at its default of 72, making a point one unit at zoom 1. The text source reads
    // straight from the book's text and holds b by reference, which is enough because the book
    // outlives the call. No object host is passed, as these books hold no in-line objects.
    Layout lay(uint32_t start, int width, double zoom = 1.0, bool wide = false) {
        LayoutParams p;
        p.width = width;
        p.zoom = zoom;
        p.margins = false;
        p.wideTables = wide;
        const Book &b = *book;
        return layOut(b, start, sheet, p, measurer, nullptr, [&b](uint32_t e) {
            return std::u16string(b.text, b.nodes[e].first, b.nodes[e].count);
        });
    }
    static std::string ascii(const std::u16string &u) { return std::string(u.begin(), u.end()); }

    std::unique_ptr<Book> book;
    StyleSheet sheet;
    FixedMeasurer measurer;
};

// Expected breaks follow from the character width. At width 60 and zoom 1, "aaaa bbbb" takes 9 x 6
// = 54 and fits, while a third word would need 84. At zoom 2 a character is 12 wide, so two words
// need 108 and each word gets its own line; at zoom 0.5 it is 3 wide and four words take 57.
TEST_F(LayoutTest, GreedyWrappingAtZoomFactors) {
    struct Case {
        int width;
        double zoom;
        std::vector<std::string> lines;
        int height;  // lines x line height + 4 points after, scaled
    };
    const Case cases[] = {
        {60, 1.0, {"aaaa bbbb", "cccc dddd", "eeee"}, 3 * 12 + 4},
        {144, 1.0, {"aaaa bbbb cccc dddd eeee"}, 12 + 4},
        {60, 2.0, {"aaaa", "bbbb", "cccc", "dddd", "eeee"}, 5 * 24 + 8},
        {60, 0.5, {"aaaa bbbb cccc dddd", "eeee"}, 2 * 6 + 2},
        {10, 1.0, {"aaaa", "bbbb", "cccc", "dddd", "eeee"}, 5 * 12 + 4},  // words never split
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + " zoom " + std::to_string(c.zoom));
        Layout l = lay(id("p1"), c.width, c.zoom);
        std::vector<std::string> got;
        // With margins off no line starts above 0, so -1 differs from the first run's top. That
        // makes the first run open an entry before got.back() is used.
        int lastTop = -1;
        for (const bkl::Run &r : l.runs) {
            // A line may be split into several runs. They come in reading order and share one top,
            // so a new top means a new line and equal tops are joined.
            if (r.top != lastTop) got.emplace_back();
            got.back() += ascii(r.text);
            lastTop = r.top;
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(l.height, c.height);
        ASSERT_NE(l.find(id("p1")), nullptr);
        // The space after a paragraph counts in the height of the layout but not in the element's
        // own box: at zoom 2 the five lines give a box of 120 and a layout of 128.
        EXPECT_EQ(l.find(id("p1"))->r.h, c.height - toUnits(4, c.zoom, 72));
    }
}

TEST_F(LayoutTest, GeometryRecordsInDocumentOrder) {
    Layout l = lay(1, 400);
    ASSERT_FALSE(l.geoms.empty());
    EXPECT_EQ(l.geoms.front().eid, 1u);
    for (size_t i = 1; i < l.geoms.size(); ++i) {
        // Strictly rising ids prove both document order and that no element is recorded twice.
        EXPECT_LT(l.geoms[i - 1].eid, l.geoms[i].eid);
        EXPECT_FALSE(book->isText(l.geoms[i].eid));
    }
    // Hidden elements and what they hold are not laid out.
    EXPECT_EQ(l.find(id("h")), nullptr);
    // Blocks follow each other: the title (20 points) then the paragraphs.
    const Geometry *p1 = l.find(id("p1"));
    const Geometry *p2 = l.find(id("p2"));
    ASSERT_TRUE(p1 && p2);
    // The title is one line of size 20, so 24 units high, and has no space after it.
    EXPECT_EQ(p1->r.y, 24);
    EXPECT_EQ(p2->r.y, p1->r.y + p1->r.h + 4);
    // An in-line element gets the box of its text: "See " is 4 characters.
    uint32_t link = book->firstChild(id("p2")) + 1;
    const Geometry *lg = l.find(link);
    ASSERT_NE(lg, nullptr);
    EXPECT_EQ(lg->r.x, 24);
    EXPECT_EQ(lg->r.y, p2->r.y);
    EXPECT_EQ(lg->r.w, 5 * 6);
    // The whole height is the start element's box.
    EXPECT_EQ(l.find(1)->r.h, l.height);
}

// The link is "there" after "See ", so its rectangle starts at x 24 and is 30 wide, on a single
// line. The right edge is exclusive: x 53 still hits and x 54 does not.
TEST_F(LayoutTest, HotSpotsCoverTheirText) {
    Layout l = lay(id("p2"), 400);
    ASSERT_EQ(l.hots.size(), 1u);
    EXPECT_EQ(l.hots[0].script, "onx-link");
    ASSERT_EQ(l.hots[0].rects.size(), 1u);
    const Rect &r = l.hots[0].rects[0];
    EXPECT_EQ(l.hotAt(r.x + 1, r.y + 1), 0);
    EXPECT_EQ(l.hotAt(r.x - 1, r.y + 1), -1);
    EXPECT_EQ(l.hotAt(r.x + r.w, r.y + 1), -1);
    bool blue = false;
    for (const bkl::Run &run : l.runs)
        if (ascii(run.text) == "there") blue = run.color == 0x0033cc && run.underline == Underline::Single;
    EXPECT_TRUE(blue);
}

// Laying out from the list itself puts its left edge at 0, so the item text starts at the indent
// of 12. Each item gives two runs, the expanded prefix first and then its text.
TEST_F(LayoutTest, ListItemsHangTheirNumbers) {
    uint32_t list = book->parent(id("i1"));
    Layout l = lay(list, 400);
    std::vector<std::pair<std::string, int>> runs;
    for (const bkl::Run &r : l.runs) runs.emplace_back(ascii(r.text), r.x);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].first, "1.");
    EXPECT_EQ(runs[1].first, "one");
    EXPECT_EQ(runs[1].second, 12);
    // "1." is 2 x 6 = 12 wide, so the strict comparison demands a gap between mark and text. It
    // also means the mark starts left of 0, outside the list's own edge.
    EXPECT_LT(runs[0].second + 12, runs[1].second);  // the mark sits left of the text
    EXPECT_EQ(runs[2].first, "2.");
}

TEST_F(LayoutTest, TablesSqueezeOrReportThatTheyDoNotFit) {
    // "alpha beta" is 60 wide (min 30), "gamma" 30; padding 3 and rules 1.
    const int extra = 2 * 2 * 3 + 3;
    // The widths are written as column space plus extra, the 12 units of padding and 3 of rules.
    // With 70 for the columns, "gamma" cannot go below 30, so the first column gets the remaining
    // 40. With 40, both columns stay at their minimum of 30 and the table sticks out of the page.
    struct Case {
        int width;
        bool wide;
        bool tooWide;
        int firstColumn;
    } cases[] = {
        {90 + extra, false, false, 60},   // natural widths fit
        {70 + extra, false, false, 40},   // squeezed between minimum and natural
        {40 + extra, false, true, 30},    // below the minimum: error 2000
        {40 + extra, true, false, 60},    // wide tables keep their natural width
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        Layout l = lay(id("t"), c.width, 1.0, c.wide);
        EXPECT_EQ(l.tableTooWide, c.tooWide);
        const Geometry *t = l.find(id("t"));
        ASSERT_NE(t, nullptr);
        // The second column is 30 in each case, since "gamma" is one word and its minimum equals
        // its natural width. The box shows the table's real width even when that exceeds the page.
        EXPECT_EQ(t->r.w, c.firstColumn + 30 + extra);
        // At 40 or 30 the 60-unit "alpha beta" breaks into two lines, which makes the row taller;
        // the height adds padding above and below and the two horizontal rules.
        int rows = c.firstColumn == 40 || c.firstColumn == 30 ? 2 : 1;
        EXPECT_EQ(t->r.h, rows * 12 + 2 * 3 + 2);
    }
}

// Counts what layout asks the measurer.
class CountingMeasurer : public FixedMeasurer {
public:
    // Counts only width calls, the measure of work used below; ascent and descent go uncounted.
    int width(const FontKey &font, const std::u16string &text) override {
        ++calls;
        return FixedMeasurer::width(font, text);
    }
    long calls = 0;
};

// Each level is a table of one row, with a short text in its first cell and the next table in its
// second. Sizing a table needs the widths of the tables inside it, so measuring afresh at every
// level would multiply the work with depth.
TEST(NestedTableLayout, WorkGrowsWithTheDepthNotExponentially) {
    StyleSheet sheet = StyleSheet::parse(kSheet);
    auto measure = [&sheet](int depth, std::string *innermost) {
        std::string text = "<!DOCTYPE DOC>\n<DOC>";
        for (int i = 0; i < depth; ++i) text += "<TABLE><ROW><CELL>cell " + std::to_string(i) + "</CELL><CELL>";
        text += "deep words";
        for (int i = 0; i < depth; ++i) text += "</CELL></ROW></TABLE>";
        text += "</DOC>\n";
        ReadResult r = readSource(text.data(), text.size());
        EXPECT_TRUE(r.book) << r.message;
        // The failed read is reported with EXPECT because ASSERT returns void, which a lambda
        // returning a value cannot do. The 0L matches the type of m.calls, as both returns must
        // deduce the same type.
        if (!r.book) return 0L;
        const Book &b = *r.book;
        LayoutParams p;
        // Wide enough for natural widths at depth 16: the sixteen levels add up to about 850 units
        // and "deep words" takes 60. The innermost text therefore stays in one run and can be
        // matched whole.
        p.width = 2000;
        p.margins = false;
        CountingMeasurer m;
        Layout l = layOut(b, 1, sheet, p, m, nullptr, [&b](uint32_t e) {
            return std::u16string(b.text, b.nodes[e].first, b.nodes[e].count);
        });
        for (const bkl::Run &run : l.runs)
            if (run.text == u"deep words") *innermost = "deep words";
        return m.calls;
    };
    std::string found;
    const long at4 = measure(4, &found), at16 = measure(16, &found);
    EXPECT_EQ(found, "deep words");
    // Without this, zero calls at both depths would satisfy the bound below.
    ASSERT_GT(at4, 0);
    // Four times the depth: about four times the work (3^12 times before).
    EXPECT_LE(at16, 5 * at4) << at4 << " calls at depth 4, " << at16 << " at depth 16";
}

// The longest first-column text, "a longer name", is 78 wide and sits in the body, while "Name" in
// the head is only 24. The head laid out alone can match the whole table only if its columns are
// sized from all rows of the table, not just its own.
TEST(TablePartLayout, HeadAndBodyLaidOutAloneShareTheirColumns) {
    const char text[] =
        "<!DOCTYPE DOC>\n<DOC><TABLE id=\"t\">"
        "<THEAD id=\"head\"><ROW id=\"hrow\"><CELL>Name</CELL><CELL>Use</CELL></ROW></THEAD>"
        "<TBODY id=\"body\"><ROW><CELL>a</CELL><CELL>short</CELL></ROW>"
        "<ROW id=\"brow\"><CELL>a longer name</CELL><CELL>what it is for</CELL></ROW></TBODY>"
        "</TABLE></DOC>\n";
    ReadResult r = readSource(text, sizeof text - 1);
    ASSERT_TRUE(r.book) << r.message;
    const Book &b = *r.book;
    StyleSheet sheet = StyleSheet::parse(std::string(kSheet) + "THEAD display=rowgroup\nTBODY display=rowgroup\n");
    auto id = [&b](const char *name) {
        std::u16string u(name, name + std::strlen(name));
        return b.elementById(u);
    };
    auto lay = [&](uint32_t start) {
        LayoutParams p;
        p.width = 600;
        p.margins = false;
        p.wideTables = true;
        FixedMeasurer m;
        return layOut(b, start, sheet, p, m, nullptr, [&b](uint32_t e) {
            return std::u16string(b.text, b.nodes[e].first, b.nodes[e].count);
        });
    };
    // The x of each cell's text, by the text.
    auto columns = [](const Layout &l) {
        // Texts that occur twice would overwrite each other here, so the texts looked up below
        // must be unique in the table.
        std::map<std::string, int> x;
        for (const bkl::Run &run : l.runs) x[std::string(run.text.begin(), run.text.end())] = run.x;
        return x;
    };
    const Layout whole = lay(id("t")), head = lay(id("head")), body = lay(id("body")), row = lay(id("brow"));
    std::map<std::string, int> w = columns(whole), h = columns(head), bd = columns(body), rw = columns(row);
    // The head is one line of two cells, in the columns of the whole table.
    ASSERT_EQ(head.runs.size(), 2u);
    EXPECT_EQ(head.runs[0].top, head.runs[1].top);
    EXPECT_EQ(h["Use"], w["Use"]);
    EXPECT_EQ(bd["what it is for"], w["what it is for"]);
    EXPECT_EQ(h["Use"], bd["short"]);
    EXPECT_EQ(rw["what it is for"], w["what it is for"]);
    // Only the part's own rows are laid out.
    EXPECT_EQ(bd.count("Name"), 0u);
    EXPECT_EQ(rw.count("short"), 0u);
    EXPECT_NE(head.find(id("hrow")), nullptr);
    EXPECT_EQ(head.find(id("t")), nullptr);
}

// Each style is computed from its parent's, so the calls must go down from the root: P, then its
// children. The last argument tells compute whether figures are in line, which selects the
// @figures blocks.
TEST(StyleSheetTest, RulesCascadeAndFigureBlocksFollowTheMarker) {
    const char sheet[] =
        "*           size=9 font=sans\n"
        "P/EM        color=#102030\n"
        "EM          slant=italic color=red weight=bold size=oops\n"
        "em          weight=normal\n"
        "not a rule without props\n"
        "@figures inline\n"
        "FIG         display=object\n"
        "@figures apart\n"
        "FIG         script=onx-raster\n"
        "@figures any\n"
        "X           prefix=\"[%{name}] \"\n";
    const char src[] = "<!DOCTYPE P><P><EM>a</EM><FIG>b</FIG><X name='z&amp;'>c</X></P>";
    ReadResult r = readSource(src, sizeof src - 1);
    ASSERT_TRUE(r.book);
    const Book &b = *r.book;
    StyleSheet s = StyleSheet::parse(sheet);
    Style top = s.root();
    Style p = s.compute(b, 1, top, true);
    Style em = s.compute(b, Book::kFirstReal, p, true);
    EXPECT_EQ(em.family, Family::Sans);
    // The unreadable size=oops is dropped and the 9 from the * rule stands.
    EXPECT_EQ(em.size, 9);
    EXPECT_TRUE(em.italic);
    EXPECT_FALSE(em.bold);               // later rule of the same tag wins
    EXPECT_EQ(em.color, 0x102030u);      // PARENT/TAG after TAG
    uint32_t fig = b.rightSister(Book::kFirstReal);
    EXPECT_EQ(s.compute(b, fig, p, true).display, Flow::Object);
    // With figures apart the inline block is skipped, so FIG gets no display from any rule and
    // stays in the text flow.
    EXPECT_EQ(s.compute(b, fig, p, false).display, Flow::Inline);
    EXPECT_EQ(s.compute(b, fig, p, false).script, "onx-raster");
    uint32_t x = b.rightSister(fig);
    Style xs = s.compute(b, x, p, true);
    std::u16string pre = expandPrefix(b, x, xs.prefix);
    // The prefix takes the attribute's value with its entity already decoded.
    EXPECT_EQ(std::string(pre.begin(), pre.end()), "[z&] ");

    // The marker file decides which block applies.
    std::string marker = std::string(getenv("HOME")) + "/.figsVistrel";
    // Removes a marker left by an earlier run, so the first check sees none. HOME must be set, as
    // the path is built from it.
    unlink(marker.c_str());
    EXPECT_TRUE(figuresInline());
    std::ofstream(marker).put('\n');
    EXPECT_FALSE(figuresInline());
    unlink(marker.c_str());
}

// The value holds quotes, an ampersand and angle brackets, so attributeText has to write them in a
// form that BKLparseAttribute turns back into the same characters. The unquoted value must survive
// the same trip.
TEST(StyleSheetTest, AttributeTextReadsBackThroughTheEngine) {
    const char src[] = "<!DOCTYPE P><P a='say \"hi\" &amp; &lt;go&gt;' b=plain>t</P>";
    ReadResult r = readSource(src, sizeof src - 1);
    ASSERT_TRUE(r.book);
    std::string text = attributeText(*r.book, 1);
    char buf[64];
    ASSERT_GT(BKLparseAttribute(nullptr, text.c_str(), "a", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "say \"hi\" & <go>");
    ASSERT_GT(BKLparseAttribute(nullptr, text.c_str(), "b", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "plain");
}

// A sheet may be named with or without its .hlp ending. A name with a path in it, a missing sheet
// and an empty directory all make load return false.
TEST(StyleSheetTest, LoadRefusesNamesOutsideTheStylesDirectory) {
    StyleSheet s;
    EXPECT_TRUE(StyleSheet::load(KESTRIN_SAMPLES_DIR "/data", "fulltext", &s));
    EXPECT_TRUE(StyleSheet::load(KESTRIN_SAMPLES_DIR "/data", "fulltext.hlp", &s));
    EXPECT_FALSE(StyleSheet::load(KESTRIN_SAMPLES_DIR "/data", "../styles/fulltext", &s));
    EXPECT_FALSE(StyleSheet::load(KESTRIN_SAMPLES_DIR "/data", "missing", &s));
    EXPECT_FALSE(StyleSheet::load("", "fulltext", &s));
}

}  // namespace
}  // namespace bkl

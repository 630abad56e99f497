// The source form: element numbering, text rules, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "platform/engine/book_model.h"
#include "platform/engine/query.h"

namespace bkl {
namespace {

std::unique_ptr<Book> read(const std::string &src) {
    ReadResult r = readSource(src.data(), src.size());
    EXPECT_TRUE(r.book) << "line " << r.line << ": " << r.message;
    return std::move(r.book);
}

std::string narrow(std::u16string_view u) { return std::string(u.begin(), u.end()); }

// The tree as text: each element as TAG(children), text in quotes.
std::string dump(const Book &b, uint32_t e) {
    std::string s;
    if (b.isText(e)) return "'" + narrow(b.text.substr(b.nodes[e].first, b.nodes[e].count)) + "'";
    s = b.tags[b.nodes[e].tag];
    uint32_t c = b.firstChild(e);
    if (c) {
        s += "(";
        for (bool first = true; c; c = b.rightSister(c), first = false) s += (first ? "" : " ") + dump(b, c);
        s += ")";
    }
    return s;
}

// Text with each unit outside printable ASCII as \x{HEX}.
std::string show(std::u16string_view u) {
    std::string s;
    for (char16_t c : u) {
        if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
            s += buf;
        }
    }
    return s;
}

// The whole tree: each element as TAG[attributes](children), text in quotes.
std::string fullTree(const Book &b, uint32_t e) {
    const Node &n = b.nodes[e];
    if (b.isText(e)) return "'" + show(std::u16string_view(b.text).substr(n.first, n.count)) + "'";
    std::string s = b.tags[n.tag];
    if (n.count) {
        s += "[";
        for (uint32_t i = n.first; i < n.first + n.count; ++i) {
            const Attr &a = b.attrs[i];
            s += (i == n.first ? "" : " ") + b.attrNames[a.name] + "=" +
                 show(std::u16string_view(b.values).substr(a.offset, a.length));
        }
        s += "]";
    }
    if (uint32_t c = b.firstChild(e)) {
        s += "(";
        for (bool first = true; c; c = b.rightSister(c), first = false)
            s += (first ? "" : " ") + fullTree(b, c);
        s += ")";
    }
    return s;
}

// The document type and the tree of a source, or "!line: fault".
std::string outcome(const std::string &src) {
    ReadResult r = readSource(src.data(), src.size());
    if (!r.book) return "!" + std::to_string(r.line) + ": " + r.message;
    return r.book->doctype + " " + fullTree(*r.book, 1);
}

// Sources of every kind of text, markup and fault with the trees (or the
// fault and its line) they make: text runs are read a stretch at a time,
// and the blanks, references and bytes at the seams of a stretch must
// come out as one character at a time would make them.
TEST(SourceReader, VariedSourcesMakeTheirTrees) {
    struct Case {
        const char *src, *want;
    } cases[] = {
        // Blanks inside a text run: one, several, tabs, line ends, carriage returns.
        {"<a>one two  three\t\tfour\nfive\r\nsix \n \t seven</a>",
         " A(#DOCTYPE #RESERVED 'one two three four five six seven')"},
        // Blanks at the ends of elements and between tags, with and without line ends.
        {"<a>  <b> x </b> <c>y</c>\n<d>z</d> \n <e> </e><f>\n</f>w </a>",
         " A(#DOCTYPE #RESERVED B('x') ' ' C('y') D('z') E F 'w')"},
        // Blanks before a reference, before UTF-8 and before a tag, at the end of a run.
        {"<a>x &amp; y  &lt;z&gt;\n&quot;q&quot; caf\xc3\xa9  \xc3\xa9t\xc3\xa9 <b>v</b> w\n<c/> </a>",
         " A(#DOCTYPE #RESERVED 'x & y <z> \"q\" caf\\x{E9} \\x{E9}t\\x{E9} ' B('v') ' w ' C)"},
        // References of every kind, in text and in attribute values.
        {"<a k=\"&lt;&amp;&gt;&quot;\" n='&#65;&#x42;&#X43;' t=tok&amp;en>&#233;&#x2014;&#x1F600;&#9;&#10;x</a>",
         " A[k=<&>\" n=ABC t=tok&en](#DOCTYPE #RESERVED '\\x{E9}\\x{2014}\\x{FFFD}\\x{9}\\x{A}x')"},
        // UTF-8 of two, three and four bytes; the last beyond UCS-2.
        {"<a>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xe4\xb8\xad\xe6\x96\x87 x\xc3\xa9y</a>",
         " A(#DOCTYPE #RESERVED '\\x{E9}\\x{20AC}\\x{FFFD} \\x{4E2D}\\x{6587} x\\x{E9}y')"},
        // Attributes: quoting, case, blanks around '=', empty values, line ends inside values.
        {"<!DOCTYPE Book SYSTEM \"b.dtd\">\n<BOOK ID = top Lang='en'><Sect A=\"\" b='x\ny\tz'>t</sect></book>",
         "BOOK BOOK[id=top lang=en](#DOCTYPE #RESERVED SECT[a= b=x y z]('t'))"},
        // Elements closed by the end tag of an element that holds them; empty tags.
        {"<a><b><c>one<d>two</b>three<e/><f/>four</a>",
         " A(#DOCTYPE #RESERVED B(C('one' D('two'))) 'three' E F 'four')"},
        // Comments between words and between tags; text split by a comment.
        {"<a>one <!-- c --> two<!--\n\n-->three\n<!-- x -->\n<b/></a>",
         " A(#DOCTYPE #RESERVED 'one ' ' two' 'three ' B)"},
        // Text faults after blank runs: the line named counts the line ends before them.
        {"<a>x\n\n\x01</a>",
         "!3: a binary byte where text belongs"},
        {"<a>x \n \n y\n\n&bogus;</a>",
         "!5: an unknown entity reference"},
        {"<a>x\n\n <b>\n\n\xff</b></a>",
         "!5: bytes that are not UTF-8 text"},
        {"<a>x\n\ny</a>\n\n<b>",
         "!5: a second top element"},
        {"<a>x</a>\n  \n text",
         "!3: text outside the top element"},
        {"<a>x\n\n\x7f</a>",
         "!3: a binary byte where text belongs"},
        {"<a x=1 y=2 x=3></a>",
         "!1: attribute x is given twice"},
        {"<a>unclosed\n\n",
         "!3: the book ends inside <A>"},
        {"<a>x</b></a>",
         "!1: end tag </B> closes no open element"},
        {"<a x='>\n\n</a>",
         "!3: an attribute value is not closed"},
        {"<a>&#0;</a>",
         "!1: a character reference names no character"},
        {"<a>&#xD800;</a>",
         "!1: a character reference names no character"},
        {"<a>\xc0\xaf</a>",
         "!1: bytes that are not UTF-8 text"},
    };
    for (const Case &c : cases) EXPECT_EQ(outcome(c.src), c.want) << c.src;
}

// A long text run with blanks of every kind between its words reads as its
// words with one blank between them, however the run is cut up inside.
TEST(SourceReader, ALongTextRunKeepsEveryWordAndOneBlankBetween) {
    std::mt19937 rng(3);
    const char *words[] = {"help", "window", "a", "of", "printer", "x", "configuration", "caf\xc3\xa9", "&amp;"};
    const char *wordsRead[] = {"help", "window", "a", "of", "printer", "x", "configuration", "caf\\x{E9}", "&"};
    const char *blanks[] = {" ", " ", " ", "  ", "\t", "\n", "\r\n", " \n\t "};
    std::string src = "<a>", want = " A(#DOCTYPE #RESERVED '";
    for (int i = 0; i < 1500; ++i) {
        size_t w = rng() % (sizeof words / sizeof *words);
        src += words[w];
        want += i ? " " : "";
        want += wordsRead[w];
        src += blanks[rng() % (sizeof blanks / sizeof *blanks)];
    }
    src += "</a>";
    want += "')";
    EXPECT_EQ(outcome(src), want);
    // The line of a fault counts every line end of the run before it.
    size_t lines = 1 + static_cast<size_t>(std::count(src.begin(), src.end(), '\n'));
    src.insert(src.size() - 4, "\x01");
    EXPECT_EQ(outcome(src), "!" + std::to_string(lines) + ": a binary byte where text belongs");
}

// Plain text is read many bytes at a time: whatever ends a stretch of it
// (blanks, a reference, a tag, a comment, other text, a fault, the end of
// the source) reads the same after a stretch of every length, so falls at
// every place within the bytes read together.
TEST(SourceReader, WhatEndsPlainTextReadsTheSameAfterEveryLength) {
    struct Tail {
        const char *src, *want;  // want follows the plain text; "!" for a fault
    } tails[] = {
        {"  y</a>", " y')"},
        {" \n\ty</a>", " y')"},
        {" </a>", "')"},
        {"\n</a>", "')"},
        {" <b/></a>", " ' B)"},
        {"<b>c</b> d</a>", "' B('c') ' d')"},
        {" &amp; y</a>", " & y')"},
        {"&lt;&#65;</a>", "<A')"},
        {" \xc3\xa9 y</a>", " \\x{E9} y')"},
        {"<!-- c --> y</a>", "' ' y')"},
        {"\x01</a>", "!1: a binary byte where text belongs"},
        {" \n \n\x7f</a>", "!3: a binary byte where text belongs"},
        {" \xff</a>", "!1: bytes that are not UTF-8 text"},
        {"", "!1: the book ends inside <A>"},
        {" \n", "!2: the book ends inside <A>"},
    };
    const std::string words = "Help on the window, its printer: a b c. Configuration x y z? ";
    for (size_t length = 1; length <= 40; ++length) {
        std::string plain;
        while (plain.size() < length) plain += words;
        plain.resize(length);
        if (plain.back() == ' ') plain.back() = 'q';
        for (const Tail &t : tails) {
            std::string want = t.want[0] == '!' ? t.want : " A(#DOCTYPE #RESERVED '" + plain + t.want;
            EXPECT_EQ(outcome("<a>" + plain + t.src), want) << length << " " << t.src;
        }
    }
}

TEST(SourceReader, NumbersElementsWithTheTwoSpecialLeaves) {
    auto b = read("<!DOCTYPE book>\n<book id=top><title>T</title><sect><p>x</p></sect></book>");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->doctype, "BOOK");
    EXPECT_EQ(dump(*b, 1), "BOOK(#DOCTYPE #RESERVED TITLE('T') SECT(P('x')))");
    EXPECT_EQ(b->firstChild(1), 2u);
    EXPECT_EQ(b->tags[b->nodes[4].tag], "TITLE");
    EXPECT_EQ(b->subtreeSize(1), b->size() - 1);
    EXPECT_EQ(b->subtreeSize(6), 3u);  // SECT, P, text
    EXPECT_EQ(b->leftSister(6), 4u);
    EXPECT_EQ(b->rightSister(4), 6u);
    EXPECT_EQ(b->rightSister(6), 0u);
    EXPECT_EQ(b->parent(8), 7u);
    EXPECT_EQ(b->elementById(u"top"), 1u);
}

TEST(SourceReader, TextRules) {
    struct Case {
        const char *src, *tree;
    } cases[] = {
        // Runs of white space become one blank; the ends of an element's text go.
        {"<a>\n  one\n\ttwo  \n</a>", "A('one two')"},
        // White space alone between tags goes when it holds a line end ...
        {"<a><b>x</b>\n<c>y</c></a>", "A(#DOCTYPE #RESERVED B('x') C('y'))"},
        // ... and stays as one blank on one line.
        {"<a><b>x</b>  <c>y</c></a>", "A(#DOCTYPE #RESERVED B('x') ' ' C('y'))"},
        {"<a>Click <b>here</b> now.</a>", "A(#DOCTYPE #RESERVED 'Click ' B('here') ' now.')"},
        // References, and characters written as references keep their blanks.
        {"<a>&lt;&gt;&amp;&quot;&#65;&#x42;&#32;&#32;</a>", "A('<>&\"AB  ')"},
        // Tags without case; an open element closes with its parent's end tag.
        {"<A><p>one<P>two</a>", "A(#DOCTYPE #RESERVED P('one' P('two')))"},
        {"<a><e/><e x='1'/></A>", "A(#DOCTYPE #RESERVED E E)"},
        {"<a><!-- a <comment> --><b>x</b><!---->\n</a>", "A(#DOCTYPE #RESERVED B('x'))"},
    };
    for (const auto &c : cases) {
        auto b = read(c.src);
        ASSERT_TRUE(b) << c.src;
        std::string tree = dump(*b, 1);
        // The two special leaves show only where there are other children.
        std::string want = c.tree;
        if (want.find("#DOCTYPE") == std::string::npos)
            want.insert(want.find('(') + 1, "#DOCTYPE #RESERVED ");
        EXPECT_EQ(tree, want) << c.src;
    }
}

TEST(SourceReader, AttributesInEveryForm) {
    auto b = read("<a ONE=\"x &amp; y\" two='say \"hi\"' three=tok-1/2 four = \"multi\nline\">t</a>");
    ASSERT_TRUE(b);
    struct {
        const char *name, *value;
    } want[] = {{"one", "x & y"}, {"Two", "say \"hi\""}, {"THREE", "tok-1/2"}, {"four", "multi line"}};
    for (const auto &w : want) {
        std::u16string v;
        ASSERT_GE(b->findAttrName(w.name), 0) << w.name;
        ASSERT_TRUE(b->attrValue(1, static_cast<uint32_t>(b->findAttrName(w.name)), &v)) << w.name;
        EXPECT_EQ(narrow(v), w.value);
    }
    EXPECT_LT(b->findAttrName("five"), 0);
}

TEST(SourceReader, DamagedInputNamesTheLine) {
    std::string deep, huge = "<a x=\"" + std::string(kMaxAttrValue + 1, 'v') + "\">t</a>";
    for (int i = 0; i < 5000; ++i) deep += "<d>";
    struct Case {
        std::string src;
        int line;
    } cases[] = {
        {"", 1},
        {"  <!-- only a comment -->\n", 2},
        {"<a>text", 1},
        {"<a\nb=\"1\"", 2},
        {"<a>\n<b x=\"unclosed>\n</b></a>", 3},
        {"<a>\n<!-- no end\n</a>", 3},
        {"<a></b></a>", 1},
        {"<a>x</a>\n<b>y</b>", 2},
        {"text<a>x</a>", 1},
        {"<a>&nbsp;</a>", 1},
        {"<a>&#0;</a>", 1},
        {"<a>&#x110000000;</a>", 1},
        {"<a>A & B</a>", 1},
        {"<a>\n\n< b></a>", 3},
        {"<a x=1 x=2></a>", 1},
        {"<a x></a>", 1},
        {"<a x=\"1\"y=\"2\"></a>", 1},
        {"<!DOCTYPE a [ <!ENTITY e \"x\"> ]><a></a>", 1},
        {"<a><?pi?></a>", 1},
        {"<a>\x01\x02</a>", 1},
        {"<a>\xff\xfe</a>", 1},
        {"<a>\xc3</a>", 1},
        {deep, 1},
        {huge, 1},
    };
    for (const auto &c : cases) {
        ReadResult r = readSource(c.src.data(), c.src.size());
        EXPECT_FALSE(r.book) << c.src.substr(0, 60);
        EXPECT_EQ(r.line, c.line) << c.src.substr(0, 60) << ": " << r.message;
        EXPECT_FALSE(r.message.empty());
    }
}

TEST(SourceReader, ALimitPassedIsNamedWithItsValue) {
    std::string deep, many = "<a";
    for (size_t i = 0; i <= kMaxDepth; ++i) deep += "<d>";
    for (size_t i = 0; i <= kMaxAttrsPerElement; ++i) many += " a" + std::to_string(i) + "=1";
    const struct {
        const char *what;
        std::string src;
        std::string message;
    } cases[] = {
        {"value", "<a x=\"" + std::string(kMaxAttrValue + 1, 'v') + "\">t</a>",
         "an attribute value is longer than the limit of 65535 characters"},
        {"bare value", "<a x=" + std::string(kMaxAttrValue + 1, 'v') + ">t</a>",
         "an attribute value is longer than the limit of 65535 characters"},
        {"depth", deep, "elements are nested deeper than the limit of 256 levels"},
        {"tag name", "<" + std::string(kMaxNameLength + 1, 't') + ">",
         "a tag name is longer than the limit of 64 characters"},
        {"attributes", many + ">", "an element has more attributes than the limit of 64"},
    };
    for (const auto &c : cases) {
        ReadResult r = readSource(c.src.data(), c.src.size());
        EXPECT_FALSE(r.book) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
    // Just within each limit the book reads.
    std::string fits = "<a x=\"" + std::string(kMaxAttrValue, 'v') + "\">";
    for (size_t i = 1; i < kMaxDepth; ++i) fits += "<d>";
    for (size_t i = 1; i < kMaxDepth; ++i) fits += "</d>";
    fits += "</a>";
    ReadResult r = readSource(fits.data(), fits.size());
    EXPECT_TRUE(r.book) << r.message;
}

TEST(SourceReader, MangledBooksNeverCrash) {
    // Random damage to a real book, then a few queries on whatever still
    // reads: the sanitizer build checks that nothing goes astray.
    std::string good =
        "<!DOCTYPE book><book id=b><title>Help &amp; more</title>"
        "<chapter helpid=\"c1\"><title>One</title><p>Print the <b>help window</b> now.</p>"
        "<section id=s helpid='s1'><p>Words &#233; words</p></section></chapter></book>";
    std::mt19937 rng(12345);
    const char noise[] = "<>/&;#=\"' \n!-xA\xc3\xa9\x80\x00";
    QueryProgram queries[3];
    queries[0].parse(u"<helpid=\"s1\">");
    queries[1].parse(u"help inside <chapter>");
    queries[2].parse(u"<title> not inside <section> or words within 3 words of print*");
    int read_ok = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string s = good;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            size_t pos = rng() % (s.size() + 1);
            switch (rng() % 3) {
            case 0: s.insert(pos, 1, noise[rng() % (sizeof noise - 1)]); break;
            case 1: if (pos < s.size()) s.erase(pos, 1 + rng() % 8); break;
            default: if (pos < s.size()) s[pos] = noise[rng() % (sizeof noise - 1)]; break;
            }
        }
        ReadResult r = readSource(s.data(), s.size());
        if (!r.book) {
            EXPECT_GT(r.line, 0);
            continue;
        }
        ++read_ok;
        std::vector<Hit> hits;
        for (auto &q : queries) q.run(*r.book, &hits);
    }
    EXPECT_GT(read_ok, 0);
}

}  // namespace
}  // namespace bkl

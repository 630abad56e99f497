// Queries: the grammar, what each operator selects, and the outcomes.
#include <gtest/gtest.h>

#include "platform/engine/book_model.h"
#include "platform/engine/query.h"

namespace bkl {
namespace {

// The expected hits below depend on the exact wording and order of this text, so a word added or
// moved here shifts both the hit lists and the WITHIN distances. The second chapter ends in the
// run "window shows help print print window", which crosses from a para into two terms. Once its
// entities are resolved, that chapter's helpid holds double quotes, a ">" and the word "or".
const char kBook[] = R"(<book>
<title>Help Viewer Guide</title>
<chapter id=c1 helpid="c1"><title>Printing</title>
<para>Print the help window from the File menu.</para>
<section helpid="s1"><title>Printers</title>
<para>Choose a printer. The "window" is not in it.</para></section>
</chapter>
<chapter helpid='say "hi"&gt; or &lt;title'><title>Windows</title>
<para>A window shows help.</para>
<term>print</term><term>print window</term>
</chapter>
<xelindex><title>Index</title><para>printing, help</para></xelindex>
</book>)";

// Each test gets a fixture of its own, so the book is read anew for each and no state passes from
// one test to the next.
class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The array ends in a NUL that is not part of the source, hence the minus one.
        ReadResult r = readSource(kBook, sizeof kBook - 1);
        // A fatal failure in SetUp keeps the test body from running, so ask() can use book_
        // without checking it for null.
        ASSERT_TRUE(r.book) << r.line << ": " << r.message;
        book_ = std::move(r.book);
    }

    // Hits as "TAG:first words" in document order, or "error N".
    std::string ask(const char *text) {
        std::u16string q;
        // Each byte becomes one UCS-2 unit. Going through unsigned char keeps bytes above 0x7f
        // from being sign-extended to 0xffxx; UTF-8 sequences are not decoded, so queries given
        // here should be ASCII.
        for (const char *p = text; *p; ++p) q += static_cast<char16_t>(static_cast<unsigned char>(*p));
        QueryProgram prog;
        int rc = prog.parse(q);
        std::vector<Hit> hits;
        // The query is run only after it has parsed. Parse errors (11, 12) and run outcomes (13,
        // 14) then share one "error N" form.
        if (rc == 0) rc = prog.run(*book_, &hits);
        if (rc) return "error " + std::to_string(rc);
        std::string out;
        for (const Hit &h : hits) {
            // The text is cut at 14 characters and runs on across child elements with nothing
            // between them: "Printing" and "Print " make "PrintingPrint ", trailing blank
            // included.
            std::u16string t = book_->allText(h.elem, 14);
            if (!out.empty()) out += " | ";
            // Narrowing each unit to a char keeps the text intact only because the fixture book is
            // ASCII.
            out += book_->tags[book_->nodes[h.elem].tag] + ":" + std::string(t.begin(), t.end());
        }
        return out;
    }

    std::unique_ptr<Book> book_;
};

// Distances can be checked against the book: in "window shows help print print window" the first
// "print" is 3 words after the first "window", so WITHIN 3 pairs them across elements, and "shows"
// is 2 words from the first term, so WITHIN 1 fails. "SHOWS AND NOT PRINTER" holds because it is
// answered chapter by chapter: "printer" is in the first chapter only. An absent lone word gives
// 13, while an AND with an absent side gives 14.
TEST_F(QueryTest, SelectsWhatEachFormAsks) {
    struct Case {
        const char *query, *hits;
    } cases[] = {
        // Words and phrases, without case; the hit is the element of the text.
        {"printer", "PARA:Choose a print"},
        {"HELP WINDOW", "PARA:Print the help"},
        {"print*", "TITLE:Printing | PARA:Print the help | TITLE:Printers | PARA:Choose a print | "
                   "TERM:print | TERM:print window | PARA:printing, help"},
        {"WINDOW \"IN\" MOTIF", "error 14"},
        {"\"window\" is not", "PARA:Choose a print"},
        {"\"not\" in", "error 11"},
        // Elements by tag and attributes.
        {"<chapter>", "CHAPTER:PrintingPrint  | CHAPTER:WindowsA windo"},
        {"<helpid=\"s1\">", "SECTION:PrintersChoose"},
        {"<SECTION helpid=s1>", "SECTION:PrintersChoose"},
        {"query <helpid=\"s1\">", "error 12"},
        // Scopes.
        {"<TITLE> not inside <XELINDEX>", "TITLE:Help Viewer Gu | TITLE:Printing | TITLE:Printers | TITLE:Windows"},
        {"help inside (<CHAPTER> with helpid=\"c1\")", "PARA:Print the help"},
        {"<title> inside <section>", "TITLE:Printers"},
        {"choose inside <section> inside <chapter>", "PARA:Choose a print"},
        {"<title> inside <section> inside <chapter> inside <book>", "TITLE:Printers"},
        {"(print* or window) inside (<section> or <xelindex>)", "TITLE:Printers | PARA:Choose a print | PARA:Choose a print | PARA:printing, help"},
        {"printer inside <term> inside <chapter>", "error 14"},
        {"<term> containing print", "TERM:print | TERM:print window"},
        {"<chapter> containing printer", "CHAPTER:PrintingPrint "},
        {"<para> with helpid=\"x\"", "error 14"},
        // Boolean operators within a scope.
        // (each occurrence of a word is a hit of its own)
        {" ( HELP AND WINDOW ) ", "TITLE:Help Viewer Gu | PARA:Print the help | PARA:Print the help | "
                                  "PARA:Choose a print | PARA:A window shows | PARA:A window shows | "
                                  "TERM:print window | PARA:printing, help"},
        {" ( HELP AND ZEBRA ) ", "error 14"},
        {" ( ZEBRA OR PRINTER ) ", "PARA:Choose a print"},
        {"printer inside (<chapter> with helpid=\"c1\") or zebra", "PARA:Choose a print"},
        {" NOT ZEBRA", "BOOK:Help Viewer Gu"},
        {" NOT HELP", "error 14"},
        {" NOT PRINTER inside (<CHAPTER> with helpid=\"c1\")", "error 14"},
        {" ( SHOWS AND  NOT PRINTER )  inside <CHAPTER>", "PARA:A window shows"},
        {"HELP NOT WINDOW ", "error 14"},
        // Proximity.
        {" ( PRINT within 3 words of WINDOW ) ", "PARA:Print the help | PARA:Print the help | PARA:A window shows | "
                                               "TERM:print | TERM:print window | TERM:print window"},
        {" ( CHOOSE within 2 words of PRINTER ) ", "PARA:Choose a print | PARA:Choose a print"},
        {" ( CHOOSE within 0 words of PRINTER ) ", "error 14"},
        {"<TERM> within 2 words of shows", "PARA:A window shows | TERM:print"},
        {"<TERM> within 1 words of shows", "error 14"},
        // Outcomes.
        {"zebra", "error 13"},
        {"the", "error 11"},
        {" ( THE OR IS ) ", "error 11"},
        {"(help", "error 12"},
        {"<title", "error 12"},
        {"help and", "error 12"},
        {"help within x words of window", "error 12"},
        {"\"", "error 12"},
        {"...", "error 12"},
    };
    // A mismatch does not stop the loop, and the query is printed with it, so one run shows every
    // failing row.
    for (const auto &c : cases) EXPECT_EQ(ask(c.query), c.hits) << c.query;
}

TEST_F(QueryTest, AQuotedValueCannotChangeTheQuery) {
    // A help id holding quotes, '>' and operator words is one value: the
    // query finds the chapter that has it, and nothing else.
    EXPECT_EQ(ask("<helpid=\"say \"hi\"> or <title\">"), "CHAPTER:WindowsA windo");
    // Here ")" follows the closing quote as well, which still leaves the last double quote of the
    // query as the end of the value.
    EXPECT_EQ(ask("help inside (<CHAPTER> with helpid=\"say \"hi\"> or <title\")"), "PARA:A window shows");
    // The value is the whole of c1"> or <title, which no element has. Ending it at the second
    // quote would show up as a hit on chapter c1 or as error 12 instead of 13.
    EXPECT_EQ(ask("<helpid=\"c1\"> or <title\">"), "error 13");
}

TEST_F(QueryTest, NestingIsBounded) {
    std::string deep(5000, '(');
    deep += "help";
    EXPECT_EQ(ask(deep.c_str()), "error 12");
    std::string nots;
    // The text is well formed, since NOT may precede another NOT, so the 12 comes from the limit
    // kMaxQueryDepth (100).
    for (int i = 0; i < 5000; ++i) nots += "not ";
    nots += "help";
    EXPECT_EQ(ask(nots.c_str()), "error 12");
    // A chain of operators nests as deep as its length.
    std::string chain = "help";
    for (int i = 0; i < 200; ++i) chain += " inside <chapter>";
    EXPECT_EQ(ask(chain.c_str()), "error 12");
    std::string ors = "help";
    // OR is written as a repetition in the grammar, yet 200 of them count against the same limit
    // of 100.
    for (int i = 0; i < 200; ++i) ors += " or help";
    EXPECT_EQ(ask(ors.c_str()), "error 12");
}

// Guards both the cost and the result of chained scopes when the hits of the right side lie inside
// one another.
TEST(DeepBookQuery, ChainedScopesFindTheInnermostWords) {
    // 200 nested sections, a word at the bottom: each "inside" takes every
    // level of the book into account once, not once per enclosing hit.
    std::string text = "<book>";
    for (int i = 0; i < 200; ++i) text += "<section>";
    text += "<para>needle</para>";
    for (int i = 0; i < 200; ++i) text += "</section>";
    text += "</book>";
    ReadResult r = readSource(text.data(), text.size());
    ASSERT_TRUE(r.book) << r.message;
    std::u16string q = u"needle";
    // Eight scopes stay well under the depth limit. There are more than 10^13 ways to pick eight
    // nested sections out of 200, so an evaluation that followed each of them would not finish.
    for (int i = 0; i < 8; ++i) q += u" inside <section>";
    QueryProgram prog;
    ASSERT_EQ(prog.parse(q), 0);
    std::vector<Hit> hits;
    ASSERT_EQ(prog.run(*r.book, &hits), 0);
    // The needle lies in all 200 sections but is one occurrence, so it must come back once.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(r.book->tags[r.book->nodes[hits[0].elem].tag], "PARA");
}

// A book of `paras` paragraphs of generated words.
std::string generatedBook(int paras) {
    std::string src = "<book><title>Generated</title>";
    // A fixed seed gives the same text on every run, so two books made with the same count are
    // identical.
    uint32_t seed = 1;
    for (int p = 0; p < paras; ++p) {
        src += "<para>";
        for (int w = 0; w < 40; ++w) {
            // The unsigned arithmetic wraps modulo 2^32 by definition. From seed 1 the first step
            // gives 1103527590; its upper half is 16838, and 16838 % 5 = 3 makes the first word 5
            // letters long.
            seed = seed * 1103515245u + 12345u;
            int len = 2 + static_cast<int>((seed >> 16) % 5);
            // Only the letters a to g occur, with lengths from 2 to 6, so short words recur and
            // gather long posting lists.
            for (int k = 0; k < len; ++k) src += static_cast<char>('a' + (seed >> (k + 3)) % 7);
            src += w % 8 == 7 ? ". " : " ";
        }
        // Two fixed words end each paragraph, the second in a child element, which makes 42 words
        // per paragraph.
        src += "Help <b>Window</b></para>";
    }
    return src + "</book>";
}

std::unique_ptr<Book> readBook(const std::string &src) {
    // A source that fails to read is reported here and yields null, which the callers dereference,
    // so pass only sources that read. ASSERT_TRUE cannot be used in a function that returns a
    // value.
    ReadResult r = readSource(src.data(), src.size());
    EXPECT_TRUE(r.book) << r.line << ": " << r.message;
    // A member of a local is not moved implicitly on return, and a unique_ptr cannot be copied, so
    // the move must be written out.
    return std::move(r.book);
}

TEST(WordIndex, FoldsWordsAndKeepsEachOccurrence) {
    std::unique_ptr<Book> b = readBook("<p>Alpha beta, ALPHA<b>\xc3\x80la</b>beta 42 \xc3\xa0LA</p>");
    const WordIndex &wi = b->words();
    // Words never run across texts: "ALPHA" and "\u00c0la" stay apart.
    std::vector<std::u16string> words;
    for (const WordOcc &o : wi.occ) words.push_back(wi.vocab[o.word]);
    EXPECT_EQ(words, (std::vector<std::u16string>{u"alpha", u"beta", u"alpha", u"\u00e0la", u"beta",
                                                  u"42", u"\u00e0la"}));
    ASSERT_EQ(wi.vocab.size(), 4u);
    std::vector<std::u16string> sorted;
    for (uint32_t id : wi.sorted) sorted.push_back(wi.vocab[id]);
    EXPECT_EQ(sorted, (std::vector<std::u16string>{u"42", u"alpha", u"beta", u"\u00e0la"}));
    std::vector<uint32_t> alpha(wi.postings(0).begin(), wi.postings(0).end());
    EXPECT_EQ(alpha, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(wi.postings(2).size(), 2u);
    const WordOcc &last = wi.occ.back();
    // An occurrence's offset counts from the start of its text node, so the node's first position
    // must be added to reach the book's text. That text keeps its original case; only the
    // vocabulary is folded.
    EXPECT_EQ(b->text.substr(b->nodes[last.text].first + last.offset, last.length), u"\u00e0LA");
}

TEST(WordIndex, BuiltOnItsOwnThreadAsOnTheCallers) {
    std::string src = generatedBook(400);
    // Two separate books are needed, one for each way of building the index.
    std::unique_ptr<Book> here = readBook(src), there = readBook(src);
    there->startWords();
    // waitWords may return before the build is done, so it is called until it reports true.
    while (!there->waitWords(1000)) {
    }
    const WordIndex &a = here->words(), &b = there->words();
    EXPECT_EQ(a.vocab, b.vocab);
    EXPECT_EQ(a.sorted, b.sorted);
    EXPECT_EQ(a.postStart, b.postStart);
    EXPECT_TRUE(a.postList == b.postList);
    ASSERT_EQ(a.occ.size(), b.occ.size());
    for (size_t i = 0; i < a.occ.size(); ++i)
        ASSERT_TRUE(a.occ[i].text == b.occ[i].text && a.occ[i].offset == b.occ[i].offset &&
                    a.occ[i].length == b.occ[i].length && a.occ[i].word == b.occ[i].word);
    // Every posting names an occurrence of its word, each once.
    size_t total = 0;
    // A posting left out makes the total fall short of the occurrence count, and an extra one
    // takes it over.
    for (uint32_t w = 0; w < a.vocab.size(); ++w)
        for (uint32_t p : a.postings(w)) {
            ASSERT_EQ(a.occ[p].word, w);
            ++total;
        }
    EXPECT_EQ(total, a.occ.size());
}

// The counts the index builder takes without the word index are the
// index's vocabulary and posting counts, word for word.
TEST(WordIndex, CountsWithoutTheIndexAreTheIndexsOwn) {
    // The sources cover a large vocabulary, words that differ only in case or accented capitals,
    // and a paragraph without words, for which both lists must be empty.
    for (const std::string &src : {generatedBook(400),
                                    std::string("<p>Alpha beta, ALPHA<b>\xc3\x80la</b>beta 42 \xc3\xa0LA</p>"),
                                    std::string("<p></p>")}) {
        std::unique_ptr<Book> b = readBook(src);
        const WordIndex &wi = b->words();
        std::vector<std::pair<std::u16string, uint32_t>> want;
        for (uint32_t w = 0; w < wi.vocab.size(); ++w)
            want.emplace_back(wi.vocab[w], static_cast<uint32_t>(wi.postings(w).size()));
        EXPECT_EQ(countWords(*b), want) << src.substr(0, 40);
    }
}

TEST(WordIndex, ABookClosedWhileItsIndexBuildsStopsTheBuild) {
    std::string src = generatedBook(2000);
    // How far a build gets before the close varies with thread timing, so the close is tried three
    // times.
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Book> b = readBook(src);
        b->startWords();
        b->startWords();  // one build at a time
        b.reset();        // stops it and waits for its thread
    }
    std::unique_ptr<Book> b = readBook(src);
    b->startWords();
    // The source has 2000 * 42 + 1 = 84001 words, so an index that lacked its last few thousand
    // would not pass 80000.
    EXPECT_GT(b->words().occ.size(), 2000u * 40);  // waits for the build under way
    // Once words() has returned, the index is complete, so even a wait of zero reports true.
    EXPECT_TRUE(b->waitWords(0));
}

}  // namespace
}  // namespace bkl

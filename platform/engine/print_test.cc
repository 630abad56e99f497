// Print contexts: the PostScript they write is read back with ghostscript.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/engine/bkl.h"
#include "platform/engine/test_samples.h"

namespace {


// Runs ghostscript on a file with a device; its standard output, or "" and
// a failed test when it does not end well.
std::string ghostscript(const std::string &device, const std::string &file) {
    // Standard error is merged into the output so that ghostscript's own complaint appears in the
    // failure message below. The path stands between single quotes for the shell, so it must not
    // contain one itself.
    std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=" + device +
                      " -sOutputFile=- '" + file + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    // The pipe is read to its end before pclose; otherwise ghostscript could be cut off while
    // still writing, and its exit status would say nothing about the document.
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives a wait status, not an exit code, hence the two macros: a child ended by a
    // signal must count as a failure too.
    int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    return out;
}

// The page size of each page as ghostscript sets it up, one "[w h]" line a
// page: what the document asks of the printer.
std::string pageSizes(const std::string &file) {
    // ghostscript calls EndPage with a page count and a reason on the stack. "exch pop" drops the
    // count. Reason 2 means the device is being switched off rather than a page shown, so that
    // call prints nothing. For other reasons the current PageSize is printed by "==", which adds
    // the line end, and "true" lets the page go out. The procedure has to be installed with -c
    // before -f runs the document.
    std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage -c "
                      "'<< /EndPage { exch pop 2 ne { currentpagedevice /PageSize get == } if true } >> "
                      "setpagedevice' -f '" + file + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p != nullptr) pclose(p);
    return out;
}

// Blanks and line ends of txtwrite's output become single blanks.
std::string squeeze(const std::string &s) {
    std::string out;
    for (char c : s) {
        bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        // A blank at the very start or after another blank is dropped, so "\n a \n b" becomes "a
        // b". One blank can remain at the end, which does not matter to the searches made here.
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Gives each test its own context, open book and temporary file, so options, callbacks and errors
// set by one test do not reach the next.
class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = BKLnewContextFromGUI("kestrin", "XelHelp", (kSamples + "/data").c_str(), nullptr, nullptr,
                                   nullptr);
        ASSERT_NE(ctx, nullptr);
        book = BKLopenCachedBook(ctx, kShelf.c_str(), "KestrinGuide");
        ASSERT_NE(book, nullptr);
        // mkstemp writes the final name over the X's, so this must be a writable array. The file
        // now exists under a unique name, and the descriptor is closed because the tests reopen it
        // by name.
        char tmpl[] = "/tmp/kestrinprintXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override {
        unlink(path.c_str());
        BKLdestroyContext(ctx);
    }
    // Prints the elements into the file; the number of failed prints.
    int print(std::initializer_list<unsigned long> elements, const char *paper = nullptr,
              int graphics = 1) {
        // The option is set on each call, null included: a print without a paper must go back to
        // the default even when the one before asked for A4.
        BKLsetOption(ctx, BKL_OPT_PAPER, paper);
        FILE *out = fopen(path.c_str(), "w");
        EXPECT_NE(out, nullptr);
        _BklPrint *pc = BKLnewPrintContext(book, "fulltext.pv", out);
        EXPECT_NE(pc, nullptr);
        if (!pc) {
            fclose(out);
            return -1;
        }
        EXPECT_EQ(BKLprintControl(pc, graphics), 0);
        int failed = 0;
        for (unsigned long e : elements)
            if (BKLprintElement(pc, e, graphics) != 0) ++failed;
        // The context goes before the stream it writes to. Only here can the engine know that no
        // further element follows, so the trailer with the page count is still to be written.
        BKLdestroyPrintContext(pc);
        fclose(out);
        return failed;
    }

    _BklContext *ctx = nullptr;
    _BklBook *book = nullptr;
    std::string path;
};

TEST_F(PrintTest, SectionTextReadsBackThroughGhostscript) {
    unsigned long search = BKLgetElement(book, "helpid", "help_search");
    ASSERT_GE(search, 4u);
    ASSERT_EQ(print({search}), 0);
    std::string ps = slurp(path);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0\n", 0), 0u);
    // "(atend)" defers the page count to the trailer, which is checked below: the header is
    // written before the number of pages is known.
    EXPECT_NE(ps.find("%%Pages: (atend)"), std::string::npos);
    EXPECT_NE(ps.find("%%BoundingBox: 0 0 612 792"), std::string::npos);  // Letter
    EXPECT_NE(ps.find("%%Trailer\n%%Pages: 1\n%%EOF\n"), std::string::npos);
    // Lines break wherever the layout puts them, so a phrase can be split over two lines of the
    // output. After squeezing, it can be searched for as one string.
    std::string text = squeeze(ghostscript("txtwrite", path));
    for (const char *want : {"Searching Topics for Words", "both words appear in the topic",
                             "\"not\" AND printer", "print, printer, printing."})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // The table's cells are side by side.
    EXPECT_NE(text.find("NEAR the words appear"), std::string::npos) << text;
}

TEST_F(PrintTest, WholeBookBreaksIntoPagesOnA4) {
    ASSERT_EQ(print({1}, "A4"), 0);
    std::string ps = slurp(path);
    EXPECT_NE(ps.find("%%BoundingBox: 0 0 595 842"), std::string::npos);
    size_t pages = 0;
    // The leading line end ties the match to the start of a line, and the colon with its blank
    // keeps "%%Pages:" from being counted. Each round steps one character past the last match, or
    // the loop would find the same one again.
    for (size_t at = 0; (at = ps.find("\n%%Page: ", at)) != std::string::npos; ++at) ++pages;
    EXPECT_GE(pages, 3u);
    EXPECT_NE(ps.find("%%Pages: " + std::to_string(pages) + "\n"), std::string::npos);
    // The document asks for its paper itself, whatever the printer's default.
    std::string a4;
    for (size_t i = 0; i < pages; ++i) a4 += "[595 842]\n";
    EXPECT_EQ(pageSizes(path), a4);
    ASSERT_EQ(print({1}), 0);
    // "[612 792]\n" is ten characters long, so only the first page is compared here.
    EXPECT_EQ(pageSizes(path).substr(0, 10), "[612 792]\n");
    // The default-paper run has overwritten the file, so the A4 document is printed once more
    // before its text is read.
    ASSERT_EQ(print({1}, "A4"), 0);
    std::string text = squeeze(ghostscript("txtwrite", path));
    // First and last sections both made it, each line once.
    EXPECT_NE(text.find("Help Viewer User's Guide"), std::string::npos);
    EXPECT_NE(text.find("Keys of the Help Window"), std::string::npos);
    // The second search starts one character after the first hit and must find nothing: a line
    // repeated at a page break would show up here.
    size_t first = text.find("Choose Print from the File menu");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Choose Print from the File menu", first + 1), std::string::npos);
    // The print sheet leaves the index out.
    EXPECT_EQ(text.find("searching for words"), std::string::npos);
}

TEST_F(PrintTest, SeveralElementsMakeOneDocument) {
    unsigned long a = BKLgetElement(book, "helpid", "help_zoom");
    unsigned long b = BKLgetElement(book, "helpid", "help_printers");
    ASSERT_EQ(print({a, b}), 0);
    std::string ps = slurp(path);
    // The first and the last match are the same place, so the second element did not start a new
    // header.
    EXPECT_EQ(ps.find("%!PS-Adobe"), ps.rfind("%!PS-Adobe"));
    EXPECT_NE(ps.find("%%Pages: 2\n"), std::string::npos);
    std::string text = squeeze(ghostscript("txtwrite", path));
    EXPECT_LT(text.find("Changing the Size of the Text"), text.find("Choosing a Printer"));
}

// Upper-cases the ASCII letters of a zero-terminated string of 16-bit units in place. The length
// stays the same, so the buffer is never outgrown. The test then looks for the capitals in the
// printed page, which shows that the engine prints the changed text.
void shout(_BklContext *, void *, void *, void *text, void *, void *) {
    for (uint16_t *t = static_cast<uint16_t *>(text); *t; ++t)
        if (*t >= 'a' && *t <= 'z') *t = static_cast<uint16_t>(*t - 'a' + 'A');
}

TEST_F(PrintTest, TextPassesThroughTheTextCallback) {
    ASSERT_EQ(BKLaddApplicationCallback(ctx, BKL_CB_TEXT, shout, nullptr), 0);
    ASSERT_EQ(print({BKLgetElement(book, "helpid", "help_zoom")}), 0);
    std::string text = squeeze(ghostscript("txtwrite", path));
    EXPECT_NE(text.find("CHANGING THE SIZE OF THE TEXT"), std::string::npos) << text;
}

TEST_F(PrintTest, Failures) {
    // One stream serves all the failing calls up to the check that the file is empty, so that
    // check also covers creating and destroying a context which printed nothing.
    FILE *out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(BKLnewPrintContext(book, "no-such-sheet", out), nullptr);
    EXPECT_EQ(BKLgetError(ctx), BKL_ERR_NO_STYLE);
    // A path to a sheet is refused with the same error as an unknown name, although the plain name
    // "fulltext.pv" is accepted just below.
    EXPECT_EQ(BKLnewPrintContext(book, "../styles/fulltext.pv", out), nullptr);
    EXPECT_EQ(BKLgetError(ctx), BKL_ERR_NO_STYLE);
    _BklPrint *pc = BKLnewPrintContext(book, "fulltext.pv", out);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(BKLprintElement(pc, 0, 1), -1);
    EXPECT_GT(BKLgetError(ctx), 0);
    EXPECT_EQ(BKLprintElement(pc, 999999, 1), -1);
    EXPECT_EQ(BKLprintGraphic(pc, "/nonexistent/figure"), -1);
    EXPECT_GT(BKLgetError(ctx), 0);
    BKLdestroyPrintContext(pc);
    fclose(out);
    EXPECT_EQ(slurp(path), "");  // nothing printed, nothing written

    // Output that cannot be written is an error of its own, for elements
    // and graphics alike.
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    pc = BKLnewPrintContext(book, "fulltext.pv", full);
    ASSERT_NE(pc, nullptr);
    // /dev/full accepts being opened but fails writes that reach it. As stdio holds output back in
    // a buffer, the print call can report the failure only if the bytes have been pushed out
    // before it returns.
    EXPECT_EQ(BKLprintElement(pc, BKLgetElement(book, "helpid", "help_search"), 1), -1);
    EXPECT_EQ(BKLgetError(ctx), BKL_ERR_WRITE);
    BKLdestroyPrintContext(pc);
    fclose(full);
}

// An error callback that makes an engine call of its own (which clears the
// context's error on success).
int callsTheEngine(_BklContext *c, void *, const char *, int, void *, void *) {
    BKLsetOption(c, BKL_OPT_LINKS, 0);
    return 0;
}

// Every failing print call leaves a positive error (the context's when the
// call has one, else the engine's last), whatever the error callback does.
TEST_F(PrintTest, EveryFailedPrintCallLeavesAnError) {
    FILE *out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    _BklPrint *pc = BKLnewPrintContext(book, "fulltext.pv", out);
    ASSERT_NE(pc, nullptr);
    BKLsetErrCallback(ctx, callsTheEngine, nullptr);
    // The calls signal failure differently, by null or by a nonzero result, so each case wraps its
    // own test and returns true when the call failed. errorOf is the context whose error is read
    // afterwards; null stands for the engine's last error, for calls that had no context.
    struct Case {
        const char *what;
        std::function<bool()> fails;
        _BklContext *errorOf;
    } cases[] = {
        {"no output", [&] { return BKLnewPrintContext(book, "fulltext.pv", nullptr) == nullptr; }, ctx},
        {"control of no context", [&] { return BKLprintControl(nullptr, 1) != 0; }, nullptr},
        {"element of no context", [&] { return BKLprintElement(nullptr, 4, 1) != 0; }, nullptr},
        {"no such element", [&] { return BKLprintElement(pc, 999999, 1) != 0; }, ctx},
        {"graphic of no context", [&] { return BKLprintGraphic(nullptr, "/x") != 0; }, nullptr},
        {"no such graphic", [&] { return BKLprintGraphic(pc, "/nonexistent/figure") != 0; }, ctx},
    };
    for (const Case &c : cases) {
        BKLsetOption(ctx, BKL_OPT_LINKS, 0);  // no error left from before
        ASSERT_EQ(BKLgetError(ctx), 0);
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_GT(BKLgetError(c.errorOf), 0) << c.what;
    }
    // While the variable names an entry point, that call is refused. The same context must work
    // again once it is unset, so a refusal leaves nothing behind. The environment belongs to the
    // whole process, so it has to be cleared before other tests run.
    setenv("KESTRIN_ENGINE_REFUSE", "BKLprintControl", 1);
    EXPECT_EQ(BKLprintControl(pc, 1), -1);
    EXPECT_GT(BKLgetError(ctx), 0);
    unsetenv("KESTRIN_ENGINE_REFUSE");
    EXPECT_EQ(BKLprintControl(pc, 1), 0);
    BKLsetErrCallback(ctx, nullptr, nullptr);
    BKLdestroyPrintContext(pc);
    fclose(out);
}

TEST_F(PrintTest, GraphicFilesPrintOnAPageOfTheirOwn) {
    // The picture is a plain-text greymap of 4 by 2 pixels, hence the eight values. The inner
    // block closes the stream, so the data is in the file before the engine reads it.
    std::string pnm = path + ".pgm";
    {
        std::ofstream f(pnm);
        f << "P2\n4 2\n255\n0 64 128 255\n255 128 64 0\n";
    }
    FILE *out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    _BklPrint *pc = BKLnewPrintContext(book, "fulltext.pv", out);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(BKLprintElement(pc, BKLgetElement(book, "helpid", "help_zoom"), 1), 0);
    EXPECT_EQ(BKLprintGraphic(pc, pnm.c_str()), 0);
    BKLdestroyPrintContext(pc);
    fclose(out);
    unlink(pnm.c_str());
    std::string ps = slurp(path);
    // The element takes page 1, so the graphic must open page 2 instead of sharing the page.
    EXPECT_NE(ps.find("%%Page: 2 2"), std::string::npos);
    EXPECT_NE(ps.find("%%Pages: 2\n"), std::string::npos);
    ghostscript("nullpage", path);  // the whole document runs
}

TEST(PrintFiguresTest, FiguresPrintInTheTextOnlyWithGraphics) {
    char tmpl[] = "/tmp/kestrinfigXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::system(("mkdir -p '" + dir + "/books/T/figures' && cp '" + kShelf +
                 "/books/KestrinGuide/figures/help_window.vg' '" + dir + "/books/T/figures/'")
                    .c_str());
    // The temporary stream closes at the end of this statement, so the book is complete before it
    // is opened. The second figure's path leads from "figures" back to the book's own source; if
    // it were followed, the word DOCTYPE would turn up in the printed text.
    std::ofstream(dir + "/books/T/T.sgm")
        << "<!DOCTYPE DOC><DOC><PARA>Before the figure.</PARA>"
           "<FIGURE><TITLE>The window</TITLE><VECTOR filename=\"help_window.vg\">picture</VECTOR>"
           "</FIGURE><PARA>After the figure.</PARA>"
           "<FIGURE><VECTOR filename=\"../T.sgm\">outside</VECTOR></FIGURE></DOC>";
    _BklContext *ctx = BKLnewContextFromGUI("kestrin", "XelHelp", (kSamples + "/data").c_str(), nullptr,
                                            nullptr, nullptr);
    _BklBook *book = BKLopenCachedBook(ctx, dir.c_str(), "T");
    ASSERT_NE(book, nullptr);
    std::string ps = dir + "/out.ps";
    for (int graphics : {1, 0}) {
        FILE *out = fopen(ps.c_str(), "w");
        ASSERT_NE(out, nullptr);
        _BklPrint *pc = BKLnewPrintContext(book, "fulltext.pv", out);
        ASSERT_NE(pc, nullptr);
        EXPECT_EQ(BKLprintElement(pc, 1, graphics), 0);
        if (graphics) {
            // The file is also printed directly, after the element, which is why the picture's
            // text is expected a second time in this round.
            EXPECT_EQ(BKLprintGraphic(pc, (dir + "/books/T/figures/help_window.vg").c_str()), 0);
        }
        BKLdestroyPrintContext(pc);
        fclose(out);
        std::string text = squeeze(ghostscript("txtwrite", ps));
        // "Kestrin Help" is text drawn inside the picture, so its position shows where the figure
        // landed between the two paragraphs. The title is expected in both rounds, the picture
        // only with graphics.
        size_t before = text.find("Before the figure."), pic = text.find("Kestrin Help"),
               after = text.find("After the figure.");
        ASSERT_NE(before, std::string::npos) << text;
        ASSERT_NE(after, std::string::npos) << text;
        EXPECT_NE(text.find("The window"), std::string::npos);
        if (graphics) {
            EXPECT_LT(before, pic);
            EXPECT_LT(pic, after);
            // And again on a page of its own.
            EXPECT_NE(text.find("Kestrin Help", after), std::string::npos);
        } else {
            EXPECT_EQ(pic, std::string::npos);
        }
        EXPECT_EQ(text.find("DOCTYPE"), std::string::npos);  // no file outside "figures"
    }
    BKLdestroyContext(ctx);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

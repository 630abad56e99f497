// Opening a large generated book and answering help-id and word queries,
// printing it whole, laying out nested tables and chains of scopes.
// Sizes are numbers of sections (about 700 bytes of source each), depths
// of nesting, or lengths of chains: each row shows how time grows with it.
// Opening books of realistic text is measured by their size in MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/engine/bkl.h"
#include "platform/engine/book_model.h"
#include "platform/engine/layout.h"
#include "platform/engine/query.h"
#include "platform/engine/style_sheet.h"

namespace {

// A collection holding one book "big" of `sections` sections; removed at
// exit.
struct Generated {
    // Path of the temporary collection. It stays empty until the source has been written, and the
    // destructor skips an empty path, so no remove command runs with nothing to remove.
    std::string dbase;
    size_t bytes = 0;
    // Pass a Generated by reference: the destructor of a copy would remove the directory that the
    // original still names. The instances live in static storage, so the removal comes at normal
    // process exit.
    ~Generated() {
        if (!dbase.empty()) std::system(("rm -rf '" + dbase + "'").c_str());
    }
};

// Writes the book for a size on the first call and hands out the same one afterwards. The
// benchmark library may enter a benchmark function several times while it settles the iteration
// count, and the cache keeps those entries cheap. References stay valid as other sizes are added,
// since std::map does not move its elements.
const Generated &book(int sections) {
    static std::map<int, Generated> made;
    auto it = made.find(sections);
    if (it != made.end()) return it->second;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bklbenchXXXXXX";
    // mkdtemp writes the unique name over the six X's in place, so it needs the string's own
    // buffer.
    if (!mkdtemp(&dir[0])) std::abort();
    // The open calls name only the collection and the book; the source has to lie at
    // books/<name>/<name>.sgm beneath the collection for them to find it.
    mkdir((dir + "/books").c_str(), 0755);
    mkdir((dir + "/books/big").c_str(), 0755);
    std::string path = dir + "/books/big/big.sgm";
    // A fixed seed gives the same text on each run, so times from different runs can be compared.
    std::mt19937 rng(7);
    std::vector<std::string> vocab;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        // The remainder is 0 to 7, so words have 3 to 10 letters.
        int len = 3 + static_cast<int>(rng() % 8);
        for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
        vocab.push_back(w);
    }
    std::string src = "<!DOCTYPE book>\n<book><title>Generated Book</title>\n";
    for (int s = 0; s < sections; ++s) {
        // Starts a chapter at each twentieth section. The end tag of a chapter is written when the
        // next one starts, so section 0 writes none and the last chapter is closed after the loop.
        // 1000 sections give chap_0 to chap_49.
        if (s % 20 == 0) {
            if (s) src += "</chapter>\n";
            src += "<chapter helpid=\"chap_" + std::to_string(s / 20) + "\"><title>Chapter</title>\n";
        }
        // The number makes both ids unique in the book. The help-id and topic benchmarks look for
        // sect_ followed by half the section count.
        src += "<section id=\"s" + std::to_string(s) + "\" helpid=\"sect_" + std::to_string(s) +
               "\"><title>Section " + std::to_string(s) + "</title>\n";
        for (int p = 0; p < 3; ++p) {
            src += "<para>";
            for (int w = 0; w < 30; ++w) {
                // Skewed towards the first words, as real text is.
                double r = static_cast<double>(rng()) / rng.max();
                // Cubing pulls the draw towards 0: r = 0.5 becomes 0.125 and picks word 624 of
                // 5000, so about half of the words come from the first eighth of the vocabulary.
                // The largest draw gives r = 1 and index 4999, still inside the vector.
                src += vocab[static_cast<size_t>(r * r * r * (vocab.size() - 1))];
                // The sentence ends fall after words 9, 18 and 27; the last three words run on
                // into the emphasised phrase.
                src += w % 9 == 8 ? ".\n" : " ";
            }
            // The phrase closes each paragraph, so "help window" occurs at least three times per
            // section, 3000 times for 1000 sections, and the work of the phrase queries grows with
            // the book.
            src += "<emph>help window</emph></para>\n";
        }
        src += "</section>\n";
    }
    src += "</chapter>\n</book>\n";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone opens the book.
    std::ofstream(path) << src;
    Generated &g = made[sections];
    g.dbase = dir;
    g.bytes = src.size();
    return g;
}

// A collection holding one book "real" of realistic help text of at least
// `mb` MiB: chapters of sections with ids and help ids, paragraphs of
// sentences drawn from an English vocabulary with some accented words,
// lists, screens, comments, references and in-line elements, lines broken
// and indented as authors write them.
const Generated &realBook(int mb) {
    // Keyed by MiB, apart from the map in book(), whose keys are section counts.
    static std::map<int, Generated> made;
    auto it = made.find(mb);
    if (it != made.end()) return it->second;
    static const char *const words[] = {
        "the", "of", "and", "to", "a", "in", "is", "you", "that", "it", "for", "on", "with", "as",
        "are", "this", "be", "by", "or", "from", "window", "help", "file", "select", "click", "menu",
        "button", "dialog", "printer", "option", "book", "topic", "index", "search", "text", "page",
        "print", "display", "screen", "command", "system", "user", "mouse", "pointer", "list", "open",
        "close", "save", "settings", "resource", "application", "workstation", "directory", "network",
        "server", "appears", "choose", "type", "enter", "press", "when", "then", "each", "which", "can",
        "not", "more", "information", "see", "chapter", "section", "figure", "table", "example",
        "following", "describes", "shows", "default", "value", "name", "field", "box", "area", "bar",
        "scroll", "drag", "highlighted", "selected", "available", "current", "new", "first", "last",
        "next", "previous", "your", "all", "if", "one", "two", "three", "other", "any", "must", "may",
        "should", "configuration", "environment", "variable", "program", "process", "memory", "disk",
        "font", "caf\xc3\xa9", "na\xc3\xafve", "r\xc3\xa9sum\xc3\xa9", "Gr\xc3\xb6\xc3\x9f" "e",
        "\xc3\xbc" "ber", "se\xc3\xb1or", "fa\xc3\xa7" "ade", "d\xc3\xa9j\xc3\xa0", "\xe2\x84\xa2"};
    const size_t nw = sizeof words / sizeof *words;
    std::mt19937 rng(11);
    // Squaring favours the front of the list more mildly than the cube in book(): half of the
    // draws fall in the first quarter of the words.
    auto word = [&]() -> std::string {
        double r = static_cast<double>(rng()) / rng.max();
        return words[static_cast<size_t>(r * r * (nw - 1))];
    };
    // Shifting by 20 turns MiB into bytes: 4 becomes 4194304.
    const size_t bytes = static_cast<size_t>(mb) << 20;
    std::string s;
    // The text passes the target by the end of the section being written when it is reached, so
    // some room is reserved beyond it.
    s.reserve(bytes + 4096);
    s += "<!DOCTYPE book PUBLIC \"-//Help//DTD Book//EN\">\n<!-- generated help text -->\n"
         "<book lang=en><title>Workstation User&#39;s Guide</title>\n";
    // Appends one sentence to s, starting with a capital and ending in a full stop or, one time in
    // eight, a question mark.
    auto sentence = [&] {
        std::string w = word();
        // Only an ASCII small letter is raised, by 32 to its capital. A word that starts with a
        // multi-byte UTF-8 character fails the range test and is left whole; changing its first
        // byte alone would break the encoding.
        if (w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
        s += w;
        // The remainder is 0 to 13, so a sentence has 6 to 19 items, the capitalised word
        // included.
        for (int i = 1, n = 6 + static_cast<int>(rng() % 14); i < n; ++i) {
            // One draw settles both the separator and what follows it. 0 to 3 gives a comma and a
            // line break, 4 to 9 a comma, the rest a blank; 96 to 99 puts in markup or entities
            // instead of a plain word. The ranges do not meet, so markup comes after a plain
            // blank.
            unsigned k = rng() % 100;
            s += k < 4 ? ",\n      " : k < 10 ? ", " : " ";
            if (k < 96) {
                s += word();
                continue;
            }
            switch (rng() % 6) {
            case 0: s += "<emphasis>" + word() + "</emphasis>"; break;
            case 1: s += "<command>lp -d " + word() + "</command>"; break;
            case 2: s += "&lt;" + word() + "&gt;"; break;
            case 3: s += "A &amp; B"; break;
            case 4: s += "&#233;t&#xE9; &#x2014; &quot;" + word() + "&quot;"; break;
            // The target is drawn from s0 to s999 whether or not that section has been written
            // yet.
            default: s += "<xref linkend=\"s" + std::to_string(rng() % 1000) + "\"/>"; break;
            }
        }
        s += rng() % 8 == 0 ? "? " : ". ";
    };
    // The section counter runs on through the chapters, which keeps the ids unique. The size is
    // tested only between chapters and between sections, so a section once begun is finished and
    // its tags balance.
    for (int chapter = 0, section = 0; s.size() < bytes; ++chapter) {
        // Attribute values are written in double quotes, in single quotes and, for role and lang,
        // without quotes, so reading the book exercises the three forms.
        s += "<chapter id=\"c" + std::to_string(chapter) + "\" helpid='chap_" + std::to_string(chapter) +
             "'>\n<title>Using the " + word() + " " + word() + "</title>\n";
        for (int k = 0, n = 5 + static_cast<int>(rng() % 10); k < n && s.size() < bytes; ++k, ++section) {
            s += "  <section id=\"s" + std::to_string(section) + "\" helpid=\"sect_" +
                 std::to_string(section) + "\" role=reference>\n    <title>" + word() + " " + word() +
                 "</title>\n";
            for (int p = 0, m = 2 + static_cast<int>(rng() % 6); p < m; ++p) {
                // One block in ten each is a list, a screen or a comment; 3 to 9 make a paragraph.
                unsigned kind = rng() % 10;
                if (kind == 0) {
                    s += "    <itemizedlist mark='bullet'>\n";
                    for (int i = 0, items = 2 + static_cast<int>(rng() % 4); i < items; ++i) {
                        s += "      <listitem><para>";
                        sentence();
                        s += "</para></listitem>\n";
                    }
                    s += "    </itemizedlist>\n";
                } else if (kind == 1) {
                    s += "    <screen>% kestrin -a " + word() + " -k " + word() + " &amp;\n</screen>\n";
                } else if (kind == 2) {
                    s += "    <!-- " + word() + " " + word() + " -->\n";
                } else {
                    s += "    <para>";
                    for (int i = 0, sentences = 2 + static_cast<int>(rng() % 6); i < sentences; ++i)
                        sentence();
                    s += "\n    </para>\n";
                }
            }
            s += "  </section>\n";
        }
        s += "</chapter>\n";
    }
    s += "</book>\n";
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bklbenchrealXXXXXX";
    if (!mkdtemp(&dir[0])) std::abort();
    mkdir((dir + "/books").c_str(), 0755);
    mkdir((dir + "/books/real").c_str(), 0755);
    // Binary mode keeps the file at exactly s.size() bytes, the figure the throughput is computed
    // from.
    std::ofstream(dir + "/books/real/real.sgm", std::ios::binary) << s;
    Generated &g = made[mb];
    g.dbase = dir;
    g.bytes = s.size();
    return g;
}

// One context made on first use and shared by most of the benchmarks here. A callback registered
// on it stays in force for later benchmarks, so whoever adds one has to take it off again.
_BklContext *context() {
    static _BklContext *ctx = BKLnewContextFromGUI("bench", "XelHelp", "/tmp", "/tmp", "/tmp", nullptr);
    return ctx;
}

// ru_maxrss is the high-water mark of the whole process and does not fall, so a row also carries
// the peak of the benchmarks that ran before it. Run one alone with a filter to see its own
// figure. Linux reports KiB, which the division turns into MiB.
void peak(benchmark::State &state) {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_OpenBook(benchmark::State &state) {
    const Generated &g = book(static_cast<int>(state.range(0)));
    unsigned long elements = 0;
    // Open and close are both timed. They must stay paired: an open of a book that is still held
    // returns the cached one, and the next round would measure a lookup instead of a read.
    for (auto _ : state) {
        _BklBook *b = BKLopenCachedBook(context(), g.dbase.c_str(), "big");
        if (!b) state.SkipWithError("cannot open");
        // Element 1 is the root and the count takes in its subtree, so this is the size of the
        // whole tree.
        elements = BKLgetNumElements(b, 1);
        BKLcloseCachedBook(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.bytes));
    // The fit is made against source bytes, not against the section count that the row is named
    // by.
    state.SetComplexityN(static_cast<int64_t>(g.bytes));
    state.counters["book_MB"] = static_cast<double>(g.bytes) / (1 << 20);
    state.counters["elements"] = static_cast<double>(elements);
    peak(state);
}

// Opening a book of realistic text of `range(0)` MiB: reading the file,
// taking the source apart and building the element tree.  The server opens
// books on its event-loop thread, so "longest_request_wait_ms" is how long
// a request sent just as an open begins waits before the loop can read it:
// the request's bytes go into a pipe at the start of the open, and the loop
// reads them once the open has returned.  The first open of the process,
// into memory the system has yet to hand out, is not timed with the rest:
// "first_open_ms" is its time.
void BM_OpenRealBook(benchmark::State &state) {
    const Generated &g = realBook(static_cast<int>(state.range(0)));
    // Timed by hand, because the library's timer runs only inside the loop below.
    const auto begun = std::chrono::steady_clock::now();
    BKLcloseCachedBook(BKLopenCachedBook(context(), g.dbase.c_str(), "real"));
    state.counters["first_open_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
    int loop[2];
    if (pipe(loop) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    double longest = 0;
    unsigned long elements = 0;
    for (auto _ : state) {
        // The clock is read before the byte is written, so the wait covers the whole open.
        const auto sent = std::chrono::steady_clock::now();
        char request = 'r';
        if (write(loop[1], &request, 1) != 1) state.SkipWithError("pipe");
        _BklBook *b = BKLopenCachedBook(context(), g.dbase.c_str(), "real");
        // One byte is written and one read per round, so the pipe cannot fill up and this read
        // finds its byte waiting.
        if (read(loop[0], &request, 1) != 1) state.SkipWithError("pipe");
        // This local hides the system call of the same name only from here on; the call above
        // still reaches the function.
        const auto read = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(read - sent).count());
        if (!b) state.SkipWithError("cannot open");
        elements = BKLgetNumElements(b, 1);
        // Closing is left out of the time here, unlike in BM_OpenBook.
        state.PauseTiming();
        BKLcloseCachedBook(b);
        state.ResumeTiming();
    }
    close(loop[0]);
    close(loop[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.bytes));
    state.counters["book_MB"] = static_cast<double>(g.bytes) / (1 << 20);
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["longest_request_wait_ms"] = longest;
    peak(state);
}

void BM_HelpIdQuery(benchmark::State &state) {
    int sections = static_cast<int>(state.range(0));
    const Generated &g = book(sections);
    _BklBook *b = BKLopenCachedBook(context(), g.dbase.c_str(), "big");
    // The middle section is asked for: with 1000 sections, sect_500.
    std::string q = "<helpid=\"sect_" + std::to_string(sections / 2) + "\">";
    for (auto _ : state) {
        // A round is one whole request: the query is built, its first hit fetched and the query
        // freed. The book stays open throughout, so reading it is not part of the time.
        _BklQuery *query = BKLnewQuery(b, q.c_str(), 0);
        unsigned long e = 0;
        BKLqueryStartSequence(query);
        BKLqueryNextSequence(query, &e, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(e);
        BKLdestroyQuery(query);
    }
    state.SetComplexityN(static_cast<int64_t>(g.bytes));
    BKLcloseCachedBook(b);
    peak(state);
}

// The first word query of a book builds its word index.
void BM_OpenAndFirstWordQuery(benchmark::State &state) {
    const Generated &g = book(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The book is opened anew in each round so that it comes without a word index. The time is
        // the sum of reading, indexing and answering.
        _BklBook *b = BKLopenCachedBook(context(), g.dbase.c_str(), "big");
        _BklQuery *query = BKLnewQuery(b, "help window", 0);
        benchmark::DoNotOptimize(BKLqueryGetFreq(query, 1));
        BKLdestroyQuery(query);
        BKLcloseCachedBook(b);
    }
    state.SetComplexityN(static_cast<int64_t>(g.bytes));
    peak(state);
}

// The first word query of a book read already: building its word index and
// answering the query.
void BM_FirstWordQuery(benchmark::State &state) {
    const Generated &g = book(static_cast<int>(state.range(0)));
    // Reads the source into memory once; the rounds work from it with the bkl classes directly,
    // without the context, the book cache or the disk.
    std::ifstream in(g.dbase + "/books/big/big.sgm", std::ios::binary);
    std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t occurrences = 0;
    for (auto _ : state) {
        // Only indexing and answering are to be timed, so reading the source happens with the
        // timer stopped.
        state.PauseTiming();
        bkl::ReadResult r = bkl::readSource(src.data(), src.size());
        state.ResumeTiming();
        if (!r.book) {
            state.SkipWithError("cannot read");
            break;
        }
        bkl::QueryProgram q;
        std::vector<bkl::Hit> hits;
        // Both calls return 0 on success, and run() is not reached when the text does not parse.
        if (q.parse(u"help window") != 0 || q.run(*r.book, &hits) != 0) state.SkipWithError("no hits");
        occurrences = r.book->words().occ.size();
        state.PauseTiming();
        // Freed with the timer stopped. The next round reads a fresh book, which has to build its
        // index again.
        r.book.reset();
        state.ResumeTiming();
    }
    state.counters["words"] = static_cast<double>(occurrences);
    state.SetComplexityN(static_cast<int64_t>(g.bytes));
}

// The first word query of an open book as the server makes it: the word
// index builds on a thread of its own while the query calls the server's
// wait callback.  "longest_stall_ms" is the longest time the caller went
// without being called back (or returning): how long the server could not
// answer.
struct Ticks {
    // The moment the caller last had control. Set it just before the query, or the first gap also
    // counts the time spent opening the book.
    std::chrono::steady_clock::time_point last;
    double longest = 0;
    // Counts the tick made on return too, so a query that never called back adds 1.
    int count = 0;
    void tick() {
        auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++count;
    }
};

// The second argument is the pointer given at registration. The stop argument is left untouched,
// so the query runs to its end.
void onWait(_BklContext *, void *data, void *, void *, void *, void *) { static_cast<Ticks *>(data)->tick(); }

void BM_FirstWordQueryServing(benchmark::State &state) {
    const Generated &g = book(static_cast<int>(state.range(0)));
    // The context holds the address of this local while the callback is registered, which is why
    // the callback is removed before the function returns.
    Ticks ticks;
    BKLaddApplicationCallback(context(), BKL_CB_WAIT, onWait, &ticks);
    for (auto _ : state) {
        state.PauseTiming();
        _BklBook *b = BKLopenCachedBook(context(), g.dbase.c_str(), "big");
        state.ResumeTiming();
        ticks.last = std::chrono::steady_clock::now();
        _BklQuery *query = BKLnewQuery(b, "help window", 0);
        // Closes the last gap, from the final callback to the return of the query.
        ticks.tick();
        benchmark::DoNotOptimize(BKLqueryGetFreq(query, 1));
        BKLdestroyQuery(query);
        state.PauseTiming();
        BKLcloseCachedBook(b);
        state.ResumeTiming();
    }
    // A null callback unregisters it; otherwise later queries on the shared context would write
    // into a Ticks that no longer exists.
    BKLaddApplicationCallback(context(), BKL_CB_WAIT, nullptr, nullptr);
    state.counters["longest_stall_ms"] = ticks.longest;
    // The library divides the total by the iterations, giving ticks per query.
    state.counters["callbacks"] = benchmark::Counter(ticks.count, benchmark::Counter::kAvgIterations);
    state.SetComplexityN(static_cast<int64_t>(g.bytes));
}

void BM_WordQuery(benchmark::State &state, const char *text) {
    int sections = static_cast<int>(state.range(0));
    const Generated &g = book(sections);
    _BklBook *b = BKLopenCachedBook(context(), g.dbase.c_str(), "big");
    BKLdestroyQuery(BKLnewQuery(b, "help", 0));  // index built once
    int hits = 0;
    for (auto _ : state) {
        _BklQuery *query = BKLnewQuery(b, text, 0);
        // A query without hits comes back null, which is reported as 0 hits.
        hits = query ? BKLqueryGetFreq(query, 1) : 0;
        BKLdestroyQuery(query);
    }
    state.counters["hits"] = hits;
    state.SetComplexityN(static_cast<int64_t>(g.bytes));
    BKLcloseCachedBook(b);
    peak(state);
}

void BM_TopicQuery(benchmark::State &state) {
    int sections = static_cast<int>(state.range(0));
    const Generated &g = book(sections);
    _BklBook *b = BKLopenCachedBook(context(), g.dbase.c_str(), "big");
    BKLdestroyQuery(BKLnewQuery(b, "help", 0));
    // Written as the help index window sends it: two words near each other, limited to the one
    // section with the given help id. The cost shows how well the scope narrows the search as the
    // book grows.
    std::string q = " ( HELP within 12 words of WINDOW )  inside (<SECTION> with helpid=\"sect_" +
                    std::to_string(sections / 2) + "\")";
    for (auto _ : state) {
        _BklQuery *query = BKLnewQuery(b, q.c_str(), 0);
        benchmark::DoNotOptimize(BKLqueryGetFreq(query, 1));
        BKLdestroyQuery(query);
    }
    state.SetComplexityN(static_cast<int64_t>(g.bytes));
    BKLcloseCachedBook(b);
    peak(state);
}

// A data directory with a plain print style sheet "bench"; removed at exit.
const std::string &dataDir() {
    // A function-local static: the directory is made on the first call and removed when the
    // program ends.
    static struct Dir {
        std::string path;
        Dir() {
            const char *tmp = std::getenv("TMPDIR");
            path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bklbenchdataXXXXXX";
            if (!mkdtemp(&path[0])) std::abort();
            mkdir((path + "/styles").c_str(), 0755);
            // The file name is the style sheet name that BKLnewPrintContext is given.
            std::ofstream(path + "/styles/bench") << "* size=10\nbook display=block\nchapter display=block\n"
                                                     "section display=block before=6\ntitle display=block "
                                                     "weight=bold\npara display=block after=4\n";
        }
        ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    } dir;
    return dir.path;
}

// The whole book printed to /dev/null.
void BM_PrintWholeBook(benchmark::State &state) {
    const Generated &g = book(static_cast<int>(state.range(0)));
    // A context of its own, since its data directory must hold the style sheet, while context()
    // points at /tmp. Static, so entering the function again does not make another.
    static _BklContext *ctx = BKLnewContextFromGUI("bench", "XelHelp", dataDir().c_str(), "/tmp", "/tmp", nullptr);
    _BklBook *b = BKLopenCachedBook(ctx, g.dbase.c_str(), "big");
    if (!b) {
        state.SkipWithError("cannot open");
        return;
    }
    for (auto _ : state) {
        FILE *out = std::fopen("/dev/null", "w");
        _BklPrint *pc = BKLnewPrintContext(b, "bench", out);
        if (!pc || BKLprintElement(pc, 1, 0) != 0) state.SkipWithError("cannot print");
        // The print context goes before the file it was given is closed.
        BKLdestroyPrintContext(pc);
        std::fclose(out);
    }
    state.SetComplexityN(static_cast<int64_t>(g.bytes));
    BKLcloseCachedBook(b);
    peak(state);
}

// Tables nested `depth` deep, laid out at a width.
void BM_NestedTableLayout(benchmark::State &state) {
    const int depth = static_cast<int>(state.range(0));
    std::string text = "<!DOCTYPE DOC>\n<DOC>";
    // Each table has one row of two cells; the second cell is left open to take the next table,
    // and the loop below closes them all. If a level laid out its inner cell twice, depth 16 would
    // reach the innermost words 65536 times against 256 at depth 8, which is what the fitted
    // growth would reveal.
    for (int i = 0; i < depth; ++i) text += "<TABLE><ROW><CELL>cell " + std::to_string(i) + "</CELL><CELL>";
    text += "deep words";
    for (int i = 0; i < depth; ++i) text += "</CELL></ROW></TABLE>";
    text += "</DOC>\n";
    bkl::ReadResult r = bkl::readSource(text.data(), text.size());
    if (!r.book) {
        state.SkipWithError("cannot read");
        return;
    }
    const bkl::Book &b = *r.book;
    bkl::StyleSheet sheet = bkl::StyleSheet::parse("* size=10\nDOC display=block\nTABLE display=table\n"
                                                   "ROW display=row\nCELL display=cell\n");
    bkl::LayoutParams p;
    p.width = 800;
    bkl::FixedMeasurer m;
    for (auto _ : state) {
        // The last argument supplies an element's text: the slice of the book's shared text that
        // its node describes by start and length.
        bkl::Layout l = bkl::layOut(b, 1, sheet, p, m, nullptr, [&b](uint32_t e) {
            return std::u16string(b.text, b.nodes[e].first, b.nodes[e].count);
        });
        benchmark::DoNotOptimize(l.height);
    }
    state.SetComplexityN(depth);
}

// A chain of `n` scopes ("needle inside <section> inside ...") on a book of
// 200 nested sections holding a word at each level.
void BM_InsideChain(benchmark::State &state) {
    static Generated deep;
    // The empty path marks the book as not made yet; the sizes of the chain share one book.
    if (deep.dbase.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bklbenchdeepXXXXXX";
        if (!mkdtemp(&dir[0])) std::abort();
        mkdir((dir + "/books").c_str(), 0755);
        mkdir((dir + "/books/deep").c_str(), 0755);
        std::string src = "<!DOCTYPE book>\n<book>";
        // The sections are left open, so needle number i sits inside i + 1 of them, from 1 to 200.
        for (int i = 0; i < 200; ++i) src += "<section><para>needle " + std::to_string(i) + "</para>";
        for (int i = 0; i < 200; ++i) src += "</section>";
        src += "</book>\n";
        std::ofstream(dir + "/books/deep/deep.sgm") << src;
        deep.dbase = dir;
        deep.bytes = src.size();
    }
    _BklBook *b = BKLopenCachedBook(context(), deep.dbase.c_str(), "deep");
    std::string q = "needle";
    // For a length of 2 the query reads "needle inside <section> inside <section>".
    for (int i = 0; i < state.range(0); ++i) q += " inside <section>";
    int hits = 0;
    for (auto _ : state) {
        _BklQuery *query = BKLnewQuery(b, q.c_str(), 0);
        hits = query ? BKLqueryGetFreq(query, 1) : 0;
        BKLdestroyQuery(query);
    }
    state.counters["hits"] = hits;
    state.SetComplexityN(state.range(0));
    BKLcloseCachedBook(b);
}

// Chained onto a registration, so further calls such as another Arg may follow it. Complexity()
// fits the times against the N that each benchmark sets.
#define SIZES ->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity()
BENCHMARK(BM_OpenBook) SIZES;
// No Complexity() here, as the function sets no N. The minimum of two seconds gives the longest
// wait more opens to be taken from.
BENCHMARK(BM_OpenRealBook)->Arg(4)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HelpIdQuery) SIZES;
BENCHMARK(BM_OpenAndFirstWordQuery) SIZES->Arg(64000);
BENCHMARK(BM_FirstWordQuery)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond)->Complexity();
// Measured by the wall clock: the index builds on another thread, whose work the main thread's CPU
// time would leave out.
BENCHMARK(BM_FirstWordQueryServing)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();
BENCHMARK_CAPTURE(BM_WordQuery, phrase, "help window") SIZES;
BENCHMARK_CAPTURE(BM_WordQuery, prefix, "ab*") SIZES;
BENCHMARK_CAPTURE(BM_WordQuery, sections, "help inside <section>") SIZES;
BENCHMARK(BM_TopicQuery) SIZES;
BENCHMARK(BM_PrintWholeBook)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_NestedTableLayout)->Arg(8)->Arg(12)->Arg(16)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_InsideChain)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();

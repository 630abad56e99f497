// The quarnel program as a process: usage, settings, the collection
// directory checks, and whole runs over small collections.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "indexer/colindex/colindex.h"
#include "indexer/etree/etree_writer.h"
#include "indexer/ibase/ibase.h"
#include "indexer/zipindex/zipindex.h"
#include "indexer/wordindex/wordindex_testing.h"
#include "okds/okbytes.h"
#include "okds/okfile.h"
#include "platform/engine/bkl.h"
#include "platform/engine/collection_index.h"
#include "platform/enginelib/enginelib.h"

namespace {

struct Result {
    int status = -1;
    std::string out;
};

class Quarnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/quarnel_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        mkdir((dir_ + "/data").c_str(), 0700);
        mkdir((dir_ + "/col").c_str(), 0700);
        mkdir((dir_ + "/col/books").c_str(), 0700);
        settings("# settings of the test\nDATA_DIR=" + dir_ + "/data\n");
    }
    void TearDown() override { OSrmdir(dir_.c_str(), 1); }

    void settings(const std::string &text) { std::ofstream(dir_ + "/onxrc") << text; }
    void book(const std::string &name, const std::string &text)
    {
        std::string d = dir_ + "/col/books/" + name;
        mkdir(d.c_str(), 0700);
        if (!text.empty())
            std::ofstream(d + "/" + name + ".sgm") << text;
    }
    std::string col() const { return dir_ + "/col"; }
    // The named books of a, b and c (with their words), their sources
    // older than any index, and a search's answers while no index is
    // there (see below).
    struct Searched;
    Searched oldBooks(const std::vector<std::string> &names);

    Result run(std::vector<std::string> args)
    {
        Result r;
        int fds[2];
        if (pipe(fds) != 0)
            return r;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            setenv("ONXRC", (dir_ + "/onxrc").c_str(), 1);
            alarm(120);  // a run that waits on something never ends the test
            std::vector<char *> argv{const_cast<char *>(QUARNEL_BIN)};
            for (auto &a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(QUARNEL_BIN, argv.data());
            _exit(127);
        }
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            r.out.append(buf, (size_t)n);
        close(fds[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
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
    std::string dir_;
};

TEST_F(Quarnel, UsageOptionsAndCollectionChecks)
{
    mkdir((dir_ + "/nobooks").c_str(), 0700);
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *settings;  // extra settings lines
        const char *expected;  // part of the output
    } kCases[] = {
        {"no arguments", {}, "", "Usage: quarnel -col <collection directory>"},
        {"unknown option", {"-col", "x", "-what"}, "", "leave the word indexes uncompressed"},
        {"usage says status 1", {}, "", "the exit status is 1 after every run"},
        {"-col last", {"-col"}, "COLLECTION /tmp\n", "Error: No collection directory is given"},
        {"only separators", {"-v"}, "COLLECTION ;;=\n", "Error: No collection directory"},
        {"first of a list", {"-V"}, "BOOK_DBASE \"C;/x\"\n",
         "Error: The collection directory C is not a directory."},
        {"first of a list, bare", {"-v"}, "BOOK_DBASE=C;/x # comment\n",
         "Error: The collection directory C is not a directory."},
        {"no books directory", {"-BKDB", "NOBOOKS"}, "", "has no books directory"},
    };
    for (const auto &c : kCases) {
        std::string extra = c.settings;
        size_t at;
        if ((at = extra.find("NOBOOKS")) != std::string::npos)
            extra.replace(at, 7, dir_ + "/nobooks");
        settings("DATA_DIR " + dir_ + "/data\n" + extra);
        std::vector<std::string> args = c.args;
        for (auto &a : args)
            if (a == "NOBOOKS")
                a = dir_ + "/nobooks";
        Result r = run(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.what << ":\n" << r.out;
    }
}

TEST_F(Quarnel, SettingsErrorsAreExact)
{
    settings("# no data directory\nCOLLECTION " + col() + "\n");
    Result r = run({"-col", col()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error in settings file:\n\nThe DATA_DIR entry is not specified.\n\n");
    settings("DATA_DIR=" + dir_ + "/missing\n");
    r = run({"-col", col()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error in settings file:\n\nThe DATA directory, " + dir_ +
                         "/missing, cannot be located.\nPlease verify the DATA_DIR setting.\n\n");
}

TEST_F(Quarnel, TwoBooksGiveTheirIndexesCompressedOrNot)
{
    book("a", "<BOOK><TITLE>One</TITLE><PARA>alpha beta</PARA><PARA>gamma</PARA></BOOK>");
    book("b", "<BOOK><TITLE>Two</TITLE></BOOK>");
    std::ofstream(col() + "/collection.cfg")
        << "<COLLECTION>\n<BOOK name=a><INDEX tag=PARA></BOOK>\n<BOOK name=b></BOOK>\n"
           "</COLLECTION>\n";
    Result r = run({"-col", col(), "-nocomp"});
    EXPECT_EQ(r.status, 1);
    for (const char *line : {"Book a is indexed.", "Book b is indexed.", "quarnel has finished."})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << ":\n" << r.out;
    EXPECT_EQ(r.out.find("Compressing"), std::string::npos);
    const std::string records =
        "1 6 10 1 a5\n"
        "0 1 0001.0070.0061.0072.0061.0023.0061 data 70617261\n"
        "0 2 0002.0031 data 61\n"
        "0 0 0002.0035 data 62\n"
        "0 2 0003.0061 data 0000000100000004\n"
        "0 1 0003.0062 data 0000000500000006\n"
        "0 2 0004.006c.006f.0063.0061.006c.0065.0050.006c.006d data 43\n";
    EXPECT_EQ(pyRead(col() + "/index/books.lst"), records);
    EXPECT_EQ(wordindextest::dump(col() + "/index/freqs"),
              "\\x01alpha 1: 1/1\n\\x01beta 1: 1/1\n\\x01gamma 1: 1/1\n\\x01one 1: 1/1\n"
              "\\x01two 1: 5/1\n\\x03book 2: 1/1 5/1\n\\x03para 1: 1/2\n"
              "\\x03title 2: 1/1 5/1\n");
    EXPECT_EQ(wordindextest::dump(col() + "/index/elems"),
              "\\x01alpha 1: 2/0\n\\x01beta 1: 2/1\n\\x01gamma 1: 3/0\n\\x03para 2: 2/1 3/1\n");

    // Again, compressed: every file but the logs is gzip.
    r = run({"-col", col()});
    EXPECT_NE(r.out.find("Compressing...\n...Done compressing!!!\n"), std::string::npos) << r.out;
    EXPECT_EQ(pyRead(col() + "/index/books.lst"), records);
    int files = 0;
    for (const char *sub : {"freqs", "elems"}) {
        std::string d = col() + "/index/" + sub;
        DIR *dir = opendir(d.c_str());
        ASSERT_TRUE(dir) << d;
        while (struct dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            bool log = name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
            std::string cmd = "gzip -t '" + d + "/" + name + "' 2>/dev/null";
            EXPECT_EQ(system(cmd.c_str()) == 0, !log) << name;
            files++;
        }
        closedir(dir);
    }
    EXPECT_GE(files, 4);
}

TEST_F(Quarnel, ReadsACollectionFileInUtf16)
{
    book("a", "<BOOK><TITLE>One</TITLE><PARA>alpha</PARA></BOOK>");
    std::string cfg = "\xFE\xFF";
    for (char c : std::string("<COLLECTION>\n<BOOK name=a><INDEX tag=PARA></BOOK>\n</COLLECTION>\n"))
        cfg += std::string(1, '\0') + c;
    std::ofstream(col() + "/collection.cfg") << cfg;
    Result r = run({"-col", col(), "-nocomp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Book a is indexed."), std::string::npos) << r.out;
    EXPECT_NE(pyRead(col() + "/index/books.lst").find("0001.0070.0061.0072.0061.0023.0061 data"),
              std::string::npos)
        << "PARA indexed in a";
    std::string rewritten;
    OkReadFile((col() + "/collection.cfg").c_str(), rewritten);
    EXPECT_EQ(rewritten.compare(0, 4, std::string("\xFE\xFF\0<", 4)), 0) << "still UTF-16";
}

TEST_F(Quarnel, AllBooksAndFinalModeLeaveTheFailedBookOut)
{
    book("a", "<BOOK><TITLE>One</TITLE><PARA>alpha</PARA></BOOK>");
    book("b", "<BOOK><TITLE>Two</TITLE><PARA>beta</PARA></BOOK>");
    book("broken", "");
    std::ofstream(col() + "/collection.cfg")
        << "<COLLECTION>\n<BOOK name=#All><INDEX tag=PARA></BOOK>\n"
           "<BOOK name=b><INDEX tag=TITLE under=heading></BOOK>\n"
           "<BOOK name=broken><INDEX tag=PARA></BOOK>\n"
           "<GROUP name=g><INDEX tag=X></GROUP>\n</COLLECTION>\n";
    Result r = run({"-col", col(), "-final", "-verbose", "-nocomp"});
    EXPECT_EQ(r.status, 1);
    for (const std::string &line :
         {std::string("Book a is indexed."), std::string("Book b is indexed."),
          "Indexing book broken failed: the book has no source file " + col() +
              "/books/broken/broken.sgm or .sgml.",
          std::string("Elements indexed in book b:"), std::string("    TITLE under heading")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << ":\n" << r.out;
    std::string records = pyRead(col() + "/index/books.lst");
    // a takes the "#all" list, b its own.
    EXPECT_NE(records.find("0001.0070.0061.0072.0061.0023.0061 data 70617261"),
              std::string::npos) << records;
    EXPECT_NE(records.find("0001.0068.0065.0061.0064.0069.006e.0067.0023.0062 data 7469746c65"),
              std::string::npos) << records;
    std::string cfg;
    OkReadFile((col() + "/collection.cfg").c_str(), cfg);
    EXPECT_EQ(cfg,
              "<COLLECTION validation=\"off\">\n<BOOK name=#All>\n<INDEX tag=PARA>\n</BOOK>\n"
              "<BOOK name=b>\n<INDEX tag=TITLE under=heading>\n</BOOK>\n"
              "<GROUP name=g>\n<INDEX tag=X>\n</GROUP>\n</COLLECTION>\n");
}

// A collection file that cannot be rewritten (here its temporary name is
// taken by a directory) is left as it was, and the run says so.
TEST_F(Quarnel, ACollectionFileThatCannotBeRewrittenIsLeftAndSaidSo)
{
    book("a", "<BOOK><PARA>alpha</PARA></BOOK>");
    const std::string cfg = "<COLLECTION>  <BOOK name=a>  <!-- kept -->\n</COLLECTION>\n";
    std::ofstream(col() + "/collection.cfg") << cfg;
    ASSERT_EQ(mkdir((col() + "/collection.cfg.tmp").c_str(), 0700), 0);
    std::ofstream(col() + "/collection.cfg.tmp/x") << "x";
    Result r = run({"-col", col(), "-nocomp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Book a is indexed."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Warning: The collection file " + col() +
                         "/collection.cfg cannot be rewritten; it is left as it was.\n"),
              std::string::npos)
        << r.out;
    std::string now;
    OkReadFile((col() + "/collection.cfg").c_str(), now);
    EXPECT_EQ(now, cfg);
}

TEST_F(Quarnel, NamedCollectionFileTypesAndBadNames)
{
    book("a", "<BOOK><PARA>alpha</PARA></BOOK>");
    book("c", "<BOOK><PARA>gamma</PARA></BOOK>");
    Result r = run({"-col", col(), "-file", dir_ + "/none.cfg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: The collection file " + dir_ + "/none.cfg cannot be opened."),
              std::string::npos) << r.out;
    EXPECT_EQ(OSfile((col() + "/index/books.lst").c_str()), 1) << "made before the reading";

    std::ofstream(dir_ + "/named.cfg")
        << "<BOOK name=a TYPE=Zur2xDocument><BOOK name=..><BOOK name=%s%n>"
           "<BOOK name=c TYPE=NoSuchType>";
    r = run({"-Config", dir_ + "/named.cfg", "-COL", col()});
    for (const std::string &line :
         {std::string("Collection file: "),
          std::string("Warning: Book a: its document class cannot"),
          std::string("Indexing book .. failed: \"..\" is not the name of a book directory."),
          "Indexing book %s%n failed: " + col() + "/books/%s%n is missing.",
          std::string("Book c is indexed.")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << ":\n" << r.out;
    EXPECT_EQ(OSfile((dir_ + "/named.cfg.tmp").c_str()), 0);
}

TEST_F(Quarnel, BooksAreSniffedBeforeTheyAreOpened)
{
    book("src", "<BOOK><PARA>alpha</PARA></BOOK>");
    // Compiled books: "new" of the newer generation, with no source, and
    // "old" of the older one, which has no reader; virtual books naming
    // each.
    for (const char *name : {"new", "old"}) {
        book(name, "");
        std::string d = col() + "/books/" + name + "/onx/";
        mkdir(d.c_str(), 0700);
        auto r = bkl::readSource("<BOOK><PARA>omega</PARA></BOOK>", 31);
        ASSERT_TRUE(r.book);
        etwriter::Options o;
        o.generation = name[0] == 'n' ? 4 : 2;
        ASSERT_TRUE(etwriter::write(*r.book, d + name + ".edr", d + name + ".dat", o));
    }
    book("vnew", "");
    std::ofstream(col() + "/books/vnew/vnew.vdd") << "<VDD><SUBDOC name=new></VDD>";
    book("vold", "");
    std::ofstream(col() + "/books/vold/vold.vdd") << "<VDD><SUBDOC name=old></VDD>";
    // Nothing recognised: opened as a generic book, which fails.
    book("bare", "");
    Result r = run({"-col", col(), "-nocomp"});
    EXPECT_EQ(r.status, 1);
    for (const char *line : {"Book src is indexed.", "Book new is indexed.", "Book vnew is indexed.",
                             "Warning: Book old: its document class cannot",
                             "Warning: Book vold: its document class cannot",
                             "Indexing book bare failed: the book has no source file"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << ":\n" << r.out;
    EXPECT_EQ(r.out.find("engine error"), std::string::npos) << r.out;
    // new 1, src 3, vnew 5 (the others do not open, or have no reader);
    // a virtual book's top element repeats its first subdocument's.
    EXPECT_EQ(wordindextest::dump(col() + "/index/freqs"),
              "\\x01alpha 1: 3/1\n\\x01omega 2: 1/1 5/1\n\\x03book 3: 1/1 3/1 5/2\n"
              "\\x03para 3: 1/1 3/1 5/1\n");

    // A named TYPE is taken without sniffing.
    std::ofstream(col() + "/collection.cfg") << "<BOOK name=new TYPE=ZurRamDocument>";
    r = run({"-col", col(), "-nocomp"});
    EXPECT_NE(r.out.find("Indexing book new failed: the book has no source file"),
              std::string::npos) << r.out;
}

// A book that fails says why: the limit it passes, or the file that is
// missing or not a regular file.  A FIFO anywhere in a book is never
// opened, so the run goes on.
TEST_F(Quarnel, AFailedBookSaysWhy)
{
    const std::string books = col() + "/books/";
    book("good", "<BOOK><PARA>alpha</PARA></BOOK>");
    book("big", "<BOOK><PARA x=\"" + std::string(5 << 20, 'v') + "\">alpha</PARA></BOOK>");
    std::string deep = "<BOOK>\n";
    for (int i = 0; i < 300; i++)
        deep += "<DIV>";
    book("deep", deep);
    book("fifo", "");
    ASSERT_EQ(mkfifo((books + "fifo/fifo.sgm").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((books + "fifodir").c_str(), 0600), 0);
    book("none", "");
    // A compiled book whose data file is a FIFO, and a virtual book whose
    // descriptor is one.
    book("cdat", "");
    mkdir((books + "cdat/onx").c_str(), 0700);
    auto src = bkl::readSource("<BOOK><PARA>omega</PARA></BOOK>", 31);
    ASSERT_TRUE(src.book);
    ASSERT_TRUE(etwriter::write(*src.book, books + "cdat/onx/cdat.edr", books + "cdat/onx/x.dat"));
    ASSERT_EQ(mkfifo((books + "cdat/onx/cdat.dat").c_str(), 0600), 0);
    book("vdd", "");
    ASSERT_EQ(mkfifo((books + "vdd/vdd.vdd").c_str(), 0600), 0);
    std::string cfg;
    for (const char *b : {"good", "big", "deep", "fifo", "fifodir", "none"})
        cfg += std::string("<BOOK name=") + b + ">\n";
    cfg += "<BOOK name=cdat TYPE=Zur3xDocument>\n<BOOK name=vdd TYPE=Zur3xDocument>\n";
    std::ofstream(col() + "/collection.cfg") << cfg;

    Result r = run({"-col", col(), "-nocomp"});
    EXPECT_EQ(r.status, 1);
    const std::string lines[] = {
        "Book good is indexed.",
        "Indexing book big failed: " + books +
            "big/big.sgm:1: an attribute value is longer than the limit of 65535 characters.",
        "Indexing book deep failed: " + books +
            "deep/deep.sgm:2: elements are nested deeper than the limit of 256 levels.",
        "Indexing book fifo failed: " + books +
            "fifo/fifo.sgm is not a regular file (it is a FIFO).",
        "Indexing book fifodir failed: " + books + "fifodir is not a directory (it is a FIFO).",
        "Indexing book none failed: the book has no source file " + books +
            "none/none.sgm or .sgml.",
        "Indexing book cdat failed: " + books +
            "cdat/onx/cdat.dat is not a regular file (it is a FIFO).",
        "Indexing book vdd failed: " + books + "vdd/vdd.vdd is not a regular file (it is a FIFO).",
        "quarnel has finished.",
    };
    for (const std::string &line : lines)
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << ":\n" << r.out;
}

TEST_F(Quarnel, TheSampleLibraryIsIndexed)
{
    std::filesystem::copy(SAMPLE_LIBRARY, col() + "/books",
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    Result r = run({"-col", col()});
    EXPECT_EQ(r.status, 1);
    for (const char *line : {"Book BrindleHelp is indexed.", "Book KestrinGuide is indexed.",
                             "Book glossary is indexed.", "...Done compressing!!!"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << ":\n" << r.out;
    EXPECT_EQ(r.out.find("engine error"), std::string::npos) << r.out;
    std::string records = pyRead(col() + "/index/books.lst");
    for (const char *key : {"0003.004b.0065.0073.0074.0072.0069.006e.0047.0075.0069.0064.0065",
                            "0003.0067.006c.006f.0073.0073.0061.0072.0079"})
        EXPECT_NE(records.find(key), std::string::npos) << key << "\n" << records;
}

_BklContext *newContext()
{
    _BklGui gui{nullptr, nullptr, nullptr};
    return BKLnewContextFromGUI("kestrin", "XelHelp", "/tmp", "/tmp", "/tmp", &gui);
}

// Which of the books a collection search keeps, for each query: "ac" when
// BKLlibQuery answers 1 for books a and c.  Asked in `kept` (which keeps
// what it read of the index between calls), else in a context of its own.
std::vector<std::string> collectionAnswers(const std::string &col, const std::vector<std::string> &books,
                                           _BklContext *shared = nullptr)
{
    static const char *const kQueries[] = {
        "alpha", "beta", "delta", "beta delta", "alpha or epsilon", "alpha and delta",
        "gamma inside <para>", "not alpha", "<title>", "zeta", "be*", "delta within 2 words of gamma",
        "gamma containing delta", "(beta or gamma) and not delta", "<para> with id=x",
        "alpha not inside <title>", "one inside <title>"};
    _BklContext *ctx = shared ? shared : newContext();
    std::vector<std::string> out;
    for (const char *q : kQueries) {
        _BklLibQuery *lq = BKLnewLibQuery(ctx, col.c_str(), q, 1);
        std::string kept = std::string(q) + ":";
        for (const std::string &b : books)
            if (lq && BKLlibQuery(lq, col.c_str(), b.c_str(), 0))
                kept += b;
        BKLdestroyLibQuery(lq);
        out.push_back(kept);
    }
    if (!shared)
        BKLdestroyContext(ctx);
    return out;
}

void setAge(const std::string &path, int secondsAgo)
{
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= secondsAgo;
    t[1] = t[0];
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

// The books searched, and the answers of a search that opens every book.
struct Quarnel::Searched {
    std::vector<std::string> books;
    std::vector<std::string> scanned;
};

Quarnel::Searched Quarnel::oldBooks(const std::vector<std::string> &names)
{
    const std::map<std::string, std::string> sources = {
        {"a", "<BOOK><TITLE>One</TITLE><PARA>alpha beta</PARA><PARA>gamma</PARA></BOOK>"},
        {"b", "<BOOK><TITLE>Two</TITLE><PARA>beta delta</PARA></BOOK>"},
        {"c", "<BOOK><TITLE>Three</TITLE><PARA id=x>gamma delta epsilon</PARA></BOOK>"}};
    Searched sc;
    for (const std::string &b : names) {
        book(b, sources.at(b));
        setAge(col() + "/books/" + b + "/" + b + ".sgm", 60);
        sc.books.push_back(b);
    }
    // "gone" is not listed and does not open: always kept.
    sc.books.push_back("gone");
    sc.scanned = collectionAnswers(col(), sc.books);
    return sc;
}

TEST_F(Quarnel, TheEngineNarrowsACollectionSearchByTheIndex)
{
    const Searched sc = oldBooks({"a", "b", "c"});
    const std::vector<std::string> &books = sc.books, &scanned = sc.scanned;
    EXPECT_EQ(scanned[0], "alpha:agone");
    EXPECT_EQ(scanned[3], "beta delta:bgone");

    // Indexed (and compressed): the same answers.
    Result r = run({"-col", col()});
    ASSERT_NE(r.out.find("Book c is indexed."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("engine error"), std::string::npos) << r.out;
    EXPECT_EQ(collectionAnswers(col(), books), scanned);

    // A book that the index rules out is not opened: its source, damaged
    // but older than the index, would otherwise be kept (a book that does
    // not open is always kept).
    std::string b = col() + "/books/b/b.sgm";
    std::ofstream(b) << "<BOOK><PARA>alpha &bogus;</PARA></BOOK>";
    setAge(b, 30);
    std::vector<std::string> narrowed = collectionAnswers(col(), books);
    EXPECT_EQ(narrowed[0], "alpha:agone");
    EXPECT_EQ(narrowed[2], "delta:bcgone");
    EXPECT_EQ(narrowed[7], "not alpha:bcgone") << "NOT opens every book";
    // Changed since it was indexed: opened again.
    setAge(b, -5);
    EXPECT_EQ(collectionAnswers(col(), books)[0], "alpha:abgone");

    // A damaged index only means every book is opened.
    std::ofstream(b) << "<BOOK><TITLE>Two</TITLE><PARA>beta delta</PARA></BOOK>";
    setAge(b, 60);
    for (const char *file : {"/index/books.lst", "/index/freqs/index"}) {
        std::string saved;
        OkReadFile((col() + file).c_str(), saved);
        std::ofstream(col() + file) << saved.substr(0, saved.size() / 2);
        EXPECT_EQ(collectionAnswers(col(), books), scanned) << file;
        std::ofstream(col() + file) << saved;
    }
    EXPECT_EQ(collectionAnswers(col(), books), scanned);
}

// A build runs the indexer as quarnel does, here in the test's process, and
// a search is asked with one context after every book and at every step
// its word indexes report (merging, writing the vocabulary, restructuring),
// and after the compression: each answer is the full one, or the one
// without an index, which is the same; never fewer books.  The context
// first read the index of an earlier build, and reads the new one after.
TEST_F(Quarnel, ASearchDuringABuildNeverFindsFewerBooks)
{
    Searched sc = oldBooks({"a", "b", "c"});
    Result r = run({"-col", col()});
    ASSERT_NE(r.out.find("Book c is indexed."), std::string::npos) << r.out;
    _BklContext *ctx = newContext();
    ASSERT_EQ(collectionAnswers(col(), sc.books, ctx), sc.scanned) << "the earlier build";

    struct Asked {
        std::string col;
        Searched *sc;
        _BklContext *ctx;
        std::vector<std::string> steps, wrong;
        void ask(const std::string &step)
        {
            steps.push_back(step);
            if (collectionAnswers(col, sc->books, ctx) != sc->scanned)
                wrong.push_back(step);
        }
    } asked{col(), &sc, ctx, {}, {}};
    ERRsetHandler(
        [](void *closure, void *, int number, const char *args) {
            if (number >= 382 && number <= 389)
                static_cast<Asked *>(closure)->ask(std::to_string(number) + " " + args);
        },
        &asked);
    std::string indexDir = col() + "/index";
    int32_t made = 0;
    {
        ColIndexer indexer(&made, indexDir);
        ASSERT_EQ(made, kColOk);
        asked.ask("made");
        for (const char *b : {"a", "b", "c"}) {
            EXPECT_EQ(indexer.addBook(col(), b, CLSID_ZurDocument, COL_VOCAB, nullptr), kColOk) << b;
            asked.ask(std::string("added ") + b);
        }
        indexer.finishBuild();
    }
    asked.ask("finished");
    for (const char *sub : {"/elems", "/freqs"}) {
        ASSERT_EQ(zipDirectory((indexDir + sub).c_str(), 0), 0) << sub;
        asked.ask(std::string("compressed ") + sub);
    }
    ERRsetHandler(nullptr, nullptr);
    BKLdestroyContext(ctx);
    EXPECT_GE(asked.steps.size(), 9u);
    EXPECT_TRUE(asked.wrong.empty()) << "fewer books after: " << ::testing::PrintToString(asked.wrong);
}

namespace records {
struct Record {
    std::u16string key;
    bool inlined;
    std::string data;
};
bool take(void *closure, const std::u16string &key, bool inlined, const unsigned char *data,
          size_t length)
{
    static_cast<std::vector<Record> *>(closure)->push_back(
        {key, inlined, std::string(reinterpret_cast<const char *>(data), data ? length : 0)});
    return true;
}

// The records of a record base file, in key order.
std::vector<Record> of(const std::string &file)
{
    std::string bytes;
    std::vector<Record> recs;
    if (!OkReadFile(file.c_str(), bytes) || !bkl::walkRecordBase(bytes, take, &recs))
        return {};
    std::sort(recs.begin(), recs.end(), [](const Record &x, const Record &y) { return x.key < y.key; });
    return recs;
}

// Writes the records as the word index's merge does: a chain in key
// order, restructured, closed; `step` is called after each step.
template <typename Step>
void write(const std::string &file, const std::string &directory, const std::vector<Record> &recs,
           Step step)
{
    _Ibase *base = IBASEnew(file.c_str(), 1, (int32_t)recs.size(), 0, 1);
    ASSERT_TRUE(base);
    step("made");
    for (const Record &rec : recs) {
        const auto *key = reinterpret_cast<const uint16_t *>(rec.key.data());
        const auto *data = reinterpret_cast<const unsigned char *>(rec.data.data());
        int32_t in1 = rec.inlined ? (int32_t)okGetBE32(data) : 0;
        int32_t in2 = rec.inlined ? (int32_t)okGetBE32(data + 4) : 0;
        ASSERT_EQ(IBASEaddRec(base, key, (int32_t)rec.key.size(), rec.inlined ? nullptr : data,
                              rec.inlined ? 0 : (int32_t)rec.data.size(), in1, in2),
                  0);
        step("added " + std::to_string(&rec - recs.data()));
    }
    ASSERT_EQ(IBASErestructure(base, directory.c_str()), 0);
    step("restructured");
    ASSERT_EQ(IBASEdestroy(base), 0);
    step("closed");
}
}  // namespace records

// The word record base written again as the builder writes it, the
// collection searched after every step: made (header and empty table),
// each record added, restructured, closed.  Then the closed base and its
// compressed form cut short at many places.  Until it is closed, and
// whenever it is cut, it is no index: every answer is the full one.
TEST_F(Quarnel, AWordIndexNotYetClosedOrCutShortIsNoIndex)
{
    Searched sc = oldBooks({"a", "b", "c"});
    Result r = run({"-col", col(), "-nocomp"});
    ASSERT_NE(r.out.find("Book c is indexed."), std::string::npos) << r.out;
    const std::string indexDir = col() + "/index", freqs = indexDir + "/freqs/index";
    ASSERT_TRUE(bkl::readCollectionIndex(indexDir)) << "the whole index is read";
    std::vector<records::Record> recs = records::of(freqs);
    ASSERT_FALSE(recs.empty());

    _BklContext *ctx = newContext();
    std::vector<std::string> wrong;
    auto ask = [&](const std::string &step) {
        if (collectionAnswers(col(), sc.books, ctx) != sc.scanned)
            wrong.push_back(step);
    };
    records::write(freqs, indexDir + "/freqs", recs, ask);
    EXPECT_TRUE(bkl::readCollectionIndex(indexDir)) << "closed: the whole index again";

    // Cut short, plain and compressed (the compressed stream's last byte
    // and the trailer before it among the cuts).
    std::string closed;
    ASSERT_TRUE(OkReadFile(freqs.c_str(), closed));
    ASSERT_EQ(zipFile(freqs.c_str(), 0), 0);
    std::string zipped;
    ASSERT_TRUE(OkReadFile(freqs.c_str(), zipped));
    ASSERT_TRUE(bkl::readCollectionIndex(indexDir)) << "compressed whole";
    for (const std::string *whole : {&closed, &zipped}) {
        std::vector<size_t> cuts{0, 1, 87, 88, 92, whole->size() - 8, whole->size() - 4,
                                 whole->size() - 1};
        for (size_t i = 1; i < 16; i++)
            cuts.push_back(whole->size() * i / 16);
        for (size_t cut : cuts) {
            std::string what = (whole == &zipped ? "compressed, cut at " : "cut at ") + std::to_string(cut);
            std::ofstream(freqs, std::ios::trunc | std::ios::binary) << whole->substr(0, cut);
            EXPECT_FALSE(bkl::readCollectionIndex(indexDir)) << what;
            ask(what);
        }
    }
    BKLdestroyContext(ctx);
    EXPECT_TRUE(wrong.empty()) << "fewer books at: " << ::testing::PrintToString(wrong);
}

// A context reads the index again when its word index changes while
// books.lst stays as it was: a search never goes on with the words of a
// word index that is gone.
TEST_F(Quarnel, ASearchReadsTheWordIndexAgainWhenOnlyItChanges)
{
    oldBooks({"a", "b"});
    Result r = run({"-col", col(), "-nocomp"});
    ASSERT_NE(r.out.find("Book b is indexed."), std::string::npos) << r.out;
    const std::string indexDir = col() + "/index", freqs = indexDir + "/freqs/index";
    // A word index that lacks "alpha", in the place of the whole one.
    ASSERT_EQ(OSrenameFile(freqs.c_str(), (freqs + ".whole").c_str()), 0);
    std::vector<records::Record> lacking = records::of(freqs + ".whole");
    const std::u16string alpha = u"\x01" u"alpha";
    size_t before = lacking.size();
    lacking.erase(std::remove_if(lacking.begin(), lacking.end(),
                                 [&](const records::Record &x) { return x.key == alpha; }),
                  lacking.end());
    ASSERT_EQ(lacking.size() + 1, before);
    records::write(freqs, indexDir + "/freqs", lacking, [](const std::string &) {});
    _BklContext *ctx = newContext();
    const std::vector<std::string> books{"a", "b"};
    EXPECT_EQ(collectionAnswers(col(), books, ctx)[0], "alpha:") << "the index says no book has it";
    ASSERT_EQ(OSrenameFile((freqs + ".whole").c_str(), freqs.c_str()), 0);
    EXPECT_EQ(collectionAnswers(col(), books, ctx)[0], "alpha:a") << "the whole index, read again";
    BKLdestroyContext(ctx);
}

}  // namespace

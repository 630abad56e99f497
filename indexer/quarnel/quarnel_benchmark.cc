// Indexing a generated collection with quarnel, against the floor of
// counting the same words with standard tools
// (tr -cs '[:alnum:]' '\n' | sort | uniq -c).  400 books of about 50 KB
// each (about 20 MB of text) drawn from a fixed-seed vocabulary; the
// figure to watch is "over_floor", quarnel's time over the floor's.
//
// And against Xapian's scriptindex (Debian's xapian-omega) indexing the
// same books' text, one document per book, with word positions
// (positions:1: scriptindex "index"; quarnel with a collection file that
// lists TITLE and PARA, so that "elems" holds every word with its
// position) and without (positions:0: "indexnopos"; quarnel without a
// collection file, the books' vocabularies only): wall time, largest
// resident set (ru_maxrss of the process) and the bytes of the index each
// leaves (quarnel's compressed index directory, the scriptindex
// database).  Skipped when scriptindex is not installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Collection {
    std::string dir;
    size_t bytes = 0;
    Collection() {
        const char *tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnelbenchXXXXXX";
        if (!mkdtemp(&dir[0])) std::abort();
        mkdir((dir + "/data").c_str(), 0700);
        mkdir((dir + "/col").c_str(), 0700);
        mkdir((dir + "/col/books").c_str(), 0700);
        std::ofstream(dir + "/onxrc") << "DATA_DIR=" << dir << "/data\n";
        std::mt19937 rng(11);
        std::vector<std::string> vocab;
        for (int i = 0; i < 20000; ++i) {
            std::string w;
            int len = 2 + static_cast<int>(rng() % 9);
            for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
            vocab.push_back(w);
        }
        std::ofstream text(dir + "/all.txt");
        // The same text for scriptindex: one record per book, its text on
        // one line.
        std::ofstream dump(dir + "/books.dump");
        for (int b = 0; b < 400; ++b) {
            std::string name = "book" + std::to_string(b);
            std::string d = dir + "/col/books/" + name;
            mkdir(d.c_str(), 0700);
            std::string src = "<BOOK><TITLE>Book " + std::to_string(b) + "</TITLE>\n";
            std::string line = "Book " + std::to_string(b);
            while (src.size() < 50000) {
                src += "<PARA>";
                std::string para;
                for (int w = 0; w < 60; ++w) {
                    double r = static_cast<double>(rng()) / rng.max();
                    para += vocab[static_cast<size_t>(r * r * r * (vocab.size() - 1))];
                    para += w % 12 == 11 ? ".\n" : " ";
                }
                src += para + "</PARA>\n";
                text << para;
                for (char &ch : para)
                    if (ch == '\n') ch = ' ';
                line += " " + para;
            }
            dump << "id=" << name << "\ntext=" << line << "\n\n";
            src += "</BOOK>\n";
            std::ofstream(d + "/" + name + ".sgm") << src;
            bytes += src.size();
        }
    }
    ~Collection() {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("rm", "rm", "-rf", "--", dir.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

const Collection &collection() {
    static Collection c;
    return c;
}

// Runs a program, its output to /dev/null; seconds of wall time, or -1.
// *maxRssKb, when given, receives the process's largest resident set.
double timed(std::vector<std::string> args, const std::string &onxrc, long *maxRssKb = nullptr) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        if (!onxrc.empty()) setenv("ONXRC", onxrc.c_str(), 1);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) == 127)
        return -1;
    if (maxRssKb) *maxRssKb = ru.ru_maxrss;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes of the plain files under `path`.
double bytesUnder(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<double>(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    double total = 0;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") total += bytesUnder(path + "/" + name);
        }
        closedir(d);
    }
    return total;
}

void removeTree(const std::string &path) {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}

constexpr const char *kScriptindex = "/usr/bin/scriptindex";

void BM_QuarnelAgainstScriptindex(benchmark::State &state) {
    if (access(kScriptindex, X_OK) != 0) {
        state.SkipWithError("scriptindex is not installed (Debian package xapian-omega)");
        return;
    }
    const Collection &c = collection();
    const bool positions = state.range(0) != 0;
    const std::string script = c.dir + (positions ? "/pos.script" : "/nopos.script");
    std::ofstream(script) << "id : unique=Q boolean=Q\ntext : " << (positions ? "index" : "indexnopos")
                          << "\n";
    const std::string db = c.dir + "/xapian";
    const std::string cfg = c.dir + "/col/collection.cfg";
    if (positions)
        std::ofstream(cfg) << "<COLLECTION><BOOK name=#all><INDEX tag=TITLE><INDEX tag=PARA>"
                              "</BOOK></COLLECTION>\n";
    else
        unlink(cfg.c_str());
    double quarnel = 0, peer = 0, quarnelBytes = 0, peerBytes = 0;
    long quarnelRss = 0, peerRss = 0;
    for (auto _ : state) {
        removeTree(db);
        long qr = 0, pr = 0;
        double q = timed({QUARNEL_BIN, "-col", c.dir + "/col"}, c.dir + "/onxrc", &qr);
        double p = timed({kScriptindex, db, script, c.dir + "/books.dump"}, "", &pr);
        if (q < 0 || p < 0) {
            state.SkipWithError("a program did not run");
            break;
        }
        quarnel += q;
        peer += p;
        quarnelRss = std::max(quarnelRss, qr);
        peerRss = std::max(peerRss, pr);
        quarnelBytes = bytesUnder(c.dir + "/col/index");
        peerBytes = bytesUnder(db);
        state.SetIterationTime(q);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["books_MB"] = static_cast<double>(c.bytes) / (1 << 20);
    state.counters["quarnel_s"] = quarnel / n;
    state.counters["scriptindex_s"] = peer / n;
    state.counters["time_ratio"] = peer > 0 ? quarnel / peer : 0;
    state.counters["quarnel_rss_MB"] = static_cast<double>(quarnelRss) / 1024;
    state.counters["scriptindex_rss_MB"] = static_cast<double>(peerRss) / 1024;
    state.counters["quarnel_index_MB"] = quarnelBytes / (1 << 20);
    state.counters["scriptindex_index_MB"] = peerBytes / (1 << 20);
    removeTree(db);
    unlink(cfg.c_str());
}

void BM_QuarnelOverFloor(benchmark::State &state) {
    const Collection &c = collection();
    double quarnel = 0, floor = 0;
    for (auto _ : state) {
        double q = timed({QUARNEL_BIN, "-col", c.dir + "/col"}, c.dir + "/onxrc");
        double f = timed({"/bin/sh", "-c",
                          "tr -cs '[:alnum:]' '\\n' < \"$0\" | sort | uniq -c > /dev/null",
                          c.dir + "/all.txt"},
                         "");
        if (q < 0 || f < 0) {
            state.SkipWithError("a program did not run");
            break;
        }
        quarnel += q;
        floor += f;
        state.SetIterationTime(q);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["books_MB"] = static_cast<double>(c.bytes) / (1 << 20);
    state.counters["quarnel_s"] = quarnel / n;
    state.counters["floor_s"] = floor / n;
    state.counters["over_floor"] = floor > 0 ? quarnel / floor : 0;
}

}  // namespace

BENCHMARK(BM_QuarnelOverFloor)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_QuarnelAgainstScriptindex)
    ->ArgName("positions")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

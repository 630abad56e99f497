// Indexing a collection of real text with quarnel: the machine's Debian
// documentation (/usr/share/doc: READMEs, change logs, copyright files,
// HTML pages as text) and manual pages (/usr/share/man), decompressed, in
// path order, until 64 MiB of text (at least 50 MB, else the benchmarks
// are skipped); each file a SECTION with its path as TITLE and a PARA per
// paragraph, files gathered into books of about 256 KiB.
//
// Against the floor of counting the same words with standard tools
// (tr -cs '[:alnum:]' '\n' | sort | uniq -c): "over_floor" is quarnel's
// time over the floor's.
//
// And against Xapian's scriptindex (Debian's xapian-omega, see
// scripts/deps/extra/benchmark.list) indexing the same books' text, one
// document per book, in the same run, with word positions (positions:1:
// scriptindex "index"; quarnel with a collection file that lists TITLE and
// PARA, so that "elems" holds every word with its position) and without
// (positions:0: "indexnopos"; quarnel without a collection file, the
// books' vocabularies only): wall time, largest resident set (ru_maxrss of
// the process), the read and write calls it made (syscr and syscw of
// /proc/PID/io: read, pread, readv ... and their writing kin) and the
// bytes of the index each leaves (quarnel's compressed index directory,
// the scriptindex database).  Skipped when scriptindex is not installed.
// Pin it (taskset) on a quiet core and repeat: the machine's load moves
// both tools' times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t kTextBytes = 64u << 20;
constexpr size_t kLeastText = 50000000;
constexpr size_t kBookBytes = 256u << 10;
constexpr size_t kLargestFile = 4u << 20;

// The plain files under `dir`, links left out, in path order.
void filesUnder(const std::string &dir, std::vector<std::string> *out) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) filesUnder(path, out);
        else if (S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kLargestFile)) out->push_back(path);
    }
}

// The file's text, gunzipped when it is compressed; false for a file that
// is not UTF-8 text.
bool textOf(const std::string &path, std::string *out) {
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) return false;
    out->clear();
    char piece[65536];
    int n;
    while ((n = gzread(gz, piece, sizeof piece)) > 0 && out->size() <= kLargestFile)
        out->append(piece, static_cast<size_t>(n));
    bool ok = n == 0 && gzclose(gz) == Z_OK && out->size() <= kLargestFile;
    if (n != 0) gzclose(gz);
    if (!ok) return false;
    // UTF-8 without NUL; other control characters become blanks.
    for (size_t i = 0; i < out->size();) {
        unsigned char c = static_cast<unsigned char>((*out)[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > out->size() || c == 0) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>((*out)[i + k]) >> 6) != 2) return false;
        if (len == 1 && c < 0x20 && c != '\n' && c != '\t') (*out)[i] = ' ';
        i += len;
    }
    return true;
}

std::string escaped(const std::string &t) {
    std::string out;
    out.reserve(t.size() + t.size() / 16);
    for (char c : t) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

struct Collection {
    std::string dir;
    size_t bytes = 0;  // of text
    int books = 0;
    Collection() {
        const char *tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnelbenchXXXXXX";
        if (!mkdtemp(&dir[0])) std::abort();
        mkdir((dir + "/data").c_str(), 0700);
        mkdir((dir + "/col").c_str(), 0700);
        mkdir((dir + "/col/books").c_str(), 0700);
        std::ofstream(dir + "/onxrc") << "DATA_DIR=" << dir << "/data\n";
        std::vector<std::string> files;
        filesUnder("/usr/share/doc", &files);
        filesUnder("/usr/share/man", &files);
        std::sort(files.begin(), files.end());
        std::ofstream all(dir + "/all.txt");
        // The same text for scriptindex: one record per book, its text on
        // one line.
        std::ofstream dump(dir + "/books.dump");
        std::string src, line, text;
        auto flush = [&] {
            if (src.empty()) return;
            std::string name = "book" + std::to_string(books++);
            std::string d = dir + "/col/books/" + name;
            mkdir(d.c_str(), 0700);
            std::ofstream(d + "/" + name + ".sgm") << "<BOOK><TITLE>" << name << "</TITLE>\n" << src << "</BOOK>\n";
            dump << "id=" << name << "\ntext=" << line << "\n\n";
            src.clear();
            line.clear();
        };
        for (const std::string &path : files) {
            if (bytes >= kTextBytes) break;
            if (!textOf(path, &text)) continue;
            bytes += text.size();
            all << text << "\n";
            src += "<SECTION><TITLE>" + escaped(path) + "</TITLE>\n";
            line += " " + path;
            // Paragraphs end at blank lines.
            size_t at = 0;
            while (at < text.size()) {
                size_t end = text.find("\n\n", at);
                if (end == std::string::npos) end = text.size();
                std::string para = text.substr(at, end - at);
                at = end + 2;
                if (para.find_first_not_of(" \t\n") == std::string::npos) continue;
                src += "<PARA>" + escaped(para) + "</PARA>\n";
                for (char &c : para)
                    if (c == '\n') c = ' ';
                line += " " + para;
            }
            src += "</SECTION>\n";
            if (src.size() >= kBookBytes) flush();
        }
        flush();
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

struct Usage {
    long maxRssKb = 0;
    double reads = 0, writes = 0;  // system calls
};

// Runs a program, its output to /dev/null; seconds of wall time, or -1.
// *usage, when given, receives the process's largest resident set and its
// read and write calls.
double timed(std::vector<std::string> args, const std::string &onxrc, Usage *usage = nullptr) {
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
    // The counts of its calls are read while it waits to be reaped.
    siginfo_t info {};
    if (pid < 0 || waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return -1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (usage) {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        std::string key;
        double value;
        while (io >> key >> value) {
            if (key == "syscr:") usage->reads = value;
            if (key == "syscw:") usage->writes = value;
        }
    }
    int st = 0;
    struct rusage ru {};
    if (wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) == 127) return -1;
    if (usage) usage->maxRssKb = ru.ru_maxrss;
    return seconds;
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

// Skips the benchmark when the machine holds too little text.
bool enoughText(benchmark::State &state, const Collection &c) {
    if (c.bytes >= kLeastText) return true;
    state.SkipWithError("the machine's documentation and manual pages hold less than 50 MB of text");
    return false;
}

void BM_QuarnelAgainstScriptindex(benchmark::State &state) {
    if (access(kScriptindex, X_OK) != 0) {
        state.SkipWithError("scriptindex is not installed (Debian package xapian-omega)");
        return;
    }
    const Collection &c = collection();
    if (!enoughText(state, c)) return;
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
    Usage quarnelUse, peerUse;
    for (auto _ : state) {
        removeTree(db);
        Usage qu, pu;
        double q = timed({QUARNEL_BIN, "-col", c.dir + "/col"}, c.dir + "/onxrc", &qu);
        double p = timed({kScriptindex, db, script, c.dir + "/books.dump"}, "", &pu);
        if (q < 0 || p < 0) {
            state.SkipWithError("a program did not run");
            break;
        }
        quarnel += q;
        peer += p;
        quarnelUse.maxRssKb = std::max(quarnelUse.maxRssKb, qu.maxRssKb);
        peerUse.maxRssKb = std::max(peerUse.maxRssKb, pu.maxRssKb);
        quarnelUse.reads = qu.reads;
        quarnelUse.writes = qu.writes;
        peerUse.reads = pu.reads;
        peerUse.writes = pu.writes;
        quarnelBytes = bytesUnder(c.dir + "/col/index");
        peerBytes = bytesUnder(db);
        state.SetIterationTime(q);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["books_MB"] = static_cast<double>(c.bytes) / (1 << 20);
    state.counters["books"] = c.books;
    state.counters["quarnel_s"] = quarnel / n;
    state.counters["scriptindex_s"] = peer / n;
    state.counters["time_ratio"] = peer > 0 ? quarnel / peer : 0;
    state.counters["quarnel_rss_MB"] = static_cast<double>(quarnelUse.maxRssKb) / 1024;
    state.counters["scriptindex_rss_MB"] = static_cast<double>(peerUse.maxRssKb) / 1024;
    state.counters["quarnel_reads"] = quarnelUse.reads;
    state.counters["quarnel_writes"] = quarnelUse.writes;
    state.counters["scriptindex_reads"] = peerUse.reads;
    state.counters["scriptindex_writes"] = peerUse.writes;
    state.counters["quarnel_index_MB"] = quarnelBytes / (1 << 20);
    state.counters["scriptindex_index_MB"] = peerBytes / (1 << 20);
    removeTree(db);
    unlink(cfg.c_str());
}

void BM_QuarnelOverFloor(benchmark::State &state) {
    const Collection &c = collection();
    if (!enoughText(state, c)) return;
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

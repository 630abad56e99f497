// Indexing a generated collection with quarnel, against the floor of
// counting the same words with standard tools
// (tr -cs '[:alnum:]' '\n' | sort | uniq -c).  400 books of about 50 KB
// each (about 20 MB of text) drawn from a fixed-seed vocabulary; the
// figure to watch is "over_floor", quarnel's time over the floor's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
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
        for (int b = 0; b < 400; ++b) {
            std::string name = "book" + std::to_string(b);
            std::string d = dir + "/col/books/" + name;
            mkdir(d.c_str(), 0700);
            std::string src = "<BOOK><TITLE>Book " + std::to_string(b) + "</TITLE>\n";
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
            }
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
double timed(std::vector<std::string> args, const std::string &onxrc) {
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
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) == 127) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

BENCHMARK_MAIN();

// The folder the movie benchmarks make their clips in: made once per run
// under TMPDIR (or /tmp), shared by every benchmark of the program.
#ifndef MOVIE_MEDIA_BENCHMARK_WORKDIR_H
#define MOVIE_MEDIA_BENCHMARK_WORKDIR_H

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

inline std::string WorkDir()
{
    static std::string dir = [] {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp ? tmp : "/tmp") + "/kestrin-movie-bench.XXXXXX";
        std::vector<char> name(t.begin(), t.end());
        name.push_back('\0');
        return std::string(mkdtemp(name.data()) ? name.data() : "/tmp");
    }();
    return dir;
}

#endif

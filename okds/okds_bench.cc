// Speed of the fixed-text search and of short concatenation chains.
#include <benchmark/benchmark.h>

#include "okds/okds.h"

#include <string>

namespace {

// A pattern near the end of a long attribute text: the skip table lets the
// search step over most of the buffer.
void BM_FixedTextSearch(benchmark::State& state)
{
    std::string buffer(static_cast<size_t>(state.range(0)), 'x');
    const std::string pattern = "xelalias=\"";
    buffer.replace(buffer.size() - pattern.size() - 4, pattern.size(), pattern);
    OkSLinearPat p(pattern.c_str(), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.findBuffer(buffer.data(), static_cast<unsigned>(buffer.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FixedTextSearch)->Arg(1 << 10)->Arg(1 << 16);

// A chain of short texts stays in the temporary's own buffer until the
// final string is built.
void BM_ShortConcatenation(benchmark::State& state)
{
    OkStr dir("/usr/share/help"), book("overview");
    for (auto _ : state) {
        OkStr path = dir | "/" | book | ".helpmap";
        benchmark::DoNotOptimize(path.data);
    }
}
BENCHMARK(BM_ShortConcatenation);

// Appending one element at a time grows the block by the increment.
void BM_StrArrayAppend(benchmark::State& state)
{
    OkStr item("element");
    for (auto _ : state) {
        OkStrArray a;
        for (int i = 0; i < state.range(0); ++i) a.append(&item);
        benchmark::DoNotOptimize(a.num);
    }
}
BENCHMARK(BM_StrArrayAppend)->Arg(64)->Arg(1024);

} // namespace

BENCHMARK_MAIN();

// Speed of listing the printers of a scheduler that keeps its queues to
// itself: the lpstat listings of n queues (and a few classes) are read and
// turned into the sorted printer list.  The programs' output comes from the
// library's exec seam, so only the library's own reading is measured.
//
// Speed of cancelling one job at a real scheduler, through the library and
// through the scheduler's own cancel command: these run only when
// KESTRIN_BENCH_SCHEDULER names the socket of a scheduler with a queue
// "kraw" that holds its jobs (printing/spool/measure-cancel starts one with
// many queues and runs them).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include "printing/spool/spool_internal.h"
}

namespace {

std::string devices, classes, descriptions;
const std::string kDefault = "system default destination: q00000\n";
const std::string kRunning = "scheduler is running\n";

int answer(char *const argv[], const char **output, size_t *length)
{
    const std::string *text = &kDefault;
    if (argv[1] != nullptr && std::strcmp(argv[1], "-v") == 0)
        text = &devices;
    else if (argv[1] != nullptr && std::strcmp(argv[1], "-c") == 0)
        text = &classes;
    else if (argv[1] != nullptr && std::strcmp(argv[1], "-l") == 0)
        text = &descriptions;
    else if (argv[1] != nullptr && std::strcmp(argv[1], "-r") == 0)
        text = &kRunning;
    *output = text->data();
    *length = text->size();
    return 0;
}

// The listings of n queues as the scheduler prints them (in name order),
// with one class for every hundred queues.
void makeListings(int n)
{
    devices.clear();
    classes.clear();
    descriptions.clear();
    char name[32];
    for (int i = 0; i < n; i++) {
        std::snprintf(name, sizeof name, "q%05d", i);
        devices += std::string("device for ") + name + ": file:///var/spool/out/" + name + "\n";
        descriptions += std::string("printer ") + name + " is idle.  enabled since Thu Dec 17 01:00:00 2026\n"
                        "\tForm mounted:\n\tDescription: Queue " + name + " on floor 3\n";
    }
    for (int i = 0; i < n / 100; i++) {
        std::snprintf(name, sizeof name, "c%05d", i);
        devices += std::string("device for ") + name + ": ///dev/null\n";
        classes += std::string("members of class ") + name + ":\n";
        for (int k = 0; k < 3; k++) {
            char member[32];
            std::snprintf(member, sizeof member, "\tq%05d\n", (i * 100 + k * 37) % n);
            classes += member;
        }
    }
}

void BM_SchedulerPrinterList(benchmark::State &state)
{
    // A spool root without member files: the scheduler is asked.
    char tmpl[] = "/tmp/kestrin-spool-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    setenv("KESTRIN_SPOOL_ROOT", tmpl, 1);
    unsetenv("LPDEST");
    makeListings(static_cast<int>(state.range(0)));
    _SLExecSeam = answer;
    int count = 0;
    for (auto _ : state) {
        SLPrinterEntry *list = nullptr;
        if (SLGetPrinterList(&list, &count) != 0) {
            state.SkipWithError("no printer list");
            break;
        }
        benchmark::DoNotOptimize(list);
    }
    _SLExecSeam = nullptr;
    state.counters["printers"] = count;
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_SchedulerPrinterList)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A job of the scheduler's queue "kraw", submitted outside the timing; its
// id, or an empty text (the benchmark skipped) when there is no such
// scheduler.
std::string heldJob(benchmark::State &state)
{
    state.PauseTiming();
    const char *sock = std::getenv("KESTRIN_BENCH_SCHEDULER");
    if (sock == nullptr) {
        state.SkipWithError("needs KESTRIN_BENCH_SCHEDULER (see printing/spool/measure-cancel)");
        return "";
    }
    setenv("CUPS_SERVER", sock, 1);
    unsetenv("KESTRIN_SPOOL_ROOT");
    static const char text[] = "a job to cancel\n";
    SLJobInfo *job = SLSubmitJobBuf(text, sizeof text - 1, "kraw", 1, 0, 0, nullptr, nullptr);
    if (job == nullptr || job->job_id == nullptr) {
        state.SkipWithError("the scheduler took no job for kraw");
        return "";
    }
    state.ResumeTiming();
    return job->job_id;
}

void BM_CancelJobThroughLibrary(benchmark::State &state)
{
    for (auto _ : state) {
        std::string id = heldJob(state);
        if (id.empty())
            break;
        if (SLCancelJob(id.c_str(), 0, nullptr) != 0) {
            state.SkipWithError("the library did not cancel the job");
            break;
        }
    }
}
BENCHMARK(BM_CancelJobThroughLibrary)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CancelJobThroughCancelCommand(benchmark::State &state)
{
    for (auto _ : state) {
        std::string id = heldJob(state);
        if (id.empty())
            break;
        char prog[] = "/usr/bin/cancel";
        char *argv[] = {prog, id.data(), nullptr};
        pid_t pid;
        int status = -1;
        if (posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("cancel did not cancel the job");
            break;
        }
    }
}
BENCHMARK(BM_CancelJobThroughCancelCommand)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

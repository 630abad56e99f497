// Choosing the spooler, the checks of the public calls, sorting, error texts.
#include <fcntl.h>

#include <functional>

#include "printing/spool/fake_spooler.h"

namespace {

using Core = FakeSpooler;

TEST_F(Core, ProbeAndImplicitChoice)
{
    struct Case {
        bool sysv, bsd;
        int mask, implicit;
    } cases[] = {
        {true, true, 3, SL_SPOOLER_SYSV},
        {false, true, 1, SL_SPOOLER_BSD},
        {true, false, 2, SL_SPOOLER_SYSV},
        {false, false, 0, SL_SPOOLER_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        std::filesystem::remove_all(root + "/usr");
        std::filesystem::remove_all(root + "/var");
        _SLResetSpoolers();
        if (c.sysv)
            sysv_running();
        if (c.bsd)
            bsd_running();
        int cur = -1, mask = -1;
        EXPECT_EQ(SLGetSpooler(&cur, &mask), 0);
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(cur, c.implicit);
        SLPrinterEntry *list;
        int count;
        EXPECT_EQ(SLGetPrinterList(&list, &count), c.mask ? 0 : -1);
        if (!c.mask) {
            EXPECT_EQ(SLerrno, SL_ERR_NO_SPOOLERS);
        }
    }
}

TEST_F(Core, SetSpoolerErrors)
{
    sysv_running();
    EXPECT_EQ(SLSetSpooler(SL_SPOOLER_NONE), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NONE_AS_DEFAULT);
    EXPECT_EQ(SLSetSpooler(SL_SPOOLER_BSD), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER_UNAVAILABLE);
    EXPECT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    int cur, mask;
    SLGetSpooler(&cur, &mask);
    EXPECT_EQ(cur, SL_SPOOLER_SYSV);

    _SLResetSpoolers();
    program("/usr/bin/lpstat", "echo 'scheduler is not running'");
    EXPECT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NO_SPOOLERS);
}

TEST_F(Core, BsdLockFileProbe)
{
    struct Case {
        const char *content;
        bool available;
    } cases[] = {
        {nullptr, false},      // no lock file
        {"", false},           // no process id
        {"999999999\n", false}, // no such process
        {"1\n", true},          // a running process
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(root + "/var");
        if (c.content)
            write("/var/spool/lpd/lpd.lock", c.content);
        EXPECT_EQ(_SLBsdFindSpooler() != 0, c.available) << (c.content ? c.content : "(none)");
    }
}

TEST_F(Core, ArgumentChecksComeWithTheirErrors)
{
    sysv_running();
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    int devnull = open("/dev/null", O_RDONLY);
    SLPrinterEntry *entry;
    int state;
    SLQueueEntry *q;
    int n;
    struct Case {
        const char *what;
        std::function<bool()> fails;
        int error;
    } cases[] = {
        {"null file", [] { return !SLSubmitJob(nullptr, "p", 1, 0, 0, nullptr, nullptr); }, 5},
        {"blank file", [] { return !SLSubmitJob(" \t", "p", 1, 0, 0, nullptr, nullptr); }, 5},
        {"bad fd", [] { return !SLSubmitJobFd(-1, "p", 1, 0, 0, nullptr, nullptr); }, 18},
        {"closed fd", [] { return !SLSubmitJobFd(1000, "p", 1, 0, 0, nullptr, nullptr); }, 18},
        {"null buffer", [] { return !SLSubmitJobBuf(nullptr, 3, "p", 1, 0, 0, nullptr, nullptr); }, 19},
        {"empty buffer", [] { return !SLSubmitJobBuf("x", 0, "p", 1, 0, 0, nullptr, nullptr); }, 19},
        {"copies 0", [] { return !SLSubmitJob("f", "p", 0, 0, 0, nullptr, nullptr); }, 6},
        {"copy flag", [&] { return !SLSubmitJobFd(devnull, "p", 1, 2, 0, nullptr, nullptr); }, 7},
        {"mail flag", [] { return !SLSubmitJob("f", "p", 1, 0, -1, nullptr, nullptr); }, 17},
        {"blank printer", [] { return !SLSubmitJob("f", "  ", 1, 0, 0, nullptr, nullptr); }, 20},
        {"option-like printer", [] { return !SLSubmitJob("f", "-x", 1, 0, 0, nullptr, nullptr); }, 20},
        {"printer with /", [&] { return SLGetPrinterInfo("a/b", &entry) < 0; }, 20},
        {"printer with ..", [&] { return SLGetPrinterInfo("..", &entry) < 0; }, 20},
        {"no job id", [] { return SLCancelJob(" ", 0, nullptr) < 0; }, 10},
        {"option-like job id", [] { return SLCancelJob("-a", 0, nullptr) < 0; }, 10},
        {"cancel on a missing spooler", [] { return SLCancelJob("p-1", SL_SPOOLER_BSD, nullptr) < 0; }, 4},
        {"null queue entry", [&] { return SLGetQueue(nullptr, 1, &q, &n) < 0; }, 14},
        {"function 2", [&] { return SLGetSpoolerState("p", 2, &state) < 0; }, 11},
        {"set function -1", [] { return SLSetSpoolerState("p", -1, 1) < 0; }, 11},
        {"set state 2", [] { return SLSetSpoolerState("p", 0, 2) < 0; }, 12},
    };
    for (const Case &c : cases) {
        SLerrno = 0;
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_EQ(SLerrno, c.error) << c.what;
    }
    close(devnull);
    // No spooler program ran for any of them.
    EXPECT_FALSE(called("lp"));
    EXPECT_FALSE(called("cancel"));
}

TEST_F(Core, SystemVCallsNeedTheSystemVSpooler)
{
    bsd_running();
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_BSD), 0);
    SLSpoolerOptions *opts;
    char *text;
    SLSpoolerOptions o = {};
    EXPECT_EQ(SLSysVGetSpoolerOptions(&opts), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NOT_SYSV);
    SLerrno = 0;
    EXPECT_EQ(SLSysVSaveSpoolerOptions(&o), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NOT_SYSV);
    SLerrno = 0;
    EXPECT_EQ(SLSysVGetPrinterOptions("lp", &text), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NOT_SYSV);
    SLerrno = 0;
    EXPECT_EQ(SLSysVSavePrinterOptions("lp", "x", 0), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NOT_SYSV);
}

TEST(SpoolSort, NamesWithoutRegardToCase)
{
    const char *names[] = {"gamma", "beta", "Alpha", "delta", "Epsilon", "zeta", "eta",
                           "Theta", "iota", "kappa", "Lambda", "mu"};
    std::vector<SLPrinterEntry> list(12);
    for (int i = 0; i < 12; i++)
        list[i].name = const_cast<char *>(names[i]);
    _SLSortPrinters(list.data(), 3);
    EXPECT_STREQ(list[0].name, "Alpha");
    EXPECT_STREQ(list[1].name, "beta");
    EXPECT_STREQ(list[2].name, "gamma");
    _SLSortPrinters(list.data(), 12);
    std::vector<std::string> got;
    for (auto &e : list)
        got.push_back(e.name);
    EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "beta", "delta", "Epsilon", "eta", "gamma",
                                             "iota", "kappa", "Lambda", "mu", "Theta", "zeta"}));
}

TEST(SpoolErrors, TextsAndUnknownCodes)
{
    EXPECT_STREQ(SLErrorString(0), "no error detected");
    EXPECT_STREQ(SLErrorString(9), "spooling system error");
    EXPECT_STREQ(SLErrorString(26), "cannot save options file");
    EXPECT_STREQ(SLErrorString(27), "error code 27");
    EXPECT_STREQ(SLErrorString(-1), "error code -1");
    EXPECT_EQ(SLnerr, 27);
    SLerrno = 20;
    testing::internal::CaptureStderr();
    SLPerror("print");
    SLPerror("");
    SLPerror(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "print: invalid printer name specified\ninvalid printer name specified\n"
              "invalid printer name specified\n");
}

TEST_F(Core, SpoolerErrorHandsOutTheFailedCommandsOutput)
{
    sysv_running();
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    program("/usr/bin/cancel", "exit 2");
    EXPECT_EQ(SLCancelJob("p-1", 0, nullptr), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    char **lines = nullptr;
    int count = 0;
    EXPECT_EQ(SLGetSpoolerError(&lines, &count), 2);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(lines[0], "Spooler command execution error.");
    SLerrno = 5;
    EXPECT_EQ(SLGetSpoolerError(&lines, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(Core, SubmissionFillsTheJobRecord)
{
    sysv_running();
    SLSetSpooler(SL_SPOOLER_SYSV);
    _SLResetSpoolers(); // chosen implicitly from here on: spooler id 0
    sysv_running();
    write("/var/spool/lp/member/laser", "/dev/null\n"); // a classic spool tree
    write("/var/spool/lp/default", "laser\n");
    answer("/usr/bin/lp", "request id is laser-42 (1 file(s))\n", 0, true);
    setenv("LOGNAME", "someone", 1);
    SLJobInfo *job = SLSubmitJobSimple("a.ps");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->spooler, 0);
    EXPECT_STREQ(job->printer, "laser");
    EXPECT_STREQ(job->file, "a.ps");
    EXPECT_STREQ(job->job_id, "laser-42");
    EXPECT_EQ(job->time % 60, 0);
    EXPECT_LE(std::labs(time(nullptr) - job->time), 120);
    if (getuid() == 0) {
        EXPECT_STREQ(job->user, "someone");
    }
    EXPECT_EQ(args("lp"), (std::vector<std::string>{"-dlaser", "a.ps"}));

    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    const char data[] = "buffered bytes";
    job = SLSubmitJobBuf(data, sizeof data - 1, "laser", 1, 0, 0, nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->spooler, SL_SPOOLER_SYSV);
    EXPECT_STREQ(job->file, "Standard Input");
    EXPECT_EQ(read("/stdin.lp"), "buffered bytes");
    unsetenv("LOGNAME");
}

} // namespace

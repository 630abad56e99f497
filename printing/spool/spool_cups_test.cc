// The spooler library against a real print scheduler, started privately by
// the "cupsd" test fixture (see CMakeLists.txt and cupsd-fixture): two raw
// queues "kraw" and "kraw2" printing into files, and a class "kclass".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include "printing/spool/spool_internal.h"
}

namespace {

const std::string state = KESTRIN_CUPS_STATE;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Output of a shell command of the test itself.
std::string shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool eventually(const std::function<bool()> &cond, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return cond();
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class RealSpooler : public ::testing::Test {
protected:
    std::string tmp;

    void SetUp() override
    {
        setenv("CUPS_SERVER", KESTRIN_CUPS_SOCKET, 1);
        unsetenv("KESTRIN_SPOOL_ROOT");
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        _SLResetSpoolers();
        SLnet_timeout = 20;
        SLerrno = 0;
        ASSERT_EQ(access(KESTRIN_CUPS_SOCKET, F_OK), 0) << "the cupsd fixture is not running";
        char tmpl[] = "/tmp/kestrin-cups-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
    }

    void TearDown() override
    {
        shell("cancel -a kraw kraw2 kclass; cupsenable kraw kraw2 kclass;"
              " cupsaccept kraw kraw2 kclass");
        unsetenv("KESTRIN_SPOOL_ROOT");
        _SLResetSpoolers();
        std::filesystem::remove_all(tmp);
    }

    std::string file(const std::string &name, const std::string &text)
    {
        std::string p = tmp + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    static std::string device(const char *queue) { return state + "/device/" + queue + ".out"; }

    static bool root() { return getuid() == 0 && geteuid() == 0; }
};

TEST_F(RealSpooler, ProbeFindsTheRunningScheduler)
{
    int cur = -1, mask = -1;
    ASSERT_EQ(SLGetSpooler(&cur, &mask), 0);
    EXPECT_TRUE(mask & SL_SPOOLER_SYSV);
    EXPECT_EQ(cur, SL_SPOOLER_SYSV);
    EXPECT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);

    // No scheduler behind the socket: no System V spooler.
    setenv("CUPS_SERVER", (tmp + "/none.sock").c_str(), 1);
    _SLResetSpoolers();
    ASSERT_EQ(SLGetSpooler(&cur, &mask), 0);
    EXPECT_FALSE(mask & SL_SPOOLER_SYSV);
}

TEST_F(RealSpooler, StatesBeforeAndAfterTheStatePrograms)
{
    if (!root())
        GTEST_SKIP() << "changing printer states needs root";
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    for (const char *q : {"kraw", "kclass"}) {
        int printing = -1, queuing = -1;
        ASSERT_EQ(SLGetSpoolerState(q, SL_FUNCTION_PRINTING, &printing), 0) << q;
        ASSERT_EQ(SLGetSpoolerState(q, SL_FUNCTION_QUEUING, &queuing), 0) << q;
        EXPECT_EQ(printing, 1) << q;
        EXPECT_EQ(queuing, 1) << q;

        ASSERT_EQ(SLSetSpoolerState(q, SL_FUNCTION_PRINTING, SL_STATE_OFF), 0) << q;
        ASSERT_EQ(SLSetSpoolerState(q, SL_FUNCTION_QUEUING, SL_STATE_OFF), 0) << q;
        ASSERT_EQ(SLGetSpoolerState(q, SL_FUNCTION_PRINTING, &printing), 0) << q;
        ASSERT_EQ(SLGetSpoolerState(q, SL_FUNCTION_QUEUING, &queuing), 0) << q;
        EXPECT_EQ(printing, 0) << q;
        EXPECT_EQ(queuing, 0) << q;
        EXPECT_NE(shell(std::string("lpstat -p ") + q).find("disabled"), std::string::npos);
        EXPECT_NE(shell(std::string("lpstat -a ") + q).find("not accepting"), std::string::npos);
    }

    // A queue that rejects jobs makes the submission fail with lp's reason.
    EXPECT_EQ(SLSubmitJob(file("r.txt", "rejected\n").c_str(), "kraw", 1, 0, 0, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    char **lines;
    int count;
    EXPECT_NE(SLGetSpoolerError(&lines, &count), 0);
    ASSERT_GE(count, 1);
    EXPECT_NE(std::string(lines[0]).find("not accepting"), std::string::npos) << lines[0];

    ASSERT_EQ(SLSetSpoolerState("kraw", SL_FUNCTION_PRINTING, SL_STATE_ON), 0);
    ASSERT_EQ(SLSetSpoolerState("kraw", SL_FUNCTION_QUEUING, SL_STATE_ON), 0);
    int s = -1;
    ASSERT_EQ(SLGetSpoolerState("kraw", SL_FUNCTION_PRINTING, &s), 0);
    EXPECT_EQ(s, 1);
    ASSERT_EQ(SLGetSpoolerState("kraw", SL_FUNCTION_QUEUING, &s), 0);
    EXPECT_EQ(s, 1);

    // Unknown printers fail, they are never reported as changed.
    EXPECT_EQ(SLGetSpoolerState("nosuch", SL_FUNCTION_PRINTING, &s), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    EXPECT_EQ(SLSetSpoolerState("nosuch", SL_FUNCTION_PRINTING, SL_STATE_ON), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    EXPECT_EQ(SLSetSpoolerState("nosuch", SL_FUNCTION_QUEUING, SL_STATE_ON), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
}

TEST_F(RealSpooler, SubmitListAndCancel)
{
    ASSERT_EQ(shell("cupsdisable kraw"), ""); // jobs stay in the queue
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    std::string title = "Say \"hi\" to $USER's `id`";
    SLJobInfo *job = SLSubmitJob(file("one.txt", "first job\n").c_str(), "kraw", 1, 0, 0,
                                 title.c_str(), nullptr);
    ASSERT_NE(job, nullptr) << SLErrorString(SLerrno);
    ASSERT_NE(job->job_id, nullptr);
    std::string id = job->job_id;
    EXPECT_TRUE(std::regex_match(id, std::regex("kraw-[0-9]+"))) << id;
    EXPECT_EQ(job->spooler, SL_SPOOLER_SYSV);
    EXPECT_STREQ(job->printer, "kraw");
    // The title reaches the spooler unchanged.
    EXPECT_NE(shell("lpq -Pkraw").find(title), std::string::npos) << shell("lpq -Pkraw");

    SLPrinterEntry e = {};
    e.name = const_cast<char *>("kraw");
    SLQueueEntry *q;
    int n;
    ASSERT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(q[0].job_id, id);
    EXPECT_NE(q[0].owner, nullptr);
    EXPECT_GT(q[0].size, 0);
    EXPECT_EQ(q[0].flags, SL_QUEUE_LOCAL);
    EXPECT_LE(std::labs(q[0].time - time(nullptr)), 300);

    ASSERT_EQ(SLCancelJob(id.c_str(), 0, nullptr), 0);
    ASSERT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(SLCancelJob(id.c_str(), 0, nullptr), -1); // gone already
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
}

TEST_F(RealSpooler, SubmittedBytesArriveAtTheDevice)
{
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    auto wait_for_device = [](const char *queue, const std::string &bytes) {
        return eventually([&] { return ends_with(slurp(device(queue)), bytes); });
    };

    std::string text = "bytes of a file job: it's $HOME; \"quoted\"\n";
    std::string name = file("-dash name.txt", text);
    ASSERT_EQ(chdir(tmp.c_str()), 0);
    ASSERT_NE(SLSubmitJob("\"-dash name.txt\"", "kraw", 1, 0, 0, nullptr, nullptr), nullptr)
        << SLErrorString(SLerrno);
    EXPECT_TRUE(wait_for_device("kraw", text)) << slurp(device("kraw"));
    ASSERT_EQ(chdir("/"), 0);

    std::string fdtext = "bytes of a descriptor job\n";
    int fd = open(file("fd.txt", fdtext).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SLJobInfo *job = SLSubmitJobFd(fd, "kraw", 1, 0, 0, nullptr, nullptr);
    close(fd);
    ASSERT_NE(job, nullptr) << SLErrorString(SLerrno);
    EXPECT_STREQ(job->file, "Standard Input");
    EXPECT_TRUE(wait_for_device("kraw", fdtext));

    std::string big;
    for (int i = 0; i < 20000; i++)
        big += "line " + std::to_string(i) + " of a buffer job\n";
    job = SLSubmitJobBuf(big.data(), (int)big.size(), "kraw", 1, 0, 0, nullptr, nullptr);
    ASSERT_NE(job, nullptr) << SLErrorString(SLerrno);
    EXPECT_NE(job->job_id, nullptr);
    EXPECT_TRUE(wait_for_device("kraw", big));

    // A class hands the job to its member.
    std::string ctext = "a job for the class\n";
    job = SLSubmitJob(file("c.txt", ctext).c_str(), "kclass", 1, 0, 0, nullptr, nullptr);
    ASSERT_NE(job, nullptr) << SLErrorString(SLerrno);
    ASSERT_NE(job->job_id, nullptr);
    EXPECT_EQ(std::string(job->job_id).rfind("kclass-", 0), 0u) << job->job_id;
    EXPECT_TRUE(wait_for_device("kraw2", ctext));
}

// A spool tree without member files, whose lpstat is the real one: the
// printers, the class and the default come from the scheduler.
TEST_F(RealSpooler, SchedulerListingWithoutMemberFiles)
{
    std::string top = tmp + "/root";
    std::filesystem::create_directories(top + "/usr/bin");
    std::filesystem::create_symlink("/usr/bin/lpstat", top + "/usr/bin/lpstat");
    std::filesystem::create_symlink("/usr/bin/lp", top + "/usr/bin/lp");
    setenv("KESTRIN_SPOOL_ROOT", top.c_str(), 1);
    setenv("LPDEST", "kraw2", 1);
    _SLResetSpoolers();
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);

    SLPrinterEntry *list;
    int count;
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(list[0].name, "kclass");
    EXPECT_EQ(list[0].flags, SL_PRINTER_CLASS);
    EXPECT_STREQ(list[0].device, list[3].device); // its member's fields
    EXPECT_STREQ(list[1].name, "kps");
    EXPECT_STREQ(list[2].name, "kraw");
    EXPECT_STREQ(list[2].description, "Raw test queue");
    EXPECT_STREQ(list[2].type, "Unknown");
    EXPECT_NE(std::string(list[2].device).find(device("kraw")), std::string::npos)
        << list[2].device;
    EXPECT_EQ(list[2].flags, 0u);
    EXPECT_STREQ(list[3].name, "kraw2");
    EXPECT_EQ(list[3].flags, SL_PRINTER_DEFAULT);

    // The listed printer takes a job whose bytes reach its device.
    std::string text = "listed by the scheduler\n";
    ASSERT_NE(SLSubmitJob(file("s.txt", text).c_str(), list[2].name, 1, 0, 0, nullptr, nullptr),
              nullptr)
        << SLErrorString(SLerrno);
    EXPECT_TRUE(eventually([&] { return ends_with(slurp(device("kraw")), text); }));
}

// The scheduler matches destination names without regard to case: a queue
// named like a job's id in capitals takes that id for itself (cancel would
// remove its jobs instead), so cancelling the id is refused and both jobs
// stay queued.
TEST_F(RealSpooler, AJobIdThatNamesAQueueInOtherLettersIsRefused)
{
    ASSERT_EQ(shell("cupsdisable kraw"), ""); // jobs stay in the queue
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    SLJobInfo *job = SLSubmitJob(file("k.txt", "kraw's job\n").c_str(), "kraw", 1, 0, 0, nullptr,
                                 nullptr);
    ASSERT_NE(job, nullptr) << SLErrorString(SLerrno);
    ASSERT_NE(job->job_id, nullptr);
    std::string id = job->job_id;
    ASSERT_TRUE(std::regex_match(id, std::regex("kraw-[0-9]+"))) << id;
    std::string queue = "KRAW" + id.substr(4);
    // A queue that takes jobs but does not print them.
    ASSERT_EQ(shell("lpadmin -p " + queue + " -v file:///dev/null && cupsaccept " + queue), "");
    struct Remove {
        std::string queue;
        ~Remove() { shell("lpadmin -x " + queue); }
    } remove{queue};
    SLJobInfo *other = SLSubmitJob(file("u.txt", "its own job\n").c_str(), queue.c_str(), 1, 0, 0,
                                   nullptr, nullptr);
    ASSERT_NE(other, nullptr) << SLErrorString(SLerrno);
    ASSERT_NE(other->job_id, nullptr);
    std::string other_id = other->job_id;

    SLerrno = 0;
    EXPECT_EQ(SLCancelJob(id.c_str(), 0, nullptr), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NO_JOB_ID);
    std::string jobs = shell("lpstat -o");
    EXPECT_TRUE(std::regex_search(jobs, std::regex("(^|\n)" + id + " "))) << jobs;
    EXPECT_TRUE(std::regex_search(jobs, std::regex("(^|\n)" + other_id + " "))) << jobs;
}

// A scheduler that does not answer cannot tell a job's id from a queue's
// name: the cancel fails and the cancel program never runs (a cancel that
// notes each run before it hands over to the real one).  Once the scheduler
// answers again, the same cancel goes through.
TEST_F(RealSpooler, CancelWithoutAnAnsweringSchedulerSendsNothing)
{
    std::string top = tmp + "/root";
    std::filesystem::create_directories(top + "/usr/bin");
    std::filesystem::create_symlink("/usr/bin/lpstat", top + "/usr/bin/lpstat");
    std::filesystem::create_symlink("/usr/bin/lp", top + "/usr/bin/lp");
    std::string runs = top + "/cancel.runs";
    std::ofstream(top + "/usr/bin/cancel")
        << "#!/bin/sh\necho \"$@\" >> \"$KESTRIN_SPOOL_ROOT/cancel.runs\"\nexec /usr/bin/cancel \"$@\"\n";
    ASSERT_EQ(chmod((top + "/usr/bin/cancel").c_str(), 0755), 0);
    setenv("KESTRIN_SPOOL_ROOT", top.c_str(), 1);
    _SLResetSpoolers();
    ASSERT_EQ(shell("cupsdisable kraw"), ""); // jobs stay in the queue
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    SLJobInfo *job = SLSubmitJob(file("n.txt", "a job\n").c_str(), "kraw", 1, 0, 0, nullptr, nullptr);
    ASSERT_NE(job, nullptr) << SLErrorString(SLerrno);
    ASSERT_NE(job->job_id, nullptr);
    std::string id = job->job_id;

    setenv("CUPS_SERVER", (tmp + "/none.sock").c_str(), 1);
    SLerrno = 0;
    EXPECT_EQ(SLCancelJob(id.c_str(), 0, nullptr), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    EXPECT_FALSE(std::filesystem::exists(runs)) << slurp(runs);

    setenv("CUPS_SERVER", KESTRIN_CUPS_SOCKET, 1);
    EXPECT_EQ(SLCancelJob(id.c_str(), 0, nullptr), 0) << SLErrorString(SLerrno);
    EXPECT_EQ(slurp(runs), id + "\n");
    EXPECT_EQ(shell("lpstat -o kraw"), "");
}

TEST_F(RealSpooler, HostileValuesStaySingleArguments)
{
    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    // Relative names: a "/" would be refused before any program runs.
    ASSERT_EQ(chdir(tmp.c_str()), 0);
    std::string marker = tmp + "/pwned";
    std::string printer = "kraw;touch pwned";
    EXPECT_EQ(SLSubmitJob(file("h.txt", "x\n").c_str(), printer.c_str(), 1, 0, 0, nullptr,
                          nullptr),
              nullptr);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    // Not the shape of a job id: refused before anything runs.
    EXPECT_EQ(SLCancelJob("kraw-1$(touch pwned)", 0, nullptr), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NO_JOB_ID);
    int s;
    EXPECT_EQ(SLGetSpoolerState("'kraw' `touch pwned`", 0, &s), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RealSpooler, BsdClientsWithTheSchedulersCapabilityFile)
{
    // The BSD back end finds its daemon through a lock file and its printers
    // in a capability file: give it the scheduler's process id and the
    // capability file the scheduler writes, and the real client programs.
    std::string top = tmp + "/root";
    for (const char *p : {"/usr/bin/lpr", "/usr/bin/lpq", "/usr/bin/lprm", "/usr/sbin/lpc"}) {
        std::filesystem::create_directories(std::filesystem::path(top + p).parent_path());
        std::filesystem::create_symlink(p, top + p);
    }
    ASSERT_TRUE(eventually([] { return slurp(state + "/printcap").find("kraw|") != std::string::npos; }));
    std::filesystem::create_directories(top + "/etc");
    std::filesystem::create_directories(top + "/var/spool/lpd");
    std::filesystem::copy_file(state + "/printcap", top + "/etc/printcap");
    std::filesystem::copy_file(state + "/cupsd.pid", top + "/var/spool/lpd/lpd.lock");
    setenv("KESTRIN_SPOOL_ROOT", top.c_str(), 1);
    _SLResetSpoolers();

    ASSERT_EQ(SLSetSpooler(SL_SPOOLER_BSD), 0);
    SLPrinterEntry *list;
    int count;
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(list[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"kclass", "kps", "kraw", "kraw2",
                                               "PostScript test queue", "Raw test queue"}));
    SLPrinterEntry *kraw;
    ASSERT_EQ(SLGetPrinterInfo("kraw", &kraw), 0);
    EXPECT_STREQ(kraw->description, "Raw test queue");
    EXPECT_STREQ(kraw->remote_printer, "kraw");

    ASSERT_EQ(shell("cupsdisable kraw"), "");
    int s = -1;
    ASSERT_EQ(SLGetSpoolerState("kraw", SL_FUNCTION_PRINTING, &s), 0);
    EXPECT_EQ(s, 0);
    ASSERT_EQ(SLGetSpoolerState("kraw", SL_FUNCTION_QUEUING, &s), 0);
    EXPECT_EQ(s, 1);
    if (root()) {
        // This lpc cannot start or stop printers: that is an error, and the
        // state stays as it was.
        EXPECT_EQ(SLSetSpoolerState("kraw", SL_FUNCTION_PRINTING, SL_STATE_ON), -1);
        EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
        ASSERT_EQ(SLGetSpoolerState("kraw", SL_FUNCTION_PRINTING, &s), 0);
        EXPECT_EQ(s, 0);
    }

    std::string text = "bytes through lpr\n";
    SLJobInfo *job = SLSubmitJob(file("b.txt", text).c_str(), "kraw", 1, 0, 0, "bsd title", nullptr);
    ASSERT_NE(job, nullptr) << SLErrorString(SLerrno);
    EXPECT_EQ(job->job_id, nullptr);
    SLQueueEntry *q;
    int n;
    ASSERT_EQ(SLGetQueue(kraw, SL_SCOPE_ALL, &q, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_NE(q[0].owner, nullptr);
    EXPECT_GT(q[0].size, 0);
    std::string id = q[0].job_id;
    ASSERT_EQ(SLCancelJob(id.c_str(), 0, "kraw"), 0);
    ASSERT_EQ(SLGetQueue(kraw, SL_SCOPE_ALL, &q, &n), 0);
    EXPECT_EQ(n, 0);

    ASSERT_EQ(shell("cupsenable kraw"), "");
    ASSERT_NE(SLSubmitJob(file("b2.txt", text).c_str(), "kraw", 1, 1, 0, nullptr, nullptr), nullptr);
    EXPECT_TRUE(eventually([&] { return ends_with(slurp(device("kraw")), text); }));
}

} // namespace

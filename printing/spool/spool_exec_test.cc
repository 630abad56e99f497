// Running spooler programs: output lines, exit status, job input, time-outs.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "printing/spool/fake_spooler.h"

namespace {

using Exec = FakeSpooler;

// Runs small programs through _SLExec and compares the collected lines, the exit status and the
// files the programs leave behind. Most cases build a word list, turn it into a null-terminated
// argv here, run it and read the result before the next run replaces it. The pointers lead into
// the strings of words, so that vector must outlive the call and stay unchanged. The last case
// checks argument splitting and quoting without starting a program.
std::vector<char *> vec(std::vector<std::string> &words)
{
    std::vector<char *> v;
    for (auto &w : words)
        v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

// Covers an empty line, an overlong line and a last line without a newline in one answer.
TEST_F(Exec, LinesKeepTheirLastCharacterAndLongLinesComeInPieces)
{
    std::string longline(1500, 'x');
    answer("/bin/talk", "first\n\nno newline at the end " + longline + "\nlast");
    std::vector<std::string> w = {path("/bin/talk")};
    EXPECT_EQ(_SLExec(nullptr, vec(w).data(), 1, 0, nullptr), 0);
    auto out = output();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], "first");
    EXPECT_EQ(out[1], "");
    // The third line has 22 + 1500 = 1522 characters, so it comes as pieces of 1023 and 499 that
    // join without loss.
    EXPECT_EQ(out[2].size(), 1023u);
    EXPECT_EQ(out[2] + out[3], "no newline at the end " + longline);
    EXPECT_EQ(out[4], "last");
    EXPECT_EQ(_SLspooler_exit, 0);
}

// The program prints nothing, so the fallback texts fill the output while its own status 2 is
// kept.
TEST_F(Exec, SilentFailureLeavesThreeLinesAndStatus)
{
    program("/bin/fail", "exit 2");
    std::vector<std::string> w = {path("/bin/fail")};
    EXPECT_EQ(_SLExec(nullptr, vec(w).data(), 1, 0, nullptr), 2);
    EXPECT_EQ(output(), (std::vector<std::string>{"Spooler command execution error.",
                                                  "Filenames or other input data may",
                                                  "be improperly specified."}));
    // A missing program fails the same way.
    std::vector<std::string> m = {path("/bin/missing")};
    // Here fork succeeds and execve fails in the child, whose _exit(1) is the status seen.
    EXPECT_EQ(_SLExec(nullptr, vec(m).data(), 1, 0, nullptr), 1);
    EXPECT_EQ(output().size(), 3u);
}

TEST_F(Exec, StandardErrorJoinsOnlyWhenAsked)
{
    program("/bin/both", "echo out; echo err >&2");
    std::vector<std::string> w = {path("/bin/both")};
    EXPECT_EQ(_SLExec(nullptr, vec(w).data(), 1, 0, nullptr), 0);
    EXPECT_EQ(output(), (std::vector<std::string>{"out", "err"}));
    // Without joining, the child keeps the caller's descriptor 2, so the text shows up in the
    // captured stream and not among the lines.
    testing::internal::CaptureStderr();
    EXPECT_EQ(_SLExec(nullptr, vec(w).data(), 0, 0, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "err\n");
    EXPECT_EQ(output(), (std::vector<std::string>{"out"}));
}

// Each word holds something a shell would expand, split or strip. They survive because execve
// hands over the vector directly.
TEST_F(Exec, HostileArgumentsArriveUnchanged)
{
    program("/bin/echoargs", "");
    std::vector<std::string> w = {path("/bin/echoargs"), "it's", "a;b", "$HOME", "`id`",
                                  "\"q\"", "two words", "new\nline", "\\back", "*"};
    EXPECT_EQ(_SLExec(nullptr, vec(w).data(), 1, 0, nullptr), 0);
    // The first word is the program's path and not an argument, so the comparison starts at the
    // second.
    EXPECT_EQ(args("echoargs"), std::vector<std::string>(w.begin() + 1, w.end()));
}

TEST_F(Exec, ChildEnvironmentHasCLocaleAndKeepsTheRest)
{
    // German values are set beforehand so that the test shows them being replaced, not merely
    // absent.
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("CUPS_SERVER", "/tmp/some.sock", 1);
    program("/bin/env", "");
    std::vector<std::string> w = {path("/bin/env")};
    EXPECT_EQ(_SLExec(nullptr, vec(w).data(), 1, 0, nullptr), 0);
    // The environment belongs to the whole test process, so it is put back before the checks.
    unsetenv("LANG");
    unsetenv("CUPS_SERVER");
    setenv("LC_ALL", "C", 1);
    std::string env = read("/env.env");
    // The newlines on both sides make this match a whole entry, not the tail of another name.
    EXPECT_NE(env.find("\nLANG=C\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nLC_ALL=C\n"), std::string::npos);
    EXPECT_NE(env.find("MSGVERB=label:text:action\n"), std::string::npos);
    EXPECT_NE(env.find("CUPS_SERVER=/tmp/some.sock\n"), std::string::npos);
    EXPECT_EQ(env.find("de_DE"), std::string::npos);
}

TEST_F(Exec, BufferJobIsWrittenWhileOutputIsRead)
{
    // A chatty spooler echoes its whole input: writing everything before
    // reading would fill both pipes and hang.
    std::string data;
    // This makes 428,890 bytes, far more than a Linux pipe holds by default, so reading and
    // writing must overlap.
    for (int i = 0; i < 40000; i++)
        data += "line " + std::to_string(i) + "\n";
    program("/bin/chatty", "cat");
    std::vector<std::string> w = {path("/bin/chatty")};
    SLJob job = {SL_JOB_BUFFER, nullptr, -1, data.data(), data.size()};
    EXPECT_EQ(_SLExec(&job, vec(w).data(), 1, 0, nullptr), 0);
    ASSERT_EQ(_SLspooler_nout, 40000);
    EXPECT_EQ(output().back(), "line 39999");
}

TEST_F(Exec, SpoolerThatStopsReadingEndsTheWriteWithoutSignal)
{
    // 4 MiB cannot fit in the pipe, so the write is still under way when the program exits. It
    // then fails with EPIPE, and the program's own status 3 is returned.
    std::string data(4 << 20, 'z');
    answer("/bin/early", "refused\n", 3);
    std::vector<std::string> w = {path("/bin/early")};
    SLJob job = {SL_JOB_BUFFER, nullptr, -1, data.data(), data.size()};
    EXPECT_EQ(_SLExec(&job, vec(w).data(), 1, 0, nullptr), 3);
    EXPECT_EQ(output(), std::vector<std::string>{"refused"});
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL); // restored afterwards
}

TEST_F(Exec, DescriptorJobBecomesStandardInput)
{
    write("/job.txt", "from a descriptor\n");
    int fd = open(path("/job.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    program("/bin/take", "", true);
    std::vector<std::string> w = {path("/bin/take")};
    SLJob job = {SL_JOB_FD, nullptr, fd, nullptr, 0};
    EXPECT_EQ(_SLExec(&job, vec(w).data(), 1, 0, nullptr), 0);
    // _SLExec leaves the descriptor of a job open in the caller, which closes it here.
    close(fd);
    EXPECT_EQ(read("/stdin.take"), "from a descriptor\n");
}

TEST_F(Exec, SilentProgramIsKilledWithItsProcessGroup)
{
    // Long enough for a busy machine to start the program and let it speak
    // before the silence is timed.
    SLnet_timeout = 3;
    SLdebug = 1;
    // The program starts a helper in its group, says something, then stays
    // silent; both must die.
    program("/bin/hang", "sleep 300 & echo $! > \"$r/helper.pid\"\necho started\nsleep 300");
    std::vector<std::string> w = {path("/bin/hang")};
    int timed_out = 0;
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    // The first line restarts the wait, and three silent seconds later the group is killed. The
    // result is -1 and not 128 plus the signal, because a time-out takes precedence.
    EXPECT_EQ(_SLExec(nullptr, vec(w).data(), 1, 1, &timed_out), -1);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(timed_out, 1);
    // Both sleeps last 300 seconds, so ending within 30 shows that the program was killed and not
    // waited out.
    EXPECT_LT(secs, 30);
    EXPECT_EQ(_SLspooler_exit, -1);
    // Lines read before the time-out are kept, and since there is one, no fallback texts are
    // added.
    EXPECT_EQ(output(), std::vector<std::string>{"started"});
    EXPECT_NE(err.find("morvil Debug: _SLExec filename job\n"), std::string::npos) << err;
    EXPECT_NE(err.find("morvil Debug: _SLExec command \"'" + path("/bin/hang") + "'\"\n"),
              std::string::npos);
    EXPECT_NE(err.find("morvil Debug: _SLExec timeout - killing pid "), std::string::npos);
    const std::string helperPid = read("/helper.pid");
    // std::stoi throws on an empty string, so the test stops here if the helper never wrote its
    // pid.
    ASSERT_FALSE(helperPid.empty());
    pid_t helper = std::stoi(helperPid);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        // Signal 0 only asks whether the process exists. The helper is not our child, and its pid
        // lasts until another process reaps it, hence up to 100 tries 50 ms apart, about 5
        // seconds.
        gone = kill(helper, 0) != 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
}

TEST_F(Exec, TalkativeProgramIsNotTimedOut)
{
    // Never silent for long: pauses well below the time-out, four of them
    // adding up to more than it.
    SLnet_timeout = 2;
    // Three pauses of 0.7 seconds make 2.1, more than the limit of 2, yet no single wait comes
    // near it.
    program("/bin/slow", "for i in 1 2 3; do echo $i; sleep 0.7; done");
    std::vector<std::string> w = {path("/bin/slow")};
    // Starts at 1 so that the check below proves _SLExec clears it.
    int timed_out = 1;
    EXPECT_EQ(_SLExec(nullptr, vec(w).data(), 1, 1, &timed_out), 0);
    EXPECT_EQ(timed_out, 0);
    EXPECT_EQ(output(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(SpoolArgv, WordsFileNamesAndQuoting)
{
    SLArgv a;
    _SLArgvInit(&a);
    // Quotes do not end a word: three"x y"z becomes the single word threex yz.
    _SLArgvAddWords(&a, "  one \"two words\"\tthree\"x y\"z  ", 0);
    // Only -dash gets "./" in front; /abs/-x begins with a slash and rel has no dash.
    _SLArgvAddWords(&a, "-dash /abs/-x rel", 1);
    // Copies the words into strings, because the vector is freed before they are compared.
    std::vector<std::string> got(a.v, a.v + a.n);
    _SLArgvFree(&a);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two words", "threex yz", "./-dash",
                                             "/abs/-x", "rel"}));
    char *q = _SLShellQuote("it's $x");
    // The quote in it's closes the quoted stretch, is written as \' and opens a new one; $x stays
    // literal inside.
    EXPECT_STREQ(q, "'it'\\''s $x'");
    free(q);
}

} // namespace

// The System V back end against fake spool files and fake spooler programs
// answering in the classic layout and in the layout of this machine's spooler.
#include <pwd.h>

#include "printing/spool/fake_spooler.h"

namespace {

// Fixture for tests that need a spooler: each starts from the fake root with the System V back end
// selected. A test then either builds a spool tree with printer() and write(), or leaves the tree
// out and gives the fake lpstat answers to print.
class SysV : public FakeSpooler {
protected:
    void SetUp() override
    {
        FakeSpooler::SetUp();
        sysv_running();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against
        // another back end.
        ASSERT_EQ(SLSetSpooler(SL_SPOOLER_SYSV), 0);
    }

    // Makes a complete printer. The member file holds the device, the interface file the text that
    // TYPE, NAME and the HOST lines are read from. The list drops a member that has no interface
    // file, so both are written.
    void printer(const std::string &name, const std::string &device, const std::string &iface)
    {
        write("/var/spool/lp/member/" + name, device + "\n");
        write("/var/spool/lp/interface/" + name, iface);
    }
};

TEST_F(SysV, PrinterListReadsMembersInterfacesClassesAndDefault)
{
    // The commented TYPE line must not win over the real one, and NAME must lose both its quotes
    // and the blanks after them.
    printer("laser", "/dev/plp", "#!/bin/sh\n# TYPE=commented\nTYPE=PostScript\nNAME=\"Laser in room 3\"  \n");
    printer("far", "/dev/null", "HOSTNAME=printhost\nHOSTPRINTER=big\nTYPE=PCL\n");
    printer("bsdfar", "/dev/null", "NETTYPE=bsd\nHOSTNAME=h2\nHOSTPRINTER=p2\n");
    // From here on come the entries that must be left out: a dot file, a member without an
    // interface and a class whose only member does not exist. Five member files and two class
    // files thus give four entries.
    write("/var/spool/lp/member/.hidden", "/dev/x\n");
    write("/var/spool/lp/member/nointerface", "/dev/x\n");
    write("/var/spool/lp/class/group", "laser\n");
    write("/var/spool/lp/class/orphan", "nosuch\n");
    write("/var/spool/lp/default", "far\n");

    SLPrinterEntry *list;
    int count;
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    // Fatal, because the fixed indexes below would run past a shorter list. Printers and classes
    // share one order by name, so the class "group" stands between two printers.
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(list[0].name, "bsdfar");
    EXPECT_STREQ(list[1].name, "far");
    EXPECT_STREQ(list[2].name, "group");
    EXPECT_STREQ(list[3].name, "laser");

    const SLPrinterEntry &laser = list[3];
    EXPECT_STREQ(laser.device, "/dev/plp");
    EXPECT_STREQ(laser.type, "PostScript");
    EXPECT_STREQ(laser.description, "Laser in room 3");
    EXPECT_EQ(laser.flags, 0u);
    EXPECT_EQ(laser.network_type, nullptr);

    const SLPrinterEntry &far = list[1];
    // The member file says /dev/null, which is reported as no device at all.
    EXPECT_EQ(far.device, nullptr);
    EXPECT_EQ(far.flags, SL_PRINTER_REMOTE | SL_PRINTER_DEFAULT);
    EXPECT_STREQ(far.remote_host, "printhost"); // HOSTNAME is not a NAME line
    EXPECT_STREQ(far.remote_printer, "big");
    // No NETTYPE line was given for this remote printer, so the type falls back to "oldxel";
    // bsdfar, which has one, keeps "bsd".
    EXPECT_STREQ(far.network_type, "oldxel");
    EXPECT_STREQ(far.description, "PCL"); // the type when there is no description

    EXPECT_STREQ(list[0].network_type, "bsd");
    EXPECT_STREQ(list[0].type, "Unknown");

    const SLPrinterEntry &group = list[2];
    // A class has no interface file of its own: description and device come from its member laser,
    // while its flags say only that it is a class.
    EXPECT_EQ(group.flags, SL_PRINTER_CLASS);
    EXPECT_STREQ(group.description, "Laser in room 3");
    EXPECT_STREQ(group.device, "/dev/plp");
    EXPECT_EQ(group.network_type, nullptr);

    // LPDEST set but empty: no default printer at all.
    setenv("LPDEST", "", 1);
    // The default file still names far, so a list without any default flag shows that an empty
    // LPDEST overrides the file instead of falling through to it. The variable is read anew on
    // each call.
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    for (int i = 0; i < count; i++)
        EXPECT_EQ(list[i].flags & SL_PRINTER_DEFAULT, 0u) << list[i].name;
    char *name;
    EXPECT_EQ(SLGetDefPrinterName(&name), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NO_DEFAULT);
    setenv("LPDEST", "laser", 1);
    ASSERT_EQ(SLGetDefPrinterName(&name), 0);
    EXPECT_STREQ(name, "laser");
}

TEST_F(SysV, MissingSpoolDirectoryGivesAnEmptyList)
{
    // Both start at values the call has to replace: a count still at -1 would mean success was
    // returned without filling in the result.
    SLPrinterEntry *list = nullptr;
    int count = -1;
    EXPECT_EQ(SLGetPrinterList(&list, &count), 0);
    EXPECT_EQ(count, 0);
}

// A spool tree without member files: the scheduler's own listing.
TEST_F(SysV, WithoutMemberFilesTheSchedulerListsThePrinters)
{
    // kclass has a device line of its own, but the expected device below is that of its first
    // member. Destinations with a /dev path and with a URI are both listed.
    write("/answers/v", "device for kclass: ///dev/null\n"
                        "device for kraw: file:///tmp/kraw.out\n"
                        "device for plain: ipp://host/p\n"
                        "device for zz: /dev/lp0\n");
    // The class "empty" has no members and no device line. It must not appear in the list, and
    // asking for it by name must fail.
    write("/answers/c", "members of class kclass:\n\tkraw\n\tplain\n"
                        "members of class empty:\n");
    // Three forms of description: a filled one, an empty one and none at all. The last two both
    // end up as "Unknown", and the disabled printer zz is listed like the others.
    write("/answers/p", "printer kraw is idle.  enabled since Jan 01\n"
                        "\tForm mounted:\n\tDescription: Raw test queue\n"
                        "printer plain is idle.\n\tDescription: \n"
                        "printer zz disabled since Jan 01 -\n\treason unknown\n");
    write("/answers/d", "system default destination: plain\n");
    // The script prints the answer files afresh on each run, so a later write() to one of them
    // changes the scheduler's answer without installing the program again. Only the first argument
    // is matched.
    program("/usr/bin/lpstat",
            "case \"$1\" in\n"
            "-r) echo scheduler is running ;;\n"
            "-v) cat \"$r/answers/v\" ;;\n-c) cat \"$r/answers/c\" ;;\n"
            "-l) cat \"$r/answers/p\" ;;\n-d) cat \"$r/answers/d\" ;;\nesac");

    SLPrinterEntry *list;
    int count;
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    ASSERT_EQ(count, 4);
    // One expected row per list entry, in name order. The row for kclass repeats kraw's
    // description and device because kraw is the first of its two members; plain, the second, adds
    // nothing.
    struct Want {
        const char *name, *description, *device;
        uint32_t flags;
    } want[] = {
        {"kclass", "Raw test queue", "file:///tmp/kraw.out", SL_PRINTER_CLASS},
        {"kraw", "Raw test queue", "file:///tmp/kraw.out", 0},
        {"plain", "Unknown", "ipp://host/p", SL_PRINTER_DEFAULT},
        {"zz", "Unknown", "/dev/lp0", 0},
    };
    for (int i = 0; i < count; i++) {
        EXPECT_STREQ(list[i].name, want[i].name);
        EXPECT_STREQ(list[i].description, want[i].description) << want[i].name;
        EXPECT_STREQ(list[i].device, want[i].device) << want[i].name;
        EXPECT_STREQ(list[i].type, "Unknown") << want[i].name;
        EXPECT_EQ(list[i].flags, want[i].flags) << want[i].name;
        EXPECT_EQ(list[i].remote_host, nullptr);
    }
    // The arguments recorded are those of the latest run, so the question about the default is the
    // last one a listing asks.
    EXPECT_EQ(args("lpstat"), std::vector<std::string>{"-d"});

    // The default: LPDEST first, then the scheduler; none at all is an error.
    char *name;
    ASSERT_EQ(SLGetDefPrinterName(&name), 0);
    EXPECT_STREQ(name, "plain");
    setenv("LPDEST", "zz", 1);
    ASSERT_EQ(SLGetDefPrinterName(&name), 0);
    EXPECT_STREQ(name, "zz");
    unsetenv("LPDEST");
    // LPDEST has to be unset before this, or zz would still be the answer and the scheduler's
    // reply would not matter. The reply is a normal line of text, yet names no destination.
    write("/answers/d", "no system default destination\n");
    EXPECT_EQ(SLGetDefPrinterName(&name), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NO_DEFAULT);

    SLPrinterEntry *e;
    ASSERT_EQ(SLGetPrinterInfo("kclass", &e), 0);
    EXPECT_EQ(e->flags, SL_PRINTER_CLASS);
    EXPECT_STREQ(e->description, "Raw test queue");
    ASSERT_EQ(SLGetPrinterInfo("zz", &e), 0);
    EXPECT_STREQ(e->device, "/dev/lp0");
    // Here a class without members counts as an unknown printer. In a spool tree, a class whose
    // member is missing gives SL_ERR_BAD_CLASS_MEMBER instead.
    EXPECT_EQ(SLGetPrinterInfo("empty", &e), -1);
    EXPECT_EQ(SLerrno, SL_ERR_BAD_PRINTER);

    // A scheduler that lists nothing (or cannot be asked) gives no printers.
    write("/answers/v", "");
    // The class and description answers are still in place, so this shows that the device listing
    // alone decides which destinations exist.
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(SysV, PrinterInfoOfPrintersAndClasses)
{
    printer("laser", "/dev/plp", "TYPE=PostScript\n");
    write("/var/spool/lp/class/group", "laser\n");
    write("/var/spool/lp/class/broken", "gone\n");
    // The default is a class on purpose: laser must come back without the default flag, and a null
    // name must lead to group.
    setenv("LPDEST", "group", 1);
    SLPrinterEntry *e;
    ASSERT_EQ(SLGetPrinterInfo("laser", &e), 0);
    EXPECT_STREQ(e->type, "PostScript");
    EXPECT_EQ(e->flags, 0u);
    ASSERT_EQ(SLGetPrinterInfo(nullptr, &e), 0); // the default, a class
    EXPECT_STREQ(e->name, "group");
    EXPECT_EQ(e->flags, SL_PRINTER_CLASS | SL_PRINTER_DEFAULT);
    EXPECT_EQ(SLGetPrinterInfo("nosuch", &e), -1);
    EXPECT_EQ(SLerrno, SL_ERR_BAD_PRINTER);
    // The class file exists but its only member does not. The printer list drops such a class
    // silently, while a question by name reports the reason.
    EXPECT_EQ(SLGetPrinterInfo("broken", &e), -1);
    EXPECT_EQ(SLerrno, SL_ERR_BAD_CLASS_MEMBER);
}

TEST_F(SysV, SubmissionArgumentsAndJobId)
{
    answer("/usr/bin/lp", "request id is laser-42 (2 file(s))\n", 0, true);
    // The file list is split with double quotes respected, so "my file.ps" stays one name, and a
    // name starting with a dash gets "./" in front so that lp cannot take it for an option. The
    // title must arrive with its quotes, dollar sign, backquotes and the backslash before the n
    // untouched. In the options, -o"x y" becomes the single word "-ox y".
    SLJobInfo *job = SLSubmitJob("a.ps \"my file.ps\" -odd.ps", "laser", 3, 1, 1,
                                 "Say \"hi\" to $USER's `id` \\n", "-o landscape -o\"x y\"");
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(job->job_id, "laser-42");
    EXPECT_EQ(args("lp"), (std::vector<std::string>{
                              "-dlaser", "-n3", "-c", "-m", "-tSay \"hi\" to $USER's `id` \\n",
                              "-o", "landscape", "-ox y", "a.ps", "my file.ps", "./-odd.ps"}));

    // Hostile printer names reach lp as one word, unchanged.
    const char *names[] = {"it's", "a;rm -rf x", "$HOME", "two words"};
    // lp still answers with a laser id here, which does not fit these names; submission succeeds
    // all the same, so only the arguments are checked. One copy, no title and no options add no
    // words, which leaves just the destination and the file.
    for (const char *n : names) {
        ASSERT_NE(SLSubmitJob("f", n, 1, 0, 0, nullptr, nullptr), nullptr) << n;
        EXPECT_EQ(args("lp"), (std::vector<std::string>{std::string("-d") + n, "f"}));
    }
}

TEST_F(SysV, LongFileListsAreNeverCut)
{
    answer("/usr/bin/lp", "request id is laser-1 (many file(s))\n");
    // Far beyond the 8191 characters of a classic command line: every name
    // arrives.
    std::string files;
    std::vector<std::string> expected = {"-dlaser"};
    // Each name with its blank takes 25 to 28 characters, so 2000 of them make 54,890 characters,
    // well over six times the classic limit.
    for (int i = 0; i < 2000; i++) {
        std::string name = "/some/directory/file" + std::to_string(i) + ".ps";
        files += name + " ";
        expected.push_back(name);
    }
    ASSERT_NE(SLSubmitJob(files.c_str(), "laser", 1, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(args("lp"), expected);
    // More than the system can pass to a program: a failure, not a job
    // with names left out.
    std::string huge;
    // The same names up to 299999 come to about 8.9 million characters, a hundred and sixty times
    // the list that went through above.
    for (int i = 0; i < 300000; i++)
        huge += "/some/directory/file" + std::to_string(i) + ".ps ";
    EXPECT_EQ(SLSubmitJob(huge.c_str(), "laser", 1, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
}

TEST_F(SysV, JobIdCases)
{
    // A null job_id means that the job is accepted but its id stays unknown, not that the
    // submission fails. The rows show that the request line must be the last one (a warning before
    // it is fine, a remark after it is not) and that the id must be the printer's name followed by
    // a dash: "laserjet-3" is no job of laser.
    struct Case {
        const char *output;
        const char *job_id;
    } cases[] = {
        {"request id is laser-42 (1 file(s))\n", "laser-42"},
        {"warning: something\nrequest id is laser-7\n", "laser-7"},
        {"request id is laser-9 (1 file(s))\nsome trailing remark\n", nullptr},
        {"request id is laserjet-3\n", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        answer("/usr/bin/lp", c.output);
        SLJobInfo *job = SLSubmitJob("f", "laser", 1, 0, 0, nullptr, nullptr);
        ASSERT_NE(job, nullptr) << c.output;
        if (c.job_id) {
            EXPECT_STREQ(job->job_id, c.job_id) << c.output;
        } else {
            EXPECT_EQ(job->job_id, nullptr) << c.output;
        }
    }
    // The exit status decides about failure: with status 1 there is no job record at all, whereas
    // empty output with status 0 still gave one.
    answer("/usr/bin/lp", "lp: The printer or class does not exist.\n", 1);
    EXPECT_EQ(SLSubmitJob("f", "laser", 1, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
}

TEST_F(SysV, CancelPassesTheJobIdAlone)
{
    answer("/usr/bin/cancel", "");
    // The flag and the printer name given here must not show up among cancel's arguments.
    EXPECT_EQ(SLCancelJob("laser-4", 0, "laser"), 0);
    EXPECT_EQ(args("cancel"), std::vector<std::string>{"laser-4"});
    answer("/usr/bin/cancel", "cancel: cancel-job failed: Job #99 does not exist.\n", 1);
    EXPECT_EQ(SLCancelJob("laser-99", 0, nullptr), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
}

// cancel takes a destination's name as "every job there": an id that names
// a printer or class is refused, whatever its shape, while the jobs of
// printers whose names look like ids stay cancellable.  A spool tree's
// names are file names, compared exactly; the scheduler matches names
// without regard to case, so there the queue "KRAW-27" takes "kraw-27" for
// itself.
TEST_F(SysV, JobIdsThatNameADestinationAreRefused)
{
    // The last two fields say whether cancel must run for the id with a spool tree and with the
    // scheduler. An id like kraw-2 or far-7 is let through unless it is itself a destination. One
    // whose printer part has other characters is let through only if that part is a known
    // destination: lab+1-3 passes, lab+2-3 does not. Where the fields differ, only letter case is
    // at work.
    struct Case {
        const char *what;
        const char *id;
        bool sent_tree, sent_scheduler;
    } cases[] = {
        {"the printer kraw-1, not job 1 of kraw", "kraw-1", false, false},
        {"a class", "laser-2", false, false},
        {"job 4 of kraw-1", "kraw-1-4", true, true},
        {"job 2 of kraw", "kraw-2", true, true},
        {"a printer name of other characters", "lab+1-3", true, true},
        {"such a name that is no destination here", "lab+2-3", false, false},
        {"a printer the spooler does not list", "far-7", true, true},
        {"the queue KRAW-27 in other letters", "kraw-27", true, false},
        {"job 3 of lab+1 in other letters", "LAB+1-3", false, true},
    };
    for (bool tree : {true, false}) {
        // The tree pass comes first and its member files must be gone before the second pass,
        // since the scheduler is asked only when there are none.
        std::filesystem::remove_all(root + "/var");
        if (tree) {
            // Member files without interfaces: the printer list would drop these names, but the
            // check of job ids has to count them as destinations.
            for (const char *p : {"kraw", "kraw-1", "lab+1", "KRAW-27"})
                write(std::string("/var/spool/lp/member/") + p, "/dev/null\n");
            write("/var/spool/lp/class/laser-2", "kraw\n");
        } else {
            scheduler("device for kraw: file:///tmp/a\ndevice for kraw-1: file:///tmp/b\n"
                      "device for lab+1: file:///tmp/c\ndevice for KRAW-27: file:///tmp/d\n"
                      "device for laser-2: ///dev/null\n",
                      "members of class laser-2:\n\tkraw\n");
        }
        for (const Case &c : cases) {
            bool sent = tree ? c.sent_tree : c.sent_scheduler;
            std::string where = tree ? " (spool tree)" : " (scheduler)";
            // The record of an earlier cancel must go first, or called() would report that run for
            // an id that was refused.
            unlink(path("/args.cancel").c_str());
            answer("/usr/bin/cancel", "");
            // Cleared so that the error seen for a refused id comes from this call and not from
            // the case before.
            SLerrno = 0;
            EXPECT_EQ(SLCancelJob(c.id, 0, nullptr), sent ? 0 : -1) << c.what << where;
            EXPECT_EQ(called("cancel"), sent) << c.what << where;
            if (sent)
                EXPECT_EQ(args("cancel"), std::vector<std::string>{c.id}) << c.what << where;
            else
                EXPECT_EQ(SLerrno, SL_ERR_NO_JOB_ID) << c.what << where;
        }
    }
}

// The scheduler is asked about the names an id could be, the whole id and
// (when it is not of the plain shape) its printer part, never for the list
// of all its destinations.
TEST_F(SysV, CancelAsksTheSchedulerAboutTheIdsNamesAlone)
{
    scheduler("device for kraw: file:///tmp/a\ndevice for lab+1: file:///tmp/c\n");
    answer("/usr/bin/cancel", "");
    struct Case {
        const char *id;
        std::vector<std::string> asked;
    } cases[] = {
        {"kraw-27", {"-r", "-vkraw-27"}},
        {"lab+1-3", {"-r", "-vlab+1-3", "-vlab+1"}},
    };
    for (const Case &c : cases) {
        // The calls add up over runs, so they are cleared before each case to compare one cancel's
        // questions alone.
        forget_calls("lpstat");
        EXPECT_EQ(SLCancelJob(c.id, 0, nullptr), 0) << c.id;
        EXPECT_EQ(calls("lpstat"), c.asked) << c.id;
        EXPECT_EQ(args("cancel"), std::vector<std::string>{c.id});
    }
}

// Without an answer from the scheduler nothing tells an id from the name of
// a destination: the cancel fails with lpstat's answer, and cancel never
// runs.
TEST_F(SysV, CancelWithoutAnAnsweringSchedulerSendsNothing)
{
    scheduler("device for kraw: file:///tmp/a\n");
    // Makes the fake scheduler answer that it is not running. The same id is sent to cancel in the
    // test above, where the scheduler answers, so the refusal here is due to the missing answer
    // alone.
    write("/answers/down", "");
    answer("/usr/bin/cancel", "");
    EXPECT_EQ(SLCancelJob("kraw-27", 0, nullptr), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    EXPECT_FALSE(called("cancel"));
    char **lines = nullptr;
    int count = 0;
    // The caller can still fetch what lpstat said after the failed cancel, which is how a user
    // learns the reason.
    EXPECT_NE(SLGetSpoolerError(&lines, &count), 0);
    EXPECT_EQ(std::vector<std::string>(lines, lines + count),
              std::vector<std::string>{"scheduler is not running"});
}

TEST_F(SysV, StatesFromClassicAndNewerAnswers)
{
    // Function 0 asks with -p whether the printer prints, function 1 with -a whether it accepts
    // requests; state 1 is yes and 0 is no. A destination that is unknown gives error 9 whether
    // lpstat says so with status 0 or with status 1, while an empty answer gives 13.
    struct Case {
        int function;
        const char *output;
        int status, result, state, error;
    } cases[] = {
        {0, "printer laser is idle.  enabled since Jan 01 10:00\n", 0, 0, 1, 0},
        {0, "printer laser disabled since Wed Dec 16 07:19:07 2026 -\n\tPaused\n", 0, 0, 0, 0},
        {0, "printer laser is idle.  enabled since Wed Dec 16 07:19:04 2026\n", 0, 0, 1, 0},
        {0, "printer laser is unknown\n", 0, -1, 0, 9},
        {0, "", 0, -1, 0, 13},
        {0, "lpstat: Invalid destination name in list \"laser\".\n", 1, -1, 0, 9},
        {1, "laser accepting requests since Wed Dec 16 07:19:04 2026\n", 0, 0, 1, 0},
        {1, "laser not accepting requests since Wed Dec 16 -\n\tRejecting Jobs\n", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        answer("/usr/bin/lpstat", c.output, c.status);
        // Successful rows expect error 0, so the value left by an earlier row has to be cleared.
        SLerrno = 0;
        int state = -1;
        EXPECT_EQ(SLGetSpoolerState("laser", c.function, &state), c.result) << c.output;
        EXPECT_EQ(SLerrno, c.error) << c.output;
        if (c.result == 0) {
            EXPECT_EQ(state, c.state) << c.output;
        }
        EXPECT_EQ(args("lpstat"),
                  std::vector<std::string>{std::string(c.function ? "-a" : "-p") + "laser"});
    }
    // A printer whose name holds the answer words is judged by the rest.
    answer("/usr/bin/lpstat", "printer disabledjet is idle.  enabled since Jan 01\n");
    int state = -1;
    EXPECT_EQ(SLGetSpoolerState("disabledjet", 0, &state), 0);
    EXPECT_EQ(state, 1);
}

TEST_F(SysV, SettingStatesRunsTheStatePrograms)
{
    // Either the real or the effective user being root is enough to run the rest.
    if (getuid() != 0 && geteuid() != 0)
        GTEST_SKIP() << "needs root or the spool owner";
    // Indexed by function and then by state: [0][1] is cupsenable, which turns printing on, and
    // [1][0] is cupsreject, which stops requests.
    const char *progs[2][2] = {{"cupsdisable", "cupsenable"}, {"cupsreject", "cupsaccept"}};
    for (int f = 0; f < 2; f++) {
        for (int s = 0; s < 2; s++) {
            answer(std::string(f ? "/usr/sbin/" : "/usr/sbin/") + progs[f][s], "");
            EXPECT_EQ(SLSetSpoolerState("laser", f, s), 0);
            EXPECT_EQ(args(progs[f][s]), std::vector<std::string>{"laser"});
        }
    }
    // A classic enable that reports the wrong thing, and a failing program.
    answer("/usr/sbin/cupsenable", "printer \"laser\" now disabled\n");
    EXPECT_EQ(SLSetSpoolerState("laser", 0, 1), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    answer("/usr/sbin/cupsenable", "printer \"laser\" now enabled\n");
    EXPECT_EQ(SLSetSpoolerState("laser", 0, 1), 0);
    answer("/usr/sbin/cupsaccept", "cupsaccept: Operation failed: client-error-not-found\n", 1);
    EXPECT_EQ(SLSetSpoolerState("laser", 1, 1), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
}

TEST_F(SysV, LocalQueueInClassicAndPaddedLayout)
{
    // The first line has single blanks, seconds and a year; the second is padded and has neither
    // seconds nor year. The indented line belongs to the job above it and must not become a third
    // entry.
    answer("/usr/bin/lpstat",
           "laser-4 root 1024 Wed Dec 16 07:20:03 2026\n"
           "laser-5                  someone              77   Dec 16 07:20\n"
           "\tqueued for laser\n");
    SLPrinterEntry e = {};
    e.name = const_cast<char *>("laser");
    SLQueueEntry *q;
    int n;
    ASSERT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), 0);
    EXPECT_EQ(args("lpstat"), std::vector<std::string>{"-olaser"});
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(q[0].job_id, "laser-4");
    EXPECT_STREQ(q[0].owner, "root");
    EXPECT_EQ(q[0].size, 1024);
    EXPECT_EQ(q[0].flags, SL_QUEUE_LOCAL);
    struct tm tm;
    time_t t = q[0].time;
    localtime_r(&t, &tm);
    // Years count from 1900 and months from 0, so 126 and 11 stand for December 2026. The second
    // job's time is not checked, because without a year it depends on the day of the run.
    EXPECT_EQ(tm.tm_year, 126);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 16);
    EXPECT_EQ(tm.tm_hour, 7);
    EXPECT_EQ(tm.tm_min, 20);
    EXPECT_STREQ(q[1].job_id, "laser-5");
    EXPECT_STREQ(q[1].owner, "someone");
    EXPECT_EQ(q[1].size, 77);

    // The exit status is 0, but a line in which lpstat reports an error about itself counts as a
    // failure, and the recorded exit code becomes 1 to match.
    answer("/usr/bin/lpstat", "lpstat: unknown printer\n");
    EXPECT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
    EXPECT_EQ(_SLspooler_exit, 1);
}

TEST_F(SysV, RemoteQueueQuotesTheNameThroughEveryShell)
{
    // The fake remote host runs the command as rsh would: through a login
    // shell, which then runs "sh -c".
    answer("/usr/bin/lpstat", "far-9 me 100 Dec 16 07:00\nfar-10 you 200 Dec 16 07:01\n");
    // Each argument is written with a NUL after it, so the record shows where one argument ends
    // even if it holds blanks or quotes.
    write("/remote/usr/bin/lpstat", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$RROOT/remote.args\"\n"
                                    "echo \"big-3 me 100 Dec 16 06:59\"\n", 0755);
    // Exits with 9 unless the words after the host are exactly "-n -l lp". The fifth word is the
    // remote command: sed points its lpstat path into the fake root, and sh -c then plays the
    // login shell.
    program("/usr/bin/rsh",
            "[ \"$2 $3 $4\" = \"-n -l lp\" ] || exit 9\n"
            "RROOT=\"$r\" sh -c \"$(printf '%s' \"$5\" | sed \"s#/usr/bin/lpstat#$r/remote/usr/bin/lpstat#\")\"");
    SLPrinterEntry e = {};
    // Quotes of both kinds, blanks, a dollar sign and a semicolon: quoting for one shell only
    // would let the second one split or expand the name. The entry points into this string, so it
    // must outlive the calls below.
    std::string hostile = "b'ig $x;\"q\"";
    e.name = const_cast<char *>("far");
    e.flags = SL_PRINTER_REMOTE;
    e.remote_host = const_cast<char *>("printhost");
    e.remote_printer = hostile.data();
    SLQueueEntry *q;
    int n;
    ASSERT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), 0) << testing::PrintToString(output());
    EXPECT_EQ(args("rsh")[0], "printhost");
    // One name and a single NUL at the end: the remote lpstat got exactly one argument, with no
    // character changed.
    EXPECT_EQ(read("/remote.args"), "-o" + hostile + std::string(1, '\0'));
    // The first local job (same owner and size as the remote one) replaces it.
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(q[0].job_id, "far-9");
    EXPECT_EQ(q[0].flags, SL_QUEUE_LOCAL);
    EXPECT_STREQ(q[1].job_id, "far-10");

    ASSERT_EQ(SLGetQueue(&e, SL_SCOPE_REMOTE, &q, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(q[0].job_id, "big-3");
    EXPECT_EQ(q[0].flags, 0u);

    // The record of the earlier rsh runs has to go, or called() could not show that the local
    // scope leaves the remote host alone.
    std::filesystem::remove(path("/args.rsh"));
    ASSERT_EQ(SLGetQueue(&e, SL_SCOPE_LOCAL, &q, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_FALSE(called("rsh"));

    // lpstat would still deliver the local jobs, but the full scope fails as a whole rather than
    // return half a queue.
    program("/usr/bin/rsh", "exit 1");
    EXPECT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), -1);
    EXPECT_EQ(SLerrno, SL_ERR_REMOTE);
    // A host name starting with a dash could be read as an option by the remote shell program. The
    // error differs from the one the failing rsh gave just before, so the entry is refused for
    // what it holds and not because the remote run failed.
    e.remote_host = const_cast<char *>("-oProxyCommand=x");
    EXPECT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), -1);
    EXPECT_EQ(SLerrno, SL_ERR_BAD_PRINTER_ENTRY);
}

TEST_F(SysV, RemoteQueueTimesOut)
{
    // One against a sleep of 60 seconds, so the call has to give up by itself. A timeout is
    // reported with the same error as a remote command that fails.
    SLnet_timeout = 1;
    program("/usr/bin/rsh", "sleep 60");
    answer("/usr/bin/lpstat", "");
    SLPrinterEntry e = {};
    e.name = const_cast<char *>("far");
    e.flags = SL_PRINTER_REMOTE;
    e.remote_host = const_cast<char *>("printhost");
    SLQueueEntry *q;
    int n;
    EXPECT_EQ(SLGetQueue(&e, SL_SCOPE_REMOTE, &q, &n), -1);
    EXPECT_EQ(SLerrno, SL_ERR_REMOTE);
}

TEST_F(SysV, NewerQueueFormat)
{
    // The presence of this library file is what selects the newer format: lpstat is then asked
    // with -b, -l or -n, and the answer has fields parted by semicolons.
    write("/usr/lib/liblp.so", "");
    // The blank line divides the answer: jobs before it are the remote ones, jobs after it the
    // local ones. The fields are id, owner, size, title and time, and all but the id and size may
    // be empty.
    answer("/usr/bin/lpstat",
           "big-1003;me;100;report;Wed Dec 16 07:00:00 2026\n"
           "big-1004;;200;;\n"
           "\n"
           "far-3;me;555;report;Dec 16 07:00\n"
           "far-8;you;10;notes;\n");
    SLPrinterEntry e = {};
    e.name = const_cast<char *>("far");
    e.flags = SL_PRINTER_REMOTE;
    e.network_type = const_cast<char *>("bsd");
    SLQueueEntry *q;
    int n;
    ASSERT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), 0);
    EXPECT_EQ(args("lpstat"), std::vector<std::string>{"-bfar"});
    // Four jobs give three entries. 1003 modulo 1000 is 3, so far-3 takes the place of big-1003
    // although their sizes are 100 and 555; size does not count here as it does in the older
    // format. 1004 gives 4, which matches neither local job.
    ASSERT_EQ(n, 3);
    // far-3 is the same job as big-1003 (numbers equal modulo 1000).
    EXPECT_STREQ(q[0].job_id, "far-3");
    EXPECT_EQ(q[0].flags, SL_QUEUE_LOCAL);
    EXPECT_STREQ(q[0].title, "report");
    // Empty fields come back as null pointers and an empty time as 0, so callers have to expect
    // both.
    EXPECT_EQ(q[1].owner, nullptr);
    EXPECT_EQ(q[1].title, nullptr);
    EXPECT_EQ(q[1].flags, 0u);
    EXPECT_EQ(q[1].time, 0);
    EXPECT_STREQ(q[2].job_id, "far-8");
    EXPECT_EQ(q[2].flags, SL_QUEUE_LOCAL);

    // For a remote printer, scope 1 asks with -l and scope 2 with -n. A printer without the remote
    // flag gets -l for scope 3 too, as it has no remote queue to ask about.
    struct {
        int scope;
        bool remote;
        const char *arg;
    } opts[] = {{1, true, "-lfar"}, {2, true, "-nfar"}, {3, false, "-lfar"}};
    for (auto &o : opts) {
        e.flags = o.remote ? SL_PRINTER_REMOTE : 0;
        ASSERT_EQ(SLGetQueue(&e, o.scope, &q, &n), 0);
        EXPECT_EQ(args("lpstat"), std::vector<std::string>{o.arg});
    }
}

TEST(SysVDate, TextToTime)
{
    // Texts without a year are expected to get the current one, so the expected year is taken from
    // the clock, not written down.
    time_t now = time(nullptr);
    struct tm cur;
    localtime_r(&now, &cur);
    // The fields follow struct tm, with years from 1900 and months from 0. In "Mar 3 11 99" the 11
    // has no colon and is still the hour, and 99 is the year 1999. The weekday may be missing, and
    // parts of the time not given become 0.
    struct Case {
        const char *text;
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {"Wed Dec 16 07:20:03 2026", 126, 11, 16, 7, 20, 3},
        {"Dec 16 07:20", cur.tm_year, 11, 16, 7, 20, 0},
        {"Mar 3 11 99", 99, 2, 3, 11, 0, 0},
        {"Feb 28 23:59:59 1998", 98, 1, 28, 23, 59, 59},
        {"Jan 5", cur.tm_year, 0, 5, 0, 0, 0},
    };
    for (const Case &c : cases) {
        time_t t = _SLSysVDateToTime(c.text);
        struct tm tm;
        // Turning the result back with local time makes the test hold in whatever time zone it
        // runs, as the texts are read as local time too.
        localtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_year, c.year) << c.text;
        EXPECT_EQ(tm.tm_mon, c.mon) << c.text;
        EXPECT_EQ(tm.tm_mday, c.mday) << c.text;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.text;
        EXPECT_EQ(tm.tm_min, c.min) << c.text;
        EXPECT_EQ(tm.tm_sec, c.sec) << c.text;
    }
}

TEST_F(SysV, UserOptionsFileRoundTrip)
{
    const char *home = getenv("HOME");
    ASSERT_NE(home, nullptr);
    std::string vpqrc = std::string(home) + "/.vpqrc";
    // Starts without a file: that is no error, but gives options that are all off and no title.
    std::filesystem::remove(vpqrc);
    SLSpoolerOptions *o;
    ASSERT_EQ(SLSysVGetSpoolerOptions(&o), 0);
    EXPECT_EQ(o->copy + o->mail + o->write + o->silent, 0);
    EXPECT_EQ(o->title, nullptr);

    SLSpoolerOptions save = {1, 0, 1, 1, const_cast<char *>("Monthly report")};
    ASSERT_EQ(SLSysVSaveSpoolerOptions(&save), 0);
    std::ifstream in(vpqrc);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each option that is set is followed by a blank, the last one included; mail is 0 in the
    // record and so leaves no -m.
    EXPECT_EQ(text, "-c -w -s -t\"Monthly report\" \n");
    struct stat st;
    ASSERT_EQ(stat(vpqrc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(SLSysVGetSpoolerOptions(&o), 0);
    EXPECT_EQ(o->copy, 1);
    EXPECT_EQ(o->mail, 0);
    EXPECT_EQ(o->write, 1);
    EXPECT_EQ(o->silent, 1);
    EXPECT_STREQ(o->title, "Monthly report");

    // A title with "-" ends there; the rest is read as further pieces.
    std::ofstream(vpqrc) << "-m -t\"A-c title\"\n";
    ASSERT_EQ(SLSysVGetSpoolerOptions(&o), 0);
    EXPECT_STREQ(o->title, "A");
    EXPECT_EQ(o->mail, 1);
    // This comes from the "-c" inside the quoted title, which was read as an option of its own.
    EXPECT_EQ(o->copy, 1);

    // The settings record turns -w and -s into option words and adds the
    // printer's saved options.
    std::ofstream(vpqrc) << "-w -s -tT\n";
    write("/var/spool/lp/settings/laser/defaultSettings", "-o duplex\nignored\n");
    SLPrinterSettings *s;
    ASSERT_EQ(SLGetPrinterSettings("laser", &s), 0);
    // Only the first line of defaultSettings is used. It is wrapped as a whole in -o"..." so that
    // its inner blank does not split it into two options.
    EXPECT_STREQ(s->options, "-w -s -o\"-o duplex\"");
    EXPECT_STREQ(s->title, "T");
    std::filesystem::remove(vpqrc);
}

TEST_F(SysV, PrinterSettingsFiles)
{
    // A user's own settings file carries the login name, so the name is looked up to find the file
    // the calls below should write.
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string dir = "/var/spool/lp/settings/laser/";
    // Saving does not create the printer's directory, as the last check of this test shows, so it
    // has to exist beforehand.
    std::filesystem::create_directories(path(dir));
    char *text = nullptr;
    // No settings file is not an error: the call succeeds and gives a null text, which callers
    // must allow for.
    ASSERT_EQ(SLSysVGetPrinterOptions("laser", &text), 0);
    EXPECT_EQ(text, nullptr);

    ASSERT_EQ(SLSysVSavePrinterOptions("laser", "-o landscape", 0), 0);
    // Saving adds a newline and reading takes it off again, so the caller gets back the text it
    // gave.
    EXPECT_EQ(read(dir + pw->pw_name), "-o landscape\n");
    ASSERT_EQ(SLSysVGetPrinterOptions("laser", &text), 0);
    EXPECT_STREQ(text, "-o landscape");

    // For all users: root or lp only; any other flag value means the user.
    if (geteuid() == 0) {
        // Null options are saved as an empty line; the file is still written.
        ASSERT_EQ(SLSysVSavePrinterOptions("laser", nullptr, 1), 0);
        EXPECT_EQ(read(dir + "defaultSettings"), "\n");
    } else {
        EXPECT_EQ(SLSysVSavePrinterOptions("laser", "x", 1), -1);
        EXPECT_EQ(SLerrno, SL_ERR_SAVE_OPTIONS);
    }
    ASSERT_EQ(SLSysVSavePrinterOptions("laser", "-o mine", 7), 0);
    EXPECT_EQ(read(dir + pw->pw_name), "-o mine\n");

    // A symbolic link in place of a settings file is neither read nor
    // written through.
    write("/elsewhere", "secret\n");
    std::filesystem::remove(path(dir + pw->pw_name));
    // Without a usable file of the user's own, the defaults would be read. They are removed so
    // that a null text below can only mean that the link was not followed.
    std::filesystem::remove(path(dir + "defaultSettings"));
    std::filesystem::create_symlink(path("/elsewhere"), path(dir + pw->pw_name));
    ASSERT_EQ(SLSysVGetPrinterOptions("laser", &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(SLSysVSavePrinterOptions("laser", "overwrite", 0), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SAVE_OPTIONS);
    EXPECT_EQ(read("/elsewhere"), "secret\n");

    // A file of another owner does not count either.
    std::filesystem::remove(path(dir + pw->pw_name));
    // The user's own file is gone, so only this one could supply a text. Giving it to another
    // owner needs root, hence the condition around the check.
    write(dir + "defaultSettings", "-o foreign\n");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path(dir + "defaultSettings").c_str(), 4242, 4242), 0);
        ASSERT_EQ(SLSysVGetPrinterOptions("laser", &text), 0);
        EXPECT_EQ(text, nullptr);
    }

    // No directory for the printer: nothing can be saved.
    EXPECT_EQ(SLSysVSavePrinterOptions("other", "x", 0), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SAVE_OPTIONS);
}

} // namespace

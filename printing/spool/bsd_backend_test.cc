// The BSD back end against a fake printer capability file and fake spooler
// programs answering in the classic layout and in this machine's layout.
#include "printing/spool/fake_spooler.h"
#include <set>

namespace {

class Bsd : public FakeSpooler {
protected:
    void SetUp() override
    {
        // The base fixture has to be ready before the spooler is marked as running and selected.
        FakeSpooler::SetUp();
        bsd_running();
        ASSERT_EQ(SLSetSpooler(SL_SPOOLER_BSD), 0);
    }
};

// Each entry covers one parsing rule: a comment inside a continued entry, a capability given
// twice, a remote printer, a line of blanks, an empty value, and a name repeated as description.
const char printcap[] =
    "# comment line\n"
    "lp|ps|Laser printer:\\\n"
    "\t:lp=/dev/plp:ty=PostScript:# a comment in the entry drops this line\\\n"
    "\t:sh:\n"
    "\n"
    "lpx|other:lp=/dev/x:lp=/dev/second:\n"
    "far|Remote one:rm=printhost:rp=big:\n"
    "    \n"
    "tail:lp=:ty=Dot matrix\n"
    "dup|dup:rm=here:rp=dup:\n";

TEST_F(Bsd, PrinterListFromTheCapabilityFile)
{
    write("/etc/printcap", printcap);
    SLPrinterEntry *list;
    int count;
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    // The expected order differs from the file's: the list comes back sorted by name without
    // regard to case, so "Laser printer" stands between "far" and "lp".
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(list[i].name);
    // A description equal to the name gives one printer, not two.
    EXPECT_EQ(names, (std::vector<std::string>{"dup", "far", "Laser printer", "lp", "lpx", "other",
                                               "ps", "Remote one", "tail"}));
    // Captures list and count by reference, so it also searches the second list fetched below.
    auto find = [&](const char *n) -> const SLPrinterEntry & {
        for (int i = 0; i < count; i++)
            if (std::string(list[i].name) == n)
                return list[i];
        // A reference must refer to something, so a missing name gives the first printer. The
        // exact list of names checked above rules that out for the names used here.
        return list[0];
    };
    // The comment line inside the entry is dropped with its capabilities.
    for (const char *n : {"lp", "ps", "Laser printer"}) {
        const SLPrinterEntry &e = find(n);
        EXPECT_STREQ(e.description, "Laser printer") << n;
        // The dropped line held both lp= and ty=, hence no device and the type "Unknown".
        EXPECT_EQ(e.device, nullptr) << n;
        EXPECT_STREQ(e.type, "Unknown") << n;
        EXPECT_EQ(e.flags, SL_PRINTER_DEFAULT) << n;
    }
    // The entry gives lp= twice and the first value is kept.
    EXPECT_STREQ(find("lpx").device, "/dev/x");
    EXPECT_EQ(find("lpx").flags, 0u); // "lpx" is not "lp"
    EXPECT_STREQ(find("far").remote_host, "printhost");
    EXPECT_STREQ(find("far").remote_printer, "big");
    EXPECT_STREQ(find("far").network_type, "bsd");
    EXPECT_EQ(find("far").flags, SL_PRINTER_REMOTE);
    EXPECT_EQ(find("tail").device, nullptr); // empty value ignored
    EXPECT_STREQ(find("tail").type, "Dot matrix");

    // The default mark follows PRINTER: it moves to "far", which keeps its remote flag, and "lp"
    // loses it.
    setenv("PRINTER", "far", 1);
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    EXPECT_EQ(find("far").flags, SL_PRINTER_REMOTE | SL_PRINTER_DEFAULT);
    EXPECT_EQ(find("lp").flags, 0u);
}

TEST_F(Bsd, ContinuedEntryAndClassicCapabilities)
{
    write("/etc/printcap", "lp|ps|Laser printer:\\\n    :lp=/dev/plp:\\\n\t:ty=PostScript:\n");
    SLPrinterEntry *e;
    // Looks up the second name of the entry; device and type come from two continuation lines, one
    // indented with blanks and one with a tab.
    ASSERT_EQ(SLGetPrinterInfo("ps", &e), 0);
    EXPECT_STREQ(e->name, "ps");
    EXPECT_STREQ(e->description, "Laser printer");
    EXPECT_STREQ(e->device, "/dev/plp");
    EXPECT_STREQ(e->type, "PostScript");
    EXPECT_EQ(e->flags, SL_PRINTER_DEFAULT);
    // "Laser" is only the beginning of the name "Laser printer", and names must match in full.
    EXPECT_EQ(SLGetPrinterInfo("Laser", &e), -1);
    EXPECT_EQ(SLerrno, SL_ERR_BAD_PRINTER);

    // A backslash inside a line neither ends the entry there nor joins the
    // next line to it.
    write("/etc/printcap", "lp|a\\b:lp=/dev/plp:\n" "ps|other:ty=PostScript:\n");
    SLPrinterEntry *list;
    int count;
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0);
    // Two entries with two names each. Had the backslash joined the lines, "ps" and "other" would
    // have been read as capabilities of the first entry.
    ASSERT_EQ(count, 4);
    std::set<std::string> names;
    for (int i = 0; i < count; i++)
        names.insert(list[i].name);
    EXPECT_EQ(names, (std::set<std::string>{"lp", "a\\b", "ps", "other"}));
}

TEST_F(Bsd, DefaultPrinterName)
{
    char *name;
    EXPECT_EQ(SLGetDefPrinterName(&name), -1); // no capability file
    EXPECT_EQ(SLerrno, SL_ERR_NO_DEFAULT);
    write("/etc/printcap", "lpx|other:lp=/dev/x:\n");
    // "lpx" only begins with "lp", so the file still offers no default.
    EXPECT_EQ(SLGetDefPrinterName(&name), -1);
    write("/etc/printcap", printcap);
    ASSERT_EQ(SLGetDefPrinterName(&name), 0);
    EXPECT_STREQ(name, "lp");
    setenv("PRINTER", "", 1);
    EXPECT_EQ(SLGetDefPrinterName(&name), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NO_DEFAULT);
    SLPrinterEntry *list;
    int count;
    ASSERT_EQ(SLGetPrinterList(&list, &count), 0); // the list still marks "lp"
    for (int i = 0; i < count; i++) {
        if (std::string(list[i].name) == "lp") {
            EXPECT_EQ(list[i].flags, SL_PRINTER_DEFAULT);
        }
    }
    // A PRINTER that is set is taken as the default name in place of "lp".
    setenv("PRINTER", "far", 1);
    ASSERT_EQ(SLGetDefPrinterName(&name), 0);
    EXPECT_STREQ(name, "far");
}

TEST_F(Bsd, SubmitAndCancelArguments)
{
    answer("/usr/bin/lpr", "", 0, true);
    // Asks for two copies, no copying of the file, and mail, which should give -#2, -s and -m.
    // Quotes and the dollar sign in the title must reach lpr unchanged, and the file name that
    // begins with a dash must arrive as ./-b.ps so that it can't be read as an option.
    SLJobInfo *job = SLSubmitJob("a.ps -b.ps", "lp", 2, 0, 1, "it's \"mine\" $HOME", "-h");
    ASSERT_NE(job, nullptr);
    // lpr prints no job id, so a successful submission has none.
    EXPECT_EQ(job->job_id, nullptr);
    EXPECT_EQ(args("lpr"), (std::vector<std::string>{"-Plp", "-#2", "-s", "-m",
                                                     "-Jit's \"mine\" $HOME", "-h", "a.ps",
                                                     "./-b.ps"}));
    // With one copy, copying on and no mail, title or options, only the printer and the file
    // remain.
    ASSERT_NE(SLSubmitJob("a.ps", "lp", 1, 1, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(args("lpr"), (std::vector<std::string>{"-Plp", "a.ps"}));
    const char data[] = "%!PS\nshowpage\n";
    // The size leaves out the string's terminator; the data must arrive on lpr's standard input
    // exactly as given.
    ASSERT_NE(SLSubmitJobBuf(data, sizeof data - 1, "lp", 1, 1, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(read("/stdin.lpr"), data);

    answer("/usr/bin/lprm", "");
    // No printer is passed in the next call, so the name must come from PRINTER.
    setenv("PRINTER", "ps", 1);
    EXPECT_EQ(SLCancelJob("12", 0, nullptr), 0);
    EXPECT_EQ(args("lprm"), (std::vector<std::string>{"-Pps", "12"}));
    // The semicolon must stay inside the one -P argument, which shows that no shell splits the
    // command.
    EXPECT_EQ(SLCancelJob("13", SL_SPOOLER_BSD, "a;b"), 0);
    EXPECT_EQ(args("lprm"), (std::vector<std::string>{"-Pa;b", "13"}));
    EXPECT_EQ(SLCancelJob("-", 0, "lp"), -1); // "lprm -" would remove every job
    EXPECT_EQ(SLerrno, SL_ERR_NO_JOB_ID);
    // A printer name (or anything but a number) is no BSD job id: "lprm -Plp
    // lp" would remove that printer's current job.
    for (const char *id : {"lp", "lp-3", "12a", "1 2", ""}) {
        // Cleared for each id, so that an error left by the previous one can't make the check
        // pass.
        SLerrno = 0;
        EXPECT_EQ(SLCancelJob(id, 0, "lp"), -1) << id;
        EXPECT_EQ(SLerrno, SL_ERR_NO_JOB_ID) << id;
    }
    EXPECT_EQ(args("lprm"), (std::vector<std::string>{"-Pa;b", "13"})); // nothing ran
    setenv("PRINTER", "", 1);
    EXPECT_EQ(SLCancelJob("12", 0, nullptr), -1);
    EXPECT_EQ(SLerrno, SL_ERR_NO_DEFAULT);
    // The program now ends with status 1, which must come back as a spooler error, not as a bad
    // job id.
    answer("/usr/bin/lprm", "lprm: Job #99 does not exist.\n", 1);
    EXPECT_EQ(SLCancelJob("99", 0, "lp"), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
}

// lprm takes the name of a destination as that destination's jobs: a job
// number that is also a printer's name (any name of its entry, the
// description too) is refused, and lprm never runs.
TEST_F(Bsd, JobNumbersThatNameAPrinterAreRefused)
{
    // Covers a number as the first name of an entry (123) and as its description (2024), both of
    // which count as printer names.
    write("/etc/printcap", "kraw|Raw queue:lp=/dev/null:\n"
                           "123|Numbered queue:rm=printhost:rp=123:\n"
                           "night|2024:lp=/dev/lp2:\n");
    answer("/usr/bin/lprm", "");
    // Names are compared as text, so "0123" is not the printer "123" and is sent. "124" names no
    // printer either.
    struct Case {
        const char *what;
        const char *id;
        bool sent;
    } cases[] = {
        {"number of a printer", "123", false},
        {"number that is a description", "2024", false},
        {"job of printer 123", "124", true},
        {"number with a leading zero", "0123", true},
    };
    for (const Case &c : cases) {
        // Removes the arguments recorded by the previous case; otherwise called could report a run
        // that did not belong to this one.
        unlink(path("/args.lprm").c_str());
        SLerrno = 0;
        EXPECT_EQ(SLCancelJob(c.id, SL_SPOOLER_BSD, "kraw"), c.sent ? 0 : -1) << c.what;
        if (c.sent) {
            EXPECT_EQ(args("lprm"), (std::vector<std::string>{"-Pkraw", c.id})) << c.what;
        } else {
            EXPECT_FALSE(called("lprm")) << c.what;
            EXPECT_EQ(SLerrno, SL_ERR_NO_JOB_ID) << c.what;
        }
    }
}

TEST_F(Bsd, StatesFromClassicAndNewerLpc)
{
    // The two layouts give the states in different order, and the newer one puts a device line
    // first. That line begins with "printer", not "printing", so it must not be taken for the
    // printing state.
    const char classic[] = "lp:\n\tqueuing is enabled\n\tprinting is disabled\n\tno entries\n"
                           "\tno daemon present\n";
    const char newer[] = "lp:\n\tprinter is on device 'file' speed -1\n\tqueuing is disabled\n"
                         "\tprinting is enabled\n\tno entries\n\tdaemon present\n";
    // Function 0 asks for printing and 1 for queuing. In the classic text printing is disabled, so
    // function 0 expects state 0. Two lines of output are too few and give error 13, while three
    // lines without a state word give 9.
    struct Case {
        const char *output;
        int function, result, state, error;
    } cases[] = {
        {classic, 0, 0, 0, 0}, {classic, 1, 0, 1, 0}, {newer, 0, 0, 1, 0},
        {newer, 1, 0, 0, 0},   {"lp:\n\tqueuing is enabled\n", 0, -1, 0, 13},
        {"", 1, -1, 0, 13},    {"lp:\n\tsomething\n\telse\n", 0, -1, 0, 9},
    };
    for (const Case &c : cases) {
        answer("/usr/sbin/lpc", c.output);
        SLerrno = 0;
        int state = -1;
        EXPECT_EQ(SLGetSpoolerState("lp", c.function, &state), c.result) << c.output;
        EXPECT_EQ(SLerrno, c.error) << c.output;
        // The state is compared only after success, since a failed call leaves it unset.
        if (c.result == 0) {
            EXPECT_EQ(state, c.state) << c.output;
        }
    }
    EXPECT_EQ(args("lpc"), (std::vector<std::string>{"status", "lp"}));
}

TEST_F(Bsd, SettingStatesNeedsConfirmation)
{
    // Without root rights only the refusal can be tested; the cases below need a user id of 0.
    if (getuid() != 0) {
        EXPECT_EQ(SLSetSpoolerState("lp", 0, 1), -1);
        EXPECT_EQ(SLerrno, SL_ERR_NOT_ROOT);
        return;
    }
    // The first four cases pair each command with the phrase that confirms it. The others lack
    // that phrase, so the call must fail whatever else lpc printed.
    struct Case {
        int function, state;
        const char *command, *output;
        int result;
    } cases[] = {
        {0, 1, "start", "lp:\n\tprinting enabled\n\tdaemon started\n", 0},
        {0, 0, "stop", "lp:\n\tprinting disabled\n", 0},
        {1, 1, "enable", "lp:\n\tqueuing enabled\n", 0},
        {1, 0, "disable", "lp:\n\tqueuing disabled\n", 0},
        {0, 1, "start", "unknown printer lp\n", -1},
        {0, 0, "stop", "stop is not implemented by this version of lpc.\n", -1},
        {1, 1, "enable", "", -1},
    };
    for (const Case &c : cases) {
        answer("/usr/sbin/lpc", c.output);
        SLerrno = 0;
        EXPECT_EQ(SLSetSpoolerState("lp", c.function, c.state), c.result) << c.output;
        // Checked for failing cases as well: the command is sent first, and only its answer
        // decides the result.
        EXPECT_EQ(args("lpc"), (std::vector<std::string>{c.command, "lp"}));
        if (c.result < 0) {
            EXPECT_EQ(SLerrno, SL_ERR_SPOOLER) << c.output;
        }
    }
}

TEST_F(Bsd, QueueIncludesTheActiveJob)
{
    // The first queue has text after a blank line that must not become a job, and a job whose file
    // names hold blanks. The second has other column widths and no active job, and the third has
    // no job lines at all.
    struct Case {
        const char *output;
        std::vector<std::string> ids;
    } cases[] = {
        {"lp is ready and printing\n"
         "Rank   Owner      Job  Files                                 Total Size\n"
         "active alice     12   report.ps                             20480 bytes\n"
         "1st    bob        13   (standard input)                      512 bytes\n"
         "2nd    carol      14   a b c                                 7 bytes\n"
         "\n"
         "remote host output\n",
         {"12", "13", "14"}},
        {"kraw is not ready\nRank    Owner   Job     File(s)                         Total Size\n"
         "1st     root    4       kj.txt                          1024 bytes\n",
         {"4"}},
        {"lp is ready\nno entries\n", {}},
    };
    // Only the name is filled in, as lpq needs nothing else from the entry.
    SLPrinterEntry e = {};
    e.name = const_cast<char *>("lp");
    for (const Case &c : cases) {
        answer("/usr/bin/lpq", c.output);
        SLQueueEntry *q;
        int n;
        // Each call rebuilds the same static queue, so a job left from the previous case would
        // show up in the ids.
        ASSERT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), 0);
        std::vector<std::string> ids;
        for (int i = 0; i < n; i++) {
            ids.push_back(q[i].job_id);
            EXPECT_EQ(q[i].flags, SL_QUEUE_LOCAL);
            EXPECT_EQ(q[i].title, nullptr);
        }
        EXPECT_EQ(ids, c.ids) << c.output;
        // Only the first case has three jobs, so owner and sizes are checked there. The size 7
        // stands behind the three words "a b c", which shows that it isn't found by counting
        // words.
        if (n == 3) {
            EXPECT_STREQ(q[0].owner, "alice");
            EXPECT_EQ(q[0].size, 20480);
            EXPECT_EQ(q[1].size, 512);
            EXPECT_EQ(q[2].size, 7);
        }
    }
    EXPECT_EQ(args("lpq"), std::vector<std::string>{"-Plp"});
    // With exit status 1 the call must fail instead of returning an empty queue.
    answer("/usr/bin/lpq", "lpq: Unknown destination \"lp\".\n", 1);
    SLQueueEntry *q;
    int n;
    EXPECT_EQ(SLGetQueue(&e, SL_SCOPE_ALL, &q, &n), -1);
    EXPECT_EQ(SLerrno, SL_ERR_SPOOLER);
}

TEST_F(Bsd, SettingsAreFixed)
{
    SLPrinterSettings *s;
    setenv("PRINTER", "lp", 1);
    // Passes no printer name; the BSD back end does not use the name and returns its one fixed set
    // of settings.
    ASSERT_EQ(SLGetPrinterSettings(nullptr, &s), 0);
    EXPECT_EQ(s->copy, 1);
    EXPECT_EQ(s->mail, 0);
    EXPECT_EQ(s->title, nullptr);
    EXPECT_EQ(s->options, nullptr);
}

} // namespace

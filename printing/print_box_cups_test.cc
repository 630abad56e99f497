// The print box against the real print scheduler of the "cupsd" test
// fixture: its queues are listed through the scheduler, and a file printed
// from the box reaches the queue's device.
#include "printing/printbox_test_util.h"

namespace {

const std::string state = KESTRIN_CUPS_STATE;

// A file that does not exist reads as an empty string, so the wait in the test can poll the device
// before anything has been written to it.
std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds the pointer from the callback, not a copy of the job, so the test reads it before it
// destroys the box.
SLJobInfo *lastJob = nullptr;
int lastError = -1;

void jobCB(Widget, XtPointer, XtPointer call)
{
    lastJob = static_cast<PuiPrintBoxCallbackStruct *>(call)->job_info;
}

void errorCB(Widget, XtPointer, XtPointer call)
{
    lastError = static_cast<PuiPrintBoxCallbackStruct *>(call)->error_code;
}

class CupsBox : public PrintBoxTest {
protected:
    void SetUp() override
    {
        PrintBoxTest::SetUp();
        ASSERT_EQ(access(KESTRIN_CUPS_SOCKET, F_OK), 0) << "the cupsd fixture is not running";
        setenv("CUPS_SERVER", KESTRIN_CUPS_SOCKET, 1);
        // A spool tree without member files whose programs are the real ones.
        for (const char *prog : {"/usr/bin/lp", "/usr/bin/lpstat"}) {
            // create_symlink fails where the name is already taken, so whatever stands there has
            // to go first.
            std::filesystem::remove(path(prog));
            std::filesystem::create_symlink(prog, path(prog));
        }
        _SLResetSpoolers();
    }
};

TEST_F(CupsBox, ListsTheQueuesAndPrintsAFile)
{
    // The default is a different queue from the one the box is given, so the job id and the device
    // show which of the two was used.
    setenv("LPDEST", "kraw2", 1);
    std::string file = path("/job.txt");
    std::string text = "printed from the print box\n";
    std::ofstream(file) << text;
    Widget b = box({{PuiNfilename, (XtArgVal)file.c_str()}, {PuiNprinter, (XtArgVal) "kraw"}});
    XtAddCallback(b, PuiNjobInfoCallback, jobCB, nullptr);
    XtAddCallback(b, PuiNerrorCallback, errorCB, nullptr);
    auto got = items(PB(b)->printer_list_w);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first.substr(0, 6), "kclass");
    EXPECT_EQ(got[0].first.substr(18), "Printer Class");
    EXPECT_EQ(got[1].first.substr(18), "PostScript test queue");
    EXPECT_EQ(got[2].first.substr(18), "Raw test queue");
    EXPECT_EQ(got[3].second, "defPrinterCharset");

    PuiPrintBoxDoPrint(b);
    std::string why;
    char **lines = nullptr;
    int n = 0;
    // The spooler's own text is fetched for this error alone; otherwise n stays 0 and the loop
    // adds nothing.
    if (lastError == SL_ERR_SPOOLER)
        SLGetSpoolerError(&lines, &n);
    for (int i = 0; i < n; i++)
        why += std::string(lines[i]) + "\n";
    EXPECT_EQ(lastError, -1) << SLErrorString(lastError) << "\n" << why;
    ASSERT_NE(lastJob, nullptr);
    ASSERT_NE(lastJob->job_id, nullptr);
    // This is a prefix test: kraw-12 passes, while a job on the default queue, such as kraw2-12,
    // does not.
    EXPECT_EQ(std::string(lastJob->job_id).rfind("kraw-", 0), 0u) << lastJob->job_id;
    std::string device = state + "/device/kraw.out";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // Compares the tail, as the device file may already hold earlier output. The size check comes
    // first because the subtraction would wrap on a shorter file.
    auto arrived = [&] {
        std::string d = slurp(device);
        return d.size() >= text.size() && d.compare(d.size() - text.size(), text.size(), text) == 0;
    };
    while (!arrived() && std::chrono::steady_clock::now() < end)
        usleep(100000);
    EXPECT_TRUE(arrived()) << slurp(device);
    XtDestroyWidget(b);
}

} // namespace

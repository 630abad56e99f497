// Printing from the help window to a PostScript queue of the real print
// scheduler (the "cupsd" test fixture): the scheduler's own PostScript
// filter passes the topic to the queue's file device, where ghostscript
// reads the text back.
#include "docwindows/print_test_fixture.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace printtest {
namespace {

const std::string kState = KESTRIN_CUPS_STATE;

class CupsPrintTest : public PrintTest {
protected:
    void SetUp() override {
        ASSERT_EQ(access(KESTRIN_CUPS_SOCKET, F_OK), 0) << "the cupsd fixture is not running";
        setenv("CUPS_SERVER", KESTRIN_CUPS_SOCKET, 1);
        setenv("LPDEST", "kps", 1);
        PrintTest::SetUp();
        // The spool tree's programs are the real ones, talking to the
        // fixture's scheduler; it has no member files, so the printers
        // are the scheduler's.
        std::filesystem::remove_all(root + "/var/spool/lp/member");
        for (const char* prog : {"/usr/bin/lp", "/usr/bin/lpstat", "/usr/bin/cancel"}) {
            std::filesystem::remove(root + prog);
            std::filesystem::create_symlink(prog, root + prog);
        }
        device = kState + "/device/kps.out";
        writeFile(device, "");
    }
    void TearDown() override {
        PrintTest::TearDown();
        unsetenv("CUPS_SERVER");
        unsetenv("LPDEST");
    }
    std::string device;
};

TEST_F(CupsPrintTest, TopicReachesThePostScriptQueueOnA4) {
    OkHelpView::printCB(nullptr, v, nullptr);
    ASSERT_TRUE(v->print.up());
    Widget box = v->print.dialog();
    XmToggleButtonSetState(workToggle(box, "prnA4"), True, True);
    press(box);
    std::string why;
    for (const FwDialogRecord& r : FwPostedDialogs()) why += r.kind + ": " + r.text + "\n";
    EXPECT_EQ(dialogs("info", "printOkMsg"), 1) << why;
    EXPECT_TRUE(tmpFiles().empty());  // removed after the job report
    EXPECT_FALSE(v->print.up());

    // The scheduler prints in its own time.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readFile(device).find("%%EOF") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string printed = readFile(device);
    ASSERT_EQ(printed.rfind("%!PS", 0), 0u) << printed.substr(0, 200);
    EXPECT_NE(printed.find("%%DocumentMedia: A4"), std::string::npos);
    // The queue's own page size (Letter) comes first; the printer is asked
    // for A4 after it, so every page comes out on A4.
    std::istringstream sizes(kestrin_test::postScriptPageSizes(device));
    int pages = 0;
    for (std::string size; std::getline(sizes, size); ++pages) EXPECT_EQ(size, "[595 842]") << "page " << pages + 1;
    EXPECT_GT(pages, 0);
    std::string text = postScriptText(device);
    EXPECT_NE(text.find("Zoom menu of the help window"), std::string::npos) << text.substr(0, 400);
}

}  // namespace
}  // namespace printtest

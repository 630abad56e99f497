// Engine error reporting: table errors reach the user as one warning dialog
// per help window, deferred to the event loop, until "Kill Message".

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "server/server.h"
#include "server/testing/recording_view_mgr.h"

namespace {

// The document windows as the reporter sees them: the help window under the
// pointer is whatever the test says it is.
FwSimpleWindow* windowUnderPointer = nullptr;

class PointedViews : public OkRecordingViews {
public:
    Widget windowUnderPointer() override {
        return ::windowUnderPointer != nullptr ? ::windowUnderPointer->baseWidget() : nullptr;
    }
};

class EngineErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static char name[] = "kestrin";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        if (theApplication == nullptr) new FwApp("XelHelp", &argc, argv);
        theDocViews = new PointedViews;
        setenv("KESTRIN_FW_DIALOGS", "ok", 1);
        FwClearTestRecords();
        context = BKLnewContextFromGUI("kestrin", "XelHelp", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(context, nullptr);
        reporter = std::make_unique<OkErrMgr>(context);
        first = std::make_unique<FwSimpleWindow>("helpOne");
        second = std::make_unique<FwSimpleWindow>("helpTwo");
        windowUnderPointer = first.get();
    }
    void TearDown() override {
        windowUnderPointer = nullptr;
        delete theDocViews;
        theDocViews = nullptr;
        if (context != nullptr) BKLdestroyContext(context);
    }

    // Table errors as the engine reports them during a layout.
    void engineErrors(int count, int code = 2000) {
        for (int i = 0; i < count; i++) OkErr::errCB(context, reporter.get(), "table too wide", code, nullptr, nullptr);
    }
    // Runs the event loop for a moment: events, timeouts and the work
    // procedures that run when nothing else is pending.
    void settle() {
        bool fired = false;
        XtAppAddTimeOut(theApplication->appContext(), 100,
                        [](XtPointer done, XtIntervalId*) { *static_cast<bool*>(done) = true; }, &fired);
        while (!fired) XtAppProcessEvent(theApplication->appContext(), XtIMAll);
        theApplication->handlePendingEvents();
    }
    int warnings() {
        int n = 0;
        for (const FwDialogRecord& r : FwPostedDialogs())
            if (r.kind == "warning") n++;
        return n;
    }

    _BklContext* context = nullptr;
    std::unique_ptr<OkErrMgr> reporter;
    std::unique_ptr<FwSimpleWindow> first, second;
};

TEST_F(EngineErrorsTest, BurstOfTableErrorsGivesOneDialogPerWindow) {
    EXPECT_STREQ(reporter->okLabel.data, "Ok");
    EXPECT_STREQ(reporter->killLabel.data, "Kill Message");

    engineErrors(10);
    EXPECT_EQ(warnings(), 0);  // never from inside the engine's callback
    settle();
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(reporter->lastErr, 2000);
    EXPECT_EQ(reporter->lastWidget, first->baseWidget());
    EXPECT_EQ(reporter->posted, 0);  // answered with OK
    EXPECT_EQ(reporter->workProc, 0u);

    // The same window again: no dialog.  Another window: one more.
    engineErrors(3);
    settle();
    EXPECT_EQ(warnings(), 1);
    windowUnderPointer = second.get();
    engineErrors(3);
    settle();
    EXPECT_EQ(warnings(), 2);
}

TEST_F(EngineErrorsTest, NothingWithoutWindowOrForOtherCodes) {
    engineErrors(5, 8);
    engineErrors(5, 10);
    settle();
    windowUnderPointer = nullptr;
    engineErrors(5);
    settle();
    EXPECT_EQ(warnings(), 0);
}

TEST_F(EngineErrorsTest, KillMessageSilencesEveryWindow) {
    setenv("KESTRIN_FW_DIALOGS", "cancel", 1);
    engineErrors(2);
    settle();
    ASSERT_EQ(warnings(), 1);
    EXPECT_EQ(FwPostedDialogs().back().answer, "cancel");
    EXPECT_EQ(reporter->cancelErr, 1);
    windowUnderPointer = second.get();
    engineErrors(4);
    settle();
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(reporter->workProc, 0u);
}

bool otherWorkRan = false;
Boolean otherWork(XtPointer) {
    otherWorkRan = true;
    return True;
}

TEST_F(EngineErrorsTest, LaterReportLeavesOtherWorkProceduresAlone) {
    windowUnderPointer = nullptr;
    engineErrors(1);
    settle();
    // Xt may hand the finished procedure's record to the next one added; a
    // new report must not take that one away.
    otherWorkRan = false;
    XtAppAddWorkProc(theApplication->appContext(), otherWork, nullptr);
    engineErrors(1);
    settle();
    EXPECT_TRUE(otherWorkRan);
}

}  // namespace

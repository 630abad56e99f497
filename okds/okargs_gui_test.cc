// The test framework comes first: the X toolkit headers that okds brings in
// define macros (None, Bool, ...) that clash with its internals.
#include <gtest/gtest.h>

#include "okds/okds.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>

namespace {

// The argument list reaches a real widget both ways: values through
// XtSetValues, receiving addresses through XtGetValues.
TEST(OkArgs, SetsAndGetsWidgetResources)
{
    XtAppContext app;
    int argc = 1;
    char name[] = "okargs";
    char* argv[] = {name, nullptr};
    Widget shell = XtOpenApplication(&app, "OkArgsTest", nullptr, 0, &argc, argv, nullptr,
                                     applicationShellWidgetClass, nullptr, 0);
    ASSERT_NE(shell, nullptr);

    OkArgs set(3);
    set.add(XtNwidth, 120);
    set.add(XtNheight, 80);
    set.add(XtNtitle, const_cast<char*>("Args"));
    XtSetValues(shell, set._args, set._count);

    Dimension width = 0, height = 0;
    char* title = nullptr;
    OkArgs get(3);
    get.add(XtNwidth, &width);
    get.add(XtNheight, &height);
    get.add(XtNtitle, &title);
    XtGetValues(shell, get._args, get._count);
    EXPECT_EQ(width, 120);
    EXPECT_EQ(height, 80);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "Args");

    Display* display = XtDisplay(shell);
    XtDestroyWidget(shell);
    XtCloseDisplay(display);
    XtDestroyApplicationContext(app);
}

} // namespace

// The test framework comes first: the X toolkit headers that okds brings in
// define macros (None, Bool, ...) that clash with its internals.
#include <gtest/gtest.h>

#include "okds/okds.h"
#include "okds/fatal_testing.h"

#include <X11/StringDefs.h>

namespace {

TEST(OkArgs, FillsUpToItsCapacityAndResets)
{
    OkArgs args(2);
    Dimension width = 0;
    args.add(XtNheight, 40);
    args.add(XtNwidth, &width);
    ASSERT_EQ(args._count, 2u);
    EXPECT_STREQ(args._args[0].name, XtNheight);
    EXPECT_EQ(args._args[0].value, 40);
    EXPECT_EQ(args._args[1].value, reinterpret_cast<XtArgVal>(&width));
    args.reset();
    EXPECT_EQ(args._count, 0u);
    args.add(XtNx, 1);
    args.add(XtNy, 2);
    EXPECT_EQ(args._count, 2u);
    EXPECT_EQ(args._max, 2u);
}

TEST(OkArgsDeathTest, AddingBeyondTheCapacityIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OkArgs args(2);
    args.add(XtNx, 1);
    args.add(XtNy, 2);
    EXPECT_DEATH(args.add(XtNwidth, 3), FatalMessage("okds/okargs.h", "_count < _max"));
}

} // namespace

/*
 * Checks both forms of resource lookup and the ways values get into the database. The fixture
 * makes sure the test application exists, and put() adds single resource lines to its display's
 * database. Lookups by class are compared with the loaded resource file and with added lines,
 * while lookups by widget also cover type conversion and defaults. The search-path test builds an
 * application object of its own in a child process, because it changes the environment and needs a
 * fresh start.
 */
#include <gtest/gtest.h>

#include "platform/fw/fw.h"
#include "platform/fw/fw_test_app.h"

#include <Xm/Form.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override { fwTestApp(); }
    // Works on the database the lookups read, and nothing here takes an entry out again. Xrm wants
    // the address of the handle because it would create a database for a null one.
    static void put(const char *line) {
        XrmDatabase db = XtDatabase(fwTestApp()->display());
        XrmPutLineResource(&db, line);
    }
};

// Resources of the server's resource file, each under the class that reads it.
TEST_F(ResourceTest, ServerResourcesAreFoundUnderTheirClass) {
    // One row per lookup: resource name, class passed with it, and expected text. The row with a
    // leading "*" relies on the lookup skipping that separator.
    struct {
        const char *name, *cls, *value;
    } cases[] = {
        {"TimeoutInMin", "XelHelp", "10"},
        {"serverBusyMsg", "XelHelp", "Starting the help server ..."},
        {"defHelpPath", "OkLibraryMgr", "/usr/share/help"},
        {"initMsg", "OkLibraryMgr", "The online books cannot be opened (document engine error %d)."},
        {"okLabel", "OkErr", "Ok"},
        {"killLabel", "OkErr", "Kill Message"},
        {"allTag", "OkLibrary", "Everything,"},
        {"idxFile", "OkLibrary", "/usr/share/Vistrel/lib/xelidx.config"},
        {"allTag", "OkBook", "Everything,"},
        {"openMsg", "OkBook", "The book %s cannot be opened."},
        {"NEARformat", "OkParser", "within %d words of"},
        {"NOTstring", "OkParser", "NOT"},
        {"launchMsg", "OkDocViewMgr", "The program %s cannot be started."},
        {"incrementM", "FwWindow", "22"},
        {"helpIndexTitle", "FwSimpleWindow", "Index for %s"},
        {"*matchesLabel", "FwSimpleWindow", "%d entries whose content contains"},
        {"objOpenErr", "OkImgView", "The figure file %s cannot be read."},
        {"prnA4", "print", "A4 Paper"},
    };
    for (const auto &c : cases) {
        const char *value = FwGetResource(c.name, c.cls);
        // Stops the test on a missing resource before the text is compared.
        ASSERT_NE(value, nullptr) << c.cls << " " << c.name;
        EXPECT_STREQ(value, c.value) << c.cls << " " << c.name;
    }
    // A class's texts are not found under another class, nor unknown names.
    EXPECT_EQ(FwGetResource("okLabel", "OkLibraryMgr"), nullptr);
    EXPECT_EQ(FwGetResource("helpNotAvail", "XelHelp"), nullptr);
    EXPECT_EQ(FwGetResource("noSuchResource", "OkBook"), nullptr);
    // An empty or null name is answered with null before the database is consulted.
    EXPECT_EQ(FwGetResource("", "OkBook"), nullptr);
    EXPECT_EQ(FwGetResource(nullptr, "OkBook"), nullptr);
}

TEST_F(ResourceTest, EachClassGetsItsOwnValueOfOneName) {
    put("XelHelp.ClassA.sameName: from A");
    put("XelHelp.ClassB.sameName: from B");
    // The "*" matches any number of levels, so this entry is found both with a class level in the
    // path and without one.
    put("XelHelp*shared: everyone");
    EXPECT_STREQ(FwGetResource("sameName", "ClassA"), "from A");
    EXPECT_STREQ(FwGetResource("sameName", "ClassB"), "from B");
    // ClassC has neither a line of its own nor a loose entry for this name.
    EXPECT_EQ(FwGetResource("sameName", "ClassC"), nullptr);
    EXPECT_STREQ(FwGetResource("shared", "ClassC"), "everyone");
    EXPECT_STREQ(FwGetResource("shared", "XelHelp"), "everyone");
    // User resources loaded before the file win over it.
    EXPECT_STREQ(FwGetResource("TimeoutInMin", "XelHelp"), "10");
    put("XelHelp.TimeoutInMin: 3");
    // The added line replaces the entry of the same path, so the same lookup now gives 3 instead
    // of 10.
    EXPECT_STREQ(FwGetResource("TimeoutInMin", "XelHelp"), "3");
}

TEST_F(ResourceTest, TypedFormConvertsTheWidgetResourceOrTheDefault) {
    FwSimpleWindow window("indexView");
    Widget w = window.mainWindowWidget();
    Display *display = XtDisplay(w);
    XColor blue, exact;
    Colormap colormap = DefaultColormapOfScreen(XtScreen(w));
    // The expected pixels are allocated from the screen's default colormap, so the test compares
    // numbers without assuming what they are.
    ASSERT_TRUE(XAllocNamedColor(display, colormap, "blue", &blue, &exact));
    XColor red;
    ASSERT_TRUE(XAllocNamedColor(display, colormap, "red", &red, &exact));

    // From the resource file: "XelHelp*indexView*searchHitColor: blue".
    EXPECT_EQ(static_cast<Pixel>(FwGetResource(w, "searchHitColor", "searchHitColor", XmRPixel, "red")),
              blue.pixel);
    // Not set: the default is converted.
    FwSimpleWindow other("otherView");
    // No entry matches below otherView, so "red" itself goes through the converter.
    EXPECT_EQ(static_cast<Pixel>(FwGetResource(other.mainWindowWidget(), "searchHitColor",
                                               "searchHitColor", XmRPixel, "red")),
              red.pixel);
    put("XelHelp*otherView*stepCount: 12");
    // The stored "12" wins over the default "7" and comes back as a number.
    EXPECT_EQ(FwGetResource(other.mainWindowWidget(), "stepCount", "StepCount", XmRInt, "7"), 12);
    EXPECT_EQ(FwGetResource(other.mainWindowWidget(), "noCount", "NoCount", XmRInt, "7"), 7);
    // Neither a value nor a default: the result is 0, which a caller cannot tell from a stored 0.
    EXPECT_EQ(FwGetResource(other.mainWindowWidget(), "noCount", "NoCount", XmRInt, nullptr), 0);
    // Asked for as a string, the same resource is returned as the address of its text, without
    // conversion.
    EXPECT_STREQ(reinterpret_cast<const char *>(FwGetResource(
                     other.mainWindowWidget(), "stepCount", "StepCount", XmRString, nullptr)),
                 "12");
    // A value that does not convert falls back to the default.
    put("XelHelp*otherView*badColor: no-such-colour-name");
    // The lookup succeeds but the colour conversion fails, which leads to the second attempt with
    // "red".
    EXPECT_EQ(static_cast<Pixel>(FwGetResource(other.mainWindowWidget(), "badColor", "BadColor",
                                               XmRPixel, "red")),
              red.pixel);
}

// Without KESTRIN_APP_DEFAULTS the application finds its resource file
// through the normal search path.
[[noreturn]] void loadThroughSearchPath() {
    // Writes a one-line resource file named after the application class into a directory below
    // HOME.
    std::string dir = std::string(std::getenv("HOME")) + "/app-defaults";
    mkdir(dir.c_str(), 0755);
    FILE *file = std::fopen((dir + "/XelHelp").c_str(), "w");
    std::fputs("XelHelp.TimeoutInMin: 42\n", file);
    std::fclose(file);
    // Xt replaces %N with the application's class name, so the pattern leads to the XelHelp file
    // written above.
    setenv("XFILESEARCHPATH", (dir + "/%N").c_str(), 1);
    unsetenv("KESTRIN_APP_DEFAULTS");
    static char name[] = "search";
    static char *argv[] = {name, nullptr};
    // The count leaves out the null that ends argv.
    int argc = 1;
    new FwApp("XelHelp", &argc, argv);
    const char *value = FwGetResource("TimeoutInMin", "XelHelp");
    // Reports the outcome as the exit status, 0 for a match and 1 otherwise. _Exit ends the
    // process without running static destructors or exit handlers.
    std::_Exit(value && std::strcmp(value, "42") == 0 ? 0 : 1);
}

// Runs in a fresh process of its own, before any application object exists.
TEST(ResourceSearchTest, AppDefaultsAreFoundThroughTheSearchPath) {
    // This style runs the test binary anew for the child instead of continuing from a fork, so no
    // toolkit state is inherited. The environment changes stay in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadThroughSearchPath(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ResourceTest, DefaultResourcesGoBeneathLoadedOnes) {
    Widget parent = XmCreateForm(fwTestApp()->baseWidget(), const_cast<char *>("holder"), nullptr, 0);
    // Set before the defaults are added, so the check below shows that an existing value is not
    // overwritten.
    put("XelHelp*movie.keptValue: user");
    FwComponent component("movie");
    // Each entry starts with a dot and leaves out the component's name; the list ends with null.
    static String defaults[] = {const_cast<char *>(".keptValue: default"),
                                const_cast<char *>(".newValue: added"), nullptr};
    component.setDefaultResources(parent, defaults);
    EXPECT_STREQ(FwGetResource("movie.keptValue", "XelHelp"), "user");
    // No earlier value exists under this name, so the default itself is found.
    EXPECT_STREQ(FwGetResource("movie.newValue", "XelHelp"), "added");
    XtDestroyWidget(parent);
}

}  // namespace

/*
 * Checks the outline list against a real Motif list widget. The fixture builds an outline inside a
 * form, fill() gives it a small six-item tree, and the tests then compare what the outline reports
 * with what the widget holds. Two helpers read the item text and the selection straight from the
 * widget, so an error in the outline's own bookkeeping cannot hide itself. Tree changes reach the
 * list through displayAll(), which is why it comes before the checks on positions.
 */
#include <gtest/gtest.h>

#include "platform/fw/fw.h"
#include "platform/fw/fw_test_app.h"

#include <Xm/Form.h>
#include <Xm/List.h>

#include <string>

namespace {

std::string itemText(Widget list, int position) {
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    if (position < 1 || position > count)
        return "<none>";
    // The conversion returns newly allocated text, which is released with XtFree once it has been
    // copied.
    char *text = static_cast<char *>(
        XmStringUnparse(items[position - 1], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0,
                        XmOUTPUT_ALL));
    std::string result = text ? text : "";
    XtFree(text);
    return result;
}

// Returns 0 for no selection, the position for exactly one, and the negated count for several.
// Three selected items give -3, which can never equal an expected position.
int selectedPosition(Widget list) {
    int *positions = nullptr, count = 0;
    if (!XmListGetSelectedPos(list, &positions, &count))
        return 0;
    int first = positions[0];
    XtFree(reinterpret_cast<char *>(positions));
    return count == 1 ? first : -count;
}

class OutlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = XmCreateForm(fwTestApp()->baseWidget(), const_cast<char *>("form"), nullptr, 0);
        outline = new FwOutlineASB("indexoutline", form);
    }
    void TearDown() override {
        // The outline goes first, while its list still exists, so its destructor can remove the
        // callback from a live widget.
        delete outline;
        XtDestroyWidget(form);
    }
    // The index window's filling: a root item, then entries under the path
    // of their ancestors' names.
    void fill() {
        ASSERT_TRUE(outline->createPath({"Index for Demo"}, {"Index for Demo"}));
        ASSERT_TRUE(outline->addChildren({"Index for Demo"}, {"Overview"}, {"0"}, {0}));
        // Paths consist of names, not labels: "0" is the name of the Overview item, so Printing
        // becomes its child.
        ASSERT_TRUE(outline->addChildren({"Index for Demo", "0"}, {"Printing"}, {"1"}, {1}));
        ASSERT_TRUE(outline->addChildren({"Index for Demo", "0", "1"}, {"Printers"}, {"2"}, {2}));
        // Added after Printers but one level higher, so insertion order and depth both matter to
        // the expected listing.
        ASSERT_TRUE(outline->addChildren({"Index for Demo", "0"}, {"Saving"}, {"3"}, {3}));
        ASSERT_TRUE(outline->addChildren({"Index for Demo"}, {"Glossary"}, {"4"}, {4}));
        outline->displayAll();
    }
    Widget form = nullptr;
    FwOutlineASB *outline = nullptr;
};

TEST_F(OutlineTest, TreeIsListedInOrderWithIndentationAndHooks) {
    fill();
    Widget list = outline->listWidget();
    ASSERT_NE(list, nullptr);
    // The outline's base widget is the scrolled window around the list.
    EXPECT_EQ(XtParent(list), outline->baseWidget());
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(outline->itemCount(), 6);
    const char *expected[] = {"Index for Demo", "   Overview", "      Printing",
                              "         Printers", "      Saving", "   Glossary"};
    for (int position = 1; position <= 6; ++position)
        EXPECT_EQ(itemText(list, position), expected[position - 1]) << position;
    // Hooks by list position; the root has none.
    const long hooks[] = {0, 0, 1, 2, 3, 4};
    for (int position = 1; position <= 6; ++position)
        EXPECT_EQ(outline->getHookAt(position), hooks[position - 1]) << position;
    EXPECT_EQ(outline->getHookAt(0), 0);
    EXPECT_EQ(outline->getHookAt(7), 0);

    outline->select(4);
    EXPECT_EQ(selectedPosition(list), 4);
    outline->select(1);
    EXPECT_EQ(selectedPosition(list), 1);
    outline->select(9);  // out of range: nothing changes
    EXPECT_EQ(selectedPosition(list), 1);
}

TEST_F(OutlineTest, ChildrenNeedAnExistingParentAndMatchingLists) {
    ASSERT_TRUE(outline->createPath({"root", "a"}, {"Root", "A"}));
    // Still true, because a path that already exists counts as success.
    EXPECT_TRUE(outline->createPath({"root", "a"}, {"Root", "A"}));  // nothing new
    EXPECT_FALSE(outline->addChildren({"root", "missing"}, {"x"}, {"x"}, {1}));
    // Two labels against one name: the sizes differ, so nothing is added.
    EXPECT_FALSE(outline->addChildren({"root"}, {"x", "y"}, {"x"}, {1}));
    EXPECT_TRUE(outline->addChildren({"root", "a"}, {"X", "Y"}, {"x", "y"}, {7, 8}));
    outline->displayAll();
    EXPECT_EQ(outline->itemCount(), 4);
    // The listing is root, a, x, y, so position 4 is y with hook 8. It also shows that the two
    // rejected calls left nothing behind.
    EXPECT_EQ(outline->getHookAt(4), 8);
}

TEST_F(OutlineTest, HighlightStylesMarkItemsByName) {
    fill();
    Pixel background = 0, blue = 0;
    XmFontList fonts = nullptr;
    XtVaGetValues(outline->listWidget(), XmNbackground, &background, XmNfontList, &fonts, nullptr);
    blue = static_cast<Pixel>(FwGetResource(outline->listWidget(), "hitColor", "HitColor",
                                            XmRPixel, "blue"));
    int style = outline->setHighlightAttributes(background, blue, blue, fonts);
    EXPECT_EQ(style, 0);
    outline->setAnnotation(style, true);
    EXPECT_TRUE(outline->annotation(style));
    // Only style 0 exists, and an unknown index reads as not annotated.
    EXPECT_FALSE(outline->annotation(5));

    // Position 3 is selected because it is also highlighted below, so its item is replaced while
    // selected.
    outline->select(3);
    // Name "1" is Printing at position 3 and "4" is Glossary at position 6. No item is called
    // "99", so it has no effect.
    const char *hits[] = {"1", "4", "99", nullptr};
    outline->highlight(hits, style);
    for (int position = 1; position <= 6; ++position)
        EXPECT_EQ(outline->styleAt(position), position == 3 || position == 6 ? style : -1)
            << position;
    EXPECT_EQ(itemText(outline->listWidget(), 3), "      Printing");  // the label stays
    EXPECT_EQ(selectedPosition(outline->listWidget()), 3);              // so does the selection

    outline->unhighlight(style);
    for (int position = 1; position <= 6; ++position)
        EXPECT_EQ(outline->styleAt(position), -1);
}

TEST_F(OutlineTest, ResetEmptiesTreeAndList) {
    fill();
    outline->reset();
    // Starts at a value the list cannot report, so the 0 must come from the widget.
    int count = -1;
    XtVaGetValues(outline->listWidget(), XmNitemCount, &count, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(outline->itemCount(), 0);
    EXPECT_EQ(outline->getHookAt(1), 0);
    fill();  // can be filled again under the same names
    // Had old nodes survived, addChildren() would have appended second copies and the count would
    // exceed 6.
    EXPECT_EQ(outline->itemCount(), 6);
}

}  // namespace

// The file-name field's filter and the expansion of its text.
#include <gtest/gtest.h>

extern "C" {
#include "printing/printbox_private.h"
}

#include <pwd.h>

#include <cstdlib>
#include <string>

namespace {

// Calls the filter directly with hand-made callback data, without a widget. The accepted cases
// include "$", "\", "*", "~" and "-", which are not in the refused set.
TEST(FileField, FilterRefusesInsertionsWithOneRefusedCharacter)
{
    struct {
        const char *text; // null: a deletion
        bool accepted;
    } cases[] = {
        {"report.ps", true}, {"$HOME/a\\b*c ~x -y", true}, {"a>b", false}, {"<", false},
        {"a&b", false},      {"x;y", false},               {"|", false},  {"\"", false},
        {"'", false},        {"`id`", false},              {"(", false},  {")", false},
        {"^", false},        {nullptr, true},              {"", true},
    };
    for (auto &c : cases) {
        XmTextBlockRec block = {};
        block.ptr = const_cast<char *>(c.text);
        // A deletion is passed as a block with a null pointer and length 0, the empty insertion as
        // a valid pointer with length 0; both must be let through.
        block.length = c.text != nullptr ? int(strlen(c.text)) : 0;
        XmTextVerifyCallbackStruct v = {};
        v.reason = XmCR_MODIFYING_TEXT_VALUE;
        // Starts as True because the filter only ever clears it; an accepted text leaves it
        // untouched.
        v.doit = True;
        v.text = &block;
        _PuiCharacterVerifyCB(nullptr, (XtPointer)_PuiRefusedCharacters, &v);
        EXPECT_EQ(v.doit != 0, c.accepted) << (c.text ? c.text : "(deletion)");
    }
}

// Sets HOME itself, so the expected paths do not depend on who runs the test.
TEST(FileField, TildesAndWords)
{
    setenv("HOME", "/home/me", 1);
    struct passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    // Copied at once: getpwnam() returns static storage, which the lookups inside
    // _PuiExpandTilde() may overwrite.
    std::string rootHome = root->pw_dir;
    struct {
        const char *in;
        std::string out;
    } tildes[] = {
        {"~", "/home/me"},
        {"~/a/b", "/home/me/a/b"},
        {"~root/x", rootHome + "/x"},
        {"~root", rootHome},
        {"~nosuchuser12345/x", "~nosuchuser12345/x"},
        {"a~b", "a~b"},
        {"", ""},
    };
    for (auto &t : tildes) {
        char *got = _PuiExpandTilde(t.in);
        EXPECT_EQ(std::string(got), t.out) << t.in;
        free(got);
    }
    char *none = _PuiExpandTilde(nullptr);
    EXPECT_STREQ(none, "");
    free(none);

    struct {
        const char *in;
        const char *out; // null: no word
    } words[] = {
        {"~/a b", "/home/me/a b"},
        {"  one\t\ttwo  ", "one two"},
        {" \t ", nullptr},
        {"", nullptr},
        {"-lead $x \\y *", "-lead $x \\y *"},
    };
    for (auto &w : words) {
        // The expansion writes terminators into its argument, so it gets a private copy rather
        // than the literal.
        std::string buf = w.in;
        char *got = _PuiExpandFilenames(buf.data());
        if (w.out == nullptr)
            EXPECT_EQ(got, nullptr) << w.in;
        else
            EXPECT_STREQ(got, w.out) << w.in;
        // This result comes from the Xt allocator, unlike those of _PuiExpandTilde(), which go to
        // free(). XtFree() accepts the null result of the wordless cases.
        XtFree(got);
    }
    // Without HOME there is nothing to put in place of the tilde, so it stays as typed.
    unsetenv("HOME");
    char *bare = _PuiExpandTilde("~/x");
    EXPECT_STREQ(bare, "~/x");
    free(bare);

    // A long name is not cut.
    std::string longName = "~/" + std::string(3000, 'n');
    setenv("HOME", "/h", 1);
    char *l = _PuiExpandTilde(longName.c_str());
    // "/h" gives 2 characters, the slash 1 and the name 3000.
    EXPECT_EQ(strlen(l), 3003u);
    free(l);
}

} // namespace

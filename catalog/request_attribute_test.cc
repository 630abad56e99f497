// Reading attributes of help-request texts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/catalog.h"

namespace {

std::string attr(const char* text, const char* name, int size = 2048) {
    char buffer[2048];
    memset(buffer, 'x', sizeof buffer);
    char* result = OkLibrary::XelparseAttribute(text, name, buffer, size);
    EXPECT_EQ(result, buffer);
    return buffer;
}

TEST(RequestAttribute, Table) {
    const char* request =
        "client=\"MyApp\" command=\"view\" book=\"UG\" keyvalue=\"Topic One\" separator=\".\" user_data=\"\"";
    struct Case {
        const char* text;
        const char* name;
        const char* value;
    } cases[] = {
        {request, "client", "MyApp"},
        {request, "keyvalue", "Topic One"},
        {request, "separator", "."},
        {request, "user_data", ""},
        {request, "title", ""},
        // Any order, blanks around "=", names in capitals; values keep their case.
        {"BOOK = \"Guide\"  CLIENT  =\"Ed\"", "client", "Ed"},
        {"BOOK = \"Guide\"  CLIENT  =\"Ed\"", "book", "Guide"},
        // A value ends at its first double quote, or runs to the end of the text.
        {"keyvalue=\"a\"b\"", "keyvalue", "a"},
        {"keyvalue=\"open to the end", "keyvalue", "open to the end"},
        {"keyvalue=\"", "keyvalue", ""},
        // The first match wins: a longer name ending in the name matches too.
        {"mybook=\"x\" book=\"y\"", "book", "x"},
        // An empty name reads nothing.
        {"=\"x\"", "", ""},
        // Tabs are no blanks here.
        {"book\t=\"x\"", "book", ""},
        {"", "book", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(attr(c.text, c.name), c.value) << c.text << " / " << c.name;
}

TEST(RequestAttribute, NullsAndBufferSize) {
    EXPECT_EQ(attr(nullptr, "book"), "");
    EXPECT_EQ(attr("book=\"x\"", nullptr), "");
    EXPECT_EQ(attr("book=\"abcdef\"", "book", 4), "abc");
    EXPECT_EQ(attr("book=\"abcdef\"", "book", 1), "");
    std::string longValue(3000, 'v');
    std::string text = "keyvalue=\"" + longValue + "\"";
    EXPECT_EQ(attr(text.c_str(), "keyvalue"), longValue.substr(0, 2047));
}

}  // namespace

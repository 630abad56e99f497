// The catalog's resources and dialogs: the index configuration named by
// "idxFile", the "noShelfsErr" report, the messages of books that fail to
// open, and the parser's words read from resources.

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "platform/fw/fw.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The macro has to expand to a string literal. Only the engine's data directory is taken from
// here; shelves and configuration files are written fresh into temporary directories.
const std::string kSamples = KESTRIN_SAMPLES_DIR;

// mkdtemp overwrites the six X characters in place, so the template is copied into a writable
// buffer and given its own terminating null.
std::string tempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/catguiXXXXXX";
    std::vector<char> d(dir.begin(), dir.end());
    d.push_back('\0');
    if (mkdtemp(d.data()) == nullptr) return "/tmp";
    return d.data();
}

// One application serves the whole process, built on the first call. Both files and both
// environment variables must be in place before the FwApp constructor runs, and the argument block
// is static so that it outlives the lambda.
FwApp* app() {
    static FwApp* theApp = [] {
        static std::string dir = tempDir();
        std::string config = dir + "/idx.config";
        // Only the first and last entries yield a pair, SECT1 under CHAPTER and ENTRY under
        // XELINDEX. The others lack UNDER, put it before TAG, or leave its value empty. The
        // temporary stream closes at the end of the statement, so the file is complete before it
        // is read.
        std::ofstream(config) << "# index configuration\n"
                                 "<tag=sect1 under=chapter>\n"
                                 "TAG=FIG\n"
                                 "UNDER=X TAG=Y\n"
                                 "TAG=EMPTY UNDER=\n"
                                 "TAG=ENTRY  UNDER=XELINDEX  \n";
        std::string resources = dir + "/XelHelp";
        std::ofstream(resources) << "XelHelp.noShelfsErr: No shelves.\n"
                                    "XelHelp.OkLibrary.idxFile: " << config << "\n"
                                    "XelHelp.OkLibrary.allTag: All,\n"
                                    "XelHelp.OkBook.allTag: Whole book,\n"
                                    "XelHelp.OkBook.openMsg: Cannot open %s now.\n"
                                    "XelHelp.OkBook.indexMsg: Broken %s %n %s\n"
                                    "XelHelp.OkParser.ANDstring: UND\n"
                                    "XelHelp.OkParser.NEARformat: nahe %d %d\n";
        setenv("KESTRIN_APP_DEFAULTS", resources.c_str(), 1);
        setenv("KESTRIN_FW_DIALOGS", "ok", 1);
        static char name[] = "cattest";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        return new FwApp("XelHelp", &argc, argv);
    }();
    return theApp;
}

class CatalogGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application must exist before any OkLibrary or OkParser is made, because they take
        // their words from its resources.
        ASSERT_NE(app(), nullptr);
        FwClearTestRecords();
        dir_ = tempDir();
    }
    void TearDown() override {
        // Pending events run before the busy depth is drained and the directory goes, so nothing
        // is carried into the next test.
        app()->handlePendingEvents();
        while (app()->isBusy()) app()->notBusy();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_;
};

// The book keeps its own scope, while the catalog's common scope has SECT1 replaced by its
// configured parent CHAPTER.
TEST_F(CatalogGuiTest, ReadsTheIndexConfigurationAndScopes) {
    std::string shelf = dir_ + "/s";
    std::system(("mkdir -p '" + shelf + "'").c_str());
    std::ofstream(shelf + "/booklist.txt") << "<BOOK name=\"B\" srchtags=\"SECT1,APPENDIX:Sections:1\">\n";
    OkLibrary library;
    ASSERT_TRUE(library.init(nullptr, dir_.c_str(), shelf.c_str(), 1));
    ASSERT_EQ(library.indexTags.length(), 2u);
    EXPECT_EQ(library.indexTags[0], "SECT1");
    EXPECT_EQ(library.indexParents[0], "CHAPTER");
    EXPECT_EQ(library.indexTags[1], "ENTRY");
    EXPECT_EQ(library.indexParents[1], "XELINDEX");
    EXPECT_EQ(library.commonLabels, "All,Sections,");
    ASSERT_EQ(library.commonScopes.length(), 2u);
    EXPECT_EQ(library.commonScopes[1], "<CHAPTER> inside <APPENDIX>");
    OkBook* b = library.find("B", nullptr);
    // The first label comes from the OkBook resource; the common labels above start with the
    // OkLibrary one.
    EXPECT_EQ(b->scopeLabels, "Whole book,Sections,");
    EXPECT_EQ(b->srchScopes, "<SECT1> inside <APPENDIX>;");
    EXPECT_TRUE(FwPostedDialogs().empty());
}

TEST_F(CatalogGuiTest, ReportsAnEmptyLibraryAndBooksThatFailToOpen) {
    OkLibrary empty;
    // The caller raises the busy state and a failing init lowers it once, so the depth must return
    // to the value saved here.
    const int depth = app()->busyDepth();
    app()->busy();
    // The catalog gives the reason; its caller posts the dialog.
    OkStr reason;
    EXPECT_FALSE(empty.init(nullptr, dir_.c_str(), (dir_ + "/none").c_str(), 0, &reason));
    EXPECT_EQ(app()->busyDepth(), depth);
    EXPECT_EQ(reason, "noShelfsErr");
    EXPECT_TRUE(FwPostedDialogs().empty());
    // The message name that the caller's error dialog shows as its text.
    EXPECT_STREQ(FwGetResource(reason.data, "XelHelp"), "No shelves.");

    // Books whose directories hold nothing the engine can open.
    std::string shelf = dir_ + "/s";
    // Without a booklist.txt each entry under books becomes a book, so both are found by name and
    // fail only when opened.
    std::system(("mkdir -p '" + shelf + "/books/Missing' '" + shelf + "/books/Quiet'").c_str());
    OkLibrary library;
    ASSERT_TRUE(library.init(nullptr, dir_.c_str(), shelf.c_str(), 0));
    _BklGui gui{nullptr, nullptr, nullptr};
    _BklContext* ctx = BKLnewContextFromGUI("kestrin", "XelHelp", (kSamples + "/data").c_str(), "/tmp", "/tmp", &gui);
    ASSERT_NE(ctx, nullptr);
    library.setBklId(ctx);
    FwClearTestRecords();

    OkBook* missing = library.find("Missing", nullptr);
    OkStr why;
    // Element 5 plays no part, because opening fails before the target is set. The busy state
    // raised inside the call is lowered again on that path.
    EXPECT_FALSE(library.viewBookElement(missing, 5, 0, nullptr, &why));
    EXPECT_EQ(app()->busyDepth(), depth);
    // The title, here the same as the name, takes the place of %s in openMsg.
    EXPECT_EQ(why, "Cannot open Missing now.");
    OkBook* quiet = library.find("Quiet", nullptr);
    EXPECT_FALSE(quiet->open());
    EXPECT_TRUE(FwPostedDialogs().empty());
    // The shelves and their books are dropped while the context they were opened with still
    // exists.
    library.reallyClose();
    BKLdestroyContext(ctx);
}

TEST_F(CatalogGuiTest, ParserWordsComeFromResources) {
    OkParser parser;
    EXPECT_EQ(parser.operatorWords[1], "UND");
    // A format with two conversions is not used.
    ASSERT_EQ(parser.parse("a und b near c"), 0);
    // The lower-case "und" is recognised as the resource's UND. NEARformat holds two %d, so the
    // built-in wording with 12 words appears instead of "nahe".
    EXPECT_EQ(std::string(parser.result.data), " ( A UND  ( B within 12 words of C )  ) ");
}

}  // namespace

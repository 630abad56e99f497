// Compressing word index directories: plain files become gzip files that
// decompress to what they were; logs, links and directories stay.
#include "indexer/zipindex/zipindex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "indexer/colindex/colindex.h"
#include "platform/enginelib/enginelib.h"

namespace {

// Builds a small index with ColIndexer, adds logs, a link and a subdirectory to its directory,
// compresses it, and lets the gzip program judge which files were changed. The contents read by
// slurp before compression are compared with what gzip unpacks afterwards, so the test needs a
// shell and gzip on the path.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ZipIndex, PlainFilesAreGzippedLogsLinksAndDirectoriesStay)
{
    char tmpl[] = "/tmp/zipindex_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string col = tmpl;
    mkdir((col + "/books").c_str(), 0700);
    mkdir((col + "/books/a").c_str(), 0700);
    std::ofstream(col + "/books/a/a.sgm") << "<BOOK><PARA>alpha beta</PARA></BOOK>";
    // Reports during the build are swallowed; the handler is taken away again once the index is
    // complete.
    ERRsetHandler([](void *, void *, int, const char *) {}, nullptr);
    int32_t status = -1;
    std::string index = col + "/index";
    {
        // The block ends the indexer's life before its files are read and compressed.
        ColIndexer ci(&status, index, nullptr);
        ASSERT_EQ(status, kColOk);
        ElementList list = {{"PARA", ""}};
        ASSERT_EQ(ci.addBook(col, "a", CLSID_ZurRamDocument, COL_BOTH, &list), kColOk);
        ci.finishBuild();
    }
    ERRsetHandler(nullptr, nullptr);
    std::string d = index + "/freqs";
    std::string vocab = slurp(d + "/vocab"), records = slurp(d + "/index");
    ASSERT_FALSE(vocab.empty());
    std::ofstream(d + "/index.log") << "log";
    std::ofstream(d + "/old.LOG") << "log";
    // Despite its ending this is no log: its name from the first dot is ".b.log".
    std::ofstream(d + "/a.b.log") << "not a log";
    std::ofstream(col + "/outside") << "outside";
    ASSERT_EQ(symlink((col + "/outside").c_str(), (d + "/link").c_str()), 0);
    mkdir((d + "/sub").c_str(), 0700);

    EXPECT_EQ(zipDirectory(d.c_str(), 0), 0);
    struct Case {
        const char *name;
        bool gzipped;
    } cases[] = {{"vocab", true}, {"index", true}, {"a.b.log", true},
                 {"index.log", false}, {"old.LOG", false}};
    for (const auto &c : cases) {
        std::string path = d + "/" + c.name;
        // gzip -t ends with 0 for an intact gzip file and with another status for a plain one.
        std::string cmd = "gzip -t '" + path + "' 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()) == 0, c.gzipped) << c.name;
    }
    std::string out = col + "/vocab.out";
    ASSERT_EQ(system(("gzip -dc '" + d + "/vocab' > '" + out + "'").c_str()), 0);
    EXPECT_EQ(slurp(out), vocab);
    EXPECT_EQ(slurp(col + "/outside"), "outside") << "a link is never followed";
    EXPECT_EQ(OSfile((d + "/sub").c_str()), 2);

    EXPECT_EQ(zipDirectory((col + "/missing").c_str(), 0), (int32_t)0x80041002);
    EXPECT_EQ(zipDirectory((col + "/missing").c_str(), 0, true), 0);
    // The book has a source directory but no index directories of its own, so both kinds fail to
    // open and the first status comes back.
    EXPECT_EQ(zipBook(col.c_str(), "a", 0), (int32_t)0x80041002);
    OSrmdir(col.c_str(), 1);
}

}  // namespace

/*
 * Writes a large file, an empty file and a FIFO under HOME, which must name a writable directory,
 * and checks that OkReadFile returns regular files whole and refuses the rest.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "okds/okds.h"

TEST(OkReadFile, ReadsRegularFilesWholeAndRefusesEverythingElse) {
    const std::string home = std::getenv("HOME");
    const std::string big = home + "/big.txt";
    std::string text;
    // The text exceeds the reader's 8192-byte chunk, so several reads must be joined.
    for (int i = 0; i < 5000; i++) text += "line " + std::to_string(i) + "\n";
    std::ofstream(big) << text << "last line without newline";

    std::string out = "stale";
    ASSERT_TRUE(OkReadFile(big.c_str(), out));
    EXPECT_EQ(out, text + "last line without newline");

    const std::string empty = home + "/empty.txt";
    std::ofstream(empty).close();
    EXPECT_TRUE(OkReadFile(empty.c_str(), out));
    EXPECT_EQ(out, "");

    // A pipe in a file's place would block the server: refused at once.
    const std::string fifo = home + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Old text in out shows that a refusal clears it.
    out = "stale";
    EXPECT_FALSE(OkReadFile(fifo.c_str(), out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(OkReadFile(home.c_str(), out));
    EXPECT_FALSE(OkReadFile((home + "/missing").c_str(), out));
    EXPECT_FALSE(OkReadFile(nullptr, out));
}

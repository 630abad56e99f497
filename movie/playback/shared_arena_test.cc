// The shared semaphore arena: made once on first use, on a ".mvlib" file in
// $TMPDIR.
#include "movie/playback/shared_arena.h"

#include "movie/playback/playback_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

namespace {

int CountArenaFiles(const std::string &dir)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            n += std::string(e->d_name).rfind(".mvlib", 0) == 0;
        closedir(d);
    }
    return n;
}

// The arena is made once per process and its file is removed when the
// playback engine is torn down, as earlier cases of this program may have
// done: the first use is looked at in a process of its own.
void FirstUse()
{
    // A directory of its own: the program's own arena file may be in $TMPDIR.
    std::string own = std::string(getenv("TMPDIR")) + "/arenaXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&own[0]));
    setenv("TMPDIR", own.c_str(), 1);
    const char *name = nullptr;
    ASSERT_EQ(0, __mvPB_GetSharedArenaFname(&name));
    ASSERT_NE(nullptr, name);
    std::string path = name;
    std::string dir = getenv("TMPDIR");
    EXPECT_EQ(0u, path.rfind(dir + "/.mvlib", 0)) << path;
    struct stat st;
    EXPECT_EQ(0, stat(name, &st));

    sgArena *a = nullptr, *b = nullptr;
    ASSERT_EQ(0, __mvPB_GetSharedArena(&a));
    ASSERT_EQ(0, __mvPB_GetSharedArena(&b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, usinit(name));  // joining by name gives the same arena
    EXPECT_EQ(1, CountArenaFiles(dir));

    // Semaphores of the arena work.
    sgSema *s = usnewsema(a, 1);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1, uspsema(s));
    EXPECT_EQ(0, usvsema(s));
    usfreesema(s, a);

    __mvPB_RemoveSharedArenaFile();
    EXPECT_EQ(0, CountArenaFiles(dir));
}

TEST(SharedArena, MadeOnceOnAMvlibFileInTmpdir)
{
    ASSERT_TRUE(playtest::kTmpdirInHome);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FirstUse();
            fflush(stdout);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SharedArena, FirstUseFromManyThreadsMakesOneArena)
{
    ASSERT_TRUE(playtest::kTmpdirInHome);
    std::string dir = getenv("TMPDIR");
    int before = CountArenaFiles(dir);
    std::vector<sgArena *> got(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); i++)
        threads.emplace_back([&got, i] { __mvPB_GetSharedArena(&got[i]); });
    for (auto &t : threads)
        t.join();
    for (sgArena *a : got) {
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(got[0], a);
    }
    EXPECT_LE(CountArenaFiles(dir), before + 1);   // at most one new file
    __mvPB_RemoveSharedArenaFile();
}

}  // namespace

// Settings manager: the settings file, its written form, zoom defaults, the
// figures marker, the temporary engine configuration and the restricted
// instance.

#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "server/server.h"
#include "server/server_test_harness.h"

using kestrin_test::fileExists;
using kestrin_test::readFile;
using kestrin_test::writeFile;

namespace {

// Runs OkInitMgr against real files in a throwaway directory tree and compares its fields, the
// files it leaves behind and the process environment with expected values. The fixture points HOME
// and the working directory into that tree, because the manager finds its files through both. A
// typical case writes a settings file, constructs a manager, calls init and then looks at the
// results or calls write and reads the file back. HOME, the working directory and _bSecure are
// process-wide, so they are set before each case and put back after it.
class SettingsTest : public ::testing::Test {
protected:
    // Each case gets a home of its own, so that what one case leaves there
    // does not meet the next.
    void SetUp() override {
        const char* processHome = getenv("HOME");
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        savedHome = processHome != nullptr ? processHome : "";
        work = kestrin_test::makeTempDir();
        ASSERT_FALSE(work.empty());
        home = work + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        setenv("HOME", home.c_str(), 1);
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        // init looks for ./.kestrinrc before the one in the home directory, so cases start in a
        // directory that has none.
        ASSERT_EQ(chdir(work.c_str()), 0);
        _bSecure = 0;
    }
    void TearDown() override {
        // Leaves the tree before it is deleted.
        if (chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd;
        _bSecure = 0;
        // A HOME that was unset comes back as an empty one, which tildeExpand treats the same way.
        setenv("HOME", savedHome.c_str(), 1);
        std::string cmd = "rm -rf '" + work + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    void writeRc(const std::string& text) { writeFile(home + "/.kestrinrc", text); }

    std::string home, work, oldCwd, savedHome;
};

TEST_F(SettingsTest, ZoomAndFiguresAreReadAndWrittenBack) {
    writeRc("ZOOM=1.2\nFIGS_INLINE=0\n");
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(work.c_str()));
    EXPECT_EQ(mgr.zoom, 1.2);
    EXPECT_EQ(mgr.figsInline, 0);
    EXPECT_TRUE(fileExists(home + "/.figsVistrel"));
    EXPECT_EQ(std::string(mgr.rcPath.data), home + "/.kestrinrc");
    ASSERT_TRUE(mgr.write());
    // Path keys are written only when the file supplied them, so just the fixed tail appears, with
    // the zoom in the six decimals of %f.
    EXPECT_EQ(readFile(home + "/.kestrinrc"), "#\nZOOM=1.200000\nFIGS_INLINE=0\n");

    // Turning figures back on removes the marker.
    mgr.setbFigsInline(1);
    EXPECT_FALSE(fileExists(home + "/.figsVistrel"));
}

TEST_F(SettingsTest, LineForms) {
    struct Case {
        const char* line;
        double zoom;
    } cases[] = {
        {"ZOOM=1.25", 1.25}, {"ZOOM 1.25", 1.25}, {"ZOOM = 1.25", 1.25}, {"ZOOM\t=\t1.15", 1.15},
        {"ZOOM==1.1", 1.1},  {"zoom=1.25", 0},    {" ZOOM=1.25", 0},     {"#ZOOM=1.25", 0},
        {"ZOOM=", 0},        {"ZOOM", 0},
    };
    for (const Case& c : cases) {
        // A new manager for each line starts at zoom 0. Without init no default replaces it, so 0
        // means the line was not taken.
        OkInitMgr mgr(96, 96);
        mgr.determineParm(OkStr(c.line), 1);
        EXPECT_EQ(mgr.zoom, c.zoom) << c.line;
    }
    // Through the file: comments, blank-led lines and unknown keys are skipped;
    // a key given twice keeps its last value.
    writeRc("# comment\n\n FIGS_INLINE=0\nUNKNOWN=1\nDATA_DIR /a\nDATA_DIR   /b/c d \n");
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(work.c_str()));
    EXPECT_EQ(mgr.figsInline, 1);
    // The run of blanks before the value is skipped, but the value extends to the end of the line,
    // so its trailing blank is kept.
    EXPECT_STREQ(mgr.dataDir.data, "/b/c d ");
    EXPECT_EQ(mgr.settingsText(), OkStr("DATA_DIR /b/c d \n#\nZOOM=0.850000\nFIGS_INLINE=1\n"));
}

TEST_F(SettingsTest, ZoomDefaultsFollowScreenResolution) {
    struct Case {
        int yDpi, xDpi;
        const char* rc;
        double zoom;
    } cases[] = {
        {72, 72, "ZOOM=1.3\n", 1.1},  {72, 96, "ZOOM=1.3\n", 0.85}, {96, 72, "", 0.85},
        {79, 79, "", 1.1},            {80, 79, "", 0.85},           {72, 72, "ZOOM=0.75\n", 0.75},
        {96, 96, "ZOOM=abc\n", 0.85}, {96, 96, "ZOOM=1.0\n", 1.0},
    };
    // A zoom outside the fixed list of factors, such as 1.3 or the 0 that atof gives for "abc",
    // falls back to the default. That is 1.1 only when both resolutions are below 80: 79x79 gives
    // 1.1, 80x79 gives 0.85.
    for (const Case& c : cases) {
        writeRc(c.rc);
        OkInitMgr mgr(c.yDpi, c.xDpi);
        ASSERT_TRUE(mgr.init(work.c_str()));
        EXPECT_EQ(mgr.zoom, c.zoom) << c.yDpi << "x" << c.xDpi << " " << c.rc;
    }
}

TEST_F(SettingsTest, PathKeysAreWrittenBackInTheirOrder) {
    writeRc("LIBRARY_PATH /lib2\nPRIVATE_DIR ~/priv\nDATA_DIR=/data\nX_DIR /x\nREGISTRY /reg\n"
            "PUBLIC_DIR /pub\nBOOK_DBASE /shelf1;/shelf2\nFIGS_INLINE=1\n");
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(work.c_str()));
    // init expands the tilde in the field itself, so write later stores the full path instead of
    // "~/priv".
    EXPECT_STREQ(mgr.privateDir.data, (home + "/priv").c_str());
    EXPECT_STREQ(mgr.shelfPath.data, "/shelf1;/shelf2");
    ASSERT_TRUE(mgr.write());
    EXPECT_EQ(readFile(home + "/.kestrinrc"),
              "X_DIR /x\nBOOK_DBASE /shelf1;/shelf2\nDATA_DIR /data\nPUBLIC_DIR /pub\nPRIVATE_DIR " + home +
                  "/priv\nREGISTRY /reg\nLIBRARY_PATH /lib2\n#\nZOOM=0.850000\nFIGS_INLINE=1\n");
    // Keys that do not come from the file are not written.
    EXPECT_EQ(readFile(home + "/.kestrinrc").find("ONX"), std::string::npos);
}

TEST_F(SettingsTest, MissingSettingsFileIsCreatedAndRewritten) {
    ASSERT_FALSE(fileExists(home + "/.kestrinrc"));
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(nullptr));
    EXPECT_STREQ(mgr.libraryRoot.data, "/usr/share/Vistrel/library");
    EXPECT_EQ(readFile(home + "/.kestrinrc"), "");
    struct stat st;
    ASSERT_EQ(stat((home + "/.kestrinrc").c_str(), &st), 0);
    // The mode passed to open is reduced by the umask, so this expects one that leaves 0644
    // intact, such as 022.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_TRUE(mgr.write());
    EXPECT_EQ(readFile(home + "/.kestrinrc"), "#\nZOOM=0.850000\nFIGS_INLINE=1\n");
}

TEST_F(SettingsTest, WorkingDirectoryFileWinsOverHome) {
    writeRc("ZOOM=0.75\n");
    writeFile(work + "/.kestrinrc", "ZOOM=1.25\n");
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(work.c_str()));
    EXPECT_EQ(mgr.zoom, 1.25);
    char resolved[PATH_MAX];
    // rcPath holds the realpath result, which differs from the plain path when the temporary
    // directory is reached through a symbolic link.
    ASSERT_NE(realpath((work + "/.kestrinrc").c_str(), resolved), nullptr);
    EXPECT_STREQ(mgr.rcPath.data, resolved);
    ASSERT_TRUE(mgr.write());
    EXPECT_EQ(readFile(work + "/.kestrinrc"), "#\nZOOM=1.250000\nFIGS_INLINE=1\n");
    EXPECT_EQ(readFile(home + "/.kestrinrc"), "ZOOM=0.75\n");
}

TEST_F(SettingsTest, EngineConfigurationAndOnxrc) {
    writeRc("REGISTRY /r/onxcom.txt\n");
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(work.c_str()));
    EXPECT_EQ(readFile(home + "/.kestrintmp"), "REGISTRY /r/onxcom.txt\nLIBRARY_PATH /usr/lib\n");
    EXPECT_STREQ(getenv("ONXRC"), (home + "/.kestrintmp").c_str());
    // tmpPath is filled only for a generated file; while it is empty, clearTmp removes nothing.
    EXPECT_STREQ(mgr.tmpPath.data, "");
    mgr.clearTmp();
    EXPECT_TRUE(fileExists(home + "/.kestrintmp"));  // stays between runs
}

TEST_F(SettingsTest, EngineConfigurationUnderGeneratedNameWhenHomeRefuses) {
    // A directory in place of the file: the configuration goes to a fresh
    // temporary file, which is removed again at exit.
    ASSERT_EQ(mkdir((home + "/.kestrintmp").c_str(), 0755), 0);
    std::string tmp = work + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    OkInitMgr mgr(96, 96);
    bool ok = mgr.init(work.c_str());
    // Unset before the assertion, so that a failing init cannot leave TMPDIR set for later cases.
    unsetenv("TMPDIR");
    ASSERT_TRUE(ok);
    std::string path = mgr.tmpPath.data;
    // rfind from position 0 can match only at the start, making this a prefix test; mkstemp picks
    // the rest of the name.
    ASSERT_EQ(path.rfind(tmp + "/kestrintmp", 0), 0u) << path;
    EXPECT_STREQ(getenv("ONXRC"), path.c_str());
    EXPECT_EQ(readFile(path), "REGISTRY /usr/lib/Vistrel/data/onxcom.txt\nLIBRARY_PATH /usr/lib\n");
    mgr.clearTmp();
    EXPECT_FALSE(fileExists(path));

    // Nowhere to write it: init fails.
    setenv("TMPDIR", (work + "/missing").c_str(), 1);
    // The directory still blocks ~/.kestrintmp, and mkstemp cannot create a file in a missing
    // directory.
    OkInitMgr failing(96, 96);
    ok = failing.init(work.c_str());
    unsetenv("TMPDIR");
    EXPECT_FALSE(ok);
}

TEST_F(SettingsTest, DefaultBookshelvesAndBookDbase) {
    std::string lib = work + "/lib";
    ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((lib + "/XEL_bookshelves").c_str(), 0755), 0);
    // Created out of name order to show the sorting; names starting with a dot are skipped.
    for (const char* name : {"b_shelf", "a_shelf", ".hidden"})
        ASSERT_EQ(mkdir((lib + "/XEL_bookshelves/" + name).c_str(), 0755), 0);
    // The link resolves to a_shelf, which is already listed, so it adds no third entry.
    ASSERT_EQ(symlink((lib + "/XEL_bookshelves/a_shelf").c_str(), (lib + "/XEL_bookshelves/c_link").c_str()), 0);
    char root[PATH_MAX];
    ASSERT_NE(realpath(lib.c_str(), root), nullptr);
    std::string base = std::string(root) + "/XEL_bookshelves/";

    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(lib.c_str()));
    EXPECT_EQ(std::string(mgr.shelfPath.data), base + "a_shelf;" + base + "b_shelf;");
    EXPECT_EQ(mgr.bookshelves.length(), 0u);

    writeRc("BOOK_DBASE /only/this\n");
    OkInitMgr replaced(96, 96);
    // The default shelves are gathered before the settings file is read, so BOOK_DBASE replaces
    // them instead of being added to them.
    ASSERT_TRUE(replaced.init(lib.c_str()));
    EXPECT_STREQ(replaced.shelfPath.data, "/only/this");
}

TEST_F(SettingsTest, TildeExpansion) {
    OkInitMgr mgr(96, 96);
    EXPECT_EQ(mgr.tildeExpand(OkStr("~/x")), OkStr((home + "/x").c_str()));
    // Only the tilde character is replaced; "~other" is not looked up as a user.
    EXPECT_EQ(mgr.tildeExpand(OkStr("~other/x")), OkStr((home + "other/x").c_str()));
    EXPECT_EQ(mgr.tildeExpand(OkStr("~")), OkStr("~"));
    EXPECT_EQ(mgr.tildeExpand(OkStr("/a/~b")), OkStr("/a/~b"));

    // Without HOME the password file names the home directory.
    struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    // Copied because getpwuid may reuse its storage when tildeExpand calls it again.
    std::string pwHome = pw->pw_dir;
    unsetenv("HOME");
    EXPECT_EQ(mgr.tildeExpand(OkStr("~/.kestrinrc")), OkStr((pwHome + "/.kestrinrc").c_str()));
    setenv("HOME", "", 1);
    EXPECT_EQ(mgr.tildeExpand(OkStr("~/y")), OkStr((pwHome + "/y").c_str()));
}

TEST_F(SettingsTest, RootWorkingDirectoryBecomesUsr) {
    ASSERT_EQ(chdir("/"), 0);
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(work.c_str()));
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "/usr");
}

TEST_F(SettingsTest, RestrictedInstanceWritesNothing) {
    writeRc("ZOOM=1.2\nFIGS_INLINE=0\n");
    // Set before init, which already applies the figures setting and would otherwise create the
    // marker for FIGS_INLINE=0.
    _bSecure = 1;
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(work.c_str()));
    EXPECT_EQ(mgr.figsInline, 1);
    EXPECT_FALSE(fileExists(home + "/.figsVistrel"));
    // Makes the settings differ from the file, so that an actual write would show.
    mgr.zoom = 0.75;
    EXPECT_TRUE(mgr.write());
    EXPECT_EQ(readFile(home + "/.kestrinrc"), "ZOOM=1.2\nFIGS_INLINE=0\n");

    // An existing marker is left alone as well.
    writeFile(home + "/.figsVistrel", "");
    mgr.setbFigsInline(1);
    EXPECT_TRUE(fileExists(home + "/.figsVistrel"));
}

TEST_F(SettingsTest, FailedWriteIsReported) {
    OkInitMgr mgr(96, 96);
    ASSERT_TRUE(mgr.init(work.c_str()));
    // O_CREAT makes the file but not its missing directories, so open fails.
    mgr.rcPath = (work + "/no/such/dir/.kestrinrc").c_str();
    EXPECT_FALSE(mgr.write());
    // A device that takes no bytes: the write is not success.
    mgr.rcPath = "/dev/full";
    EXPECT_FALSE(mgr.write());
}

}  // namespace

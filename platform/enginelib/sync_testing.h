// Test helper: records the syncs and renames of the code under test and
// makes a chosen sync fail, by standing in for fsync(2) and rename(2) in
// the test program.  Include it in one source file of a test program only.
//
// While `synctest::recording` is set, every call is noted in
// `synctest::calls` in its order: "sync file", "sync dir" and "rename"; a
// sync of the kind named by `synctest::failing` fails with EIO.
#ifndef PLATFORM_ENGINELIB_SYNC_TESTING_H
#define PLATFORM_ENGINELIB_SYNC_TESTING_H

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace synctest {
bool recording = false;
std::vector<std::string> calls;
std::string failing;

// Records from its making to its end, with `fail` failing.
struct Recording {
    explicit Recording(const std::string &fail)
    {
        calls.clear();
        failing = fail;
        recording = true;
    }
    ~Recording() { recording = false; }
};
}  // namespace synctest

extern "C" int fsync(int fd)
{
    if (!synctest::recording)
        return (int)syscall(SYS_fsync, fd);
    struct stat st;
    std::string kind = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "sync dir" : "sync file";
    synctest::calls.push_back(kind);
    if (kind == synctest::failing) {
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_fsync, fd);
}

extern "C" int rename(const char *from, const char *to)
{
    if (synctest::recording)
        synctest::calls.push_back("rename");
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

#endif

// In-memory file sort and file-system calls.
#include "platform/enginelib/enginelib.h"
#include "platform/enginelib/enginelib_private.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "okds/okbytes.h"

// Sorts files of big-endian 16-bit lines in memory and wraps the file-system calls for testing,
// removing, renaming and safely replacing files. The sort reads the whole input, orders the lines
// with the caller's comparison and writes them back. The read and write loops at the bottom take
// either the descriptor's own position or an explicit offset. Most functions return 0 or -1; the
// replacing one has a further code for a rename that took effect but was not synced.
extern "C" int UTILwSortFile(const char *in, const char *out, UTILwCompare cmp, void *closure,
                             long)
{
    BIO *src = BIOnew(in, BIO_READ, 0, nullptr);
    if (!src)
        return -1;
    std::vector<std::u16string> lines;
    std::u16string line;
    unsigned char unit[2];
    bool ok = true;
    try {
        for (;;) {
            long got = BIOread(src, unit, 2);
            if (got < 0) { ok = false; break; }
            // End of input; a single odd byte at the end is dropped here as well.
            if (got < 2) break;
            char16_t c = okGetBE16(unit);
            if (c == u'\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
        // Keeps a last line that has no newline. The writing loop ends each line with one, so the
        // output gains it.
        if (!line.empty())
            lines.push_back(line);
    } catch (...) {
        ok = false;
    }
    BIOclose(src);
    if (!ok)
        return -1;
    // Stable, so lines that compare equal keep their input order. The comparison gets
    // zero-terminated units in host order, not the big-endian bytes of the file.
    std::stable_sort(lines.begin(), lines.end(),
                     [cmp, closure](const std::u16string &a, const std::u16string &b) {
                         return cmp(reinterpret_cast<const uint16_t *>(a.c_str()),
                                    reinterpret_cast<const uint16_t *>(b.c_str()), closure) < 0;
                     });
    BIO *dst = BIOnew(out, BIO_CREATE_WRITE, 0666, nullptr);
    if (!dst)
        return -1;
    for (const auto &l : lines) {
        for (char16_t c : l) {
            okPutBE16(unit, c);
            if (BIOwrite(dst, unit, 2) != 2) ok = false;
        }
        okPutBE16(unit, u'\n');
        if (BIOwrite(dst, unit, 2) != 2) ok = false;
    }
    // Errors may surface only on closing, so its result counts too. After a failed write the loop
    // above still runs on, and the failure is reported at the end.
    if (BIOclose(dst) != 0)
        ok = false;
    return ok ? 0 : -1;
}

extern "C" int OSfile(const char *path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link gives 0, the same as a missing path or a
    // device.
    if (lstat(path, &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return 1;
    if (S_ISDIR(st.st_mode))
        return 2;
    return 0;
}

namespace {

int removeTree(int parent, const char *name)
{
    // Empties the directory but leaves it in place for the caller to remove. O_NOFOLLOW makes a
    // symbolic link fail to open, so the walk stays inside the tree.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // From here d owns fd: closedir closes it, and it must stay open until then because the calls
    // below resolve names against it.
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -1;
    }
    int rc = 0;
    std::vector<std::string> names;
    // The names are gathered before anything is deleted, as removing entries while readdir runs
    // can make its results unreliable.
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    for (const auto &n : names) {
        struct stat st;
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // One failure does not stop the rest; as much as possible is removed and -1 comes back
            // at the end.
            rc = -1;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (removeTree(fd, n.c_str()) != 0 || unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0)
                rc = -1;
        } else if (unlinkat(fd, n.c_str(), 0) != 0) {
            rc = -1;
        }
    }
    closedir(d);
    return rc;
}

}  // namespace

extern "C" int OSrmdir(const char *path, int tree)
{
    if (tree) {
        struct stat st;
        if (lstat(path, &st) != 0)
            return -1;
        // With tree set, a file or symbolic link is simply unlinked; a link's target is not
        // touched.
        if (!S_ISDIR(st.st_mode))
            return unlink(path) == 0 ? 0 : -1;
        if (removeTree(AT_FDCWD, path) != 0)
            return -1;
    }
    // Without tree this is the only step, so a directory that still has entries is refused.
    return rmdir(path) == 0 ? 0 : -1;
}

namespace englib {

long readFully(int fd, void *buf, size_t n, int64_t at)
{
    size_t done = 0;
    while (done < n) {
        char *to = static_cast<char *>(buf) + done;
        // A negative `at` reads from the current position and moves it; otherwise pread leaves it
        // alone. If 4 of 10 bytes arrive from offset 100, the next round asks for 6 at 104.
        ssize_t got = at < 0 ? read(fd, to, n - done) : pread(fd, to, n - done, (off_t)(at + (int64_t)done));
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes already read are not reported once an error occurs.
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += (size_t)got;
    }
    return (long)done;
}

bool writeFully(int fd, const void *buf, size_t n, int64_t at)
{
    size_t done = 0;
    while (done < n) {
        const char *from = static_cast<const char *>(buf) + done;
        ssize_t put = at < 0 ? write(fd, from, n - done) : pwrite(fd, from, n - done, (off_t)(at + (int64_t)done));
        if (put < 0 && errno == EINTR)
            continue;
        // Zero counts as failure, since retrying a write that makes no progress could loop
        // forever.
        if (put <= 0)
            return false;
        done += (size_t)put;
    }
    return true;
}

}  // namespace englib

extern "C" int OSremove(const char *path)
{
    return unlink(path) == 0 ? 0 : -1;
}

extern "C" int OSrenameFile(const char *from, const char *to)
{
    return rename(from, to) == 0 ? 0 : -1;
}

namespace {

// Flushes the file or directory at `path` to the disk; false when it does
// not open or the sync fails.
bool syncPath(const char *path, int flags)
{
    int fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    return ok;
}

}  // namespace

extern "C" int OSreplaceFile(const char *from, const char *to)
{
    if (!from || !to)
        return -1;
    // The data reach the disk before the new name does, so that a crash
    // never leaves the name on an empty or partial file.
    if (!syncPath(from, O_RDONLY) || rename(from, to) != 0)
        return -1;
    std::string dir(to);
    size_t slash = dir.rfind('/');
    // The directory that holds the name: "a" gives ".", "/a" gives "/", "/x/a" gives "/x".
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    // With -2 the new file is already in place and only the directory sync failed; with -1 `to`
    // was not replaced.
    return syncPath(dir.c_str(), O_RDONLY | O_DIRECTORY) ? 0 : -2;
}

extern "C" time_t OStime(void)
{
    return time(nullptr);
}

extern "C" char *OSctime(time_t t, char *buf)
{
    struct tm tm;
    // buf must have room for 26 bytes. A time that cannot be converted or does not fit gives "?".
    if (!localtime_r(&t, &tm) || strftime(buf, 26, "%a %b %e %H:%M:%S %Y", &tm) == 0)
        strcpy(buf, "?");
    return buf;
}

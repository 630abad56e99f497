// Compressing a file in place with zlib's gzip format.
#include "platform/enginelib/enginelib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Flushes the directory at `dir` to the disk; false when it does not open
// or the sync fails.
bool syncDirectory(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    return ok;
}

}  // namespace

extern "C" int zipFile(const char *path, int)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    int in = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return -1;
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    std::string tmp = (dir == "/" ? "" : dir) + "/.zipXXXXXX";
    int out = mkstemp(&tmp[0]);
    if (out < 0) {
        close(in);
        return -1;
    }
    fchmod(out, st.st_mode & 07777);
    // The compressor closes its own descriptor; `out` stays open for the
    // sync once everything is written.
    int zfd = dup(out);
    gzFile gz = zfd < 0 ? nullptr : gzdopen(zfd, "wb");
    if (!gz && zfd >= 0)
        close(zfd);
    bool ok = gz != nullptr;
    char buf[65536];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (gzwrite(gz, buf, (unsigned)n) != (int)n)
            ok = false;
    }
    close(in);
    if (gz && gzclose(gz) != Z_OK)
        ok = false;
    // The data reach the disk before the new name does, so that a crash
    // never leaves the name on an empty or partial file.
    if (ok && fsync(out) != 0)
        ok = false;
    if (close(out) != 0)
        ok = false;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return syncDirectory(dir) ? 0 : -1;
}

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
    // The compressor closes the descriptor.
    gzFile gz = gzdopen(out, "wb");
    if (!gz)
        close(out);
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
    int replaced = ok ? OSreplaceFile(tmp.c_str(), path) : -1;
    if (replaced == -1)
        unlink(tmp.c_str());
    return replaced == 0 ? 0 : -1;
}

// Compressing a file in place in the gzip format: the file is cut into
// pieces of 1 MiB, each compressed whole (libdeflate) into a gzip member of
// its own; gzip readers read the members one after the other as one
// stream.  Memory stays at a piece and its output whatever the file's size.
#include "platform/enginelib/enginelib.h"
#include "platform/enginelib/enginelib_private.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPiece = 1 << 20;
constexpr int kLevel = 5;

struct CompressorFree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

// Compresses all of `in` into `out`, one member per piece (one empty
// member for an empty file).
bool compress(int in, int out)
{
    std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(kLevel));
    if (!c)
        return false;
    size_t bound = libdeflate_gzip_compress_bound(c.get(), kPiece);
    std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPiece]);
    std::unique_ptr<unsigned char[]> packed(new (std::nothrow) unsigned char[bound]);
    if (!piece || !packed)
        return false;
    for (bool first = true;; first = false) {
        long n = englib::readFully(in, piece.get(), kPiece);
        if (n < 0)
            return false;
        if (n == 0 && !first)
            return true;
        size_t size = libdeflate_gzip_compress(c.get(), piece.get(), (size_t)n, packed.get(), bound);
        if (size == 0 || !englib::writeFully(out, packed.get(), size))
            return false;
        if ((size_t)n < kPiece)
            return true;
    }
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
    bool ok = compress(in, out);
    close(in);
    if (close(out) != 0)
        ok = false;
    int replaced = ok ? OSreplaceFile(tmp.c_str(), path) : -1;
    if (replaced == -1)
        unlink(tmp.c_str());
    return replaced == 0 ? 0 : -1;
}

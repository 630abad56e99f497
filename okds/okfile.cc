/*
 * Opens a path without waiting, keeps it only if it is a regular file, and reads it to the end in
 * 8192-byte chunks through that same opener.
 */
#include "okds/okfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int OkOpenRegularFile(const char* path) {
    if (path == nullptr) return -1;
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    // fstat looks at the descriptor already open, so the type checked belongs to the file being
    // read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool OkReadFile(const char* path, std::string& out) {
    out.clear();
    int fd = OkOpenRegularFile(path);
    if (fd < 0) return false;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

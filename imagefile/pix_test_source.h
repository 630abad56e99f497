// Opening one image through each access method, for table-driven tests.
#ifndef IMAGEFILE_PIX_TEST_SOURCE_H
#define IMAGEFILE_PIX_TEST_SOURCE_H

#include "imagefile/imagefile.h"
#include "imagefile/pix_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace pixtest {

enum class Kind { Name, Fd, Buffer };

// One row of the table: how the image is reached, how many bytes lie ahead of it, and the access
// mode to ask for.
struct Via {
    const char *name;
    Kind kind;
    off_t base;
    int access;
};

// The test framework prints a value through this operator, so a failure shows the name instead of
// raw bytes.
inline std::ostream &operator<<(std::ostream &os, const Via &v) { return os << v.name; }

// Bases that are not page multiples check the mapping's alignment.
inline const Via kVias[] = {
    {"name", Kind::Name, 0, PIX_ACCESS_READ},
    {"name_memory", Kind::Name, 0, PIX_ACCESS_MEMORY},
    {"name_map", Kind::Name, 0, PIX_ACCESS_MAP},
    {"name_base", Kind::Name, 1000, PIX_ACCESS_READ},
    {"fd", Kind::Fd, 0, PIX_ACCESS_READ},
    {"fd_memory_base", Kind::Fd, 777, PIX_ACCESS_MEMORY},
    {"fd_map", Kind::Fd, 0, PIX_ACCESS_MAP},
    {"fd_map_base", Kind::Fd, 5000, PIX_ACCESS_MAP},
    {"buffer", Kind::Buffer, 0, PIX_ACCESS_BUFFER},
    {"buffer_base", Kind::Buffer, 300, PIX_ACCESS_BUFFER},
};

// The image, behind `base` bytes of other data, in a file or a buffer.
class Source {
public:
    Source(const Via &via, const Bytes &image) : via_(via) {
        Bytes all(size_t(via.base), 0xAB);
        all.insert(all.end(), image.begin(), image.end());
        if (via.kind == Kind::Buffer)
            buf_ = all;
        else
            path_ = writeTemp(all);
    }
    // An empty path means the image lives in a buffer. The descriptor is closed here because
    // close() below expects it back from the library still open.
    ~Source() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    _pixImage *open() {
        // With nothing ahead of the image and an access value of zero or less, the short call is
        // used, so the table exercises both forms. A base of 300 goes to the extended one.
        bool plain = via_.base == 0 && via_.access <= 0;
        switch (via_.kind) {
        case Kind::Name:
            return plain ? pixOpen(path_.c_str(), "r") : pixOpenExt(path_.c_str(), "r", via_.base, via_.access);
        case Kind::Fd:
            // The descriptor is opened once and reused when open() is called again.
            if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY);
            return plain ? pixOpenFd(fd_, "r") : pixOpenFdExt(fd_, "r", via_.base, via_.access);
        case Kind::Buffer:
            return plain ? pixOpenBuf(buf_.data(), buf_.size(), "r")
                         : pixOpenBufExt(buf_.data(), buf_.size(), "r", via_.base);
        }
        // Each enumerator returns inside the switch, so this is reached just for a value outside
        // the enumeration.
        return nullptr;
    }

    void close(_pixImage *img) {
        if (via_.kind == Kind::Fd) {
            // No descriptor is -2, and a failed open gives -1, so the comparison below passes only
            // if pixCloseFd stored the descriptor it was given.
            int fd = -2;
            EXPECT_EQ(pixCloseFd(img, &fd), 0);
            EXPECT_EQ(fd, fd_);
        } else {
            EXPECT_EQ(pixClose(img), 0);
        }
    }

    const std::string &path() const { return path_; }

private:
    Via via_;
    std::string path_;
    Bytes buf_;
    int fd_ = -1;
};

}  // namespace pixtest

#endif

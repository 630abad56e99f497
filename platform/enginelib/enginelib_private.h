// Inside of the engine services: descriptor calls shared by their files.
#ifndef PLATFORM_ENGINELIB_ENGINELIB_PRIVATE_H
#define PLATFORM_ENGINELIB_ENGINELIB_PRIVATE_H

#include <cstddef>
#include <cstdint>

namespace englib {

// Reads until `n` bytes are in or the file ends, through interruptions: at
// `at` when it is not below 0 (the descriptor's position stays), else from
// the descriptor's position.  The bytes read, or -1 on failure.
long readFully(int fd, void *buf, size_t n, int64_t at = -1);
// Writes all `n` bytes the same way; false on failure.
bool writeFully(int fd, const void *buf, size_t n, int64_t at = -1);

}  // namespace englib

#endif

// Fuzz target: Compact Video and Apple Video frames with any bytes.  The
// first byte picks the scheme and the picture size, the rest is cut into
// frames at every 0xFF 0x00 0xFF marker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/compress/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *scheme = data[0] & 1 ? "Apple Video" : "Apple Compact Video";
    int w = 4 * (1 + (data[0] >> 1 & 15)), h = 4 * (1 + (data[0] >> 5));
    clHandle c;
    if (clOpenDecompressor(clQuerySchemeFromName(CL_VIDEO, scheme), &c) != 0)
        return 0;
    int32_t p[] = {CL_WIDTH, w, CL_HEIGHT, h};
    clSetParams(c, p, 4);
    std::vector<unsigned char> out((size_t)w * (size_t)h * 4 + 1, 0xEE);
    size_t at = 1;
    while (at < size) {
        size_t end = at;
        while (end < size && !(end + 2 < size && data[end] == 0xFF && data[end + 1] == 0 &&
                               data[end + 2] == 0xFF))
            end++;
        std::vector<unsigned char> frame(data + at, data + end);
        frame.reserve(1);
        clDecompress(c, 1, (int32_t)frame.size(), frame.data(), out.data());
        at = end + 3;
    }
    if (out.back() != 0xEE)
        std::abort();
    clCloseDecompressor(c);
    return 0;
}

// Fuzz target: MPEG-1 files with any bytes, probed by the demultiplexer and
// driven through the video and audio decoders' pull protocol.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/compress/compress.h"
#include "platform/compress/mpeg_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mpegtest::Bytes file(data, data + size);
    clHandle d;
    // The result of the header read is ignored, since arbitrary bytes may well be refused.
    if (clOpenDemux(CL_MPEG1_SYSTEM, &d) == 0) {
        clReadHeader(d, (int32_t)file.size(), file.data());
        clCloseDemux(d);
    }
    {
        mpegtest::Puller v(CL_MPEG1_VIDEO, file);
        if (v.Open()) {
            // Four bytes per pixel, multiplied as size_t so that the product is not formed in 32
            // bits: 352 by 240 needs 337920 bytes.
            int32_t w = clGetParam(v.h, CL_WIDTH), h = clGetParam(v.h, CL_HEIGHT);
            std::vector<unsigned char> out((size_t)w * (size_t)h * 4);
            // The order matters: 0, 1, 2 run on, 5 skips ahead, the second 1 goes back and 9 jumps
            // forward again.
            for (int32_t f : {0, 1, 2, 5, 1, 9}) {
                mpegtest::Puller::Result r = v.Video(CL_MPEG_MODE_NEXT, f, out.data());
                if (r.hung)
                    std::abort();
                // A frame that merely fails does not stop the loop; a good result at the end of
                // the stream does.
                if (r.ok && r.endOfStream)
                    break;
            }
            if (v.Video(CL_MPEG_MODE_QUERY, 50, out.data()).hung)
                std::abort();
        }
    }
    mpegtest::Puller a(CL_MPEG1_AUDIO, file);
    if (a.Open()) {
        // Room for 1152 sample frames of two channels.
        std::vector<int16_t> out(1152 * 2);
        for (int32_t first : {0, 1152, 100, 5000})
            if (a.Audio(first, 1152, out.data()).hung)
                std::abort();
    }
    return 0;
}

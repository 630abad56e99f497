// Fuzz target: compressed frames of every picture scheme the compression
// library decodes frame by frame (JPEG, Apple Animation, MVC1, MVC2, RLE,
// RLE24; Compact Video and Apple Video have their own target, MPEG-1 its
// stream target).  Header bytes: scheme, width, height, flags (bit 0 grey,
// bit 1 two fields, bit 2 top row first, bit 3 picture, bits 4-5 the
// Animation depth); the rest is cut into frames at every 0xFF 0x00 0xFF
// marker, or with the picture bit is one picture (cut or padded with
// zeros to its size) to compress.
//
// A decoder never writes past the picture it was given; a picture that
// decodes, or is given, comes back unchanged through the compressor and
// decompressor of the lossless schemes (JPEG's just decodes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/compress/compress.h"

namespace {

struct Scheme {
    const char* name;
    bool exact;  // compress and decompress give the picture back
};
const Scheme kSchemes[] = {
    {"JPEG", false}, {"Apple Animation", true}, {"MVC1", true},
    {"MVC2", true},  {"RLE", true},             {"RLE24", true},
};
const int kDepths[] = {0, 16, 24, 32};
const unsigned char kGuard = 0xEE;

clHandle open(const char* name, bool compressor, int w, int h, int format, int topFirst, int depth) {
    clHandle c = nullptr;
    int id = clQuerySchemeFromName(CL_VIDEO, name);
    if (id < 0 || (compressor ? clOpenCompressor(id, &c) : clOpenDecompressor(id, &c)) != 0) std::abort();
    int32_t p[] = {CL_WIDTH, w, CL_HEIGHT, h, CL_FORMAT, format, CL_ORIENTATION, topFirst ? 0 : 1};
    clSetParams(c, p, 8);
    if (depth) clSetParam(c, clGetParamID(c, "MV_IMAGE_CSIZE"), depth);
    return c;
}

// The picture's colour bytes (XBGR pictures without their X bytes).
std::vector<unsigned char> colours(const std::vector<unsigned char>& px, int bpp) {
    if (bpp == 1) return px;
    std::vector<unsigned char> out;
    for (size_t i = 0; i < px.size(); i += 4) out.insert(out.end(), px.begin() + i + 1, px.begin() + i + 4);
    return out;
}

// 16-bit Animation keeps 5 bits of a colour, read back as v << 3 | v >> 2:
// the picture as that depth can hold it.  A colour picture it decoded is so
// already; a grey one is not (its greys are weighted sums of such colours).
void toDepth16(std::vector<unsigned char>* picture) {
    for (unsigned char& v : *picture) v = static_cast<unsigned char>((v & 0xF8) | v >> 5);
}

// Compresses a decoded picture as a key frame and decodes it again.
void roundTrip(const Scheme& s, int w, int h, int format, int topFirst, int depth, int fields,
               const std::vector<unsigned char>& picture, int bpp) {
    clHandle e = open(s.name, true, w, h, format, topFirst, depth);
    clHandle d = open(s.name, false, w, h, format, topFirst, depth);
    int32_t cap = clGetParam(e, CL_BUFFER_SIZE);
    if (cap <= 0 || clSetParam(e, CL_BUFFER_SIZE, cap) != 0) std::abort();
    clSetParam(e, CL_FRAME_TYPE, CL_KEY_FRAME);
    clSetParam(e, CL_JPEG_QUALITY, 90);
    std::vector<unsigned char> packed(static_cast<size_t>(cap) + 1, kGuard);
    int32_t size = 0;
    if (clCompress(e, fields, picture.data(), &size, packed.data()) != 0 || size < 0 || size > cap ||
        packed.back() != kGuard)
        std::abort();
    std::vector<unsigned char> back(picture.size() + 1, kGuard);
    if (clDecompress(d, fields, size, packed.data(), back.data()) != 0 || back.back() != kGuard) std::abort();
    back.pop_back();
    if (s.exact && colours(back, bpp) != colours(picture, bpp)) std::abort();
    clCloseCompressor(e);
    clCloseDecompressor(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const Scheme& s = kSchemes[data[0] % (sizeof kSchemes / sizeof kSchemes[0])];
    int w = data[1] % 128 + 1, h = data[2] % 128 + 1;
    int format = data[3] & 1 ? CL_FORMAT_GREY : CL_FORMAT_XBGR, bpp = data[3] & 1 ? 1 : 4;
    int fields = data[3] & 2 ? 2 : 1, topFirst = data[3] >> 2 & 1;
    int depth = std::strcmp(s.name, "Apple Animation") == 0 ? kDepths[data[3] >> 4 & 3] : 0;
    if (data[3] & 8) {
        std::vector<unsigned char> picture(data + 4, data + size);
        picture.resize(static_cast<size_t>(w) * h * bpp * fields);
        if (depth == 16) toDepth16(&picture);
        roundTrip(s, w, h, format, topFirst, depth, fields, picture, bpp);
        return 0;
    }
    clHandle c = open(s.name, false, w, h, format, topFirst, depth);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * bpp * fields + 1, kGuard);
    bool tripped = false;
    size_t at = 4;
    while (at < size) {
        size_t end = at;
        while (end < size && !(end + 2 < size && data[end] == 0xFF && data[end + 1] == 0 && data[end + 2] == 0xFF))
            end++;
        std::vector<unsigned char> frame(data + at, data + end);
        frame.reserve(1);
        if (clDecompress(c, fields, static_cast<int32_t>(frame.size()), frame.data(), out.data()) == 0 &&
            s.exact && !tripped) {
            std::vector<unsigned char> picture(out.begin(), out.end() - 1);
            if (depth == 16) toDepth16(&picture);
            roundTrip(s, w, h, format, topFirst, depth, fields, picture, bpp);
            tripped = true;
        }
        if (out.back() != kGuard) std::abort();
        at = end + 3;
    }
    clCloseDecompressor(c);
    return 0;
}

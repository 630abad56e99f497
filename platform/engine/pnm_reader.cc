// PNM pictures: P1 to P3 (plain text) and P4 to P6 (binary) bitmaps, grey
// maps and colour maps.  Only the first picture of a file is read.  The
// size is checked against the bytes the file has before anything is
// allocated.
#include <new>

#include "okds/okbytes.h"
#include "platform/engine/bkl.h"
#include "platform/engine/graphic_picture.h"

namespace bkl {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class Scanner {
public:
    Scanner(const unsigned char *p, size_t n) : p_(p), n_(n) {}
    size_t pos() const { return pos_; }
    size_t left() const { return n_ - pos_; }
    const unsigned char *here() const { return p_ + pos_; }

    // Skips white space and "#" comments (to the end of the line).
    void skipSpace() {
        while (pos_ < n_) {
            if (p_[pos_] == '#') {
                while (pos_ < n_ && p_[pos_] != '\n' && p_[pos_] != '\r') ++pos_;
            } else if (isSpace(p_[pos_])) {
                ++pos_;
            } else {
                break;
            }
        }
    }
    // A decimal number up to `max`; false when there is none or it is larger.
    bool number(unsigned max, unsigned &v) {
        skipSpace();
        if (pos_ >= n_ || p_[pos_] < '0' || p_[pos_] > '9') return false;
        unsigned long acc = 0;
        while (pos_ < n_ && p_[pos_] >= '0' && p_[pos_] <= '9') {
            acc = acc * 10 + (p_[pos_++] - '0');
            if (acc > max) return false;
        }
        v = unsigned(acc);
        return true;
    }
    // One "0" or "1" of a plain bitmap (the digits need no separation).
    bool bit(unsigned &v) {
        skipSpace();
        if (pos_ >= n_ || (p_[pos_] != '0' && p_[pos_] != '1')) return false;
        v = p_[pos_++] - '0';
        return true;
    }
    // The single white-space byte that ends the header of a binary picture.
    bool oneSpace() {
        if (pos_ >= n_ || !isSpace(p_[pos_])) return false;
        ++pos_;
        return true;
    }

private:
    const unsigned char *p_;
    size_t n_;
    size_t pos_ = 0;
};

int damaged(std::string &why, const char *what) {
    why = what;
    return BKL_ERR_DAMAGED;
}

uint8_t scaled(unsigned v, unsigned maxval) {
    return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
}

}  // namespace

int readPnmPicture(const unsigned char *data, size_t size, Picture &out, std::string &why) {
    if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
        return damaged(why, "not a PNM picture");
    const int type = data[1] - '0';
    const bool plain = type <= 3;
    const bool bitmap = type == 1 || type == 4;
    const unsigned channels = (type == 3 || type == 6) ? 3 : 1;
    Scanner s(data + 2, size - 2);
    unsigned width, height, maxval = 1;
    if (!s.number(unsigned(kMaxPictureSide), width) || !s.number(unsigned(kMaxPictureSide), height))
        return damaged(why, "PNM size missing or out of range");
    if (width == 0 || height == 0) return damaged(why, "PNM picture without pixels");
    if (size_t(width) * height > kMaxPicturePixels) return damaged(why, "PNM picture too large");
    if (!bitmap && (!s.number(65535, maxval) || maxval == 0))
        return damaged(why, "PNM maximum value missing or out of range");
    const size_t samples = size_t(width) * height * channels;
    size_t need;  // bytes the pixel data takes at the least
    if (plain) {
        need = samples;  // one digit each at the least
    } else {
        if (!s.oneSpace()) return damaged(why, "PNM header not ended by white space");
        need = bitmap ? size_t((width + 7) / 8) * height : samples * (maxval > 255 ? 2 : 1);
    }
    if (s.left() < need) return damaged(why, "PNM pixel data cut short");
    try {
        Picture p;
        p.kind = Picture::Raster;
        p.width = int(width);
        p.height = int(height);
        p.pixels.assign(size_t(width) * height * 4, 255);
        uint8_t *px = p.pixels.data();
        const unsigned char *bin = s.here();
        const size_t rowBytes = (width + 7) / 8;
        for (size_t y = 0; y < height; ++y) {
            for (size_t x = 0; x < width; ++x) {
                unsigned v[3] = {0, 0, 0};
                const size_t i = y * width + x;
                if (bitmap) {
                    unsigned b;
                    if (plain) {
                        if (!s.bit(b)) return damaged(why, "bad PNM bitmap sample");
                    } else {
                        b = (bin[y * rowBytes + x / 8] >> (7 - x % 8)) & 1u;
                    }
                    v[0] = v[1] = v[2] = b ? 0 : 255;  // 1 is black
                } else {
                    for (unsigned c = 0; c < channels; ++c) {
                        unsigned raw;
                        if (plain) {
                            if (!s.number(maxval, raw)) return damaged(why, "bad PNM sample");
                        } else if (maxval > 255) {
                            raw = okGetBE16(bin + (i * channels + c) * 2);
                        } else {
                            raw = bin[i * channels + c];
                        }
                        if (raw > maxval) return damaged(why, "PNM sample above the maximum value");
                        v[c] = scaled(raw, maxval);
                    }
                    if (channels == 1) v[1] = v[2] = v[0];
                }
                uint8_t *d = px + i * 4;
                d[0] = uint8_t(v[0]);
                d[1] = uint8_t(v[1]);
                d[2] = uint8_t(v[2]);
            }
        }
        out = std::move(p);
    } catch (const std::bad_alloc &) {
        why = "out of memory";
        return BKL_ERR_MEMORY;
    }
    return 0;
}

}  // namespace bkl

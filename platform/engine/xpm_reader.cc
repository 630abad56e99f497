// XPM pictures, read with libXpm into the engine's raster form.  Colours
// are taken from the colour ("c") key, else the grey or mono keys; "None"
// is transparent (the background shows).  Hex colours are read here;
// colour names go through the display's colour database when a display
// is given, else through a few common names.
#include <X11/Xlib.h>
#include <X11/xpm.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/engine/bkl.h"
#include "platform/engine/graphic_picture.h"

namespace bkl {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "#rgb", "#rrggbb", "#rrrgggbbb" or "#rrrrggggbbbb".
bool parseHex(const char *s, Rgb &out) {
    size_t n = std::strlen(s + 1);
    if (n == 0 || n % 3 != 0 || n > 12) return false;
    size_t per = n / 3;
    unsigned v[3];
    for (int c = 0; c < 3; ++c) {
        unsigned acc = 0;
        for (size_t i = 0; i < per; ++i) {
            int d = hexDigit(s[1 + c * per + i]);
            if (d < 0) return false;
            acc = acc * 16 + unsigned(d);
        }
        unsigned max = (1u << (4 * per)) - 1;
        v[c] = (acc * 255u + max / 2) / max;
    }
    out = Rgb{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
    return true;
}

bool parseName(const char *s, Display *display, Rgb &out) {
    if (display) {
        XColor xc;
        if (XParseColor(display, DefaultColormap(display, DefaultScreen(display)), s, &xc)) {
            out = Rgb{uint8_t(xc.red >> 8), uint8_t(xc.green >> 8), uint8_t(xc.blue >> 8)};
            return true;
        }
        return false;
    }
    static const struct {
        const char *name;
        Rgb rgb;
    } names[] = {
        {"black", {0, 0, 0}},       {"white", {255, 255, 255}}, {"red", {255, 0, 0}},
        {"green", {0, 255, 0}},     {"blue", {0, 0, 255}},      {"yellow", {255, 255, 0}},
        {"cyan", {0, 255, 255}},    {"magenta", {255, 0, 255}}, {"gray", {190, 190, 190}},
        {"grey", {190, 190, 190}},
    };
    for (const auto &n : names)
        if (strcasecmp(n.name, s) == 0) {
            out = n.rgb;
            return true;
        }
    return false;
}

// The values line ("width height colours chars-per-pixel"): the first
// quoted string of an XPM 3 file, the line after "! XPM2" of an XPM 2
// file, looked for in the first MiB.  Checked before the bytes are handed
// to libXpm, so that a hostile header cannot make it allocate without
// bound.
bool headerWithinBounds(const unsigned char *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), std::min(size, size_t(1) << 20));
    size_t at;
    size_t two = text.find("! XPM2");
    if (two != std::string::npos && text.find('"') == std::string::npos) {
        at = text.find('\n', two);
        if (at == std::string::npos) return false;
        ++at;
    } else {
        at = text.find('"');
        if (at == std::string::npos) return false;
        ++at;
    }
    unsigned long v[4];
    const char *p = text.c_str() + at;
    for (unsigned long &x : v) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p < '0' || *p > '9') return false;
        char *end;
        errno = 0;
        x = std::strtoul(p, &end, 10);
        if (errno != 0) return false;
        p = end;
    }
    return v[0] >= 1 && v[1] >= 1 && v[0] <= unsigned(kMaxPictureSide) &&
           v[1] <= unsigned(kMaxPictureSide) && v[0] * v[1] <= kMaxPicturePixels && v[2] >= 1 &&
           v[2] <= (1ul << 20) && v[3] >= 1 && v[3] <= 8;
}

}  // namespace

int readXpmPicture(const unsigned char *data, size_t size, Picture &out, std::string &why,
                   void *displayHandle) {
    Display *display = static_cast<Display *>(displayHandle);
    if (size > kMaxPictureFileBytes) {
        why = "XPM picture file too large";
        return BKL_ERR_DAMAGED;
    }
    if (!headerWithinBounds(data, size)) {
        why = "XPM picture header missing or out of range";
        return BKL_ERR_DAMAGED;
    }
    XpmImage image;
    std::memset(&image, 0, sizeof image);
    int rc;
    try {
        // libXpm reads a NUL-terminated buffer.
        std::string text(reinterpret_cast<const char *>(data), size);
        rc = XpmCreateXpmImageFromBuffer(&text[0], &image, nullptr);
    } catch (const std::bad_alloc &) {
        why = "out of memory";
        return BKL_ERR_MEMORY;
    }
    if (rc != XpmSuccess) {
        why = "damaged XPM picture";
        return BKL_ERR_DAMAGED;
    }
    struct Guard {
        XpmImage *img;
        ~Guard() { XpmFreeXpmImage(img); }
    } guard{&image};
    if (image.width == 0 || image.height == 0 || image.width > unsigned(kMaxPictureSide) ||
        image.height > unsigned(kMaxPictureSide) ||
        size_t(image.width) * image.height > kMaxPicturePixels || image.ncolors == 0 ||
        !image.data || !image.colorTable) {
        why = "XPM picture size out of range";
        return BKL_ERR_DAMAGED;
    }
    try {
        std::vector<uint8_t> table(size_t(image.ncolors) * 4, 0);
        for (unsigned i = 0; i < image.ncolors; ++i) {
            const XpmColor &c = image.colorTable[i];
            const char *colour = c.c_color ? c.c_color
                               : c.g_color ? c.g_color
                               : c.g4_color ? c.g4_color
                                            : c.m_color;
            Rgb rgb;
            uint8_t alpha = 255;
            if (!colour || strcasecmp(colour, "none") == 0) {
                alpha = 0;
            } else if (!(colour[0] == '#' ? parseHex(colour, rgb) : parseName(colour, display, rgb))) {
                rgb = Rgb{0, 0, 0};  // an unknown colour name shows black
            }
            uint8_t *d = &table[size_t(i) * 4];
            d[0] = rgb.r;
            d[1] = rgb.g;
            d[2] = rgb.b;
            d[3] = alpha;
        }
        Picture p;
        p.kind = Picture::Raster;
        p.width = int(image.width);
        p.height = int(image.height);
        const size_t n = size_t(image.width) * image.height;
        p.pixels.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            unsigned idx = image.data[i];
            if (idx >= image.ncolors) {
                why = "XPM pixel with an unknown colour";
                return BKL_ERR_DAMAGED;
            }
            std::memcpy(&p.pixels[i * 4], &table[size_t(idx) * 4], 4);
        }
        out = std::move(p);
    } catch (const std::bad_alloc &) {
        why = "out of memory";
        return BKL_ERR_MEMORY;
    }
    return 0;
}

}  // namespace bkl

// Reading picture files of any known kind, and drawing pictures in
// PostScript.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/engine/bkl.h"
#include "platform/engine/graphic_picture.h"

namespace bkl {

namespace {

// Reads the whole file into data. On failure it returns false with both why and code set, and each
// path out after a successful open closes fd by hand.
bool readWhole(const char *path, std::vector<unsigned char> &data, std::string &why, int &code) {
    // Without O_NONBLOCK a FIFO would block the open until a writer came.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open picture file: ") + std::strerror(errno);
        code = BKL_ERR_NOT_FOUND;
        return false;
    }
    struct stat st;
    // Checked on the open descriptor rather than the path, so the file tested is the very one read
    // below. Directories, FIFOs and devices stop here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = "picture file is not a regular file";
        code = BKL_ERR_NOT_FOUND;
        return false;
    }
    // The limit is tested before the buffer is sized, so an oversized file costs no memory.
    if (size_t(st.st_size) > kMaxPictureFileBytes) {
        close(fd);
        why = "picture file too large";
        code = BKL_ERR_DAMAGED;
        return false;
    }
    try {
        data.resize(size_t(st.st_size));
    } catch (const std::bad_alloc &) {
        close(fd);
        why = "out of memory";
        code = BKL_ERR_MEMORY;
        return false;
    }
    // read may return fewer bytes than asked for, so the loop carries on from got and retries
    // after a signal. A file that grows meanwhile is read only up to the size seen by fstat.
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    data.resize(got);  // a file that shrank meanwhile is read as it is now
    return true;
}

bool looksLikeXpm(const std::vector<unsigned char> &d) {
    size_t i = 0;
    while (i < d.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r')) ++i;
    static const char c[] = "/* XPM */";
    static const char two[] = "! XPM2";
    // i never passes d.size(), so the subtraction cannot wrap, and the length test keeps memcmp
    // inside the data.
    auto at = [&](const char *s, size_t n) {
        return d.size() - i >= n && std::memcmp(d.data() + i, s, n) == 0;
    };
    return at(c, sizeof c - 1) || at(two, sizeof two - 1);
}

// PostScript text: a string literal with ( ) \ and unprintable bytes escaped.
std::string psString(const std::string &s) {
    std::string out = "(";
    // The unsigned type matters: as a negative char, a Latin-1 byte would be widened with its sign
    // and print too many octal digits. Byte 0xE9 becomes \351.
    for (unsigned char c : s) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 32 || c > 126) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + ")";
}

void psColour(std::FILE *f, Rgb c) {
    std::fprintf(f, "%.4g %.4g %.4g setrgbcolor\n", c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// Sets colour and line width for each shape, so nothing carries over from the one before. The
// points are indexed unchecked: line, rectangle and ellipse need two, polygon and text at least
// one.
void psShape(std::FILE *f, const Shape &s) {
    psColour(f, s.colour);
    std::fprintf(f, "%u setlinewidth\n", unsigned(s.lineWidth));
    const char *paint = s.filled ? "fill" : "stroke";
    switch (s.kind) {
    case Shape::Line:
        std::fprintf(f, "newpath %d %d moveto %d %d lineto stroke\n", s.points[0].x, s.points[0].y,
                     s.points[1].x, s.points[1].y);
        break;
    case Shape::Rect:
        std::fprintf(f, "newpath %d %d moveto %d 0 rlineto 0 %d rlineto %d 0 rlineto closepath %s\n",
                     s.points[0].x, s.points[0].y, s.points[1].x, s.points[1].y, -s.points[1].x,
                     paint);
        break;
    case Shape::Ellipse:
        // A zero side would make the scaling matrix singular, so such an ellipse draws nothing.
        if (s.points[1].x == 0 || s.points[1].y == 0) break;
        // The matrix saved on the operand stack is put back before painting, so the outline keeps
        // an even width although the circle was stretched. Corner (10, 20) with size (40, 20)
        // gives centre (30, 30) and radii 20 and 10.
        std::fprintf(f,
                     "newpath matrix currentmatrix %g %g translate %g %g scale 0 0 1 0 360 arc "
                     "closepath setmatrix %s\n",
                     s.points[0].x + s.points[1].x / 2.0, s.points[0].y + s.points[1].y / 2.0,
                     s.points[1].x / 2.0, s.points[1].y / 2.0, paint);
        break;
    case Shape::Polygon:
        std::fprintf(f, "newpath %d %d moveto\n", s.points[0].x, s.points[0].y);
        for (size_t i = 1; i < s.points.size(); ++i)
            std::fprintf(f, "%d %d lineto\n", s.points[i].x, s.points[i].y);
        std::fprintf(f, "closepath %s\n", paint);
        break;
    case Shape::Text:
        // The picture's y axis points down: texts are drawn upright again.
        std::fprintf(f,
                     "gsave %d %d translate 1 -1 scale 0 0 moveto /Helvetica findfont %u "
                     "scalefont setfont %s show grestore\n",
                     s.points[0].x, s.points[0].y, unsigned(s.textSize), psString(s.text).c_str());
        break;
    }
}

// The pixels follow the colorimage operator as hex text, which the interpreter reads from the
// program itself, one row string of width * 3 bytes at a time. The digits must therefore match the
// declared size exactly.
void psRaster(std::FILE *f, const Picture &p) {
    std::fprintf(f, "1 dict begin /row %d string def\n", p.width * 3);
    std::fprintf(f, "gsave %d %d scale\n", p.width, p.height);
    std::fprintf(f, "%d %d 8 [%d 0 0 %d 0 0] {currentfile row readhexstring pop} false 3 colorimage\n",
                 p.width, p.height, p.width, p.height);
    static const char hex[] = "0123456789abcdef";
    std::string line;
    for (int y = 0; y < p.height; ++y) {
        line.clear();
        for (int x = 0; x < p.width; ++x) {
            const uint8_t *d = &p.pixels[(size_t(y) * p.width + x) * 4];
            // Adding 127 rounds to nearest: colour 0 with alpha 128 gives 32512 / 255 = 127. The
            // result never exceeds 255, so two hex digits suffice.
            for (int c = 0; c < 3; ++c) {
                // Transparent parts show white paper.
                unsigned v = (d[c] * d[3] + 255u * (255u - d[3]) + 127u) / 255u;
                line += hex[v >> 4];
                line += hex[v & 15];
            }
            // Each pixel adds six digits, so lines break after 12 pixels; readhexstring skips the
            // newlines.
            if (line.size() >= 72) {
                line += '\n';
                std::fputs(line.c_str(), f);
                line.clear();
            }
        }
        line += '\n';
        std::fputs(line.c_str(), f);
    }
    std::fputs("grestore end\n", f);
}

}  // namespace

// The kind is judged by content, never by file name. Each size test comes before the bytes are
// indexed, so an empty file ends up as an unknown kind.
int loadPicture(const char *path, Picture &out, std::string &why, void *display) {
    if (!path || !*path) {
        why = "no picture file named";
        return BKL_ERR_NOT_FOUND;
    }
    std::vector<unsigned char> data;
    int code = 0;
    if (!readWhole(path, data, why, code)) return code;
    if (data.size() >= 2 && data[0] == 0x00 && data[1] == 0x3A)
        return readVectorPicture(data.data(), data.size(), out, why);
    if (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6')
        return readPnmPicture(data.data(), data.size(), out, why);
    if (looksLikeXpm(data)) return readXpmPicture(data.data(), data.size(), out, why, display);
    why = "picture file of no known kind";
    return BKL_ERR_DAMAGED;
}

int writePicturePostScript(std::FILE *out, const Picture &p, double x, double y, double w,
                           double h) {
    // Written as !(w > 0) so that a NaN size is refused too.
    if (!out || p.kind == Picture::Empty || p.width <= 0 || p.height <= 0 || !(w > 0) || !(h > 0))
        return -1;
    // The smaller ratio makes both sides fit: a 200 by 100 picture in a 100 by 100 box gets s =
    // 0.5, is drawn 100 by 50, and sits 25 units above the box's bottom.
    const double s = std::min(w / p.width, h / p.height);
    const double ox = x + (w - p.width * s) / 2, oy = y + (h - p.height * s) / 2;
    // The origin moves to the picture's top left corner and the negative scale turns y downwards,
    // so shapes and rows can use picture coordinates unchanged.
    std::fprintf(out, "gsave\n%g %g translate %g %g scale\n", ox, oy + p.height * s, s, -s);
    std::fprintf(out, "newpath 0 0 moveto %d 0 rlineto 0 %d rlineto %d 0 rlineto closepath clip\n",
                 p.width, p.height, -p.width);
    if (p.kind == Picture::Vector) {
        psColour(out, p.background);
        std::fprintf(out, "newpath 0 0 moveto %d 0 rlineto 0 %d rlineto %d 0 rlineto closepath fill\n",
                     p.width, p.height, -p.width);
        std::fputs("1 setlinecap 1 setlinejoin\n", out);
        for (const Shape &sh : p.shapes) psShape(out, sh);
    } else {
        psRaster(out, p);
    }
    std::fputs("grestore\n", out);
    // The stream's error flag is sticky, so one test here covers the writes above.
    return std::ferror(out) ? -1 : 0;
}

}  // namespace bkl

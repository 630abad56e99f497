// Print contexts: PostScript (DSC 3.0) of laid-out elements, one document
// per context.  The layout is the screen's layout code with a measurer that
// knows the printer fonts; device units are tenths of a point.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/engine/engine_internal.h"
#include "platform/engine/graphic_picture.h"
#include "platform/engine/layout.h"
#include "platform/engine/ps_metrics.h"
#include "platform/engine/style_sheet.h"

// Turns book elements and single pictures into the pages of one PostScript stream. Creating a
// context loads the style sheet and picks the paper; each print call then prepares its content,
// has begin() write the header if none is out yet, and appends pages, and destroying the context
// writes the trailer. Elements are laid out with y growing downwards, and writePages() cuts that
// layout into pages and flips it to PostScript's upward axis. The output FILE stays the caller's:
// it is flushed here but not closed.
struct _BklPrint {
    static constexpr uint32_t kMagic = 0x424b4c50;  // "BKLP"
    uint32_t magic = kMagic;
    _BklBook *book = nullptr;
    FILE *out = nullptr;
    bkl::StyleSheet sheet;
    bool a4 = false;
    bool graphics = false;
    // Set once the header is out; the trailer is written only then, so a context that printed
    // nothing leaves its output empty.
    bool begun = false;
    // Counts on across print calls, so page numbers run through the whole document and the trailer
    // can give the total.
    int pages = 0;
};

namespace bkl {

namespace {

constexpr double kUnitsPerPoint = 10;  // device units are 1/10 point
// 720 units to the inch, so one layout pixel is one device unit.
constexpr double kDpi = 72 * kUnitsPerPoint;
// On Letter paper this leaves (612 - 108) * 10 = 5040 units of width and (792 - 108) * 10 = 6840
// of height.
constexpr int kMarginPt = 54;

// Widths from the printer fonts' metrics.
class PsMeasurer : public Measurer {
public:
    // Adds up widths in thousandths of the font size and rounds once for the whole string, so
    // errors do not pile up per character. Ten Courier characters at 120 units give (6000 * 120 +
    // 500) / 1000 = 720. The replacements for control codes and characters above 255 match those
    // of psString(), so the text measured is the text printed.
    int width(const FontKey &f, const std::u16string &text) override {
        long sum = 0;
        const PsFontMetrics *m = metrics(f);
        for (char16_t c : text) {
            unsigned code = c < 256 ? c : '?';
            if (code < 32) code = ' ';
            if (!m) {
                // A font without a metrics table is the fixed-pitch one, where each character is
                // 600 wide.
                sum += 600;
                continue;
            }
            // The table starts at the space character, hence the offset of 32; a zero entry is
            // measured as a question mark.
            int w = m->widths[code - 32];
            sum += w ? w : m->widths['?' - 32];
        }
        return static_cast<int>((sum * f.px + 500) / 1000);
    }
    int ascent(const FontKey &f) override { return f.px * 4 / 5; }
    // Taken as the remainder so that ascent and descent add up to the font size whatever the
    // rounding: 14 splits into 11 and 3.
    int descent(const FontKey &f) override { return f.px - f.px * 4 / 5; }

    // Returns null for the Mono family, which callers have to test for. The index relies on the
    // order of kPsFonts: sans faces at 0 to 3, serif at 4 to 7, with bold adding 1 and italic 2,
    // so serif bold italic is 7.
    static const PsFontMetrics *metrics(const FontKey &f) {
        if (f.family == Family::Mono) return nullptr;
        int i = (f.family == Family::Serif ? 4 : 0) + (f.bold ? 1 : 0) + (f.italic ? 2 : 0);
        return &kPsFonts[i];
    }
};

std::string fontName(const FontKey &f) {
    if (f.family == Family::Mono) {
        static const char *const courier[] = {"Courier", "Courier-Bold", "Courier-Oblique",
                                              "Courier-BoldOblique"};
        return courier[(f.bold ? 1 : 0) + (f.italic ? 2 : 0)];
    }
    // Mono has returned above, so the metrics pointer is not null here.
    return PsMeasurer::metrics(f)->name;
}

// A PostScript string of Latin-1 text.
std::string psString(const std::u16string &t) {
    std::string s = "(";
    for (char16_t c : t) {
        unsigned code = c < 256 ? c : '?';
        // Unescaped, these characters would end or nest the string or start an escape.
        if (code == '(' || code == ')' || code == '\\') {
            s += '\\';
            s += static_cast<char>(code);
        } else if (code < 32 || code > 126) {
            char buf[8];
            // Three octal digits are needed so that a digit following in the text is not read as
            // part of the escape. Code 233 becomes \351, and a control code becomes \040, a space.
            std::snprintf(buf, sizeof buf, "\\%03o", code < 32 ? 32u : code);
            s += buf;
        } else {
            s += static_cast<char>(code);
        }
    }
    s += ')';
    return s;
}

void pageSize(const _BklPrint *pc, int *w, int *h) {
    if (pc->a4) {
        *w = 595;
        *h = 842;
    } else {
        *w = 612;
        *h = 792;
    }
}

// Writes the document header and setup at the first call and returns at once later. It has to run
// before any page is written, because the pages use the operators and fonts defined here.
void begin(_BklPrint *pc) {
    if (pc->begun) return;
    pc->begun = true;
    int w, h;
    pageSize(pc, &w, &h);
    FILE *f = pc->out;
    std::fprintf(f, "%%!PS-Adobe-3.0\n%%%%Creator: kestrin\n%%%%Title: %s\n",
                 pc->book->name.c_str());
    // The page count is unknown until the context is destroyed, so it is deferred to the trailer.
    std::fprintf(f, "%%%%BoundingBox: 0 0 %d %d\n%%%%Pages: (atend)\n", w, h);
    std::fprintf(f, "%%%%DocumentMedia: %s %d %d 0 () ()\n", pc->a4 ? "A4" : "Letter", w, h);
    std::fprintf(f, "%%%%DocumentNeededResources: font Helvetica Helvetica-Bold Helvetica-Oblique\n"
                    "%%%%+ font Helvetica-BoldOblique Times-Roman Times-Bold Times-Italic\n"
                    "%%%%+ font Times-BoldItalic Courier Courier-Bold Courier-Oblique\n"
                    "%%%%+ font Courier-BoldOblique\n");
    // kenc is a copy of the Latin-1 encoding with three codes changed, since the standard vector
    // has a curly quote, a minus sign and an opening quote there. kfont copies a font without its
    // FID entry, which must not be carried into a new font, and registers it with kenc. SF expects
    // the size below the font name on the stack.
    std::fprintf(f, "%%%%EndComments\n%%%%BeginProlog\n"
                    "/kenc ISOLatin1Encoding dup length array copy def\n"
                    "kenc 39 /quotesingle put kenc 45 /hyphen put kenc 96 /grave put\n"
                    "/kfont { findfont dup length dict begin\n"
                    "  { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
                    "  /Encoding kenc def currentdict end definefont pop } bind def\n"
                    "/SF { findfont exch scalefont setfont } bind def\n"
                    "/T { moveto show } bind def\n"
                    "/R { rectfill } bind def\n"
                    "/C { setrgbcolor } bind def\n"
                    "%%%%EndProlog\n%%%%BeginSetup\n");
    static const char *const fonts[] = {
        "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
        "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"};
    // writePages() selects fonts by the K- names, so each name that fontName() can return has to
    // be in this list.
    for (const char *name : fonts) std::fprintf(f, "/K-%s /%s kfont\n", name, name);
    // The paper the layout was made for, asked of the printer itself: a
    // spooler's own page size (its queue's default) comes before this.
    std::fprintf(f, "[{\n%%%%BeginFeature: *PageSize %s\n<</PageSize[%d %d]>>setpagedevice\n"
                    "%%%%EndFeature\n} stopped cleartomark\n",
                 pc->a4 ? "A4" : "Letter", w, h);
    std::fprintf(f, "%%%%EndSetup\n");
}

bool validPrint(const _BklPrint *pc) { return pc && pc->magic == _BklPrint::kMagic; }

// In-line figures when graphics are printed: the picture file that the
// element's "filename" (or "parm1") names in the book's "figures"
// directory, scaled to the offered width at most.
class PrintFigures : public ObjectHost {
public:
    PrintFigures(const _BklBook *book, int pageHeight) : book_(book), pageHeight_(pageHeight) {}
    struct Placed {
        Picture picture;
        Rect r;
    };
    // Filled by placeObject() during layout and drawn by writePages() afterwards, with rectangles
    // in layout units.
    std::vector<Placed> placed;

    // Returns the height the figure takes in layout units, or 0 when there is no usable picture,
    // in which case nothing is added to placed.
    int placeObject(uint32_t eid, int x, int y, int width) override {
        const Book &b = *book_->model;
        std::u16string file;
        // An attribute that is missing or empty falls through to the next name, so "parm1" counts
        // only without a usable "filename".
        for (const char *name : {"filename", "parm1"}) {
            int32_t an = b.findAttrName(name);
            if (an >= 0 && b.attrValue(eid, static_cast<uint32_t>(an), &file) && !file.empty()) break;
            file.clear();
        }
        std::string f = toNativeName(file);
        // Only a plain file name passes, so the path built below names an entry directly in the
        // figures directory.
        if (f.empty() || f.find('/') != std::string::npos || f == "." || f == "..") return 0;
        std::string path = book_->dbase + "/books/" + book_->name + "/figures/" + f;
        Placed p;
        std::string why;
        // Refusing empty sizes here also keeps the divisions for the scale from dividing by zero.
        if (loadPicture(path.c_str(), p.picture, why) != 0 || p.picture.width <= 0 ||
            p.picture.height <= 0)
            return 0;
        // A picture pixel prints as a point.
        double scale = std::min({kUnitsPerPoint, static_cast<double>(width) / p.picture.width,
                                 static_cast<double>(pageHeight_) / p.picture.height});
        // The scale is capped at 10, so small pictures are not enlarged: 200 x 100 pixels take
        // 2000 x 1000 units. One 1008 pixels wide in a width of 5040 gets a scale of 5, if its
        // height allows that.
        p.r = Rect{x, y, static_cast<int>(p.picture.width * scale), static_cast<int>(p.picture.height * scale)};
        placed.push_back(std::move(p));
        // p has been moved from, so the height is read from the stored entry.
        return placed.back().r.h;
    }

private:
    static std::string toNativeName(const std::u16string &u) {
        std::string s;
        for (char16_t c : u) s += c < 128 ? static_cast<char>(c) : '?';
        return s;
    }
    const _BklBook *book_;
    int pageHeight_;
};


// Writes a colour only when it differs from the last one on this page. The caller starts current
// at 0xffffffff, which lies outside the 24-bit colours, so that the first colour is written.
void colour(FILE *f, uint32_t rgb, uint32_t *current) {
    if (*current == rgb) return;
    *current = rgb;
    std::fprintf(f, "%.3f %.3f %.3f C\n", ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                 (rgb & 0xff) / 255.0);
}

// Writes the layout as pages; page breaks fall between bands.
void writePages(_BklPrint *pc, const Layout &lay, const PrintFigures &figures, int contentH,
                int marginU, int pageTopU) {
    // Each entry is the layout position where a page begins.
    std::vector<int> starts{0};
    std::vector<Band> bands = lay.bands;
    std::sort(bands.begin(), bands.end(), [](const Band &a, const Band &b) { return a.top < b.top; });
    // A band that would end below the page opens a new one at its own top. With 6840 units to a
    // page, a band from 6000 to 7000 on the first page starts the second at 6000. The test on
    // b.top stops a band taller than a page from adding the same start again, which would give an
    // empty page.
    for (const Band &b : bands)
        if (b.bottom - starts.back() > contentH && b.top > starts.back()) starts.push_back(b.top);
    FILE *f = pc->out;
    // Fills and figures by their tops; a fill taller than a page is carried
    // on to the pages it reaches.  Each page takes its runs by range.
    std::vector<size_t> fillsByTop(lay.fills.size()), figsByTop(figures.placed.size());
    for (size_t i = 0; i < fillsByTop.size(); ++i) fillsByTop[i] = i;
    for (size_t i = 0; i < figsByTop.size(); ++i) figsByTop[i] = i;
    std::stable_sort(fillsByTop.begin(), fillsByTop.end(),
                     [&lay](size_t a, size_t b) { return lay.fills[a].r.y < lay.fills[b].r.y; });
    std::stable_sort(figsByTop.begin(), figsByTop.end(), [&figures](size_t a, size_t b) {
        return figures.placed[a].r.y < figures.placed[b].r.y;
    });
    // These positions only move forward through the sorted lists, as the pages are visited from
    // top to bottom.
    size_t nextFill = 0, nextFig = 0, nextRun = 0;
    std::vector<size_t> carried, onPage;
    for (size_t p = 0; p < starts.size(); ++p) {
        int s = starts[p];
        // The last page reaches to the end of the layout but at least one unit past its start, so
        // an empty layout still gives one page.
        int e = p + 1 < starts.size() ? starts[p + 1] : std::max(lay.height, s + 1);
        ++pc->pages;
        // The scale turns the device units into points. The save is undone by the restore at the
        // end of the page, which keeps the scale and clip from building up.
        std::fprintf(f, "%%%%Page: %d %d\n%%%%BeginPageSetup\nsave 0.1 0.1 scale\n%%%%EndPageSetup\n",
                     pc->pages, pc->pages);
        // Clip to the page's stretch of the layout.
        std::fprintf(f, "newpath %d %d moveto %d 0 rlineto 0 %d rlineto %d 0 rlineto closepath clip\n",
                     marginU - 20, pageTopU - (e - s) - 20, lay.width + 40, e - s + 40, -(lay.width + 40));
        // Colour and font are forgotten for each page because restore undoes them in the printer
        // too.
        uint32_t cur = 0xffffffff;
        FontKey curFont;
        bool haveFont = false;
        // Maps the page's first layout line to the top margin. On Letter paper, where pageTopU is
        // 7380, y 6500 on a page starting at 6000 becomes 6880.
        auto Y = [&](int y) { return pageTopU - (y - s); };
        // Fills carried over come before the new ones, so fills are still painted in order of
        // their tops.
        onPage.clear();
        for (size_t i : carried)
            if (lay.fills[i].r.y + lay.fills[i].r.h > s) onPage.push_back(i);
        for (; nextFill < fillsByTop.size() && lay.fills[fillsByTop[nextFill]].r.y < e; ++nextFill)
            if (lay.fills[fillsByTop[nextFill]].r.y + lay.fills[fillsByTop[nextFill]].r.h > s)
                onPage.push_back(fillsByTop[nextFill]);
        carried.clear();
        for (size_t i : onPage) {
            const Fill &fl = lay.fills[i];
            // The part below this page is drawn again on the next one, where the clip shows the
            // rest.
            if (fl.r.y + fl.r.h > e) carried.push_back(i);
            colour(f, fl.color, &cur);
            // rectfill takes the lower left corner, so the bottom edge of the fill is converted.
            std::fprintf(f, "%d %d %d %d R\n", marginU + fl.r.x, Y(fl.r.y + fl.r.h), fl.r.w, fl.r.h);
        }
        onPage.clear();
        // A run belongs to the page that holds its top, so it is printed once even if it reaches
        // past the end.
        for (; nextRun < lay.runsByTop.size() && lay.runs[lay.runsByTop[nextRun]].top < e; ++nextRun)
            if (lay.runs[lay.runsByTop[nextRun]].top >= s) onPage.push_back(lay.runsByTop[nextRun]);
        std::sort(onPage.begin(), onPage.end());  // reading order
        for (size_t i : onPage) {
            const Run &r = lay.runs[i];
            colour(f, r.color, &cur);
            if (!haveFont || !(curFont == r.font)) {
                std::fprintf(f, "%d /K-%s SF\n", r.font.px, fontName(r.font).c_str());
                curFont = r.font;
                haveFont = true;
            }
            std::fprintf(f, "%s %d %d T\n", psString(r.text).c_str(), marginU + r.x, Y(r.baseline));
            if (r.underline != Underline::Off) {
                // At least half a point thick, so small type keeps a visible line. At 120 units
                // the bar is 8 thick and lies 8 to 16 units below the baseline.
                int th = std::max(5, r.font.px / 15);
                std::fprintf(f, "%d %d %d %d R\n", marginU + r.x, Y(r.baseline + 2 * th), r.width, th);
            }
        }
        // Unlike fills, figures are not carried on: each is drawn on the page of its top, and
        // placeObject() has limited its height to one page.
        for (; nextFig < figsByTop.size() && figures.placed[figsByTop[nextFig]].r.y < e; ++nextFig) {
            const auto &fig = figures.placed[figsByTop[nextFig]];
            if (fig.r.y < s) continue;
            writePicturePostScript(f, fig.picture, marginU + fig.r.x, Y(fig.r.y + fig.r.h), fig.r.w,
                                   fig.r.h);
        }
        std::fprintf(f, "restore showpage\n");
    }
}

}  // namespace

}  // namespace bkl

extern "C" {

// Returns a context to be released with BKLdestroyPrintContext(), or null with the error set.
// Nothing is written to out yet. The book and the stream are kept as plain pointers, so both have
// to outlive the context.
_BklPrint *BKLnewPrintContext(_BklBook *book, const char *styleSheet, FILE *out) {
    if (!bkl::validBook(book) || !out) {
        bkl::setError(bkl::validBook(book) ? book->ctx : nullptr, BKL_ERR_GENERAL, "no book or no output");
        return nullptr;
    }
    _BklContext *ctx = book->ctx;
    bkl::clearError(ctx);
    try {
        auto pc = std::make_unique<_BklPrint>();
        if (!bkl::StyleSheet::load(ctx->dataDir, styleSheet ? styleSheet : "", &pc->sheet)) {
            bkl::setError(ctx, BKL_ERR_NO_STYLE,
                          std::string("no style sheet \"") + (styleSheet ? styleSheet : "") + "\"");
            return nullptr;
        }
        pc->book = book;
        pc->out = out;
        // Anything but an explicitly set A4 prints on Letter.
        pc->a4 = ctx->paperSet && ctx->paper == "A4";
        return pc.release();
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

int BKLprintControl(_BklPrint *pc, int graphics) {
    if (!bkl::validPrint(pc)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no print context");
        return -1;
    }
    _BklContext *ctx = pc->book->ctx;
    bkl::clearError(ctx);
    // Test hook (bkl.h): the engine refuses to go on.
    const char *refuse = secure_getenv("KESTRIN_ENGINE_REFUSE");
    // secure_getenv() gives null in a program running with raised privileges, so the variable has
    // no effect there.
    if (refuse != nullptr && std::strcmp(refuse, "BKLprintControl") == 0) {
        bkl::setError(ctx, BKL_ERR_GENERAL, "printing refused");
        return -1;
    }
    pc->graphics = graphics != 0;
    return 0;
}

// Prints one element and what is laid out with it, starting on a new page. Returns 0, or -1 with
// the error set.
int BKLprintElement(_BklPrint *pc, unsigned long eid, int graphics) {
    if (!bkl::validPrint(pc)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no print context");
        return -1;
    }
    _BklContext *ctx = pc->book->ctx;
    bkl::clearError(ctx);
    const bkl::Book &model = *pc->book->model;
    if (!model.valid(eid) || !model.isElement(static_cast<uint32_t>(eid))) {
        bkl::setError(ctx, BKL_ERR_GENERAL, "no element " + std::to_string(eid));
        return -1;
    }
    pc->graphics = graphics != 0;
    try {
        int w, h;
        bkl::pageSize(pc, &w, &h);
        int marginU = static_cast<int>(bkl::kMarginPt * bkl::kUnitsPerPoint);
        bkl::LayoutParams params;
        params.width = static_cast<int>((w - 2 * bkl::kMarginPt) * bkl::kUnitsPerPoint);
        params.dpi = bkl::kDpi;
        params.margins = false;
        params.figuresInline = bkl::figuresInline();
        bkl::PsMeasurer measurer;
        _BklBook *book = pc->book;
        int contentH = static_cast<int>((h - 2 * bkl::kMarginPt) * bkl::kUnitsPerPoint);
        // Stays empty when graphics are off, and writePages() then draws no figures.
        bkl::PrintFigures figures(book, contentH);
        bkl::Layout lay = bkl::layOut(model, static_cast<uint32_t>(eid), pc->sheet, params, measurer,
                                      pc->graphics ? &figures : nullptr,
                                      [book](uint32_t e) { return bkl::layoutText(book, e); });
        // The header waits until the layout is complete, so running out of memory during layout
        // leaves the output as it was.
        bkl::begin(pc);
        bkl::writePages(pc, lay, figures, contentH, marginU,
                        static_cast<int>((h - bkl::kMarginPt) * bkl::kUnitsPerPoint));
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return -1;
    }
    // The single prints are not checked; the stream's error flag keeps any earlier failure, and
    // the flush brings out those still in the buffer.
    if (std::fflush(pc->out) != 0 || std::ferror(pc->out)) {
        bkl::setError(ctx, BKL_ERR_WRITE, "the print output cannot be written");
        return -1;
    }
    return 0;
}

// Prints one picture file on a page of its own. This page is not scaled by 0.1, so the positions
// here are points, unlike those of writePages().
int BKLprintGraphic(_BklPrint *pc, const char *path) {
    if (!bkl::validPrint(pc) || !path || !*path) {
        bkl::setError(bkl::validPrint(pc) ? pc->book->ctx : nullptr, BKL_ERR_GENERAL, "no print context or path");
        return -1;
    }
    _BklContext *ctx = pc->book->ctx;
    bkl::clearError(ctx);
    try {
        bkl::Picture picture;
        std::string why;
        // Loading comes before the header and the page count, so a picture that cannot be read
        // adds no page.
        int rc = bkl::loadPicture(path, picture, why);
        if (rc != 0) {
            bkl::setError(ctx, rc, why);
            return -1;
        }
        int w, h;
        bkl::pageSize(pc, &w, &h);
        bkl::begin(pc);
        ++pc->pages;
        std::fprintf(pc->out, "%%%%Page: %d %d\n%%%%BeginPageSetup\nsave\n%%%%EndPageSetup\n", pc->pages,
                     pc->pages);
        // A picture pixel prints as a point, made smaller to fit the page.
        double bw = std::min<double>(picture.width, w - 2 * bkl::kMarginPt);
        double bh = std::min<double>(picture.height, h - 2 * bkl::kMarginPt);
        // The box hangs from the top margin: a picture 300 points high on Letter paper has its
        // lower edge at 792 - 54 - 300 = 438.
        if (bkl::writePicturePostScript(pc->out, picture, bkl::kMarginPt, h - bkl::kMarginPt - bh, bw, bh) !=
            0) {
            // The page is already counted and its save is open, so it is closed even on failure to
            // keep the document well formed.
            std::fprintf(pc->out, "restore showpage\n");
            bkl::setError(ctx, BKL_ERR_GENERAL, "the graphic cannot be printed");
            return -1;
        }
        std::fprintf(pc->out, "restore showpage\n");
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return -1;
    }
    if (std::fflush(pc->out) != 0 || std::ferror(pc->out)) {
        bkl::setError(ctx, BKL_ERR_WRITE, "the print output cannot be written");
        return -1;
    }
    return 0;
}

// Ends the document and frees the context; a null pointer is ignored. The page total here answers
// the "(atend)" of the header.
void BKLdestroyPrintContext(_BklPrint *pc) {
    if (!bkl::validPrint(pc)) return;
    if (pc->begun) {
        std::fprintf(pc->out, "%%%%Trailer\n%%%%Pages: %d\n%%%%EOF\n", pc->pages);
        std::fflush(pc->out);
    }
    pc->magic = 0;
    delete pc;
}

}  // extern "C"

// Metrics of the printer fonts used by print contexts.
#ifndef PLATFORM_ENGINE_PS_METRICS_H
#define PLATFORM_ENGINE_PS_METRICS_H

namespace bkl {

struct PsFontMetrics {
    const char *name;   // PostScript font name
    int ascent;         // 1/1000 em
    int descent;        // 1/1000 em, positive
    short widths[224];  // codes 32 to 255; 0: no glyph
};

// Helvetica, -Bold, -Oblique, -BoldOblique, then Times-Roman, -Bold,
// -Italic, -BoldItalic.
extern const PsFontMetrics kPsFonts[8];

}  // namespace bkl

#endif

/*
 * Turns the part of a book below a start element into placed text runs, boxes, rules and hot
 * spots. The engine walks the tree in document order: inline content gathers as pieces in a
 * paragraph, which is broken into lines whenever a block, table or object begins or a block ends.
 * One vertical position moves down as things are placed. Table cells first go through the same
 * walk in a measuring mode that yields widths and adds nothing to the result. Boxes of inline
 * elements and hot spots are filled in last, from the finished runs; the lookup functions read
 * that result.
 */
#include "platform/engine/layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "platform/engine/book_model.h"

namespace bkl {

// Needs no real font: each UTF-16 unit is three fifths of the pixel size wide, and at least 1. At
// 14 pixels that is 8, so "Valve" measures 40.
int FixedMeasurer::width(const FontKey &font, const std::u16string &text) {
    return static_cast<int>(text.size()) * std::max(1, font.px * 3 / 5);
}
int FixedMeasurer::ascent(const FontKey &font) { return font.px * 4 / 5; }
// Taken as the remainder, so that ascent and descent add up to the pixel size despite rounding: 14
// gives 11 and 3.
int FixedMeasurer::descent(const FontKey &font) { return font.px - font.px * 4 / 5; }

// A point is 1/72 inch. At zoom 1 and 96 dpi, 10 points are 13.33 and become 13.
int toUnits(double points, double zoom, double dpi) {
    return static_cast<int>(std::lround(points * zoom * dpi / 72.0));
}

// Gives null for ids outside the laid out subtree and for elements without a box. The pointer goes
// into geoms, so it holds only until that vector grows.
const Geometry *Layout::find(uint32_t eid) const {
    // The first test has to come first: the ids are unsigned, and the subtraction would wrap for
    // one below start.
    if (eid < start || eid - start >= geomIndex.size()) return nullptr;
    int i = geomIndex[eid - start];
    return i < 0 ? nullptr : &geoms[static_cast<size_t>(i)];
}

std::vector<size_t> Layout::runsMeeting(int y0, int y1) const {
    std::vector<size_t> out;
    // A run meets the band when its line starts before y1 and ends after
    // y0; no line starts more than the tallest line above y0 and meets it.
    const long from = static_cast<long>(y0) - tallestRun;
    // Needs runsByTop sorted by top, as run() leaves it. For a band from 100 to 150 and a tallest
    // run of 20 the search starts at top 80; a run there that is 20 high ends at 100 and is left
    // out, one at 81 is taken.
    auto it = std::lower_bound(runsByTop.begin(), runsByTop.end(), from,
                               [this](size_t i, long y) { return runs[i].top < y; });
    for (; it != runsByTop.end() && runs[*it].top < y1; ++it)
        if (runs[*it].top + runs[*it].height > y0) out.push_back(*it);
    // Back to the order of layout, which can differ from the order by top: the second line of one
    // table cell lies below the first line of the next cell but was placed before it.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns an index into hots, or -1 where there is none.
int Layout::hotAt(int x, int y) const {
    // Later (inner) hot spots win over the ones that hold them.
    for (size_t i = hots.size(); i-- > 0;)
        for (const Rect &r : hots[i].rects)
            if (r.contains(x, y)) return static_cast<int>(i);
    return -1;
}

namespace {

constexpr uint32_t kRuleColour = 0x808080;

// One piece of a paragraph: a word part in one style, or a blank where the
// line may break.
struct Piece {
    std::u16string text;
    FontKey font;
    uint32_t color = 0;
    Underline underline = Underline::Off;
    uint32_t eid = 0;
    // Index into the layout's hot spots, -1 for none.
    int hot = -1;
    // A line may break only at such a piece, so neighbouring pieces that are not blank form one
    // word even when their styles differ.
    bool blank = false;
    int width = 0;
};

// The run that draws a piece at x on a line.
Run runOf(const Piece &pc, int x, int baseline, int top, int height) {
    Run r;
    r.x = x;
    r.baseline = baseline;
    r.width = pc.width;
    r.top = top;
    r.height = height;
    r.font = pc.font;
    r.color = pc.color;
    r.underline = pc.underline;
    r.text = pc.text;
    r.eid = pc.eid;
    r.hot = pc.hot;
    return r;
}

// Serves one layout: layOut() makes a new one for each call, and the cell measures are not cleared
// between runs. It keeps references to the book, the style sheet, the measurer and the text
// source, which must outlive it.
class Engine {
public:
    Engine(const Book &book, const StyleSheet &sheet, const LayoutParams &p, Measurer &m,
           ObjectHost *objects, const TextSource &text)
        : book_(book), sheet_(sheet), p_(p), m_(m), objects_(objects), text_(text) {}

    Layout run(uint32_t start) {
        Layout out;
        out.start = start;
        // One slot per id, counted from start, with -1 for no box yet. This relies on the ids of a
        // subtree following one another.
        out.geomIndex.assign(book_.subtreeSize(start), -1);
        out_ = &out;
        // The zoom is fixed at 1 here, so the margins keep their size while the text grows.
        int margin = p_.margins ? toUnits(10, 1.0, p_.dpi) : 0;
        int top = p_.margins ? toUnits(8, 1.0, p_.dpi) : 0;
        // Keeps at least one pixel between the edges, even when the margins are wider than the
        // window.
        int left = margin, right = std::max(left + 1, p_.width - margin);
        y_ = top;
        maxRight_ = 0;
        Style rootStyle = sheet_.root();
        Style parent = rootStyle;
        // A part shown by itself still looks as it does within the book, because it starts from
        // the style its ancestors hand down.
        if (uint32_t up = book_.parent(start)) parent = inherited(up, rootStyle);
        node(start, parent, -1, left, right);
        // When start is text or an inline element no block has ended the paragraph, so what was
        // gathered is laid out here.
        flush(left, right);
        out.height = y_ + (p_.margins ? top : 0);
        // Wider than asked for when a long word or a wide table sticks out on the right.
        out.width = std::max(p_.width, maxRight_ + margin);
        finishInlineGeoms(out);
        out.runsByTop.resize(out.runs.size());
        for (size_t i = 0; i < out.runs.size(); ++i) {
            out.runsByTop[i] = i;
            out.tallestRun = std::max(out.tallestRun, out.runs[i].height);
        }
        // Stable, so runs with the same top keep their layout order.
        std::stable_sort(out.runsByTop.begin(), out.runsByTop.end(),
                         [&out](size_t a, size_t b) { return out.runs[a].top < out.runs[b].top; });
        return out;
    }

private:
    // The inherited style of an element, from the top of the book down.
    Style inherited(uint32_t e, const Style &root) {
        // Gathered on the way up but computed on the way down, since each style needs its
        // parent's.
        std::vector<uint32_t> chain;
        for (uint32_t a = e; a; a = book_.parent(a)) chain.push_back(a);
        Style s = root;
        for (size_t i = chain.size(); i-- > 0;)
            if (!book_.isText(chain[i]) && book_.isElement(chain[i]))
                s = sheet_.compute(book_, chain[i], s, p_.figuresInline);
        return s;
    }

    int units(double pt) const { return toUnits(pt, p_.zoom, p_.dpi); }

    FontKey fontOf(const Style &s) const {
        FontKey f;
        f.family = s.family;
        f.bold = s.bold;
        f.italic = s.italic;
        // A tiny size at a small zoom can round to 0; the font stays at least 1 pixel high.
        f.px = std::max(1, units(s.size));
        return f;
    }

    // Returns an index, not a pointer, because geoms may move in memory while the children add
    // theirs. The result is -1 while measuring and for elements outside the subtree, such as the
    // whole table around a part shown alone; callers check for that before filling in a height.
    int addGeom(uint32_t e, const Rect &r) {
        if (measuring_) return -1;
        if (e < out_->start || e - out_->start >= out_->geomIndex.size()) return -1;
        out_->geoms.push_back(Geometry{e, r});
        int i = static_cast<int>(out_->geoms.size()) - 1;
        out_->geomIndex[e - out_->start] = i;
        return i;
    }

    // Cuts text into words and blanks at space, tab and line ends; "a  b" gives "a", one space and
    // "b". Words are not joined across calls here, but since no blank lies between them flush()
    // still keeps them together.
    void addText(const std::u16string &t, const Style &s, uint32_t eid, int hot) {
        FontKey f = fontOf(s);
        size_t i = 0;
        while (i < t.size()) {
            bool blank = t[i] == u' ' || t[i] == u'\t' || t[i] == u'\n' || t[i] == u'\r';
            size_t j = i;
            while (j < t.size() &&
                   (t[j] == u' ' || t[j] == u'\t' || t[j] == u'\n' || t[j] == u'\r') == blank)
                ++j;
            Piece pc;
            pc.font = f;
            pc.color = s.color;
            pc.underline = s.underline;
            pc.eid = eid;
            pc.hot = hot;
            pc.blank = blank;
            if (blank) {
                // Runs of blanks become one; none at the start of a paragraph.
                if (para_.empty() || para_.back().blank) {
                    i = j;
                    continue;
                }
                pc.text = u" ";
            } else {
                pc.text = t.substr(i, j - i);
            }
            pc.width = m_.width(f, pc.text);
            para_.push_back(std::move(pc));
            i = j;
        }
    }

    // Text joins the current paragraph in its parent's style. An element computes its own style
    // and, unless it is inline, first flushes the text before it, so that this text ends up above.
    // The hot spot index is handed down to the content.
    void node(uint32_t e, const Style &parent, int hot, int left, int right) {
        if (book_.isText(e)) {
            addText(text_(e), parent, e, hot);
            return;
        }
        if (!book_.isElement(e)) return;
        Style s = sheet_.compute(book_, e, parent, p_.figuresInline);
        if (s.display == Flow::Hidden) {
            if (e != out_->start) return;
            s.display = Flow::Block;  // what was asked for is shown
        }
        // The content takes the innermost script, whose index is higher than that of the hot spot
        // around it; hotAt() relies on this order. None is made while measuring, or each would
        // appear several times.
        if (!s.script.empty() && !measuring_) {
            out_->hots.push_back(HotSpot{e, s.script, {}});
            hot = static_cast<int>(out_->hots.size()) - 1;
        }
        switch (s.display) {
        case Flow::Inline: {
            // An empty box for now. The width of 0 tells finishInlineGeoms() that it is to grow
            // around the runs.
            addGeom(e, Rect{left, y_, 0, 0});
            if (!s.prefix.empty()) addText(expandPrefix(book_, e, s.prefix), s, e, hot);
            for (uint32_t c = book_.firstChild(e); c; c = book_.rightSister(c)) node(c, s, hot, left, right);
            break;
        }
        case Flow::Table:
            flush(left, right);
            table(e, s, hot, left, right);
            break;
        case Flow::Object:
            flush(left, right);
            object(e, s, left, right);
            break;
        case Flow::RowGroup:
        case Flow::Row:
            // table() deals with its own rows, so one that is the start element is being shown
            // alone and needs the columns of its table. A row met elsewhere is laid out as a
            // block.
            if (e == out_->start && !measuring_) {
                flush(left, right);
                tablePart(e, hot, left, right);
                break;
            }
            flush(left, right);
            block(e, s, hot, left, right);
            break;
        default:
            flush(left, right);
            block(e, s, hot, left, right);
            break;
        }
    }

    void block(uint32_t e, const Style &s, int hot, int left, int right) {
        y_ += units(s.before);
        // A deep indent still leaves one pixel: with left 90, right 100 and an indent of 20, l is
        // 99.
        int l = std::min(right - 1, left + units(s.indent));
        int top = y_;
        int gi = addGeom(e, Rect{l, top, right - l, 0});
        std::vector<Piece> saved;
        saved.swap(para_);
        if (!s.prefix.empty()) {
            std::u16string pre = expandPrefix(book_, e, s.prefix);
            // An item's prefix stays out of the paragraph. It waits in hang_ until placeLine()
            // puts it to the left of the next line, so the item's text lines up whatever the
            // prefix's width.
            if (s.display == Flow::Item) {
                FontKey f = fontOf(s);
                hang_ = Piece{};
                hang_.text = pre;
                hang_.font = f;
                hang_.color = s.color;
                hang_.eid = e;
                hang_.hot = hot;
                hang_.width = m_.width(f, pre);
                hangPending_ = true;
            } else {
                addText(pre, s, e, hot);
            }
        }
        for (uint32_t c = book_.firstChild(e); c; c = book_.rightSister(c)) node(c, s, hot, l, right);
        flush(l, right);
        para_.swap(saved);
        // The height is known only now. It leaves out the space before and after, since top was
        // taken below the first and the second is added later.
        if (gi >= 0) out_->geoms[static_cast<size_t>(gi)].r.h = y_ - top;
        y_ += units(s.after);
    }

    void object(uint32_t e, const Style &s, int left, int right) {
        y_ += units(s.before);
        int l = std::min(right - 1, left + units(s.indent));
        int h = 0;
        // The host decides the height, and a negative answer counts as 0. It is not asked while
        // measuring, because positions are provisional then and the call would place the object
        // there.
        if (objects_ && !measuring_) h = std::max(0, objects_->placeObject(e, l, y_, right - l));
        addGeom(e, Rect{l, y_, right - l, h});
        if (!measuring_) {
            out_->objects.push_back(ObjectBox{e, Rect{l, y_, right - l, h}});
            out_->bands.push_back(Band{y_, y_ + h});
        }
        y_ += h + units(s.after);
    }

    // Lays out the paragraph gathered so far between left and right.
    void flush(int left, int right) {
        // Trailing blanks carry nothing.
        while (!para_.empty() && para_.back().blank) para_.pop_back();
        // A paragraph of nothing but blanks takes no line and no height.
        if (para_.empty()) return;
        int avail = std::max(1, right - left);
        size_t i = 0;
        std::vector<Piece> &ps = para_;
        while (i < ps.size()) {
            // Greedy: take words while they fit; a word never splits.
            size_t lineStart = i, lineEnd = i;
            int x = 0;
            while (lineEnd < ps.size()) {
                // Looks at one blank together with the whole word after it, which may consist of
                // several pieces in different styles.
                size_t w0 = lineEnd;
                int blankW = 0;
                if (ps[w0].blank) {
                    blankW = ps[w0].width;
                    ++w0;
                }
                size_t w1 = w0;
                int ww = 0;
                while (w1 < ps.size() && !ps[w1].blank) ww += ps[w1++].width;
                // The first word of a line is taken whatever its width, so one that is too long
                // sticks out instead of stopping the loop. With 100 available, words of 60 and 40
                // and a blank of 5 need 105, so the second starts a new line.
                if (lineEnd > lineStart && x + blankW + ww > avail) break;
                x += blankW + ww;
                lineEnd = w1;
            }
            if (lineEnd == lineStart) lineEnd = lineStart + 1;
            placeLine(ps, lineStart, lineEnd, left);
            // The blank at the break is dropped, so the next line starts exactly at the left edge.
            i = lineEnd;
            while (i < ps.size() && ps[i].blank) ++i;
        }
        para_.clear();
    }

    void placeLine(const std::vector<Piece> &ps, size_t a, size_t b, int left) {
        int asc = 0, desc = 0;
        for (size_t k = a; k < b; ++k) {
            asc = std::max(asc, m_.ascent(ps[k].font));
            desc = std::max(desc, m_.descent(ps[k].font));
        }
        // The waiting item prefix counts towards the line's height, as its font may be larger than
        // the text's.
        if (hangPending_) {
            asc = std::max(asc, m_.ascent(hang_.font));
            desc = std::max(desc, m_.descent(hang_.font));
        }
        // A fifth of the height is added as leading, half of it above the text. With ascent 11 and
        // descent 3 the leading is 2, the baseline lies 12 below the top and the line is 16 high.
        int lead = (asc + desc) / 5;
        int top = y_;
        int baseline = top + lead / 2 + asc;
        int height = asc + desc + lead;
        if (!measuring_) {
            if (hangPending_) {
                // The prefix ends a third of its font size before the text: with text at 40, a
                // width of 8 and a 12 pixel font it starts at 28.
                int gap = std::max(1, hang_.font.px / 3);
                out_->runs.push_back(runOf(hang_, left - hang_.width - gap, baseline, top, height));
            }
        }
        hangPending_ = false;
        int x = left;
        Run *cur = nullptr;
        for (size_t k = a; k < b; ++k) {
            const Piece &pc = ps[k];
            // Neighbours that agree in style, element and hot spot become one run. cur is taken
            // anew after each push_back, which may move the runs in memory.
            if (cur && cur->font == pc.font && cur->color == pc.color && cur->underline == pc.underline &&
                cur->eid == pc.eid && cur->hot == pc.hot && !measuring_) {
                cur->text += pc.text;
                cur->width += pc.width;
            } else if (!measuring_) {
                out_->runs.push_back(runOf(pc, x, baseline, top, height));
                cur = &out_->runs.back();
            }
            x += pc.width;
        }
        // This and y_ move on while measuring too; the width reached is what measureCell() reads.
        maxRight_ = std::max(maxRight_, x);
        if (!measuring_) {
            out_->bands.push_back(Band{top, top + height});
        }
        y_ += height;
    }

    // Widest line of an element's content when nothing wraps, and its
    // widest unbreakable word.  Each cell is measured once per layout: the
    // measures do not depend on where the cell goes.
    void measureCell(uint32_t cell, const Style &s, int *natural, int *minimum) {
        // Tables inside cells come back here for their own cells. Without the stored result, the
        // two passes below would double the work at each level of nesting.
        auto known = measured_.find(cell);
        if (known != measured_.end()) {
            *natural = known->second.first;
            *minimum = known->second.second;
            return;
        }
        // Measuring can happen inside measuring, so the old value is put back at the end; plain
        // false would switch output on in the middle of an outer measurement.
        bool was = measuring_;
        measuring_ = true;
        // The passes below use the engine's own position and paragraph, so all of it is saved here
        // and restored before the real layout goes on.
        int savedY = y_, savedRight = maxRight_;
        std::vector<Piece> savedPara;
        savedPara.swap(para_);
        bool savedHang = hangPending_;
        hangPending_ = false;
        maxRight_ = 0;
        // So wide that nothing wraps, yet far enough below INT_MAX that adding indents and widths
        // does not overflow.
        block(cell, s, -1, 0, INT_MAX / 4);
        *natural = maxRight_;
        maxRight_ = 0;
        // With one pixel of room each word gets its own line, so the right edge reached is that of
        // the widest word.
        block(cell, s, -1, 0, 1);
        *minimum = maxRight_;
        para_.swap(savedPara);
        hangPending_ = savedHang;
        y_ = savedY;
        maxRight_ = savedRight;
        measuring_ = was;
        measured_.emplace(cell, std::make_pair(*natural, *minimum));
    }

    // A row group or a row laid out on its own (a reveal of a table's head
    // or body): as a table of its own rows, with the columns of the whole
    // table it belongs to, so that two parts of one table line up.
    void tablePart(uint32_t part, int hot, int left, int right) {
        // Climbs to the nearest table, so a part of a nested table takes the inner table's
        // columns. Without one the direct parent serves, or the part itself when it has no parent.
        uint32_t whole = book_.parent(part);
        for (uint32_t a = whole; a; a = book_.parent(a)) {
            if (!book_.isElement(a)) continue;
            if (sheet_.compute(book_, a, sheet_.root(), p_.figuresInline).display == Flow::Table) {
                whole = a;
                break;
            }
        }
        if (!whole) whole = part;
        table(whole, inherited(whole, sheet_.root()), hot, left, right, part);
    }

    // Lays out a table; with `only`, the columns are those of the whole
    // table but only the rows of `only` (a row group or a row) are laid out.
    void table(uint32_t e, const Style &s, int hot, int left, int right, uint32_t only = 0) {
        // Works in four steps: collect the rows and their cells, measure the cells, choose the
        // column widths, then place the rows one by one.
        y_ += units(s.before);
        int l = std::min(right - 1, left + units(s.indent));
        int top = y_;
        int gi = addGeom(e, Rect{l, top, right - l, 0});
        // Rows, directly or in row groups; cells within rows.
        struct Row {
            uint32_t eid;
            Style style;
            // The value stored is the group's element id, which is what `only` is compared with;
            // the list of groups below pairs that id with its geometry index.
            int group;  // geometry index of its row group, -1 none
            std::vector<std::pair<uint32_t, Style>> cells;
        };
        std::vector<Row> rows;
        std::vector<std::pair<uint32_t, int>> groups;  // group element, geometry index
        auto addRow = [&](uint32_t r, const Style &rs, int group) {
            Row row{r, rs, group, {}};
            for (uint32_t c = book_.firstChild(r); c; c = book_.rightSister(c)) {
                if (!book_.isElement(c)) continue;
                Style cs = sheet_.compute(book_, c, rs, p_.figuresInline);
                // A hidden cell takes no column, so the cells after it move one to the left.
                if (cs.display == Flow::Hidden) continue;
                row.cells.emplace_back(c, cs);
            }
            rows.push_back(std::move(row));
        };
        for (uint32_t c = book_.firstChild(e); c; c = book_.rightSister(c)) {
            if (!book_.isElement(c)) continue;
            Style cs = sheet_.compute(book_, c, s, p_.figuresInline);
            // Any other child that is not hidden is taken as a row, whatever its own flow.
            if (cs.display == Flow::RowGroup) {
                for (uint32_t r = book_.firstChild(c); r; r = book_.rightSister(r)) {
                    if (!book_.isElement(r)) continue;
                    Style rs = sheet_.compute(book_, r, cs, p_.figuresInline);
                    if (rs.display != Flow::Hidden) addRow(r, rs, static_cast<int>(c));
                }
            } else if (cs.display != Flow::Hidden) {
                addRow(c, cs, -1);
            }
        }
        size_t ncols = 0;
        for (const Row &r : rows) ncols = std::max(ncols, r.cells.size());
        int pad = std::max(1, units(3));
        int border = 1;
        std::vector<int> nat(ncols, 0), mn(ncols, 0);
        // All rows are measured, even when only a part is laid out; that is what makes two parts
        // of one table line up.
        for (const Row &r : rows)
            for (size_t k = 0; k < r.cells.size(); ++k) {
                int a = 0, b = 0;
                measureCell(r.cells[k].first, r.cells[k].second, &a, &b);
                nat[k] = std::max(nat[k], a);
                mn[k] = std::max(mn[k], b);
            }
        // Padding on both sides of each column and one more rule than there are columns: 3 columns
        // with a padding of 4 need 24 + 4 = 28.
        int extra = static_cast<int>(ncols) * 2 * pad + static_cast<int>(ncols + 1) * border;
        int avail = right - l - extra;
        long sumNat = 0, sumMin = 0;
        for (size_t k = 0; k < ncols; ++k) {
            sumNat += nat[k];
            sumMin += mn[k];
        }
        std::vector<int> w(ncols, 0);
        if (p_.wideTables || sumNat <= avail) {
            w = nat;
        } else if (sumMin <= avail) {
            // Columns narrower than an even share of what is left keep their
            // natural width; the others share the rest by how much they want.
            std::vector<bool> fixed(ncols, false);
            // Within this branch left is the width still to be given out, and hides the parameter
            // of that name.
            long left = avail, openMin = sumMin, openNat = sumNat;
            size_t open = ncols;
            // Fixing a narrow column raises the even share of the others, so the pass repeats
            // until it fixes none.
            for (bool changed = true; changed && open > 0;) {
                changed = false;
                for (size_t k = 0; k < ncols; ++k) {
                    // Example: 300 available, natural widths 40, 200 and 400, minimum widths 30,
                    // 60 and 80. The share is 100, so the first column is fixed at 40. The other
                    // two now share 260, which is 130 each, and both want more.
                    if (fixed[k] || nat[k] > left / static_cast<long>(open)) continue;
                    if (left - nat[k] < openMin - mn[k]) continue;  // the others would not fit
                    fixed[k] = true;
                    w[k] = nat[k];
                    left -= nat[k];
                    openMin -= mn[k];
                    openNat -= nat[k];
                    --open;
                    changed = true;
                }
            }
            // The example goes on: the minimums 60 and 80 leave a room of 120, and the columns
            // want 460 beyond them. They get 120 * 140 / 460 = 36 and 120 * 320 / 460 = 83, so 96
            // and 163.
            long room = left - openMin, want = openNat - openMin, given = 0;
            size_t last = ncols;
            for (size_t k = 0; k < ncols; ++k) {
                if (fixed[k]) continue;
                long add = want > 0 ? room * (nat[k] - mn[k]) / want : 0;
                w[k] = mn[k] + static_cast<int>(add);
                given += add;
                last = k;
            }
            // The divisions round down, so the last open column takes the rest: 163 becomes 164,
            // and 40 + 96 + 164 is exactly 300.
            if (last < ncols) w[last] += static_cast<int>(room - given);
        } else {
            // Not even the widest words fit. The columns keep their minimum widths, the table runs
            // past the right edge and the layout says so.
            w = mn;
            if (!measuring_) out_->tableTooWide = true;
        }
        // Rows.
        int tableW = extra;
        for (int v : w) tableW += v;
        if (measuring_) {
            // Only the width counts while measuring, and every cell fits
            // its column: the rows need not be laid out.
            maxRight_ = std::max(maxRight_, l + tableW);
            return;
        }
        std::map<uint32_t, int> groupTop;
        std::vector<int> vlines;
        for (size_t ri = 0; ri < rows.size(); ++ri) {
            const Row &r = rows[ri];
            if (only != 0 && r.eid != only && r.group != static_cast<int>(only)) continue;
            // The first row laid out from a group opens the group's box; its height is brought up
            // to date after each row.
            if (r.group >= 0 && !groupTop.count(static_cast<uint32_t>(r.group))) {
                groupTop[static_cast<uint32_t>(r.group)] = y_;
                int g = addGeom(static_cast<uint32_t>(r.group), Rect{l, y_, tableW, 0});
                groups.emplace_back(static_cast<uint32_t>(r.group), g);
            }
            int rowTop = y_;
            int rg = addGeom(r.eid, Rect{l, rowTop, tableW, 0});
            int rowBottom = rowTop;
            int x = l + border;
            for (size_t k = 0; k < ncols; ++k) {
                if (k < r.cells.size()) {
                    // Each cell starts again at the top of the row, so cells stand side by side
                    // while rowBottom keeps the lowest end.
                    y_ = rowTop + border + pad;
                    int cellHot = hot;
                    const Style &cs = r.cells[k].second;
                    // Cells go straight to block() and bypass node(), which otherwise makes the
                    // hot spots, so a cell's script is handled here.
                    if (!cs.script.empty() && !measuring_) {
                        out_->hots.push_back(HotSpot{r.cells[k].first, cs.script, {}});
                        cellHot = static_cast<int>(out_->hots.size()) - 1;
                    }
                    Style inner = cs;
                    // The column and its padding already give the cell its place; spacing and
                    // indent of its own would push it out of line.
                    inner.before = inner.after = inner.indent = 0;
                    block(r.cells[k].first, inner, cellHot, x + pad, x + pad + w[k]);
                    rowBottom = std::max(rowBottom, y_ + pad);
                }
                x += w[k] + 2 * pad + border;
            }
            y_ = rowBottom;
            if (rg >= 0) out_->geoms[static_cast<size_t>(rg)].r.h = y_ - rowTop;
            if (!measuring_) {
                out_->fills.push_back(Fill{Rect{l, rowTop, tableW, border}, kRuleColour});
                out_->bands.push_back(Band{rowTop, y_});
            }
            // Cell rectangles are as high as the row.
            for (size_t k = 0; k < r.cells.size() && !measuring_; ++k)
                if (const Geometry *g = out_->find(r.cells[k].first)) {
                    auto *gm = const_cast<Geometry *>(g);
                    gm->r.y = rowTop;
                    gm->r.h = y_ - rowTop;
                }
            for (auto &gp : groups)
                if (gp.second >= 0 && static_cast<int>(gp.first) == r.group)
                    out_->geoms[static_cast<size_t>(gp.second)].r.h = y_ - groupTop[gp.first];
        }
        if (!measuring_ && !rows.empty()) {
            out_->fills.push_back(Fill{Rect{l, y_, tableW, border}, kRuleColour});
            int x = l;
            // One rule more than columns, each down to the lower edge of the bottom rule. With
            // widths 40, 96 and 164 and a padding of 4 they stand at 0, 49, 154 and 327 from l,
            // the last one inside the table width of 328.
            for (size_t k = 0; k <= ncols; ++k) {
                out_->fills.push_back(Fill{Rect{x, top, border, y_ - top + border}, kRuleColour});
                if (k < ncols) x += w[k] + 2 * pad + border;
            }
        }
        y_ += rows.empty() ? 0 : border;
        maxRight_ = std::max(maxRight_, l + tableW);
        if (gi >= 0) {
            out_->geoms[static_cast<size_t>(gi)].r.h = y_ - top;
            // The box was opened with all the width available; it now gets the width the columns
            // really take.
            out_->geoms[static_cast<size_t>(gi)].r.w = tableW;
        }
        y_ += units(s.after);
    }

    // Inline elements get the box around their runs; hot spots their runs.
    void finishInlineGeoms(Layout &out) {
        // Inline geometry boxes start empty (w = h = 0) and grow here.
        std::vector<bool> grown(out.geoms.size(), false);
        for (const Run &r : out.runs) {
            Rect rr{r.x, r.top, r.width, r.height};
            if (r.hot >= 0) out.hots[static_cast<size_t>(r.hot)].rects.push_back(rr);
            // Runs of text carry the id of the text node, which has no box, so the climb starts at
            // its parent. Prefix runs carry their element's id.
            uint32_t e = book_.isText(r.eid) ? book_.parent(r.eid) : r.eid;
            for (; e >= out.start && e != 0; e = book_.parent(e)) {
                const Geometry *g = out.find(e);
                if (!g) break;
                size_t gi = static_cast<size_t>(g - out.geoms.data());
                Geometry &gm = out.geoms[gi];
                // Blocks are recorded at least one pixel wide and inline boxes with 0, so a width
                // that did not grow here marks a block and ends the climb.
                if (gm.r.w != 0 && !grown[gi]) break;  // a block: it holds the run already
                if (!grown[gi]) {
                    gm.r = rr;
                    grown[gi] = true;
                } else {
                    // The box spans all runs so far: pieces at (80, 0) 20 x 16 and (0, 16) 30 x 16
                    // give (0, 0) 100 x 32.
                    int x0 = std::min(gm.r.x, rr.x), y0 = std::min(gm.r.y, rr.y);
                    int x1 = std::max(gm.r.x + gm.r.w, rr.x + rr.w);
                    int y1 = std::max(gm.r.y + gm.r.h, rr.y + rr.h);
                    gm.r = Rect{x0, y0, x1 - x0, y1 - y0};
                }
                if (e == out.start) break;
            }
        }
    }

    const Book &book_;
    const StyleSheet &sheet_;
    LayoutParams p_;
    Measurer &m_;
    // May be null; objects then get no height.
    ObjectHost *objects_;
    const TextSource &text_;
    // Points to the layout local to run(), so it is good only during that call.
    Layout *out_ = nullptr;
    // The pieces gathered since the last flush().
    std::vector<Piece> para_;
    Piece hang_;
    bool hangPending_ = false;
    // While set, the walk moves y_ and maxRight_ but adds nothing to the layout.
    bool measuring_ = false;
    std::map<uint32_t, std::pair<int, int>> measured_;  // cell: natural and minimum width
    // Top of whatever is placed next.
    int y_ = 0;
    // The furthest right that a line or a table has reached.
    int maxRight_ = 0;
};

}  // namespace

Layout layOut(const Book &book, uint32_t start, const StyleSheet &sheet, const LayoutParams &params,
              Measurer &measurer, ObjectHost *objects, const TextSource &text) {
    // A start that the book does not know gives an empty layout.
    if (!book.valid(start)) return Layout{};
    Engine engine(book, sheet, params, measurer, objects, text);
    return engine.run(start);
}

}  // namespace bkl

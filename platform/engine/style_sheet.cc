/*
 * Turns style sheet text into a list of rules and computes an element's style from them. load
 * checks and reads a file, then hands its text to parse, which upper-cases selectors and
 * lower-cases property names so that compute can compare them directly. compute needs the finished
 * style of the parent, so styles are worked out from the top down, beginning with root.
 * figuresInline yields the kind of flag compute takes, and expandPrefix fills in the raw prefix
 * that compute leaves in a style.
 */
#include "platform/engine/style_sheet.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/engine/book_model.h"
#include "platform/engine/text_codec.h"

namespace bkl {

namespace {

// The cast matters: toupper is undefined for negative values, which a plain char above 0x7F can
// have.
std::string upper(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// '\r' counts as blank because getline leaves it at the end of a CRLF line, where it would
// otherwise become part of an unquoted last value.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits "name=value name=\"quoted value\" ..." into properties.
template <class Prop>
void readProps(const std::string &line, size_t p, std::vector<Prop> *out) {
    // The property type is a template parameter because StyleSheet's Prop is private and cannot be
    // named here. No blanks may stand around '=': "size = 9" yields one property with an empty
    // name and an empty value, which compute ignores.
    while (p < line.size()) {
        while (p < line.size() && isBlank(line[p])) ++p;
        // A '#' where a property would begin ends the line as a comment. In color=#cc0000 it is
        // inside the value and is kept.
        if (p >= line.size() || line[p] == '#') break;
        size_t n0 = p;
        while (p < line.size() && !isBlank(line[p]) && line[p] != '=') ++p;
        std::string name = lower(line.substr(n0, p - n0));
        // A word without '=' is dropped and reading goes on with the next one.
        if (p >= line.size() || line[p] != '=') continue;
        ++p;
        std::string value;
        if (p < line.size() && line[p] == '"') {
            ++p;
            while (p < line.size() && line[p] != '"') {
                // Inside quotes a backslash makes the next character literal, so "a\"b" gives a"b.
                // As the last character of the line it stands for itself.
                if (line[p] == '\\' && p + 1 < line.size()) ++p;
                value += line[p++];
            }
            // Steps over the closing quote. Without one, the value has taken the rest of the line.
            if (p < line.size()) ++p;
        } else {
            while (p < line.size() && !isBlank(line[p])) value += line[p++];
        }
        out->push_back(Prop{name, value});
    }
}

const struct {
    const char *name;
    uint32_t rgb;
} kColours[] = {
    {"black", 0x000000}, {"white", 0xffffff}, {"red", 0xcc0000},   {"green", 0x007a33},
    {"blue", 0x0033cc},  {"purple", 0x7a1fa2}, {"brown", 0x8b4513}, {"gray", 0x666666},
    {"grey", 0x666666},  {"navy", 0x000080},   {"teal", 0x007070},  {"maroon", 0x800000},
};

// Writes *rgb only on success, so compute can pass the style's own field and a bad value leaves
// the earlier colour in place. "#0033cc" gives 0x0033cc; other forms are looked up as names
// without regard to case.
bool parseColour(const std::string &v, uint32_t *rgb) {
    if (v.size() == 7 && v[0] == '#') {
        char *end = nullptr;
        unsigned long n = std::strtoul(v.c_str() + 1, &end, 16);
        if (end && *end == '\0') {
            *rgb = static_cast<uint32_t>(n);
            return true;
        }
        return false;
    }
    std::string l = lower(v);
    for (const auto &c : kColours)
        if (l == c.name) {
            *rgb = c.rgb;
            return true;
        }
    return false;
}

// The whole string must be a number, so "12pt" is refused. The range test is written as a negated
// "inside" so that NaN, which strtod accepts, fails too. *out is unchanged on failure.
bool parsePoints(const std::string &v, double lo, double hi, double *out) {
    char *end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || !end || *end != '\0' || !(d >= lo && d <= hi)) return false;
    *out = d;
    return true;
}

// UTF-8 (the style sheet's own encoding) to UCS-2; bytes that are not
// UTF-8, and characters beyond UCS-2, become '?'.
std::u16string fromUtf8(const std::string &s) {
    std::u16string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        // A length of 0 means bad bytes: one '?' is written and one byte is skipped, so the loop
        // moves on. A valid character above 0xffff also gives one '?', but its whole length is
        // skipped.
        const size_t n = decodeUtf8(p + i, s.size() - i, &cp);
        out += n == 0 || cp > 0xffff ? u'?' : static_cast<char16_t>(cp);
        i += n == 0 ? 1 : n;
    }
    return out;
}

}  // namespace

StyleSheet StyleSheet::parse(const std::string &text) {
    StyleSheet sheet;
    std::istringstream in(text);
    std::string line;
    // Carried from line to line: the setting applies to the rules that follow until the next
    // "@figures" line changes it.
    int figures = 0;
    while (std::getline(in, line)) {
        size_t p = 0;
        while (p < line.size() && isBlank(line[p])) ++p;
        if (p >= line.size() || line[p] == '#') continue;
        if (line[p] == '@') {
            std::istringstream words(line.substr(p + 1));
            std::string what, how;
            words >> what >> how;
            if (lower(what) == "figures") {
                how = lower(how);
                // A word other than "inline" or "apart", or no word at all, returns to 0, so
                // "@figures any" needs no test of its own.
                figures = how == "inline" ? 1 : how == "apart" ? 2 : 0;
            }
            continue;
        }
        size_t s0 = p;
        while (p < line.size() && !isBlank(line[p])) ++p;
        std::string sel = line.substr(s0, p - s0);
        Rule rule;
        // Splits at the first slash: "list/item" becomes parent "LIST" and tag "ITEM".
        size_t slash = sel.find('/');
        if (slash != std::string::npos) {
            rule.parent = upper(sel.substr(0, slash));
            rule.tag = upper(sel.substr(slash + 1));
        } else {
            rule.tag = upper(sel);
        }
        // A selector with an empty side, such as "/P" or "LIST/", drops the whole line with its
        // properties.
        if (rule.tag.empty() || (slash != std::string::npos && rule.parent.empty())) continue;
        rule.figures = figures;
        // p still stands just after the selector, which is where the properties begin.
        readProps(line, p, &rule.props);
        sheet.rules_.push_back(std::move(rule));
    }
    return sheet;
}

bool StyleSheet::load(const std::string &dataDir, const std::string &name, StyleSheet *out) {
    // The name must be a single path component, since a slash or a dot name would lead out of the
    // styles directory.
    if (dataDir.empty() || name.empty() || name.find('/') != std::string::npos || name == "." ||
        name == "..")
        return false;
    std::string path = dataDir + "/styles/" + name;
    // The bytes come from the descriptor that was checked: a FIFO put in
    // the file's place is refused at once instead of waited on.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Only a regular file of at most 1048576 bytes goes on to be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
        close(fd);
        return false;
    }
    std::string text;
    char chunk[8192];
    bool failed = false;
    // The file may grow after fstat, so the loop has its own bound: it stops once the text exceeds
    // 1 MiB, at most one chunk beyond it.
    while (text.size() <= (1u << 20)) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is tried again rather than taken as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    // A read error rejects the text read so far, so half a sheet is not applied. *out is untouched
    // whenever load returns false.
    if (failed) return false;
    *out = parse(text);
    return true;
}

// Differs from a default Style in being a block instead of inline.
Style StyleSheet::root() const {
    Style s;
    s.display = Flow::Block;
    return s;
}

Style StyleSheet::compute(const Book &book, uint32_t e, const Style &parent, bool figsInline) const {
    Style s;
    // Inherited properties.
    s.family = parent.family;
    // Properties not copied here, such as display, indent and prefix, start from the defaults of
    // Style and do not pass down.
    s.size = parent.size;
    s.bold = parent.bold;
    s.italic = parent.italic;
    s.color = parent.color;
    s.underline = parent.underline;
    // The comparison below is exact and rule tags are upper case, so a rule matches only if the
    // book's tag name is upper case as well.
    const std::string &tag = book.tags[book.nodes[e].tag];
    uint32_t p = book.parent(e);
    // A parent of 0 means there is none, and PARENT/TAG rules then cannot match.
    const std::string *ptag = p ? &book.tags[book.nodes[p].tag] : nullptr;
    // One pass for each kind of selector makes the more specific one win whatever the file order:
    // with "P size=14" above "* size=10", a P still gets 14. Inside a pass the later rule wins.
    for (int pass = 0; pass < 3; ++pass) {
        for (const Rule &r : rules_) {
            if (r.figures == 1 && !figsInline) continue;
            if (r.figures == 2 && figsInline) continue;
            bool match;
            if (pass == 0) match = r.parent.empty() && r.tag == "*";
            else if (pass == 1) match = r.parent.empty() && r.tag == tag;
            else match = !r.parent.empty() && ptag && r.parent == *ptag && (r.tag == tag || r.tag == "*");
            if (!match) continue;
            for (const Prop &pr : r.props) {
                const std::string &v = pr.value;
                // Keywords are compared in lower case; prefix and script below take v, which keeps
                // its case.
                std::string lv = lower(v);
                if (pr.name == "display") {
                    static const struct {
                        const char *n;
                        Flow d;
                    } kinds[] = {{"inline", Flow::Inline}, {"block", Flow::Block},
                                 {"none", Flow::Hidden},     {"list", Flow::List},
                                 {"item", Flow::Item},     {"table", Flow::Table},
                                 {"rowgroup", Flow::RowGroup}, {"row", Flow::Row},
                                 {"cell", Flow::Cell},     {"object", Flow::Object}};
                    for (const auto &k : kinds)
                        if (lv == k.n) s.display = k.d;
                } else if (pr.name == "font") {
                    if (lv == "sans") s.family = Family::Sans;
                    else if (lv == "serif") s.family = Family::Serif;
                    else if (lv == "mono") s.family = Family::Mono;
                } else if (pr.name == "size") {
                    // The result can be ignored: a refused value leaves the size inherited or set
                    // by an earlier rule.
                    parsePoints(v, 1, 200, &s.size);
                } else if (pr.name == "weight") {
                    if (lv == "bold" || lv == "normal") s.bold = lv == "bold";
                } else if (pr.name == "slant") {
                    if (lv == "italic" || lv == "roman") s.italic = lv == "italic";
                } else if (pr.name == "color") {
                    parseColour(v, &s.color);
                } else if (pr.name == "underline") {
                    if (lv == "none") s.underline = Underline::Off;
                    else if (lv == "single") s.underline = Underline::Single;
                    else if (lv == "dotted") s.underline = Underline::Dotted;
                } else if (pr.name == "indent") {
                    parsePoints(v, -1000, 1000, &s.indent);
                } else if (pr.name == "before") {
                    parsePoints(v, 0, 1000, &s.before);
                } else if (pr.name == "after") {
                    parsePoints(v, 0, 1000, &s.after);
                } else if (pr.name == "prefix") {
                    s.prefix = v;
                } else if (pr.name == "script") {
                    s.script = v;
                } else if (pr.name == "object") {
                    // Other values change nothing, so "object=no" does not undo an earlier
                    // display.
                    if (lv == "yes") s.display = Flow::Object;
                }
            }
        }
    }
    return s;
}

// Without HOME the marker cannot be looked up and counts as absent. The file is looked up on each
// call, so a change takes effect at the next one.
bool figuresInline() {
    const char *home = std::getenv("HOME");
    if (!home || !*home) return true;
    std::string marker = std::string(home) + "/.figsVistrel";
    struct stat st;
    return stat(marker.c_str(), &st) != 0;
}

std::string attributeText(const Book &book, uint32_t e) {
    std::string out;
    const Node &n = book.nodes[e];
    if (n.tag == Book::kTextTag) return out;
    // An element's attributes are a consecutive run in book.attrs, starting at first.
    for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const Attr &a = book.attrs[i];
        std::string v = toNative(book.values.data() + a.offset, a.length);
        if (!out.empty()) out += ' ';
        out += book.attrNames[a.name];
        out += "=\"";
        for (char c : v) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
            }
        }
        out += '"';
    }
    return out;
}

std::u16string expandPrefix(const Book &book, uint32_t e, const std::string &prefix) {
    std::u16string raw = fromUtf8(prefix), out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'%' && i + 1 < raw.size() && raw[i + 1] == u'n') {
            // Counts from 1 and walks the left sisters until 0, so the third P among its sisters
            // gets 3, whatever other tags stand between.
            int n = 1;
            for (uint32_t l = book.leftSister(e); l; l = book.leftSister(l))
                if (book.nodes[l].tag == book.nodes[e].tag) ++n;
            for (char c : std::to_string(n)) out += static_cast<char16_t>(c);
            ++i;
        } else if (raw[i] == u'%' && i + 1 < raw.size() && raw[i + 1] == u'{') {
            size_t close = raw.find(u'}', i + 2);
            // An unclosed "%{" is not a reference: the '%' is copied and the rest follows as plain
            // text.
            if (close == std::u16string::npos) {
                out += raw[i];
                continue;
            }
            std::string name;
            for (size_t k = i + 2; k < close; ++k) name += static_cast<char>(raw[k]);
            int32_t an = book.findAttrName(name);
            std::u16string v;
            // An unknown attribute name leaves v empty and adds nothing.
            if (an >= 0) book.attrValue(e, static_cast<uint32_t>(an), &v);
            out += v;
            // Goes on after the brace. The inserted value is not scanned again, so a "%n" inside
            // it stays as it is.
            i = close;
        } else {
            out += raw[i];
        }
    }
    return out;
}

}  // namespace bkl

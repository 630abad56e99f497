// Style sheets: how the elements of a book are laid out.
//
// A style sheet is a text file of lines.  Blank lines and lines that begin
// with "#" are skipped.  A rule line is a selector followed by properties:
//
//     TAG            prop=value prop="value with blanks" ...
//     PARENT/TAG     prop=value ...      (TAG directly inside PARENT)
//     *              prop=value ...      (every element)
//
// Tags are compared without regard to case.  Every rule that matches an
// element applies, "*" first, then TAG, then PARENT/TAG, each group in
// file order; a later value of a property replaces an earlier one.
//
// Lines "@figures inline", "@figures apart" and "@figures any" start a
// block of rules used only when figures are shown in line (the marker file
// "~/.figsVistrel" does not exist), only when they are not, or always.
//
// Properties (inherited ones pass from an element to what it holds):
//   display   block | inline | none | list | item | table | rowgroup | row |
//             cell | object                                  (default inline)
//   font      sans | serif | mono                              (inherited)
//   size      points                                           (inherited)
//   weight    normal | bold                                    (inherited)
//   slant     roman | italic                                   (inherited)
//   color     #rrggbb or a colour name                         (inherited)
//   underline none | single | dotted                           (inherited)
//   indent    points added to the left margin of a block
//   before    points of space above a block
//   after     points of space below a block
//   prefix    text put before the element's content; "%{name}" is the
//             value of the element's attribute name, "%n" its number
//             among its sisters of the same tag
//   script    name of the engine script that makes the element a hot spot
//   object    yes: the element is an in-line object (same as display=object)
#ifndef PLATFORM_ENGINE_STYLE_SHEET_H
#define PLATFORM_ENGINE_STYLE_SHEET_H

#include <cstdint>
#include <string>
#include <vector>

namespace bkl {

class Book;

enum class Flow : uint8_t { Inline, Block, Hidden, List, Item, Table, RowGroup, Row, Cell, Object };
enum class Family : uint8_t { Sans, Serif, Mono };
enum class Underline : uint8_t { Off, Single, Dotted };

// The computed style of one element.
struct Style {
    Flow display = Flow::Inline;
    Family family = Family::Serif;
    double size = 12;          // points
    bool bold = false;
    bool italic = false;
    uint32_t color = 0x000000;  // 0xRRGGBB
    Underline underline = Underline::Off;
    double indent = 0, before = 0, after = 0;  // points
    std::string prefix;        // raw, with %{name} and %n
    std::string script;
};

class StyleSheet {
public:
    // Parses a style sheet text.  Unknown properties and bad values are
    // skipped; a line that is not a rule is skipped.
    static StyleSheet parse(const std::string &text);
    // Reads <dataDir>/styles/<name>; false when the name is unusable or the
    // file cannot be read.
    static bool load(const std::string &dataDir, const std::string &name, StyleSheet *out);

    // Style of element e (not a text element) given its parent's style.
    Style compute(const Book &book, uint32_t e, const Style &parent, bool figsInline) const;
    // The style at the top, before any element.
    Style root() const;

private:
    struct Prop {
        std::string name, value;
    };
    struct Rule {
        std::string parent, tag;  // upper case; tag "*" matches all
        int figures = 0;          // 0 any, 1 in line only, 2 apart only
        std::vector<Prop> props;
    };
    std::vector<Rule> rules_;
};

// Whether figures are shown in line: the marker "~/.figsVistrel" is absent.
bool figuresInline();

// An element's attributes as an attribute text: name="value" pairs with
// "&", "\"", "<" and ">" written as references, in the native codeset.
std::string attributeText(const Book &book, uint32_t e);

// The prefix of a style with its attribute values filled in.
std::u16string expandPrefix(const Book &book, uint32_t e, const std::string &prefix);

}  // namespace bkl

#endif

// Reader of the source form of a book: a small subset of SGML.
//
//   - start tags with attributes (name="v", name='v' or name=token), end
//     tags, empty tags <X/>, comments <!-- -->, one <!DOCTYPE name> before
//     the top element; the references &lt; &gt; &amp; &quot; &#N; &#xN;
//   - tag names are compared without case and kept in upper case,
//     attribute names in lower case; an element left open closes with the
//     end tag of an element that holds it
//   - text is UTF-8; runs of blanks, tabs and line ends count as one blank;
//     the blank at the start of an element's first text and at the end of
//     its last text goes; a run of white space alone between two tags goes
//     when it holds a line end; characters written as references stay as
//     they are
//   - anything else is a fault: the book is damaged, with the line named.
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/engine/book_model.h"
#include "platform/engine/text_codec.h"

namespace bkl {

class SourceReader {
public:
    SourceReader(const char *data, size_t size)
        : p_(reinterpret_cast<const unsigned char *>(data)), end_(p_ + size) {
        for (int c = 0; c < 256; ++c) {
            upper_[c] = static_cast<unsigned char>(std::toupper(c));
            lower_[c] = static_cast<unsigned char>(std::tolower(c));
        }
    }

    ReadResult run() {
        ReadResult r;
        try {
            book_ = std::make_unique<Book>();
            parse();
            r.book = std::move(book_);
        } catch (const Fault &f) {
            r.line = f.line;
            r.message = f.message;
        } catch (const std::bad_alloc &) {
            r.outOfMemory = true;
            r.line = line_;
            r.message = "out of memory";
        }
        return r;
    }

private:
    struct Fault {
        int line;
        std::string message;
    };
    struct Open {
        uint32_t element;
        uint32_t lastChild;
    };

    const unsigned char *p_;
    const unsigned char *end_;
    // The case of a byte of a name, as std::toupper and std::tolower give
    // it: looked up rather than asked for each byte.
    unsigned char upper_[256];
    unsigned char lower_[256];
    int line_ = 1;
    std::unique_ptr<Book> book_;
    std::vector<Open> open_;
    bool rootSeen_ = false;
    bool rootClosed_ = false;
    bool doctypeSeen_ = false;
    // The text run being read is the end of the book's text from here on.
    size_t runStart_ = 0;
    bool pendingSpace_ = false;
    bool pendingNewline_ = false;
    bool lastTextRawTail_ = false;  // the last node is text ending in a collapsed blank

    [[noreturn]] void fail(const std::string &msg) { throw Fault{line_, msg}; }
    [[noreturn]] void failLongValue() {
        fail("an attribute value is longer than the limit of " +
             std::to_string(kMaxAttrValue) + " characters");
    }

    static bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart(unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    static bool isNameChar(unsigned char c) {
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':';
    }
    bool at(const char *s) const {
        size_t n = std::strlen(s);
        return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
    }
    bool atNoCase(const char *s) const {
        size_t n = std::strlen(s);
        if (static_cast<size_t>(end_ - p_) < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(p_[i]) != std::toupper(static_cast<unsigned char>(s[i]))) return false;
        return true;
    }
    void checkByte(unsigned char c) {
        if ((c < 0x20 && !isBlank(c)) || c == 0x7f) fail("a binary byte where text belongs");
    }
    void skipBlanks() {
        while (p_ < end_ && isBlank(*p_)) {
            if (*p_ == '\n') ++line_;
            ++p_;
        }
    }
    // A name, each byte in the case that `to` gives it (upper_ or lower_).
    std::string name(const char *what, const unsigned char *to) {
        if (p_ >= end_ || !isNameStart(*p_)) fail(std::string("a ") + what + " name is missing");
        const unsigned char *s = p_;
        while (p_ < end_ && isNameChar(*p_)) {
            if (static_cast<size_t>(p_ - s) >= kMaxNameLength)
                fail(std::string("a ") + what + " name is longer than the limit of " +
                     std::to_string(kMaxNameLength) + " characters");
            ++p_;
        }
        std::string n(static_cast<size_t>(p_ - s), '\0');
        for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<char>(to[s[i]]);
        return n;
    }

    // One character of UTF-8 text; characters beyond UCS-2 become U+FFFD.
    char16_t utf8() {
        unsigned char c = *p_;
        if (c < 0x80) {
            checkByte(c);
            ++p_;
            if (c == '\n') ++line_;
            return c;
        }
        uint32_t cp = 0;
        const size_t n = decodeUtf8(p_, static_cast<size_t>(end_ - p_), &cp);
        if (n == 0) fail("bytes that are not UTF-8 text");
        p_ += n;
        return cp > 0xFFFF ? char16_t(0xFFFD) : static_cast<char16_t>(cp);
    }

    // A reference after '&'.
    char16_t reference() {
        ++p_;
        if (p_ < end_ && *p_ == '#') {
            ++p_;
            bool hex = p_ < end_ && (*p_ == 'x' || *p_ == 'X');
            if (hex) ++p_;
            uint32_t v = 0;
            int digits = 0;
            while (p_ < end_ && digits < 8) {
                unsigned char c = *p_;
                int d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else break;
                v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
                ++digits;
                ++p_;
            }
            if (digits == 0 || p_ >= end_ || *p_ != ';') fail("a character reference is malformed");
            ++p_;
            if (v == 0 || (v < 0x20 && v != '\t' && v != '\n' && v != '\r') || v == 0x7f ||
                (v >= 0xD800 && v <= 0xDFFF))
                fail("a character reference names no character");
            return v > 0xFFFF ? char16_t(0xFFFD) : static_cast<char16_t>(v);
        }
        char16_t c = 0;
        const size_t n = namedReference(reinterpret_cast<const char *>(p_), static_cast<size_t>(end_ - p_), &c);
        if (n == 0) fail("an unknown entity reference");
        p_ += n;
        return c;
    }

    // ---- text runs ----

    // Printable ASCII that stands for itself in text.
    static bool plain(unsigned char c) { return c > ' ' && c < 0x7f && c != '<' && c != '&'; }

    // Plain text at once, after its first character: printable ASCII, and
    // each run of blanks that more of it follows as one blank (as the main
    // loop makes it inside a text run).  Blanks that something else
    // follows are left to the main loop.  The text is written straight
    // into the book's text: each unit of it takes at least one byte of
    // the source, so the rest of the source bounds the room it needs.
    void plainText() {
        BookText &text = book_->text;
        char16_t *out = text.room(static_cast<size_t>(end_ - p_) + kStretch);
        while (p_ < end_) {
            stretches(&out);
            if (p_ >= end_) break;
            unsigned char c = *p_;
            if (plain(c)) {
                *out++ = c;
                ++p_;
                continue;
            }
            if (!isBlank(c)) break;
            const unsigned char *q = p_;
            int lines = 0;
            for (; q < end_ && isBlank(*q); ++q) lines += *q == '\n';
            if (q >= end_ || !plain(*q)) break;
            line_ += lines;
            p_ = q;
            *out++ = u' ';
        }
        text.commit(out);
    }

    // Source bytes looked at together by stretches(), and units written
    // past the end of what they make.
    static constexpr size_t kStretch = 16;

    // Stretches of kStretch bytes of plain text with single spaces between
    // its words, widened to units as they are; stops before a byte that
    // is not plain text, before a space that no plain character follows,
    // and where fewer than kStretch bytes are left.
    void stretches(char16_t **outp) {
#if defined(__SSE2__)
        char16_t *out = *outp;
        const __m128i control = _mm_set1_epi8(0x1f);
        const __m128i blank = _mm_set1_epi8(' ');
        const __m128i del = _mm_set1_epi8(0x7f);
        const __m128i lt = _mm_set1_epi8('<');
        const __m128i amp = _mm_set1_epi8('&');
        const __m128i zero = _mm_setzero_si128();
        while (static_cast<size_t>(end_ - p_) >= kStretch) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p_));
            // Signed compares: bytes from 0x80 up are below ' ' too.
            const __m128i text = _mm_and_si128(_mm_cmpgt_epi8(v, control),
                                               _mm_cmpgt_epi8(del, v));
            const __m128i markup = _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp));
            const unsigned ok = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(markup, text)));
            const unsigned space = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
            const unsigned other = ~ok & 0xffffu;
            // A space counts when plain text that is not a space follows it
            // within the stretch.
            const unsigned stop = other | (space & ((space | other) >> 1)) | (space & 0x8000u);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(v, zero));
            if (stop) {
                const size_t n = static_cast<size_t>(__builtin_ctz(stop));
                p_ += n;
                out += n;
                break;
            }
            p_ += kStretch;
            out += kStretch;
        }
        *outp = out;
#else
        (void)outp;
#endif
    }

    uint32_t current() const { return open_.back().element; }
    bool atFirstChild() const {
        uint32_t e = current();
        uint32_t firstChild = e == 1 ? Book::kFirstReal : e + 1;
        return book_->nodes.size() == firstChild;
    }
    bool runEmpty() const { return book_->text.size() == runStart_; }
    void emitSpace() {
        if (pendingSpace_ && (!runEmpty() || !atFirstChild())) book_->text.push_back(u' ');
        pendingSpace_ = pendingNewline_ = false;
    }
    void addChar(char16_t c) {
        if (open_.empty()) fail("text outside the top element");
        emitSpace();
        book_->text.push_back(c);
    }
    void addSpace(unsigned char c) {
        pendingSpace_ = true;
        if (c == '\n') pendingNewline_ = true;
    }
    uint32_t append(Node n) {
        Book &b = *book_;
        uint32_t idx = static_cast<uint32_t>(b.nodes.size());
        if (!open_.empty()) {
            n.parent = open_.back().element;
            n.left = open_.back().lastChild;
            open_.back().lastChild = idx;
        }
        n.end = idx + 1;
        b.nodes.push_back(n);
        lastTextRawTail_ = false;
        return idx;
    }
    void flushText() {
        Book &b = *book_;
        if (open_.empty()) {
            b.text.truncate(runStart_);
            pendingSpace_ = pendingNewline_ = false;
            return;
        }
        bool rawTail = false;
        if (runEmpty()) {
            if (pendingSpace_ && !pendingNewline_ && !atFirstChild()) {
                b.text.push_back(u' ');
                rawTail = true;
            }
        } else if (pendingSpace_) {
            b.text.push_back(u' ');
            rawTail = true;
        }
        pendingSpace_ = pendingNewline_ = false;
        if (runEmpty()) return;
        Node n;
        n.tag = Book::kTextTag;
        n.first = static_cast<uint32_t>(runStart_);
        n.count = static_cast<uint32_t>(b.text.size() - runStart_);
        runStart_ = b.text.size();
        append(n);
        lastTextRawTail_ = rawTail;
    }

    // ---- elements ----

    void close() {
        Book &b = *book_;
        uint32_t e = open_.back().element;
        // The collapsed blank that ends the element's last text goes.
        if (lastTextRawTail_ && b.nodes.size() > e + 1 && b.nodes.back().parent == e &&
            b.nodes.back().tag == Book::kTextTag) {
            Node &t = b.nodes.back();
            --t.count;
            b.text.pop_back();
            if (t.count == 0) {
                open_.back().lastChild = t.left;
                b.nodes.pop_back();
            }
        }
        lastTextRawTail_ = false;
        runStart_ = b.text.size();
        b.nodes[e].end = static_cast<uint32_t>(b.nodes.size());
        open_.pop_back();
        if (e == 1) rootClosed_ = true;
    }

    // An attribute value, added to the end of the book's values; returns
    // its length.
    uint32_t attrValue() {
        BookText &v = book_->values;
        const size_t start = v.size();
        if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
            unsigned char q = *p_++;
            while (true) {
                if (p_ >= end_) fail("an attribute value is not closed");
                if (*p_ == q) {
                    ++p_;
                    break;
                }
                if (v.size() - start >= kMaxAttrValue) failLongValue();
                if (*p_ == '&') v.push_back(reference());
                else if (isBlank(*p_)) {
                    if (*p_ == '\n') ++line_;
                    ++p_;
                    v.push_back(u' ');
                } else v.push_back(utf8());
            }
        } else {
            while (p_ < end_ && !isBlank(*p_) && *p_ != '>' && *p_ != '"' && *p_ != '\'' &&
                   !(*p_ == '/' && p_ + 1 < end_ && p_[1] == '>')) {
                if (v.size() - start >= kMaxAttrValue) failLongValue();
                if (*p_ == '<') fail("a tag is not closed");
                v.push_back(*p_ == '&' ? reference() : utf8());
            }
            if (v.size() == start) fail("an attribute has no value");
        }
        return static_cast<uint32_t>(v.size() - start);
    }

    void startTag() {
        Book &b = *book_;
        ++p_;  // '<'
        if (rootClosed_) fail("a second top element");
        if (open_.size() >= kMaxDepth)
            fail("elements are nested deeper than the limit of " + std::to_string(kMaxDepth) +
                 " levels");
        std::string tag = name("tag", upper_);
        Node n;
        n.tag = b.internTag(tag);
        n.first = static_cast<uint32_t>(b.attrs.size());
        bool empty = false;
        while (true) {
            bool blank = p_ < end_ && isBlank(*p_);
            skipBlanks();
            if (p_ >= end_) fail("a tag is not closed");
            if (*p_ == '>') {
                ++p_;
                break;
            }
            if (*p_ == '/' && p_ + 1 < end_ && p_[1] == '>') {
                p_ += 2;
                empty = true;
                break;
            }
            if (!blank) fail("attributes must be separated by blanks");
            std::string an = name("attribute", lower_);
            skipBlanks();
            if (p_ >= end_ || *p_ != '=') fail("attribute " + an + " has no value");
            ++p_;
            skipBlanks();
            Attr a;
            a.offset = static_cast<uint32_t>(b.values.size());
            a.length = attrValue();
            uint32_t ni = b.internAttrName(an);
            for (uint32_t i = n.first; i < b.attrs.size(); ++i)
                if (b.attrs[i].name == ni) fail("attribute " + an + " is given twice");
            if (b.attrs.size() - n.first >= kMaxAttrsPerElement)
                fail("an element has more attributes than the limit of " +
                     std::to_string(kMaxAttrsPerElement));
            a.name = ni;
            b.attrs.push_back(a);
        }
        n.count = static_cast<uint32_t>(b.attrs.size() - n.first);
        uint32_t idx = append(n);
        std::u16string id;
        if (b.attrValue(idx, 0, &id)) b.ids_.emplace(id, idx);
        open_.push_back(Open{idx, 0});
        if (!rootSeen_) {
            rootSeen_ = true;
            Node d;
            d.tag = Book::kDoctypeTag;
            append(d);
            Node r;
            r.tag = Book::kReservedTag;
            append(r);
        }
        if (empty) close();
    }

    void endTag() {
        p_ += 2;  // "</"
        std::string tag = name("tag", upper_);
        skipBlanks();
        if (p_ >= end_ || *p_ != '>') fail("end tag </" + tag + "> is not closed");
        ++p_;
        // Mostly the end tag of the element open last.
        const uint32_t last = book_->nodes[open_.back().element].tag;
        const int32_t t = book_->tags[last] == tag ? static_cast<int32_t>(last) : book_->findTag(tag);
        size_t k = open_.size();
        while (k > 0 && static_cast<int32_t>(book_->nodes[open_[k - 1].element].tag) != t) --k;
        if (k == 0) fail("end tag </" + tag + "> closes no open element");
        while (open_.size() >= k) close();
    }

    void declaration() {
        if (at("<!--")) {
            p_ += 4;
            while (true) {
                if (p_ >= end_) fail("a comment is not closed");
                if (at("-->")) {
                    p_ += 3;
                    return;
                }
                if (*p_ == '\n') ++line_;
                ++p_;
            }
        }
        if (!atNoCase("<!DOCTYPE")) fail("an unknown declaration");
        if (rootSeen_ || doctypeSeen_) fail("<!DOCTYPE> out of place");
        doctypeSeen_ = true;
        p_ += 9;
        if (p_ >= end_ || !isBlank(*p_)) fail("<!DOCTYPE> without a name");
        skipBlanks();
        std::string dt = name("document type", upper_);
        book_->doctype = dt;
        while (true) {
            skipBlanks();
            if (p_ >= end_) fail("<!DOCTYPE> is not closed");
            if (*p_ == '>') {
                ++p_;
                return;
            }
            if (*p_ == '"' || *p_ == '\'') {
                unsigned char q = *p_++;
                while (p_ < end_ && *p_ != q) {
                    checkByte(*p_);
                    if (*p_ == '\n') ++line_;
                    ++p_;
                }
                if (p_ >= end_) fail("<!DOCTYPE> is not closed");
                ++p_;
            } else if (*p_ == '[' || *p_ == '<') {
                fail("declarations inside <!DOCTYPE> are not supported");
            } else {
                checkByte(*p_);
                ++p_;
            }
        }
    }

    // Number of '<' and of '=' from here to the end of the source.
    void countMarkup(size_t *lt, size_t *eq) const {
        const unsigned char *q = p_;
        size_t lts = 0, eqs = 0;
#if defined(__SSE2__)
        const __m128i lessThan = _mm_set1_epi8('<');
        const __m128i equals = _mm_set1_epi8('=');
        const __m128i zero = _mm_setzero_si128();
        while (static_cast<size_t>(end_ - q) >= 16) {
            // Counts per byte lane, for at most 255 stretches at a time.
            __m128i l = zero, e = zero;
            for (int k = 0; k < 255 && static_cast<size_t>(end_ - q) >= 16; ++k, q += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
                l = _mm_sub_epi8(l, _mm_cmpeq_epi8(v, lessThan));
                e = _mm_sub_epi8(e, _mm_cmpeq_epi8(v, equals));
            }
            const __m128i ls = _mm_sad_epu8(l, zero), es = _mm_sad_epu8(e, zero);
            lts += static_cast<size_t>(_mm_cvtsi128_si32(ls)) +
                   static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(ls, 8)));
            eqs += static_cast<size_t>(_mm_cvtsi128_si32(es)) +
                   static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(es, 8)));
        }
#endif
        for (; q < end_; ++q) {
            lts += *q == '<';
            eqs += *q == '=';
        }
        *lt = lts;
        *eq = eqs;
    }

    void parse() {
        if (static_cast<size_t>(end_ - p_) > kMaxSourceBytes)
            fail("the book is larger than the limit of " + std::to_string(kMaxSourceBytes) +
                 " bytes");
        if (at("\xEF\xBB\xBF")) p_ += 3;  // byte-order mark
        // The text is never longer than the source: one allocation for it,
        // with the room plainText() asks for at its end.
        book_->text.reserve(static_cast<size_t>(end_ - p_) + kStretch);
        // About one element or text per '<' (a start tag, its text; an end
        // tag, the text after it), and some to spare; at most one attribute
        // per '='.  Room for them at once, rather than copying the arrays
        // each time they are full.
        size_t tags = 0, equals = 0;
        countMarkup(&tags, &equals);
        book_->nodes.reserve(tags + tags / 4 + Book::kFirstReal + 1);
        book_->attrs.reserve(equals);
        while (p_ < end_) {
            unsigned char c = *p_;
            if (c == '<') {
                flushText();
                if (p_ + 1 >= end_) fail("a tag is not closed");
                unsigned char d = p_[1];
                if (d == '!') declaration();
                else if (d == '/') {
                    if (open_.empty()) fail("an end tag outside the top element");
                    endTag();
                } else if (isNameStart(d)) startTag();
                else fail("a '<' that begins no tag");
            } else if (c == '&') {
                if (open_.empty()) fail("text outside the top element");
                char16_t r = reference();
                emitSpace();
                book_->text.push_back(r);
            } else if (isBlank(c)) {
                if (c == '\n') ++line_;
                ++p_;
                addSpace(c);
            } else if (plain(c)) {
                if (open_.empty()) fail("text outside the top element");
                emitSpace();
                plainText();
            } else {
                addChar(utf8());
            }
        }
        flushText();
        if (!rootSeen_) fail("the book has no top element");
        if (!open_.empty())
            fail("the book ends inside <" + book_->tags[book_->nodes[open_.back().element].tag] + ">");
    }
};

ReadResult readSource(const char *data, size_t size) {
    return SourceReader(data, size).run();
}

}  // namespace bkl

/*
 * Turns query text into a tree and evaluates that tree over one book or against the word lists of
 * a collection. Parsing is by recursive descent, one function for each strength of binding, and
 * the tree is kept only if it is well formed and not made of stop words alone. Evaluation passes a
 * range of node numbers down the tree and brings back hits plus a separate truth value, since
 * "not" can hold without pointing anywhere. The collection walk only narrows: it may name too many
 * books. Both need a successful parse first; without one, run returns 12 and candidateBooks false.
 */
#include "platform/engine/query.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "platform/engine/book_model.h"
#include "platform/engine/text_codec.h"

namespace bkl {

enum class Kind { Or, And, Near, Not, Inside, NotInside, Containing, With, Elem, Words };

struct Term {
    std::u16string word;  // folded
    bool prefix = false;
};

// A node owns its operands. Not and With use just a, Elem and Words are leaves with neither, and
// the other kinds have both. Evaluator caches leaf results under the node's address, so the tree
// must not change during a run.
struct QueryNode {
    Kind kind;
    std::unique_ptr<QueryNode> a, b;
    uint32_t distance = 0;                                      // Near
    std::string tag;                                            // Elem, upper case; empty: any
    std::vector<std::pair<std::string, std::u16string>> attrs;  // Elem; With uses attrs[0]
    std::vector<Term> terms;                                    // Words
    explicit QueryNode(Kind k) : kind(k) {}
};

namespace {

using NodePtr = std::unique_ptr<QueryNode>;

// Thrown from any depth of the parser and caught in QueryProgram::parse, which turns it into code
// 12. The partly built tree is freed by its unique_ptrs on the way.
struct SyntaxError {};

// The words must be in lower case, because they are compared unit by unit with folded terms.
const char *const kStopWords[] = {
    "a", "an", "and", "are", "as", "at", "be", "but", "by", "for", "if", "in", "into", "is", "it",
    "no", "not", "of", "on", "or", "such", "that", "the", "their", "then", "there", "these",
    "they", "this", "to", "was", "will", "with"};

bool isStopWord(const std::u16string &w) {
    for (const char *s : kStopWords) {
        size_t n = std::char_traits<char>::length(s);
        if (w.size() != n) continue;
        size_t i = 0;
        while (i < n && w[i] == static_cast<char16_t>(s[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
// These characters end a bare token even without a blank. The star is not among them, so "print*"
// stays one token.
bool isSpecial(char16_t c) {
    return c == u'(' || c == u')' || c == u'<' || c == u'>' || c == u'=' || c == u'"';
}

// An empty result means that the name was empty or not ASCII; the callers reject both as a syntax
// error. Tags are asked for in upper case, attribute names in lower case.
std::string ascii(const std::u16string &s, bool upper) {
    std::string r;
    for (char16_t c : s) {
        if (c >= 0x80) return std::string();  // names are ASCII
        char ch = static_cast<char>(c);
        r += static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(ch))
                                     : std::tolower(static_cast<unsigned char>(ch)));
    }
    return r;
}

class Parser {
public:
    explicit Parser(const std::u16string &t) : t_(t) {
        // The last double quote that only blanks, '>' and ')' follow.
        size_t i = t_.size();
        while (i > 0 && (isBlank(t_[i - 1]) || t_[i - 1] == u'>' || t_[i - 1] == u')')) --i;
        // Kept for value(): a quoted value that ends the query may hold quotes of its own, so its
        // end is found from the back of the text.
        if (i > 0 && t_[i - 1] == u'"') lastQuote_ = i - 1;
    }

    NodePtr parse() {
        NodePtr n = parseOr();
        skip();
        // Text left over is an error: in "a )" the words stop at the parenthesis and nothing takes
        // it.
        if (p_ != t_.size()) throw SyntaxError();
        return n;
    }

private:
    const std::u16string &t_;
    size_t p_ = 0;
    size_t lastQuote_ = std::u16string::npos;
    int depth_ = 0;

    // Counts nesting for as long as the object lives, so every way out of a parse function gives
    // its level back. The limit bounds the recursion here and, since the tree is no deeper than
    // what was counted, in the functions that walk it later.
    struct Depth {
        Parser &p;
        explicit Depth(Parser &pp) : p(pp) {
            if (++p.depth_ > kMaxQueryDepth) throw SyntaxError();
        }
        ~Depth() { --p.depth_; }
    };
    // Each operator of a chain ("a inside b inside c") nests the tree one
    // level deeper: it counts against the depth limit like a parenthesis.
    struct Chain {
        Parser &p;
        int links = 0;
        explicit Chain(Parser &pp) : p(pp) {}
        // links goes up before the limit is tested, so the destructor gives back the right number
        // even when this throws.
        void link() {
            ++links;
            if (++p.depth_ > kMaxQueryDepth) throw SyntaxError();
        }
        ~Chain() { p.depth_ -= links; }
    };

    void skip() {
        while (p_ < t_.size() && isBlank(t_[p_])) ++p_;
    }
    // The bare token at p_ (after blanks), without consuming it.
    std::u16string peekBare(size_t *endPos = nullptr) {
        // Leading blanks are skipped for good even though the token is not taken. The token is
        // empty at the end of the text or before a special character.
        skip();
        size_t e = p_;
        while (e < t_.size() && !isBlank(t_[e]) && !isSpecial(t_[e])) ++e;
        if (endPos) *endPos = e;
        return t_.substr(p_, e - p_);
    }
    static bool isKeyword(const std::u16string &tok, const char *kw) {
        size_t n = std::char_traits<char>::length(kw);
        if (tok.size() != n) return false;
        // Setting bit 0x20 makes an ASCII letter lower case, so keywords may be typed in any case.
        // It suits letters only, which all the keywords passed in consist of.
        for (size_t i = 0; i < n; ++i)
            if (foldChar(tok[i]) != static_cast<char16_t>(kw[i] | 0x20)) return false;
        return true;
    }
    static bool isAnyKeyword(const std::u16string &tok) {
        for (const char *k : {"or", "and", "within", "inside", "containing", "with"})
            if (isKeyword(tok, k)) return true;
        return false;
    }
    bool peekKeyword(const char *kw) { return isKeyword(peekBare(), kw); }
    // Whether the keyword after the next token is kw.
    bool peekSecondKeyword(const char *kw) {
        size_t e;
        peekBare(&e);
        // Used to tell "not inside" from a plain "not". The position is put back, so both tokens
        // are still there to be taken.
        size_t save = p_;
        p_ = e;
        bool r = peekKeyword(kw);
        p_ = save;
        return r;
    }
    void take(const char *kw) {
        size_t e;
        if (!isKeyword(peekBare(&e), kw)) throw SyntaxError();
        p_ = e;
    }
    void expect(char16_t c) {
        skip();
        if (p_ >= t_.size() || t_[p_] != c) throw SyntaxError();
        ++p_;
    }
    bool at(char16_t c) {
        skip();
        return p_ < t_.size() && t_[p_] == c;
    }

    static NodePtr binary(Kind k, NodePtr a, NodePtr b) {
        auto n = std::make_unique<QueryNode>(k);
        n->a = std::move(a);
        n->b = std::move(b);
        return n;
    }

    NodePtr parseOr() {
        // "or" binds loosest: "a or b and c" becomes a or (b and c). Chains group to the left.
        // This is also where a parenthesis starts again, so the Depth here counts along with the
        // one in parsePrim.
        Depth d(*this);
        NodePtr n = parseAnd();
        Chain chain(*this);
        while (peekKeyword("or")) {
            chain.link();
            take("or");
            n = binary(Kind::Or, std::move(n), parseAnd());
        }
        return n;
    }
    NodePtr parseAnd() {
        NodePtr n = parseNear();
        Chain chain(*this);
        while (peekKeyword("and")) {
            chain.link();
            take("and");
            n = binary(Kind::And, std::move(n), parseNear());
        }
        return n;
    }
    NodePtr parseNear() {
        NodePtr n = parseUn();
        Chain chain(*this);
        while (peekKeyword("within")) {
            chain.link();
            take("within");
            size_t e;
            std::u16string num = peekBare(&e);
            // At most six digits keep the number at 999999 or less, so it cannot overflow. "12"
            // builds up as 1, then 1 * 10 + 2 = 12.
            if (num.empty() || num.size() > 6) throw SyntaxError();
            uint32_t v = 0;
            for (char16_t c : num) {
                if (c < u'0' || c > u'9') throw SyntaxError();
                v = v * 10 + (c - u'0');
            }
            p_ = e;
            take("words");
            take("of");
            NodePtr r = binary(Kind::Near, std::move(n), parseUn());
            r->distance = v;
            n = std::move(r);
        }
        return n;
    }
    // "not" binds more loosely than "inside" and its relatives: "not a inside b" is not (a inside
    // b). It can be repeated, each one adding a level of depth.
    NodePtr parseUn() {
        Depth d(*this);
        if (peekKeyword("not")) {
            take("not");
            auto n = std::make_unique<QueryNode>(Kind::Not);
            n->a = parseUn();
            return n;
        }
        return parseSc();
    }
    // Right-hand sides are primaries, so chains group to the left: "a inside b inside c" is (a
    // inside b) inside c. An operand with an operator of its own needs parentheses.
    NodePtr parseSc() {
        NodePtr n = parsePrim();
        Chain chain(*this);
        while (true) {
            // A "not" continues the chain only when "inside" follows it; any other "not" is left
            // for the caller.
            if (!peekKeyword("inside") && !(peekKeyword("not") && peekSecondKeyword("inside")) &&
                !peekKeyword("containing") && !peekKeyword("with"))
                return n;
            chain.link();
            if (peekKeyword("inside")) {
                take("inside");
                n = binary(Kind::Inside, std::move(n), parsePrim());
            } else if (peekKeyword("not") && peekSecondKeyword("inside")) {
                take("not");
                take("inside");
                n = binary(Kind::NotInside, std::move(n), parsePrim());
            } else if (peekKeyword("containing")) {
                take("containing");
                n = binary(Kind::Containing, std::move(n), parsePrim());
            } else if (peekKeyword("with")) {
                take("with");
                auto w = std::make_unique<QueryNode>(Kind::With);
                w->a = std::move(n);
                std::string name = attrName();
                expect(u'=');
                w->attrs.emplace_back(name, value());
                n = std::move(w);
            } else {
                return n;
            }
        }
    }
    std::string attrName() {
        size_t e;
        std::u16string tok = peekBare(&e);
        std::string name = ascii(tok, false);
        if (name.empty()) throw SyntaxError();
        p_ = e;
        return name;
    }
    std::u16string value() {
        skip();
        if (at(u'"')) {
            size_t open = p_;
            size_t close;
            // With t="say "hi"" at the end of the query, the value runs to the last quote and is
            // say "hi" with its inner quotes. When other text follows the last quote, as in t="x"
            // and y, lastQuote_ is unset and the next quote closes the value. An empty pair of
            // quotes gives an empty value, while a bare value must not be empty.
            if (lastQuote_ != std::u16string::npos && lastQuote_ > open) {
                close = lastQuote_;
            } else {
                close = t_.find(u'"', open + 1);
                if (close == std::u16string::npos) throw SyntaxError();
            }
            p_ = close + 1;
            return t_.substr(open + 1, close - open - 1);
        }
        size_t e;
        std::u16string tok = peekBare(&e);
        if (tok.empty()) throw SyntaxError();
        p_ = e;
        return tok;
    }
    NodePtr parsePrim() {
        Depth d(*this);
        if (at(u'(')) {
            ++p_;
            NodePtr n = parseOr();
            expect(u')');
            return n;
        }
        if (at(u'<')) {
            ++p_;
            auto n = std::make_unique<QueryNode>(Kind::Elem);
            // "<>" leaves both tag and attributes empty and so matches any element.
            if (!at(u'>')) {
                size_t e;
                std::u16string tok = peekBare(&e);
                // The first name is a tag unless an equals sign follows. In <id=x> the position
                // goes back to "id", and the loop below reads it as an attribute.
                size_t save = p_;
                p_ = e;
                if (at(u'=')) {
                    p_ = save;  // an attribute, no tag
                } else {
                    n->tag = ascii(tok, true);
                    if (n->tag.empty()) throw SyntaxError();
                }
            }
            while (!at(u'>')) {
                if (p_ >= t_.size()) throw SyntaxError();
                std::string name = attrName();
                expect(u'=');
                n->attrs.emplace_back(name, value());
            }
            ++p_;
            return n;
        }
        // A run of words.
        auto n = std::make_unique<QueryNode>(Kind::Words);
        // Bare tokens and quoted strings side by side join into one phrase, with a blank after
        // each so that neighbours do not run together. Inside quotes, keywords are ordinary words
        // and a star still marks a prefix.
        std::u16string words;
        bool any = false;
        while (true) {
            skip();
            if (p_ >= t_.size()) break;
            if (t_[p_] == u'"') {
                size_t close = t_.find(u'"', p_ + 1);
                if (close == std::u16string::npos) throw SyntaxError();
                words += t_.substr(p_ + 1, close - p_ - 1);
                words += u' ';
                p_ = close + 1;
                any = true;
                continue;
            }
            size_t e;
            std::u16string tok = peekBare(&e);
            if (tok.empty()) break;
            if (isAnyKeyword(tok)) break;
            // "not" ends the run only at its start or before "inside". In the middle it is a word:
            // "do not print" is a phrase of three terms.
            if (isKeyword(tok, "not") && (!any || peekSecondKeyword("inside"))) break;
            words += tok;
            words += u' ';
            p_ = e;
            any = true;
        }
        for (size_t i = 0; i < words.size();) {
            if (!isWordChar(words[i])) {
                ++i;
                continue;
            }
            Term term;
            while (i < words.size() && isWordChar(words[i])) term.word += foldChar(words[i++]);
            // A star directly after a word makes it a prefix. Other characters outside words
            // merely separate, so one typed token can yield several terms of the phrase.
            term.prefix = i < words.size() && words[i] == u'*';
            n->terms.push_back(std::move(term));
        }
        // An empty query ends up here, as does an operator without its operand or text made of
        // punctuation alone.
        if (n->terms.empty()) throw SyntaxError();
        return n;
    }
};

// Whether the query has words, and whether any of them is not a stop word.
void collect(const QueryNode *n, bool *anyWords, bool *anyContent) {
    if (!n) return;
    if (n->kind == Kind::Words) {
        *anyWords = true;
        // A prefix counts as content even when it is spelled like a stop word, since "the*"
        // matches more than "the". A query without words sets neither flag and is not rejected.
        for (const Term &t : n->terms)
            if (t.prefix || !isStopWord(t.word)) *anyContent = true;
    }
    collect(n->a.get(), anyWords, anyContent);
    collect(n->b.get(), anyWords, anyContent);
}

// truth can be set while hits is empty: that is how a satisfied "not" looks. Operators must
// therefore test truth, not hits, to learn whether an operand holds.
struct Result {
    bool truth = false;
    std::vector<Hit> hits;
};

// lo comes first because eval finds a range by binary search on it. The remaining fields make the
// order agree with hitEq, so equal hits end up side by side and unique can drop them.
bool hitLess(const Hit &x, const Hit &y) {
    if (x.lo != y.lo) return x.lo < y.lo;
    if (x.elem != y.elem) return x.elem < y.elem;
    if (x.wfirst != y.wfirst) return x.wfirst < y.wfirst;
    if (x.hi != y.hi) return x.hi < y.hi;
    return x.wlast < y.wlast;
}
bool hitEq(const Hit &x, const Hit &y) {
    return x.lo == y.lo && x.elem == y.elem && x.wfirst == y.wfirst && x.hi == y.hi &&
           x.wlast == y.wlast;
}
void normalise(std::vector<Hit> *v) {
    std::sort(v->begin(), v->end(), hitLess);
    v->erase(std::unique(v->begin(), v->end(), hitEq), v->end());
}

// Made for one run over one book. anyTermFound is meaningful after eval and lets the caller tell
// absent terms from terms that are there but do not match.
class Evaluator {
public:
    explicit Evaluator(const Book &b) : b_(b) {}
    bool anyTermFound = false;  // some word or element of the query is in the book

    // The range takes in lo and leaves out hi. A hit belongs to it only if it both starts and ends
    // there. For the contents of an element e, callers pass e + 1 and the element's end.
    Result eval(const QueryNode *n, uint32_t lo, uint32_t hi) {
        Result r;
        switch (n->kind) {
        case Kind::Elem:
        case Kind::Words: {
            // A leaf is worked out once for the whole book, and each range takes its slice from
            // that list. This keeps operators that evaluate an operand once per element
            // affordable.
            const std::vector<Hit> &all = leaf(n);
            auto it = std::lower_bound(all.begin(), all.end(), lo,
                                       [](const Hit &h, uint32_t v) { return h.lo < v; });
            auto last = std::lower_bound(it, all.end(), hi,
                                         [](const Hit &h, uint32_t v) { return h.lo < v; });
            r.hits.reserve(static_cast<size_t>(last - it));
            for (; it != last; ++it)
                if (it->hi < hi) r.hits.push_back(*it);
            r.truth = !r.hits.empty();
            return r;
        }
        case Kind::Or: {
            Result x = eval(n->a.get(), lo, hi), y = eval(n->b.get(), lo, hi);
            r.truth = x.truth || y.truth;
            r.hits = std::move(x.hits);
            r.hits.insert(r.hits.end(), y.hits.begin(), y.hits.end());
            normalise(&r.hits);
            return r;
        }
        // Both sides must hold somewhere in the range, not in the same element. The hits of both
        // are then returned together.
        case Kind::And: {
            Result x = eval(n->a.get(), lo, hi);
            if (!x.truth) return r;
            Result y = eval(n->b.get(), lo, hi);
            if (!y.truth) return r;
            r.truth = true;
            r.hits = std::move(x.hits);
            r.hits.insert(r.hits.end(), y.hits.begin(), y.hits.end());
            normalise(&r.hits);
            return r;
        }
        case Kind::Not:
            r.truth = !eval(n->a.get(), lo, hi).truth;
            return r;
        case Kind::Near:
            return near(n, lo, hi);
        case Kind::Inside: {
            // The shortcut gives up re-evaluating a for each outer element. It is allowed only
            // when a's hits do not depend on the range asked about.
            if (hitLocal(n->a.get())) return inside(n, lo, hi);
            Result outer = eval(n->b.get(), lo, hi);
            for (const Hit &o : outer.hits) {
                Result in = eval(n->a.get(), o.elem + 1, b_.nodes[o.elem].end);
                if (!in.truth) continue;
                // a can hold without a hit, as in "(not x) inside <P>". The enclosing element then
                // serves as the hit.
                if (in.hits.empty()) r.hits.push_back(elementHit(o.elem));
                else r.hits.insert(r.hits.end(), in.hits.begin(), in.hits.end());
            }
            normalise(&r.hits);
            r.truth = !r.hits.empty();
            return r;
        }
        case Kind::NotInside: {
            Result x = eval(n->a.get(), lo, hi);
            Result y = eval(n->b.get(), lo, hi);
            std::vector<uint32_t> outer;
            for (const Hit &h : y.hits) outer.push_back(h.elem);
            std::sort(outer.begin(), outer.end());
            for (const Hit &h : x.hits) {
                bool inside = false;
                // Walks up from where the hit starts until parent gives 0. An ancestor counts only
                // if its end lies beyond h.hi, because a phrase may start in an element and finish
                // after it.
                for (uint32_t a = b_.parent(h.lo); a != 0 && !inside; a = b_.parent(a))
                    inside = b_.nodes[a].end > h.hi && std::binary_search(outer.begin(), outer.end(), a);
                if (!inside) r.hits.push_back(h);
            }
            // Without hits of its own, a's truth is passed on, so a satisfied "not" stays
            // satisfied. Otherwise at least one hit has to survive.
            r.truth = x.hits.empty() ? x.truth : !r.hits.empty();
            return r;
        }
        case Kind::Containing: {
            Result x = eval(n->a.get(), lo, hi);
            for (const Hit &h : x.hits)
                if (eval(n->b.get(), h.elem + 1, b_.nodes[h.elem].end).truth) r.hits.push_back(h);
            r.truth = !r.hits.empty();
            return r;
        }
        case Kind::With: {
            Result x = eval(n->a.get(), lo, hi);
            // An attribute name unknown to the book gives a negative number and no hits. For a
            // phrase, the attribute is tested on the element that holds it.
            int32_t an = b_.findAttrName(n->attrs[0].first);
            if (an >= 0)
                for (const Hit &h : x.hits)
                    if (b_.attrEquals(h.elem, static_cast<uint32_t>(an), n->attrs[0].second))
                        r.hits.push_back(h);
            r.truth = !r.hits.empty();
            return r;
        }
        }
        return r;
    }

    // Whether an expression holds in a range exactly when it has hits
    // there, and its hits in a range are its hits anywhere that lie in the
    // range: it can be evaluated once for every range.
    static bool hitLocal(const QueryNode *n) {
        switch (n->kind) {
        case Kind::Elem:
        case Kind::Words: return true;
        case Kind::Or:
        case Kind::Inside: return hitLocal(n->a.get()) && hitLocal(n->b.get());
        // Only the left side matters here: the right side of Containing is evaluated within each
        // hit's own element, whatever the outer range is.
        case Kind::Containing:
        case Kind::With: return hitLocal(n->a.get());
        // And shows why the rest are excluded: with a at node 5 and b at node 30, the range 1 to
        // 40 gives both hits, but 1 to 10 gives none, although node 5 lies in it.
        default: return false;
        }
    }

    // A inside B for an A that is hit-local: both sides once, then each hit
    // of A is kept when one of its ancestors is a hit of B.
    Result inside(const QueryNode *n, uint32_t lo, uint32_t hi) {
        Result r;
        Result x = eval(n->a.get(), lo, hi);
        if (x.hits.empty()) return r;
        Result y = eval(n->b.get(), lo, hi);
        std::vector<uint32_t> outer;
        for (const Hit &h : y.hits) outer.push_back(h.elem);
        std::sort(outer.begin(), outer.end());
        if (outer.empty()) return r;
        for (const Hit &h : x.hits) {
            bool in = false;
            // An ancestor has a smaller number than its descendants, so the walk can stop below
            // the smallest outer element. front() needs a nonempty list, which the return above
            // ensures.
            for (uint32_t a = b_.parent(h.lo); a != 0 && !in && a >= outer.front(); a = b_.parent(a))
                in = b_.nodes[a].end > h.hi && std::binary_search(outer.begin(), outer.end(), a);
            if (in) r.hits.push_back(h);
        }
        r.truth = !r.hits.empty();
        return r;
    }

    // lo and hi are both the element itself. near() recognises element hits by this form.
    Hit elementHit(uint32_t e) const {
        Hit h;
        h.elem = h.lo = h.hi = e;
        return h;
    }

private:
    const Book &b_;
    std::unordered_map<const QueryNode *, std::vector<Hit>> cache_;

    const std::vector<Hit> &leaf(const QueryNode *n) {
        auto it = cache_.find(n);
        // An empty list is a valid cached answer too, so a leaf that matches nothing is not
        // searched for again.
        if (it != cache_.end()) return it->second;
        std::vector<Hit> &v = cache_[n];
        if (n->kind == Kind::Elem) elements(n, &v);
        else phrases(n, &v);
        if (!v.empty()) anyTermFound = true;
        return v;
    }

    void elements(const QueryNode *n, std::vector<Hit> *out) {
        int32_t tag = -1;
        if (!n->tag.empty()) {
            tag = b_.findTag(n->tag);
            if (tag < 0) return;
        }
        // Names become numbers once, before the scan over all nodes. A tag or attribute name the
        // book does not know ends the search at once, because nothing can match. The values are
        // pointed to, not copied; the tree outlives this call.
        std::vector<std::pair<uint32_t, const std::u16string *>> conds;
        for (const auto &a : n->attrs) {
            int32_t an = b_.findAttrName(a.first);
            if (an < 0) return;
            conds.emplace_back(static_cast<uint32_t>(an), &a.second);
        }
        for (uint32_t e = 1; e < b_.size(); ++e) {
            if (!b_.isElement(e) || (tag >= 0 && b_.nodes[e].tag != static_cast<uint32_t>(tag)))
                continue;
            bool ok = true;
            for (const auto &c : conds)
                if (!b_.attrEquals(e, c.first, *c.second)) {
                    ok = false;
                    break;
                }
            if (ok) out->push_back(elementHit(e));
        }
    }

    // Vocabulary ids of a term, in word order.
    std::pair<size_t, size_t> vocabRange(const WordIndex &wi, const Term &t) {
        auto less = [&](uint32_t id, const std::u16string &w) { return wi.vocab[id] < w; };
        // The result is a half-open pair of positions in sorted, not vocabulary ids. With pear,
        // print, printer, prune, "print*" gives 1 to 3, "print" gives 1 to 2, and an absent
        // "prime" gives the empty range 1 to 1.
        auto b = std::lower_bound(wi.sorted.begin(), wi.sorted.end(), t.word, less);
        auto e = b;
        if (t.prefix) {
            while (e != wi.sorted.end() && wi.vocab[*e].compare(0, t.word.size(), t.word) == 0) ++e;
        } else if (e != wi.sorted.end() && wi.vocab[*e] == t.word) {
            ++e;
        }
        return {static_cast<size_t>(b - wi.sorted.begin()), static_cast<size_t>(e - wi.sorted.begin())};
    }

    void phrases(const QueryNode *n, std::vector<Hit> *out) {
        const WordIndex &wi = b_.words();
        // A pass of its own, before the early return below: terms that are in the book must be
        // noted even when the phrase as a whole cannot occur.
        for (const Term &t : n->terms) {
            auto tr = vocabRange(wi, t);
            if (tr.first != tr.second) anyTermFound = true;
        }
        // The vocabulary ids each further word of a phrase accepts.
        size_t k = n->terms.size();
        // accepts[i] is indexed by vocabulary id, so checking a word is one lookup even if a
        // prefix matches thousands. Entry 0 stays empty because the first term is covered by the
        // start positions.
        std::vector<std::vector<bool>> accepts(k);
        for (size_t i = 1; i < k; ++i) {
            auto tr = vocabRange(wi, n->terms[i]);
            if (tr.first == tr.second) return;
            accepts[i].assign(wi.vocab.size(), false);
            for (size_t j = tr.first; j < tr.second; ++j) accepts[i][wi.sorted[j]] = true;
        }
        // Where the phrase may start: the first word's positions, taken
        // straight from its list unless a prefix matches several words.
        auto r = vocabRange(wi, n->terms[0]);
        std::vector<uint32_t> merged;
        Postings starts;
        // With exactly one matching word its list is used directly. Otherwise the lists are merged
        // and sorted, since each is ordered only in itself and hits must come out in book order.
        // starts then points into merged, which has to live as long.
        if (r.second - r.first == 1) {
            starts = wi.postings(wi.sorted[r.first]);
        } else {
            for (size_t i = r.first; i < r.second; ++i) {
                Postings p = wi.postings(wi.sorted[i]);
                merged.insert(merged.end(), p.begin(), p.end());
            }
            std::sort(merged.begin(), merged.end());
            starts = Postings{merged.data(), merged.data() + merged.size()};
        }
        out->reserve(starts.size());
        for (uint32_t s : starts) {
            // The phrase would run past the last word. With 10 words and 3 terms, a start at 7
            // uses words 7, 8 and 9; a start at 8 is skipped.
            if (s + k > wi.occ.size()) continue;
            bool ok = true;
            for (size_t i = 1; i < k && ok; ++i) ok = accepts[i][wi.occ[s + i].word];
            if (!ok) continue;
            Hit h;
            h.wfirst = s;
            h.wlast = static_cast<uint32_t>(s + k - 1);
            h.lo = wi.occ[h.wfirst].text;
            h.hi = wi.occ[h.wlast].text;
            // A phrase may cross from one text node into another, for instance over emphasised
            // text. Its element is then the common ancestor of both nodes rather than the parent
            // of the first.
            h.elem = h.lo == h.hi ? b_.parent(h.lo) : b_.commonAncestor(h.lo, h.hi);
            out->push_back(h);
        }
    }

    // Word span of a hit; false when it covers no word.
    bool span(Hit *h) {
        if (h->wfirst != Hit::kNoWord) return true;
        uint32_t f, l;
        b_.wordRange(h->elem, &f, &l);
        if (f == l) return false;
        h->wfirst = f;
        // wordRange gives an end one past the last word, while wlast is inclusive. The equal case
        // has returned already, so l - 1 cannot fall below f.
        h->wlast = l - 1;
        return true;
    }

    Result near(const QueryNode *n, uint32_t lo, uint32_t hi) {
        Result x = eval(n->a.get(), lo, hi), y = eval(n->b.get(), lo, hi);
        // Distance is measured in words, so element hits get the span of the words they cover.
        // Those without any word are left out.
        std::vector<Hit> xs, ys;
        for (Hit h : x.hits) {
            Hit s = h;
            if (span(&s)) xs.push_back(s);
        }
        for (Hit h : y.hits) {
            Hit s = h;
            if (span(&s)) ys.push_back(s);
        }
        int64_t d = n->distance;
        // A hit is near another when the other starts at most d words after
        // it ends and ends at most d words before it starts.  With the other
        // side sorted by start, the highest end among those that start early
        // enough answers this at once.
        auto keep = [d](const std::vector<Hit> &from, std::vector<Hit> other, std::vector<Hit> *to) {
            std::sort(other.begin(), other.end(),
                      [](const Hit &p, const Hit &q) { return p.wfirst < q.wfirst; });
            std::vector<int64_t> maxEnd(other.size());
            int64_t m = -1;
            // maxEnd[i] is the highest last word among hits 0 to i. A later start does not imply a
            // later end, because elements nest.
            for (size_t i = 0; i < other.size(); ++i) maxEnd[i] = m = std::max<int64_t>(m, other[i].wlast);
            for (const Hit &h : from) {
                int64_t startLimit = int64_t(h.wlast) + d;
                auto it = std::upper_bound(other.begin(), other.end(), startLimit,
                                           [](int64_t v, const Hit &p) { return v < int64_t(p.wfirst); });
                if (it == other.begin()) continue;
                // With d = 5 and a hit on words 20 to 21, others may start up to 26 and must end
                // at 15 or later. If they cover 3 to 4, 10 to 16 and 40 to 41, the first two start
                // early enough and their highest end is 16, so the hit is kept. Signed 64-bit
                // values are needed: for a hit at word 2 the lower limit is -3.
                if (maxEnd[static_cast<size_t>(it - other.begin()) - 1] >= int64_t(h.wfirst) - d) to->push_back(h);
            }
        };
        Result r;
        // Run in both directions, so the hits of both sides that have a neighbour are returned.
        keep(xs, ys, &r.hits);
        keep(ys, xs, &r.hits);
        // Element hits keep their own form.
        for (Hit &h : r.hits)
            if (h.lo == h.elem && h.hi == h.elem && b_.isElement(h.elem)) h.wfirst = h.wlast = Hit::kNoWord;
        normalise(&r.hits);
        r.truth = !r.hits.empty();
        return r;
    }
};

}  // namespace

QueryProgram::QueryProgram() = default;
QueryProgram::~QueryProgram() = default;

// Returns 0, 11 for a query whose words are all stop words, or 12 for malformed text. The old tree
// is dropped first, so after a failure the program is empty and does not keep the previous query.
int QueryProgram::parse(const std::u16string &text) {
    root_.reset();
    try {
        Parser p(text);
        NodePtr n = p.parse();
        bool anyWords = false, anyContent = false;
        collect(n.get(), &anyWords, &anyContent);
        if (anyWords && !anyContent) return 11;
        root_ = std::move(n);
        return 0;
    } catch (const SyntaxError &) {
        return 12;
    }
}

namespace {

bool readsWords(const QueryNode *n) {
    if (!n) return false;
    // Near counts even between two elements, because their distance is taken from the word index.
    if (n->kind == Kind::Words || n->kind == Kind::Near) return true;
    return readsWords(n->a.get()) || readsWords(n->b.get());
}

}  // namespace

bool QueryProgram::usesWords() const { return readsWords(root_.get()); }

namespace {

// Longest word a collection's lists hold whole.
constexpr size_t kListedWord = 256;

// Books that may satisfy a part of the query. With any set nothing is known that would narrow
// them, and books is not to be read.
struct BookSet {
    bool any = true;              // every book
    std::vector<uint32_t> books;  // else these, ascending
};

// "any" is neutral here: the other side alone decides. Otherwise {1, 3, 5} and {3, 4, 5} give {3,
// 5}. Both lists must be ascending.
BookSet meet(BookSet x, const BookSet &y) {
    if (x.any) return y;
    if (y.any) return x;
    BookSet r;
    r.any = false;
    std::set_intersection(x.books.begin(), x.books.end(), y.books.begin(), y.books.end(),
                          std::back_inserter(r.books));
    return r;
}

BookSet join(BookSet x, const BookSet &y) {
    // If one side may hold in any book, so may the whole.
    if (x.any || y.any) return BookSet{};
    BookSet r;
    r.any = false;
    std::set_union(x.books.begin(), x.books.end(), y.books.begin(), y.books.end(),
                   std::back_inserter(r.books));
    return r;
}

BookSet candidates(const QueryNode *n, QueryProgram::BooksOf booksOf, const void *closure) {
    switch (n->kind) {
    case Kind::Words: {
        BookSet r;
        for (const Term &t : n->terms) {
            // Terms that cannot be looked up whole are passed over instead of giving an empty set.
            // The remaining terms still narrow, and with none left the phrase allows any book.
            if (t.prefix || t.word.size() >= kListedWord) continue;
            BookSet w;
            w.any = false;
            // A null answer leaves w empty, so one unlisted word rules out every book for the
            // phrase.
            if (const std::vector<uint32_t> *b = booksOf(closure, t.word)) w.books = *b;
            r = meet(std::move(r), w);
        }
        return r;
    }
    case Kind::Or: return join(candidates(n->a.get(), booksOf, closure), candidates(n->b.get(), booksOf, closure));
    // These all need both sides in the same book, so the sets are intersected. Order, distance and
    // nesting are not looked at, which is why the result is only an upper bound.
    case Kind::And:
    case Kind::Near:
    case Kind::Inside:
    case Kind::Containing:
        return meet(candidates(n->a.get(), booksOf, closure), candidates(n->b.get(), booksOf, closure));
    // Only the left side limits the books: for NotInside, a book without any b is a perfectly good
    // match, and With adds merely an attribute test.
    case Kind::NotInside:
    case Kind::With: return candidates(n->a.get(), booksOf, closure);
    // A listed word may still satisfy "not" in a smaller range, and the word lists say nothing of
    // elements, so neither narrows.
    case Kind::Not:
    case Kind::Elem: return BookSet{};
    }
    return BookSet{};
}

}  // namespace

bool QueryProgram::candidateBooks(BooksOf booksOf, const void *closure, std::vector<uint32_t> *books) const {
    books->clear();
    if (!root_) return false;
    BookSet r = candidates(root_.get(), booksOf, closure);
    // False means that every book has to be tried, and books is left empty. True with an empty
    // list is different: no book can match.
    if (r.any) return false;
    *books = std::move(r.books);
    return true;
}

int QueryProgram::run(const Book &book, std::vector<Hit> *hits) const {
    hits->clear();
    if (!root_) return 12;
    Evaluator ev(book);
    Result r = ev.eval(root_.get(), 1, book.size());
    // A query such as "not x" holds for the book without pointing anywhere, so element 1, the
    // whole book, becomes its hit. Success therefore comes with at least one hit.
    if (r.truth && r.hits.empty()) r.hits.push_back(ev.elementHit(1));
    // 13 says that no word or element looked for was found in the book, 14 that something was
    // there but the query as a whole did not match.
    if (r.hits.empty()) return ev.anyTermFound ? 14 : 13;
    *hits = std::move(r.hits);
    return 0;
}

}  // namespace bkl

// Collection files: the reader, the element list of a book and the rewrite.
#include "indexer/quarnel/collfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "okds/okfile.h"
#include "platform/engine/text_codec.h"
#include "platform/enginelib/enginelib.h"

namespace {

// ---- Tokens -----------------------------------------------------------------

enum class Kind { Start, End, Empty, Instruction, Other };

struct Attr {
    std::string name;   // lower-cased
    std::string value;  // without quotes
    std::string raw;    // value as written, quotes included
};

struct Token {
    Kind kind = Kind::Other;
    std::string name;      // element name as written
    std::string attrText;  // attribute text as written, blanks at both ends trimmed
    std::vector<Attr> attrs;
    std::string body;      // text of an instruction
    int line = 1;

    const Attr *attr(const char *n) const
    {
        for (const Attr &a : attrs)
            if (a.name == n)
                return &a;
        return nullptr;
    }
    bool is(const char *n) const { return strcasecmp(name.c_str(), n) == 0; }
};

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && isspace((unsigned char)s[b]))
        b++;
    while (e > b && isspace((unsigned char)s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

std::vector<Attr> parseAttrs(const std::string &t)
{
    std::vector<Attr> out;
    size_t pos = 0;
    TOKattr a;
    while (TOKnextAttr(t.data(), t.size(), &pos, &a)) {
        Attr at;
        at.name = lower(std::string(a.name, a.nameLength));
        at.value.assign(a.value, a.valueLength);
        at.raw.assign(a.raw, a.rawLength);
        out.push_back(std::move(at));
    }
    return out;
}

// The tags and instructions of the text through the engine's tokenizer
// (INDEX is an empty element).  `decodedFrom` receives the encoding the
// text was decoded from when its byte-order mark named one (the tokens are
// then UTF-8).  False when the text does not decode.
bool tokenize(const std::string &s, std::vector<Token> *out, std::string *decodedFrom)
{
    TOK *tok = TOKnew(s.data(), s.size());
    if (!tok || TOKsetEmpty(tok, "INDEX") != 0) {
        TOKfree(tok);
        return false;
    }
    *decodedFrom = TOKencoding(tok);
    TOKtoken t;
    while (TOKnext(tok, &t) != TOK_END) {
        Token k;
        // A tag the text ends inside is no tag: it is neither read nor
        // written back (closed, it would read otherwise).
        if (!t.closed)
            continue;
        k.line = t.line;
        k.name.assign(t.name, t.nameLength);
        switch (t.kind) {
        case TOK_START: k.kind = Kind::Start; break;
        case TOK_END_TAG: k.kind = Kind::End; break;
        case TOK_EMPTY: k.kind = Kind::Empty; break;
        case TOK_INSTRUCTION: k.kind = Kind::Instruction; break;
        default: continue;
        }
        if (k.kind == Kind::Instruction) {
            k.body.assign(t.attrs, t.attrsLength);
        } else if (k.kind != Kind::End) {
            k.attrText.assign(t.attrs, t.attrsLength);
            k.attrs = parseAttrs(k.attrText);
        }
        out->push_back(std::move(k));
    }
    TOKfree(tok);
    return true;
}

// The encoding an instruction "<?ONX: ENCODING name>" names, when the
// system knows it; "" otherwise.
std::string encodingOf(const Token &t)
{
    std::string body = trim(t.body);
    if (strncasecmp(body.c_str(), "ONX:", 4) != 0)
        return "";
    std::vector<Attr> words = parseAttrs(body.substr(4));
    if (words.size() < 2 || words[0].name != "encoding")
        return "";
    std::string name = trim(body.substr(body.find_last_of(" \t") + 1));
    return UCSTRknownEncoding(name.c_str()) ? name : "";
}

// Attribute values of a tag written in `encoding` ("" the native one),
// as native text; values that do not decode stay as they are.
Token inNative(const Token &t, const std::string &encoding)
{
    Token out = t;
    if (encoding.empty())
        return out;
    for (Attr &a : out.attrs) {
        std::vector<uint16_t> units(a.value.size() + 1);
        long n = UCSTRfromEncoding(encoding.c_str(), a.value.data(), a.value.size(),
                                   units.data(), units.size());
        if (n >= 0)
            a.value = bkl::toNative(reinterpret_cast<const char16_t *>(units.data()), (size_t)n);
    }
    return out;
}

std::string value(const Token &t, const char *name)
{
    const Attr *a = t.attr(name);
    return a ? trim(a->value) : std::string();
}

// ---- Reading ----------------------------------------------------------------

struct Reader {
    CollectionFile &file;
    const CollReporter &report;
    // The GROUP or BOOK being filled.
    bool inGroup = false, inBook = false;
    std::string name;
    TagPool groupTags;
    BookEntry book;
    bool indexErrorPending = false;

    Reader(CollectionFile &f, const CollReporter &r) : file(f), report(r) {}

    int say(int severity, int number, std::vector<std::string> args)
    {
        return report ? report(severity, number, args) : 0;
    }

    void store()
    {
        if (inGroup)
            file.groups[name] = std::move(groupTags);
        else if (inBook)
            file.books[name] = std::move(book);
        inGroup = inBook = false;
        groupTags.clear();
        book = BookEntry();
    }

    int token(const Token &t)
    {
        std::string line = std::to_string(t.line);
        if (t.is("GROUP")) {
            store();
            std::string n = value(t, "name");
            if (n.empty())
                return say(0, 20, {line});
            if (file.groups.count(n))
                return say(0, 21, {line, n});
            inGroup = true;
            name = n;
            indexErrorPending = false;
            return 0;
        }
        if (t.is("BOOK")) {
            store();
            std::string n = value(t, "name");
            if (strcasecmp(n.c_str(), "#all") == 0)
                n = lower(n);
            if (n.empty())
                return say(0, 22, {line});
            if (file.books.count(n))
                return say(0, 23, {line, n});
            inBook = true;
            name = n;
            indexErrorPending = false;
            if (const Attr *g = t.attr("group")) {
                book.hasGroup = true;
                book.group = trim(g->value);
            }
            if (const Attr *c = t.attr("colldir")) {
                book.hasColldir = true;
                book.colldir = trim(c->value);
            }
            book.type = value(t, "type");
            if (n == "#all")
                file.allBooks = true;
            return 0;
        }
        if (t.is("INDEX")) {
            std::string tag = value(t, "tag");
            if (tag.empty())
                return say(0, 35, {line});
            std::string under = value(t, "under");
            if (inGroup) {
                if (!groupTags.emplace(tag, under).second)
                    return say(0, 30, {line, tag, name});
                return 0;
            }
            if (inBook) {
                if (!book.tags.emplace(tag, under).second)
                    return say(0, 29, {line, tag, name});
                return 0;
            }
            if (indexErrorPending)
                return 0;
            indexErrorPending = true;
            return say(0, 25, {line});
        }
        if (t.is("OMIT")) {
            if (!inBook)
                return say(0, 31, {});
            std::string tag = value(t, "tag");
            if (!book.omits.insert(tag).second)
                return say(0, 34, {line, name, tag});
            return 0;
        }
        if (t.is("COLLECTION"))
            return 0;
        return say(0, 24, {line, t.name});
    }
};

}  // namespace

int CollectionFile::read(const std::string &path, const CollReporter &report)
{
    std::string text;
    if (OSfile(path.c_str()) != 1 || !OkReadFile(path.c_str(), text)) {
        int rc = report ? report(3, 11, {path}) : 0;
        return rc < 0 ? rc : 1;
    }
    return readFrom(text, path, report);
}

int CollectionFile::readText(const std::string &text, const CollReporter &report)
{
    return readFrom(text, "", report);
}

int CollectionFile::readFrom(const std::string &text, const std::string &path,
                             const CollReporter &report)
{
    Reader r(*this, report);
    std::vector<Token> tokens;
    std::string decodedFrom;
    if (!tokenize(text, &tokens, &decodedFrom)) {
        int rc = report ? report(3, 11, {path}) : 0;
        return rc < 0 ? rc : 1;
    }
    // A text decoded from UTF-16 comes as UTF-8 whatever it says.
    std::string encoding = decodedFrom.empty() ? "" : "UTF-8";
    for (const Token &t : tokens) {
        if (t.kind == Kind::Instruction) {
            std::string named = encodingOf(t);
            if (!named.empty() && decodedFrom.empty())
                encoding = named;
            continue;
        }
        if (t.kind != Kind::Start && t.kind != Kind::Empty)
            continue;
        int rc = r.token(inNative(t, encoding));
        if (rc < 0)
            return rc;
    }
    r.store();
    return 0;
}

ElementList CollectionFile::elementListForBook(const std::string &bookName, bool verbose,
                                               const CollReporter &report)
{
    ElementList out;
    auto say = [&](int severity, int number, std::vector<std::string> args) {
        return report ? report(severity, number, args) : 0;
    };
    auto it = books.find(bookName);
    if (it == books.end())
        return out;
    BookEntry &entry = it->second;
    const TagPool *group = nullptr;
    if (entry.hasGroup) {
        auto g = groups.find(entry.group);
        if (g == groups.end()) {
            say(0, 26, {bookName, entry.group});
            return out;
        }
        group = &g->second;
    }
    TagPool pool = entry.tags;
    auto finish = [&] {
        for (const auto &kv : pool)
            out.emplace_back(kv.first, kv.second);
        return out;
    };
    for (auto o = entry.omits.begin(); o != entry.omits.end();) {
        if (entry.tags.count(*o)) {
            if (say(0, 33, {*o, bookName}) < 0)
                return finish();
            o = entry.omits.erase(o);
        } else {
            ++o;
        }
    }
    if (group)
        for (const auto &kv : *group)
            if (!pool.emplace(kv.first, kv.second).second && say(0, 28, {bookName, kv.first}) < 0)
                return finish();
    for (const std::string &o : entry.omits)
        if (!pool.erase(o) && say(0, 32, {o, bookName, entry.group}) < 0)
            return finish();
    if (verbose && !pool.empty()) {
        if (say(0, -1, {}) < 0 || say(0, 12, {bookName}) < 0)
            return finish();
        for (const auto &kv : pool)
            if (say(0, 14, {kv.first, kv.second.empty() ? kv.first : kv.second}) < 0)
                return finish();
    }
    return finish();
}

// ---- Rewrite ----------------------------------------------------------------

namespace {

// An attribute's value as the rewrite writes it on a line of its own: as
// written when it reads back the same there, else quoted anew.  Out of
// its tag a quote of an unquoted value, or one the tag's other quotes
// balanced, would open a quote that swallows the lines after it, and a
// ">" the tag's quotes held would end the tag.
std::string attributeValue(const Attr &a)
{
    const std::string &raw = a.raw;
    bool quoted = raw.size() >= 2 && (raw[0] == '"' || raw[0] == '\'') && raw.back() == raw[0] &&
                  raw.find(raw[0], 1) == raw.size() - 1;
    if (quoted || (!raw.empty() && raw.find_first_of("\"'>") == std::string::npos))
        return raw;
    if (a.value.find('"') == std::string::npos)
        return "\"" + a.value + "\"";
    if (a.value.find('\'') == std::string::npos)
        return "'" + a.value + "'";
    // Both quotes: no quoting holds the value; it loses its double ones.
    std::string v;
    for (char c : a.value)
        if (c != '"')
            v += c;
    return "\"" + v + "\"";
}

}  // namespace

int rewriteCollectionFile(bool final, const std::set<std::string> &failed,
                          const std::string &collection)
{
    char path[4096], tmp[4096];
    if (PATHsprintf(path, sizeof path, 6, collection.c_str()) >= (int)sizeof path ||
        PATHsprintf(tmp, sizeof tmp, 7, collection.c_str()) >= (int)sizeof tmp)
        return -1;
    if (OSfile(path) != 1)
        return 1;
    std::string text;
    if (!OkReadFile(path, text))
        return -1;
    std::vector<Token> tokens;
    std::string decodedFrom;
    if (!tokenize(text, &tokens, &decodedFrom))
        return -1;

    // One tag a line.  The reader takes a final "/" of a tag as the mark
    // of an empty element, not as part of its last value: a tag whose
    // attribute text ends in "/" is written with that mark after it, so
    // that the next run reads the value this run read.
    auto tagLine = [](const std::string &name, const std::string &attrs) {
        std::string line = "<" + name + (attrs.empty() ? "" : " " + attrs);
        if (!attrs.empty() && attrs.back() == '/')
            line += "/";
        return line + ">\n";
    };

    std::string sorted;  // the COLLECTION's sorted attribute, as written
    for (const Token &t : tokens)
        if ((t.kind == Kind::Start || t.kind == Kind::Empty) && t.is("COLLECTION")) {
            if (const Attr *a = t.attr("sorted"))
                sorted = attributeValue(*a);
            break;
        }
    auto collectionTag = [&](const std::string &name) {
        std::string attrs = final ? "validation=\"off\"" : "";
        if (!sorted.empty())
            attrs += (attrs.empty() ? "sorted=" : " sorted=") + sorted;
        return tagLine(name, attrs);
    };

    std::string out, encoding = decodedFrom.empty() ? "" : "UTF-8";
    bool collectionWritten = false, dropping = false;
    for (const Token &t : tokens) {
        if (t.kind == Kind::Other)
            continue;
        if (t.kind == Kind::Instruction) {
            // An encoding instruction is kept, and the lines after it stay
            // in the bytes of that encoding.
            std::string named = encodingOf(t);
            if (!named.empty()) {
                if (decodedFrom.empty())
                    encoding = named;
                out += "<?ONX: ENCODING " + named + ">\n";
            }
            continue;
        }
        if (final && !collectionWritten) {
            out += collectionTag("COLLECTION");
            collectionWritten = true;
        }
        if (t.kind == Kind::End) {
            if (dropping && !t.is("COLLECTION"))
                continue;
            if (!t.is("INDEX"))
                out += "</" + t.name + ">\n";
            continue;
        }
        if (t.is("COLLECTION")) {
            if (!collectionWritten)
                out += collectionTag(t.name);
            collectionWritten = true;
            continue;
        }
        if (t.is("BOOK") || t.is("GROUP")) {
            dropping = false;
            if (t.is("BOOK")) {
                // A book without a name, and a failed one, is dropped with
                // every entry up to the next book or group, as reading
                // gives them to it (end tags end nothing there): they must
                // not become the entries of the book before it.
                std::string n = value(inNative(t, encoding), "name");
                if (n.empty() ||
                    (final && failed.count(strcasecmp(n.c_str(), "#all") == 0 ? lower(n) : n))) {
                    dropping = true;
                    continue;
                }
            }
        } else if (dropping) {
            continue;
        }
        out += tagLine(t.name, t.attrText);
    }
    // A UTF-16 file is written back in its own encoding, with its mark.
    if (!decodedFrom.empty()) {
        char *coded = nullptr;
        size_t length = 0;
        if (TOKencodeText(decodedFrom.c_str(), out.data(), out.size(), &coded, &length) != 0)
            return -1;
        out.assign(coded, length);
        free(coded);
    }

    // A fresh temporary, never through a link someone left there.
    OSremove(tmp);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < out.size()) {
        ssize_t w = write(fd, out.data() + done, out.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    if (close(fd) != 0 || done != out.size()) {
        OSremove(tmp);
        return -1;
    }
    int replaced = OSreplaceFile(tmp, path);
    if (replaced == -1)
        OSremove(tmp);
    return replaced;
}

// SGML tokens: tags, instructions and the end of a text decoded from its
// byte-order mark.
#include "platform/enginelib/enginelib.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <new>
#include <set>
#include <string>
#include <strings.h>

// Splits SGML text into tags and instructions, and a tag's attribute text into single attributes.
// The text is taken in once, turned into UTF-8 if a UTF-16 byte-order mark opens it, and then
// walked with a saved position and line number. Tokens and attributes are pointers with lengths
// into that text, neither copied nor zero-terminated, so they last only as long as the TOK. Names
// of empty elements affect how tags are classed, so they must be registered before those tags are
// read. A separate function encodes UTF-8 text for output.
struct TOK {
    std::string text;
    std::string encoding;
    std::set<std::string> empty;  // lower-cased
    size_t pos = 0;
    int line = 1;
};

namespace {

// Converts through iconv; false on an unknown encoding or bad bytes.
bool convert(const char *to, const char *from, const char *in, size_t length, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return false;
    out->clear();
    char *src = const_cast<char *>(in);
    size_t left = length;
    char buf[4096];
    bool ok = true;
    while (left > 0) {
        char *o = buf;
        size_t room = sizeof buf;
        size_t rc = iconv(cd, &src, &left, &o, &room);
        out->append(buf, (size_t)(o - buf));
        // E2BIG only means that buf is full: iconv has moved src and left forward, so the next
        // round carries on from there. Other errors end the conversion.
        if (rc == (size_t)-1 && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

void trim(const char *s, size_t b, size_t e, const char **out, size_t *length)
{
    // Narrows the range from b up to e at both ends without copying; a range of spaces alone gives
    // length 0.
    while (b < e && isspace((unsigned char)s[b]))
        b++;
    while (e > b && isspace((unsigned char)s[e - 1]))
        e--;
    *out = s + b;
    *length = e - b;
}

}  // namespace

extern "C" {

TOK *TOKnew(const char *bytes, size_t length)
{
    TOK *tok = new (std::nothrow) TOK;
    if (!tok)
        return nullptr;
    try {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(bytes);
        if (length >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE))) {
            // Recorded for UTF-16 only; a UTF-8 mark is dropped below and leaves the encoding
            // empty, as does text without a mark.
            tok->encoding = u[0] == 0xFE ? "UTF-16BE" : "UTF-16LE";
            if (!convert("UTF-8", tok->encoding.c_str(), bytes + 2, length - 2, &tok->text)) {
                delete tok;
                return nullptr;
            }
        } else if (length >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
            tok->text.assign(bytes + 3, length - 3);
        } else {
            tok->text.assign(bytes, length);
        }
    } catch (const std::bad_alloc &) {
        delete tok;
        return nullptr;
    }
    return tok;
}

int TOKsetEmpty(TOK *tok, const char *name)
{
    try {
        // Stored in lower case, as TOKnext looks names up, so "BR" also covers "br".
        tok->empty.insert(lower(name));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

const char *TOKencoding(const TOK *tok)
{
    return tok->encoding.c_str();
}

int TOKnext(TOK *tok, TOKtoken *out)
{
    const std::string &s = tok->text;
    const char *p = s.data();
    size_t n = s.size();
    // A reference, so advance moves the saved position itself. Offsets needed afterwards, such as
    // b and end, must be worked out before advance is called.
    size_t &i = tok->pos;
    auto advance = [&](size_t to) {
        for (; i < to && i < n; i++)
            if (s[i] == '\n')
                tok->line++;
    };
    while (i < n) {
        memset(out, 0, sizeof *out);
        // Taken before advance counts the newlines inside the tag, so a token carries the line on
        // which it starts.
        out->line = tok->line;
        out->closed = 1;
        out->name = out->attrs = p + i;
        // Text between tags yields no token; it is passed over with its newlines counted.
        if (s[i] != '<') {
            size_t e = s.find('<', i);
            advance(e == std::string::npos ? n : e);
            continue;
        }
        // Must come before the "<!" test, which stops at the first '>', a character that a comment
        // may contain. An unclosed comment runs to the end of the text.
        if (s.compare(i, 4, "<!--") == 0) {
            size_t e = s.find("-->", i + 4);
            advance(e == std::string::npos ? n : e + 3);
            continue;
        }
        if (s.compare(i, 2, "<!") == 0 || s.compare(i, 2, "<?") == 0) {
            bool pi = s[i + 1] == '?';
            size_t e = s.find('>', i);
            size_t end = e == std::string::npos ? n : e;
            size_t b = i + 2;
            advance(e == std::string::npos ? n : e + 1);
            // Instructions are returned with all that lies between "<?" and '>' as attrs;
            // declarations are skipped.
            if (pi) {
                out->kind = TOK_INSTRUCTION;
                out->attrs = p + b;
                out->attrsLength = end - b;
                out->closed = e != std::string::npos;
                return out->kind;
            }
            continue;
        }
        bool endTag = i + 1 < n && s[i + 1] == '/';
        size_t b = i + (endTag ? 2 : 1), j = b;
        while (j < n && !isspace((unsigned char)s[j]) && s[j] != '>' && s[j] != '/')
            j++;
        // The end of the tag, outside quotes.
        size_t k = j;
        char quote = 0;
        // A '>' inside quotes does not end the tag, so <a t="x>y"> is one tag. If a quote is never
        // closed, k reaches n and the token is marked as not closed.
        for (; k < n; k++) {
            if (quote) {
                if (s[k] == quote)
                    quote = 0;
            } else if (s[k] == '"' || s[k] == '\'') {
                quote = s[k];
            } else if (s[k] == '>') {
                break;
            }
        }
        advance(k < n ? k + 1 : n);
        // No name, as in "<>" or "< b>": the whole piece up to '>' is skipped.
        if (j == b)
            continue;
        out->name = p + b;
        out->nameLength = j - b;
        out->closed = k < n;
        const char *a;
        size_t al;
        trim(p, j, k, &a, &al);
        bool empty = false;
        // For <img src="a"/> the first trim gives src="a"/ and the second, without the slash,
        // src="a". The slash marks the tag as empty whatever names are registered.
        if (al > 0 && a[al - 1] == '/') {
            empty = true;
            trim(p, (size_t)(a - p), (size_t)(a - p) + al - 1, &a, &al);
        }
        if (endTag) {
            // attrsLength stays 0 from the memset, so anything after an end tag's name is not
            // reported.
            out->kind = TOK_END_TAG;
        } else {
            out->kind = empty || tok->empty.count(lower(std::string(out->name, out->nameLength)))
                            ? TOK_EMPTY
                            : TOK_START;
            out->attrs = a;
            out->attrsLength = al;
        }
        return out->kind;
    }
    // The position stays at the end, so further calls return TOK_END again.
    memset(out, 0, sizeof *out);
    out->kind = TOK_END;
    out->line = tok->line;
    out->closed = 1;
    out->name = out->attrs = p + n;
    return TOK_END;
}

void TOKfree(TOK *tok)
{
    delete tok;
}

int TOKnextAttr(const char *t, size_t n, size_t *pos, TOKattr *out)
{
    // The caller keeps *pos between calls, starting at 0. For a=1 b="x y" c the calls give a with
    // 1, b with x y, c with an empty value, and then 0.
    size_t i = *pos;
    auto space = [&] {
        // A slash before a name is skipped like a space.
        while (i < n && (isspace((unsigned char)t[i]) || t[i] == '/'))
            i++;
    };
    for (;;) {
        space();
        if (i >= n) {
            *pos = n;
            return 0;
        }
        memset(out, 0, sizeof *out);
        // Stays 1 for unquoted and absent values; only a missing closing quote clears it.
        out->quoteClosed = 1;
        size_t b = i;
        while (i < n && !isspace((unsigned char)t[i]) && t[i] != '=')
            i++;
        out->name = t + b;
        out->nameLength = i - b;
        out->value = out->raw = t + i;
        while (i < n && isspace((unsigned char)t[i]))
            i++;
        if (i < n && t[i] == '=') {
            i++;
            while (i < n && isspace((unsigned char)t[i]))
                i++;
            size_t vb = i;
            if (i < n && (t[i] == '"' || t[i] == '\'')) {
                char q = t[i++];
                // Only the same kind of quote closes the value, so the other kind may appear
                // inside. Without one the value takes the rest of the text.
                const void *e = memchr(t + i, q, n - i);
                size_t end = e ? (size_t)((const char *)e - t) : n;
                out->value = t + i;
                out->valueLength = end - i;
                out->quoteClosed = e != nullptr;
                i = e ? end + 1 : n;
            } else {
                while (i < n && !isspace((unsigned char)t[i]))
                    i++;
                out->value = t + vb;
                out->valueLength = i - vb;
            }
            // raw includes the quotes, value does not.
            out->raw = t + vb;
            out->rawLength = i - vb;
        }
        // A piece without a name, such as "=x", is dropped and the loop tries again; it ends
        // because the '=' at least was consumed.
        if (out->nameLength > 0) {
            *pos = i;
            return 1;
        }
    }
}

int TOKencodeText(const char *encoding, const char *utf8, size_t length, char **out,
                  size_t *outLength)
{
    std::string text;
    try {
        if (!convert(encoding, "UTF-8", utf8, length, &text))
            return -1;
        // With the byte order spelled out in the name, iconv writes no mark, so it is added here;
        // TOKnew uses it to recognise the text. The names are compared exactly, case included.
        if (strcmp(encoding, "UTF-16BE") == 0)
            text.insert(0, "\xFE\xFF", 2);
        else if (strcmp(encoding, "UTF-16LE") == 0)
            text.insert(0, "\xFF\xFE", 2);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    *out = static_cast<char *>(malloc(text.size() + 1));
    if (!*out)
        return -1;
    // The caller owns this malloc block and frees it. The extra zero byte is not counted in
    // *outLength, and it keeps the request above zero for empty text.
    memcpy(*out, text.data(), text.size());
    (*out)[text.size()] = 0;
    *outLength = text.size();
    return 0;
}

}  // extern "C"

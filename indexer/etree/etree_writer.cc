// Test-only writer of compiled books.
#include "indexer/etree/etree_writer.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "indexer/etree/etree.h"
#include "okds/okbytes.h"

namespace etwriter {

namespace {

// Turns a book held in memory into two files: a directory of fixed-size element entries and a data
// file of text and attributes. One pass over the elements fills their directory slots while the
// data bytes and a pool of type names grow beside it. The names then go behind the last page, and
// the header is filled in last, once the sizes it records are known. Names and data are stored as
// big-endian 16-bit units, so their offsets count bytes but their lengths count units.
void putUnits(std::vector<unsigned char> *out, const std::u16string &s)
{
    for (char16_t c : s) {
        unsigned char b[2];
        okPutBE16(b, c);
        out->insert(out->end(), b, b + 2);
    }
}

std::u16string wide(const std::string &s)
{
    std::u16string w;
    // The unsigned type keeps byte 0xE9 at 0x00E9; a signed char would widen it to 0xFFE9.
    for (unsigned char c : s)
        w.push_back(c);
    return w;
}

bool save(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write, and a failure to
    // flush buffered bytes also gives false.
    return fclose(f) == 0 && ok;
}

}  // namespace

bool write(const bkl::Book &book, const std::string &edir, const std::string &data,
           const Options &options)
{
    uint32_t last = book.size() - 1;
    std::vector<unsigned char> text;
    std::u16string names;
    std::map<std::u16string, uint32_t> nameAt;
    size_t pages = last / ET_PAGE_ENTRIES + 1;
    std::vector<unsigned char> dir(ET_HEADER_SIZE + pages * ET_PAGE_SIZE, 0);
    for (uint32_t e = 1; e <= last; e++) {
        const bkl::Node &n = book.nodes[e];
        std::u16string type;
        uint32_t flags = 0;
        uint32_t dataAt = (uint32_t)text.size(), dataLength = 0;
        if (book.isText(e)) {
            type = u"#CDATA";
            flags |= ET_TEXT;
            std::u16string t(book.text, n.first, n.count);
            if (!t.empty())
                flags |= ET_HAS_DATA;
            putUnits(&text, t);
            dataLength = (uint32_t)t.size();
        } else {
            type = wide(book.doctype.empty() ? "BOOK" : book.doctype) + u"," + wide(book.tags[n.tag]);
            if (!book.isElement(e))
                flags |= ET_SPECIAL;
            std::u16string attrs;
            for (uint32_t k = 0; k < n.count; k++) {
                const bkl::Attr &a = book.attrs[n.first + k];
                if (!attrs.empty())
                    attrs += u' ';
                attrs += wide(book.attrNames[a.name]) + u"=\"" +
                         std::u16string(book.values, a.offset, a.length) + u"\"";
            }
            putUnits(&text, attrs);
            dataLength = (uint32_t)attrs.size();
        }
        auto found = nameAt.find(type);
        uint32_t nameOffset;
        if (found == nameAt.end()) {
            // If "#CDATA" comes first it gets offset 0 and the next new type 12. Equal types share
            // one copy, unterminated, since the entry holds the length.
            nameOffset = (uint32_t)(2 * names.size());
            nameAt[type] = nameOffset;
            names += type;
        } else {
            nameOffset = found->second;
        }
        if (book.firstChild(e))
            flags |= ET_HAS_CHILDREN;
        uint32_t link = book.rightSister(e);
        if (!link) {
            // The flag tells a reader that the link is not a sister but n.end, or 0 past the last
            // element.
            flags |= ET_NO_RSISTER;
            link = n.end <= last ? n.end : 0;
        }
        uint32_t left = n.left ? e - n.left : 0;
        if (left > 0xffff) {
            flags |= ET_LSISTER_LOW16;
            // Too far for a 16-bit distance, so the low half of the sister's own number is kept:
            // element 140000 with left sister 66000 stores 464.
            left = n.left & 0xffff;
        }
        uint32_t up = n.parent ? e - n.parent : 0;
        if (up > 0xffff) {
            flags |= ET_PARENT_BY_SISTERS;  // only later children: the first is e - 1's
            up = 0;
        }
        unsigned char *p = &dir[ET_HEADER_SIZE + (e / ET_PAGE_ENTRIES) * ET_PAGE_SIZE +
                                (e % ET_PAGE_ENTRIES) * ET_ENTRY_SIZE];
        okPutBE32(p, link);
        okPutBE32(p + 4, dataAt);
        okPutBE32(p + 8, flags | nameOffset);
        okPutBE32(p + 12, n.tag);
        okPutBE16(p + 16, (uint16_t)left);
        okPutBE16(p + 18, (uint16_t)up);
        okPutBE16(p + 20, (uint16_t)dataLength);
        okPutBE16(p + 22, (uint16_t)type.size());
    }
    uint32_t namesAt = (uint32_t)dir.size();
    putUnits(&dir, names);
    // Taken only now, because appending the names may have moved the vector's storage.
    unsigned char *h = dir.data();
    memcpy(h, "ELEMENT TREE", 12);
    h[33] = (unsigned char)options.generation;
    okPutBE32(h + 36, 1);
    okPutBE32(h + 40, last);
    okPutBE32(h + 44, (uint32_t)text.size());
    okPutBE32(h + 48, (uint32_t)options.codeset);
    okPutBE32(h + 52, 111);
    okPutBE32(h + 56, 5);
    snprintf(reinterpret_cast<char *>(h + 96), 64, "%s", options.locale.c_str());
    snprintf(reinterpret_cast<char *>(h + 160), 256, "%s", options.name.c_str());
    okPutBE32(h + 416, namesAt);
    okPutBE32(h + 420, (uint32_t)(2 * names.size()));
    return save(edir, dir) && save(data, text);
}

}  // namespace etwriter

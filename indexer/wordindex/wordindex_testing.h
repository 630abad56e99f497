// Test helper: a word index directory decoded to text, one line per
// vocabulary line: "key count: element/offset ...", the postings read from
// the word record base (class groups or the inline posting).
#ifndef INDEXER_WORDINDEX_WORDINDEX_TESTING_H
#define INDEXER_WORDINDEX_WORDINDEX_TESTING_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "indexer/ibase/ibase.h"
#include "okds/okbytes.h"

namespace wordindextest {

// Printable form: units outside ASCII as \xNN.
inline std::string narrow(const std::u16string &s)
{
    std::string out;
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back((char)c);
        } else {
            char buf[16];
            snprintf(buf, sizeof buf, "\\x%02x", (unsigned)c);
            out += buf;
        }
    }
    return out;
}

inline std::vector<unsigned char> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// "key count: postings" per vocabulary line, records decoded from the
// record base; the raw vocabulary bytes in *vocab.
inline std::string dump(const std::string &d, std::vector<unsigned char> *vocab = nullptr)
{
    auto v = fileBytes(d + "/vocab");
    if (vocab)
        *vocab = v;
    _Ibase *b = IBASEnewRead((d + "/index").c_str(), 1);
    if (!b)
        return "no record base";
    std::ostringstream out;
    size_t i = 0;
    while (i + 1 < v.size()) {
        std::u16string key, count;
        for (; i + 1 < v.size() && okGetBE16(&v[i]); i += 2)
            key.push_back(okGetBE16(&v[i]));
        for (i += 2; i + 1 < v.size() && okGetBE16(&v[i]) != '\n'; i += 2)
            count.push_back(okGetBE16(&v[i]));
        i += 2;
        out << narrow(key) << " " << narrow(count) << ":";
        char *data = nullptr;
        int32_t in1 = 0, in2 = 0;
        int32_t n = IBASEwMatchSmallRec(b, reinterpret_cast<const uint16_t *>(key.c_str()),
                                        (int32_t)key.size(), &data, &in1, &in2);
        if (n == -3) {
            out << " " << in1 << "/" << in2;
        } else if (n >= 0) {
            const unsigned char *p = reinterpret_cast<unsigned char *>(data);
            OkByteCursor c = okCursor(p, (size_t)n);
            for (int k = 0; okCursorLeft(&c) > 0 && k < 4; k++) {
                uint32_t cnt = 0;
                if (!okCursorBE32(&c, &cnt)) {
                    out << " bad";
                    break;
                }
                for (uint32_t j = 0; j < cnt; j++) {
                    uint32_t e = 0;
                    for (int q = 0; q <= k; q++) {
                        uint8_t byte = 0;
                        okCursorU8(&c, &byte);
                        e = e << 8 | byte;
                    }
                    uint16_t off = 0;
                    okCursorBE16(&c, &off);
                    out << " " << e << "/" << off;
                }
            }
            free(data);
        } else if (n != -4) {
            out << " missing(" << n << ")";
        }
        out << "\n";
    }
    IBASEdestroyRead(b);
    return out.str();
}


}  // namespace wordindextest

#endif

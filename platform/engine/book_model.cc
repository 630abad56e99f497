#include "platform/engine/book_model.h"

#include <algorithm>
#include <cctype>

#include "platform/engine/text_codec.h"

namespace bkl {

Book::Book() {
    internTag("#CDATA");
    internTag("#DOCTYPE");
    internTag("#RESERVED");
    internAttrName("id");
    nodes.emplace_back();  // element 0 names nothing
}

uint32_t Book::rightSister(uint32_t e) const {
    uint32_t p = nodes[e].parent;
    if (p == 0) return 0;
    return nodes[e].end < nodes[p].end ? nodes[e].end : 0;
}

uint32_t Book::commonAncestor(uint32_t a, uint32_t b) const {
    if (a > b) std::swap(a, b);
    // The subtree of a holding b makes a the answer; else climb from a.
    while (a != 0 && !(b >= a && b < nodes[a].end)) a = nodes[a].parent;
    return a;
}

int32_t Book::findTag(const std::string &name) const {
    std::string up(name);
    for (auto &c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto it = tagIndex_.find(up);
    return it == tagIndex_.end() ? -1 : static_cast<int32_t>(it->second);
}

int32_t Book::findAttrName(const std::string &name) const {
    std::string low(name);
    for (auto &c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = attrNameIndex_.find(low);
    return it == attrNameIndex_.end() ? -1 : static_cast<int32_t>(it->second);
}

uint32_t Book::internTag(const std::string &upper) {
    auto it = tagIndex_.find(upper);
    if (it != tagIndex_.end()) return it->second;
    uint32_t n = static_cast<uint32_t>(tags.size());
    tags.push_back(upper);
    tagIndex_.emplace(upper, n);
    return n;
}

uint32_t Book::internAttrName(const std::string &lower) {
    auto it = attrNameIndex_.find(lower);
    if (it != attrNameIndex_.end()) return it->second;
    uint32_t n = static_cast<uint32_t>(attrNames.size());
    attrNames.push_back(lower);
    attrNameIndex_.emplace(lower, n);
    return n;
}

bool Book::attrValue(uint32_t e, uint32_t name, std::u16string *value) const {
    const Node &n = nodes[e];
    if (n.tag == kTextTag) return false;
    for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        if (attrs[i].name == name) {
            if (value) value->assign(values, attrs[i].offset, attrs[i].length);
            return true;
        }
    }
    return false;
}

bool Book::attrEquals(uint32_t e, uint32_t name, const std::u16string &value) const {
    const Node &n = nodes[e];
    if (n.tag == kTextTag) return false;
    for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const Attr &a = attrs[i];
        if (a.name == name)
            return a.length == value.size() && values.compare(a.offset, a.length, value) == 0;
    }
    return false;
}

std::u16string Book::allText(uint32_t e, size_t limit) const {
    std::u16string out;
    for (uint32_t i = e; i < nodes[e].end && out.size() < limit; ++i)
        if (nodes[i].tag == kTextTag) out.append(text, nodes[i].first, nodes[i].count);
    if (out.size() > limit) out.resize(limit);
    return out;
}

uint32_t Book::elementById(const std::u16string &id) const {
    auto it = ids_.find(id);
    return it == ids_.end() ? 0 : it->second;
}

const WordIndex &Book::words() const {
    if (words_) return *words_;
    auto idx = std::make_unique<WordIndex>();
    std::unordered_map<std::u16string, uint32_t> ids;
    std::u16string w;
    // Count first, so that the list of words is made in one piece.
    size_t count = 0;
    for (uint32_t e = 1; e < nodes.size(); ++e) {
        if (nodes[e].tag != kTextTag) continue;
        const char16_t *t = text.data() + nodes[e].first;
        bool in = false;
        for (uint32_t i = 0; i < nodes[e].count; ++i) {
            bool wc = isWordChar(t[i]);
            if (wc && !in) ++count;
            in = wc;
        }
    }
    idx->occ.reserve(count);
    for (uint32_t e = 1; e < nodes.size(); ++e) {
        if (nodes[e].tag != kTextTag) continue;
        const char16_t *t = text.data() + nodes[e].first;
        uint32_t n = nodes[e].count;
        for (uint32_t i = 0; i < n;) {
            if (!isWordChar(t[i])) {
                ++i;
                continue;
            }
            uint32_t s = i;
            w.clear();
            while (i < n && isWordChar(t[i])) w += foldChar(t[i++]);
            auto found = ids.find(w);
            uint32_t id;
            if (found != ids.end()) {
                id = found->second;
            } else {
                id = static_cast<uint32_t>(idx->vocab.size());
                ids.emplace(w, id);
                idx->vocab.push_back(w);
                idx->postings.emplace_back();
            }
            idx->postings[id].push_back(static_cast<uint32_t>(idx->occ.size()));
            idx->occ.push_back(WordOcc{e, s, i - s, id});
        }
    }
    idx->sorted.resize(idx->vocab.size());
    for (uint32_t i = 0; i < idx->sorted.size(); ++i) idx->sorted[i] = i;
    std::sort(idx->sorted.begin(), idx->sorted.end(),
              [&](uint32_t a, uint32_t b) { return idx->vocab[a] < idx->vocab[b]; });
    words_ = std::move(idx);
    return *words_;
}

void Book::wordRange(uint32_t e, uint32_t *first, uint32_t *last) const {
    const auto &occ = words().occ;
    auto lo = std::lower_bound(occ.begin(), occ.end(), e,
                               [](const WordOcc &o, uint32_t v) { return o.text < v; });
    auto hi = std::lower_bound(lo, occ.end(), nodes[e].end,
                               [](const WordOcc &o, uint32_t v) { return o.text < v; });
    *first = static_cast<uint32_t>(lo - occ.begin());
    *last = static_cast<uint32_t>(hi - occ.begin());
}

}  // namespace bkl

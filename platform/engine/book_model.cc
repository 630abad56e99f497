#include "platform/engine/book_model.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/mman.h>

#include "platform/engine/text_codec.h"

namespace bkl {

Book::Book() : build_(std::make_unique<WordBuild>()) {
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

namespace {

constexpr size_t kBigBlock = 2u << 20;

}  // namespace

void *allocateBig(size_t bytes) {
    if (bytes < kBigBlock) return ::operator new(bytes);
    size_t rounded = (bytes + kBigBlock - 1) & ~(kBigBlock - 1);
    if (rounded < bytes) throw std::bad_alloc();
    void *p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
#endif
    return p;
}

void freeBig(void *block, size_t bytes) {
    if (!block) return;
    if (bytes < kBigBlock) {
        ::operator delete(block);
        return;
    }
    munmap(block, (bytes + kBigBlock - 1) & ~(kBigBlock - 1));
}

namespace {

// Folded form of every UCS-2 unit; 0 for a unit that is not a word
// character.  One table look-up tells both while the texts are scanned.
const char16_t *foldTable() {
    static const std::vector<char16_t> table = [] {
        std::vector<char16_t> t(0x10000);
        for (uint32_t c = 1; c < 0x10000; ++c) {
            char16_t u = static_cast<char16_t>(c);
            if (isWordChar(u)) t[c] = foldChar(u);
        }
        return t;
    }();
    return table.data();
}

// The vocabulary while it is collected: the folded words back to back in
// one array, found through an open-addressing table of their ids.
class VocabTable {
public:
    VocabTable() : slots_(1024) {}

    // Id of the folded form of t[0..n) (whose units are all word
    // characters), adding it when new.
    uint32_t intern(const char16_t *t, uint32_t n, const char16_t *fold) {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t i = 0; i < n; ++i) h = (h ^ fold[t[i]]) * 1099511628211ull;
        uint32_t hash = static_cast<uint32_t>(h ^ (h >> 32));
        size_t mask = slots_.size() - 1;
        for (size_t s = hash & mask;; s = (s + 1) & mask) {
            const Slot &slot = slots_[s];
            if (slot.id == 0) break;
            if (slot.hash != hash) continue;
            const Entry &e = entries_[slot.id - 1];
            if (e.length == n && same(t, n, fold, e.start)) return slot.id - 1;
        }
        uint32_t id = static_cast<uint32_t>(entries_.size());
        entries_.push_back(Entry{static_cast<uint32_t>(chars_.size()), n, hash});
        for (uint32_t i = 0; i < n; ++i) chars_.push_back(fold[t[i]]);
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        else place(id);
        return id;
    }

    size_t size() const { return entries_.size(); }
    std::u16string word(uint32_t id) const {
        const Entry &e = entries_[id];
        return std::u16string(chars_.data() + e.start, e.length);
    }

private:
    struct Entry {
        uint32_t start, length, hash;
    };
    // A slot holds the word's hash too: most probes of a full table end
    // there, without reading the entry.
    struct Slot {
        uint32_t hash = 0;
        uint32_t id = 0;  // id + 1; 0 empty
    };
    std::vector<Entry> entries_;
    std::vector<char16_t> chars_;
    std::vector<Slot> slots_;

    bool same(const char16_t *t, uint32_t n, const char16_t *fold, uint32_t start) const {
        const char16_t *w = chars_.data() + start;
        for (uint32_t i = 0; i < n; ++i)
            if (fold[t[i]] != w[i]) return false;
        return true;
    }
    void place(uint32_t id) {
        size_t mask = slots_.size() - 1;
        uint32_t hash = entries_[id].hash;
        size_t s = hash & mask;
        while (slots_[s].id != 0) s = (s + 1) & mask;
        slots_[s] = Slot{hash, id + 1};
    }
    void grow() {
        slots_.assign(slots_.size() * 2, Slot{});
        for (uint32_t id = 0; id < entries_.size(); ++id) place(id);
    }
};

// Calls take(text node, its text, start, length) for each word of the
// book's text nodes, in document order; stops, answering false, when
// `stop` turns true (checked between texts).
template <typename Take>
bool eachWord(const Book &book, const char16_t *fold, const std::atomic<bool> *stop, Take take) {
    const auto &nodes = book.nodes;
    for (uint32_t e = 1; e < nodes.size(); ++e) {
        if (nodes[e].tag != Book::kTextTag) continue;
        if (stop && (e & 255) == 0 && stop->load(std::memory_order_relaxed)) return false;
        const char16_t *t = book.text.data() + nodes[e].first;
        uint32_t n = nodes[e].count;
        for (uint32_t i = 0; i < n;) {
            if (fold[t[i]] == 0) {
                ++i;
                continue;
            }
            uint32_t s = i;
            while (i < n && fold[t[i]] != 0) ++i;
            take(e, t, s, i - s);
        }
    }
    return true;
}

}  // namespace

std::vector<std::pair<std::u16string, uint32_t>> countWords(const Book &book) {
    const char16_t *fold = foldTable();
    VocabTable table;
    std::vector<uint32_t> counts;
    eachWord(book, fold, nullptr, [&](uint32_t, const char16_t *t, uint32_t s, uint32_t n) {
        uint32_t id = table.intern(t + s, n, fold);
        if (id == counts.size()) counts.push_back(0);
        ++counts[id];
    });
    std::vector<std::pair<std::u16string, uint32_t>> out;
    out.reserve(counts.size());
    for (uint32_t w = 0; w < counts.size(); ++w) out.emplace_back(table.word(w), counts[w]);
    return out;
}

std::unique_ptr<WordIndex> buildWordIndex(const Book &book, const std::atomic<bool> *stop) {
    const char16_t *fold = foldTable();
    auto idx = std::make_unique<WordIndex>();
    VocabTable table;
    std::vector<uint32_t> counts;
    const auto &nodes = book.nodes;
    // Count first, so that the list of words is made in one piece: fresh
    // memory is what building the index costs most.
    size_t total = 0;
    for (uint32_t e = 1; e < nodes.size(); ++e) {
        if (nodes[e].tag != Book::kTextTag) continue;
        const char16_t *t = book.text.data() + nodes[e].first;
        bool in = false;
        for (uint32_t i = 0; i < nodes[e].count; ++i) {
            bool wc = fold[t[i]] != 0;
            total += wc && !in;
            in = wc;
        }
    }
    idx->occ.reserve(total);
    bool whole = eachWord(book, fold, stop, [&](uint32_t e, const char16_t *t, uint32_t s, uint32_t n) {
        uint32_t id = table.intern(t + s, n, fold);
        if (id == counts.size()) counts.push_back(0);
        ++counts[id];
        idx->occ.push_back(WordOcc{e, s, n, id});
    });
    if (!whole) return nullptr;
    // Postings in one array: each word's positions, ascending.
    size_t words = table.size();
    idx->postStart.resize(words + 1);
    uint32_t at = 0;
    for (size_t w = 0; w < words; ++w) {
        idx->postStart[w] = at;
        at += counts[w];
    }
    idx->postStart[words] = at;
    idx->postList.resize(idx->occ.size());
    // Each position goes to its word's list: writes all over a large array.
    // The place of a position a little further on is fetched ahead, so the
    // writes do not wait on memory one after the other.
    std::vector<uint32_t> fill(idx->postStart.begin(), idx->postStart.end() - 1);
    const WordOcc *occ = idx->occ.data();
    uint32_t *list = idx->postList.data();
    const uint32_t count = static_cast<uint32_t>(idx->occ.size());
    constexpr uint32_t kAhead = 16;
    for (uint32_t p = 0; p < count; ++p) {
        if (p + kAhead < count) __builtin_prefetch(list + fill[occ[p + kAhead].word], 1);
        list[fill[occ[p].word]++] = p;
    }
    idx->vocab.reserve(words);
    for (uint32_t w = 0; w < words; ++w) idx->vocab.push_back(table.word(w));
    idx->sorted.resize(words);
    for (uint32_t i = 0; i < words; ++i) idx->sorted[i] = i;
    std::sort(idx->sorted.begin(), idx->sorted.end(),
              [&](uint32_t a, uint32_t b) { return idx->vocab[a] < idx->vocab[b]; });
    return idx;
}

// The word index and its build: built once, on the caller's thread or on a
// thread of its own.
struct Book::WordBuild {
    std::mutex lock;
    std::condition_variable done;
    std::thread worker;
    std::atomic<bool> stop{false};
    bool running = false;                // a build is under way
    std::unique_ptr<WordIndex> index;    // set once, never changed after
    std::atomic<const WordIndex *> ready{nullptr};

    ~WordBuild() {
        stop = true;
        if (worker.joinable()) worker.join();
    }
};

Book::~Book() = default;

const WordIndex &Book::words() const {
    if (const WordIndex *w = build_->ready.load(std::memory_order_acquire)) return *w;
    std::unique_lock<std::mutex> hold(build_->lock);
    build_->done.wait(hold, [&] { return !build_->running; });
    if (build_->index) return *build_->index;
    std::unique_ptr<WordIndex> idx = buildWordIndex(*this, nullptr);
    build_->index = std::move(idx);
    build_->ready.store(build_->index.get(), std::memory_order_release);
    return *build_->index;
}

void Book::startWords() const {
    std::lock_guard<std::mutex> hold(build_->lock);
    if (build_->index || build_->running) return;
    if (build_->worker.joinable()) build_->worker.join();  // a failed build's thread
    build_->running = true;
    WordBuild *b = build_.get();
    try {
        build_->worker = std::thread([this, b] {
            std::unique_ptr<WordIndex> idx;
            try {
                idx = buildWordIndex(*this, &b->stop);
            } catch (const std::bad_alloc &) {
                idx.reset();
            }
            std::lock_guard<std::mutex> done(b->lock);
            b->index = std::move(idx);
            b->ready.store(b->index.get(), std::memory_order_release);
            b->running = false;
            b->done.notify_all();
        });
    } catch (const std::system_error &) {
        build_->running = false;  // no thread: words() builds on the caller's
    }
}

bool Book::waitWords(int ms) const {
    if (build_->ready.load(std::memory_order_acquire)) return true;
    std::unique_lock<std::mutex> hold(build_->lock);
    return build_->done.wait_for(hold, std::chrono::milliseconds(ms), [&] { return !build_->running; });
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

// Queries over one book and over the books of a collection.
#include <cstring>
#include <new>

#include "platform/engine/engine_internal.h"
#include "platform/engine/text_codec.h"

namespace {

const char *outcome(int code) {
    switch (code) {
    case BKL_ERR_STOPWORDS: return "the query holds only stop words";
    case BKL_ERR_SYNTAX: return "the query is malformed";
    case BKL_ERR_NO_TERMS: return "no term of the query is in the book";
    default: return "the query has no hits";
    }
}

bool validQuery(const _BklQuery *q) { return q && q->magic == _BklQuery::kMagic; }
bool validLibQuery(const _BklLibQuery *q) { return q && q->magic == _BklLibQuery::kMagic; }

}  // namespace

extern "C" {

_BklQuery *BKLnewQuery(_BklBook *book, const char *text, int) {
    if (!bkl::validBook(book)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no book");
        return nullptr;
    }
    _BklContext *ctx = book->ctx;
    bkl::clearError(ctx);
    if (!text) {
        bkl::setError(ctx, BKL_ERR_SYNTAX, outcome(BKL_ERR_SYNTAX));
        return nullptr;
    }
    try {
        bkl::QueryProgram program;
        int rc = program.parse(bkl::fromNative(text, std::strlen(text)));
        std::vector<bkl::Hit> hits;
        if (rc == 0) rc = program.run(*book->model, &hits);
        if (rc) {
            bkl::setError(ctx, rc, outcome(rc));
            return nullptr;
        }
        auto q = std::make_unique<_BklQuery>();
        q->book = book;
        const bkl::Book &b = *book->model;
        const bkl::WordIndex *wi = nullptr;
        for (const bkl::Hit &h : hits) {
            BklHitStep s{h.elem, h.elem, 0, 0};
            if (h.wfirst != bkl::Hit::kNoWord) {
                if (!wi) wi = &b.words();
                const bkl::WordOcc &f = wi->occ[h.wfirst];
                const bkl::WordOcc &l = wi->occ[h.wlast];
                s.textEid = f.text;
                s.offset = f.offset;
                s.length = (l.text == f.text ? l.offset + l.length : b.nodes[f.text].count) - f.offset;
                q->words += h.wlast - h.wfirst + 1;
            }
            q->steps.push_back(s);
        }
        return q.release();
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

int BKLqueryGetFreq(_BklQuery *query, int which) {
    if (!validQuery(query)) return -1;
    return static_cast<int>(which == 1 ? query->steps.size() : query->words);
}

int BKLqueryStartSequence(_BklQuery *query) {
    if (!validQuery(query)) return -1;
    query->cursor = 0;
    return query->steps.empty() ? 1 : 0;
}

int BKLqueryNextSequence(_BklQuery *query, unsigned long *eid, unsigned long *textEid,
                         unsigned long *offset, unsigned long *length) {
    if (!validQuery(query) || query->cursor >= query->steps.size()) return 1;
    const BklHitStep &s = query->steps[query->cursor++];
    if (eid) *eid = s.eid;
    if (textEid) *textEid = s.textEid;
    if (offset) *offset = s.offset;
    if (length) *length = s.length;
    return 0;
}

void BKLdestroyQuery(_BklQuery *query) {
    if (!validQuery(query)) return;
    query->magic = 0;
    delete query;
}

_BklLibQuery *BKLnewLibQuery(_BklContext *ctx, const char *dbase, const char *text, int) {
    if (!bkl::validContext(ctx)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no context");
        return nullptr;
    }
    bkl::clearError(ctx);
    try {
        auto q = std::make_unique<_BklLibQuery>();
        q->ctx = ctx;
        q->dbase = dbase ? dbase : "";
        int rc = text ? q->program.parse(bkl::fromNative(text, std::strlen(text))) : BKL_ERR_SYNTAX;
        if (rc) {
            bkl::setError(ctx, rc, outcome(rc));
            return nullptr;
        }
        return q.release();
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

int BKLlibQuery(_BklLibQuery *query, const char *dbase, const char *name, int) {
    if (!validLibQuery(query) || !bkl::validContext(query->ctx)) return 0;
    _BklContext *ctx = query->ctx;
    // Scanning the book is this engine's own business: it reports nothing.
    int savedError = ctx->error;
    std::string savedText = ctx->errorText;
    BKLeventSuppress(ctx);
    _BklBook *book = BKLopenCachedBook(ctx, dbase && *dbase ? dbase : query->dbase.c_str(), name);
    int answer = 1;
    if (book) {
        try {
            std::vector<bkl::Hit> hits;
            answer = query->program.run(*book->model, &hits) == 0 ? 1 : 0;
        } catch (const std::bad_alloc &) {
            answer = 1;
        }
        BKLcloseCachedBook(book);
    }
    BKLeventEnable(ctx);
    ctx->error = savedError;
    ctx->errorText = savedText;
    return answer;
}

void BKLdestroyLibQuery(_BklLibQuery *query) {
    if (!validLibQuery(query)) return;
    query->magic = 0;
    delete query;
}

}  // extern "C"

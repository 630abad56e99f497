// What the engine's handles hold.  Shared by the files of the engine (and
// by its tests); callers see only bkl.h.
#ifndef PLATFORM_ENGINE_ENGINE_INTERNAL_H
#define PLATFORM_ENGINE_ENGINE_INTERNAL_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/bkl.h"
#include "platform/engine/book_model.h"
#include "platform/engine/collection_index.h"
#include "platform/engine/query.h"

namespace bkl {

// Handlers of one engine script (BKLaddScript).
struct Script {
    BklScriptProc view = nullptr;
    BklScriptObjProc refresh = nullptr;
    BklScriptObjProc destroy = nullptr;
    void *clientData = nullptr;
};

// Handlers of in-line objects (BKLaddCustomInlineScript).
struct InlineHandlers {
    BklInlineCreateProc create = nullptr;
    BklInlineProc refresh = nullptr;
    BklInlineProc destroy = nullptr;
    void *clientData = nullptr;
};

struct ViewState;  // the laid-out, drawn side of a view (view.cc)

}  // namespace bkl

struct _BklContext {
    static constexpr uint32_t kMagic = 0x424b4c43;  // "BKLC"
    uint32_t magic = kMagic;
    std::string program, appClass, dataDir, privateDir, publicDir;
    _BklGui gui{};
    int linksOption = 0;
    bool paperSet = false;
    std::string paper;
    int error = 0;
    std::string errorText;
    BklErrCallback errCb = nullptr;
    void *errData = nullptr;
    int suppressed = 0;
    std::map<int, std::pair<BklAppCallback, void *>> appCallbacks;
    std::map<std::pair<std::string, std::string>, _BklBook *> books;  // (collection, name)
    // Collection indexes read for collection searches, by index directory;
    // read again once books.lst changes.
    std::map<std::string, std::shared_ptr<const bkl::CollectionIndex>> indexes;
    std::map<std::string, bkl::Script> scripts;
    bkl::InlineHandlers inlines;
    // What a handler being called works on (BKLgetCurrentValues).
    _BklBook *currentBook = nullptr;
    _BklView *currentView = nullptr;
    unsigned long currentElement = 0;
};

struct _BklBook {
    static constexpr uint32_t kMagic = 0x424b4c42;  // "BKLB"
    uint32_t magic = kMagic;
    _BklContext *ctx = nullptr;
    std::string dbase, name;
    int refs = 0;
    std::unique_ptr<bkl::Book> model;
};

// A view knows at least its book; the layout code gives it the rest.
struct _BklView {
    static constexpr uint32_t kMagic = 0x424b4c56;  // "BKLV"
    uint32_t magic = kMagic;
    _BklBook *book = nullptr;
    bkl::ViewState *state = nullptr;
};

// One step of a hit sequence, as BKLqueryNextSequence reports it.
struct BklHitStep {
    unsigned long eid, textEid, offset, length;
};

struct _BklQuery {
    static constexpr uint32_t kMagic = 0x424b4c51;  // "BKLQ"
    uint32_t magic = kMagic;
    _BklBook *book = nullptr;
    std::vector<BklHitStep> steps;
    unsigned long words = 0;
    size_t cursor = 0;
};

struct _BklLibQuery {
    static constexpr uint32_t kMagic = 0x424b4c4c;  // "BKLL"
    uint32_t magic = kMagic;
    _BklContext *ctx = nullptr;
    std::string dbase;
    bkl::QueryProgram program;
    // From the collection's index, when it has one: the listed books and
    // the numbers of those in which the query can hold (when `narrowed`).
    std::shared_ptr<const bkl::CollectionIndex> index;
    bool narrowed = false;
    std::vector<uint32_t> candidates;
};

namespace bkl {

bool validContext(const _BklContext *c);
bool validBook(const _BklBook *b);

// Records an error on the context (when given) and for the whole engine,
// and tells the context's error callback unless events are suppressed.
void setError(_BklContext *ctx, int code, const std::string &message);
void clearError(_BklContext *ctx);

// The text of element e as layout will get it: a copy of the element's
// text (a "#CDATA" element) passed through the context's text callback.
std::u16string layoutText(_BklBook *book, uint32_t e);

}  // namespace bkl

#endif

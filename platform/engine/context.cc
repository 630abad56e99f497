// Contexts, engine variables, options, errors, callbacks and the text
// conversion calls.
#include <cstdarg>
#include <cstring>
#include <map>
#include <new>

#include "platform/engine/engine_internal.h"
#include "platform/engine/text_codec.h"

namespace {

// Code of the latest error set in the process, with or without a context. BKLgetError reads it
// when called with null.
int g_error = 0;

std::map<std::string, std::string> &variables() {
    // Built on the first call, so it is ready even for a caller that runs during static
    // initialization.
    static std::map<std::string, std::string> v;
    return v;
}

}  // namespace

namespace bkl {

bool validContext(const _BklContext *c) { return c && c->magic == _BklContext::kMagic; }
// Checks the model too, so code behind this test may use book->model without testing it again.
bool validBook(const _BklBook *b) { return b && b->magic == _BklBook::kMagic && b->model; }

// Records the error first and then calls the error callback, so the callback can already query it.
// Without a valid context only the process-wide code is set.
void setError(_BklContext *ctx, int code, const std::string &message) {
    g_error = code;
    if (!validContext(ctx)) return;
    ctx->error = code;
    ctx->errorText = message;
    // Suppression silences the callback only; the code and text above are stored either way.
    if (ctx->errCb && ctx->suppressed == 0) {
        std::string text = message;  // the callback may set another error
        ctx->errCb(ctx, ctx->errData, text.c_str(), code, nullptr, nullptr);
        // ... but an engine call it makes that clears the error must not
        // leave the failure without one.
        if (validContext(ctx) && ctx->error == 0) {
            ctx->error = code;
            ctx->errorText = text;
        }
        // Restored apart from the context's error, because a clearError with a null context resets
        // only this one.
        if (g_error == 0) g_error = code;
    }
}

void clearError(_BklContext *ctx) {
    g_error = 0;
    if (validContext(ctx)) {
        ctx->error = 0;
        ctx->errorText.clear();
    }
}

// Returns the text of a text element after the application's BKL_CB_TEXT callback has had a chance
// to edit it; any other element gives an empty string.
std::u16string layoutText(_BklBook *book, uint32_t e) {
    if (!validBook(book) || !book->model->valid(e) || !book->model->isText(e)) return {};
    const Node &n = book->model->nodes[e];
    std::u16string text(book->model->text, n.first, n.count);
    _BklContext *ctx = book->ctx;
    auto it = ctx->appCallbacks.find(BKL_CB_TEXT);
    if (it == ctx->appCallbacks.end() || ctx->suppressed > 0) return text;
    // The callback works on a terminated copy, so its edits never reach the model and each call
    // starts again from the book's own text.
    std::vector<uint16_t> buf(text.begin(), text.end());
    buf.push_back(0);
    // The element number travels inside a pointer argument; the callback must cast it back, not
    // dereference it.
    it->second.first(ctx, it->second.second, book, buf.data(),
                     reinterpret_cast<void *>(static_cast<uintptr_t>(e)), nullptr);
    std::u16string out;
    // Stops at the first zero or at the original length, so the callback can replace or shorten
    // text but not lengthen it: a zero written at index 1 of "abc" leaves "a".
    for (size_t i = 0; i < text.size() && buf[i] != 0; ++i) out += static_cast<char16_t>(buf[i]);
    return out;
}

}  // namespace bkl

extern "C" {

// A null value removes the variable, while an empty one is stored as a value.
int BKLsetVariable(const char *name, const char *value) {
    if (!name || !*name) return -1;
    try {
        if (value) variables()[name] = value;
        else variables().erase(name);
    } catch (const std::bad_alloc &) {
        bkl::setError(nullptr, BKL_ERR_MEMORY, "out of memory");
        return -1;
    }
    return 0;
}

_BklContext *BKLnewContextFromGUI(const char *program, const char *appClass, const char *dataDir,
                                  const char *privateDir, const char *publicDir,
                                  const _BklGui *gui) {
    bkl::clearError(nullptr);
    try {
        auto *c = new _BklContext;
        c->program = program ? program : "";
        c->appClass = appClass ? appClass : "";
        if (dataDir) {
            c->dataDir = dataDir;
        } else {
            // The variable is read once, here; setting it later does not change existing contexts.
            // An empty dataDir counts as given and does not lead here.
            auto it = variables().find("DATA_DIR");
            if (it != variables().end()) c->dataDir = it->second;
        }
        c->privateDir = privateDir ? privateDir : "";
        c->publicDir = publicDir ? publicDir : "";
        // Copied by value, so later changes to the caller's structure do not reach the context.
        if (gui) c->gui = *gui;
        return c;
    } catch (const std::bad_alloc &) {
        bkl::setError(nullptr, BKL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

// Destroys every book still open, whatever its reference count, so book pointers obtained from
// this context must not be used afterwards.
void BKLdestroyContext(_BklContext *ctx) {
    if (!bkl::validContext(ctx)) return;
    for (auto &entry : ctx->books) {
        entry.second->magic = 0;
        delete entry.second;
    }
    ctx->books.clear();
    ctx->magic = 0;
    delete ctx;
}

// The type of the extra argument depends on the option and cannot be checked: an int for
// BKL_OPT_LINKS, a const char pointer for BKL_OPT_PAPER.
int BKLsetOption(_BklContext *ctx, int option, ...) {
    if (!bkl::validContext(ctx)) {
        bkl::setError(nullptr, BKL_ERR_GENERAL, "no context");
        return -1;
    }
    bkl::clearError(ctx);
    va_list ap;
    va_start(ap, option);
    int rc = 0;
    switch (option) {
    case BKL_OPT_LINKS:
        ctx->linksOption = va_arg(ap, int);
        break;
    case BKL_OPT_PAPER: {
        const char *paper = va_arg(ap, const char *);
        // Keeps a null paper, which unsets the option, apart from an empty name, since both leave
        // the same string.
        ctx->paperSet = paper != nullptr;
        ctx->paper = paper ? paper : "";
        break;
    }
    default:
        rc = -1;
        break;
    }
    va_end(ap);
    if (rc) bkl::setError(ctx, BKL_ERR_GENERAL, "unknown option " + std::to_string(option));
    return rc;
}

int BKLgetError(_BklContext *ctx) {
    // A non-null pointer that fails validation gives a general error and does not fall back to the
    // process-wide code.
    if (ctx) return bkl::validContext(ctx) ? ctx->error : BKL_ERR_GENERAL;
    return g_error;
}

void BKLsetErrCallback(_BklContext *ctx, BklErrCallback cb, void *clientData) {
    if (!bkl::validContext(ctx)) return;
    ctx->errCb = cb;
    ctx->errData = clientData;
}

// Calls nest: two suppressions need two BKLeventEnable calls before the error and text callbacks
// run again.
void BKLeventSuppress(_BklContext *ctx) {
    if (bkl::validContext(ctx)) ++ctx->suppressed;
}

void BKLeventEnable(_BklContext *ctx) {
    // Surplus calls stop at zero; a negative count would swallow a later BKLeventSuppress.
    if (bkl::validContext(ctx) && ctx->suppressed > 0) --ctx->suppressed;
}

int BKLaddApplicationCallback(_BklContext *ctx, int which, BklAppCallback cb, void *clientData) {
    if (!bkl::validContext(ctx) || which < 0) return -1;
    try {
        // Each number holds one callback, so a second registration replaces the first, and a null
        // cb removes it.
        if (cb) ctx->appCallbacks[which] = {cb, clientData};
        else ctx->appCallbacks.erase(which);
    } catch (const std::bad_alloc &) {
        bkl::setError(ctx, BKL_ERR_MEMORY, "out of memory");
        return -1;
    }
    return 0;
}

// Counts 16-bit units before the terminator, so a surrogate pair counts as 2.
int BKLunicodeLength(const uint16_t *text) {
    if (!text) return 0;
    int n = 0;
    while (text[n]) ++n;
    return n;
}

int BKLunicode2native(const uint16_t *text, char *buf, int size) {
    if (!text || !buf || size <= 0) return -1;
    try {
        std::u16string u;
        for (int i = 0; text[i]; ++i) u += static_cast<char16_t>(text[i]);
        std::string s = bkl::toNative(u.data(), u.size(), static_cast<size_t>(size - 1));
        std::memcpy(buf, s.data(), s.size());
        buf[s.size()] = '\0';
        return static_cast<int>(s.size());
    } catch (const std::bad_alloc &) {
        bkl::setError(nullptr, BKL_ERR_MEMORY, "out of memory");
        buf[0] = '\0';
        return -1;
    }
}

int BKLnative2unicode(const char *text, uint16_t *buf, int size) {
    if (!text || !buf || size <= 0) return -1;
    try {
        std::u16string u = bkl::fromNative(text, std::strlen(text));
        // size counts units, not bytes, and includes the terminator: six converted units with size
        // 4 store three and return 3.
        size_t n = std::min(u.size(), static_cast<size_t>(size - 1));
        for (size_t i = 0; i < n; ++i) buf[i] = u[i];
        buf[n] = 0;
        return static_cast<int>(n);
    } catch (const std::bad_alloc &) {
        bkl::setError(nullptr, BKL_ERR_MEMORY, "out of memory");
        buf[0] = 0;
        return -1;
    }
}

}  // extern "C"

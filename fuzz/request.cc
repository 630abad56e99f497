// Fuzz target: help-request texts, as the server reads the request property
// ("XEL_HELP_REQUEST") of any program on the display.  The input up to its
// first NUL is a request text whose attributes are read the way the
// request dispatcher reads them: a value is always a piece of the text,
// shorter than the buffer and without double quotes.  The pieces after it
// (NUL-separated) are values that the client library formats into a
// request: the server reads each back as it was sent (double quotes
// dropped).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "platform/helpreq/helpreq.h"

namespace {

const char* const kNames[] = {"client", "command", "book", "keyvalue", "separator", "user_data", "title", "subsys"};
const size_t kNameCount = sizeof kNames / sizeof kNames[0];
const int kBuffer = 2048;  // the dispatcher's attribute buffer

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;
    const char* nul = static_cast<const char*>(std::memchr(begin, '\0', size));
    std::string text(begin, nul ? nul : end);

    char value[kBuffer];
    for (const char* name : kNames) {
        OkLibrary::XelparseAttribute(text.c_str(), name, value, sizeof value);
        size_t n = std::strlen(value);
        require(n < sizeof value && std::strchr(value, '"') == nullptr);
        require(n == 0 || text.find(value) != std::string::npos);
    }

    if (nul == nullptr) return 0;
    std::vector<std::string> values;
    for (const char* p = nul + 1; p <= end && values.size() < kNameCount;) {
        const char* q = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        values.emplace_back(p, q ? q : end);
        if (!q) break;
        p = q + 1;
    }
    const char* sent[kNameCount] = {};
    for (size_t i = 0; i < values.size(); i++) {
        // A value ending in "name=" reads, in a protocol without escapes, as
        // the start of the next attribute: such requests are not sent.
        if (values[i].find('=') != std::string::npos) return 0;
        sent[i] = values[i].c_str();
    }
    size_t length = XelHelpFormatRequest(nullptr, 0, kNames, sent, kNameCount);
    std::vector<char> request(length + 1);
    require(XelHelpFormatRequest(request.data(), request.size(), kNames, sent, kNameCount) == length);
    require(std::strlen(request.data()) == length);
    for (size_t i = 0; i < kNameCount; i++) {
        std::string want;
        for (char c : i < values.size() ? values[i] : std::string())
            if (c != '"') want += c;
        want = want.substr(0, kBuffer - 1);
        OkLibrary::XelparseAttribute(request.data(), kNames[i], value, sizeof value);
        require(want == value);
    }
    return 0;
}

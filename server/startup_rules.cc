// Rules of start-up: the request text formed from a command line, the
// Japanese locale name rule and the idle time in timer milliseconds.

#include "server/server.h"

#include "platform/helpreq/helpreq.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>

OkStr OkRequestText(const char* client, const char* command, const char* book, const char* helpId,
                    const char* userData) {
    // The same formatting as a request sent to a running server, so that a
    // value cannot carry a double quote into the attributes after it.
    static const char* const names[] = {"client", "command", "book", "keyvalue", "separator", "user_data"};
    const char* const values[] = {client, command, book, helpId, ".", userData};
    const size_t count = sizeof names / sizeof names[0];
    const size_t length = XelHelpFormatRequest(nullptr, 0, names, values, count);
    OkStr text(static_cast<unsigned>(length));
    XelHelpFormatRequest(text.data, length + 1, names, values, count);
    return text;
}

bool OkIsJapaneseEuc(const char* name) {
    if (name == nullptr || strlen(name) <= 3) return false;
    if (tolower(static_cast<unsigned char>(name[0])) != 'j' || tolower(static_cast<unsigned char>(name[1])) != 'a' ||
        name[2] != '_')
        return false;
    return strstr(name, ".euc") != nullptr || strstr(name, ".EUC") != nullptr;
}

int OkIdleMinutesToMs(long minutes) {
    // Computed wide so that a large setting cannot wrap; a setting beyond
    // what the timer holds (or below zero) becomes the longest interval.
    long long ms = static_cast<long long>(minutes) * 60000LL;
    if (ms < 0 || ms > INT_MAX) return INT_MAX;
    return static_cast<int>(ms);
}

// Rules of start-up: the request text formed from a command line, the
// Japanese locale name rule and the idle time in timer milliseconds.

#include "server/server.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>

OkStr OkRequestText(const char* client, const char* command, const char* book, const char* helpId,
                    const char* userData) {
    return OkStr(OkStr("client=\"") | client | "\" command=\"" | command | "\" book=\"" | book |
                 "\" keyvalue=\"" | helpId | "\" separator=\".\" user_data=\"" | userData | "\"");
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

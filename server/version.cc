// Version texts shown by the application's version dialog.

#include "server/server.h"

#include <stdio.h>

namespace {

// Formats the version texts into one static buffer that all three functions return, so each call
// overwrites the text an earlier one gave; callers must not free it.
char versionBuffer[1024];

const char kVersion[] =
    "kestrin version 2.0.4\n"
    "Copyright the kestrin authors.\n"
    "All rights reserved.";

const char kLegal[] =
    "This program is provided as is, without warranty of any kind.\n"
    "Use, copying and distribution are subject to the terms of its licence.";

#ifndef KESTRIN_BUILD_SYSTEM
#define KESTRIN_BUILD_SYSTEM "unknown"
#endif

// Text longer than size is cut but still terminated; the date is that of compiling this source.
void buildText(char* out, size_t size) { snprintf(out, size, "Built on %s\nOn %s", KESTRIN_BUILD_SYSTEM, __DATE__); }

}  // namespace

char* bldString() {
    buildText(versionBuffer, sizeof versionBuffer);
    return versionBuffer;
}

char* verString() {
    // A separate array, since snprintf's source must not overlap versionBuffer, its destination.
    char build[300];
    buildText(build, sizeof build);
    snprintf(versionBuffer, sizeof versionBuffer, "%s\n%s", kVersion, build);
    return versionBuffer;
}

char* initVersionString() {
    char build[300];
    buildText(build, sizeof build);
    snprintf(versionBuffer, sizeof versionBuffer, "%s\n\n%s\n%s\n\n", kVersion, build, kLegal);
    return versionBuffer;
}

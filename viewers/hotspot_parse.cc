// Hot-spot files: one rectangle per line, with what a click on it does.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "viewers/viewers.h"

namespace {

// Turns the text of a hot-spot file into heap-allocated spots. OkParseHotspots() cuts the text at
// line feeds, skips blank lines and those starting with '#', and hands each remaining one to the
// OkHotspot constructor, which splits it into fields, reads four corners and sorts the rest into
// kind, name and target. No line is rejected: missing corners become 0 and an unusable target
// gives kind -1.
bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// Leading digits (after an optional sign) as an int, clamped; 0 without.
int number(const std::string& field) {
    const char* s = field.c_str();
    if (*s != '-' && *s != '+' && (*s < '0' || *s > '9')) return 0;
    errno = 0;
    // strtol stops at the first character that is no digit, so "12px" gives 12 and "0x5" gives 0.
    // It saturates at the ends of long, which leaves only the narrowing to int to clamp.
    long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

OkHotspot::OkHotspot(const char* line) {
    if (line == nullptr) line = "";
    // Fields at runs of separators; a leading run gives an empty first field.
    std::vector<std::string> fields;
    const char* p = line;
    if (isSeparator(*p)) {
        fields.emplace_back();
        while (isSeparator(*p)) ++p;
    }
    while (*p != '\0') {
        const char* start = p;
        while (*p != '\0' && !isSeparator(*p)) ++p;
        fields.emplace_back(start, static_cast<size_t>(p - start));
        while (isSeparator(*p)) ++p;
    }
    int* corners[4] = {&x1, &y1, &x2, &y2};
    for (size_t i = 0; i < 4 && i < fields.size(); ++i) *corners[i] = number(fields[i]);
    std::string nameText = fields.size() > 4 ? fields[4] : std::string();
    std::string targetText;
    for (size_t i = 5; i < fields.size(); ++i) {
        if (i > 5) targetText += ' ';
        targetText += fields[i];
    }
    if (nameText.empty() && targetText.empty()) {
        kind = -1;
    } else if (targetText.empty() && nameText[0] == ':') {
        // A figure link stands where the name would be, so the name ends up empty.
        kind = 0;
        targetText = nameText.substr(1);
        nameText.clear();
    } else if (!targetText.empty()) {
        kind = targetText[0] == '=' ? 1 : targetText[0] == '/' ? 2 : -1;
        targetText.erase(0, 1);
    } else {
        kind = -1;
    }
    name = nameText.c_str();
    target = targetText.c_str();
}

OkHotspot::~OkHotspot() {}

void OkParseHotspots(const char* text, OkHotspotArray& out) {
    if (text == nullptr) return;
    const char* p = text;
    while (*p != '\0') {
        while (*p == '\n') ++p;
        if (*p == '\0') break;
        const char* end = std::strchr(p, '\n');
        if (end == nullptr) end = p + std::strlen(p);
        if (*p != '#') {
            std::string line(p, static_cast<size_t>(end - p));
            // The array holds plain pointers; its user has to delete the spots.
            OkHotspot* spot = new OkHotspot(line.c_str());
            out.append(&spot);
        }
        // Stays on the line feed, which the skipping loop above then passes.
        p = end;
    }
}

// Search scopes: the index configuration, the books' scopes and the
// catalog's common scopes, and their query fragments.

#include "catalog/catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fw/fw.h"

namespace {

// Turns lists of scope names, separated by semicolons, into query fragments such as <a> or <b>.
// For the catalog, getIdx loads pairs of tag and parent, computeCommonTags replaces tags by
// parents and gathers distinct scopes, and fixTags rewrites these as fragments. They need that
// order, since replacement and the duplicate check work on plain names. For a book, setSrchTags
// builds the fragments directly, without the index pairs.
const char* const kDefaultIdxFile = "/usr/share/Vistrel/lib/xelidx.config";

// Splits at ";" into the items of a list; runs of ";" count as one.
OkStrArray listItems(const OkStr& text) {
    OkStrArray items;
    unsigned posn = text.skip(0, ';');
    while (posn < text.slength - 1) {
        OkStr item = text.token(posn, ';');
        items.append(&item);
    }
    return items;
}

}  // namespace

// Runs of the separator count as one, so index 1 of a;;b is b. A negative index or one past the
// last item gives an empty string.
OkStr OkListItem(const OkStr& text, int index, char separator) {
    if (index < 0) return OkStr();
    unsigned posn = text.skip(0, separator);
    for (int i = 0; posn < text.slength - 1; ++i) {
        OkStr item = text.token(posn, separator);
        if (i == index) return item;
    }
    return OkStr();
}

OkStr OkScopeFragment(const OkStr& text) {
    std::string s = text.data;
    if (s.empty() || s[0] != '<') s = "<" + s + ">";
    for (size_t i = 0; i < s.size(); ++i) {
        const char* insert = s[i] == ' ' ? "> or <" : s[i] == ',' ? "> inside <" : nullptr;
        if (insert == nullptr) continue;
        // a b becomes <a> or <b>, and a,b becomes <a> inside <b>. The inserted text holds blanks
        // itself, so the scan must jump past it or it would replace them without end.
        s.replace(i, 1, insert);
        // Resume at the second character after the inserted text.
        i += std::strlen(insert);
    }
    return OkStr(s.c_str());
}

void OkLibrary::getIdx() {
    const char* configured = FwGetResource("idxFile", "OkLibrary");
    const char* file = (configured != nullptr && *configured != '\0') ? configured : kDefaultIdxFile;
    std::string text;
    if (!OkReadFile(file, text)) return;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (line[0] == '#') continue;
        const size_t tagAt = line.find("TAG=");
        if (tagAt == std::string::npos) continue;
        // UNDER= must follow TAG= on the line. <tag=h1 under=topic> yields the tag H1 and the
        // parent TOPIC, with the closing > cut off below.
        const size_t underAt = line.find("UNDER=", tagAt + 4);
        if (underAt == std::string::npos) continue;
        std::string tag = line.substr(tagAt + 4);
        tag = tag.substr(0, tag.find(' '));
        std::string parent = line.substr(underAt + 6);
        parent = parent.substr(0, parent.find(' '));
        if (!parent.empty() && parent.back() == '>') parent.pop_back();
        if (parent.empty()) continue;
        OkStr t(tag.c_str()), p(parent.c_str());
        // Both lists grow together, as a tag and its parent share an index.
        indexTags.append(&t);
        indexParents.append(&p);
    }
}

// Names, labels and levels pair up by position. As listItems drops empty items, a label left out
// in the middle shifts the later ones.
void OkLibrary::computeCommonTags(OkStr names, OkStr labels, OkStr levels) {
    OkStrArray nameItems = listItems(names);
    OkStrArray labelItems = listItems(labels);
    OkStrArray levelItems = listItems(levels);
    for (unsigned i = 0; i < nameItems.length(); ++i) {
        OkStr scope = nameItems[i];
        OkStr label = i < labelItems.length() ? labelItems[i] : OkStr();
        OkStr level = i < levelItems.length() ? levelItems[i] : OkStr();
        if (level.slength <= 1) level = "0";
        if (label.slength <= 1) label = scope;
        // slength counts the terminator, so this keeps all but the leading blank.
        if (label.slength > 1 && label.data[0] == ' ') label = label.tail(label.slength - 2);
        label.append(',');
        level.append(',');
        if (scope.slength <= 1) continue;

        if (indexTags.length() > 0) {
            // Replace each index tag by the element it is indexed under,
            // keeping the separators between the names.
            const char* separators = ", ;";
            std::string rebuilt;
            const unsigned len = scope.slength - 1;
            unsigned posn = scope.skip(0, separators);
            while (posn < len) {
                unsigned end = scope.next(posn, separators);
                OkStr part(&scope.data[posn], end - posn);
                for (unsigned k = 0; k < indexTags.length(); ++k)
                    if (part == indexTags[k]) {
                        // The search stops here, so a parent that is itself a tag is not replaced
                        // again.
                        part = indexParents[k];
                        break;
                    }
                rebuilt += part.data;
                unsigned after = scope.skip(end, separators);
                // With H1 under TOPIC, H1,P becomes TOPIC,P. A separator behind the last name is
                // dropped, since after then equals len.
                if (after < len) rebuilt += scope.data[after - 1];
                posn = after;
            }
            scope = rebuilt.c_str();
        }

        bool known = false;
        // Compared after replacement, so two tags under one parent give a single scope, with the
        // label and level of the first.
        for (unsigned k = 0; k < commonScopes.length() && !known; ++k) known = commonScopes[k] == scope;
        if (known) continue;
        commonScopes.append(&scope);
        commonLabels.append(label.data);
        commonLevels.append(level.data);
    }
}

void OkLibrary::fixTags() {
    for (unsigned i = 0; i < commonScopes.length(); ++i) {
        // Entry 0 is emptied whatever it holds. Run this once: a second pass would replace the
        // blanks inside finished fragments.
        if (i == 0 || commonScopes[i].slength <= 1) commonScopes[i] = "";
        else commonScopes[i] = OkScopeFragment(commonScopes[i]);
    }
}

void OkBook::setSrchTags(OkStr names, OkStr labels, OkStr levels) {
    // Labels are added behind the existing ones, while levels and scopes are replaced.
    scopeLabels = scopeLabels | labels;
    for (unsigned i = 0; i + 1 < scopeLabels.slength; ++i)
        if (scopeLabels.data[i] == ';') scopeLabels.data[i] = ',';
    scopeLevels = levels;
    OkStrArray items = listItems(names);
    OkStr fragments;
    // Each fragment ends in its own semicolon: p;h1 h2 gives <p>;<h1> or <h2>; as the stored text.
    for (unsigned i = 0; i < items.length(); ++i) fragments = fragments | OkScopeFragment(items[i]) | ";";
    srchScopes = fragments;
}

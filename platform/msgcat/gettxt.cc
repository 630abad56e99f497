/*
 * Finds numbered messages in text files chosen by locale, and gives the caller's own text whenever
 * something is missing. gettxt() checks the identifier, reads the current locale and loads a
 * catalog on its first use into a map kept for the whole process. One mutex covers both the map
 * and the loading.
 */
#include "platform/msgcat/gettxt.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A catalog that was not found is kept too, so the disk is not searched for it again.
struct Catalog {
    bool found = false;
    std::vector<std::string> messages;  // message N at index N-1
};

std::mutex catalogLock;
// Keyed by locale and catalog name; never erased, so texts stay valid.
std::map<std::string, std::unique_ptr<Catalog>> catalogs;

// A backslash before any other character yields that character; one at the end of the line stays.
std::string unescape(const std::string &line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            char c = line[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += line[i];
        }
    }
    return out;
}

// Most specific first, without repeats: "ja_JP.EUC" gives "ja_JP.EUC", "ja_JP", "ja".
std::vector<std::string> localeNames(const std::string &locale) {
    std::vector<std::string> names{locale};
    std::string base = locale.substr(0, locale.find_first_of(".@"));
    if (base != locale) names.push_back(base);
    std::string lang = base.substr(0, base.find('_'));
    if (lang != base) names.push_back(lang);
    return names;
}

bool load(Catalog &cat, const std::string &locale, const std::string &name) {
    // Test hook: a catalog directory searched first (never in a set-id
    // process).
    const char *env = secure_getenv("KESTRIN_MSGDIR");
    std::vector<std::string> roots;
    if (env && *env) roots.push_back(env);
    roots.push_back("/usr/share/kestrin/locale");
    // The first file that opens is used alone; catalogs are not merged.
    for (const auto &root : roots) {
        for (const auto &loc : localeNames(locale)) {
            std::ifstream in(root + "/" + loc + "/LC_MESSAGES/" + name);
            if (!in) continue;
            std::string line;
            while (std::getline(in, line)) cat.messages.push_back(unescape(line));
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" const char *gettxt(const char *msgid, const char *fallback) {
    if (!msgid) return fallback;
    std::string id(msgid);
    size_t colon = id.find(':');
    if (colon == std::string::npos || colon == 0) return fallback;
    std::string name = id.substr(0, colon);
    // The name becomes part of a path, so a slash or a leading dot is refused.
    if (name.find('/') != std::string::npos || name[0] == '.') return fallback;
    char *end = nullptr;
    long number = std::strtol(id.c_str() + colon + 1, &end, 10);
    // The rest must be a number from 1 up: "cat:", "cat:12x" and "cat:0" give the fallback.
    if (end == id.c_str() + colon + 1 || *end != '\0' || number < 1) return fallback;

    const char *current = std::setlocale(LC_MESSAGES, nullptr);
    std::string locale = current ? current : "C";
    if (locale == "C" || locale == "POSIX") return fallback;

    std::lock_guard<std::mutex> guard(catalogLock);
    auto &slot = catalogs[locale + "\n" + name];
    if (!slot) {
        slot = std::make_unique<Catalog>();
        slot->found = load(*slot, locale, name);
    }
    if (!slot->found || static_cast<size_t>(number) > slot->messages.size()) return fallback;
    const std::string &text = slot->messages[number - 1];
    // An empty line counts as a missing message.
    return text.empty() ? fallback : text.c_str();
}

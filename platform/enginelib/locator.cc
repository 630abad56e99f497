// Locators on file-system paths, their data readers, and the format
// sniffer that asks registered callbacks about a locator.
#include "platform/enginelib/enginelib.h"
#include "platform/enginelib/enginelib_private.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
// Wraps file-system paths as locators, opens them for reading and asks registered callbacks what a
// locator holds. Locators come from a path or from a base locator plus a relative path, and both
// routes end in the same constructor helper. Readers, locators and sniffers are heap objects that
// the caller gives back through the matching release function. Failures, running out of memory
// among them, come back as null or -1.
int OnxEliminateWarnings = 0;
}

struct EonspLocator {
    std::string path;
    // Decided once when the locator is made and not updated if the file system changes later.
    bool container = false;
};

struct EonspReader {
    int fd = -1;
};

struct ADI {
    std::string sniffer;
    char type[SNIFF_TEXT_MAX];
    char name[SNIFF_TEXT_MAX];
    char description[SNIFF_TEXT_MAX];
};

struct Sniffer {
    struct Entry {
        std::string name;
        SnifferCallback callback;
    };
    std::vector<Entry> callbacks;
    // The one answer slot of this sniffer: each SnifferGetFirstMatching call that runs a callback
    // overwrites it, and the ADI pointer handed out dies with the sniffer.
    ADI answer;
};

namespace {

EonspLocator *make(const std::string &path)
{
    // Refusing empty paths here lets the rest of the file call back() on a locator's path without
    // a check.
    if (path.empty())
        return nullptr;
    EonspLocator *l = new (std::nothrow) EonspLocator;
    if (!l)
        return nullptr;
    try {
        l->path = path;
    } catch (const std::bad_alloc &) {
        delete l;
        return nullptr;
    }
    // A final "/" is enough, even if nothing exists there. Without it the path itself must be a
    // directory, since OSfile does not follow a symbolic link.
    l->container = path.back() == '/' || OSfile(path.c_str()) == 2;
    return l;
}

// Resolves "." and ".." segments in the text; a final "/" stays.
std::string normalise(const std::string &path)
{
    bool absolute = !path.empty() && path[0] == '/';
    bool trailing = !path.empty() && path.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    // Runs up to and including size(), where the last segment is empty or already taken; i then
    // becomes size() + 1 and ends the loop.
    while (i <= path.size()) {
        size_t e = path.find('/', i);
        if (e == std::string::npos)
            e = path.size();
        std::string seg = path.substr(i, e - i);
        i = e + 1;
        if (seg.empty() || seg == ".")
            continue;
        // A ".." removes the segment before it. With none left it is kept in a relative path and
        // dropped at the root: "a/../../b" becomes "../b", while "/../b" becomes "/b".
        if (seg == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(seg);
            continue;
        }
        parts.push_back(seg);
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); k++)
        out += (k ? "/" : "") + parts[k];
    // Everything cancelled out, as in "a/..", which gives "."; "a/../" goes on to "./" below.
    if (out.empty())
        out = ".";
    if (trailing && out.back() != '/')
        out += '/';
    return out;
}

}  // namespace

extern "C" {

EonspLocator *newEonspLocator(const char *path)
{
    return path ? make(path) : nullptr;
}

EonspLocator *newEonspLocatorFromBase(const EonspLocator *base, const char *relative, int load)
{
    if (!base || !relative || !*relative || relative[0] == '/')
        return nullptr;
    try {
        std::string dir;
        if (base->container) {
            dir = base->path;
            if (dir.back() != '/')
                dir += '/';
        } else {
            size_t slash = base->path.rfind('/');
            // Keeps the slash, so the names can simply be joined: base "/b/x.sgm" with
            // "../fig/a.png" gives "/b/../fig/a.png", then "/fig/a.png". A base without a slash
            // leaves the result relative to the working directory.
            dir = slash == std::string::npos ? "" : base->path.substr(0, slash + 1);
        }
        std::string path = normalise(dir + relative);
        // Only load 1 demands that the target exists; because of lstat a dangling symbolic link
        // counts as existing.
        if (load == 1) {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0)
                return nullptr;
        }
        return make(path);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

const char *EonspLocatorPath(const EonspLocator *locator)
{
    return locator ? locator->path.c_str() : "";
}

int isContainer(const EonspLocator *locator)
{
    return locator && locator->container;
}

size_t getURILeaf(const EonspLocator *locator, char *buf, size_t max)
{
    std::string leaf;
    if (locator) {
        // Final slashes are passed over first, so "/a/b/" gives "b"; a path of slashes alone gives
        // an empty leaf.
        size_t e = locator->path.find_last_not_of('/');
        if (e != std::string::npos) {
            size_t b = locator->path.rfind('/', e);
            b = b == std::string::npos ? 0 : b + 1;
            leaf = locator->path.substr(b, e + 1 - b);
        }
    }
    if (buf && max)
        snprintf(buf, max, "%s", leaf.c_str());
    // The full length even when buf was too small, so a caller can detect a cut leaf by comparing
    // with max.
    return leaf.size();
}

EonspReader *getDataReader(const EonspLocator *locator)
{
    if (!locator)
        return nullptr;
    // Not blocking, so that a fifo left in a book cannot stop the run.
    int fd = open(locator->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    EonspReader *r = nullptr;
    // r stays null both for anything but a regular file and for a failed allocation, so one branch
    // below closes the descriptor for both.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        r = new (std::nothrow) EonspReader;
    if (!r) {
        close(fd);
        return nullptr;
    }
    r->fd = fd;
    return r;
}

long EonspRead(EonspReader *reader, void *buf, size_t n)
{
    // A null buffer is accepted when n is 0. A count below n means the end of the file was
    // reached.
    if (!reader || (!buf && n))
        return -1;
    return englib::readFully(reader->fd, buf, n);
}

void releaseReader(EonspReader *reader)
{
    if (!reader)
        return;
    close(reader->fd);
    delete reader;
}

void releaseLocator(EonspLocator *locator)
{
    delete locator;
}

Sniffer *newSniffer(void)
{
    return new (std::nothrow) Sniffer;
}

int SnifferRegisterCallback(Sniffer *sniffer, const char *name, SnifferCallback callback)
{
    if (!sniffer || !name || !callback)
        return -1;
    try {
        sniffer->callbacks.push_back(Sniffer::Entry{name, callback});
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

const ADI *SnifferGetFirstMatching(Sniffer *sniffer, EonspLocator *locator)
{
    if (!sniffer || !locator)
        return nullptr;
    ADI &a = sniffer->answer;
    for (const Sniffer::Entry &e : sniffer->callbacks) {
        // Cleared before each callback so that text left by one that declined does not show up in
        // another's answer.
        a.type[0] = a.name[0] = a.description[0] = '\0';
        // Callbacks run in the order of registration and only a return of exactly 1 is a match;
        // the rest are then not asked.
        if (e.callback(locator, a.type, a.name, a.description) == 1) {
            // Ends each text within its array even if the callback filled it to the last byte.
            a.type[SNIFF_TEXT_MAX - 1] = a.name[SNIFF_TEXT_MAX - 1] =
                a.description[SNIFF_TEXT_MAX - 1] = '\0';
            try {
                a.sniffer = e.name;
            } catch (const std::bad_alloc &) {
                return nullptr;
            }
            return &a;
        }
    }
    return nullptr;
}

const char *inqADItype(const ADI *adi)
{
    return adi ? adi->type : "";
}

const char *inqADIname(const ADI *adi)
{
    return adi ? adi->name : "";
}

const char *inqADIdescription(const ADI *adi)
{
    return adi ? adi->description : "";
}

const char *inqADIsniffer(const ADI *adi)
{
    return adi ? adi->sniffer.c_str() : "";
}

void releaseSniffer(Sniffer *sniffer)
{
    delete sniffer;
}

}  // extern "C"

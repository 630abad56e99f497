// OkInitMgr: the server's settings, the per-user settings file ".kestrinrc",
// the default bookshelves, the temporary engine configuration named through
// ONXRC and the figures-in-line marker "~/.figsVistrel".

#include "server/server.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <locale.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The keys written back to the settings file, in the order they are written;
// the index is the slot in OkInitMgr::fromFile.
const char* const kPathKeys[OkInitMgr::kPathKeyCount] = {
    "X_DIR", "BOOK_DBASE", "DATA_DIR", "PUBLIC_DIR", "PRIVATE_DIR", "REGISTRY", "LIBRARY_PATH",
};
// The setting each key names, in the same order.
OkStr OkInitMgr::* const kPathFields[OkInitMgr::kPathKeyCount] = {
    &OkInitMgr::xDir,       &OkInitMgr::bookDbase, &OkInitMgr::dataDir,     &OkInitMgr::publicDir,
    &OkInitMgr::privateDir, &OkInitMgr::registry,  &OkInitMgr::libraryPath,
};

const double kZoomFactors[] = {0.75, 0.85, 1.0, 1.1, 1.15, 1.2, 1.25};

// Writes all of len bytes or fails; a short write is retried, not success.
bool writeAll(int fd, const char* text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool exists(const char* path) { return access(path, F_OK) == 0; }

// The LC_CTYPE locale name when it is set, non-empty and not "C"; else null.
const char* ctypeLocale() {
    const char* loc = setlocale(LC_CTYPE, nullptr);
    if (loc == nullptr || *loc == '\0' || strcmp(loc, "C") == 0) return nullptr;
    return loc;
}

// Gives up root rights for good: supplementary groups first, then the group,
// then the user; every step is checked, and a failure stops the program
// rather than letting it run with rights it was meant to lose.
void dropPrivileges(uid_t uid, gid_t gid) {
    // With a real id of 0 and another effective id, root rights can be taken
    // back for the moment needed to clear the supplementary groups.
    if (geteuid() != 0 && getuid() == 0 && seteuid(0) != 0) {
        perror("kestrin: seteuid");
        _exit(1);
    }
    if (setgroups(1, &gid) != 0) {
        perror("kestrin: setgroups");
        _exit(1);
    }
    if (setresgid(gid, gid, gid) != 0) {
        perror("kestrin: setresgid");
        _exit(1);
    }
    if (setresuid(uid, uid, uid) != 0) {
        perror("kestrin: setresuid");
        _exit(1);
    }
    if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid) {
        fputs("kestrin: could not give up set-id rights\n", stderr);
        _exit(1);
    }
}

}  // namespace

OkInitMgr::OkInitMgr(int vertDpi, int horizDpi)
    : xDir("/usr/lib/Vistrel/data/Xxel"),
      dataDir("/usr/lib/Vistrel/data"),
      registry("/usr/lib/Vistrel/data/onxcom.txt"),
      libraryPath("/usr/lib"),
      publicDir("/var/share/Vistrel/onxpub"),
      privateDir("~/.onxpriv"),
      zoom(0),
      xDpi(horizDpi),
      yDpi(vertDpi),
      figsInline(1) {
    for (int i = 0; i < kPathKeyCount; i++) fromFile[i] = 0;

    uid_t ruid = getuid(), euid = geteuid();
    if ((ruid == 0) != (euid == 0)) {
        if (ruid == 0)
            dropPrivileges(euid, getegid());
        else
            dropPrivileges(ruid, getgid());
    }
}

OkInitMgr::~OkInitMgr() {}

const char* OkInitMgr::className() { return "OkInitMgr"; }

bool OkInitMgr::init(const char* libDir) {
    libraryRoot = (libDir != nullptr && *libDir != '\0') ? libDir : "/usr/share/Vistrel/library";
    for (int i = 0; i < kPathKeyCount; i++) fromFile[i] = 0;

    // The settings file: the working directory's, else the home directory's
    // (created empty when there is none).
    const char* localName = "./.kestrinrc";
    if (exists(localName)) {
        char resolved[PATH_MAX];
        if (realpath(localName, resolved) != nullptr) {
            const char* p = resolved;
            if (p[0] == '/' && p[1] == '/') p++;
            rcPath = p;
        } else {
            rcPath = localName;
        }
    } else {
        OkStr home(localName);
        home[0] = '~';
        rcPath = tildeExpand(home);
        if (!exists(rcPath.data)) {
            int fd = open(rcPath.data, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) close(fd);
        }
    }

    checkDefault(libraryRoot);

    readSettingsFile();

    if (privateDir.slength > 1 && privateDir.data[0] == '~') privateDir = tildeExpand(privateDir);
    if (publicDir.slength > 1 && publicDir.data[0] == '~') publicDir = tildeExpand(publicDir);

    setbFigsInline(figsInline);
    bookshelves.remove(0, bookshelves.length());

    bool known = false;
    for (double f : kZoomFactors)
        if (zoom == f) known = true;
    if (!known) zoom = 0;
    setDefZoom();

    // The temporary engine configuration.
    tmpPath = "";
    OkStr confPath = tildeExpand(OkStr("~/.kestrintmp"));
    int fd = open(confPath.data, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        const char* dir = getenv("TMPDIR");
        if (dir == nullptr || *dir == '\0') dir = "/tmp";
        std::string name = std::string(dir) + "/kestrintmpXXXXXX";
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        fd = mkstemp(buf.data());
        if (fd < 0) return false;
        confPath = buf.data();
        tmpPath = confPath;
    }
    OkStr conf(OkStr("REGISTRY ") | registry | "\nLIBRARY_PATH " | libraryPath | "\n");
    bool written = writeAll(fd, conf.data, conf.slength - 1);
    close(fd);
    if (!written) {
        clearTmp();
        return false;
    }

    // putenv keeps the pointer: the entry lives as long as the process.
    static std::string onxrc;
    onxrc = std::string("ONXRC=") + confPath.data;
    putenv(const_cast<char*>(onxrc.c_str()));

    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr && strcmp(cwd, "/") == 0) {
        if (chdir("/usr") != 0) {
            // Staying in "/" is harmless.
        }
    }
    return true;
}

void OkInitMgr::readSettingsFile() {
    if (access(rcPath.data, R_OK) != 0) return;
    std::string text;
    if (!OkReadFile(rcPath.data, text) || text.empty()) return;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) {
            char first = text[pos];
            if (first != '#' && first != ' ' && text[pos] != '\0')
                determineParm(OkStr(text.data() + pos, static_cast<unsigned>(end - pos)), 1);
        }
        pos = end + 1;
    }
}

void OkInitMgr::determineParm(OkStr line, unsigned char fromFileFlag) {
    if (line.slength < 2) return;
    const char* seps = "= \t";
    unsigned keyEnd = line.next(0, seps);
    unsigned valueStart = line.skip(keyEnd, seps);
    if (keyEnd == 0 || valueStart >= line.slength - 1) return;
    OkStr key = line.extract(0, keyEnd);
    OkStr value = line.extract(valueStart, line.slength - 1 - valueStart);
    // The value is read as a NUL-terminated text, as every later user reads it.
    value = OkStr(value.data);
    if (value.slength < 2) return;

    if (key == "ZOOM") {
        zoom = atof(value.data);
        return;
    }
    if (key == "FIGS_INLINE") {
        figsInline = atoi(value.data) != 0 ? 1 : 0;
        return;
    }
    for (int i = 0; i < kPathKeyCount; i++) {
        if (key == kPathKeys[i]) {
            this->*kPathFields[i] = value;
            if (i == 1) shelfPath = value;
            if (fromFileFlag) fromFile[i] = 1;
            return;
        }
    }
}

OkStr OkInitMgr::settingsText() {
    OkStr text;
    for (int i = 0; i < kPathKeyCount; i++) {
        if (!fromFile[i]) continue;
        text = text | kPathKeys[i] | " " | this->*kPathFields[i] | "\n";
    }
    char line[400];
    snprintf(line, sizeof line, "#\nZOOM=%f\nFIGS_INLINE=%d\n", zoom, static_cast<int>(figsInline));
    text.append(line);
    return text;
}

bool OkInitMgr::write() {
    if (_bSecure) return true;
    int fd = open(rcPath.data, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    OkStr text = settingsText();
    bool ok = writeAll(fd, text.data, text.slength - 1);
    if (close(fd) != 0) ok = false;
    return ok;
}

void OkInitMgr::clearTmp() {
    if (tmpPath.slength > 1) unlink(tmpPath.data);
}

void OkInitMgr::setbFigsInline(unsigned char flag) {
    if (_bSecure) {
        figsInline = 1;
        return;
    }
    figsInline = flag;
    OkStr marker = tildeExpand(OkStr("~/.figsVistrel"));
    bool present = exists(marker.data);
    if (!present && figsInline == 0) {
        int fd = open(marker.data, O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) close(fd);
    } else if (present && figsInline == 1) {
        unlink(marker.data);
    }
}

void OkInitMgr::setDefZoom() {
    if (zoom == 0) zoom = (yDpi < 80 && xDpi < 80) ? 1.1 : 0.85;
}

OkStr OkInitMgr::tildeExpand(OkStr text) {
    if (text.slength < 3 || text.data[0] != '~') return text;
    OkStr rest = text.extract(1, text.slength - 2);
    const char* home = getenv("HOME");
    if (home == nullptr || *home == '\0') {
        home = nullptr;
        struct passwd* pw = getpwuid(geteuid());
        if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') home = pw->pw_dir;
    }
    if (home == nullptr) return rest;
    return OkStr(OkStr(home) | rest);
}

void OkInitMgr::checkDefault(OkStr root) {
    const char* loc = ctypeLocale();
    if (loc != nullptr) checkDefaultMetaShelf(OkStr(root | "/" | loc | "_bookshelves"));
    checkDefaultMetaShelf(OkStr(root | "/XEL_bookshelves"));
    for (unsigned i = 0; i < bookshelves.length(); i++) shelfPath = shelfPath | bookshelves[i] | ";";
    bookshelves.remove(0, bookshelves.length());
}

void OkInitMgr::checkDefaultMetaShelf(OkStr dir) {
    DIR* d = opendir(dir.data);
    if (d == nullptr) return;
    // Listed in name order, so the shelf order does not depend on the file system.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '\0' || e->d_name[0] == '.') continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        OkStr path(dir | "/" | name.c_str());
        char resolved[PATH_MAX];
        if (realpath(path.data, resolved) != nullptr) path = resolved;
        if (bookshelves.find(&path, 0) < 0) bookshelves.append(&path);
    }
}

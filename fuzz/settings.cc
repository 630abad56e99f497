// Fuzz target: the per-user settings file (".kestrinrc" in the home
// directory), read as the server reads it at start-up, then written back
// as the server writes it at exit and read again: the second start-up
// reads the same settings as the first.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_files.h"
#include "server/server.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// What a start-up reads from the settings file.
std::string settings(OkInitMgr& m) {
    std::string s;
    for (const OkStr* f : {&m.xDir, &m.bookDbase, &m.shelfPath, &m.dataDir, &m.registry, &m.libraryPath,
                           &m.publicDir, &m.privateDir}) {
        s += f->data;
        s += '\n';
    }
    for (int i = 0; i < OkInitMgr::kPathKeyCount; i++) s += m.fromFile[i] ? '1' : '0';
    s += "\n" + std::to_string(m.zoom) + " " + std::to_string(m.figsInline);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string home = [] {
        std::string h = fuzz::scratch() + "/home";
        mkdir(h.c_str(), 0700);
        setenv("HOME", h.c_str(), 1);
        return h;
    }();
    const std::string rc = home + "/.kestrinrc";
    fuzz::put("home/.kestrinrc", data, size);
    const std::string library = fuzz::scratch() + "/library";

    OkInitMgr first(96, 96);
    require(first.init(library.c_str()));
    require(first.rcPath == rc.c_str());
    const std::string read = settings(first);
    require(first.write());
    first.clearTmp();

    OkInitMgr second(96, 96);
    require(second.init(library.c_str()));
    second.clearTmp();
    require(settings(second) == read);
    return 0;
}

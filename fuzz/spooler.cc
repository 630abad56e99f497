// Fuzz target: the spooler programs' output that the spooler library
// parses.  The first byte picks what is asked (a job queue of either
// spooler, local or remote, older or newer System V listing; the printer
// list of either spooler); the rest is what every spooler program answers
// (fake programs below a private spool root print it), or the printer
// capability file.  A queue or list never holds a job or printer whose
// name was not in that text (for the capability file: not made of its
// characters in order, as its lines are joined).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include "printing/spool/spool_internal.h"
}

namespace {

std::string root;
std::string text;

void require(bool ok) {
    if (!ok) std::abort();
}

void write(const std::string& rel, const char* data, size_t size, mode_t mode = 0644) {
    std::string path = root + rel;
    FILE* f = std::fopen(path.c_str(), "wb");
    require(f != nullptr);
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    chmod(path.c_str(), mode);
}

// Sets up the spool root once: every spooler program prints "out".
void setUp() {
    char tmpl[] = "/tmp/kestrin_fuzz_spool.XXXXXX";
    require(mkdtemp(tmpl) != nullptr);
    root = tmpl;
    for (const char* d : {"/usr", "/usr/bin", "/usr/sbin", "/usr/lib", "/etc", "/var"}) mkdir((root + d).c_str(), 0755);
    std::string script = "#!/bin/sh\nexec cat '" + root + "/out'\n";
    for (const char* p : {"/usr/bin/lpstat", "/usr/bin/rsh", "/usr/bin/lpq", "/usr/sbin/lpc"})
        write(p, script.data(), script.size(), 0755);
    // Test hook of the spooler library: its paths below this root.
    setenv("KESTRIN_SPOOL_ROOT", root.c_str(), 1);
}

// Whether a text the library handed out is in the spooler's output.
bool fromInput(const char* s) {
    return s == nullptr || *s == '\0' || std::strstr(text.c_str(), s) != nullptr;
}

// Whether a text is made of the capability file's characters, in order: an
// entry is its physical lines joined at backslashes (each cut at its last
// backslash, leading blanks dropped), so a printer name may run on from one
// line to the next.
bool piecesOfInput(const char* s) {
    size_t at = 0;
    for (; s != nullptr && *s != '\0'; s++) {
        at = text.find(*s, at);
        if (at == std::string::npos) return false;
        at++;
    }
    return true;
}

const SLSpoolerOps& row(int id) {
    for (const SLSpoolerOps* r = _SLSpoolerTable; r->id != 0; r++)
        if (r->id == id) return *r;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (root.empty()) setUp();
    if (size < 1) return 0;
    const int mode = data[0] % 8;
    write("/out", reinterpret_cast<const char*>(data + 1), size - 1);
    write("/etc/printcap", reinterpret_cast<const char*>(data + 1), size - 1);
    // NUL bytes end every line the library sees: compare with each piece.
    text.clear();
    for (size_t i = 1; i < size; i++) text += data[i] == '\0' ? '\n' : static_cast<char>(data[i]);
    if (mode == 3)
        write("/usr/lib/liblp.so", "", 0);
    else
        unlink((root + "/usr/lib/liblp.so").c_str());

    SLPrinterEntry printer;
    std::memset(&printer, 0, sizeof printer);
    char name[] = "fz", host[] = "host", bsd[] = "bsd";
    printer.name = name;
    if (mode >= 1 && mode <= 3) {
        printer.flags = SL_PRINTER_REMOTE;
        printer.remote_host = host;
        printer.network_type = data[0] & 8 ? bsd : nullptr;
    }
    if (mode <= 4) {
        const int scopes[] = {SL_SCOPE_LOCAL, SL_SCOPE_ALL, SL_SCOPE_REMOTE, SL_SCOPE_ALL, SL_SCOPE_LOCAL};
        SLQueueEntry* queue = nullptr;
        int count = -1;
        const SLSpoolerOps& ops = row(mode == 4 ? SL_SPOOLER_BSD : SL_SPOOLER_SYSV);
        if (ops.GetQueue(&printer, scopes[mode], &queue, &count) != 0) return 0;
        require(count >= 0 && (count == 0 || queue != nullptr));
        for (int i = 0; i < count; i++)
            require(fromInput(queue[i].job_id) && fromInput(queue[i].owner) && fromInput(queue[i].title));
    } else {
        SLPrinterEntry* list = nullptr;
        int count = -1;
        const SLSpoolerOps& ops = row(mode == 5 ? SL_SPOOLER_SYSV : SL_SPOOLER_BSD);
        if (ops.GetPrinterList(&list, &count) != 0) return 0;
        require(count >= 0 && (count == 0 || list != nullptr));
        bool (*const inInput)(const char*) = mode == 5 ? fromInput : piecesOfInput;
        for (int i = 0; i < count; i++) require(list[i].name != nullptr && inInput(list[i].name));
        if (mode == 7) {
            char* def = nullptr;
            if (ops.GetDefPrinterName(&def) == 0) require(inInput(def));
        }
    }
    return 0;
}

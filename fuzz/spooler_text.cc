// Fuzz target: the spooler library's readers, in this process.  No program
// runs: the library's exec seam answers every spooler program with the
// input's text (and exit status 0), so that the System V and BSD output
// readers (queues in every layout, the scheduler's printer listing, printer
// states, lp's request id), the printer capability file reader and the
// splitting of file names and options run at full speed.  The first byte
// picks what is asked; the rest is the text.
//
// What must hold:
// - a queue or list never holds a job or printer whose name was not in the
//   text;
// - a file name never reaches a spooler program as a word that begins with
//   "-" (it would be an option);
// - a text quoted for a shell reads back as itself, also through the three
//   shells of the remote queue command;
// - a printer-specific option text reaches the program as one word, "-o"
//   followed by the text exactly.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include "printing/spool/spool_internal.h"
}

namespace {

std::string root;
std::string text;                 // the programs' output
std::vector<std::string> lastArgs;  // the last program's argument vector

void require(bool ok) {
    if (!ok) std::abort();
}

int answer(char *const argv[], const char **output, size_t *length) {
    lastArgs.clear();
    for (int i = 0; argv[i] != nullptr; i++) lastArgs.push_back(argv[i]);
    *output = text.data();
    *length = text.size();
    return 0;
}

void writeFile(const std::string &rel, const std::string &data) {
    FILE *f = std::fopen((root + rel).c_str(), "wb");
    require(f != nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

void setUp() {
    char tmpl[] = "/tmp/kestrin_fuzz_spooltext.XXXXXX";
    require(mkdtemp(tmpl) != nullptr);
    root = tmpl;
    for (const char *d : {"/usr", "/usr/lib", "/etc", "/var", "/var/spool", "/var/spool/lp"})
        mkdir((root + d).c_str(), 0755);
    // Test hook of the spooler library: its paths below this root.
    setenv("KESTRIN_SPOOL_ROOT", root.c_str(), 1);
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    _SLExecSeam = answer;
}

// Whether a text the library handed out is in the programs' output.
bool fromInput(const char *s) {
    return s == nullptr || *s == '\0' || text.find(s) != std::string::npos;
}

const SLSpoolerOps &row(int id) {
    for (const SLSpoolerOps *r = _SLSpoolerTable; r->id != 0; r++)
        if (r->id == id) return *r;
    std::abort();
}

// Reads one word of a shell command line from *p as a POSIX shell would,
// for the forms the library writes (single-quoted stretches, backslashes
// and plain characters); false at the end of the line.
bool shellWord(const char *&p, std::string &word) {
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '\0') return false;
    word.clear();
    while (*p != '\0' && *p != ' ' && *p != '\t') {
        if (*p == '\'') {
            const char *end = std::strchr(p + 1, '\'');
            require(end != nullptr);  // every quote is closed
            word.append(p + 1, end);
            p = end + 1;
        } else if (*p == '\\' && p[1] != '\0') {
            word += p[1];
            p += 2;
        } else {
            word += *p++;
        }
    }
    return true;
}

std::vector<std::string> shellWords(const std::string &line) {
    std::vector<std::string> out;
    std::string w;
    for (const char *p = line.c_str(); shellWord(p, w);) out.push_back(w);
    return out;
}

// The logical entries of a capability file as its reader joins them:
// physical lines (at most 1023 characters, each ending at a newline or a
// NUL) without those that hold "#", without leading white space, joined
// where one ends in a backslash; one entry a line.
std::string logicalEntries(const std::string &file) {
    std::string out;
    for (size_t at = 0; at < file.size();) {
        size_t end = file.find('\n', at);
        size_t len = std::min(end == std::string::npos ? file.size() - at : end + 1 - at, size_t(1023));
        std::string piece = file.substr(at, len);
        at += len;
        piece = piece.substr(0, piece.find_first_of(std::string("\n\0", 2)));
        if (piece.find('#') != std::string::npos || (len > 0 && file[at - len] == '\n')) continue;
        size_t first = 0;
        while (first < piece.size() && std::isspace(static_cast<unsigned char>(piece[first]))) first++;
        if (first == piece.size()) continue;
        out += piece.substr(first);
        if (out.back() == '\\')
            out.pop_back();
        else
            out += '\n';
    }
    return out;
}

void checkQueue(SLQueueEntry *queue, int count) {
    require(count >= 0 && (count == 0 || queue != nullptr));
    for (int i = 0; i < count; i++)
        require(fromInput(queue[i].job_id) && fromInput(queue[i].owner) && fromInput(queue[i].title));
}

void checkList(SLPrinterEntry *list, int count) {
    require(count >= 0 && (count == 0 || list != nullptr));
    for (int i = 0; i < count; i++) require(list[i].name != nullptr && fromInput(list[i].name));
}

// The remote queue command carries the printer name through the local
// shell, the remote login shell and "sh -c": it reads back as the name.
void remoteQueue(const std::string &name) {
    SLPrinterEntry e;
    std::memset(&e, 0, sizeof e);
    char local[] = "fz", host[] = "host";
    e.name = local;
    e.remote_host = host;
    e.remote_printer = const_cast<char *>(name.c_str());
    e.flags = SL_PRINTER_REMOTE;
    SLQueueEntry *queue = nullptr;
    int count = -1;
    if (row(SL_SPOOLER_SYSV).GetQueue(&e, SL_SCOPE_REMOTE, &queue, &count) == 0) checkQueue(queue, count);
    if (lastArgs.size() != 6 || lastArgs[1] != "host") return;  // the remote command did not run
    std::vector<std::string> login = shellWords(lastArgs[5]);
    require(login.size() == 3 && login[0] == "sh" && login[1] == "-c");
    std::vector<std::string> inner = shellWords(login[2]);
    std::string want = "-o" + name;
    bool found = false;
    for (const std::string &w : inner) found = found || w == want;
    require(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (root.empty()) setUp();
    if (size < 1) return 0;
    const int mode = data[0] % 9;
    text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    // The programs' output ends its lines at NUL bytes too: compare with
    // the text as the library sees it.
    std::string seen = text;
    for (char &c : seen)
        if (c == '\0') c = '\n';
    std::string first = text.substr(0, std::min(text.find_first_of(std::string("\n\0", 2)), text.size()));

    std::string liblp = root + "/usr/lib/liblp.so";
    if (mode == 2)
        writeFile("/usr/lib/liblp.so", "");
    else
        unlink(liblp.c_str());

    SLPrinterEntry printer;
    std::memset(&printer, 0, sizeof printer);
    char name[] = "fz", host[] = "host", bsd[] = "bsd";
    printer.name = name;
    SLQueueEntry *queue = nullptr;
    SLPrinterEntry *list = nullptr;
    int count = -1, state = -1;
    std::string keep = text;
    text = seen;
    switch (mode) {
    case 0:  // lpstat -o, local
    case 1:  // rsh lpstat -o and the local listing merged
    case 2:  // the newer lpstat layout
        if (mode != 0) {
            printer.flags = SL_PRINTER_REMOTE;
            printer.remote_host = host;
            printer.network_type = data[0] & 16 ? bsd : nullptr;
        }
        if (row(SL_SPOOLER_SYSV).GetQueue(&printer, mode == 0 ? SL_SCOPE_LOCAL : SL_SCOPE_ALL, &queue, &count) == 0)
            checkQueue(queue, count);
        break;
    case 3: {  // the scheduler's listing (no member files) and its default
        if (row(SL_SPOOLER_SYSV).GetPrinterList(&list, &count) == 0) checkList(list, count);
        char *def = nullptr;
        if (row(SL_SPOOLER_SYSV).GetDefPrinterName(&def) == 0) require(fromInput(def));
        break;
    }
    case 4: {  // states and lp's request id
        for (int f : {SL_FUNCTION_PRINTING, SL_FUNCTION_QUEUING})
            if (row(SL_SPOOLER_SYSV).GetSpoolerState("fz", f, &state) == 0) require(state == 0 || state == 1);
        SLJob job = {SL_JOB_FILE, "a.ps", -1, nullptr, 0};
        char *id = nullptr;
        if (row(SL_SPOOLER_SYSV).SubmitJob(&job, "fz", 1, 0, 0, nullptr, nullptr, &id) == 0 && id != nullptr)
            require(fromInput(id) && std::strncmp(id, "fz-", 3) == 0);
        break;
    }
    case 5:  // lpq and lpc
        if (row(SL_SPOOLER_BSD).GetQueue(&printer, SL_SCOPE_ALL, &queue, &count) == 0) checkQueue(queue, count);
        for (int f : {SL_FUNCTION_PRINTING, SL_FUNCTION_QUEUING})
            if (row(SL_SPOOLER_BSD).GetSpoolerState("fz", f, &state) == 0) require(state == 0 || state == 1);
        break;
    case 6: {  // the printer capability file
        text = logicalEntries(keep);
        writeFile("/etc/printcap", keep);
        if (row(SL_SPOOLER_BSD).GetPrinterList(&list, &count) == 0) checkList(list, count);
        char *def = nullptr;
        if (row(SL_SPOOLER_BSD).GetDefPrinterName(&def) == 0) require(fromInput(def));
        SLPrinterEntry *e = nullptr;
        if (!first.empty() && _SLPrinterNameOk(first.c_str()) &&
            row(SL_SPOOLER_BSD).GetPrinterInfo(first.c_str(), &e) == 0)
            require(e != nullptr && e->name != nullptr);
        break;
    }
    case 7: {  // file names: never an option
        text = keep;
        std::string files(keep.c_str());  // a text ends at its first NUL
        SLArgv a;
        _SLArgvInit(&a);
        _SLArgvAddWords(&a, files.c_str(), 1);
        require(!a.broken);
        for (int i = 0; i < a.n; i++) require(a.v[i][0] != '-');
        _SLArgvFree(&a);
        break;
    }
    case 8: {  // quoting
        text = keep;
        std::string t(keep.c_str());
        char *q = _SLShellQuote(t.c_str());
        require(q != nullptr);
        std::vector<std::string> words = shellWords(q);
        require(t.empty() ? words.size() == 1 && words[0].empty() : words.size() == 1 && words[0] == t);
        std::free(q);
        char *opt = SLOptionWord("-o", t.c_str());
        require(opt != nullptr);
        SLArgv a;
        _SLArgvInit(&a);
        _SLArgvAddWords(&a, opt, 0);
        require(!a.broken && a.n == 1 && std::string(a.v[0]) == "-o" + t);
        _SLArgvFree(&a);
        std::free(opt);
        if (!t.empty() && t.find('\n') == std::string::npos) remoteQueue(t);
        break;
    }
    }
    text = keep;
    return 0;
}

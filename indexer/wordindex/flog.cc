// Word index: the flush log, "index.log".
#include "indexer/wordindex/wordindex_private.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

namespace {

// Keeps a text log of flushes and merges, so that a later run can tell how far an index got.
// _INDEXflogCreate writes the opening MKLOG line, _INDEXflogAppend adds a line per event, and
// _INDEXflogOpen reads the lines back so that the last one decides the state. That state sits in
// the index's flog, which must be set by creating or opening before appending, and from which
// _INDEXflogLast answers without touching the file.
std::string now()
{
    char buf[32];
    return OSctime(OStime(), buf);
}

// The seek is needed after _INDEXflogOpen as well, since a stream that has been read must be
// repositioned before it is written. Flushing each line hands it to the system at once, so it
// outlasts a crash of the process.
int writeLine(_Flog *log, const std::string &line)
{
    if (fseek(log->file, 0, SEEK_END) != 0 || fputs(line.c_str(), log->file) == EOF ||
        fflush(log->file) != 0)
        return -1;
    return 0;
}

// Value of attribute `name` in the first line ("name='value'").
std::string attribute(const std::string &line, const char *name)
{
    // The leading blank keeps a name from matching the tail of a longer one. In " serial='12'
    // count='7'", "count" gives 7; a missing attribute gives an empty text, which the number
    // fields read as 0.
    std::string key = std::string(" ") + name + "='";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    size_t end = line.find('\'', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// The log reaches index->flog only after its MKLOG line is written, so on failure the index keeps
// what it had.
extern "C" int _INDEXflogCreate(_Index *index, int version, int32_t serial, int32_t count,
                                const char *user)
{
    if (!index) {
        ERRerrNum(nullptr, 4387, nullptr);
        return -1;
    }
    if (!index->directory) {
        ERRerrNum(index, 4388, nullptr);
        return -1;
    }
    std::string path = _INDEXfilename(index, INDEX_FILE_LOG, 0);
    // A log that is there already is never overwritten, nor a link followed.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        ERRerrNum(index, errno == EEXIST ? 2008 : 2000, "%s", path.c_str());
        return -1;
    }
    FILE *f = fdopen(fd, "wb");
    auto *log = new (std::nothrow) _Flog;
    if (!f || !log) {
        // Once fdopen succeeds the stream owns the descriptor, so exactly one of fclose and close
        // may run.
        if (f) fclose(f);
        else close(fd);
        delete log;
        ERRerrNum(index, 6006, "%s", "flush log file");
        return -1;
    }
    log->file = f;
    log->version = version;
    log->date = now();
    log->serial = serial;
    log->count = count;
    log->user = user ? user : "";
    char line[8192];
    snprintf(line, sizeof line,
             "<MKLOG name='%s' version='%d' date='%s' serial='%ld' count='%ld' user='%s'>\n",
             index->directory, version, log->date.c_str(), (long)serial, (long)count,
             log->user.c_str());
    if (writeLine(log, line) < 0) {
        fclose(f);
        delete log;
        ERRerrNum(index, 2000, "%s", path.c_str());
        return -1;
    }
    index->flog = log;
    return 0;
}

extern "C" int _INDEXflogOpen(_Index *index)
{
    std::string path = _INDEXfilename(index, INDEX_FILE_LOG, 0);
    FILE *f = fopen(path.c_str(), "rb+");
    if (!f) {
        ERRerrNum(index, 2000, "%s", path.c_str());
        return -1;
    }
    auto *log = new (std::nothrow) _Flog;
    if (!log) {
        fclose(f);
        ERRerrNum(index, 6006, "%s", "flush log file");
        return -1;
    }
    log->file = f;
    char buf[8192];
    if (!fgets(buf, sizeof buf, f) || strncmp(buf, "<MKLOG", 6) != 0) {
        fclose(f);
        delete log;
        ERRerrNum(index, 6392, "%s", path.c_str());
        return -1;
    }
    std::string first = buf;
    log->version = atoi(attribute(first, "version").c_str());
    log->date = attribute(first, "date");
    log->serial = (int32_t)atol(attribute(first, "serial").c_str());
    log->count = (int32_t)atol(attribute(first, "count").c_str());
    log->user = attribute(first, "user");
    // Replays the log: each line overwrites what earlier ones set, so the fields end up describing
    // the last event.
    while (fgets(buf, sizeof buf, f)) {
        int flush = 0, files = 0, offset = 0;
        long element = 0, size = 0;
        char name[64];
        // A blank in the format matches any run of blanks, which takes in the padding of the %4d
        // and %8ld fields that _INDEXflogAppend writes.
        if (sscanf(buf, "FLUSH %d: Element %ld, offset %d", &flush, &element, &offset) == 3) {
            log->flush = flush;
            log->element = (int32_t)element;
            log->offset = offset;
            log->vocabSize = 0;
            log->mergeName.clear();
        } else if (sscanf(buf, "MERGE %63s : %d files, Vocab size %ld", name, &files, &size) == 3) {
            // After a merge the flush field holds the number of files, and the element of -1 makes
            // INDEXstart return -2.
            log->mergeName = name;
            log->flush = files;
            log->vocabSize = (int32_t)size;
            log->element = log->offset = -1;
        } else {
            // Any other line, such as DONE MAKING BOOK, resets the position but keeps the flush
            // number.
            log->element = log->offset = 0;
        }
    }
    // A log already open is closed only now, so a failed open leaves it in use.
    if (index->flog)
        _INDEXflogClose(index);
    index->flog = log;
    return 0;
}

extern "C" int _INDEXflogClose(_Index *index)
{
    _Flog *log = index ? index->flog : nullptr;
    if (!log)
        return -1;
    if (memcmp(log->magic, "FLOG***", 8) != 0) {
        ERRerrNum(index, 6503, "%s", "FLOG");
        return -1;
    }
    fclose(log->file);
    delete log;
    // With flog null, nextFlush goes over to the index's own localFlush.
    index->flog = nullptr;
    return 0;
}

extern "C" int _INDEXflogErase(_Index *index)
{
    std::string path = _INDEXfilename(index, INDEX_FILE_LOG, 0);
    if (OSfile(path.c_str()) == 1)
        return OSremove(path.c_str());
    return 0;
}

extern "C" int _INDEXflogAppend(_Index *index, int kind, int32_t element, int32_t offset,
                                int32_t vocab_size, const char *path)
{
    _Flog *log = index ? index->flog : nullptr;
    if (!log)
        return -1;
    log->lastTime = now();
    char line[512];
    if (kind == 0) {
        // Counted up before the line is written, so both the line and the return value give the
        // number of the next flush file, not of the one just finished.
        log->flush++;
        log->element = element;
        log->offset = offset;
        snprintf(line, sizeof line, "FLUSH %4d: Element %8ld, offset %4d, on %26s.\n", log->flush,
                 (long)element, offset, log->lastTime.c_str());
    } else if (kind == 1) {
        std::string p = path ? path : "";
        size_t slash = p.rfind('/');
        // Only the part after the last slash is kept: "/a/b/text.v" becomes "text.v".
        log->mergeName = slash == std::string::npos ? p : p.substr(slash + 1);
        log->vocabSize = vocab_size;
        log->element = log->offset = -1;
        snprintf(line, sizeof line, "MERGE %9s : %3d files, Vocab size %5ld on %26s.\n",
                 log->mergeName.c_str(), log->flush, (long)vocab_size, log->lastTime.c_str());
    } else {
        log->element = log->offset = 0;
        snprintf(line, sizeof line, "DONE MAKING BOOK\n");
    }
    if (writeLine(log, line) < 0)
        return -1;
    return log->flush;
}

extern "C" int _INDEXflogLast(_Index *index, int32_t *flush, int32_t *element, int32_t *offset,
                              int32_t *vocab_size, int *merge_kind)
{
    _Flog *log = index ? index->flog : nullptr;
    if (!log)
        return -1;
    if (flush) *flush = log->flush;
    if (element) *element = log->element;
    if (offset) *offset = log->offset;
    if (vocab_size) *vocab_size = log->vocabSize;
    if (!merge_kind)
        return 0;
    if (log->mergeName.empty()) {
        *merge_kind = 0;
        return 1;
    }
    std::string name = log->mergeName;
    int result = 1;
    // A name ending in "v" loses its last two characters, so "text.v" is looked up as "text", and
    // result drops to 0.
    if (name.back() == 'v') {
        name = name.size() >= 2 ? name.substr(0, name.size() - 2) : "";
        result = 0;
    }
    // Unknown names count as 3. The final value adds result: "atrnm.v" gives 1 and returns 0,
    // while "atrnm" gives 2 and returns 1. "atrval.v" gives 2 as well, so a caller needs the
    // return value to tell them apart.
    int kind = name == "text" ? 0 : name == "atrnm" ? 1 : name == "atrval" ? 2 : 3;
    *merge_kind = kind + result;
    return result;
}

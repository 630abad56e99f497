// Compressing word index directories in place.
#include "indexer/zipindex/zipindex.h"

#include <algorithm>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/enginelib/enginelib.h"

// Compresses the plain files of a directory by passing each path to zipFile; zipBook does this for
// the two index directories of a book.
int32_t zipDirectory(const char *directory, int flag, bool eliminate_warnings)
{
    DIR *d = opendir(directory);
    if (!d)
        return eliminate_warnings ? 0 : (int32_t)0x80041002;
    // The names are collected and the directory closed before the first file is compressed, so
    // files that come and go meanwhile do not disturb the listing.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        size_t dot = name.find('.');
        // The suffix starts at the first dot: "index.log" gives ".log" and is passed over, but
        // "a.b.log" gives ".b.log" and is compressed.
        std::string from = dot == std::string::npos ? "" : name.substr(dot);
        if (strcasecmp(from.c_str(), ".log") == 0)
            continue;
        std::string path = std::string(directory) + "/" + name;
        if (OSfile(path.c_str()) == 1)
            zipFile(path.c_str(), flag);
    }
    return 0;
}

int32_t zipBook(const char *collection, const char *book, int flag, bool eliminate_warnings)
{
    char path[4096];
    int32_t rc = 0;
    for (int kind : {4, 19}) {
        if (PATHsprintf(path, sizeof path, kind, collection, book) >= (int)sizeof path)
            return (int32_t)0x80041002;
        int32_t r = zipDirectory(path, flag, eliminate_warnings);
        // The first failure is kept, and the second directory is still compressed.
        if (r < 0 && rc == 0)
            rc = r;
    }
    return rc;
}

// Opening files named by outside input as regular files, and reading small
// text files whole: help maps, book lists, settings.
#ifndef OKDS_OKFILE_H
#define OKDS_OKFILE_H

#include <string>

// Opens the file at path for reading (close-on-exec) when it is a regular
// file; -1 otherwise.  Opening never waits: a FIFO or a device in its place
// is refused at once.  The caller closes the descriptor.
int OkOpenRegularFile(const char* path);

// Reads the regular file at path until its end into out.  False, with out
// empty, when the file cannot be opened or is not a regular file (a pipe or
// a device in its place would block or never end); a read error ends the
// text where it happened.
bool OkReadFile(const char* path, std::string& out);

#endif

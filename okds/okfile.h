// Reading small text files whole: help maps, book lists, settings.
#ifndef OKDS_OKFILE_H
#define OKDS_OKFILE_H

#include <string>

// Reads the regular file at path until its end into out.  False, with out
// empty, when the file cannot be opened or is not a regular file (a pipe or
// a device in its place would block or never end); a read error ends the
// text where it happened.
bool OkReadFile(const char* path, std::string& out);

#endif

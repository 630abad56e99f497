// Book sniffers: callbacks for the engine's format sniffer that tell, for
// the locator of a book, which document class opens it.
//
//   IRS2x3xSniffer  a compiled book: the element directory
//                   "<book>/onx/<book>.edr", whose byte 33 is the
//                   generation (2 older: "Zur2xDocument", 4 newer:
//                   "Zur3xDocument"); a book without one may be virtual, a
//                   descriptor "<book>/<book>.vdd" whose first SUBDOC names
//                   the real book beside it.
//   IRSramSniffer   an SGML source book: "<book>/<book>.sgm" (or ".sgml")
//                   with at least one byte ("ZurRamDocument").
//   IRSnetSniffer   a single file (not a directory) whose name ends in
//                   ".sgml", ".sgm", ".html", ".htm" or ".cat", in that
//                   case ("ZurNetDocument").
//
// Paths are built from the locator: inside it when it is a container,
// else from its leaf beside it; a leaf must have 1 to 117 bytes.  Every
// callback answers 1 with the texts filled (SNIFF_TEXT_MAX bytes each), or
// 0; it reports nothing and releases all it made.  Statuses are the
// engine's 32-bit values (0 success).
#ifndef INDEXER_SNIFFERS_SNIFFERS_H
#define INDEXER_SNIFFERS_SNIFFERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/enginelib/enginelib.h"

// The names the driver registers the callbacks under, in this order.
constexpr const char *kSniffer2x3x = "Zur2x3xDocuments";
constexpr const char *kSnifferRam = "ZurRamDocuments";
constexpr const char *kSnifferNet = "ZurNetDocuments";

int IRS2x3xSniffer(EonspLocator *locator, char *type, char *name, char *description);
int IRSramSniffer(EonspLocator *locator, char *type, char *name, char *description);
int IRSnetSniffer(EonspLocator *locator, char *type, char *name, char *description);

// Registers the three callbacks in the order above; 0 or -1.
int IRSregisterSniffers(Sniffer *sniffer);

// The locator of the file `suffix` of the book ("<leaf><suffix>", under
// "onx/" when `onx`), or *out NULL when there is no such thing.  0, or
// 0x80004005 for a leaf outside 1 to 117 bytes (0 and no locator when
// OnxEliminateWarnings is set), 0x80041001 when memory runs out.
int32_t _IRSgetInternalFile(EonspLocator **out, const EonspLocator *book, const char *suffix,
                            bool onx);
// The generation byte of the book's element directory (0 when it has
// none or it is shorter than 34 bytes).
int32_t _IRSis2x3xBook(unsigned char *generation, const EonspLocator *book);
// The `name` of the first SUBDOC element of a virtual-book descriptor (at
// most 64 bytes; "" when there is none).  0x80004005 when it does not open
// (0 with OnxEliminateWarnings).
int32_t _IRSgetBookNameFromVDDFile(const EonspLocator *descriptor, std::string *name);
// Every SUBDOC name of the descriptor, in order (the subdocuments of a
// virtual book); the statuses of _IRSgetBookNameFromVDDFile.
int32_t _IRSgetSubdocNames(const EonspLocator *descriptor, std::vector<std::string> *names);
// The locator of the real book that the book's descriptor names, or *out
// NULL (no descriptor, no name, a name that is not one path component,
// or nothing of that name beside the book).
int32_t _IRSgetBookFromVirtual(EonspLocator **out, const EonspLocator *book);

#endif

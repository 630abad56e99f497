/* Element-tree access: read access to the element tree of a compiled book.
 *
 * A compiled book is two files.  The element directory: a 624-byte header
 * (below), then pages of 128 entries of 24 bytes; element a (numbered from
 * 1, the root, in document order) lies in the page at 624 + (a / 128) *
 * 3072, slot a % 128.  The data file: UCS-2 big-endian text and attribute
 * texts that the entries point into.  Every number is big-endian.
 *
 * Header: "ELEMENT TREE" padded with 0 to 32 bytes; byte 33 the generation
 * (4, or 2 for the older generation); at 36 root, 40 last element, 44 last
 * byte offset, 48 codeset, 52 index transformation, 56 index algorithm, 60
 * flags, 64 document id, 68 indexer id, 72 indexer count, 76 creation date,
 * 80 version, 84 revision, 88 site, 92 document type (4 bytes each); 96 the
 * locale (64 bytes, 0-terminated); 160 the name (256 bytes, 0-terminated);
 * 416 the offset and 420 the byte length of the type-name table (UCS-2
 * names, found through each entry's name offset) in the element directory.
 *
 * Entry: 0 right sister (flag 0x80000000 clear) or the first element after
 * the subtree (set); 4 data offset; 8 flags and, in the low 24 bits with bit
 * 0 cleared, the type name's byte offset in the name table; 12 tag or word
 * number; 16 distance back to the left sister; 18 to the parent; 20 data
 * length in units; 22 type-name length in units.
 *
 * Element numbers are int32_t; 0 means none.  Calls on damaged books give
 * 0, none or an error (numbered errors go to the handle's error handle);
 * every loop is bounded by the element count.
 */
#ifndef INDEXER_ETREE_ETREE_H
#define INDEXER_ETREE_ETREE_H

#include <stdint.h>

#include "platform/enginelib/enginelib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _Et _Et;

#define ET_HEADER_SIZE 624
#define ET_ENTRY_SIZE 24
#define ET_PAGE_ENTRIES 128
#define ET_PAGE_SIZE (ET_ENTRY_SIZE * ET_PAGE_ENTRIES)

/* Entry flags. */
#define ET_NO_RSISTER 0x80000000u
#define ET_SPECIAL 0x40000000u
#define ET_LSISTER_LOW16 0x20000000u
#define ET_PARENT_BY_SISTERS 0x10000000u
#define ET_HAS_DATA 0x08000000u
#define ET_TEXT 0x04000000u
#define ET_HAS_CHILDREN 0x02000000u
#define ET_PARENT_HIGH_IN_RSISTER 0x01000000u

/* Element types (ETgetElementType) and their bits. */
#define ET_TYPE_ELEMENT 2
#define ET_TYPE_SPECIAL 3
#define ET_TYPE_TEXT 12
#define ET_TYPE_SDATA 19
#define ET_TYPE_TEXT_NO_DATA 36
#define ET_BIT_CONTAINER 2
#define ET_BIT_TEXT 4
#define ET_BIT_CDATA 8

/* Results of the buffer calls. */
#define ET_E_POINTER ((int32_t)0x80004003)
#define ET_E_BUFFER_SMALL ((int32_t)0x80041009)

/* Opens a compiled book: its element directory and data file; `dbase` is
 * the database directory it belongs to (copied); `error_handle` is given
 * to ERRerrNum with every error.  NULL when a file does not open or the
 * header is not one of ours (wrong magic, generation, root or counts
 * outside the file). */
_Et *ETopen(const char *element_directory, const char *data_file, const char *dbase,
            void *error_handle);
/* A virtual book of `count` subdocuments (handles owned by the book from
 * now on, freed with it); the first element of subdocument i is given the
 * virtual number after the elements of the ones before it (starting at
 * 2).  NULL when memory runs out. */
_Et *ETnewVirtual(_Et **subdocs, int32_t count, const char *name, const char *dbase,
                  void *error_handle);
void ETclose(_Et *et);

/* Header values. */
int32_t ETgetDocType(_Et *et);
int32_t ETgetDocId(_Et *et);
int32_t ETgetIndexerId(_Et *et);
int32_t ETgetIndexerCount(_Et *et);
int32_t ETgetCreationDate(_Et *et);
int32_t ETgetVersion(_Et *et);
int32_t ETgetSite(_Et *et);
int32_t ETgetIndexTransformation(_Et *et);
int32_t ETgetIndexAlgorithm(_Et *et);
int ETgetDocCodeset(_Et *et);
const char *ETgetDocLocale(_Et *et);
int32_t ETgetRoot(_Et *et);
int32_t ETgetLastByteOffset(_Et *et);
int32_t ETgetLastElement(_Et *et);
int ETgetDocCharsize(_Et *et);
/* The book's values, or for element > 1 of a virtual book its
 * subdocument's. */
const char *ETgetName(_Et *et, int32_t element);
const char *ETgetDbase(_Et *et, int32_t element);
int32_t ETgetRevision(_Et *et, int32_t element);
int32_t ETgetFlags(_Et *et, int32_t element);
/* "doctype" attribute of element 1 (2 in a virtual book), lower-cased, at
 * most 64 units, in a buffer of the handle. */
const uint16_t *ETgetDtd(_Et *et);
void ETsetpAdipDoc(_Et *et, void *doc);
void *ETgetpAdipDoc(_Et *et);

/* Navigation: element numbers, 0 for none. */
int32_t ETgetFChild(_Et *et, int32_t element);
int32_t ETgetRSister(_Et *et, int32_t element);
int32_t ETgetLSister(_Et *et, int32_t element);
int32_t ETgetParent(_Et *et, int32_t element);
int32_t ETgetFNonChild(_Et *et, int32_t top, int32_t element);
int32_t ETgetNumElements(_Et *et, int32_t element);
int32_t ETgetLast(_Et *et, int32_t element);
int32_t ETgetLChild(_Et *et, int32_t element);
int32_t ETgetNChild(_Et *et, int32_t element, int32_t n);
int32_t ETgetNNamedChild(_Et *et, int32_t element, int32_t n, const uint16_t *name);
int32_t ETgetAttrChild(_Et *et, int32_t element, const uint16_t *attribute,
                       const uint16_t *value);
int32_t ETgetContainer(_Et *et, int32_t element);
int32_t ETgetPrev(_Et *et, int32_t element);
int32_t ETgetNext(_Et *et, int32_t element);

/* Contents.  Texts returned as pointers live in buffers of the handle
 * until the next call of the same kind; they are 0-terminated. */
int ETgetElementType(_Et *et, int32_t element);
int32_t ETgetTagNum(_Et *et, int32_t element);
int32_t ETgetWordNum(_Et *et, int32_t element);
const uint16_t *ETgetType(_Et *et, int32_t element);
const uint16_t *ETgetShortType(_Et *et, int32_t element);
const uint16_t *ETgetText(_Et *et, int32_t element);
const uint16_t *ETgetAttrs(_Et *et, int32_t element);
/* Attribute text: name="value" pairs separated by blanks.  ETgetAttr
 * copies the value of `name` (at most max - 1 units) and returns its
 * length, -1 when absent; ETgetAttrN gives the n-th pair (from 1). */
int32_t ETgetAttr(_Et *et, int32_t element, const uint16_t *name, uint16_t *value, int32_t max);
int32_t ETgetNumAttrs(_Et *et, int32_t element);
int32_t ETgetAttrN(_Et *et, int32_t element, int32_t n, uint16_t *name, int32_t name_max,
                   uint16_t *value, int32_t value_max);
int ETgetData(_Et *et, int32_t element, BIO **data_file, int32_t *offset, int32_t *length);
int32_t ETgetDataLength(_Et *et, int32_t element);
int ETisCdata(_Et *et, int32_t element);
int32_t ETgetOffset(_Et *et, int32_t first, int32_t element);
double ETgetPosition(_Et *et, int32_t first, int32_t element);
double ETgetPostPosition(_Et *et, int32_t first, int32_t element);

/* Buffer calls: *length gets the size needed, terminator included.
 * 0 done; ET_E_POINTER without length or buffer; ET_E_BUFFER_SMALL when
 * size is below the need; element 0 gives length 0 and 0. */
int32_t ETgetTypeInBuffer(_Et *et, int32_t element, uint16_t *buffer, int32_t size,
                          int32_t *length);
int32_t ETgetShortTypeInBuffer(_Et *et, int32_t element, uint16_t *buffer, int32_t size,
                               int32_t *length);
int32_t ETgetTextInBuffer(_Et *et, int32_t element, uint16_t *buffer, int32_t size,
                          int32_t *length);
int32_t ETgetAttrsInBuffer(_Et *et, int32_t element, uint16_t *buffer, int32_t size,
                           int32_t *length);

/* Virtual books. */
int32_t ETgetVdSize(_Et *et);
/* Arrays of the handle (valid while it lives). */
int ETgetSubdocs(_Et *et, _Et ***subdocs, const char ***dbases, const char ***names);
int ETgetVirtualRoots(_Et *et, const int32_t **firsts);
int ETmapToReal(_Et *et, int32_t element, _Et **subdoc, int32_t *local);
int ETmapToVirtual(_Et *subdoc, int32_t local, _Et *et, int32_t *virtual_number);
int ETmapToVirtualGivenName(_Et *et, int32_t *virtual_number, const char *subdoc_name,
                            int32_t local);

/* Number of parents in the parent cache (tests). */
int32_t _ETparentCacheSize(_Et *et);
/* Page reads so far (tests). */
int32_t _ETpageReads(_Et *et);

#ifdef __cplusplus
}
#endif

#endif

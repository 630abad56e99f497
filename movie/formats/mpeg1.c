/* MPEG-1 systems and video streams: telling them by their first start
 * code (a pack or a sequence header).
 *
 * PLACEHOLDER until the MPEG-1 reader exists: it refuses its file as
 * unsupported (2051). */
#include "movie/formats/file_formats.h"

#include "movie/model/errors.h"
#include "okds/okbytes.h"

int __mvIsMPEG1File(const unsigned char *head, size_t n)
{
    if (n < 4)
        return 0;
    uint32_t code = okGetBE32(head);
    return code == 0x000001BAu || code == 0x000001B3u;
}

int __mvReadMPEG1(mvStorage storage, int flags, int resourceId, mvMovie *out)
{
    (void)storage;
    (void)flags;
    (void)resourceId;
    (void)out;
    __mvSetErrno(MV_ERR_UNSUPPORTED);
    return -1;
}

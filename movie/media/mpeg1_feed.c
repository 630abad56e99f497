/* Feeding the MPEG-1 decoders from a track's file, and the length
 * bookkeeping both MPEG-1 tracks share. */
#include "movie/media/mpeg1_tracks.h"

#include "movie/model/errors.h"
#include "movie/model/storage.h"
#include "movie/model/track_object.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>

static int fail(int code)
{
    __mvSetErrno(code);
    return -1;
}

/* Calls in a row that load nothing and leave the request open before the
 * decoder is taken to be stuck. */
enum { MAX_IDLE_CALLS = 64 };

/* Reads n bytes at offset into dst through the storage's locked read. */
static int read_at(mvTrack t, int64_t offset, void *dst, int32_t n)
{
    if (n <= 0)
        return 0;
    if (__mvS_SeeknRead(t->storage, offset, dst, (size_t)n) != 0)
        return fail(MV_ERR_READ_FAILED);
    return 0;
}

int __mvMPEG1_Feed(mvTrack t, mvCodec *c, int64_t fileSize, int audioFrames, void *target,
                   mvMPEG1Result *r)
{
    int video = audioFrames == 0;
    int idle = 0;
    r->finished = r->end = r->reached = r->type = 0;
    for (;;) {
        int32_t offset = 0, wanted = 0, room = 0;
        void *wpos = NULL, *start = NULL;
        if ((video ? __mvCD_MPEG1Video_QueryData(c, &offset, &wanted, &wpos, &start, &room)
                   : __mvCD_MPEG1Audio_QueryData(c, &offset, &wanted, &wpos, &start, &room)) != 0)
            return -1;
        /* Never past the end of the file: a request that gets nothing
         * tells the decoder that the stream ends there. */
        int64_t left = fileSize - (int64_t)offset;
        if (left < 0)
            left = 0;
        if (wanted < 0)
            wanted = 0;
        if (wanted > left)
            wanted = (int32_t)left;
        if (wanted > 0) {
            int32_t first = wanted < room ? wanted : room;
            int32_t second = wanted - first;
            /* The part past the wrap goes to the ring's start, before the
             * write position: it must fit there. */
            int64_t before = (unsigned char *)wpos - (unsigned char *)start;
            assert(second <= before);
            if (second > before) {
                __mvSetErrorDetail("MPEG-1 decoder asked for %d bytes more than its ring holds",
                                   (int)(second - before));
                return fail(MV_ERR_COMPRESSION);
            }
            if (read_at(t, offset, wpos, first) != 0 ||
                read_at(t, (int64_t)offset + first, start, second) != 0)
                return -1;
            if ((video ? __mvCD_MPEG1Video_LoadData(c, wanted)
                       : __mvCD_MPEG1Audio_LoadData(c, wanted)) != 0)
                return -1;
        }
        if (video) {
            if (__mvCD_MPEG1Video_Decompress(c, target, &r->type, &r->finished, &r->end,
                                             &r->reached) != 0)
                return -1;
        } else if (__mvCD_MPEG1Audio_Decompress(c, audioFrames, target, &r->finished, &r->end,
                                                &r->reached) != 0) {
            return -1;
        }
        if (r->finished || r->end)
            return 0;
        idle = wanted > 0 ? 0 : idle + 1;
        if (idle > MAX_IDLE_CALLS) {
            __mvSetErrorDetail("MPEG-1 decoder made no progress");
            return fail(MV_ERR_COMPRESSION);
        }
    }
}

int __mvMPEG1_ReadHeader(mvTrack t, mvCodec *c, int video, int64_t *fileSize)
{
    int64_t size = 0;
    if (_mvS_Length(t->storage, &size) != 0)
        return fail(MV_ERR_READ_FAILED);
    int32_t n = 0;
    if ((video ? __mvCD_MPEG1Video_GetHeaderSize(c, &n) : __mvCD_MPEG1Audio_GetHeaderSize(c, &n)) !=
        0)
        return -1;
    /* Only the bytes the file holds go to the decoder, the rest zero. */
    int32_t count = (int64_t)n < size ? n : (int32_t)size;
    unsigned char *header = calloc(1, (size_t)(n > 0 ? n : 1));
    if (header == NULL)
        return fail(MV_ERR_NO_MEMORY);
    int rc = read_at(t, 0, header, count);
    if (rc == 0)
        rc = video ? __mvCD_MPEG1Video_ReadHeader(c, count, header)
                   : __mvCD_MPEG1Audio_ReadHeader(c, count, header);
    free(header);
    if (rc != 0)
        return -1;
    *fileSize = size;
    return 0;
}

/* The lengths are noted by whichever thread decodes (a player's, the
 * application's) and read by every other: each note and read is one step
 * under the lock of the parameter lists, so that "SCANNED_LENGTH" only
 * grows and no reader sees a value half set. */

int __mvMPEG1_SetLength(mvTrack t, int length, int scanned)
{
    _mvP_LockParams(1);
    int rc = dmParamsSetInt(t->params, "TRACK_LENGTH", length) != 0 ||
                     dmParamsSetInt(t->params, "SCANNED_LENGTH", scanned) != 0
                 ? -1
                 : 0;
    _mvP_LockParams(0);
    return rc == 0 ? 0 : fail(MV_ERR_NO_MEMORY);
}

int __mvMPEG1_NoteLength(mvTrack t, int reached, int end)
{
    int rc = 0;
    _mvP_LockParams(1);
    if (!dmParamsIsPresent(t->params, "SCANNED_LENGTH") ||
        reached > dmParamsGetInt(t->params, "SCANNED_LENGTH"))
        rc |= dmParamsSetInt(t->params, "SCANNED_LENGTH", reached);
    if (rc == 0 && end && dmParamsGetInt(t->params, "TRACK_LENGTH") != reached)
        rc |= dmParamsSetInt(t->params, "TRACK_LENGTH", reached);
    _mvP_LockParams(0);
    return rc == 0 ? 0 : fail(MV_ERR_NO_MEMORY);
}

int __mvMPEG1_GetLength(mvTrack t)
{
    _mvP_LockParams(1);
    int n = dmParamsGetInt(t->params, "TRACK_LENGTH");
    _mvP_LockParams(0);
    return n;
}

int __mvMPEG1_GetScannedLength(mvTrack t)
{
    _mvP_LockParams(1);
    int n = dmParamsGetInt(t->params, "SCANNED_LENGTH");
    _mvP_LockParams(0);
    return n;
}

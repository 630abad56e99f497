/* The tracks of MPEG-1 movies: no sample directory, every read decodes
 * straight from the movie's file through the codec layer's MPEG-1 calls.
 * Their length is learnt by decoding: at creation (prescan) or as reads
 * meet the end of the stream ("TRACK_LENGTH" -1 while unknown;
 * "SCANNED_LENGTH" the frames known to exist so far, only growing). */
#ifndef MOVIE_MEDIA_MPEG1_TRACKS_H
#define MOVIE_MEDIA_MPEG1_TRACKS_H

#include "movie/media/codec.h"
#include "movie/media/media_tracks.h"

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The image track's media data.  Its first three fields are laid out as
 * those of the image medium's (file format, codec, frame size), which the
 * image medium's small queries read. */
typedef struct mvMPEG1ImageData {
    int32_t fileFormat;         /* 6 */
    mvCodec *codec;             /* the video decoder */
    int32_t frameSize;          /* bytes of one decoded frame */
    int32_t frameBudget;        /* decode milliseconds allowed per frame */
    int64_t fileSize;
    int32_t lastFrame;          /* frame now in the frame buffer; -1 none */
    /* The pictures as the stream holds them, kept from the track's making:
     * the track reads these, never its list, which the application may
     * change (mvSetParams) or hold (mvGetParams) while a player draws. */
    int32_t width, height;
    int32_t packing;
    int32_t interlacing, orientation;
    void *frame;                /* the playback frame */
    int64_t frameCapacity;
    int32_t framePainted;       /* the playback frame has held a picture */
    void *drawn;                /* a frame other than the playback frame,
                                   decoded to be drawn by the application */
    int64_t drawnCapacity;
    /* The engine decodes in one thread while an expose draws in another:
     * lock is held over every use of the codec and the playback frame. */
    pthread_mutex_t lock;
} mvMPEG1ImageData;

/* The audio track's media data; its first field is the frame size, as the
 * audio medium's. */
typedef struct mvMPEG1AudioData {
    int32_t frameSize;          /* bytes of one sample frame */
    /* A player's sound and the application's reads of the track take
     * turns: lock is held over every use of the decoder, its place and
     * the buffers below (movie/playback/engine.c gives the order of the
     * locks). */
    mvTurnLock lock;
    mvCodec *codec;             /* the audio decoder */
    void *convert;              /* frames read before conversion */
    int64_t convertCapacity;
    int32_t bandwidth;          /* decoder code 0, 1 or 2 */
    int64_t fileSize;
    int32_t nextFrame;          /* where the decoder stands */
    int32_t format, width, channels;
    /* The sound's format keys as the track was made with them, which the
     * track's renders compare and convert from: its list may be changed
     * by the application (mvSetParams, or the list mvGetParams hands
     * out) while a player's sound renders the track. */
    mvParams *stored;
    void *scratchA, *scratchB;  /* the PCM converter's */
    int64_t scratchACapacity, scratchBCapacity;
} mvMPEG1AudioData;

/* What one fed request of the decoder ended with. */
typedef struct mvMPEG1Result {
    int32_t finished;           /* the request is done */
    int32_t end;                /* the stream ended before it */
    int32_t reached;            /* video: frames known to exist; audio: the
                                   sample frame after the last written */
    int32_t type;               /* video: type of the frame written */
} mvMPEG1Result;

/* Feeds the codec's request (set up by the caller) from the track's file
 * until it is finished or the stream ends: video when audioFrames is 0,
 * else audio into audioFrames sample frames.  Every read goes through the
 * storage's locked read.  0, or -1 with the codec's error (2022), 2060 for
 * a failed file read. */
int __mvMPEG1_Feed(mvTrack track, mvCodec *codec, int64_t fileSize, int audioFrames,
                   void *target, mvMPEG1Result *result);
/* Reads the stream's header into the codec (its ring is made then) and
 * takes the file's size. */
int __mvMPEG1_ReadHeader(mvTrack track, mvCodec *codec, int video, int64_t *fileSize);
/* Raises "SCANNED_LENGTH" to reached; at the end of the stream
 * "TRACK_LENGTH" becomes reached. */
int __mvMPEG1_NoteLength(mvTrack track, int reached, int end);
/* Both length keys at creation. */
int __mvMPEG1_SetLength(mvTrack track, int length, int scanned);
int __mvMPEG1_GetLength(mvTrack track);
int __mvMPEG1_GetScannedLength(mvTrack track);

/* One frame of an MPEG-1 image track as RGBX (packing 1001, bottom row
 * first) into a caller's buffer: 2044 for a buffer smaller than a frame,
 * 2011 past the end (the length is then known). */
int __mvIT_MPEG1_ReadRGBXImage(mvTrack track, int frame, int64_t bufferSize, void *buffer);

#ifdef __cplusplus
}
#endif

#endif

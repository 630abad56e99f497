/* The image and audio media as the track object reaches them. */
#ifndef MOVIE_MEDIA_MEDIA_TRACKS_H
#define MOVIE_MEDIA_MEDIA_TRACKS_H

#include "movie/media/turn_lock.h"
#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Create functions of the medium registry: fill the track's medium, media
 * data, sample directory, parameters and operations. */
int __mvIT_Create(mvParams *params, mvParams *copy, mvTrack track);
int __mvAT_Create(mvParams *params, mvParams *copy, mvTrack track);

/* Image tracks.  Frames read as RGBX are packing 1001 (bytes X, B, G, R),
 * bottom row first, progressive, width x height x 4 bytes; a smaller
 * buffer gives 2044. */
int __mvIT_ReadRGBXImage(mvTrack track, int frame, int64_t bufferSize, void *buffer);
/* The frame at a time in the format of list `format` (its width, height,
 * packing, orientation, interlacing and "MV_IMAGE_STRIDE" pixels between
 * rows); a time outside the track or in an empty edit gives a zero frame. */
int __mvIT_RenderToImageBuffer(mvTrack track, int64_t time, int32_t timeScale, void *buffer,
                               mvParams *format);
/* The same with the track placed as in a movie display rectangle
 * `display` ({left, top, right, bottom}) instead of the movie's own. */
int _mvIT_RenderToImageBufferIn(mvTrack track, int64_t time, int32_t timeScale, void *buffer,
                                mvParams *format, const int display[4]);
/* Where the track's frame lands in the movie's display rectangle, as
 * {left, top, right, bottom} relative to the movie's bounding rectangle;
 * an empty rectangle when the movie has no extent. */
int __mvIT_GetScreenCoord(mvTrack track, int rect[4]);
/* The same in a movie display rectangle `display` instead of the movie's
 * own. */
int _mvIT_ScreenCoordIn(mvTrack track, const int display[4], int rect[4]);
int __mvIT_GetFrameSize(mvTrack track);
int __mvIT_IsQT(mvTrack track);
int __mvIT_IsMPEG1(mvTrack track);
int __mvIT_InitCompressor(mvTrack track);
int __mvIT_GetPreferredTimeScale(mvTrack track);
/* Frames in: count RGBX frames at a frame number, frames of a caller format
 * over a time span, or stored bytes as they are. */
int __mvIT_InsertFrames(mvTrack track, int first, int count, int64_t bufferSize, void *buffer);
int __mvIT_InsertFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                              void *buffer, int64_t bufferSize, void *format, int paramsIndex);
int __mvIT_InsertCompressedFrame(mvTrack track, int frame, int32_t size, const void *data,
                                 int keyFlag);
/* The stored bytes of a frame; nothing is read for a frame in an empty
 * edit; 2011 outside the track, 2044 for a buffer smaller than they are. */
int __mvIT_ReadCompressedFrame(mvTrack track, int frame, int64_t bufferSize, void *buffer);
/* Their byte count, 0 when there are none. */
int32_t __mvIT_CompressedFrameSize(mvTrack track, int frame);
/* The row length of the 3-byte pixels a QuickTime track stores raw frames
 * with (a depth-24 file's frames, and frames added to them); 0 when it
 * stores them with 4 bytes a pixel. */
int64_t _mvIT_StoredRow24(mvTrack track);
/* Data-params entry p was replaced (__mvT_SetDataParamsEntry): a codec
 * made for it is dropped, to be made again from the entry when a frame
 * next needs one.  Nothing for another medium. */
void _mvIT_EntryReplaced(mvTrack track, int paramsIndex);

/* Calls the image medium makes into the format layers and the renderer
 * (stand-ins failing with 2051, or passing, until those exist). */
int __mvCheckImageParamsXel3(mvParams *params);
int __mvCheckImageParamsQT(mvParams *params);
int __mvIT_MPEG1_Create(mvParams *params, mvParams *copy, mvTrack track);
int __mvIT_MPEG1_ReadRGBXImagePlay(mvTrack track, int frame, int *end, void *player);
int __mvOMFI_CreateTrack(mvStorage storage, const char *compression, int width, int height,
                         int bitsPerPixel, double rate, double spatialQuality,
                         double temporalQuality, int bitrate, int keyDistance, int packing,
                         int interlacing, int orientation);

int __mvAT_Read2scompAudio(mvTrack track, int first, int count, int64_t bufferSize,
                           void *buffer);
int __mvAT_Read2scompAudioPlay(mvTrack track, int first, int count, int64_t bufferSize,
                               void *buffer, int *end, void *player);
/* 0 when params' "DM_AUDIO_RATE" equals that of the track's data-params
 * entry 0, else 2055 and -1. */
int __mvAT_CheckRateParam(mvTrack track, mvParams *params);

/* The audio track (audio_track.c).  Samples reach callers in host byte
 * order; data-params entries carry the stored order in
 * "MV_AUDIO_BYTE_ORDER" (1 big-endian, 2 little-endian, absent: the
 * host's).  Tracks of the native and QuickTime files store multi-byte
 * samples big-endian. */
enum { MV_AUDIO_AHEAD_CHUNKS = 256, MV_AUDIO_AHEAD_BYTES = 65536, MV_AUDIO_KEPT_CHUNKS = 2 };

/* Bytes of a chunk kept in host byte order: a short chunk whole, of a
 * long one the stretch [from, from + size) that reads needed. */
typedef struct mvAudioChunkPart {
    void *bytes;
    int64_t capacity;
    int chunk;                  /* -1: none */
    int64_t from, size;
    mvParams *params;           /* the directory's */
    uint64_t stamp;             /* of params when the bytes were read */
    uint64_t used;              /* when last read from */
} mvAudioChunkPart;

typedef struct mvAudioTrackData {
    /* Held by every read of the track, from its public entry to its end
     * (see movie/playback/engine.c for the order of the locks). */
    mvTurnLock soundLock;
    int frameSize;
    int format;                 /* 401 or 402 */
    int width;
    int channels;
    /* Parts of the chunks last read: a read that goes from one chunk to
     * another and back finds both. */
    mvAudioChunkPart kept[MV_AUDIO_KEPT_CHUNKS];
    uint64_t uses;
    void *scaleBuffer;
    void *convertBuffer;
    int64_t scaleCapacity;
    int64_t convertCapacity;
    uint64_t sizeStamp;         /* of the list the frame size was taken from */
    int64_t sizeBytes;
    /* Chunks read with the one asked for, where they lie near each other
     * in the file: the stretch of the file that holds them, and where each
     * lay and how long it was when read. */
    void *ahead;
    int64_t aheadCapacity;
    int64_t aheadStart;
    int aheadFirst, aheadCount;
    int64_t aheadOffset[MV_AUDIO_AHEAD_CHUNKS];
    int32_t aheadSize[MV_AUDIO_AHEAD_CHUNKS];
    /* While sound is stored again (_mvAT_StoreCutEdits, under the track's
     * locks): the end of the stored sound before it, past which reads play
     * its last frame as they did; else 0. */
    int64_t readEnd;
} mvAudioTrackData;

/* Arguments of the RenderToAudioBuffer operation. */
typedef struct mvAudioRenderArgs {
    int64_t time;
    int64_t duration;
    int32_t timeScale;
    int backward;
    int64_t bufferSize;
    int64_t *outBytes;
    int64_t *outFrames;
    void *buffer;
    mvParams *format;           /* NULL: as stored */
    int mixMode;
} mvAudioRenderArgs;

/* Reads the frames of [time, time + duration) (backward: of
 * [time - duration, time), last first) into buffer in format (NULL: each
 * chunk's own), replacing (mixMode < 2) or added.  A walk starting outside
 * the track: 2053. */
int __mvAT_RenderToAudioBuffer(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                               int backward, int64_t bufferSize, int64_t *outBytes,
                               int64_t *outFrames, void *buffer, mvParams *format, int mixMode);
int __mvAT_ReadFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                            int64_t bufferSize, void *buffer, int64_t *outFrames,
                            int64_t *outBytes);
/* Where frames of an audio track take their sound from: frame `frame` and
 * the frames after it, count of them (1 to limit), play chunk `chunk` of
 * the track's directory, from its frame `first` on one after another, or
 * (held) that one frame each; chunk -1 is silence (an empty edit, the
 * start offset).  A frame plays the directory time its start maps to
 * through the edit list (at the end of the stored data: the last frame),
 * and of that time's chunk the frame placed at that time (the first placed
 * there, else the last before it; _mvT_EntryPlaceAt): an edit of another
 * rate than 1.0, or a chunk that lasts longer or shorter than its frames,
 * plays its frames repeated or skipped in time.  0, or -1 with the
 * directory's error. */
typedef struct mvSoundRun {
    int chunk;
    int held;
    int64_t first;
    int64_t count;
} mvSoundRun;
int _mvAT_SoundRun(mvTrack track, int64_t frame, int64_t limit, mvSoundRun *run);
/* Each sound edit at another rate than 1 that plays from a fraction of a
 * unit on (cut from a longer one, its phase) where no edit starting on a
 * whole unit plays the same, as a file holds edits, is stored again as the
 * frames it plays, played at rate 1: the track plays the same frames,
 * sample for sample, and a QuickTime file holds them.  The new chunks go
 * after the stored sound, so the edits that read at or past its end
 * (playing its last frame there) are stored again alike.  0, or -1 with
 * the error (the edit met is left as it was). */
int _mvAT_StoreCutEdits(mvTrack track);
int __mvAT_FillSilentFrames(mvTrack track, int64_t duration, int32_t timeScale, void *buffer,
                            int64_t bufferSize, int64_t *outBytes, int64_t *outFrames,
                            mvParams *format, int mixMode);
int __mvAT_InsertFrames(mvTrack track, int first, int count, int64_t bufferSize, void *buffer);
/* Deletes frames [first, first + count) (those past the end: none); frames
 * that share a unit of track time with a deleted one and stay are stored
 * again (see __mvT_DeleteFrames). */
int _mvAT_DeleteFrames(mvTrack track, int first, int count);
/* Copies "SMPTE_START", "DEFAULT_VOL" and the user parameters into the
 * track's list (and copy). */
int __mvAT_SetParams(mvTrack track, mvParams *params, mvParams *copy);
int __mvAT_GetLength(mvTrack track);
/* Whether a track is of the audio medium (not an MPEG-1 stream's). */
int _mvAT_IsAudioMedium(mvTrack track);
/* Takes (1) or releases (0) the lock that every read of an audio track
 * holds; nothing for other tracks. */
void _mvAT_LockSound(mvTrack track, int on);

/* Reads of a movie that a player shows (read_locks.c).  A read takes the
 * lock of each track it reads at its public entry and holds it to its
 * end, as a player's threads do, so that it returns what it returns on a
 * stopped movie: an image track's play lock (__mvIT_LockPlay), an audio
 * track's sound lock.  Tracks of other media (MPEG-1 streams lock
 * themselves) take none.  _mvMV_LockReads takes every track's, image
 * tracks first: a save holds them while it reads the tracks.  The locks
 * are not recursive: nothing that takes one is called under it. */
void _mvT_LockReads(mvTrack track, int on);
void _mvMV_LockReads(mvMovie movie, int on);
int __mvAT_GetFrameSize(mvTrack track);
int64_t __mvAT_FrameNumToDirTime(mvTrack track, int frame);

/* Tracks of MPEG-1 movies. */
int __mvAT_MPEG1_Create(mvParams *params, mvParams *copy, mvTrack track);
int __mvAT_MPEG1_Read2scompAudioPlay(mvTrack track, int first, int count, int64_t bufferSize,
                                     void *buffer, int *end, void *player);

/* Drawing image tracks with OpenGL (render_image_gl.c).  The RenderToGL
 * and RenderToGLPlay operations of an image track take these arguments:
 * the time, and the movie display rectangle ({left, top, right, bottom})
 * the track is placed in, NULL for the movie's own.  The movie renderer
 * passes its rectangle down rather than set the movie's, which a player
 * may be painting by meanwhile; a caller of mvRenderTrackToOpenGL gives
 * the time only. */
typedef struct mvGLRenderArgs {
    int64_t time;
    int32_t timeScale;
    const int *display;
} mvGLRenderArgs;

/* Decodes the frame at a time into the track's playback buffer as packing
 * 1001 (X, B, G, R) at the stored size; *orientation gets its row order. */
int __mvIT_PrepareVideo(mvTrack track, int64_t time, int32_t timeScale, int *orientation);
/* Takes (1) or releases (0) the lock that preparing and drawing hold over
 * an image track; nothing for other tracks.  A player's thread that reads
 * the track's sample directory (its cursor moves on every lookup) while
 * another thread may be preparing a frame holds it around the reads. */
void __mvIT_LockPlay(mvTrack track, int on);
/* Draws the track's frame at a time into the current OpenGL context, placed
 * by the track's matrix in display rectangle `display` (NULL: the movie's
 * own); the prepared frame is used when it is of that time.  Outside the
 * track, or in an empty edit: 2053. */
int __mvIT_RenderToGL(mvTrack track, int64_t time, int32_t timeScale, const int display[4]);
/* 1 when name is a word of the current context's extension string. */
int __mvGL_HasExtension(const char *name);
/* 1 when the track's matrix does not mirror it, else 0. */
int __mvIT_IsTrackSimple(mvTrack track);

/* The pixel-drawing state of the current OpenGL context that the movie
 * renderer sets to neutral while it draws and puts back after. */
typedef struct mvGlState {
    unsigned char flags[9];       /* alpha test, blend, depth, fog, lighting,
                                     logic op, stencil, 1-D and 2-D texture */
    unsigned char mapColor;
    float transfer[8];            /* red, green, blue, alpha: scale, bias */
    unsigned char extFlags[6];    /* convolution 1-D, 2-D, separable,
                                     histogram, minmax, 3-D texture */
    int32_t viewport[4];
    int32_t matrixMode;
} mvGlState;
void __mvMV_PrepareGlContext(mvGlState *state);
void __mvMV_RestoreGlContext(const mvGlState *state);

/* Every image track's frame at a time decoded ahead into its playback
 * buffer (disabled tracks too); always 0. */
int __mvMV_PrepareVideo(mvMovie movie, int64_t time, int32_t timeScale);
/* Movies rendered at a time: into the current OpenGL context (play 1: the
 * tracks' RenderToGLPlay operations), into an image buffer of format list
 * F (one simple image track directly, else drawn off-screen into a GLX
 * pixmap of the default X display and read back), into an audio buffer
 * (backward 0 or 1). */
int __mvMV_RenderToGL(mvMovie movie, int64_t time, int32_t timeScale, int play);
/* The same in display rectangle `display` instead of the movie's own. */
int _mvMV_RenderToGLIn(mvMovie movie, int64_t time, int32_t timeScale, int play,
                       const int display[4]);
int __mvMV_RenderToImageBuffer(mvMovie movie, int64_t time, int32_t timeScale, void *buffer,
                               mvParams *format);
int __mvMV_RenderToAudioBuffer(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                               int backward, int64_t bufferSize, int64_t *outBytes,
                               int64_t *outFrames, void *buffer, mvParams *format);
/* Frees a movie's off-screen drawing objects and display connection. */
void __mvMV_ReleaseOffscreen(mvMovie movie);

#ifdef __cplusplus
}
#endif

#endif

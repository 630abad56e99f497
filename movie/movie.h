/*
 * Movie library: the public interface.
 *
 * Movies and tracks are opaque handles.  Calls that take either kind take an
 * mvID.  Failing calls return -1 (a null handle, 0 or -1.0 where they return
 * a handle, count or volume) and set the library's error number, which
 * mvGetErrno() reads and mvGetErrorStr() turns into a message.
 *
 * Parameter lists are media-parameter lists (platform/mediaparm).
 */
#ifndef MOVIE_MOVIE_H
#define MOVIE_MOVIE_H

#include "platform/mediaparm/mediaparm.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvMovieRec *mvMovie;
typedef struct mvTrackRec *mvTrack;
typedef void *mvID;                       /* a movie or a track */
typedef struct mvStorageRec *mvStorage;
typedef dmParams mvParams;

/* "FILE_FORMAT" values. */
typedef enum {
    MV_FORMAT_XEL1 = 0,
    MV_FORMAT_XEL2 = 1,
    MV_FORMAT_XEL3 = 2,
    MV_FORMAT_QT = 3,
    MV_FORMAT_OMFI = 4,
    MV_FORMAT_AVI = 5,
    MV_FORMAT_MPEG1 = 6
} mvFileFormat;

/* "DM_MEDIUM" values. */
typedef enum { MV_MEDIUM_IMAGE = 200, MV_MEDIUM_AUDIO = 201 } mvMedium;

/* "LOOP_MODE" values. */
enum { MV_LOOP_NONE = 0, MV_LOOP_CONTINUOUSLY = 1, MV_LOOP_SWINGING = 2 };

/* Boundary directions and kinds. */
enum { MV_FORWARD = 0, MV_BACKWARD = 1 };
enum { MV_SAMPLE = 0, MV_KEY_FRAME = 1, MV_DATA_CHUNK = 2, MV_EDIT = 3 };

typedef struct mvRect {
    int x0, y0, x1, y1;
} mvRect;

/* Called as (movie, kind: 0 start, 1 progress, 2 done, current operation,
 * fraction, client data); a non-zero result cancels the operation. */
typedef int (*mvProgressFunc)(mvMovie movie, int kind, int operation, float fraction,
                              void *clientData);

/* Errors. */
int mvGetErrno(void);
void mvClearErrno(void);
/* The message of an error number; the text lives in a buffer that the next
 * call rewrites. */
const char *mvGetErrorStr(int code);

/* Parameters of movies and tracks. */
mvParams *mvGetParams(mvID id);
int mvSetParams(mvID id, mvParams *params, mvParams *copy);
int mvSetMovieDefaults(mvParams *params, mvFileFormat format);
int mvAddUserParam(const char *name);

/* One-key getters: the key's value, or 0, 0.0 or NULL when absent. */
const char *mvGetImageCompression(mvID id);
int mvGetKeyframeRate(mvID id);
int mvGetBitrate(mvID id);
double mvGetTemporalQuality(mvID id);
double mvGetSpatialQuality(mvID id);
double mvGetImageRate(mvID id);
int mvGetImageWidth(mvID id);
int mvGetImageHeight(mvID id);
int mvGetImageInterlacing(mvID id);
int mvGetImageOrientation(mvID id);
int mvGetImagePacking(mvID id);
const char *mvGetAudioCompression(mvID id);
int mvGetAudioChannels(mvID id);
double mvGetAudioRate(mvID id);
int mvGetAudioWidth(mvID id);
int mvGetAudioFormat(mvID id);
int mvGetTrackMedium(mvID id);
const char *mvGetTrackSMPTEStart(mvID id);
double mvGetDefaultVol(mvID id);
int mvGetFileFormat(mvID id);
int mvGetLoopMode(mvID id);
int mvGetLoopLimit(mvID id);
int mvGetOptimized(mvID id);
const char *mvGetTitle(mvID id);
const char *mvGetComment(mvID id);

/* One-key setters: 0 or -1.  An audio track's default volume must be a
 * finite number (else 2045). */
int mvSetDefaultVol(mvID id, double volume);
int mvSetImageRate(mvID id, double rate);
int mvSetTrackSMPTEStart(mvID id, const char *smpte);
int mvSetTitle(mvID id, const char *title);
int mvSetComment(mvID id, const char *comment);
int mvSetLoopLimit(mvID id, int limit);
int mvSetLoopMode(mvID id, int mode);

/* Opening, creating, telling, writing and closing. */
void mvInitQuickTime(void);
int mvIsMovieFile(const char *name);
int mvIsMovieFD(int fd);
int mvIsMovieMem(void *address, uint32_t size);
/* Open flags of mvOpenFile above the access bits (only flags & 0xffff
 * reach open(2)).  They are read by the MPEG-1 reader and ignored by the
 * others.  On Linux they take the bits of O_DIRECTORY (0x10000),
 * O_NOFOLLOW (0x20000) and O_NOATIME (0x40000), which mvOpenFile
 * therefore does not accept.
 *   MV_OPEN_NO_PRESCAN: the tracks do not decode the whole stream at open
 *     to count its frames; their length is -1 until a read meets the end.
 *   MV_OPEN_AUDIO_BANDWIDTH: a two-bit field, the sound decoder's
 *     bandwidth: 0x60000 full (code 0), 0x40000 code 1, 0 or 0x20000
 *     code 2. */
#define MV_OPEN_NO_PRESCAN 0x10000
#define MV_OPEN_AUDIO_BANDWIDTH 0x60000
int mvOpenFile(const char *name, int flags, mvMovie *movie);
int mvOpenFD(int fd, mvMovie *movie);
int mvOpenMem(void *address, uint32_t size, mvMovie *movie);
int mvOpenMovieFromStorage(mvStorage storage, int resourceId, mvMovie *movie);
int mvOpenStorageFromFile(const char *name, int flags, mvStorage *storage);
int mvCloseStorageFile(mvStorage storage);
int mvCreateFile(const char *name, mvParams *params, mvParams *copy, mvMovie *movie);
int mvCreateFD(int fd, mvParams *params, mvParams *copy, mvMovie *movie);
int mvCreateMem(void *address, uint32_t size, mvParams *params, mvParams *copy,
                mvMovie *movie);
int mvCreateDummy(mvParams *params, mvParams *copy, mvMovie *movie);
int mvCreateFromStorage(mvStorage storage, mvParams *params, mvParams *copy, mvMovie *movie);
int mvWrite(mvMovie movie);
int mvClose(mvMovie movie);
int mvDestroyMovie(mvMovie movie);
int mvUnbindOpenGLWindow(mvMovie movie);
int mvUnbindWindow(mvMovie movie);
int mvIsReadOnly(mvMovie movie);

/* Tracks of a movie. */
int mvAddTrack(mvMovie movie, mvMedium medium, mvParams *params, mvParams *copy,
               mvTrack *track);
int mvRemoveTrack(mvMovie movie, mvTrack track);
int mvFindTrackByIndex(mvMovie movie, int index, mvTrack *track);
int mvFindTrackByMedium(mvMovie movie, mvMedium medium, mvTrack *track);
int mvGetNumTracks(mvMovie movie);

/* Movies. */
int32_t mvGetMovieTimeScale(mvMovie movie);
int mvSetMovieTimeScale(mvMovie movie, int32_t timeScale);
int64_t mvGetMovieDuration(mvMovie movie, int32_t timeScale);
int64_t mvGetMovieCurrentTime(mvMovie movie, int32_t timeScale);
int mvSetMovieCurrentTime(mvMovie movie, int64_t time, int32_t timeScale);
int64_t mvGetMovieGalleryTime(mvMovie movie, int32_t timeScale);
int mvSetMovieGalleryTime(mvMovie movie, int64_t time, int32_t timeScale);
int mvGetMovieSelectionTime(mvMovie movie, int64_t *start, int64_t *duration,
                            int32_t timeScale);
int mvSetMovieSelectionTime(mvMovie movie, int64_t start, int64_t duration, int32_t timeScale);
int mvGetMoviePreviewTime(mvMovie movie, int64_t *start, int64_t *duration, int32_t timeScale);
int mvSetMoviePreviewTime(mvMovie movie, int64_t start, int64_t duration, int32_t timeScale);
int mvGetMovieRect(mvMovie movie, int rect[4]);
int mvSetMovieRect(mvMovie movie, mvRect rect);
int mvGetMovieBoundingRect(mvMovie movie, int rect[4]);
int mvGetMovieMatrix2d(mvMovie movie, float matrix[9]);
int mvSetMovieMatrix2d(mvMovie movie, const float matrix[9]);
int mvSetMovieMatrix2dIdentity(mvMovie movie);
void *mvGetMovieUserData(mvMovie movie);
int mvSetMovieUserData(mvMovie movie, void *data);
int mvSetMovieProgressFunc(mvMovie movie, mvProgressFunc func, void *clientData);
int mvGetMovieBoundary(mvMovie movie, int64_t time, int32_t timeScale, int direction, int kind,
                       int mediumCount, const int *media, int64_t *boundary);

/* Tracks. */
int mvGetTrackId(mvTrack track);
mvMovie mvGetTrackMovie(mvTrack track);
int mvGetTrackLength(mvTrack track);
int mvGetScannedLength(mvTrack track);
int32_t mvGetTrackTimeScale(mvTrack track);
/* Sets the time scale of the track's edits and stored data, converting no
 * time; a scale below 1: 2045. */
int mvSetTrackTimeScale(mvTrack track, int32_t timeScale);
int64_t mvGetTrackOffset(mvTrack track, int32_t timeScale);
int mvSetTrackOffset(mvTrack track, int64_t offset, int32_t timeScale);
int64_t mvGetTrackDuration(mvTrack track, int32_t timeScale);
double mvGetTrackPlayVolume(mvTrack track);
/* A volume below 0.0, above 1.0 or not a number: 2045, the volume kept. */
int mvSetTrackPlayVolume(mvTrack track, double volume);
int mvGetTrackEnable(mvTrack track);
int mvSetTrackEnable(mvTrack track, int enable);
int mvGetTrackDisplayWidth(mvTrack track);
int mvGetTrackDisplayHeight(mvTrack track);
int mvSetTrackDisplayWidth(mvTrack track, int width);
int mvSetTrackDisplayHeight(mvTrack track, int height);
int mvGetTrackLayer(mvTrack track);
int mvSetTrackLayer(mvTrack track, int layer);
int mvGetTrackMatrix2d(mvTrack track, float matrix[9]);
int mvSetTrackMatrix2d(mvTrack track, const float matrix[9]);
int mvSetTrackMatrix2dIdentity(mvTrack track);
void *mvGetTrackUserData(mvTrack track);
int mvSetTrackUserData(mvTrack track, void *data);
int mvGetTrackBoundary(mvTrack track, int64_t time, int32_t timeScale, int direction, int kind,
                       int64_t *boundary);
int mvRenderTrackToOpenGL(mvTrack track, void *renderArgs);

/* Time of one time scale in another: time x to / from, rounded to nearest,
 * ties to even.  A time scale below 1 gives 2045 and -1; a result beyond
 * 64 bits gives 2028 and -1. */
int64_t mvConvertTime(int64_t time, int32_t from, int32_t to);

/* Frames.  Track calls give 2001 for anything that is not a track.  New
 * frames and chunks go into the track's own movie file, never into a file
 * it plays by reference; a QuickTime track holds one data reference, so
 * one that plays another file takes none (2007). */
int mvReadFrames(mvTrack track, int first, int count, int64_t bufferSize, void *buffer);
int mvInsertFrames(mvTrack track, int first, int count, int64_t bufferSize, void *buffer);
/* Frames of the format list `format` in buffer, stored with the parameters
 * of data-params entry paramsIndex over [time, time + duration). */
int mvInsertFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                         void *buffer, int64_t bufferSize, mvParams *format, int paramsIndex);
/* Negative first or count: 2028.  A read-only movie: 2006. */
int mvDeleteFrames(mvTrack track, int first, int count);
int mvDeleteFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale);
/* Copies count frames of `from` to frame target of `to`: stored bytes
 * unchanged when both image tracks store frames alike and the frame's own
 * parameters entry stores them as `to`'s first entry does (else that frame
 * through its pixels; no entry is added), otherwise through uncompressed
 * buffers of about 100000 bytes (frame sizes that differ: 2014).  Within
 * one track it pastes what the range held when the call began, wherever
 * the target lies.  A range past the source's end, or one holding a blank
 * frame where stored bytes are copied, is refused with 2011 before
 * anything changes.  A count of 0 or less copies nothing. */
int mvPasteFrames(mvTrack from, int first, int count, mvTrack to, int target);
/* The frame of `to` that plays at the time of frame `frame` of `from`;
 * past the end of `to` it is clamped to its length with error 2011.  A
 * source rate of 0 or less: 2028. */
int mvMapBetweenTracks(mvTrack from, mvTrack to, int frame, int *toFrame);

/* Stored data of a track: directory entries ("chunks"), data-params entries
 * and data references.  An index out of range gives 2028 (2045 for
 * mvGetTrackDataFrameOffset, whose index may equal the count: the total
 * duration); a null out-pointer 2028. */
int mvGetTrackNumDataIndex(mvTrack track);
int mvGetTrackDataInfo(mvTrack track, int index, int32_t *size, int *paramsIndex, int *keyFlag,
                       int *frames);
int mvGetTrackDataOffset(mvTrack track, int index, int64_t *offset);
/* A buffer smaller than the chunk: 2044. */
int mvReadTrackData(mvTrack track, int index, int64_t bufferSize, void *buffer);
int mvGetTrackDataFrameOffset(mvTrack track, int index, int64_t *time);
int mvGetTrackDataIndexAtTime(mvTrack track, int64_t time, int32_t timeScale, int *index,
                              int *frameInChunk);
/* Appends size bytes as one chunk of `frames` frames and plays it at
 * [time, time + duration) by one edit; no bytes, or a duration that is no
 * time in the track or its stored data: 2028. */
int mvInsertTrackData(mvTrack track, int frames, int64_t time, int64_t duration,
                      int32_t timeScale, int32_t size, const void *data, int paramsIndex,
                      int keyFlag);
/* The same for bytes already at offset in the movie's file (frames 0, or
 * bytes reaching past the end of the file: 2028). */
int mvInsertTrackDataAtOffset(mvTrack track, int frames, int64_t time, int64_t duration,
                              int32_t timeScale, int64_t offset, int32_t size, int keyFlag,
                              int paramsIndex);
/* Plays the stored frames from (firstIndex, firstFrame) to (lastIndex,
 * lastFrame) over [time, time + duration); the same position at both ends
 * holds that one frame (an edit of rate 0), and a position past the last
 * frame there gives 2045. */
int mvInsertTrackByDataIndex(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                             int firstIndex, int firstFrame, int lastIndex, int lastFrame);
/* The index of the new entry (a copy of list), or -1. */
int mvAddTrackDataParams(mvTrack track, mvParams *list);
int mvSetTrackDataParams(mvTrack track, int index, mvParams *list);
int mvGetTrackDataParams(mvTrack track, int index, mvParams *out);
int mvGetTrackNumDataParams(mvTrack track);
/* Adds a data reference to storage (NULL: the movie's own). */
int mvAddTrackStorage(mvTrack track, mvStorage storage, int *index);
int mvGetTrackStorage(mvTrack track, int index, mvStorage *storage);
/* -1 when the track has no data reference. */
int mvGetTrackNumStorages(mvTrack track);

/* Stored bytes of image frames, passed through unchanged. */
int mvGetCompressedImageSize(mvTrack track, int frame);
int mvReadCompressedImage(mvTrack track, int frame, int64_t bufferSize, void *buffer);
int mvInsertCompressedImage(mvTrack track, int frame, int size, void *data);

/* Rendering a movie at a time into the current OpenGL context, an image
 * buffer of the format list `format`, or an audio buffer (direction 0
 * forwards, 1 backwards; out counts in bytes and sample frames).  A null
 * format list: 2028. */
int mvRenderMovieToOpenGL(mvMovie movie, int64_t time, int32_t timeScale);
int mvRenderMovieToImageBuffer(mvMovie movie, int64_t time, int32_t timeScale, mvParams *format,
                               void *buffer);
int mvRenderMovieToAudioBuffer(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                               int direction, mvParams *format, int64_t bufferSize,
                               void *buffer, int64_t *outBytes, int64_t *outFrames);

/* Writes the movie's header as a 'moov' resource of storage
 * (MV_MOVIE_STORAGE: the movie's own).  Mode 0 names it `name`, 1 the same
 * or unnamed for NULL, 2 writes the movie without touching the resource
 * fork; other modes 2028.  A storage without a resource fork is written as
 * a plain movie. */
#define MV_MOVIE_STORAGE ((mvStorage)-1)
int mvWriteResource(mvMovie movie, mvStorage storage, int id, const char *name, int mode);
int mvSetHFSInfo(mvStorage storage, const char type[4], const char creator[4]);

/* Editing at a time, in the caller's time scale.  Deletes need write
 * access (2006).  A gap at or past a track's end changes nothing.  Copies
 * share the media bytes when byReference is set or the source is the same
 * movie, else copy them into the destination file.  Shared are only bytes
 * that stay where they are: in the destination's own file or in a file
 * opened read-only by name (a writable movie's header write moves its
 * bytes and a discarded one cuts them off; a descriptor, a memory block or
 * an OMF file has no name to refer to its bytes by), and a QuickTime
 * track's bytes in one file; the others are copied.  A file shared is
 * referred to by the full path it had when it was opened, so that the
 * copy opens from any working folder; a QuickTime data reference holds a
 * path of at most 255 bytes (longer: 2045 when the copy is written).
 * Copies report progress (mvSetMovieProgressFunc) and a cancel stops a
 * copy within one movie or track with 2052 (a copy between two tracks
 * completes, leaving 2052).  Copies between tracks of different media give
 * 2010, between audio tracks of different rates 2055; times out of range
 * 2029.  A movie copy that a track of the source or of the destination
 * cannot take (a track the destination's format refuses, a stretch past a
 * track's end) is refused before anything changes.  onlyEnabled skips
 * disabled tracks. */
int mvDeleteMovieAtTime(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                        int onlyEnabled);
int mvInsertMovieGapAtTime(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                           int onlyEnabled);
int mvScaleMovieAtTime(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                       float factor, int onlyEnabled);
int mvCopyMovieAtTime(mvMovie src, int64_t time, int64_t duration, int32_t timeScale,
                      mvMovie dst, int64_t dstTime, int32_t dstTimeScale, int byReference,
                      int onlyEnabled);
int mvCopyFramesAtTime(mvTrack src, int64_t time, int64_t duration, int32_t timeScale,
                       mvTrack dst, int64_t dstTime, int32_t dstTimeScale, int byReference);
int mvInsertTrackGapAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale);
/* A factor of 0 or less: 2028. */
int mvScaleFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                        float factor);
/* The play rate of the edit at a time; -1.0 for a bad handle. */
float mvGetTrackScaleAtTime(mvTrack track, int64_t time, int32_t timeScale);

/* ---- Playing in an OpenGL window ----------------------------------
 *
 * mvBindOpenGLWindow starts the playback engine on first use and gives the
 * movie a player that shows it in the window; the player opens its own
 * connection to the display and its own context for the window's visual
 * (the caller's context is used for the window's GL set-up only).  Call
 * mvResizeOpenGLWindow after binding and after every resize of the window.
 * mvUnbindOpenGLWindow (or closing the movie) stops and removes the player.
 * A movie has one player: binding a bound movie again (to move it to
 * another window) first stops and removes its player, as an unbind does.
 *
 * Calls that change a player post a command to the engine and wait until it
 * has run (calls from several threads wait their turn; never post, bind or
 * unbind a bound movie while holding the GL lock of mvGrabOpenGL); they
 * return -1 for a movie without a player.  Calls that post nothing (the
 * getters, and the setters, unbinding and closing of a movie without a
 * player) may be made while holding the GL lock.
 * Getters read the player; for a movie without one they return the movie's
 * own setting where it has one, else 0.  Coordinates are window pixels from
 * the lower left unless a call takes a lower-left flag of 0.
 *
 * Editing the tracks of a movie while it is bound is not supported: the
 * player reads the tracks from its own threads.  Reading a bound movie
 * (frames, sound, rendering, look-ups), copying out of it into another
 * movie that is not bound (mvPasteFrames, mvCopyFramesAtTime,
 * mvCopyMovieAtTime, mvOptimize) and saving it (mvWrite, after a change of
 * title, speed or loop mode) from any thread are: each returns, copies and
 * writes what it does for a stopped movie, taking turns with the player's
 * threads for the tracks it reads.  So is setting how its tracks are shown
 * (enable, layer, matrix and display size of a track, the movie's matrix):
 * the player's next painting takes the new setting.
 */
typedef enum {
    MV_EVENT_FRAME = 1,     /* a frame was shown */
    MV_EVENT_STOP = 2,      /* a player stopped */
    MV_EVENT_ERROR = 3,     /* decoding or sound failed: errorcode */
    MV_EVENT_SLOW_PLAY = 4  /* the player falls behind its frame rate */
} mvEventKind;

/* Select-mask bits (default MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR). */
#define MV_EVENT_MASK_FRAME 2
#define MV_EVENT_MASK_STOP 4
#define MV_EVENT_MASK_ERROR 8
#define MV_EVENT_MASK_SLOW_PLAY 16

typedef struct mvEvent {
    int32_t kind;           /* mvEventKind */
    int64_t time;           /* milliseconds; only differences mean anything */
    mvMovie movie;
    int32_t frame;          /* the player's shown frame */
    int32_t errorcode;      /* MV_EVENT_ERROR: the error; MV_EVENT_SLOW_PLAY: 0 */
} mvEvent;

struct _XDisplay;
struct __GLXcontextRec;
/* 0, or -1 with the error (the engine or the player could not start). */
int mvBindOpenGLWindow(mvMovie movie, struct _XDisplay *display, unsigned long window,
                       struct __GLXcontextRec *context);

/* Events: the descriptor is readable exactly while events are queued.
 * mvGetEventFD, mvNextEvent and mvPeekEvent make the queue on first use and
 * return -1 when it cannot be made; mvPeekEvent also returns -1 while the
 * queue is empty.  mvNextEvent waits for an event. */
int mvGetEventFD(int *fd);
void mvSetSelectEvents(int mask);
int mvGetSelectEvents(void);
int mvPendingEvents(void);
int mvNextEvent(mvEvent *event);
int mvPeekEvent(mvEvent *event);

int mvPlay(mvMovie movie);
int mvStop(mvMovie movie);
/* Frames outside the movie are clamped. */
int mvSetCurrentFrame(mvMovie movie, int frame);
/* Moves to the nearest key frame within 30 frames. */
int mvScrubCurrentFrame(mvMovie movie, int frame);
/* Paints the current frame once, even while frame display is off. */
int mvShowCurrentFrame(mvMovie movie);
int mvGetCurrentFrame(mvMovie movie);
int mvSetPlayLoopMode(mvMovie movie, int mode);
int mvGetPlayLoopMode(mvMovie movie);
int mvSetPlayLoopLimit(mvMovie movie, int limit);    /* 0: none */
int mvGetPlayLoopLimit(mvMovie movie);
int mvSetPlayLoopCount(mvMovie movie, int count);
int mvGetPlayLoopCount(mvMovie movie);
int mvSetStartFrame(mvMovie movie, int frame);
int mvGetStartFrame(mvMovie movie);
int mvSetEndFrame(mvMovie movie, int frame);
int mvGetEndFrame(mvMovie movie);
/* Negative speeds play backwards; 0 holds the frame.  A speed so slow that
 * a frame's sound stretched to it would take more than 8 MB plays without
 * sound. */
int mvSetPlaySpeed(mvMovie movie, double speed);
double mvGetPlaySpeed(mvMovie movie);
int mvSetPlayEveryFrame(mvMovie movie, int flag);
int mvGetPlayEveryFrame(mvMovie movie);
/* 0 and the measured rate, or -1 while none has been measured. */
int mvGetActualFrameRate(mvMovie movie, double *rate);
int mvSetEnableAudio(mvMovie movie, int flag);
int mvGetEnableAudio(mvMovie movie);
/* A volume below 0.0, above 1.0 or not a number: 2045, the volume kept. */
int mvSetMoviePlayVolume(mvMovie movie, float volume);
float mvGetMoviePlayVolume(mvMovie movie);
int mvSetPrimaryAudio(mvMovie movie);
mvMovie mvGetPrimaryAudio(void);
int mvSetViewSize(mvMovie movie, int width, int height);
int mvGetViewSize(mvMovie movie, int *width, int *height);
int mvQueryViewSize(mvMovie movie, int width, int height, int *outWidth, int *outHeight);
int mvSetViewOffset(mvMovie movie, int x, int y, int lowerLeft);
int mvGetViewOffset(mvMovie movie, int *x, int *y, int lowerLeft);
int mvQueryViewOffset(mvMovie movie, int x, int y, int *outX, int *outY, int lowerLeft);
int mvSetViewBackground(mvMovie movie, unsigned short red, unsigned short green,
                        unsigned short blue);
int mvGetViewBackground(mvMovie movie, unsigned short *red, unsigned short *green,
                        unsigned short *blue);
int mvResizeOpenGLWindow(struct _XDisplay *display, unsigned long window,
                         struct __GLXcontextRec *context);
int mvResizeWindow(mvMovie movie);
int mvGrabOpenGL(void);
int mvReleaseOpenGL(void);
int mvGrabVambGL(void);
int mvReleaseVambGL(void);
void mvSetFrameDisplay(int flag);
int mvGetFrameDisplay(void);
void mvSetSlowThreshold(double threshold);
double mvGetSlowThreshold(void);

/* Copies src into the empty movie dst with each picture after its sound
 * in the file and marks it "OPTIMIZED".  A read-only source: 2006; a
 * destination that has tracks: 2015. */
int mvOptimize(mvMovie src, mvMovie dst);

#ifdef __cplusplus
}
#endif

#endif

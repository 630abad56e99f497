/*
 * Media-parameter lists.
 *
 * A parameter list is an ordered set of named elements, each holding one
 * value of one type: enum and int (C int), string (the list keeps its own
 * copy) or float (double).  Elements stay in the order in which they were
 * first set; setting an element that exists replaces its value and type in
 * place.  Calls that return a status give 0 on success and -1 on failure.
 * Getters of an absent element give 0, 0.0 or NULL.
 *
 * The helpers below fill the usual image and audio keys and compute the byte
 * size of one frame of a format.
 */
#ifndef PLATFORM_MEDIAPARM_MEDIAPARM_H
#define PLATFORM_MEDIAPARM_MEDIAPARM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dmParams dmParams;

/* Element type codes. */
enum {
    DM_TYPE_ENUM = 100,
    DM_TYPE_INT = 101,
    DM_TYPE_STRING = 102,
    DM_TYPE_FLOAT = 103
};

/* Medium codes ("DM_MEDIUM"). */
enum { DM_MEDIUM_IMAGE = 200, DM_MEDIUM_AUDIO = 201 };

/* Audio sample formats ("DM_AUDIO_FORMAT"). */
enum { DM_AUDIO_TWOS_COMPLEMENT = 401, DM_AUDIO_UNSIGNED = 402 };

/* Image orientations ("DM_IMAGE_ORIENTATION"). */
enum { DM_IMAGE_TOP_TO_BOTTOM = 1100, DM_IMAGE_BOTTOM_TO_TOP = 1101 };

int dmParamsCreate(dmParams **out);
void dmParamsDestroy(dmParams *list);

int dmParamsIsPresent(const dmParams *list, const char *name);
int dmParamsGetEnum(const dmParams *list, const char *name);
int dmParamsGetInt(const dmParams *list, const char *name);
double dmParamsGetFloat(const dmParams *list, const char *name);
/* The list's own copy: valid while the element and the list live. */
const char *dmParamsGetString(const dmParams *list, const char *name);

int dmParamsSetEnum(dmParams *list, const char *name, int value);
int dmParamsSetInt(dmParams *list, const char *name, int value);
int dmParamsSetFloat(dmParams *list, const char *name, double value);
int dmParamsSetString(dmParams *list, const char *name, const char *value);

/* A number that changes whenever an element of the list is set and that
 * no other list of the process has had: what is derived from the list may
 * be kept and used again while its stamp stays.  0 for no list. */
uint64_t dmParamsStamp(const dmParams *list);

int dmParamsGetNumElems(const dmParams *list);
/* Name of element `index` (from 0), NULL when out of range. */
const char *dmParamsGetElem(const dmParams *list, int index);
/* Type code of element `index`, -1 when out of range. */
int dmParamsGetElemType(const dmParams *list, int index);

/* Adds or replaces element `name` of `to` with that of `from`; -1 when
 * `from` has no such element. */
int dmParamsCopyElem(const dmParams *from, const char *name, dmParams *to);
int dmParamsCopyAllElems(const dmParams *from, dmParams *to);

/* Sets "DM_IMAGE_WIDTH", "DM_IMAGE_HEIGHT", "DM_IMAGE_PACKING" from the
 * arguments and "DM_IMAGE_RATE" 15.0, "DM_IMAGE_COMPRESSION"
 * "Uncompressed Video", "DM_IMAGE_INTERLACING" 0 (progressive),
 * "DM_IMAGE_ORIENTATION" 1101 (bottom row first) and
 * "DM_IMAGE_PIXEL_ASPECT" 1.0.  The medium and the quality keys are left
 * alone. */
int dmSetImageDefaults(dmParams *list, int width, int height, int packing);

/* Sets "DM_AUDIO_WIDTH" (bits), "DM_AUDIO_RATE", "DM_AUDIO_CHANNELS" from the
 * arguments and "DM_AUDIO_FORMAT" 401 (two's complement) and
 * "DM_AUDIO_COMPRESSION" "Uncompressed Audio".  The medium is left alone. */
int dmSetAudioDefaults(dmParams *list, int width, double rate, int channels);

/* Bytes of one uncompressed frame: width x height x bytes per pixel of the
 * packing (4 for 1001, 1002, 1090, 2001, 2002; 2 for 1008 and 1091; 1 for
 * 1005).  0 when a key is missing, negative or the packing unknown. */
size_t dmImageFrameSize(const dmParams *list);

/* Bytes of one sample frame: channels x bytes per sample (width rounded up
 * to whole bytes).  0 when a key is missing or not positive. */
size_t dmAudioFrameSize(const dmParams *list);

/* A steadily rising time stamp in nanoseconds; only differences of two
 * readings mean anything.  0, or -1 when the clock cannot be read. */
int dmGetUST(int64_t *ust);

#ifdef __cplusplus
}
#endif

#endif

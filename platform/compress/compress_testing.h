/* Test seam of the compression library: a scheme "Recording Test" (video
 * class) that tests enable.  Its compressed frame is the 4-byte big-endian
 * serial number of the frame given to the compressor (counting from 0 per
 * handle); decompressing appends that number to a process-wide log and
 * fills the picture with its low byte. */
#ifndef PLATFORM_COMPRESS_COMPRESS_TESTING_H
#define PLATFORM_COMPRESS_COMPRESS_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

#define CL_RECORDING_SCHEME_NAME "Recording Test"

/* Makes the scheme resolvable by name (1) or not (0); clears the log. */
void clEnableRecordingScheme(int enable);
/* Copies at most max logged numbers into out; returns how many there are. */
int clRecordedFrames(int *out, int max);
void clClearRecordedFrames(void);

#ifdef __cplusplus
}
#endif

#endif

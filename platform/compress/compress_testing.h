/* Test seams of the compression library.  A scheme "Recording Test" (video
 * class) that tests enable.  Its compressed frame is the 4-byte big-endian
 * serial number of the frame given to the compressor (counting from 0 per
 * handle); decompressing appends that number to a process-wide log and
 * fills the picture with its low byte.  And a log of the bandwidth codes
 * that MPEG-1 audio decoders are given. */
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

/* Every bandwidth code (CL_MPEG_BANDWIDTH) set on an MPEG-1 audio decoder
 * since the last clear, in order: copies at most max into out and returns
 * how many there are. */
int clRecordedBandwidths(int *out, int max);
void clClearRecordedBandwidths(void);

#ifdef __cplusplus
}
#endif

#endif

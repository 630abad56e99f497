/* The MPEG-1 system-stream demultiplexer handle: its header read tells
 * what a stream holds. */
#include "platform/compress/mpeg_stream.h"

/* Probes the first bytes of a stream and publishes its kind and its numbers of video and audio
   streams as parameters of the handle. It decodes nothing and keeps no state; bytes the probe
   refuses give CL_ERR_BAD_DATA. */
static int system_read_header(clStream *s, const unsigned char *in, size_t size)
{
    clMpegProbe p;
    if (_clMpegProbe(in, size, &p) != 0)
        return _clError(s, CL_ERR_BAD_DATA, "%s: not an MPEG-1 stream\n", s->scheme->name);
    int32_t pairs[] = {CL_MPEG_STREAM_KIND, p.kind, CL_MPEG_VIDEO_STREAMS, p.videoStreams,
                       CL_MPEG_AUDIO_STREAMS, p.audioStreams};
    if (clSetParams(s, pairs, 6) < 0)
        return CL_ERR_BAD_PARAM;
    return (int)size;
}

const clScheme _clMpeg1SystemScheme = {
    .id = CL_MPEG1_SYSTEM,
    .schemeClass = -1,
    .name = "MPEG-1 System",
    .readHeader = system_read_header,
    .maxHeaderSize = 256 * 1024,
    .demux = 1,
};

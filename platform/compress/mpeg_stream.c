/* MPEG-1 system streams: packs and packets (with their packet headers), the
 * probe of a stream's first bytes, audio frame headers, and the feed from a
 * handle's ring to one elementary stream. */
#include "platform/compress/mpeg_stream.h"

#include "okds/okbytes.h"

#include <stdlib.h>
#include <string.h>

/* System streams */

enum {
    /* Fourth bytes of the start codes 00 00 01 xx. END_CODE is the lowest system code, so is_start
       uses it as its lower bound; video codes such as 0xB3 lie below it and are not taken for
       system units. */
    END_CODE = 0xB9,
    PACK = 0xBA,
    SYSTEM_HEADER = 0xBB,
    PADDING = 0xBE,
    PRIVATE_2 = 0xBF
};

/* Reads four bytes, so the caller must have checked that p + 4 lies within the buffer. */
static int is_start(const unsigned char *p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= END_CODE;
}

/* The offset of the next system start code at or after from, or size - 3
 * (the bytes that may still begin one) when there is none. */
static size_t next_start(const unsigned char *in, size_t size, size_t from)
{
    if (size < 4)
        return from;
    size_t i = from;
    while (i + 4 <= size) {
        /* Looks for the 01 of a start code, its third byte. The length stops the search at size -
           2, so that the fourth byte of a hit is still readable: with size 10 and i 0 it covers
           bytes 2 to 8, and a hit at 8 means a code at 6 to 9. */
        const unsigned char *z = memchr(in + i + 2, 1, size - i - 2 - 1);
        if (z == NULL)
            break;
        size_t at = (size_t)(z - in) - 2;
        if (is_start(in + at))
            return at;
        i = at + 1;
    }
    /* Not going below from keeps the caller's position from moving backwards: with size 10 and
       from 9 the answer is 9, not 7. */
    return size - 3 > from ? size - 3 : from;
}

/* The payload of a packet body (the bytes after the length); 0 with the
 * payload's place, -1 when the header does not fit the packet. */
static int packet_payload(int id, const unsigned char *body, size_t len, size_t *start)
{
    size_t q = 0;
    /* These two kinds carry no packet header, so the whole body is payload. */
    if (id == PRIVATE_2 || id == PADDING) {
        *start = 0;
        return 0;
    }
    if (len > 0 && (body[0] & 0xC0) == 0x80) {
        /* The later packet header: flags, then the header data length. */
        if (len < 3 || 3u + body[2] > len)
            return -1;
        *start = 3u + body[2];
        return 0;
    }
    /* An MPEG-1 packet header is read in order: up to 16 stuffing bytes, an optional two-byte
       buffer size, then the time stamps. For a body FF FF 60 2E 21 q goes to 2, then 4, then 9,
       where the payload begins. */
    while (q < len && body[q] == 0xFF && q < 16)
        q++;
    if (q < len && (body[q] & 0xC0) == 0x40)
        q += 2;
    /* A header that ends exactly with the packet is valid and leaves an empty payload, which
       _clMpegDemux does not pass on. The two bytes added above may also have carried q past the
       end, and that is an error. */
    if (q >= len)
        return q == len ? (*start = q, 0) : -1;
    /* 0x2x starts a 5-byte presentation time, 0x3x a presentation and a decoding time of 10 bytes
       together, and 0x0F says that there is none. */
    if ((body[q] & 0xF0) == 0x20)
        q += 5;
    else if ((body[q] & 0xF0) == 0x30)
        q += 10;
    else if (body[q] == 0x0F)
        q += 1;
    else
        return -1;
    if (q > len)
        return -1;
    *start = q;
    return 0;
}

size_t _clMpegDemux(const unsigned char *in, size_t size, int final, clMpegPayloadSink sink,
                    void *ctx)
{
    size_t p = 0;
    /* p moves over a unit only when all of its bytes are present. Each break leaves p at the start
       code of the cut unit, so a caller that keeps the bytes from p on can offer the unit again
       once more have arrived. */
    while (p + 4 <= size) {
        if (!is_start(in + p)) {
            p = next_start(in, size, p + 1);
            continue;
        }
        int code = in[p + 3];
        if (code == END_CODE) {
            p += 4;
            continue;
        }
        if (code == PACK) {
            if (p + 5 > size)
                break;
            size_t len;
            /* An MPEG-1 pack header has 12 bytes. The MPEG-2 form has 14 and as many stuffing
               bytes as the low three bits of its last byte say: 0xFB there gives 14 + 3 = 17. */
            if ((in[p + 4] & 0xF0) == 0x20) {
                len = 12;
            } else if ((in[p + 4] & 0xC0) == 0x40) {
                if (p + 14 > size)
                    break;
                len = 14u + (in[p + 13] & 7u);
            } else {
                /* Neither form of pack: only the start code is stepped over, and the search for
                   the next one resumes behind it. */
                p += 4;
                continue;
            }
            if (p + len > size)
                break;
            p += len;
            continue;
        }
        if (p + 6 > size)
            break;
        size_t len = okGetBE16(in + p + 4);
        if (p + 6 + len > size)
            break;
        size_t start;
        /* System headers, packets with a malformed header and empty payloads do not reach the
           sink, but their length field is still used to step over them. */
        if (code != SYSTEM_HEADER && sink && packet_payload(code, in + p + 6, len, &start) == 0 &&
            start < len)
            sink(ctx, code, p, in + p + 6 + start, len - start);
        p += 6 + len;
    }
    if (final)
        return size;
    if (p > size)
        p = size;
    return p;
}

typedef struct {
    int system;
    int streamId;
    unsigned char *out;
    size_t cap, len;
} collect_ctx;

static void collect(void *ctx, int id, size_t offset, const unsigned char *payload, size_t size)
{
    (void)offset;
    collect_ctx *c = ctx;
    if (id != c->streamId)
        return;
    /* Clipped to the room left: with cap 100 and len 90, a payload of 30 bytes gives 10. Once the
       buffer is full, later payloads add nothing. */
    size_t n = c->cap - c->len < size ? c->cap - c->len : size;
    memcpy(c->out + c->len, payload, n);
    c->len += n;
}

size_t _clMpegElementary(const unsigned char *in, size_t size, int system, int streamId,
                         unsigned char *out, size_t cap)
{
    if (!system) {
        size_t n = size < cap ? size : cap;
        memcpy(out, in, n);
        return n;
    }
    collect_ctx c = {.system = 1, .streamId = streamId, .out = out, .cap = cap};
    _clMpegDemux(in, size, 1, collect, &c);
    return c.len;
}

/* Audio frame headers */

static const int bitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
static const int rates[3] = {44100, 48000, 32000};

int _clMpegAudioHeader(const unsigned char *p, clMpegAudioHeader *h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return -1;
    int version = (p[1] >> 3) & 3; /* 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5 */
    int layerBits = (p[1] >> 1) & 3;
    int rateIndex = (p[2] >> 2) & 3;
    int bitrateIndex = p[2] >> 4;
    /* Reserved version, layer and rate codes are refused, and so is the forbidden bitrate index
       15. Index 0 is free format, whose frame length cannot be computed from the header. *h is
       still untouched here. */
    if (version == 1 || layerBits == 0 || rateIndex == 3 || bitrateIndex == 0 ||
        bitrateIndex == 15)
        return -1;
    /* The layer bits count downwards: 3 is layer 1 and 1 is layer 3. */
    h->layer = 4 - layerBits;
    h->lsf = version != 3;
    /* The table holds the MPEG-1 rates; MPEG-2 halves and MPEG-2.5 quarters them, so index 0 means
       44100, 22050 or 11025. */
    h->rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h->channels = (p[3] >> 6) == 3 ? 1 : 2;
    int padding = (p[2] >> 1) & 1;
    int kbps = bitrates[h->lsf][h->layer - 1][bitrateIndex];
    if (h->layer == 1) {
        /* Layer 1 counts in slots of four bytes, so the padding is added before the
           multiplication: 384 kbit/s at 44100 gives 104 slots, or 416 bytes. */
        h->bytes = (12 * kbps * 1000 / h->rate + padding) * 4;
        h->samples = 384;
    } else if (h->layer == 2 || !h->lsf) {
        /* 144 is 1152 samples / 8 bits. At 128 kbit/s and 44100 the division gives 417, and a
           padded frame has 418 bytes. */
        h->bytes = 144 * kbps * 1000 / h->rate + padding;
        h->samples = 1152;
    } else {
        h->bytes = 72 * kbps * 1000 / h->rate + padding;
        h->samples = 576;
    }
    return h->bytes >= 4 ? 0 : -1;
}

/* Probe */

typedef struct {
    uint32_t video, audio; /* bit i: stream id 0xE0 + i / 0xC0 + i seen */
    int videoId, audioId;
} count_ctx;

/* The masks count distinct ids while the first id seen is kept: packets E0, E1, E0 give mask 3,
   hence two streams, and videoId E0. */
static void count(void *ctx, int id, size_t offset, const unsigned char *payload, size_t size)
{
    (void)offset, (void)payload, (void)size;
    count_ctx *c = ctx;
    if (id >= 0xE0 && id <= 0xEF) {
        c->video |= 1u << (id - 0xE0);
        if (c->videoId < 0)
            c->videoId = id;
    } else if (id >= 0xC0 && id <= 0xDF) {
        c->audio |= 1u << (id - 0xC0);
        if (c->audioId < 0)
            c->audioId = id;
    }
}

static int bits(uint32_t v)
{
    return __builtin_popcount(v);
}

/* An audio frame at p whose successor (when present) is one too. */
static int audio_frame_at(const unsigned char *in, size_t size, size_t p)
{
    clMpegAudioHeader h, next;
    if (p + 4 > size || _clMpegAudioHeader(in + p, &h) != 0)
        return 0;
    size_t q = p + (size_t)h.bytes;
    /* With the next header outside the buffer, the one frame has to do. Otherwise layer and rate
       must agree, which guards against bytes that look like a header by chance. */
    if (q + 4 > size)
        return 1;
    return _clMpegAudioHeader(in + q, &next) == 0 && next.layer == h.layer &&
           next.rate == h.rate;
}

int _clMpegProbe(const unsigned char *in, size_t size, clMpegProbe *p)
{
    *p = (clMpegProbe){.kind = -1, .videoId = -1, .audioId = -1};
    size_t z = 0;
    while (z < size && in[z] == 0 && z < 4096)
        z++;
    /* Zeros may precede a start code, which itself owns the last two of them: five zeros followed
       by 01 give z 5 and at 3. */
    size_t at = z >= 2 ? z - 2 : 0;
    if (at + 4 <= size && in[at] == 0 && in[at + 1] == 0 && in[at + 2] == 1) {
        if (in[at + 3] == 0xB3) {
            p->kind = CL_MPEG_KIND_VIDEO;
            p->videoStreams = 1;
            return 0;
        }
        if (in[at + 3] == PACK) {
            count_ctx c = {.videoId = -1, .audioId = -1};
            _clMpegDemux(in + at, size - at, 1, count, &c);
            p->kind = CL_MPEG_KIND_SYSTEM;
            p->videoStreams = bits(c.video);
            p->audioStreams = bits(c.audio);
            p->videoId = c.videoId;
            p->audioId = c.audioId;
            if (c.video == 0 && c.audio == 0) {
                /* No packet yet: the system header's bounds. */
                size_t h = next_start(in, size, at + 4);
                /* The size test also turns away the size - 3 that next_start returns when it finds
                   nothing. The ids stay -1 on this path, because only packets set them. */
                if (h + 12 <= size && in[h + 3] == SYSTEM_HEADER) {
                    p->audioStreams = in[h + 9] >> 2;
                    p->videoStreams = in[h + 10] & 0x1F;
                }
            }
            return 0;
        }
    }
    size_t a = 0;
    if (size >= 10 && memcmp(in, "ID3", 3) == 0) {
        /* A tag before the first frame: its size is kept in 7-bit bytes. */
        a = 10u + ((size_t)(in[6] & 0x7F) << 21 | (size_t)(in[7] & 0x7F) << 14 |
                   (size_t)(in[8] & 0x7F) << 7 | (size_t)(in[9] & 0x7F));
    }
    /* Bare audio must begin exactly at a; there is no search for a later frame. Tag size bytes 00
       00 02 01 give 10 + 2 * 128 + 1 = 267. */
    if (audio_frame_at(in, size, a)) {
        p->kind = CL_MPEG_KIND_AUDIO;
        p->audioStreams = 1;
        return 0;
    }
    return -1;
}

/* Feed */

void _clMpegFeedInit(clMpegFeed *f, int system, int streamId)
{
    /* Clears the pointers without freeing them, so a feed that already owns buffers has to go
       through _clMpegFeedFree first. */
    memset(f, 0, sizeof *f);
    f->system = system;
    f->streamId = streamId;
}

void _clMpegFeedFree(clMpegFeed *f)
{
    free(f->raw);
    free(f->esBuf);
    free(f->marks);
    memset(f, 0, sizeof *f);
}

/* Doubles from 64 KB until need fits, so 200000 bytes get 262144. When realloc fails, the old
   buffer and its capacity stay valid. */
static int grow(unsigned char **buf, size_t *cap, size_t need)
{
    if (need <= *cap)
        return 0;
    size_t n = *cap ? *cap : 65536;
    while (n < need)
        n *= 2;
    unsigned char *b = realloc(*buf, n);
    if (b == NULL)
        return -1;
    *buf = b;
    *cap = n;
    return 0;
}

/* The unused elementary bytes begin used bytes into the buffer. */
static void es_at(clMpegFeed *f, size_t used)
{
    f->esUsed = used;
    f->es = f->esBuf ? f->esBuf + used : NULL;
}

/* Elementary bytes at position pos arrive. */
static void es_append(clMpegFeed *f, const unsigned char *bytes, size_t n)
{
    int64_t pos = f->esNext;
    /* Positions count every byte of the stream, so esNext advances for dropped bytes too. With
       esNext 100, skipTo 130 and 50 bytes arriving, 30 are dropped, 20 are kept and esPos becomes
       130. */
    f->esNext += (int64_t)n;
    if (f->esNext <= f->skipTo)
        return;
    if (pos < f->skipTo) {
        size_t drop = (size_t)(f->skipTo - pos);
        bytes += drop;
        n -= drop;
        pos = f->skipTo;
    }
    if (f->esLen == 0)
        f->esPos = pos;
    if (n == 0)
        return;
    if (f->esUsed + f->esLen + n > f->esCap) {
        /* Moving the bytes held costs no more than using them did. */
        if (f->esUsed >= f->esLen) {
            if (f->esLen > 0)
                memmove(f->esBuf, f->es, f->esLen);
            es_at(f, 0);
        }
        if (grow(&f->esBuf, &f->esCap, f->esUsed + f->esLen + n) != 0) {
            f->failed = 1;
            return;
        }
        /* realloc may have moved the buffer, so es has to be derived from esBuf again before the
           copy. */
        es_at(f, f->esUsed);
    }
    memcpy(f->es + f->esLen, bytes, n);
    f->esLen += n;
}

size_t _clMpegFeedTake(clMpegFeed *f, clRing *ring)
{
    if (ring == NULL || ring->filled == 0)
        return 0;
    size_t n = (size_t)ring->filled;
    /* The bytes may wrap around the end of the ring: with size 10, tail 7 and 5 bytes filled, the
       first part has 3 bytes and the second, from the start of the ring, 2. */
    size_t first = (size_t)(ring->size - ring->tail);
    if (first > n)
        first = n;
    const unsigned char *parts[2] = {ring->data + ring->tail, ring->data};
    size_t sizes[2] = {first, n - first};
    for (int i = 0; i < 2; i++) {
        if (sizes[i] == 0)
            continue;
        /* System bytes wait in raw for _clMpegFeedDemux; a bare stream already is the elementary
           stream and skips that step. */
        if (f->system) {
            if (grow(&f->raw, &f->rawCap, f->rawLen + sizes[i]) != 0) {
                f->failed = 1;
                break;
            }
            memcpy(f->raw + f->rawLen, parts[i], sizes[i]);
            f->rawLen += sizes[i];
        } else {
            es_append(f, parts[i], sizes[i]);
        }
    }
    ring->tail = ring->head;
    ring->filled = 0;
    f->wantOffset += (int64_t)n;
    return n;
}

static void feed_payload(void *ctx, int id, size_t offset, const unsigned char *payload,
                         size_t size)
{
    clMpegFeed *f = ctx;
    if (id != f->streamId)
        return;
    /* After a restart the same packets come by again. Marking only positions beyond the last mark
       keeps the marks ascending and free of duplicates, as the binary search in _clMpegFeedRestart
       needs. */
    if (f->markCount == 0 || f->marks[f->markCount - 1].es < f->esNext) {
        if (f->markCount == f->markCap) {
            size_t n = f->markCap ? f->markCap * 2 : 256;
            clMpegPacketMark *m = realloc(f->marks, n * sizeof *m);
            if (m == NULL) {
                f->failed = 1;
                return;
            }
            f->marks = m;
            f->markCap = n;
        }
        f->marks[f->markCount++] =
            (clMpegPacketMark){.file = f->rawOffset + (int64_t)offset, .es = f->esNext};
    }
    es_append(f, payload, size);
}

void _clMpegFeedDemux(clMpegFeed *f)
{
    if (!f->system || f->rawLen == 0)
        return;
    /* During this call feed_payload adds rawOffset to the packet offsets, so rawOffset may move on
       only afterwards, together with the bytes dropped from the front of raw. */
    size_t used = _clMpegDemux(f->raw, f->rawLen, f->eof, feed_payload, f);
    memmove(f->raw, f->raw + used, f->rawLen - used);
    f->rawLen -= used;
    f->rawOffset += (int64_t)used;
}

void _clMpegFeedConsume(clMpegFeed *f, size_t n)
{
    if (n > f->esLen)
        n = f->esLen;
    /* An emptied buffer is used from its start again, which spares es_append a move later. */
    es_at(f, f->esLen == n ? 0 : f->esUsed + n);
    f->esLen -= n;
    f->esPos += (int64_t)n;
}

void _clMpegFeedRestart(clMpegFeed *f, int64_t es)
{
    /* In a bare stream the elementary position is the file offset. In a system stream reading
       resumes at a packet, and skipTo drops what lies before es: with marks at 0, 2000 and 4000,
       es 3000 resumes at 2000 and drops 1000 bytes. */
    int64_t file = es;
    int64_t at = es;
    if (f->system) {
        /* The last packet that begins at or before es. */
        size_t lo = 0, hi = f->markCount;
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (f->marks[mid].es <= es)
                lo = mid + 1;
            else
                hi = mid;
        }
        /* Without a fitting mark the stream is read from its beginning. */
        file = lo ? f->marks[lo - 1].file : 0;
        at = lo ? f->marks[lo - 1].es : 0;
    }
    f->rawLen = 0;
    f->rawOffset = file;
    f->wantOffset = file;
    es_at(f, 0);
    f->esLen = 0;
    f->esPos = es;
    f->esNext = at;
    f->skipTo = es;
    f->eof = 0;
}

size_t _clMpegFeedHeld(const clMpegFeed *f)
{
    return f->rawLen + f->esLen;
}

int32_t _clMpegFeedWanted(const clMpegFeed *f, int hungry)
{
    if (f->eof || f->wantOffset >= INT32_MAX)
        return 0;
    /* Plenty is four chunks, 262144 bytes. A hungry decoder gets another chunk beyond that, since
       what is held may not be enough for it to go on. */
    if (!hungry && _clMpegFeedHeld(f) >= 4 * CL_MPEG_CHUNK)
        return 0;
    return CL_MPEG_CHUNK;
}

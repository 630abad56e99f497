/* "JPEG": baseline JPEG pictures through libjpeg-turbo.  XBGR pictures
 * travel as the library's extended X,B,G,R colour space, grey ones as
 * one-component pictures.  The quality is CL_JPEG_QUALITY (75 when unset);
 * from 90 up colour is kept at full resolution.
 * Every field is one complete JPEG picture. */
#include "platform/compress/cl_private.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

/* Compresses and decompresses single pictures, with libjpeg reading or writing the caller's pixels
   directly through the row pointers of ensure_rows. jpeg_open creates a compressor or a
   decompressor, as s->compressor says, and later calls reuse it for picture after picture. The
   library's error exit must not return, so on_error and dest_full leave a text in err and longjmp
   to the setjmp of the running call, which cleans up and returns an error code. Each such call
   sets its own jump point before working with the library, since one left by a finished call is
   invalid. */
typedef struct jpeg_fail {
    /* Has to stay the first member: on_error and dest_full cast the library's err pointer back to
       jpeg_fail. */
    struct jpeg_error_mgr pub;
    jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
} jpeg_fail;

typedef struct jpeg_state {
    jpeg_fail err;
    struct jpeg_decompress_struct d;
    struct jpeg_compress_struct c;
    struct jpeg_destination_mgr dest;
    /* Tell which of d and c was created, so that jpeg_close destroys just that one. */
    int haveD, haveC;
    /* The caller's output buffer for the running encode, not owned here; dest_init reaches it
       through client_data. */
    unsigned char *out;
    size_t cap;
    /* One pointer per row. The array grows to the tallest picture so far, so rowCount is its
       capacity and not the current height. */
    JSAMPROW *rows;
    int rowCount;
} jpeg_state;

static void on_error(j_common_ptr cinfo)
{
    jpeg_fail *f = (jpeg_fail *)cinfo->err;
    f->pub.format_message(cinfo, f->text);
    longjmp(f->jump, 1);
}

static void on_message(j_common_ptr cinfo, int level)
{
    /* Warnings are counted (a damaged picture fails); traces are dropped. */
    if (level < 0)
        cinfo->err->num_warnings++;
}

static int jpeg_open(clStream *s)
{
    jpeg_state *st = calloc(1, sizeof *st);
    if (st == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    /* Fills in the whole handler table, so the two overrides have to follow it. */
    jpeg_std_error(&st->err.pub);
    st->err.pub.error_exit = on_error;
    st->err.pub.emit_message = on_message;
    /* Reached when creating the object fails. s->state is set only at the end, so freeing st
       leaves no pointer to it in the stream. */
    if (setjmp(st->err.jump)) {
        _clError(s, CL_ERR_NO_MEMORY, "JPEG: %s\n", st->err.text);
        free(st);
        return CL_ERR_NO_MEMORY;
    }
    if (s->compressor) {
        /* Set before the create call, which already reports errors through it and keeps it while
           clearing the rest of the struct. */
        st->c.err = &st->err.pub;
        jpeg_create_compress(&st->c);
        st->haveC = 1;
    } else {
        st->d.err = &st->err.pub;
        jpeg_create_decompress(&st->d);
        st->haveD = 1;
    }
    s->state = st;
    return 0;
}

static void jpeg_close(clStream *s)
{
    jpeg_state *st = s->state;
    if (st == NULL)
        return;
    if (st->haveC)
        jpeg_destroy_compress(&st->c);
    if (st->haveD)
        jpeg_destroy_decompress(&st->d);
    free(st->rows);
    free(st);
}

static int64_t jpeg_max_size(clStream *s, const clPicture *p)
{
    (void)s;
    /* Widened to 64 bits before multiplying. A 320 x 240 picture gets 76800 * 6 + 8192 = 468992
       bytes in colour and 161792 in grey. */
    return (int64_t)p->width * p->height * (p->bpp == 1 ? 2 : 6) + 8192;
}

static int ensure_rows(jpeg_state *st, const clPicture *p)
{
    if (st->rowCount < p->height) {
        /* A failed realloc leaves the old array in st->rows, still to be freed by jpeg_close. */
        JSAMPROW *rows = realloc(st->rows, sizeof *rows * (size_t)p->height);
        if (rows == NULL)
            return -1;
        st->rows = rows;
        st->rowCount = p->height;
    }
    /* Refilled at each call, because a picture of the same height may have another address or
       stride. */
    for (int r = 0; r < p->height; r++)
        st->rows[r] = p->row0 + r * p->stride;
    return 0;
}

/* Destination: the caller's output, never past its capacity. */
static void dest_init(j_compress_ptr c)
{
    jpeg_state *st = c->client_data;
    c->dest->next_output_byte = st->out;
    /* jpeg_encode works out the compressed size from what is left of this count. */
    c->dest->free_in_buffer = st->cap;
}

/* Called by the library when the buffer is used up. The output cannot grow, so this jumps out of
   the encode instead of returning with fresh space. */
static boolean dest_full(j_compress_ptr c)
{
    jpeg_fail *f = (jpeg_fail *)c->err;
    snprintf(f->text, sizeof f->text, "compressed picture larger than the output capacity");
    longjmp(f->jump, 1);
}

static void dest_term(j_compress_ptr c)
{
    (void)c;
}

static int jpeg_encode(clStream *s, const clPicture *p, int key, unsigned char *out, size_t cap,
                       size_t *size)
{
    (void)key;
    jpeg_state *st = s->state;
    if (ensure_rows(st, p) != 0)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    struct jpeg_compress_struct *c = &st->c;
    st->out = out;
    st->cap = cap;
    if (setjmp(st->err.jump)) {
        jpeg_abort_compress(c);
        return _clError(s, CL_ERR_NO_SPACE, "JPEG: %s\n", st->err.text);
    }
    c->client_data = st;
    st->dest.init_destination = dest_init;
    st->dest.empty_output_buffer = dest_full;
    st->dest.term_destination = dest_term;
    c->dest = &st->dest;
    c->image_width = (JDIMENSION)p->width;
    c->image_height = (JDIMENSION)p->height;
    c->input_components = p->bpp;
    c->in_color_space = p->bpp == 1 ? JCS_GRAYSCALE : JCS_EXT_XBGR;
    /* Derives the components and their sampling from in_color_space, so it comes after the colour
       space and before the quality and sampling changes, which it would reset. */
    jpeg_set_defaults(c);
    int q = _clParam(s, CL_JPEG_QUALITY, 75);
    /* Held to 1..100: 0 becomes 1 and 150 becomes 100. TRUE keeps the quantizer values within the
       8 bits that baseline JPEG allows. */
    jpeg_set_quality(c, q < 1 ? 1 : q > 100 ? 100 : q, TRUE);
    /* The defaults give brightness 2 x 2 sampling, which halves colour both ways; a factor of 1
       for every component undoes that. */
    if (q >= 90 && p->bpp == 4) {
        /* Full-resolution colour for the high qualities. */
        for (int i = 0; i < c->num_components; i++)
            c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
    }
    /* TRUE writes all tables into each picture, so that it decodes on its own although the
       compressor is reused. */
    jpeg_start_compress(c, TRUE);
    while (c->next_scanline < c->image_height)
        jpeg_write_scanlines(c, st->rows + c->next_scanline, c->image_height - c->next_scanline);
    jpeg_finish_compress(c);
    *size = cap - c->dest->free_in_buffer;
    return 0;
}

static int jpeg_decode(clStream *s, const unsigned char *in, size_t size, size_t *used,
                       const clPicture *p)
{
    jpeg_state *st = s->state;
    struct jpeg_decompress_struct *d = &st->d;
    if (ensure_rows(st, p) != 0)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    /* unsigned long has 32 bits on some platforms, where the cast for jpeg_mem_src would cut a
       larger size. */
    if (size < 4 || size > (size_t)0xffffffffu)
        return _clError(s, CL_ERR_BAD_DATA, "JPEG: picture of %d bytes\n", (int)size);
    if (setjmp(st->err.jump)) {
        jpeg_abort_decompress(d);
        return _clError(s, CL_ERR_BAD_DATA, "JPEG: %s\n", st->err.text);
    }
    /* The check after decoding fails on a count above zero, so each picture starts from zero. */
    st->err.pub.num_warnings = 0;
    jpeg_mem_src(d, in, (unsigned long)size);
    jpeg_read_header(d, TRUE);
    /* Compared before any row is decoded, since the row pointers cover p->height rows of p->width
       pixels and no more. */
    if (d->image_width != (JDIMENSION)p->width || d->image_height != (JDIMENSION)p->height) {
        int w = (int)d->image_width, h = (int)d->image_height;
        jpeg_abort_decompress(d);
        return _clError(s, CL_ERR_BAD_DATA, "JPEG: picture of %d x %d, not the size set\n", w, h);
    }
    /* jpeg_read_header puts a default here, so the choice is made after it, and before
       jpeg_start_decompress works out output_components. */
    d->out_color_space = p->bpp == 1 ? JCS_GRAYSCALE : JCS_EXT_XBGR;
    jpeg_start_decompress(d);
    if (d->output_components != p->bpp) {
        jpeg_abort_decompress(d);
        return _clError(s, CL_ERR_BAD_DATA, "JPEG: unexpected component count %d\n",
                        d->output_components);
    }
    /* A call may deliver fewer rows than asked for, so output_scanline drives the loop. */
    while (d->output_scanline < d->output_height)
        jpeg_read_scanlines(d, st->rows + d->output_scanline,
                            d->output_height - d->output_scanline);
    jpeg_finish_decompress(d);
    /* The rows are written by now, so this error leaves the damaged pixels in the caller's
       picture. */
    if (st->err.pub.num_warnings > 0)
        return _clError(s, CL_ERR_BAD_DATA, "JPEG: damaged picture data\n");
    *used = size - d->src->bytes_in_buffer;
    return 0;
}

static int jpeg_read_header_only(clStream *s, const unsigned char *in, size_t size)
{
    jpeg_state *st = s->state;
    if (!st->haveD)
        return _clError(s, CL_ERR_BAD_HANDLE, "JPEG: headers are read by decompressors\n");
    struct jpeg_decompress_struct *d = &st->d;
    if (size < 4 || size > (size_t)0xffffffffu)
        return _clError(s, CL_ERR_BAD_DATA, "JPEG: header of %d bytes\n", (int)size);
    if (setjmp(st->err.jump)) {
        jpeg_abort_decompress(d);
        return _clError(s, CL_ERR_BAD_DATA, "JPEG: %s\n", st->err.text);
    }
    jpeg_mem_src(d, in, (unsigned long)size);
    jpeg_read_header(d, TRUE);
    int32_t pairs[4] = {CL_WIDTH, (int32_t)d->image_width, CL_HEIGHT, (int32_t)d->image_height};
    /* What jpeg_read_header consumed, the markers up to the first scan's data; this becomes the
       return value. */
    size_t usedBytes = size - d->src->bytes_in_buffer;
    /* Drops the half-read picture but keeps the object for jpeg_decode, which reads the header
       again from its own input. */
    jpeg_abort_decompress(d);
    /* 4 counts array elements, that is two pairs of parameter and value. */
    if (clSetParams(s, pairs, 4) < 0)
        return CL_ERR_BAD_PARAM;
    return (int)usedBytes;
}

const clScheme _clJpegScheme = {
    .id = CL_JPEG,
    .schemeClass = CL_VIDEO,
    .name = "JPEG",
    .open = jpeg_open,
    .close = jpeg_close,
    .maxSize = jpeg_max_size,
    .encode = jpeg_encode,
    .decode = jpeg_decode,
    .readHeader = jpeg_read_header_only,
    .maxHeaderSize = 65536,
};

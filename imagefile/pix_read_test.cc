/*
 * Builds image files as byte strings, opens them and checks the rows, header fields, tags and
 * error codes that come back. The PixRead tests run once for each access method: a Source wraps
 * the bytes for the current method, open gives the handle, and the same Source closes it. readAll
 * does the row comparison for the well-formed images and for the malformed run-length ones. The
 * PixOpen tests call the open and close functions directly, covering refused calls, descriptor
 * hand-back and fatal null arguments. Error codes are written as plain numbers, so renumbering the
 * PIX_ERR values breaks these tests.
 */
#include "imagefile/imagefile.h"
#include "imagefile/pix_fixture.h"
#include "imagefile/pix_test_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace pixtest;

namespace {

// The parameter is the access method. Each test body passes GetParam() to Source, so one body
// covers every way of reaching the data.
class PixRead : public ::testing::TestWithParam<Via> {};

// Every row of every channel, through pixReadRow, checked against pixReadRowB
// for 1-byte images.
Planes readAll(_pixImage *img) {
    Planes out(img->zsize, std::vector<std::vector<unsigned>>(img->ysize));
    // One element more than a row, so the last one can hold a marker that shows a write past the
    // end.
    std::vector<uint16_t> row(img->xsize + 1);
    std::vector<unsigned char> bytes(img->xsize + 1);
    for (unsigned z = 0; z < img->zsize; z++)
        for (unsigned y = 0; y < img->ysize; y++) {
            // Refilled before each read: values left from the previous row could otherwise pass
            // for a correct result, and the marker must be whole again.
            row.assign(img->xsize + 1, 0xBEEF);
            EXPECT_EQ(pixReadRow(img, row.data(), y, z), img->xsize) << "y " << y << " z " << z;
            EXPECT_EQ(row[img->xsize], 0xBEEF) << "wrote past the row";
            out[z][y].assign(row.begin(), row.begin() + img->xsize);
            // Only 1-byte images go through pixReadRowB, which answers -1 for other widths.
            if ((img->type & 0xff) == 1) {
                bytes.assign(img->xsize + 1, 0xEE);
                EXPECT_EQ(pixReadRowB(img, bytes.data(), y, z), img->xsize);
                EXPECT_EQ(bytes[img->xsize], 0xEE);
                for (unsigned x = 0; x < img->xsize; x++) EXPECT_EQ(bytes[x], out[z][y][x]);
            }
        }
    return out;
}

// Each coordinate has its own multiplier, so a mixed-up row, column or channel changes the values.
// At x, y and z all 1 the narrow value is 7 + 13 + 29 = 49 and the wide one 977 + 4099 + 30011 =
// 35087, or 0x890F, whose two bytes differ and so expose a missed byte swap.
Planes makePlanes(unsigned x, unsigned y, unsigned z, unsigned bpc) {
    Planes p(z, std::vector<std::vector<unsigned>>(y, std::vector<unsigned>(x)));
    for (unsigned k = 0; k < z; k++)
        for (unsigned j = 0; j < y; j++)
            for (unsigned i = 0; i < x; i++)
                p[k][j][i] = bpc == 1 ? (i * 7 + j * 13 + k * 29) % 256 : (i * 977 + j * 4099 + k * 30011) % 65536;
    return p;
}

TEST_P(PixRead, VerbatimImagesInBothByteOrders) {
    // Sizes that dim leaves unused are 1. readAll loops up to ysize and zsize, and adjust would
    // turn any further index into row or channel 0, giving repeats instead of new rows.
    struct Case { unsigned bpc, dim, x, y, z; } cases[] = {
        {1, 3, 5, 4, 3}, {1, 3, 3, 2, 4}, {1, 2, 6, 3, 1}, {2, 3, 4, 3, 2}, {2, 2, 7, 2, 1}, {2, 1, 9, 1, 1},
    };
    for (const auto &c : cases) {
        for (bool little : {false, true}) {
            SCOPED_TRACE(testing::Message() << "bpc " << c.bpc << " dim " << c.dim << " little " << little);
            Header h;
            h.bpc = uint8_t(c.bpc);
            h.dim = uint16_t(c.dim);
            h.xsize = uint16_t(c.x), h.ysize = uint16_t(c.y), h.zsize = uint16_t(c.z);
            Planes planes = makePlanes(c.x, c.y, c.z, c.bpc);
            Source src(GetParam(), verbatim(h, planes, little));
            _pixImage *img = src.open();
            ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
            EXPECT_EQ(img->magic, 474);
            // swapped must be nonzero for exactly the little-endian files, since the 2-byte row
            // readers pass it on to decide how values are assembled.
            EXPECT_EQ(img->swapped != 0, little);
            EXPECT_EQ(img->xsize, c.x);
            EXPECT_EQ(img->ysize, c.y);
            EXPECT_EQ(img->zsize, c.z);
            EXPECT_EQ(img->dim, c.dim);
            EXPECT_STREQ(img->name, "fixture");
            EXPECT_EQ(readAll(img), planes);
            // Reading again out of order (seeks backwards).
            std::vector<uint16_t> row(c.x);
            ASSERT_EQ(pixReadRow(img, row.data(), 0, 0), int(c.x));
            EXPECT_EQ(std::vector<unsigned>(row.begin(), row.end()), planes[0][0]);
            src.close(img);
        }
    }
}

TEST_P(PixRead, RunLengthImagesInBothByteOrders) {
    // Rows of 5 values, two rows, two channels, stored in reverse order.
    const std::vector<std::vector<unsigned>> rows8 = {
        {0x83, 5, 6, 7, 0x02, 8, 0},   // 5 6 7 8 8
        {0x04, 9, 0},                  // 9 9 9 9, then zero-filled
        {0x81, 1, 0x84, 2, 3, 4, 5, 0},
        {0x05, 255, 0},
    };
    // In each code unit the low seven bits count and the high bit marks literals: 0x83 copies
    // three values, 0x02 repeats the next one twice, and 0 ends the row. Rows are listed channel
    // by channel, so the third row, one literal and then four, is y 0 of channel 1.
    const Planes want8 = {{{5, 6, 7, 8, 8}, {9, 9, 9, 9, 0}}, {{1, 2, 3, 4, 5}, {255, 255, 255, 255, 255}}};
    // The same layouts with values too big for a byte. 258 is 0x0102 and would come back as 513 if
    // its bytes were taken in the wrong order.
    const std::vector<std::vector<unsigned>> rows16 = {
        {0x83, 500, 60000, 7, 0x02, 65535, 0},
        {0x04, 258, 0},
        {0x81, 1, 0x84, 256, 3, 4, 5, 0},
        {0x05, 0x1234, 0},
    };
    const Planes want16 = {{{500, 60000, 7, 65535, 65535}, {258, 258, 258, 258, 0}},
                           {{1, 256, 3, 4, 5}, {0x1234, 0x1234, 0x1234, 0x1234, 0x1234}}};
    for (unsigned bpc : {1u, 2u}) {
        for (bool little : {false, true}) {
            SCOPED_TRACE(testing::Message() << "bpc " << bpc << " little " << little);
            Header h;
            h.storage = 1;
            h.bpc = uint8_t(bpc);
            h.dim = 3;
            h.xsize = 5, h.ysize = 2, h.zsize = 2;
            // With the last row stored first, a reader that assumed rows follow each other in the
            // file would return the wrong ones; only the offset table leads to the right place.
            Source src(GetParam(), runLength(h, bpc == 1 ? rows8 : rows16, little, {3, 2, 1, 0}));
            _pixImage *img = src.open();
            ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
            EXPECT_EQ(readAll(img), bpc == 1 ? want8 : want16);
            src.close(img);
        }
    }
}

TEST_P(PixRead, OneByOneGreyImageReadsTheSameValueForAnyRow) {
    Header h;
    h.dim = 1;
    Source src(GetParam(), verbatim(h, {{{42}}}, false));
    _pixImage *img = src.open();
    ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
    // With dim 1 adjust turns every pair into (0, 0), so even 70000, which does not fit in 16
    // bits, reaches the single value instead of giving a range error.
    for (auto yz : {std::pair<unsigned, unsigned>{0, 0}, {5, 0}, {0, 9}, {70000, 3}}) {
        uint16_t v = 0;
        EXPECT_EQ(pixReadRow(img, &v, yz.first, yz.second), 1);
        EXPECT_EQ(v, 42);
    }
    src.close(img);
}

TEST_P(PixRead, DamagedHeadersAreRefusedAtOpen) {
    // Each edit breaks one thing in an otherwise accepted header. In the last case 1000 rows need
    // 4 bytes each in two tables, 8000 bytes after the 512-byte header, while the file has 600.
    struct Case { const char *what; int code; size_t filesize; void (*edit)(Header &); } cases[] = {
        {"magic", 502, 600, [](Header &h) { h.magic = 475; }},
        {"storage 2", 503, 600, [](Header &h) { h.storage = 2; }},
        {"colormap 4", 504, 600, [](Header &h) { h.colormap = 4; }},
        {"colormap negative", 504, 600, [](Header &h) { h.colormap = 0xFFFFFFFF; }},
        {"ends inside the header", 511, 150, [](Header &) {}},
        {"tables past the end", 511, 600, [](Header &h) { h.storage = 1, h.ysize = 1000; }},
    };
    for (const auto &c : cases) {
        for (bool little : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << " little " << little);
            Header h;
            h.xsize = 4, h.ysize = 2;
            c.edit(h);
            Bytes file = header(h, little);
            // The resize pads the header with bytes of 1, or, at 150, cuts the file off inside it.
            file.resize(c.filesize, 1);
            Source src(GetParam(), file);
            PIXerrno = 0;
            EXPECT_EQ(src.open(), nullptr);
            EXPECT_EQ(PIXerrno, c.code);
        }
    }
}

TEST_P(PixRead, RowErrors) {
    // The images all open; the error has to come from the row call. Sizes are 3 by 2 by 3, so y 2
    // and z 3 are the first values out of range. The dimension cases ask for row (0, 0), which
    // would be in range, so that only dim can be the cause.
    struct Case { const char *what; int code; unsigned bpc, dim, y, z; bool bytes; } cases[] = {
        {"y = ysize", 505, 1, 3, 2, 0, false},
        {"z = zsize", 505, 1, 3, 0, 3, false},
        {"y = ysize, bytes", 505, 1, 2, 2, 0, true},
        {"dimension 0", 506, 1, 0, 0, 0, false},
        {"dimension 4", 506, 1, 4, 0, 0, true},
        {"4 bytes per channel", 508, 4, 3, 0, 0, false},
        {"bytes from a 16-bit image", 508, 2, 3, 0, 0, true},
    };
    for (const auto &c : cases) {
        for (unsigned storage : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << c.what << " storage " << storage);
            Header h;
            h.storage = uint8_t(storage);
            h.bpc = uint8_t(c.bpc);
            h.dim = uint16_t(c.dim);
            h.xsize = 3, h.ysize = 2, h.zsize = 3;
            // Six encoded rows, one for each of 2 rows in 3 channels. Each holds the value 1 three
            // times, a full row of xsize 3.
            Bytes file = storage ? runLength(h, std::vector<std::vector<unsigned>>(6, {3, 1, 0}), false)
                                 : verbatim(h, makePlanes(3, 2, 3, 1), false);
            // The extra 72 bytes hold 18 values of 4 bytes each. A method that holds the data may
            // refuse an image that does not fit, and then the open would fail before the row error
            // could be seen.
            file.resize(file.size() + 3 * 2 * 3 * 4, 0);  // room for the wide case
            Source src(GetParam(), file);
            _pixImage *img = src.open();
            ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
            std::vector<uint16_t> row(3);
            unsigned char bytes[3];
            PIXerrno = 0;
            EXPECT_EQ(c.bytes ? pixReadRowB(img, bytes, c.y, c.z) : pixReadRow(img, row.data(), c.y, c.z), -1);
            EXPECT_EQ(PIXerrno, c.code);
            src.close(img);
        }
    }
}

TEST_P(PixRead, MalformedRunLengthRowsStayInsideTheRow) {
    const std::vector<std::vector<unsigned>> rows = {
        {0x7f, 3, 0},        // decodes to more than the row
        {0x86, 1, 2},        // literal count past the end of its data
        {0x02, 5},           // no end unit
        {0x03},              // repeat without its value
        {},                  // empty
    };
    // Decoding stops at the fault, keeps what it has and fills the rest with zeros. The count 0x7f
    // asks for 127 values and is held to the 4 of the row; 0x86 asks for 6 literals, finds 2 and
    // gives 1 2 0 0. The marker element in readAll catches any write beyond the row.
    const Planes want = {{{3, 3, 3, 3}, {1, 2, 0, 0}, {5, 5, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    for (bool little : {false, true}) {
        Header h;
        h.storage = 1;
        h.dim = 2;
        h.xsize = 4, h.ysize = 5;
        Source src(GetParam(), runLength(h, rows, little));
        _pixImage *img = src.open();
        ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
        EXPECT_EQ(readAll(img), want);
        src.close(img);
    }
}

TEST_P(PixRead, RowsOutsideTheFileGiveTheShortReadError) {
    // A start or length of 0 means the table entry keeps the value runLength gave it, so each case
    // damages one entry of row 1.
    struct Case { const char *what; bool rle; uint32_t start, length; } cases[] = {
        {"verbatim data cut short", false, 0, 0},
        {"row length past the end", true, 0, 40},
        {"row start past the end", true, 100000, 3},
        {"row length of 4 GB", true, 0, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Header h;
        h.dim = 2;
        h.xsize = 4, h.ysize = 2;
        Bytes file;
        if (c.rle) {
            h.storage = 1;
            file = runLength(h, {{4, 7, 0}, {4, 8, 0}}, false);
            // The start table begins at 512 and the length table follows it. With two rows of 4
            // bytes per entry, row 1 has its start at 516 and its length at 524.
            put32(file, 512 + 4, c.start ? c.start : get32(file, 512 + 4), false);
            put32(file, 512 + 12, c.length ? c.length : get32(file, 512 + 12), false);
        } else {
            file = verbatim(h, {{{1, 2, 3, 4}, {5, 6, 7, 8}}}, false);
            // Row 1 loses its last 2 of 4 bytes, so the read gets a short count, which read_exact
            // turns into an error.
            file.resize(file.size() - 2);
        }
        Source src(GetParam(), file);
        PIXerrno = 0;
        _pixImage *img = src.open();
        if (GetParam().access != PIX_ACCESS_READ) {
            // Methods that hold the data refuse an image that does not fit.
            EXPECT_EQ(img, nullptr);
            EXPECT_EQ(PIXerrno, 511);
            continue;
        }
        ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
        uint16_t row[4];
        // Damage to row 1 must leave row 0 readable.
        EXPECT_EQ(pixReadRow(img, row, 0, 0), 4);
        EXPECT_EQ(pixReadRow(img, row, 1, 0), -1);
        EXPECT_EQ(PIXerrno, 511);
        src.close(img);
    }
}

TEST_P(PixRead, RewrittenRowIsReadFromItsLatestCopy) {
    // Row 0 was written twice: its first copy is dead space before row 1 and
    // the live copy lies at the end, past the sum of the row lengths.
    Header h;
    h.storage = 1;
    h.dim = 2;
    h.xsize = 6, h.ysize = 2;
    // The first copy of row 0 takes 8 bytes and row 1 takes 3. With the 7-byte copy added below,
    // the data fills 18 bytes while the live lengths add up to only 10, so the end of the data
    // cannot be found by adding lengths.
    Bytes file = runLength(h, {{0x86, 9, 9, 9, 9, 9, 8, 0}, {6, 2, 0}}, false);
    size_t start = file.size();
    // Three literals 1 2 3, then 4 repeated three times. The second 3 is a count, not a value.
    for (unsigned u : {0x83u, 1u, 2u, 3u, 3u, 4u, 0u}) file.push_back(static_cast<unsigned char>(u));
    // Entry 0 of the start table, and then of the length table 8 bytes on, is pointed at the new
    // copy. Both must change, as the old length was 8 and the new one is 7.
    put32(file, 512, uint32_t(start), false);
    put32(file, 512 + 8, uint32_t(file.size() - start), false);
    Source src(GetParam(), file);
    _pixImage *img = src.open();
    ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
    EXPECT_EQ(readAll(img), (Planes{{{1, 2, 3, 4, 4, 4}, {2, 2, 2, 2, 2, 2}}}));
    src.close(img);
}

TEST_P(PixRead, TagsBlock) {
    for (bool little : {false, true}) {
        Header h;
        h.xsize = 2;
        Bytes base = verbatim(h, {{{1, 2}}}, little);

        Bytes tagged = base;
        // An empty payload must stay in the list as a tag of length 0, and an id with four
        // different bytes shows whether it was read in the file's byte order.
        appendTags(tagged, {{7, "hello"}, {9, ""}, {0x12345678, "abc"}}, little);
        Source src(GetParam(), tagged);
        _pixImage *img = src.open();
        ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
        std::vector<std::pair<uint32_t, std::string>> got;
        for (const _pixTag *t = img->tags; t; t = t->next)
            got.emplace_back(t->id, std::string(reinterpret_cast<const char *>(t->data), t->length));
        EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{{7, "hello"}, {9, ""}, {0x12345678, "abc"}}));
        src.close(img);

        Bytes unsigned_block = base;
        appendTags(unsigned_block, {{7, "hello"}}, little, false);
        Source src2(GetParam(), unsigned_block);
        img = src2.open();
        ASSERT_NE(img, nullptr);
        // A block written with the last argument false must not be taken for tags, yet the image
        // still opens.
        EXPECT_EQ(img->tags, nullptr);
        src2.close(img);

        // A record whose length runs past the end ends the list.
        Bytes damaged = base;
        appendTags(damaged, {{7, "hello"}, {8, "world"}}, little);
        // Counted back from the end: the closing 8 bytes, the 5 bytes of "world", then the 8 bytes
        // of id and length that begin the second record. Adding 4 skips the id and reaches the
        // length.
        size_t second = damaged.size() - 8 - 5 - 8;
        put32(damaged, second + 4, 0x7FFFFFF0, little);
        Source src3(GetParam(), damaged);
        img = src3.open();
        ASSERT_NE(img, nullptr);
        ASSERT_NE(img->tags, nullptr);
        // The record before the damaged one is kept, and the open does not fail.
        EXPECT_EQ(img->tags->id, 7u);
        EXPECT_EQ(img->tags->next, nullptr);
        src3.close(img);
    }
}

// Test names are taken from the method's name, which googletest requires to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AccessMethods, PixRead, ::testing::ValuesIn(kVias),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PixOpen, CallErrors) {
    Header h;
    std::string path = writeTemp(verbatim(h, {{{1}}}, false));
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    unsigned char buf[600] = {};
    // Opened after the pipe, so the number is distinct from both pipe ends. Once closed it stays
    // invalid only until something else is opened, so nothing may be opened between here and the
    // loop.
    int closedfd = open("/dev/null", O_RDONLY);
    close(closedfd);

    // The lambdas capture nothing and so convert to plain function pointers, which lets one loop
    // run them all. Each takes the same four arguments, path, pipe end, closed descriptor and
    // buffer, and uses what it needs. The expected codes mix system errno values with the
    // library's own.
    struct Case { const char *what; int code; _pixImage *(*call)(const std::string &, int, int, unsigned char *); } cases[] = {
        {"no such file", ENOENT, [](const std::string &p, int, int, unsigned char *) { return pixOpen((p + ".none").c_str(), "r"); }},
        {"r+ by name", 500, [](const std::string &p, int, int, unsigned char *) { return pixOpen(p.c_str(), "r+"); }},
        {"w+ by name", 500, [](const std::string &p, int, int, unsigned char *) { return pixOpen(p.c_str(), "w+", 1, 1, 1, 1, 1, 0, nullptr); }},
        {"closed descriptor", 513, [](const std::string &, int, int c, unsigned char *) { return pixOpenFd(c, "r"); }},
        {"negative descriptor", 513, [](const std::string &, int, int, unsigned char *) { return pixOpenFd(-1, "r"); }},
        {"pipe", 514, [](const std::string &, int p, int, unsigned char *) { return pixOpenFd(p, "r"); }},
        {"buffer w", 515, [](const std::string &, int, int, unsigned char *b) { return pixOpenBuf(b, 600, "w"); }},
        {"buffer r+", 500, [](const std::string &, int, int, unsigned char *b) { return pixOpenBuf(b, 600, "r+"); }},
        {"buffer w at a base", 515, [](const std::string &, int, int, unsigned char *b) { return pixOpenBufExt(b, 600, "w", 10); }},
        {"unknown access method", EINVAL, [](const std::string &p, int, int, unsigned char *) { return pixOpenExt(p.c_str(), "r", 0, 5); }},
        {"negative base", EINVAL, [](const std::string &p, int, int, unsigned char *) { return pixOpenExt(p.c_str(), "r", -4, 0); }},
        {"buffer too small", 511, [](const std::string &, int, int, unsigned char *b) { return pixOpenBuf(b, 100, "r"); }},
    };
    for (const auto &c : cases) {
        // Cleared for each call, so a code left by the previous case cannot satisfy the check.
        PIXerrno = 0;
        EXPECT_EQ(c.call(path, pipefd[0], closedfd, buf), nullptr) << c.what;
        EXPECT_EQ(PIXerrno, c.code) << c.what;
    }

    // Success leaves the code alone.
    PIXerrno = 777;
    _pixImage *img = pixOpen(path.c_str(), "r");
    ASSERT_NE(img, nullptr);
    uint16_t v;
    EXPECT_EQ(pixReadRow(img, &v, 0, 0), 1);
    EXPECT_EQ(pixClose(img), 0);
    EXPECT_EQ(PIXerrno, 777);

    close(pipefd[0]);
    close(pipefd[1]);
    unlink(path.c_str());
}

TEST(PixOpen, CloseFdHandsTheDescriptorBack) {
    Header h;
    Bytes file = verbatim(h, {{{1}}}, false);
    std::string path = writeTemp(file);
    int fd = open(path.c_str(), O_RDONLY);
    _pixImage *img = pixOpenFd(fd, "r");
    ASSERT_NE(img, nullptr);
    // Neither a valid descriptor nor -1, so the check below shows that pixCloseFd stored a result.
    int back = -2;
    EXPECT_EQ(pixCloseFd(img, &back), 0);
    EXPECT_EQ(back, fd);
    // F_GETFD gives 0 for an open descriptor without the close-on-exec flag and -1 for a closed
    // one, so closing it remains the caller's job.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "still open";
    close(fd);

    // A buffer image has no descriptor to hand back, which is reported as -1. back still holds fd
    // from above, so the value must have been written anew.
    img = pixOpenBuf(file.data(), file.size(), "r");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pixCloseFd(img, &back), 0);
    EXPECT_EQ(back, -1);
    unlink(path.c_str());
}

// EXPECT_DEATH runs each call in a child process and matches its error output. The patterns are
// the condition texts that PIX_ASSERT turns into strings, so renaming a checked parameter breaks
// them.
TEST(PixOpenDeathTest, NullArgumentsAreFatal) {
    Header h;
    Bytes file = verbatim(h, {{{1}}}, false);
    _pixImage *img = pixOpenBuf(file.data(), file.size(), "r");
    ASSERT_NE(img, nullptr);
    uint16_t row[1];
    int fd;
    EXPECT_DEATH(pixOpen(nullptr, "r"), "fname != NULL");
    EXPECT_DEATH(pixOpen("x", nullptr), "mode != NULL");
    EXPECT_DEATH(pixOpenBuf(nullptr, 10, "r"), "buf != NULL");
    EXPECT_DEATH(pixReadRow(nullptr, row, 0, 0), "image != NULL");
    EXPECT_DEATH(pixReadRow(img, nullptr, 0, 0), "buffer != NULL");
    EXPECT_DEATH(pixReadRowB(img, nullptr, 0, 0), "buffer != NULL");
    EXPECT_DEATH(pixCloseFd(img, nullptr), "fdp != NULL");
    EXPECT_DEATH(pixCloseFd(nullptr, &fd), "image != NULL");
    // The calls above died only in their child processes, so the handle is still open here and has
    // to be closed.
    pixClose(img);
}

}  // namespace

/*
 * Writes small images to temporary files, closes them, and then checks either the raw bytes or
 * what the reading calls return. The close matters in each of these checks, because the final
 * header, the row tables and the tags reach the file there. Expected packets are written out by
 * hand as units and turned into bytes for both sample sizes, so the encoder is not judged by the
 * decoder alone. Other tests read one file through each entry of kVias, rewrite rows or whole
 * images in place, and provoke errors to compare PIXerrno.
 */
#include "imagefile/imagefile.h"
#include "imagefile/pix_fixture.h"
#include "imagefile/pix_test_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace pixtest;

namespace {

// The file already exists and is empty when the name is returned; the caller unlinks it.
std::string tempPath() {
    std::string p = writeTemp({});
    return p;
}

// The encoded bytes of row `index` of a closed run-length file.
Bytes encodedRow(const Bytes &file, size_t rows, size_t index) {
    // The start table lies at 512 and the length table follows it, 4 bytes per row. With 4 rows,
    // row 3 has its start at 524 and its length at 540. Starts are used as file positions, so the
    // image must begin at byte 0.
    uint32_t start = get32(file, 512 + 4 * index), length = get32(file, 512 + 4 * (rows + index));
    return Bytes(file.begin() + start, file.begin() + start + length);
}

// Turns units into file bytes. A wide unit gives its high byte first, so a count of 0x83 becomes
// 00 83; a narrow one keeps the low byte.
Bytes units(const std::vector<unsigned> &u, bool wide) {
    Bytes b;
    for (unsigned v : u) {
        if (wide) b.push_back(static_cast<unsigned char>(v >> 8));
        b.push_back(static_cast<unsigned char>(v));
    }
    return b;
}

TEST(PixWrite, RunLengthEncoderOutput) {
    std::vector<unsigned> distinct300, want300;
    // Neighbours differ by 211, also in their low bytes, so no run appears at either sample size.
    // The largest value, 299 * 211 = 63089, fits 16 bits.
    for (unsigned i = 0; i < 300; i++) distinct300.push_back(i * 211);
    auto lit = [&](unsigned from, unsigned count) {
        want300.push_back(0x80 + count);
        for (unsigned i = from; i < from + count; i++) want300.push_back(distinct300[i]);
    };
    // The literals cover 298 values in packets of at most 126. The encoder sends the last two
    // values of a row without a run as repeats of one, which gives the two pairs that follow.
    lit(0, 126), lit(126, 126), lit(252, 46);
    want300.insert(want300.end(), {1, distinct300[298], 1, distinct300[299], 0});

    // In the second case the first three equal values start at index 3, so 1, 2, 3 go out as a
    // literal, 4 as a repeat of three, and the 5 left over as a repeat of one. A run of 130 splits
    // into 126 and 4.
    struct Case { const char *what; std::vector<unsigned> values, want; } cases[] = {
        {"four equal", {7, 7, 7, 7}, {4, 7, 0}},
        {"literal, run, single", {1, 2, 3, 4, 4, 4, 5}, {0x83, 1, 2, 3, 3, 4, 1, 5, 0}},
        {"two different", {5, 6}, {1, 5, 1, 6, 0}},
        {"three different", {1, 2, 3}, {0x81, 1, 1, 2, 1, 3, 0}},
        {"one value", {9}, {1, 9, 0}},
        {"run longer than a packet", std::vector<unsigned>(130, 3), {126, 3, 4, 3, 0}},
        {"run at the start", {8, 8, 8, 1, 2}, {3, 8, 1, 1, 1, 2, 0}},
        {"300 distinct", distinct300, want300},
    };
    for (const auto &c : cases) {
        for (unsigned bpc : {1u, 2u}) {
            for (bool bytesCall : {false, true}) {
                // The byte call accepts one-byte images only, so this pairing has no output to
                // compare.
                if (bpc == 2 && bytesCall) continue;
                SCOPED_TRACE(testing::Message() << c.what << " bpc " << bpc << " bytes " << bytesCall);
                std::vector<uint16_t> row(c.values.begin(), c.values.end());
                // One-byte images keep the low byte of every value.
                if (bpc == 1)
                    for (auto &v : row) v &= 0xff;
                std::vector<unsigned char> bytes(row.begin(), row.end());
                std::string path = tempPath();
                _pixImage *img = pixOpen(path.c_str(), "w", 0x0100 | bpc, 1, unsigned(row.size()), 1, 1, 0, "enc");
                ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
                ASSERT_EQ(bytesCall ? pixWriteRowB(img, bytes.data(), 0, 0) : pixWriteRow(img, row.data(), 0, 0),
                          int(row.size()));
                ASSERT_EQ(pixClose(img), 0);
                Bytes file = readFile(path);
                // Narrow the values of the expectation, not its count units.
                std::vector<unsigned> want = c.want;
                if (bpc == 1) {
                    size_t i = 0;
                    // Steps from packet to packet: a literal takes its count unit plus cnt values,
                    // a repeat takes two units, and the zero unit ends the walk.
                    while (i < want.size()) {
                        unsigned cnt = want[i] & 0x7f;
                        if (!cnt) break;
                        if (want[i] & 0x80) {
                            for (unsigned k = 1; k <= cnt; k++) want[i + k] &= 0xff;
                            i += cnt + 1;
                        } else {
                            want[i + 1] &= 0xff;
                            i += 2;
                        }
                    }
                }
                EXPECT_EQ(encodedRow(file, 1, 0), units(want, bpc == 2));
                unlink(path.c_str());
            }
        }
    }
}

// Values with runs and literals, all within the channel size.
unsigned sample(unsigned x, unsigned y, unsigned z, unsigned bpc) {
    // Every second group of four is flat: in row 0 of channel 0, x = 4 to 7 all give 40. For
    // two-byte images, 262 * 257 % 65536 = 1798, or 0x0706, whose unequal bytes would reveal a
    // swapped order.
    unsigned v = (x / 4) % 2 ? 40 + y + z : x * 31 + y * 7 + z * 3;
    return bpc == 1 ? v % 256 : v * 257 % 65536;
}

TEST(PixWrite, RoundTripsUnderEveryAccessMethod) {
    struct Case { unsigned type, dim, x, y, z; } cases[] = {
        {0x0001, 3, 13, 5, 3}, {0x0101, 3, 13, 5, 4}, {0x0002, 3, 9, 4, 3},
        {0x0102, 3, 9, 4, 2},  {0x0101, 2, 70, 3, 1}, {0x0102, 1, 2, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "type " << c.type << std::dec << " dim " << c.dim);
        unsigned bpc = c.type & 0xff;
        std::string path = tempPath();
        _pixImage *img = pixOpen(path.c_str(), "w", c.type, c.dim, c.x, c.y, c.z, 2, "round trip");
        ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
        Planes want(c.z, std::vector<std::vector<unsigned>>(c.y, std::vector<unsigned>(c.x)));
        // The bounds start at the opposite ends, so the first value replaces both unless it
        // already equals one of them.
        unsigned lo = 65535, hi = 0;
        // Written in reverse order.
        for (unsigned z = c.z; z-- > 0;)
            for (unsigned y = c.y; y-- > 0;) {
                // With rows appended from last to first, the run-length start offsets fall as the
                // row index rises, so reading back works only through the tables.
                std::vector<uint16_t> row(c.x);
                for (unsigned x = 0; x < c.x; x++) {
                    row[x] = uint16_t(sample(x, y, z, bpc));
                    want[z][y][x] = row[x];
                    lo = std::min(lo, want[z][y][x]);
                    hi = std::max(hi, want[z][y][x]);
                }
                ASSERT_EQ(pixWriteRow(img, row.data(), y, z), int(c.x));
            }
        ASSERT_EQ(pixClose(img), 0);
        Bytes file = readFile(path);
        unlink(path.c_str());
        ASSERT_GE(file.size(), 512u);
        // The magic number is checked as raw bytes, which pins the big-endian order whatever the
        // host uses.
        EXPECT_EQ(file[0], 0x01);
        EXPECT_EQ(file[1], 0xDA);

        for (const Via &via : kVias) {
            SCOPED_TRACE(via.name);
            Source src(via, file);
            _pixImage *r = src.open();
            ASSERT_NE(r, nullptr) << pixErrorString(PIXerrno);
            EXPECT_EQ(r->type, c.type);
            EXPECT_EQ(r->pixmin, int(lo));
            EXPECT_EQ(r->pixmax, int(hi));
            EXPECT_EQ(r->colormap, 2);
            // Each row was written once, so nothing in the file is dead.
            EXPECT_EQ(r->deadspace, 0);
            EXPECT_STREQ(r->name, "round trip");
            std::vector<uint16_t> row(c.x);
            for (unsigned z = 0; z < c.z; z++)
                for (unsigned y = 0; y < c.y; y++) {
                    ASSERT_EQ(pixReadRow(r, row.data(), y, z), int(c.x));
                    EXPECT_EQ(std::vector<unsigned>(row.begin(), row.end()), want[z][y]) << y << " " << z;
                }
            src.close(r);
        }
    }
}

TEST(PixWrite, HeaderFields) {
    std::string longName(100, 'n');
    // The wanted dimension comes from the sizes left after ignoring those beyond dim, so asking
    // for 3 with a single row and channel yields 1.
    struct Case { const char *what; unsigned dim, x, y, z; const char *name; unsigned wantDim, wantY, wantZ; std::string wantName; } cases[] = {
        {"dim 3, zsize 1", 3, 4, 5, 1, "a", 2, 5, 1, "a"},
        {"dim 3, one row, one channel", 3, 4, 1, 1, "a", 1, 1, 1, "a"},
        {"dim 2 ignores zsize", 2, 4, 5, 9, "a", 2, 5, 1, "a"},
        {"dim 1 ignores ysize", 1, 4, 5, 9, "a", 1, 1, 1, "a"},
        {"no name", 3, 2, 2, 3, nullptr, 3, 2, 3, "no name"},
        {"long name", 3, 2, 2, 3, longName.c_str(), 3, 2, 3, std::string(79, 'n')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = tempPath();
        _pixImage *img = pixOpen(path.c_str(), "w", 0x0001, c.dim, c.x, c.y, c.z, 3, c.name);
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(pixClose(img), 0);
        Bytes file = readFile(path);
        EXPECT_EQ(file.size(), 512u) << "header, 68 zero bytes, tags offset";
        EXPECT_EQ(file[4] << 8 | file[5], int(c.wantDim));
        img = pixOpen(path.c_str(), "r");
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->dim, c.wantDim);
        EXPECT_EQ(img->xsize, c.x);
        EXPECT_EQ(img->ysize, c.wantY);
        EXPECT_EQ(img->zsize, c.wantZ);
        EXPECT_EQ(std::string(img->name), c.wantName);
        // No row was written, so the range still has the starting values from the open, with the
        // minimum above the maximum.
        EXPECT_EQ(img->pixmin, 32767);
        EXPECT_EQ(img->pixmax, -32768);
        EXPECT_EQ(img->colormap, 3);
        EXPECT_EQ(pixClose(img), 0);
        unlink(path.c_str());
    }
}

TEST(PixWrite, RewritingARunLengthRowLeavesDeadSpace) {
    std::string path = tempPath();
    _pixImage *img = pixOpen(path.c_str(), "w", 0x0101, 2, 5, 4, 1, 0, nullptr);
    ASSERT_NE(img, nullptr);
    // The encoded rows take 3, 9, 9 and 9 bytes. They start at 544, behind the header and two
    // tables of 16 bytes, so row 3 first lands at 565 and its second copy at 574.
    unsigned char rows[4][5] = {{1, 1, 1, 1, 1}, {2, 3, 4, 5, 6}, {7, 7, 8, 8, 9}, {10, 11, 12, 13, 14}};
    for (unsigned y = 0; y < 4; y++) ASSERT_EQ(pixWriteRowB(img, rows[y], y, 0), 5);
    unsigned char again[5] = {20, 20, 20, 20, 20};
    ASSERT_EQ(pixWriteRowB(img, again, 3, 0), 5);
    ASSERT_EQ(pixClose(img), 0);

    Bytes file = readFile(path);
    unlink(path.c_str());
    const Bytes firstCopy = {0x83, 10, 11, 12, 1, 13, 1, 14, 0};
    EXPECT_EQ(get32(file, 20), firstCopy.size()) << "dead-space count";
    // The replaced row is still in the file; just the table entry moved away from it.
    EXPECT_NE(std::search(file.begin(), file.end(), firstCopy.begin(), firstCopy.end()), file.end());
    EXPECT_EQ(encodedRow(file, 4, 3), (Bytes{5, 20, 0}));
    // The second copy takes 3 bytes and is the last thing in the file: 577 - 3 = 574.
    EXPECT_EQ(get32(file, 512 + 12), file.size() - 3) << "the table points at the second copy";
    for (const Via &via : kVias) {
        Source src(via, file);
        _pixImage *r = src.open();
        ASSERT_NE(r, nullptr) << via.name;
        unsigned char got[5];
        ASSERT_EQ(pixReadRowB(r, got, 3, 0), 5) << via.name;
        EXPECT_EQ(Bytes(got, got + 5), Bytes(again, again + 5)) << via.name;
        src.close(r);
    }
}

TEST(PixWrite, Errors) {
    std::string path = tempPath();
    Header h;
    Bytes readable = verbatim(h, {{{1}}}, false);
    std::string rpath = writeTemp(readable);

    // Each call gets a path to write to and the path of a readable image, and returns the result
    // of the failing step. Most of them close the image before PIXerrno is compared, so a close
    // that changed the code would fail the test too.
    struct Case { const char *what; int code; int (*call)(const std::string &, const std::string &); } cases[] = {
        {"bytes into a 16-bit image", 508, [](const std::string &p, const std::string &) {
             _pixImage *i = pixOpen(p.c_str(), "w", 0x0002, 1, 3, 1, 1, 0, nullptr);
             unsigned char b[3] = {};
             int rc = pixWriteRowB(i, b, 0, 0);
             pixClose(i);
             return rc;
         }},
        {"4 bytes per channel", 508, [](const std::string &p, const std::string &) {
             _pixImage *i = pixOpen(p.c_str(), "w", 0x0004, 1, 3, 1, 1, 0, nullptr);
             uint16_t b[3] = {};
             int rc = pixWriteRow(i, b, 0, 0);
             pixClose(i);
             return rc;
         }},
        {"storage 2", 504, [](const std::string &p, const std::string &) {
             _pixImage *i = pixOpen(p.c_str(), "w", 0x0201, 1, 3, 1, 1, 0, nullptr);
             uint16_t b[3] = {};
             int rc = pixWriteRow(i, b, 0, 0);
             pixClose(i);
             return rc;
         }},
        {"row out of range", 505, [](const std::string &p, const std::string &) {
             // The image has rows 0 and 1, so row 2 is the first one outside it.
             _pixImage *i = pixOpen(p.c_str(), "w", 0x0101, 2, 3, 2, 1, 0, nullptr);
             uint16_t b[3] = {};
             int rc = pixWriteRow(i, b, 2, 0);
             pixClose(i);
             return rc;
         }},
        {"rows into an image opened for reading", 509, [](const std::string &, const std::string &r) {
             _pixImage *i = pixOpen(r.c_str(), "r");
             uint16_t b[1] = {};
             int rc = pixWriteRow(i, b, 0, 0);
             pixClose(i);
             return rc;
         }},
        {"bytes into an image opened for reading", 509, [](const std::string &, const std::string &r) {
             _pixImage *i = pixOpen(r.c_str(), "r");
             unsigned char b[1] = {};
             int rc = pixWriteRowB(i, b, 0, 0);
             pixClose(i);
             return rc;
         }},
        {"reading an image opened for writing", 507, [](const std::string &p, const std::string &) {
             _pixImage *i = pixOpen(p.c_str(), "w", 0x0001, 1, 3, 1, 1, 0, nullptr);
             uint16_t b[3];
             int rc = pixReadRow(i, b, 0, 0);
             pixClose(i);
             return rc;
         }},
        {"full device", ENOSPC, [](const std::string &, const std::string &) {
             // Every write to this device fails for lack of space. The header is written during
             // the open, so no row is needed to see the error.
             return pixOpen("/dev/full", "w", 0x0001, 1, 3, 1, 1, 0, nullptr) ? 0 : -1;
         }},
        {"descriptor opened read-only", EBADF, [](const std::string &, const std::string &r) {
             // The descriptor itself is valid, so the open fails only once the header is written
             // through it.
             int fd = open(r.c_str(), O_RDONLY);
             _pixImage *i = pixOpenFd(fd, "w", 0x0001, 1, 3, 1, 1, 0, nullptr);
             close(fd);
             return i ? 0 : -1;
         }},
    };
    for (const auto &c : cases) {
        // Cleared so that a code left by the previous case can't satisfy the comparison.
        PIXerrno = 0;
        EXPECT_EQ(c.call(path, rpath), -1) << c.what;
        EXPECT_EQ(PIXerrno, c.code) << c.what;
    }
    unlink(path.c_str());
    unlink(rpath.c_str());
}

TEST(PixWrite, WritesAtABaseOffsetBehindOtherData) {
    Bytes junk(3000, 0x5A);
    std::string path = writeTemp(junk);
    // The descriptor can be read as well, so the open also looks for old tags, but the file ends
    // before the place of their offset and none are taken over.
    int fd = open(path.c_str(), O_RDWR);
    _pixImage *img = pixOpenFdExt(fd, "w", 3000, PIX_ACCESS_MAP, 0x0102, 2, 4, 3, 1, 0, "based");
    ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
    for (unsigned y = 0; y < 3; y++) {
        uint16_t row[4] = {uint16_t(1000 * y), 2, 2, 2};
        ASSERT_EQ(pixWriteRow(img, row, y, 0), 4);
    }
    int back;
    // The descriptor is handed back open, and the test closes it itself.
    ASSERT_EQ(pixCloseFd(img, &back), 0);
    EXPECT_EQ(back, fd);
    close(fd);
    Bytes file = readFile(path);
    // The header and tables are rewritten at the close, so an offset that left out the base would
    // damage these bytes.
    EXPECT_TRUE(std::all_of(file.begin(), file.begin() + 3000, [](unsigned char b) { return b == 0x5A; }));
    for (int access : {PIX_ACCESS_READ, PIX_ACCESS_MEMORY, PIX_ACCESS_MAP}) {
        img = pixOpenExt(path.c_str(), "r", 3000, access);
        ASSERT_NE(img, nullptr) << access;
        for (unsigned y = 0; y < 3; y++) {
            uint16_t row[4];
            ASSERT_EQ(pixReadRow(img, row, y, 0), 4);
            EXPECT_EQ(row[0], 1000 * y);
            EXPECT_EQ(row[3], 2);
        }
        EXPECT_EQ(pixClose(img), 0);
    }
    unlink(path.c_str());
}

// An image rewritten in place through a read-write descriptor keeps the tags
// of the image that was there, and places them behind everything it owns even
// when not every row was written.
TEST(PixWrite, TagsOfAnOverwrittenImageAreKept) {
    struct Case { const char *what; unsigned type; unsigned rowsWritten; } cases[] = {
        {"run-length, all rows", 0x0101, 150},
        {"run-length, no rows (tables end past the old file)", 0x0101, 0},
        {"run-length, some rows", 0x0102, 7},
        {"verbatim, some rows", 0x0001, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Header h;
        h.xsize = 2;
        Bytes old = verbatim(h, {{{1, 2}}}, false);
        appendTags(old, {{5, "kept"}, {6, "also kept"}}, false);
        std::string path = writeTemp(old);
        int fd = open(path.c_str(), O_RDWR);
        // The new image has 50 * 3 = 150 rows of 8 values, far more than the old one, so its
        // tables or rows extend past the old tags.
        _pixImage *img = pixOpenFd(fd, "w", c.type, 3, 8, 50, 3, 0, nullptr);
        ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
        // The old tags are loaded during the open, before any row can overwrite them in the file.
        ASSERT_NE(img->tags, nullptr);
        for (unsigned i = 0; i < c.rowsWritten; i++) {
            // The first value identifies the row: i = 149 is written at y = 49, z = 2.
            uint16_t row[8] = {uint16_t(i), 1, 2, 3, 4, 5, 6, 7};
            ASSERT_EQ(pixWriteRow(img, row, i % 50, i / 50), 8);
        }
        PIXerrno = 0;
        EXPECT_EQ(pixClose(img), 0) << pixErrorString(PIXerrno);

        Bytes file = readFile(path);
        uint32_t tags = get32(file, 508);
        EXPECT_EQ(tags % 4, 0u);
        // Both layouts of one-byte images come to 1712 here: 8 table bytes per row for run-length,
        // or 8 values per row for verbatim.
        size_t owned = (c.type >> 8) ? 512 + 8 * 150 : 512 + 8 * 50 * 3 * (c.type & 0xff);
        EXPECT_GE(tags, owned);
        img = pixOpen(path.c_str(), "r");
        ASSERT_NE(img, nullptr) << pixErrorString(PIXerrno);
        std::vector<std::string> got;
        for (const _pixTag *t = img->tags; t; t = t->next)
            got.emplace_back(reinterpret_cast<const char *>(t->data), t->length);
        EXPECT_EQ(got, (std::vector<std::string>{"kept", "also kept"}));
        uint16_t row[8];
        for (unsigned i = 0; i < c.rowsWritten; i++) {
            ASSERT_EQ(pixReadRow(img, row, i % 50, i / 50), 8);
            EXPECT_EQ(row[0], i);
            EXPECT_EQ(row[7], 7);
        }
        // Row 149 is the last to be written, so it is missing whenever fewer than 150 were. Its
        // length entry still holds the unwritten mark, and reading it has to fail.
        if (c.type >> 8 && c.rowsWritten < 150) {
            EXPECT_EQ(pixReadRow(img, row, 49, 2), -1) << "a row never written";
            EXPECT_EQ(PIXerrno, 511);
        }
        EXPECT_EQ(pixClose(img), 0);
        unlink(path.c_str());
    }
}

TEST(PixWriteDeathTest, NullArgumentsAreFatal) {
    std::string path = tempPath();
    _pixImage *img = pixOpen(path.c_str(), "w", 0x0001, 1, 3, 1, 1, 0, nullptr);
    ASSERT_NE(img, nullptr);
    uint16_t row[3] = {};
    // The statement runs in a child process that is expected to die with the assertion text, so
    // the image here stays usable for the next checks and the final close.
    EXPECT_DEATH(pixWriteRow(nullptr, row, 0, 0), "image != NULL");
    EXPECT_DEATH(pixWriteRow(img, nullptr, 0, 0), "buffer != NULL");
    EXPECT_DEATH(pixWriteRowB(img, nullptr, 0, 0), "buffer != NULL");
    EXPECT_DEATH(pixClose(nullptr), "image != NULL");
    pixClose(img);
    unlink(path.c_str());
}

}  // namespace

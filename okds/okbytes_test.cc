/*
 * Checks the byte-order getters and putters against byte arrays written out by hand, then walks
 * cursors over seven bytes to see when they refuse. The cursor steps depend on each other, since
 * every successful read moves the position for the next.
 */
#include "okds/okbytes.h"

#include <gtest/gtest.h>

namespace {

TEST(OkBytes, GettersAndPuttersAgreeInBothOrders)
{
    // The last byte has its top bit set, so widening it as a signed value would spoil the 64-bit
    // results.
    const unsigned char be[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(okGetBE16(be), 0x0102u);
    EXPECT_EQ(okGetBE32(be), 0x01020304u);
    EXPECT_EQ(okGetBE64(be), 0x0102030405060788ull);
    EXPECT_EQ(okGetLE16(be), 0x0201u);
    EXPECT_EQ(okGetLE32(be), 0x04030201u);
    EXPECT_EQ(okGetLE64(be), 0x8807060504030201ull);
    EXPECT_EQ(okGet32(be, 1), okGetLE32(be));
    EXPECT_EQ(okGet32(be, 0), okGetBE32(be));

    unsigned char out[8];
    okPutBE64(out, 0x0102030405060788ull);
    EXPECT_EQ(0, memcmp(out, be, 8));
    okPutLE64(out, 0x8807060504030201ull);
    EXPECT_EQ(0, memcmp(out, be, 8));
    okPutBE16(out, 0xA1B2);
    okPutLE16(out + 2, 0xA1B2);
    okPutLE32(out + 4, 0xDEADBEEF);
    const unsigned char want[8] = {0xA1, 0xB2, 0xB2, 0xA1, 0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(0, memcmp(out, want, 8));
}

TEST(OkBytes, CursorRefusesToReadPastTheEndAndLeavesEverythingAsItWas)
{
    const unsigned char data[7] = {0, 0, 0, 9, 0xFF, 0x01, 0x02};
    OkByteCursor c = okCursor(data, sizeof data);
    uint32_t v32 = 0;
    uint16_t v16 = 0;
    uint64_t v64 = 77;
    uint8_t v8 = 0;
    ASSERT_TRUE(okCursorBE32(&c, &v32));
    EXPECT_EQ(v32, 9u);
    EXPECT_FALSE(okCursorBE64(&c, &v64));
    EXPECT_EQ(v64, 77u);
    // The 4-byte read left 3 of 7 bytes, and the refused 8-byte read took none.
    EXPECT_EQ(okCursorLeft(&c), 3u);
    ASSERT_TRUE(okCursorU8(&c, &v8));
    EXPECT_EQ(v8, 0xFF);
    ASSERT_TRUE(okCursorLE16(&c, &v16));
    EXPECT_EQ(v16, 0x0201);
    EXPECT_FALSE(okCursorU8(&c, &v8));
    EXPECT_FALSE(okCursorSkip(&c, 1));
    EXPECT_TRUE(okCursorSkip(&c, 0));

    OkByteCursor d = okCursor(data, sizeof data);
    unsigned char buf[8] = {};
    EXPECT_FALSE(okCursorBytes(&d, buf, 8));
    // Without a target the cursor still advances by 4, so buf receives 0xFF, 0x01 and 0x02.
    EXPECT_TRUE(okCursorBytes(&d, nullptr, 4));
    EXPECT_TRUE(okCursorBytes(&d, buf, 3));
    EXPECT_EQ(buf[2], 0x02);
}

}  // namespace

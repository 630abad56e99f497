/*
 * Checks the translation between callers' parameter values and device words by setting values
 * through the library, looking at the word the simulated device then holds, and reading the value
 * back. Tokens appear as plain numbers: 3 and 4 are the input and output rates, 10 and 11 their
 * flags, 13 and 14 the gains. Other tests cover the limit of 31 pairs, the order of the argument
 * checks and the errors from failing device calls. Failures are armed in the device beforehand,
 * and the descriptor count shows whether every path closed what it opened.
 */
#include "audio/altest_util.h"

namespace {

using ALParams = ALTest;

TEST_F(ALParams, NearestRateCode)
{
    // The values around 46050 pin down the midpoint between 44100 and 48000: 46049 goes down,
    // 46051 goes up. 15500 gives 18 because the row just above it is the second of the two
    // 16000-Hz rows.
    struct Case {
        long hz;
        int32_t code;
    } cases[] = {
        {44100, 4}, {22000, 20}, {46050, 4} /* tie: the lower rate */, {100000, 0}, {1, 118},
        {48000, 0}, {16000, 32} /* first of equal rates */, {15500, 18}, {8000, 80}, {11025, 52},
        {3675, 118}, {3000, 118}, {47000, 0}, {46051, 0}, {46049, 4},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.code, _ALnearest_rate_code(k.hz)) << k.hz << " Hz";
}

TEST_F(ALParams, RatesAreSentAsCodesAndReadBack)
{
    // sent and read_back differ from value where the rate is rounded: 22000 is sent as 20 and
    // returns as 22050. The value -1 is tried on token 4 only, as token 3 drops it.
    struct Case {
        long token, value;
        int32_t sent;     // device word of the token afterwards
        long read_back;
    } cases[] = {
        {4, 44100, 4, 44100},  {4, 22000, 20, 22050}, {4, 46050, 4, 44100}, {4, 100000, 0, 48000},
        {4, 1, 118, 3675},     {4, -1, 1, -1},        {4, -2, 12, -2},      {4, -7, 14, -7},
        {3, -5, 60, -5},       {3, 32000, 2, 32000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.token) + " = " + std::to_string(k.value));
        long set[2] = {k.token, k.value};
        EXPECT_EQ(0, ALsetparams(1, set, 2));
        EXPECT_EQ(k.sent, audiodev_test_param((int)k.token));
        // Starts from 0, which no case expects, so the value must come from the device.
        long get[2] = {k.token, 0};
        EXPECT_EQ(0, ALgetparams(1, get, 2));
        EXPECT_EQ(k.token, get[0]);
        EXPECT_EQ(k.read_back, get[1]);
    }
    EXPECT_TRUE(noError());
}

TEST_F(ALParams, ValuesThatSendNothing)
{
    // Gives both rates known words, 4 and 2, so that an unwanted write would show.
    long start[4] = {3, 44100, 4, 32000};
    ASSERT_EQ(0, ALsetparams(1, start, 4));
    // Each pair is dropped for its own reason: -1 is refused for the input rate, 0 is no rate, -8
    // is only ever read, and a zero flag does nothing. The call still succeeds.
    long none[] = {3, -1, 3, 0, 4, 0, 4, -8, 10, 0, 11, 0};
    EXPECT_EQ(0, ALsetparams(1, none, 12));
    EXPECT_EQ(4, audiodev_test_param(3));
    EXPECT_EQ(2, audiodev_test_param(4));
}

TEST_F(ALParams, FlagTokens)
{
    long set[2] = {10, 1};
    EXPECT_EQ(0, ALsetparams(1, set, 2));
    EXPECT_EQ(12, audiodev_test_param(3));
    // Reads one device word in two ways: code 12 gives flag 1 under token 10 and rate -2 under
    // token 3.
    long get[4] = {10, 0, 3, 0};
    EXPECT_EQ(0, ALgetparams(1, get, 4));
    EXPECT_EQ(10, get[0]);
    EXPECT_EQ(1, get[1]);
    EXPECT_EQ(-2, get[3]);
    // 7 stands for any nonzero flag value; the word sent is 12 again.
    long set11[2] = {11, 7};
    EXPECT_EQ(0, ALsetparams(1, set11, 2));
    EXPECT_EQ(12, audiodev_test_param(4));
    long plain[4] = {4, 48000, 11, 0};
    // A length of 2 sends only the rate. Code 0 replaces 12, which is what clears the flag read
    // below.
    ALsetparams(1, plain, 2);
    EXPECT_EQ(0, ALgetparams(1, plain, 4));
    // The request asked for token 4, yet the caller must find its own token 11 in the buffer.
    EXPECT_EQ(11, plain[2]);
    EXPECT_EQ(0, plain[3]);
}

TEST_F(ALParams, GainsAreAttenuations)
{
    EXPECT_EQ(8388607, _AL_atten_table[0]);
    EXPECT_EQ(254 * 32767, _AL_atten_table[1]);
    EXPECT_EQ(0, _AL_atten_table[255]);
    struct Case {
        long gain;
        int32_t word;
        long read_back;
    } cases[] = {{255, 0, 255}, {0, 8388607, 0}, {-5, 8388607, 0}, {300, 0, 255}, {128, 127 * 32767, 128}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.gain);
        long set[4] = {13, k.gain, 14, k.gain};
        EXPECT_EQ(0, ALsetparams(1, set, 4));
        EXPECT_EQ(k.word, audiodev_test_param(13));
        EXPECT_EQ(k.word, audiodev_test_param(14));
        // The tokens are asked for in the opposite order to the set, and -1 is no gain, so each
        // value must land beside its own token.
        long get[4] = {14, -1, 13, -1};
        EXPECT_EQ(0, ALgetparams(1, get, 4));
        EXPECT_EQ(k.read_back, get[1]);
        EXPECT_EQ(k.read_back, get[3]);
    }
    // A word no gain gives (set by other means) reads back as the nearest.
    int m = audiodev_open(AUDIODEV_MASTER_PATH, 2);
    // Goes around the library: 3 words in all, token 13, word 100. Gain 255 has word 0, 100 away,
    // while gain 254 has 32767, so 255 is read.
    int32_t raw[3] = {3, 13, 100};
    ASSERT_EQ(0, audiodev_ioctl(m, AUDIODEV_SET_PARAMS, raw));
    audiodev_close(m);
    long get[2] = {13, 0};
    EXPECT_EQ(0, ALgetparams(1, get, 2));
    EXPECT_EQ(255, get[1]);
}

TEST_F(ALParams, AtMost31PairsGoIntoARequest)
{
    // 32 pairs of a pass-through token: the 32nd is not sent.
    std::vector<long> buf;
    // All pairs write the same token and the last one sent wins, so the word left behind tells
    // where the request ended: 31, not 99.
    for (long i = 1; i <= 32; i++) {
        buf.push_back(0);
        buf.push_back(i == 32 ? 99 : i);
    }
    EXPECT_EQ(0, ALsetparams(1, buf.data(), 64));
    EXPECT_EQ(31, audiodev_test_param(0));

    // A dropped pair does not count toward the 31.
    buf.assign({3, 0});
    for (long i = 1; i <= 31; i++) {
        buf.push_back(0);
        buf.push_back(100 + i);
    }
    EXPECT_EQ(0, ALsetparams(1, buf.data(), 64));
    EXPECT_EQ(131, audiodev_test_param(0));

    // Getting: the 32nd pair is left as it was.
    std::vector<long> get;
    for (int i = 0; i < 32; i++) {
        get.push_back(0);
        get.push_back(-5);
    }
    EXPECT_EQ(0, ALgetparams(1, get.data(), 64));
    // Index 61 is the value of the 31st pair; 62 and 63 are the 32nd, beyond the request.
    EXPECT_EQ(131, get[61]);
    EXPECT_EQ(0, get[62]);
    EXPECT_EQ(-5, get[63]);

    // The buffer must exist even for length 0, because a null one is refused before the length is
    // looked at.
    long empty[1] = {0};
    EXPECT_EQ(0, ALsetparams(1, empty, 0));
    EXPECT_EQ(0, ALgetparams(1, empty, 0));
}

TEST_F(ALParams, ChecksInOrderBeforeTheDeviceIsOpened)
{
    // With the open set to fail, any case that got past its own check would report the access
    // error instead.
    audiodev_test_fail(AUDIODEV_OP_OPEN_MASTER, EIO, -1);
    long buf[4] = {4, 44100, 0, 0};
    // Rows also break later rules: the first has a bad device, a null buffer and a negative
    // length, and only the device may be reported.
    struct Case {
        long device;
        long *buffer;
        long length;
        const char *text;
    } cases[] = {
        {2, nullptr, -1, "invalid device parameter: 2\n"},
        {1, nullptr, -1, "invalid param/value buffer address: 0\n"},
        {1, buf, -2, "cannot have negative bufferlength -2\n"},
        {1, buf, 3, "cannot have odd bufferlength 3\n"},
        {1, buf, 2, "unable to access audio device /dev/hdsp/hdsp0master\n"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(-1, ALsetparams(k.device, k.buffer, k.length));
        EXPECT_EQ(std::string("ALsetparams: ") + k.text, lastError().text);
        EXPECT_EQ(-1, ALgetparams(k.device, k.buffer, k.length));
        EXPECT_EQ(std::string("ALgetparams: ") + k.text, lastError().text);
    }
}

TEST_F(ALParams, DeviceFailures)
{
    long set[2] = {4, 44100};
    audiodev_test_fail(AUDIODEV_OP_SET_PARAMS, EIO, 1);
    EXPECT_EQ(-1, ALsetparams(1, set, 2));
    EXPECT_EQ("ALsetparams: audio system is in an illegal state\n", lastError().text);
    long unknown[2] = {25, 1}; // a token the device refuses
    EXPECT_EQ(-1, ALsetparams(1, unknown, 2));
    EXPECT_EQ(9, lastError().code);

    long get[4] = {4, 11, 13, 12};
    audiodev_test_fail(AUDIODEV_OP_GET_PARAMS, EIO, 1);
    // Cleared so that the 9 below can only come from this call, and has survived the closing of
    // the device.
    errno = 0;
    EXPECT_EQ(-1, ALgetparams(1, get, 4));
    EXPECT_EQ(9, errno);
    EXPECT_EQ("ALgetparams: audio system is in an illegal state\n", lastError().text);
    // A failed get leaves the caller's pairs as they were.
    EXPECT_EQ(4, get[0]);
    EXPECT_EQ(11, get[1]);
    EXPECT_EQ(12, get[3]);
    EXPECT_EQ(0, audiodev_test_open_descriptors());
}

TEST_F(ALParams, Defaults)
{
    EXPECT_EQ(0, ALgetdefault(1, 4)); // a device code, 48000 Hz
    EXPECT_TRUE(noError());
    EXPECT_EQ(-1, ALgetdefault(3, 4));
    EXPECT_EQ("ALgetdefault: invalid device parameter: 3\n", lastError().text);
    EXPECT_EQ(-1, ALgetdefault(1, 99));
    EXPECT_EQ("ALgetdefault: invalid audio device parameter: 99\n", lastError().text);
    audiodev_test_fail(AUDIODEV_OP_GET_DEFAULT, EIO, 1);
    EXPECT_EQ(-1, ALgetdefault(1, 4));
    EXPECT_EQ(9, lastError().code);
    // ENOENT from the open must be reported as an access error; only from the query itself does it
    // mean an unknown token.
    audiodev_test_fail(AUDIODEV_OP_OPEN_MASTER, ENOENT, 1);
    EXPECT_EQ(-1, ALgetdefault(1, 4));
    EXPECT_EQ("ALgetdefault: unable to access audio device /dev/hdsp/hdsp0master\n", lastError().text);
    EXPECT_EQ(0, audiodev_test_open_descriptors());
}

} // namespace

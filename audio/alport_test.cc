/*
 * Opens, reconfigures and closes ports on a simulated device and compares the port record with
 * what the device saw. The ring length is followed through channel counts, queue sizes and the
 * style setting. Failures are armed at the individual device calls, after which the error code,
 * the message and the number of open descriptors are checked, so a refused open has to undo
 * everything it had done. Tests that open a port close it again, because the descriptor counts
 * depend on it.
 */
#include "audio/altest_util.h"

#include <cstring>

namespace {

using ALPorts = ALTest;

// Both nulls are refused before the device is touched, which is why port 0 must still be closed.
TEST_F(ALPorts, NullNameOrDirectionIsRefused)
{
    EXPECT_EQ(nullptr, ALopenport(nullptr, "w", nullptr));
    EXPECT_EQ(AL_ERR_PORT, lastError().code);
    EXPECT_EQ(nullptr, ALopenport("default", nullptr, nullptr));
    EXPECT_EQ(AL_ERR_PORT, lastError().code);
    struct audiodev_port_state st;
    ASSERT_EQ(0, audiodev_test_port(0, &st));
    EXPECT_FALSE(st.open);
}

TEST_F(ALPorts, NullConfigOpensTheDefaultStereoPort)
{
    ALport p = ALopenport("default", "w", nullptr);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(noError());
    EXPECT_EQ(48001, p->check);
    EXPECT_EQ(2, p->config.channels);
    EXPECT_EQ(2, p->config.width);
    EXPECT_EQ(100000, p->config.queuesize);
    EXPECT_EQ(2, p->devchannels);
    // The queue of 100000 at equal channel counts gives 100000 words, plus one spare. The mapping
    // is 100001 * 4 bytes and 16 for the header, 400020.
    EXPECT_EQ(100001, p->ringlen);
    EXPECT_EQ(400020, p->maplen);
    EXPECT_EQ(1, p->direction);
    // The header and ring pointers cover the mapping.
    int32_t *base = static_cast<int32_t *>(p->base);
    // The header is four words ahead of the data. The read, write and fill positions are words 0,
    // 1 and 3.
    EXPECT_EQ(base, p->readp);
    EXPECT_EQ(base + 1, p->writep);
    EXPECT_EQ(base + 3, p->fillp);
    EXPECT_EQ(base + 4, p->data);
    EXPECT_EQ(p->data + 100001, p->dataend);
    EXPECT_EQ(_ALWriteStereoToStereo_16t, p->transfer);
    EXPECT_EQ(nullptr, p->wrap);
    struct audiodev_port_state st;
    ASSERT_EQ(0, audiodev_test_port(0, &st));
    EXPECT_TRUE(st.attached);
    // The attach request carries the ring length plus the 4 header words; the device reports the
    // ring alone.
    EXPECT_EQ(100001, st.ring);
    // The word that ALopenport packs behind the 20 bytes of the name.
    EXPECT_EQ(3, st.name_word);
    EXPECT_EQ(0, ALcloseport(p));
    ASSERT_EQ(0, audiodev_test_port(0, &st));
    EXPECT_FALSE(st.open);
    EXPECT_EQ(0, audiodev_test_open_descriptors());
}

TEST_F(ALPorts, NameIsCutTo19Characters)
{
    // Only the first letter of the direction counts, so "write" works like "w".
    ALport p = ALopenport("abcdefghijklmnopqrstuvwxyz", "write", nullptr);
    ASSERT_NE(nullptr, p);
    // The field holds 20 bytes and the last is kept for the terminator.
    EXPECT_STREQ("abcdefghijklmnopqrs", p->name);
    struct audiodev_port_state st;
    audiodev_test_port(0, &st);
    EXPECT_STREQ("abcdefghijklmnopqrs", st.name);
    EXPECT_EQ(1, st.direction);
    ALcloseport(p);

    ALport in = ALopenport("in", "read", nullptr);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(0, in->direction);
    EXPECT_EQ(_ALReadStereoFromStereo_16, in->transfer);
    ALcloseport(in);
}

// Ring geometry by channels, and what the device offers.
TEST_F(ALPorts, RingLengthFollowsTheDeviceChannels)
{
    // The ring is the queue times the device's channels, divided by the port's channels and
    // rounded up, plus one spare word. For 4 channels on a 2-channel device, queue 1001 gives
    // (2002 + 3) / 4 = 501, then 502.
    struct Case {
        long channels, queue;
        int four_offered;
        int32_t devchannels, ring;
    } cases[] = {
        {1, 1000, 1, 2, 2001},  // one channel is refused: 2 x queue + 1
        {2, 1000, 1, 2, 1001},
        {4, 1000, 1, 4, 1001},
        {4, 1001, 0, 2, 502},   // ceil(queue / 2) + 1
        {4, 1000, 0, 2, 501},
        {1, 262139, 1, 2, 524279},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.channels) + " channels, queue " + std::to_string(k.queue));
        // Decides whether the device accepts 4 channels. When it refuses a count, ALopenport falls
        // back to 2, which the device channels below confirm.
        audiodev_test_offer_four_channels(k.four_offered);
        ALport p = openPort(k.channels, 2, k.queue);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(k.devchannels, p->devchannels);
        EXPECT_EQ(k.ring, p->ringlen);
        EXPECT_EQ(k.ring * 4 + 16, p->maplen);
        struct audiodev_port_state st;
        audiodev_test_port(0, &st);
        EXPECT_EQ(k.devchannels, st.channels);
        EXPECT_EQ(k.ring, st.ring);
        ALcloseport(p);
    }
}

TEST_F(ALPorts, NegativeStyleAddsNoSpareWord)
{
    ALconfig c = config(2, 2, 1000);
    // Set directly in the config. Any negative style leaves out the spare word, so the ring is
    // exactly the 1000 of the queue.
    c->style = -1;
    ALport p = ALopenport("s", "w", c);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1000, p->ringlen);
    ALcloseport(p);
    ALfreeconfig(c);
}

// Every refusal returns null and leaves nothing open on the device.
TEST_F(ALPorts, FailuresReleaseEverything)
{
    // times is how often the call fails. One failure is enough for most calls, but opening a port
    // is tried 100 times, so that case needs 100 before the library gives up.
    struct Case {
        const char *what;
        int op, err, times;
        long code;
        const char *text;
    } cases[] = {
        {"master", AUDIODEV_OP_OPEN_MASTER, ENOENT, 1, 4,
         "ALopenport: unable to access audio device /dev/hdsp/hdsp0master\n"},
        {"port number", AUDIODEV_OP_GET_PORT, EIO, 1, 9,
         "ALopenport: audio system is in an illegal state\n"},
        {"no port opens", AUDIODEV_OP_OPEN_PORT, EBUSY, 100, 7,
         "ALopenport: all audio ports are in use\n"},
        {"map no memory", AUDIODEV_OP_MMAP, ENOMEM, 1, 6, "ALopenport: operation ran out of memory\n"},
        {"map busy", AUDIODEV_OP_MMAP, EBUSY, 1, 7, "ALopenport: all audio ports are in use\n"},
        {"map too large", AUDIODEV_OP_MMAP, EFBIG, 1, 10, "ALopenport: invalid queue size: 1000\n"},
        {"map other", AUDIODEV_OP_MMAP, EIO, 1, 9, "ALopenport: audio system is in an illegal state\n"},
        {"attach no memory", AUDIODEV_OP_ATTACH, ENOMEM, 1, 6,
         "ALopenport: operation ran out of memory\n"},
        {"attach busy", AUDIODEV_OP_ATTACH, EBUSY, 1, 7, "ALopenport: all audio ports are in use\n"},
        {"attach other", AUDIODEV_OP_ATTACH, EINVAL, 1, 9,
         "ALopenport: audio system is in an illegal state\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        audiodev_test_fail(k.op, k.err, k.times);
        ALconfig c = config(2, 2, 1000);
        // Cleared first, so that errno shows the library's own code from this call and not a
        // leftover.
        errno = 0;
        EXPECT_EQ(nullptr, ALopenport("f", "w", c));
        EXPECT_EQ(k.code, errno);
        ALreported e = lastError();
        EXPECT_EQ(k.code, e.code);
        EXPECT_EQ(k.text, e.text);
        // The later a step fails, the more there is to undo: a failed attach has a mapping, a port
        // descriptor and a record to release.
        EXPECT_EQ(0, audiodev_test_open_descriptors());
        struct audiodev_port_state st;
        audiodev_test_port(0, &st);
        EXPECT_FALSE(st.open);
        // Disarms the failure before the next case, so that a leftover count cannot disturb it.
        audiodev_test_fail(k.op, 0, 0);
        ALfreeconfig(c);
    }

    // A port that opens on the 100th try is fine.
    audiodev_test_fail(AUDIODEV_OP_OPEN_PORT, EBUSY, 99);
    ALport p = ALopenport("f", "w", nullptr);
    EXPECT_NE(nullptr, p);
    ALcloseport(p);
}

TEST_F(ALPorts, AllPortsInUse)
{
    // Takes every port the device has, so that the next open must fail for want of a port and not
    // for a bad argument.
    std::vector<ALport> ports;
    for (int i = 0; i < AUDIODEV_PORTS; i++)
        ports.push_back(openPort(2, 2, 100));
    EXPECT_TRUE(noError());
    EXPECT_EQ(nullptr, ALopenport("one too many", "w", nullptr));
    EXPECT_EQ("ALopenport: all audio ports are in use\n", lastError().text);
    for (ALport p : ports)
        EXPECT_EQ(0, ALcloseport(p));
    // Counts after all ports are closed, so a descriptor left by the refused open would show here.
    EXPECT_EQ(0, audiodev_test_open_descriptors());
}

TEST_F(ALPorts, RefusedBeforeAnythingIsOpened)
{
    ALconfig c = ALnewconfig();
    // Must be opened before the failure is armed below, as it needs a working device.
    ALport as_port = openPort(2);
    audiodev_test_fail(AUDIODEV_OP_OPEN_MASTER, EIO, -1); // would show as code 4
    EXPECT_EQ(nullptr, ALopenport("d", "x", nullptr));
    EXPECT_EQ("ALopenport: invalid direction string 'x'\n", lastError().text);
    // A port handle passed as a config must be told apart by its check word, 48001 where a config
    // has 48002.
    EXPECT_EQ(nullptr, ALopenport("d", "w", reinterpret_cast<ALconfig>(as_port)));
    EXPECT_EQ(2, lastError().code);
    // An integer config of width 32 or 64 has no conversion routine.
    for (long width : {32L, 64L}) {
        ALsetwidth(c, width);
        EXPECT_EQ(nullptr, ALopenport("d", "w", c));
        char want[64];
        snprintf(want, sizeof want, "ALopenport: invalid sample width: %ld\n", width);
        EXPECT_EQ(want, lastError().text);
    }
    ALfreeconfig(c);
    // The refused opens added nothing to the one descriptor held by as_port.
    EXPECT_EQ(1, audiodev_test_open_descriptors()); // the one port above
    ALcloseport(as_port);
}

// A ring that cannot hold one device frame would never be played.
TEST_F(ALPorts, QueueTooSmallForOneDeviceFrame)
{
    // Two channels with queue 1 give one usable word, less than a device frame of 2, so the open
    // is refused. One channel with queue 1 opens, because the device runs it with 2 channels and
    // the ring doubles to 2 usable words. Four channels need a queue of 4.
    struct Case {
        long channels, queue;
        bool opens;
    } cases[] = {{2, 1, false}, {2, 2, true}, {1, 1, true}, {4, 3, false}, {4, 4, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.channels) + "/" + std::to_string(k.queue));
        ALconfig c = config(k.channels, 2, k.queue);
        ALport p = ALopenport("q", "w", c);
        EXPECT_EQ(k.opens, p != nullptr);
        if (!k.opens) {
            EXPECT_EQ(10, lastError().code);
            // This check comes after the port device was opened, so the refusal has to close it
            // again.
            EXPECT_EQ(0, audiodev_test_open_descriptors());
        }
        if (p)
            ALcloseport(p);
        ALfreeconfig(c);
    }
}

TEST_F(ALPorts, CloseChecksThePort)
{
    EXPECT_EQ(-1, ALcloseport(nullptr));
    EXPECT_EQ("ALcloseport: invalid port handle: 0\n", lastError().text);
    ALconfig c = ALnewconfig();
    // The handle is looked up in the list of open ports before anything in it is read, so a
    // config's address is refused without being taken for a port record.
    EXPECT_EQ(-1, ALcloseport(reinterpret_cast<ALport>(c)));
    EXPECT_EQ(1, lastError().code);
    ALfreeconfig(c);
}

TEST_F(ALPorts, GetConfigCopiesThePortsConfig)
{
    ALport p = openPort(4, 1, 500);
    ALconfig c = ALgetconfig(p);
    ASSERT_NE(nullptr, c);
    // ALgetconfig stamps the copy with the config check word, so it can be passed to the config
    // calls.
    EXPECT_EQ(48002, c->check);
    EXPECT_EQ(4, c->channels);
    EXPECT_EQ(1, c->width);
    EXPECT_EQ(500, c->queuesize);
    // The caller gets a record of its own and must free it; changing it has no effect on the port
    // until ALsetconfig.
    EXPECT_NE(&p->config, c);
    ALfreeconfig(c);
    EXPECT_EQ(nullptr, ALgetconfig(nullptr));
    EXPECT_EQ(1, lastError().code);
    ALcloseport(p);
}

TEST_F(ALPorts, SetConfigChangesWidthFormatAndRange)
{
    ALport p = openPort(2, 2, 500);
    ALconfig c = ALgetconfig(p);
    ALsetsampfmt(c, 32);
    // A range of 2.0 halves the write scale: 8388608 / 2 = 4194304. The mono read scale divides by
    // 16777216, twice the divisor of the stereo one.
    c->floatmax = 2.0;
    EXPECT_EQ(0, ALsetconfig(p, c));
    // The transfer routine must follow the new format at once, or the next write would treat
    // floats as 16-bit samples.
    EXPECT_EQ(_ALWriteStereoToStereo_f, p->transfer);
    EXPECT_EQ(4, p->bytes);
    EXPECT_EQ(4194304.0, p->dwritescale);
    EXPECT_EQ(4194304.0f, p->writescale);
    EXPECT_EQ(2.0 / 8388608, p->dreadscale);
    EXPECT_EQ(2.0 / 16777216, p->dmonoreadscale);
    // Goes back to integers, now one byte wide, to show that a port can be changed repeatedly and
    // that the sample size follows.
    ALsetsampfmt(c, 1);
    ALsetwidth(c, 1);
    EXPECT_EQ(0, ALsetconfig(p, c));
    EXPECT_EQ(_ALWriteStereoToStereo_8t, p->transfer);
    EXPECT_EQ(1, p->bytes);
    EXPECT_EQ(0, p->log2bytes);

    // Refusals, in the order they are checked, leave the port unchanged.
    struct Case {
        // Some cases break two rules to show the order: queue size 501 together with 4 channels
        // has to be reported as a queue error.
        void (*change)(ALconfig);
        long code;
        const char *text;
    } cases[] = {
        {[](ALconfig k) { k->device = 2; }, 3, "ALsetconfig: invalid device parameter: 2\n"},
        {[](ALconfig k) { k->queuesize = 501; k->channels = 4; }, 10,
         "ALsetconfig: invalid queue size: 501\n"},
        {[](ALconfig k) { k->channels = 4; k->width = 2; }, 17,
         "ALsetconfig: invalid number of channels: 4\n"},
        {[](ALconfig k) { k->width = 32; }, 8, "ALsetconfig: invalid sample width: 32\n"},
    };
    for (const Case &k : cases) {
        ALconfig bad = ALgetconfig(p);
        // Differs from the port's width of 1, so a call that stored the width before refusing
        // would be caught below.
        bad->width = 4;
        k.change(bad);
        EXPECT_EQ(-1, ALsetconfig(p, bad));
        ALreported e = lastError();
        EXPECT_EQ(k.code, e.code);
        EXPECT_EQ(k.text, e.text);
        EXPECT_EQ(1, p->config.width);
        EXPECT_EQ(_ALWriteStereoToStereo_8t, p->transfer);
        ALfreeconfig(bad);
    }
    // The port is checked before the config: a null config on a good port gives code 2, and a null
    // port gives code 1.
    EXPECT_EQ(-1, ALsetconfig(p, nullptr));
    EXPECT_EQ(2, lastError().code);
    EXPECT_EQ(-1, ALsetconfig(nullptr, c));
    EXPECT_EQ(1, lastError().code);
    ALfreeconfig(c);
    ALcloseport(p);
}

} // namespace

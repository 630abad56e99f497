/*
 * Exercises the write side of the ports: sample conversion into the ring, index publication, the
 * fill level, the fill point, and how a write waits or fails. Most tests run with the device under
 * manual control, so the ring's words and both indexes can be compared with exact numbers after
 * each call. Some tests place the indexes by hand to reach the ring's end or an illegal state. The
 * capture tests take the other way round: samples go through the device into a file, which is read
 * back as big-endian words and compared with separately computed ones.
 */
#include "audio/altest_util.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

class ALWrite : public ALTest {
protected:
    void SetUp() override
    {
        // The base call resets the device, so manual stepping is requested after it, not before.
        ALTest::SetUp();
        audiodev_test_manual(1); // the device moves only when a test steps it
    }
};

TEST_F(ALWrite, StereoWritesAnyCountAndPublishesTheWriteIndex)
{
    ALport p = openPort(2, 2, 1000);
    const int16_t s[] = {32767, -32768, 1};
    EXPECT_EQ(0, ALwritesamps(p, s, 3));
    EXPECT_EQ(3, writeIndex(p));
    // A 16-bit sample is scaled by 256: 32767 x 256 = 8388352 and -32768 x 256 = -8388608.
    EXPECT_EQ(8388352, p->data[0]);
    EXPECT_EQ(-8388608, p->data[1]);
    EXPECT_EQ(256, p->data[2]);
    EXPECT_EQ(0, ALwritesamps(p, s, 0));
    EXPECT_EQ(3, writeIndex(p));
    std::vector<int16_t> many(600, 2);
    // A chunk is at most 256 words, so the 600 samples go in as 256 + 256 + 88, with the write
    // index published after each chunk.
    EXPECT_EQ(0, ALwritesamps(p, many.data(), 600)); // three chunks
    EXPECT_EQ(603, writeIndex(p));
    EXPECT_EQ(512, p->data[602]);
    EXPECT_TRUE(noError());
    ALcloseport(p);
}

TEST_F(ALWrite, CountMustBeAMultipleOfTheChannels)
{
    ALport four = openPort(4, 2, 1000);
    int16_t s[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The check masks the count with channels - 1: 6 & 3 = 2 refuses the call. It comes before any
    // transfer, so both the index and the first ring word must still be 0.
    EXPECT_EQ(-1, ALwritesamps(four, s, 6));
    EXPECT_EQ("ALwritesamps: transfer size (6) must be a multiple of # channels\n", lastError().text);
    EXPECT_EQ(0, writeIndex(four));
    EXPECT_EQ(0, four->data[0]);
    EXPECT_EQ(0, ALwritesamps(four, s, 8));
    EXPECT_EQ(8, writeIndex(four));
    ALcloseport(four);

    ALport mono = openPort(1, 2, 1000);
    // For one channel the mask is 0, so an odd count passes; each sample takes two device words,
    // giving index 6.
    EXPECT_EQ(0, ALwritesamps(mono, s, 3));
    EXPECT_EQ(6, writeIndex(mono));
    ALcloseport(mono);

    audiodev_test_offer_four_channels(0);
    ALport folded = openPort(4, 2, 1000);
    EXPECT_EQ(0, ALwritesamps(folded, s, 8));
    EXPECT_EQ(4, writeIndex(folded));
    // Folding adds channels 0 and 2 into the first word of a frame and 1 and 3 into the second.
    // Word 3 is thus the second half of frame two, samples 6 and 8.
    EXPECT_EQ((1 + 3) * 256, folded->data[0]);
    EXPECT_EQ((6 + 8) * 256, folded->data[3]);
    ALcloseport(folded);
}

// A frame whose device words cross the ring's end is split there.
TEST_F(ALWrite, FramesStraddlingTheRingsEnd)
{
    // Mono: R = 2 x 10 + 1 = 21 is odd.
    ALport mono = openPort(1, 4, 10);
    ASSERT_EQ(21, mono->ringlen);
    // At index 20 only one word is left before the end, too few for a two-word mono frame, so the
    // wrap routine stores it in words 20 and 0 and the index becomes 2 - 1 = 1.
    emptyAt(mono, 20);
    int32_t one = 100, two = 200;
    EXPECT_EQ(0, ALwritesamps(mono, &one, 1));
    EXPECT_EQ(1, writeIndex(mono));
    EXPECT_EQ(100, mono->data[20]);
    EXPECT_EQ(100, mono->data[0]);
    EXPECT_EQ(0, ALwritesamps(mono, &two, 1));
    EXPECT_EQ(3, writeIndex(mono));
    EXPECT_EQ(200, mono->data[1]);
    EXPECT_EQ(200, mono->data[2]);
    ALcloseport(mono);

    // Four channels on a four-channel device: splits 1 + 3, 2 + 2, 3 + 1.
    const int32_t frame[4] = {1, 2, 3, 4};
    for (int fit = 1; fit <= 3; fit++) {
        SCOPED_TRACE(fit);
        ALport p = openPort(4, 4, 9);
        ASSERT_EQ(10, p->ringlen);
        // With fit = 1 the frame starts at word 9 and continues in words 0 to 2, leaving the write
        // index at 4 - 1 = 3.
        emptyAt(p, 10 - fit);
        EXPECT_EQ(0, ALwritesamps(p, frame, 4));
        EXPECT_EQ(4 - fit, writeIndex(p));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(frame[i], p->data[(10 - fit + i) % 10]);
        ALcloseport(p);
    }

    // Four channels folded onto two: R = ceil(4 / 2) + 1 = 3.
    audiodev_test_offer_four_channels(0);
    ALport folded = openPort(4, 4, 4);
    ASSERT_EQ(3, folded->ringlen);
    // Two words are free in a ring of three, exactly one folded frame, and it has to split across
    // words 2 and 0.
    emptyAt(folded, 2);
    EXPECT_EQ(0, ALwritesamps(folded, frame, 4));
    EXPECT_EQ(1, writeIndex(folded));
    EXPECT_EQ(1 + 3, folded->data[2]);
    EXPECT_EQ(2 + 4, folded->data[0]);
    ALcloseport(folded);
}

TEST_F(ALWrite, FullRingBlocksAfterPublishingWhatFits)
{
    char dir[] = "/tmp/alwrite-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    audiodev_set_sink(AUDIODEV_SINK_CAPTURE, dir, 0);
    ALport p = openPort(2, 2, 100); // R = 101
    std::vector<int16_t> zeros(80, 0);
    // Stereo needs one word per sample: with the read index at 0 and the write index at 80, 101 -
    // 80 - 1 = 20 words are free. One word stays unused so that a full ring differs from an empty
    // one.
    ASSERT_EQ(0, ALwritesamps(p, zeros.data(), 80)); // room for 10 frames left
    std::vector<int16_t> s(600);
    for (int i = 0; i < 600; i++)
        s[i] = (int16_t)(i + 1);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_EQ(0, ALwritesamps(p, s.data(), 600));
        done = true;
    });
    // The writer can store 20 of its 600 samples before it has to wait, which puts the index at
    // 100.
    for (int i = 0; i < 2000 && writeIndex(p) != 100; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(100, writeIndex(p));
    // The index is published before the fill point is stored, so the pause lets the writer get on
    // to its wait; it also gives a write that wrongly returns early time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    // 580 samples are left, more than R / 2 = 50, so the request is capped at 50 words and the
    // fill point is 51.
    EXPECT_EQ(101 - 50, __atomic_load_n(p->fillp, __ATOMIC_ACQUIRE)); // R - min(R / 2, left)
    for (int i = 0; i < 10000 && !done.load(); i++) {
        audiodev_test_step(7);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writer.join();
    // Closing drops what is still queued, so the ring is emptied first or the capture would lack
    // its last words.
    while (ALgetfilled(p) > 0)
        audiodev_test_step(64);
    ALcloseport(p);

    std::string path = std::string(dir) + "/port0.raw";
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // Room for 700 words, more than the 680 expected, lets surplus output show up in the byte
    // count.
    std::vector<unsigned char> bytes(4 * 700);
    size_t n = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    unlink(path.c_str());
    rmdir(dir);
    ASSERT_EQ(4u * 680, n);
    for (int i = 0; i < 680; i++) {
        const unsigned char *b = &bytes[4 * i];
        int32_t word = (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
        // The first 80 words are the zeros; word 80 holds sample 1 and word 679 sample 600, so a
        // lost, repeated or reordered word breaks the sequence.
        ASSERT_EQ(i < 80 ? 0 : (i - 79) * 256, word) << "word " << i;
    }
}

TEST_F(ALWrite, FilledCountsCallerSamples)
{
    ALport mono = openPort(1, 2, 1000);
    EXPECT_EQ(0, ALgetfilled(mono));
    std::vector<int16_t> s(100, 1);
    ALwritesamps(mono, s.data(), 100);
    EXPECT_EQ(100, ALgetfilled(mono));
    // A step counts device frames: 30 frames take 60 of the 200 queued words, and the remaining
    // 140 are 70 mono samples.
    EXPECT_EQ(60, audiodev_test_step(30));
    EXPECT_EQ(70, ALgetfilled(mono));
    ALcloseport(mono);

    audiodev_test_offer_four_channels(0);
    ALport folded = openPort(4, 2, 1000);
    ALwritesamps(folded, s.data(), 8);
    // Two folded frames occupy four words, which are doubled to give the caller's eight samples.
    EXPECT_EQ(8, ALgetfilled(folded));
    ALcloseport(folded);

    ALport stereo = openPort(2, 2, 1000);
    ALwritesamps(stereo, s.data(), 51);
    EXPECT_EQ(51, ALgetfilled(stereo));
    // R is 1001, so the write stores 11 words up to the end and 9 from the start. The fill level
    // is 9 - 990 + 1001 = 20.
    emptyAt(stereo, 990);
    ALwritesamps(stereo, s.data(), 20); // wraps
    EXPECT_EQ(9, writeIndex(stereo));
    EXPECT_EQ(20, ALgetfilled(stereo));
    ALcloseport(stereo);
}

TEST_F(ALWrite, FillPointIsStoredInDeviceWords)
{
    struct Case {
        long channels;
        int four_offered;
        long count, words;
    } cases[] = {
        {1, 1, 1000, 2000}, {2, 1, 1000, 1000}, {4, 1, 1000, 1000}, {4, 0, 1000, 500}, {4, 0, 1001, 500},
    };
    for (const Case &k : cases) {
        audiodev_test_offer_four_channels(k.four_offered);
        ALport p = openPort(k.channels, 2, 4000);
        EXPECT_EQ(0, ALsetfillpoint(p, k.count));
        // For mono, R = 8001 and 1000 samples are 2000 words, so 6001 is stored. The folded count
        // of 1001 is halved with truncation to 500.
        EXPECT_EQ(p->ringlen - k.words, *p->fillp);
        EXPECT_EQ(0, ALsetfillpoint(p, 0));
        EXPECT_EQ(p->ringlen, *p->fillp);
        ALcloseport(p);
    }
    EXPECT_EQ(-1, ALsetfillpoint(nullptr, 10));
    EXPECT_EQ("ALsetfillpoint: invalid port handle: 0\n", lastError().text);
}

// Calls that take a port check it, so a null, closed or input port is an
// error rather than a crash or an overwritten buffer.
TEST_F(ALWrite, PortsAreChecked)
{
    int16_t s[4] = {1, 2, 3, 4};
    EXPECT_EQ(-1, ALwritesamps(nullptr, s, 4));
    EXPECT_EQ("ALwritesamps: invalid port handle: 0\n", lastError().text);
    EXPECT_EQ(-1, ALgetfilled(nullptr));
    EXPECT_EQ("ALgetfilled: invalid port handle: 0\n", lastError().text);

    struct _ALport closed;
    memset(&closed, 0, sizeof closed);
    // The other fields stay zero, ring pointers included, so the handle has to be refused before
    // the ring is touched.
    closed.check = AL_PORT_CLOSED;
    closed.fd = -1;
    EXPECT_EQ(-1, ALwritesamps(&closed, s, 4));
    EXPECT_EQ(1, lastError().code);
    EXPECT_EQ(-1, ALgetfilled(&closed));
    EXPECT_EQ(1, lastError().code);

    ALport in = openPort(2, 2, 100, 1, "r");
    // A recognisable word in the ring would end up in the caller's buffer if the call read instead
    // of wrote; the check of s[0] rules that out.
    in->data[0] = 0x7f0000;
    EXPECT_EQ(-1, ALwritesamps(in, s, 4));
    EXPECT_EQ(1, lastError().code);
    EXPECT_EQ(1, s[0]);
    // The fill level has no direction check, so an input port gets an ordinary answer here.
    EXPECT_EQ(0, ALgetfilled(in));
    ALcloseport(in);
}

// The ring header is shared memory: indexes out of range are errors.
TEST_F(ALWrite, IndexesOutOfRangeAreErrors)
{
    int16_t s[2] = {1, 2};
    // 101 equals R and is the first value past the valid range 0 to 100; -1 is the nearest one
    // below it.
    for (int32_t bad : {101, 5000, -1}) {
        SCOPED_TRACE(bad);
        ALport p = openPort(1, 2, 50); // R = 101
        __atomic_store_n(p->readp, bad, __ATOMIC_RELEASE);
        // A bad read index makes the free count -1, and -1 / 2 is 0 frames in C. The write loop
        // therefore tests the sign before waiting, or this call would block instead of failing.
        EXPECT_EQ(-1, ALwritesamps(p, s, 2));
        EXPECT_EQ("ALwritesamps: audio system is in an illegal state\n", lastError().text);
        EXPECT_EQ(-1, ALgetfilled(p));
        EXPECT_EQ("ALgetfilled: audio system is in an illegal state\n", lastError().text);
        // The read index is made valid again, so the next failure can come only from the write
        // index.
        emptyAt(p, 0);
        __atomic_store_n(p->writep, bad, __ATOMIC_RELEASE);
        EXPECT_EQ(-1, ALwritesamps(p, s, 2));
        EXPECT_EQ(9, lastError().code);
        ALcloseport(p);
    }
}

TEST_F(ALWrite, WaitFailuresOtherThanInterruptsFail)
{
    ALport p = openPort(2, 2, 10); // R = 11: ten samples fill it
    std::vector<int16_t> s(10, 3);
    ASSERT_EQ(0, ALwritesamps(p, s.data(), 10));
    audiodev_test_fail(AUDIODEV_OP_WAIT, EIO, 1);
    // Clearing errno shows that the 9 checked below was set by the failing call and is not left
    // over.
    errno = 0;
    EXPECT_EQ(-1, ALwritesamps(p, s.data(), 1));
    EXPECT_EQ(9, errno);
    EXPECT_EQ("ALwritesamps: audio system is in an illegal state\n", lastError().text);

    // An interrupted wait is retried without a report, so the write carries on until the device
    // thread frees room.
    audiodev_test_fail(AUDIODEV_OP_WAIT, EINTR, 3);
    std::thread device([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        audiodev_test_step(5);
    });
    EXPECT_EQ(0, ALwritesamps(p, s.data(), 1));
    device.join();
    EXPECT_TRUE(noError());
    ALcloseport(p);
}

// Real writes through the device thread, captured byte for byte.
class ALThroughDevice : public ALTest {};

TEST_F(ALThroughDevice, CapturedWordsAreTheConvertedSamples)
{
    char dir[] = "/tmp/alcapture-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    audiodev_set_sink(AUDIODEV_SINK_CAPTURE, dir, 0);

    struct Case {
        const char *what;
        long channels, width, format;
        int four_offered;
    } cases[] = {
        {"stereo 16", 2, 2, 1, 1},
        {"mono 8", 1, 1, 1, 1},
        {"four float", 4, 4, 32, 1},
        {"four 16 folded", 4, 2, 1, 0},
        {"stereo double", 2, 8, 64, 1},
    };
    const long frames = 3000; // much more than the ring holds
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        audiodev_test_offer_four_channels(k.four_offered);
        long samples = frames * k.channels;
        // Eight bytes per sample suit the widest case, double; narrower formats use only the front
        // of the buffer.
        std::vector<unsigned char> buf((size_t)samples * 8);
        std::vector<int32_t> expect;
        for (long i = 0; i < samples; i++) {
            // The values spread over the whole 16-bit range, starting at -32768. As 7919 is odd,
            // none repeats within 65536 samples, so misplaced samples are noticed.
            long v = (i * 7919) % 65536 - 32768;
            if (k.format == 1 && k.width == 1)
                reinterpret_cast<int8_t *>(buf.data())[i] = (int8_t)(v >> 8);
            else if (k.format == 1)
                reinterpret_cast<int16_t *>(buf.data())[i] = (int16_t)v;
            else if (k.format == 32)
                reinterpret_cast<float *>(buf.data())[i] = (float)v / 32768.0f;
            else
                reinterpret_cast<double *>(buf.data())[i] = (double)v / 32768.0;
        }
        // Computes the expected device word in signed 24-bit scale. The float and double inputs
        // are multiples of 1/32768, so multiplying by 8388608 is exact and rounding plays no part
        // in the comparison.
        auto word = [&](long i) -> int64_t {
            if (k.format == 1 && k.width == 1)
                return (int64_t)reinterpret_cast<int8_t *>(buf.data())[i] * 65536;
            if (k.format == 1)
                return (int64_t)reinterpret_cast<int16_t *>(buf.data())[i] * 256;
            if (k.format == 32)
                return (int64_t)(reinterpret_cast<float *>(buf.data())[i] * 8388608.0f);
            return (int64_t)(reinterpret_cast<double *>(buf.data())[i] * 8388608.0);
        };
        // Folded sums can leave the 24-bit range: in frame 0, samples 0 and 2 are -32768 and
        // -16930, whose words add up to -12722688 and are clipped to -8388608.
        auto clip = [](int64_t v) { return (int32_t)std::min<int64_t>(8388607, std::max<int64_t>(-8388608, v)); };
        for (long f = 0; f < frames; f++) {
            long b = f * k.channels;
            if (k.channels == 1) {
                expect.push_back((int32_t)word(b));
                expect.push_back((int32_t)word(b));
            } else if (k.channels == 4 && !k.four_offered) {
                expect.push_back(clip(word(b) + word(b + 2)));
                expect.push_back(clip(word(b + 1) + word(b + 3)));
            } else {
                for (long c = 0; c < k.channels; c++)
                    expect.push_back(clip(word(b + c)));
            }
        }
        // The table gives double its size in bytes, 8, while ALsetwidth takes 64 for it.
        ALconfig c = config(k.channels, k.width == 8 ? 64 : k.width, 700, k.format);
        ALport p = ALopenport("capture", "w", c);
        ALfreeconfig(c);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0, ALwritesamps(p, buf.data(), samples));
        // Waits up to about five seconds for the device to take everything, because closing the
        // port earlier would cut the capture short.
        for (int i = 0; i < 5000 && ALgetfilled(p) > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(0, ALgetfilled(p));
        ALcloseport(p);

        std::string path = std::string(dir) + "/port0.raw";
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, f);
        std::vector<int32_t> got;
        unsigned char b4[4];
        while (fread(b4, 1, 4, f) == 4)
            got.push_back((int32_t)((uint32_t)b4[0] << 24 | (uint32_t)b4[1] << 16 | (uint32_t)b4[2] << 8 | b4[3]));
        fclose(f);
        // Each case reads the same file name, so the file is removed before the next one; the
        // directory must also be empty for rmdir.
        unlink(path.c_str());
        EXPECT_EQ(expect, got);
    }
    rmdir(dir);
    EXPECT_TRUE(noError());
}

} // namespace

#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class AudioDev : public ::testing::Test {
protected:
    void SetUp() override { audiodev_test_reset(); }
    void TearDown() override { audiodev_test_reset(); }

    // Opens port n with a ring of R words and the given channels; returns fd.
    int openPort(int32_t R, int channels, int32_t **map, int *number = nullptr)
    {
        int m = audiodev_open(AUDIODEV_MASTER_PATH, O_RDWR);
        EXPECT_GE(m, 0);
        int32_t n = -1;
        EXPECT_EQ(0, audiodev_ioctl(m, AUDIODEV_GET_PORT, &n));
        char path[64];
        snprintf(path, sizeof path, AUDIODEV_PORT_PATH_FORMAT, n);
        int fd = audiodev_open(path, O_RDWR);
        EXPECT_GE(fd, 0);
        audiodev_close(m);
        EXPECT_EQ(0, audiodev_ioctl(fd, AUDIODEV_SET_CHANNELS, (void *)(intptr_t)channels));
        size_t len = (size_t)(R + 4) * 4;
        void *p = audiodev_mmap(fd, len);
        EXPECT_NE(MAP_FAILED, p);
        *map = static_cast<int32_t *>(p);
        unsigned char attach[5];
        int32_t words = R + 4;
        memcpy(attach, &words, 4);
        attach[4] = 1;
        EXPECT_EQ(0, audiodev_ioctl(fd, AUDIODEV_ATTACH, attach));
        if (number)
            *number = n;
        return fd;
    }

    static void release(int fd, int32_t *map, int32_t R)
    {
        EXPECT_EQ(0, audiodev_munmap(map, (size_t)(R + 4) * 4));
        EXPECT_EQ(0, audiodev_close(fd));
    }

    static void publish(int32_t *map, int32_t w) { __atomic_store_n(&map[1], w, __ATOMIC_RELEASE); }
    static int32_t readIndex(int32_t *map) { return __atomic_load_n(&map[0], __ATOMIC_ACQUIRE); }

    // Waits until the device thread has taken something from the ring (it
    // starts, and opens its sink, on a thread of its own); false when it has
    // not after a generous time.
    static bool waitUntilTaken(int32_t *map)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readIndex(map) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(AudioDev, ExistsUnlessTheSinkIsNone)
{
    EXPECT_EQ(1, audiodev_exists());
    audiodev_set_sink(AUDIODEV_SINK_NONE, nullptr, 1);
    EXPECT_EQ(0, audiodev_exists());
    errno = 0;
    EXPECT_EQ(-1, audiodev_open(AUDIODEV_MASTER_PATH, O_RDWR));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(AudioDev, DeviceFilesAndPortNumbers)
{
    EXPECT_EQ(-1, audiodev_open("/dev/hdsp/hdsp0rx", O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, audiodev_open("/dev/hdsp/hdsp0r16", O_RDWR));
    EXPECT_EQ(-1, audiodev_open("/dev/null", O_RDWR));

    int m = audiodev_open(AUDIODEV_MASTER_PATH, O_RDWR);
    ASSERT_GE(m, 0);
    int32_t n = -1;
    ASSERT_EQ(0, audiodev_ioctl(m, AUDIODEV_GET_PORT, &n));
    EXPECT_EQ(0, n);
    int p0 = audiodev_open("/dev/hdsp/hdsp0r0", O_RDWR);
    ASSERT_GE(p0, 0);
    EXPECT_EQ(-1, audiodev_open("/dev/hdsp/hdsp0r0", O_RDWR));
    EXPECT_EQ(EBUSY, errno);
    ASSERT_EQ(0, audiodev_ioctl(m, AUDIODEV_GET_PORT, &n));
    EXPECT_EQ(1, n);

    // One channel is never offered; four only while the device offers it.
    EXPECT_EQ(-1, audiodev_ioctl(p0, AUDIODEV_SET_CHANNELS, (void *)1));
    EXPECT_EQ(0, audiodev_ioctl(p0, AUDIODEV_SET_CHANNELS, (void *)4));
    audiodev_test_offer_four_channels(0);
    EXPECT_EQ(-1, audiodev_ioctl(p0, AUDIODEV_SET_CHANNELS, (void *)4));
    EXPECT_EQ(0, audiodev_ioctl(p0, AUDIODEV_SET_CHANNELS, (void *)2));

    // Mapping limits and an attach that does not match the mapping.
    EXPECT_EQ(MAP_FAILED, audiodev_mmap(p0, AUDIODEV_MAX_MAPPING + 4));
    EXPECT_EQ(EFBIG, errno);
    void *map = audiodev_mmap(p0, 40);
    ASSERT_NE(MAP_FAILED, map);
    unsigned char attach[5] = {0, 0, 0, 0, 1};
    int32_t words = 9;
    memcpy(attach, &words, 4);
    EXPECT_EQ(-1, audiodev_ioctl(p0, AUDIODEV_ATTACH, attach));
    EXPECT_EQ(EINVAL, errno);
    words = 10;
    memcpy(attach, &words, 4);
    EXPECT_EQ(0, audiodev_ioctl(p0, AUDIODEV_ATTACH, attach));
    struct audiodev_port_state st;
    ASSERT_EQ(0, audiodev_test_port(0, &st));
    EXPECT_TRUE(st.attached);
    EXPECT_EQ(6, st.ring);
    EXPECT_EQ(2, st.channels);

    EXPECT_EQ(0, audiodev_close(p0)); // closing also releases the ring
    EXPECT_EQ(0, audiodev_close(m));
    EXPECT_EQ(-1, audiodev_close(m));
    EXPECT_EQ(EBADF, errno);
}

TEST_F(AudioDev, ParametersAndDefaults)
{
    int m = audiodev_open(AUDIODEV_MASTER_PATH, O_RDWR);
    ASSERT_GE(m, 0);
    int32_t set[] = {5, AUDIODEV_OUTPUT_RATE, 20, AUDIODEV_LEFT_ATTEN, 32767};
    EXPECT_EQ(0, audiodev_ioctl(m, AUDIODEV_SET_PARAMS, set));
    int32_t get[] = {5, AUDIODEV_LEFT_ATTEN, 0, AUDIODEV_OUTPUT_RATE, 0};
    EXPECT_EQ(0, audiodev_ioctl(m, AUDIODEV_GET_PARAMS, get));
    EXPECT_EQ(32767, get[2]);
    EXPECT_EQ(20, get[4]);

    // A code without a rate, an attenuation out of range, an unknown token:
    // the whole request is refused and nothing changes.
    int32_t bad[][5] = {{5, AUDIODEV_LEFT_ATTEN, 1, AUDIODEV_OUTPUT_RATE, 8},
                        {5, AUDIODEV_OUTPUT_RATE, 0, AUDIODEV_RIGHT_ATTEN, 8388608},
                        {5, AUDIODEV_OUTPUT_RATE, 0, 21, 0},
                        {4, AUDIODEV_OUTPUT_RATE, 0, 0, 0}};
    for (auto &b : bad) {
        errno = 0;
        EXPECT_EQ(-1, audiodev_ioctl(m, AUDIODEV_SET_PARAMS, b));
        EXPECT_EQ(EINVAL, errno);
    }
    EXPECT_EQ(20, audiodev_test_param(AUDIODEV_OUTPUT_RATE));
    EXPECT_EQ(32767, audiodev_test_param(AUDIODEV_LEFT_ATTEN));

    int32_t follow[] = {3, AUDIODEV_OUTPUT_RATE, 1};
    EXPECT_EQ(0, audiodev_ioctl(m, AUDIODEV_SET_PARAMS, follow));
    int32_t follow_in[] = {3, AUDIODEV_INPUT_RATE, 1};
    EXPECT_EQ(-1, audiodev_ioctl(m, AUDIODEV_SET_PARAMS, follow_in));

    EXPECT_EQ(0, audiodev_ioctl(m, AUDIODEV_GET_DEFAULT, (void *)(intptr_t)AUDIODEV_OUTPUT_RATE));
    EXPECT_EQ(-1, audiodev_ioctl(m, AUDIODEV_GET_DEFAULT, (void *)(intptr_t)99));
    EXPECT_EQ(ENOENT, errno);
    audiodev_close(m);
}

TEST_F(AudioDev, InjectedFailuresCarryTheirErrno)
{
    audiodev_test_fail(AUDIODEV_OP_OPEN_MASTER, EACCES, 1);
    EXPECT_EQ(-1, audiodev_open(AUDIODEV_MASTER_PATH, O_RDWR));
    EXPECT_EQ(EACCES, errno);
    int m = audiodev_open(AUDIODEV_MASTER_PATH, O_RDWR); // only once
    ASSERT_GE(m, 0);
    audiodev_test_fail(AUDIODEV_OP_GET_DEFAULT, EIO, -1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(-1, audiodev_ioctl(m, AUDIODEV_GET_DEFAULT, (void *)4));
        EXPECT_EQ(EIO, errno);
    }
    audiodev_close(m);
}

// A writer waiting for room blocks in the kernel until the device frees as
// many words as the fill point asks for.
TEST_F(AudioDev, WriterWaitsUntilTheFillPointIsReached)
{
    audiodev_test_manual(1);
    const int32_t R = 21;
    int32_t *map;
    int fd = openPort(R, 2, &map);
    publish(map, R - 1); // full: 20 words queued
    map[3] = R - 10;     // the writer asks for 10 free words

    std::atomic<int> woke{0};
    std::thread writer([&] {
        EXPECT_EQ(1, audiodev_wait_writable(fd));
        woke = 1;
    });
    EXPECT_EQ(4, audiodev_test_step(2)); // 4 words free: not enough
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, woke.load());
    EXPECT_EQ(6, audiodev_test_step(3)); // now 10 free
    writer.join();
    EXPECT_EQ(1, woke.load());
    EXPECT_EQ(10, readIndex(map));

    // A fill point asking for less than one frame waits for a whole frame;
    // one asking for more than the ring can hold waits for R - 1 words.
    publish(map, 9);
    map[3] = R;
    std::thread small([&] { EXPECT_EQ(1, audiodev_wait_writable(fd)); });
    audiodev_test_step(1);
    small.join();
    EXPECT_EQ(12, readIndex(map));
    map[3] = -1000;
    std::thread big([&] { EXPECT_EQ(1, audiodev_wait_writable(fd)); });
    audiodev_test_step(100);
    big.join();

    audiodev_test_fail(AUDIODEV_OP_WAIT, EINTR, 1);
    EXPECT_EQ(-1, audiodev_wait_writable(fd));
    EXPECT_EQ(EINTR, errno);
    release(fd, map, R);
}

// A hang-up wakes a writer waiting for room, and every later wait fails at
// once, while the ring stays mapped until it is released.
TEST_F(AudioDev, HangUpEndsEveryWaitForRoom)
{
    audiodev_test_manual(1);
    const int32_t R = 21;
    int32_t *map;
    int fd = openPort(R, 2, &map);
    publish(map, R - 1); // full
    std::atomic<int> result{0}, err{0};
    std::thread writer([&] {
        result = audiodev_wait_writable(fd);
        err = errno;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(0, result.load()); // still waiting
    EXPECT_EQ(0, audiodev_ioctl(fd, AUDIODEV_HANG_UP, nullptr));
    writer.join();
    EXPECT_EQ(-1, result.load());
    EXPECT_EQ(EPIPE, err.load());
    errno = 0;
    EXPECT_EQ(-1, audiodev_wait_writable(fd));
    EXPECT_EQ(EPIPE, errno);
    EXPECT_EQ(R - 1, map[1]);
    release(fd, map, R);

    // A port opened afresh on the same number is not hung up.
    fd = openPort(R, 2, &map);
    publish(map, 0);
    EXPECT_EQ(1, audiodev_wait_writable(fd));
    release(fd, map, R);
}

TEST_F(AudioDev, CaptureSinkWritesEachPortsWordsByNumber)
{
    char dir[] = "/tmp/audiodev-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    audiodev_set_sink(AUDIODEV_SINK_CAPTURE, dir, 0);

    const int32_t R = 64;
    int32_t *a, *b;
    int na, nb;
    int fa = openPort(R, 2, &a, &na);
    int fb = openPort(R, 4, &b, &nb);
    ASSERT_NE(na, nb);
    const int32_t words[] = {1, -1, 8388607, -8388608, 0x123456, -2, 7, 8};
    memcpy(a + 4, words, sizeof words);
    memcpy(b + 4, words, sizeof words);
    publish(a, 7); // three whole frames and one word of the next
    publish(b, 8);
    for (int i = 0; i < 2000 && (readIndex(a) != 6 || readIndex(b) != 8); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(6, readIndex(a));
    EXPECT_EQ(8, readIndex(b));
    release(fa, a, R);
    release(fb, b, R);

    auto slurp = [&](int n) {
        std::string path = std::string(dir) + "/port" + std::to_string(n) + ".raw";
        std::vector<unsigned char> bytes;
        FILE *f = fopen(path.c_str(), "rb");
        EXPECT_NE(nullptr, f);
        if (f) {
            int c;
            while ((c = fgetc(f)) != EOF)
                bytes.push_back((unsigned char)c);
            fclose(f);
            unlink(path.c_str());
        }
        return bytes;
    };
    std::vector<unsigned char> expect_a = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0, 0x7f, 0xff, 0xff,
                                           0xff, 0x80, 0, 0, 0, 0x12, 0x34, 0x56, 0xff, 0xff, 0xff, 0xfe};
    EXPECT_EQ(expect_a, slurp(na));
    std::vector<unsigned char> got_b = slurp(nb);
    ASSERT_EQ(32u, got_b.size());
    EXPECT_EQ(0x08, got_b[31]);
    rmdir(dir);
}

TEST_F(AudioDev, SilentSinkIsPacedByTheClock)
{
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    const int32_t R = 48000 * 2 + 1; // one second at 48000 Hz
    int32_t *map;
    int fd = openPort(R, 2, &map);
    const auto start = std::chrono::steady_clock::now();
    publish(map, R - 1);
    ASSERT_TRUE(waitUntilTaken(map));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int32_t r = readIndex(map);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // No more than the time gone by allows, with room for a busy machine;
    // unpaced, the whole second would go at once.
    EXPECT_LE(r / 2, (elapsed + 0.1) * 48000) << "after " << elapsed << " s";
    EXPECT_LT(r, R - 1);
    release(fd, map, R);
}

} // namespace

namespace {

// Opens one stereo port with R words, fills it, and waits until the device
// has taken everything; returns the sink the device thread used.
int playThroughDefaultSink()
{
    audiodev_set_sink(AUDIODEV_SINK_AUTO, nullptr, 1);
    int m = audiodev_open(AUDIODEV_MASTER_PATH, O_RDWR);
    int32_t n;
    audiodev_ioctl(m, AUDIODEV_GET_PORT, &n);
    audiodev_close(m);
    char path[64];
    snprintf(path, sizeof path, AUDIODEV_PORT_PATH_FORMAT, n);
    int fd = audiodev_open(path, O_RDWR);
    const int32_t R = 4801; // 50 ms at 48000 Hz
    int32_t *map = static_cast<int32_t *>(audiodev_mmap(fd, (R + 4) * 4));
    for (int32_t i = 0; i < R; i++)
        map[4 + i] = (i % 100) * 50000 - 2500000;
    unsigned char attach[5];
    int32_t words = R + 4;
    memcpy(attach, &words, 4);
    attach[4] = 1;
    EXPECT_EQ(0, audiodev_ioctl(fd, AUDIODEV_ATTACH, attach));
    __atomic_store_n(&map[1], R - 1, __ATOMIC_RELEASE);
    for (int i = 0; i < 3000 && __atomic_load_n(&map[0], __ATOMIC_ACQUIRE) != R - 1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(R - 1, __atomic_load_n(&map[0], __ATOMIC_ACQUIRE));
    int used = audiodev_test_active_sink();
    audiodev_munmap(map, (R + 4) * 4);
    audiodev_close(fd);
    EXPECT_EQ(-1, audiodev_test_active_sink()); // the thread is joined
    return used;
}

std::string writeAlsaConfig(const char *text)
{
    char path[] = "/tmp/audiodev-alsa-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)strlen(text), write(fd, text, strlen(text)));
    close(fd);
    return path;
}

// The sound system's default output, here an ALSA null device.
TEST_F(AudioDev, DefaultSinkPlaysThroughTheSoundSystem)
{
    std::string conf = writeAlsaConfig("pcm.!default { type null }\n");
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    EXPECT_EQ(AUDIODEV_SINK_AUTO, playThroughDefaultSink());
    unlink(conf.c_str());
}

// ALSA's null device takes every write at once: the device thread keeps
// to the clock instead of spinning through the queue.
TEST_F(AudioDev, SoundSystemThatNeverBlocksIsPacedByTheClock)
{
    std::string conf = writeAlsaConfig("pcm.!default { type null }\n");
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    audiodev_set_sink(AUDIODEV_SINK_AUTO, nullptr, 1);
    const int32_t R = 48000 * 2 * 5 + 1; // five seconds at 48000 Hz
    int32_t *map;
    int fd = openPort(R, 2, &map);
    const auto start = std::chrono::steady_clock::now();
    publish(map, R - 1);
    ASSERT_TRUE(waitUntilTaken(map));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int32_t r = readIndex(map);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(AUDIODEV_SINK_AUTO, audiodev_test_active_sink());
    // At most one buffer (0.1 s) ahead of the clock, with room for a busy
    // machine; without pacing all five seconds go at once.
    EXPECT_LE(r / 2, (elapsed + 0.3) * 48000) << "after " << elapsed << " s";
    EXPECT_LT(r, R - 1);
    release(fd, map, R);
    unlink(conf.c_str());
}

// No sound card: the silent sink takes over and keeps time.
TEST_F(AudioDev, DefaultSinkFallsBackToSilence)
{
    std::string conf = writeAlsaConfig("pcm.!default { type hw card 31 }\n");
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    EXPECT_EQ(AUDIODEV_SINK_SILENT, playThroughDefaultSink());
    unlink(conf.c_str());
}

} // namespace

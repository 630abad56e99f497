// Closing a port while other threads write into it or read its fill level.
// Built with the thread sanitizer (see CMakeLists.txt), so a freed record,
// an unmapped ring or an unordered access shows as a report.
#include "audio/altest_util.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The recording handler of ALTest is for one thread; errors here come from
// the writers, so they are counted under a lock.
std::mutex reports_lock;
std::vector<ALreported> reports;

void locked_handler(long code, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> hold(reports_lock);
    reports.push_back({code, buf});
}

class ALClose : public ALTest {
protected:
    void SetUp() override
    {
        ALTest::SetUp();
        ALseterrorhandler(locked_handler);
        std::lock_guard<std::mutex> hold(reports_lock);
        reports.clear();
    }
    static std::vector<ALreported> taken()
    {
        std::lock_guard<std::mutex> hold(reports_lock);
        std::vector<ALreported> r;
        r.swap(reports);
        return r;
    }
};

TEST_F(ALClose, WriterBlockedOnAFullRingReturnsWhenItsPortCloses)
{
    audiodev_test_manual(1); // nothing is ever played: the ring stays full
    for (long channels : {2L, 1L}) {
        SCOPED_TRACE(channels);
        ALport p = openPort(channels, 2, 100);
        std::vector<int16_t> s(1000, 7);
        std::atomic<int> result{1};
        std::atomic<int> err{0};
        std::thread writer([&] {
            result = ALwritesamps(p, s.data(), 1000);
            err = errno;
        });
        for (int i = 0; i < 2000 && ALgetfilled(p) < 100; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(100, ALgetfilled(p));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(1, result.load()); // still blocked
        EXPECT_EQ(0, ALcloseport(p));
        writer.join();
        EXPECT_EQ(-1, result.load());
        EXPECT_EQ(AL_ERR_PORT, err.load());
        std::vector<ALreported> r = taken();
        ASSERT_EQ(1u, r.size());
        EXPECT_EQ(AL_ERR_PORT, r[0].code);
        EXPECT_EQ(0u, r[0].text.find("ALwritesamps: invalid port handle: "));
        // The last one out released the port's device.
        EXPECT_EQ(0, audiodev_test_open_descriptors());
    }
}

// Writers and fill-level readers running through the device thread while
// the port closes at any moment: every call returns 0 or the port error,
// and nothing freed is touched.
TEST_F(ALClose, CloseAtAnyMomentOfWritingAndPolling)
{
    audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 0);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        ALport p = openPort(round % 2 ? 1 : 2, 2, 64 + 37 * round);
        std::atomic<int> writes{0};
        std::thread writer([&] {
            std::vector<int16_t> s(512, (int16_t)round);
            while (ALwritesamps(p, s.data(), 512) == 0)
                writes++;
        });
        std::thread poller([&] {
            while (ALgetfilled(p) >= 0 && ALsetfillpoint(p, 10) == 0)
                std::this_thread::yield();
        });
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 10)));
        EXPECT_EQ(0, ALcloseport(p));
        writer.join();
        poller.join();
        for (const ALreported &r : taken())
            EXPECT_EQ(AL_ERR_PORT, r.code) << r.text;
        EXPECT_EQ(0, audiodev_test_open_descriptors());
    }
}

} // namespace

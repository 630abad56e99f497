// Test fixture for the audio library: a fresh stand-in device for every
// test and an error handler that records what the library reports.
#ifndef AUDIO_ALTEST_UTIL_H
#define AUDIO_ALTEST_UTIL_H

#include "audio/audio_private.h"
#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

struct ALreported {
    long code;
    std::string text;
};

inline std::vector<ALreported> &al_reports()
{
    static std::vector<ALreported> r;
    return r;
}

inline void al_recording_handler(long code, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    al_reports().push_back({code, buf});
}

// An application that installed an error handler of its own and keeps
// using the library on a thread of its own while other code (a movie
// player, a viewer) makes its own calls: each failure the application
// causes must reach its handler, no failure of the other code may, and the
// handler must still be installed afterwards.  One at a time.
class ALApplicationCalls {
public:
    ALApplicationCalls()
    {
        told_ = 0;
        previous_ = ALseterrorhandler(Handler);
        thread_ = std::thread([this] {
            ALconfig c = ALnewconfig();
            while (!stop_.load()) {
                ALsetqueuesize(c, 0);  // fails with a report
                made_++;
                std::this_thread::yield();
            }
            ALfreeconfig(c);
        });
    }
    ~ALApplicationCalls()
    {
        Stop();
        ALseterrorhandler(previous_);
    }
    ALApplicationCalls(const ALApplicationCalls &) = delete;
    ALApplicationCalls &operator=(const ALApplicationCalls &) = delete;

    // Ends the application's thread and tells whether the application
    // made failing calls, its handler heard of each of them and of nothing
    // else, and is still the one installed.
    ::testing::AssertionResult HeardItsOwnFailuresOnly()
    {
        Stop();
        const long made = made_.load(), told = told_.load();
        const bool installed = ALseterrorhandler(Handler) == Handler;
        if (made > 0 && told == made && installed)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the application made " << made << " failing calls, its handler heard of "
               << told << (installed ? "" : ", and it is no longer installed");
    }

private:
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    static void Handler(long, const char *, ...) { told_++; }

    static inline std::atomic<long> told_{0};
    std::atomic<long> made_{0};
    std::atomic<bool> stop_{false};
    ALerrfunc previous_ = nullptr;
    std::thread thread_;
};

class ALTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        audiodev_test_reset();
        al_reports().clear();
        previous_ = ALseterrorhandler(al_recording_handler);
    }
    void TearDown() override
    {
        ALseterrorhandler(previous_);
        audiodev_test_reset();
    }

    // The one error reported since the last call, as code and text.
    ALreported lastError()
    {
        ALreported r{-1, "(none)"};
        if (!al_reports().empty())
            r = al_reports().back();
        EXPECT_EQ(1u, al_reports().size()) << "errors reported: " << al_reports().size();
        al_reports().clear();
        return r;
    }
    bool noError()
    {
        bool none = al_reports().empty();
        al_reports().clear();
        return none;
    }

    static ALconfig config(long channels, long width = 2, long queue = 1000, long format = 1)
    {
        ALconfig c = ALnewconfig();
        EXPECT_EQ(0, ALsetchannels(c, channels));
        EXPECT_EQ(0, ALsetwidth(c, width));
        EXPECT_EQ(0, ALsetqueuesize(c, queue));
        EXPECT_EQ(0, ALsetsampfmt(c, format));
        return c;
    }
    static ALport openPort(long channels, long width = 2, long queue = 1000, long format = 1,
                       const char *dir = "w")
    {
        ALconfig c = config(channels, width, queue, format);
        ALport p = ALopenport("test", dir, c);
        ALfreeconfig(c);
        EXPECT_NE(nullptr, p);
        return p;
    }
    static int32_t readIndex(ALport p) { return __atomic_load_n(p->readp, __ATOMIC_ACQUIRE); }
    static int32_t writeIndex(ALport p) { return __atomic_load_n(p->writep, __ATOMIC_ACQUIRE); }
    // Sets both indexes (the ring is then empty at that word).
    static void emptyAt(ALport p, int32_t word)
    {
        __atomic_store_n(p->readp, word, __ATOMIC_RELEASE);
        __atomic_store_n(p->writep, word, __ATOMIC_RELEASE);
    }

    ALerrfunc previous_ = nullptr; // the handler before the test's

};

#endif

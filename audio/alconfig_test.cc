/*
 * Exercises the config calls and the error reporting behind them: default values, accepted and
 * refused settings, refused handles, and where the message of a failure goes. The tests run on the
 * ALTest fixture, and most read what its recording handler caught through lastError and noError.
 * Return value, errno and message are checked apart, because a null handler or a quiet thread
 * drops the message and still leaves the code in errno. Tests that change the handler or the quiet
 * setting affect state outside the config, so the order of calls inside them matters.
 */
#include "audio/altest_util.h"

#include <cstring>
#include <thread>

namespace {

using ALConfigs = ALTest;

TEST_F(ALConfigs, NewConfigHoldsTheDefaults)
{
    ALconfig c = ALnewconfig();
    ASSERT_NE(nullptr, c);
    // This mark tells a config from a port, whose check field is 48001 in
    // RecordsThatAreNoConfigAreRefused.
    EXPECT_EQ(48002, c->check);
    EXPECT_EQ(100000, c->queuesize);
    EXPECT_EQ(2, c->width);
    EXPECT_EQ(1, c->sampfmt);
    EXPECT_EQ(2, c->channels);
    EXPECT_EQ(1.0, c->floatmax);
    EXPECT_EQ(1, c->device);
    EXPECT_EQ(0, c->style);
    EXPECT_EQ(0, ALfreeconfig(c));
}

TEST_F(ALConfigs, SettersAcceptTheirRangeAndReportTheRest)
{
    struct Case {
        int (*set)(ALconfig, long);
        const char *name;
        long value;
        long code; // 0: accepted
    } cases[] = {
        {ALsetqueuesize, "ALsetqueuesize", 1, 0},
        {ALsetqueuesize, "ALsetqueuesize", 262139, 0},
        {ALsetqueuesize, "ALsetqueuesize", 262140, 10},
        {ALsetqueuesize, "ALsetqueuesize", 0, 10},
        {ALsetwidth, "ALsetwidth", 1, 0},
        {ALsetwidth, "ALsetwidth", 4, 0},
        {ALsetwidth, "ALsetwidth", 32, 0},
        {ALsetwidth, "ALsetwidth", 64, 0},
        {ALsetwidth, "ALsetwidth", 3, 8},
        {ALsetchannels, "ALsetchannels", 1, 0},
        {ALsetchannels, "ALsetchannels", 4, 0},
        {ALsetchannels, "ALsetchannels", 3, 17},
        {ALsetsampfmt, "ALsetsampfmt", 32, 0},
        {ALsetsampfmt, "ALsetsampfmt", 64, 0},
        {ALsetsampfmt, "ALsetsampfmt", 2, 19},
    };
    // Indexed by error code, so the position of each text counts: only slots 8, 10, 17 and 19 are
    // used by the cases above. The texts are spelled out rather than taken from _ALerrortab, so a
    // changed message fails here.
    const char *texts[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           "%s: invalid sample width: %d\n", nullptr, "%s: invalid queue size: %d\n",
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           "%s: invalid number of channels: %d\n", nullptr,
                           "%s: invalid sample format: %d\n"};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.value));
        ALconfig c = ALnewconfig();
        // Clears what an earlier case left, so the errno check below proves that this call set the
        // code.
        errno = 0;
        int r = k.set(c, k.value);
        if (k.code == 0) {
            EXPECT_EQ(0, r);
            EXPECT_TRUE(noError());
        } else {
            EXPECT_EQ(-1, r);
            EXPECT_EQ(k.code, errno);
            char want[128];
            snprintf(want, sizeof want, texts[k.code], k.name, (int)k.value);
            ALreported e = lastError();
            EXPECT_EQ(k.code, e.code);
            EXPECT_EQ(want, e.text);
        }
        ALfreeconfig(c);
    }
}

TEST_F(ALConfigs, RecordsThatAreNoConfigAreRefused)
{
    ALport port = openPort(2);
    ALconfig as_config = reinterpret_cast<ALconfig>(port);
    EXPECT_EQ(-1, ALfreeconfig(as_config)); // an ALport: nothing is freed
    EXPECT_EQ(2, lastError().code);
    // The refused call did not touch the port's own mark, so the port can still be closed normally
    // at the end.
    EXPECT_EQ(48001, port->check);
    EXPECT_EQ(-1, ALsetwidth(nullptr, 2));
    EXPECT_EQ("ALsetwidth: invalid config handle: 0\n", lastError().text);
    EXPECT_EQ(-1, ALsetchannels(as_config, 2));
    EXPECT_EQ(2, lastError().code);
    EXPECT_EQ(0, ALcloseport(port));
}

// The default handler's exact output on standard error.
TEST_F(ALConfigs, DefaultHandlerWritesCodeInHexAndTheMessage)
{
    ASSERT_NE(nullptr, previous_); // the library's own handler
    ALseterrorhandler(previous_);

    ALconfig c = ALnewconfig();
    testing::internal::CaptureStderr();
    ALsetqueuesize(c, 0);
    ALopenport("x", "q", c);
    _ALerr(12, "ALsomething"); // a code without a message
    _ALerr(99, "ALsomething");
    std::string out = testing::internal::GetCapturedStderr();
    // Codes come out in hex: 10 is a, 12 is c and 99 is 63. The last two have no message, so only
    // the prefix appears, without function name or newline.
    EXPECT_EQ("_ALerror: code=a ALsetqueuesize: invalid queue size: 0\n"
              "_ALerror: code=5 ALopenport: invalid direction string 'q'\n"
              "_ALerror: code=c "
              "_ALerror: code=63 ",
              out);
    ALfreeconfig(c);
}

TEST_F(ALConfigs, NullHandlerIsSilentButTheCodeStays)
{
    ALerrfunc old = ALseterrorhandler(nullptr);
    EXPECT_EQ(al_recording_handler, old);
    ALconfig c = ALnewconfig();
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(-1, ALsetchannels(c, 5));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(17, errno);
    // Getting null back shows that null really was the installed handler; the same call puts the
    // recording one back.
    EXPECT_EQ(nullptr, ALseterrorhandler(old));
    ALfreeconfig(c);
}

// A thread that asks for quiet hears nothing of its own failures, with the
// code still set; the process-wide handler stays and hears the other
// threads' failures.  Settings nest: each call returns the one before.
TEST_F(ALConfigs, QuietThreadLeavesTheHandlerToTheOthers)
{
    ALconfig c = ALnewconfig();
    EXPECT_EQ(0, ALsetthreadquiet(1));
    EXPECT_EQ(1, ALsetthreadquiet(1));
    errno = 0;
    EXPECT_EQ(-1, ALsetchannels(c, 5));
    EXPECT_EQ(AL_ERR_CHANNELS, errno);
    EXPECT_TRUE(noError());
    // The quiet setting belongs to the calling thread, so this thread's failure is still reported.
    // The join comes before lastError because the recording handler takes no lock.
    std::thread other([c] { EXPECT_EQ(-1, ALsetwidth(c, 3)); });
    other.join();
    EXPECT_EQ(AL_ERR_WIDTH, lastError().code);
    EXPECT_EQ(1, ALsetthreadquiet(0));
    EXPECT_EQ(-1, ALsetchannels(c, 5));
    EXPECT_EQ(AL_ERR_CHANNELS, lastError().code);
    // The returned handler is still the recording one, so the quiet setting never replaced it.
    EXPECT_EQ(al_recording_handler, ALseterrorhandler(al_recording_handler));
    ALfreeconfig(c);
}

TEST_F(ALConfigs, EveryCodeHasAFormatNamingTheFunctionFirst)
{
    for (int code = 0; code < 24; code++) {
        SCOPED_TRACE(code);
        ASSERT_NE(nullptr, _ALerrortab[code]);
        // These codes have an empty format.
        if (code == 12 || code == 13 || code == 20)
            EXPECT_STREQ("", _ALerrortab[code]);
        else
            EXPECT_EQ(0, strncmp(_ALerrortab[code], "%s", 2));
    }
    // Code 21 takes a number and code 4 a string as second argument, so the conversions must match
    // what the reporting calls pass.
    EXPECT_STREQ("%s: transfer size (%d) must be a multiple of # channels\n", _ALerrortab[21]);
    EXPECT_STREQ("%s: unable to access audio device %s\n", _ALerrortab[4]);
}

} // namespace

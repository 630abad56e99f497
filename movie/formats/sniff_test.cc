// Telling formats apart by the format table, over small files of each
// format's magic.
#include "movie/formats/file_formats.h"
#include "movie/model/model_test_support.h"

using movietest::ReadFile;
using movietest::TempPath;
using movietest::WriteFile;

namespace {

// Builds a small file's contents: the given bytes, then pad zero bytes, so a probe finds data
// beyond the magic. {0, 0, 1, 0xBA} gives 20 bytes; the "short" case passes pad 0 and stays at 3.
std::vector<unsigned char> PaddedBytes(std::initializer_list<int> v, size_t pad = 16)
{
    std::vector<unsigned char> out;
    for (int b : v)
        out.push_back((unsigned char)b);
    out.resize(out.size() + pad, 0);
    return out;
}

// Runs each byte string through a real file and storage, checking the result and also what the
// call leaves behind: error number, detail and read position.
TEST(Sniff, FormatTestsInOrder)
{
    // A format of -1 marks bytes that must be refused. Near misses sit beside hits: "avi" and
    // "wave" agree in their first 8 bytes and differ from the ninth on.
    struct { const char *what; std::vector<unsigned char> bytes; int format; } cases[] = {
        {"native 1", PaddedBytes({'M', 'O', 'V', 'I', 0, 1}), MV_FORMAT_XEL1},
        {"native 2 old magic", PaddedBytes({0, 1, 4, 0, 0, 2}), MV_FORMAT_XEL2},
        {"native 3", PaddedBytes({'M', 'O', 'V', 'I', 0, 0, 0, 3}), MV_FORMAT_XEL3},
        {"native 4", PaddedBytes({'M', 'O', 'V', 'I', 0, 0, 0, 4}), -1},
        {"qt moov", PaddedBytes({0, 0, 0, 8, 'm', 'o', 'o', 'v'}), MV_FORMAT_QT},
        {"qt mdat", PaddedBytes({0, 0, 1, 0, 'm', 'd', 'a', 't'}), MV_FORMAT_QT},
        {"qt wide", PaddedBytes({0, 0, 0, 8, 'w', 'i', 'd', 'e'}), -1},
        {"qt free", PaddedBytes({0, 0, 0, 8, 'f', 'r', 'e', 'e'}), -1},
        {"mpeg pack", PaddedBytes({0, 0, 1, 0xBA}), MV_FORMAT_MPEG1},
        {"mpeg sequence", PaddedBytes({0, 0, 1, 0xB3}), MV_FORMAT_MPEG1},
        {"mpeg audio", PaddedBytes({0xFF, 0xFB, 0x90, 0x00}), -1},
        {"avi", PaddedBytes({'R', 'I', 'F', 'F', 9, 9, 9, 9, 'A', 'V', 'I', ' '}), MV_FORMAT_AVI},
        {"wave", PaddedBytes({'R', 'I', 'F', 'F', 9, 9, 9, 9, 'W', 'A', 'V', 'E'}), -1},
        {"short", PaddedBytes({'M', 'O', 'V'}, 0), -1},
        {"text", PaddedBytes({'h', 'e', 'l', 'l', 'o'}), -1},
    };
    // The tests set no error (a file's storage probes for a resource fork
    // that is not there); a miss gives 2003 with an empty detail, also
    // through the public calls, never a detail an earlier call left.
    const char *stale = "local_open(): open(): left by an earlier call";
    for (auto &c : cases) {
        TempPath file("sniff");
        WriteFile(file.path, c.bytes);
        mvStorage s;
        ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDONLY, &s)) << c.what;
        // Starts at a value that no row of cases expects, so a hit passes only if the call stores
        // the format.
        mvFileFormat f = (mvFileFormat)-7;
        mvClearErrno();
        __mvSetErrorDetail("%s", stale);
        int rc = __mvGetFileFormat(s, &f);
        if (c.format < 0) {
            EXPECT_EQ(-1, rc) << c.what;
            EXPECT_EQ(MV_ERR_NOT_MOVIE, mvGetErrno()) << c.what;
            EXPECT_STREQ("", __mvErrorDetail) << c.what;
            // Call 0 is mvOpenFile, which must fail with -1; call 1 is mvIsMovieFile, which must
            // answer 0. The stale detail is set again for each, since the call before has emptied
            // it.
            for (int call = 0; call < 2; call++) {
                mvMovie m = nullptr;
                __mvSetErrorDetail("%s", stale);
                mvClearErrno();
                EXPECT_EQ(call == 0 ? -1 : 0, call == 0 ? mvOpenFile(file.c_str(), O_RDONLY, &m)
                                                        : mvIsMovieFile(file.c_str()))
                    << c.what << " " << call;
                EXPECT_EQ(MV_ERR_NOT_MOVIE, mvGetErrno()) << c.what << " " << call;
                EXPECT_STREQ("", __mvErrorDetail) << c.what << " " << call;
            }
        } else {
            // A hit leaves the error state alone, so the number is still 0 and the stale detail is
            // still there.
            EXPECT_EQ(0, mvGetErrno()) << c.what;
            EXPECT_STREQ(stale, __mvErrorDetail) << c.what;
            EXPECT_EQ(0, rc) << c.what;
            EXPECT_EQ(c.format, (int)f) << c.what;
            // The storage reads from the start again.
            unsigned char first;
            ASSERT_EQ(0, __mvS_Read(s, &first, 1));
            EXPECT_EQ(c.bytes[0], first) << c.what;
        }
        __mvS_Destroy(s);
    }
}

// The arrays hold exactly four chars with no terminator, and the '\xff' byte has its top bit set,
// so neither a string end nor the sign of char may matter. "mooV" differs only in the last byte.
TEST(Sniff, FourCharacterCodesCompareByteByByte)
{
    EXPECT_EQ(1, __mvFourCCEqual("moov", "moov"));
    EXPECT_EQ(0, __mvFourCCEqual("moov", "mooV"));
    const char high[4] = {'\xff', 'a', 'b', 'c'};
    EXPECT_EQ(1, __mvFourCCEqual(high, high));
}

}  // namespace

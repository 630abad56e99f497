// Resource forks beside movie files, plain and in AppleSingle/AppleDouble
// containers, and Finder information.  The fixtures are built here from the
// published layouts (fork header, data area, map with type list, reference
// lists and names; container header and entry descriptors), apart from the
// code that reads them.
#include "movie/formats/file_formats.h"
#include "movie/formats/resource_fork.h"
#include "movie/media/media_tracks.h"
#include "movie/model/model_test_support.h"
#include "movie/model/storage.h"
#include "okds/okbytes.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

using namespace movietest;

namespace {

using Bytes = std::vector<unsigned char>;

// Builds forks, containers and Finder records byte by byte, puts them beside a temporary movie and
// checks what the library reads and writes back. BuildFork's bytes go into a companion file
// directly or wrapped by BuildContainer; OpenedStorage then opens the movie and hands out its
// fork, which Walk and Dump turn into text to compare. The companion file has to be in place
// before the storage is opened, because the fork is opened with it. Tests that change something
// read the files again or open a second storage, so that the checks cover what reached the disk.
void Put16(Bytes &b, uint16_t v)
{
    b.push_back((unsigned char)(v >> 8));
    b.push_back((unsigned char)v);
}

void Put32(Bytes &b, uint32_t v)
{
    // The high half goes first, so 0x00051607 becomes the bytes 00 05 16 07.
    Put16(b, (uint16_t)(v >> 16));
    Put16(b, (uint16_t)v);
}

void PutText(Bytes &b, const char *s, size_t n)
{
    b.insert(b.end(), s, s + n);
}

struct Resource {
    std::string type;
    int16_t id;
    std::string name;   // empty: none
    Bytes data;
};

// A resource fork: types in order of first appearance, resources of a type
// in the order given.
Bytes BuildFork(const std::vector<Resource> &resources)
{
    std::vector<std::string> types;
    for (const Resource &r : resources)
        if (std::find(types.begin(), types.end(), r.type) == types.end())
            types.push_back(r.type);
    Bytes data, refs, names;
    Bytes typeList;
    // Counts are stored less one: two types give 1. An empty resource list would wrap to 0xFFFF.
    Put16(typeList, (uint16_t)(types.size() - 1));
    // Offsets of the reference lists count from the start of the type list, which takes 2 bytes
    // and 8 more per type. With two types the first list is at 18; if it holds two references of
    // 12 bytes, the second is at 18 + 24 = 42.
    size_t refListStart = 2 + 8 * types.size();
    for (const std::string &type : types) {
        int count = 0;
        size_t first = refListStart + refs.size();
        for (const Resource &r : resources) {
            if (r.type != type)
                continue;
            count++;
            Put16(refs, (uint16_t)r.id);
            if (r.name.empty()) {
                // 0xFFFF stands for no name, since 0 is the valid offset of the first name.
                Put16(refs, 0xFFFF);
            } else {
                // Taken before the name is added, so that it points at the name's length byte.
                // That single byte limits a name to 255 characters.
                Put16(refs, (uint16_t)names.size());
                names.push_back((unsigned char)r.name.size());
                PutText(names, r.name.data(), r.name.size());
            }
            refs.push_back(0);   // attributes
            // Counts from the start of the data area and points at the 4-byte length in front of
            // the data. Only 24 bits are stored, so the data of a fixture must stay below 16 MB.
            uint32_t at = (uint32_t)data.size();
            refs.insert(refs.end(), {(unsigned char)(at >> 16), (unsigned char)(at >> 8),
                                     (unsigned char)at});
            // Four bytes the format reserves for a handle in memory; they complete the 12-byte
            // reference.
            Put32(refs, 0);
            Put32(data, (uint32_t)r.data.size());
            data.insert(data.end(), r.data.begin(), r.data.end());
        }
        PutText(typeList, type.data(), 4);
        Put16(typeList, (uint16_t)(count - 1));
        Put16(typeList, (uint16_t)first);
    }
    // 28 is the fixed part of the map. One type with one unnamed resource makes a map of 28 + 10 +
    // 12 = 50 bytes; with 10 bytes of data the whole fork is 256 + 14 + 50 = 320 bytes.
    uint32_t dataOffset = 256, mapLength = (uint32_t)(28 + typeList.size() + refs.size() +
                                                      names.size());
    Bytes header;
    Put32(header, dataOffset);
    Put32(header, dataOffset + (uint32_t)data.size());
    Put32(header, (uint32_t)data.size());
    Put32(header, mapLength);
    Bytes fork = header;
    // Pads the 16 header bytes to 256, where the header says the data area begins.
    fork.resize(256, 0);
    fork.insert(fork.end(), data.begin(), data.end());
    // The map opens with a copy of the header and 8 zero bytes. Two offsets from the map's own
    // start follow: the type list at 28, then the names behind the last reference.
    Bytes map = header;
    map.resize(24, 0);
    Put16(map, 28);
    Put16(map, (uint16_t)(28 + typeList.size() + refs.size()));
    map.insert(map.end(), typeList.begin(), typeList.end());
    map.insert(map.end(), refs.begin(), refs.end());
    map.insert(map.end(), names.begin(), names.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

struct ForkEntry {
    uint32_t id;
    Bytes data;
};

// An AppleDouble container (magic 0x00051607, version 2) of the entries in
// order.
Bytes BuildContainer(const std::vector<ForkEntry> &entries, uint32_t magic = 0x00051607)
{
    Bytes b;
    Put32(b, magic);
    Put32(b, 0x00020000);
    PutText(b, "Macintosh       ", 16);
    Put16(b, (uint16_t)entries.size());
    // The header of 26 bytes and 12 bytes per descriptor come before the first entry's data. Four
    // entries put it at 26 + 48 = 74, the 0x4a expected in the container dump.
    uint32_t at = (uint32_t)(26 + 12 * entries.size());
    for (const ForkEntry &e : entries) {
        Put32(b, e.id);
        Put32(b, at);
        Put32(b, (uint32_t)e.data.size());
        at += (uint32_t)e.data.size();
    }
    // The data must follow in descriptor order and without gaps, because the offsets above were
    // summed that way.
    for (const ForkEntry &e : entries)
        b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

Bytes Text(const char *s) { return Bytes(s, s + strlen(s)); }

// The entries of a container as written.
std::vector<ForkEntry> ContainerEntries(const Bytes &b)
{
    std::vector<ForkEntry> out;
    // The count follows 24 bytes of magic, version and filler. The bytes have to form a complete
    // container, as the count and the offsets are used as they stand.
    uint16_t n = okGetBE16(&b[24]);
    for (uint16_t i = 0; i < n; i++) {
        const unsigned char *d = &b[26 + 12 * i];
        uint32_t offset = okGetBE32(d + 4), length = okGetBE32(d + 8);
        out.push_back({okGetBE32(d), Bytes(b.begin() + offset, b.begin() + offset + length)});
    }
    return out;
}

// A directory with a movie file "a.mov" and room for its companions.
struct Place {
    TempPath dir{"rsrc-dir"};
    Place() { mkdir(dir.c_str(), 0700); }
    // The files go first, then .HSResource, then the directory, because rmdir removes only empty
    // directories. Unlinking a file the test never made fails without effect. A test that creates
    // a file under another name must remove it itself, or the directory stays.
    ~Place()
    {
        for (const char *f : {"/.HSResource/a.mov", "/%a.mov", "/a.mov", "/.HSancillary"})
            unlink((dir.path + f).c_str());
        rmdir((dir.path + "/.HSResource").c_str());
        rmdir(dir.c_str());
    }
    std::string Movie() const { return dir.path + "/a.mov"; }
    std::string Hs() const { return dir.path + "/.HSResource/a.mov"; }
    std::string Percent() const { return dir.path + "/%a.mov"; }
    void PutHs(const Bytes &b) const
    {
        // Fails harmlessly when the directory is already there, so the result is ignored.
        mkdir((dir.path + "/.HSResource").c_str(), 0700);
        WriteFile(Hs(), b);
    }
};

// The movie file's storage with its fork, opened with flags.
struct OpenedStorage {
    // A test that destroys the storage itself must set this back to null, or the destructor
    // destroys it a second time.
    mvStorage s = nullptr;
    OpenedStorage(const std::string &movie, int flags)
    {
        // An ASSERT would not compile here, since it returns from the function and a constructor
        // does not allow that. Success does not mean there is a fork, so tests check fork()
        // separately.
        EXPECT_EQ(0, __mvS_CreateWithFile(movie.c_str(), flags, &s)) << mvGetErrno();
    }
    ~OpenedStorage()
    {
        if (s)
            __mvS_Destroy(s);
    }
    mvResourceFork *fork() const { return __mvS_Dual_Fork(s); }
};

// Gives one string per resource: type, id, data length and name size. A "moov" 128 with 10 bytes
// named "Movie" becomes "moov 128 10 6"; without a name it ends in -1. The rewind first makes the
// result independent of earlier walks.
std::vector<std::string> Walk(mvResourceFork *f)
{
    std::vector<std::string> out;
    mvResourceEntry e;
    __mvsetrsent(f);
    // The type has no terminating null, so its length is given.
    while (__mvgetrsent(f, &e) == 0)
        out.push_back(std::string(e.type, 4) + " " + std::to_string(e.id) + " " +
                      std::to_string(e.length) + " " + std::to_string(e.nameSize));
    return out;
}

// Takes the dump function as a pointer so that fork and container dumps share the capture. The
// function's own result is dropped.
std::string Dump(int (*dump)(mvResourceFork *), mvResourceFork *f)
{
    testing::internal::CaptureStdout();
    dump(f);
    return testing::internal::GetCapturedStdout();
}

class ResourceFork : public ::testing::Test {
protected:
    Place place;
    void SetUp() override
    {
        // An error left by an earlier test would otherwise show up where a test expects mvGetErrno
        // to be 0.
        mvClearErrno();
        WriteFile(place.Movie(), Text("data fork"));
    }
};

TEST_F(ResourceFork, CompanionFilesAreFoundInOrder)
{
    Bytes a = BuildFork({{"moov", 128, "", Text("from HSResource")}});
    Bytes b = BuildFork({{"moov", 128, "", Text("from percent")}});
    {
        OpenedStorage none(place.Movie(), O_RDONLY);
        // Having no companion file is a normal case: the storage opens, the fork is null and no
        // error is set.
        EXPECT_EQ(nullptr, none.fork());
        EXPECT_EQ(0, mvGetErrno());
    }
    WriteFile(place.Percent(), b);
    {
        OpenedStorage o(place.Movie(), O_RDONLY);
        ASSERT_NE(nullptr, o.fork());
        EXPECT_EQ(std::vector<std::string>{"moov 128 12 -1"}, Walk(o.fork()));
    }
    place.PutHs(a);
    {
        OpenedStorage o(place.Movie(), O_RDONLY);
        ASSERT_NE(nullptr, o.fork());
        // Both companions exist now. A length of 15 rather than 12 shows that the one in
        // .HSResource is preferred.
        EXPECT_EQ(std::vector<std::string>{"moov 128 15 -1"}, Walk(o.fork()));
    }
    // Each call removes one fork file, so it takes two calls before the third finds none and
    // returns 0.
    EXPECT_EQ(1, __mvrmrs(place.Movie().c_str()));
    EXPECT_EQ(1, __mvrmrs(place.Movie().c_str()));
    EXPECT_EQ(0, __mvrmrs(place.Movie().c_str()));
}

TEST_F(ResourceFork, WalkReadAndDumpOfAFork)
{
    WriteFile(place.Percent(), BuildFork({{"moov", 128, "Movie", Text("0123456789")},
                                          {"moov", 130, "", Text("ab")},
                                          {"STR ", 10, "x", Text("")}}));
    OpenedStorage o(place.Movie(), O_RDONLY);
    mvResourceFork *f = o.fork();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ((std::vector<std::string>{"moov 128 10 6", "moov 130 2 -1", "STR  10 0 2"}),
              Walk(f));
    EXPECT_EQ(1, __mvS_Fork_Has_moov(o.s));
    mvResourceEntry e{};
    memcpy(e.type, "moov", 4);
    e.id = 128;
    char data[16] = {0}, name[4] = {0};
    // The result is the number of bytes copied, here 4 of 10. The name is cut to its buffer as
    // well, three characters and the null.
    EXPECT_EQ(4, __mvreadrsdata(f, &e, data, 4, name, sizeof name, o.s));
    EXPECT_EQ(0, memcmp(data, "0123", 4));
    EXPECT_STREQ("Mov", name);
    EXPECT_EQ(10, __mvreadrsdata(f, &e, data, sizeof data, nullptr, 0, o.s));
    e.id = 129;
    EXPECT_EQ(-1, __mvreadrsdata(f, &e, data, sizeof data, nullptr, 0, o.s));
    // A read-only fork takes no change.
    e.id = 128;
    errno = 0;
    EXPECT_EQ(-1, __mvputrsent(f, &e, "x", 256, 1, nullptr));
    EXPECT_EQ(EBADF, errno);
    // The offsets are file positions of the data behind the 4-byte length: 0x100 + 4 = 0x104, then
    // 0x100 + 14 + 4 = 0x112 and 0x100 + 20 + 4 = 0x118. In totpnlen a name counts with its length
    // byte, so "Movie" gives 6.
    EXPECT_EQ("2 types, 3 total references:\n"
              "    `moov':  2 refs,  totpnlen 6\n"
              "\tid 128, name(5) \"Movie\": data len 0xa, offset 0x104\n"
              "\tid 130  (unnamed): data len 0x2, offset 0x112\n"
              "    `STR ':  1 ref,  totpnlen 2\n"
              "\tid 10, name(1) \"x\": data len 0x0, offset 0x118\n",
              Dump(__mvdump_nodes, f));
    EXPECT_EQ(-1, __mvdump_asd_nodes(f));
}

TEST_F(ResourceFork, PutRemoveAndWriteBack)
{
    // An empty companion file opened for writing is a fork without resources, which lets the test
    // start from nothing.
    WriteFile(place.Percent(), Bytes());
    OpenedStorage o(place.Movie(), O_RDWR);
    mvResourceFork *f = o.fork();
    ASSERT_NE(nullptr, f);
    mvResourceEntry e{};
    EXPECT_EQ(-1, __mvgetrsent(f, &e));
    memcpy(e.type, "moov", 4);
    // There is no "moov" yet whose first resource -1 could name, so the put creates one with the
    // id -1 itself, as the final walk shows.
    e.id = -1;
    ASSERT_EQ(0, __mvputrsent(f, &e, "header", 256, 6, nullptr));
    ASSERT_EQ(0, __mvsyncrs(f, o.s));
    Bytes written = ReadFile(place.Percent());
    // 256 bytes before the data, 10 of data, and at least the map's 28 fixed bytes with a type
    // list of 10.
    ASSERT_GE(written.size(), 256u + 10 + 38);
    EXPECT_EQ(256u, okGetBE32(&written[0]));
    EXPECT_EQ(10u, okGetBE32(&written[8]));         // 4-byte length + 6 bytes
    // The map starts right behind the data at 266 and its type list 28 bytes later, with the
    // number of types less one.
    EXPECT_EQ(0u, okGetBE16(&written[256 + 10 + 28]));  // one type
    EXPECT_EQ(Bytes(written.begin() + 260, written.begin() + 266), Text("header"));

    // New ids: the largest + 1, at least 296.
    struct {
        int16_t largest;
        int16_t expected;
    } ids[] = {{10, 296}, {400, 401}};
    // After 10 the next id would be 11, which is raised to 296; after 400 it is 401. The chosen id
    // comes back in the entry.
    for (auto c : ids) {
        mvResourceEntry n{};
        memcpy(n.type, c.largest == 10 ? "TEN " : "FOUR", 4);
        n.id = c.largest;
        ASSERT_EQ(0, __mvputrsent(f, &n, "x", 256, 1, "named"));
        n.id = -32768;
        ASSERT_EQ(0, __mvputrsent(f, &n, "y", 256, 1, nullptr));
        EXPECT_EQ(c.expected, n.id);
    }
    // Appending, renaming, removing; id -1 is the type's first resource.
    e.id = -1;
    // Adds 5 bytes to the 6 already there, for the length of 11 read back below, and names the
    // resource in the same call.
    ASSERT_EQ(0, __mvputrsent(f, &e, "+more", 8, 5, "Movie"));
    mvResourceEntry gone{};
    memcpy(gone.type, "TEN ", 4);
    gone.id = 296;
    ASSERT_EQ(0, __mvrmrsent(f, &gone));
    errno = 0;
    EXPECT_EQ(-1, __mvrmrsent(f, &gone));
    EXPECT_EQ(ENOENT, errno);
    ASSERT_EQ(0, __mvendrsent(f, 1, o.s));
    // __mvendrsent has freed the fork, so the storage's pointer is cleared before o is destroyed.
    // From here on f must not be used.
    __mvS_SetStorageRptr(o.s, nullptr);

    OpenedStorage back(place.Movie(), O_RDONLY);
    ASSERT_NE(nullptr, back.fork());
    // Types and the resources of a type come back newest first, in the reverse of the order they
    // were added. The removed "TEN " 296 is gone.
    EXPECT_EQ((std::vector<std::string>{"FOUR 401 1 -1", "FOUR 400 1 6", "TEN  10 1 6",
                                        "moov -1 11 6"}),
              Walk(back.fork()));
    char data[16] = {0};
    e.id = -1;
    EXPECT_EQ(11, __mvreadrsdata(back.fork(), &e, data, sizeof data, nullptr, 0, back.s));
    EXPECT_EQ(0, memcmp(data, "header+more", 11));
}

TEST_F(ResourceFork, ContainersAreReadAndRebuiltAroundTheFork)
{
    Bytes finder = Text("MooVTVOD");
    finder.resize(32, 0);
    // The flags follow the 4-byte type and the 4-byte creator.
    okPutBE16(&finder[8], 0x0100);
    Bytes dates(16, 0);
    // The dates count seconds from 1904, and 2082844800 of them reach 1970. The three dates left
    // at 0 therefore print as 1 January 1904.
    okPutBE32(&dates[0], 2082844800u + 86400u);   // 2 January 1970
    Bytes fork = BuildFork({{"moov", 128, "", Text("old header")}});
    // A magic number that is neither AppleSingle's nor AppleDouble's.
    WriteFile(place.Percent(),
              BuildContainer({{9, finder}, {3, Text("a.mov")}, {2, fork}, {8, dates}}, 0x1234));
    OpenedStorage o(place.Movie(), O_RDWR);
    mvResourceFork *f = o.fork();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(std::vector<std::string>{"moov 128 10 -1"}, Walk(f));
    // The expected text below holds dates in UTC; tzset makes the new setting take effect before
    // the dump.
    setenv("TZ", "UTC", 1);
    tzset();
    std::string dump = Dump(__mvdump_asd_nodes, f);
    // The offsets add up from 0x4a: 0x20 bytes of Finder information lead to 0x6a, 5 of name to
    // 0x6f, and the fork of 320 (0x140) bytes to 0x1af.
    EXPECT_EQ("    AS/D header: magic 0x1234, vnum 0x20000; entrycnt 0x4  \"Macintosh\"\n"
              "\n    Apple S/D Entries:\n"
              "\tFinder Info (0x9):\toffset 0x4a, len 0x20\n"
              "\t\ttype    `MooV'\n"
              "\t\tcreator `TVOD'\n"
              "\t\tflags  0x100\n"
              "\tReal Name (0x3):\toffset 0x6a, len 0x5\n"
              "\t\t\"amov\"\n"
              "\tResource Fork (0x2):\toffset 0x6f, len 0x140\n"
              "\tFile Dates (0x8):\toffset 0x1af, len 0x10\n"
              "\t\tCreate date:\tFri Jan  2 00:00:00 1970\n"
              "\t\tModify date:\tFri Jan  1 00:00:00 1904\n"
              "\t\tBackup date:\tFri Jan  1 00:00:00 1904\n"
              "\t\tAccess date:\tFri Jan  1 00:00:00 1904\n",
              dump);
    // Finder information of a contained fork is not kept in .HSancillary.
    mvFinderInfo record;
    EXPECT_EQ(-1, __mvreadaidata(f, &record, o.s));

    mvResourceEntry e{};
    memcpy(e.type, "moov", 4);
    e.id = 128;
    // 24 bytes replace 10, so the fork grows and the dates behind it have to move while keeping
    // their content.
    ASSERT_EQ(0, __mvputrsent(f, &e, "a much longer new header", 256, 24, nullptr));
    ASSERT_EQ(0, __mvsyncrs(f, o.s));
    Bytes written = ReadFile(place.Percent());
    std::vector<ForkEntry> entries = ContainerEntries(written);
    ASSERT_EQ(4u, entries.size());
    EXPECT_EQ(9u, entries[0].id);
    EXPECT_EQ(finder, entries[0].data);
    EXPECT_EQ(3u, entries[1].id);
    EXPECT_EQ(Text("a.mov"), entries[1].data);
    // Only the id is compared, because the library lays out the fork anew. Its content is checked
    // by opening the file again below.
    EXPECT_EQ(2u, entries[2].id);
    EXPECT_EQ(8u, entries[3].id);
    EXPECT_EQ(dates, entries[3].data);
    EXPECT_EQ(0x1234u, okGetBE32(&written[0]));

    __mvS_Destroy(o.s);
    // Keeps the destructor of o from destroying the storage again when the test ends.
    o.s = nullptr;
    OpenedStorage again(place.Movie(), O_RDONLY);
    ASSERT_NE(nullptr, again.fork());
    char data[32] = {0};
    EXPECT_EQ(24, __mvreadrsdata(again.fork(), &e, data, sizeof data, nullptr, 0, again.s));
    EXPECT_EQ(0, memcmp(data, "a much longer new header", 24));
}

TEST_F(ResourceFork, DamagedForksOpenAsNoFork)
{
    Bytes good = BuildFork({{"moov", 128, "Movie", Text("0123456789")}, {"STR ", 1, "", Text("s")}});
    Bytes container = BuildContainer({{9, Bytes(32, 0)}, {2, good}});
    std::vector<Bytes> bad;
    bad.push_back(BuildContainer({{9, Bytes(32, 0)}, {3, Text("a.mov")}}));  // no fork entry
    // Cuts the fork after 1, 6, 11 and so on bytes. Length 0 is left out, because an empty file
    // can stand for an empty fork.
    for (size_t n = 1; n < good.size(); n += 5)
        bad.push_back(Bytes(good.begin(), good.begin() + (long)n));
    for (size_t n = 17; n < container.size(); n += 9)
        bad.push_back(Bytes(container.begin(), container.begin() + (long)n));
    // Changes four bits in every third byte. Some changes hit resource data or names, where the
    // fork can still pass its checks, so the test requires only that fewer forks open than were
    // tried.
    for (size_t i = 0; i < good.size(); i += 3) {
        Bytes flipped = good;
        flipped[i] ^= 0xA5;
        bad.push_back(flipped);
    }
    int opened = 0;
    for (const Bytes &b : bad) {
        WriteFile(place.Percent(), b);
        // The storage itself must still open with a damaged companion; only the fork may be
        // missing.
        OpenedStorage o(place.Movie(), O_RDONLY);
        if (o.fork() == nullptr)
            continue;
        // A fork that passed its checks reads within its bounds.
        opened++;
        mvResourceEntry e;
        char data[64];
        __mvsetrsent(o.fork());
        while (__mvgetrsent(o.fork(), &e) == 0)
            __mvreadrsdata(o.fork(), &e, data, sizeof data, nullptr, 0, o.s);
    }
    EXPECT_LT(opened, (int)bad.size());
    // The container without a fork entry is the one case that must give no fork for certain, so it
    // is checked by itself.
    WriteFile(place.Percent(), bad[0]);
    OpenedStorage none(place.Movie(), O_RDONLY);
    EXPECT_EQ(nullptr, none.fork());
}

Bytes FinderRecord(const char *name, const char *type)
{
    // The zero fill ends the comment and the name, which are copied without their nulls. A name
    // has room for 300 - 254 = 46 bytes.
    Bytes r(300, 0);
    memcpy(&r[8], type, 4);
    memcpy(&r[12], "TVOD", 4);
    memcpy(&r[54], "a comment", 9);
    memcpy(&r[254], name, strlen(name));
    return r;
}

TEST_F(ResourceFork, FinderInformationIsReplacedOrAppended)
{
    WriteFile(place.Percent(), BuildFork({{"moov", 128, "", Text("h")}}));
    Bytes other = FinderRecord("b.mov", "TEXT");
    WriteFile(place.dir.path + "/.HSancillary", other);
    OpenedStorage o(place.Movie(), O_RDWR);
    ASSERT_NE(nullptr, o.fork());
    mvFinderInfo record;
    // Keeps anything the failed lookup prints out of the test's own output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, __mvreadaidata(o.fork(), &record, o.s));
    testing::internal::GetCapturedStderr();
    // Not listed yet: appended.
    Bytes mine = FinderRecord("a.mov", "MooV");
    memcpy(record.bytes, mine.data(), 300);
    ASSERT_EQ(0, __mvwriteaidata(o.fork(), &record, o.s));
    Bytes file = ReadFile(place.dir.path + "/.HSancillary");
    // One record of 300 bytes was there and one was added. The next check shows that the first is
    // unchanged.
    ASSERT_EQ(600u, file.size());
    EXPECT_EQ(other, Bytes(file.begin(), file.begin() + 300));
    // Listed: the type and creator replaced in place, the rest kept.
    ASSERT_EQ(0, mvSetHFSInfo(o.s, "PICT", "8BIM"));
    file = ReadFile(place.dir.path + "/.HSancillary");
    ASSERT_EQ(600u, file.size());
    Bytes expected = mine;
    // Type and creator are neighbours at offsets 8 and 12, so one copy of 8 bytes covers both.
    memcpy(&expected[8], "PICT8BIM", 8);
    EXPECT_EQ(expected, Bytes(file.begin() + 300, file.end()));
    ASSERT_EQ(0, __mvreadaidata(o.fork(), &record, o.s));
    testing::internal::CaptureStdout();
    __mvdumpaient(&record);
    EXPECT_EQ("    - lname \"a.mov\", sname \"\", attrs 0x0, vers 0\n"
              "      comment: \"a comment\"\n"
              "      type: `PICT', creator: `8BIM', cdate 0x0, bdate 0x0, flags 0x0\n",
              testing::internal::GetCapturedStdout());
}

// A dual-fork movie: the media in the data file, the "moov" atom as a
// resource.  Made from a single-fork movie written by the library.
class DualForkMovie : public ResourceFork {
protected:
    void SetUp() override
    {
        ResourceFork::SetUp();
        // Registers the handler for image tracks, which has to happen before a test adds or opens
        // one.
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
    }
};

Bytes Frame(int seed)
{
    Bytes b(8 * 8 * 4);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = i % 4 == 0 ? 0 : (unsigned char)(i * 3 + (size_t)seed);
    return b;
}

TEST_F(DualForkMovie, HeaderGoesToTheResourceAndFramesToTheDataFile)
{
    {
        mvParams *p;
        dmParamsCreate(&p);
        mvSetMovieDefaults(p, MV_FORMAT_QT);
        mvMovie m = nullptr;
        ASSERT_EQ(0, mvCreateFile(place.Movie().c_str(), p, nullptr, &m));
        dmParamsDestroy(p);
        dmParamsCreate(&p);
        dmSetImageDefaults(p, 8, 8, 1090);
        dmParamsSetFloat(p, "DM_IMAGE_RATE", 10.0);
        dmParamsSetString(p, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, p, nullptr, &t)) << mvGetErrno();
        dmParamsDestroy(p);
        for (int i = 0; i < 2; i++) {
            Bytes f = Frame(i);
            ASSERT_EQ(0, mvInsertFrames(t, i, 1, (int64_t)f.size(), f.data()));
        }
        ASSERT_EQ(0, mvClose(m)) << mvGetErrno();
    }
    // Split: "moov" into the fork, the data file keeps the "mdat" only.
    Bytes single = ReadFile(place.Movie());
    // The file starts with the "mdat" atom, whose first four bytes give its size including its
    // header, so "moov" begins at M.
    uint32_t M = okGetBE32(&single[0]);
    Bytes moov(single.begin() + M, single.end());
    WriteFile(place.Movie(), Bytes(single.begin(), single.begin() + M));
    // The resource holds the whole atom with its size and type. The media offsets inside it count
    // from the start of the data file and still fit, because the first M bytes have not moved.
    WriteFile(place.Percent(), BuildFork({{"moov", 128, "Movie", moov}}));

    mvMovie m = nullptr;
    ASSERT_EQ(0, mvOpenFile(place.Movie().c_str(), O_RDWR, &m)) << mvGetErrno();
    EXPECT_EQ(MV_FORMAT_QT, mvGetFileFormat(m));
    mvTrack t = nullptr;
    ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t));
    ASSERT_EQ(2, mvGetTrackLength(t));
    // Seed 7 differs from the seeds 0 and 1 already in the movie, so a mix-up of frames would be
    // noticed.
    Bytes f = Frame(7);
    ASSERT_EQ(0, mvInsertFrames(t, 2, 1, (int64_t)f.size(), f.data())) << mvGetErrno();
    ASSERT_EQ(0, mvClose(m)) << mvGetErrno() << " " << __mvErrorDetail;

    // The new frame went to the data file, the fork holds the one header.
    Bytes data = ReadFile(place.Movie());
    EXPECT_GE(data.size(), (size_t)M + f.size());
    // The first 4 bytes are left out because they hold the atom's size, which may change when a
    // frame is added. The media written before must be identical.
    EXPECT_EQ(Bytes(single.begin() + 4, single.begin() + M), Bytes(data.begin() + 4, data.begin() + M));
    OpenedStorage o(place.Movie(), O_RDONLY);
    ASSERT_NE(nullptr, o.fork());
    std::vector<std::string> walk = Walk(o.fork());
    ASSERT_EQ(1u, walk.size());
    EXPECT_EQ(0u, walk[0].find("moov 128 "));
    // A length cannot be negative, so " -1" could only come from the name size of an unnamed
    // resource.
    EXPECT_EQ(std::string::npos, walk[0].find(" -1"));  // the name kept

    ASSERT_EQ(0, mvOpenFile(place.Movie().c_str(), O_RDONLY, &m)) << mvGetErrno();
    ASSERT_EQ(0, mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t));
    ASSERT_EQ(3, mvGetTrackLength(t));
    for (int i = 0; i < 3; i++) {
        Bytes back(f.size());
        ASSERT_EQ(0, mvReadFrames(t, i, 1, (int64_t)back.size(), back.data()));
        // Frames 0 and 1 come from the original movie and frame 2 from the insertion, so old and
        // new media must both be reachable through the rewritten header.
        EXPECT_EQ(i == 2 ? f : Frame(i), back) << i;
    }
    EXPECT_EQ(0, mvDestroyMovie(m));
}

}  // namespace

// Word index: the rules of adding words, flush files and the log, merging
// under any memory limit, word records, accents, stop and go lists and
// reading the vocabulary back.
#include "indexer/wordindex/wordindex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "indexer/etree/etree_writer.h"
#include "indexer/wordindex/wordindex_testing.h"
#include "okds/okbytes.h"

namespace {

// Runs the word index from adding words to reading them back, and compares the results as raw file
// bytes, as dump lines or as records of the record base. K and U turn narrow literals into the
// 16-bit strings the calls take. The fixture gives each test a temporary directory of its own, and
// an Errors object on the stack gathers the numbered reports meanwhile. A typical test goes
// through INDEXnew, INDEXstart, INDEXaddWord, INDEXend and INDEXdestroy, then dumps the directory;
// tests that need exact flush boundaries call _INDEXflushTree themselves.
std::u16string K(const std::string &s)
{
    std::u16string k;
    // The loop variable has to be unsigned: byte 0xe9 becomes unit 0x00e9, while a signed char
    // would be sign-extended to 0xffe9.
    for (unsigned char c : s)
        k.push_back(c);
    return k;
}

// The pointer lives as long as the string it was taken from. U(K("b")) is therefore fine inside a
// call, where the temporary lasts until the end of the full expression, but must not be stored.
const uint16_t *U(const std::u16string &s)
{
    return reinterpret_cast<const uint16_t *>(s.c_str());
}

std::vector<unsigned char> readFile(const std::string &path)
{
    // Binary mode keeps the bytes as they are. A file that does not open gives an empty vector, so
    // it shows up as a mismatch in the comparison.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Collects numbered errors during a test.
struct Errors {
    std::vector<std::pair<int, std::string>> seen;
    // The handler gets the address of this object, so the object has to stay in place while it is
    // installed. The destructor sets null and does not put back an earlier handler, so two of
    // these should not be nested.
    Errors() { ERRsetHandler(&Errors::take, this); }
    ~Errors() { ERRsetHandler(nullptr, nullptr); }
    // Static because the handler is a plain function pointer; the self argument leads back to the
    // object. The arguments are copied into a string, so they outlast the report.
    static void take(void *self, void *, int number, const char *args)
    {
        static_cast<Errors *>(self)->seen.emplace_back(number, args);
    }
    bool has(int number) const
    {
        for (const auto &e : seen)
            if (e.first == number)
                return true;
        return false;
    }
};

class WordIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, which needs a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/wordindex_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { OSrmdir(dir_.c_str(), 1); }

    // The files of an index have fixed names such as vocab and index.log, so two builds within one
    // test need a directory each.
    std::string sub(const std::string &name)
    {
        std::string d = dir_ + "/" + name;
        mkdir(d.c_str(), 0700);
        return d;
    }

    std::string dir_;
};

TEST_F(WordIndexTest, AddWordRulesByType)
{
    Errors errors;
    std::string d = sub("rules");
    _Index *x = INDEXnew("rules", d.c_str(), 1, nullptr);
    ASSERT_TRUE(x);
    ASSERT_EQ(INDEXstart(x, 1, nullptr, nullptr), 0);
    // 1300 units are more than a key takes: the expected line has 1278 letters behind the type
    // unit. The copy taken next shows whether the cut was made in the caller's buffer.
    std::u16string longWord(1300, u'q');
    const std::u16string before = longWord;
    // The rows are added in this order to one index and share its state: "Wrapped" brings the WRAP
    // marker that "again" must not repeat. For "PARA" at 13, 0x9000 + 1 - 13 = 36852 is more than
    // 32767, so offset 0 is expected. The offset 0x18001 of "Eight" comes back as 1, its part
    // below 0x8000, without a further WRAP.
    struct Case {
        std::u16string word;
        int type;
        int32_t element, offset;
        int result;
    } cases[] = {
        {K("Hello"), INDEX_TEXT, 3, 5, 0},                    // lower-cased behind unit 1
        {K("Wrapped"), INDEX_TEXT, 7, 0x8000 + 100, 0},       // WRAP at (7, 0), offset 100
        {K("again"), INDEX_TEXT, 9, 0x8000 + 100, 0},         // no second WRAP
        {K("size=42"), INDEX_ATTRIBUTE, 4, 2, 0},             // numeric value kept
        {K("Title=Big"), INDEX_ATTRIBUTE, 4, 3, 0},           // copied as it is
        {K("PARA"), INDEX_TAG, 12, 12, 0},                    // offset 12 + 1 - 12
        {K("PARA"), INDEX_TAG, 13, 0x9000, 0},                // past 0x7fff: 0
        {K("MARK"), INDEX_MARKER, 6, 1, 0},
        {K("Only"), INDEX_VOCAB_ONLY, 0, 0, 0},               // no posting
        {K("Book"), INDEX_BOOK_WORD, 1, 1, 0},
        {K("Chapter"), INDEX_BOOK_TAG, 1, 2, 0},
        {K("Eight"), 8, 2, 0x18001, 0},
        {K("Custom"), 42, 2, 7, 0},
        {std::u16string(), INDEX_TEXT, 1, 1, 1},
        {longWord, INDEX_TEXT, 5, 1, 0},
    };
    // An empty word in the table is passed as a null pointer, so that row tests a missing word and
    // expects 1, not an error below zero.
    for (const auto &c : cases)
        EXPECT_EQ(INDEXaddWord(x, c.word.empty() ? nullptr : U(c.word), c.type, c.element,
                               c.offset),
                  c.result)
            << wordindextest::narrow(c.word);
    EXPECT_EQ(longWord, before);  // the caller's buffer is never cut
    ASSERT_EQ(INDEXend(x), 0);
    INDEXdestroy(x);

    // The first unit of a key is its type. Book words are expected under \x01 with the text words
    // and book tags under \x03 with the tags, both lower-cased. Type 42 shows as "*" because that
    // is the ASCII character 42, which narrow prints unchanged.
    std::string expected =
        "\\x01book 1: 1/1\n"
        "\\x01hello 1: 3/5\n"
        "\\x01again 1: 9/100\n"
        "\\x01Only 0:\n"  // vocabulary-only words are copied as they are
        "\\x01" + std::string(1278, 'q') + " 1: 5/1\n"
        "\\x01wrapped 1: 7/100\n"
        "\\x02Title=Big 1: 4/3\n"
        "\\x02size=42 1: 4/2\n"
        "\\x03chapter 1: 1/2\n"
        "\\x03para 2: 12/1 13/0\n"
        "\\x04MARK 1: 6/1\n"
        "\\x04WRAP 1: 7/0\n"
        "\\x08eight 1: 2/1\n"
        "*Custom 1: 2/7\n";
    std::string got = wordindextest::dump(d);
    // Key order puts "again" before "book": compare as sets of lines.
    auto lines = [](const std::string &s) {
        // A multiset keeps repeated lines, so a key written twice by mistake still makes the
        // comparison fail.
        std::multiset<std::string> out;
        std::istringstream in(s);
        for (std::string l; std::getline(in, l);)
            out.insert(l);
        return out;
    };
    EXPECT_EQ(lines(got), lines(expected)) << got;
    // Within type 1, "Only" comes first because 'O' (0x4f) sorts before 'a' (0x61). Finding the
    // two lines at position 0 also pins the start of the vocabulary, which the comparison as sets
    // cannot do.
    EXPECT_EQ(got.find("\\x01Only 0:\n\\x01again"), 0u) << "key order";
    EXPECT_NE(access((d + "/index.log").c_str(), F_OK), 0) << "the log goes with the index";
}

TEST_F(WordIndexTest, AnIndexWithoutWordsEndsWithoutErrors)
{
    // As a collection's element index without listed elements ends.
    Errors errors;
    std::string d = sub("empty");
    _Index *x = INDEXnew(nullptr, d.c_str(), 1, nullptr);
    ASSERT_TRUE(x);
    ASSERT_EQ(INDEXstart(x, 1, nullptr, nullptr), 0);
    EXPECT_EQ(INDEXend(x), 0);
    uint16_t word[INDEX_MAX_WORD];
    // Positioning in an empty vocabulary succeeds with 0, and the first INDEXnextVocab then gives
    // 0 for the end, where it would give 1 for a word.
    EXPECT_EQ(INDEXsetVocab(x, INDEX_TEXT, nullptr), 0);
    EXPECT_EQ(INDEXnextVocab(x, word, nullptr), 0);
    INDEXdestroy(x);
    // Progress reports only (389, 385): no vocabulary error.
    for (const auto &e : errors.seen)
        EXPECT_LT(e.first, 1000) << e.first << ": " << e.second;
}

TEST_F(WordIndexTest, FlushFileMatchesTheLayoutBuiltByHand)
{
    Errors errors;
    std::string d = sub("flush");
    _Index *x = INDEXnew(nullptr, d.c_str(), 1, nullptr);
    ASSERT_TRUE(x);
    // "b" is added before "a" and gets its two postings on either side of it, so the expected
    // bytes prove both the sorting of keys and the gathering of postings.
    ASSERT_EQ(INDEXaddWord(x, U(K("b")), INDEX_TEXT, 0x90, 4), 0);
    ASSERT_EQ(INDEXaddWord(x, U(K("a")), INDEX_TEXT, 5, 1), 0);
    ASSERT_EQ(INDEXaddWord(x, U(K("b")), INDEX_TEXT, 0x123456, 2), 0);
    ASSERT_EQ(_INDEXflushTree(x, 7), 0);
    EXPECT_TRUE(errors.has(382));
    // Each entry holds the key length in units, the key, the packed size of the postings, four
    // counts by element class, the number of postings and then the postings as 4-byte element and
    // 2-byte offset. The packed size takes 1 to 4 bytes for an element plus 2 for the offset: 0x90
    // needs 2 + 2 = 4 and 0x123456 needs 3 + 2 = 5, hence 9 for "b".
    std::vector<unsigned char> want = {
        0, 2, 0, 1, 0, 'a',                 // key "\x01a"
        0, 0, 0, 3,                         // 3 x class 0
        0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 1,                         // one posting
        0, 0, 0, 5, 0, 1,
        0, 2, 0, 1, 0, 'b',
        0, 0, 0, 9,                         // 4 + 5
        0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0,
        0, 0, 0, 2,
        0, 0, 0, 0x90, 0, 4,
        0, 0x12, 0x34, 0x56, 0, 2,
    };
    EXPECT_EQ(readFile(d + "/index.1.dat"), want);
    // The vocabulary part of a flush has big-endian units: type, letter, newline. It lacks the
    // zero unit and the count that dump reads from the finished vocab file.
    std::vector<unsigned char> text = {0, 1, 0, 'a', 0, '\n', 0, 1, 0, 'b', 0, '\n'};
    EXPECT_EQ(readFile(d + "/vocab.1"), text);
    // Flush numbers end at 999. A number or file kind outside the known ones gives an empty string
    // and not null, so callers have to test the first character.
    EXPECT_STREQ(_INDEXfilename(x, INDEX_FILE_BINARY_FLUSH, 1000), "");
    EXPECT_TRUE(errors.has(6391));
    EXPECT_STREQ(_INDEXfilename(x, 9, 1), "");
    EXPECT_EQ(std::string(_INDEXfilename(x, INDEX_FILE_BINARY_FLUSH, 999)), d + "/index.999.dat");
    INDEXdestroy(x);
}

// Words of a small document stream: the same words in one pass and under
// the smallest memory limit (a flush every few words) must give the same
// vocabulary bytes and the same records.
TEST_F(WordIndexTest, ManyFlushesGiveTheSameIndexAsOnePass)
{
    Errors errors;
    // The fixed seed, and plain remainders in place of the library's distributions, give the same
    // stream with every standard library. Words drawn twice into the vocabulary only become more
    // frequent.
    std::mt19937 rng(7);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 300; i++)
        vocabulary.push_back("w" + std::to_string(rng() % 100000));
    vocabulary.push_back("\xe9lan");
    vocabulary.push_back("elan");
    // The 'b' is written as \x62 because a hexadecimal escape takes in every hex digit that
    // follows; a plain "b" after \xe8 would become part of it.
    vocabulary.push_back("z\xe8\x62re");
    struct Add {
        std::string word;
        int type;
        int32_t element, offset;
    };
    std::vector<Add> adds;
    int32_t element = 1;
    for (int i = 0; i < 4000; i++) {
        // Elements never go down, as in a document read from front to back. The steps are at most
        // 20 below element 200 and up to 3000 after that, so that postings of different element
        // widths come up.
        if (rng() % 5 == 0)
            element += 1 + (int32_t)(rng() % (element < 200 ? 20 : 3000));
        // Offsets stay below 0x7000, short of the 0x8000 range in which the rules test sees a WRAP
        // marker.
        adds.push_back({vocabulary[rng() % vocabulary.size()], INDEX_TEXT, element,
                        (int32_t)(rng() % 0x7000)});
        // Offset and element are equal here, so by the tag rule each posting is stored with offset
        // n + 1 - n = 1.
        if (rng() % 50 == 0)
            adds.push_back({"TAG" + std::to_string(rng() % 5), INDEX_TAG, element, element});
    }
    adds.push_back({"lonely", INDEX_VOCAB_ONLY, 0, 0});

    // Both builds get the same words and differ in the memory limit alone, so any difference
    // between the results comes from flushing and merging.
    auto build = [&](const std::string &name, int32_t limit, std::string *log) {
        std::string d = sub(name);
        _Index *x = INDEXnew(nullptr, d.c_str(), 1, nullptr);
        EXPECT_TRUE(x);
        EXPECT_EQ(INDEXstart(x, 1, nullptr, nullptr), 0);
        INDEXsetMemoryLimit(x, limit);
        for (const Add &a : adds)
            EXPECT_EQ(INDEXaddWord(x, U(K(a.word)), a.type, a.element, a.offset), 0);
        EXPECT_EQ(INDEXend(x), 0);
        // The log has to be read between INDEXend and INDEXdestroy, since the rules test finds no
        // index.log after the handle is gone.
        std::ifstream in(d + "/index.log");
        log->assign(std::istreambuf_iterator<char>(in), {});
        uint16_t word[INDEX_MAX_WORD];
        int32_t count = -1;
        // Reading back by type and prefix.
        EXPECT_EQ(INDEXsetVocab(x, INDEX_TAG, U(K("tag3"))), 0);
        EXPECT_EQ(INDEXnextVocab(x, word, &count), 1);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(word)), K("tag3"));
        EXPECT_GT(count, 0);
        EXPECT_EQ(INDEXnextVocab(x, word, &count), 1);
        EXPECT_EQ(INDEXnextVocab(x, word, &count), 0) << "past the last tag";
        // "w5" need not be a word itself. Reading starts at the first key that is not below the
        // prefix, so the second character may be '5' or higher.
        EXPECT_EQ(INDEXsetVocab(x, INDEX_TEXT, U(K("w5"))), 0);
        EXPECT_EQ(INDEXnextVocab(x, word, &count), 1);
        EXPECT_EQ(word[0], 'w');
        EXPECT_GE(word[1], '5');
        INDEXdestroy(x);
        return d;
    };
    std::string log1, logN;
    // The first limit is large enough for the whole stream to stay in one tree, with no FLUSH line
    // expected; the second must lead to more than 20 flushes.
    std::string one = build("one", 0x2000000, &log1);
    std::string many = build("many", 50001, &logN);
    std::vector<unsigned char> v1, vN;
    std::string r1 = wordindextest::dump(one, &v1), rN = wordindextest::dump(many, &vN);
    EXPECT_EQ(v1, vN);
    EXPECT_EQ(r1, rN);
    EXPECT_NE(r1.find("\\x01lonely 0:"), std::string::npos);
    // dump writes "missing" for a vocabulary key without a record. Comparing the two dumps would
    // not notice a key that both builds had lost.
    EXPECT_EQ(r1.find("missing"), std::string::npos);

    // One pass: two MERGE lines; many flushes: FLUSH lines, merges, DONE.
    std::regex first("<MKLOG name='[^']*' version='-1' date='[^']+' serial='-1' count='-1' user=''>\n");
    EXPECT_TRUE(std::regex_search(log1, first)) << log1;
    std::regex flush("FLUSH +[0-9]+: Element +[0-9]+, offset +[0-9]+, on .{24,26}\\.\n");
    std::regex merge("MERGE +[a-z]+ : +[0-9]+ files, Vocab size +[0-9]+ on .{24,26}\\.\n");
    auto count = [](const std::string &s, const std::regex &r) {
        return std::distance(std::sregex_iterator(s.begin(), s.end(), r), std::sregex_iterator());
    };
    EXPECT_EQ(count(log1, flush), 0);
    EXPECT_EQ(count(log1, merge), 2);
    EXPECT_GT(count(logN, flush), 20);
    // The number of flush files must not change the number of merge steps in the log: it is two
    // here as well.
    EXPECT_EQ(count(logN, merge), 2);
    EXPECT_NE(log1.find("DONE MAKING BOOK\n"), std::string::npos);
    EXPECT_NE(logN.find("DONE MAKING BOOK\n"), std::string::npos);

    // Accented spellings grouped under their accent-free form, the last
    // group in sort order included.
    _Ibase *b = IBASEnewRead((many + "/index").c_str(), 1);
    ASSERT_TRUE(b);
    char *data = nullptr;
    // Records of type \x0b are keyed by the accent-free form and hold the accented spellings in
    // big-endian units: 4 letters make 8 bytes and 5 make 10. The plain "elan", also in the
    // vocabulary, is not listed in its record.
    std::u16string elan = u"\x0b" + K("elan"), zebre = u"\x0b" + K("zebre");
    ASSERT_EQ(IBASEwMatchSmallRec(b, U(elan), 0, &data, nullptr, nullptr), 8);
    // The length 8 has to be given because the literal begins with a zero byte, at which a string
    // built from the pointer alone would end.
    EXPECT_EQ(std::string(data, 8), std::string("\0\xe9\0l\0a\0n", 8));
    free(data);
    ASSERT_EQ(IBASEwMatchSmallRec(b, U(zebre), 0, &data, nullptr, nullptr), 10);
    free(data);
    // This record is a table of 256 bytes indexed by character code: position 0xC9, the capital E
    // with acute accent in Latin-1, holds plain 'E'.
    std::u16string table = u"\x04" + K("STRING");
    ASSERT_EQ(IBASEwMatchSmallRec(b, U(table), 0, &data, nullptr, nullptr), 256);
    EXPECT_EQ((unsigned char)data[0xC9], 'E');
    free(data);
    IBASEdestroyRead(b);
}

TEST_F(WordIndexTest, KeysSpreadOverFlushFilesMergeInFileOrder)
{
    Errors errors;
    std::string d = sub("spread");
    _Index *x = INDEXnew(nullptr, d.c_str(), 1, nullptr);
    ASSERT_TRUE(x);
    ASSERT_EQ(INDEXstart(x, 1, nullptr, nullptr), 0);
    // A flush and its log line belong together, because the log record carries the number of the
    // next flush. ASSERT_EQ leaves just the lambda on failure, not the test.
    auto flush = [x](int32_t element) {
        ASSERT_EQ(_INDEXflushTree(x, element), 0);
        _INDEXflogAppend(x, 0, element, 0, 0, nullptr);
    };
    // File 1: "one" without a posting, "pair" at 2; file 2: "after";
    // file 3: "one" with its single posting, "pair" at 0x100.
    ASSERT_EQ(INDEXaddWord(x, U(K("one")), INDEX_VOCAB_ONLY, 0, 0), 0);
    ASSERT_EQ(INDEXaddWord(x, U(K("pair")), INDEX_TEXT, 2, 3), 0);
    ASSERT_EQ(INDEXaddWord(x, U(K("small")), INDEX_TEXT, 3, 1), 0);
    ASSERT_EQ(INDEXaddWord(x, U(K("small")), INDEX_TEXT, 0x7f, 2), 0);
    flush(3);
    ASSERT_EQ(INDEXaddWord(x, U(K("after")), INDEX_TEXT, 0x90, 1), 0);
    flush(0x90);
    // This third batch stays in the tree: INDEXend has to write it out and merge it with the two
    // files already there.
    ASSERT_EQ(INDEXaddWord(x, U(K("one")), INDEX_TEXT, 0x95, 8), 0);
    ASSERT_EQ(INDEXaddWord(x, U(K("pair")), INDEX_TEXT, 0x100, 9), 0);
    ASSERT_EQ(INDEXaddWord(x, U(K("zed")), INDEX_TEXT, 0x101, 9), 0);
    ASSERT_EQ(INDEXend(x), 0);
    INDEXdestroy(x);
    // Counts are summed over the files: "one" has 0 in the first and 1 in the third, at 0x95 =
    // 149. Taking the files in order keeps the elements of "pair" ascending, 2 before 256.
    EXPECT_EQ(wordindextest::dump(d), "\\x01after 1: 144/1\n"
                       "\\x01one 1: 149/8\n"
                       "\\x01pair 2: 2/3 256/9\n"
                       "\\x01small 2: 3/1 127/2\n"
                       "\\x01zed 1: 257/9\n");
    _Ibase *b = IBASEnewRead((d + "/index").c_str(), 1);
    ASSERT_TRUE(b);
    char *data = nullptr;
    // Elements up to 0x7f only: 4 + 3 x P bytes.
    EXPECT_EQ(IBASEwMatchSmallRec(b, U(u"\x01" + K("small")), 0, &data, nullptr, nullptr), 10);
    free(data);
    // A class-1 posting after a class-0 one: both counts, 4 + 3 + 4 + 4.
    EXPECT_EQ(IBASEwMatchSmallRec(b, U(u"\x01" + K("pair")), 0, &data, nullptr, nullptr), 15);
    free(data);
    IBASEdestroyRead(b);
}

TEST_F(WordIndexTest, StopAndGoLists)
{
    Errors errors;
    std::string d = sub("lists");
    std::string stop = dir_ + "/stop.txt", go = dir_ + "/go.txt";
    // The list covers a capital letter, an empty line, blanks around a word, a change of encoding
    // for the lines after it, and an unknown encoding, which must not make the call fail.
    std::ofstream(stop) << "The\n\n  and  \nENCODING UTF-8\nd\xc3\xa9j\xc3\xa0\nENCODING NO-SUCH\n";
    std::ofstream(go) << "alpha\nbeta\nthe\n";
    _Index *x = INDEXnew(nullptr, d.c_str(), 1, nullptr);
    ASSERT_TRUE(x);
    ASSERT_EQ(INDEXstart(x, 1, nullptr, nullptr), 0);
    EXPECT_EQ(INDEXbuildStopListTable(x, stop.c_str()), 1);
    EXPECT_EQ(INDEXbuildGoListTable(x, go.c_str()), 1);
    EXPECT_EQ(INDEXbuildGoListTable(x, (dir_ + "/none").c_str()), 0);
    EXPECT_TRUE(errors.has(2381));
    // "the" is on both lists, and the stop list wins. The result 1 means that the word got no
    // posting, though it can still be in the vocabulary.
    struct Case {
        std::u16string word;
        int result;
    } cases[] = {
        {K("the"), 1},           // stop list
        {u"D\u00c9J\u00c0", 1},  // stop list, after the encoding switch
        {K("alpha"), 0},         // go list
        {K("gamma"), 1},         // outside the go list: vocabulary only
    };
    for (const auto &c : cases)
        EXPECT_EQ(INDEXaddWord(x, U(c.word), INDEX_TEXT, 4, 1), c.result) << wordindextest::narrow(c.word);
    ASSERT_EQ(INDEXend(x), 0);
    INDEXdestroy(x);
    // "and" was never added, yet it has a line with count 0: stop words enter the vocabulary from
    // the list itself. "beta" from the go list has none, as no document word matched it.
    EXPECT_EQ(wordindextest::dump(d), "\\x01alpha 1: 4/1\n"
                       "\\x01and 0:\n"
                       "\\x01d\\xe9j\\xe0 0:\n"
                       "\\x01gamma 0:\n"
                       "\\x01the 0:\n");
}

TEST_F(WordIndexTest, StartReplaysTheLogOfAnInterruptedBuild)
{
    Errors errors;
    std::string d = sub("resume");
    _Index *x = INDEXnew(nullptr, d.c_str(), 1, nullptr);
    ASSERT_TRUE(x);
    // Neither variable starts with a value the log could deliver, so the later 40 and 3 must come
    // from the replay.
    int32_t element = -9, offset = -9;
    EXPECT_EQ(INDEXstart(x, 0, &element, &offset), 2) << "no log yet";
    ASSERT_EQ(INDEXstart(x, 1, nullptr, nullptr), 0);
    ASSERT_EQ(INDEXaddWord(x, U(K("w")), INDEX_TEXT, 40, 3), 0);
    ASSERT_EQ(_INDEXflushTree(x, 40), 0);
    EXPECT_EQ(_INDEXflogAppend(x, 0, 40, 3, 0, nullptr), 2);
    // Interrupted: the handle goes without removing the log.
    _INDEXflogClose(x);
    INDEXdestroy(x);
    EXPECT_EQ(_INDEXflogCreate(nullptr, 0, 0, 0, ""), -1);
    EXPECT_TRUE(errors.has(4387));

    x = INDEXnew(nullptr, d.c_str(), 1, nullptr);
    ASSERT_TRUE(x);
    // Recreate the log the interrupted run left behind.
    {
        // The inner block closes the stream, which puts the text on disk before INDEXstart reads
        // it.
        std::ofstream log(d + "/index.log");
        log << "<MKLOG name='" << d << "' version='-1' date='x' serial='-1' count='-1' user=''>\n"
            << "FLUSH    2: Element       40, offset    3, on Wed Dec 16 11:00:00 2026.\n";
    }
    // Result 1 means that a log was found and replayed. Element and offset are those of its FLUSH
    // line, the point from which the caller goes on adding words.
    EXPECT_EQ(INDEXstart(x, 0, &element, &offset), 1);
    EXPECT_EQ(element, 40);
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(_INDEXflogCreate(x, 0, 0, 0, ""), -1) << "an existing log is kept";
    EXPECT_TRUE(errors.has(2008));
    INDEXdestroy(x);
}

TEST_F(WordIndexTest, VirtualIndexHasOneSubIndexPerSubdocument)
{
    Errors errors;
    auto readBook = [](const char *src) {
        return bkl::readSource(src, strlen(src));
    };
    std::vector<_Et *> subs;
    for (const char *name : {"first", "second"}) {
        // A virtual book needs opened subdocuments, so each small book is first written as an
        // .edir and .data pair and then opened.
        auto r = readBook("<BOOK><PARA>x</PARA></BOOK>");
        ASSERT_TRUE(r.book);
        etwriter::Options o;
        o.name = name;
        std::string e = dir_ + "/" + name + ".edir", t = dir_ + "/" + name + ".data";
        ASSERT_TRUE(etwriter::write(*r.book, e, t, o));
        subs.push_back(ETopen(e.c_str(), t.c_str(), "/db", nullptr));
        ASSERT_TRUE(subs.back());
    }
    _Et *book = ETnewVirtual(subs.data(), 2, "v", "/db", nullptr);
    ASSERT_TRUE(book);
    // Kind 2 makes a virtual index and needs the virtual book, where the other tests pass kind 1
    // and no book.
    _Index *x = INDEXnew("v", dir_.c_str(), 2, book);
    ASSERT_TRUE(x);
    EXPECT_EQ(INDEXsanity(x), 1);
    EXPECT_EQ(INDEXaddWord(x, U(K("w")), INDEX_TEXT, 1, 1), 1) << "a virtual index takes no words";
    // The index goes before the book, because the handle has a pointer to the book and its
    // sub-indexes point to the subdocuments.
    EXPECT_EQ(INDEXdestroy(x), 0);
    ETclose(book);
    EXPECT_EQ(INDEXnew(nullptr, (dir_ + "/missing").c_str(), 1, nullptr), nullptr);
    EXPECT_EQ(INDEXnew(nullptr, dir_.c_str(), 3, nullptr), nullptr);
}

}  // namespace

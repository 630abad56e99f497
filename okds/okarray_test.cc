// The test framework comes first: the X toolkit headers that okds brings in
// define macros (None, Bool, ...) that clash with its internals.
#include <gtest/gtest.h>

#include "okds/okds.h"
#include "okds/fatal_testing.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// A small value type that counts its live objects, to check that the value
// arrays construct, copy and destroy exactly what they hold.
struct Item {
    // A leaked Item leaves this count above zero, and one destroyed twice pushes it below.
    static int live;
    int value;
    Item() : value(0) { ++live; }
    Item(int v) : value(v) { ++live; }
    // Declaring the copy constructor keeps the compiler from adding a move constructor, so copies
    // and moves both come through here and are counted. The implicit assignment leaves the count
    // alone, as it creates no object.
    Item(const Item& o) : value(o.value) { ++live; }
    ~Item() { --live; }
};
int Item::live = 0;

// Three-way order by value. It compares instead of subtracting, so extreme ints cannot overflow.
int compare(const Item& a, const Item& b)
{
    return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
}

OK_DECLARE_ARRAY(ItemArray, Item);
OK_DECLARE_ARRAY(StrPtrArray, OkStr*);

std::vector<std::string> texts(OkStrArray& a)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < a.length(); ++i) out.emplace_back(a[i].data);
    return out;
}

std::vector<int> values(ItemArray& a)
{
    std::vector<int> out;
    for (unsigned i = 0; i < a.length(); ++i) out.push_back(a[i].value);
    return out;
}

OkStrArray strings(std::initializer_list<const char*> list)
{
    OkStrArray a;
    for (const char* s : list) {
        // str dies at the end of each round, so the array must hold its own copy of the text by
        // then.
        OkStr str(s);
        a.append(&str);
    }
    return a;
}

// The count check brackets each test: TearDown runs after the locals of the test body are gone, so
// a non-zero count means that some Items were destroyed too seldom or too often.
class OkArrayTest : public ::testing::Test {
protected:
    void SetUp() override { Item::live = 0; }
    void TearDown() override { EXPECT_EQ(Item::live, 0); }
};

class OkArrayDeathTest : public ::testing::Test {
protected:
    // In this style the child process runs the test binary again from the start instead of
    // continuing after a fork, which keeps death tests dependable when threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OkArrayTest, CountConstructorsMakeDefaultElements)
{
    OkStrArray s(3);
    EXPECT_EQ(s.length(), 3u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(s[i].data, &OkStr::emptyString);
    OkIntArray n(3);
    EXPECT_EQ(n.length(), 3u);
    EXPECT_EQ(n[2], 0);
    OkBookArray p(2);
    EXPECT_EQ(p[1], nullptr);
    EXPECT_STREQ(p.className(), "ARRAY");
    {
        ItemArray items(4);
        EXPECT_EQ(Item::live, 4);
    }
    OkStrArray empty;
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_FALSE(empty.data);
    EXPECT_EQ(empty.increment, 4u);
}

TEST_F(OkArrayTest, AppendGrowsByTheIncrementWhenFull)
{
    OkIntArray a;
    std::vector<unsigned> room;
    for (int i = 0; i < 5; ++i) {
        a.append(&i);
        // maxi counts bytes, so the division gives the room in elements. With the default
        // increment of 4 the first append makes room for 4; the fifth finds the block full and
        // makes it 8.
        room.push_back(a.maxi / sizeof(int));
    }
    EXPECT_EQ(room, (std::vector<unsigned>{4, 4, 4, 4, 8}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i);

    a.setIncrementSize(0); // ignored
    EXPECT_EQ(a.increment, 4u);
    a.setIncrementSize(10);
    for (int i = 0; i < 4; ++i) a.append(&i);
    // Five elements sat in 8 places. The last of these four appends adds the ninth element, finds
    // the block full and adds the new increment: 8 + 10 = 18.
    EXPECT_EQ(a.maxi / sizeof(int), 18u);

    // insert grows by exactly one element, appending arrays to the exact sum.
    OkIntArray b;
    int x = 7;
    b.insert(&x, 0);
    b.insert(&x, 1);
    EXPECT_EQ(b.maxi, 2 * sizeof(int));
    b.append(a);
    EXPECT_EQ(b.maxi, 11 * sizeof(int));
    EXPECT_EQ(b.length(), 11u);
}

TEST_F(OkArrayTest, InsertRemoveAndSwapKeepOrder)
{
    ItemArray a;
    for (int v : {1, 2, 4}) {
        Item it(v);
        a.append(&it);
    }
    Item three(3), zero(0), five(5);
    a.insert(&three, 2);
    a.insert(&zero, 0);
    a.insert(&five, a.length()); // at the end: appends
    EXPECT_EQ(values(a), (std::vector<int>{0, 1, 2, 3, 4, 5}));

    a.remove(1, 2);
    EXPECT_EQ(values(a), (std::vector<int>{0, 3, 4, 5}));
    a.remove(99, 0); // nothing, even past the end
    a.swap(0, 3);
    EXPECT_EQ(values(a), (std::vector<int>{5, 3, 4, 0}));
    // The four elements left in a, plus the locals three, zero and five. A removed element that
    // was not destroyed would show here.
    EXPECT_EQ(Item::live, 4 + 3);

    ItemArray more;
    Item nine(9);
    more.append(&nine);
    more.append(&nine);
    a.insert(more, 1);
    EXPECT_EQ(values(a), (std::vector<int>{5, 9, 9, 3, 4, 0}));
    a.insert(ItemArray(), 99); // an empty array: nothing, no checks
    a.append(more);
    EXPECT_EQ(a.length(), 8u);
}

TEST_F(OkArrayTest, ElementsOfTheSameArrayCanBeAddedToIt)
{
    // Each case adds an element or the whole array into itself while the
    // block is full, so growing moves it.
    OkStrArray a = strings({"a", "b", "c", "d"});
    ASSERT_EQ(a.num, a.maxi);
    // The argument refers into a's own block, which has to grow; reading it after the old storage
    // is gone would use a stale address.
    a.append(&a[1]);
    EXPECT_EQ(texts(a), (std::vector<std::string>{"a", "b", "c", "d", "b"}));

    OkStrArray b = strings({"a", "b", "c"});
    // Trimming the room to the present length makes the next insert grow the block. It leaves {c,
    // a, b, c}, and the second insert then puts b[0] at position 2.
    b.setMaxLength(3);
    b.insert(&b[2], 0);
    b.setMaxLength(4);
    b.insert(&b[0], 2);
    EXPECT_EQ(texts(b), (std::vector<std::string>{"c", "a", "c", "b", "c"}));

    OkStrArray c = strings({"x", "y", "z"});
    // The gap opened at position 1 splits the source: x stays before it while y and z move behind,
    // yet the inserted part must still read x, y, z.
    c.insert(c, 1);
    EXPECT_EQ(texts(c), (std::vector<std::string>{"x", "x", "y", "z", "y", "z"}));
    c.append(c);
    EXPECT_EQ(c.length(), 12u);
    EXPECT_EQ(texts(c)[11], "z");

    OkIntArray n;
    for (int i = 0; i < 4; ++i) n.append(&i);
    // The end and the front are the edge cases where the gap does not split the source. The length
    // goes from 4 to 8 and then to 16.
    n.insert(n, 4);
    n.insert(n, 0);
    EXPECT_EQ(n.length(), 16u);
    EXPECT_EQ(n[15], 3);
}

TEST_F(OkArrayTest, HeadTailExtractAndCut)
{
    ItemArray a;
    for (int v : {10, 20, 30, 40}) {
        Item it(v);
        a.append(&it);
    }
    ItemArray h = a.head(2), t = a.tail(1), e = a.extract(1, 2), all = a.head(4);
    EXPECT_EQ(values(h), (std::vector<int>{10, 20}));
    EXPECT_EQ(values(t), (std::vector<int>{40}));
    EXPECT_EQ(values(e), (std::vector<int>{20, 30}));
    EXPECT_EQ(values(all), values(a));
    ItemArray none = a.head(0), none2 = a.tail(0);
    EXPECT_EQ(none.length(), 0u);
    EXPECT_FALSE(none.data);
    EXPECT_FALSE(none2.data);

    // The baseline includes the copies held by h, t, e and all, so only the change made by cut is
    // measured.
    const int before = Item::live;
    ItemArray c = a.cut(1, 2);
    EXPECT_EQ(Item::live, before); // moved out, not copied
    EXPECT_EQ(values(c), (std::vector<int>{20, 30}));
    EXPECT_EQ(values(a), (std::vector<int>{10, 40}));
    EXPECT_EQ(a.maxi, 4 * sizeof(Item)); // the block keeps its size

    // A copy holds exactly its elements; appending grows it by the increment.
    ItemArray roomy;
    roomy.setMaxLength(10);
    Item one(1);
    roomy.append(&one);
    ItemArray copy(roomy);
    EXPECT_EQ(copy.maxi, sizeof(Item));
    copy.append(&one);
    // The copy started with room for its single element, not for roomy's ten; this append added
    // the increment of 4.
    EXPECT_EQ(copy.maxi, 5 * sizeof(Item));

    copy = a;
    EXPECT_EQ(values(copy), (std::vector<int>{10, 40}));
    copy = copy;
    EXPECT_EQ(values(copy), (std::vector<int>{10, 40}));
}

TEST_F(OkArrayTest, ResizeAndMaxLength)
{
    ItemArray a;
    a.resize(3);
    EXPECT_EQ(Item::live, 3);
    EXPECT_EQ(a.maxi, 3 * sizeof(Item));
    a.setMaxLength(1); // never below the content
    EXPECT_EQ(a.maxi, 3 * sizeof(Item));
    a.setMaxLength(6);
    EXPECT_EQ(a.maxi, 6 * sizeof(Item));
    // Unlike setMaxLength, resize changes the number of elements: two of the three are destroyed
    // and the block is fitted to the one left.
    a.resize(1);
    EXPECT_EQ(Item::live, 1);
    EXPECT_EQ(a.maxi, sizeof(Item));
    a.resize(0);
    EXPECT_FALSE(a.data);
}

TEST_F(OkArrayTest, DestroyRunsOnceAndLeavesPointeesAlone)
{
    {
        ItemArray a(3);
        a.destroy();
        EXPECT_EQ(Item::live, 0);
        // The count would fall to -3 if this call destroyed the elements again.
        a.destroy();
        EXPECT_EQ(Item::live, 0);
    } // the destructor destroys nothing again
    EXPECT_EQ(Item::live, 0);

    OkStr* kept = new OkStr("still here");
    {
        StrPtrArray p;
        p.append(&kept);
    }
    EXPECT_STREQ(kept->data, "still here");
    kept->destroy();
}

TEST_F(OkArrayTest, SortOrdersWithTheElementComparison)
{
    OkStrArray s = strings({"pear", "apple", "Zebra", "fig", "apple", "banana"});
    // The expected order is that of strcmp, where uppercase letters come before lowercase ones:
    // 'Z' is 0x5A and 'a' is 0x61.
    s.qsort();
    EXPECT_EQ(texts(s),
              (std::vector<std::string>{"Zebra", "apple", "apple", "banana", "fig", "pear"}));
    OkStrArray empty;
    empty.qsort();
    OkStrArray one = strings({"x"});
    one.qsort();
    EXPECT_EQ(texts(one), (std::vector<std::string>{"x"}));

    // The fixed seed repeats the same arrays on each run. Up to 39 elements drawn from only ten
    // values bring many duplicates, and empty arrays are possible too.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        ItemArray a;
        std::vector<int> expected;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            Item it(static_cast<int>(rng() % 10));
            a.append(&it);
            expected.push_back(it.value);
        }
        std::sort(expected.begin(), expected.end());
        a.qsort();
        ASSERT_EQ(values(a), expected) << "round " << round;
    }

    ItemArray part;
    for (int v : {9, 5, 3, 7, 1}) {
        Item it(v);
        part.append(&it);
    }
    // The arguments are a start and a count: 5, 3, 7 at positions 1 to 3 become 3, 5, 7, while the
    // 9 and the 1 outside stay.
    part.qsort(1, 3);
    EXPECT_EQ(values(part), (std::vector<int>{9, 3, 5, 7, 1}));
}

TEST_F(OkArrayTest, FindComparesElements)
{
    OkStrArray s = strings({"a", "b", "a"});
    OkStr a("a"), z("z");
    EXPECT_EQ(s.find(&a), 0);
    // The result is an index into the whole array, not a distance from the start position.
    EXPECT_EQ(s.find(&a, 1), 2);
    EXPECT_EQ(s.find(&z), -1);
    EXPECT_EQ(s.find(&a, s.length()), -1);

    // Pointer arrays find the very object, not an equal one.
    OkStr one("same"), two("same");
    StrPtrArray p;
    OkStr* first = &one;
    OkStr* second = &two;
    p.append(&first);
    p.append(&second);
    // Both texts are equal, so a comparison by text would have returned 0.
    EXPECT_EQ(p.find(&second), 1);
}

TEST_F(OkArrayDeathTest, OutOfRangeIsFatal)
{
    const char* h = "okds/okarray.h";
    // With 4 elements, inserting at 4 would still be valid but 5 is not, and remove(3, 2) would
    // reach up to 5.
    OkIntArray a(4);
    OkStrArray s(2);
    EXPECT_DEATH(a.insert(&a[0], 5), FatalMessage(h, "posn <= num"));
    EXPECT_DEATH(a.insert(OkIntArray(1), 6), FatalMessage(h, "posn <= num"));
    EXPECT_DEATH(a.append(s), FatalMessage(h, "elementsize == a.elementsize"));
    EXPECT_DEATH(a.insert(s, 0), FatalMessage(h, "elementsize == a.elementsize"));
    EXPECT_DEATH(a.remove(3, 2), FatalMessage(h, "start+length <= num"));
    EXPECT_DEATH(a.extract(2, 3), FatalMessage(h, "start+len<=num"));
    EXPECT_DEATH(a.cut(4, 1), FatalMessage(h, "start+len <= num"));
    EXPECT_DEATH(a.head(5), FatalMessage(h, "len <= num"));
    EXPECT_DEATH(a.tail(5), FatalMessage(h, "len <= num"));
    EXPECT_DEATH(a.qsort(1, 4), FatalMessage(h, "posn+len <= num"));
    EXPECT_DEATH(a.qsortInternal(0, 4, &a[0]), FatalMessage(h, "k<=length()"));
    EXPECT_DEATH(a.find(&a[0], 5), FatalMessage(h, "start*elementsize <= num"));
    // The block runs in the child process only, so the parent's array keeps its num. Raising num
    // above maxi breaks the rule that append checks.
    EXPECT_DEATH(
        {
            a.num = a.maxi + 4;
            int x = 0;
            a.append(&x);
        },
        FatalMessage(h, "num<=maxi"));
}

TEST_F(OkArrayDeathTest, IndexedAccessNamesTheElementType)
{
    const char* h = "okds/okarray.h";
    OkStrArray s(1);
    OkIntArray i(1);
    OkBookArray b(1);
    OkBookShelfArray bs(1);
    OkPNodeArray p(1);
    OkHelpViewArray hv(1);
    OkIndexViewArray iv(1);
    OkImgViewArray im(1);
    OkHotspotArray hs(1);
    ItemArray it(1);
    // Index 1 is one past the single element. The expected text names the element type the array
    // was declared with, so each array type has a check of its own.
    EXPECT_DEATH(s[1], FatalMessage(h, "index*sizeof(OkStr) < num"));
    EXPECT_DEATH(i[1], FatalMessage(h, "index*sizeof(int) < num"));
    EXPECT_DEATH(b[1], FatalMessage(h, "index*sizeof(OkBook*) < num"));
    EXPECT_DEATH(bs[1], FatalMessage(h, "index*sizeof(OkBookShelf*) < num"));
    EXPECT_DEATH(p[1], FatalMessage(h, "index*sizeof(OkPNode*) < num"));
    EXPECT_DEATH(hv[1], FatalMessage(h, "index*sizeof(OkHelpView*) < num"));
    EXPECT_DEATH(iv[1], FatalMessage(h, "index*sizeof(OkIndexView*) < num"));
    EXPECT_DEATH(im[1], FatalMessage(h, "index*sizeof(OkImgView*) < num"));
    EXPECT_DEATH(hs[1], FatalMessage(h, "index*sizeof(OkHotspot*) < num"));
    EXPECT_DEATH(it[1], FatalMessage(h, "index*sizeof(Item) < num"));
    EXPECT_DEATH(OkStrArray()[0], FatalMessage(h, "index*sizeof(OkStr) < num"));
}

} // namespace

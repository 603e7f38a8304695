// CLU_List: element operations, typed reads, copy-on-write and growth.
#include <gtest/gtest.h>

#include <vector>

#include "nupr/values/entry.h"
#include "value_test_util.h"

namespace {

class ListTest : public ValueTest {};

// Reads each element with Integer(), in list order.
std::vector<int64_t> Integers(const CLU_List& list) {
  std::vector<int64_t> values;
  for (const CLU_Entry& entry : list) values.push_back(entry.Integer());
  return values;
}

using Ints = std::vector<int64_t>;

// A list of the integers 0 to n - 1.
CLU_List Range(int n) {
  CLU_List list;
  for (int i = 0; i < n; ++i) list.Append(i);
  return list;
}

TEST_F(ListTest, InsertOutsideTheListAppends) {
  CLU_List list = Range(3);
  // From 0 1 2: -1 and 99 append 10 and 11, index 3 inserts 12 before the 10, and index 0 puts 13
  // at the front.
  list.Insert(-1, 10).Insert(99, 11).Insert(3, 12).Insert(0, 13);
  EXPECT_EQ(Integers(list), (Ints{13, 0, 1, 2, 12, 10, 11}));
}

TEST_F(ListTest, ReplaceAndRemoveIgnoreInvalidIndexes) {
  CLU_List list = Range(3);
  // Index 3 equals the count and -1 is negative, so both replaces are ignored; only index 1
  // changes.
  list.Replace(1, "one").Replace(3, 9).Replace(-1, 9);
  list.Remove(3);
  list.Remove(-1);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetType(1), CLU_TEXT);
  list.Remove(0);
  EXPECT_EQ(list.GetString(0), "one");
  // An index past the end reads as null.
  EXPECT_EQ(list.GetType(5), CLU_NULL);
}

TEST_F(ListTest, PopTakesFromEitherEnd) {
  CLU_List list = Range(3);
  // true takes from the front, false from the back.
  EXPECT_EQ(list.Pop(true).Integer(), 0);
  EXPECT_EQ(list.Pop(false).Integer(), 2);
  EXPECT_EQ(list.Count(), 1);
  CLU_List empty;
  EXPECT_TRUE(empty.Pop(true).IsNull());
  EXPECT_EQ(empty.Count(), 0);
}

TEST_F(ListTest, RemovingThroughAnIteratorContinuesWithTheNextElement) {
  CLU_List list = Range(7);
  CLU_List shared = list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // After Remove(it) the loop's ++it reaches the element after the removed one: were one
    // skipped, 3 would survive, and the result would not be 1 4.
    if (it->Integer() % 3 != 1) list.Remove(it);
  }
  EXPECT_EQ(Integers(list), (Ints{1, 4}));
  // The shared copy keeps all 7 elements; the removals affect only list.
  EXPECT_EQ(shared.Count(), 7);
}

TEST_F(ListTest, IndexOfComparesTypesToo) {
  CLU_List list;
  list.Append(CL_Decimal(5)).Append("5").Append(5).Append(CLU_Null);
  // The integer 5 matches only the integer, not the decimal or the text "5" before it.
  EXPECT_EQ(list.IndexOf(5), 2);
  // Decimals compare by value, so 5.0 finds the decimal 5.
  EXPECT_EQ(list.IndexOf(CL_Decimal("5.0")), 0);
  EXPECT_EQ(list.IndexOf("5"), 1);
  EXPECT_EQ(list.IndexOf(CLU_Null), 3);
  EXPECT_EQ(list.IndexOf(6), -1);
}

TEST_F(ListTest, TypedReadsConvertInPlaceAndGiveFallbacksForInvalidIndexes) {
  CLU_List list;
  list.Append("12").Append(3.5);
  // The read converts the stored text "12" to an integer, as the type check below shows.
  EXPECT_EQ(list.GetInteger(0), 12);
  EXPECT_EQ(list.GetType(0), CLU_INTEGER);
  EXPECT_EQ(list.GetString(1), "3.5");
  EXPECT_EQ(list.GetType(1), CLU_TEXT);

  EXPECT_FALSE(list.GetBool(5));
  // Negative or past-the-end indexes give the fallback value, null pointers for containers, and
  // add no elements.
  EXPECT_EQ(list.GetInteger(-1), 0);
  EXPECT_EQ(list.GetFloat(5), 0.0);
  EXPECT_EQ(list.GetDecimal(5).Compare(CL_Decimal()), 0);
  EXPECT_EQ(list.GetString(5), "");
  EXPECT_EQ(list.GetDate(5).ToRaw(), 0);
  EXPECT_EQ(list.GetTimeStamp(5).ToRaw(), 0);
  EXPECT_EQ(list.GetTime(5).ToRaw(), 0);
  EXPECT_EQ(list.GetBlob(5), nullptr);
  EXPECT_EQ(list.GetList(5), nullptr);
  EXPECT_EQ(list.GetTable(5), nullptr);
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(ListTest, CopiesAreIsolatedIncludingReadsThatConvert) {
  CLU_List original;
  original.Append("7").Append(CLU_List().Append(1));
  CLU_List copy = original;
  // A copy shares the elements until a read or write through it needs its own.
  EXPECT_TRUE(copy.SharesWith(original));
  EXPECT_EQ(copy.GetInteger(0), 7);
  // A read that converts counts as a write: the copy stops sharing and the original keeps its
  // text.
  EXPECT_FALSE(copy.SharesWith(original));
  EXPECT_EQ(original.GetType(0), CLU_TEXT);

  // A nested list reached through a pointer is private to the copy.
  CLU_List copy2 = original;
  // Reaching the nested list through a pointer gives copy2 its own list, so the append stays out
  // of the original.
  copy2.GetList(1)->Append(2);
  EXPECT_EQ(original.GetList(1)->Count(), 1);
  EXPECT_EQ(copy2.GetList(1)->Count(), 2);

  CLU_List copy3 = original;
  copy3.Get(0)->Set("changed");
  EXPECT_EQ(original.GetString(0), "7");
  CLU_List copy4 = original;
  for (CLU_Entry& entry : copy4) entry.Unset();
  EXPECT_EQ(original.GetType(0), CLU_TEXT);
  // The const reads of a shared list convert copies.
  CLU_List copy5 = original;
  const CLU_List& view = copy5;
  // A const read converts a copy of the value and leaves the elements shared.
  EXPECT_EQ(view.GetInteger(0), 7);
  EXPECT_TRUE(copy5.SharesWith(original));
}

TEST_F(ListTest, ExtendAndAppendOfItselfCopyASnapshot) {
  CLU_List list = Range(2);
  // Extending with itself adds the elements as they were before the call: 0 1 becomes 0 1 0 1, not
  // an endless loop.
  list.Extend(list);
  EXPECT_EQ(Integers(list), (Ints{0, 1, 0, 1}));
  // Appending the list to itself adds one element: a list of the four elements it had.
  list.Append(list);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.GetList(4)->Count(), 4);
}

TEST_F(ListTest, EqualityAndContainment) {
  CLU_Table small;
  small.Set("a", 1);
  CLU_Table big = small;
  big.Set("b", 2);
  CLU_List a;
  a.Append(1).Append(big);
  CLU_List b;
  b.Append(1).Append(small);
  EXPECT_FALSE(a == b);
  // a contains b when each element of a contains b's element at the same index: big holds every
  // pair of small.
  EXPECT_TRUE(a >= b);
  EXPECT_FALSE(b >= a);
  b.Append(3);
  EXPECT_FALSE(a >= b);  // counts differ
  EXPECT_TRUE(Range(3) == Range(3));
  EXPECT_FALSE(Range(3) == Range(2));
}

TEST_F(ListTest, SetsConvertBothWays) {
  CL_IntSet ints{3, -1, 8};
  // The elements come out in ascending order: -1 3 8.
  CLU_List list = CLU_List::FromIntSet(ints);
  EXPECT_EQ(Integers(list), (Ints{-1, 3, 8}));
  list.Append("8").Append("x");
  // "8" converts to 8, already in the set, and "x" converts to 0.
  EXPECT_EQ(list.AsIntSet(), (CL_IntSet{-1, 0, 3, 8}));
  CLU_List texts = CLU_List::FromStringSet(CL_StringSet{"b", "a"});
  EXPECT_EQ(texts.GetString(0), "a");
  texts.Append(5);
  EXPECT_EQ(texts.AsStringSet(), (CL_StringSet{"5", "a", "b"}));
  // The integer 5 adds "5" to the set but stays an integer in the list.
  EXPECT_EQ(texts.GetType(2), CLU_INTEGER);  // AsStringSet reads copies
}

TEST_F(ListTest, ClearAndShrink) {
  CLU_List list = Range(20);
  CLU_List shared = list;
  // Clearing one of two sharers leaves the other's 20 elements.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(shared.Count(), 20);
  shared.Clear(true);
  EXPECT_EQ(shared.Count(), 0);
  shared.Append("x");
  shared.Shrink();
  // Shrink keeps the remaining element.
  EXPECT_EQ(shared.GetString(0), "x");
  EXPECT_TRUE(CLU_List().Empty());
}

TEST_F(ListTest, ACapacityThatCannotBeHadIsReportedAndChangesNothing) {
  CLU_List granted;
  // A granted capacity adds no elements.
  EXPECT_EQ(granted.SetCapacity(1000), CL_OK);
  EXPECT_TRUE(granted.Empty());

  // The checks run under a 64 MiB limit, so room for 2^32 - 1 pointers cannot be had.
  ShortOfMemory(64 << 20, [] {
    CLU_List list;
    list.Append(1).Append("two");
    // Room for 2^32 - 1 pointers is far beyond the limit.
    ExpectInChild(list.SetCapacity(0xFFFFFFFFu) == CL_ERROR_NO_MEMORY, "SetCapacity reports");
    ExpectInChild(list.Count() == 2 && list.GetInteger(0) == 1 && list.GetString(1) == "two",
                  "the elements are unchanged");
    // A failed SetCapacity does not stop ordinary growth.
    for (int i = 0; i < 1000; ++i) list.Append(i);
    ExpectInChild(list.Count() == 1002 && list.GetInteger(1001) == 999, "the list still grows");

    CL_Array<int> array;
    array.Append(5);
    ExpectInChild(!array.Reserve(0xFFFFFFFFu), "Reserve reports");
    // The four inline places remain after the failed Reserve.
    ExpectInChild(array.Count() == 1 && array[0] == 5 && array.Capacity() == 4,
                  "the array is unchanged");
  });
}

TEST(CLArrayTest, GrowsAtThreeQuartersByHalf) {
  // Capacity after each append: 4 inline, then max(count + 1, 3/2 capacity)
  // whenever the count before the append passes 3/4 of the capacity.
  CL_Array<int> array;
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 12; ++i) {
    array.Append(i);
    capacities.push_back(array.Capacity());
  }
  // Traced: the 5th append sees 4 > 3 and grows to 6, the 6th sees 5 > 4.5 and gets 9, the 8th
  // sees 7 > 6.75 and gets 13, the 11th sees 10 > 9.75 and gets 19 (13 × 3/2 rounded down).
  EXPECT_EQ(capacities, (std::vector<uint32_t>{4, 4, 4, 4, 6, 9, 9, 13, 13, 13, 19, 19}));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(array[uint32_t(i)], i);
  // Removing index 0 shifts 1 … 11 down; inserting 100 at 5 shifts 6 … 11 up, so 11 is back at
  // index 11.
  array.Remove(0);
  array.Insert(5, 100);
  EXPECT_EQ(array[0], 1);
  EXPECT_EQ(array[5], 100);
  EXPECT_EQ(array[11], 11);
  array.Clear(false);
  array.Append(7);
  // With one element the capacity returns to the four inline places.
  array.Shrink();
  EXPECT_EQ(array.Capacity(), 4u);
  EXPECT_EQ(array[0], 7);
}

}  // namespace

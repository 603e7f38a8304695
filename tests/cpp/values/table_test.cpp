// CLU_Table: keys, order, typed reads, copy-on-write and the hash index.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nupr/values/entry.h"
#include "value_test_util.h"

namespace {

// Fixture for every table test below; all of them build their tables locally.
class TableTest : public ValueTest {};

// Reads the keys in iteration order, so a test can check both which keys exist and their order
// with one comparison.
std::vector<std::string> KeysOf(const CLU_Table& table) {
  std::vector<std::string> keys;
  for (const auto& item : table) keys.push_back(item.key());
  return keys;
}

using Keys = std::vector<std::string>;

TEST_F(TableTest, IterationFollowsFirstInsertion) {
  CLU_Table table;
  // Set returns the table, so calls chain. Setting "a" again replaces its value but keeps its
  // first position, so the order stays a, b, c.
  table.Set("a", 1).Set("b", 2).Set("c", 3).Set("a", 4);
  EXPECT_EQ(KeysOf(table), (Keys{"a", "b", "c"}));
  EXPECT_EQ(table.GetInteger("a"), 4);
  // Unset drops the key's slot in the order. Setting it again appends it at the end, giving b, c,
  // a.
  table.Unset("a");
  table.Set("a", 5);
  EXPECT_EQ(KeysOf(table), (Keys{"b", "c", "a"}));
  EXPECT_EQ(table.Count(), 3u);
  // Keys() and Values() follow the same order.
  CLU_List keys = table.Keys();
  CLU_List values = table.Values();
  ASSERT_EQ(keys.Count(), 3);
  EXPECT_EQ(keys.GetString(2), "a");
  EXPECT_EQ(values.GetInteger(0), 2);
  EXPECT_EQ(values.GetInteger(2), 5);
}

TEST_F(TableTest, KeysAreExactBytes) {
  CLU_Table table;
  // The three-byte key holds an embedded NUL and must be built with an explicit length. A plain C
  // string would end at the NUL and give just "k".
  table.Set("Key", 1).Set("key", 2).Set("", 3).Set(std::string("k\0x", 3), 4);
  EXPECT_EQ(table.Count(), 4u);
  EXPECT_EQ(table.GetInteger("Key"), 1);
  EXPECT_EQ(table.GetInteger("key"), 2);
  EXPECT_EQ(table.GetInteger(""), 3);
  EXPECT_EQ(table.GetInteger(std::string("k\0x", 3)), 4);
  // "k" matches only a whole key, not a prefix of the three-byte key. "KEY" shows that lookups are
  // case-sensitive.
  EXPECT_FALSE(table.Exists("k"));
  EXPECT_FALSE(table.Exists("KEY"));
}

TEST_F(TableTest, PresenceTests) {
  CLU_Table table;
  // Each case separates absence from a stored null, an empty text and a zero. An absent key reads
  // as null and empty yet does not exist. A stored null exists but is not valid. Empty text is
  // valid but empty, and the integer 0 is neither null nor empty.
  table.Set("null", CLU_Null).Set("text", "").Set("n", 0);
  struct Case {
    const char* key;
    bool exists, valid, null, empty;
    CLU_Type type;
  } cases[] = {
      {"absent", false, false, true, true, CLU_NULL},
      {"null", true, false, true, true, CLU_NULL},
      {"text", true, true, false, true, CLU_TEXT},
      {"n", true, true, false, false, CLU_INTEGER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.Exists(c.key), c.exists) << c.key;
    EXPECT_EQ(table.IsValid(c.key), c.valid) << c.key;
    EXPECT_EQ(table.IsNull(c.key), c.null) << c.key;
    EXPECT_EQ(table.IsEmpty(c.key), c.empty) << c.key;
    EXPECT_EQ(table.GetType(c.key), c.type) << c.key;
  }
  EXPECT_TRUE(table.IsInteger("n"));
  EXPECT_FALSE(table.IsString("n"));
  // GetType reports CLU_NULL for an absent key, but IsType still answers false there; it needs an
  // entry to exist.
  EXPECT_FALSE(table.IsType("absent", CLU_NULL));
  EXPECT_TRUE(table.IsType("null", CLU_NULL));
}

TEST_F(TableTest, TypedReadsGiveTheDefaultOrConvertInPlace) {
  CLU_Table table;
  // Both an absent key and a stored null give the caller's default, and the null is left as it is.
  EXPECT_EQ(table.GetInteger("x", 7), 7);
  table.Set("x", CLU_Null);
  EXPECT_EQ(table.GetInteger("x", 7), 7);
  EXPECT_TRUE(table.IsNull("x"));  // a null is not converted
  // The text "12" parses, so the read returns 12 and also rewrites the entry as an integer.
  table.Set("x", "12");
  EXPECT_EQ(table.GetInteger("x", 7), 12);
  EXPECT_TRUE(table.IsInteger("x"));

  table.Set("n", 42);
  EXPECT_EQ(table.GetString("n"), "42");
  EXPECT_TRUE(table.IsString("n"));

  // 0x123456789 needs more than 32 bits. GetInt32 returns only the low 32 bits, 0x23456789, and
  // leaves the stored 64-bit integer as it is.
  table.Set("big", int64_t(0x123456789));
  EXPECT_EQ(table.GetInt32("big"), 0x23456789);
  EXPECT_TRUE(table.IsInteger("big"));
  EXPECT_EQ(table.GetString("absent", "dflt"), "dflt");
  CLU_Table fallback;
  EXPECT_EQ(table.GetTable("absent", &fallback), &fallback);
  // A pointer read converts and hands out the entry's own payload.
  CLU_Table* inner = table.GetTable("n");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetString("text"), "42");
  inner->Set("more", 1);
  EXPECT_EQ(table.GetTable("n")->Count(), 2u);
}

TEST_F(TableTest, ConstReadsConvertACopy) {
  CLU_Table table;
  table.Set("n", "15").Set("t", CLU_Table().Set("k", 1));
  // Reads through a const reference may convert only a copy. "n" therefore reads as 15 but stays
  // text, and a blob pointer cannot be handed out, so it is null.
  const CLU_Table& view = table;
  EXPECT_EQ(view.GetInteger("n"), 15);
  EXPECT_TRUE(view.IsString("n"));
  EXPECT_EQ(view.GetBlob("n"), nullptr);
  EXPECT_EQ(view.GetTable("t")->GetInteger("k"), 1);
  EXPECT_EQ(view.GetDecimal("absent", CL_Decimal(3)).Compare(CL_Decimal(3)), 0);
}

TEST_F(TableTest, RefsStoreNullForZeroAndReadTheLow32Bits) {
  CLU_Table table;
  // A ref of 0 is stored as null, yet its key exists. 0x1FFFFFFFF is kept whole for GetInteger,
  // but GetRef gives only its low 32 bits, 0xFFFFFFFF.
  table.Set("zero", CLU_Ref(uint64_t(0))).Set("ref", CLU_Ref(uint64_t(0x1FFFFFFFF)));
  EXPECT_TRUE(table.IsNull("zero"));
  EXPECT_TRUE(table.Exists("zero"));
  EXPECT_EQ(table.GetInteger("ref"), int64_t(0x1FFFFFFFF));
  EXPECT_EQ(uint64_t(table.GetRef("ref")), 0xFFFFFFFFu);
  EXPECT_TRUE(table.GetRef("zero").IsNull());
  EXPECT_TRUE(table.GetRef("absent").IsNull());
  // GetRef on the text "77" converts the entry in place to the integer 77.
  table.Set("text", "77");
  EXPECT_EQ(table.GetRef("text").AsInteger(), 77);
  EXPECT_TRUE(table.IsInteger("text"));
}

TEST_F(TableTest, PrepareKeepsAnExistingEntry) {
  CLU_Table table;
  // Prepare creates the entry with the requested type when the key is absent.
  CLU_Entry* made = table.Prepare("list", CLU_LIST);
  ASSERT_TRUE(made->IsList());
  made->List()->Append(1);
  // A second Prepare returns the same entry and ignores the new type, so the appended item
  // survives.
  CLU_Entry* again = table.Prepare("list", CLU_TEXT);
  EXPECT_EQ(made, again);
  EXPECT_EQ(table.GetList("list")->Count(), 1);
}

// ---------------------------------------------------------- copy-on-write

TEST_F(TableTest, CopiesShareUntilOneIsModified) {
  CLU_Table t1;
  t1.Set("k0", 0).Set("n", "5");
  // A copy shares its storage with the original until a write on either side. Set then detaches
  // t2, so t1 never gains "k".
  CLU_Table t2 = t1;
  EXPECT_TRUE(t2.SharesWith(t1));
  t2.Set("k", 1);
  EXPECT_FALSE(t2.SharesWith(t1));
  EXPECT_FALSE(t1.Exists("k"));

  // A typed read that converts detaches first.
  CLU_Table t3 = t1;
  // Converting "n" from text to integer writes to the entry, so t3 detaches first. t1 keeps the
  // text.
  EXPECT_EQ(t3.GetInteger("n"), 5);
  EXPECT_TRUE(t3.IsInteger("n"));
  EXPECT_TRUE(t1.IsString("n"));
  // A read that needs no conversion does not copy.
  CLU_Table t4 = t1;
  // "k0" is already an integer, so nothing is written and t4 still shares with t1.
  EXPECT_EQ(t4.GetInteger("k0"), 0);
  EXPECT_TRUE(t4.SharesWith(t1));
  // Unset, Clear and Prepare detach too.
  CLU_Table t5 = t1;
  t5.Unset("n");
  EXPECT_TRUE(t1.Exists("n"));
  CLU_Table t6 = t1;
  t6.Clear();
  EXPECT_EQ(t1.Count(), 2u);
  EXPECT_EQ(t6.Count(), 0u);
}

TEST_F(TableTest, MutablePointersIntoASharedTableDetachIt) {
  CLU_Table inner;
  inner.Set("x", 1);
  CLU_Table outer;
  outer.Set("inner", inner).Set("v", 1);
  CLU_Table copy = outer;

  // A non-const GetTable hands out a mutable pointer, so the copy detaches before it does. The
  // nested table is copied too, which leaves both outer and the original inner at 1.
  copy.GetTable("inner")->Set("x", 2);
  EXPECT_EQ(outer.GetTable("inner")->GetInteger("x"), 1);
  EXPECT_EQ(inner.GetInteger("x"), 1);

  CLU_Table copy2 = outer;
  // Non-const Get and non-const iteration detach in the same way, so writes through them never
  // reach outer.
  copy2.Get("v")->Set("changed");
  EXPECT_EQ(outer.GetInteger("v"), 1);

  CLU_Table copy3 = outer;
  for (auto& item : copy3) item.value().Set(0);
  EXPECT_EQ(outer.GetInteger("v"), 1);
  EXPECT_EQ(copy3.GetInteger("v"), 0);
}

TEST_F(TableTest, AValueSetIntoItselfIsASnapshot) {
  CLU_Table table;
  table.Set("a", 1);
  // The stored value is taken from the table as it was before the Set. The nested copy therefore
  // has only "a" and no "self".
  table.Set("self", table);
  EXPECT_EQ(table.Count(), 2u);
  const CLU_Table* self = table.GetTable("self");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->Count(), 1u);
  EXPECT_FALSE(self->Exists("self"));
  // Copying an entry of the table over another key of it.
  table.Set("b", *table.Get("a"));
  EXPECT_EQ(table.GetInteger("b"), 1);
  table.Set("a", std::move(*table.Get("a")));
  EXPECT_EQ(table.GetInteger("a"), 1);
}

TEST_F(TableTest, UnsetThroughAnIteratorContinuesWithTheNextKey) {
  CLU_Table table;
  for (int i = 0; i < 6; ++i) table.Set("k" + std::to_string(i), i);
  // keep shares storage with table, so the first Unset(it) detaches table while the loop holds an
  // iterator into it. The loop must continue correctly, and keep must still hold all six keys.
  CLU_Table keep = table;  // shared: the first removal detaches
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it.value().Integer() % 2 == 0) table.Unset(it);
  }
  EXPECT_EQ(KeysOf(table), (Keys{"k1", "k3", "k5"}));
  EXPECT_EQ(keep.Count(), 6u);
}

// -------------------------------------------------- Merge, Update, Zip

TEST_F(TableTest, MergeUpdateAndZip) {
  CLU_Table base;
  base.Set("a", 1).Set("b", 2);
  CLU_Table other;
  other.Set("b", 20).Set("c", 30);

  // Merge adds only the keys that are missing and keeps existing values, so b stays 2. New keys go
  // at the end of the order.
  CLU_Table merged = base;
  merged.Merge(other);
  EXPECT_EQ(KeysOf(merged), (Keys{"a", "b", "c"}));
  EXPECT_EQ(merged.GetInteger("b"), 2);

  CLU_Table updated = base;
  // Update overwrites the values of shared keys (b becomes 20) and appends new ones. Updating a
  // table from itself leaves the count at 3.
  updated.Update(other);
  EXPECT_EQ(KeysOf(updated), (Keys{"a", "b", "c"}));
  EXPECT_EQ(updated.GetInteger("b"), 20);
  updated.Update(updated);
  EXPECT_EQ(updated.Count(), 3u);

  CLU_List keys;
  keys.Append("x").Append(5).Append("z");
  CLU_List values;
  values.Append(1).Append("two");
  // Keys and values are paired by position. The integer key 5 becomes the text "5", and "z" has no
  // value, so it is dropped.
  CLU_Table zipped(keys, values);
  EXPECT_EQ(KeysOf(zipped), (Keys{"x", "5"}));
  EXPECT_EQ(zipped.GetString("5"), "two");
}

TEST_F(TableTest, EqualityIgnoresOrderAndContainmentNeedsEveryKey) {
  CLU_Table ab;
  ab.Set("a", 1).Set("b", 2);
  CLU_Table ba;
  ba.Set("b", 2).Set("a", 1);
  CLU_Table a;
  a.Set("a", 1);
  // == ignores order. >= holds when every key on the right exists on the left with an equal value
  // of the same type, so it fails for a decimal 1 against an integer 1.
  EXPECT_TRUE(ab == ba);
  EXPECT_TRUE(ab >= a);
  EXPECT_FALSE(ab == a);
  EXPECT_FALSE(a >= ab);
  CLU_Table aDecimal;
  aDecimal.Set("a", CL_Decimal(1));
  EXPECT_FALSE(ab >= aDecimal);  // types differ
  // Containment reaches into nested tables.
  CLU_Table outer;
  outer.Set("t", ab).Set("x", 0);
  CLU_Table smaller;
  smaller.Set("t", a);
  // Containment recurses: outer's "t" holds a and b, which contains smaller's "t" with only a, and
  // the extra "x" on the left is allowed.
  EXPECT_TRUE(outer >= smaller);
  EXPECT_TRUE(CLU_Table() == CLU_Table());
}

// ------------------------------------------------------------- hash index

TEST_F(TableTest, AgreesWithAMapModelUnderRandomChurn) {
  // The fixed seed makes the run repeatable. Keys come from 3000 names. About 60% of the steps set
  // a key, 30% unset one and 10% look one up, so the table both grows and shrinks many times.
  std::mt19937 random(99);
  CLU_Table table;
  std::map<std::string, int64_t> model;
  std::vector<std::string> order;  // expected iteration order
  for (int step = 0; step < 60000; ++step) {
    const std::string key = "k" + std::to_string(random() % 3000);
    const int action = int(random() % 10);
    if (action < 6) {
      const int64_t value = int64_t(random());
      // The order vector mirrors the expected iteration order. A key joins at the end only when it
      // is new, and a removed key that is set again goes to the end.
      if (!model.count(key)) order.push_back(key);
      model[key] = value;
      table.Set(key, value);
    } else if (action < 9) {
      if (model.erase(key)) order.erase(std::find(order.begin(), order.end(), key));
      table.Unset(key);
    } else {
      const CLU_Entry* found = table.Get(key);
      ASSERT_EQ(found != nullptr, model.count(key) == 1) << key;
      if (found) {
        ASSERT_EQ(found->Integer(), model[key]);
      }
    }
    // A full comparison of the count and the order runs every 5000 steps, which keeps the run fast
    // while still catching drift.
    if (step % 5000 == 0) {
      ASSERT_EQ(table.Count(), model.size());
      ASSERT_EQ(KeysOf(table), order);
    }
  }
  EXPECT_EQ(KeysOf(table), order);
  // Shrink may rebuild the storage, but it must keep both the order and every value.
  table.Shrink();
  EXPECT_EQ(KeysOf(table), order);
  for (const auto& [key, value] : model) EXPECT_EQ(table.GetInteger(key), value);
}

TEST_F(TableTest, LargeTablesUseWiderSlots) {
  CLU_Table table;
  // Starting with a small capacity forces many regrowths on the way to 100000 keys. The step of
  // 997 samples keys from the whole range.
  table.SetCapacity(100);
  for (int i = 0; i < 100000; ++i) table.Set(std::to_string(i), i);
  EXPECT_EQ(table.Count(), 100000u);
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(table.GetInteger(std::to_string(i), -1), i);
  EXPECT_FALSE(table.Exists("100000"));
  // Clear(true) empties the table, and the table must still accept new keys afterwards.
  table.Clear(true);
  EXPECT_TRUE(table.Empty());
  table.Set("again", 1);
  EXPECT_EQ(table.GetInteger("again"), 1);
}

TEST_F(TableTest, ACapacityThatCannotBeHadIsReportedAndChangesNothing) {
  CLU_Table granted;
  EXPECT_EQ(granted.SetCapacity(1000), CL_OK);
  EXPECT_EQ(granted.Count(), 0u);

  // 64 << 20 is 64 MiB. The checks inside the lambda report through ExpectInChild.
  ShortOfMemory(64 << 20, [] {
    CLU_Table table;
    table.Set("a", 1).Set("b", "two");
    // An index for 2^31 keys is far beyond the limit.
    ExpectInChild(table.SetCapacity(0xFFFFFFFFu) == CL_ERROR_NO_MEMORY, "SetCapacity reports");
    ExpectInChild(table.Count() == 2 && table.GetInteger("a") == 1 && table.GetString("b") == "two",
                  "the keys are unchanged");
    // After the failure, normal growth still works and keeps the insertion order: "a" first and
    // "k999" last.
    for (int i = 0; i < 1000; ++i) table.Set("k" + std::to_string(i), i);
    ExpectInChild(table.Count() == 1002 && table.GetInteger("k999") == 999,
                  "the table still grows");
    ExpectInChild(KeysOf(table).front() == "a" && KeysOf(table).back() == "k999",
                  "the order is kept");
  });
}

TEST_F(TableTest, DefaultTableReadsAsEmpty) {
  CLU_Table table;
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_TRUE(table.Empty());
  // A table that was never written to must handle lookups, iteration, flattening, Unset, Clear and
  // Shrink without trouble.
  EXPECT_EQ(table.Get("x"), nullptr);
  EXPECT_EQ(table.begin(), table.end());
  EXPECT_EQ(FlattenHex(table), "00000000");
  table.Unset("x");
  table.Clear();
  table.Shrink();
  EXPECT_EQ(table.Keys().Count(), 0);
}

TEST_F(TableTest, DumpShowsKeysAndValues) {
  CLU_Table table;
  table.Set("name", "Rossi").Set("n", 3).Set("rows", CLU_List().Append(1));
  // Dump(2) indents by two spaces. The checks look for the table header with its count, a quoted
  // key followed by its typed value on a deeper line, and the list header with its count.
  const std::string dump = table.Dump(2);
  EXPECT_NE(dump.find("  T {3}\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"name\":\n      s \"Rossi\"\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("L [1]"), std::string::npos) << dump;
}

}  // namespace

// The binary form of values: exact bytes, the older format, tolerant reads
// and hostile input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "nupr/values/entry.h"
#include "value_test_util.h"

namespace {

class FlattenTest : public ValueTest {};

// Builds an entry from the vectors' token notation.
CLU_Entry Parse(const std::string& text) {
  // A parse failure is only recorded as a non-fatal failure, so the test keeps running and gets
  // back whatever entry holds after the failed parse.
  CLU_Entry entry;
  EXPECT_TRUE(ParseNotation(text, &entry)) << text;
  return entry;
}

// Flattens with the calling thread's version set to `version` for the call.
template <typename T>
std::string FlattenHexIn(uint32_t version, const T& value) {
  const uint32_t previous = CLU_Entry::SetFlattenedVersion(version);
  std::string hex = FlattenHex(value);
  CLU_Entry::SetFlattenedVersion(previous);
  return hex;
}

// ----------------------------------------------------------- exact bytes

TEST_F(FlattenTest, WorkedExamplesByteForByte) {
  // One worked example: an entry in token notation with hex keys, and the exact bytes its table
  // must flatten to.
  struct Case {
    const char* value;  // token notation
    const char* hex;
  } cases[] = {
      {"T{ 61=i:1 }", "01000000" "6100" "69" "0100000000000000"},
      {"T{ 6e=s:7879 62=b:1 }", "02000000" "6200" "62fb" "6e00" "73020000007879"},
      {"T{ }", "00000000"},
      {"T{ 7a=N 61=N }", "02000000" "61004e" "7a004e"},
      {"T{ 61=N 41=N }", "02000000" "41004e" "61004e"},
      {"T{ 6162=N 61=N }", "02000000" "61004e" "6162004e"},
  };
  // The cases show keys written in byte order, not in the order they were set: 7a is set before 61
  // yet written after it, 41 comes before 61, and the key 61 comes before its longer form 6162.
  for (const Case& c : cases) {
    EXPECT_EQ(FlattenHex(*Parse(c.value).Table()), c.hex) << c.value;
  }
  // Entry and list forms.
  EXPECT_EQ(FlattenHex(CLU_Entry()), "4e");
  // An empty list writes only its zero count, the same bytes as an empty table.
  EXPECT_EQ(FlattenHex(CLU_List()), "00000000");
  // The decimal keeps no trailing zero: "1.50" is written as the text of 1.5 followed by a zero
  // byte.
  EXPECT_EQ(FlattenHex(CLU_Entry(CL_Decimal("1.50"))), "65312e3500");
  // True is written as fb and false as 00; reading accepts any non-zero byte as true (see the
  // tolerant cases).
  EXPECT_EQ(FlattenHex(CLU_Entry(true)), "62fb");
  EXPECT_EQ(FlattenHex(CLU_Entry(false)), "6200");
  // A blob is written as its byte count, then the bytes themselves.
  EXPECT_EQ(FlattenHex(CLU_Entry(CL_Blob("ab"))), "42020000006162");
  EXPECT_EQ(FlattenHex(CLU_Entry(CL_Time::Invalid())), "49ffffffffffffffff");
}

TEST_F(FlattenTest, TablesWriteKeysInByteOrderAndReadBackInThatOrder) {
  CLU_Table table;
  // The keys include the empty one and a two-byte one whose first byte is 0xc3, to test how the
  // order treats bytes above 0x7f.
  table.Set("z", 1).Set("a", 2).Set("\xc3\xa9", 3).Set("", 4).Set("ab", 5).Set("A", 6);
  CL_Blob blob;
  table.Flatten(blob);
  blob.Rewind();
  CLU_Table back;
  ASSERT_TRUE(back.Unflatten(blob));
  std::vector<std::string> keys;
  for (const auto& item : back) keys.push_back(item.key());
  // The key starting with 0xc3 sorts last, after "z", so bytes are compared as unsigned; the empty
  // key sorts first and "A" comes before "a".
  EXPECT_EQ(keys, (std::vector<std::string>{"", "A", "a", "ab", "z", "\xc3\xa9"}));
  EXPECT_TRUE(back == table);
}

TEST_F(FlattenTest, Version1WritesTheOlderCodesOnlyForTheCallingThread) {
  CLU_Table table;
  table.Set("d", CL_Decimal("1.5"))
      .Set("t", CL_TimeStamp(int64_t(212581782489123)))
      .Set("D", CL_Date(int64_t(212581756800000)))
      .Set("H", CL_Time(int32_t(25689123)))
      .Set("i", 5);
  // Version 1 keeps whole seconds: 212581782489123 loses its last three digits and the time
  // 25689123 becomes 25689, so this form cannot round-trip exactly.
  const std::string v1 = FlattenHexIn(1, table);
  EXPECT_EQ(v1,
            "05000000"
            "4400" "44" "802fdc7e31000000"   // D: 212581756800 seconds
            "4800" "48" "5964000000000000"   // H: 25689 seconds
            "6400" "64" "60e3160000000000"   // d: 1500000 micro-units
            "6900" "69" "0500000000000000"   // i unchanged
            "7400" "74" "d993dc7e31000000");  // t: 212581782489 seconds

  // Another thread keeps the default while this one writes version 1.
  EXPECT_EQ(CLU_Entry::SetFlattenedVersion(1), 0u);
  // The setting belongs to this thread: after the call it reads back as 1 here.
  EXPECT_EQ(CLU_Entry::GetFlattenedVersion(), 1u);
  std::string other;
  // The new thread starts with the default, so it writes the version 2 form even while this thread
  // is set to 1.
  std::thread([&] { other = FlattenHex(table); }).join();
  EXPECT_EQ(FlattenHex(table), v1);
  // Setting 0 returns the 1 set above, and afterwards the version reads as 2, so 0 stands for the
  // default.
  EXPECT_EQ(CLU_Entry::SetFlattenedVersion(0), 1u);
  EXPECT_EQ(CLU_Entry::GetFlattenedVersion(), 2u);
  // The two versions differ for this table, so the thread check is meaningful; once restored, this
  // thread writes what the other thread wrote.
  EXPECT_NE(other, v1);
  EXPECT_EQ(other, FlattenHex(table));
  // Any version other than 1 writes version 2.
  EXPECT_EQ(FlattenHexIn(7, table), other);
}

TEST_F(FlattenTest, InitSetsTheDefaultVersion) {
  // After CL_Init the calling thread reports version 2.
  CL_Init();
  EXPECT_EQ(CLU_Entry::GetFlattenedVersion(), 2u);
}

TEST_F(FlattenTest, FlattenAppendsAtThePositionAndUnflattenReadsFromIt) {
  CLU_Table table;
  table.Set("k", "v");
  // Writing starts at the blob's position, which here is after the four bytes of "head", so
  // nothing is overwritten.
  CL_Blob blob("head");
  table.Flatten(blob);
  EXPECT_EQ(LowerHex(blob), HexBytes("head") + "010000006b00730100000076");
  EXPECT_EQ(blob.Tell(), blob.GetSize());
  // Skips "head" so reading starts where the table's form begins.
  blob.Seek(4, CL_SEEK_SET);
  CLU_Table back;
  ASSERT_TRUE(back.Unflatten(blob));
  EXPECT_EQ(back.GetString("k"), "v");
  EXPECT_EQ(blob.Tell(), blob.GetSize());

  // Two forms back to back read one after the other.
  CL_Blob two;
  CLU_List list;
  list.Append(1);
  list.Flatten(two);
  // The table's form goes right after the list's, since each Flatten leaves the position at the
  // end of what it wrote.
  table.Flatten(two);
  two.Rewind();
  CLU_List firstBack;
  CLU_Table secondBack;
  EXPECT_TRUE(firstBack.Unflatten(two));
  // The first read leaves the position just past the list's form, so this read starts at the
  // table's form.
  EXPECT_TRUE(secondBack.Unflatten(two));
  EXPECT_TRUE(firstBack == list);
  EXPECT_TRUE(secondBack == table);
  EXPECT_TRUE(two.EOB());
}

TEST_F(FlattenTest, EveryTypeRoundTripsThroughEachForm) {
  CLU_Table table;
  table.Set("null", CLU_Null)
      .Set("bool", true)
      .Set("int", int64_t(-1234567890123))
      .Set("dec", CL_Decimal("-12.345"))
      .Set("float", 0.1)
      .Set("ts", CL_TimeStamp(int64_t(212581782489123)))
      .Set("date", CL_Date(int64_t(212581756800000)))
      .Set("time", CL_Time(int32_t(86399999)))
      .Set("text", std::string("a\0b", 3))
      .Set("blob", CL_Blob(std::string("\0\1\2", 3)));
  CLU_List nested;
  nested.Append(table).Append(CLU_List()).Append("x");
  table.Set("list", nested);

  CL_Blob blob;
  table.Flatten(blob);
  blob.Rewind();
  CLU_Table tableBack;
  ASSERT_TRUE(tableBack.Unflatten(blob));
  EXPECT_TRUE(tableBack == table);

  CL_Blob listBlob;
  nested.Flatten(listBlob);
  listBlob.Rewind();
  CLU_List listBack;
  ASSERT_TRUE(listBack.Unflatten(listBlob));
  EXPECT_TRUE(listBack == nested);

  for (const auto& item : table) {
    CL_Blob entryBlob;
    item.value().Flatten(entryBlob);
    entryBlob.Rewind();
    // The entry starts as text so each read has to replace its type, null included.
    CLU_Entry entryBack(CLU_TEXT);
    ASSERT_TRUE(entryBack.Unflatten(entryBlob)) << item.key();
    EXPECT_TRUE(entryBack == item.value()) << item.key();
    // Each entry's form is consumed exactly, with no bytes left over.
    EXPECT_TRUE(entryBlob.EOB()) << item.key();
  }
}

TEST_F(FlattenTest, AValueMayBeFlattenedIntoAndReadFromABlobItHolds) {
  CLU_Table table;
  table.Set("blob", CL_Blob("xyz")).Set("n", 1);
  // Points into the table's own blob entry, which the next Flatten writes into.
  CL_Blob* inside = table.GetBlob("blob");
  // Taken before the write, since the write changes the blob and so the table's form.
  const std::string expected = FlattenHex(table);
  table.Flatten(*inside);  // the blob is not empty: the form is appended
  EXPECT_EQ(LowerHex(*table.GetBlob("blob")), HexBytes("xyz") + expected);

  // The reader replaces itself from bytes held by one of its own entries; the test expects the
  // same result as reading from a separate blob.
  CLU_Table reader;
  CL_Blob form;
  table.Flatten(form);
  reader.Set("form", form);
  CL_Blob* held = reader.GetBlob("form");
  // Table.Flatten left the position at the end; reading needs it at the start.
  held->Rewind();
  ASSERT_TRUE(reader.Unflatten(*held));  // replaces the table holding the blob
  EXPECT_TRUE(reader == table);
}

TEST_F(FlattenTest, NullKeyBytesEndTheKey) {
  CLU_Table table;
  table.Set(std::string("a\0b", 3), 1);
  // The key "a\0b" is written only up to its zero byte, as "a", followed by type 69 and the
  // integer 1.
  EXPECT_EQ(FlattenHex(table), "01000000" "6100" "690100000000000000");
}

TEST_F(FlattenTest, WritingCutsNestingBeyondTheLimitToNull) {
  // 70 nested lists inside a table: levels past 64 become null.
  CLU_Entry value(int64_t(7));
  // Builds from the inside out: each pass wraps the previous value in one more list, ending with
  // 70 lists around the integer 7.
  for (int i = 0; i < 70; ++i) {
    CLU_List list;
    list.Append(value);
    value = CLU_Entry(list);
  }
  CLU_Table table;
  table.Set("v", value);
  CL_Blob blob;
  table.Flatten(blob);
  blob.Rewind();
  CLU_Table back;
  ASSERT_TRUE(back.Unflatten(blob));
  // The table counts as level 1, so 63 lists are read before the null: levels 1 to 64 are kept and
  // the other seven lists and the integer become one null.
  int levels = 1;  // the table
  const CLU_Entry* at = back.Get("v");
  while (at->IsList()) {
    ++levels;
    at = at->List()->Get(0);
  }
  EXPECT_EQ(levels, CLU_MAX_DEPTH);
  EXPECT_TRUE(at->IsNull());
}

TEST_F(FlattenTest, ElementsReadTogetherLiveAndDieOneByOne) {
  // 600 elements span several of the blocks a reader builds entries in.
  CLU_List source;
  CLU_Table sourceTable;
  for (int i = 0; i < 600; ++i) {
    source.Append("element " + std::to_string(i));
    sourceTable.Set("k" + std::to_string(i), i);
  }
  CL_Blob blob;
  source.Flatten(blob);
  blob.Rewind();
  CLU_List list;
  ASSERT_TRUE(list.Unflatten(blob));
  // This copy shares the elements that were read; the edits below must not reach it.
  CLU_List copy = list;
  // Going down from 599 by 2 removes every odd index, leaving the 300 elements 0, 2, 4, and so on.
  for (int32_t i = list.Count() - 1; i >= 0; i -= 2) list.Remove(i);
  // Taking the front leaves 299 elements starting at "element 2", which Replace then overwrites
  // with 5; the Append brings the count back to 300, with "element 4" at index 1.
  CLU_Entry popped = list.Pop(true);
  EXPECT_EQ(popped.String(), "element 0");
  list.Replace(0, 5);
  list.Append("new");
  EXPECT_EQ(list.Count(), 300);
  EXPECT_EQ(list.GetString(1), "element 4");
  EXPECT_TRUE(copy == source);
  copy.GetString(3);  // detached copy: its entries come in blocks as well
  CLU_List detached = copy;
  // Removing index 7 ("element 7") moves "element 599" from index 599 to 598; the copy is reset
  // before that read, so detached must hold its own elements.
  detached.Remove(7);
  copy = CLU_List();
  EXPECT_EQ(detached.GetString(599 - 1), "element 599");

  CL_Blob tableBlob;
  sourceTable.Flatten(tableBlob);
  tableBlob.Rewind();
  CLU_Table table;
  ASSERT_TRUE(table.Unflatten(tableBlob));
  CLU_Table shared = table;
  // Unsets k0, k3 … k597, 200 keys, leaving 400; k1 survives to be replaced, and 100 extra keys
  // give 500.
  for (int i = 0; i < 600; i += 3) table.Unset("k" + std::to_string(i));
  table.Set("k1", "replaced");
  for (int i = 0; i < 100; ++i) table.Set("extra" + std::to_string(i), i);
  EXPECT_EQ(table.Count(), 500u);
  EXPECT_EQ(table.GetString("k1"), "replaced");
  EXPECT_TRUE(shared == sourceTable);
}

// --------------------------------------------------------- shared vectors

TEST_F(FlattenTest, AgreesWithTheSharedWriteVectors) {
  // Each row holds a name, a version, a table in token notation and its expected hex form.
  const auto rows = ReadVectors("values.txt");
  // Guards against a missing or truncated vector file passing vacuously.
  ASSERT_GT(rows.size(), 40u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const std::string& name = row[0];
    const uint32_t version = uint32_t(std::stoul(row[1]));
    CLU_Entry value;
    ASSERT_TRUE(ParseNotation(row[2], &value)) << name;
    ASSERT_TRUE(value.IsTable()) << name;
    EXPECT_EQ(FlattenHexIn(version, *value.Table()), row[3]) << name;

    CL_Blob blob = HexBlob(row[3]);
    CLU_Table back;
    ASSERT_TRUE(back.Unflatten(blob)) << name;
    // The whole form must be consumed, with nothing left after the table.
    EXPECT_TRUE(blob.EOB()) << name;
    if (version == 2) {
      EXPECT_TRUE(back == *value.Table()) << name;
    } else {
      // The older form keeps whole seconds and micro-units: compare again
      // after writing what was read back in that form.
      EXPECT_EQ(FlattenHexIn(1, back), row[3]) << name;
    }
    // Keys come back in the order of the binary form.
    CLU_List keys = back.Keys();
    // Strictly increasing keys also show that none are repeated.
    for (int32_t i = 1; i < keys.Count(); ++i) {
      EXPECT_LT(keys.GetString(i - 1), keys.GetString(i)) << name;
    }
  }
}

TEST_F(FlattenTest, AgreesWithTheSharedReadVectors) {
  // Each row holds a name, the bytes to read and either "fail" or the hex form the result must
  // write back to.
  const auto rows = ReadVectors("values_read.txt");
  ASSERT_GT(rows.size(), 15u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::string& name = row[0];
    CL_Blob blob = HexBlob(row[1]);
    CLU_Table table;
    const bool ok = table.Unflatten(blob);
    if (row[2] == "fail") {
      EXPECT_FALSE(ok) << name;
      // A failed read puts the position back where reading started.
      EXPECT_EQ(blob.Tell(), 0u) << name;
    } else {
      EXPECT_TRUE(ok) << name;
      // The result is compared by writing it again, so bytes that a tolerant read ignores or pads
      // do not affect the comparison.
      EXPECT_EQ(FlattenHex(table), row[2]) << name;
    }
  }
}

// ---------------------------------------------------------- tolerant reads

TEST_F(FlattenTest, EntryReadsFollowTheTolerantRules) {
  struct Case {
    const char* hex;
    bool ok;
    const char* value;  // token notation of the entry read
  } cases[] = {
      {"", true, "N"},                    // no type byte at all
      {"00", true, "N"},                  // type byte 0
      {"6201", true, "b:1"},              // any non-zero byte is true
      {"62", true, "b:0"},                // the byte is missing
      {"6901020304", true, "i:0"},        // int64 cut short
      {"44" "8051010000000000", true, "E:86400000"},  // 86400 s: one day after JD 0
      {"64" "60e3160000000000", true, "e:1.5"},       // 1500000 micro-units
      {"73" "03000000616200", true, "s:6162"},         // counted trailing NUL dropped
      {"73" "0500000061", true, "s:61"},               // text longer than the data
      {"73" "ffffffff", true, "s:"},
      {"65" "312e35", true, "e:1.5"},                  // decimal text without its NUL
      {"42" "050000006162", false, "N"},               // blob longer than the data
      {"4c" "03000000" "690900000000000000", true, "L[ i:9 N N ]"},
      {"7a", false, "N"},
  };
  for (const Case& c : cases) {
    CL_Blob blob = HexBlob(c.hex);
    // The entry starts as text to show that every read, failed ones included, replaces it; a
    // failed read leaves null.
    CLU_Entry entry(CLU_TEXT);
    EXPECT_EQ(entry.Unflatten(blob), c.ok) << c.hex;
    EXPECT_TRUE(entry == Parse(c.value)) << c.hex << " read " << entry.Dump();
    if (!c.ok) {
      // Only a failed read must rewind; tolerant reads may stop anywhere.
      EXPECT_EQ(blob.Tell(), 0u) << c.hex;
    }
  }
}

TEST_F(FlattenTest, AFailedListKeepsWhatWasReadUpToTheFailure) {
  // A count of 3, the integer 1, then the unknown type 7a; the final 4e is never reached.
  CL_Blob blob = HexBlob("03000000" "690100000000000000" "7a" "4e");
  CLU_List list;
  list.Append("old");
  EXPECT_FALSE(list.Unflatten(blob));
  // The old "old" element is gone: the list was cleared before reading, and the entry that failed
  // stays as null.
  ASSERT_EQ(list.Count(), 2);  // the integer, then the failed (null) entry
  EXPECT_EQ(list.GetInteger(0), 1);
  EXPECT_TRUE(list.IsNull(1));
  EXPECT_EQ(blob.Tell(), 0u);
}

// ------------------------------------------------------------ hostile input

TEST_F(FlattenTest, CountsTheDataCannotHoldFailAtOnce) {
  struct Case {
    const char* name;
    const char* hex;
  } cases[] = {
      {"table count 2^31", "00000080" "00112233445566778899"},
      {"table count 2^31-1", "ffffff7f" "00112233445566778899"},
      {"table count -1", "ffffffff" "4e"},
      {"table count one past the data", "04000000" "61004e"},
      {"nested list count 2^31-1", "01000000" "6b00" "4c" "ffffff7f" "4e4e"},
      {"nested list count negative", "01000000" "6b00" "4c" "feffffff"},
      {"nested table count huge", "01000000" "6b00" "54" "00000010" "00"},
  };
  // Each count is larger than the bytes left, so the read must fail before building anything; the
  // one-second bound shows it does not work through the count first.
  for (const Case& c : cases) {
    CL_Blob blob = HexBlob(c.hex);
    CLU_Table table;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(table.Unflatten(blob)) << c.name;
    EXPECT_EQ(blob.Tell(), 0u) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
  }
  // The same for a list at the top.
  CL_Blob blob = HexBlob("00000080" "00112233445566778899");
  CLU_List list;
  EXPECT_FALSE(list.Unflatten(blob));
  // A count equal to the bytes left is still read (tolerantly).
  CL_Blob exact = HexBlob("02000000" "4e4e");
  EXPECT_TRUE(list.Unflatten(exact));
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(FlattenTest, ACountWhoseRoomCannotBeHadFailsCleanly) {
  // Counts the data can hold (one null per element, a key's NUL and a null
  // per pair), but whose element array or key index needs 64 MiB.
  constexpr uint32_t COUNT = 8 << 20;
  CL_Blob list;
  list << int32_t(COUNT);
  list.Write(std::string(COUNT, 'N').data(), COUNT);
  CL_Blob table;
  table << int32_t(COUNT);
  std::string pairs;
  // Each pair is an empty key (its terminating zero byte) and a null, two bytes per pair.
  for (uint32_t i = 0; i < COUNT; ++i) pairs += std::string("\0N", 2);
  table.Write(pairs.data(), uint32_t(pairs.size()));

  // Under the lower limit the data fits but the room for the elements cannot be had, so both reads
  // must fail with nothing read and the position at 0.
  ShortOfMemory(32 << 20, [&list, &table] {
    list.Rewind();
    CLU_List readList;
    ExpectInChild(!readList.Unflatten(list), "the list read fails");
    ExpectInChild(list.Tell() == 0 && readList.Empty(), "nothing is read");
    table.Rewind();
    CLU_Table readTable;
    ExpectInChild(!readTable.Unflatten(table), "the table read fails");
    ExpectInChild(table.Tell() == 0 && readTable.Count() == 0, "nothing is read");
  });
}

// `levels` nested lists (or tables) at the top, the innermost empty.
std::string NestedHex(int levels, bool tables) {
  std::string hex;
  // Each level except the innermost adds a count of 1 and a list type byte, or for tables a
  // one-entry table whose key is the byte 6b and whose value is a table; NestedHex(3, false) gives
  // two such wrappers around an empty list.
  for (int i = 1; i < levels; ++i) hex += tables ? "01000000" "6b00" "54" : "01000000" "4c";
  return hex + "00000000";
}

TEST_F(FlattenTest, NestingIsLimitedTo64Levels) {
  for (bool tables : {false, true}) {
    // 63 and 64 levels read; 65 and 100000 must fail.
    for (int levels : {63, 64, 65, 100000}) {
      CL_Blob blob = HexBlob(NestedHex(levels, tables));
      bool ok;
      if (tables) {
        CLU_Table table;
        ok = table.Unflatten(blob);
      } else {
        CLU_List list;
        ok = list.Unflatten(blob);
      }
      EXPECT_EQ(ok, levels <= CLU_MAX_DEPTH) << levels << (tables ? " tables" : " lists");
    }
  }
  // An entry is level 0: the list inside it is level 1.
  CL_Blob blob = HexBlob("4c" + NestedHex(64, false));
  CLU_Entry entry;
  EXPECT_TRUE(entry.Unflatten(blob));
  blob = HexBlob("4c" + NestedHex(65, false));
  EXPECT_FALSE(entry.Unflatten(blob));
}

TEST_F(FlattenTest, EveryTruncatedPrefixOfAValidTableReadsWithoutHarm) {
  CLU_Entry value = Parse(
      "T{ 6e=N 62=b:1 69=i:7 64=e:3.14 66=f:4000000000000000 74=u:212570870399001 "
      "45=E:211813401600000 49=I:45000000 73=s:616263 42=B:0001 "
      "6c=L[ i:1 T{ 6b=s:76 } L[ ] ] 74626c=T{ 6b=L[ N ] } }");
  CL_Blob full;
  value.Table()->Flatten(full);
  const std::string bytes = full.Raw();
  // Every length from empty to the full form, each either read tolerantly or refused.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    CL_Blob blob(bytes.substr(0, n));
    blob.Rewind();
    CLU_Table table;
    const bool ok = table.Unflatten(blob);
    if (ok) {
      // A read never goes past the bytes it was given.
      EXPECT_LE(blob.Tell(), n);
      // What was read writes and reads again.
      CL_Blob again;
      table.Flatten(again);
      again.Rewind();
      CLU_Table twice;
      EXPECT_TRUE(twice.Unflatten(again)) << n;
      EXPECT_TRUE(twice == table) << n;
    } else {
      EXPECT_EQ(blob.Tell(), 0u) << n;
    }
    // Only the full form is required to read.
    if (n == bytes.size()) {
      EXPECT_TRUE(ok);
    }
  }
}

TEST_F(FlattenTest, RandomBytesNeverCrashTheReaders) {
  std::mt19937 random(12345);
  CLU_Entry seed = Parse("T{ 61=L[ i:1 s:78 T{ 62=e:2.5 } ] 63=B:00ff 64=u:212570870399001 }");
  CL_Blob valid;
  seed.Table()->Flatten(valid);
  const std::string base = valid.Raw();
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = base;
    // One to four edits per round, each an overwrite, a removal of one to four bytes or an
    // insertion.
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] = char(random());
          break;
        case 1:
          bytes.erase(at, 1 + random() % 4);
          break;
        default:
          // The literal holds 16 letters plus the zero byte and 0xff, 18 characters, so the modulo
          // reaches each of them, including the embedded zero.
          bytes.insert(at, 1, char("NbiefuEIsBLTdtDH\0\xff"[random() % 18]));
      }
      // A removal can empty the string; the next edit's random() % bytes.size() needs at least one
      // byte.
      if (bytes.empty()) bytes = "x";
    }
    CL_Blob blob(bytes);
    blob.Rewind();
    CLU_Table table;
    // Only what was read is written again; the readers' results are otherwise ignored, since the
    // test only requires that none crash.
    if (table.Unflatten(blob)) {
      CL_Blob again;
      table.Flatten(again);
    }
    // The same bytes go through the list and entry readers, each from the start.
    blob.Rewind();
    CLU_List list;
    list.Unflatten(blob);
    blob.Rewind();
    CLU_Entry entry;
    entry.Unflatten(blob);
  }
}

}  // namespace

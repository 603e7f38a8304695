// CLU_Entry: construction, typed reads, keyed and indexed forms,
// comparisons, checksums.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

#include "nupr/values/entry.h"
#include "value_test_util.h"

namespace {

class EntryTest : public ValueTest {};

// Each case is checked three ways: its type, its Dump text, and that Set on an entry holding a
// table leaves it equal to the case's entry. Dump writes a type letter, then the payload, with
// text quoted and escaped. The uint64 case shows that a value with only the top bit set is stored
// as a signed 64-bit integer and dumps as -9223372036854775808.
TEST_F(EntryTest, SetTableGivesTypeAndPayload) {
  struct Case {
    const char* name;
    CLU_Entry entry;
    CLU_Type type;
    const char* dump;
  } cases[] = {
      {"null", CLU_Entry(CLU_Null), CLU_NULL, "N\n"},
      {"bool", CLU_Entry(true), CLU_BOOL, "b true\n"},
      {"int8", CLU_Entry(int8_t(-5)), CLU_INTEGER, "i -5\n"},
      {"int16", CLU_Entry(int16_t(-300)), CLU_INTEGER, "i -300\n"},
      {"int32", CLU_Entry(int32_t(-70000)), CLU_INTEGER, "i -70000\n"},
      {"int64", CLU_Entry(int64_t(-5000000000)), CLU_INTEGER, "i -5000000000\n"},
      {"uint8", CLU_Entry(uint8_t(250)), CLU_INTEGER, "i 250\n"},
      {"uint16", CLU_Entry(uint16_t(65000)), CLU_INTEGER, "i 65000\n"},
      {"uint32", CLU_Entry(uint32_t(4000000000u)), CLU_INTEGER, "i 4000000000\n"},
      {"uint64 high", CLU_Entry(uint64_t(1) << 63), CLU_INTEGER, "i -9223372036854775808\n"},
      {"long long", CLU_Entry(7LL), CLU_INTEGER, "i 7\n"},
      {"double", CLU_Entry(2.5), CLU_FLOAT, "f 2.5\n"},
      {"decimal", CLU_Entry(CL_Decimal("1.50")), CLU_DECIMAL, "e 1.5\n"},
      {"date", CLU_Entry(CL_Date(6, 5, 2024)), CLU_DATE, "E 2024-05-06\n"},
      {"time", CLU_Entry(CL_Time(7, 8, 9)), CLU_TIME, "I 07:08:09\n"},
      {"timestamp", CLU_Entry(CL_TimeStamp(6, 5, 2024, 7, 8, 9, 123)), CLU_TIMESTAMP,
       "u 2024-05-06 07:08:09.123\n"},
      {"char*", CLU_Entry("a\"b"), CLU_TEXT, "s \"a\\\"b\"\n"},
      {"string", CLU_Entry(std::string("x\0y", 3)), CLU_TEXT, "s \"x\\x00y\"\n"},
      {"blob", CLU_Entry(CL_Blob("ab")), CLU_BLOB, "B [2] 61 62\n"},
      {"list", CLU_Entry(CLU_List()), CLU_LIST, "L [0]\n"},
      {"table", CLU_Entry(CLU_Table()), CLU_TABLE, "T {0}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.entry.GetType(), c.type) << c.name;
    EXPECT_EQ(c.entry.Dump(), c.dump) << c.name;
    // Starting from a table means a pass requires Set to replace a container payload outright, not
    // only a scalar.
    CLU_Entry set(CLU_Table{});
    set.Set(c.entry);
    EXPECT_TRUE(set == c.entry) << c.name;
  }
}

// Typed constructors give zero-like payloads: a zero decimal, date and timestamp at
// CL_Date::UNIX_EPOCH, and time raw 0. Text, blob, list, table and null start empty.
// CLU_OLD_DECIMAL and type code 0 both fall back to null.
TEST_F(EntryTest, TypeConstructorGivesDefaultPayloads) {
  EXPECT_EQ(CLU_Entry(CLU_DECIMAL).Decimal().Compare(CL_Decimal()), 0);
  EXPECT_EQ(CLU_Entry(CLU_DATE).Date().ToRaw(), CL_Date::UNIX_EPOCH);
  EXPECT_EQ(CLU_Entry(CLU_TIMESTAMP).TimeStamp().ToRaw(), CL_Date::UNIX_EPOCH);
  EXPECT_EQ(CLU_Entry(CLU_TIME).Time().ToRaw(), 0);
  for (CLU_Type type : {CLU_TEXT, CLU_BLOB, CLU_LIST, CLU_TABLE, CLU_NULL}) {
    CLU_Entry entry(type);
    EXPECT_EQ(entry.GetType(), type);
    EXPECT_TRUE(entry.IsEmpty()) << type;
  }
  EXPECT_TRUE(CLU_Entry(CLU_OLD_DECIMAL).IsNull());
  EXPECT_TRUE(CLU_Entry(CLU_Type(0)).IsNull());
}

// SharesWith checks that the entry and its copy still refer to the table storage they were built
// from. A moved-from entry, whether moved by construction or by assignment, is left null.
TEST_F(EntryTest, CopiesShareContainersAndMovesLeaveNull) {
  CLU_Table table;
  table.Set("k", 1);
  CLU_Entry entry(table);
  EXPECT_TRUE(entry.Table()->SharesWith(table));
  CLU_Entry copy(entry);
  EXPECT_TRUE(copy.Table()->SharesWith(table));
  CLU_Entry moved(std::move(copy));
  EXPECT_TRUE(copy.IsNull());
  EXPECT_TRUE(moved.Table()->SharesWith(table));
  CLU_Entry assigned("text");
  assigned = std::move(moved);
  EXPECT_TRUE(moved.IsNull());
  EXPECT_TRUE(assigned.IsTable());
  // The reference makes the assignment go through the copy-assignment operator with the same
  // object as source and target.
  CLU_Entry& same = assigned;
  assigned = same;  // self-assignment keeps the value
  EXPECT_TRUE(assigned.IsTable());
}

// Each case hands Set, or move assignment, a reference into the entry's own current payload. The
// value must therefore be taken before the old payload is released, or the source would dangle.
TEST_F(EntryTest, SettingFromInsideItsOwnPayload) {
  CLU_Entry entry(CLU_TABLE);
  entry.Set("k", "inner text");
  entry.Set(*entry.Get("k"));  // the source lives in the table being replaced
  EXPECT_EQ(entry.String(), "inner text");

  CLU_Entry list(CLU_LIST);
  list.List()->Append(CLU_List().Append(5));
  // The inner list [5] is moved out of the outer list that this same entry owns; afterwards the
  // entry holds the inner list itself.
  list = std::move(*list.Get(0));
  ASSERT_TRUE(list.IsList());
  EXPECT_EQ(list.GetInteger(0), 5);

  CLU_Entry text("abcdef");
  // The string_view points into the entry's own text buffer; substr(2) of "abcdef" is "cdef".
  text.Set(std::string_view(text.String()).substr(2));
  EXPECT_EQ(text.String(), "cdef");
  CLU_Entry decimal(CL_Decimal(4));
  decimal.Set(decimal.Decimal());
  EXPECT_EQ(decimal.Decimal().Compare(CL_Decimal(4)), 0);
}

// A text counts as a number only in canonical whole-integer form that fits int64. That allows an
// optional minus and no leading zeros, so "007" fails while "0" and "-0" pass. A plus sign,
// spaces, a fraction or an exponent all fail. 9223372036854775807 passes and one more does not.
TEST_F(EntryTest, IsNumberAcceptsWholeIntegerTexts) {
  struct Case {
    const char* text;
    bool number;
  } cases[] = {
      {"0", true},
      {"42", true},
      {"-42", true},
      {"-0", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"9223372036854775808", false},
      {"-9223372036854775809", false},
      {"007", false},
      {"", false},
      {"-", false},
      {"+5", false},
      {" 5", false},
      {"5 ", false},
      {"1.5", false},
      {"1e3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CLU_Entry(c.text).IsNumber(), c.number) << c.text;
  // Float, decimal and integer payloads are numbers, while bool and date payloads are not.
  EXPECT_TRUE(CLU_Entry(1.5).IsNumber());
  EXPECT_TRUE(CLU_Entry(CL_Decimal(1)).IsNumber());
  EXPECT_TRUE(CLU_Entry(3).IsNumber());
  EXPECT_FALSE(CLU_Entry(true).IsNumber());
  EXPECT_FALSE(CLU_Entry(CL_Date(1, 1, 2000)).IsNumber());
}

// Emptiness means having no content, not holding a falsy value: zero, false and a list with one
// null element are all non-empty.
TEST_F(EntryTest, IsEmpty) {
  EXPECT_TRUE(CLU_Entry().IsEmpty());
  EXPECT_TRUE(CLU_Entry("").IsEmpty());
  EXPECT_TRUE(CLU_Entry(CL_Blob()).IsEmpty());
  EXPECT_FALSE(CLU_Entry(" ").IsEmpty());
  EXPECT_FALSE(CLU_Entry(0).IsEmpty());
  EXPECT_FALSE(CLU_Entry(false).IsEmpty());
  EXPECT_FALSE(CLU_Entry(CLU_List().Append(CLU_Null)).IsEmpty());
}

// Non-const typed reads, including String and the conversion operators, change the stored type to
// the one read. A const read returns the converted value and leaves the stored type as it was.
TEST_F(EntryTest, TypedReadsConvertInPlaceConstReadsDoNot) {
  CLU_Entry entry("12");
  const CLU_Entry& view = entry;
  EXPECT_EQ(view.Integer(), 12);
  EXPECT_TRUE(entry.IsString());
  EXPECT_EQ(entry.Integer(), 12);
  EXPECT_TRUE(entry.IsInteger());
  EXPECT_EQ(entry.String(), "12");
  EXPECT_TRUE(entry.IsString());
  EXPECT_EQ(static_cast<double>(entry), 12.0);
  EXPECT_TRUE(entry.IsFloat());
  EXPECT_EQ(static_cast<int32_t>(entry), 12);

  // Int32 keeps only the low 32 bits: 0x1_00000005 gives 5.
  CLU_Entry big(int64_t(0x100000005));
  EXPECT_EQ(big.Int32(), 5);
  CLU_Entry quote("it's");
  // String(true) doubles each single quote, turning it's into it''s, through both mutable and
  // const access.
  EXPECT_EQ(quote.String(true), "it''s");
  EXPECT_EQ(quote.String(false), "it's");
  const CLU_Entry& constQuote = quote;
  EXPECT_EQ(constQuote.String(true), "it''s");
  // view aliases entry, which earlier casts converted away from text. It is not a blob, so the
  // const Blob() returns null.
  EXPECT_EQ(view.Blob(), nullptr);
}

// On a scalar, keyed and indexed reads through the named getters return defaults and report the
// slot as null and empty. They report it as not existing, not valid and not of any type, and they
// leave the scalar unchanged.
TEST_F(EntryTest, KeyedAndIndexedFormsOnOtherTypes) {
  CLU_Entry number(5);
  EXPECT_EQ(number.GetInteger("k", 9), 9);
  EXPECT_EQ(number.GetString("k", "d"), "d");
  EXPECT_EQ(number.GetTable("k"), nullptr);
  EXPECT_FALSE(number.Exists("k"));
  EXPECT_FALSE(number.IsValid("k"));
  EXPECT_FALSE(number.IsType("k", CLU_NULL));
  EXPECT_TRUE(number.IsNull("k"));
  EXPECT_TRUE(number.IsEmpty("k"));
  EXPECT_EQ(number.GetInteger(0), 0);
  EXPECT_EQ(number.GetString(0), "");
  EXPECT_EQ(number.GetDate(0).ToRaw(), CL_Date::UNIX_EPOCH);
  EXPECT_EQ(number.GetTimeStamp(0).ToRaw(), CL_Date::UNIX_EPOCH);
  EXPECT_EQ(number.GetTime(0).ToRaw(), 0);
  EXPECT_EQ(number.GetList(0), nullptr);
  EXPECT_TRUE(number.IsNull(0));
  EXPECT_TRUE(number.IsInteger());  // none of these changed it

  // Get and Set by key make a table first; Get by index a list.
  CLU_Entry text("x");
  // The wrapped value sits under the name of its old type: "text" here, "integer" for the integer
  // below.
  ASSERT_NE(text.Get("text"), nullptr);
  EXPECT_TRUE(text.IsTable());
  EXPECT_EQ(text.GetString("text"), "x");
  CLU_Entry integer(7);
  integer.Set("other", true);
  EXPECT_EQ(integer.GetInteger("integer"), 7);
  EXPECT_TRUE(integer.GetBool("other"));
  CLU_Entry single(true);
  ASSERT_NE(single.Get(0), nullptr);
  EXPECT_TRUE(single.IsList());
  EXPECT_TRUE(single.GetBool(0));
  // Wrapping gives a one-element list, so index 1 is past the end and Get returns null.
  EXPECT_EQ(single.Get(1), nullptr);
}

// The value a named read gave, as an entry; a null pointer reads as null.
template <typename T>
CLU_Entry Read(const T& value) {
  // Pointer reads (blob, list, table) return null when there is nothing to give; that null becomes
  // a null entry so it compares equal to CLU_Entry().
  if constexpr (std::is_pointer_v<T>) {
    return value ? CLU_Entry(*value) : CLU_Entry();
  } else {
    return CLU_Entry(value);
  }
}

// One row a value type: the kind and its named read, for every holder that
// has one (list and entry by index, table and entry by key; mutable or
// const).
template <typename Reader>
struct NamedRead {
  // Type the read is expected to produce, and that a mutable holder should store afterwards.
  CLU_Type kind;
  // Generic lambda taking a holder and a position (index or key), so one row works for lists,
  // tables and entries.
  Reader read;
};

// A tuple rather than an array, because every lambda has its own closure type; std::apply unpacks
// it below.
auto NamedReads() {
  return std::make_tuple(
      NamedRead{CLU_BOOL, [](auto& holder, auto at) { return Read(holder.GetBool(at)); }},
      NamedRead{CLU_INTEGER, [](auto& holder, auto at) { return Read(holder.GetInteger(at)); }},
      NamedRead{CLU_FLOAT, [](auto& holder, auto at) { return Read(holder.GetFloat(at)); }},
      NamedRead{CLU_DECIMAL, [](auto& holder, auto at) { return Read(holder.GetDecimal(at)); }},
      NamedRead{CLU_DATE, [](auto& holder, auto at) { return Read(holder.GetDate(at)); }},
      NamedRead{CLU_TIME, [](auto& holder, auto at) { return Read(holder.GetTime(at)); }},
      NamedRead{CLU_TIMESTAMP, [](auto& holder, auto at) { return Read(holder.GetTimeStamp(at)); }},
      NamedRead{CLU_TEXT, [](auto& holder, auto at) { return Read(holder.GetString(at)); }},
      NamedRead{CLU_BLOB, [](auto& holder, auto at) { return Read(holder.GetBlob(at)); }},
      NamedRead{CLU_LIST, [](auto& holder, auto at) { return Read(holder.GetList(at)); }},
      NamedRead{CLU_TABLE, [](auto& holder, auto at) { return Read(holder.GetTable(at)); }});
}

// Every named read of lists, tables and entries gives what converting the
// stored value to its type gives, converts in place through a mutable
// holder, and leaves a const holder alone (whose pointer reads give null
// for another type).
TEST_F(EntryTest, NamedReadsAgreeWithConversionInEveryHolder) {
  // Sources span every value type, so every named read meets every conversion, including text that
  // parses as an integer or as a timestamp.
  const CLU_Entry sources[] = {
      CLU_Entry("12"),
      CLU_Entry("2024-02-29 13:45:10"),
      CLU_Entry(int64_t(-7)),
      CLU_Entry(2.5),
      CLU_Entry(true),
      CLU_Entry(CL_Decimal("3.25")),
      CLU_Entry(CL_TimeStamp(int64_t(212000000000000))),
      CLU_Entry(CL_Date(int64_t(212000000000000))),
      CLU_Entry(CL_Time(int32_t(3600000))),
      CLU_Entry(CL_Blob("raw")),
      CLU_Entry(CLU_List().Append(1).Append("b")),
      CLU_Entry(CLU_Table().Set("k", 1)),
  };
  std::apply(
      [&](const auto&... rows) {
        auto check = [&](const auto& row) {
          for (const CLU_Entry& source : sources) {
            // char(row.kind) prints the type code as a character next to the source's dump.
            SCOPED_TRACE(::testing::Message() << char(row.kind) << " from " << source.Dump());
            CLU_Entry expected(source);
            // Converting a copy with Convert gives the reference result that every holder's read
            // must match.
            expected.Convert(row.kind, true);
            const bool sameType = source.GetType() == row.kind;
            const bool handle =
                row.kind == CLU_BLOB || row.kind == CLU_LIST || row.kind == CLU_TABLE;
            // What a const holder gives: the converted copy, or for the
            // pointer reads null unless the value has the type.
            const CLU_Entry constExpected = handle && !sameType ? CLU_Entry() : expected;

            CLU_List list;
            list.Append(source);
            const CLU_List& constList = list;
            EXPECT_EQ(row.read(constList, 0), constExpected);
            // The const read must not have changed the stored type; the mutable read after it must
            // change it to row.kind.
            EXPECT_EQ(list.GetType(0), source.GetType());
            EXPECT_EQ(row.read(list, 0), expected);
            EXPECT_EQ(list.GetType(0), row.kind);

            CLU_Table table;
            table.Set("k", source);
            const CLU_Table& constTable = table;
            EXPECT_EQ(row.read(constTable, "k"), constExpected);
            EXPECT_EQ(table.GetType("k"), source.GetType());
            EXPECT_EQ(row.read(table, "k"), expected);
            EXPECT_EQ(table.GetType("k"), row.kind);

            // Entries wrapping a list or a table are checked only through mutable access, for the
            // converted value and the in-place type change.
            CLU_Entry inList(CLU_List().Append(source));
            EXPECT_EQ(row.read(inList, 0), expected);
            EXPECT_EQ(inList.List()->GetType(0), row.kind);
            CLU_Entry inTable(CLU_Table().Set("k", source));
            EXPECT_EQ(row.read(inTable, "k"), expected);
            EXPECT_EQ(inTable.Table()->GetType("k"), row.kind);
          }
        };
        (check(rows), ...);
      },
      NamedReads());
}

// Equality is type-strict: decimal 5 differs from integer 5, and 1 differs from true. Decimals
// compare by value, and floats follow IEEE rules, so NaN is unequal to itself and 0.0 equals -0.0.
TEST_F(EntryTest, Comparisons) {
  EXPECT_TRUE(CLU_Entry() == CLU_Entry());
  EXPECT_TRUE(CLU_Entry(CL_Decimal("1.50")) == CLU_Entry(CL_Decimal("1.5")));
  EXPECT_FALSE(CLU_Entry(CL_Decimal(5)) == CLU_Entry(5));
  EXPECT_FALSE(CLU_Entry(1) == CLU_Entry(true));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(CLU_Entry(nan) == CLU_Entry(nan));
  EXPECT_TRUE(CLU_Entry(0.0) == CLU_Entry(-0.0));
  EXPECT_TRUE(CLU_Entry(CL_Time(1, 2, 3)) != CLU_Entry(CL_Time(1, 2, 4)));
  EXPECT_TRUE(CLU_Entry(CL_Date(1, 1, 2000)) >= CLU_Entry(CL_Date(1, 1, 2000)));
  EXPECT_FALSE(CLU_Entry(CL_Date(2, 1, 2000)) >= CLU_Entry(CL_Date(1, 1, 2000)));

  // Against a blob, list or table the entry converts first.
  CLU_Entry text("ab");
  // Comparing with a blob converts the entry itself to a blob, so == has a side effect on the left
  // operand.
  EXPECT_TRUE(text == CL_Blob("ab"));
  EXPECT_TRUE(text.IsBlob());
  CLU_Entry number(3);
  EXPECT_TRUE(number == CLU_List().Append(3));
  EXPECT_TRUE(number.IsList());
  CLU_Entry flag(true);
  // true wrapped as a table lands under key "boolean", so it equals that one-key table and differs
  // from the empty one.
  EXPECT_TRUE(flag == CLU_Table().Set("boolean", true));
  EXPECT_TRUE(flag != CLU_Table());
}

// Integers, dates and timestamps XOR their high and low 32-bit halves: 1^2=3, 7^1=6, 5^9=12, and
// -1 gives 0. A time gives its raw value, and an invalid time gives 0. Floats give value times
// 1000 as uint32: 1.5 gives 1500, and -1.9 truncates to -1, which is 0xFFFFFFFF. Lists and tables
// give 0.
TEST_F(EntryTest, CheckSums) {
  struct Case {
    const char* name;
    CLU_Entry entry;
    uint32_t sum;
  } cases[] = {
      {"null", CLU_Entry(), 0},
      {"integer", CLU_Entry(int64_t(0x100000002)), 3},
      {"negative integer", CLU_Entry(int64_t(-1)), 0},
      {"date", CLU_Entry(CL_Date(int64_t(0x700000001))), 6},
      {"timestamp", CLU_Entry(CL_TimeStamp(int64_t(0x500000009))), 12},
      {"time", CLU_Entry(CL_Time(int32_t(12345))), 12345},
      {"invalid time", CLU_Entry(CL_Time::Invalid()), 0},
      {"true", CLU_Entry(true), 1},
      {"false", CLU_Entry(false), 0},
      {"float", CLU_Entry(1.5), 1500},
      {"float truncated", CLU_Entry(-0.0019), 0xFFFFFFFFu},
      {"huge float", CLU_Entry(1e300), 0xFFFFFFFFu},
      {"empty text", CLU_Entry(""), 0x811c9dc5u},
      {"text", CLU_Entry("a"), 0x050c5d7eu},
      {"high byte", CLU_Entry("\xff"), 0xfaf3a2e0u},
      {"decimal", CLU_Entry(CL_Decimal("1.50")), 0x5ed5e839u},
      {"blob", CLU_Entry(CL_Blob(std::string("\1\0\0\0\2\0\0\0", 8))), 3},
      {"list", CLU_Entry(CLU_List().Append(1)), 0},
      {"table", CLU_Entry(CLU_Table().Set("a", 1)), 0},
  };
  // The blob case reads two little-endian 32-bit words, 1 and 2, which give 3. The high-byte case
  // covers a text byte with its top bit set.
  for (const Case& c : cases) EXPECT_EQ(c.entry.CheckSum(), c.sum) << c.name;
}

// After a 1000-character text is replaced by 10 characters and Shrink is called, the reported
// usage must fall below the earlier figure. A table's usage must exceed its 100 values of 100
// bytes each.
TEST_F(EntryTest, ShrinkAndMemoryUsage) {
  CLU_Entry entry(std::string(1000, 'x'));
  const uint64_t big = entry.GetMemoryUsage();
  EXPECT_GT(big, 1000u);
  entry.Set(std::string(10, 'y'));
  entry.Shrink();
  EXPECT_LT(entry.GetMemoryUsage(), big);
  CLU_Table table;
  for (int i = 0; i < 100; ++i) table.Set(std::to_string(i), std::string(100, 'z'));
  EXPECT_GT(CLU_Entry(table).GetMemoryUsage(), 100u * 100u);
}

// Dump(n) starts at n spaces and adds two per nesting level. Table keys are quoted with a trailing
// colon, and their value goes one level deeper. List and table headers give their element counts
// in [] and {}.
TEST_F(EntryTest, DumpNestsContainers) {
  CLU_Table table;
  table.Set("list", CLU_List().Append(1).Append("a"));
  EXPECT_EQ(CLU_Entry(table).Dump(1),
            " T {1}\n"
            "   \"list\":\n"
            "     L [2]\n"
            "       i 1\n"
            "       s \"a\"\n");
}

}  // namespace

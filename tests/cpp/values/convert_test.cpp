// CLU_Entry::Convert: every source type to every target type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "nupr/values/entry.h"
#include "value_test_util.h"

namespace {

class ConvertTest : public ValueTest {};

// 2024-05-06, 2024-05-06 07:08:09.123, 07:08:09.010 and their Unix seconds.
constexpr int64_t DATE_RAW = 212581756800000;
constexpr int64_t TS_RAW = 212581782489123;
constexpr int32_t TIME_RAW = 25689010;

CLU_Entry L(std::initializer_list<CLU_Entry> items) {
  CLU_List list;
  for (const CLU_Entry& item : items) list.Append(item);
  return CLU_Entry(list);
}

CLU_Entry T(std::initializer_list<std::pair<const char*, CLU_Entry>> items) {
  CLU_Table table;
  for (const auto& [key, value] : items) table.Set(key, value);
  return CLU_Entry(table);
}

CLU_Entry B(const std::string& hex) { return CLU_Entry(HexBlob(hex)); }

// A blob of the 8 little-endian bytes of `value`.
CLU_Entry Bytes8(int64_t value) {
  CL_Blob blob(&value, sizeof value);
  blob.Rewind();
  return CLU_Entry(blob);
}

CLU_Entry Dec(const char* text) { return CLU_Entry(CL_Decimal(text)); }
CLU_Entry Date(int64_t raw) { return CLU_Entry(CL_Date(raw)); }
CLU_Entry Time(int32_t raw) { return CLU_Entry(CL_Time(raw)); }
CLU_Entry Stamp(int64_t raw) { return CLU_Entry(CL_TimeStamp(raw)); }
CLU_Entry Int(int64_t value) { return CLU_Entry(value); }
CLU_Entry Text(const std::string& text) { return CLU_Entry(text); }

struct Row {
  const char* name;
  CLU_Entry source;
  CLU_Type target;
  CLU_Entry expected;
  bool ok = true;
};

void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    CLU_Entry entry = row.source;
    EXPECT_EQ(entry.Convert(row.target, true), row.ok) << row.name;
    EXPECT_EQ(entry.GetType(), row.target) << row.name;
    EXPECT_TRUE(entry == row.expected)
        << row.name << ": got " << entry.Dump() << "expected " << row.expected.Dump();
  }
}

TEST_F(ConvertTest, ToText) {
  Check({
      {"null", CLU_Entry(), CLU_TEXT, Text("")},
      {"true", CLU_Entry(true), CLU_TEXT, Text("true")},
      {"false", CLU_Entry(false), CLU_TEXT, Text("false")},
      {"integer", Int(-42), CLU_TEXT, Text("-42")},
      {"decimal", Dec("2.70"), CLU_TEXT, Text("2.7")},
      {"float", CLU_Entry(2.5), CLU_TEXT, Text("2.5")},
      {"float %g", CLU_Entry(1e20), CLU_TEXT, Text("1e+20")},
      {"float 0.1", CLU_Entry(0.1), CLU_TEXT, Text("0.1")},
      {"date", Date(DATE_RAW), CLU_TEXT, Text("2024-05-06")},
      {"invalid date", Date(0), CLU_TEXT, Text("NULL")},
      {"time", Time(TIME_RAW), CLU_TEXT, Text("07:08:09.010")},
      {"timestamp", Stamp(TS_RAW), CLU_TEXT, Text("2024-05-06 07:08:09.123")},
      {"invalid timestamp", Stamp(0), CLU_TEXT, Text("NULL")},
      {"blob", B("61620063"), CLU_TEXT, Text(std::string("ab\0c", 4))},
      {"list", L({Int(5), Text("x")}), CLU_TEXT, Text("5")},
      {"empty list", L({}), CLU_TEXT, Text("")},
      {"table", T({{"text", Text("x")}, {"other", Int(1)}}), CLU_TEXT, Text("x")},
      {"table without the key", T({{"other", Int(1)}}), CLU_TEXT, Text("")},
      {"table with a null", T({{"text", CLU_Entry()}}), CLU_TEXT, Text("")},
  });
}

TEST_F(ConvertTest, ToInteger) {
  Check({
      {"null", CLU_Entry(), CLU_INTEGER, Int(0)},
      {"true", CLU_Entry(true), CLU_INTEGER, Int(1)},
      {"decimal", Dec("2.7"), CLU_INTEGER, Int(2)},
      {"negative decimal floors", Dec("-2.7"), CLU_INTEGER, Int(-3)},
      {"decimal beyond int32", Dec("3000000000"), CLU_INTEGER, Int(0)},
      {"float", CLU_Entry(2.9), CLU_INTEGER, Int(2)},
      {"negative float truncates", CLU_Entry(-2.9), CLU_INTEGER, Int(-2)},
      {"NaN", CLU_Entry(std::nan("")), CLU_INTEGER, Int(0)},
      {"huge float saturates", CLU_Entry(1e300), CLU_INTEGER, Int(INT64_MAX)},
      {"date", Date(DATE_RAW), CLU_INTEGER, Int(DATE_RAW)},
      {"timestamp", Stamp(TS_RAW), CLU_INTEGER, Int(TS_RAW)},
      {"time", Time(TIME_RAW), CLU_INTEGER, Int(TIME_RAW)},
      {"invalid time", Time(-1), CLU_INTEGER, Int(-1)},
      {"text", Text("5"), CLU_INTEGER, Int(5)},
      {"text with trailing characters", Text("5x"), CLU_INTEGER, Int(5)},
      {"text with leading blanks", Text(" -7"), CLU_INTEGER, Int(-7)},
      {"text not a number", Text("x"), CLU_INTEGER, Int(0), false},
      {"empty text", Text(""), CLU_INTEGER, Int(0)},
      {"text out of range", Text("99999999999999999999"), CLU_INTEGER, Int(INT64_MAX)},
      {"blob", B("0807060504030201"), CLU_INTEGER, Int(0x0102030405060708)},
      {"short blob", B("01020304050607"), CLU_INTEGER, Int(0)},
      {"list", L({Text("12")}), CLU_INTEGER, Int(12)},
      {"empty list", L({}), CLU_INTEGER, Int(0)},
      {"table", T({{"integer", Text("8")}}), CLU_INTEGER, Int(8)},
      {"table without the key", T({}), CLU_INTEGER, Int(0)},
  });
}

TEST_F(ConvertTest, ToFloat) {
  Check({
      {"null", CLU_Entry(), CLU_FLOAT, CLU_Entry(0.0)},
      {"true", CLU_Entry(true), CLU_FLOAT, CLU_Entry(1.0)},
      {"integer", Int(5), CLU_FLOAT, CLU_Entry(5.0)},
      {"date", Date(DATE_RAW), CLU_FLOAT, CLU_Entry(double(DATE_RAW))},
      {"time", Time(TIME_RAW), CLU_FLOAT, CLU_Entry(double(TIME_RAW))},
      {"timestamp", Stamp(TS_RAW), CLU_FLOAT, CLU_Entry(double(TS_RAW))},
      {"decimal", Dec("2.5"), CLU_FLOAT, CLU_Entry(2.5)},
      {"text", Text("2.5"), CLU_FLOAT, CLU_Entry(2.5)},
      {"text with exponent", Text(" 1e3"), CLU_FLOAT, CLU_Entry(1000.0)},
      {"text with trailing characters", Text("2.5x"), CLU_FLOAT, CLU_Entry(0.0), false},
      {"text with a NUL", Text(std::string("2.5\0", 4)), CLU_FLOAT, CLU_Entry(0.0), false},
      {"empty text", Text(""), CLU_FLOAT, CLU_Entry(0.0)},
      {"blob", B("000000000000f83f"), CLU_FLOAT, CLU_Entry(1.5)},
      {"short blob", B("f83f"), CLU_FLOAT, CLU_Entry(0.0)},
      {"list", L({Text("0.25")}), CLU_FLOAT, CLU_Entry(0.25)},
      {"table", T({{"float", CLU_Entry(1.25)}}), CLU_FLOAT, CLU_Entry(1.25)},
      {"table without the key", T({}), CLU_FLOAT, CLU_Entry(0.0)},
  });
}

TEST_F(ConvertTest, ToDecimal) {
  Check({
      {"null", CLU_Entry(), CLU_DECIMAL, Dec("0")},
      {"true", CLU_Entry(true), CLU_DECIMAL, Dec("1")},
      {"integer keeps the low 32 bits", Int(5000000000), CLU_DECIMAL, Dec("705032704")},
      {"negative integer", Int(-1), CLU_DECIMAL, Dec("-1")},
      {"float", CLU_Entry(0.1), CLU_DECIMAL, Dec("0.1")},
      {"float rounded to six decimals", CLU_Entry(1.23456789), CLU_DECIMAL, Dec("1.234568")},
      {"date", Date(DATE_RAW), CLU_DECIMAL, Dec("1714953600")},
      {"timestamp", Stamp(TS_RAW), CLU_DECIMAL, Dec("1714979289")},
      {"time", Time(TIME_RAW), CLU_DECIMAL, Dec("25689")},
      {"invalid time", Time(-1), CLU_DECIMAL, Dec("0")},
      {"text", Text("1.50"), CLU_DECIMAL, Dec("1.5")},
      {"invalid text", Text("abc"), CLU_DECIMAL, Dec("0")},
      {"blob", B("322e3235"), CLU_DECIMAL, Dec("2.25")},
      {"list", L({Int(3)}), CLU_DECIMAL, Dec("3")},
      {"table", T({{"decimal", Dec("4.5")}}), CLU_DECIMAL, Dec("4.5")},
      {"table without the key", T({}), CLU_DECIMAL, Dec("0")},
  });
}

TEST_F(ConvertTest, ToBool) {
  const CLU_Entry yes(true), no(false);
  Check({
      {"null", CLU_Entry(), CLU_BOOL, no},
      {"zero", Int(0), CLU_BOOL, no},
      {"integer", Int(2), CLU_BOOL, yes},
      {"date", Date(DATE_RAW), CLU_BOOL, yes},
      {"invalid date", Date(0), CLU_BOOL, no},
      {"timestamp", Stamp(TS_RAW), CLU_BOOL, yes},
      {"midnight", Time(0), CLU_BOOL, no},
      {"invalid time", Time(-1), CLU_BOOL, yes},
      {"decimal zero", Dec("0.00"), CLU_BOOL, no},
      {"decimal", Dec("0.1"), CLU_BOOL, yes},
      {"float zero", CLU_Entry(0.0), CLU_BOOL, no},
      {"float", CLU_Entry(-0.5), CLU_BOOL, yes},
      {"YES", Text("YES"), CLU_BOOL, yes},
      {"On", Text("On"), CLU_BOOL, yes},
      {"t", Text("t"), CLU_BOOL, yes},
      {"y", Text("y"), CLU_BOOL, yes},
      {"TRUE", Text("TRUE"), CLU_BOOL, yes},
      {"1", Text("1"), CLU_BOOL, yes},
      {"no", Text("no"), CLU_BOOL, no},
      {"2", Text("2"), CLU_BOOL, no},
      {"empty text", Text(""), CLU_BOOL, no},
      {"yes and a NUL", Text(std::string("yes\0", 4)), CLU_BOOL, no},
      {"empty blob", B(""), CLU_BOOL, no},
      {"one-byte blob", B("00"), CLU_BOOL, yes},
      {"list", L({Text("y")}), CLU_BOOL, yes},
      {"empty list", L({}), CLU_BOOL, no},
      {"table", T({{"boolean", yes}}), CLU_BOOL, yes},
      {"table without the key", T({}), CLU_BOOL, no},
  });
}

TEST_F(ConvertTest, ToDate) {
  const CLU_Entry invalid = Date(0);
  Check({
      {"null", CLU_Entry(), CLU_DATE, invalid},
      {"bool", CLU_Entry(true), CLU_DATE, invalid},
      {"time", Time(TIME_RAW), CLU_DATE, invalid},
      {"integer", Int(DATE_RAW + 5), CLU_DATE, Date(DATE_RAW)},
      {"timestamp keeps the day", Stamp(TS_RAW), CLU_DATE, Date(DATE_RAW)},
      {"float", CLU_Entry(double(TS_RAW) + 0.5), CLU_DATE, Date(DATE_RAW)},
      {"decimal Unix seconds", Dec("1714979289.5"), CLU_DATE, Date(DATE_RAW)},
      {"text", Text("2024-05-06"), CLU_DATE, Date(DATE_RAW)},
      {"bad text", Text("garbage"), CLU_DATE, invalid},
      {"blob", Bytes8(TS_RAW), CLU_DATE, Date(DATE_RAW)},
      {"list", L({Stamp(TS_RAW)}), CLU_DATE, Date(DATE_RAW)},
      {"empty list", L({}), CLU_DATE, invalid},
      {"table", T({{"date", Date(DATE_RAW)}}), CLU_DATE, Date(DATE_RAW)},
      {"table without the key", T({}), CLU_DATE, invalid},
  });
}

TEST_F(ConvertTest, ToTime) {
  const CLU_Entry invalid = Time(-1);
  Check({
      {"null", CLU_Entry(), CLU_TIME, invalid},
      {"bool", CLU_Entry(false), CLU_TIME, invalid},
      {"date", Date(DATE_RAW), CLU_TIME, invalid},
      {"integer", Int(86400005), CLU_TIME, Time(5)},
      {"timestamp", Stamp(TS_RAW), CLU_TIME, Time(25689123)},
      {"float", CLU_Entry(86400005.7), CLU_TIME, Time(5)},
      {"decimal seconds", Dec("3661.9"), CLU_TIME, Time(3661000)},
      {"negative decimal counts back from midnight", Dec("-1"), CLU_TIME, Time(86399000)},
      {"text", Text("07:08:09"), CLU_TIME, Time(25689000)},
      {"bad text", Text("xx"), CLU_TIME, invalid},
      {"blob", Bytes8(86400005), CLU_TIME, Time(5)},
      {"list", L({Time(TIME_RAW)}), CLU_TIME, Time(TIME_RAW)},
      {"empty list gives midnight", L({}), CLU_TIME, Time(0)},
      {"table", T({{"time", Text("01:00:00")}}), CLU_TIME, Time(3600000)},
      {"table without the key", T({}), CLU_TIME, invalid},
  });
}

TEST_F(ConvertTest, ToTimeStamp) {
  const CLU_Entry invalid = Stamp(0);
  Check({
      {"null", CLU_Entry(), CLU_TIMESTAMP, invalid},
      {"bool", CLU_Entry(true), CLU_TIMESTAMP, invalid},
      {"integer", Int(TS_RAW), CLU_TIMESTAMP, Stamp(TS_RAW)},
      {"date", Date(DATE_RAW), CLU_TIMESTAMP, Stamp(DATE_RAW)},
      {"time", Time(TIME_RAW), CLU_TIMESTAMP, Stamp(TIME_RAW)},
      {"float", CLU_Entry(double(TS_RAW) + 0.9), CLU_TIMESTAMP, Stamp(TS_RAW)},
      {"decimal Unix seconds", Dec("1714979289"), CLU_TIMESTAMP, Stamp(212581782489000)},
      {"date text", Text("2024-05-06"), CLU_TIMESTAMP, Stamp(DATE_RAW)},
      {"time text", Text("07:08:09"), CLU_TIMESTAMP, Stamp(1721026LL * 86400000 + 25689000)},
      {"timestamp text", Text("2024-05-06 07:08:09"), CLU_TIMESTAMP, Stamp(212581782489000)},
      {"timestamp text with T", Text("2024-05-06T07:08:09.123"), CLU_TIMESTAMP, Stamp(TS_RAW)},
      {"bad text", Text("bad"), CLU_TIMESTAMP, invalid},
      {"blob", Bytes8(TS_RAW), CLU_TIMESTAMP, Stamp(TS_RAW)},
      {"list", L({Int(TS_RAW)}), CLU_TIMESTAMP, Stamp(TS_RAW)},
      {"table", T({{"timestamp", Stamp(TS_RAW)}}), CLU_TIMESTAMP, Stamp(TS_RAW)},
      {"table without the key", T({}), CLU_TIMESTAMP, invalid},
  });
}

TEST_F(ConvertTest, ToBlob) {
  Check({
      {"null", CLU_Entry(), CLU_BLOB, B("")},
      {"true", CLU_Entry(true), CLU_BLOB, B("01")},
      {"false", CLU_Entry(false), CLU_BLOB, B("")},
      {"integer", Int(1), CLU_BLOB, B("0100000000000000")},
      {"date", Date(DATE_RAW), CLU_BLOB, Bytes8(DATE_RAW)},
      {"timestamp", Stamp(TS_RAW), CLU_BLOB, Bytes8(TS_RAW)},
      {"invalid time is sign-extended", Time(-1), CLU_BLOB, B("ffffffffffffffff")},
      {"float", CLU_Entry(1.5), CLU_BLOB, B("000000000000f83f")},
      {"decimal text and NUL", Dec("1.50"), CLU_BLOB, B("312e3500")},
      {"text without NUL", Text("ab"), CLU_BLOB, B("6162")},
      {"list", L({Int(1)}), CLU_BLOB, B("01000000" "690100000000000000")},
      {"table", T({{"a", Int(1)}}), CLU_BLOB, B("01000000" "6100" "690100000000000000")},
  });
}

TEST_F(ConvertTest, ToList) {
  Check({
      {"null", CLU_Entry(), CLU_LIST, L({})},
      {"bool", CLU_Entry(true), CLU_LIST, L({CLU_Entry(true)})},
      {"integer", Int(4), CLU_LIST, L({Int(4)})},
      {"decimal", Dec("1.5"), CLU_LIST, L({Dec("1.5")})},
      {"float", CLU_Entry(0.5), CLU_LIST, L({CLU_Entry(0.5)})},
      {"date", Date(DATE_RAW), CLU_LIST, L({Date(DATE_RAW)})},
      {"time", Time(TIME_RAW), CLU_LIST, L({Time(TIME_RAW)})},
      {"timestamp", Stamp(TS_RAW), CLU_LIST, L({Stamp(TS_RAW)})},
      {"text", Text("x"), CLU_LIST, L({Text("x")})},
      {"blob", B("02000000" "690100000000000000" "730100000078"), CLU_LIST,
       L({Int(1), Text("x")})},
      {"blob that is no list", B("7a"), CLU_LIST, L({})},
      {"blob read partly", B("02000000" "690100000000000000" "7a"), CLU_LIST,
       L({Int(1), CLU_Entry()})},
      {"table", T({{"a", Int(1)}, {"b", Int(2)}}), CLU_LIST,
       L({Text("a"), Int(1), Text("b"), Int(2)})},
  });
}

TEST_F(ConvertTest, ToTable) {
  Check({
      {"null", CLU_Entry(), CLU_TABLE, T({})},
      {"bool", CLU_Entry(true), CLU_TABLE, T({{"boolean", CLU_Entry(true)}})},
      {"integer", Int(4), CLU_TABLE, T({{"integer", Int(4)}})},
      {"decimal", Dec("1.5"), CLU_TABLE, T({{"decimal", Dec("1.5")}})},
      {"float", CLU_Entry(0.5), CLU_TABLE, T({{"float", CLU_Entry(0.5)}})},
      {"date", Date(DATE_RAW), CLU_TABLE, T({{"date", Date(DATE_RAW)}})},
      {"time", Time(TIME_RAW), CLU_TABLE, T({{"time", Time(TIME_RAW)}})},
      {"timestamp", Stamp(TS_RAW), CLU_TABLE, T({{"timestamp", Stamp(TS_RAW)}})},
      {"text", Text("x"), CLU_TABLE, T({{"text", Text("x")}})},
      {"blob", B("01000000" "6100" "690100000000000000"), CLU_TABLE, T({{"a", Int(1)}})},
      {"list in pairs", L({Text("a"), Int(1), Int(2), Text("b")}), CLU_TABLE,
       T({{"a", Int(1)}, {"2", Text("b")}})},
      {"unpaired last element", L({Text("a"), Int(1), Text("k")}), CLU_TABLE,
       T({{"a", Int(1)}, {"k", CLU_Entry()}})},
  });
}

TEST_F(ConvertTest, ToNullAndToTheSameType) {
  for (const CLU_Entry& source : {CLU_Entry(true), Int(1), Dec("1"), CLU_Entry(1.0),
                                  Date(DATE_RAW), Time(0), Stamp(TS_RAW), Text("x"), B("00"),
                                  L({Int(1)}), T({{"a", Int(1)}})}) {
    CLU_Entry same = source;
    EXPECT_TRUE(same.Convert(source.GetType(), false));
    EXPECT_TRUE(same == source);
    CLU_Entry null = source;
    EXPECT_TRUE(null.Convert(CLU_NULL, false));
    EXPECT_TRUE(null.IsNull());
  }
}

TEST_F(ConvertTest, UnknownTargetsAndErrorsWithoutIgnoring) {
  CLU_Entry entry(5);
  EXPECT_FALSE(entry.Convert(CLU_OLD_DECIMAL, true));
  EXPECT_FALSE(entry.Convert(CLU_Type(0), true));
  EXPECT_TRUE(entry.IsInteger());

  CLU_Entry text("x");
  EXPECT_FALSE(text.Convert(CLU_INTEGER, false));
  EXPECT_TRUE(text.IsString());
  EXPECT_FALSE(text.Convert(CLU_FLOAT, false));
  EXPECT_EQ(text.String(), "x");
  EXPECT_FALSE(text.Convert(CLU_FLOAT, true));
  EXPECT_TRUE(text == CLU_Entry(0.0));
}

TEST_F(ConvertTest, RoundTripsThroughContainers) {
  CLU_Entry flag(true);
  ASSERT_TRUE(flag.Convert(CLU_TABLE));
  EXPECT_TRUE(flag.Bool());

  CLU_Entry table = T({{"a", Int(1)}});
  const CLU_Entry original = table;
  ASSERT_TRUE(table.Convert(CLU_LIST));
  EXPECT_TRUE(table == L({Text("a"), Int(1)}));
  ASSERT_TRUE(table.Convert(CLU_TABLE));
  EXPECT_TRUE(table == original);

  CLU_Entry blob = T({{"k", L({Dec("2.5"), Stamp(TS_RAW)})}});
  const CLU_Entry before = blob;
  ASSERT_TRUE(blob.Convert(CLU_BLOB));
  ASSERT_TRUE(blob.Convert(CLU_TABLE));
  EXPECT_TRUE(blob == before);
}

TEST_F(ConvertTest, ReadingAListOrTableElementDoesNotChangeSharedCopies) {
  CLU_List list;
  list.Append("5");
  CLU_Entry entry(list);
  EXPECT_EQ(entry.Integer(), 5);
  EXPECT_TRUE(entry.IsInteger());
  EXPECT_EQ(list.GetType(0), CLU_TEXT);
}

}  // namespace
